#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

bool Refuse(std::string* why, std::string text) {
  if (why) *why = std::move(text);
  return false;
}

std::string SizeText(std::size_t bytes) {
  if (bytes >= (std::size_t(1) << 20) && bytes % (std::size_t(1) << 20) == 0) {
    return std::to_string(bytes >> 20) + " MB";
  }
  return std::to_string(bytes) + " bytes";
}

}  // namespace

int OpenRegularFile(const char* path, std::string* why) {
  if (path == nullptr) return Refuse(why, "is not named"), -1;
  int fd;
  do {
    // Non-blocking: a pipe without a writer would otherwise hold the open for ever.
    fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int error = errno;
    Refuse(why, std::string("cannot be opened: ") + std::strerror(error));
    errno = error;
    return -1;
  }
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    const bool folder = S_ISDIR(info.st_mode);
    ::close(fd);
    Refuse(why, folder ? "is a folder" : "is not a regular file (a device, pipe or socket)");
    errno = folder ? EISDIR : EINVAL;
    return -1;
  }
  // Reads of a regular file never wait anyway; the flag is cleared for readers that check it.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

bool ReadRegularFile(const char* path, std::size_t max_bytes, std::string* text, std::string* why) {
  text->clear();
  const int fd = OpenRegularFile(path, why);
  if (fd < 0) return false;
  char chunk[65536];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof(chunk));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error = errno;
      ::close(fd);
      text->clear();
      return Refuse(why, std::string("cannot be read: ") + std::strerror(error));
    }
    if (got == 0) break;
    // A file that grows while it is read is held to the same limit.
    if (text->size() + std::size_t(got) > max_bytes) {
      ::close(fd);
      text->clear();
      return Refuse(why, "is larger than " + SizeText(max_bytes));
    }
    text->append(chunk, std::size_t(got));
  }
  ::close(fd);
  return true;
}

}  // namespace platform
