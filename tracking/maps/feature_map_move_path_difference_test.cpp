#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tracking/maps/feature_map_move.h"

namespace {

class Paths : public FeatureMapMove {
 public:
  using FeatureMapMove::HeldSolve;
  using FeatureMapMove::MeasurePathDifference;
  using FeatureMapMove::PathDifference;
  using FeatureMapMove::SamePath;
};

// A frame of a held solve whose camera looks degrees off the first's axis about the
// vertical with focal length focal (mm); a negative mse: a frame outside the solve.
Paths::HeldSolve::Frame Frame(double degrees, double focal, double mse = 0.1) {
  const double r = degrees * M_PI / 180.0;
  Paths::HeldSolve::Frame frame;
  frame.camera.Set({0.0, 0.0, 0.0}, {std::sin(r), 0.0, std::cos(r)},
                   {720.0 * std::cos(r), 0.0, -720.0 * std::sin(r)}, {0.0, 576.0, 0.0}, 720, 576,
                   0.0, 0.1, 0.1, 0.0, 0, nullptr);
  frame.camera.SetFocalLength(focal);
  frame.mse = mse;
  return frame;
}

// Two starts' paths lie as far apart as their farthest frame: its view in degrees, its focal
// length relative to the longer; frames outside either solve do not count, and what cannot
// be measured lies beyond any limit. They are one path within both limits.
TEST(PathDifferenceTest, TheFarthestFrameSaysHowFarTwoPathsLieApart) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* what;
    Paths::HeldSolve::Frame second_a, second_b;
    double degrees, focal;
    bool same;
  } cases[] = {
      {"one path", Frame(10.0, 50.0), Frame(10.5, 50.5), 0.5, 0.5 / 50.5, true},
      {"views apart", Frame(10.0, 50.0), Frame(13.0, 50.0), 3.0, 0.0, false},
      {"focal lengths apart", Frame(10.0, 50.0), Frame(10.0, 52.5), 0.0, 2.5 / 52.5, false},
      {"a frame outside one solve", Frame(10.0, 50.0), Frame(40.0, 80.0, -1.0), 0.0, 0.0, true},
      {"an axis of no length", Frame(10.0, 50.0),
       [] {
         Paths::HeldSolve::Frame frame = Frame(10.0, 50.0);
         frame.camera.Set({0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}, frame.camera.GetH(),
                          frame.camera.GetV(), 720, 576, 0.0, 0.1, 0.1, 0.0, 0, nullptr);
         return frame;
       }(),
       inf, 0.0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Paths::HeldSolve a, b;
    a.frames = {Frame(0.0, 50.0), c.second_a};
    b.frames = {Frame(0.0, 50.0), c.second_b};
    const Paths::PathDifference difference = Paths::MeasurePathDifference(a, b);
    if (std::isinf(c.degrees)) {
      EXPECT_TRUE(std::isinf(difference.degrees));
    } else {
      EXPECT_NEAR(difference.degrees, c.degrees, 1e-6);
      EXPECT_NEAR(difference.focal, c.focal, 1e-6);
    }
    EXPECT_EQ(Paths::SamePath(a, b), c.same);
    EXPECT_EQ(Paths::SamePath(b, a), c.same);
  }
}

}  // namespace
