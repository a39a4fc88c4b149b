#include "testing/synthetic_sequence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct ShotCase {
  const char* name;
  synthetic::Shot shot;
  double distortion;
  double travel = 0.0, nodal = 0.0;  // a room pan's
};

class SyntheticSequenceTest : public ::testing::TestWithParam<ShotCase> {
 protected:
  static synthetic::SequenceOptions Options(const ShotCase& c) {
    synthetic::SequenceOptions o;
    o.shot = c.shot;
    o.width = 320;
    o.height = 180;
    o.focal = 250.0;
    o.frames = 12;
    o.distortion = c.distortion;
    o.travel_sideways = c.travel;
    o.nodal_offset = c.nodal;
    return o;
  }
};

TEST_P(SyntheticSequenceTest, BackprojectedPixelsProjectBack) {
  const synthetic::Sequence seq(Options(GetParam()));
  for (int k : {0, 5, 11})
    for (double y = 3.5; y < 180; y += 41.0)
      for (double x = 2.25; x < 320; x += 37.0) {
        synthetic::Vec3 X;
        ASSERT_TRUE(seq.Backproject(k, x, y, &X));
        double px, py;
        ASSERT_TRUE(seq.Truth(k, X, &px, &py)) << k << " " << x << " " << y;
        EXPECT_NEAR(px, x, 1e-6);
        EXPECT_NEAR(py, y, 1e-6);
      }
}

// Sampled at the true positions, a later frame shows what the first frame showed
// there; five pixels beside them mostly not.
TEST_P(SyntheticSequenceTest, FramesShowTheScenePointsAtTheirTruePositions) {
  const synthetic::Sequence seq(Options(GetParam()));
  const synthetic::Image a = seq.Render(0), b = seq.Render(4);
  auto at = [](const synthetic::Image& im, double x, double y) {
    const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
    const double fx = x - x0, fy = y - y0;
    auto p = [&](int px, int py) {
      return static_cast<double>(im.pixels[static_cast<size_t>(py) * im.width + px]);
    };
    return (1 - fy) * ((1 - fx) * p(x0, y0) + fx * p(x0 + 1, y0)) +
           fy * ((1 - fx) * p(x0, y0 + 1) + fx * p(x0 + 1, y0 + 1));
  };
  std::vector<double> same, beside;
  for (const synthetic::Vec3& X : seq.ScenePoints(400, 3)) {
    double x0, y0, x1, y1;
    if (!seq.Truth(0, X, &x0, &y0) || !seq.Truth(4, X, &x1, &y1)) continue;
    if (x0 > 315 || y0 > 175 || x1 < 4 || y1 < 4 || x1 > 315 || y1 > 175) continue;
    same.push_back(std::fabs(at(a, x0, y0) - at(b, x1, y1)));
    beside.push_back(std::fabs(at(a, x0, y0) - at(b, x1 + 5.0, y1)));
  }
  ASSERT_GE(same.size(), 150u);
  // Share of points whose two samples agree within 4 levels.
  auto close = [](const std::vector<double>& d) {
    return static_cast<double>(std::count_if(d.begin(), d.end(), [](double v) { return v <= 4; })) /
           static_cast<double>(d.size());
  };
  EXPECT_GE(close(same), 0.85);
  EXPECT_LE(close(beside), 0.65);
}

TEST(SyntheticSequence, CamerasFollowTheShot) {
  synthetic::SequenceOptions o;
  o.shot = synthetic::Shot::kTripodPan;
  o.frames = 30;
  const synthetic::Sequence pan(o);
  o.shot = synthetic::Shot::kFreeMotion;
  const synthetic::Sequence free_motion(o);
  for (int k = 0; k < 30; ++k) {
    for (int a = 0; a < 3; ++a) EXPECT_EQ(pan.GetCamera(k).C[a], 0.0);
    // Rotations stay orthonormal.
    const synthetic::Mat3& R = free_motion.GetCamera(k).R;
    for (int r = 0; r < 3; ++r)
      EXPECT_NEAR(R[3 * r] * R[3 * r] + R[3 * r + 1] * R[3 * r + 1] + R[3 * r + 2] * R[3 * r + 2],
                  1.0, 1e-12);
  }
  EXPECT_GT(free_motion.GetCamera(29).C[2], free_motion.GetCamera(0).C[2] + 2.0);
}

// A room pan turns as the tripod pan does; its centre travels by the given amounts over
// the shot, or keeps the nodal offset from one turning point.
TEST(SyntheticSequence, RoomPanCentresTravelOrTurnAboutAPointBehind) {
  synthetic::SequenceOptions o;
  o.shot = synthetic::Shot::kTripodPan;
  o.frames = 30;
  const synthetic::Sequence pan(o);
  o.shot = synthetic::Shot::kRoomPan;
  o.travel_sideways = 2.0;
  o.travel_forward = 0.5;
  const synthetic::Sequence travelling(o);
  o.travel_sideways = o.travel_forward = 0.0;
  o.nodal_offset = 1.0;
  const synthetic::Sequence offset(o);
  for (int k = 0; k < 30; ++k) {
    EXPECT_EQ(travelling.GetCamera(k).R, pan.GetCamera(k).R);
    const synthetic::Vec3& c = travelling.GetCamera(k).C;
    EXPECT_NEAR(c[0], 2.0 * k / 29.0, 1e-12);
    EXPECT_NEAR(c[1], -0.2, 1e-12);
    EXPECT_NEAR(c[2], 0.5 * k / 29.0, 1e-12);
    // One unit ahead of the turning point (0, -0.2, -1), along the viewing direction.
    const synthetic::Vec3& d = offset.GetCamera(k).C;
    const synthetic::Mat3& R = offset.GetCamera(k).R;
    EXPECT_NEAR(d[0], R[6], 1e-12);
    EXPECT_NEAR(d[1] + 0.2, R[7], 1e-12);
    EXPECT_NEAR(d[2] + 1.0, R[8], 1e-12);
  }
  EXPECT_GT(std::fabs(offset.GetCamera(0).C[0] - offset.GetCamera(29).C[0]), 0.3);
}

// A tripod pan whose frames would see its picture's plane near or past edge-on is
// refused, not rendered as smeared or mirrored frames (nor aborted on a picture too large
// to allocate). Focal 100 px at 128 x 72 gives the angles of 1000 px at 1280 x 720 at a
// tenth of the speed.
TEST(SyntheticSequence, TripodPanRefusesTurnsItsPictureCannotShow) {
  struct Case {
    int frames;
    double speed;
    bool renders;
  };
  for (const Case& c : {Case{40, 0.3, true},      // speed 3 over 40 frames: 81 degrees at a corner
                        Case{120, 0.1, true},     // a long ordinary pan: 81 degrees
                        Case{40, 0.6, false},     // speed 6: 126 degrees
                        Case{90, 0.3, false},     // speed 3 over 90 frames: 137 degrees
                        Case{40, 1.2, false}}) {  // 190 degrees: the picture comes round again
    synthetic::SequenceOptions o;
    o.shot = synthetic::Shot::kTripodPan;
    o.width = 128;
    o.height = 72;
    o.focal = 100.0;
    o.frames = c.frames;
    o.speed = c.speed;
    SCOPED_TRACE(testing::Message() << c.frames << " frames at speed " << c.speed);
    if (c.renders) {
      EXPECT_NO_THROW(synthetic::Sequence{o});
    } else {
      EXPECT_THROW(synthetic::Sequence{o}, std::invalid_argument);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shots, SyntheticSequenceTest,
    ::testing::Values(ShotCase{"pan", synthetic::Shot::kTripodPan, 0.0},
                      ShotCase{"free", synthetic::Shot::kFreeMotion, 0.0},
                      ShotCase{"free_barrel", synthetic::Shot::kFreeMotion, -0.08},
                      ShotCase{"room_pan_moving", synthetic::Shot::kRoomPan, 0.0, 1.0, 0.5}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
