// A file that lives in memory only: a name any code that opens a path can write and read
// again, without a folder to put it in and without leaving anything behind.
#pragma once

#include <string>

namespace platform {

// Create makes an empty file held open by this object; path() names it under
// /proc/self/fd, so a writer or reader that opens a path reaches it (each open starts at
// its beginning; a writer that truncates empties it). The file goes with the object.
class MemoryFile {
 public:
  MemoryFile() = default;
  ~MemoryFile() { Close(); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  // Drops an earlier file first. False when none can be made (errno tells why).
  bool Create();
  // Empty when no file is held.
  const std::string& path() const { return path_; }
  // The file's size in bytes, -1 when none is held.
  long long Size() const;
  void Close();

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace platform
