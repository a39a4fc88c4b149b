#include "platform/held_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/replace_file.h"

namespace platform {

bool WriteWaitsForLock(const std::string& path) {
  {
    PendingFile probe;
    if (!probe.Create(path) || !probe.in_place() || probe.stream() >= 0) return false;
  }
  std::string file;
  if (FollowLinks(path, &file) != 0) return false;
  // Either mode suffices for flock (a file the user may write but not read is opened for
  // writing, never cut); O_NONBLOCK keeps a pipe put there meanwhile from holding the open.
  int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) fd = ::open(file.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  bool held = false;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    int locked;
    while ((locked = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    held = locked != 0 && errno == EWOULDBLOCK;
    if (locked == 0) ::flock(fd, LOCK_UN);
  }
  ::close(fd);
  return held;
}

}  // namespace platform
