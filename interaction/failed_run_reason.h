// Why a run that was to solve a camera path solved none, read from what its 2D tracking left
// in the frames (RunFeatureCounts): the one judgement both the batch's summary line and the
// window's result box give, each in its own words.
#pragma once

#include <optional>
#include <string>

#include "interaction/run_feature_counts.h"

namespace uic {

// The features one frame must hand on to the next for a camera path to be solved reliably:
// the key frames' first solve and the resection of every further frame need many more than
// the fewest a pose takes.
inline constexpr int kFollowedFeaturesNeeded = 20;

struct FailedRunReason {
  enum Kind {
    // No frame holds a feature: the frames are too plain, dark or blurred, or masked.
    kNoFeatures,
    // Features were found, but in no frame (or in one frame only) enough to follow, and
    // most of those found were followed: the frames hold too little detail.
    kFewFeatures,
    // Frames hold features (enough, or few of which most are lost), but too few are
    // followed into the next frame: the picture changes too much from frame to frame
    // (noise, flicker, cuts, fast motion).
    kNotFollowed,
    // Features enough were followed from frame to frame, but no camera path was solved from
    // them: the camera moves too little, or only turns.
    kNoCameraPath,
  };
  Kind kind = kNoFeatures;
  int most_features = 0;  // the most features of one frame
  int most_followed = 0;  // the most features of one frame followed into the next
  int needed = kFollowedFeaturesNeeded;
};

// The reason for a run over the counted frames that solved no camera path; none when the
// counts hold no frame (nothing was tracked).
std::optional<FailedRunReason> ExplainFailedRun(const RunFeatureCounts& counts);

// The reason in the batch's words: one sentence without a capital or a full stop, with
// what may cause it and the options that may help ("no feature point was found in the
// frames: ...").
std::string FailedRunText(const FailedRunReason& reason);

}  // namespace uic
