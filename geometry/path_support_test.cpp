#include "geometry/path_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "foundation/camera/camera_geometry.h"
#include "foundation/runtime/random_generator.h"
#include "geometry/path_support_for_test.h"
#include "testing/pool_threads.h"
#include "testing/synthetic_scene_for_test.h"

namespace {

using kxtest::MakeSyntheticCamera;
using kxtest::TrackedShot;

constexpr double kPi = 3.14159265358979323846;
constexpr double kLimitPx = 1.0;
constexpr int kFrames = 24;

// A 1280 x 720 camera of 1000 px focal length at centre, turned by pan (radians).
PerspectiveCamera Camera(const vm::Vector3& centre, double pan, double tilt) {
  return MakeSyntheticCamera(1280, 720, 0.01, centre, pan, tilt, 0.0, 10.0, 0.0, 0.0);
}

// Turns the camera by angle (radians) about the vertical axis through its centre.
void Turn(PerspectiveCamera& camera, double angle) {
  const vm::Vector3 centre = camera.GetC();
  Matrix3x3 r;
  r.SetRotation(vm::Vector3{0.0, 1.0, 0.0}, angle);
  Matrix3x4 m{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) m[i][j] = r[i][j];
  }
  camera.Transform(m);
  SetCameraCentre(camera, centre);
}

// n points depth_from to depth_to ahead, spread sideways and up to the share given of a
// wide view.
std::vector<vm::Vector3> ScenePoints(int n, double depth_from, double depth_to, uint32_t seed,
                                     double spread = 1.0) {
  RandomGenerator random(seed);
  auto uniform = [&](double lo, double hi) {
    return lo + (hi - lo) * (double(random.Next()) / 4294967296.0);
  };
  std::vector<vm::Vector3> points;
  for (int i = 0; i < n; ++i) {
    const double z = uniform(depth_from, depth_to);
    points.push_back({uniform(-0.7, 0.7) * spread * z, uniform(-0.35, 0.35) * spread * z, z});
  }
  return points;
}

// A camera that pans and travels sideways, 2 m over the shot, points 6 to 14 m away.
std::vector<PerspectiveCamera> TravellingPath() {
  std::vector<PerspectiveCamera> cameras;
  for (int k = 0; k < kFrames; ++k) {
    const double t = double(k) / (kFrames - 1);
    cameras.push_back(Camera({-1000.0 + 2000.0 * t, 0.0, 0.0}, 0.15 * (t - 0.5), 0.02));
  }
  return cameras;
}

std::vector<const PerspectiveCamera*> Pointers(const std::vector<PerspectiveCamera>& cameras) {
  std::vector<const PerspectiveCamera*> out;
  for (const PerspectiveCamera& c : cameras) out.push_back(&c);
  return out;
}

TEST(PathSupportTest, TrueCamerasExplainTheTracksAndWrongPathsClearlyFewer) {
  const std::vector<PerspectiveCamera> truth = TravellingPath();
  TrackedShot shot(truth, ScenePoints(400, 6000.0, 14000.0, 7), 0.3, 11);
  const PathSupport right = MeasurePathSupport(shot.images, kLimitPx);
  EXPECT_GT(right.tracks, 390);  // a few points lie outside all frames but one
  EXPECT_GT(right.observations, 400L * kFrames / 2);
  EXPECT_GT(right.Share(), 0.98);
  EXPECT_LT(right.rmse_explained, 0.5);
  EXPECT_LT(right.mean_all, 0.5);

  struct Case {
    const char* name;
    void (*wrong)(std::vector<PerspectiveCamera>&);
  };
  const Case cases[] = {
      {"turned 5 degrees along the path",
       [](std::vector<PerspectiveCamera>& c) {
         for (size_t k = 0; k < c.size(); ++k) Turn(c[k], 5.0 * kPi / 180.0 * k / (c.size() - 1));
       }},
      {"every other camera turned 1 degree",
       [](std::vector<PerspectiveCamera>& c) {
         for (size_t k = 1; k < c.size(); k += 2) Turn(c[k], kPi / 180.0);
       }},
      {"centres bent forward",
       [](std::vector<PerspectiveCamera>& c) {
         for (size_t k = 0; k < c.size(); ++k) {
           const double t = double(k) / (c.size() - 1);
           SetCameraCentre(c[k], c[k].GetC() + vm::Vector3{0.0, 0.0, 1500.0 * t * t});
         }
       }},
      {"all centres at one position",
       [](std::vector<PerspectiveCamera>& c) {
         for (PerspectiveCamera& camera : c) SetCameraCentre(camera, {0.0, 0.0, 0.0});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PerspectiveCamera> cameras = truth;
    c.wrong(cameras);
    const PathSupport wrong = MeasurePathSupport(shot.images, Pointers(cameras), kLimitPx);
    // The same tracks; the cameras alone differ.
    EXPECT_EQ(wrong.tracks, right.tracks);
    EXPECT_EQ(wrong.observations, right.observations);
    EXPECT_LT(wrong.Share(), right.Share() - 0.1);
    EXPECT_GT(wrong.mean_all, 2.0 * right.mean_all);
  }
}

TEST(PathSupportTest, RotationOnlyCamerasExplainAPureRotationWithDirections) {
  std::vector<PerspectiveCamera> cameras;
  for (int k = 0; k < kFrames; ++k) cameras.push_back(Camera({0, 0, 0}, 0.02 * k - 0.2, 0.01 * k));
  TrackedShot shot(cameras, ScenePoints(300, 3000.0, 20000.0, 3), 0.3, 5);
  const PathSupport support = MeasurePathSupport(shot.images, kLimitPx);
  EXPECT_GT(support.tracks, 250);
  EXPECT_GT(support.Share(), 0.98);
  EXPECT_LT(support.mean_all, 0.5);
  // Directions explain a pure rotation whatever the centres; wrong turns they do not.
  std::vector<PerspectiveCamera> turned = cameras;
  for (int k = 1; k < kFrames; k += 2) Turn(turned[k], kPi / 180.0);
  EXPECT_LT(MeasurePathSupport(shot.images, Pointers(turned), kLimitPx).Share(),
            support.Share() - 0.1);
}

TEST(PathSupportTest, CountsTracksOfTwoFramesOrMoreOnlyAndCapsALostTrack) {
  const std::vector<PerspectiveCamera> truth = TravellingPath();
  TrackedShot shot(truth, ScenePoints(100, 6000.0, 14000.0, 2), 0.3, 4);
  const PathSupport before = MeasurePathSupport(shot.images, kLimitPx);

  // A lone feature is no track; two linked features far from any epipolar line are one,
  // explained by no point; the cap keeps its weight in mean_all to its two observations.
  shot.images[3]->AddFPoint2D(SharedPtr<FeaturePoint2D>::Make(shot.images[3].Get(), 600.0, 300.0));
  auto a = SharedPtr<FeaturePoint2D>::Make(shot.images[5].Get(), 100.0, 100.0);
  auto b = SharedPtr<FeaturePoint2D>::Make(shot.images[6].Get(), 1200.0, 650.0);
  shot.images[5]->AddFPoint2D(a);
  shot.images[6]->AddFPoint2D(b);
  TrackedShot::Link(a, b);
  const PathSupport after = MeasurePathSupport(shot.images, kLimitPx);
  EXPECT_EQ(after.tracks, before.tracks + 1);
  EXPECT_EQ(after.observations, before.observations + 2);
  EXPECT_EQ(after.explained, before.explained);
  const double cap = 10.0 * kLimitPx;
  EXPECT_LE(after.mean_all * after.observations,
            before.mean_all * before.observations + 2 * cap + 1e-9);
  EXPECT_GT(after.mean_all * after.observations, before.mean_all * before.observations + 1.5 * cap);
  EXPECT_LT(after.mean_all, before.mean_all + 0.1);
}

TEST(PathSupportTest, SkipsNullFramesAndFramesWithoutACameraAndRejoinsTracksAcrossThem) {
  const std::vector<PerspectiveCamera> truth = TravellingPath();
  // Every point in every frame: each track runs through frame 10.
  TrackedShot shot(truth, ScenePoints(150, 6000.0, 14000.0, 9, 0.5), 0.3, 8);
  const PathSupport all = MeasurePathSupport(shot.images, kLimitPx);

  // Frame 10 left out three ways: absent, null, or with a camera that is no camera. A
  // track through it is still one track.
  std::vector<SharedPtr<FeatureImage>> without = shot.images;
  without.erase(without.begin() + 10);
  std::vector<SharedPtr<FeatureImage>> with_null = shot.images;
  with_null[10] = SharedPtr<FeatureImage>();
  std::vector<const PerspectiveCamera*> broken = Pointers(truth);
  PerspectiveCamera nan_camera = truth[10];
  SetCameraCentre(nan_camera, {std::numeric_limits<double>::quiet_NaN(), 0.0, 0.0});
  broken[10] = &nan_camera;

  const PathSupport absent = MeasurePathSupport(without, kLimitPx);
  EXPECT_EQ(absent.tracks, all.tracks);
  EXPECT_EQ(absent.observations, all.observations - long(shot.images[10]->GetFPoints2D().size()));
  EXPECT_GT(absent.Share(), 0.98);
  for (const PathSupport& s : {MeasurePathSupport(with_null, kLimitPx),
                               MeasurePathSupport(shot.images, broken, kLimitPx)}) {
    EXPECT_EQ(s.tracks, absent.tracks);
    EXPECT_EQ(s.observations, absent.observations);
    EXPECT_EQ(s.explained, absent.explained);
    EXPECT_DOUBLE_EQ(s.mean_all, absent.mean_all);
  }
  // No limit, no cameras for the frames, no frames: nothing measured.
  for (const PathSupport& s :
       {MeasurePathSupport(shot.images, 0.0), MeasurePathSupport(shot.images, {}, kLimitPx),
        MeasurePathSupport({}, kLimitPx)}) {
    EXPECT_EQ(s.observations, 0);
    EXPECT_EQ(s.mean_all, -1.0);
    EXPECT_EQ(s.rmse_explained, -1.0);
  }
}

TEST(PathSupportTest, TheFiguresDoNotDependOnThePoolSize) {
  TrackedShot shot(TravellingPath(), ScenePoints(300, 6000.0, 14000.0, 1), 0.5, 2);
  PathSupport one, four;
  {
    kxtest::PoolThreads threads(1);
    one = MeasurePathSupport(shot.images, 0.5);
  }
  {
    kxtest::PoolThreads threads(4);
    four = MeasurePathSupport(shot.images, 0.5);
  }
  EXPECT_EQ(one.explained, four.explained);
  EXPECT_EQ(one.mean_all, four.mean_all);
  EXPECT_EQ(one.rmse_explained, four.rmse_explained);
}

}  // namespace
