/*
 * Rasterises one sample row of one draw item into the caller's depth, colour and accumulator rows.
 * The base RasterRow branches on the record's kind to the matching method, which finds where the
 * shape's left and right edges cross the row and the depth between them. Lines and polygon spans
 * turn their edges into whole columns through SpanColumns; markers compute theirs in integers.
 * Opaque samples that win the depth test replace colour and depth, while translucent ones add a
 * layer and leave depth alone, so opaque items have to be drawn first.
 */
#include "scene/render/draw_item.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "scene/render/tex_span.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

int ClampRow(int r) {
  return std::clamp(r, 0, kMaxSampleExtent);
}

// Samples x0 .. x1 − 1 whose depth (s at x0, growing by dsdx a sample) lies in front take
// it and the pixel. Each depth is taken from the start, not as a running sum: no chain from
// sample to sample.
void WriteOpaqueSpan(const RowBuffers& row, int x0, int x1, double s, double dsdx,
                     std::uint32_t pixel) {
  float* d_row = row.depth + x0;
  std::uint32_t* c_row = row.color + x0;
  const int n = x1 - x0;
  int i = 0;
#if defined(__SSE2__)
  // Four samples at a time, each depth s + i × dsdx exactly as the loop below takes it.
  const __m128d start = _mm_set1_pd(s), slope = _mm_set1_pd(dsdx), four = _mm_set1_pd(4.0);
  // Sample numbers as doubles, two to a register; adding 4 to such small whole numbers is exact,
  // so no rounding builds up along the span.
  __m128d i01 = _mm_set_pd(1.0, 0.0), i23 = _mm_set_pd(3.0, 2.0);
  const __m128i colour = _mm_set1_epi32(static_cast<int>(pixel));
  for (; i + 4 <= n; i += 4) {
    const __m128 d = _mm_movelh_ps(_mm_cvtpd_ps(_mm_add_pd(start, _mm_mul_pd(i01, slope))),
                                   _mm_cvtpd_ps(_mm_add_pd(start, _mm_mul_pd(i23, slope))));
    i01 = _mm_add_pd(i01, four);
    i23 = _mm_add_pd(i23, four);
    const __m128 old_d = _mm_loadu_ps(d_row + i);
    // All ones where the new depth is larger, else zero. The masks below select by it without a
    // branch, and rejected samples are stored back with the value they held.
    const __m128 front = _mm_cmpgt_ps(d, old_d);
    _mm_storeu_ps(d_row + i, _mm_or_ps(_mm_and_ps(front, d), _mm_andnot_ps(front, old_d)));
    const __m128i mask = _mm_castps_si128(front);
    __m128i* out = reinterpret_cast<__m128i*>(c_row + i);
    const __m128i old_c = _mm_loadu_si128(out);
    _mm_storeu_si128(out, _mm_or_si128(_mm_and_si128(mask, colour), _mm_andnot_si128(mask, old_c)));
  }
#endif
  for (; i < n; ++i) {
    const float d = static_cast<float>(s + i * dsdx);
    const bool in_front = d > d_row[i];
    d_row[i] = in_front ? d : d_row[i];
    c_row[i] = in_front ? pixel : c_row[i];
  }
}

// Opaque samples take colour and depth, translucent ones add their layer; the depth is
// s at x0 and grows by dsdx a sample.
void DrawSpan(const RowBuffers& row, int x0, int x1, double s, double dsdx, ItemColor c) {
  row.Touch(x0, x1);
  if (!IsTranslucent(c)) {
    WriteOpaqueSpan(row, x0, x1, s, dsdx, static_cast<std::uint32_t>(c));
    return;
  }
  const float* depth = row.depth;
  std::uint64_t* accum = row.accum;
  for (int x = x0; x < x1; ++x) {
    if (static_cast<float>(s + (x - x0) * dsdx) > depth[x]) AddLayer(accum[x], c);
  }
}

}  // namespace

// Half-open rounding: a span from 2.3 to 5.0 takes columns 3 and 4, and a neighbour starting at
// 5.0 takes 5, so spans sharing an edge don't overlap. When the result is false, x0 and x1 aren't
// set.
bool SpanColumns(double xl, double xr, int length, int& x0, int& x1) {
  const double a = std::max(0.0, std::ceil(xl));
  const double b = std::min(static_cast<double>(length), std::ceil(xr));
  if (!(a < b)) return false;  // also catches not-a-number
  x0 = static_cast<int>(a);
  x1 = static_cast<int>(b);
  return true;
}

NHSDrawItem::NHSDrawItem(std::uint32_t size, Kind k, int first, int end, ItemColor c)
    : record_size(size),
      first_row(static_cast<std::int16_t>(ClampRow(first))),
      end_row(static_cast<std::int16_t>(ClampRow(end))),
      kind(k),
      color(c) {}

// The methods aren't virtual, so kind must name the record's real type for the casts to hold.
// Nothing here compares y with first_row and end_row; the caller picks the rows.
void NHSDrawItem::RasterRow(const RowBuffers& row, int y, int length) const {
  if (row.color == nullptr || row.accum == nullptr || row.depth == nullptr) return;
  switch (kind) {
    case kMarker:
      static_cast<const NHSDrawItem_Marker*>(this)->RasterRow(row, y, length);
      break;
    case kLine:
      static_cast<const NHSDrawItem_Line*>(this)->RasterRow(row, y, length);
      break;
    case kSpanSeg:
      static_cast<const NHSDrawItem_SpanSeg*>(this)->RasterRow(row, y, length);
      break;
    case kTexSpanSeg:
      static_cast<const NHSDrawItem_TexSpanSeg*>(this)->RasterRow(row, y, length);
      break;
  }
}

NHSDrawItem_Marker::NHSDrawItem_Marker(int first, int end, int cx, int cy, int w,
                                       std::uint32_t shape_code, float s, ItemColor c)
    : NHSDrawItem(sizeof(NHSDrawItem_Marker), kMarker, first, end, c & 0xffffffffu),
      center_x(cx),
      center_y(cy),
      half_size(w),
      shape(shape_code),
      depth(s) {}

void NHSDrawItem_Marker::RasterRow(const RowBuffers& row, int y, int length) const {
  // 64-bit, so that differences and sums of extreme 32-bit positions don't overflow.
  const std::int64_t w = half_size;
  const std::int64_t dy = std::llabs(static_cast<std::int64_t>(y) - center_y);
  if (dy > w) return;
  std::int64_t h;
  switch (shape) {
    case kMarkerSquare:
      h = w;
      break;
    case kMarkerDiamond:
      h = w - dy;
      break;
    // With w = 10 the flat half-side is 594 >> 7 = 4: rows up to 4 from the centre get the full
    // 10, and the row 10 away gets 10 − 6 = 4.
    case kMarkerOctagon:
      // 53/128 ≈ tan 22.5°: flat sides of about 0.83 w.
      h = w - std::max<std::int64_t>(0, dy - ((53 * w + 64) >> 7));
      break;
    case kMarkerCross:
      // With w = 10 the bars reach 2 to each side: the middle five rows run 21 samples wide, the
      // others 5.
      h = dy > (w >> 2) ? (w >> 2) : w;
      break;
    default:
      return;
  }
  const std::int64_t x0 = std::max<std::int64_t>(0, center_x - h);
  const std::int64_t x1 = std::min<std::int64_t>(length, center_x + h + 1);
  if (x0 >= x1) return;
  // Markers bypass DrawSpan, so they have to mark their columns themselves.
  row.Touch(x0, x1);
  // A float depth goes through double and back unchanged.
  WriteOpaqueSpan(row, static_cast<int>(x0), static_cast<int>(x1), depth, 0.0,
                  static_cast<std::uint32_t>(color));
}

NHSDrawItem_Line::NHSDrawItem_Line(int first, int end, const ScreenPoint& from,
                                   const ScreenPoint& to, double half_width_factor, ItemColor c)
    : NHSDrawItem(sizeof(NHSDrawItem_Line), kLine, first, end, c),
      p(from),
      q(to),
      k(half_width_factor),
      inv_dy(to.y != from.y ? 1.0 / (to.y - from.y) : 0.0) {}

// A row cuts a slanted rectangle, so each side of the span lies either on a long edge or on a
// square end perpendicular to the line. ex and ey are the offsets from P or Q to the corners. For
// P (0, 0), Q (30, 40) and k = 0.1 they are 4 and 3; row 0 starts on P's end at x = 0 and stops on
// the long edge at 4 + 0.075 × 30 = 6.25.
void NHSDrawItem_Line::RasterRow(const RowBuffers& row, int y, int length) const {
  const double dx = q.x - p.x;
  const double dy = q.y - p.y;
  const double ds = q.s - p.s;
  const double ex = dy * k;
  const double ey = std::fabs(dx) * k;
  const double t = y - p.y;
  double xl, sl, xr, sr;
  // Handled first because the end formulas divide by dx. If both points coincide, ex is 0 and the
  // span comes out empty.
  if (std::fabs(dx) < 0.0001) {
    const double s = p.s + t * ds * inv_dy;
    xl = p.x - ex;
    xr = p.x + ex;
    sl = sr = s;
  } else if (std::fabs(dy) < 0.0001) {
    // y isn't used: the rows given to the constructor alone set the thickness. The branches below
    // would divide by a dy close to 0.
    const bool p_left = p.x < q.x;
    xl = p_left ? p.x : q.x;
    sl = p_left ? p.s : q.s;
    xr = p_left ? q.x : p.x;
    sr = p_left ? q.s : p.s;
  } else if (q.x > p.x) {
    if (y < p.y + ey) {
      xl = p.x - t * dy / dx;
      sl = p.s;
    } else {
      const double u = (t - ey) / dy;
      xl = p.x - ex + u * dx;
      sl = p.s + u * ds;
    }
    if (y > q.y - ey) {
      xr = q.x - (y - q.y) * dy / dx;
      sr = q.s;
    } else {
      const double u = (t + ey) / dy;
      xr = p.x + ex + u * dx;
      sr = p.s + u * ds;
    }
  } else {
    // Mirror image: with Q to the left, the left long edge starts ey rows before P and the right
    // one ey rows after, so the signs of ey swap.
    if (y > q.y - ey) {
      xl = q.x - (y - q.y) * dy / dx;
      sl = q.s;
    } else {
      const double u = (t + ey) / dy;
      xl = p.x - ex + u * dx;
      sl = p.s + u * ds;
    }
    if (y < p.y + ey) {
      xr = p.x - t * dy / dx;
      sr = p.s;
    } else {
      const double u = (t - ey) / dy;
      xr = p.x + ex + u * dx;
      sr = p.s + u * ds;
    }
  }
  int x0, x1;
  if (!SpanColumns(xl, xr, length, x0, x1)) return;
  const double dsdx = (sr - sl) / (xr - xl);
  // sl belongs to the exact edge xl, so the depth is moved on to the centre of column x0, also
  // when x0 was clamped to 0.
  DrawSpan(row, x0, x1, sl + (x0 - xl) * dsdx, dsdx, color);
}

NHSDrawItem_SpanSeg::NHSDrawItem_SpanSeg(int first, int end, double lx, double ls, double rx,
                                         double rs, double ldx, double lds, double rdx, double rds,
                                         double ds_dx, ItemColor c)
    : NHSDrawItem(sizeof(NHSDrawItem_SpanSeg), kSpanSeg, first, end, c),
      left_x(lx),
      left_s(ls),
      right_x(rx),
      right_s(rs),
      left_dx(ldx),
      left_ds(lds),
      right_dx(rdx),
      right_ds(rds),
      dsdx(ds_dx) {}

// Edges are computed from row 0 rather than stepped from the previous row, so rows can be drawn in
// any order. With left_x = 10 and left_dx = 0.5, row 6 starts at column 13.
bool NHSDrawItem_SpanSeg::Columns(int y, int length, int& x0, int& x1, double& s0) const {
  const double xl = left_x + y * left_dx;
  const double xr = right_x + y * right_dx;
  if (!SpanColumns(xl, xr, length, x0, x1)) return false;
  s0 = left_s + y * left_ds + (x0 - xl) * dsdx;
  return true;
}

void NHSDrawItem_SpanSeg::RasterRow(const RowBuffers& row, int y, int length) const {
  int x0, x1;
  double s0;
  if (Columns(y, length, x0, x1, s0)) DrawSpan(row, x0, x1, s0, dsdx, color);
}

NHSDrawItem_TexSpanSeg::NHSDrawItem_TexSpanSeg(int first, int end, double lx, double ls, double rx,
                                               double rs, double ldx, double lds, double rdx,
                                               double rds, double ds_dx, ItemColor c,
                                               const double* tu3, const double* tv3,
                                               const NHSTexture& tex)
    : NHSDrawItem_SpanSeg(first, end, lx, ls, rx, rs, ldx, lds, rdx, rds, ds_dx, c),
      tu{tu3[0], tu3[1], tu3[2]},
      tv{tv3[0], tv3[1], tv3[2]},
      texture(tex) {
  // The base constructor stored the plain span's size and kind; with that kind the dispatcher
  // would draw the item untextured.
  record_size = sizeof(NHSDrawItem_TexSpanSeg);
  kind = kTexSpanSeg;
}

void NHSDrawItem_TexSpanSeg::RasterRow(const RowBuffers& row, int y, int length) const {
  int x0, x1;
  double s;
  if (texture.pixels == nullptr || !Columns(y, length, x0, x1, s)) return;
  row.Touch(x0, x1);
  TexSegment segs[kMaxTexSegments];
  const int n_segs = ComputeTexSegments(segs, x1 - x0, tu[0] * x0 + tu[1] * y + tu[2],
                                        tv[0] * x0 + tv[1] * y + tv[2], s, tu[0], tv[0], dsdx);
  const NHSTexture t = texture;
  float* depth = row.depth + x0;
  // Samples that pass the depth test take their texel; opaque spans write their depth.
  auto draw = [&](auto write) {
    // s is captured by reference and used up, so draw can run only once per row. It relies on
    // samples arriving one by one from left to right, and steps s before the depth test so that
    // hidden samples count too.
    ForEachTexSample(segs, n_segs, [&](int i, std::int64_t u, std::int64_t v) {
      const float d = static_cast<float>(s);
      s += dsdx;
      if (!(d > depth[i])) return;
      write(i, d, t.pixels[TexelIndex(t, u, v)]);
    });
  };
  if (IsTranslucent(color)) {
    // Each colour lane grows by (texel × (lane >> 1)) >> 7, the count lane by the item's.
    const std::uint64_t lb = (color & 0xffff) >> 1;
    // Halving keeps a scaled lane in 16 bits: at most (255 × 32767) >> 7 = 65278, so nothing
    // spills into the next lane.
    const std::uint64_t lg = ((color >> 16) & 0xffff) >> 1;
    const std::uint64_t lr = ((color >> 32) & 0xffff) >> 1;
    const std::uint64_t count = color & 0xffff000000000000ull;
    std::uint64_t* accum = row.accum + x0;
    draw([=](int i, float, std::uint32_t texel) {
      const std::uint64_t b = ((texel & 0xff) * lb) >> 7;
      const std::uint64_t g = (((texel >> 8) & 0xff) * lg) >> 7;
      const std::uint64_t r = (((texel >> 16) & 0xff) * lr) >> 7;
      AddLayer(accum[i], count | r << 32 | g << 16 | b);
    });
    return;
  }
  std::uint32_t* out = row.color + x0;
  const std::uint32_t pixel = static_cast<std::uint32_t>(color);
  // White needs its own path: tinting by 255 would give (255 × 255) >> 8 = 254 and darken the
  // texels, as well as clear their top byte.
  if (pixel == 0xffffffffu) {
    draw([=](int i, float d, std::uint32_t texel) {
      depth[i] = d;
      out[i] = texel;
    });
    return;
  }
  // Tinted: each channel (texel × colour) >> 8, alpha 0.
  const std::uint32_t cb = pixel & 0xff, cg = (pixel >> 8) & 0xff, cr = (pixel >> 16) & 0xff;
  draw([=](int i, float d, std::uint32_t texel) {
    depth[i] = d;
    out[i] = (((texel >> 16) & 0xff) * cr >> 8) << 16 | (((texel >> 8) & 0xff) * cg >> 8) << 8 |
             ((texel & 0xff) * cb) >> 8;
  });
}
