/*
 * Drives FeatureMapMove one stage at a time on small synthetic scenes whose right answers are
 * known. TwoCameraScene can be worked out by hand; MovingScene links 42 tracks from frame to
 * frame, and 3D points and support flags travel along those links. Start wires a map to such a
 * scene, with either a real sampler or a fake as its outlier detector, while AdjusterForTest
 * stands in for the bundle adjuster and records what it is handed. Results are read back from the
 * images, features and links that scene and map share, and from the captured log, so the message
 * texts are part of what is checked.
 */
#include "tracking/maps/feature_map_move.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "features/feature_image.h"
#include "foundation/tracks/feature_correspondence.h"
#include "foundation/tracks/feature_flags.h"
#include "geometry/rand_sampling.h"
#include "geometry/sample_calculator_fmatrix.h"
#include "geometry/sample_calculator_proj_matrix.h"
#include "optimise/callback_for_test.h"
#include "testing/log_capture.h"
#include "testing/synthetic_scene_for_test.h"
#include "tracking/maps/tracking_fakes_for_test.h"

namespace {

using Image = SharedPtr<FeatureImage>;
using Point = SharedPtr<FeaturePoint3D>;

// Two default cameras (720 x 576, focal length 720 pixels, principal point at the centre
// (359.5, 287.5)), the second moved to C = (100, 0, 0); pixel size 0.01 x 0.02 mm.
//   image 0: P (0, 0, 1000) projects to (359.5, 287.5), seen at (362.5, 291.5): (3, 4);
//            Q (0, 100, 1000) projects to (359.5, 345.1), seen there;
//            a removed point seen 50 pixels off; a feature without a point.
//   image 1: P projects to (287.5, 287.5), seen at (288.5, 287.5): (1, 0);
//            R (200, -100, 2000) projects to (395.5, 258.7), seen at (395.5, 260.7): (0, 2),
//            flagged as a synthetic outlier; a direction point.
struct TwoCameraScene {
  TwoCameraScene() {
    const double k[4] = {0, 0, 0, 0}, further[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
      Image image = Image::Make();
      image->SetAll(vm::Vector3{100.0 * i, 0, 0}, vm::Vector3{0, 0, 1}, vm::Vector3{720, 0, 0},
                    vm::Vector3{0, 576, 0}, 720, 576, 0.01, 0.02, k, further, Poly3);
      image->SetImageIndex(i);
      images.push_back(image);
    }
    Point p = Point::Make(0.0, 0.0, 1000.0, FeaturePoint3D::eCartesian);
    Point q = Point::Make(0.0, 100.0, 1000.0, FeaturePoint3D::eCartesian);
    Point r = Point::Make(200.0, -100.0, 2000.0, FeaturePoint3D::eCartesian);
    // The removed point sits exactly where P does, but its feature below is 50 pixels off. Were it
    // counted, 2500 would join image 0's squared sum of 25, so the expected error shows at once
    // whether removed points are skipped.
    Point removed = Point::Make(0.0, 0.0, 1000.0, FeaturePoint3D::eCartesian);
    removed->SetFlags(FP3D_FLAG_REMOVED);
    Point direction = Point::Make(0.1, 0.2, 1000.0, FeaturePoint3D::eSpherical);
    // The id is what the verbose line about the synthetic outlier prints as Id=7.
    r->SetId(7);
    Observe(0, 362.5, 291.5, p);
    Observe(0, 359.5, 345.1, q);
    Observe(0, 409.5, 287.5, removed);
    Observe(0, 10.0, 10.0, Point());
    Observe(1, 288.5, 287.5, p);
    // The flag leads to a report in verbose mode, not to exclusion: R's squared error of 4 is part
    // of image 1's expected 5/4.
    Observe(1, 395.5, 260.7, r)->SetFlags(0x1);
    Observe(1, 300.0, 300.0, direction);
  }
  // Gives back the feature so that a caller can go on to flag it. A null point is allowed and
  // leaves the feature without one.
  SharedPtr<FeaturePoint2D> Observe(int i, double x, double y, const Point& point) {
    auto f = SharedPtr<FeaturePoint2D>::Make(images[i].Get(), x, y);
    f->SetFPoint3D(point);
    images[i]->AddFPoint2D(f);
    return f;
  }
  std::vector<Image> images;
};

// The squared errors are divided by the number of coordinates, two per Cartesian point. Image 0
// has 25 + 0 over 4, image 1 has 1 + 4 over 4, and both together 30 over 8. Direction points are
// counted in statistic 7 but add nothing to sum or divisor.
TEST(FeatureMapMoveTest, GetMSEMatchesHandComputation) {
  // Each axis is scaled by its own pixel size before squaring: 3 pixels of 0.01 mm are 0.03 mm, 4
  // pixels of 0.02 mm are 0.08 mm. One common factor for both axes would give another sum.
  const double mm0 = 0.03 * 0.03 + 0.08 * 0.08;  // image 0's (3, 4) pixels in mm
  const double mm1 = 0.01 * 0.01 + 0.04 * 0.04;  // image 1's (1, 0) and (0, 2)
  const struct {
    bool pixels;
    double total, mse0, mse1;
  } cases[] = {
      {true, 30.0 / 8, 25.0 / 4, 5.0 / 4},
      {false, (mm0 + mm1) / 8, mm0 / 4, mm1 / 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pixels);
    // Built anew for each case, because GetMSE writes its mean error and statistics into the
    // images.
    TwoCameraScene scene;
    EXPECT_NEAR(FeatureMapMove::GetMSE(scene.images, c.pixels, false), c.total, 1e-9);
    EXPECT_NEAR(scene.images[0]->GetMeanSquaredError(), c.mse0, 1e-9);
    EXPECT_NEAR(scene.images[1]->GetMeanSquaredError(), c.mse1, 1e-9);
    EXPECT_EQ(scene.images[0]->GetStatistic(6), 2);  // Cartesian points
    EXPECT_EQ(scene.images[0]->GetStatistic(7), 0);  // direction points
    EXPECT_EQ(scene.images[1]->GetStatistic(6), 2);
    EXPECT_EQ(scene.images[1]->GetStatistic(7), 1);
  }
}

// The root errors follow from the hand computation: sqrt(25/4) = 2.5 for frame 0 and sqrt(5/4) =
// 1.118034 for frame 1.
TEST(FeatureMapMoveTest, GetMSEVerboseLines) {
  TwoCameraScene scene;
  kxtest::LogCapture log(5);
  FeatureMapMove::GetMSE(scene.images, true, true);
  for (const char* line : {
           "FeatureMapMove::GetMSE: frame index 0 No.3DFPs=2 No.Sphere_3DFPs=0 RMSE 2.500000 \n",
           "FeatureMapMove::GetMSE: synthetic outlier detected: frame index=1, x=395.500000 "
           "y=260.700000 Id=7",
           "FeatureMapMove::GetMSE: frame index 1 No.3DFPs=2 No.Sphere_3DFPs=1 RMSE 1.118034 ",
           // 2 images, 8 measurements: sqrt(1 - 6 * 2 / 16)
           "FeatureMapMove::GetMSE: Theoretic residual = 0.500000 * Std Deviation",
           "FeatureMapMove::GetMSE: total synthetic outliers: 1",
       }) {
    EXPECT_TRUE(log.Has(line)) << line << "\n" << log.text;
  }

  kxtest::LogCapture quiet(5);
  FeatureMapMove::GetMSE(scene.images, true, false);
  EXPECT_FALSE(quiet.Has("GetMSE")) << quiet.text;
}

// Two kinds of nothing are told apart: an empty list returns 1e20, a value no real error is
// mistaken for, while a list whose images hold no measurable point returns 0.
TEST(FeatureMapMoveTest, GetMSEWithoutMeasurements) {
  kxtest::LogCapture log(5);
  EXPECT_EQ(FeatureMapMove::GetMSE({}, true, false), 1e20);
  EXPECT_TRUE(log.Has("FeatureMapMove::GetMSE: empty list of fimages, return 1e20"));

  // Only a direction point and a removed point: nothing measured, statistics kept.
  Image image = Image::Make();
  // Values put in beforehand show that an image without measurements is left as it was: the mean
  // error stays 9 and statistic 7 stays 5, though the log line counts the one direction point
  // found.
  image->SetMeanSquaredError(9.0);
  image->SetStatistic(7, 5);
  Point removed = Point::Make(0.0, 0.0, 1000.0, FeaturePoint3D::eCartesian);
  removed->SetFlags(FP3D_FLAG_REMOVED);
  for (const Point& point : {Point::Make(0.1, 0.2, 1000.0, FeaturePoint3D::eSpherical), removed}) {
    auto f = SharedPtr<FeaturePoint2D>::Make(image.Get(), 1.0, 2.0);
    f->SetFPoint3D(point);
    image->AddFPoint2D(f);
  }
  // The null image at the end of the list must be passed over. The logged frame index -1 is that
  // of an image whose index was not set.
  EXPECT_EQ(FeatureMapMove::GetMSE({image, Image()}, true, true), 0.0);
  EXPECT_EQ(image->GetMeanSquaredError(), 9.0);
  EXPECT_EQ(image->GetStatistic(7), 5);
  EXPECT_TRUE(log.Has("FeatureMapMove::GetMSE: frame index -1 no 3DFPs found No.Sphere_3DFPs=1"));
}

}  // namespace

TEST(FeatureMapMoveTest, ParameterDefaults) {
  const FeatureMapMove::Parameter p;
  const KeyFrameSelect::Parameter& k = p.m_keyframe_parameter;
  // Integers and doubles go through one table as double. The conversion of such small integers is
  // exact, so comparing with EXPECT_EQ is sound, and the name tells which entry failed.
  struct Case {
    const char* name;
    double value;
    double expected;
  };
  const Case cases[] = {
      {"m_point_update_mode", double(p.m_point_update_mode), 0},
      {"m_optMethod", double(p.m_optMethod), 3},
      {"m_ba_limit", double(p.m_ba_limit), 5},
      {"m_min_views", double(p.m_min_views), 3},
      {"m_estimate_focal", double(p.m_estimate_focal), 1},
      {"m_estimate_principal", double(p.m_estimate_principal), 0},
      {"m_ba_window", double(p.m_ba_window), 10},
      {"m_ba_max_iter", double(p.m_ba_max_iter), -1},
      {"m_prior_focal_35mm", p.m_prior_focal_35mm, -1.0},
      {"m_keep_points_behind", double(p.m_keep_points_behind), 0},
      {"m_guided_resectioning", double(p.m_guided_resectioning), 0},
      {"m_guided_resectioning_dist", double(p.m_guided_resectioning_dist), 5.0},
      {"keyframe m_method", double(k.m_method), 5},
      {"keyframe m_estimate_focal", double(k.m_estimate_focal), 1},
      {"keyframe m_estimate_principal", double(k.m_estimate_principal), 0},
      {"keyframe m_focal_prior", k.m_focal_prior, -11.0},
      {"keyframe m_max_latency", double(k.m_max_latency), -1},
      {"keyframe m_first_keyframe", double(k.m_first_keyframe), 0},
      {"keyframe m_second_keyframe", double(k.m_second_keyframe), 1},
      {"keyframe m_search_start", double(k.m_search_start), -1},
      {"keyframe m_min_corr_ratio", k.m_min_corr_ratio, 0.5},
      {"keyframe m_gric_lambda1", k.m_gric_lambda1, 8.0},
      {"keyframe m_gric_lambda2", k.m_gric_lambda2, 4.0},
      {"keyframe m_threshold_factor", k.m_threshold_factor, 2.0},
      {"keyframe m_gibson_w1", k.m_gibson_w1, 3.0},
      {"keyframe m_gibson_w2", k.m_gibson_w2, 10.0},
      {"keyframe m_gibson_w3", k.m_gibson_w3, 1.0},
      {"keyframe m_max_inlier_ratio", k.m_max_inlier_ratio, 0.8},
  };
  for (const Case& t : cases) EXPECT_EQ(t.value, t.expected) << t.name;

  // The point-update block, in the map's block and in the key-frame block.
  for (const UpdateFPoint3DParameter* u : {&p.m_update_parameter, &k.m_update_parameter}) {
    // The same block sits in the map's parameters and again inside the key-frame parameters, so a
    // changed default has to hold in both places.
    EXPECT_EQ(u->m_min_displacement, 5.0);
    EXPECT_EQ(u->m_max_map_error, 1.0);
    EXPECT_EQ(u->m_estimate_focal, 1);
    EXPECT_EQ(u->m_estimate_principal, 0);
    EXPECT_FALSE(u->m_use_old_update);
  }
}

namespace {

using Feature = SharedPtr<FeaturePoint2D>;
using Link = SharedPtr<FeatureCorrespondence>;

// A camera moving step mm (50 by default) per frame along x past a 7 x 6 grid of points 2
// to 3 m away (about 70 pixels apart in the images). Each point is tracked through every
// frame; the first frame's features carry the Cartesian 3D points.
struct MovingScene {
  // The depth varies from 2000 to 2900 mm in a pattern over the grid, so the points do not lie in
  // one plane. That matters to the estimators: coplanar points leave a fundamental matrix or a
  // general projection matrix undetermined.
  explicit MovingScene(int frames, double step = 50.0) {
    for (int a = 0; a < 7; ++a) {
      for (int b = 0; b < 6; ++b) {
        points.push_back(Point::Make(-600.0 + 200 * a, -400.0 + 160 * b,
                                     2000.0 + 300 * ((a * 3 + b * 5) % 4),
                                     FeaturePoint3D::eCartesian));
      }
    }
    for (int i = 0; i < frames; ++i) {
      Image image = Image::Make();
      image->CopyFrom(kxtest::MakeSyntheticCamera(720, 576, 0.01, vm::Vector3{step * i, 0, 0}, 0.0,
                                                  0.0, 0.0, 10.0, 0.0, 0.0),
                      false);
      // Indices start at 10 so that they differ from list positions. Methods that take a position
      // get 1 for the second frame, while the log calls the same frame 11.
      image->SetImageIndex(10 + i);
      images.push_back(image);
      features.emplace_back();
      for (size_t j = 0; j < points.size(); ++j) {
        double x, y, depth;
        EXPECT_TRUE(image->ProjectPoint(*points[j], x, y, depth, true));
        Feature f = Feature::Make(image.Get(), x, y);
        // Later frames start without points; they have to receive them along the links from frame
        // 0, which is what the resectioning tests rely on.
        if (i == 0) f->SetFPoint3D(points[j]);
        image->AddFPoint2D(f);
        features[i].push_back(f);
        if (i > 0) Connect(features[i - 1][j], f);
      }
    }
  }
  // A link must be known at both ends, as successor of the earlier feature and predecessor of the
  // later one, since forward resectioning walks it one way and reverse resectioning the other.
  static Link Connect(const Feature& earlier, const Feature& later) {
    Link link = Link::Make(earlier, later);
    earlier->SetSuccessor(link);
    later->SetPredecessor(link);
    return link;
  }
  // Breaks track j between frame i - 1 and frame i.
  void Break(int i, size_t j) {
    // Both ends are cleared but both features stay in their images. Frame i - 1 is left with a
    // track that ended and frame i with one that started, the situation guided resectioning looks
    // for.
    features[i - 1][j]->SetSuccessor(nullptr);
    features[i][j]->SetPredecessor(nullptr);
  }
  // Keeps only the first n tracks from frame 0 into frame 1.
  void KeepTracks(size_t n) {
    // The other features remain in both images, so what falls is the number of links into frame 1,
    // not the number of features.
    for (size_t j = n; j < points.size(); ++j) Break(1, j);
  }
  std::vector<Point> points;
  std::vector<Image> images;
  // Points and features share the index j, which is 6 * a + b for grid column a and row b.
  std::vector<std::vector<Feature>> features;  // [frame][point]
};

// Exposes the map's state for the checks.
class MapForTest : public FeatureMapMove {
 public:
  using FeatureMapMove::adaptiv_skip_frames_counter;
  using FeatureMapMove::LastLongestNewChain;
  using FeatureMapMove::m_bundle_adjuster;
  using FeatureMapMove::m_first_3d_index;
  using FeatureMapMove::m_fpoint3d_list;
  using FeatureMapMove::m_max_std_dev;
};

// Starts map on the scene's first frame and appends the others.
void Start(FeatureMapMove& map, MovingScene& scene, SharedPtr<OutlierDetector> detector) {
  // The detector has to be in place before Init, which reads the map's largest standard deviation
  // from it; without the components Init throws.
  map.SetOutlierDetector(detector);
  map.SetCameraEstimator(SharedPtr<kxtest::CameraEstimatorForTest>::Make());
  // ASSERT_TRUE leaves this helper alone when it fails; the calling test carries on after it.
  ASSERT_TRUE(map.Init(scene.images[0]));
  // The last frame appended is the one OutlierElimination works on.
  for (size_t i = 1; i < scene.images.size(); ++i) map.AppendImage(scene.images[i]);
}

// Sigma is fixed at 0.4, so a test that expects 0.4, or its square 0.16 as a variance, depends on
// this value. The calculator may be null, as in the resectioning tests; the test with planted
// outliers supplies the one for the fundamental matrix.
SharedPtr<RandSampling> Sampler(int mode, SharedPtr<SampleCalculator> calculator) {
  auto sampler = SharedPtr<RandSampling>::Make();
  RandSampling::Parameter p;
  p.m_threshold_mode = mode;
  p.m_sigma = 0.4;
  sampler->SetParameter(p);
  sampler->SetSampleCalculator(calculator);
  return sampler;
}

// Mode 0 derives the deviation from a threshold, 0.8 / sqrt(9.21), about 0.264, and ignores the
// sampler's sigma of 0.4. Modes 1 and 2 return that sigma. Mode 3 and a detector of another type
// both end at 0.3, but just the latter is logged as unknown.
TEST(FeatureMapMoveTest, MaxStdDevByDetector) {
  const struct {
    const char* name;
    SharedPtr<OutlierDetector> detector;
    double expected;
    bool warns;
  } cases[] = {
      {"fake", SharedPtr<kxtest::OutlierDetectorForTest>::Make(), 0.3, true},
      {"mode 0", Sampler(0, SharedPtr<SampleCalculatorProjMatrix>::Make()), 0.8 / std::sqrt(9.21),
       false},
      {"mode 1", Sampler(1, nullptr), 0.4, false},
      {"mode 2", Sampler(2, nullptr), 0.4, false},
      {"mode 3", Sampler(3, nullptr), 0.3, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kxtest::LogCapture log(5);
    EXPECT_NEAR(FeatureMapMove::GetMaxStdDev(c.detector), c.expected, 1e-12);
    EXPECT_EQ(log.Has("FeatureMapMove::GetMaxStdDev: unknwon outlier detector"), c.warns);
  }
}

// With two images both are filled; with three, the last alone. Within an image the filling goes in
// feature order and stops at the first feature whose covariance was already set, here feature 3 of
// the last frame. The variance written is the deviation squared, 0.5 * 0.5 = 0.25.
TEST(FeatureMapMoveTest, CovarianceOnlyUpToTheFirstSetOne) {
  for (int frames : {2, 3}) {
    SCOPED_TRACE(frames);
    MovingScene scene(frames);
    scene.features[frames - 1][3]->SetCoVariance(9, 0, 9);
    FeatureMapMove::SetCovarianceMatrices(scene.images, 0.5);
    for (int i = 0; i < frames; ++i) {
      const bool treated = frames == 2 || i == frames - 1;
      for (size_t j = 0; j < scene.points.size(); ++j) {
        const float* c = scene.features[i][j]->GetCoVariance();
        // Worked out for three frames: frames 0 and 1 are untouched, and in frame 2 features 0 to
        // 2 are set. For two frames, frame 0 is set throughout and frame 1 again up to feature 2.
        const bool set = treated && (i < frames - 1 || j < 3);
        if (set) {
          EXPECT_EQ(c[0], 0.25f) << i << " " << j;
          EXPECT_EQ(c[2], 0.25f);
        } else if (!(i == frames - 1 && j == 3)) {
          // Feature 3 of the last frame is left out of this check because it carries the
          // covariance of 9 given above, not the default.
          EXPECT_NE(c[0], 0.25f) << i << " " << j;
        }
      }
    }
  }
  // A first feature with a covariance: nothing changes, nothing is said.
  MovingScene scene(1);
  // With the very first feature already set, its neighbour keeps the default variance of 1.
  scene.features[0][0]->SetCoVariance(4, 0, 4);
  kxtest::LogCapture log(5);
  FeatureMapMove::SetCovarianceMatrices(scene.images, 0.5);
  EXPECT_EQ(scene.features[0][1]->GetCoVariance()[0], 1.0f);
  EXPECT_FALSE(log.Has("SetCovarianceMatrices")) << log.text;
}

TEST(FeatureMapMoveTest, InitResetsTheReconstruction) {
  MovingScene scene(2);
  for (const Feature& f : scene.features[1]) {
    f->SetFPoint3D(scene.points[0]);
    // Two flags are set so that the check below can tell which one Init removes: the free-motion
    // support goes, the support from outlier elimination stays.
    f->GetPredecessor()->SetFlags(FCORR_SUPPORT_TRUE | FCORR_SUPPORT_FREEMOVE);
  }
  MapForTest map;
  map.SetIncrementalList(scene.images);
  // Three made-up entries show that GetKeyFramePair replaces the whole vector with the two key
  // positions, both 0 after Init.
  std::vector<int> keys = {4, 5, 6};
  kxtest::LogCapture log(5);
  Start(map, scene, Sampler(1, nullptr));
  // The later frame's links were cleared only when it is the first one.
  ASSERT_TRUE(map.Init(scene.images[1]));
  EXPECT_TRUE(log.Has("***** FeatureMapMove::Init() set maximal standard deviation=0.400000"));
  EXPECT_EQ(map.GetMaxStdDev(), 0.4);
  // The key-frame pairs are told apart at the deviation stated for the tracks (mode 1): it
  // is theirs on these frames. One that follows from the tracker's threshold (mode 0) is
  // read on 640 x 360 frames and grows with the frame's diagonal, as every pixel limit does.
  EXPECT_EQ(map.GetKeyFrameSelect().GetMaxStdDev(), 0.4);
  {
    MovingScene wide(2);
    MapForTest derived;
    Start(derived, wide, Sampler(0, SharedPtr<SampleCalculatorProjMatrix>::Make()));
    const FeatureImage& frame = *wide.images[0];
    // For these 720 x 576 frames the factor is 922.05 / 734.30, about 1.256, which lifts 0.264 to
    // about 0.331.
    const double grown =
        std::hypot(double(frame.GetWidth()), double(frame.GetHeight())) / std::hypot(640.0, 360.0);
    // Guards the test itself: with frames no larger than the reference, a limit that does not grow
    // would pass as well.
    ASSERT_GT(grown, 1.0);
    EXPECT_NEAR(derived.GetKeyFrameSelect().GetMaxStdDev(), 0.8 / std::sqrt(9.21) * grown, 1e-12);
  }
  EXPECT_TRUE(map.GetIncrementalList().empty());
  for (size_t j = 0; j < scene.points.size(); ++j) {
    EXPECT_FALSE(scene.features[1][j]->GetFPoint3D());
    EXPECT_FALSE(scene.features[0][j]->GetFPoint3D());
    EXPECT_EQ(scene.features[1][j]->GetPredecessor()->GetFlags(), uint32_t(FCORR_SUPPORT_TRUE));
  }
  map.GetKeyFramePair(keys);
  EXPECT_EQ(keys, (std::vector<int>{0, 0}));

  // Without the components Init's own errors pass.
  FeatureMapMove bare;
  EXPECT_THROW(bare.Init(scene.images[0]), const char*);
}

// Seven correspondences are the least from which a fundamental matrix can be computed. With six
// the method returns false before the detector is run, hence the count of runs.
TEST(FeatureMapMoveTest, OutlierEliminationNeedsSevenLinks) {
  for (int linked : {6, 7}) {
    SCOPED_TRACE(linked);
    MovingScene scene(2);
    scene.KeepTracks(linked);
    FeatureMapMove map;
    auto detector = SharedPtr<kxtest::OutlierDetectorForTest>::Make();
    Start(map, scene, detector);
    kxtest::LogCapture log(5);
    EXPECT_EQ(map.OutlierElimination(), linked == 7);
    EXPECT_EQ(detector->runs, linked == 7 ? 1 : 0);
    EXPECT_EQ(log.Has("FeatureMapMove::OutlierElimination: image 11: no. of correspondences 6 < 7"),
              linked == 6);
  }
  // A map without detector and without images returns false and names the missing detector as the
  // reason.
  FeatureMapMove map;
  kxtest::LogCapture log(5);
  EXPECT_FALSE(map.OutlierElimination());
  EXPECT_TRUE(log.Has("FeatureMapMove::OutlierElimination: outlier detector not set"));
}

TEST(FeatureMapMoveTest, OutlierEliminationMarksPlantedOutliers) {
  MovingScene scene(2);
  const size_t planted[] = {2, 9, 17, 30};
  // The camera moves along x without turning, so epipolar lines run along the image rows. A shift
  // in y leaves the line and can be detected; a shift in x would slide along it and still fit.
  for (size_t j : planted) scene.features[1][j]->y += 25.0;  // across the epipolar lines
  scene.features[1][9]->SetFlags(FP2D_FLAG_MANUAL);          // the user's feature stays
  MapForTest map;
  Start(map, scene, Sampler(1, SharedPtr<SampleCalculatorFMatrix>::Make()));
  kxtest::CallbackForTest observer;
  map.SetObserver(&observer);
  kxtest::LogCapture log(5);
  ASSERT_TRUE(map.OutlierElimination());
  for (size_t j = 0; j < scene.points.size(); ++j) {
    // Track 9 was planted too but is missing here, because its feature is the manual one and gets
    // its support back.
    const bool outlier = j == 2 || j == 17 || j == 30;
    EXPECT_EQ(scene.features[1][j]->GetPredecessor()->GetFlags() & FCORR_SUPPORT_TRUE,
              outlier ? 0u : 1u)
        << j;
  }
  // The statistics keep the detector's own verdict of 38 inliers and 4 outliers out of 42. The
  // manual feature whose support was restored still counts among the 4.
  EXPECT_EQ(scene.images[1]->GetStatistic(0), 38);
  EXPECT_EQ(scene.images[1]->GetStatistic(1), 4);
  EXPECT_TRUE(log.Has("overwrite support (FCORR_SUPPORT_TRUE) for 1 of 1 manual feature points"));
  EXPECT_TRUE(log.Has("FeatureMapMove::OutlierElimination: stores 2 fimages"));
  EXPECT_EQ(observer.reports, (std::vector<std::pair<int, int>>{{2, 11}}));
  // The feature's variance comes from the sampler's sigma: 0.4 * 0.4 = 0.16.
  EXPECT_EQ(scene.features[1][0]->GetCoVariance()[0], 0.16f);
}

TEST(FeatureMapMoveTest, OutlierEliminationHandsTheDetectorThePreviousCamera) {
  MovingScene scene(3);
  MapForTest map;
  auto detector = SharedPtr<kxtest::OutlierDetectorForTest>::Make();
  Start(map, scene, detector);
  ASSERT_TRUE(map.OutlierElimination());
  // Three frames are needed here: the previous frame's centre at x = 50 then differs from both the
  // first one's at 0 and the newest one's at 100.
  EXPECT_EQ(detector->current_camera.GetC(), scene.images[1]->GetC());
  EXPECT_EQ(detector->runs, 1);
}

TEST(FeatureMapMoveTest, PointUpdateModeTriangulatesTheNewestTracks) {
  MovingScene scene(4, 30.0);  // every point stays in view
  for (size_t i = 1; i < scene.images.size(); ++i) {
    // No earlier elimination has run on these frames, so the support it would have left on the
    // links is set by hand for the whole chain.
    for (const Feature& f : scene.features[i]) f->GetPredecessor()->SetFlags(FCORR_SUPPORT_TRUE);
  }
  // With the scene's own points taken off, the points found afterwards must have been made by the
  // update.
  for (const Feature& f : scene.features[0]) f->SetFPoint3D(nullptr);
  // The newest frame's own camera is off; the point update must use the match camera.
  const Image& cur = scene.images[3];
  // The order matters: the true camera is stored as match camera first, and then the frame's own
  // camera is overwritten with frame 2's. The check after the run expects the true centre back.
  cur->InitMatchCamera(*cur);
  const vm::Vector3 centre = cur->GetC();
  cur->CopyFrom(*scene.images[2], false);
  MapForTest map;
  FeatureMapMove::Parameter p;
  // Mode 2 makes OutlierElimination update the 3D points as well; the default is 0.
  p.m_point_update_mode = 2;
  map.SetParameter(p);
  Start(map, scene, SharedPtr<kxtest::OutlierDetectorForTest>::Make());
  EXPECT_EQ(map.LastLongestNewChain(), 0);
  kxtest::LogCapture log(5);
  ASSERT_TRUE(map.OutlierElimination());
  EXPECT_FALSE(log.Has("3D point update not available")) << log.text;
  EXPECT_EQ(cur->GetC(), centre);
  // One point per track, not one per frame or pair: the first and the last feature of a track must
  // name the same object. The longest chain of 4 spans all four frames.
  EXPECT_EQ(map.m_fpoint3d_list.size(), scene.points.size());
  for (size_t j = 0; j < scene.points.size(); ++j) {
    const Point& made = scene.features[3][j]->GetFPoint3D();
    ASSERT_TRUE(made) << j;
    EXPECT_EQ(scene.features[0][j]->GetFPoint3D(), made) << j;
    EXPECT_NEAR(made->x, scene.points[j]->x, 1e-3) << j;
    EXPECT_NEAR(made->y, scene.points[j]->y, 1e-3) << j;
    EXPECT_NEAR(made->z, scene.points[j]->z, 1e-3) << j;
  }
  EXPECT_EQ(map.LastLongestNewChain(), 4);
}

}  // namespace

namespace {

// Each frame is resected from its neighbour's points: forward fits frame 1 to the points of frame
// 0, reverse fits frame 0 to those of frame 1. Four of the 42 features are shifted by 30 pixels
// and must not pull the camera away.
TEST(FeatureMapMoveTest, ResectionRecoversTheCameraDespiteOutliers) {
  const struct {
    const char* name;
    bool projective, forward;
  } cases[] = {{"pose forward", false, true},
               {"projective forward", true, true},
               {"pose reverse", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MovingScene scene(2);
    const int own = c.forward ? 1 : 0;
    // The scene puts its points on frame 0. For the reverse case they move to frame 1, so that
    // frame 0 has to receive them through its successor links.
    if (!c.forward) {
      for (size_t j = 0; j < scene.points.size(); ++j) {
        scene.features[0][j]->SetFPoint3D(nullptr);
        scene.features[1][j]->SetFPoint3D(scene.points[j]);
      }
    }
    // Copied before the call, because resectioning writes its result into the same image.
    const vm::Vector3 truth = scene.images[own]->GetC();
    for (size_t j : {3, 11, 25, 40}) scene.features[own][j]->y += 30.0;
    MapForTest map;
    Start(map, scene, Sampler(1, nullptr));
    EXPECT_TRUE(c.forward ? map.ForwardCameraResectioning(1, c.projective)
                          : map.ReverseCameraResectioning(0, c.projective));
    const vm::Vector3 centre = scene.images[own]->GetC();
    EXPECT_NEAR(centre.x, truth.x, 1e-3);
    EXPECT_NEAR(centre.y, truth.y, 1e-3);
    EXPECT_NEAR(centre.z, truth.z, 1e-3);
    EXPECT_EQ(scene.images[own]->GetStatistic(4), 38);
    EXPECT_EQ(scene.images[own]->GetStatistic(5), 4);
    for (size_t j = 0; j < scene.points.size(); ++j) {
      const bool outlier = j == 3 || j == 11 || j == 25 || j == 40;
      const Link& link =
          c.forward ? scene.features[1][j]->GetPredecessor() : scene.features[0][j]->GetSuccessor();
      // An inlier's link ends with 0x41, the FCORR_SUPPORT_TRUE bit and 0x40, while an outlier's
      // link loses both. The outlier's feature is also left without a point, so the wrong track
      // does not hand it on to the next frame.
      EXPECT_EQ(link->GetFlags(), outlier ? 0u : 0x41u) << j;
      EXPECT_EQ(bool(scene.features[own][j]->GetFPoint3D()), !outlier) << j;
    }
  }
}

// A projection matrix has eleven degrees of freedom and each point gives two equations, so six
// points are needed. The limit holds for a pose alone too, as the call passes false for the
// projective case. With five points the RANSAC step is not reached.
TEST(FeatureMapMoveTest, ResectionNeedsSixPoints) {
  for (size_t linked : {5, 6}) {
    SCOPED_TRACE(linked);
    MovingScene scene(2);
    scene.KeepTracks(linked);
    MapForTest map;
    Start(map, scene, Sampler(1, nullptr));
    kxtest::LogCapture log(5);
    EXPECT_EQ(map.ForwardCameraResectioning(1, false), linked == 6);
    EXPECT_EQ(log.Has("FeatureMapMove::CameraResectioning: incremental bundle adjustment to "
                      "increasing frame no. of 3D points 5 < 6"),
              linked == 5);
    EXPECT_EQ(log.Has("FeatureMapMove::ProjectionOutlierDetection: RANSAC projection matrix"),
              linked == 6);
  }
}

// Position 0 has no frame before it and position 1, the last, none after it. The messages give the
// image indices 10 and 11 rather than the positions.
TEST(FeatureMapMoveTest, NoNeighbourNoResection) {
  MovingScene scene(2);
  MapForTest map;
  Start(map, scene, Sampler(1, nullptr));
  kxtest::LogCapture log(5);
  EXPECT_FALSE(map.ForwardCameraResectioning(0, false));
  EXPECT_FALSE(map.ReverseCameraResectioning(1, false));
  EXPECT_TRUE(log.Has("FeatureMapMove::ForwardCameraResectioning: try to access image before 10"));
  EXPECT_TRUE(log.Has("FeatureMapMove::ReverseCameraResectioning: try to access image after 11"));
  EXPECT_FALSE(log.Has("FeatureMapMove::CameraResectioning: image")) << log.text;
}

TEST(FeatureMapMoveTest, OnlyCartesianPointsTravelAlongTracks) {
  MovingScene scene(2);
  // Three tracks show the three outcomes: track 0's direction point is not carried over, track 1's
  // feature already has a point and keeps it, and track 2 takes over its predecessor's point. The
  // list leaves out just track 0, which makes 41.
  scene.features[0][0]->SetFPoint3D(Point::Make(0.1, 0.2, 1.0, FeaturePoint3D::eSpherical));
  const Point own = Point::Make(1.0, 2.0, 3000.0, FeaturePoint3D::eCartesian);
  scene.features[1][1]->SetFPoint3D(own);
  std::vector<Link> out;
  generate_fcorr_list_with_3dfp(scene.images[1].Get(), out, true);
  EXPECT_EQ(out.size(), scene.points.size() - 1);
  EXPECT_FALSE(scene.features[1][0]->GetFPoint3D());
  EXPECT_EQ(scene.features[1][1]->GetFPoint3D(), own);
  EXPECT_EQ(scene.features[1][2]->GetFPoint3D(), scene.points[2]);
}

TEST(FeatureMapMoveTest, OutlierWithRemovedPointKeepsItsSupport) {
  MovingScene scene(2);
  // Track 5 belongs to the grid point (-600, 400, 2300), so a point at (0, 0, 2500) cannot fit its
  // feature and turns it into an outlier.
  const Point removed = Point::Make(0.0, 0.0, 2500.0, FeaturePoint3D::eCartesian);
  removed->SetFlags(FP3D_FLAG_REMOVED);
  scene.features[1][5]->SetFPoint3D(removed);
  MapForTest map;
  Start(map, scene, Sampler(1, nullptr));
  std::vector<Feature> inliers;
  // The return value is 42 although 41 inliers are collected. Unlike an ordinary outlier in
  // resectioning, this one keeps FCORR_SUPPORT_TRUE on its link, but its feature still lets go of
  // the removed point.
  EXPECT_EQ(map.ProjectionOutlierDetection(scene.images[1], scene.images[0].Get(), &inliers, true),
            42);
  EXPECT_EQ(inliers.size(), 41u);
  EXPECT_EQ(scene.features[1][5]->GetPredecessor()->GetFlags() & FCORR_SUPPORT_TRUE, 1u);
  EXPECT_FALSE(scene.features[1][5]->GetFPoint3D());
}

// Frame 2's camera comes from its tracks; tracks broken between frames 1 and 2 are joined
// when the new feature lies within the limit of the ended track's projected point.
struct GuidedCase {
  const char* name;
  double offset;     // of the started feature from the projection, pixels
  bool consecutive;  // frame 1's index is one less than frame 2's
  bool merged;
};

// Guided resectioning on; frame 1 resected, so its features carry the points.
void StartGuided(MapForTest& map, MovingScene& scene) {
  // The distance limit stays at its default of 5 pixels, which is why the cases below lie at 4.9
  // and 5.1. Frame 1 must be resected before a track is broken: the ended feature needs a point
  // that can be projected into frame 2.
  FeatureMapMove::Parameter p;
  p.m_guided_resectioning = true;
  map.SetParameter(p);
  Start(map, scene, Sampler(1, nullptr));
  ASSERT_TRUE(map.ForwardCameraResectioning(1, false));
}

TEST(FeatureMapMoveTest, GuidedResectioningJoinsBrokenTracks) {
  const GuidedCase cases[] = {{"4.9 pixels", 4.9, true, true},
                              {"5.1 pixels", 5.1, true, false},
                              {"index gap", 0.0, false, false}};
  for (const GuidedCase& c : cases) {
    SCOPED_TRACE(c.name);
    MovingScene scene(3);
    MapForTest map;
    StartGuided(map, scene);
    scene.Break(2, 20);
    scene.features[2][20]->x += c.offset;
    // Index 30 after 11 makes the frames non-consecutive. Even a feature exactly on the projection
    // is then not joined, and the summary line is missing because the step is not carried out.
    if (!c.consecutive) scene.images[2]->SetImageIndex(30);
    kxtest::LogCapture log(5);
    ASSERT_TRUE(map.ForwardCameraResectioning(2, false));
    const Link& link = scene.features[2][20]->GetPredecessor();
    EXPECT_EQ(bool(link), c.merged);
    // A joined track must look like one that was tracked all along: linked at both ends, marked as
    // inlier with 0x41 and carrying the ended track's point.
    if (link) {
      EXPECT_EQ(link->GetFirst(), scene.features[1][20]);
      EXPECT_EQ(scene.features[1][20]->GetSuccessor(), link);
      EXPECT_EQ(link->GetFlags(), 0x41u);
      EXPECT_EQ(scene.features[2][20]->GetFPoint3D(), scene.points[20]);
    }
    if (c.consecutive) {
      EXPECT_TRUE(
          log.Has("guided resectioning: frame 12, 1 feature tracks ended, 1 tracks "
                  "started, " +
                  std::string(c.merged ? "1" : "0") + " tracks merged"))
          << log.text;
    } else {
      EXPECT_FALSE(log.Has("tracks merged")) << log.text;
    }
  }
}

TEST(FeatureMapMoveTest, GuidedResectioningJoinsTheFirstEndedTrack) {
  MovingScene scene(3);
  MapForTest map;
  StartGuided(map, scene);
  // Two ended tracks whose points project within a pixel of each other in frame 2.
  const Point a = scene.points[7];
  const Point b = Point::Make(a->x + 2.0, a->y, a->z, FeaturePoint3D::eCartesian);
  Feature ended[2];
  for (int k = 0; k < 2; ++k) {
    // Where these features lie in frame 1 does not matter, since the distance is measured from
    // their points projected into frame 2. They are extra features because track 7's own feature
    // still has a successor and so did not end.
    ended[k] = Feature::Make(scene.images[1].Get(), 5.0, 5.0);
    ended[k]->SetFPoint3D(k == 0 ? a : b);
    scene.images[1]->AddFPoint2D(ended[k]);
  }
  const Feature started =
      Feature::Make(scene.images[2].Get(), scene.features[2][7]->x + 1.0, scene.features[2][7]->y);
  scene.images[2]->AddFPoint2D(started);
  ASSERT_TRUE(map.ForwardCameraResectioning(2, false));
  ASSERT_TRUE(started->GetPredecessor());
  // Both ended tracks lie within the limit, and the one that comes first in frame 1 gets the
  // feature. The other stays ended, as a feature has one predecessor.
  EXPECT_EQ(started->GetPredecessor()->GetFirst(), ended[0]);
  EXPECT_EQ(started->GetFPoint3D(), a);
  EXPECT_FALSE(ended[1]->GetSuccessor());
}

}  // namespace

namespace {

// Records each run; throws the iteration number when asked to.
class AdjusterForTest : public BundleAdjuster {
 public:
  void AddFImage(const SharedPtr<FeatureImage>&) override {}
  void SetFImageList(const ImageList&) override {}
  bool Optimize(unsigned) override { return true; }
  // The call is recorded before the throw, so a stopped run still counts. The thrown value is an
  // unsigned, and that type matters because C++ handlers are chosen by type.
  bool Run(const ImageList& list, unsigned n) override {
    runs.push_back({list, n});
    if (stop_at > 0) throw stop_at;
    return true;
  }
  struct Call {
    ImageList list;
    unsigned count;
  };
  std::vector<Call> runs;
  // Zero means that Run does not throw.
  unsigned stop_at = 0;
};

// Blank images without features suffice, because the adjuster is a recorder and the tests look at
// which frames it was given. Index and position agree here.
std::vector<Image> Frames(int n) {
  std::vector<Image> frames;
  for (int i = 0; i < n; ++i) {
    frames.push_back(Image::Make());
    frames.back()->SetImageIndex(i);
  }
  return frames;
}

// The window covers the frames from the first 3D index on. A tenth of 25 is 2.5, so the run comes
// on every third frame; a tenth of 9 is below one, so it comes on each. With a window of one frame
// or none there is no run.
TEST(FeatureMapMoveTest, AdaptiveWindowRunsEveryTenthOfItsLength) {
  const struct {
    const char* name;
    int images, first_3d;
    std::vector<bool> runs;  // over consecutive frames
    size_t window;
  } cases[] = {
      {"25 images", 25, 0, {false, false, true, false, false, true}, 25},
      {"9 beyond", 14, 5, {true, true, true}, 9},
      {"1 beyond", 6, 5, {false, false}, 0},
      {"none beyond", 5, 5, {false}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new map for each case, since the count of skipped frames is kept in the map from one call
    // to the next.
    MapForTest map;
    FeatureMapMove::Parameter p;
    p.m_ba_limit = FeatureMapMove::eAdaptivLimit;
    map.SetParameter(p);
    AdjusterForTest adjuster;
    map.m_bundle_adjuster = &adjuster;
    map.m_first_3d_index = c.first_3d;
    const std::vector<Image> frames = Frames(c.images);
    map.SetIncrementalList(frames);
    for (size_t f = 0; f < c.runs.size(); ++f) {
      adjuster.runs.clear();
      EXPECT_TRUE(map.BundleAdjust());
      ASSERT_EQ(adjuster.runs.size(), c.runs[f] ? 1u : 0u) << f;
      if (!c.runs[f]) continue;
      EXPECT_EQ(adjuster.runs[0].list.size(), c.window);
      // The list handed over is the tail of the incremental list: with 14 images and a window of 9
      // it starts at frame 5, the first 3D index.
      EXPECT_EQ(adjuster.runs[0].list.front(), frames[c.images - c.window]);
      EXPECT_EQ(adjuster.runs[0].count, c.window);
    }
  }
}

// These modes pass on the whole list and limit the work through the count alone: 0 stands for no
// limit, and the manual mode passes its default window of 10 even though there are 4 frames. A
// skipped adjustment still returns true, so the run goes on.
TEST(FeatureMapMoveTest, WindowModesHandTheAdjusterTheirCount) {
  const struct {
    const char* name;
    int mode;
    bool runs;
    unsigned count;
  } cases[] = {
      {"unlimited", FeatureMapMove::eUnlimited, true, 0},
      {"manual", FeatureMapMove::eManualLimit, true, 10},
      {"minimal without a new point", FeatureMapMove::eMinimalLimit, false, 0},
      {"only final", FeatureMapMove::eOnlyFinal, false, 0},
      {"never", FeatureMapMove::eNever, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MapForTest map;
    FeatureMapMove::Parameter p;
    p.m_ba_limit = c.mode;
    map.SetParameter(p);
    AdjusterForTest adjuster;
    map.m_bundle_adjuster = &adjuster;
    map.SetIncrementalList(Frames(4));
    kxtest::LogCapture log(5);
    EXPECT_TRUE(map.BundleAdjust());
    ASSERT_EQ(adjuster.runs.size(), c.runs ? 1u : 0u);
    EXPECT_EQ(log.Has("FeatureMapMove::BundleAdjust: incremental bundle adjust skipped"), !c.runs);
    if (!c.runs) continue;
    EXPECT_EQ(adjuster.runs[0].list.size(), 4u);
    EXPECT_EQ(adjuster.runs[0].count, c.count);
  }
}

// A stop inside the adjuster must not escape BundleAdjust: it is logged with its iteration number,
// and the method still returns true.
TEST(FeatureMapMoveTest, StoppedAdjustmentIsLoggedAndTheFrameGoesOn) {
  MapForTest map;
  FeatureMapMove::Parameter p;
  p.m_ba_limit = FeatureMapMove::eUnlimited;
  map.SetParameter(p);
  AdjusterForTest adjuster;
  adjuster.stop_at = 7;
  map.m_bundle_adjuster = &adjuster;
  map.SetIncrementalList(Frames(3));
  kxtest::LogCapture log(5);
  EXPECT_TRUE(map.BundleAdjust());
  EXPECT_TRUE(log.Has("FeatureMapMove::BundleAdjust: stopped bundle adjust at iteration 7"));
  EXPECT_TRUE(log.Has("FeatureMapMove::BundleAdjust: incremental bundle adjust failed"));
}

// With a limit of 4000, 5000 valid points are left alone and 5001 are cut down. What then remains
// is the chosen subset plus the protected points.
TEST(FeatureMapMoveTest, LimitKeepsTheSubsetAndProtectedPoints) {
  for (int valid : {5000, 5001}) {
    SCOPED_TRACE(valid);
    MapForTest map;
    // Runs up to and including valid, because point 0 is marked as removed and does not count.
    for (int i = 0; i <= valid; ++i) {
      Point point = Point::Make(double(i), 0.0, 1000.0, FeaturePoint3D::eCartesian);
      if (i == 0) point->SetFlags(FP3D_FLAG_REMOVED);
      map.AddFPoint3D(point);
    }
    const Point guarded = map.m_fpoint3d_list.back();
    guarded->SetFlags(FP3D_FLAG_PROTECTED);
    FeatureMap::PointList subset;
    // The expected choice is computed before the limit is applied, from the same list and with the
    // same selection, since the limit changes the flags of the points afterwards.
    FeatureMap::SelectFPoint3DSubset(map.GetFImageList(), map.m_fpoint3d_list, subset, 4000);
    map.LimitNumFPoint3D({}, 4000);
    for (const Point& point : map.m_fpoint3d_list) {
      const bool chosen = std::find(subset.begin(), subset.end(), point) != subset.end();
      // A removed point stays removed even when the subset picked it.
      const bool kept = point->GetId() != 0 && (valid == 5000 || chosen || point == guarded);
      EXPECT_EQ((point->GetFlags() & FP3D_FLAG_REMOVED) == 0, kept) << point->GetId();
      // The temporary mark must be gone from every point, or a later step that uses it would start
      // from leftover marks.
      EXPECT_EQ(point->GetFlags() & FP3D_FLAG_TEMP_MARK, 0u);
    }
    EXPECT_FALSE(guarded->GetFlags() & FP3D_FLAG_REMOVED);
  }
}

}  // namespace

namespace {

TEST(FeatureMapMoveTest, FailedEstimateIsReportedButTheFrameGoesOn) {
  MovingScene scene(2);
  // The estimators leave protected points out: nothing is left to fit.
  for (const Point& point : scene.points) point->SetFlags(FP3D_FLAG_PROTECTED);
  MapForTest map;
  Start(map, scene, Sampler(1, nullptr));
  kxtest::LogCapture log(5);
  // True although no camera was found: a failed estimate is told in the log alone, whereas too few
  // points make the method return false.
  EXPECT_TRUE(map.ForwardCameraResectioning(1, false));
  EXPECT_TRUE(log.Has("FeatureMapMove::CameraResectioning: resectioning of camera 11 failed"));
  EXPECT_FALSE(log.Has("succeed")) << log.text;
}

}  // namespace
