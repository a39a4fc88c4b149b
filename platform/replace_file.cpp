#include "platform/replace_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

// The pending temporary files, in fixed storage that a signal handler may read: a slot's
// path is only read while its state says kLive, and only written while it is kBusy.
enum SlotState : int { kFree = 0, kBusy = 1, kLive = 2 };
struct PendingSlot {
  std::atomic<int> state{kFree};
  char path[PATH_MAX];
};
static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the states");
constexpr int kPendingSlots = 64;
PendingSlot pending[kPendingSlots];

// A file that finds no free slot is still never renamed by a signal; it only stays behind.
void Remember(const std::string& path) {
  if (path.size() >= PATH_MAX) return;
  for (PendingSlot& slot : pending) {
    int expected = kFree;
    if (!slot.state.compare_exchange_strong(expected, kBusy)) continue;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.state.store(kLive);
    return;
  }
}

void Forget(const std::string& path) {
  for (PendingSlot& slot : pending) {
    int expected = kLive;
    if (!slot.state.compare_exchange_strong(expected, kBusy)) continue;
    const bool same = path == slot.path;
    slot.state.store(same ? kFree : kLive);
    if (same) return;
  }
}

void RemovePendingAndReraise(int signal_number) {
  for (PendingSlot& slot : pending) {
    if (slot.state.load() == kLive) ::unlink(slot.path);
  }
  // The action is back to the default (SA_RESETHAND): the signal ends the process once
  // this handler returns.
  ::raise(signal_number);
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

// The longest file name the folder takes; the common limit where it does not say.
size_t NameLimit(const std::string& directory) {
  const long limit = ::pathconf(directory.c_str(), _PC_NAME_MAX);
  return limit > 0 && limit < NAME_MAX ? size_t(limit) : size_t(NAME_MAX);
}

// The bits a new file gets from a plain creation: 0666 less the umask. The umask is read
// without changing it where the system tells it (changing it would race other threads).
mode_t CreationMode() {
  mode_t mask = 022;
  bool known = false;
  if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
      unsigned value = 0;
      if (std::sscanf(line, "Umask: %o", &value) == 1) {
        mask = mode_t(value);
        known = true;
        break;
      }
    }
    std::fclose(status);
  }
  if (!known) {
    mask = ::umask(022);
    ::umask(mask);
  }
  return 0666 & ~mask;
}

// The name a write to `path` reaches when `path` is a dangling symbolic link: the link's
// target, resolved through further links. `path` itself when it is no link.
std::string DanglingLinkTarget(const std::string& path) {
  std::string name = path;
  for (int hop = 0; hop < 40; ++hop) {
    struct stat info;
    if (::lstat(name.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return name;
    std::string target(size_t(PATH_MAX), '\0');
    const ssize_t length = ::readlink(name.c_str(), target.data(), target.size());
    if (length <= 0 || size_t(length) >= target.size()) return name;
    target.resize(size_t(length));
    if (target[0] != '/') {
      const size_t slash = name.rfind('/');
      if (slash != std::string::npos) target = name.substr(0, slash + 1) + target;
    }
    name = std::move(target);
  }
  return name;
}

}  // namespace

bool CreateTempFileFor(const std::string& path, std::string* temp) {
  const size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? std::string(".")
                                : slash == 0               ? std::string("/")
                                                           : path.substr(0, slash);
  std::string stem = path.substr(slash == std::string::npos ? 0 : slash + 1);
  // ".~" and the random part must fit within the name limit beside the stem; a stem cut
  // short is not cut inside a UTF-8 character.
  constexpr size_t kSuffix = 10;
  const size_t limit = NameLimit(directory);
  if (stem.size() + kSuffix > limit) {
    size_t keep = limit > kSuffix ? limit - kSuffix : 0;
    while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xc0) == 0x80) --keep;
    stem.resize(keep);
  }
  const std::string base =
      (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + stem + ".~";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = base + RandomPart();
    // Remembered before it exists, so that no moment leaves it unknown to the handler.
    Remember(name);
    // Owner only until it takes the target's place: the content may be private.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      *temp = std::move(name);
      return true;
    }
    const int error = errno;
    Forget(name);
    errno = error;
    if (error != EEXIST) return false;
  }
  return false;
}

bool ReplaceFile(const std::string& from, const std::string& to) {
  const int fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ready = ::fsync(fd) == 0;
  struct stat target;
  if (ready && ::stat(to.c_str(), &target) == 0) {
    // The owner first: a change of owner may clear the set-id bits the mode then restores.
    // Only root may give a file away; another user's file becomes theirs, as a save makes it.
    if (::fchown(fd, target.st_uid, target.st_gid) != 0) {
      // The group at least, where the writer belongs to it; otherwise the file is the
      // writer's, as any file the writer creates.
      const int group_kept = ::fchown(fd, uid_t(-1), target.st_gid);
      static_cast<void>(group_kept);
    }
    ready = ::fchmod(fd, target.st_mode & 07777) == 0;
  } else if (ready) {
    ready = ::fchmod(fd, CreationMode()) == 0;
  }
  ::close(fd);
  if (!ready) return false;
  if (std::rename(from.c_str(), to.c_str()) != 0) return false;
  Forget(from);
  return true;
}

void RemoveTempFile(const std::string& temp) {
  const int error = errno;
  std::remove(temp.c_str());
  Forget(temp);
  errno = error;
}

void RemoveTempFilesOnSignals() {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ}) {
    struct sigaction current = {};
    if (::sigaction(signal_number, nullptr, &current) != 0) continue;
    // An ignored signal (nohup) or one the program handles itself is left alone.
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
  target_ = target;
  struct stat existing;
  if (::stat(target.c_str(), &existing) != 0) {
    if (errno != ENOENT) return false;
    // A new file; through a dangling link it is the link's target that is created.
    target_ = DanglingLinkTarget(target);
    if (!CreateTempFileFor(target_, &temp_)) {
      temp_.clear();
      return false;
    }
    return true;
  }
  auto write_in_place = [&] {
    // Proven writable now rather than after a whole run: opened without truncating, and
    // without waiting for a reader where the target is a pipe.
    const int fd = ::open(target_.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    in_place_ = true;
    temp_ = target_;
    return true;
  };
  if (!S_ISREG(existing.st_mode)) return write_in_place();
  // A file the user may not write keeps its protection: a rename would get round it.
  if (::access(target.c_str(), W_OK) != 0) return false;
  if (char* real = ::realpath(target.c_str(), nullptr)) {
    target_ = real;
    std::free(real);
  }
  // A rename would split a file of several names: the others would keep the old content.
  if (existing.st_nlink > 1) return write_in_place();
  if (CreateTempFileFor(target_, &temp_)) return true;
  temp_.clear();
  // A folder that takes no new file holding a file the user may write: written in place,
  // as an editor would save it.
  if (errno == EACCES || errno == EPERM) return write_in_place();
  return false;
}

bool PendingFile::Commit() {
  if (temp_.empty()) return false;
  if (in_place_) {
    temp_.clear();
    in_place_ = false;
    return true;
  }
  if (!ReplaceFile(temp_, target_)) {
    Discard();
    return false;
  }
  temp_.clear();
  return true;
}

void PendingFile::Discard() {
  if (!in_place_ && !temp_.empty()) RemoveTempFile(temp_);
  temp_.clear();
  in_place_ = false;
}

}  // namespace platform
