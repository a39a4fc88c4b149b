#include "foundation/numeric/triangular_factor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "foundation/numeric/dense_for_test.h"
#include "foundation/numeric/dense_vector.h"

namespace {

using kxtest::WithSingularValues;

struct Case {
  const char* name;
  uint32_t m, n;
  std::vector<double> s;
};

// R stands in for A wherever only AᵀA counts: the same Gram matrix, the same singular
// values and the same right singular vector of the smallest one, on tall, square, wide,
// ill-conditioned and rank-deficient matrices.
TEST(TriangularFactor, KeepsTheGramMatrixAndTheRightSingularVectors) {
  const std::vector<Case> cases = {
      {"tall and ill-conditioned", 240, 10, {1e3, 400, 90, 30, 8, 2, 0.5, 0.1, 1e-3, 1e-7}},
      {"square", 10, 10, {5, 4, 3, 2.5, 2, 1.5, 1, 0.5, 0.25, 0.125}},
      {"wide", 4, 10, {3, 2, 1, 0.5}},
      {"rank deficient", 60, 10, {9, 8, 7, 6, 5, 4, 3, 2}},
      {"one row", 1, 10, {2}},
  };
  std::mt19937 rng(7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Matrix a = WithSingularValues(c.m, c.n, c.s, rng);
    const Matrix r = TriangularFactor(a);
    ASSERT_EQ(r.Rows(), std::min(c.m, c.n));
    ASSERT_EQ(r.Cols(), c.n);
    for (uint32_t i = 0; i < r.Rows(); ++i) {
      for (uint32_t j = 0; j < i; ++j) EXPECT_EQ(r(i, j), 0.0);
    }
    const double big = c.s.front() * c.s.front();
    for (uint32_t i = 0; i < c.n; ++i) {
      for (uint32_t j = 0; j < c.n; ++j) {
        double ra = 0.0, aa = 0.0;
        for (uint32_t k = 0; k < r.Rows(); ++k) ra += r(k, i) * r(k, j);
        for (uint32_t k = 0; k < c.m; ++k) aa += a(k, i) * a(k, j);
        EXPECT_NEAR(ra, aa, 1e-13 * big);
      }
    }
    if (r.Rows() < c.n) continue;  // the SVD wants at least as many rows as columns
    Matrix sa, sr, va, vr;
    Vector wa, wr;
    ASSERT_TRUE(sa.SVDWithoutU(wa, va, a));
    ASSERT_TRUE(sr.SVDWithoutU(wr, vr, r));
    std::vector<double> ea(wa.Data(), wa.Data() + c.n), er(wr.Data(), wr.Data() + c.n);
    std::sort(ea.begin(), ea.end());
    std::sort(er.begin(), er.end());
    for (uint32_t i = 0; i < c.n; ++i) EXPECT_NEAR(er[i], ea[i], 1e-13 * c.s.front());
    if (c.s.size() < c.n) continue;  // a null space of several dimensions has no one vector
    auto smallest = [&](const Vector& w) {
      uint32_t k = 0;
      for (uint32_t i = 1; i < c.n; ++i) k = std::fabs(w[i]) < std::fabs(w[k]) ? i : k;
      return k;
    };
    const uint32_t ka = smallest(wa), kr = smallest(wr);
    double dot = 0.0;
    for (uint32_t i = 0; i < c.n; ++i) dot += va(i, ka) * vr(i, kr);
    EXPECT_NEAR(std::fabs(dot), 1.0, 1e-12);
  }
}

// Elements near the ends of the doubles' range neither overflow nor underflow, a zero
// column is passed over, and a zero matrix gives a zero factor.
TEST(TriangularFactor, ScalesAndZeros) {
  std::mt19937 rng(3);
  const Matrix a = WithSingularValues(30, 6, {6, 5, 4, 3, 2, 1}, rng);
  const Matrix r = TriangularFactor(a);
  for (double scale : {1e200, 1e-200}) {
    Matrix b = a;
    for (uint32_t i = 0; i < b.Rows(); ++i) {
      for (uint32_t j = 0; j < b.Cols(); ++j) b(i, j) *= scale;
    }
    const Matrix rb = TriangularFactor(b);
    for (uint32_t i = 0; i < r.Rows(); ++i) {
      for (uint32_t j = 0; j < r.Cols(); ++j)
        EXPECT_NEAR(rb(i, j) / scale, r(i, j), 1e-13) << scale;
    }
  }
  Matrix z = a;
  for (uint32_t i = 0; i < z.Rows(); ++i) z(i, 2) = 0.0;
  const Matrix rz = TriangularFactor(z);
  EXPECT_EQ(rz(2, 2), 0.0);
  for (uint32_t j = 0; j < 6; ++j) {
    double ra = 0.0, aa = 0.0;
    for (uint32_t k = 0; k < rz.Rows(); ++k) ra += rz(k, j) * rz(k, j);
    for (uint32_t k = 0; k < z.Rows(); ++k) aa += z(k, j) * z(k, j);
    EXPECT_NEAR(ra, aa, 1e-12) << j;
  }
  Matrix zero(8, 4);
  zero.SetZero();
  const Matrix r0 = TriangularFactor(zero);
  for (uint32_t i = 0; i < r0.Rows(); ++i) {
    for (uint32_t j = 0; j < r0.Cols(); ++j) EXPECT_EQ(r0(i, j), 0.0);
  }
}

}  // namespace
