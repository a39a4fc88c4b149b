// PathSpread: how closely a free-motion solve's tracks fix its camera path, from the
// curvature of the reprojection error at the solution: the Gauss-Newton covariance
// sigma^2 (J^T J)^-1 of the cameras once the points are eliminated, with the gauge held by
// the first camera (its turn and centre) and by one coordinate of the centre farthest from
// it (the scale), the scale's own direction then taken out. A small travel seen against
// points at similar depths leaves a path its tracks hardly fix: the minimum a solve finds
// then lies as far from the true path as this spread says, whatever its RMSE.
//
// The model is the pinhole without distortion, one focal length for every camera; the
// figure is a nominal one (tracker errors are correlated) to be read against limits
// measured on shots with known paths.
#pragma once

#include <limits>
#include <vector>

#include "foundation/numeric/fixed_vector.h"

struct PathSpreadCamera {
  vm::Vector3 centre;
  vm::Vector3 rows[3];   // world to camera: right, down, along the view (depth)
  double focal_x = 0.0;  // focal length in pixels, across and down
  double focal_y = 0.0;
};

struct PathSpreadObservation {
  int camera = 0;  // index into the cameras
  int point = 0;   // index into the points
  // The feature's position less the point's projection, in pixels (across, down).
  double residual[2] = {0.0, 0.0};
};

struct PathSpread {
  // The root mean square, over the cameras after the first, of a centre's standard
  // deviation (the scene's units) with the path's scale left free; infinity where the
  // tracks do not fix the cameras at all (a singular system, fewer than two cameras
  // with a travelled path).
  double centre = std::numeric_limits<double>::infinity();
  // centre over the path's length (the sum of its steps); infinity for a path of no length.
  double relative = std::numeric_limits<double>::infinity();
  // Standard deviation of the log focal length (about the relative one).
  double focal = std::numeric_limits<double>::infinity();
  // The same read off the residuals, each track's taken together (the sandwich
  // (J^T J)^-1 (sum over tracks of g g^T) (J^T J)^-1, g a track's gradient): a tracker's
  // errors that run alike along a track count as one error, not as many.
  double focal_by_track = std::numeric_limits<double>::infinity();
};

// sigma: the standard deviation of a feature coordinate in pixels (both x and y); 0 (a
// perfect fit) leaves no spread where the tracks fix the cameras, negative or NaN none at all.
// Observations behind their camera or naming a camera or point out of range are skipped;
// a point seen by fewer than two cameras adds nothing.
PathSpread MeasurePathSpread(const std::vector<PathSpreadCamera>& cameras,
                             const std::vector<vm::Vector3>& points,
                             const std::vector<PathSpreadObservation>& observations, double sigma);
