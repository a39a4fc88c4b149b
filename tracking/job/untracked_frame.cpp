/*
 * Judges from counts of followed features whether a frame, or the few frames a reconstruction
 * started from, should be left out, and takes back a tracking step. The judgements only read
 * counts gathered by the caller and compare shares by multiplying, so no division rounds a
 * borderline case. UnfollowFrame alone changes state: it rewinds what the step left on the earlier
 * frame's features before it clears the frame itself.
 */
#include "tracking/job/untracked_frame.h"

#include "features/affine_feature_attribute.h"
#include "features/feature_image.h"
#include "foundation/tracks/feature_correspondence.h"
#include "foundation/tracks/feature_flags.h"

bool LostAlmostEveryTrack(const FollowCounts& counts) {
  // Without the first test, 0 features would pass as lost, since 0 <= 0.
  return counts.features > 0 && 10 * counts.into <= counts.features;
}

bool GoesOn(int features, int found) {
  return found >= kMinFollowed && 4 * found >= features;
}

bool KeepsTracksOver(int features, int found) {
  // The share is strict: of 400 features 41 are enough and 40 are not. An uncounted -1 fails the
  // first test.
  return found >= kMinFollowed && 10 * found > features;
}

bool IsUntrackedFrame(const FollowCounts& counts) {
  return LostAlmostEveryTrack(counts) &&
         (counts.ends_lost || KeepsTracksOver(counts.features, counts.over));
}

bool LostTheStart(const StartCounts& counts) {
  if (counts.frames < 1 || counts.frames > kMaxUntrackedRun) return false;
  // Frames without features (black) hand on nothing: lost as well.
  const bool lost = 10 * counts.into <= counts.features;
  // 130 found of 644 is not lost (1300 > 644), yet falls short of a quarter (520 < 644), so a lone
  // first frame is still given up.
  const bool unvouched =
      counts.run_start && counts.frames == 1 && !GoesOn(counts.features, counts.into);
  return lost || unvouched;
}

bool IsUntrackedStart(const StartCounts& counts) {
  return LostTheStart(counts) && GoesOn(counts.own, counts.onward);
}

bool WasTracked(const FeatureImage& frame) {
  return frame.HasCorrespondences(true, kMinFollowed);
}

void UnfollowFrame(FeatureImage& frame) {
  const int index = frame.GetImageIndex();
  for (const SharedPtr<FeaturePoint2D>& feature : frame.GetFPoints2D()) {
    if (!feature || feature->TestFlags(FP2D_FLAG_MANUAL)) continue;
    const SharedPtr<FeatureCorrespondence>& link = feature->GetPredecessor();
    if (!link || !link->GetFirst()) continue;
    FeaturePoint2D& before = *link->GetFirst();
    AffineFeatureAttribute* attribute = GetAffineFeatureAttribute(before);
    // Only a state that this step advanced is rewound; one standing at another frame keeps its
    // history.
    if (attribute == nullptr || attribute->current_frame != index) continue;
    if (!attribute->history.empty() && attribute->history.back().current_frame == index) {
      attribute->history.pop_back();
    }
    if (attribute->history.empty()) {
      // Made for this step: the next step makes a new one from the frame before.
      before.SetAttribute(SharedPtr<FeatureAttribute>());
      continue;
    }
    const AffineFeatureAttribute::Snapshot& last = attribute->history.back();
    for (int k = 0; k < 4; ++k) attribute->matrix[k] = last.matrix[k];
    attribute->current_frame = last.current_frame;
  }
  // Comes last, because the loop reaches the earlier features through this frame's features and
  // their links.
  frame.ClearManualOrAutoFPoints2D(false);
}
