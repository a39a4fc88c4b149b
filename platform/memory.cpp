#include "platform/memory.h"

#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace platform {

void KeepLargeBlocksMapped() {
#if defined(__GLIBC__)
  static std::once_flag once;
  // A fixed threshold also ends the library's own raising of it.
  std::call_once(once, [] { mallopt(M_MMAP_THRESHOLD, 1 << 20); });
#endif
}

}  // namespace platform
