#include "optimise/block_product.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

// One point seen by six cameras, the block row's camera at place 3: a held camera (-1), one
// after the block row (5, left out), the diagonal (3) and blocks to its left, in no order,
// their W blocks stored at scattered slots.
constexpr int kPlace = 3;
const int kPlaceOf[] = {2, -1, 5, 0, 3, 1};
const int kSlotOf[] = {4, 0, 2, 5, 1, 3};
constexpr int kObservations = 6;

// The contract term by term: the three products left to right, then subtracted; on the
// diagonal only the elements on and below it.
template <int PC>
void Reference(const double* y, const std::vector<double>& w,
               std::vector<std::vector<double>>& rows) {
  for (int q = 0; q < kObservations; ++q) {
    const int place_b = kPlaceOf[q];
    if (place_b < 0 || place_b > kPlace) continue;
    const double* wt = w.data() + kSlotOf[q] * PC * 3;
    for (int a = 0; a < PC; ++a) {
      const int columns = place_b == kPlace ? a + 1 : PC;
      for (int b = 0; b < columns; ++b) {
        double s = y[a * 3] * wt[b];
        s += y[a * 3 + 1] * wt[PC + b];
        s += y[a * 3 + 2] * wt[2 * PC + b];
        rows[size_t(a)][size_t(place_b * PC + b)] -= s;
      }
    }
  }
}

// Terms of mixed magnitude and sign, so that another order of the sums or a fused
// multiply-add changes the last bits. Each row holds its columns up to the diagonal and a
// few more, which stand for the next row of the envelope and must stay as they were.
template <int PC>
void ExpectSameBits(unsigned seed) {
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-20, 20);
  auto draw = [&] { return std::ldexp(mantissa(random), exponent(random)); };
  std::vector<double> y(PC * 3), w(size_t(kObservations) * PC * 3);
  for (double& v : y) v = draw();
  for (double& v : w) v = draw();
  std::vector<std::vector<double>> expected(PC), got;
  for (int a = 0; a < PC; ++a) {
    expected[size_t(a)].resize(size_t(kPlace * PC + a + 1 + PC));
    for (double& v : expected[size_t(a)]) v = draw();
  }
  got = expected;
  Reference<PC>(y.data(), w, expected);
  double* rows[PC];
  for (int a = 0; a < PC; ++a) rows[a] = got[size_t(a)].data();
  SubtractPointBlocks<PC>(y.data(), w.data(), kPlaceOf, kSlotOf, 0, kObservations, kPlace, rows);
  for (int a = 0; a < PC; ++a) {
    const std::vector<double>& g = got[size_t(a)];
    const std::vector<double>& e = expected[size_t(a)];
    EXPECT_EQ(0, std::memcmp(g.data(), e.data(), g.size() * sizeof(double)))
        << "row " << a << ", seed " << seed;
  }
}

TEST(SubtractPointBlocks, EveryBlockSummedInTheOneOrderAndNothingElseTouched) {
  for (unsigned seed = 1; seed <= 200; ++seed) {
    ExpectSameBits<6>(seed);
    ExpectSameBits<7>(seed);
  }
}

}  // namespace
