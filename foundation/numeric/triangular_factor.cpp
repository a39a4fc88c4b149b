#include "foundation/numeric/triangular_factor.h"

#include <algorithm>
#include <cmath>

Matrix TriangularFactor(const Matrix& a) {
  const uint32_t m = a.Rows(), n = a.Cols(), k = std::min(m, n);
  Matrix w = a;
  for (uint32_t j = 0; j < k; ++j) {
    // The column's norm from the diagonal down, scaled by its largest element against
    // overflow and underflow.
    double scale = 0.0;
    for (uint32_t i = j; i < m; ++i) scale = std::max(scale, std::fabs(w(i, j)));
    if (scale == 0.0) continue;
    double s = 0.0;
    for (uint32_t i = j; i < m; ++i) {
      w(i, j) /= scale;
      s += w(i, j) * w(i, j);
    }
    const double f = w(j, j);
    const double g = f >= 0.0 ? -std::sqrt(s) : std::sqrt(s);
    // The reflection I - v vᵀ / h with v = (f - g, the column below), h = g² - f g.
    const double h = s - f * g;
    w(j, j) = f - g;
    for (uint32_t c = j + 1; c < n; ++c) {
      double t = 0.0;
      for (uint32_t i = j; i < m; ++i) t += w(i, j) * w(i, c);
      t /= h;
      for (uint32_t i = j; i < m; ++i) w(i, c) -= t * w(i, j);
    }
    w(j, j) = g * scale;
    for (uint32_t i = j + 1; i < m; ++i) w(i, j) = 0.0;
  }
  Matrix r(k, n);
  for (uint32_t i = 0; i < k; ++i) {
    for (uint32_t c = 0; c < n; ++c) r(i, c) = w(i, c);
  }
  return r;
}
