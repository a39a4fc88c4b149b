#include "interaction/solved_frames.h"

#include "features/feature_image.h"
#include "tracking/job/camera_tracking_manager.h"

namespace uic {

SolvedFrames::SolvedFrames(CameraTrackingManager& tracker)
    : tracker_(tracker), solved_(tracker.SolvedPathFrames()) {}

SolvedFrames::State SolvedFrames::Of(const FeatureImage& image) const {
  if (solved_.count(&image) != 0) return kSolved;
  // Anything else is told by the camera the frame holds, as the exports write it: an error
  // measured once says nothing of a camera reset since (a restart, a new Track), and the
  // error is not stored with a project.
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

}  // namespace uic
