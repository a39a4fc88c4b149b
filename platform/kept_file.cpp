#include "platform/kept_file.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace platform {
namespace {

// The largest piece read at once: large enough that the calls cost nothing beside the
// copy, small enough that the buffer stays in the cache.
constexpr size_t kReadPiece = size_t(1) << 20;

// Reads up to `want` bytes of `from` at `offset` into `to`: the count read, or -1 (errno;
// EIO where the file ends before).
ssize_t ReadPiece(int from, char* to, size_t want, off_t offset, int (*before_read)()) {
  if (before_read != nullptr) {
    if (const int error = before_read(); error != 0) {
      errno = error;
      return -1;
    }
  }
  for (;;) {
    const ssize_t got = ::pread(from, to, want, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got == 0) errno = EIO;  // shorter than it was a moment ago
    return got > 0 ? got : -1;
  }
}

bool WriteWhole(int to, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t done = ::write(to, data, size);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      if (done == 0) errno = ENOSPC;
      return false;
    }
    data += done;
    size -= size_t(done);
  }
  return true;
}

bool FileSizeSignalPending() {
  sigset_t pending;
  return ::sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) == 1;
}

// Holds the file-size signal back from this thread while files in memory are written, and
// takes the one such a write raised, so that a limit met there fails the write (EFBIG)
// instead of ending the process. A signal that was pending before is left as it was.
class FileSizeSignalHeld {
 public:
  FileSizeSignalHeld() {
    sigemptyset(&signal_);
    sigaddset(&signal_, SIGXFSZ);
    ::pthread_sigmask(SIG_BLOCK, &signal_, &previous_);
    pending_before_ = FileSizeSignalPending();
  }
  ~FileSizeSignalHeld() {
    const int error = errno;
    if (!pending_before_ && FileSizeSignalPending()) {
      const struct timespec now = {0, 0};
      ::sigtimedwait(&signal_, nullptr, &now);
    }
    ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    errno = error;
  }
  FileSizeSignalHeld(const FileSizeSignalHeld&) = delete;
  FileSizeSignalHeld& operator=(const FileSizeSignalHeld&) = delete;

 private:
  sigset_t signal_, previous_;
  bool pending_before_ = false;
};

}  // namespace

KeptFile::Outcome KeptFile::Keep(int from, off_t size, int (*before_read)()) {
  Release();
  if (size <= 0) return Outcome::kKept;
  // Each file in memory within the file-size limit as it stands now.
  off_t piece_size = size;
  struct rlimit limit;
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      limit.rlim_cur < rlim_t(size)) {
    piece_size = off_t(limit.rlim_cur);
  }
  Outcome outcome = Outcome::kNoMemory;
  if (piece_size > 0 && size_t((size + piece_size - 1) / piece_size) <= kMostPieces) {
    outcome = KeepInMemoryFiles(from, size, piece_size, before_read);
  }
  // A failed read is the file's own; where files in memory could not hold it, the
  // process's own memory may.
  if (outcome == Outcome::kNoMemory) {
    Release();
    outcome = KeepAnonymous(from, size, before_read);
  }
  if (outcome != Outcome::kKept) Release();
  return outcome;
}

KeptFile::Outcome KeptFile::KeepInMemoryFiles(int from, off_t size, off_t piece_size,
                                              int (*before_read)()) {
  road_ = Road::kMemoryFiles;
  const FileSizeSignalHeld held;
  const std::unique_ptr<char[]> buffer(new char[kReadPiece]);
  for (off_t begin = 0; begin < size; begin += piece_size) {
    const size_t length = size_t(std::min(piece_size, size - begin));
    const int piece = ::memfd_create("kalvex-earlier", MFD_CLOEXEC);
    if (piece < 0) return Outcome::kNoMemory;
    for (size_t at = 0; at < length;) {
      const ssize_t got = ReadPiece(from, buffer.get(), std::min(kReadPiece, length - at),
                                    begin + off_t(at), before_read);
      if (got < 0 || !WriteWhole(piece, buffer.get(), size_t(got))) {
        const int error = errno;
        ::close(piece);
        errno = error;
        return got < 0 ? Outcome::kReadFailed : Outcome::kNoMemory;
      }
      at += size_t(got);
    }
    // Mapped, so that a kept file takes no descriptor while it waits.
    void* data = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, piece, 0);
    const int error = errno;
    ::close(piece);
    errno = error;
    if (data == MAP_FAILED) return Outcome::kNoMemory;
    pieces_.push_back({static_cast<char*>(data), length});
    size_ += off_t(length);
  }
  return Outcome::kKept;
}

KeptFile::Outcome KeptFile::KeepAnonymous(int from, off_t size, int (*before_read)()) {
  road_ = Road::kAnonymous;
  void* block =
      ::mmap(nullptr, size_t(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return Outcome::kNoMemory;
  char* data = static_cast<char*>(block);
  pieces_.push_back({data, size_t(size)});
  for (size_t at = 0; at < size_t(size);) {
    const ssize_t got =
        ReadPiece(from, data + at, std::min(kReadPiece, size_t(size) - at), off_t(at), before_read);
    if (got < 0) return Outcome::kReadFailed;
    at += size_t(got);
  }
  size_ = size;
  return Outcome::kKept;
}

bool KeptFile::GiveBack(int to) const {
  off_t offset = 0;
  for (const Piece& piece : pieces_) {
    for (size_t at = 0; at < piece.size;) {
      const ssize_t done = ::pwrite(to, piece.data + at, piece.size - at, offset + off_t(at));
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) {
        if (done == 0) errno = EIO;
        return false;
      }
      at += size_t(done);
    }
    offset += off_t(piece.size);
  }
  return true;
}

void KeptFile::Release() {
  const int error = errno;
  for (const Piece& piece : pieces_) ::munmap(piece.data, piece.size);
  pieces_.clear();
  road_ = Road::kNone;
  size_ = 0;
  errno = error;
}

}  // namespace platform
