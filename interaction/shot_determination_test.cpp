#include "interaction/shot_determination.h"

#include <gtest/gtest.h>

#include <vector>

#include "foundation/tracks/feature_flags.h"
#include "interaction/timeline_for_test.h"
#include "tracking/job/tracking_configuration.h"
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

// The zoom of a turn: the range of the focal lengths' running medians over the shot, so a
// frame or two astray do not count, a steady zoom and a zoom in and out again do.
TEST(ShotDeterminationTest, ZoomIsTheRangeOfTheFocalLengthsRunningMedians) {
  const auto ramp = [](double from, double to, int n) {
    std::vector<double> f;
    for (int k = 0; k < n; ++k) f.push_back(from + (to - from) * k / (n - 1));
    return f;
  };
  std::vector<double> spikes(40, 1000.0);
  spikes[0] = 1100.0;               // the first frame astray
  spikes[20] = spikes[21] = 900.0;  // two in a row
  std::vector<double> in_and_out = ramp(1000.0, 1020.0, 20);
  for (int k = 19; k >= 0; --k) in_and_out.push_back(in_and_out[size_t(k)]);
  std::vector<double> noise;
  for (int k = 0; k < 40; ++k) noise.push_back(1000.0 + (k % 2 == 0 ? 0.3 : -0.3));
  struct Case {
    const char* what;
    std::vector<double> focal_lengths;
    double percent;
  };
  const Case cases[] = {
      {"no frame", {}, 0.0},
      {"one frame", {1000.0}, 0.0},
      {"one focal length", std::vector<double>(40, 1000.0), 0.0},
      {"frame-to-frame noise", noise, 0.06},
      {"frames astray", spikes, 0.0},
      // The medians of the ends take the ramp's second and last but one values.
      {"a steady zoom of 2 %", ramp(1000.0, 1020.0, 41), 1.9},
      {"in and out again", in_and_out, 2.0 * 17.0 / 19.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NEAR(uic::ZoomChangePercent(c.focal_lengths), c.percent, 0.01);
  }
}

// The limit of a lens's zoom: the inverse square of the frames' diagonal below 640x360, the
// same above it.
TEST(ShotDeterminationTest, SmallerFramesLeaveALensMoreZoom) {
  constexpr double kAt640 = uic::kMostZoomOfOneLens;
  EXPECT_DOUBLE_EQ(uic::MostZoomOfOneLens(640, 360), kAt640);
  EXPECT_DOUBLE_EQ(uic::MostZoomOfOneLens(1920, 1080), kAt640);
  EXPECT_NEAR(uic::MostZoomOfOneLens(320, 180), 4.0 * kAt640, 1e-12);
  EXPECT_NEAR(uic::MostZoomOfOneLens(480, 270), kAt640 * 16.0 / 9.0, 1e-12);
  EXPECT_DOUBLE_EQ(uic::MostZoomOfOneLens(0, 0), kAt640);  // no size known
}

// Only the solved path's frames count, in frame order; only a free-motion run that takes
// one focal length holds its turn to one.
TEST(ShotDeterminationTest, TheZoomOfTheSolvedFramesAndWhoTakesOneFocalLength) {
  constexpr int kFrames = 9;
  kxtest::FramesJob job(kFrames);
  uic::MetaCTracker& tracker = *job.tracker;
  FeatureMap::ImageList solved;
  for (int k = 0; k < kFrames; ++k) {
    const SharedPtr<FeatureImage>& image = tracker.GetImageList()[size_t(k)];
    image->SetFocalLength(k < 6 ? 20.0 + 0.02 * k : 40.0);
    // Frames 6 to 8 hold cameras of an earlier reconstruction with another lens.
    if (k >= 6) continue;
    image->SetMeanSquaredError(0.01);
    solved.insert(solved.begin(), image);  // the map's order is not the frames'
  }
  tracker.GetFeatureMap()->SetImageList(solved);
  const uic::PathZoom zoom = uic::MeasurePathZoom(tracker);
  EXPECT_NEAR(zoom.percent, 100.0 * 0.06 / 20.02, 1e-9);
  // The fixture's frames are 8x6: a lens may seem to zoom far more in such small frames.
  EXPECT_DOUBLE_EQ(zoom.most, uic::MostZoomOfOneLens(8, 6));
  EXPECT_FALSE(zoom.BeyondOneLens());

  struct Case {
    MotionModel motion;
    FocalMode focal;
    bool one;
  };
  const Case cases[] = {
      {MotionModel::kFreeMotion, FocalMode::kOneForSequence, true},
      {MotionModel::kFreeMotion, FocalMode::kFixedAtPrior, true},
      {MotionModel::kFreeMotion, FocalMode::kPerFrame, false},
      {MotionModel::kFreeMotion, FocalMode::kPerFrameFromPrior, false},
      // A tripod run: the turn is all the camera did, and the lens may zoom.
      {MotionModel::kPureRotation, FocalMode::kOneForSequence, false},
  };
  for (const Case& c : cases) {
    TrackingConfiguration configuration;
    configuration.motion = c.motion;
    configuration.focal_mode = c.focal;
    EXPECT_EQ(uic::OneFocalLengthTaken(configuration), c.one)
        << int(c.motion) << " " << int(c.focal);
  }
}

}  // namespace
