#include "platform/memory.h"

#include <gtest/gtest.h>

#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kOwnAllocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kOwnAllocator = true;
#else
constexpr bool kOwnAllocator = false;
#endif
#else
constexpr bool kOwnAllocator = false;
#endif

// After a larger block was freed, a block of a few MB still gets pages of its own.
TEST(MemoryTest, LargeBlocksStayMappedAfterALargerOneWasFreed) {
#if !defined(__GLIBC__)
  GTEST_SKIP() << "only the GNU C library raises the bound";
#else
  if (kOwnAllocator) GTEST_SKIP() << "the sanitizer's allocator is not the C library's";
  platform::KeepLargeBlocksMapped();
  platform::KeepLargeBlocksMapped();  // a second call changes nothing
  // volatile: the compiler may not drop a block that is only freed.
  void* volatile larger = std::malloc(8 << 20);
  std::free(larger);
  const auto mapped = mallinfo2().hblks;
  void* volatile block = std::malloc(2 << 20);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(mallinfo2().hblks, mapped + 1);
  std::free(block);
  EXPECT_EQ(mallinfo2().hblks, mapped);
#endif
}

}  // namespace
