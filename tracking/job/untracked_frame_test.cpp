#include "tracking/job/untracked_frame.h"

#include <gtest/gtest.h>

#include "features/affine_feature_attribute.h"
#include "features/feature_image.h"
#include "foundation/tracks/feature_correspondence.h"
#include "foundation/tracks/feature_flags.h"

namespace {

struct JudgedCase {
  const char* name;
  FollowCounts counts;
  bool untracked;
};

TEST(UntrackedFrameTest, PassedOverOnlyWhenAFrameAfterItTracksFromTheFrameBefore) {
  const JudgedCase cases[] = {
      {"black or noise", {400, 0, 380}, true},
      {"another shot, a few chance tracks", {400, 40, 300}, true},
      {"a frame after it finds half", {400, 12, 200}, true},
      {"a frame farther on finds a quarter", {400, 0, 100}, true},
      // Three black frames in a pan: the tracker, starting each feature where it was in the
      // frame before them, finds an eighth of them four frames on.
      {"the frame after a run of three keeps an eighth", {977, 0, 119}, true},
      {"a cut: nothing tracks over it either", {400, 0, 3}, false},
      {"a fast move: the frames after it are farther still", {400, 30, 10}, false},
      {"a dim frame or a partial flash keeps its tracks", {400, 41, 390}, false},
      {"the frames after it find a tenth: they would restart too", {400, 0, 40}, false},
      {"no frame after it could be looked at", {400, 0, -1}, false},
      {"too few features to tell", {30, 0, 19}, false},
      {"nothing to track", {0, 0, 0}, false},
      {"the run ends lost beside a tracked frame", {400, 0, 3, true}, true},
      {"the run ends lost, but the frame keeps its tracks", {400, 41, -1, true}, false},
  };
  for (const JudgedCase& c : cases) {
    EXPECT_EQ(IsUntrackedFrame(c.counts), c.untracked) << c.name;
  }
  EXPECT_TRUE(LostAlmostEveryTrack({400, 40, -1}));
  EXPECT_FALSE(LostAlmostEveryTrack({400, 41, -1}));
  EXPECT_TRUE(GoesOn(400, 100));
  EXPECT_FALSE(GoesOn(400, 99));
  EXPECT_FALSE(GoesOn(30, 19));
  EXPECT_FALSE(GoesOn(0, -1));
  EXPECT_TRUE(KeepsTracksOver(400, 41));
  EXPECT_FALSE(KeepsTracksOver(400, 40));
  EXPECT_FALSE(KeepsTracksOver(100, 19));
}

struct StartCase {
  const char* name;
  StartCounts counts;  // frames, features, into, own, onward, run_start
  bool untracked;
};

TEST(UntrackedFrameTest, AStartIsLeftOutWhenTheFrameAfterItGoesOnWithoutIt) {
  const StartCase cases[] = {
      {"noise the run starts with", {1, 870, 0, 850, 800, true}, true},
      {"black frames hand on nothing", {2, 0, 0, 850, 800, false}, true},
      // Another shot's frames track to each other, and the frame after them loses both.
      {"another shot's pair", {2, 864, 2, 850, 800, false}, true},
      {"another shot's three", {3, 877, 5, 850, 800, false}, true},
      // The same room from another path: its edges keep some chance tracks.
      {"another shot's first frame, a few chance tracks", {1, 130, 15, 140, 125, true}, true},
      {"another shot's first frame, a fifth by chance", {1, 644, 130, 640, 600, true}, true},
      {"a start that goes on", {1, 130, 128, 140, 125, true}, false},
      {"a first frame the frame keeps a quarter of", {1, 400, 100, 400, 380, true}, false},
      // Short of nine tenths lost, only the run's first frame alone is left out: elsewhere
      // the reconstruction goes on through a weak step, as anywhere in a run.
      {"a restarted reconstruction's first frame", {1, 400, 60, 400, 380, false}, false},
      {"a first pair the frame keeps a fifth of", {2, 400, 80, 400, 380, false}, false},
      {"the frame's own tracks go nowhere either (a fast move)", {1, 400, 0, 400, 10, true}, false},
      {"the next frame could not be looked at", {1, 400, 0, 400, -1, true}, false},
      {"more frames than a short run", {4, 400, 0, 400, 380, false}, false},
      {"no frame before it", {0, 0, 0, 400, 380, true}, false},
  };
  for (const StartCase& c : cases) {
    EXPECT_EQ(IsUntrackedStart(c.counts), c.untracked) << c.name;
  }
}

// A track from the frame before into the frame, as the optical-flow step leaves it: the
// successor linked, the shared appearance state refined for the frame and its snapshot taken.
SharedPtr<FeaturePoint2D> Follow(FeatureImage& frame, const SharedPtr<FeaturePoint2D>& before) {
  auto feature = SharedPtr<FeaturePoint2D>::Make(&frame, before->x + 1.0, before->y);
  frame.AddFPoint2D(feature);
  auto link = SharedPtr<FeatureCorrespondence>::Make();
  link->SetFirst(before);
  link->SetSecond(feature);
  before->SetSuccessor(link);
  feature->SetPredecessor(link);
  feature->SetAttribute(before->GetAttribute());
  if (AffineFeatureAttribute* attribute = GetAffineFeatureAttribute(*feature)) {
    attribute->matrix[0] = 5.0;
    attribute->current_frame = frame.GetImageIndex();
    attribute->TakeSnapshot();
  }
  return feature;
}

TEST(UntrackedFrameTest, UnfollowingAFrameLeavesTheFrameBeforeAsBeforeTheStep) {
  FeatureImage before, frame;
  before.SetImageIndex(19);
  frame.SetImageIndex(20);
  // A track with appearance history, one whose state was made for this step, and one
  // without any.
  auto old_track = SharedPtr<FeaturePoint2D>::Make(&before, 10.0, 10.0);
  auto state = SharedPtr<AffineFeatureAttribute>::Make(7);
  state->matrix[0] = 1.25;
  state->current_frame = 19;
  state->TakeSnapshot();
  old_track->SetAttribute(state);
  auto new_track = SharedPtr<FeaturePoint2D>::Make(&before, 30.0, 10.0);
  new_track->SetAttribute(SharedPtr<AffineFeatureAttribute>::Make(7));
  auto plain = SharedPtr<FeaturePoint2D>::Make(&before, 50.0, 10.0);
  for (const auto& f : {old_track, new_track, plain}) before.AddFPoint2D(f);
  for (const auto& f : {old_track, new_track, plain}) Follow(frame, f);
  frame.AddFPoint2D(SharedPtr<FeaturePoint2D>::Make(&frame, 70.0, 10.0));  // a new corner
  auto user = SharedPtr<FeaturePoint2D>::Make(&frame, 90.0, 10.0);
  user->SetFlags(FP2D_FLAG_MANUAL);
  frame.AddFPoint2D(user);

  UnfollowFrame(frame);

  ASSERT_EQ(frame.GetFPoints2D().size(), 1u);
  EXPECT_EQ(frame.GetFPoints2D().front(), user);
  for (const auto& f : before.GetFPoints2D()) EXPECT_FALSE(f->GetSuccessor()) << f->x;
  ASSERT_EQ(state->history.size(), 1u);
  EXPECT_EQ(state->matrix[0], 1.25);
  EXPECT_EQ(state->current_frame, 19);
  EXPECT_FALSE(new_track->GetAttribute());
  EXPECT_EQ(before.GetFPoints2D().size(), 3u);
}

}  // namespace
