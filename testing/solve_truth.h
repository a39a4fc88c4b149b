// The yardstick of the solve benchmark (bench/solve: solve_compare, solve_stages) and of
// the solve tests: the true cameras of a rendered sequence (kx_render_sequence's and
// path_traced_shot.py's cameras.txt) and the errors of a solved camera path against them.
//
// cameras.txt: a comment line "# frame fx fy cx cy k1 R00..R22 Cx Cy Cz; WxH kind", then
// one line per frame with those fields: K in pixels (pixel centres on integers), k1 the
// radial distortion x_d = x_u (1 + k1 r_u²) in coordinates normalised by the focal length,
// R world to camera (rows: the image right, down and forward axes), C the centre.
//
// The solved world is aligned to the true one by a similarity (centres, Umeyama) and, for
// the orientations, by the rotation that fits the camera rotations best; a tripod shot
// (all true centres equal) has no centre figures.
#pragma once

#include <Eigen/Dense>
#include <Eigen/SVD>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace solve_bench {

struct Cam {
  Eigen::Matrix3d R;  // world to camera: rows are the image right, down and forward axes
  Eigen::Vector3d C;  // centre
  double focal = 0;   // pixels (horizontal)
  // The true cameras' further intrinsics (pixels); solved paths leave them 0.
  double fy = 0, cx = 0, cy = 0, k1 = 0;
};
using Path = std::map<int, Cam>;  // by frame number

inline bool ReadTruth(const std::string& path, Path* out) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    int frame;
    double fx;
    Cam cam;
    s >> frame >> fx >> cam.fy >> cam.cx >> cam.cy >> cam.k1;
    for (int i = 0; i < 9; ++i) s >> cam.R(i / 3, i % 3);
    s >> cam.C.x() >> cam.C.y() >> cam.C.z();
    if (!s) return false;
    cam.focal = fx;
    (*out)[frame] = cam;
  }
  return !out->empty();
}

// kalvex's text export (--export-text): per frame "#timeindex N", then one line of H0 V0 A
// (the camera's right, down and forward axes: the rows of R), C, focal length (mm), field
// of view and film back width and height (mm). False when it holds no camera.
inline bool ReadTextExport(const std::string& path, Path* out) {
  std::ifstream in(path);
  std::string line;
  int frame = -1;
  while (std::getline(in, line)) {
    if (line.rfind("#timeindex ", 0) == 0) {
      frame = std::atoi(line.c_str() + 11);
      continue;
    }
    if (line.empty() || line[0] == '#' || frame < 0) continue;
    std::istringstream s(line);
    double v[16];
    for (double& x : v) s >> x;
    if (!s) return false;
    Cam cam;
    cam.R << v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8];
    cam.C << v[9], v[10], v[11];
    cam.focal = v[14] > 0 ? v[12] / v[14] : 0;
    (*out)[frame] = cam;
    frame = -1;
  }
  return !out->empty();
}

// The rotation Q (solved world to true world) that fits true R_k ≈ solved R_k · Qᵀ best.
inline Eigen::Matrix3d FitRotation(const std::vector<const Cam*>& truth,
                                   const std::vector<const Cam*>& solved) {
  Eigen::Matrix3d M = Eigen::Matrix3d::Zero();
  for (size_t i = 0; i < truth.size(); ++i) M += truth[i]->R.transpose() * solved[i]->R;
  Eigen::JacobiSVD<Eigen::Matrix3d> svd(M, Eigen::ComputeFullU | Eigen::ComputeFullV);
  Eigen::Matrix3d D = Eigen::Matrix3d::Identity();
  if ((svd.matrixU() * svd.matrixV().transpose()).determinant() < 0) D(2, 2) = -1;
  return svd.matrixU() * D * svd.matrixV().transpose();
}

// The rotation angle of R; atan2 of sine and cosine stays exact for small angles.
inline double AngleDeg(const Eigen::Matrix3d& R) {
  const Eigen::Vector3d axis(R(2, 1) - R(1, 2), R(0, 2) - R(2, 0), R(1, 0) - R(0, 1));
  return std::atan2(0.5 * axis.norm(), 0.5 * (R.trace() - 1.0)) * 180.0 / M_PI;
}

// The errors of a solved path over the frames it shares with the truth.
struct PathErrors {
  size_t frames = 0;                                // solved frames with a true camera
  bool has_centres = false;                         // false for a tripod shot (no true path length)
  double centre_rms = 0, centre_max = 0;            // % of the true path length
  double rot_rms = 0, rot_max = 0, rot_median = 0;  // degrees
  double focal_mean = 0, focal_max = 0;             // |error| in %
  double focal_signed = 0;                          // mean signed error in %
  double fov_mean = 0, fov_max = 0;                 // horizontal field of view, |error| in %
};

// False when fewer than two solved frames have a true camera (out->frames says how many).
inline bool MeasurePath(const Path& truth, const Path& solved, PathErrors* out) {
  std::vector<const Cam*> t, s;
  for (const auto& [frame, cam] : solved) {
    auto it = truth.find(frame);
    if (it == truth.end()) continue;
    t.push_back(&it->second);
    s.push_back(&cam);
  }
  PathErrors e;
  e.frames = t.size();
  if (t.size() < 2) {
    *out = e;
    return false;
  }
  double path_length = 0;
  for (auto it = truth.begin(); std::next(it) != truth.end(); ++it) {
    path_length += (std::next(it)->second.C - it->second.C).norm();
  }
  const Eigen::Matrix3d Q = FitRotation(t, s);
  std::vector<double> angles;
  for (size_t i = 0; i < t.size(); ++i) {
    const double a = AngleDeg(t[i]->R * (s[i]->R * Q.transpose()).transpose());
    angles.push_back(a);
    e.rot_rms += a * a;
    e.rot_max = std::max(e.rot_max, a);
    const double f = (s[i]->focal - t[i]->focal) / t[i]->focal * 100.0;
    e.focal_signed += f;
    e.focal_mean += std::abs(f);
    e.focal_max = std::max(e.focal_max, std::abs(f));
    // The true principal point lies in the middle of the frame, pixel centres on integers.
    const double half_width = t[i]->cx + 0.5;
    if (half_width > 0.5 && s[i]->focal > 0) {
      const double v =
          std::abs(std::atan(half_width / s[i]->focal) / std::atan(half_width / t[i]->focal) -
                   1.0) *
          100.0;
      e.fov_mean += v;
      e.fov_max = std::max(e.fov_max, v);
    }
  }
  e.rot_rms = std::sqrt(e.rot_rms / double(t.size()));
  std::sort(angles.begin(), angles.end());
  const size_t n = angles.size();
  e.rot_median = n % 2 ? angles[n / 2] : 0.5 * (angles[n / 2 - 1] + angles[n / 2]);
  e.focal_mean /= double(t.size());
  e.fov_mean /= double(t.size());
  e.focal_signed /= double(t.size());

  if (path_length > 1e-9) {
    Eigen::Matrix3Xd from(3, t.size()), to(3, t.size());
    for (size_t i = 0; i < t.size(); ++i) {
      from.col(Eigen::Index(i)) = s[i]->C;
      to.col(Eigen::Index(i)) = t[i]->C;
    }
    // Solved centres at one position (a rotation-only export) have no scale to fit:
    // the best similarity shrinks them onto the true centres' mean, so the error is the
    // whole travel, not the NaN Umeyama gives for zero spread.
    const Eigen::Vector3d mean = from.rowwise().mean();
    const double spread = (from.colwise() - mean).colwise().norm().maxCoeff();
    Eigen::Matrix4d T = Eigen::Matrix4d::Identity();
    if (spread > 1e-12 * std::max(1.0, mean.norm())) {
      T = Eigen::umeyama(from, to, true);
    } else {
      T.topLeftCorner<3, 3>().setZero();
      T.topRightCorner<3, 1>() = to.rowwise().mean();
    }
    double rms = 0;
    for (size_t i = 0; i < t.size(); ++i) {
      const Eigen::Vector3d c = T.topLeftCorner<3, 3>() * s[i]->C + T.topRightCorner<3, 1>();
      const double d = (c - t[i]->C).norm() / path_length * 100.0;
      rms += d * d;
      e.centre_max = std::max(e.centre_max, d);
    }
    e.centre_rms = std::sqrt(rms / double(t.size()));
    e.has_centres = true;
  }
  *out = e;
  return true;
}

// A right path: every true frame solved, no camera turned more than kRightTurnDegrees
// off (640×360 frames of a fast sideways pan fix the turn only to 1–2 degrees: the truth
// and a peer's answer fit them alike), the field of view within kRightFovPercent and, where
// the camera travels, every centre within kRightCentrePercent of the path's length.
constexpr double kRightTurnDegrees = 2.0, kRightFovPercent = 3.0, kRightCentrePercent = 10.0;
inline bool RightPath(const PathErrors& e, size_t truth_frames) {
  return e.frames == truth_frames && e.rot_max <= kRightTurnDegrees &&
         e.fov_max <= kRightFovPercent && (!e.has_centres || e.centre_max <= kRightCentrePercent);
}

}  // namespace solve_bench
