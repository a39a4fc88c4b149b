#include "platform/regular_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "testing/temp_dir.h"

namespace {

// What is read as a whole file: regular files, reached through links or not. Everything
// else is refused at once with the reason; a pipe without a writer must not block.
TEST(RegularFileTest, OnlyRegularFilesAreReadAndWithinTheLimit) {
  kxtest::TempDir dir;
  const std::string text = dir.File("a.cfg"), link = dir.File("link.cfg");
  kxtest::WriteFile(text, "first-frame 3\n");
  ASSERT_EQ(::symlink(text.c_str(), link.c_str()), 0);
  const std::string fifo = dir.File("fifo.cfg"), zero = dir.File("zero.cfg");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
  const std::string big = dir.File("big.cfg");
  kxtest::WriteFile(big, std::string(2 << 20, 'x'));
  const struct {
    std::string path;
    const char* why;  // nullptr: read
  } cases[] = {
      {text, nullptr},
      {link, nullptr},
      {fifo, "is not a regular file (a device, pipe or socket)"},
      {zero, "is not a regular file (a device, pipe or socket)"},
      {"/dev/null", "is not a regular file (a device, pipe or socket)"},
      {dir.path(), "is a folder"},
      {dir.File("missing.cfg"), "cannot be opened: No such file or directory"},
      {big, "is larger than 1 MB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string content, why;
    const bool read = platform::ReadRegularFile(c.path.c_str(), 1 << 20, &content, &why);
    EXPECT_EQ(read, c.why == nullptr) << why;
    if (read) {
      EXPECT_EQ(content, "first-frame 3\n");
    } else {
      EXPECT_EQ(why, c.why);
      EXPECT_TRUE(content.empty());
    }
    const int fd = platform::OpenRegularFile(c.path.c_str(), &why);
    EXPECT_EQ(fd >= 0, c.why == nullptr || c.path == big);
    if (fd >= 0) ::close(fd);
  }
}

}  // namespace
