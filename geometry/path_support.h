// PathSupport: how much of all the tracks a set of cameras explains. Every track through
// the frames (features linked frame to frame) is triangulated with the frames' cameras
// held fixed (a point at infinity where the cameras share one centre), and each of its
// observations counts as explained when it reprojects within the limit.
//
// A solve's own RMSE is taken over the points it kept, so a wrong path that dropped the
// tracks it cannot explain still looks good; this measure is taken over all the tracks, the
// same for any two paths of one shot, and so tells a right path from a wrong one.
//
// Reads the frames' cameras and features only; takes no lock (between runs, or on the
// tracking thread that owns them).
#pragma once

#include <vector>

#include "features/feature_image.h"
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

// The support of the frames' cameras (null frames skipped). limit_px: the reprojection
// error (pixels) within which an observation counts as explained.
PathSupport MeasurePathSupport(const std::vector<SharedPtr<FeatureImage>>& frames, double limit_px);
