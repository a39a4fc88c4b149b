#include "geometry/track_triangulation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "foundation/camera/camera_geometry.h"
#include "testing/synthetic_scene_for_test.h"

namespace {

using kxtest::MakeSyntheticCamera;

// Cameras with barrel distortion (radius in pixels), the same focal length, the centres
// given.
std::vector<PerspectiveCamera> DistortedCameras(const std::vector<vm::Vector3>& centres) {
  std::vector<PerspectiveCamera> cameras;
  for (size_t k = 0; k < centres.size(); ++k) {
    PerspectiveCamera camera = MakeSyntheticCamera(1280, 720, 0.01, centres[k], 0.05 * k - 0.1,
                                                   0.02 * k, 0.01, 10.0, 4.0, -3.0);
    camera.SetDistortion(-4e-8, 0.0, 1, nullptr);
    cameras.push_back(camera);
  }
  return cameras;
}

TEST(TrackTriangulationTest, DistortedExactObservationsGiveThePointAndProjectPointsErrors) {
  const std::vector<PerspectiveCamera> cameras =
      DistortedCameras({{-500, 0, 0}, {0, 40, 100}, {600, -30, 50}, {900, 0, -80}});
  const vm::Vector3 point{800.0, -600.0, 9000.0};
  TrackTriangulation t;
  for (size_t n : {size_t(2), cameras.size()}) {
    SCOPED_TRACE(n);
    t.Reset();
    for (size_t k = 0; k < n; ++k) {
      double x, y, depth;
      cameras[k].ProjectPoint(point, x, y, depth, false);
      t.Add(cameras[k], x, y);
    }
    ASSERT_TRUE(t.Compute());
    ASSERT_FALSE(t.AtInfinity());
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(t.Point()[i], point[i], 1e-6 * 9000.0);
    for (size_t k = 0; k < n; ++k) EXPECT_LT(t.Error(k), 1e-6);
  }

  // Moved observations: each error is the distance to the camera's own projection of the
  // point found.
  t.Reset();
  const double shift[4][2] = {{0.7, -0.2}, {-0.4, 0.9}, {1.5, 0.3}, {-0.6, -1.1}};
  std::vector<vm::Vector2> observed;
  for (size_t k = 0; k < cameras.size(); ++k) {
    double x, y, depth;
    cameras[k].ProjectPoint(point, x, y, depth, false);
    observed.push_back({x + shift[k][0], y + shift[k][1]});
    t.Add(cameras[k], observed.back().x, observed.back().y);
  }
  ASSERT_TRUE(t.Compute());
  const vm::Vector3 found{t.Point()[0], t.Point()[1], t.Point()[2]};
  double sum = 0.0;
  for (size_t k = 0; k < cameras.size(); ++k) {
    double x, y, depth;
    cameras[k].ProjectPoint(found, x, y, depth, false);
    EXPECT_NEAR(t.Error(k), std::hypot(x - observed[k].x, y - observed[k].y), 1e-9);
    sum += t.Error(k) * t.Error(k);
  }
  // The refinement lowers the error below the true point's.
  double true_sum = 0.0;
  for (const auto& s : shift) true_sum += s[0] * s[0] + s[1] * s[1];
  EXPECT_LT(sum, true_sum);
}

TEST(TrackTriangulationTest, OneCentreGivesADirectionAndFarTooFewObservationsFail) {
  const std::vector<PerspectiveCamera> cameras =
      DistortedCameras({{100, 200, 300}, {100, 200, 300}, {100, 200, 300}});
  vm::Vector3 direction{0.1, -0.05, 1.0};
  direction.Normalize();
  TrackTriangulation t;
  for (const PerspectiveCamera& camera : cameras) {
    double x, y, depth;
    camera.ProjectPoint(camera.GetC() + direction * 5000.0, x, y, depth, false);
    t.Add(camera, x + 0.2, y - 0.1);
  }
  ASSERT_TRUE(t.Compute());
  ASSERT_TRUE(t.AtInfinity());
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(t.Point()[i], direction[i], 1e-3);
  for (size_t k = 0; k < 3; ++k) EXPECT_LT(t.Error(k), 0.3);

  t.Reset();
  t.Add(cameras[0], 600.0, 300.0);
  EXPECT_FALSE(t.Compute());
  EXPECT_TRUE(std::isinf(t.Error(0)));
}

TEST(TrackTriangulationTest, APointBeyondInfinityIsTakenAtInfinity) {
  // Two cameras side by side looking ahead; the rays cross behind them (negative
  // disparity): no point in front explains both, the direction nearest does.
  const std::vector<PerspectiveCamera> cameras = {
      MakeSyntheticCamera(1280, 720, 0.01, {0, 0, 0}, 0.0, 0.0, 0.0, 10.0, 0.0, 0.0),
      MakeSyntheticCamera(1280, 720, 0.01, {1000, 0, 0}, 0.0, 0.0, 0.0, 10.0, 0.0, 0.0)};
  double x0, y0, x1, y1, depth;
  cameras[0].ProjectPoint({200, 100, 10000}, x0, y0, depth, false);
  cameras[1].ProjectPoint({200, 100, 10000}, x1, y1, depth, false);
  const double disparity = x0 - x1;  // 100 px for a point 10 m ahead
  TrackTriangulation t;
  t.Add(cameras[0], x0, y0);
  t.Add(cameras[1], x1 + 2.0 * disparity, y1);  // the rays diverge
  ASSERT_TRUE(t.Compute());
  EXPECT_TRUE(t.AtInfinity());
  // At infinity both see the same pixel: the disparity is split between them.
  EXPECT_NEAR(t.Error(0), disparity / 2.0, 1.0);
  EXPECT_NEAR(t.Error(1), disparity / 2.0, 1.0);
}

}  // namespace
