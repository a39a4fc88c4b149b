// Keeping an earlier file aside before it is overwritten in place (platform::KeptFile, the
// step an export or project save takes over a hard-linked file), against reading the file
// once, which is what keeping it should cost.
//
//   ReadOnce                  the file read in 1 MiB pieces into one buffer: the floor
//   Keep                      KeptFile::Keep and Release, no file-size limit: one file in
//                             memory filled by write(2)
//   Keep/LimitBelow           a file-size limit at an eighth of the file: eight files in
//                             memory, each within the limit
//   Keep/LimitFarBelow        a limit so far below that files in memory would be too many:
//                             the file is read into anonymous memory (a page fault per page)
//   AnonymousWithoutDescriptor  no descriptor to spare: anonymous memory as well
//
// The counters: "faults" the page faults (minor and major) per keep, "MB/s" the file's
// size over the CPU time. The file is read from the page cache, as an earlier file just
// written is. KX_KEPT_FILE_MB sets the file's size (default 64; the field case is 1024).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/kept_file.h"

namespace {

long long FileBytes() {
  const char* told = std::getenv("KX_KEPT_FILE_MB");
  const long long megabytes = told != nullptr ? std::atoll(told) : 64;
  return (megabytes > 0 ? megabytes : 64) << 20;
}

// The earlier file, written once for every benchmark and removed at the end.
class EarlierFile {
 public:
  EarlierFile() : size_(FileBytes()) {
    char name[] = "/tmp/kx_kept_file_bench.XXXXXX";
    fd_ = ::mkstemp(name);
    if (fd_ < 0) return;
    name_ = name;
    std::vector<char> piece(size_t(1) << 20);
    for (size_t i = 0; i < piece.size(); ++i) piece[i] = char('a' + i % 26);
    for (long long at = 0; at < size_; at += (long long)piece.size()) {
      const size_t length = size_t(std::min<long long>(size_ - at, (long long)piece.size()));
      if (::pwrite(fd_, piece.data(), length, off_t(at)) != ssize_t(length)) {
        ::close(fd_);
        fd_ = -1;
        return;
      }
    }
  }
  ~EarlierFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!name_.empty()) ::unlink(name_.c_str());
  }
  int fd() const { return fd_; }
  long long size() const { return size_; }

 private:
  long long size_;
  int fd_ = -1;
  std::string name_;
};

const EarlierFile& Earlier() {
  static const EarlierFile file;
  return file;
}

long PageFaults() {
  struct rusage usage = {};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt + usage.ru_majflt;
}

// Sets the soft file-size limit for the benchmark's run and puts the earlier one back.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    if (soft == 0) return;
    struct rlimit limit = previous_;
    limit.rlim_cur = soft;
    set_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~FileSizeLimit() {
    if (set_) ::setrlimit(RLIMIT_FSIZE, &previous_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  struct rlimit previous_ = {};
  bool set_ = false;
};

// Likewise the descriptor limit, lowered to the lowest free descriptor.
class NoDescriptorToSpare {
 public:
  NoDescriptorToSpare() {
    ::getrlimit(RLIMIT_NOFILE, &previous_);
    const int next = ::dup(0);
    if (next < 0) return;
    ::close(next);
    struct rlimit limit = previous_;
    limit.rlim_cur = rlim_t(next);
    set_ = ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
  }
  ~NoDescriptorToSpare() {
    if (set_) ::setrlimit(RLIMIT_NOFILE, &previous_);
  }
  NoDescriptorToSpare(const NoDescriptorToSpare&) = delete;
  NoDescriptorToSpare& operator=(const NoDescriptorToSpare&) = delete;

 private:
  struct rlimit previous_ = {};
  bool set_ = false;
};

void Report(benchmark::State& state, long faults, const char* road) {
  const long long bytes = Earlier().size();
  state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
  state.counters["faults"] = benchmark::Counter(double(faults), benchmark::Counter::kAvgIterations);
  state.counters["MB"] = double(bytes >> 20);
  state.SetLabel(road);
}

void BM_ReadOnce(benchmark::State& state) {
  const EarlierFile& file = Earlier();
  if (file.fd() < 0) {
    state.SkipWithError("no earlier file");
    return;
  }
  const std::unique_ptr<char[]> buffer(new char[size_t(1) << 20]);
  long faults = 0;
  for (auto _ : state) {
    const long before = PageFaults();
    for (long long at = 0; at < file.size();) {
      const ssize_t got = ::pread(file.fd(), buffer.get(), size_t(1) << 20, off_t(at));
      if (got <= 0) {
        state.SkipWithError("read failed");
        return;
      }
      at += got;
    }
    benchmark::DoNotOptimize(buffer.get());
    faults += PageFaults() - before;
  }
  Report(state, faults, "read once");
}

void KeepIt(benchmark::State& state, rlim_t limit, bool no_descriptor) {
  const EarlierFile& file = Earlier();
  if (file.fd() < 0) {
    state.SkipWithError("no earlier file");
    return;
  }
  const FileSizeLimit limited(limit);
  std::unique_ptr<NoDescriptorToSpare> descriptors;
  if (no_descriptor) descriptors = std::make_unique<NoDescriptorToSpare>();
  platform::KeptFile kept;
  long faults = 0;
  platform::KeptFile::Road road = platform::KeptFile::Road::kNone;
  for (auto _ : state) {
    const long before = PageFaults();
    if (kept.Keep(file.fd(), off_t(file.size())) != platform::KeptFile::Outcome::kKept) {
      state.SkipWithError("not kept");
      return;
    }
    road = kept.road();
    kept.Release();
    faults += PageFaults() - before;
  }
  Report(state, faults,
         road == platform::KeptFile::Road::kMemoryFiles ? "files in memory" : "anonymous memory");
}

void BM_Keep(benchmark::State& state) {
  KeepIt(state, 0, false);
}
void BM_Keep_LimitBelow(benchmark::State& state) {
  KeepIt(state, rlim_t(Earlier().size() / 8), false);
}
void BM_Keep_LimitFarBelow(benchmark::State& state) {
  KeepIt(state, rlim_t(Earlier().size() / (2 * platform::KeptFile::kMostPieces)), false);
}
void BM_Keep_AnonymousWithoutDescriptor(benchmark::State& state) {
  KeepIt(state, 0, true);
}

BENCHMARK(BM_ReadOnce)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Keep)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Keep_LimitBelow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Keep_LimitFarBelow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Keep_AnonymousWithoutDescriptor)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
