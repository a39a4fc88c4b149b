// PathSupport: how much of all the tracks a set of cameras explains. Every track through
// the frames (features linked frame to frame) is triangulated with the frames' cameras
// held fixed (TrackTriangulation: a point at infinity where the cameras share one centre),
// and each of its observations counts as explained when it reprojects within the limit.
//
// A solve's own RMSE is taken over the points it kept, so a wrong path that dropped the
// tracks it cannot explain still looks good; this measure is taken over all the tracks, the
// same for any two paths of one shot, and so tells a right path from a wrong one.
//
// Which observations: those of the features (not the anchors) of the frames, in pixels as
// measured, each through its frame's own projection, lens distortion included, as
// ImageListMSE projects (rmse_explained is the rms of the residual's length, sqrt(2) times
// a per-coordinate rmse). A track is the chain of
// links; it counts once however many of the frames it passes and wherever it starts (a
// track may leave the frames and come back: its observations in the frames are one
// track). Null frames and frames without a usable camera (a non-finite centre or axis,
// or axes that span no image) are skipped as if absent.
//
// Tracks seen in one frame are ignored. A track seen in exactly two frames is counted:
// it is degenerate, the point takes three of its four measurements, so it only tests the
// epipolar geometry (with one centre: whether the two rays agree on a direction) and is
// easier to explain than a longer track; a wrong path still fails it when it bends the
// epipolar lines.
//
// An observation behind its camera is not explained and counts the cap in mean_all.
//
// Reads the frames' cameras and features only; takes no lock (between runs, or on the
// tracking thread that owns them). Tracks are measured on the worker pool
// (WorkerPool::ParallelFor); the result does not depend on the number of threads.
#pragma once

#include <vector>

#include "features/feature_image.h"
#include "foundation/camera/perspective_camera.h"
#include "foundation/runtime/shared_ptr.h"

struct PathSupport {
  long tracks = 0;               // tracks seen in at least two of the frames
  long observations = 0;         // their observations in the frames
  long explained = 0;            // of those, observations within the limit
  double rmse_explained = -1.0;  // pixels, over the explained observations; -1 without any
  double mean_all = -1.0;        // pixels, mean error over all observations (each capped at 10 x
                                 // the limit, so one lost track does not rule); -1 without any
  double Share() const { return observations > 0 ? double(explained) / double(observations) : 0.0; }
};

// The support of the frames' cameras (null frames skipped). Every frame's camera counts as
// it stands, solved or not: leave frames without a solved camera out (or use the form
// below with null for them). limit_px: the reprojection error (pixels) within which an
// observation counts as explained; a limit that is not a positive number measures nothing.
PathSupport MeasurePathSupport(const std::vector<SharedPtr<FeatureImage>>& frames, double limit_px);

// The same with other cameras held fixed: cameras[i] stands for frame i's own camera (a
// null entry leaves the frame out), so two paths can be compared on one shot's tracks
// without writing either into the frames. Its size must equal the frames'; otherwise
// nothing is measured.
PathSupport MeasurePathSupport(const std::vector<SharedPtr<FeatureImage>>& frames,
                               const std::vector<const PerspectiveCamera*>& cameras,
                               double limit_px);
