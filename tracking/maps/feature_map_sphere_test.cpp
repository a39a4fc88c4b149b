#include "tracking/maps/feature_map_sphere.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "features/feature_correlator_syn.h"
#include "foundation/camera/camera_geometry.h"
#include "foundation/tracks/feature_flags.h"
#include "foundation/tracks/feature_mapper.h"
#include "geometry/rand_sampling.h"
#include "geometry/sample_calculator_hmatrix.h"
#include "geometry/sample_calculator_ptrz.h"
#include "optimise/callback_for_test.h"
#include "optimise/camera_estimator_ptrz.h"
#include "optimise/optimizer_sparse_lm.h"
#include "testing/log_capture.h"
#include "tracking/maps/sphere_pan_for_test.h"

namespace {

using Syn = FeatureCorrelatorSyn;
constexpr double kDeg = 180.0 / M_PI;

using kxtest::SphereSolveOptions;
using kxtest::SyntheticCorrelatorPan;
using kxtest::SyntheticPanOptions;

// The noisy cases carry 0.5 px noise per coordinate (and 5 % outliers up to 15 px): the
// sampler's inlier distance is set to 2.15 px, 3 standard deviations of a position's
// difference between two frames, as a user sets it for such tracks (the default 0.8 px
// suits 0.26 px noise and would cut most true tracks into pieces of two or three frames).
struct Case {
  std::string name;
  SyntheticPanOptions pan;
  SphereSolveOptions solve;
  double angle_tol_deg;
  double focal_tol_rel;
};

SyntheticPanOptions Pan(int frames, double pan_deg, double zoom, double noise, double outliers) {
  SyntheticPanOptions p;
  p.frames = frames;
  p.pan_deg = pan_deg;
  p.zoom_step = zoom;
  p.noise = noise;
  p.outliers = outliers;
  return p;
}

SphereSolveOptions Solve(bool homography, bool estimate_focal, bool final_ba = false,
                         bool refine = false, double threshold = 0.8) {
  SphereSolveOptions o;
  o.homography = homography;
  o.estimate_focal = estimate_focal;
  o.final_ba = final_ba;
  o.refine = refine;
  o.ransac_threshold = threshold;
  return o;
}

// A focal length the user gave: no zoom, every frame keeps it.
SphereSolveOptions Given(SphereSolveOptions o) {
  o.estimate_focal = false;
  o.estimate_zoom = false;
  return o;
}

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class FeatureMapSpherePan : public testing::TestWithParam<Case> {};

TEST_P(FeatureMapSpherePan, RecoversTheKnownCameras) {
  const Case& c = GetParam();
  SyntheticCorrelatorPan run(c.pan, c.solve);
  ASSERT_TRUE(run.Track());
  const bool solved = run.Solve();
  if (c.solve.estimate_focal) {
    EXPECT_TRUE(solved);
  }
  const kxtest::PanErrors e = run.Errors();
  RecordProperty("max_angle_error_deg", std::to_string(e.angle_deg));
  RecordProperty("max_focal_error_rel", std::to_string(e.focal_rel));
  std::printf("%s: angle %.4f deg, focal %.4f %%\n", c.name.c_str(), e.angle_deg,
              100 * e.focal_rel);
  EXPECT_LT(e.angle_deg, c.angle_tol_deg);
  EXPECT_LT(e.focal_rel, c.focal_tol_rel);
  EXPECT_LT(run.map_.GetRMSE(), 1e15);
}

// Goals: noise-free 1e-6 degrees and 1e-6 relative; noisy 0.02 degrees and 0.1 %. A pan of
// 7 degrees observes the focal length only to about 0.07 % (one standard deviation over
// scene seeds, with or without the final adjustment), so its focal-searched cases hold
// 0.25 %; the 29-degree pan holds the goal.
INSTANTIATE_TEST_SUITE_P(
    Cases, FeatureMapSpherePan,
    testing::Values(
        Case{"PtrzKnownFocal", Pan(8, 1.0, 0.0, 0.0, 0.0), Solve(false, false), 1e-6, 1e-6},
        Case{"PtrzKnownFocalZoom", Pan(8, 1.0, 0.01, 0.0, 0.0), Solve(false, false), 1e-6, 1e-6},
        Case{"HomographyKnownFocalZoom", Pan(8, 1.0, 0.01, 0.0, 0.0), Solve(true, false), 1e-6,
             1e-6},
        Case{"PtrzFocalSearched", Pan(8, 1.0, 0.0, 0.0, 0.0), Solve(false, true), 1e-6, 1e-6},
        Case{"PtrzNoisyOutliers", Pan(8, 1.0, 0.01, 0.5, 0.05),
             Solve(false, false, true, false, 2.15), 0.02, 1e-3},
        // Noise would show as a zoom; a given focal length is kept to the last bit through
        // the final adjustment and the refinement.
        Case{"PtrzGivenFocalNoisyOutliers", Pan(8, 1.0, 0.0, 0.5, 0.05),
             Given(Solve(false, false, true, true, 2.15)), 0.02, 1e-15},
        Case{"HomographyGivenFocalNoisyOutliers", Pan(8, 1.0, 0.0, 0.5, 0.05),
             Given(Solve(true, false, true, true, 2.15)), 0.02, 1e-15},
        Case{"PtrzNoisyOutliersFocalSearched", Pan(8, 1.0, 0.01, 0.5, 0.05),
             Solve(false, true, true, false, 2.15), 0.02, 2.5e-3},
        Case{"HomographyNoisyOutliersFocalSearched", Pan(8, 1.0, 0.01, 0.5, 0.05),
             Solve(true, true, true, false, 2.15), 0.02, 2.5e-3},
        // A pan of 29 degrees, refined as a run with refinement ends.
        Case{"HomographyLongPanRefined", Pan(30, 1.0, 0.01, 0.5, 0.05),
             Solve(true, true, false, true, 2.15), 0.02, 1e-3}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// A rendered 1280 x 720 pan of about 19 degrees, tracked by the optical-flow correlator
// through the image cache and solved with the focal length searched from a wrong start
// (800 px for 1000 px), then refined. (Smaller frames hold too few corners for the goals:
// 640 x 360 keeps some 190 tracks a frame and reaches 0.05 degrees and 0.15 %.)
TEST(FeatureMapSphereRenderedPan, OpticalFlowTracksSolvedWithinGoals) {
  kxtest::RenderedPanOptions p;
  p.frames = 24;
  p.start_focal = 800.0;
  kxtest::RenderedPan run(p, Solve(true, true, false, true));
  ASSERT_TRUE(run.Track());
  EXPECT_TRUE(run.Solve());
  const kxtest::PanErrors e = run.Errors();
  RecordProperty("pan_deg", std::to_string(run.PanDegrees()));
  RecordProperty("max_angle_error_deg", std::to_string(e.angle_deg));
  RecordProperty("max_focal_error_rel", std::to_string(e.focal_rel));
  std::printf("rendered: pan %.1f, angle %.4f deg, focal %.4f %%\n", run.PanDegrees(), e.angle_deg,
              100 * e.focal_rel);
  EXPECT_GT(run.PanDegrees(), 15.0);
  EXPECT_LT(e.angle_deg, 0.02);
  EXPECT_LT(e.focal_rel, 1e-3);
}

TEST(FeatureMapSphereTest, KeyFramesAreClearedByInitAndClear) {
  SyntheticCorrelatorPan run(Pan(8, 1.0, 0.0, 0.0, 0.0), Solve(false, true));
  ASSERT_TRUE(run.Track());
  ASSERT_TRUE(run.map_.SearchKeyFrame());
  EXPECT_GT(run.map_.GetMaxDisplacement(), 5.0);
  for (const auto& kf : run.map_.GetKeyFrames()) {
    EXPECT_EQ(kf.first, run.images_[0]);
    EXPECT_GT(kf.mean_displacement, 5.0);
    EXPECT_GT(kf.shared_ratio, 0.5);
  }
  ASSERT_TRUE(run.map_.Init(run.images_[0]));
  EXPECT_TRUE(run.map_.GetKeyFrames().empty());
  EXPECT_EQ(run.map_.GetMaxDisplacement(), 0.0);
  run.map_.Clear();
  EXPECT_EQ(run.map_.GetRMSE(), 1e16);
}

TEST(FeatureMapSphereTest, OverwrittenPointKeepsIndexAndFlags) {
  SyntheticCorrelatorPan run(Pan(3, 1.0, 0.0, 0.0, 0.0), Solve(false, false));
  ASSERT_TRUE(run.Track());
  SharedPtr<FeaturePoint2D> f = run.images_[1]->GetFPoints2D()[0];
  SharedPtr<FeaturePoint3D> p = f->GetFPoint3D();
  ASSERT_TRUE(p);
  const int32_t id = p->GetId();
  p->SetFlags(FP3D_FLAG_REMOVED);
  run.map_.SetFeature3D(f, run.images_[1].Get());
  EXPECT_EQ(f->GetFPoint3D(), p);
  EXPECT_EQ(p->GetId(), id);
  EXPECT_TRUE(p->TestFlags(FP3D_FLAG_REMOVED));
  EXPECT_EQ(p->GetCS(), FeaturePoint3D::eSpherical);
}

TEST(FeatureMapSphereTest, LinkModeZeroNeverLinksTheLaterFeature) {
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    SyntheticCorrelatorPan run(Pan(3, 1.0, 0.0, 0.0, 0.0), Solve(false, false));
    run.map_.GetParameter().m_link_mode = mode;
    ASSERT_TRUE(run.Track());
    int supported = 0, shared = 0;
    for (const SharedPtr<FeaturePoint2D>& f : run.images_[2]->GetFPoints2D()) {
      const SharedPtr<FeatureCorrespondence>& link = f->GetPredecessor();
      if (!link || !(link->GetFlags() & FCORR_SUPPORT_ROTATION)) continue;
      ++supported;
      ASSERT_TRUE(link->GetFirst()->GetFPoint3D());
      if (f->GetFPoint3D() == link->GetFirst()->GetFPoint3D()) ++shared;
    }
    EXPECT_GT(supported, 500);
    EXPECT_EQ(shared, mode == 0 ? 0 : supported);
  }
}

// Every direction point becomes a Cartesian point at the mode's distance from the common
// centre, and still projects onto the features that see it.
TEST(FeatureMapSphereTest, ConvertToCartesianPlacesPointsByMode) {
  FeatureMapSphere empty;
  EXPECT_FALSE(empty.ConvertToCartesian(0));
  // Direction points are made 5 focal lengths (20 mm) away; the direction distance is
  // set to 1234 mm.
  const struct {
    unsigned mode;
    double distance;
  } table[] = {{0, 1234.0}, {1, 100.0}, {2, 100.0}, {3, 2468.0}, {4, 100.0}};
  for (const auto& row : table) {
    SCOPED_TRACE(row.mode);
    SyntheticCorrelatorPan run(Pan(3, 1.0, 0.0, 0.0, 0.0), Solve(false, false));
    run.map_.GetParameter().m_direction_distance = 1234.0;
    ASSERT_TRUE(run.Track());
    ASSERT_TRUE(run.map_.ConvertToCartesian(row.mode));
    const vm::Vector3 centre = run.images_[0]->GetC();
    int seen = 0;
    double worst = 0.0;
    for (const SharedPtr<FeatureImage>& image : run.images_) {
      for (const SharedPtr<FeaturePoint2D>& f : image->GetFPoints2D()) {
        const SharedPtr<FeaturePoint3D>& p = f->GetFPoint3D();
        if (!p) continue;
        ++seen;
        ASSERT_EQ(p->GetCS(), FeaturePoint3D::eCartesian);
        const vm::Vector3 d{p->x - centre.x, p->y - centre.y, p->z - centre.z};
        ASSERT_NEAR(std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z), row.distance, 1e-6);
        double x, y, depth;
        ASSERT_TRUE(image->ProjectPoint(*p, x, y, depth, false));
        worst = std::max(worst, std::hypot(x - f->x, y - f->y));
      }
    }
    EXPECT_GT(seen, 1000);
    EXPECT_LT(worst, 1e-6);
  }
}

// The second pass marks fundamental-matrix support with its own calculator, puts the
// pan/tilt/roll calculator back and leaves the image's rotation counts alone.
TEST(FeatureMapSphereTest, FMatrixPassRestoresTheCalculator) {
  SyntheticCorrelatorPan run(Pan(3, 1.0, 0.0, 0.0, 0.05), Solve(false, false));
  run.map_.GetParameter().m_fmatrix_pass = true;
  auto* sampler = dynamic_cast<RandSampling*>(run.map_.GetOutlierDetector().Get());
  ASSERT_NE(sampler, nullptr);
  const SharedPtr<SampleCalculator> calculator = sampler->GetSampleCalculator();
  ASSERT_TRUE(run.Track());
  EXPECT_EQ(sampler->GetSampleCalculator(), calculator);
  int rotation = 0, free_move = 0;
  for (const SharedPtr<FeaturePoint2D>& f : run.images_[2]->GetFPoints2D()) {
    const SharedPtr<FeatureCorrespondence>& link = f->GetPredecessor();
    if (!link) continue;
    rotation += (link->GetFlags() & FCORR_SUPPORT_ROTATION) ? 1 : 0;
    free_move += (link->GetFlags() & FCORR_SUPPORT_FREEMOVE) ? 1 : 0;
  }
  EXPECT_GT(free_move, 500);
  EXPECT_EQ(run.images_[2]->GetStatistic(2), rotation);
}

// Features that hardly move give no key frame: the focal search is skipped and the
// cameras are estimated with the focal length the first image has.
TEST(FeatureMapSphereTest, LowMotionKeepsTheInitialFocalLength) {
  SyntheticPanOptions p = Pan(8, 0.02, 0.0, 0.0, 0.0);
  p.tilt_deg = p.roll_deg = 0.0;
  SyntheticCorrelatorPan run(p, Solve(false, true));
  ASSERT_TRUE(run.Track());
  kxtest::LogCapture log(5);
  EXPECT_TRUE(run.Solve());
  EXPECT_TRUE(log.Has("FeatureMapSphere::FinalEstimation: keyframe search failed !"));
  EXPECT_TRUE(run.map_.GetKeyFrames().empty());
  const kxtest::PanErrors e = run.Errors();
  EXPECT_LT(e.focal_rel, 1e-9);
  EXPECT_LT(e.angle_deg, 1e-6);
}

// Lens distortion estimated with the focal length: the key-frame pair gives K3 to both of
// its images, each later frame its own against the one before.
TEST(FeatureMapSphereTest, EstimatesK3WithTheFocalLength) {
  SyntheticPanOptions p = Pan(8, 1.0, 0.0, 0.0, 0.0);
  p.k3 = 1e-4;  // 2 % (16 px) at the corners
  SyntheticCorrelatorPan run(p, Solve(false, true));
  run.map_.GetParameter().m_estimate_k3 = true;
  ASSERT_TRUE(run.Track());
  EXPECT_TRUE(run.Solve());
  for (const SharedPtr<FeatureImage>& image : run.images_) {
    EXPECT_NEAR(image->GetDistortionCoefficients()[0], 1e-4, 1e-7) << image->GetImageIndex();
  }
  // Noise-free tracks reach 5e-5 degrees and 7e-6: the per-frame sampler's model has no
  // distortion, so it drops some corner tracks.
  const kxtest::PanErrors e = run.Errors();
  EXPECT_LT(e.angle_deg, 1e-3);
  EXPECT_LT(e.focal_rel, 1e-4);
}

// A stop asked for during the refinement ends it with false, and the process-wide
// observer of the sparse optimizer is the map's only while the refinement runs.
TEST(FeatureMapSphereTest, StopDuringRefinement) {
  SyntheticCorrelatorPan run(Pan(8, 1.0, 0.0, 0.5, 0.0), Solve(false, true, false, false, 2.15));
  ASSERT_TRUE(run.Track());
  ASSERT_TRUE(run.map_.FinalEstimation());
  kxtest::CallbackForTest observer(2);
  run.map_.SetObserver(&observer);
  kxtest::LogCapture log(5);
  EXPECT_FALSE(run.map_.Refinement());
  EXPECT_TRUE(log.Has("FeatureMapSphere::Refinement: stopped at iteration"));
  EXPECT_EQ(OptimizerSparseLM_RKFPoint3D::s_observer.load(), nullptr);
  EXPECT_GT(observer.counts[5], 0);
  observer.stop = false;
  run.map_.SetObserver(nullptr);
}

TEST(EstimatorSpherePoint3DTest, AzimuthsAveragedOnTheCircle) {
  PerspectiveCamera camera;
  kxtest::SetSyntheticReferenceCamera(camera);
  EstimatorSpherePoint3D none;
  EXPECT_FALSE(none.Compute3DPoint());
  // Two features whose directions lie just either side of the +-pi seam.
  const struct { double azimuth; } table[] = {{3.1}, {-3.1}};
  PerspectiveCamera cams[2];
  FeaturePoint2D features[2];
  EstimatorSpherePoint3D est;
  for (int i = 0; i < 2; ++i) {
    // Turn the camera so that its optical centre ray looks along the azimuth.
    kxtest::SetSyntheticReferenceCamera(cams[i]);
    FeaturePoint3D centre;
    FeaturePoint2D middle(nullptr, 640.0, 360.0);
    FeatureMapper(cams[i]).BackProjectToSphere(middle, centre, false);
    SetCameraPTRF(cams[i], table[i].azimuth - centre.x, 0.0, 0.0, cams[i].GetFocalLength());
    features[i] = FeaturePoint2D(nullptr, 640.0, 360.0);
    est.AddFeatureCameraPair(&features[i], &cams[i]);
  }
  ASSERT_TRUE(est.Compute3DPoint());
  EXPECT_NEAR(std::abs(est.GetResult().x), M_PI, 0.1);
  EXPECT_EQ(est.GetResult().z, 100.0);
}

}  // namespace
