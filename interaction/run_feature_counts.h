// What a run's 2D tracking left in the job's frames, counted once the run has ended: the
// window says from it why a run solved no camera path (too few features followed from
// frame to frame, or features enough but no camera path from them).
#pragma once

#include <vector>

#include "features/feature_image.h"
#include "foundation/runtime/shared_ptr.h"

namespace uic {

struct RunFeatureCounts {
  int frames = 0;                // images of the job
  int frames_with_features = 0;  // images holding at least one feature or anchor
  int most_features = 0;         // the most features and anchors of one image
  // The most features and anchors of one image that are linked on into the next frame.
  int most_followed = 0;
};

// Counts the features and anchors of images (null entries skipped).
RunFeatureCounts CountRunFeatures(const std::vector<SharedPtr<FeatureImage>>& images);

}  // namespace uic
