// TrackTriangulation: one scene point from its observations in views whose cameras are
// held fixed, as a homogeneous point, so that views sharing one centre (a rotation-only
// path) give a point at infinity, a direction, instead of failing; with the reprojection
// error of every observation through each camera's own projection.
//
// Observations are pixel positions as measured (lens distortion in them); the camera's
// distortion is removed once per observation. The point is the linear solution (the
// smallest singular vector of the stacked constraints, in a frame about the views' mean
// centre scaled by their spread) refined by a few damped Gauss-Newton steps on the squared
// pixel errors (undistorted) in the tangent space of the unit homogeneous vector; a step is
// taken only when it lowers the error and keeps as many observations in front.
//
// Orientation: the point's sign puts it in front of most views. A point that would lie
// beyond infinity (behind the views when its homogeneous scale is taken as positive) is
// put at infinity and refined as a direction: a path cannot explain it as a point in front.
//
// The errors are the lengths of the 2D residuals as ProjectPoint measures them (the
// camera's distortion applied, pixels): at a solved map's own point they are ImageListMSE's
// residuals (whose mean square per coordinate is half the mean of these squared). An
// observation behind its camera has error +infinity.
//
// One object serves many points: Reset, add, Compute, read. Buffers never shrink. Not for
// concurrent use; keep one object per thread. The cameras must outlive the reads.
#pragma once

#include <cstddef>
#include <vector>

#include "foundation/camera/perspective_camera.h"

class TrackTriangulation {
 public:
  // Drops the observations and the result; keeps the buffers.
  void Reset();
  // Appends the pixel position (x, y) seen by camera.
  void Add(const PerspectiveCamera& camera, double x, double y);
  size_t Size() const { return views_.size(); }

  // Triangulates. False with fewer than two observations (the errors are then +infinity).
  bool Compute();
  // After a successful Compute: (x, y, z, 1), the point in world coordinates (mm), or
  // (x, y, z, 0) for a point at infinity, (x, y, z) its unit direction.
  const double* Point() const { return world_; }
  bool AtInfinity() const { return world_[3] == 0.0; }
  // The reprojection error of observation i in pixels (+infinity behind its camera or
  // without a result).
  double Error(size_t i) const { return errors_[i]; }

 private:
  struct View {
    const PerspectiveCamera* camera;
    double x, y;     // as measured, pixels
    double u, v;     // undistorted, pixels about the image centre
    double p[3][4];  // projection in the local frame
  };

  template <int N>
  double Cost(const double* X, int& in_front) const;
  template <int N>
  void Refine(double* X) const;
  void MeasureErrors(const double* X, bool at_infinity);

  std::vector<View> views_;
  std::vector<double> errors_;
  double world_[4] = {0.0, 0.0, 0.0, 0.0};
};
