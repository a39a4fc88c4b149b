// What each frame of a tracking job holds: the one answer the batch summary, the result
// box, the export question, the quality bar, the timeline and the Status tab share, and
// the one the exports bear out (they write every frame's camera as it is).
//
//   solved                 the final reconstruction (the current feature map's frame
//                          list) holds the frame's camera and the frame carries a
//                          measured error;
//   other reconstruction   the frame holds an estimated camera that is not part of the
//                          solved path: left from an earlier reconstruction of a
//                          restarted run (another, unaligned frame of reference), or not
//                          yet measured when the run stopped;
//   placeholder            the frame is not solved and holds the start pose every frame
//                          is given for a new solve (CameraTrackingManager::
//                          HoldsInitialCamera), whatever error it once had.
//
// Only the camera, the map's frame list and the features' points decide, so a project
// saved and reopened is classified as it was.
//
// Reads the map's frame list: interface thread, not while a run changes it.
#pragma once

#include <set>
#include <vector>

#include "foundation/runtime/shared_ptr.h"

class CameraTrackingManager;
class FeatureImage;

namespace uic {

class SolvedFrames {
 public:
  enum State { kSolved, kOtherReconstruction, kPlaceholder };

  // How Classify names a frame: by its file number, or by its place in the job's image list
  // (its image index, which the window counts frames by).
  enum Numbering { kFileNumbers, kPlaces };
  // Frames by state, in the order they were given.
  struct Split {
    std::vector<int> solved, other_reconstruction, placeholder;
    size_t Unsolved() const { return other_reconstruction.size() + placeholder.size(); }
  };

  explicit SolvedFrames(CameraTrackingManager& tracker);

  State Of(const FeatureImage& image) const;
  bool IsSolved(const FeatureImage& image) const { return Of(image) == kSolved; }
  // The states of images (null entries skipped).
  Split Classify(const std::vector<SharedPtr<FeatureImage>>& images,
                 Numbering numbering = kFileNumbers) const;

 private:
  const CameraTrackingManager& tracker_;
  std::set<const FeatureImage*> solved_;  // CameraTrackingManager::SolvedPathFrames
};

}  // namespace uic
