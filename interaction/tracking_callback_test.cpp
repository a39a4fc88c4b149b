#include "interaction/tracking_callback.h"

#include <gtest/gtest.h>

#include <vector>

#include "optimise/callback.h"

namespace uic {
namespace {

struct RecordingOwner : TrackingCallbackOwner {
  void SetDesiredFrame(int index) override { frames.push_back(index); }
  void SendProgressMsg(double fraction) override { progress.push_back(fraction); }
  std::vector<int> frames;
  std::vector<double> progress;
};

TEST(TrackingCallbackTest, WeightsAndExpectedWorkForOneHundredFrames) {
  RecordingOwner owner;
  TrackingCallback callback(&owner);
  EXPECT_EQ(callback.GetWeightRefinement(), 3.0);  // until the first reset
  callback.Reset(100);
  callback.AddExpectedWork(0x7B, 100, 20);
  // The camera frames, and the final estimation placing them again.
  EXPECT_DOUBLE_EQ(callback.GetExpectedWork(), 100 + 150 + 150 + 110);
  EXPECT_DOUBLE_EQ(callback.GetWeightCamera(), 1.5);
  EXPECT_DOUBLE_EQ(callback.GetWeightRefinement(), 5.5);

  // Each gate alone.
  const struct {
    int mask;
    double expected;
  } gates[] = {{0x01, 100}, {0x04, 100}, {0x08, 150}, {0x20, 150}, {0x40, 110}, {0x80, 0}};
  for (const auto& g : gates) {
    SCOPED_TRACE(g.mask);
    callback.Reset(100);
    callback.AddExpectedWork(g.mask, 100, 20);
    EXPECT_DOUBLE_EQ(callback.GetExpectedWork(), g.expected);
  }
}

TEST(TrackingCallbackTest, StepTypesAddWorkAndMoveTheShownFrame) {
  const struct {
    int type;
    int display_kind;
    bool shows;
    double work;  // with M = 100
  } cases[] = {
      {0, 1, true, 1.0},   {1, 1, true, 1.0},    {0, 2, false, 1.0},  {3, 2, true, 1.5},
      {4, 2, true, 1.5},   {3, 1, false, 1.5},   {5, 0, false, 5.5},  {5, 2, false, 5.5},
      {2, 1, false, 0.0},  {6, 2, false, 150.0}, {7, 2, false, 15.0}, {8, 2, false, 0.0},
      {-1, 1, false, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " kind " << c.display_kind);
    RecordingOwner owner;
    TrackingCallback callback(&owner);
    callback.Reset(100);
    callback.SetDisplayKind(c.display_kind);
    callback.UpdateVisualisation(c.type, 42);
    EXPECT_EQ(owner.frames, c.shows ? std::vector<int>{42} : std::vector<int>{});
    EXPECT_DOUBLE_EQ(callback.GetDoneWork(), c.work);
    EXPECT_TRUE(owner.progress.empty());  // nothing expected yet: nothing reported
  }

  RecordingOwner owner;
  TrackingCallback callback(&owner);
  callback.Reset(100);
  callback.SetDisplayKind(1);
  callback.UpdateVisualisation(0, -1);  // no image
  callback.SetShowFrames(false);
  callback.UpdateVisualisation(0, 7);
  EXPECT_TRUE(owner.frames.empty());
}

TEST(TrackingCallbackTest, ProgressStaysBelowOneHundredPercent) {
  RecordingOwner owner;
  TrackingCallback callback(&owner);
  callback.Reset(4);
  callback.AddExpectedWork(0x03, 4, 0);
  for (int i = 0; i < 6; ++i) callback.UpdateVisualisation(0, i);
  EXPECT_EQ(owner.progress, (std::vector<double>{0.25, 0.5, 0.75, 0.99, 0.99, 0.99}));

  // A stage that ended early still counts whole; only the end of the run reaches 1.
  RecordingOwner stages;
  TrackingCallback staged(&stages);
  staged.Reset(4);
  staged.AddExpectedWork(0x03, 4, 0);
  staged.AddExpectedWork(0x40, 4, 20);
  const double frames_share = staged.ExpectedWork(0x03, 4, 0);
  staged.UpdateVisualisation(0, 0);
  staged.CompleteWorkUpTo(frames_share);
  staged.UpdateVisualisation(5, -1);
  staged.CompleteWorkUpTo(staged.GetExpectedWork());
  staged.ReportFinished();
  ASSERT_EQ(stages.progress.size(), 5u);
  EXPECT_DOUBLE_EQ(stages.progress[1], frames_share / staged.GetExpectedWork());
  EXPECT_GT(stages.progress[2], stages.progress[1]);
  EXPECT_EQ(stages.progress[3], 0.99);
  EXPECT_EQ(stages.progress[4], 1.0);

  callback.SetCancel(true);
  EXPECT_TRUE(callback.IsStopRequested());
  callback.Reset(4);
  EXPECT_FALSE(callback.IsStopRequested());
  EXPECT_EQ(callback.GetDisplayKind(), 0);
  EXPECT_EQ(callback.GetDoneWork(), 0.0);
}

// A run of 40 frames whose final estimation searches: the focal-length search announces
// its 18 trials at most and takes 7, the whole-shot search its 4 starts and tries 3. Work
// found moves the progress on from where it stood, never back; through the search it
// rises with every step, steps passed over count as done, and only the refinement takes it
// to its cap.
TEST(TrackingCallbackTest, TheSearchIsWorkThatMovesTheProgress) {
  RecordingOwner owner;
  TrackingCallback callback(&owner);
  const int m = 40;
  callback.Reset(m);
  callback.AddExpectedWork(0x7B, m, 20);
  for (int i = 0; i < m; ++i) {
    callback.UpdateVisualisation(1, i);
    callback.UpdateVisualisation(3, i);
  }
  const double planned = callback.GetExpectedWork();
  EXPECT_NEAR(owner.progress.back(), callback.ExpectedWork(0x1B, m, 20) / planned, 1e-12);
  // The final estimation places every frame again.
  for (int i = 0; i < m; ++i) callback.UpdateVisualisation(4, i);
  const double before_refinement = callback.ExpectedWork(0x3B, m, 20);
  EXPECT_NEAR(owner.progress.back(), before_refinement / planned, 1e-12);

  const struct {
    int type;
    int announced, run;
  } search[] = {{kStepFocalTrial, 18, 7}, {kStepSearchStart, 4, 3}};
  double last = owner.progress.back();
  for (const auto& s : search) {
    SCOPED_TRACE(s.type);
    callback.ExpectSteps(s.type, s.announced);
    EXPECT_EQ(owner.progress.back(), last);  // announcing moves nothing
    for (int k = 0; k < s.run; ++k) {
      callback.UpdateVisualisation(s.type, -1);
      EXPECT_GT(owner.progress.back(), last);
      last = owner.progress.back();
    }
    callback.ExpectSteps(s.type, s.run - s.announced);
    EXPECT_GT(owner.progress.back(), last);
    last = owner.progress.back();
  }
  EXPECT_DOUBLE_EQ(callback.GetExpectedWork(), planned + 18 * callback.GetWeightFocalTrial() +
                                                   4 * callback.GetWeightSearchStart());
  EXPECT_LT(last, 0.99);
  // The final estimation's end leaves the refinement to do, as the search did.
  callback.CompleteWorkUpTo(before_refinement);
  EXPECT_NEAR(owner.progress.back(), last, 1e-12);
  for (int k = 0; k < 3; ++k) callback.UpdateVisualisation(5, -1);
  EXPECT_GT(owner.progress.back(), last);
  EXPECT_LT(owner.progress.back(), 0.99);
  // The refinement converged early: its stage's end counts it whole.
  callback.CompleteWorkUpTo(planned);
  EXPECT_EQ(owner.progress.back(), 0.99);
  for (size_t i = 1; i < owner.progress.size(); ++i) {
    EXPECT_GE(owner.progress[i], owner.progress[i - 1]) << i;
  }

  // Steps of the search found before any work was expected are the run's whole work; other
  // step types announce nothing.
  RecordingOwner alone;
  TrackingCallback search_only(&alone);
  search_only.Reset(m);
  for (int type : {0, 1, 3, 4, 5, 8}) search_only.ExpectSteps(type, 3);
  EXPECT_EQ(search_only.GetExpectedWork(), 0.0);
  search_only.ExpectSteps(kStepSearchStart, 2);
  search_only.UpdateVisualisation(kStepSearchStart, -1);
  EXPECT_EQ(alone.progress, (std::vector<double>{0.5}));
}

}  // namespace
}  // namespace uic
