#include "platform/kept_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace {

using Road = platform::KeptFile::Road;
using Outcome = platform::KeptFile::Outcome;

std::string Content(size_t size) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i) text[i] = char('a' + (i * 7 + i / 4093) % 26);
  return text;
}

int failing_read = 0;  // the read, counted from 1, that fails (0: none)
int reads = 0;
int CountedRead() {
  return ++reads == failing_read ? EIO : 0;
}

// The earlier file is kept whole and given back byte for byte on either road: in files in
// memory, each within the file-size limit, or, where that would take too many of them or
// no descriptor can be had, in anonymous memory. The file-size signal keeps its default
// action throughout: a limit below the file raises none.
TEST(KeptFileTest, AFileIsKeptWholeWhateverTheFileSizeLimit) {
  constexpr size_t kSize = 5000000;
  const struct {
    const char* what;
    rlim_t limit;  // 0: none
    bool no_descriptors;
    Road road;
  } cases[] = {
      {"no limit", 0, false, Road::kMemoryFiles},
      {"a limit above the file", 8 << 20, false, Road::kMemoryFiles},
      {"a limit below the file: five files in memory", 1 << 20, false, Road::kMemoryFiles},
      {"a limit that takes over a thousand files", 4096, false, Road::kMemoryFiles},
      {"a limit that would take too many files", kSize / (2 * platform::KeptFile::kMostPieces),
       false, Road::kAnonymous},
      {"no descriptor to spare", 0, true, Road::kAnonymous},
  };
  const std::string text = Content(kSize);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kxtest::TempDir dir;
    const std::string earlier = dir.File("earlier"), back = dir.File("back");
    kxtest::WriteFile(earlier, text);
    kxtest::WriteFile(back, std::string(kSize, 'x'));
    // 0 kept and given back, 1 the wrong road, 2 not kept, 3 not given back, 9 no setup.
    const int status = kxtest::RunInChild([&] {
      const int from = ::open(earlier.c_str(), O_RDONLY | O_CLOEXEC);
      const int to = ::open(back.c_str(), O_WRONLY | O_CLOEXEC);
      if (from < 0 || to < 0) return 9;
      // A soft limit only: lifted again for the file to be given back.
      const struct rlimit limited = {c.limit > 0 ? c.limit : RLIM_INFINITY, RLIM_INFINITY};
      if (::setrlimit(RLIMIT_FSIZE, &limited) != 0) return 9;
      if (c.no_descriptors) kxtest::UseUpDescriptors();
      platform::KeptFile kept;
      if (kept.Keep(from, off_t(kSize)) != Outcome::kKept || kept.size() != off_t(kSize)) {
        return 2;
      }
      if (kept.road() != c.road) return 1;
      const struct rlimit none = {RLIM_INFINITY, RLIM_INFINITY};
      if (::setrlimit(RLIMIT_FSIZE, &none) != 0) return 9;
      return kept.GiveBack(to) ? 0 : 3;
    });
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(kxtest::ReadText(back) == text);
  }
}

// A read that fails, or a file shorter than the size asked for, keeps nothing and says
// why; on either road.
TEST(KeptFileTest, AFailedReadKeepsNothing) {
  constexpr size_t kSize = 3000000;  // three pieces read
  kxtest::TempDir dir;
  const std::string earlier = dir.File("earlier");
  kxtest::WriteFile(earlier, Content(kSize));
  const struct {
    const char* what;
    bool no_descriptors;
    int failing_read;
    off_t asked;
  } cases[] = {
      {"the second read fails", false, 2, off_t(kSize)},
      {"the second read fails, anonymous memory", true, 2, off_t(kSize)},
      {"the file is shorter", false, 0, off_t(kSize) + 1},
      {"the file is shorter, anonymous memory", true, 0, off_t(kSize) + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // 0 refused as a failed read with EIO and nothing kept.
    const int status = kxtest::RunInChild([&] {
      const int from = ::open(earlier.c_str(), O_RDONLY | O_CLOEXEC);
      if (from < 0) return 9;
      if (c.no_descriptors) kxtest::UseUpDescriptors();
      failing_read = c.failing_read;
      reads = 0;
      platform::KeptFile kept;
      if (kept.Keep(from, c.asked, CountedRead) != Outcome::kReadFailed) return 1;
      if (errno != EIO) return 2;
      return kept.road() == Road::kNone && kept.size() == 0 ? 0 : 3;
    });
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

}  // namespace
