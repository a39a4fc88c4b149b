/*
 * Checks the two resection models by calling ComputeWithGradient directly, without running an
 * optimizer. Gradients are compared with finite differences over several parameter masks and both
 * point types; other tests compare outputs between calls or expect a refusal, in some cases with
 * its log line. The inputs are filled by hand, so the tests must keep the rules themselves: the
 * parameter vector holds the selected values in the order of kKnownFPoint3DParameterBits, and the
 * point outlives the calls because the input keeps a bare pointer.
 */
#include "optimise/known_fpoint3d_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "optimise/model_gradient_for_test.h"
#include "testing/log_capture.h"

namespace {

using kxtest::ExpectGradientsMatchDifferences;

struct MaskCase {
  const char* name;
  uint32_t mask;
};

class KnownFPoint3DGradient : public ::testing::TestWithParam<MaskCase> {};

TEST_P(KnownFPoint3DGradient, MatchesFiniteDifferences) {
  // pan, tilt, roll, X, Y, Z, f, principal point x, y
  const double values[9] = {0.3, -0.2, 0.15, 120.0, -80.0, -2500.0, 12.0, 0.2, -0.1};
  ModelKnownFPoint3DInput input;
  // The offset stays in the entries the mask selects, whose true values go to the parameter
  // vector; the else branch below overwrites the rest. A model that took a selected value from
  // fixed would not react when the parameter is varied.
  for (int b = 0; b < 9; ++b) input.fixed[b] = values[b] + 0.5;  // must not be read
  input.m_parameter_mask = GetParam().mask;
  std::vector<double> parameters;
  for (int b = 0; b < 9; ++b) {
    // The table sets the order, not the bit values: mask 0xE002 gives pan, tilt, roll, focal
    // length = {0.3, -0.2, 0.15, 12}, although the focal length bit 0x2 is the lowest.
    if (input.m_parameter_mask & kKnownFPoint3DParameterBits[b])
      parameters.push_back(values[b]);
    else
      input.fixed[b] = values[b];
  }
  ModelKnownFPoint3D model;
  for (int cs : {FeaturePoint3D::eCartesian, FeaturePoint3D::eSpherical}) {
    SCOPED_TRACE(cs);
    FeaturePoint3D point = cs == FeaturePoint3D::eCartesian
                               ? FeaturePoint3D(400.0, 300.0, 900.0, cs)
                               : FeaturePoint3D(0.2, -0.1, 1000.0, cs);
    input.point = &point;
    ExpectGradientsMatchDifferences(model, input, parameters, 1e-6);
  }
}

// 0x7E000 is the angle bits 0xE000 plus the centre bits 0x70000; 0xE adds focal length and
// principal point. 0x20008 picks two parameters that are not neighbours, so their gradient slots 0
// and 1 differ from their places 4 and 8 in fixed.
INSTANTIATE_TEST_SUITE_P(Masks, KnownFPoint3DGradient,
                         ::testing::Values(MaskCase{"Pose", 0x7E000}, MaskCase{"All", 0x7E00E},
                                           MaskCase{"RotationAndFocal", 0xE002},
                                           MaskCase{"PrincipalPointOnly", 0xC},
                                           MaskCase{"CentreYAndPrincipalY", 0x20008}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KnownFPoint3DModel, DirectionPointIgnoresTheCentre) {
  FeaturePoint3D point(0.2, -0.1, 1000.0, FeaturePoint3D::eSpherical);
  ModelKnownFPoint3DInput input;
  input.point = &point;
  input.m_parameter_mask = 0x70000;
  input.fixed[6] = 10.0;
  ModelKnownFPoint3D model;
  ModelOutput a[2], b[2];
  // All angles are 0, so the rotation is the identity and u = 10 sin 0.2 / cos 0.2, about 2.027
  // mm. The two results can be compared exactly because the centre does not enter the arithmetic
  // for a direction.
  ASSERT_TRUE(model.ComputeWithGradient(input, {0.0, 0.0, 0.0}, a, 2));
  ASSERT_TRUE(model.ComputeWithGradient(input, {500.0, -300.0, 70.0}, b, 2));
  EXPECT_EQ(a[0].value, b[0].value);
  EXPECT_EQ(a[1].value, b[1].value);
  EXPECT_NEAR(a[0].value, 10.0 * std::tan(0.2), 1e-12);
  for (double g : a[0].gradient) EXPECT_EQ(g, 0.0);
}

TEST(KnownFPoint3DModel, ThreadsAndCamerasEvaluatedInTurnDoNotMix) {
  // Two cameras' pose (pan, tilt, roll, centre) that differ in one angle, evaluated in
  // turn on one thread and side by side on two: each gives what it gives alone.
  const std::vector<double> poses[2] = {{0.3, -0.2, 0.15, 120.0, -80.0, -2500.0},
                                        {0.3, -0.2, -0.15, 120.0, -80.0, -2500.0}};
  FeaturePoint3D point(400.0, 300.0, 900.0, FeaturePoint3D::eCartesian);
  ModelKnownFPoint3DInput input;
  input.point = &point;
  input.m_parameter_mask = 0x7E000;
  input.fixed[6] = 12.0;
  const ModelKnownFPoint3D model;
  // Flattens one evaluation to 14 numbers, two values and two gradients of six, so that one exact
  // comparison covers them all.
  auto image_of = [&](const std::vector<double>& pose) {
    ModelOutput out[2];
    EXPECT_TRUE(model.ComputeWithGradient(input, pose, out, 2));
    std::vector<double> all = {out[0].value, out[1].value};
    for (const ModelOutput& o : out) all.insert(all.end(), o.gradient.begin(), o.gradient.end());
    return all;
  };
  const std::vector<double> alone[2] = {image_of(poses[0]), image_of(poses[1])};
  // Guards the checks that follow: if both poses gave the same numbers, a mix-up could not be
  // seen.
  EXPECT_NE(alone[0], alone[1]);
  // Pose 1 was evaluated last, so a rotation kept from that call would show here.
  EXPECT_EQ(image_of(poses[0]), alone[0]);
  int mixed[2] = {0, 0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    // t is captured by value because the loop changes it while the threads run. Each thread writes
    // its own element of mixed, which is read after both joins.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) mixed[t] += image_of(poses[t]) != alone[t];
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mixed[0], 0);
  EXPECT_EQ(mixed[1], 0);
}

TEST(KnownFPoint3DModel, RefusesWhatItCannotPredict) {
  ModelKnownFPoint3D model;
  ModelOutput out[2];
  ModelKnownFPoint3DInput input;
  input.fixed[6] = 10.0;
  input.m_parameter_mask = 0x2;
  // Centre and angles are 0 here, so the camera coordinates equal the point's and zc is its z,
  // exactly 0.
  FeaturePoint3D on_focal_plane(100.0, 50.0, 0.0, FeaturePoint3D::eCartesian);
  input.point = &on_focal_plane;
  EXPECT_FALSE(model.ComputeWithGradient(input, {10.0}, out, 2)) << "zc = 0";
  FeaturePoint3D point(100.0, 50.0, 1000.0, FeaturePoint3D::eCartesian);
  input.point = &point;
  EXPECT_TRUE(model.ComputeWithGradient(input, {10.0}, out, 2));
  EXPECT_FALSE(model.ComputeWithGradient(input, {10.0, 1.0}, out, 2)) << "too many parameters";
  EXPECT_FALSE(model.ComputeWithGradient(input, {}, out, 2)) << "too few";
  FeaturePoint3D odd(1.0, 2.0, 3.0, 7);
  input.point = &odd;
  kxtest::LogCapture log(5);
  EXPECT_FALSE(model.ComputeWithGradient(input, {10.0}, out, 2));
  EXPECT_TRUE(log.Has("unsupported coordinate system type: 7"));
}

TEST(PMatKnownFPoint3DModel, GradientsAndRefusals) {
  // For the point below, c = 30 + 10 + 495 + 4000 = 4535 and a = 373000, so u is about 82.25
  // pixels, well away from the c = 0 that the model refuses.
  const std::vector<double> p = {900, 10, 200, 5000, -20, 950, 150, -3000, 0.1, -0.05, 0.99, 4000};
  FeaturePoint3D point(300.0, -200.0, 500.0, FeaturePoint3D::eCartesian);
  ModelPMatKnownFPoint3DInput input{&point};
  ModelPMatKnownFPoint3D model;
  ExpectGradientsMatchDifferences(model, input, p, 1e-7);
  // A direction point is taken as Cartesian coordinates all the same.
  FeaturePoint3D direction(300.0, -200.0, 500.0, FeaturePoint3D::eSpherical);
  ModelOutput a[2], b[2];
  ASSERT_TRUE(model.ComputeWithGradient(input, p, a, 2));
  input.point = &direction;
  ASSERT_TRUE(model.ComputeWithGradient(input, p, b, 2));
  EXPECT_EQ(a[0].value, b[0].value);

  std::vector<double> flat = p;
  // A zero third row makes c = 0 for every finite point, so it does not matter which point the
  // input holds by now.
  flat[8] = flat[9] = flat[10] = flat[11] = 0.0;
  EXPECT_FALSE(model.ComputeWithGradient(input, flat, a, 2)) << "c = 0";
  kxtest::LogCapture log(5);
  EXPECT_FALSE(model.ComputeWithGradient(input, {1.0, 2.0}, a, 2));
  EXPECT_TRUE(log.Has("ModelPMatKnownFPoint3D::ComputeWithGradient: bad number of parameters: 2"));
}

}  // namespace
