/*
 * Checks that a trim lowers the process's resident memory: 128 MB of heap blocks are freed beneath
 * one still in use, and the resident size is read on either side of the trim.
 */
#include "platform/memory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kOwnAllocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kOwnAllocator = true;
#else
constexpr bool kOwnAllocator = false;
#endif
#else
constexpr bool kOwnAllocator = false;
#endif

long ResidentMB() {
  long pages = 0;
  long resident = 0;
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return -1;
  if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = -1;
  std::fclose(statm);
  return resident < 0 ? -1 : resident * sysconf(_SC_PAGESIZE) / (1 << 20);
}

// Blocks freed below a block still in use are holes the heap keeps resident until they
// are given back.
TEST(MemoryTest, FreedHeapPagesGoBackToTheSystem) {
#if !defined(__GLIBC__)
  GTEST_SKIP() << "only the GNU C library's heap is trimmed";
#else
  if (kOwnAllocator) GTEST_SKIP() << "the sanitizer's allocator is not the C library's";
  std::vector<char*> blocks;
  for (int i = 0; i < 2048; ++i) {  // 128 MB in heap-sized blocks
    // Below glibc's default mmap threshold of 128 KB, so free leaves the block in the heap instead
    // of unmapping it.
    char* block = static_cast<char*>(std::malloc(64 << 10));
    ASSERT_NE(block, nullptr);
    // Pages become resident only once written; untouched blocks would leave nothing to measure.
    std::memset(block, i & 0xff, 64 << 10);
    blocks.push_back(block);
  }
  char* volatile top = static_cast<char*>(std::malloc(64 << 10));  // keeps the heap's top
  top[0] = 1;
  for (char* block : blocks) std::free(block);
  const long before = ResidentMB();
  platform::ReturnFreedMemory();
  const long after = ResidentMB();
  std::free(top);
  ASSERT_GE(before, 0);
  // More than half of the 128 MB must go: with 140 MB before, 75 after passes and 76 fails.
  EXPECT_LT(after, before - 64) << "resident " << before << " MB before, " << after << " after";
#endif
}

}  // namespace
