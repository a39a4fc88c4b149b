#include "optimise/block_product.h"

#include <cstddef>
#include <cstring>

// The walk is built twice, for AVX2 and for any x86-64, and the loader picks one. A block's
// columns are GCC vectors (four, then two, then one for a seventh), each lane doing its own
// element's operations (no reassociation, no fused multiply-add), so both builds give the
// same bits. W's block is read into vectors once: written rows could otherwise be W for the
// compiler, which would read it again for every row.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define KX_BLOCK_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define KX_BLOCK_CLONES
#endif
#define KX_BLOCK_INLINE [[gnu::always_inline]] inline

namespace {

using V4 = double __attribute__((vector_size(32)));
using V2 = double __attribute__((vector_size(16)));

// One element: the three products left to right, then subtracted.
template <int PC>
KX_BLOCK_INLINE void SubtractElement(const double* ya, const double* wt, int b, double* row) {
  double s = ya[0] * wt[b];
  s += ya[1] * wt[PC + b];
  s += ya[2] * wt[2 * PC + b];
  row[b] -= s;
}

template <int PC>
KX_BLOCK_INLINE void Walk(const double* y, const double* w, const int* place_of, const int* slot_of,
                          int begin, int end, int place, double* const* rows) {
  for (int q = begin; q < end; ++q) {
    const int place_b = place_of[q];
    if (place_b < 0 || place_b > place) continue;
    const double* wt = w + static_cast<size_t>(slot_of[q]) * PC * 3;
    const size_t offset = static_cast<size_t>(place_b) * PC;
    if (place_b == place) {
      // The diagonal block: columns up to the row's own.
      for (int a = 0; a < PC; ++a)
        for (int b = 0; b <= a; ++b) SubtractElement<PC>(y + a * 3, wt, b, rows[a] + offset);
      continue;
    }
    V4 w0, w1, w2;
    V2 v0, v1, v2;
    std::memcpy(&w0, wt, sizeof(w0));
    std::memcpy(&w1, wt + PC, sizeof(w1));
    std::memcpy(&w2, wt + 2 * PC, sizeof(w2));
    std::memcpy(&v0, wt + 4, sizeof(v0));
    std::memcpy(&v1, wt + PC + 4, sizeof(v1));
    std::memcpy(&v2, wt + 2 * PC + 4, sizeof(v2));
    for (int a = 0; a < PC; ++a) {
      const double* ya = y + a * 3;
      double* row = rows[a] + offset;
      V4 s = ya[0] * w0;
      s += ya[1] * w1;
      s += ya[2] * w2;
      V4 r4;
      std::memcpy(&r4, row, sizeof(r4));
      r4 -= s;
      std::memcpy(row, &r4, sizeof(r4));
      V2 h = ya[0] * v0;
      h += ya[1] * v1;
      h += ya[2] * v2;
      V2 r2;
      std::memcpy(&r2, row + 4, sizeof(r2));
      r2 -= h;
      std::memcpy(row + 4, &r2, sizeof(r2));
      if constexpr (PC == 7) SubtractElement<PC>(ya, wt, 6, row);
    }
  }
}

KX_BLOCK_CLONES void Walk6(const double* y, const double* w, const int* place_of,
                           const int* slot_of, int begin, int end, int place, double* const* rows) {
  Walk<6>(y, w, place_of, slot_of, begin, end, place, rows);
}

KX_BLOCK_CLONES void Walk7(const double* y, const double* w, const int* place_of,
                           const int* slot_of, int begin, int end, int place, double* const* rows) {
  Walk<7>(y, w, place_of, slot_of, begin, end, place, rows);
}

}  // namespace

template <int PC>
void SubtractPointBlocks(const double* y, const double* w, const int* place_of, const int* slot_of,
                         int begin, int end, int place, double* const* rows) {
  if constexpr (PC == 6) {
    Walk6(y, w, place_of, slot_of, begin, end, place, rows);
  } else {
    static_assert(PC == 7);
    Walk7(y, w, place_of, slot_of, begin, end, place, rows);
  }
}

template void SubtractPointBlocks<6>(const double*, const double*, const int*, const int*, int, int,
                                     int, double* const*);
template void SubtractPointBlocks<7>(const double*, const double*, const int*, const int*, int, int,
                                     int, double* const*);
