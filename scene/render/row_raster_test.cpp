#include "scene/render/row_raster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "scene/render/draw_item.h"
#include "scene/render/draw_item_arena.h"
#include "scene/render/translucency.h"

namespace {

// Target row y resolved over its full width, every drawn sample row downsampled entirely:
// what the row rasteriser must match bit for bit in every colour while it resolves only
// what items reached.
void FullWidthRow(const DrawItemArena& arena, int y, int f, int width, std::uint32_t* target) {
  const TranslucencyTable& table = TranslucencyTable::Get();
  const int length = width * std::max(f, 1);
  std::vector<float> depth(length, 0.0f);
  std::vector<std::uint64_t> accum(length, 0);
  std::vector<std::uint32_t> samples(length), sums(2 * width, 0);
  auto draw = [&](int r, std::uint32_t* color) {
    const RowBuffers row{depth.data(), color, accum.data()};
    int drawn = 0;
    std::fill(depth.begin(), depth.end(), 0.0f);
    for (int pass = 0; pass < 2; ++pass) {
      const DrawItemArena::Entries e = arena.RowEntries(r, pass == 1);
      if (e.begin != e.end) drawn |= 1 | 2 * pass;
      for (const std::int32_t* it = e.begin; it != e.end; ++it)
        arena.ItemAt(*it).RasterRow(row, r, length);
    }
    return drawn;
  };
  if (f < 2) {
    if (draw(y, target) & 2) table.ResolveRow(target, accum.data(), width);
    return;
  }
  int n = 0;
  for (int r = y * f; r < y * f + f; ++r) {
    const int drawn = draw(r, samples.data());
    if (drawn == 0) continue;
    table.DownsampleRow(sums.data(), samples.data(), depth.data(), target,
                        drawn & 2 ? accum.data() : nullptr, f, width);
    n += f;
  }
  if (n != 0) AverageSampleSums(sums.data(), target, n, width);
}

ItemColor Layer(std::uint32_t rgb, std::uint32_t w) {
  const std::uint64_t b = ((rgb & 0xff) * w) >> 3, g = (((rgb >> 8) & 0xff) * w) >> 3,
                      r = (((rgb >> 16) & 0xff) * w) >> 3;
  return (1024ull + w) << 48 | r << 32 | g << 16 | b;
}

// Scattered markers of every shape, lines, opaque and translucent spans, some reaching over
// the edges, over sample rows 0 .. rows − 1 and columns 0 .. columns − 1.
void AddScene(DrawItemArena& arena, int items, int columns, int rows, unsigned seed) {
  std::mt19937 rng(seed);
  auto coord = [&](int extent) {
    return std::uniform_real_distribution<double>(-0.1 * extent, 1.1 * extent)(rng);
  };
  auto colour = [&]() -> ItemColor {
    return rng() % 4 == 0 ? Layer(rng() & 0xffffff, 1 + rng() % 15) : ItemColor{rng() & 0xffffff};
  };
  for (int i = 0; i < items; ++i) {
    const float s = 0.1f + 0.8f * static_cast<float>(rng() % 1000) / 1000.0f;
    switch (rng() % 3) {
      case 0: {
        const int cx = static_cast<int>(coord(columns)), cy = static_cast<int>(coord(rows));
        const int w = static_cast<int>(rng() % 9);
        arena.Add<NHSDrawItem_Marker>(cy - w, cy + w + 1, cx, cy, w, rng() % 4, s,
                                      ItemColor{rng() & 0xffffff});
        break;
      }
      case 1: {
        ScreenPoint p{coord(columns), coord(rows), s}, q{coord(columns), coord(rows), s * 0.9};
        if (q.y < p.y) std::swap(p, q);
        const double k = 0.002 + 0.01 * (rng() % 10);
        const double half = k * std::hypot(q.x - p.x, q.y - p.y) + 1;
        arena.Add<NHSDrawItem_Line>(static_cast<int>(p.y - half), static_cast<int>(q.y + half) + 1,
                                    p, q, k, colour());
        break;
      }
      default: {
        const double x0 = coord(columns), x1 = x0 + (rng() % 60), y0 = coord(rows);
        const double slope = static_cast<double>(static_cast<int>(rng() % 5) - 2) * 0.3;
        arena.Add<NHSDrawItem_SpanSeg>(static_cast<int>(y0), static_cast<int>(y0) + 1 + rng() % 12,
                                       x0, s, x1, s, slope, 0.0, -slope, 0.0, 0.0, colour());
        break;
      }
    }
  }
}

TEST(RasterTargetRow, ResolvingWhatItemsReachedEqualsTheFullWidthResolve) {
  const struct {
    int f, width, height, items;
  } cases[] = {
      {1, 150, 24, 40},  // no supersampling
      {2, 257, 20, 30},  // N = 2 and 4: exact means; a ragged last block
      {3, 131, 14, 25},  // N = 3, 6, 9: untouched pixels go through the rounding
      {4, 97, 12, 60},   // N = 12 among them
      {5, 64, 8, 12},    // blocks exactly filled
      {16, 40, 6, 10},   // the largest factor
      {2, 1000, 10, 6},  // a few markers far apart on wide rows
      {4, 31, 9, 40},    // narrower than one block
  };
  // One scratch for every frame, as a render context's band keeps it: what one frame leaves
  // must not show in the next, whatever its sample factor.
  RowScratch scratch;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "F " << c.f << ", " << c.width << " x " << c.height);
    const int f = std::max(c.f, 1);
    DrawItemArena arena;
    AddScene(arena, c.items, c.width * f, c.height * f, static_cast<unsigned>(c.width * 31 + f));
    arena.SortByRows(c.height * f);
    std::mt19937 rng(7);
    std::vector<std::uint32_t> background(static_cast<size_t>(c.width) * c.height);
    for (std::uint32_t& p : background) p = rng();  // alpha bytes included
    std::vector<std::uint32_t> expected(background), actual(background);
    scratch.Fit(c.width, c.f);
    for (int y = 0; y < c.height; ++y) {
      FullWidthRow(arena, y, c.f, c.width, expected.data() + static_cast<size_t>(y) * c.width);
      RasterTargetRow(&arena, 1, y, c.f, c.width, actual.data() + static_cast<size_t>(y) * c.width,
                      scratch);
    }
    EXPECT_NE(expected, background);
    // Alpha is not part of the picture: the rasteriser leaves it where no item reached.
    for (std::size_t i = 0; i < actual.size(); ++i) {
      if ((actual[i] & 0xffffff) != (expected[i] & 0xffffff)) {
        ADD_FAILURE() << "pixel " << i % c.width << ", " << i / c.width << ": " << std::hex
                      << actual[i] << " instead of " << expected[i];
        break;
      }
    }
  }
}

}  // namespace
