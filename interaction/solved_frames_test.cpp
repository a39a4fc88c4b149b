#include "interaction/solved_frames.h"

#include <gtest/gtest.h>

#include "foundation/numeric/fixed_matrix.h"
#include "foundation/tracks/feature_flags.h"
#include "interaction/timeline_for_test.h"
#include "tracking/maps/feature_map.h"

namespace {

using uic::SolvedFrames;

// Moves a camera as an estimation or a refinement would.
void Move(PerspectiveCamera& camera, double x) {
  Matrix4x4 move = {{1, 0, 0, x, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
  camera.Transform(move);
}

// A frame as a run leaves it: whether the final reconstruction lists it, whether its error
// was measured and whether its camera was estimated off the start pose.
struct FrameCase {
  const char* what;
  bool in_final, measured, estimated;
  SolvedFrames::State state;
};

// Sets up one frame per case on a new solve's start cameras; the final reconstruction
// lists the frames marked so.
void LeaveAsARunDoes(uic::MetaCTracker& tracker, const FrameCase* cases, int n) {
  FeatureMap::ImageList final_frames;
  for (int i = 0; i < n; ++i) {
    const SharedPtr<FeatureImage>& image = tracker.GetImageList()[size_t(i)];
    if (cases[i].estimated) Move(*image, 1.0 + i);
    if (cases[i].measured) image->SetMeanSquaredError(0.02);
    if (cases[i].in_final) final_frames.push_back(image);
  }
  tracker.GetFeatureMap()->SetImageList(final_frames);
}

void ExpectStates(uic::MetaCTracker& tracker, const FrameCase* cases, int n, const char* when) {
  SCOPED_TRACE(when);
  const SolvedFrames solved(tracker);
  SolvedFrames::Split expected;
  for (int i = 0; i < n; ++i) {
    const SharedPtr<FeatureImage>& image = tracker.GetImageList()[size_t(i)];
    EXPECT_EQ(solved.Of(*image), cases[i].state) << cases[i].what;
    (cases[i].state == SolvedFrames::kSolved                ? expected.solved
     : cases[i].state == SolvedFrames::kOtherReconstruction ? expected.other_reconstruction
                                                            : expected.placeholder)
        .push_back(image->GetFileIndex());
  }
  // The split names the file numbers by state, in list order.
  const SolvedFrames::Split split = solved.Classify(tracker.GetImageList());
  EXPECT_EQ(split.solved, expected.solved);
  EXPECT_EQ(split.other_reconstruction, expected.other_reconstruction);
  EXPECT_EQ(split.placeholder, expected.placeholder);
}

// What the end of a run records stays what each frame is called while its camera moves
// without a new solve: a refinement moving a placeholder by rounding, a scene transform, a
// reopened project whose start camera is its first frame's. Only a new solve's start
// cameras make every frame a placeholder again.
TEST(SolvedFramesTest, WhatARunRecordedStaysWhileCamerasMove) {
  const FrameCase cases[] = {
      {"solved", true, true, true, SolvedFrames::kSolved},
      // The first frame of a reconstruction keeps the start pose and is still solved.
      {"solved at the start pose", true, true, false, SolvedFrames::kSolved},
      {"earlier reconstruction", false, true, true, SolvedFrames::kOtherReconstruction},
      // A reconstruction measures frames before it moves them: a camera at the start pose
      // is the placeholder the file holds, measured or not.
      {"measured at the start pose", false, true, false, SolvedFrames::kPlaceholder},
      // A dropped reconstruction leaves cameras it never measured: still not placeholders.
      {"earlier reconstruction, unmeasured", false, false, true,
       SolvedFrames::kOtherReconstruction},
      {"stopped before the error", true, false, true, SolvedFrames::kOtherReconstruction},
      {"never reached", false, false, false, SolvedFrames::kPlaceholder},
      {"listed, never estimated", true, false, false, SolvedFrames::kPlaceholder},
  };
  const int n = int(std::size(cases));
  kxtest::FramesJob job(n);
  uic::MetaCTracker& tracker = *job.tracker;
  // The start cameras of a new solve mark every frame.
  for (const SharedPtr<FeatureImage>& image : tracker.GetImageList()) {
    EXPECT_TRUE(image->TestFlags(FIMAGE_FLAG_HOLDS_PLACEHOLDER));
    EXPECT_FALSE(image->TestFlags(FIMAGE_FLAG_HOLDS_ESTIMATE));
  }
  LeaveAsARunDoes(tracker, cases, n);
  SolvedFrames::Record(tracker);
  ExpectStates(tracker, cases, n, "as the run left them");

  // A refinement's alignment moves every listed camera by rounding, the placeholders too.
  for (const SharedPtr<FeatureImage>& image : tracker.GetImageList()) Move(*image, 2e-7);
  ExpectStates(tracker, cases, n, "after a refinement");
  // Aligning the scene moves every camera, the start camera with them.
  const double turn[16] = {0, -1, 0, 5, 1, 0, 0, -2, 0, 0, 1, 3, 0, 0, 0, 1};
  tracker.TransformScene(turn);
  ExpectStates(tracker, cases, n, "after a scene transform");
  // A reopened project takes its start camera from its first frame.
  tracker.GetInitCamera()->CopyFrom(*tracker.GetImageList()[2], false);
  ExpectStates(tracker, cases, n, "with the start camera of a reopened project");
  // A reopened project keeps no errors and measures them again; a frame of the solve that no
  // point reaches keeps none, and stays the solve's.
  tracker.GetImageList()[0]->SetMeanSquaredError(-1.0);
  ExpectStates(tracker, cases, n, "reopened, a solved frame unmeasured");

  // A new solve: every frame holds its start camera again, whatever it was.
  tracker.InitCameras(nullptr);
  tracker.GetFeatureMap()->SetImageList({});
  for (const SharedPtr<FeatureImage>& image : tracker.GetImageList()) {
    EXPECT_EQ(SolvedFrames(tracker).Of(*image), SolvedFrames::kPlaceholder);
  }
}

// A project of an earlier version records nothing: its frames are told by the camera they
// hold, as its exports write them.
TEST(SolvedFramesTest, UnrecordedFramesAreToldByTheirCamera) {
  const FrameCase cases[] = {
      {"solved", true, true, true, SolvedFrames::kSolved},
      {"earlier reconstruction", false, true, true, SolvedFrames::kOtherReconstruction},
      {"earlier reconstruction, unmeasured", false, false, true,
       SolvedFrames::kOtherReconstruction},
      // The error is not stored with a project: a frame at the start pose is a placeholder.
      {"at the start pose, measured", false, true, false, SolvedFrames::kPlaceholder},
      {"never reached", false, false, false, SolvedFrames::kPlaceholder},
  };
  const int n = int(std::size(cases));
  kxtest::FramesJob job(n);
  uic::MetaCTracker& tracker = *job.tracker;
  for (const SharedPtr<FeatureImage>& image : tracker.GetImageList()) {
    image->ClearFlags(FIMAGE_FLAG_HOLDS_PLACEHOLDER | FIMAGE_FLAG_HOLDS_ESTIMATE);
  }
  LeaveAsARunDoes(tracker, cases, n);
  ExpectStates(tracker, cases, n, "unrecorded");
}

// Without a start camera (no sequence set up) an unmeasured, unrecorded frame holds
// nothing.
TEST(SolvedFramesTest, WithoutAStartCameraTheErrorDecides) {
  uic::MetaCTracker tracker;
  ASSERT_EQ(tracker.GetInitCamera(), nullptr);
  auto measured = SharedPtr<FeatureImage>::Make(&tracker);
  auto unmeasured = SharedPtr<FeatureImage>::Make(&tracker);
  measured->SetMeanSquaredError(0.1);
  const SolvedFrames solved(tracker);
  EXPECT_EQ(solved.Of(*measured), SolvedFrames::kOtherReconstruction);
  EXPECT_EQ(solved.Of(*unmeasured), SolvedFrames::kPlaceholder);
}

}  // namespace
