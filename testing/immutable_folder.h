// A folder locked against every change (the file system's immutable flag, `chattr +i`):
// not even root may make, rename or remove a file in it. For the tests of what a failed
// write tells the user. Setting the flag needs root (CAP_LINUX_IMMUTABLE) and a file system
// that keeps it; skip() says why it could not be set.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace kxtest {

class ImmutableFolder {
 public:
  // Makes the folder path (its parent must exist) and locks it.
  explicit ImmutableFolder(std::string path) : path_(std::move(path)) {
    ::mkdir(path_.c_str(), 0755);
    if (!SetFlag(true)) skip_ = std::string("no immutable folder here: ") + std::strerror(errno);
  }
  // Unlocked again, so that the test's folder can be removed.
  ~ImmutableFolder() {
    if (skip_.empty()) SetFlag(false);
  }
  ImmutableFolder(const ImmutableFolder&) = delete;
  ImmutableFolder& operator=(const ImmutableFolder&) = delete;

  const std::string& path() const { return path_; }
  const std::string& skip() const { return skip_; }

 private:
  bool SetFlag(bool on) {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    const int error = errno;
    ::close(fd);
    errno = error;
    return done;
  }

  std::string path_;
  std::string skip_;
};

}  // namespace kxtest
