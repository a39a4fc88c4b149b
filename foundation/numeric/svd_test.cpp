/*
 * Tests the singular value decomposition by the properties its factors must have, since singular
 * vectors are free in sign and, for repeated values, in direction. One checker rebuilds A from U,
 * w and V, tests orthogonality, demands bit-equal w and V from the variant without U, and compares
 * singular values where they are known. The random cases draw from one seeded generator, so adding
 * or moving a case changes the matrices built after it. Separate tests cover a matrix that is both
 * input and output, and NaN input, which must end with a message and a false result.
 */
#include "foundation/numeric/svd.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/numeric/dense_for_test.h"
#include "foundation/numeric/dense_matrix.h"
#include "foundation/numeric/dense_vector.h"

namespace {

using kxtest::MakeMatrix;
using kxtest::WithSingularValues;

struct Case {
  const char* name;
  Matrix A;
  std::vector<double> expected;  // singular values when known, padded with zeros
};

void CheckDecomposition(const Case& c) {
  // A failed ASSERT leaves only this function, so the table loop still runs the remaining cases;
  // the trace tells which case a failure belongs to.
  SCOPED_TRACE(c.name);
  const Matrix& A = c.A;
  uint32_t m = A.Rows(), n = A.Cols();
  Matrix U;
  Matrix V;
  Vector w;
  ASSERT_TRUE(U.SVD(w, V, A));
  ASSERT_EQ(U.Rows(), m);
  ASSERT_EQ(U.Cols(), n);
  ASSERT_EQ(V.Rows(), n);
  ASSERT_EQ(V.Cols(), n);
  ASSERT_EQ(w.Size(), n);
  double amax = 0, wmax = 0;
  for (uint32_t r = 0; r < m; ++r)
    for (uint32_t col = 0; col < n; ++col) amax = std::max(amax, std::fabs(A(r, col)));
  for (uint32_t i = 0; i < n; ++i) {
    EXPECT_GE(w[i], 0.0);
    wmax = std::max(wmax, w[i]);
  }
  // Rounding errors build up with size, so the bound follows the larger dimension: 190x170 gives
  // 1.9e-11. It is relative, and is multiplied by the largest entry or singular value where the
  // compared numbers have a scale.
  double tol = 1e-13 * std::max(1u, std::max(m, n));
  for (uint32_t r = 0; r < m; ++r)
    for (uint32_t col = 0; col < n; ++col) {
      double x = 0;
      for (uint32_t i = 0; i < n; ++i) x += U(r, i) * w[i] * V(col, i);
      // The added 1e-300 keeps the bound positive for the zero matrix, where amax is 0, and is
      // lost in rounding for ordinary entries.
      EXPECT_NEAR(x, A(r, col), tol * (amax + 1e-300)) << r << "," << col;
    }
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t j = 0; j < n; ++j) {
      double vv = 0, uu = 0;
      for (uint32_t r = 0; r < n; ++r) vv += V(r, i) * V(r, j);
      EXPECT_NEAR(vv, i == j ? 1.0 : 0.0, tol) << "VᵀV " << i << "," << j;
      // Columns of U are compared only where both singular values are clearly nonzero. For m < n
      // they cannot all be orthonormal: the 2x3 case has three columns of length 2. For the zero
      // matrix wmax is 0, the strict comparison fails and no column of U is tested, while V must
      // be orthogonal in every case.
      if (w[i] > 1e-10 * wmax && w[j] > 1e-10 * wmax) {
        for (uint32_t r = 0; r < m; ++r) uu += U(r, i) * U(r, j);
        EXPECT_NEAR(uu, i == j ? 1.0 : 0.0, tol) << "UᵀU " << i << "," << j;
      }
    }
  // Without U the same w and V come out, bit for bit: callers swap one for the other freely.
  Matrix scratch, V2;
  Vector w2;
  ASSERT_TRUE(scratch.SVDWithoutU(w2, V2, A));
  ASSERT_EQ(w2.Size(), n);
  ASSERT_EQ(V2.Rows(), n);
  ASSERT_EQ(V2.Cols(), n);
  for (uint32_t i = 0; i < n; ++i) {
    EXPECT_EQ(w2[i], w[i]) << "w " << i;
    for (uint32_t r = 0; r < n; ++r) EXPECT_EQ(V2(r, i), V(r, i)) << "V " << r << "," << i;
  }
  if (!c.expected.empty()) {
    std::vector<double> got(w.Data(), w.Data() + n), want = c.expected;
    // The list may hold just the nonzero values: {3} for the rank 1 5x4 case becomes {3, 0, 0, 0}.
    // Both sides are then sorted, because the decomposition promises no order.
    want.resize(n, 0.0);
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    for (uint32_t i = 0; i < n; ++i) EXPECT_NEAR(got[i], want[i], tol * (wmax + 1e-300)) << i;
  }
}

TEST(SvdTest, DecomposesTableOfMatrices) {
  std::mt19937 rng(77);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<Case> cases;
  cases.push_back({"diag(3,-2)", MakeMatrix(2, 2, {3, 0, 0, -2}), {3, 2}});
  cases.push_back({"1x1", MakeMatrix(1, 1, {-5}), {5}});
  cases.push_back({"zero 3x2", MakeMatrix(3, 2, {0, 0, 0, 0, 0, 0}), {0, 0}});
  cases.push_back({"2x3 wide", MakeMatrix(2, 3, {1, 2, 3, 4, 5, 6}), {}});
  // A single row or column has its Euclidean length as its one nonzero singular value: sqrt(1 + 4
  // + 4 + 16) = 5.
  cases.push_back({"row 1x4", MakeMatrix(1, 4, {1, -2, 2, 4}), {5}});
  cases.push_back({"column 4x1", MakeMatrix(4, 1, {1, -2, 2, 4}), {5}});
  cases.push_back({"4x3 known", WithSingularValues(4, 3, {4, 2, 0.5}, rng), {4, 2, 0.5}});
  cases.push_back({"rank 1 5x4", WithSingularValues(5, 4, {3}, rng), {3}});
  cases.push_back({"rank 2 6x6", WithSingularValues(6, 6, {7, 1e-3}, rng), {7, 1e-3}});
  cases.push_back(
      {"repeated 5x5", WithSingularValues(5, 5, {2, 2, 2, 1, 1}, rng), {2, 2, 2, 1, 1}});
  cases.push_back({"badly scaled",
                   WithSingularValues(6, 5, {1e8, 1e3, 1, 1e-4, 1e-9}, rng),
                   {1e8, 1e3, 1, 1e-4, 1e-9}});
  cases.push_back({"3x5 known", WithSingularValues(3, 5, {9, 4, 1}, rng), {9, 4, 1}});
  Matrix R(30, 20), W(20, 30);
  for (uint32_t r = 0; r < 30; ++r)
    for (uint32_t c = 0; c < 20; ++c) R(r, c) = u(rng), W(c, r) = u(rng);
  cases.push_back({"random 30x20", R, {}});
  cases.push_back({"random 20x30", W, {}});
  // Large enough that the factors are rotated in strips of columns and the
  // rotations are applied in several batches; rank deficiency adds the
  // cancelling rotations.
  std::vector<double> spread(40);
  // The smallest value is 0.8^39, about 1.7e-4, far above the 1e-10 cutoff in the checker, so all
  // 40 matching columns of U are tested for orthogonality.
  for (size_t i = 0; i < spread.size(); ++i) spread[i] = std::pow(0.8, static_cast<double>(i));
  cases.push_back({"rank 40 190x170", WithSingularValues(190, 170, spread, rng), spread});
  Matrix big(170, 190);
  for (uint32_t r = 0; r < 170; ++r)
    for (uint32_t c = 0; c < 190; ++c) big(r, c) = u(rng);
  cases.push_back({"random 170x190", big, {}});
  // Exact zeros of a bidiagonal input stay exact zeros of the bidiagonal
  // form: on the diagonal each forces a chain of cancelling rotations, and
  // either kind leaves a step without a reflection.
  auto bidiagonal = [&](uint32_t m, uint32_t n, uint32_t zeroDiagonalEvery,
                        uint32_t zeroSuperdiagonalEvery) {
    Matrix B(m, n);
    B.SetZero();
    for (uint32_t i = 0; i < n; ++i) {
      // With a period of 20 and n = 50 the zeros fall on diagonal entries 7, 27 and 47. A
      // superdiagonal period of 1000 leaves one zero, at i = 11; a period of 25 with n = 140 gives
      // six, from 11 to 136.
      B(i, i) = i % zeroDiagonalEvery == 7 ? 0.0 : u(rng);
      if (i + 1 < n) B(i, i + 1) = i % zeroSuperdiagonalEvery == 11 ? 0.0 : u(rng);
    }
    return B;
  };
  cases.push_back({"bidiagonal with zeros 60x50", bidiagonal(60, 50, 20, 1000), {}});
  cases.push_back({"bidiagonal with zeros 150x140", bidiagonal(150, 140, 20, 25), {}});
  for (const Case& c : cases) CheckDecomposition(c);
}

TEST(SvdTest, SignGoesIntoTheVectorsAndInPlaceWorks) {
  Matrix A = MakeMatrix(2, 2, {3, 0, 0, -2});
  Matrix V;
  Vector w;
  ASSERT_TRUE(A.SVD(w, V, A));  // this is A
  EXPECT_DOUBLE_EQ(w[0], 3.0);
  EXPECT_DOUBLE_EQ(w[1], 2.0);
  // Only the product of the two signs is determined: 3 = U00 * 3 * V00 needs +1, and -2 = U11 * 2
  // * V11 needs -1, because w itself may not be negative. A holds U by now.
  EXPECT_DOUBLE_EQ(A(0, 0) * V(0, 0), 1.0);
  EXPECT_DOUBLE_EQ(A(1, 1) * V(1, 1), -1.0);
}

TEST(SvdTest, NonFiniteInputEndsAndReportsFailure) {
  Matrix A = MakeMatrix(3, 3, {1, 2, 3, 4, std::numeric_limits<double>::quiet_NaN(), 6, 7, 8, 9});
  Matrix U, V;
  Vector w;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(U.SVD(w, V, A));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("no convergence in 30 nr_svdcmp iterations\n"), std::string::npos);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(U.SVDWithoutU(w, V, A));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("no convergence"), std::string::npos);
}

}  // namespace
