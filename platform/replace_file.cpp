#include "platform/replace_file.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/free_memory.h"
#include "platform/kept_file.h"

namespace platform {
namespace {

// The pending temporary files, in fixed storage that a signal handler may read: a slot's
// folder and name are only read while its state says kLive, and only written while it is
// kBusy. The name is relative to the folder descriptor (AT_FDCWD for a whole path), so
// that a file beside a target whose path is close to the system's limit is still found.
enum SlotState : int { kFree = 0, kBusy = 1, kLive = 2 };
struct PendingSlot {
  std::atomic<int> state{kFree};
  int folder = AT_FDCWD;
  char name[PATH_MAX];
};
static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the states");
constexpr int kPendingSlots = 64;
PendingSlot pending[kPendingSlots];

// A file that finds no free slot is still never renamed by a signal; it only stays behind.
void Remember(int folder, const std::string& name) {
  if (name.size() >= PATH_MAX) return;
  for (PendingSlot& slot : pending) {
    int expected = kFree;
    if (!slot.state.compare_exchange_strong(expected, kBusy)) continue;
    slot.folder = folder;
    std::memcpy(slot.name, name.c_str(), name.size() + 1);
    slot.state.store(kLive);
    return;
  }
}

void Forget(int folder, const std::string& name) {
  for (PendingSlot& slot : pending) {
    int expected = kLive;
    if (!slot.state.compare_exchange_strong(expected, kBusy)) continue;
    const bool same = slot.folder == folder && name == slot.name;
    slot.state.store(same ? kFree : kLive);
    if (same) return;
  }
}

// In-place overwrites under way, and a signal that arrived meanwhile: the overwrite is
// finished before that signal ends the process, so that it never leaves a mix.
std::atomic<int> overwriting{0};
std::atomic<int> deferred_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler reads them");

// Every signal whose default action ends the process (signal(7)); SIGKILL cannot be caught.
std::vector<int> EndingSignals() {
  std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT,
                              SIGBUS,  SIGFPE,  SIGUSR1,   SIGSEGV, SIGUSR2, SIGPIPE,
                              SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM,
                              SIGPROF, SIGIO,   SIGPWR,    SIGSYS};
  for (int real_time = SIGRTMIN; real_time <= SIGRTMAX; ++real_time) signals.push_back(real_time);
  return signals;
}

void RemovePendingAndReraise(int signal_number) {
  for (PendingSlot& slot : pending) {
    if (slot.state.load() == kLive) ::unlinkat(slot.folder, slot.name, 0);
  }
  if (overwriting.load() > 0) {
    deferred_signal.store(signal_number);
    return;
  }
  // The action is back to the default (SA_RESETHAND): the signal ends the process once
  // this handler returns.
  ::raise(signal_number);
}

// Whether a signal that is to end the process waits for an overwrite held back from it:
// one another thread took meanwhile (deferred by the handler), or one pending for this
// thread or the process whose action is still to end it (the default, or the handler
// above).
bool EndingSignalWaits() {
  if (deferred_signal.load() != 0) return true;
  sigset_t waiting;
  if (::sigpending(&waiting) != 0 || sigisemptyset(&waiting)) return false;
  for (const int signal_number : EndingSignals()) {
    if (sigismember(&waiting, signal_number) != 1) continue;
    struct sigaction action = {};
    if (::sigaction(signal_number, nullptr, &action) != 0) continue;
    if ((action.sa_flags & SA_SIGINFO) != 0) continue;
    if (action.sa_handler == SIG_DFL || action.sa_handler == RemovePendingAndReraise) return true;
  }
  return false;
}

std::atomic<void (*)(const std::string&)> wait_notice{nullptr};
#ifdef KALVEX_TEST_HOOKS
std::atomic<int> lock_wait_limit_ms{kLockWaitLimitSeconds * 1000};
#endif

// How long a lock wait lasts before it is given up, in seconds.
double LockWaitLimit() {
#ifdef KALVEX_TEST_HOOKS
  return lock_wait_limit_ms.load() / 1000.0;
#else
  return kLockWaitLimitSeconds;
#endif
}

void SayWaiting(const std::string& sentence) {
  if (void (*notice)(const std::string&) = wait_notice.load()) notice(sentence);
}

double MonotonicSeconds() {
  struct timespec now = {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

void SleepMilliseconds(int milliseconds) {
  struct timespec rest = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  while (::nanosleep(&rest, &rest) != 0 && errno == EINTR) {
  }
}

// Eight letters and digits that differ between processes and calls, so that neither a
// stray file of a killed run nor another process writing beside the same target (every
// container's first process has PID 1) takes the name.
std::string RandomPart() {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  static std::atomic<uint64_t> counter{0};
  uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != ssize_t(sizeof bits)) {
    struct timespec now = {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    bits = uint64_t(now.tv_nsec) ^ (uint64_t(now.tv_sec) << 30) ^ (uint64_t(::getpid()) << 40);
  }
  // Mixed with a counter (splitmix64), so two calls in one process never repeat.
  bits += (counter.fetch_add(1) + 1) * 0x9e3779b97f4a7c15ull;
  bits = (bits ^ (bits >> 30)) * 0xbf58476d1ce4e5b9ull;
  bits = (bits ^ (bits >> 27)) * 0x94d049bb133111ebull;
  bits ^= bits >> 31;
  std::string part(8, '0');
  for (char& c : part) {
    c = kDigits[bits % 36];
    bits /= 36;
  }
  return part;
}

// One line's value of /proc/self/status ("Umask", "CapEff"); empty where it is not told.
std::string StatusField(const char* key) {
  std::string value;
  if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    const size_t length = std::strlen(key);
    while (std::fgets(line, sizeof line, status) != nullptr) {
      if (std::strncmp(line, key, length) != 0 || line[length] != ':') continue;
      char* text = line + length + 1;
      text += std::strspn(text, " \t");
      value.assign(text, std::strcspn(text, "\n"));
      break;
    }
    std::fclose(status);
  }
  return value;
}

// The bits a new file gets from a plain creation: 0666 less the umask. The umask is read
// without changing it where the system tells it (changing it would race other threads).
mode_t CreationMode() {
  const std::string told = StatusField("Umask");
  mode_t mask = 0;
  if (!told.empty()) {
    mask = mode_t(std::strtoul(told.c_str(), nullptr, 8));
  } else {
    mask = ::umask(022);
    ::umask(mask);
  }
  return 0666 & ~mask;
}

// Whether the kernel lets this process rename over `file` in `folder`: in a sticky folder
// only the file's owner, the folder's owner or a process that may act for any owner
// (CAP_FOWNER) may remove or replace a file.
bool RenameAllowed(const struct stat& folder, const struct stat& file) {
  if ((folder.st_mode & S_ISVTX) == 0) return true;
  const uid_t self = ::geteuid();
  if (file.st_uid == self || folder.st_uid == self) return true;
  constexpr int kCapFowner = 3;
  const std::string effective = StatusField("CapEff");
  if (effective.empty()) return self == 0;
  return ((std::strtoull(effective.c_str(), nullptr, 16) >> kCapFowner) & 1) != 0;
}

// Whether `file` in `folder` is a mount point of its own (a file bound over another, as
// containers mount single files): the kernel renames nothing over a mount point.
bool IsMountPoint(const std::string& file, int folder, const struct stat& file_info,
                  const struct stat& folder_info) {
  if (file_info.st_dev != folder_info.st_dev) return true;
  struct statx file_mount, folder_mount;
  if (::statx(AT_FDCWD, file.c_str(), 0, STATX_MNT_ID, &file_mount) != 0 ||
      ::statx(folder, "", AT_EMPTY_PATH, STATX_MNT_ID, &folder_mount) != 0 ||
      (file_mount.stx_mask & folder_mount.stx_mask & STATX_MNT_ID) == 0) {
    return false;  // a system that does not tell
  }
  return file_mount.stx_mnt_id != folder_mount.stx_mnt_id;
}

// Splits at the last '/': the folder ("." or "/" where the path names none) and the name.
void SplitFolder(const std::string& path, std::string* folder, std::string* name) {
  const size_t slash = path.rfind('/');
  *folder = slash == std::string::npos ? std::string(".")
            : slash == 0               ? std::string("/")
                                       : path.substr(0, slash);
  *name = path.substr(slash == std::string::npos ? 0 : slash + 1);
}

// Creates and opens (read and write, owner only) a new file in `folder` named
// prefix + stem + ".~" + eight random characters, the stem cut short where the name would
// pass the folder's name length, never inside a UTF-8 character. The descriptor, or -1
// (errno tells why). The file is remembered for the signal handlers before it exists.
int MakeTempFile(int folder, long name_limit, const std::string& prefix, std::string stem,
                 std::string* name) {
  constexpr size_t kSuffix = 10;
  const size_t limit = name_limit > 0 && name_limit < NAME_MAX ? size_t(name_limit) : NAME_MAX;
  if (stem.size() + kSuffix > limit) {
    size_t keep = limit > kSuffix ? limit - kSuffix : 0;
    while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xc0) == 0x80) --keep;
    stem.resize(keep);
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = prefix + stem + ".~" + RandomPart();
    Remember(folder, candidate);
    // Owner only until it takes the target's place: the content may be private.
    const int fd = ::openat(folder, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      *name = std::move(candidate);
      return fd;
    }
    const int error = errno;
    Forget(folder, candidate);
    errno = error;
    if (error != EEXIST) return -1;
  }
  return -1;
}

// Makes the finished temporary file `fd` (named `from` in `folder`) durable, gives it the
// target's permission bits and, where the process may, its owner and group, and renames
// it over `to`. False (nothing renamed) on any failure.
bool TakeTargetsPlace(int fd, int folder, const std::string& from, const std::string& to) {
  if (::fsync(fd) != 0) return false;
  struct stat target;
  if (::fstatat(folder, to.c_str(), &target, 0) == 0) {
    // The owner first: a change of owner may clear the set-id bits the mode then restores.
    // Only root may give a file away; another user's file becomes theirs, as a save makes it.
    if (::fchown(fd, target.st_uid, target.st_gid) != 0) {
      // The group at least, where the writer belongs to it; otherwise the file is the
      // writer's, as any file the writer creates.
      const int group_kept = ::fchown(fd, uid_t(-1), target.st_gid);
      static_cast<void>(group_kept);
    }
    if (::fchmod(fd, target.st_mode & 07777) != 0) return false;
  } else if (::fchmod(fd, CreationMode()) != 0) {
    return false;
  }
  if (::renameat(folder, from.c_str(), folder, to.c_str()) != 0) return false;
  Forget(folder, from);
  return true;
}

// Writes all of [data, data + size) at offset, or, with offset -1, at the descriptor's
// position (a pipe, a device).
bool WriteAll(int fd, const char* data, size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t done = offset < 0 ? ::write(fd, data, size) : ::pwrite(fd, data, size, offset);
    if (done < 0 && errno == EINTR) continue;
    if (done < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A stream opened without blocking (given as it stands): wait until it takes more.
      struct pollfd ready = {fd, POLLOUT, 0};
      if (::poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
      return false;
    }
    if (done <= 0) {
      if (done == 0) errno = EIO;
      return false;
    }
    data += done;
    size -= size_t(done);
    if (offset >= 0) offset += done;
  }
  return true;
}

#ifdef KALVEX_TEST_HOOKS
std::atomic<int (*)(InPlaceStep)> in_place_fault{nullptr};
#endif

// Whether the call of `step` about to be made runs (errno tells why not): a test's fault
// may fail it instead.
bool MayRun([[maybe_unused]] InPlaceStep step) {
#ifdef KALVEX_TEST_HOOKS
  if (int (*fault)(InPlaceStep) = in_place_fault.load()) {
    if (const int error = fault(step); error != 0) {
      errno = error;
      return false;
    }
  }
#endif
  return true;
}

// Copies `length` bytes of `from` starting at `begin` to the same place in `to` (at_offset
// false: at `to`'s position). With `reached`, a signal that is to end the process stops
// the copy before its next piece (EINTR), and *reached is the end of the last piece begun.
// `step` names the in-place step each piece written belongs to, where it is one.
bool CopyRange(int from, int to, off_t begin, off_t length, bool at_offset,
               off_t* reached = nullptr, const InPlaceStep* step = nullptr) {
  std::vector<char> buffer(size_t(1) << 16);
  while (length > 0) {
    if (reached != nullptr && EndingSignalWaits()) {
      errno = EINTR;
      return false;
    }
    const size_t want = size_t(std::min<off_t>(length, off_t(buffer.size())));
    if (reached != nullptr) *reached = begin + off_t(want);
    const ssize_t got = ::pread(from, buffer.data(), want, begin);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got == 0) errno = EIO;
      return false;
    }
    if (step != nullptr && !MayRun(*step)) return false;
    if (!WriteAll(to, buffer.data(), size_t(got), at_offset ? begin : -1)) return false;
    begin += got;
    length -= got;
  }
  return true;
}

// Copies all of `from` (size bytes) to the stream, pipe or device `to` at its position, with
// SIGPIPE held back: a reader that has gone fails the write (EPIPE) instead of ending the
// process, so the caller can name the failure and go on with its other files.
bool CopyToStream(int from, int to, off_t size) {
  sigset_t pipe_signal, previous;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
  const bool written = CopyRange(from, to, 0, size, false);
  const int error = errno;
  if (!written && error == EPIPE && sigismember(&previous, SIGPIPE) == 0) {
    // The signal that failed write raised for this thread, taken before it is let through.
    const struct timespec now = {0, 0};
    while (::sigtimedwait(&pipe_signal, nullptr, &now) == SIGPIPE) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  return written;
}

// Takes the exclusive lock of the regular file `fd` (named `name`), waiting while another
// process holds it: said once the wait lasts a second, given up (EWOULDBLOCK) at the limit.
bool LockExclusive(int fd, const std::string& name) {
  const double start = MonotonicSeconds();
  bool said = false;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return false;
    const double waited = MonotonicSeconds() - start, limit = LockWaitLimit();
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g s", limit);
    if (waited >= limit) {
      SayWaiting("\"" + name + "\" is still locked by another process after " + seconds +
                 "; it is left as it was");
      errno = EWOULDBLOCK;
      return false;
    }
    if (!said && waited >= kWaitSaidAfterSeconds) {
      SayWaiting("waiting for \"" + name + "\": another process holds a lock on it; it is " +
                 "written once the lock is released, or left as it was after " + seconds);
      said = true;
    }
    SleepMilliseconds(said ? 100 : 20);
  }
}

// Opens the named pipe `name` for writing once a reader has it open, however long that
// takes (a pipe's reader may come at any time); said once the wait lasts a second.
int OpenPipeForWriting(const std::string& name) {
  const double start = MonotonicSeconds();
  bool said = false;
  for (;;) {
    // Without blocking, so that the wait can be told; the pipe blocks again once open.
    const int fd = ::open(name.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
      const int flags = ::fcntl(fd, F_GETFL);
      if (flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) return fd;
      const int error = errno;
      ::close(fd);
      errno = error;
      return -1;
    }
    if (errno == EINTR) continue;
    if (errno != ENXIO) return -1;  // ENXIO: nobody reads it yet
    if (!said && MonotonicSeconds() - start >= kWaitSaidAfterSeconds) {
      SayWaiting("waiting for a reader of the named pipe \"" + name +
                 "\": it is written once a reader opens it");
      said = true;
    }
    SleepMilliseconds(said ? 100 : 20);
  }
}

#ifdef KALVEX_TEST_HOOKS
std::atomic<long long> free_memory_for_test{-1};
#endif

// What memory is free now (FreeMemory), or a test's figure.
long long FreeMemoryNow() {
#ifdef KALVEX_TEST_HOOKS
  if (const long long bytes = free_memory_for_test.load(); bytes >= 0) return bytes;
#endif
  return FreeMemory();
}

// The refusal of this thread's last Commit: it goes with the errno that Commit left, up to
// whoever tells the user.
thread_local InPlaceRefusal commit_refusal;

bool FileSizeSignalPending() {
  sigset_t pending;
  return ::sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) == 1;
}

// Writes the whole content of `content` (size bytes) over the regular file `out` (locked,
// named `target`), so that it ends as the new content whole or as the old one byte for
// byte. The file-size limit is checked, the room reserved and every old byte kept aside in
// memory first, those beyond a shorter new end among them (a failure there is told in
// *refusal: the file is not touched). Then, with the catchable signals held back, the part
// beyond the old end is written, the old range overwritten and both made durable; only then
// is a longer old file cut to the new length and the cut made durable in turn: the cut is
// the one step that drops old bytes, so it comes once all the rest has held. A failure on
// that way, or a signal that is to end the process, puts the old bytes and the old length
// back; the signal ends the process once that is done. A file-size limit met by these
// writes fails them (EFBIG), whatever the action of its signal.
bool OverwriteRegular(int content, off_t size, int out, const std::string& target,
                      InPlaceRefusal* refusal) {
  struct stat old;
  if (::fstat(out, &old) != 0) return false;
  struct rlimit limit;
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      rlim_t(size) > limit.rlim_cur) {
    errno = EFBIG;  // written, it would fail part way
    return false;
  }
  auto refuse = [&](InPlaceRefusal::Kind kind, int error, long long needed, long long free) {
    *refusal = {kind, target, error, needed, free};
    errno = error;
    return false;
  };
  if (size > 0 &&
      (!MayRun(InPlaceStep::kReserve) || ::fallocate(out, FALLOC_FL_KEEP_SIZE, 0, size) != 0) &&
      errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL) {
    return refuse(InPlaceRefusal::Kind::kReserveRoom, errno, 0, -1);
  }
  const off_t common = std::min(size, old.st_size);
  // The whole old file, so that even after the cut it can be put back as it was (KeptFile:
  // in memory, within or beside the file-size limit). A file the user may write but not
  // read has none kept: its overwrite, once begun, is finished before a signal ends the
  // process.
  const bool keeping = (::fcntl(out, F_GETFL) & O_ACCMODE) == O_RDWR;
  KeptFile kept;
  if (keeping && old.st_size > 0) {
    const long long needed = old.st_size, free = FreeMemoryNow();
    if (free >= 0 && needed > MemoryToSpare(free)) {
      return refuse(InPlaceRefusal::Kind::kMemory, ENOMEM, needed, free);
    }
    const KeptFile::Outcome outcome =
        kept.Keep(out, old.st_size, [] { return MayRun(InPlaceStep::kKeepAside) ? 0 : errno; });
    if (outcome == KeptFile::Outcome::kNoMemory) {
      return refuse(InPlaceRefusal::Kind::kMemory, errno, needed, -1);
    }
    if (outcome == KeptFile::Outcome::kReadFailed) {
      return refuse(InPlaceRefusal::Kind::kReadEarlier, errno, 0, -1);
    }
  }
  // Neither a signal to this thread (held back) nor one handled by another thread
  // (deferred by the handler) ends the process in the middle of the change; each is seen
  // between the pieces written and before the cut, and the old file comes back first.
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &previous);
  const bool size_signal_before = FileSizeSignalPending();
  overwriting.fetch_add(1);
  // Whether the old range may have been changed: the end of the last piece of it begun,
  // the old length once the cut is begun (the part beyond the old end goes with the old
  // length).
  off_t beyond = 0, reached = 0;
  const InPlaceStep tail = InPlaceStep::kTail, overwrite = InPlaceStep::kOverwrite;
  bool written =
      (size <= old.st_size ||
       CopyRange(content, out, old.st_size, size - old.st_size, true, &beyond, &tail)) &&
      CopyRange(content, out, 0, common, true, keeping ? &reached : nullptr, &overwrite) &&
      MayRun(InPlaceStep::kSync) && ::fsync(out) == 0;
  if (written && size < old.st_size) {
    if (keeping && EndingSignalWaits()) {
      written = false;  // nothing cut yet
      errno = EINTR;
    } else {
      reached = old.st_size;
      written = MayRun(InPlaceStep::kCut) && ::ftruncate(out, size) == 0 &&
                MayRun(InPlaceStep::kSyncCut) && ::fsync(out) == 0;
    }
  }
  if (written && keeping && EndingSignalWaits()) {
    written = false;  // it came during the last piece: the old file all the same
    errno = EINTR;
  }
  const int error = errno;
  if (!written && (keeping || reached == 0)) {
    // The whole old content and the old length back (a cut file grows again by the old
    // bytes, never by a hole). Signals are held back: nothing interrupts this.
    bool restored = reached == 0 || kept.GiveBack(out);
    restored = ::ftruncate(out, old.st_size) == 0 && restored;
    if (restored) ::fdatasync(out);
  }
  kept.Release();
  // The file-size signal these writes raised (a limit lowered meanwhile) is theirs to take:
  // the write has failed with EFBIG, and the process goes on.
  if (!written && error == EFBIG && !size_signal_before && FileSizeSignalPending()) {
    sigset_t size_signal;
    sigemptyset(&size_signal);
    sigaddset(&size_signal, SIGXFSZ);
    const struct timespec now = {0, 0};
    ::sigtimedwait(&size_signal, nullptr, &now);
  }
  if (overwriting.fetch_sub(1) == 1) {
    if (const int signal_number = deferred_signal.exchange(0); signal_number != 0) {
      RemovePendingAndReraise(signal_number);
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  return written;
}

// Whether `name` reaches the open file `fd` (errno tells why not).
bool Reaches(const std::string& name, int fd) {
  struct stat by_name, open_file;
  if (::stat(name.c_str(), &by_name) != 0 || ::fstat(fd, &open_file) != 0) return false;
  if (by_name.st_dev == open_file.st_dev && by_name.st_ino == open_file.st_ino) return true;
  errno = ENOENT;
  return false;
}

std::string ProcName(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace

int DescriptorNamed(const std::string& path) {
  if (path.empty() || path[0] != '/') return -1;
  std::vector<std::string> parts;
  for (size_t at = 0; at < path.size();) {
    const size_t end = std::min(path.find('/', at), path.size());
    if (end > at && path.compare(at, end - at, ".") != 0)
      parts.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  // A number as the system spells a descriptor: digits without a leading zero.
  auto number = [](const std::string& text) {
    if (text.empty() || text.size() > 9 || (text[0] == '0' && text.size() > 1)) return -1;
    if (text.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::atoi(text.c_str());
  };
  if (parts.size() == 2 && parts[0] == "dev") {
    if (parts[1] == "stdin") return 0;
    if (parts[1] == "stdout") return 1;
    if (parts[1] == "stderr") return 2;
  }
  if (parts.size() == 3 && parts[0] == "dev" && parts[1] == "fd") return number(parts[2]);
  if (parts.size() == 4 && parts[0] == "proc" && parts[2] == "fd" &&
      (parts[1] == "self" || parts[1] == "thread-self" || number(parts[1]) == ::getpid())) {
    return number(parts[3]);
  }
  return -1;
}

void SetWaitNotice(void (*notice)(const std::string& sentence)) {
  wait_notice.store(notice);
}

#ifdef KALVEX_TEST_HOOKS
void SetLockWaitLimitForTest(double seconds) {
  lock_wait_limit_ms.store(int(seconds * 1000.0));
}

void SetInPlaceFaultForTest(int (*fault)(InPlaceStep step)) {
  in_place_fault.store(fault);
}

void SetFreeMemoryForTest(long long bytes) {
  free_memory_for_test.store(bytes);
}
#endif

InPlaceRefusal CommitRefusal() {
  return commit_refusal;
}

int FollowLinks(const std::string& path, std::string* file) {
  std::string name = path;
  for (int hop = 0; hop <= 40; ++hop) {
    *file = name;
    // /proc/self/fd/1 reads as a link to "pipe:[N]" or to the file it has open, which may
    // be gone or a different file by that name: the stream is the target.
    if (DescriptorNamed(name) >= 0) return 0;
    struct stat info;
    if (::lstat(name.c_str(), &info) != 0) return errno == ENOENT ? 0 : errno;
    if (!S_ISLNK(info.st_mode)) return 0;
    std::string target(size_t(PATH_MAX), '\0');
    const ssize_t length = ::readlink(name.c_str(), target.data(), target.size());
    if (length < 0) return errno;
    if (length == 0 || size_t(length) >= target.size()) return ENAMETOOLONG;
    target.resize(size_t(length));
    if (target[0] != '/') {
      const size_t slash = name.rfind('/');
      if (slash != std::string::npos) target = name.substr(0, slash + 1) + target;
    }
    name = std::move(target);
  }
  *file = path;
  return ELOOP;
}

bool CreateTempFileFor(const std::string& path, std::string* temp) {
  std::string folder, stem;
  SplitFolder(path, &folder, &stem);
  const size_t slash = path.rfind('/');
  const std::string prefix = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const int fd =
      MakeTempFile(AT_FDCWD, ::pathconf(folder.c_str(), _PC_NAME_MAX), prefix, stem, temp);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool ReplaceFile(const std::string& from, const std::string& to) {
  const int fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool replaced = TakeTargetsPlace(fd, AT_FDCWD, from, to);
  const int error = errno;
  ::close(fd);
  errno = error;
  return replaced;
}

void RemoveTempFile(const std::string& temp) {
  const int error = errno;
  std::remove(temp.c_str());
  Forget(AT_FDCWD, temp);
  errno = error;
}

void RemoveTempFilesOnSignals() {
  for (const int signal_number : EndingSignals()) {
    struct sigaction current = {};
    if (::sigaction(signal_number, nullptr, &current) != 0) continue;
    // An ignored signal (nohup) or one the program (or a sanitizer) handles itself is left
    // alone.
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
    struct sigaction action = {};
    action.sa_handler = RemovePendingAndReraise;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    ::sigaction(signal_number, &action, nullptr);
  }
}

bool PendingFile::Create(const std::string& target) {
  Discard();
  refusal_ = InPlaceRefusal();
  failed_.clear();
  failed_folder_ = false;
  auto fail = [&](const std::string& where, bool folder, int error) {
    Discard();
    failed_ = where;
    failed_folder_ = folder;
    errno = error;
    return false;
  };
  if (const int error = FollowLinks(target, &target_); error != 0) {
    return fail(target_, false, error);
  }
  if (const int stream = DescriptorNamed(target_); stream >= 0) {
    if (StartStream(stream)) return true;
    return fail(target_, false, errno);
  }
  std::string folder, name;
  SplitFolder(target_, &folder, &name);
  struct stat existing;
  const bool exists = ::stat(target_.c_str(), &existing) == 0;
  if (!exists && errno != ENOENT) return fail(target_, false, errno);
  if (exists || name.empty()) {
    if (name.empty() || S_ISDIR(existing.st_mode)) return fail(target_, false, EISDIR);
    // Proven by its type and permissions only: opening a pipe would hand its reader an
    // end of file, opening a device may act on it.
    if (::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) {
      return fail(target_, false, errno);
    }
    if (S_ISSOCK(existing.st_mode)) return fail(target_, false, ENXIO);
    // A device or a pipe takes no rename; a rename would split a file of several names
    // (the others would keep the old content).
    if (!S_ISREG(existing.st_mode) || existing.st_nlink > 1) return StartInPlace();
  }
  folder_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat folder_info;
  if (folder_ < 0 || ::fstat(folder_, &folder_info) != 0) return fail(folder, true, errno);
  // A writable file the kernel would not let a rename replace (another user's, in a sticky
  // folder; a mount point) is written in place, as an editor would save it.
  if (exists && (!RenameAllowed(folder_info, existing) ||
                 IsMountPoint(target_, folder_, existing, folder_info))) {
    return StartInPlace();
  }
  fd_ = MakeTempFile(folder_, ::fpathconf(folder_, _PC_NAME_MAX), std::string(), name, &temp_);
  if (fd_ >= 0) {
    base_ = name;
    if (NameOpenFile(folder == "/" ? "/" + temp_ : folder + "/" + temp_)) return true;
    return fail(target_, false, errno);
  }
  // A folder that takes no new file holding a file the user may write: written in place.
  if (exists && (errno == EACCES || errno == EPERM)) return StartInPlace();
  return fail(folder, true, errno);
}

// The name writers open the pending file `fd_` by: under /proc/self/fd where /proc shows
// it, else `own_name` (the file's own path; empty for a file that has none).
bool PendingFile::NameOpenFile(const std::string& own_name) {
  for (const std::string& name : {ProcName(fd_), own_name}) {
    if (!name.empty() && Reaches(name, fd_)) {
      path_ = name;
      return true;
    }
  }
  return false;
}

bool PendingFile::StartInPlace() {
  if (folder_ >= 0) ::close(folder_);
  folder_ = -1;
  in_place_ = true;
  // The new content is completed in memory; only a whole file reaches the target.
  fd_ = ::memfd_create("kalvex-pending", MFD_CLOEXEC);
  if (fd_ >= 0 && NameOpenFile(std::string())) return true;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // Without /proc a file in memory has no name a writer could open: a private temporary
  // file holds the content instead, beside the target where its folder takes one, else in
  // the folder for temporary files.
  std::string folder, stem;
  SplitFolder(target_, &folder, &stem);
  const char* temp_folder = std::getenv("TMPDIR");
  int error = errno;
  for (const std::string& place :
       {stream_ >= 0 ? std::string() : folder,
        std::string(temp_folder != nullptr ? temp_folder : ""), std::string("/tmp")}) {
    if (place.empty()) continue;
    const std::string prefix = place == "/" ? place : place + "/";
    fd_ = MakeTempFile(AT_FDCWD, ::pathconf(place.c_str(), _PC_NAME_MAX), prefix, stem, &side_);
    if (fd_ >= 0) {
      path_ = side_;
      return true;
    }
    error = errno;
  }
  failed_ = target_;
  errno = error;
  return false;
}

bool PendingFile::StartStream(int stream) {
  const int flags = ::fcntl(stream, F_GETFL);
  struct stat info;
  if (flags < 0 || (flags & O_PATH) != 0 || (flags & O_ACCMODE) == O_RDONLY ||
      ::fstat(stream, &info) != 0) {
    errno = EBADF;  // not open, or not for writing
    return false;
  }
  if (S_ISDIR(info.st_mode)) {
    errno = EISDIR;
    return false;
  }
  stream_ = stream;
  return StartInPlace();
}

bool PendingFile::WriteInPlace() {
  struct stat content;
  if (::fstat(fd_, &content) != 0) return false;
  struct stat info;
  const bool known = ::stat(target_.c_str(), &info) == 0;
  // A pipe waits here for its reader, as any writer of a pipe does. A file is opened for
  // reading too where the user may, for the old bytes to put back should the overwrite fail.
  int out = -1;
  if (known && S_ISFIFO(info.st_mode)) {
    out = OpenPipeForWriting(target_);
  } else {
    if (known && S_ISREG(info.st_mode))
      out = ::open(target_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (out < 0) out = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  }
  if (out < 0) return false;
  bool written = ::fstat(out, &info) == 0;
  if (written && S_ISREG(info.st_mode)) {
    // Two writers of one file take turns instead of interleaving their bytes.
    written = LockExclusive(out, target_) &&
              OverwriteRegular(fd_, content.st_size, out, target_, &refusal_);
  } else if (written) {
    written = CopyToStream(fd_, out, content.st_size);
  }
  const int error = errno;
  ::close(out);
  errno = error;
  return written;
}

bool PendingFile::WriteStream() {
  struct stat content;
  if (::fstat(fd_, &content) != 0) return false;
  // What the program's own buffered output holds for the stream goes first.
  if (stream_ == STDOUT_FILENO) std::fflush(stdout);
  if (stream_ == STDERR_FILENO) std::fflush(stderr);
  return CopyToStream(fd_, stream_, content.st_size);
}

bool PendingFile::Commit() {
  refusal_ = InPlaceRefusal();
  commit_refusal = InPlaceRefusal();
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  const bool done = stream_ >= 0 ? WriteStream()
                    : in_place_  ? WriteInPlace()
                                 : TakeTargetsPlace(fd_, folder_, temp_, base_);
  const int error = errno;
  commit_refusal = refusal_;
  if (done) temp_.clear();  // renamed: nothing left to remove
  Discard();
  errno = error;
  return done;
}

void PendingFile::Discard() {
  const int error = errno;
  if (!temp_.empty()) {
    ::unlinkat(folder_, temp_.c_str(), 0);
    Forget(folder_, temp_);
  }
  if (!side_.empty()) {
    ::unlink(side_.c_str());
    Forget(AT_FDCWD, side_);
  }
  if (fd_ >= 0) ::close(fd_);
  if (folder_ >= 0) ::close(folder_);
  fd_ = folder_ = stream_ = -1;
  side_.clear();
  temp_.clear();
  base_.clear();
  path_.clear();
  in_place_ = false;
  errno = error;
}

}  // namespace platform
