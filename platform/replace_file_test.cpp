#include "platform/replace_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/child_process.h"
#include "testing/temp_dir.h"
#include "testing/write_targets.h"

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
  EXPECT_TRUE(file.in_place());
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
    if (!file.Create(target) || !file.in_place()) return 4;
    kxtest::WriteFile(file.path(), "new");
    return file.Commit() ? 0 : 5;
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(kxtest::ReadText(target), "new");
  EXPECT_EQ(Names(folder), std::vector<std::string>{"cams.txt"});
  ::chmod(folder.c_str(), 0755);
}

}  // namespace

namespace {

enum class Fault {
  kNone,
  kShorter,       // the new file is shorter than the old one
  kWriterFails,   // the writer gives up half way
  kFullAtWrite,   // the disk is full before the new content is written
  kFullAtCommit,  // the disk fills after the new content is complete
  kSignal,        // a signal ends the process half way through the write
};

const std::string kOld(2031, 'o');

std::string Content(size_t size, char letter) {
  std::string text;
  while (text.size() < size) text += std::string(79, letter) + '\n';
  text.resize(size);
  return text;
}

bool WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text << std::flush;
  out.close();
  return !out.fail();
}

// What the writer child reports: 0 committed, 1 not created, 2 not written, 3 not
// committed, 9 no unprivileged user.
int WriteInChild(const kxtest::WriteTarget& target, Fault fault, int signal_number,
                 const std::string& text) {
  if (!kxtest::BecomeWriter()) return 9;
  if (fault == Fault::kSignal) {
    const struct rlimit no_core = {0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    platform::RemoveTempFilesOnSignals();
  }
  if (fault == Fault::kFullAtWrite) kxtest::FillDisk(target.disk());
  platform::PendingFile file;
  if (!file.Create(target.target())) return 1;
  if (fault == Fault::kSignal || fault == Fault::kWriterFails) {
    WriteText(file.path(), text.substr(0, text.size() / 2));
    if (fault == Fault::kSignal) ::raise(signal_number);
    return 2;
  }
  if (!WriteText(file.path(), text)) return 2;
  if (fault == Fault::kFullAtCommit) kxtest::FillDisk(target.disk());
  return file.Commit() ? 0 : 3;
}

// Every kind of target under every fault: the old file byte for byte or the new one whole
// under all its names, as the writer was told, and no temporary file left.
TEST(ReplaceFileTest, EveryTargetKeepsTheOldFileOrTakesTheNewOneWhole) {
  const struct {
    const char* what;
    Fault fault;
    int signal_number;
  } faults[] = {
      {"no fault", Fault::kNone, 0},
      {"shorter new file", Fault::kShorter, 0},
      {"writer fails", Fault::kWriterFails, 0},
      {"full disk at the write", Fault::kFullAtWrite, 0},
      {"full disk at the commit", Fault::kFullAtCommit, 0},
      {"SIGQUIT", Fault::kSignal, SIGQUIT},
      {"SIGUSR1", Fault::kSignal, SIGUSR1},
      {"SIGALRM", Fault::kSignal, SIGALRM},
      {"SIGTERM", Fault::kSignal, SIGTERM},
  };
  for (const kxtest::TargetCase& target_case : kxtest::kTargetCases) {
    for (const auto& f : faults) {
      SCOPED_TRACE(std::string(target_case.what) + ", " + f.what);
      const bool full = f.fault == Fault::kFullAtWrite || f.fault == Fault::kFullAtCommit;
      kxtest::WriteTarget target(target_case.kind, kOld, full);
      if (!target.skip().empty()) {
        std::printf("skipped %s, %s: %s\n", target_case.what, f.what, target.skip().c_str());
        continue;
      }
      const std::string text = Content(f.fault == Fault::kShorter ? 700 : 6000, 'n');
      const int status =
          kxtest::RunInChild([&] { return WriteInChild(target, f.fault, f.signal_number, text); });
      const bool is_new = target_case.kind == kxtest::TargetKind::kNew;
      bool written = false;
      if (f.fault == Fault::kSignal) {
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), f.signal_number);
      } else {
        ASSERT_TRUE(WIFEXITED(status)) << status;
        int expected = 0;
        if (f.fault == Fault::kWriterFails) expected = 2;
        if (f.fault == Fault::kFullAtWrite) expected = target_case.in_place ? 3 : 2;
        if (f.fault == Fault::kFullAtCommit && target_case.in_place) expected = 3;
        EXPECT_EQ(WEXITSTATUS(status), expected);
        written = expected == 0;
      }
      EXPECT_TRUE(written ? target.Holds(text) : target.Holds(kOld, is_new))
          << kxtest::ReadText(target.target()).size() << " bytes";
      EXPECT_EQ(target.Leftovers(), "");
    }
  }
}

// Two processes writing one target at the same moment: it ends as one export or the
// other, whole, and both report success.
TEST(ReplaceFileTest, TwoWritersAtOnceLeaveOneWholeFile) {
  const std::string a = Content(3000000, 'a'), b = Content(2000000, 'b');
  for (const kxtest::TargetCase& target_case : kxtest::kTargetCases) {
    if (target_case.kind == kxtest::TargetKind::kNew) continue;
    SCOPED_TRACE(target_case.what);
    for (int round = 0; round < 5; ++round) {
      kxtest::WriteTarget target(target_case.kind, kOld, false);
      if (!target.skip().empty()) {
        std::printf("skipped %s: %s\n", target_case.what, target.skip().c_str());
        break;
      }
      int go[2];
      ASSERT_EQ(::pipe(go), 0);
      pid_t writers[2];
      for (int w = 0; w < 2; ++w) {
        writers[w] = ::fork();
        ASSERT_GE(writers[w], 0);
        if (writers[w] == 0) {
          ::close(go[1]);
          if (!kxtest::BecomeWriter()) ::_exit(9);
          platform::PendingFile file;
          if (!file.Create(target.target())) ::_exit(1);
          if (!WriteText(file.path(), w == 0 ? a : b)) ::_exit(2);
          char byte;
          if (::read(go[0], &byte, 1) != 1) ::_exit(4);
          ::_exit(file.Commit() ? 0 : 3);
        }
      }
      ::close(go[0]);
      const char bytes[2] = {'g', 'g'};
      ASSERT_EQ(::write(go[1], bytes, 2), 2);
      ::close(go[1]);
      for (const pid_t writer : writers) {
        int status = 0;
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      }
      EXPECT_TRUE(target.Holds(a) || target.Holds(b))
          << kxtest::ReadText(target.target()).size() << " bytes";
      EXPECT_EQ(target.Leftovers(), "");
    }
  }
}

// A signal that arrives while a file is written in place, from the first byte written
// beyond its old end until the overwrite ends, leaves the old file byte for byte (the part
// beyond the old end cut back) and still ends the process: taken by another thread, or
// held back for the writing thread itself.
TEST(ReplaceFileTest, ASignalDuringAnInPlaceWriteLeavesTheOldFile) {
  const std::string old_text(32 << 20, 'o');
  const struct {
    const char* what;
    size_t new_size;     // larger than the old file: the part beyond its end comes first
    bool to_the_writer;  // the signal is for the writing thread, else another takes it
  } cases[] = {
      {"overwrite, another thread", 32 << 20, false},
      {"overwrite, the writing thread", 32 << 20, true},
      {"beyond the old end, another thread", 48 << 20, false},
      {"beyond the old end, the writing thread", 48 << 20, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kxtest::TempDir dir;
    const std::string target = dir.File("cams.txt");
    kxtest::WriteFile(target, old_text);
    ASSERT_EQ(::link(target.c_str(), dir.File("second-name.txt").c_str()), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      platform::RemoveTempFilesOnSignals();
      platform::PendingFile file;
      if (!file.Create(target) || !file.in_place()) _exit(1);
      if (!WriteText(file.path(), std::string(c.new_size, 'n'))) _exit(1);
      const pthread_t writer = ::pthread_self();
      // Sends the signal as soon as the first new byte is in the target.
      std::thread watcher([&] {
        const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
        for (;;) {
          char first = 'o';
          struct stat info;
          if (::fstat(fd, &info) != 0 || ::pread(fd, &first, 1, 0) != 1) break;
          if (first != 'o' || size_t(info.st_size) > old_text.size()) break;
        }
        if (c.to_the_writer) {
          ::pthread_kill(writer, SIGTERM);
        } else {
          ::raise(SIGTERM);
        }
      });
      watcher.detach();
      file.Commit();
      ::pause();
      _exit(2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    const std::string now = kxtest::ReadText(target);
    EXPECT_TRUE(now == old_text) << now.size() << " bytes, "
                                 << std::count(now.begin(), now.end(), 'n') << " of them new";
    EXPECT_EQ(Names(dir.path()).size(), 2u);
  }
}

// The fault a row of the table below injects in its writer: at the `call`-th call of
// `step`, `signal_number` is raised (0: none) and the call fails with `error` (0: it is
// made).
// With `no_descriptors`, the descriptors are used up once the target is open, so that the
// earlier file is kept in the process's own memory rather than in files in memory.
struct StepFault {
  platform::InPlaceStep step;
  int call;
  int signal_number;
  int error;
  int seen;
  bool no_descriptors;
} step_fault;

int InjectStepFault(platform::InPlaceStep step) {
  if (step == platform::InPlaceStep::kReserve && step_fault.no_descriptors)
    kxtest::UseUpDescriptors();
  if (step != step_fault.step || ++step_fault.seen != step_fault.call) return 0;
  if (step_fault.signal_number != 0) ::raise(step_fault.signal_number);
  return step_fault.error;
}

// An in-place write ended early at any of its steps, by a signal or by a failed call,
// leaves the old file byte for byte and at its length under both its names, whether the
// new file is shorter, as long or longer, and whether the earlier file was kept in files
// in memory or, with no descriptor to spare, in the process's own memory; a step the
// lengths do not call for (nothing beyond the old end, no cut) lets the new file through
// whole.
TEST(ReplaceFileTest, AnInPlaceWriteEndedAtAnyStepLeavesTheOldFile) {
  using Step = platform::InPlaceStep;
  const std::string old_text = Content(200000, 'o');  // four pieces of the copy
  const struct {
    const char* what;
    size_t size;
  } lengths[] = {{"shorter", 150000}, {"as long", 200000}, {"longer", 300000}};
  const struct {
    const char* what;
    Step step;
    int call;
  } steps[] = {
      {"beyond the old end", Step::kTail, 2},  // its second piece
      {"overwrite", Step::kOverwrite, 2},      // half way through the old range
      {"sync", Step::kSync, 1},
      {"cut", Step::kCut, 1},
      {"sync of the cut", Step::kSyncCut, 1},
  };
  const struct {
    const char* what;
    int signal_number;
    int error;
  } faults[] = {{"SIGINT", SIGINT, 0}, {"SIGTERM", SIGTERM, 0}, {"EIO", 0, EIO}};
  // Under the sanitizers the road without descriptors is KeptFileTest's alone: the
  // sanitizer's runtime needs a pipe to check a dynamic type, and a child with no descriptor
  // to spare ends on its false report.
#ifdef KALVEX_SANITIZED
  const bool roads[] = {false};
#else
  const bool roads[] = {false, true};
#endif
  for (const bool no_descriptors : roads) {
    for (const auto& length : lengths) {
      for (const auto& s : steps) {
        for (const auto& f : faults) {
          SCOPED_TRACE(std::string(length.what) + ", " + f.what + " at the " + s.what +
                       (no_descriptors ? ", kept in anonymous memory" : ""));
          kxtest::WriteTarget target(kxtest::TargetKind::kHardLink, old_text, false);
          const std::string text = Content(length.size, 'n');
          const int status = kxtest::RunInChild([&] {
            if (!kxtest::BecomeWriter()) return 9;
            platform::RemoveTempFilesOnSignals();
            step_fault = {s.step, s.call, f.signal_number, f.error, 0, no_descriptors};
            platform::SetInPlaceFaultForTest(InjectStepFault);
            platform::PendingFile file;
            if (!file.Create(target.target()) || !file.in_place()) return 1;
            if (!WriteText(file.path(), text)) return 2;
            if (file.Commit()) return 0;
            return errno == f.error ? 3 : 4;
          });
          bool taken = true;  // whether the lengths call for the step
          if (s.step == Step::kTail) taken = length.size > old_text.size();
          if (s.step == Step::kCut || s.step == Step::kSyncCut)
            taken = length.size < old_text.size();
          if (taken && f.signal_number != 0) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == f.signal_number) << status;
          } else {
            ASSERT_TRUE(WIFEXITED(status)) << status;
            EXPECT_EQ(WEXITSTATUS(status), taken ? 3 : 0);
          }
          const std::string now = kxtest::ReadText(target.target());
          EXPECT_TRUE(target.Holds(taken ? old_text : text))
              << now.size() << " bytes, " << std::count(now.begin(), now.end(), '\0') << " NUL";
          EXPECT_EQ(target.Leftovers(), "");
        }
      }
    }
  }
}

// A file-size limit (the writer's ulimit -f) below the earlier file does not stop an
// in-place write of a smaller file, the earlier file being kept aside in memory (in files
// in memory each within the limit, or in the process's own memory where that would take
// too many); one below the new file fails its write (EFBIG, no signal) and leaves the
// earlier file byte for byte. The write's own steps raise no file-size signal, whatever
// its action: a write that fits goes through where the signal would end the process.
TEST(ReplaceFileTest, AnInPlaceWriteUnderAFileSizeLimitTakesNoRoomForTheEarlierFile) {
  const struct {
    const char* what;
    rlim_t limit;
    size_t old_size, new_size;
    bool written;
  } cases[] = {
      {"limit below the earlier file, shorter new file", 1 << 20, 3000000, 20000, true},
      {"limit far below the earlier file", 4096, 8000000, 3000, true},
      {"limit too far below the earlier file for files in memory", 256, 8000000, 200, true},
      {"limit above both, longer new file", 1 << 20, 500000, 900000, true},
      {"limit below the new file, shorter than the earlier", 1 << 20, 3000000, 2000000, false},
      {"limit below the new file, longer than the earlier", 1 << 20, 200000, 3000000, false},
  };
  for (const auto& c : cases) {
    for (const bool signal_ignored : {true, false}) {
      // The writer's own write past the limit raises the signal, which ends the process.
      if (!c.written && !signal_ignored) continue;
      SCOPED_TRACE(std::string(c.what) + (signal_ignored ? "" : ", SIGXFSZ not ignored"));
      const std::string old_text = Content(c.old_size, 'o'), text = Content(c.new_size, 'n');
      kxtest::WriteTarget target(kxtest::TargetKind::kHardLink, old_text, false);
      // 0 written, 1 not created, 2 the new content refused (EFBIG), 3 not committed.
      const int status = kxtest::RunInChild(
          [&] {
            if (!signal_ignored) {
              const struct rlimit limit = {c.limit, c.limit};
              if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 5;
            }
            platform::PendingFile file;
            if (!file.Create(target.target()) || !file.in_place()) return 1;
            if (!WriteText(file.path(), text)) return errno == EFBIG ? 2 : 4;
            return file.Commit() ? 0 : 3;
          },
          signal_ignored ? c.limit : 0);
      ASSERT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(WEXITSTATUS(status), c.written ? 0 : 2);
      EXPECT_TRUE(target.Holds(c.written ? text : old_text))
          << kxtest::ReadText(target.target()).size() << " bytes";
      EXPECT_EQ(target.Leftovers(), "");
    }
  }
}

// The fault the rows below inject at one step before the target is changed.
struct EarlyFault {
  platform::InPlaceStep step;
  int error;
} early_fault;

int InjectEarlyFault(platform::InPlaceStep step) {
  return step == early_fault.step ? early_fault.error : 0;
}

// An in-place write that cannot keep the earlier file aside (too little memory to spare, a
// read error) or reserve the new file's room is given up before the target is changed:
// the earlier file byte for byte, and the refusal says which and why, for the user's
// words; a write that goes through leaves no refusal behind.
TEST(ReplaceFileTest, AnInPlaceWriteGivenUpBeforeItsTargetIsChangedSaysWhy) {
  using Kind = platform::InPlaceRefusal::Kind;
  const std::string old_text = Content(3000000, 'o'), text = Content(20000, 'n');
  const struct {
    const char* what;
    long long free_memory;  // negative: as measured
    EarlyFault fault;
    Kind kind;
    int error;
  } cases[] = {
      {"too little memory", 2 << 20, {platform::InPlaceStep::kTail, 0}, Kind::kMemory, ENOMEM},
      {"free as much as the earlier file",
       3000000,
       {platform::InPlaceStep::kTail, 0},
       Kind::kMemory,
       ENOMEM},
      // The copy needs about the file's size: what fits goes through.
      {"free 1.1 times the earlier file",
       3300000,
       {platform::InPlaceStep::kTail, 0},
       Kind::kNone,
       0},
      {"free 1.5 times the earlier file",
       4500000,
       {platform::InPlaceStep::kTail, 0},
       Kind::kNone,
       0},
      {"memory to spare", 64 << 20, {platform::InPlaceStep::kTail, 0}, Kind::kNone, 0},
      {"as measured", -1, {platform::InPlaceStep::kTail, 0}, Kind::kNone, 0},
      {"the earlier file unreadable",
       -1,
       {platform::InPlaceStep::kKeepAside, EIO},
       Kind::kReadEarlier,
       EIO},
      {"no room reserved",
       -1,
       {platform::InPlaceStep::kReserve, ENOSPC},
       Kind::kReserveRoom,
       ENOSPC},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kxtest::WriteTarget target(kxtest::TargetKind::kHardLink, old_text, false);
    platform::SetFreeMemoryForTest(c.free_memory);
    early_fault = c.fault;
    platform::SetInPlaceFaultForTest(InjectEarlyFault);
    platform::PendingFile file;
    ASSERT_TRUE(file.Create(target.target()) && file.in_place());
    ASSERT_TRUE(WriteText(file.path(), text));
    errno = 0;
    const bool committed = file.Commit();
    const int error = errno;
    const platform::InPlaceRefusal refusal = file.refusal();
    // The same reaches whoever reports the error later in this thread; another thread's
    // write does not change it.
    kxtest::TempDir other_dir;
    std::thread([&] {
      platform::PendingFile elsewhere;
      EXPECT_TRUE(elsewhere.Create(other_dir.File("other.txt")) && elsewhere.Commit());
    }).join();
    EXPECT_EQ(platform::CommitRefusal().kind, c.kind);
    EXPECT_EQ(platform::CommitRefusal().target, refusal.target);
    platform::SetInPlaceFaultForTest(nullptr);
    platform::SetFreeMemoryForTest(-1);
    EXPECT_EQ(committed, c.kind == Kind::kNone);
    EXPECT_TRUE(target.Holds(committed ? text : old_text));
    EXPECT_EQ(target.Leftovers(), "");
    EXPECT_EQ(refusal.kind, c.kind);
    if (committed) continue;
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(refusal.error, c.error);
    std::string reached;
    ASSERT_EQ(platform::FollowLinks(target.target(), &reached), 0);
    EXPECT_EQ(refusal.target, reached);
    if (c.kind == Kind::kMemory) {
      EXPECT_EQ(refusal.needed, 3000000);
      EXPECT_EQ(refusal.free, c.free_memory);
    }
    // This thread's next commit forgets it.
    platform::PendingFile later;
    ASSERT_TRUE(later.Create(target.target()));
    EXPECT_EQ(later.refusal().kind, Kind::kNone);
    ASSERT_TRUE(WriteText(later.path(), text));
    EXPECT_TRUE(later.Commit());
    EXPECT_EQ(platform::CommitRefusal().kind, Kind::kNone);
  }
}

// A file mounted over another (as containers bind single files) takes no rename: it is
// written in place and stays mounted.
TEST(ReplaceFileTest, AFileMountedOverAnotherIsWrittenInPlace) {
  kxtest::TempDir dir;
  const std::string source = dir.File("source.txt"), target = dir.File("cams.txt");
  kxtest::WriteFile(source, "old");
  kxtest::WriteFile(target, "covered");
  if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "no bind mount here: " << std::strerror(errno);
  }
  platform::PendingFile file;
  const bool created = file.Create(target);
  EXPECT_TRUE(created && file.in_place());
  const bool written = created && WriteText(file.path(), "new") && file.Commit();
  EXPECT_TRUE(written) << std::strerror(errno);
  EXPECT_EQ(kxtest::ReadText(source), "new");
  EXPECT_EQ(Names(dir.path()).size(), 2u);
  ::umount2(target.c_str(), MNT_DETACH);
}

// A reader that reads a named pipe once: checking the target beforehand must not hand it
// an end of file; the export reaches it whole.
TEST(ReplaceFileTest, APipeIsCheckedWithoutOpeningItAndGetsTheWholeFile) {
  kxtest::TempDir dir;
  const std::string pipe = dir.File("cams.pipe"), got = dir.File("got");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const pid_t reader = ::fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    std::ifstream in(pipe, std::ios::binary);
    std::ofstream out(got, std::ios::binary);
    out << in.rdbuf();
    ::_exit(0);
  }
  ::usleep(50000);  // the reader waits in its open
  const std::string text = Content(100000, 'p');
  {
    platform::PendingFile check;
    ASSERT_TRUE(check.Create(pipe)) << std::strerror(errno);
    EXPECT_TRUE(check.in_place());
  }
  platform::PendingFile file;
  ASSERT_TRUE(file.Create(pipe));
  ASSERT_TRUE(WriteText(file.path(), text));
  EXPECT_TRUE(file.Commit()) << std::strerror(errno);
  int status = 0;
  ASSERT_EQ(::waitpid(reader, &status, 0), reader);
  EXPECT_EQ(kxtest::ReadText(got), text);
}

// Paths up to the system's own limit (4,095 bytes) are written on both roads, their
// temporary files are found and removed, and nothing stays behind.
TEST(ReplaceFileTest, PathsUpToTheSystemLimitAreWritten) {
  for (const size_t length : {size_t(4090), size_t(4095)}) {
    for (const bool hard_link : {false, true}) {
      SCOPED_TRACE(std::to_string(length) + (hard_link ? " hard link" : ""));
      kxtest::TempDir dir;
      std::string folder = dir.path();
      while (length - folder.size() > 251) {
        folder += "/" + std::string(std::min<size_t>(250, length - folder.size() - 12), 'd');
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0) << std::strerror(errno);
      }
      const std::string target = folder + "/" + std::string(length - folder.size() - 1, 'f');
      ASSERT_EQ(target.size(), length);
      kxtest::WriteFile(target, kOld);
      if (hard_link) {
        ASSERT_EQ(::link(target.c_str(), (folder + "/x").c_str()), 0);
      }
      platform::PendingFile file;
      ASSERT_TRUE(file.Create(target)) << std::strerror(errno) << " " << file.failed_path();
      EXPECT_EQ(file.in_place(), hard_link);
      ASSERT_TRUE(WriteText(file.path(), "new"));
      ASSERT_TRUE(file.Commit()) << std::strerror(errno);
      EXPECT_EQ(kxtest::ReadText(target), "new");
      EXPECT_EQ(Names(folder).size(), hard_link ? 2u : 1u);
    }
  }
}

// A target that cannot be written names the path that failed and why: the folder a
// dangling link leads into, not the link's own; the link itself for a loop.
TEST(ReplaceFileTest, ARefusedTargetNamesThePathThatFailed) {
  kxtest::TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  const std::string closed = dir.File("closed");
  ASSERT_EQ(::mkdir(closed.c_str(), 0555), 0);
  ASSERT_EQ(::symlink((closed + "/new.txt").c_str(), dir.File("dangling.txt").c_str()), 0);
  ASSERT_EQ(::symlink("loop-b", dir.File("loop-a").c_str()), 0);
  ASSERT_EQ(::symlink("loop-a", dir.File("loop-b").c_str()), 0);
  kxtest::WriteFile(dir.File("protected.txt"), "old");
  ASSERT_EQ(::chmod(dir.File("protected.txt").c_str(), 0444), 0);
  ASSERT_EQ(::symlink("protected.txt", dir.File("to-protected.txt").c_str()), 0);
  const struct {
    std::string name;
    std::string failed;
    bool folder;
    int error;
  } cases[] = {
      {dir.File("dangling.txt"), closed, true, EACCES},
      {dir.File("loop-a"), dir.File("loop-a"), false, ELOOP},
      {dir.File("missing/cams.txt"), dir.File("missing"), true, ENOENT},
      {dir.File("to-protected.txt"), dir.File("protected.txt"), false, EACCES},
      {dir.path(), dir.path(), false, EISDIR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int status = kxtest::RunInChild([&] {
      if (!kxtest::BecomeWriter()) return 9;
      platform::PendingFile file;
      if (file.Create(c.name)) return 1;
      if (errno != c.error) return 2;
      if (file.failed_path() != c.failed) return 3;
      return file.failed_folder() == c.folder ? 0 : 4;
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  ::chmod(closed.c_str(), 0755);
}

}  // namespace

namespace {

// The names of the process's own streams are told by the name alone: /proc need not be
// there to read them.
TEST(ReplaceFileTest, StreamNamesAreToldByTheirNames) {
  const std::string self = std::to_string(::getpid());
  const struct {
    std::string name;
    int stream;
  } cases[] = {
      {"/dev/stdin", 0},
      {"/dev/stdout", 1},
      {"/dev/stderr", 2},
      {"/dev/fd/63", 63},
      {"/proc/self/fd/7", 7},
      {"/proc/thread-self/fd/0", 0},
      {"/proc/" + self + "/fd/5", 5},
      {"//dev/./stdout", 1},
      {"/proc/self/fd/07", -1},  // the system reads no leading zero
      {"/proc/" + std::to_string(::getpid() + 1) + "/fd/5", -1},  // another process's
      {"/dev/fd/", -1},
      {"/dev/fd/1/x", -1},
      {"/dev/stdoutx", -1},
      {"dev/stdout", -1},
      {"/dev/null", -1},
      {"/tmp/stdout", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::DescriptorNamed(c.name), c.stream) << c.name;
  }
}

enum class Stream { kPipe, kAppending, kUnlinked, kSocket, kTruncated };

// All a pipe or socket gives until its writers are gone; the descriptor is closed.
std::string ReadToEnd(int fd) {
  std::string got;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) got.append(buffer, size_t(n));
  ::close(fd);
  return got;
}

// A target that names an open stream is written to that descriptor as it stands, under each
// of its names and through a link to one of them: what the stream held before and what is
// written after stay (an appending log keeps its earlier lines), a file gone from its
// folder gets the export, and nothing is created or renamed beside any of them.
TEST(ReplaceFileTest, AStreamIsWrittenAsItStands) {
  const struct {
    const char* what;
    Stream kind;
  } kinds[] = {
      {"pipe", Stream::kPipe},
      {"file opened for appending", Stream::kAppending},
      {"unlinked file", Stream::kUnlinked},
      {"socket", Stream::kSocket},
      {"file opened for writing", Stream::kTruncated},
  };
  const struct {
    const char* name;  // "link" names a symbolic link to /dev/stdout
    int stream;
  } names[] = {
      {"/dev/stdout", 1}, {"/dev/stderr", 2}, {"/dev/fd/9", 9}, {"/proc/self/fd/9", 9}, {"link", 1},
  };
  for (const auto& kind : kinds) {
    for (const auto& name : names) {
      SCOPED_TRACE(std::string(kind.what) + " as " + name.name);
      kxtest::TempDir dir;
      const std::string file = dir.File("log.txt"), link = dir.File("link");
      ASSERT_EQ(::symlink("/dev/stdout", link.c_str()), 0);
      kxtest::WriteFile(file, "header\n");
      int ends[2] = {-1, -1};
      if (kind.kind == Stream::kPipe) {
        ASSERT_EQ(::pipe(ends), 0);
      }
      if (kind.kind == Stream::kSocket) {
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
      }
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        int fd = ends[1];
        if (kind.kind == Stream::kAppending) fd = ::open(file.c_str(), O_WRONLY | O_APPEND);
        if (kind.kind == Stream::kTruncated) fd = ::open(file.c_str(), O_WRONLY | O_TRUNC);
        if (kind.kind == Stream::kUnlinked) {
          fd = ::open(file.c_str(), O_RDWR | O_TRUNC);
          ::unlink(file.c_str());
        }
        if (fd < 0 || ::dup2(fd, name.stream) != name.stream) _exit(10);
        if (::write(name.stream, "earlier\n", 8) != 8) _exit(11);
        platform::PendingFile pending;
        const std::string target = std::string(name.name) == "link" ? link : name.name;
        if (!pending.Create(target)) _exit(1);
        if (pending.stream() != name.stream || !pending.in_place()) _exit(2);
        if (!WriteText(pending.path(), "the export\n")) _exit(3);
        if (!pending.Commit()) _exit(4);
        if (::write(name.stream, "later\n", 6) != 6) _exit(12);
        if (kind.kind == Stream::kUnlinked) {
          char seen[64] = {};
          const ssize_t got = ::pread(name.stream, seen, sizeof seen - 1, 0);
          kxtest::WriteFile(dir.File("seen"), std::string(seen, size_t(std::max<ssize_t>(got, 0))));
        }
        _exit(0);
      }
      std::string got;
      if (ends[1] >= 0) {
        ::close(ends[1]);
        got = ReadToEnd(ends[0]);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      std::vector<std::string> expected_names = {"link", "log.txt"};
      switch (kind.kind) {
        case Stream::kAppending:
          got = kxtest::ReadText(file);
          break;
        case Stream::kTruncated:
          got = kxtest::ReadText(file);
          break;
        case Stream::kUnlinked:
          got = kxtest::ReadText(dir.File("seen"));
          expected_names = {"link", "seen"};
          break;
        default:
          break;
      }
      const std::string before = kind.kind == Stream::kAppending ? "header\n" : "";
      EXPECT_EQ(got, before + "earlier\nthe export\nlater\n");
      std::vector<std::string> now = Names(dir.path());
      std::sort(now.begin(), now.end());
      EXPECT_EQ(now, expected_names);
    }
  }
}

// A stream named but not open for writing is refused before anything is written, as a
// file the user may not write is.
TEST(ReplaceFileTest, AStreamNotOpenForWritingIsRefused) {
  kxtest::TempDir dir;
  kxtest::WriteFile(dir.File("in.txt"), "input");
  const int reading = ::open(dir.File("in.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reading, 0);
  const int closed = ::dup(reading);
  ASSERT_EQ(::close(closed), 0);
  for (const int fd : {reading, closed}) {
    platform::PendingFile file;
    EXPECT_FALSE(file.Create("/proc/self/fd/" + std::to_string(fd)));
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(file.failed_path(), "/proc/self/fd/" + std::to_string(fd));
  }
  ::close(reading);
}

// A pipe whose reader has gone fails that one write (EPIPE) instead of ending the process,
// which goes on to its other files.
TEST(ReplaceFileTest, AStreamWhoseReaderHasGoneFailsOnlyItsWrite) {
  const int status = kxtest::RunInChild([] {
    platform::RemoveTempFilesOnSignals();  // as the program does: SIGPIPE would end it
    int ends[2];
    if (::pipe(ends) != 0) return 10;
    ::close(ends[0]);
    platform::PendingFile file;
    if (!file.Create("/dev/fd/" + std::to_string(ends[1]))) return 1;
    if (!WriteText(file.path(), "the export")) return 2;
    if (file.Commit() || errno != EPIPE) return 3;
    ::sigset_t waiting;
    ::sigpending(&waiting);
    return sigismember(&waiting, SIGPIPE) == 1 ? 4 : 0;
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A commit on a thread of its own, for a write that waits on another process.
struct CommitOnAThread {
  platform::PendingFile file;
  bool committed = false;
  std::thread thread;
  bool Start(const std::string& target, const std::string& text) {
    if (!file.Create(target) || !WriteText(file.path(), text)) return false;
    thread = std::thread([this] { committed = file.Commit(); });
    return true;
  }
};

std::mutex said_mutex;
std::vector<std::string> said;
void Say(const std::string& sentence) {
  std::lock_guard<std::mutex> lock(said_mutex);
  said.push_back(sentence);
}
std::vector<std::string> Said() {
  std::lock_guard<std::mutex> lock(said_mutex);
  return said;
}

// A write that waits on another process says so once the wait lasts a moment: on a lock
// another process holds on a file written in place (then written once it is released, or
// left as it was at the limit), and on a named pipe that nobody reads yet (written once a
// reader comes, however late).
TEST(ReplaceFileTest, AWaitOnAnotherProcessIsSaid) {
  platform::SetWaitNotice(Say);
  platform::SetLockWaitLimitForTest(2.5);
  for (const bool released : {true, false}) {
    SCOPED_TRACE(released ? "lock released" : "lock held past the limit");
    said.clear();
    kxtest::TempDir dir;
    const std::string target = dir.File("cams.txt");
    kxtest::WriteFile(target, kOld);
    ASSERT_EQ(::link(target.c_str(), dir.File("other.txt").c_str()), 0);
    // A reader that locks what it reads: an open file of its own, locked.
    const int reader = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(reader, LOCK_SH), 0);
    CommitOnAThread writer;
    ASSERT_TRUE(writer.Start(target, "new"));
    ::usleep(1500000);
    EXPECT_EQ(kxtest::ReadText(target), kOld);
    const std::vector<std::string> waiting = Said();
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0], "waiting for \"" + target +
                              "\": another process holds a lock on it; it is written once the "
                              "lock is released, or left as it was after 2.5 s");
    if (released) ::close(reader);
    writer.thread.join();
    EXPECT_EQ(writer.committed, released);
    EXPECT_EQ(kxtest::ReadText(target), released ? "new" : kOld);
    if (!released) {
      EXPECT_EQ(Said().back(), "\"" + target +
                                   "\" is still locked by another process after 2.5 s; it is "
                                   "left as it was");
      ::close(reader);
    }
  }

  said.clear();
  kxtest::TempDir dir;
  const std::string pipe = dir.File("cams.pipe");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  CommitOnAThread writer;
  ASSERT_TRUE(writer.Start(pipe, "through the pipe"));
  ::usleep(1500000);
  EXPECT_EQ(Said(), std::vector<std::string>{"waiting for a reader of the named pipe \"" + pipe +
                                             "\": it is written once a reader opens it"});
  EXPECT_EQ(kxtest::ReadText(pipe), "through the pipe");
  writer.thread.join();
  EXPECT_TRUE(writer.committed);
  platform::SetWaitNotice(nullptr);
  platform::SetLockWaitLimitForTest(60);
}

// Where /proc is not mounted (a chroot, a container), every road still writes its target:
// the pending file is opened by its own name (beside the target, or in the folder for
// temporary files where the target's folder takes none), and a stream by its descriptor.
TEST(ReplaceFileTest, EveryRoadWritesWithoutProc) {
  if (::geteuid() != 0) GTEST_SKIP() << "hiding /proc needs root";
  kxtest::TempDir dir;
  const std::string ordinary = dir.File("cams.txt"), linked = dir.File("one.ma");
  kxtest::WriteFile(ordinary, "old");
  kxtest::WriteFile(linked, "old");
  ASSERT_EQ(::link(linked.c_str(), dir.File("two.ma").c_str()), 0);
  const std::string closed = dir.File("closed"), in_closed = closed + "/cams.lws";
  ASSERT_EQ(::mkdir(closed.c_str(), 0755), 0);
  kxtest::WriteFile(in_closed, "old");
  // The writer's own files; the closed folder takes no new file even from its owner.
  for (const std::string& path : {dir.path(), ordinary, linked, closed, in_closed}) {
    ASSERT_EQ(::chown(path.c_str(), kxtest::kWriterId, kxtest::kWriterId), 0);
  }
  ASSERT_EQ(::chmod(closed.c_str(), 0555), 0);
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const int status = kxtest::RunInChild([&] {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("none", "/proc", "tmpfs", 0, nullptr) != 0) {
      return 99;
    }
    if (::dup2(ends[1], 1) != 1) return 10;
    if (!kxtest::BecomeWriter()) return 11;  // the closed folder binds
    int code = 20;
    for (const std::string& target : {ordinary, linked, in_closed, std::string("/dev/stdout")}) {
      platform::PendingFile file;
      if (!file.Create(target)) return code + 1;
      if (file.path().rfind("/proc/", 0) == 0) return code + 2;
      if (!WriteText(file.path(), "new " + target + "\n") || !file.Commit()) return code + 3;
      code += 10;
    }
    return 0;
  });
  ::close(ends[1]);
  const std::string got = ReadToEnd(ends[0]);
  ::chmod(closed.c_str(), 0755);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 99) GTEST_SKIP() << "no mount namespace here";
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(kxtest::ReadText(ordinary), "new " + ordinary + "\n");
  EXPECT_EQ(kxtest::ReadText(dir.File("two.ma")), "new " + linked + "\n");
  EXPECT_EQ(kxtest::ReadText(in_closed), "new " + in_closed + "\n");
  EXPECT_EQ(got, "new /dev/stdout\n");
  std::vector<std::string> names = Names(dir.path());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"cams.txt", "closed", "one.ma", "two.ma"}));
  EXPECT_EQ(Names(closed), std::vector<std::string>{"cams.lws"});
}

}  // namespace
