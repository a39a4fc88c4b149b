/*
 * Finds one scene point from pixel observations in several fixed cameras. Add stores each
 * observation with its lens distortion removed; Compute then builds projections in a local frame,
 * solves a linear system for a first estimate, picks its sign and refines it. If the cameras share
 * a centre, or the point falls beyond infinity, three components are refined instead of four and
 * the result is a direction. MeasureErrors comes last and works on the local estimate, not on
 * world_, because the projections kept in views_ belong to the local frame.
 */
#include "geometry/track_triangulation.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The unit eigenvector of the smallest eigenvalue of the symmetric n x n a (n <= 4), by
// cyclic Jacobi rotations: exact enough where two small eigenvalues lie close, which the
// characteristic polynomial is not.
void SmallestEigenvector(int n, double a[4][4], double* out) {
  // v gathers the product of the rotations, so its columns become the eigenvectors while the
  // diagonal of a becomes the eigenvalues. The caller's matrix is overwritten.
  double v[4][4] = {};
  for (int i = 0; i < n; ++i) v[i][i] = 1.0;
  for (int sweep = 0; sweep < 30; ++sweep) {
    double off = 0.0, diag = 0.0;
    for (int i = 0; i < n; ++i) {
      diag += a[i][i] * a[i][i];
      for (int j = i + 1; j < n; ++j) off += a[i][j] * a[i][j];
    }
    // Both sums are of squares, so this stops once the off-diagonal part is about 1e-15 of the
    // diagonal, whatever the matrix's scale.
    if (off <= 1e-30 * diag || off == 0.0) break;
    for (int p = 0; p < n; ++p) {
      for (int q = p + 1; q < n; ++q) {
        // Already zero: nothing to rotate, and theta would divide by zero.
        if (a[p][q] == 0.0) continue;
        const double theta = (a[q][q] - a[p][p]) / (2.0 * a[p][q]);
        // The smaller of the two roots, which keeps the rotation within 45 degrees. For the matrix
        // (2, 1; 1, 2), theta = 0 and t = 1, and the diagonal becomes 1 and 3.
        const double t =
            (theta >= 0 ? 1.0 : -1.0) / (std::abs(theta) + std::sqrt(theta * theta + 1));
        const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
        for (int k = 0; k < n; ++k) {  // a = a J
          const double akp = a[k][p], akq = a[k][q];
          a[k][p] = c * akp - s * akq;
          a[k][q] = s * akp + c * akq;
        }
        for (int k = 0; k < n; ++k) {  // a = J^T a
          const double apk = a[p][k], aqk = a[q][k];
          a[p][k] = c * apk - s * aqk;
          a[q][k] = s * apk + c * aqk;
        }
        for (int k = 0; k < n; ++k) {
          const double vkp = v[k][p], vkq = v[k][q];
          v[k][p] = c * vkp - s * vkq;
          v[k][q] = s * vkp + c * vkq;
        }
      }
    }
  }
  int best = 0;
  for (int i = 1; i < n; ++i) {
    if (a[i][i] < a[best][best]) best = i;
  }
  for (int i = 0; i < n; ++i) out[i] = v[i][best];
}

template <int N>
void Normalise(double* x) {
  double s = 0.0;
  for (int i = 0; i < N; ++i) s += x[i] * x[i];
  s = std::sqrt(s);
  // A zero vector is left as it is rather than turned into NaN.
  if (s > 0.0) {
    for (int i = 0; i < N; ++i) x[i] /= s;
  }
}

// Columns b[.][0 .. N-2]: an orthonormal basis of the space orthogonal to the unit x (the
// Householder reflection that maps x to an axis, without that axis' column).
template <int N>
void TangentBasis(const double* x, double b[N][N - 1]) {
  int k = 0;
  for (int i = 1; i < N; ++i) {
    if (std::abs(x[i]) > std::abs(x[k])) k = i;
  }
  double v[N];
  for (int i = 0; i < N; ++i) v[i] = x[i];
  // Adding the sign of x[k] avoids cancellation: for a unit x, vv = 2 + 2|x[k]|, never near zero.
  // With x = (0, 0, 1), v = (0, 0, 2), beta = 0.5 and the columns kept are (1, 0, 0) and (0, 1,
  // 0).
  v[k] += x[k] >= 0.0 ? 1.0 : -1.0;
  double vv = 0.0;
  for (int i = 0; i < N; ++i) vv += v[i] * v[i];
  const double beta = 2.0 / vv;
  for (int j = 0, c = 0; j < N; ++j) {
    // Column k of the reflection is x itself up to sign, so it is not part of the tangent space.
    if (j == k) continue;
    for (int i = 0; i < N; ++i) b[i][c] = (i == j ? 1.0 : 0.0) - beta * v[i] * v[j];
    ++c;
  }
}

// Solves the symmetric positive definite m x m system (m <= 3) by Cholesky; false when it
// is not positive definite.
bool SolveSpd(int m, double a[3][3], const double* b, double* x) {
  // Only the lower triangle of a is read. The factor l is then used twice: forward for l y = b,
  // and backward for l^T x = y.
  double l[3][3] = {};
  for (int i = 0; i < m; ++i) {
    for (int j = 0; j <= i; ++j) {
      double s = a[i][j];
      for (int k = 0; k < j; ++k) s -= l[i][k] * l[j][k];
      if (i == j) {
        // The negated test also refuses a NaN pivot.
        if (!(s > 0.0)) return false;
        l[i][i] = std::sqrt(s);
      } else {
        l[i][j] = s / l[j][j];
      }
    }
  }
  double y[3];
  for (int i = 0; i < m; ++i) {
    double s = b[i];
    for (int k = 0; k < i; ++k) s -= l[i][k] * y[k];
    y[i] = s / l[i][i];
  }
  for (int i = m - 1; i >= 0; --i) {
    double s = y[i];
    for (int k = i + 1; k < m; ++k) s -= l[k][i] * x[k];
    x[i] = s / l[i][i];
  }
  return true;
}

bool Finite(const vm::Vector3& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

}  // namespace

void TrackTriangulation::Reset() {
  views_.clear();
  errors_.clear();
  world_[0] = world_[1] = world_[2] = world_[3] = 0.0;
}

void TrackTriangulation::Add(const PerspectiveCamera& camera, double x, double y) {
  View view;
  // Keeps the address, not a copy. view.p is filled by Compute, and errors_ is not grown here, so
  // Error has an entry for this observation only after Compute.
  view.camera = &camera;
  view.x = x;
  view.y = y;
  double cx, cy;
  camera.PixelToCentered(x, y, cx, cy);
  camera.Undistort(cx, cy, view.u, view.v, true);
  views_.push_back(view);
}

// Sums the squared undistorted errors over the views that have X in front. Views behind add
// nothing, so a point behind all of them would cost 0; the cost therefore means something only
// together with in_front.
template <int N>
double TrackTriangulation::Cost(const double* X, int& in_front) const {
  double cost = 0.0;
  in_front = 0;
  for (const View& view : views_) {
    double p[3];
    for (int r = 0; r < 3; ++r) {
      p[r] = 0.0;
      for (int c = 0; c < N; ++c) p[r] += view.p[r][c] * X[c];
    }
    if (!(p[2] > 0.0)) continue;
    ++in_front;
    const double du = p[0] / p[2] - view.u, dv = p[1] / p[2] - view.v;
    cost += du * du + dv * dv;
  }
  return cost;
}

// Improves the unit vector X in place by damped Gauss-Newton steps. X must have unit length on
// entry, as TangentBasis relies on it. It is replaced only by a better candidate, so an early
// return leaves the best point so far.
template <int N>
void TrackTriangulation::Refine(double* X) const {
  // The length of X has no effect on the projection, so one of the N directions is redundant;
  // stepping in the tangent space leaves it out and keeps the system solvable.
  constexpr int M = N - 1;
  int front = 0;
  double cost = Cost<N>(X, front);
  double lambda = 1e-3;
  for (int iteration = 0; iteration < 8; ++iteration) {
    double basis[N][M];
    TangentBasis<N>(X, basis);
    double jtj[3][3] = {}, jtr[3] = {};
    for (const View& view : views_) {
      double p[3], dp[3][M];
      for (int r = 0; r < 3; ++r) {
        p[r] = 0.0;
        for (int c = 0; c < N; ++c) p[r] += view.p[r][c] * X[c];
        for (int k = 0; k < M; ++k) {
          dp[r][k] = 0.0;
          for (int c = 0; c < N; ++c) dp[r][k] += view.p[r][c] * basis[c][k];
        }
      }
      if (!(p[2] > 0.0)) continue;
      const double iz = 1.0 / p[2], pu = p[0] * iz, pv = p[1] * iz;
      const double ru = pu - view.u, rv = pv - view.v;
      double ju[M], jv[M];
      for (int k = 0; k < M; ++k) {
        // The quotient rule for p[0] / p[2], with pu already holding the quotient.
        ju[k] = (dp[0][k] - pu * dp[2][k]) * iz;
        jv[k] = (dp[1][k] - pv * dp[2][k]) * iz;
      }
      for (int i = 0; i < M; ++i) {
        jtr[i] += ju[i] * ru + jv[i] * rv;
        // Just the lower triangle; it is mirrored when the damped matrix is built.
        for (int j = 0; j <= i; ++j) jtj[i][j] += ju[i] * ju[j] + jv[i] * jv[j];
      }
    }
    double trace = 0.0;
    for (int i = 0; i < M; ++i) trace += jtj[i][i];
    // Zero when no view has the point in front or no step changes the projection.
    if (!(trace > 0.0) || !std::isfinite(trace)) return;
    bool stepped = false;
    double new_cost = cost;
    while (!stepped && lambda < 1e6) {
      double a[3][3] = {};
      for (int i = 0; i < M; ++i) {
        for (int j = 0; j <= i; ++j) a[i][j] = a[j][i] = jtj[i][j];
        // The damping follows each diagonal entry, so it does not depend on units. The small share
        // of the trace keeps a pivot positive for a direction the views hardly constrain.
        a[i][i] += lambda * jtj[i][i] + 1e-12 * trace;
      }
      double minus_g[3], step[3];
      for (int i = 0; i < M; ++i) minus_g[i] = -jtr[i];
      if (!SolveSpd(M, a, minus_g, step)) return;
      double next[4] = {0.0, 0.0, 0.0, 0.0};
      for (int c = 0; c < N; ++c) {
        next[c] = X[c];
        for (int k = 0; k < M; ++k) next[c] += basis[c][k] * step[k];
      }
      // A tangent step leaves the unit sphere, so the candidate is brought back to unit length
      // before it is judged and before the next basis is built.
      Normalise<N>(next);
      int next_front = 0;
      new_cost = Cost<N>(next, next_front);
      // Counting the views in front stops a step from lowering the cost merely by pushing the
      // point behind a camera, where its error is no longer added.
      if (next_front >= front && new_cost < cost) {
        for (int c = 0; c < N; ++c) X[c] = next[c];
        front = next_front;
        // Success moves towards plain Gauss-Newton, 1e-3 to 1e-4 for example, and failure
        // multiplies the damping by ten and retries with the same jtj. About nine failures in a
        // row from the start value reach 1e6 and end the refinement.
        lambda = std::max(lambda * 0.1, 1e-9);
        stepped = true;
      } else {
        lambda *= 10.0;
      }
    }
    if (!stepped) return;
    const double gain = cost - new_cost;
    cost = new_cost;
    if (gain <= 1e-6 * cost) return;
  }
}

// Takes X in the local frame that view.p was built for. Dividing by depth comes first, then
// distortion, then the shift to pixels: the steps of Add in reverse, so the result compares with
// the position as measured.
void TrackTriangulation::MeasureErrors(const double* X, bool at_infinity) {
  errors_.assign(views_.size(), kInfinity);
  const int n = at_infinity ? 3 : 4;
  for (size_t i = 0; i < views_.size(); ++i) {
    const View& view = views_[i];
    double p[3];
    for (int r = 0; r < 3; ++r) {
      p[r] = 0.0;
      for (int c = 0; c < n; ++c) p[r] += view.p[r][c] * X[c];
    }
    if (!(p[2] > 0.0)) continue;
    double du, dv, x, y;
    view.camera->Distort(p[0] / p[2], p[1] / p[2], du, dv, true);
    view.camera->CenteredToPixel(du, dv, x, y);
    const double dx = x - view.x, dy = y - view.y;
    errors_[i] = std::sqrt(dx * dx + dy * dy);
  }
}

bool TrackTriangulation::Compute() {
  const size_t n = views_.size();
  errors_.assign(n, kInfinity);
  // A failed run leaves world_[3] at 0, so AtInfinity() is true then as well; the return value has
  // to be checked first.
  world_[0] = world_[1] = world_[2] = world_[3] = 0.0;
  if (n < 2) return false;

  // A frame about the mean centre scaled by the centres' spread keeps the linear system
  // well conditioned whatever the world's units; centres that coincide leave directions.
  vm::Vector3 origin{0.0, 0.0, 0.0};
  for (const View& view : views_) origin = origin + view.camera->GetC();
  origin = origin * (1.0 / double(n));
  double spread = 0.0;
  for (const View& view : views_) {
    spread = std::max(spread, (view.camera->GetC() - origin).Length());
  }
  if (!Finite(origin) || !std::isfinite(spread)) return false;
  // The threshold grows with the distance from the world origin, where rounding of the mean grows
  // too: centres 1e6 mm out count as one when their spread is at most 1e-6 mm.
  const bool one_centre = !(spread > 1e-12 * std::max(1.0, origin.Length()));
  const double scale = one_centre ? 1.0 : spread;
  for (View& view : views_) {
    const PerspectiveCamera& camera = *view.camera;
    const vm::Vector3 rows[3] = {camera.GetH(), camera.GetV(), camera.GetA()};
    // A local point Y stands for origin + scale * Y in the world. Relative to a camera that is
    // scale * Y + (origin - C), so the first three columns carry the scale and the fourth this
    // offset.
    const vm::Vector3 offset = origin - camera.GetC();
    for (int r = 0; r < 3; ++r) {
      view.p[r][0] = rows[r].x * scale;
      view.p[r][1] = rows[r].y * scale;
      view.p[r][2] = rows[r].z * scale;
      view.p[r][3] = one_centre ? 0.0 : rows[r].Dot(offset);
    }
  }

  // The linear start: each observation's two constraints, each scaled to unit length.
  const int dims = one_centre ? 3 : 4;
  double ata[4][4] = {};
  for (const View& view : views_) {
    for (int k = 0; k < 2; ++k) {
      const double m = k == 0 ? view.u : view.v;
      double row[4];
      double length = 0.0;
      for (int c = 0; c < dims; ++c) {
        // From u = p0 / p2 follows u * p2 - p0 = 0, which is linear in X; v gives the second row.
        // Scaling the rows to unit length gives each constraint the same weight.
        row[c] = m * view.p[2][c] - view.p[k][c];
        length += row[c] * row[c];
      }
      if (!(length > 0.0) || !std::isfinite(length)) continue;
      for (int i = 0; i < dims; ++i) {
        for (int j = 0; j < dims; ++j) ata[i][j] += row[i] * row[j] / length;
      }
    }
  }
  double X[4] = {0.0, 0.0, 0.0, 0.0};
  SmallestEigenvector(dims, ata, X);

  // In front of most views.
  auto orient = [&](int columns) {
    size_t in_front = 0;
    for (const View& view : views_) {
      double z = 0.0;
      for (int c = 0; c < columns; ++c) z += view.p[2][c] * X[c];
      in_front += z > 0.0 ? 1 : 0;
    }
    if (2 * in_front < n) {
      for (double& x : X) x = -x;
    }
  };
  orient(dims);
  bool at_infinity = one_centre;
  if (one_centre) {
    Refine<3>(X);
  } else {
    Refine<4>(X);
    // The sign now puts the point in front of at least half the views, so a negative X[3] means a
    // finite point would lie on the opposite side.
    if (X[3] < 0.0) {
      // Beyond infinity: the nearest a point in front can come is the direction.
      X[3] = 0.0;
      // Dropping X[3] shortens the vector, and Refine needs unit length. The depths change with
      // it, so the sign is decided again.
      Normalise<3>(X);
      orient(3);
      Refine<3>(X);
      at_infinity = true;
    }
  }
  if (at_infinity) {
    X[3] = 0.0;
    world_[0] = X[0];
    world_[1] = X[1];
    world_[2] = X[2];
    world_[3] = 0.0;
  } else {
    // Undoes the local frame: X = (0, 0, 0.8, 0.6) with a scale of 300 lies 400 along z from the
    // mean centre.
    const vm::Vector3 point = origin + vm::Vector3{X[0], X[1], X[2]} * (scale / X[3]);
    world_[0] = point.x;
    world_[1] = point.y;
    world_[2] = point.z;
    world_[3] = 1.0;
    // X[3] tiny but positive: the point is far, not at infinity.
    if (!Finite(point)) {
      world_[0] = X[0];
      world_[1] = X[1];
      world_[2] = X[2];
      world_[3] = 0.0;
    }
  }
  MeasureErrors(X, at_infinity);
  return true;
}
