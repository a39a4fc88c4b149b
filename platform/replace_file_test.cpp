#include "platform/replace_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace {

TEST(ReplaceFileTest, TempFilesAreNewAndTheRenameKeepsTheTargetsPermissions) {
  kxtest::TempDir dir;
  const std::string target = dir.File("project.klx");
  kxtest::WriteFile(target, "old");
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);

  std::string a, b;
  ASSERT_TRUE(platform::CreateTempFileFor(target, &a));
  ASSERT_TRUE(platform::CreateTempFileFor(target, &b));
  EXPECT_NE(a, b);
  EXPECT_EQ(a.rfind(target + ".~", 0), 0u);
  struct stat pending;
  ASSERT_EQ(::stat(a.c_str(), &pending), 0);
  EXPECT_EQ(pending.st_mode & 0777, 0600u);  // private until it takes the target's place
  kxtest::WriteFile(a, "new");
  ASSERT_TRUE(platform::ReplaceFile(a, target));
  EXPECT_EQ(kxtest::ReadText(target), "new");
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  platform::RemoveTempFile(b);

  std::string c;
  EXPECT_FALSE(platform::CreateTempFileFor(dir.File("missing/project.klx"), &c));
  EXPECT_FALSE(platform::ReplaceFile(dir.File("no-such-file"), target));
  EXPECT_EQ(kxtest::ReadText(target), "new");
}

// The names in a directory.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  return names;
}

TEST(ReplaceFileTest, APendingFileReachesTheTargetOnlyWhenCommitted) {
  kxtest::TempDir dir;
  const std::string target = dir.File("cams.txt");
  kxtest::WriteFile(target, "old");
  {
    platform::PendingFile file;
    ASSERT_TRUE(file.Create(target));
    kxtest::WriteFile(file.path(), "half");
  }  // dropped unfinished
  EXPECT_EQ(kxtest::ReadText(target), "old");
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"cams.txt"});

  platform::PendingFile file;
  ASSERT_TRUE(file.Create(target));
  kxtest::WriteFile(file.path(), "dropped");
  ASSERT_TRUE(file.Create(target));  // a second start drops the first file
  EXPECT_EQ(Names(dir.path()).size(), 2u);
  EXPECT_EQ(kxtest::ReadText(file.path()), "");
  kxtest::WriteFile(file.path(), "new");
  ASSERT_TRUE(file.Commit());
  EXPECT_TRUE(file.path().empty());
  EXPECT_EQ(kxtest::ReadText(target), "new");
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"cams.txt"});
  EXPECT_FALSE(file.Commit());  // nothing pending

  // A commit that cannot rename removes its file.
  ASSERT_TRUE(file.Create(target));
  kxtest::WriteFile(file.path(), "lost");
  std::filesystem::remove(target);
  std::filesystem::create_directories(target + "/inside");
  EXPECT_FALSE(file.Commit());
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"cams.txt"});
}

// What cannot be replaced by a rename: a link keeps pointing at the file it names, a
// device is written in place and stays a device.
TEST(ReplaceFileTest, LinksAndDevicesStayWhatTheyAre) {
  kxtest::TempDir dir;
  const std::string real = dir.File("real.txt"), link = dir.File("link.txt");
  kxtest::WriteFile(real, "old");
  std::filesystem::create_symlink(real, link);
  platform::PendingFile file;
  ASSERT_TRUE(file.Create(link));
  kxtest::WriteFile(file.path(), "new");
  ASSERT_TRUE(file.Commit());
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(kxtest::ReadText(real), "new");
  EXPECT_EQ(Names(dir.path()).size(), 2u);

  ASSERT_TRUE(file.Create("/dev/null"));
  EXPECT_EQ(file.path(), "/dev/null");
  kxtest::WriteFile(file.path(), "gone");
  EXPECT_TRUE(file.Commit());
  file.Discard();
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
}

// A signal in the middle of a write: the pending files go with the process, the target
// stays as it was; an ignored signal stays ignored.
TEST(ReplaceFileTest, ASignalRemovesPendingFilesAndStillEndsTheProcess) {
  for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGXFSZ}) {
    for (const bool ignored : {false, true}) {
      SCOPED_TRACE(testing::Message() << "signal " << sig << (ignored ? " ignored" : ""));
      kxtest::TempDir dir;
      const std::string target = dir.File("cams.ma");
      kxtest::WriteFile(target, "the previous export");
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        const struct rlimit no_core = {0, 0};  // SIGXFSZ would dump one
        ::setrlimit(RLIMIT_CORE, &no_core);
        std::signal(sig, ignored ? SIG_IGN : SIG_DFL);
        platform::RemoveTempFilesOnSignals();
        platform::PendingFile a, b;
        if (!a.Create(target) || !b.Create(dir.File("cams.png"))) _exit(10);
        kxtest::WriteFile(a.path(), "half of the new");
        ::raise(sig);
        _exit(0);  // only when the signal was ignored; the files stay for the check
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      if (ignored) {
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(Names(dir.path()).size(), 3u);
      } else {
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), sig);
        EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"cams.ma"});
      }
      EXPECT_EQ(kxtest::ReadText(target), "the previous export");
    }
  }
}

// A file the user may not write is not replaced behind its back by a rename.
TEST(ReplaceFileTest, AWriteProtectedTargetIsRefused) {
  kxtest::TempDir dir;
  const std::string target = dir.File("cams.txt");
  kxtest::WriteFile(target, "protected");
  ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
  }
  const int status = kxtest::RunInChild([&] {
    // Root may write anything: the check runs as an ordinary user then.
    if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 2;
    platform::PendingFile file;
    return file.Create(target) ? 1 : 0;
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(kxtest::ReadText(target), "protected");
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"cams.txt"});
}

// The target as the user sees it afterwards, however it was reached: long names, a private
// file, a new file, links, and many stray files of killed runs beside it.
TEST(ReplaceFileTest, EveryKindOfTargetIsWrittenAsTheUserExpects) {
  const mode_t old_mask = ::umask(027);
  const std::string name250(246, 'n'), name255(251, 'n');
  const struct {
    const char* what;
    std::string file;  // in the folder; written through
    std::string name;  // the name the writer is given (a link or the file itself)
    int kind;          // 0 new, 1 existing 0600, 2 dangling link, 3 link, 4 hard link, 5 strays
    mode_t mode;       // the file's permission bits afterwards
  } cases[] = {
      {"250-byte new name", name250 + ".txt", name250 + ".txt", 0, 0640},
      {"255-byte existing name", name255 + ".txt", name255 + ".txt", 1, 0600},
      {"private file", "cams.txt", "cams.txt", 1, 0600},
      {"dangling link", "made.txt", "link.txt", 2, 0640},
      {"link", "real.txt", "link.txt", 3, 0600},
      {"hard link", "one.txt", "two.txt", 4, 0600},
      {"stray files", "cams.txt", "cams.txt", 5, 0640},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kxtest::TempDir dir;
    const std::string file = dir.File(c.file), name = dir.File(c.name);
    std::vector<std::string> expected = {c.file};
    if (c.kind == 1 || c.kind == 3 || c.kind == 4) {
      kxtest::WriteFile(file, "old");
      ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    }
    if (c.kind == 2 || c.kind == 3) {
      ASSERT_EQ(::symlink(c.file.c_str(), name.c_str()), 0);
    }
    if (c.kind == 4) {
      ASSERT_EQ(::link(file.c_str(), name.c_str()), 0);
    }
    if (c.kind >= 2 && c.kind <= 4) expected.push_back(c.name);
    if (c.kind == 5) {
      // What killed runs leave: the names of the earlier scheme and of this one.
      for (int n = 0; n < 100; ++n) {
        for (const std::string& stray :
             {c.file + ".~1-" + std::to_string(n), c.file + ".~stray" + std::to_string(n)}) {
          kxtest::WriteFile(dir.File(stray), "stray");
          expected.push_back(stray);
        }
      }
    }
    platform::PendingFile pending;
    ASSERT_TRUE(pending.Create(name)) << std::strerror(errno);
    EXPECT_EQ(pending.in_place(), c.kind == 4);
    const size_t slash = pending.path().rfind('/');
    EXPECT_LE(pending.path().size() - slash - 1, 255u);
    kxtest::WriteFile(pending.path(), "new");
    ASSERT_TRUE(pending.Commit()) << std::strerror(errno);
    EXPECT_EQ(kxtest::ReadText(file), "new");
    EXPECT_EQ(kxtest::ReadText(name), "new");
    struct stat info;
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, c.mode);
    if (c.kind == 2 || c.kind == 3) {
      EXPECT_TRUE(std::filesystem::is_symlink(name));
    }
    std::vector<std::string> names = Names(dir.path());
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
  }
  ::umask(old_mask);
}

// Another user's file that the writer may write keeps its owner and mode where the process
// may keep them (root may); a folder that takes no new file still has its writable file
// written, in place, while a new file there is refused before anything is written.
TEST(ReplaceFileTest, OwnersAndFoldersThatTakeNoNewFile) {
  kxtest::TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    const std::string theirs = dir.File("theirs.txt");
    kxtest::WriteFile(theirs, "old");
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(theirs.c_str(), 0604), 0);
    platform::PendingFile file;
    ASSERT_TRUE(file.Create(theirs));
    kxtest::WriteFile(file.path(), "new");
    ASSERT_TRUE(file.Commit());
    struct stat info;
    ASSERT_EQ(::stat(theirs.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_gid, 65534u);
    EXPECT_EQ(info.st_mode & 0777, 0604u);
  }
  const std::string folder = dir.File("closed"), target = folder + "/cams.txt";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  kxtest::WriteFile(target, "old");
  ASSERT_EQ(::chmod(target.c_str(), 0666), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  const int status = kxtest::RunInChild([&] {
    // Permission bits do not stop root: the check runs as an ordinary user then.
    if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 2;
    platform::PendingFile file;
    if (file.Create(folder + "/new.txt") || errno != EACCES) return 3;
    if (!file.Create(target) || !file.in_place() || file.path() != target) return 4;
    kxtest::WriteFile(file.path(), "new");
    return file.Commit() ? 0 : 5;
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(kxtest::ReadText(target), "new");
  EXPECT_EQ(Names(folder), std::vector<std::string>{"cams.txt"});
  ::chmod(folder.c_str(), 0755);
}

}  // namespace
