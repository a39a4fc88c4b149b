#include "platform/held_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "testing/temp_dir.h"

namespace {

// Only a file written in place waits, and only while another open file holds a lock on it
// (shared, as a reader takes it, or exclusive); asking takes nothing away: the holder keeps
// its lock, and a free file is left unlocked.
TEST(HeldLockTest, AWriteInPlaceWaitsWhileAnotherLockIsHeld) {
  kxtest::TempDir dir;
  const std::string alone = dir.File("alone.kpz");
  const std::string linked = dir.File("linked.kpz");
  kxtest::WriteFile(alone, "old");
  kxtest::WriteFile(linked, "old");
  ASSERT_EQ(::link(linked.c_str(), dir.File("second.kpz").c_str()), 0);
  ASSERT_EQ(::symlink("linked.kpz", dir.File("soft.kpz").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.File("cams.pipe").c_str(), 0600), 0);
  const struct {
    const char* name;
    std::string path;
    int lock;  // the lock another open file holds; 0: none
    bool waits;
  } cases[] = {
      {"new file", dir.File("new.kpz"), 0, false},
      {"renamed over, locked", alone, LOCK_EX, false},
      {"in place, free", linked, 0, false},
      {"in place, read lock", linked, LOCK_SH, true},
      {"in place, write lock", linked, LOCK_EX, true},
      {"through a link", dir.File("soft.kpz"), LOCK_SH, true},
      {"named pipe", dir.File("cams.pipe"), 0, false},
      {"missing folder", dir.File("missing/x.kpz"), 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int holder = -1;
    if (c.lock != 0) {
      holder = ::open(c.path.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(holder, 0);
      ASSERT_EQ(::flock(holder, c.lock), 0);
    }
    EXPECT_EQ(platform::WriteWaitsForLock(c.path), c.waits);
    if (holder >= 0) {
      // Still held by its holder, and free for a writer once released.
      const int other = ::open(c.path.c_str(), O_RDONLY | O_CLOEXEC);
      EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
      ::close(other);
      ::close(holder);
      EXPECT_FALSE(platform::WriteWaitsForLock(c.path));
    }
    if (c.lock == 0 && c.path == linked) {
      const int other = ::open(c.path.c_str(), O_RDONLY | O_CLOEXEC);
      EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
      ::close(other);
    }
  }
}

}  // namespace
