/*
 * Follows point features from one image into a second by iterative least squares on image
 * pyramids, from coarse to fine. The pyramids are filled first, their planes gathered into views,
 * and Setup must run before tracking because it sizes the windows and resets the cache.
 * TrackFeatureList then carries each item down the levels, where the steps and the residue share
 * one cached first-image window. A feature found at level 0 can also be compared with a stored
 * appearance window, which refines that window's matrix. Results go back into the items.
 */
#include "features/pyramid_tracker.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "features/affine_feature_attribute.h"
#include "features/image_pyramid.h"
#include "foundation/numeric/dense_matrix.h"
#include "foundation/numeric/dense_vector.h"
#include "foundation/runtime/notify.h"
#include "image/filter_kernel.h"
#include "image/separable_convolution.h"

const char* TrackStatusName(int status) {
  switch (status) {
    case kTrackTracked:
      return "tracked";
    case kTrackTrackable:
      return "trackable";
    case kTrackNotFound:
      return "not found";
    case kTrackSmallDeterminant:
      return "small determinate";
    case kTrackMaxIterations:
      return "exceed max iterations";
    case kTrackOutOfBounds:
      return "out of bounds";
    case kTrackLargeResidue:
      return "large residue";
    case kTrackNotDefined:
      return "not defined";
    case kTrackLargeDifference:
      return "large difference";
    default:
      return "unknown";
  }
}

// Blends the four pixels around (x, y). Pixels outside the level count as 0, so values fade out
// across the border: at x = -0.25, y = 0 with 100 in column 0, x0 is -1, fx is 0.75 and the result
// is 75.
float SampleBilinear(const ArrayMap<float>& level, float x, float y) {
  // Rounding must go down, not toward zero: -0.25 has to give column -1 with weight 0.75, not
  // column 0 with weight -0.25.
  const float xf = std::floor(x), yf = std::floor(y);
  const float fx = x - xf, fy = y - yf;
  const long x0 = static_cast<long>(xf), y0 = static_cast<long>(yf);
  const long w = level.width, h = level.height;
  auto at = [&](long px, long py) -> float {
    if (px < 0 || py < 0 || px >= w || py >= h) return 0.0f;
    return level.data[px + py * static_cast<long>(level.stride)];
  };
  return (1.0f - fy) * ((1.0f - fx) * at(x0, y0) + fx * at(x0 + 1, y0)) +
         fy * ((1.0f - fx) * at(x0, y0 + 1) + fx * at(x0 + 1, y0 + 1));
}

namespace {

struct PlaneSamples {
  float value, gx, gy;
};

// The bilinear values of the intensity and both gradient planes at (x, y), the weights
// found once: the same numbers as three SampleBilinear calls (the consistency check
// samples every window pixel of every step this way).
PlaneSamples SamplePlanes(const ArrayMap<float>& value, const ArrayMap<float>& gx,
                          const ArrayMap<float>& gy, float x, float y) {
  const float xf = std::floor(x), yf = std::floor(y);
  const long x0 = static_cast<long>(xf), y0 = static_cast<long>(yf);
  const long w = std::min({value.width, gx.width, gy.width});
  const long h = std::min({value.height, gx.height, gy.height});
  // The fast path reads columns x0 and x0 + 1 and rows y0 and y0 + 1 unchecked, so these must lie
  // inside the smallest of the three planes. With w = 100, x = 98.5 takes the fast path and x = 99
  // the checked one.
  if (x0 < 0 || y0 < 0 || x0 + 1 >= w || y0 + 1 >= h) {
    return {SampleBilinear(value, x, y), SampleBilinear(gx, x, y), SampleBilinear(gy, x, y)};
  }
  const float fx = x - xf, fy = y - yf;
  // The offset is worked out for each plane because their strides may differ.
  auto blend = [&](const ArrayMap<float>& plane) {
    const size_t stride = plane.stride;
    const float* p = plane.data + static_cast<size_t>(x0) + static_cast<size_t>(y0) * stride;
    return (1.0f - fy) * ((1.0f - fx) * p[0] + fx * p[1]) +
           fy * ((1.0f - fx) * p[stride] + fx * p[stride + 1]);
  };
  return {blend(value), blend(gx), blend(gy)};
}

// The normal equations of one step of the window's similarity (N 4) or affine (N 6) fit,
// upper triangle only: sums += t t^T and right += weight e t over the window's pixels,
// summed in pixel order (N fixed at compile time lets the sums stay in registers).
template <int N>
void AccumulateWindowSystem(const ArrayMap<float>& window, const ArrayMap<float>& i2,
                            const ArrayMap<float>& gx2, const ArrayMap<float>& gy2,
                            const double matrix[4], float x2, float y2, int hw, int hh,
                            double sums[6][6], double right[6]) {
  // Only the right side is weighted, so the weight scales the solved step itself: the similarity
  // fit moves by half of the least-squares step in each iteration, the affine fit by the full one.
  constexpr double weight = N == 4 ? 0.5 : 1.0;
  double s[N][N] = {}, b[N] = {};  // local: no aliasing, so the compiler keeps them close
  for (int j = -hh; j <= hh; ++j)
    for (int i = -hw; i <= hw; ++i) {
      // The matrix maps an offset in the stored window to an offset in the second image, and (x2,
      // y2) is where the window's centre lands.
      const float x = static_cast<float>(matrix[0] * i + matrix[1] * j + x2);
      const float y = static_cast<float>(matrix[2] * i + matrix[3] * j + y2);
      const PlaneSamples at = SamplePlanes(i2, gx2, gy2, x, y);
      // Stored value minus current value: with this sign the solved step is added to the position
      // and matrix, not subtracted.
      const double e =
          window.data[(i + hw) + static_cast<size_t>(j + hh) * window.stride] - at.value;
      const double gx = at.gx, gy = at.gy;
      double t[N];
      if constexpr (N == 4) {
        // Derivatives for a matrix of the form (a, -b; b, a). A change of a moves the sample by
        // (i, j), a change of b by (-j, i); each is multiplied by the gradient. The last two terms
        // belong to the shift.
        t[0] = i * gx + j * gy;
        t[1] = i * gy - j * gx;
        t[2] = gx;
        t[3] = gy;
      } else {
        // The unknowns run down the matrix columns: terms 0 to 3 belong to matrix[0], matrix[2],
        // matrix[1] and matrix[3]. CheckAppearance must add the solved step in this same order.
        t[0] = i * gx;
        t[1] = i * gy;
        t[2] = j * gx;
        t[3] = j * gy;
        t[4] = gx;
        t[5] = gy;
      }
      for (int r = 0; r < N; ++r) {
        b[r] += weight * e * t[r];
        for (int c = r; c < N; ++c) s[r][c] += t[r] * t[c];
      }
    }
  for (int r = 0; r < N; ++r) {
    right[r] += b[r];
    for (int c = r; c < N; ++c) sums[r][c] += s[r][c];
  }
}

}  // namespace

// Fills dst with w by h samples spaced one pixel apart around (x, y). All of them share the same
// fractional offset, so the four weights are computed once: x = 10.25 and w = 7 give left = 7.25,
// columns 7 to 13 and fx = 0.25. Columns of dst beyond w are not touched, which the zero padding
// of the tracker's windows relies on.
void SampleWindow(const ArrayMap<float>& level, float x, float y, int w, int h, float* dst,
                  int dst_stride) {
  const float left = x - static_cast<float>(w / 2);
  const float top = y - static_cast<float>(h / 2);
  const float lf = std::floor(left), tf = std::floor(top);
  const long x0 = static_cast<long>(lf), y0 = static_cast<long>(tf);
  // The last sample also reads column x0 + w and row y0 + h, hence the strict comparisons.
  if (x0 >= 0 && y0 >= 0 && x0 + w < static_cast<long>(level.width) &&
      y0 + h < static_cast<long>(level.height)) {
    // Whole window and its right and lower neighbours inside: no checks.
    const float fx = left - lf, fy = top - tf;
    const float w00 = (1.0f - fy) * (1.0f - fx), w10 = (1.0f - fy) * fx;
    const float w01 = fy * (1.0f - fx), w11 = fy * fx;
    const size_t stride = level.stride;
    for (int j = 0; j < h; ++j) {
      const float* r0 = level.data + (y0 + j) * stride + x0;
      const float* r1 = r0 + stride;
      float* out = dst + static_cast<size_t>(j) * dst_stride;
      int i = 0;
#if defined(__SSE2__)
      // Four samples at once, each summed in the scalar order below.
      const __m128 v00 = _mm_set1_ps(w00), v10 = _mm_set1_ps(w10);
      const __m128 v01 = _mm_set1_ps(w01), v11 = _mm_set1_ps(w11);
      for (; i + 4 <= w; i += 4) {
        __m128 sum = _mm_mul_ps(v00, _mm_loadu_ps(r0 + i));
        sum = _mm_add_ps(sum, _mm_mul_ps(v10, _mm_loadu_ps(r0 + i + 1)));
        sum = _mm_add_ps(sum, _mm_mul_ps(v01, _mm_loadu_ps(r1 + i)));
        sum = _mm_add_ps(sum, _mm_mul_ps(v11, _mm_loadu_ps(r1 + i + 1)));
        _mm_storeu_ps(out + i, sum);
      }
#endif
      // Finishes what the four-wide loop left: with w = 7 it takes the last three columns. Without
      // SSE2 it does the whole row.
      for (; i < w; ++i) out[i] = w00 * r0[i] + w10 * r0[i + 1] + w01 * r1[i] + w11 * r1[i + 1];
    }
    return;
  }
  // A window that touches or crosses the border takes the checked path, where outside pixels read
  // as 0.
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i)
      dst[static_cast<size_t>(j) * dst_stride + i] =
          SampleBilinear(level, left + static_cast<float>(i), top + static_cast<float>(j));
}

// Fills the three pyramids from an 8-bit image. The order matters: level 0 of the intensity, then
// its coarser levels, then the gradients of every level. Each gradient applies the derivative
// kernel along one axis and the smoothing kernel along the other.
void ComputeTrackerPyramids(const ArrayMap<unsigned char>& luminance, uint32_t levels,
                            uint32_t subsampling, const FilterKernel& smoothing,
                            const FilterKernel& gradient, ImagePyramid* intensity,
                            ImagePyramid* gradient_x, ImagePyramid* gradient_y) {
  // All three pyramids get the same level sizes, so one position and level address the same image
  // point in each.
  intensity->AllocLevels(luminance.width, luminance.height, levels, subsampling, subsampling);
  gradient_x->AllocLevels(luminance.width, luminance.height, levels, subsampling, subsampling);
  gradient_y->AllocLevels(luminance.width, luminance.height, levels, subsampling, subsampling);
  const ArrayMap<float>& level0 = intensity->GetCPicture(0)->Plane(0);
  // A single coefficient of 1 would change nothing, so the pass is skipped and the raw values go
  // straight into level 0.
  const bool smooth = !(smoothing.Size() == 1 && smoothing[0] == 1.0f);
  // With the low pass, the raw values go to x-gradient level 0 (written last) and are
  // filtered from there into level 0: no in-place pass.
  const ArrayMap<float>& raw = smooth ? gradient_x->GetCPicture(0)->Plane(0) : level0;
  // The bytes are converted without scaling, so raw intensities stay in the range 0 to 255. The
  // limits on determinant and residue depend on this scale.
  for (uint32_t y = 0; y < raw.height; ++y) {
    const unsigned char* in = luminance.data + static_cast<size_t>(y) * luminance.stride;
    float* out = raw.data + static_cast<size_t>(y) * raw.stride;
    for (uint32_t x = 0; x < raw.width; ++x) out[x] = in[x];
  }
  if (!smooth) {
    Notify(5, "FeatureCorrelatorOpticalFlow::ComputePyramid: skip low pass");
  } else {
    Notify(5,
           "FeatureCorrelatorOpticalFlow::ComputePyramid: filter image gauss sigma %f, kernel "
           "size %d",
           static_cast<double>(smoothing.Sigma()), static_cast<int>(smoothing.Size()));
    SeparableConvolutionBatch batch;
    batch.Add(SeparableConvolution(level0, raw, 0, 0, smoothing, smoothing, 1, 1));
    // This has to finish before the coarser levels are computed from level 0 and before the
    // gradient batch below overwrites the plane that holds the raw values.
    batch.Execute();
  }
  intensity->ComputeLevels();
  // Every entry of this batch reads an intensity plane and writes a gradient plane, so none
  // depends on another's result.
  SeparableConvolutionBatch batch;
  for (int l = 0; l < intensity->NumberOfLevels(); ++l) {
    const ArrayMap<float>& source = intensity->GetCPicture(l)->Plane(0);
    // A level can have no pixels left after repeated subsampling; there is nothing to filter then.
    if (source.width == 0 || source.height == 0) continue;
    batch.Add(SeparableConvolution(gradient_x->GetCPicture(l)->Plane(0), source, 0, 0, gradient,
                                   smoothing, 1, 1));
    batch.Add(SeparableConvolution(gradient_y->GetCPicture(l)->Plane(0), source, 0, 0, smoothing,
                                   gradient, 1, 1));
  }
  batch.Execute();
}

// Collects plane 0 of each level. The shallowest pyramid sets the count, so the three lists have
// equal length and one level index serves them all.
TrackerPyramids TrackerPyramidViews(ImagePyramid& intensity, ImagePyramid& gradient_x,
                                    ImagePyramid& gradient_y) {
  TrackerPyramids views;
  const int levels = std::min(
      {intensity.NumberOfLevels(), gradient_x.NumberOfLevels(), gradient_y.NumberOfLevels()});
  for (int l = 0; l < levels; ++l) {
    views.intensity.push_back(intensity.GetCPicture(l)->Plane(0));
    views.gradient_x.push_back(gradient_x.GetCPicture(l)->Plane(0));
    views.gradient_y.push_back(gradient_y.GetCPicture(l)->Plane(0));
  }
  return views;
}

void PyramidTracker::Setup(const TrackerPyramids& first, const TrackerPyramids& second,
                           const OpticalFlowParameter& parameter, uint32_t subsampling,
                           uint32_t levels) {
  first_ = first;
  second_ = second;
  parameter_ = parameter;
  subsampling_ = subsampling;
  // The shortest list limits the levels: if 5 are asked for and the pyramids hold 3, tracking uses
  // 3. An empty list gives 0, which TrackFeatureList answers by marking every item out of bounds.
  levels_ = static_cast<uint32_t>(std::min<size_t>(
      {levels, first.intensity.size(), second.intensity.size(), first.gradient_x.size(),
       first.gradient_y.size(), second.gradient_x.size(), second.gradient_y.size()}));
  w_ = static_cast<int>(parameter_.m_window_width);
  h_ = static_cast<int>(parameter_.m_window_height);
  // Integer halves: a width of 7 gives 3, so the window spans offsets -3 to 3.
  hw_ = w_ / 2;
  hh_ = h_ / 2;
  window_.Resize(parameter_.m_window_width, parameter_.m_window_height);
  second_window_.Resize(parameter_.m_window_width, parameter_.m_window_height);
  // Sampling writes only the window's columns: the row padding stays 0 for the sums.
  std::fill(window_.Data(), window_.Data() + size_t{3} * window_.Stride() * window_.Height(), 0.0f);
  // The factor 3 covers the intensity plane and the two gradient planes.
  std::fill(second_window_.Data(),
            second_window_.Data() + size_t{3} * second_window_.Stride() * second_window_.Height(),
            0.0f);
  // Level -1 matches no real level, so the first step has to sample. Without this reset, a feature
  // at the same position and level as before would be compared with a window from the previous
  // pyramids.
  cached_x_ = cached_y_ = -1e10f;
  cached_level_ = -1;
}

// The limits are inclusive: with a width of 100 and a half width of 3, x may run from 3 to 96.
// Positions in the second image are tested against the first image's size as well, so both
// pyramids are expected to have equal level sizes.
bool PyramidTracker::WindowOutside(float x, float y, int level) const {
  const ArrayMap<float>& pic = first_.intensity[level];
  const float max_x = static_cast<float>(pic.width) - 1.0f;
  const float max_y = static_cast<float>(pic.height) - 1.0f;
  const float hw = static_cast<float>(hw_), hh = static_cast<float>(hh_);
  return x - hw < 0.0f || x + hw > max_x || y - hh < 0.0f || y + hh > max_y;
}

// Tries a margin of twice the half size, then of the half size alone, and leaves the coordinate as
// it is when neither fits. With a half size of 3, a level 20 wide clamps 1 to 6, one 10 wide
// clamps it to 3, and one 6 wide keeps 1, which TrackFeatureAt then reports as out of bounds.
void PyramidTracker::MoveWindowInside(int level, float* x, float* y) const {
  const ArrayMap<float>& pic = first_.intensity[level];
  // A window half its size from the border leaves the second window room for the
  // motion a coarse level measures (up to about its half size).
  auto clamp = [](float v, float half, float size) {
    for (const float margin : {2.0f * half, half})
      if (size - 1.0f - margin >= margin) return std::clamp(v, margin, size - 1.0f - margin);
    return v;
  };
  *x = clamp(*x, static_cast<float>(hw_), static_cast<float>(pic.width));
  *y = clamp(*y, static_cast<float>(hh_), static_cast<float>(pic.height));
}

// Computes one step of the shift between the window at (x1, y1) in the first image and the one at
// (x2, y2) in the second. It sums gradient products and error times gradient over the window and
// solves the resulting 2 by 2 system. On false, dx and dy are not written.
bool PyramidTracker::ComputeStep(float x1, float y1, float x2, float y2, int level, float* dx,
                                 float* dy) {
  // Only the second window moves between iterations, so the first is sampled once. The exact float
  // comparison works because TrackFeatureAt passes the same x1 and y1 each time. Residue depends
  // on this cache too.
  if (x1 != cached_x_ || y1 != cached_y_ || level != cached_level_) {
    SampleWindow(first_.intensity[level], x1, y1, w_, h_, window_.Plane(0).data,
                 static_cast<int>(window_.Stride()));
    SampleWindow(first_.gradient_x[level], x1, y1, w_, h_, window_.Plane(1).data,
                 static_cast<int>(window_.Stride()));
    SampleWindow(first_.gradient_y[level], x1, y1, w_, h_, window_.Plane(2).data,
                 static_cast<int>(window_.Stride()));
    cached_x_ = x1;
    cached_y_ = y1;
    cached_level_ = level;
  }
  const int stride = static_cast<int>(second_window_.Stride());
  SampleWindow(second_.intensity[level], x2, y2, w_, h_, second_window_.Plane(0).data, stride);
  SampleWindow(second_.gradient_x[level], x2, y2, w_, h_, second_window_.Plane(1).data, stride);
  SampleWindow(second_.gradient_y[level], x2, y2, w_, h_, second_window_.Plane(2).data, stride);
  // Four lanes of partial sums over rows padded to a multiple of 4 (the padding is 0
  // in both windows), added up at the end.
  float axx[4] = {}, axy[4] = {}, ayy[4] = {}, aex[4] = {}, aey[4] = {};
  // Rounds up to a multiple of 4: 7 becomes 8, and 8 stays 8. The extra columns are 0 in both
  // windows and add nothing to the sums.
  const int padded = (w_ + 3) & ~3;
#if defined(__SSE2__)
  __m128 vxx = _mm_setzero_ps(), vxy = vxx, vyy = vxx, vex = vxx, vey = vxx;
#endif
  for (int j = 0; j < h_; ++j) {
    // One row offset serves both windows because Setup gives them the same size.
    const size_t row = static_cast<size_t>(j) * stride;
    const float* i1 = window_.Plane(0).data + row;
    const float* gx1 = window_.Plane(1).data + row;
    const float* gy1 = window_.Plane(2).data + row;
    const float* i2 = second_window_.Plane(0).data + row;
    const float* gx2 = second_window_.Plane(1).data + row;
    const float* gy2 = second_window_.Plane(2).data + row;
#if defined(__SSE2__)
    for (int i = 0; i < padded; i += 4) {
      const __m128 e = _mm_sub_ps(_mm_loadu_ps(i1 + i), _mm_loadu_ps(i2 + i));
      const __m128 gx = _mm_add_ps(_mm_loadu_ps(gx1 + i), _mm_loadu_ps(gx2 + i));
      const __m128 gy = _mm_add_ps(_mm_loadu_ps(gy1 + i), _mm_loadu_ps(gy2 + i));
      vxx = _mm_add_ps(vxx, _mm_mul_ps(gx, gx));
      vxy = _mm_add_ps(vxy, _mm_mul_ps(gx, gy));
      vyy = _mm_add_ps(vyy, _mm_mul_ps(gy, gy));
      vex = _mm_add_ps(vex, _mm_mul_ps(e, gx));
      vey = _mm_add_ps(vey, _mm_mul_ps(e, gy));
    }
#else
    for (int i = 0; i < padded; i += 4)
      for (int k = 0; k < 4; ++k) {
        const float e = i1[i + k] - i2[i + k];
        const float gx = gx1[i + k] + gx2[i + k];
        const float gy = gy1[i + k] + gy2[i + k];
        axx[k] += gx * gx;
        axy[k] += gx * gy;
        ayy[k] += gy * gy;
        aex[k] += e * gx;
        aey[k] += e * gy;
      }
#endif
  }
#if defined(__SSE2__)
  _mm_storeu_ps(axx, vxx);
  _mm_storeu_ps(axy, vxy);
  _mm_storeu_ps(ayy, vyy);
  _mm_storeu_ps(aex, vex);
  _mm_storeu_ps(aey, vey);
#endif
  // The lanes are added in the same pairs whichever branch above filled them.
  auto lanes = [](const float a[4]) { return (a[0] + a[1]) + (a[2] + a[3]); };
  // The sums above use gx1 + gx2; the step needs the mean of the two images'
  // gradients, else every step is half the true one. Scaling by powers of two is exact.
  const float gxx = 0.25f * lanes(axx), gxy = 0.25f * lanes(axy), gyy = 0.25f * lanes(ayy),
              ex = 0.5f * lanes(aex), ey = 0.5f * lanes(aey);
  // Cramer's rule on the 2 by 2 system. For example gxx = 4, gyy = 1, gxy = 0, ex = 2 and ey = 0.5
  // give det = 4, dx = 2 / 4 = 0.5 and dy = 4 * 0.5 / 4 = 0.5.
  const float det = gxx * gyy - gxy * gxy;
  // The determinant is near 0 in flat areas and along a straight edge, where the shift along the
  // edge cannot be measured. It grows with contrast and window size, so the limit has to suit
  // both.
  if (det < parameter_.m_min_determinant) return false;
  *dx = (gyy * ex - gxy * ey) / det;
  *dy = (gxx * ey - gxy * ex) / det;
  return true;
}

// Mean absolute intensity difference between the two windows. It samples only the second image, so
// it may be called only after a ComputeStep for the same first position and level.
float PyramidTracker::Residue(float x2, float y2, int level) {
  // The first-image window of this level is cached by the steps before.
  const int stride = static_cast<int>(second_window_.Stride());
  SampleWindow(second_.intensity[level], x2, y2, w_, h_, second_window_.Plane(0).data, stride);
  float lane[4] = {};
  const int padded = (w_ + 3) & ~3;
  for (int j = 0; j < h_; ++j) {
    const float* i1 = window_.Plane(0).data + static_cast<size_t>(j) * stride;
    const float* i2 = second_window_.Plane(0).data + static_cast<size_t>(j) * stride;
    for (int i = 0; i < padded; i += 4)
      for (int k = 0; k < 4; ++k) lane[k] += std::fabs(i1[i + k] - i2[i + k]);
  }
  const float sum = (lane[0] + lane[1]) + (lane[2] + lane[3]);
  // The padding added 0 to the sum, so the divisor counts only real pixels: a 7 by 7 window with a
  // sum of 98 gives 2.
  return sum / static_cast<float>(w_ * h_);
}

// Repeats ComputeStep at one level until the step is small or the iterations run out. The caller's
// x2 and y2 are the working position and keep their last value even on failure, so the caller must
// look at the status before using them.
int PyramidTracker::TrackFeatureAt(float x1, float y1, float* x2, float* y2, int level) {
  int status = kTrackTracked;
  bool converged = false;
  uint32_t i = 0;
  for (;;) {
    // Tested before every step, because the previous one may have pushed the second window over
    // the border.
    if (WindowOutside(x1, y1, level) || WindowOutside(*x2, *y2, level)) {
      status = kTrackOutOfBounds;
      break;
    }
    float dx = 0.0f, dy = 0.0f;
    if (!ComputeStep(x1, y1, *x2, *y2, level, &dx, &dy)) {
      status = kTrackSmallDeterminant;
      break;
    }
    *x2 += dx;
    *y2 += dy;
    ++i;
    // Both components must fall below the limit; a feature still sliding along one axis has not
    // settled.
    converged = std::fabs(dx) < parameter_.m_min_displacement &&
                std::fabs(dy) < parameter_.m_min_displacement;
    if (converged || i >= parameter_.m_max_iterations) break;
  }
  // A step that settles on the last allowed iteration has converged.
  if (status == kTrackTracked && !converged) return kTrackMaxIterations;
  // The final step came after the loop's last border test. Without this one, Residue could compare
  // the window with zeros from outside the image.
  if (WindowOutside(*x2, *y2, level)) return kTrackOutOfBounds;
  if (status != kTrackTracked) return status;
  // The steps above left the first-image window of (x1, y1) at this level cached.
  if (Residue(*x2, *y2, level) > parameter_.m_max_residue) return kTrackLargeResidue;
  return kTrackTracked;
}

// Tracks every item and writes the outcome into it: the new position with kTrackTracked, or (-1,
// -1) with the code of the failure. Returns how many items were tracked. An item's x and y are
// pixels of level 0, on entry and on return.
int PyramidTracker::TrackFeatureList() {
  Notify(5,
         "FeatureCorrelatorOpticalFlow::Tracker::TrackFeatureList: pid: %d, levels %d, "
         "subsampling %d, features to track %d",
         0, static_cast<int>(levels_), static_cast<int>(subsampling_),
         static_cast<int>(items_.size()));
  tracked_count_ = 0;
  if (levels_ == 0) {
    // No pyramid to track on.
    for (TrackItem& item : items_) {
      item.x = item.y = -1.0f;
      item.status = kTrackOutOfBounds;
    }
    return 0;
  }
  const float sub = static_cast<float>(subsampling_);
  const ArrayMap<float>& base = first_.intensity[0];
  // Items are independent: visiting them top to bottom keeps the pyramid rows of
  // neighbouring features in the cache. Each result goes back to its own item.
  order_.resize(items_.size());
  for (size_t i = 0; i < items_.size(); ++i) order_[i] = static_cast<uint32_t>(i);
  // Only the indices are sorted, so callers find the items in their original order.
  std::stable_sort(order_.begin(), order_.end(),
                   [this](uint32_t a, uint32_t b) { return items_[a].y < items_[b].y; });
  for (const uint32_t index : order_) {
    TrackItem& item = items_[index];
    float x1 = item.x, y1 = item.y;
    for (uint32_t l = 0; l < levels_; ++l) {
      // Divides once more than the coarsest level needs, because the loop below multiplies on
      // entry to each level. With subsampling 2, 3 levels and x = 100, this gives 12.5; the levels
      // then see 25, 50 and finally 100.
      x1 /= sub;
      y1 /= sub;
    }
    // The search starts from zero motion.
    float x2 = x1, y2 = y1;
    int status = kTrackTrackable;
    for (int level = static_cast<int>(levels_) - 1; level >= 0; --level) {
      x1 *= sub;
      y1 *= sub;
      x2 *= sub;
      y2 *= sub;
      // Near the border a coarse level measures the motion with the nearest window
      // that fits: the motion field is smooth at that scale.
      float wx1 = x1, wy1 = y1;
      if (level > 0) MoveWindowInside(level, &wx1, &wy1);
      // Both windows shift by the same amount, which keeps the motion found so far. With x1 = 2,
      // x2 = 2.5 and a window moved to 6, the second starts at 6.5; if it ends at 6.8, taking the
      // shift of 4 back gives x2 = 2.8.
      float wx2 = x2 + (wx1 - x1), wy2 = y2 + (wy1 - y1);
      status = TrackFeatureAt(wx1, wy1, &wx2, &wy2, level);
      // A coarse level that still cannot hold the window or has no texture says
      // nothing about the motion: its start estimate goes down to the finer level.
      // Only level 0 decides whether the feature is lost.
      if (level == 0 || (status != kTrackSmallDeterminant && status != kTrackOutOfBounds)) {
        // A coarse level that ran out of iterations or ended with a large residue still hands its
        // estimate down. Its status is replaced by that of the next level.
        x2 = wx2 - (wx1 - x1);
        y2 = wy2 - (wy1 - y1);
      }
    }
    // trunc(x2) inside [0, width): also false for NaN.
    if (!(x2 > -1.0f && x2 < static_cast<float>(base.width) && y2 > -1.0f &&
          y2 < static_cast<float>(base.height))) {
      // Replaces whatever level 0 reported, so no position outside the image is stored as tracked.
      status = kTrackOutOfBounds;
      Notify(5,
             "FeatureCorrelatorOpticalFlow::Tracker::TrackFeatureList: feature out of bounds  "
             "(%.2f,%.2f), (%dx%d)",
             static_cast<double>(x2), static_cast<double>(y2), static_cast<int>(base.width),
             static_cast<int>(base.height));
    }
    if (status == kTrackTracked) {
      item.x = x2;
      item.y = y2;
      item.status = kTrackTracked;
      if (item.attribute != nullptr && parameter_.m_consistency_check != 0) {
        // The check moves the local x2 and y2 only. The item keeps the position found at level 0,
        // while the matrix in its attribute is refined.
        const int check = TrackFeatureAffine(item.attribute, &x2, &y2, 0);
        if (check != kTrackTracked) {
          item.x = item.y = -1.0f;
          item.status = static_cast<float>(check);
          // Only the item's pointer is cleared; the attribute is not freed here.
          item.attribute = nullptr;
          Notify(5,
                 "FeatureCorrelatorOpticalFlow::Tracker::TrackFeatureList: consistency check "
                 "failed, reason: \"%s\"",
                 TrackStatusName(check));
        }
      }
    } else if (status <= kTrackNotFound && status >= kTrackLargeResidue) {
      // The range test above relies on the numeric order of the status codes, with kTrackNotFound
      // as its upper end and kTrackLargeResidue as its lower. New failure codes must fall between
      // them to be handled here.
      item.x = item.y = -1.0f;
      item.status = static_cast<float>(status);
    } else {
      Notify(2,
             "FeatureCorrelatorOpticalFlow::Tracker::TrackFeatureList: unknown status of feature "
             "point %d",
             status);
    }
    // The status is a float that holds a small whole number, so comparing it exactly with 0 works.
    if (item.status == 0.0f) ++tracked_count_;
  }
  Notify(5,
         "FeatureCorrelatorOpticalFlow::Tracker::TrackFeatureList: pid %d, %d features "
         "successfully tracked",
         0, tracked_count_);
  return tracked_count_;
}

// The attribute's matrix is passed for updating in place, so a later check of the same attribute
// starts from the refined matrix.
int PyramidTracker::TrackFeatureAffine(AffineFeatureAttribute* attribute, float* x2, float* y2,
                                       int level) {
  return CheckAppearance(attribute->window.GetBand(0), attribute->matrix, x2, y2, level);
}

// Same limits as WindowOutside, but for half sizes given by the caller. The negated form makes a
// NaN position count as outside.
bool PyramidTracker::BoxOutside(float x, float y, float hw, float hh, int level) const {
  const ArrayMap<float>& pic = first_.intensity[level];
  const float max_x = static_cast<float>(pic.width) - 1.0f;
  const float max_y = static_cast<float>(pic.height) - 1.0f;
  return !(x - hw >= 0.0f && x + hw <= max_x && y - hh >= 0.0f && y + hh <= max_y);
}

namespace {

// The four window corners (-hw, hh), (-hw, -hh), (hw, hh), (hw, -hh) mapped by the
// matrix and moved to (x, y): x, y pairs.
void MapCorners(const double m[4], float x, float y, int hw, int hh, double corners[8]) {
  // The order must match the log labels in CheckAppearance, which also compares corners by index
  // before and after a step. With the identity matrix, (50, 40) and half sizes of 3, the first
  // corner is (47, 43).
  const int offsets[4][2] = {{-hw, hh}, {-hw, -hh}, {hw, hh}, {hw, -hh}};
  for (int k = 0; k < 4; ++k) {
    corners[2 * k] = m[0] * offsets[k][0] + m[1] * offsets[k][1] + x;
    corners[2 * k + 1] = m[2] * offsets[k][0] + m[3] * offsets[k][1] + y;
  }
}

}  // namespace

// Fits the stored window to the second image around (x2, y2) and judges the result. Mode 1 fits a
// shift only, mode 2 adds rotation and scale, mode 3 a full affine matrix. Position and matrix are
// updated in place, even when the check fails. In any other mode nothing moves, and the loop ends
// with kTrackMaxIterations.
int PyramidTracker::CheckAppearance(const ArrayMap<float>& window, double matrix[4], float* x2,
                                    float* y2, int level) {
  // The smaller dimension sets a square window. A side of 15 gives halves of 7, so offsets -7 to 7
  // cover it exactly.
  const int side = static_cast<int>(std::min(window.width, window.height));
  const int hw = side / 2, hh = side / 2;
  const int mode = parameter_.m_consistency_check;
  const ArrayMap<float>& i2 = second_.intensity[level];
  const ArrayMap<float>& gx2 = second_.gradient_x[level];
  const ArrayMap<float>& gy2 = second_.gradient_y[level];
  const ArrayMap<float>& base = first_.intensity[level];
  const double max_x = static_cast<double>(base.width) - 1.0;
  const double max_y = static_cast<double>(base.height) - 1.0;
  auto p = [&](int i, int j) {
    return window.data[(i + hw) + static_cast<size_t>(j + hh) * window.stride];
  };
  Notify(5, "FeatureCorrelatorOpticalFlow::Tracker::TrackFeatureAffine: hhf %.4f, hwf %.4f\n",
         static_cast<double>(hh), static_cast<double>(hw));
  Notify(5, "affine_consistency_check %ld\n", static_cast<long>(mode));
  int status = kTrackNotFound;
  // The starting position is kept for the limit on total movement after the loop.
  const float ox = *x2, oy = *y2;
  bool converged = false;
  uint32_t it = 0;
  float dx = 0.0f, dy = 0.0f;
  for (;;) {
    if (mode == 1) {
      // This mode does not use the matrix for its fit, so an upright box covers every sample.
      if (BoxOutside(*x2, *y2, static_cast<float>(hw), static_cast<float>(hh), level)) {
        status = kTrackOutOfBounds;
        break;
      }
      // Unlike ComputeStep, only the second image's gradients are used, because the stored window
      // comes as a single intensity band.
      float gxx = 0.0f, gxy = 0.0f, gyy = 0.0f, ex = 0.0f, ey = 0.0f;
      for (int j = -hh; j <= hh; ++j)
        for (int i = -hw; i <= hw; ++i) {
          const float x = *x2 + static_cast<float>(i), y = *y2 + static_cast<float>(j);
          const PlaneSamples at = SamplePlanes(i2, gx2, gy2, x, y);
          const float e = p(i, j) - at.value;
          const float gx = at.gx, gy = at.gy;
          gxx += gx * gx;
          gxy += gx * gy;
          gyy += gy * gy;
          ex += e * gx;
          ey += e * gy;
        }
      const float det = gxx * gyy - gxy * gxy;
      // Rejects only an exact 0, which would divide by zero below; m_min_determinant is not
      // applied here.
      if (det == 0.0f) {
        status = kTrackSmallDeterminant;
        break;
      }
      dx = (gyy * ex - gxy * ey) / det;
      dy = (gxx * ey - gxy * ex) / det;
      status = kTrackTracked;
      *x2 += dx;
      *y2 += dy;
      converged = std::fabs(dx) < parameter_.m_min_displacement &&
                  std::fabs(dy) < parameter_.m_min_displacement;
    } else if (mode == 2 || mode == 3) {
      double before[8];
      MapCorners(matrix, *x2, *y2, hw, hh, before);
      // The map is linear, so the samples lie within the shape spanned by the four corners: if
      // these are inside the image, all samples are. The negated comparisons make NaN corners
      // count as outside.
      bool outside = false;
      for (int k = 0; k < 4; ++k)
        outside = outside || !(before[2 * k] >= 0.0 && before[2 * k] <= max_x &&
                               before[2 * k + 1] >= 0.0 && before[2 * k + 1] <= max_y);
      if (outside) {
        const char* labels[4] = {"ul ", "ll ", "ur ", "lr "};
        for (int k = 0; k < 4; ++k)
          Notify(5, "%s\t%g\t%g\n", labels[k], before[2 * k], before[2 * k + 1]);
        status = kTrackOutOfBounds;
        break;
      }
      const uint32_t n = mode == 2 ? 4 : 6;
      double sums[6][6] = {}, right[6] = {};
      if (mode == 2) {
        AccumulateWindowSystem<4>(window, i2, gx2, gy2, matrix, *x2, *y2, hw, hh, sums, right);
      } else {
        AccumulateWindowSystem<6>(window, i2, gx2, gy2, matrix, *x2, *y2, hw, hh, sums, right);
      }
      Matrix normal(n, n);
      Vector rhs(n), step(n);
      // The sums hold only the upper triangle, so the lower one is mirrored from it to give Solve
      // the full symmetric matrix.
      for (uint32_t r = 0; r < n; ++r) {
        rhs[r] = right[r];
        for (uint32_t c = 0; c < n; ++c) normal(r, c) = c >= r ? sums[r][c] : sums[c][r];
      }
      if (!step.Solve(normal, rhs)) {
        // Clears the step for the log line after the loop. Matrix and position keep the values of
        // the last solved step.
        dx = dy = 0.0f;
        status = kTrackSmallDeterminant;
        break;
      }
      if (mode == 2) {
        // Keeps the matrix a rotation with scale. From the identity, a step of 0.1 and 0.2 gives
        // (1.1, -0.2; 0.2, 1.1).
        matrix[0] += step[0];
        matrix[1] -= step[1];
        matrix[2] += step[1];
        matrix[3] += step[0];
        dx = static_cast<float>(step[2]);
        dy = static_cast<float>(step[3]);
      } else {
        // The indices go 0, 2, 1, 3 because AccumulateWindowSystem orders its unknowns by matrix
        // column.
        matrix[0] += step[0];
        matrix[2] += step[1];
        matrix[1] += step[2];
        matrix[3] += step[3];
        dx = static_cast<float>(step[4]);
        dy = static_cast<float>(step[5]);
      }
      *x2 += dx;
      *y2 += dy;
      status = kTrackTracked;
      double after[8];
      MapCorners(matrix, *x2, *y2, hw, hh, after);
      // The centre can rest while the matrix still turns or stretches the window, so the corners
      // must settle as well. With a half width of 7, a change of 0.01 in matrix[0] moves each
      // corner by 0.07 pixels.
      converged = std::fabs(dx) < parameter_.m_min_displacement &&
                  std::fabs(dy) < parameter_.m_min_displacement;
      for (int k = 0; k < 8; ++k)
        converged = converged && std::fabs(after[k] - before[k]) <
                                     static_cast<double>(parameter_.m_affine_min_displacement);
    }
    ++it;
    if (converged || it >= parameter_.m_affine_max_iterations) break;
  }
  Notify(5,
         " FeatureCorrelatorOpticalFlow::Tracker::TrackFeatureAffine: convergence %ld, dx,dy %g, "
         "%g, iterations: %ld\n",
         static_cast<long>(converged), static_cast<double>(dx), static_cast<double>(dy),
         static_cast<long>(it));
  // Reaching the limit counts as a failure even if the last step converged: with a limit of 10,
  // the fit has to settle by the ninth step. The tests below are then skipped.
  if (it >= parameter_.m_affine_max_iterations) {
    Notify(5,
           "FeatureCorrelatorOpticalFlow::Tracker::TrackFeatureAffine: max. iterations exceeded "
           "%ld\n",
           static_cast<long>(parameter_.m_affine_max_iterations));
    return kTrackMaxIterations;
  }
  // The last step may have crossed the border after the loop's test. This uses the upright box,
  // not the mapped corners, and replaces an earlier status.
  if (BoxOutside(*x2, *y2, static_cast<float>(hw), static_cast<float>(hh), level))
    status = kTrackOutOfBounds;
  // Moves toward smaller x or y are limited as well.
  const float limit = parameter_.m_affine_max_displacement_diff;
  // Each axis is limited on its own: with a limit of 3, a move of 2.5 in both passes although its
  // length is about 3.5. This status outranks those set before it.
  if (std::fabs(*x2 - ox) > limit || std::fabs(*y2 - oy) > limit) {
    Notify(5,
           "FeatureCorrelatorOpticalFlow::Tracker::TrackFeatureAffine: new (%g, %g), old (%g, %g)",
           static_cast<double>(*x2), static_cast<double>(*y2), static_cast<double>(ox),
           static_cast<double>(oy));
    status = kTrackLargeDifference;
  }
  Notify(
      5,
      "HHHHHHHHHH FeatureCorrelatorOpticalFlow::Tracker::TrackFeatureAffine: features (%g, %g) - "
      "(%g, %g), difference (%g, %g)\n",
      static_cast<double>(ox), static_cast<double>(oy), static_cast<double>(*x2),
      static_cast<double>(*y2), static_cast<double>(*x2 - ox), static_cast<double>(*y2 - oy));
  if (status == kTrackTracked) {
    // The errors summed in the loop belong to the position before the last step, so the difference
    // is measured again with the final position and matrix. In mode 1 the matrix is the one passed
    // in, unchanged.
    float sum = 0.0f;
    for (int j = -hh; j <= hh; ++j)
      for (int i = -hw; i <= hw; ++i) {
        const float x = static_cast<float>(matrix[0] * i + matrix[1] * j + *x2);
        const float y = static_cast<float>(matrix[2] * i + matrix[3] * j + *y2);
        sum += std::fabs(SampleBilinear(i2, x, y) - p(i, j));
      }
    // Mean per pixel, so the limit does not depend on the window size: half sizes of 7 divide by
    // 15 * 15 = 225.
    const float residue = sum / static_cast<float>((2 * hw + 1) * (2 * hh + 1));
    Notify(5, " FeatureCorrelatorOpticalFlow::Tracker::TrackFeatureAffine: residue %g (max %g)\n",
           static_cast<double>(residue), static_cast<double>(parameter_.m_affine_max_residue));
    Notify(5,
           "FeatureCorrelatorOpticalFlow::Tracker::TrackFeatureAffine: residue %.2f (max %.2f)\n",
           static_cast<double>(residue), static_cast<double>(parameter_.m_affine_max_residue));
    if (residue > parameter_.m_affine_max_residue) {
      Notify(5,
             "FeatureCorrelatorOpticalFlow::Tracker::TrackFeatureAffine: large residue %.2f > %.2f",
             static_cast<double>(residue), static_cast<double>(parameter_.m_affine_max_residue));
      status = kTrackLargeResidue;
    }
  }
  return status;
}
