/*
 * Wraps one memfd descriptor; the path is built from its number, so Create and Close change both
 * together.
 */
#include "platform/memory_file.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

bool MemoryFile::Create() {
  // Overwriting fd_ without this would leak the descriptor held before.
  Close();
  fd_ = ::memfd_create("kalvex-memory-file", MFD_CLOEXEC);
  if (fd_ < 0) return false;
  path_ = "/proc/self/fd/" + std::to_string(fd_);
  return true;
}

long long MemoryFile::Size() const {
  struct stat info;
  if (fd_ < 0 || ::fstat(fd_, &info) != 0) return -1;
  return static_cast<long long>(info.st_size);
}

void MemoryFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  path_.clear();
}

}  // namespace platform
