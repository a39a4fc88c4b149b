#include "interaction/shot_determination.h"

#include <gtest/gtest.h>

#include <vector>

#include "foundation/tracks/feature_flags.h"
#include "interaction/timeline_for_test.h"
#include "tracking/maps/feature_map.h"

namespace {

using uic::JudgeShot;
using uic::ShotDetermination;

TEST(ShotDeterminationTest, JudgedByTheTracksMotionTheSolveAndAGivenFocalLength) {
  constexpr double kRotation = uic::kHardlyMovedPixelsRotationOnly;
  constexpr double kFree = uic::kHardlyMovedPixelsFreeMotion;
  struct Case {
    const char* what;
    double motion_px;
    bool rotation_only, focal_given;
    bool hardly_moved, focal, path;
  };
  const Case cases[] = {
      {"copies of one frame", 0.0, true, false, true, false, false},
      {"a drift of a few pixels, rotation-only", 2.3, true, false, true, false, false},
      {"just below the edge, rotation-only", kRotation - 0.01, true, false, true, false, false},
      {"at the edge, rotation-only", kRotation, true, false, false, true, true},
      {"a pan", 120.0, true, false, false, true, true},
      // Free motion found parallax: a drift that moved that far is solved.
      {"a drift of a few pixels, free motion", 2.1, false, false, false, true, true},
      {"just below the edge, free motion", kFree - 0.01, false, false, true, false, false},
      {"at the edge, free motion", kFree, false, false, false, true, true},
      // The solve keeps a focal length the user gave: only the path is left open.
      {"copies of one frame, focal given", 0.0, true, true, true, true, false},
      {"a pan, focal given", 120.0, true, true, false, true, true},
      // Nothing measured (no point seen twice): nothing to judge, nothing said.
      {"not measured", -1.0, true, false, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ShotDetermination judged = JudgeShot(c.motion_px, c.rotation_only, c.focal_given);
    EXPECT_EQ(judged.hardly_moved, c.hardly_moved);
    EXPECT_EQ(judged.focal, c.focal);
    EXPECT_EQ(judged.path, c.path);
    EXPECT_EQ(judged.Determined(), c.focal && c.path);
  }
}

// The motion is measured on the solved path's tracks alone: a frame outside the final
// reconstruction, a removed point and a point seen once do not count, and one wrong track
// among many does not move the median.
TEST(ShotDeterminationTest, TrackMotionIsTheMedianTrackOfTheSolvedFrames) {
  constexpr int kFrames = 4;
  kxtest::FramesJob job(kFrames);
  uic::MetaCTracker& tracker = *job.tracker;
  EXPECT_EQ(uic::TrackMotionPixels(tracker), -1.0);  // no map points yet

  FeatureMap& map = *tracker.GetFeatureMap();
  FeatureMap::ImageList solved;
  for (int k = 0; k < kFrames; ++k) {
    const SharedPtr<FeatureImage>& image = tracker.GetImageList()[size_t(k)];
    // Frame 3 holds a camera of an earlier reconstruction: not measured, not listed.
    if (k == 3) continue;
    image->SetMeanSquaredError(0.01);
    solved.push_back(image);
  }
  map.SetImageList(solved);
  // Per frame, how far each point's feature lies right of where it started.
  struct Point {
    double step;  // pixels per frame
    uint32_t flags;
    int frames;  // seen in the first this many frames
  };
  const Point points[] = {
      {1.0, 0, kFrames},                    // 2 px over the solved frames
      {1.5, 0, kFrames},                    // 3 px
      {2.0, 0, kFrames},                    // 4 px: the median of five
      {2.5, 0, kFrames},                    // 5 px
      {400.0, 0, kFrames},                  // a wrong track
      {900.0, FP3D_FLAG_REMOVED, kFrames},  // not part of the solution
      {700.0, 0, 1},                        // seen once
  };
  for (const Point& p : points) {
    auto point = SharedPtr<FeaturePoint3D>::Make(0.0, 0.0, 5.0, FeaturePoint3D::eCartesian);
    point->SetFlags(p.flags);
    map.AddFPoint3D(point);
    for (int k = 0; k < p.frames; ++k) {
      FeatureImage& image = *tracker.GetImageList()[size_t(k)];
      // Frame 3 moves 1000 px: only an unsolved frame could make it count.
      const double x = 10.0 + (k == 3 ? 1000.0 : p.step * k);
      auto feature = SharedPtr<FeaturePoint2D>::Make(&image, x, 20.0);
      feature->SetFPoint3D(point);
      image.AddFPoint2D(feature);
    }
  }
  EXPECT_DOUBLE_EQ(uic::TrackMotionPixels(tracker), 4.0);
}

// Noisy frames break a pan's tracks into fragments of two frames, each moving only the
// camera's step of a frame: they count by the features they hold, so the tracks that
// lasted the shot give its motion. Fragments alone, or a camera that stayed, still measure
// little.
TEST(ShotDeterminationTest, TrackFragmentsCountByTheirFeatures) {
  constexpr int kFrames = 11;
  struct Track {
    int first, frames;  // seen in frames first .. first + frames - 1
    double step;        // pixels per frame
  };
  struct Case {
    const char* name;
    std::vector<Track> tracks;
    double motion;
  };
  const std::vector<Track> fragments = {{0, 2, 3.0}, {2, 2, 3.0}, {4, 2, 3.0}, {6, 2, 3.0}};
  std::vector<Track> pan = fragments;
  pan.push_back({0, kFrames, 3.0});  // 11 features against the fragments' 8
  std::vector<Track> still = pan;
  for (Track& t : still) t.step = 0.05;
  const Case cases[] = {
      {"a pan: one track over the shot, four fragments", pan, 30.0},
      {"fragments alone", fragments, 3.0},
      {"a camera that stayed", still, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kxtest::FramesJob job(kFrames);
    uic::MetaCTracker& tracker = *job.tracker;
    FeatureMap& map = *tracker.GetFeatureMap();
    FeatureMap::ImageList solved;
    for (const SharedPtr<FeatureImage>& image : tracker.GetImageList()) {
      image->SetMeanSquaredError(0.01);
      solved.push_back(image);
    }
    map.SetImageList(solved);
    for (const Track& t : c.tracks) {
      auto point = SharedPtr<FeaturePoint3D>::Make(0.0, 0.0, 5.0, FeaturePoint3D::eCartesian);
      map.AddFPoint3D(point);
      for (int k = t.first; k < t.first + t.frames; ++k) {
        FeatureImage& image = *tracker.GetImageList()[size_t(k)];
        auto feature = SharedPtr<FeaturePoint2D>::Make(&image, 10.0 + t.step * k, 20.0);
        feature->SetFPoint3D(point);
        image.AddFPoint2D(feature);
      }
    }
    EXPECT_NEAR(uic::TrackMotionPixels(tracker), c.motion, 1e-9);
  }
}

}  // namespace
