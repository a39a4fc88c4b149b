#include "interaction/solved_frames.h"

#include "features/feature_image.h"
#include "foundation/tracks/feature_flags.h"
#include "tracking/job/camera_tracking_manager.h"
#include "tracking/maps/feature_map.h"

namespace uic {

SolvedFrames::SolvedFrames(CameraTrackingManager& tracker)
    : tracker_(tracker), solved_(tracker.SolvedPathFrames()) {
  // A project keeps no measured errors: a reopened solve's frame that no point of the solve
  // reaches any more (a turn that fits no tracks keeps few) has none, yet the run recorded it
  // as the solve's, and the exports hold its camera as such.
  if (const SharedPtr<FeatureMap> map = tracker.GetFeatureMap()) {
    for (const SharedPtr<FeatureImage>& image : map->GetFImageList()) {
      if (image && image->TestFlags(FIMAGE_FLAG_IN_SOLVE)) solved_.insert(image.Get());
    }
  }
}

SolvedFrames::State SolvedFrames::Of(const FeatureImage& image) const {
  if (solved_.count(&image) != 0) return kSolved;
  if (image.TestFlags(FIMAGE_FLAG_HOLDS_ESTIMATE)) return kOtherReconstruction;
  if (image.TestFlags(FIMAGE_FLAG_HOLDS_PLACEHOLDER)) return kPlaceholder;
  // Not recorded: told by the camera the frame holds, as the exports write it (an error
  // measured once says nothing of a camera reset since, and it is not stored).
  if (tracker_.GetInitCamera() == nullptr) {
    return image.GetMeanSquaredError() >= 0.0 ? kOtherReconstruction : kPlaceholder;
  }
  return tracker_.HoldsInitialCamera(image) ? kPlaceholder : kOtherReconstruction;
}

SolvedFrames::Split SolvedFrames::Classify(const std::vector<SharedPtr<FeatureImage>>& images,
                                           Numbering numbering) const {
  Split split;
  for (const SharedPtr<FeatureImage>& image : images) {
    if (!image) continue;
    const int number = numbering == kPlaces ? image->GetImageIndex() : image->GetFileIndex();
    switch (Of(*image)) {
      case kSolved:
        split.solved.push_back(number);
        break;
      case kOtherReconstruction:
        split.other_reconstruction.push_back(number);
        break;
      case kPlaceholder:
        split.placeholder.push_back(number);
        break;
    }
  }
  return split;
}

void SolvedFrames::Record(CameraTrackingManager& tracker) {
  const std::set<const FeatureImage*> solved = tracker.SolvedPathFrames();
  const SharedPtr<FeatureMap> map = tracker.GetFeatureMap();
  const bool rotation_only = map && map->RotationOnlyResult();
  for (const SharedPtr<FeatureImage>& image : tracker.GetImageList()) {
    if (!image) continue;
    // The start pose is compared only here, right after the run, when a placeholder is
    // still a copy of the start camera bit for bit: a refinement moves it by rounding, and a
    // reopened project's start camera is its first frame's.
    const bool estimate = solved.count(image.Get()) != 0 || !tracker.HoldsInitialCamera(*image);
    image->ClearFlags(estimate ? FIMAGE_FLAG_HOLDS_PLACEHOLDER : FIMAGE_FLAG_HOLDS_ESTIMATE);
    image->SetFlags(estimate ? FIMAGE_FLAG_HOLDS_ESTIMATE : FIMAGE_FLAG_HOLDS_PLACEHOLDER);
    const bool in_solve = solved.count(image.Get()) != 0;
    image->ClearFlags(FIMAGE_FLAG_IN_SOLVE | FIMAGE_FLAG_ROTATION_ONLY_SOLVE);
    if (in_solve) {
      image->SetFlags(rotation_only ? FIMAGE_FLAG_IN_SOLVE | FIMAGE_FLAG_ROTATION_ONLY_SOLVE
                                    : FIMAGE_FLAG_IN_SOLVE);
    }
  }
}

}  // namespace uic
