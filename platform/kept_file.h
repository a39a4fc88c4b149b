// The whole of a file held in memory for a while, so that it can be written back byte for
// byte: the earlier file an in-place write keeps aside while it overwrites it
// (PendingFile).
//
// It is read in one pass into files in memory (memfd) filled by write(2): about the cost of
// reading the file once, without a page fault for every page of it. A file-size limit
// (RLIMIT_FSIZE) counts files in memory too, so each of them holds at most as much as the
// limit allows, and the earlier file is held in as many of them as that takes. Where that
// would be more than kMostPieces, or no file in memory can be had, the earlier file is read
// into the process's own anonymous memory instead, which no file-size limit counts: the
// same bytes, at many times the cost (a page fault for every page). No file-size signal
// (SIGXFSZ) comes of keeping a file, whatever the limit and the signal's action.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <vector>

namespace platform {

class KeptFile {
 public:
  // How a file is held: not at all, in files in memory, or in anonymous memory.
  enum class Road { kNone, kMemoryFiles, kAnonymous };
  enum class Outcome { kKept, kReadFailed, kNoMemory };

  // At most this many files in memory hold one kept file: each is mapped while it is kept,
  // and a process may hold some 65,000 mappings (vm.max_map_count) for all its uses.
  static constexpr size_t kMostPieces = 8192;

  KeptFile() = default;
  ~KeptFile() { Release(); }
  KeptFile(const KeptFile&) = delete;
  KeptFile& operator=(const KeptFile&) = delete;

  // Reads the first `size` bytes of `from` (a regular file open for reading), dropping
  // what was kept before. `before_read`, where set, is called before each piece is read,
  // and a non-zero result fails that read with it as errno. kReadFailed when `from` could
  // not be read (errno tells why; EIO where it ended early), kNoMemory when the memory to
  // hold it could not be had (errno); nothing is kept then.
  Outcome Keep(int from, off_t size, int (*before_read)() = nullptr);

  // Writes every kept byte back to `to` at the same offset. False on a failed write
  // (errno tells why).
  bool GiveBack(int to) const;

  void Release();

  Road road() const { return road_; }
  off_t size() const { return size_; }

 private:
  struct Piece {
    char* data;
    size_t size;
  };
  Outcome KeepInMemoryFiles(int from, off_t size, off_t piece_size, int (*before_read)());
  Outcome KeepAnonymous(int from, off_t size, int (*before_read)());

  std::vector<Piece> pieces_;  // mapped, in file order
  Road road_ = Road::kNone;
  off_t size_ = 0;
};

}  // namespace platform
