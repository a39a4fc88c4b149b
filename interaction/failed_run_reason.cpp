#include "interaction/failed_run_reason.h"

namespace uic {

std::optional<FailedRunReason> ExplainFailedRun(const RunFeatureCounts& counts) {
  if (counts.frames == 0) return std::nullopt;
  FailedRunReason reason;
  reason.most_features = counts.most_features;
  reason.most_followed = counts.most_followed;
  if (counts.frames_with_features == 0) {
    reason.kind = FailedRunReason::kNoFeatures;
  } else if (counts.most_followed >= reason.needed) {
    reason.kind = FailedRunReason::kNoCameraPath;
  } else if (counts.frames_with_features < 2 ||
             (counts.most_features < reason.needed &&
              2 * counts.most_followed >= counts.most_features)) {
    // Too little to follow even where the most was found, and that little mostly followed:
    // the picture lacks detail. A single frame with features has nothing to follow them into.
    reason.kind = FailedRunReason::kFewFeatures;
  } else {
    // Detail enough, lost on the way to the next frame.
    reason.kind = FailedRunReason::kNotFollowed;
  }
  return reason;
}

std::string FailedRunText(const FailedRunReason& reason) {
  const std::string followed = std::to_string(reason.most_followed);
  const std::string needed = std::to_string(reason.needed);
  const char* const plain =
      "the frames may be too plain, too dark or too blurred, or the mask may cover too much of "
      "them (a lower --ft-min-eigenvalue or a higher --ft-corner-count finds more)";
  switch (reason.kind) {
    case FailedRunReason::kNoFeatures:
      return std::string("no feature point was found in the frames: ") + plain;
    case FailedRunReason::kFewFeatures:
      return "too few feature points were found to follow from frame to frame (at most " +
             std::to_string(reason.most_features) + " in a frame, " + needed + " needed): " + plain;
    case FailedRunReason::kNotFollowed:
      return "feature points were found (up to " + std::to_string(reason.most_features) +
             " in a frame), but too few could be followed from frame to frame (at most " +
             followed + " in a frame, " + needed +
             " needed): the picture may change too much from one frame to the next (noise or "
             "grain, flicker, a cut or very fast motion)";
    case FailedRunReason::kNoCameraPath:
      return "feature points were followed from frame to frame (up to " + followed +
             " in a frame), but no camera path could be solved from them: the camera may move "
             "too little, or only turn (a camera on a tripod is solved with --est-method=pan)";
  }
  return {};
}

}  // namespace uic
