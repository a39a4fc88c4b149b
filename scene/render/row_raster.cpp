#include "scene/render/row_raster.h"

#include <algorithm>
#include <bit>

#include "scene/render/translucency.h"

void RowScratch::Fit(int width, int f) {
  const std::size_t samples_per_row = static_cast<std::size_t>(width) * f;
  if (depth.size() < samples_per_row) {
    depth.resize(samples_per_row, 0.0f);
    accum.resize(samples_per_row, 0);
  }
  if (rows_reached.size() < static_cast<std::size_t>(width)) {
    rows_reached.resize(static_cast<std::size_t>(width), 0);
    touched.resize((static_cast<std::size_t>(width) + 63) / 64, 0);
    covered.resize((static_cast<std::size_t>(width) + 63) / 64, 0);
  }
  if (f >= 2) {
    if (samples.size() < samples_per_row) samples.resize(samples_per_row);
    if (sums.size() < 2 * static_cast<std::size_t>(width))
      sums.resize(2 * static_cast<std::size_t>(width), 0);
  }
}

namespace {

constexpr int kGroup = 4;

// Both passes of sample row r into row (colour row length samples long). Returns 0
// without entries, else 1, plus 2 when the translucent pass had entries.
int DrawSampleRow(const DrawItemArena* arenas, int n_arenas, int r, int length,
                  const RowBuffers& row) {
  int drawn = 0;
  for (int pass = 0; pass < 2; ++pass) {
    for (int a = 0; a < n_arenas; ++a) {
      const DrawItemArena& arena = arenas[a];
      const DrawItemArena::Entries e = arena.RowEntries(r, pass == 1);
      if (e.begin == e.end) continue;
      drawn |= 1 | 2 * pass;
      for (const std::int32_t* it = e.begin; it != e.end; ++it) {
        arena.ItemAt(*it).RasterRow(row, r, length);
      }
    }
  }
  return drawn;
}

// Calls fn(first, end) for every run of consecutive set bits among the first `bits` bits of
// mask, then clears the mask.
template <class Fn>
void TakeRuns(std::uint64_t* mask, int bits, Fn fn) {
  int b = 0;
  while (b < bits) {
    const std::uint64_t rest = mask[b >> 6] >> (b & 63);
    if (rest == 0) {
      b = (b | 63) + 1;
      continue;
    }
    b += std::countr_zero(rest);
    const int first = b;
    for (;;) {
      const int ones = std::countr_one(mask[b >> 6] >> (b & 63));
      const bool to_word_end = ones == 64 - (b & 63);
      b += ones;
      if (!to_word_end || b >= bits) break;
    }
    if (first < bits) fn(first, std::min(b, bits));
  }
  std::fill(mask, mask + (bits + 63) / 64, std::uint64_t{0});
}

}  // namespace

// Only the groups of pixels that items reached are resolved; the buffers are cleaned there
// afterwards, so they are all 0 again between rows.
bool RasterTargetRow(const DrawItemArena* arenas, int n_arenas, int y, int f, int width,
                     std::uint32_t* target_row, RowScratch& scratch) {
  const TranslucencyTable& table = TranslucencyTable::Get();
  float* depth = scratch.depth.data();
  std::uint64_t* accum = scratch.accum.data();
  std::uint64_t* touched = scratch.touched.data();
  // Items mark groups of kGroup pixels: fewer, longer runs to resolve, and a pixel of a
  // marked group that no sample reached resolves to what it would have kept anyway.
  const int bits = (width + kGroup - 1) / kGroup;
  auto end_pixel = [&](int b) { return std::min(b * kGroup, width); };
  if (f < 2) {
    const RowBuffers row{depth, target_row, accum, touched, kGroup};
    const int drawn = DrawSampleRow(arenas, n_arenas, y, width, row);
    TakeRuns(touched, bits, [&](int b0, int b1) {
      const int x0 = b0 * kGroup, x1 = end_pixel(b1);
      if (drawn & 2) table.ResolveRow(target_row + x0, accum + x0, x1 - x0);
      std::fill(depth + x0, depth + x1, 0.0f);
    });
    return drawn != 0;
  }
  // Samples no opaque item writes are never read: they stand for the target pixel.
  const int samples = width * f;
  const RowBuffers row{depth, scratch.samples.data(), accum, touched, f * kGroup};
  std::uint32_t* sums = scratch.sums.data();
  std::uint8_t* rows_reached = scratch.rows_reached.data();
  std::uint64_t* covered = scratch.covered.data();
  int rows_drawn = 0;
  for (int r = y * f; r < y * f + f; ++r) {
    const int drawn = DrawSampleRow(arenas, n_arenas, r, samples, row);
    if (drawn == 0) continue;
    ++rows_drawn;
    for (int w = 0; w < (bits + 63) / 64; ++w) covered[w] |= touched[w];
    TakeRuns(touched, bits, [&](int b0, int b1) {
      const int x0 = b0 * kGroup;
      table.DownsampleRow(sums + 2 * x0, row.color + x0 * f, depth + x0 * f, target_row + x0,
                          drawn & 2 ? accum + x0 * f : nullptr, f, end_pixel(b1) - x0);
      for (int b = b0; b < b1; ++b) ++rows_reached[b];
    });
  }
  if (rows_drawn == 0) return false;
  const int n = rows_drawn * f;
  int done = 0;
  TakeRuns(covered, bits, [&](int b0, int b1) {
    const int x0 = b0 * kGroup;
    AverageUntouchedPixels(target_row + done, n, x0 - done);
    // Runs of groups that the same number of sample rows reached: the samples of the other
    // rows stand for the pixel.
    for (int b = b0; b < b1;) {
      const std::uint8_t reached = rows_reached[b];
      int e = b + 1;
      while (e < b1 && rows_reached[e] == reached) rows_reached[e++] = 0;
      rows_reached[b] = 0;
      const int x = b * kGroup;
      AverageSampleSums(sums + 2 * x, target_row + x, n, end_pixel(e) - x,
                        (rows_drawn - reached) * f);
      b = e;
    }
    done = end_pixel(b1);
  });
  AverageUntouchedPixels(target_row + done, n, width - done);
  return true;
}
