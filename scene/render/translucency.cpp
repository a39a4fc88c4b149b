#include "scene/render/translucency.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Channel c (0 blue, 1 green, 2 red) of a pixel blended with its accumulator lane.
inline std::uint32_t Blend(TranslucencyTable::Weights w, std::uint64_t accum, std::uint32_t pixel,
                           int c) {
  const std::uint32_t lane = static_cast<std::uint32_t>(accum >> (16 * c)) & 0xffff;
  const std::uint32_t background = (pixel >> (8 * c)) & 0xff;
  return (w.layers * lane + w.background * background) >> 16;
}

}  // namespace

const TranslucencyTable& TranslucencyTable::Get() {
  static const TranslucencyTable table;
  return table;
}

TranslucencyTable::TranslucencyTable() {
  Build();
}

void TranslucencyTable::Build() {
  for (std::uint32_t j = 0; j < 64; ++j) {
    const std::uint32_t a = j == 0 ? 0 : (j == 1 ? 0x7fff : 0x8000 / j);
    for (std::uint32_t n = 0; n < 1024; ++n) {
      entries_[j * 1024 + n] = {static_cast<std::uint16_t>(0xffff - ((n * a) >> 3)),
                                static_cast<std::uint16_t>(a)};
    }
  }
}

void TranslucencyTable::ResolveRow(std::uint32_t* color, std::uint64_t* accum, int length) const {
  for (int i = 0; i < length; ++i) {
    const std::uint64_t acc = accum[i];
    const std::uint32_t count = static_cast<std::uint32_t>(acc >> 48);
    if (count == 0) continue;
    const Weights w = entries_[count];
    const std::uint32_t pixel = color[i];
    color[i] =
        Blend(w, acc, pixel, 2) << 16 | Blend(w, acc, pixel, 1) << 8 | Blend(w, acc, pixel, 0);
    accum[i] = 0;
  }
}

namespace {

// Blue | green << 16 and red of a pixel, the layout of the sums.
inline std::uint32_t BlueGreen(std::uint32_t p) {
  return (p & 0xff) | (p & 0xff00) << 8;
}
inline std::uint32_t Red(std::uint32_t p) {
  return (p >> 16) & 0xff;
}

// The F samples of each pixel without translucent layers: kF > 0 fixes F at compile time.
template <int kF>
void SumOpaqueSamples(std::uint32_t* sums, const std::uint32_t* samples, float* depth,
                      const std::uint32_t* target, int f, int length) {
  if (kF > 0) f = kF;
  int x = 0;
#if defined(__SSE2__)
  if (kF == 2) {
    // Four pixels (eight samples) at a time: the same integer sums as the loop below.
    const __m128i low = _mm_set1_epi32(0xff), mid = _mm_set1_epi32(0xff00);
    const __m128 zero = _mm_setzero_ps();
    auto blue_green = [&](__m128i p) {
      return _mm_or_si128(_mm_and_si128(p, low), _mm_slli_epi32(_mm_and_si128(p, mid), 8));
    };
    auto red = [&](__m128i p) { return _mm_and_si128(_mm_srli_epi32(p, 16), low); };
    // Pixel sums of adjacent sample pairs: [a0 + a1, b0 + b1, c0 + c1, d0 + d1].
    auto pairs = [](__m128i ab, __m128i cd) {
      const __m128 u = _mm_castsi128_ps(ab), v = _mm_castsi128_ps(cd);
      return _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(u, v, _MM_SHUFFLE(2, 0, 2, 0))),
                           _mm_castps_si128(_mm_shuffle_ps(u, v, _MM_SHUFFLE(3, 1, 3, 1))));
    };
    for (; x + 4 <= length; x += 4) {
      const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(target + x));
      const __m128i s0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + 2 * x));
      const __m128i s1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + 2 * x + 4));
      const __m128i m0 = _mm_castps_si128(_mm_cmpgt_ps(_mm_loadu_ps(depth + 2 * x), zero));
      const __m128i m1 = _mm_castps_si128(_mm_cmpgt_ps(_mm_loadu_ps(depth + 2 * x + 4), zero));
      _mm_storeu_ps(depth + 2 * x, zero);
      _mm_storeu_ps(depth + 2 * x + 4, zero);
      const __m128i p0 =
          _mm_or_si128(_mm_and_si128(m0, s0), _mm_andnot_si128(m0, _mm_unpacklo_epi32(t, t)));
      const __m128i p1 =
          _mm_or_si128(_mm_and_si128(m1, s1), _mm_andnot_si128(m1, _mm_unpackhi_epi32(t, t)));
      const __m128i bg = pairs(blue_green(p0), blue_green(p1));
      const __m128i r = pairs(red(p0), red(p1));
      __m128i* out = reinterpret_cast<__m128i*>(sums + 2 * x);
      _mm_storeu_si128(out, _mm_add_epi32(_mm_loadu_si128(out), _mm_unpacklo_epi32(bg, r)));
      _mm_storeu_si128(out + 1, _mm_add_epi32(_mm_loadu_si128(out + 1), _mm_unpackhi_epi32(bg, r)));
    }
  }
#endif
  for (; x < length; ++x) {
    const std::uint32_t background = target[x];
    std::uint32_t bg = 0, r = 0;
    for (int i = x * f, end = i + f; i < end; ++i) {
      const std::uint32_t p = depth[i] > 0.0f ? samples[i] : background;
      depth[i] = 0.0f;
      bg += BlueGreen(p);
      r += Red(p);
    }
    sums[2 * x] += bg;
    sums[2 * x + 1] += r;
  }
}

}  // namespace

void TranslucencyTable::DownsampleRow(std::uint32_t* sums, const std::uint32_t* samples,
                                      float* depth, const std::uint32_t* target,
                                      std::uint64_t* accum, int f, int length) const {
  if (accum == nullptr) {
    if (f == 2) {
      SumOpaqueSamples<2>(sums, samples, depth, target, f, length);
    } else {
      SumOpaqueSamples<0>(sums, samples, depth, target, f, length);
    }
    return;
  }
  for (int x = 0; x < length; ++x) {
    std::uint32_t b = 0, g = 0, r = 0;
    for (int i = x * f, end = i + f; i < end; ++i) {
      const std::uint32_t pixel = depth[i] > 0.0f ? samples[i] : target[x];
      depth[i] = 0.0f;
      const std::uint64_t acc = accum[i];
      const std::uint32_t count = static_cast<std::uint32_t>(acc >> 48);
      if (count == 0) {
        b += pixel & 0xff;
        g += (pixel >> 8) & 0xff;
        r += (pixel >> 16) & 0xff;
      } else {
        const Weights w = entries_[count];
        b += Blend(w, acc, pixel, 0);
        g += Blend(w, acc, pixel, 1);
        r += Blend(w, acc, pixel, 2);
        accum[i] = 0;
      }
    }
    sums[2 * x] += b | g << 16;
    sums[2 * x + 1] += r;
  }
}

namespace {

// sum / N as AverageSampleSums takes it: a multiply and a shift for N up to 16.
struct SampleMean {
  explicit SampleMean(int n) : n(static_cast<std::uint32_t>(n)) {
    static constexpr std::uint32_t kMul[17] = {0, 1,  1,  85, 1,  51, 21, 9, 1,
                                               7, 25, 23, 21, 19, 9,  17, 1};
    static constexpr std::uint32_t kShift[17] = {0, 0, 1, 8, 2, 8, 7, 6, 3, 6, 8, 8, 8, 8, 7, 8, 4};
    if (n <= 16) {
      mul = kMul[n];
      shift = kShift[n];
    }
  }
  std::uint32_t operator()(std::uint32_t sum) const {
    return n <= 16 ? (sum * mul) >> shift : sum / n;
  }
  // Whether N is a power of two up to 16: the mean is a shift alone.
  bool IsShift() const { return n <= 16 && mul == 1 && n == (1u << shift); }
  // Whether N equal samples average to themselves.
  bool Exact() const { return n > 16 || IsShift(); }

  std::uint32_t n;
  std::uint32_t mul = 0;
  std::uint32_t shift = 0;
};

}  // namespace

void AverageSampleSums(std::uint32_t* sums, std::uint32_t* target, int n, int length, int undrawn) {
  if (n <= 0) return;
  const SampleMean mean(n);
  const std::uint32_t times = static_cast<std::uint32_t>(undrawn);
  auto average = [&](auto divide) {
    for (int x = 0; x < length; ++x) {
      const std::uint32_t p = target[x];
      const std::uint32_t bg = sums[2 * x] + times * BlueGreen(p);
      const std::uint32_t r = sums[2 * x + 1] + times * Red(p);
      target[x] = divide(r) << 16 | divide(bg >> 16) << 8 | divide(bg & 0xffff);
      sums[2 * x] = 0;
      sums[2 * x + 1] = 0;
    }
  };
  if (mean.IsShift()) {  // as N is with two samples a side
    const std::uint32_t shift = mean.shift;
    average([shift](std::uint32_t sum) { return sum >> shift; });
  } else {
    average(mean);
  }
}

void AverageUntouchedPixels(std::uint32_t* target, int n, int length) {
  if (n <= 0) return;
  const SampleMean mean(n);
  if (mean.Exact()) return;
  const std::uint32_t times = static_cast<std::uint32_t>(n);
  for (int x = 0; x < length; ++x) {
    const std::uint32_t p = target[x];
    target[x] = mean(times * ((p >> 16) & 0xff)) << 16 | mean(times * ((p >> 8) & 0xff)) << 8 |
                mean(times * (p & 0xff));
  }
}
