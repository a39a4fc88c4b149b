#include "optimise/block_product.h"

#include <cstddef>
#include <cstring>

// The walk is built twice, for AVX2 and for any x86-64, and the loader picks one. Elements
// go through GCC vectors, each lane doing its own element's operations (no reassociation, no
// fused multiply-add), so both builds give the same bits: a row's first four columns as one
// vector, columns 4 and 5 of two rows as another, a diagonal block's row as the vectors that
// end at its own column, a seventh column alone. Y's elements are broadcast once for all the
// point's blocks; W's block is read into vectors once: written rows could otherwise be W for
// the compiler, which would read it again for every row.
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

// Columns [0, 4) of a row as one vector, the row of Y broadcast in y[0] to y[2]: each lane
// its element's three products.
KX_BLOCK_INLINE void SubtractFour(const V4* y, const V4& w0, const V4& w1, const V4& w2,
                                  double* row) {
  V4 s = y[0] * w0;
  s += y[1] * w1;
  s += y[2] * w2;
  V4 r;
  std::memcpy(&r, row, sizeof(r));
  r -= s;
  std::memcpy(row, &r, sizeof(r));
}

// Two columns as one vector, as SubtractFour (the broadcasts' low halves).
KX_BLOCK_INLINE void SubtractTwo(const V4* y, const V2& w0, const V2& w1, const V2& w2,
                                 double* row) {
  V2 s = __builtin_shufflevector(y[0], y[0], 0, 1) * w0;
  s += __builtin_shufflevector(y[1], y[1], 0, 1) * w1;
  s += __builtin_shufflevector(y[2], y[2], 0, 1) * w2;
  V2 r;
  std::memcpy(&r, row, sizeof(r));
  r -= s;
  std::memcpy(row, &r, sizeof(r));
}

template <int PC>
KX_BLOCK_INLINE void Walk(const double* y, const double* w, const int* place_of, const int* slot_of,
                          int begin, int end, int place, double* const* rows) {
  // Y's elements broadcast once for all the point's blocks, which read them from here.
  V4 y4[PC][3];
#pragma GCC unroll 21
  for (int e = 0; e < PC * 3; ++e) y4[e / 3][e % 3] = V4{y[e], y[e], y[e], y[e]};
  for (int q = begin; q < end; ++q) {
    const int place_b = place_of[q];
    if (place_b < 0 || place_b > place) continue;
    const double* wt = w + static_cast<size_t>(slot_of[q]) * PC * 3;
    const size_t offset = static_cast<size_t>(place_b) * PC;
    V4 w0, w1, w2;
    std::memcpy(&w0, wt, sizeof(w0));
    std::memcpy(&w1, wt + PC, sizeof(w1));
    std::memcpy(&w2, wt + 2 * PC, sizeof(w2));
    if (place_b == place) {
      // The diagonal block: row a up to its own column, in the same lanes as a full row
      // (columns 0-1 and 2 for the rows above the fourth).
      V2 v0, v1, v2, u0, u1, u2;
      std::memcpy(&v0, wt + 4, sizeof(v0));
      std::memcpy(&v1, wt + PC + 4, sizeof(v1));
      std::memcpy(&v2, wt + 2 * PC + 4, sizeof(v2));
      std::memcpy(&u0, wt, sizeof(u0));
      std::memcpy(&u1, wt + PC, sizeof(u1));
      std::memcpy(&u2, wt + 2 * PC, sizeof(u2));
      SubtractElement<PC>(y, wt, 0, rows[0] + offset);
      SubtractTwo(y4[1], u0, u1, u2, rows[1] + offset);
      SubtractTwo(y4[2], u0, u1, u2, rows[2] + offset);
      SubtractElement<PC>(y + 6, wt, 2, rows[2] + offset);
      SubtractFour(y4[3], w0, w1, w2, rows[3] + offset);
      SubtractFour(y4[4], w0, w1, w2, rows[4] + offset);
      SubtractElement<PC>(y + 12, wt, 4, rows[4] + offset);
      SubtractFour(y4[5], w0, w1, w2, rows[5] + offset);
      SubtractTwo(y4[5], v0, v1, v2, rows[5] + offset + 4);
      if constexpr (PC == 7) {
        SubtractFour(y4[6], w0, w1, w2, rows[6] + offset);
        SubtractTwo(y4[6], v0, v1, v2, rows[6] + offset + 4);
        SubtractElement<PC>(y + 18, wt, 6, rows[6] + offset);
      }
      continue;
    }
    // Rows in pairs, columns 4 and 5 of both as one vector: lanes (a, 4), (a, 5), (a + 1,
    // 4), (a + 1, 5).
    const V4 t0 = {wt[4], wt[5], wt[4], wt[5]};
    const V4 t1 = {wt[PC + 4], wt[PC + 5], wt[PC + 4], wt[PC + 5]};
    const V4 t2 = {wt[2 * PC + 4], wt[2 * PC + 5], wt[2 * PC + 4], wt[2 * PC + 5]};
    for (int p = 0; p < PC / 2; ++p) {
      double* ra = rows[2 * p] + offset;
      double* rb = rows[2 * p + 1] + offset;
      SubtractFour(y4[2 * p], w0, w1, w2, ra);
      SubtractFour(y4[2 * p + 1], w0, w1, w2, rb);
      const V4* ya = y4[2 * p];
      const V4* yb = y4[2 * p + 1];
      V4 s = __builtin_shufflevector(ya[0], yb[0], 0, 1, 4, 5) * t0;
      s += __builtin_shufflevector(ya[1], yb[1], 0, 1, 4, 5) * t1;
      s += __builtin_shufflevector(ya[2], yb[2], 0, 1, 4, 5) * t2;
      V4 r = {ra[4], ra[5], rb[4], rb[5]};
      r -= s;
      ra[4] = r[0];
      ra[5] = r[1];
      rb[4] = r[2];
      rb[5] = r[3];
      if constexpr (PC == 7) {
        SubtractElement<PC>(y + 2 * p * 3, wt, 6, ra);
        SubtractElement<PC>(y + (2 * p + 1) * 3, wt, 6, rb);
      }
    }
    if constexpr (PC % 2 == 1) {
      V2 v0, v1, v2;
      std::memcpy(&v0, wt + 4, sizeof(v0));
      std::memcpy(&v1, wt + PC + 4, sizeof(v1));
      std::memcpy(&v2, wt + 2 * PC + 4, sizeof(v2));
      double* row = rows[PC - 1] + offset;
      SubtractFour(y4[PC - 1], w0, w1, w2, row);
      SubtractTwo(y4[PC - 1], v0, v1, v2, row + 4);
      SubtractElement<PC>(y + (PC - 1) * 3, wt, 6, row);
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
