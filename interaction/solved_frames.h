// What each frame of a tracking job holds: the one answer the batch summary, the result
// box, the export question, the quality bar, the timeline and the Status tab share, and
// the one the exports bear out (they write every frame's camera as it is).
//
//   solved                 the final reconstruction (the current feature map's frame
//                          list) holds the frame's camera and the frame carries a
//                          measured error, or the run that made it recorded the frame as
//                          part of it (FIMAGE_FLAG_IN_SOLVE: a reopened project has no
//                          errors until measured, and a frame no point reaches keeps none);
//   other reconstruction   the frame holds an estimated camera that is not part of the
//                          solved path: left from an earlier reconstruction of a
//                          restarted run (another, unaligned frame of reference), or not
//                          yet measured when the run stopped;
//   placeholder            the frame is not solved and holds the start camera every frame
//                          is given for a new solve.
//
// Which of the last two a frame holds is recorded on the frame (FIMAGE_FLAG_HOLDS_*, kept
// with the project): a new solve's start cameras mark every frame a placeholder, and the
// end of a run that tracks or solves records which frames got an estimate (Record), while
// the start pose still tells them exactly. A refinement, a scene transform or a save and
// reopen move cameras but change nothing of what they are, so the words stay. A frame without a
// record (a project of an earlier version) is told by its camera: the start pose
// (CameraTrackingManager:: HoldsInitialCamera) or not.
//
// Reads the map's frame list: interface thread, not while a run changes it (Record: the
// tracking thread, on the run's own frames).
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

  // Records on every frame of the job what it holds after a run that tracked or solved
  // (before any refinement moves the cameras): an estimate when the frame is solved or
  // left the start pose; else the placeholder. An estimate that sits exactly at the start
  // pose (a reconstruction's first camera that nothing moved since) is recorded as the
  // placeholder: the file holds the same camera for both.
  static void Record(CameraTrackingManager& tracker);

 private:
  const CameraTrackingManager& tracker_;
  std::set<const FeatureImage*> solved_;  // CameraTrackingManager::SolvedPathFrames
};

}  // namespace uic
