/*
 * Checks the rotating-camera estimators on image pairs whose true motion is known, because each
 * pair is built from a chosen pan, tilt, roll, zoom and noise. A typical test gives the estimator
 * its init, previous and current cameras, then the correspondences, then runs it and reads the
 * angles back relative to a camera with the starting orientation. Cameras come before
 * correspondences because a null camera there stands for the previous one. Other tests cover the
 * edges: empty data, a null result, a fixed focal length, and the range and tie rule of the focal
 * search.
 */
#include "optimise/camera_estimator_ptrz.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cmath>
#include <cstdio>
#include <string>

#include "foundation/camera/camera_geometry.h"
#include "testing/log_capture.h"
#include "testing/rotating_camera_pair_for_test.h"
#include "testing/thrown.h"

namespace {

using kxtest::RotatingCameraPair;
using kxtest::RotatingCameraPairOptions;
using EstimatorPTRZ = CameraEstimatorPTRZ<OptimizerLM_PTRZ>;
using EstimatorPTRZF = CameraEstimatorPTRZF<OptimizerLM_PTRZF>;
using EstimatorRT = CameraEstimatorRT<OptimizerLM_RT>;

// One parameter set: the motion that builds the pair, which also serves as the expected answer,
// and the name under which the case is reported.
struct MotionCase {
  const char* name;
  RotatingCameraPairOptions pair;
};

// GoogleTest finds this function by argument-dependent lookup when it prints a parameter; without
// it the struct would be shown as raw bytes.
void PrintTo(const MotionCase& c, std::ostream* os) {
  *os << c.name;
}

// The name becomes part of the test's name, so it must be unique in the suite and may hold only
// characters GoogleTest accepts there, such as letters and digits.
std::string CaseName(const testing::TestParamInfo<MotionCase>& info) {
  return info.param.name;
}

class PanTiltRollZoomRecovery : public testing::TestWithParam<MotionCase> {};

// The previous camera is the first image; the init camera stands elsewhere, and the
// current camera brings another lens model: the result takes the init centre and Poly3.
TEST_P(PanTiltRollZoomRecovery, EstimatorGivesTheMotionBack) {
  RotatingCameraPair pair(GetParam().pair);
  PerspectiveCamera init = pair.first;
  // Only the centre differs from the first camera. The orientation stays equal, so angles measured
  // against init are still the motion of the pair.
  SetCameraCentre(init, {250.0, -40.0, 1200.0});
  PerspectiveCamera current = pair.first;
  // Poly5 differs from the Poly3 expected below, so the check on the lens model cannot pass merely
  // because the model was copied from the current camera.
  current.SetDistortion(0.0, 0.0, 0, Poly5);

  EstimatorPTRZ estimator;
  estimator.SetInitCamera(init);
  estimator.SetPreviousCamera(pair.first);
  estimator.SetCurrentCamera(current);
  estimator.SetCorrespondences(FeatureCorrespondenceIterator(&pair.later, 1, true), nullptr,
                               nullptr);
  PerspectiveCamera result;
  ASSERT_TRUE(estimator.Run(&result));

  double pan = 0, tilt = 0, roll = 0;
  GetCameraAngles(result, pan, tilt, roll, &init);
  const RotatingCameraPairOptions& o = GetParam().pair;
  EXPECT_NEAR(pan, o.pan, 1e-3);
  EXPECT_NEAR(tilt, o.tilt, 1e-3);
  EXPECT_NEAR(roll, o.roll, 1e-3);
  // The tolerance is relative, 0.2 % of the expected focal length, so it scales with the zoom of
  // the case.
  EXPECT_NEAR(result.GetFocalLength(), pair.first.GetFocalLength() * o.zoom,
              2e-3 * pair.first.GetFocalLength() * o.zoom);
  EXPECT_EQ(result.GetC(), init.GetC());
  EXPECT_EQ(result.GetDistortionModel(), Poly3);
  EXPECT_NEAR(result.GetCenterPointX(), o.principal_x_px, 1e-9);
  EXPECT_NEAR(result.GetCenterPointY(), o.principal_y_px, 1e-9);
  // chi2 per sample in mm^2: about twice the noise variance.
  const double sigma_mm = o.noise_px * 0.1;
  // With 0.5 pixels of noise sigma is 0.05 mm and the bound 0.01 mm^2, twice the expected error.
  // The added 1e-20 keeps the bound above zero for cases without noise, where the strict
  // comparison could otherwise not hold even for a perfect fit.
  EXPECT_LT(estimator.GetError(false), 4.0 * sigma_mm * sigma_mm + 1e-20);
}

// Still has its solution at the fit's own start (0, 0, 0, 1); the other cases move away from it in
// one or more parameters, with zoom both above and below 1.
INSTANTIATE_TEST_SUITE_P(
    Motions, PanTiltRollZoomRecovery,
    testing::Values(MotionCase{"Still", {}}, MotionCase{"Pan", {.pan = 0.1}},
                    MotionCase{"TiltAndZoomIn", {.tilt = -0.06, .zoom = 1.3, .noise_px = 0.3}},
                    MotionCase{"RollAndZoomOut", {.roll = 0.2, .zoom = 0.85, .noise_px = 0.3}},
                    MotionCase{"AllWithPrincipalPoint",
                               {.pan = -0.08,
                                .tilt = 0.05,
                                .roll = -0.03,
                                .zoom = 1.1,
                                .noise_px = 0.5,
                                .principal_x_px = 12.0,
                                .principal_y_px = -8.0}}),
    CaseName);

TEST(CameraEstimatorPTRZTest, NullCamerasStandForThePreviousCamera) {
  RotatingCameraPair pair({.pan = 0.05, .tilt = 0.02, .zoom = 1.2, .noise_px = 0.2});
  PerspectiveCamera results[2];
  // The loop variable is both the switch and the result slot: pass 0 hands over null cameras, pass
  // 1 hands over the previous camera by pointer.
  for (int explicit_cameras = 0; explicit_cameras < 2; ++explicit_cameras) {
    EstimatorPTRZ estimator;
    estimator.SetInitCamera(pair.first);
    estimator.SetPreviousCamera(pair.first);
    estimator.SetCurrentCamera(pair.first);
    PerspectiveCamera* c = explicit_cameras ? &pair.first : nullptr;
    estimator.SetCorrespondences(FeatureCorrespondenceIterator(&pair.later, 1, true), c, c);
    // Each link of the pair must give one data element, so neither way of passing the cameras may
    // drop correspondences.
    EXPECT_EQ(estimator.m_optimizer.m_data.m_elements.size(), pair.links.size());
    ASSERT_TRUE(estimator.Run(&results[explicit_cameras]));
  }
  // Exact equality is intended: both passes should feed identical numbers to the same fit, so even
  // a difference in the last bit means the cameras were treated differently.
  EXPECT_EQ(results[0].GetA(), results[1].GetA());
  EXPECT_EQ(results[0].GetH(), results[1].GetH());
}

// A focal length that is given: the turn is fitted at the previous camera's focal length,
// which the result keeps to the last bit, also where noise (or a camera that moved a
// little) would show as a zoom. The same estimator then frees the zoom again.
TEST(CameraEstimatorPTRZTest, AKeptFocalLengthDoesNotZoom) {
  const RotatingCameraPairOptions motions[] = {
      {.pan = 0.05, .tilt = -0.02, .roll = 0.01, .noise_px = 0.5},
      {.pan = -0.03, .tilt = 0.04, .move = {0.0, 0.0, 40.0}, .noise_px = 0.2},
  };
  // One estimator serves all the pairs, so this also checks that no state from an earlier run, the
  // flag included, leaks into a later one.
  EstimatorPTRZ estimator;
  for (const RotatingCameraPairOptions& o : motions) {
    RotatingCameraPair pair(o);
    estimator.SetInitCamera(pair.first);
    estimator.SetPreviousCamera(pair.first);
    estimator.SetCurrentCamera(pair.first);
    estimator.SetCorrespondences(FeatureCorrespondenceIterator(&pair.later, 1, true), nullptr,
                                 nullptr);
    PerspectiveCamera free, kept;
    ASSERT_TRUE(estimator.Run(&free));
    // Guards the comparison below: if the free fit gave the previous focal length too, an
    // unchanged focal length in the kept run would prove nothing.
    EXPECT_NE(free.GetFocalLength(), pair.first.GetFocalLength());
    // The flag is changed between runs without setting the correspondences again, so it has to
    // take effect in Run and not while the data is built.
    estimator.m_keep_focal = true;
    ASSERT_TRUE(estimator.Run(&kept));
    estimator.m_keep_focal = false;
    EXPECT_EQ(kept.GetFocalLength(), pair.first.GetFocalLength());
    double pan = 0, tilt = 0, roll = 0;
    GetCameraAngles(kept, pan, tilt, roll, &pair.first);
    EXPECT_NEAR(pan, o.pan, 2e-3);
    EXPECT_NEAR(tilt, o.tilt, 2e-3);
    EXPECT_NEAR(roll, o.roll, 2e-3);
    EXPECT_EQ(kept.GetC(), pair.first.GetC());
  }
  // Freed again, the zoom of a zooming pair is found.
  RotatingCameraPair zooming({.pan = 0.02, .zoom = 1.2});
  estimator.SetInitCamera(zooming.first);
  estimator.SetPreviousCamera(zooming.first);
  estimator.SetCurrentCamera(zooming.first);
  estimator.SetCorrespondences(FeatureCorrespondenceIterator(&zooming.later, 1, true), nullptr,
                               nullptr);
  PerspectiveCamera result;
  ASSERT_TRUE(estimator.Run(&result));
  EXPECT_NEAR(result.GetFocalLength(), 1.2 * zooming.first.GetFocalLength(),
              1e-6 * zooming.first.GetFocalLength());
}

// An empty image yields no samples, and the optimizer's failure must pass through Run instead of
// turning into a false return. The error still reads 1e32 afterwards, since no fit has replaced
// it.
TEST(CameraEstimatorPTRZTest, NoCorrespondencesReachTheCallerAsAnException) {
  EstimatorPTRZ estimator;
  FeatureImage empty;
  estimator.SetCorrespondences(FeatureCorrespondenceIterator(&empty, 1, true), nullptr, nullptr);
  PerspectiveCamera result;
  EXPECT_EQ(kxtest::Thrown([&] { estimator.Run(&result); }),
            "OptimizerLM::Optimize: numerical problems");
  EXPECT_EQ(estimator.GetError(false), 1e32);
}

// From its zero start the fit reliably finds the turn when the baseline adds no parallax.
TEST(CameraEstimatorRTTest, RecoversTheTurn) {
  RotatingCameraPair pair({.pan = 0.04, .tilt = -0.03, .roll = 0.02, .num_points = 40});
  EstimatorRT estimator;
  estimator.SetInitCamera(pair.first);
  estimator.SetPreviousCamera(pair.first);
  estimator.SetCurrentCamera(pair.first);
  // This overload takes the list of links directly, with both cameras given explicitly instead of
  // null.
  estimator.SetCorrespondences(pair.links, &pair.first, &pair.second);
  PerspectiveCamera result;
  kxtest::LogCapture quiet(1);
  ASSERT_TRUE(estimator.Run(&result));
  double pan = 0, tilt = 0, roll = 0;
  GetCameraAngles(result, pan, tilt, roll, &pair.first);
  EXPECT_NEAR(pan, 0.04, 2e-3);
  EXPECT_NEAR(tilt, -0.03, 2e-3);
  EXPECT_NEAR(roll, 0.02, 2e-3);
  // The model also estimates a direction of motion, but that has no length, so the centre must
  // stay exactly where the init camera has it.
  EXPECT_EQ(result.GetC(), pair.first.GetC());
  EXPECT_NEAR(result.GetFocalLength(), pair.first.GetFocalLength(), 1e-9);
}

// Half the sensor width is 360 * 0.1 = 36 mm. That gives 36 / tan 50 deg = 30.2076 and 36 / tan
// 2.5 deg = 824.5356, and a step of 0.0025 * 794.328 = 1.9858.
TEST(CameraEstimatorPTRZFTest, SearchRangeOfA720PixelCamera) {
  PerspectiveCamera camera;  // 720 pixels of 0.1 mm
  double f_min = 0, f_max = 0, step = 0;
  EstimatorPTRZF::GetFocalSearchRange(camera, f_min, f_max, step);
  EXPECT_NEAR(f_min, 30.2076, 1e-4);
  EXPECT_NEAR(f_max, 824.5356, 1e-4);
  EXPECT_NEAR(step, 1.9858, 1e-4);
}

// Every step fails without samples: 400 steps are tried and logged, and the search
// fails instead of fitting from undefined start values.
TEST(CameraEstimatorPTRZFTest, NoSuccessfulStepFails) {
  EstimatorPTRZF estimator;
  estimator.SetCorrespondences(t_ListFCorr{}, nullptr, nullptr);
  PerspectiveCamera result;
  kxtest::LogCapture log(5);
  // The call is not wrapped in Thrown, so the test also requires that failures of single focal
  // steps are caught inside the search.
  EXPECT_FALSE(estimator.RunFullSearchFwithPTRZ(&result));
  int steps = 0;
  for (const std::string& line : log.lines)
    steps += line.find("step with f=") != std::string::npos ? 1 : 0;
  // Steps of 0.25 % divide the range into 400 parts. The first try is at f_min, as the log check
  // below shows, so a 401st try at f_max itself would break this count.
  EXPECT_EQ(steps, 400);
  EXPECT_TRUE(log.Has("CameraEstimatorPTRZF::RunFullSearchFwithPTRZ: step with f=30.2076 failed"));
  EXPECT_TRUE(log.Has("CameraEstimatorPTRZF::RunFullSearchFwithPTRZ failed !"));
}

// A null result must end in false and a log line before anything is written through the pointer;
// no data is needed to get that far.
TEST(CameraEstimatorPTRZFTest, NullResultIsRefused) {
  EstimatorPTRZF estimator;
  kxtest::LogCapture log(5);
  EXPECT_FALSE(estimator.RunFullSearchFwithPTRZ(nullptr));
  EXPECT_TRUE(log.Has("CameraEstimatorPTRZF::RunFullSearchFwithPTRZ: result == NULL !"));
}

TEST(CameraEstimatorPTRZFTest, FindsTheFocalLengthFromAWrongStart) {
  RotatingCameraPair pair(
      {.pan = 0.12, .tilt = -0.08, .roll = 0.03, .zoom = 1.15, .num_points = 40, .noise_px = 0.1});
  const double true_f = pair.first.GetFocalLength();
  PerspectiveCamera wrong = pair.first;
  // Only the focal length is falsified. The orientation stays that of the first camera, so the
  // angles can still be read against this camera at the end.
  wrong.SetFocalLength(30.0);
  EstimatorPTRZF estimator;
  estimator.SetInitCamera(wrong);
  estimator.SetPreviousCamera(wrong);
  estimator.SetCurrentCamera(wrong);
  estimator.SetCorrespondences(FeatureCorrespondenceIterator(&pair.later, 1, true), &wrong, &wrong);
  PerspectiveCamera result;
  ASSERT_TRUE(estimator.Run(&result));
  // The search writes the focal length it found into the previous camera, while the result carries
  // that value times the zoom. Both are checked, because errors in the two factors could cancel in
  // the product.
  EXPECT_NEAR(estimator.GetPreviousCamera().GetFocalLength(), true_f, 0.01 * true_f);
  EXPECT_NEAR(result.GetFocalLength(), true_f * 1.15, 0.01 * true_f * 1.15);
  double pan = 0, tilt = 0, roll = 0;
  GetCameraAngles(result, pan, tilt, roll, &wrong);
  EXPECT_NEAR(pan, 0.12, 2e-3);
  EXPECT_NEAR(tilt, -0.08, 2e-3);
  EXPECT_NEAR(roll, 0.03, 2e-3);
}

// The second points equal the first, so every focal step fits the identity with error
// 0: the first (smallest) focal length is kept. The final fit cannot tell f from the
// identity (it may fail), so the kept value is read from the log line before it.
TEST(CameraEstimatorPTRZFTest, EqualErrorsKeepTheSmallerFocalLength) {
  PerspectiveCamera camera;
  FeatureImage earlier, later;
  t_ListFCorr list;
  const double positions[][2] = {{100, 100}, {600, 120}, {350, 500}, {50, 400}};
  for (const auto& p : positions) {
    auto a = SharedPtr<FeaturePoint2D>::Make(&earlier, p[0], p[1]);
    auto b = SharedPtr<FeaturePoint2D>::Make(&later, p[0], p[1]);
    earlier.AddFPoint2D(a);
    later.AddFPoint2D(b);
    list.push_back(SharedPtr<FeatureCorrespondence>::Make(a, b));
  }
  EstimatorPTRZF estimator;
  estimator.SetPreviousCamera(camera);
  estimator.SetCorrespondences(list, &camera, &camera);
  PerspectiveCamera result;
  kxtest::LogCapture log(5);
  // The outcome of the final fit is deliberately ignored: Thrown absorbs a possible exception, and
  // the return value is not looked at.
  kxtest::Thrown([&] { estimator.RunFullSearchFwithPTRZ(&result); });
  double f_min = 0, f_max = 0, step = 0;
  EstimatorPTRZF::GetFocalSearchRange(camera, f_min, f_max, step);
  char expected[64];
  // The identity has zoom 1, and the first step tried is f_min. A search that replaced its best
  // step on equal errors would log a larger f here.
  std::snprintf(expected, sizeof expected, "z 1.000000 [mm], f %.6f [mm]", f_min);
  EXPECT_TRUE(log.Has(expected)) << log.text;
}

}  // namespace
