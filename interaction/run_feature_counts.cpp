/*
 * Reduces a job's images to frame totals and per-image maxima in one pass; an empty list gives
 * zeros.
 */
#include "interaction/run_feature_counts.h"

#include <algorithm>

#include "foundation/tracks/feature_point.h"

namespace uic {

RunFeatureCounts CountRunFeatures(const std::vector<SharedPtr<FeatureImage>>& images) {
  RunFeatureCounts counts;
  for (const SharedPtr<FeatureImage>& image : images) {
    if (!image) continue;
    ++counts.frames;
    int features = 0;
    int followed = 0;
    for (const FeatureImage::FeatureList* list : {&image->GetFPoints2D(), &image->GetAnchors()}) {
      for (const SharedPtr<FeaturePoint2D>& feature : *list) {
        if (!feature) continue;
        ++features;
        if (feature->GetSuccessor()) ++followed;
      }
    }
    if (features > 0) ++counts.frames_with_features;
    // The two maxima are taken separately, so they may come from different images: most features
    // in one, most followed in another.
    counts.most_features = std::max(counts.most_features, features);
    counts.most_followed = std::max(counts.most_followed, followed);
  }
  return counts;
}

}  // namespace uic
