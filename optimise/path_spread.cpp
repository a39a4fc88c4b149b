#include "optimise/path_spread.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <utility>

#include "foundation/numeric/fixed_matrix.h"
#include "foundation/numeric/linear_solver.h"
#include "geometry/triangulation_multi_view.h"

namespace {

constexpr int kCameraParameters = 7;  // turn (3), centre (3), log focal length

// One observation's derivatives of the pixel position: by the camera's local parameters
// and by the point.
struct Derivatives {
  double camera[2][kCameraParameters];
  double point[2][3];
};

bool Differentiate(const PathSpreadCamera& camera, const vm::Vector3& point, Derivatives* out) {
  const vm::Vector3 d = point - camera.centre;
  const double x = camera.rows[0].Dot(d), y = camera.rows[1].Dot(d), z = camera.rows[2].Dot(d);
  if (!(z > 0.0)) return false;
  // d pixel / d camera coordinates.
  const double a[2][3] = {{camera.focal_x / z, 0.0, -camera.focal_x * x / (z * z)},
                          {0.0, camera.focal_y / z, -camera.focal_y * y / (z * z)}};
  for (int r = 0; r < 2; ++r) {
    // By the point: a R; by the centre: -a R.
    for (int c = 0; c < 3; ++c) {
      double s = 0.0;
      for (int k = 0; k < 3; ++k) s += a[r][k] * camera.rows[k][c];
      out->point[r][c] = s;
      out->camera[r][3 + c] = -s;
    }
    // A small turn w moves the camera coordinates by w x p = -[p]x w.
    const double p[3] = {x, y, z};
    const double cross[3][3] = {{0.0, p[2], -p[1]}, {-p[2], 0.0, p[0]}, {p[1], -p[0], 0.0}};
    for (int c = 0; c < 3; ++c) {
      double s = 0.0;
      for (int k = 0; k < 3; ++k) s += a[r][k] * cross[k][c];
      out->camera[r][c] = s;
    }
  }
  out->camera[0][6] = camera.focal_x * x / z;
  out->camera[1][6] = camera.focal_y * y / z;
  return true;
}

}  // namespace

PathSpread MeasurePathSpread(const std::vector<PathSpreadCamera>& cameras,
                             const std::vector<vm::Vector3>& points,
                             const std::vector<PathSpreadObservation>& observations, double sigma) {
  PathSpread result;
  const int n = static_cast<int>(cameras.size());
  if (n < 2 || !(sigma >= 0.0)) return result;

  // The scale is held by the largest coordinate of the centre farthest from the first.
  int far_camera = 0;
  double far = 0.0;
  for (int i = 1; i < n; ++i) {
    const double d = (cameras[size_t(i)].centre - cameras[0].centre).Length();
    if (d > far) {
      far = d;
      far_camera = i;
    }
  }
  if (!(far > 0.0) || !std::isfinite(far)) return result;
  const vm::Vector3 far_step = cameras[size_t(far_camera)].centre - cameras[0].centre;
  int far_axis = 0;
  for (int c = 1; c < 3; ++c) {
    if (std::fabs(far_step[c]) > std::fabs(far_step[far_axis])) far_axis = c;
  }

  // Unknowns: turn and centre of every camera after the first, then the focal length.
  const int focal_index = 6 * (n - 1);
  const int size = focal_index + 1;
  auto index = [&](int camera, int parameter) {
    if (parameter == 6) return focal_index;
    return camera == 0 ? -1 : 6 * (camera - 1) + parameter;
  };
  std::vector<double> normal(size_t(size) * size_t(size), 0.0);
  auto at = [&](int r, int c) -> double& { return normal[size_t(r) * size_t(size) + size_t(c)]; };

  std::vector<size_t> order;
  order.reserve(observations.size());
  for (size_t i = 0; i < observations.size(); ++i) {
    const PathSpreadObservation& o = observations[i];
    if (o.camera < 0 || o.camera >= n || o.point < 0 || size_t(o.point) >= points.size()) continue;
    order.push_back(i);
  }
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return observations[a].point < observations[b].point;
  });

  std::vector<Derivatives> seen;
  std::vector<int> seen_camera;
  std::vector<const double*> seen_residual;
  // Each track's gradient by the cameras' unknowns, the point eliminated: index, value.
  std::vector<std::vector<std::pair<int, double>>> gradients;
  std::vector<std::array<double, kCameraParameters * 3>> w;  // camera^T point, per observation
  for (size_t begin = 0; begin < order.size();) {
    const int point = observations[order[begin]].point;
    size_t end = begin;
    while (end < order.size() && observations[order[end]].point == point) ++end;
    seen.clear();
    seen_camera.clear();
    seen_residual.clear();
    for (size_t k = begin; k < end; ++k) {
      const PathSpreadObservation& o = observations[order[k]];
      Derivatives d;
      if (!Differentiate(cameras[size_t(o.camera)], points[size_t(point)], &d)) continue;
      seen.push_back(d);
      seen_camera.push_back(o.camera);
      seen_residual.push_back(o.residual);
    }
    begin = end;
    if (seen.size() < 2) continue;  // a point seen once fixes nothing of the cameras
    Matrix3x3 v{};
    w.assign(seen.size(), {});
    for (size_t k = 0; k < seen.size(); ++k) {
      const Derivatives& d = seen[k];
      for (int r = 0; r < 2; ++r) {
        for (int i = 0; i < 3; ++i) {
          for (int j = 0; j < 3; ++j) v[i][j] += d.point[r][i] * d.point[r][j];
          for (int p = 0; p < kCameraParameters; ++p) {
            w[k][size_t(p * 3 + i)] += d.camera[r][p] * d.point[r][i];
          }
        }
      }
    }
    // A point its cameras do not fix (seen along one line) gives nothing to the cameras.
    Matrix3x3 vi;
    if (!InvertSymmetric3x3(v, vi) || !std::isfinite(vi[0][0] + vi[1][1] + vi[2][2])) continue;
    // g = sum J_c^T r - W V^-1 sum J_p^T r: the point's own gradient (nought where it is
    // triangulated to its least error) is taken out as the elimination takes the point.
    double point_gradient[3] = {0.0, 0.0, 0.0};
    for (size_t k = 0; k < seen.size(); ++k) {
      for (int r = 0; r < 2; ++r) {
        for (int i = 0; i < 3; ++i) point_gradient[i] += seen[k].point[r][i] * seen_residual[k][r];
      }
    }
    double moved[3];
    for (int i = 0; i < 3; ++i) {
      moved[i] = vi[i][0] * point_gradient[0] + vi[i][1] * point_gradient[1] +
                 vi[i][2] * point_gradient[2];
    }
    std::vector<std::pair<int, double>>& gradient = gradients.emplace_back();
    for (size_t k = 0; k < seen.size(); ++k) {
      for (int p = 0; p < kCameraParameters; ++p) {
        const int gp = index(seen_camera[k], p);
        if (gp < 0) continue;
        double g = 0.0;
        for (int r = 0; r < 2; ++r) g += seen[k].camera[r][p] * seen_residual[k][r];
        for (int i = 0; i < 3; ++i) g -= w[k][size_t(p * 3 + i)] * moved[i];
        gradient.emplace_back(gp, g);
      }
    }
    for (size_t k = 0; k < seen.size(); ++k) {
      const Derivatives& d = seen[k];
      // The camera's own block.
      for (int p = 0; p < kCameraParameters; ++p) {
        const int gp = index(seen_camera[k], p);
        if (gp < 0) continue;
        for (int q = 0; q < kCameraParameters; ++q) {
          const int gq = index(seen_camera[k], q);
          if (gq < 0) continue;
          at(gp, gq) += d.camera[0][p] * d.camera[0][q] + d.camera[1][p] * d.camera[1][q];
        }
      }
      // Less what the point takes: W_k V^-1 W_l^T for every pair of its observations.
      double wv[kCameraParameters][3];
      for (int p = 0; p < kCameraParameters; ++p) {
        for (int j = 0; j < 3; ++j) {
          double s = 0.0;
          for (int i = 0; i < 3; ++i) s += w[k][size_t(p * 3 + i)] * vi[i][j];
          wv[p][j] = s;
        }
      }
      for (size_t l = 0; l < seen.size(); ++l) {
        for (int p = 0; p < kCameraParameters; ++p) {
          const int gp = index(seen_camera[k], p);
          if (gp < 0) continue;
          for (int q = 0; q < kCameraParameters; ++q) {
            const int gq = index(seen_camera[l], q);
            if (gq < 0) continue;
            double s = 0.0;
            for (int j = 0; j < 3; ++j) s += wv[p][j] * w[l][size_t(q * 3 + j)];
            at(gp, gq) -= s;
          }
        }
      }
    }
  }

  // Hold the scale's coordinate: its row and column out of the system (a unit pivot).
  const int held = index(far_camera, 3 + far_axis);
  for (int k = 0; k < size; ++k) at(held, k) = at(k, held) = 0.0;
  for (int r = 0; r < size; ++r) {
    if (r != held && !(at(r, r) > 0.0)) return result;
  }
  at(held, held) = 1.0;
  if (!SweepInvertSymmetric(normal.data(), size_t(size), size)) return result;
  auto covariance = [&](int r, int c) {
    return r == held || c == held ? 0.0 : sigma * sigma * at(r, c);
  };

  // The centres' variance less its part along the scale's direction (each centre's step
  // from the first), which the held coordinate only fixes by convention.
  std::vector<int> centre_index;
  std::vector<double> scale_direction;
  double scale_norm = 0.0;
  for (int i = 1; i < n; ++i) {
    const vm::Vector3 step = cameras[size_t(i)].centre - cameras[0].centre;
    for (int c = 0; c < 3; ++c) {
      centre_index.push_back(index(i, 3 + c));
      scale_direction.push_back(step[c]);
      scale_norm += step[c] * step[c];
    }
  }
  double trace = 0.0, along = 0.0;
  for (size_t a = 0; a < centre_index.size(); ++a) {
    trace += covariance(centre_index[a], centre_index[a]);
    for (size_t b = 0; b < centre_index.size(); ++b) {
      along +=
          scale_direction[a] * covariance(centre_index[a], centre_index[b]) * scale_direction[b];
    }
  }
  const double shape = std::max(0.0, trace - along / scale_norm);
  if (!std::isfinite(shape)) return result;
  result.centre = std::sqrt(shape / double(n - 1));
  double length = 0.0;
  for (int i = 1; i < n; ++i) {
    length += (cameras[size_t(i)].centre - cameras[size_t(i - 1)].centre).Length();
  }
  if (length > 0.0) result.relative = result.centre / length;
  const double focal = covariance(focal_index, focal_index);
  if (focal >= 0.0 && std::isfinite(focal)) result.focal = std::sqrt(focal);
  // a^T M a with a the focal length's column of the inverse.
  double by_track = 0.0;
  for (const std::vector<std::pair<int, double>>& gradient : gradients) {
    double s = 0.0;
    for (const auto& [k, g] : gradient) {
      if (k != held) s += at(k, focal_index) * g;
    }
    by_track += s * s;
  }
  if (std::isfinite(by_track)) result.focal_by_track = std::sqrt(by_track);
  return result;
}
