#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "features/feature_image.h"
#include "foundation/camera/camera_geometry.h"
#include "foundation/tracks/feature_flags.h"
#include "geometry/key_frame_select_for_test.h"
#include "optimise/bundle_scene_for_test.h"
#include "optimise/callback_for_test.h"
#include "optimise/optimizer_sparse_lm.h"
#include "testing/distorted_scene_for_test.h"
#include "testing/log_capture.h"
#include "testing/synthetic_scene_for_test.h"
#include "tracking/maps/feature_map_move.h"
#include "tracking/maps/start_search.h"

namespace {

using Image = SharedPtr<FeatureImage>;
using Point = SharedPtr<FeaturePoint3D>;
using Images = std::vector<Image>;
using Points = std::vector<Point>;
using kxtest::Distance;

// Exposes the map's state: a reconstruction is set up directly, as the incremental
// stages would leave it.
class FinalMap : public FeatureMapMove {
 public:
  using FeatureMapMove::ClearForReconstruction;
  using FeatureMapMove::FinishReconstruction;
  using FeatureMapMove::FocalSearchNextTrial;
  using FeatureMapMove::FocalSearchStride;
  using FeatureMapMove::FocalSpread;
  using FeatureMapMove::GiveBackSolve;
  using FeatureMapMove::HeldSolve;
  using FeatureMapMove::HoldSolve;
  using FeatureMapMove::increm_bun_state;
  using FeatureMapMove::JudgeSolvedPath;
  using FeatureMapMove::kFocalSearchMaxFrames;
  using FeatureMapMove::kFocalSearchRefinements;
  using FeatureMapMove::kSupportLimit;
  using FeatureMapMove::m_ba_interleave;
  using FeatureMapMove::m_ba_sparse;
  using FeatureMapMove::m_ba_subset;
  using FeatureMapMove::m_bundle_adjuster;
  using FeatureMapMove::m_camera;
  using FeatureMapMove::m_fmap_sphere;
  using FeatureMapMove::m_fpoint3d_list;
  using FeatureMapMove::m_judging_start;
  using FeatureMapMove::m_key1;
  using FeatureMapMove::m_keyframe_select;
  using FeatureMapMove::m_max_std_dev;
  using FeatureMapMove::m_path_measures;
  using FeatureMapMove::m_rmse;
  using FeatureMapMove::PathSuspectLimit;
  using FeatureMapMove::SearchFocalLength;
  using FeatureMapMove::SupportLimit;
  using FeatureMapMove::TurnSuspectLimit;
  using FeatureMapMove::WholeShotPairs;

  // Frames, reconstructed list, points and state; the map camera is the first frame's.
  void Load(const Images& frames, const Images& reconstructed, const Points& points,
            int state = e3DProjectionState) {
    SetImageList(frames);
    SetIncrementalList(reconstructed);
    m_fpoint3d_list = points;
    m_camera.CopyFrom(*frames.front(), false);
    increm_bun_state = state;
  }
  // A run that found no key-frame pair: every frame in the rotation-only state, held by the
  // embedded pure-rotation map with the scene's points (focal length known, final
  // adjustment on).
  void LoadTurns(kxtest::BundleScene& scene) {
    Load(scene.images, scene.images, {}, e2DProjectionState);
    m_fmap_sphere.GetParameter().m_estimate_focal = false;
    m_fmap_sphere.GetParameter().m_final_ba = true;
    m_fmap_sphere.SetImageList(scene.images);
    for (Point& p : scene.points) m_fmap_sphere.AddFPoint3D(p);
  }
  void SetParameters(int estimate_focal, int ba_limit, int opt_method = 3) {
    Parameter p = GetParameter();
    p.m_estimate_focal = estimate_focal;
    p.m_ba_limit = ba_limit;
    p.m_optMethod = opt_method;
    SetParameter(p);
  }

  // With adjuster set, Refinement runs it instead of its own choice.
  BundleAdjuster* adjuster = nullptr;
  BundleAdjuster* OwnChoice() { return FeatureMapMove::RefinementAdjuster(); }

 protected:
  BundleAdjuster* RefinementAdjuster() override {
    return adjuster ? adjuster : FeatureMapMove::RefinementAdjuster();
  }
};

// A camera at centre looking along +z (focal length 10 mm, 1000 x 800 pixels of 0.01 mm).
Image CameraAt(const vm::Vector3& centre, int index) {
  Image image = Image::Make();
  image->CopyFrom(kxtest::MakeSyntheticCamera(1000, 800, 0.01, centre, 0, 0, 0, 10.0, 0, 0), false);
  image->SetImageIndex(index);
  return image;
}

void Observe(const Image& image, const Point& point) {
  auto feature = SharedPtr<FeaturePoint2D>::Make(image.Get(), 500.0, 400.0);
  feature->SetFPoint3D(point);
  image->AddFPoint2D(feature);
}

// Largest difference between the pairwise distances of got and truth, each relative to
// its first pair: zero for shapes equal up to a similarity.
double ShapeError(const std::vector<vm::Vector3>& got, const std::vector<vm::Vector3>& truth) {
  const double got_unit = Distance(got[0], got[1]), true_unit = Distance(truth[0], truth[1]);
  double worst = 0.0;
  for (size_t a = 0; a < got.size(); ++a) {
    for (size_t b = a + 1; b < got.size(); ++b) {
      worst = std::max(worst, std::abs(Distance(got[a], got[b]) / got_unit -
                                       Distance(truth[a], truth[b]) / true_unit));
    }
  }
  return worst;
}

std::vector<vm::Vector3> Positions(const Images& images, const Points& points) {
  std::vector<vm::Vector3> out;
  for (const Point& p : points) out.push_back(*p);
  for (const Image& i : images) out.push_back(i->GetC());
  return out;
}

std::vector<vm::Vector3> TruePositions(const kxtest::BundleScene& scene) {
  std::vector<vm::Vector3> out = scene.true_points;
  for (const PerspectiveCamera& c : scene.true_cameras) out.push_back(c.GetC());
  return out;
}

void ExpectSamePose(const PerspectiveCamera& got, const PerspectiveCamera& want, double tol) {
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(got.GetC()[i], want.GetC()[i], tol * 1000.0);
    EXPECT_NEAR(got.GetA()[i], want.GetA()[i], tol);
    EXPECT_NEAR(got.H0()[i], want.H0()[i], tol);
    EXPECT_NEAR(got.V0()[i], want.V0()[i], tol);
  }
}

// The mean of the smaller half of the observed depths, over the focal length: the scale
// the final estimation sets is 5.
double TypicalDepthInFocalLengths(const Images& images) {
  std::vector<double> depths;
  for (const Image& image : images) {
    for (const auto& f : image->GetFPoints2D()) {
      const Point& p = f->GetFPoint3D();
      if (!p || (p->GetFlags() & FP3D_FLAG_REMOVED)) continue;
      depths.push_back(std::abs((*p - image->GetC()).Dot(image->GetA())));
    }
  }
  std::sort(depths.begin(), depths.end());
  const size_t b = (depths.size() + 1) / 2;
  double sum = 0.0;
  for (size_t i = 0; i < b; ++i) sum += depths[i];
  return sum / double(b) / images.front()->GetFocalLength();
}

TEST(FeatureMapMoveFinalTest, ScaleSearch) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* name;
    std::vector<double> depths;  // of the first camera's observations, mm
    double given;
    double applied;  // 0: nothing changes
    const char* qr;  // the line on stderr, or null when the search does not run
    bool warns;
  } cases[] = {
      {"four depths", {1, 2, 3, 4}, 0.0, 50.0 / 1.5, "QR: 3.000000", false},
      {"two behind two in front", {-1, -2, 3, 4}, 0.0, 50.0 / 1.5, "QR: 3.000000", false},
      {"three behind", {-1, -2, -3, 4, 5}, 0.0, -25.0, "QR: 6.000000", false},
      {"one observation", {7}, 0.0, 50.0 / 7.0, "QR: 7.000000", false},
      {"given scale", {1, 2, 3, 4}, 2.0, 2.0, nullptr, false},
      {"all depths zero", {0, 0}, 0.0, 0.0, "QR: 0.000000", true},
      {"given NaN", {1}, nan, 0.0, nullptr, true},
      {"nothing observed", {}, 0.0, 0.0, nullptr, false},
  };
  const vm::Vector3 c0{10, 20, 30};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Images images = {CameraAt(c0, 0), CameraAt(c0 + vm::Vector3{100, 0, 0}, 1)};
    Points points;
    for (double d : c.depths) {
      points.push_back(Point::Make(c0.x + 5, c0.y, c0.z + d, FeaturePoint3D::eCartesian));
      Observe(images[0], points.back());
    }
    // Never measured, but moved with the rest: a removed point; never touched: a direction.
    Point removed = Point::Make(c0.x, c0.y + 3, c0.z + 1000, FeaturePoint3D::eCartesian);
    removed->SetFlags(FP3D_FLAG_REMOVED);
    Observe(images[0], removed);
    Point direction = Point::Make(0.1, 0.2, 1000.0, FeaturePoint3D::eSpherical);
    Observe(images[0], direction);
    points.push_back(removed);
    points.push_back(direction);

    kxtest::LogCapture log(5);
    testing::internal::CaptureStderr();
    const double applied =
        FeatureMapMove::SearchAndApplyOptimalScaleFactor(images, points, c.given);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NEAR(applied, c.applied, 1e-12);
    EXPECT_EQ(log.Has("FeatureMapMove::SearchAndApplyOptimalScaleFactor: QR:"), c.qr != nullptr)
        << log.text;
    if (c.qr) {
      EXPECT_TRUE(log.Has(c.qr)) << log.text;
    }
    EXPECT_EQ(log.Has("no usable scale"), c.warns) << log.text;

    const double s = c.applied == 0.0 ? 1.0 : c.applied;
    EXPECT_EQ(images[0]->GetC(), c0);
    EXPECT_NEAR(images[1]->GetC().x, c0.x + 100 * s, 1e-9);
    EXPECT_NEAR(images[1]->GetC().z, c0.z, 1e-9);
    EXPECT_EQ(images[1]->GetA(), images[0]->GetA());
    for (size_t i = 0; i < c.depths.size(); ++i) {
      EXPECT_NEAR(points[i]->x, c0.x + 5 * s, 1e-9);
      EXPECT_NEAR(points[i]->z, c0.z + c.depths[i] * s, 1e-9);
      EXPECT_NEAR(points[i]->GetCoVariance(0, 0), s * s, 1e-9);
    }
    EXPECT_NEAR(removed->z, c0.z + 1000 * s, 1e-9);
    EXPECT_NEAR(removed->GetCoVariance(2, 2), s * s, 1e-9);
    EXPECT_EQ(static_cast<vm::Vector3&>(*direction), (vm::Vector3{0.1, 0.2, 1000.0}));
  }
}

TEST(FeatureMapMoveFinalTest, RemovesPointsOnAndBehindTheCamera) {
  const Images images = {CameraAt({0, 0, 0}, 0), CameraAt({0, 0, 0}, 1)};
  auto make = [](double depth, uint32_t flags, int cs = FeaturePoint3D::eCartesian) {
    Point p = Point::Make(1.0, 2.0, depth, cs);
    p->SetFlags(flags);
    return p;
  };
  const Point in_front = make(5, 0), on_plane = make(0, 0), behind = make(-5, 0),
              protected_behind = make(-5, FP3D_FLAG_PROTECTED),
              removed_behind = make(-5, FP3D_FLAG_REMOVED),
              direction = make(-5, 0, FeaturePoint3D::eSpherical);
  for (const Image& image : images) {
    for (const Point& p :
         {in_front, on_plane, behind, protected_behind, removed_behind, direction}) {
      Observe(image, p);
    }
  }
  // Seen twice, counted once.
  EXPECT_EQ(FeatureMapMove::RemoveFPoint3DBehindCamera(images), 2);
  EXPECT_EQ(on_plane->GetFlags(), uint32_t(FP3D_FLAG_REMOVED));
  EXPECT_EQ(behind->GetFlags(), uint32_t(FP3D_FLAG_REMOVED));
  EXPECT_EQ(in_front->GetFlags(), 0u);
  EXPECT_EQ(protected_behind->GetFlags(), uint32_t(FP3D_FLAG_PROTECTED));
  EXPECT_EQ(direction->GetFlags(), 0u);
  EXPECT_EQ(FeatureMapMove::RemoveFPoint3DBehindCamera(images), 0);
}

TEST(FeatureMapMoveFinalTest, AlignmentMovesTheReconstructionRigidly) {
  kxtest::BundleScene scene = kxtest::MakeBundleScene(kxtest::SceneSpec(5, 30, 5));
  const Images reconstructed(scene.images.begin() + 1, scene.images.end());
  FinalMap map;
  map.Load(scene.images, reconstructed, scene.points);
  Point direction = Point::Make(0.1, 0.2, 1000.0, FeaturePoint3D::eSpherical);
  map.m_fpoint3d_list.push_back(direction);
  const Point removed = scene.points[3];
  removed->SetFlags(FP3D_FLAG_REMOVED);
  const std::vector<vm::Vector3> before = Positions(reconstructed, scene.points);
  const PerspectiveCamera outside = *scene.images[0];
  const PerspectiveCamera reference = kxtest::MakeSyntheticCamera(
      1000, 800, 0.01, vm::Vector3{300, -40, 77}, 0.4, -0.2, 0.1, 25.0, 0, 0);
  const double focal = reconstructed[0]->GetFocalLength();

  map.AlignEstimationToCamera(reference);
  ExpectSamePose(*reconstructed[0], reference, 1e-12);
  EXPECT_NEAR(reconstructed[0]->GetFocalLength(), focal, 1e-9);  // intrinsics stay
  const std::vector<vm::Vector3> after = Positions(reconstructed, scene.points);
  for (size_t a = 0; a < after.size(); ++a) {
    for (size_t b = a + 1; b < after.size(); ++b) {
      EXPECT_NEAR(Distance(after[a], after[b]), Distance(before[a], before[b]), 1e-8);
    }
  }
  EXPECT_NE(after[3], before[3]);  // the removed point moved too
  EXPECT_EQ(scene.images[0]->GetC(), outside.GetC());
  EXPECT_EQ(scene.images[0]->GetA(), outside.GetA());
  EXPECT_EQ(static_cast<vm::Vector3&>(*direction), (vm::Vector3{0.1, 0.2, 1000.0}));

  FinalMap empty;
  kxtest::LogCapture log(5);
  empty.AlignEstimationToCamera(reference);
  EXPECT_TRUE(log.Has("FeatureMapMove::AlignEstimationToCamera: empty incremental image list"));
}

TEST(FeatureMapMoveFinalTest, RefinementAdjusterByMethod) {
  const struct {
    int method;
    int expected;  // 0 interleaved, 1 sparse, 2 subset
  } cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 2}, {6, 1}, {-1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    FinalMap map;
    map.SetParameters(1, FeatureMapMove::eNever, c.method);
    map.m_ba_sparse.GetParameter().m_max_iterations = 17;
    BundleAdjuster* const chosen = map.OwnChoice();
    BundleAdjuster* const want[] = {&map.m_ba_interleave, &map.m_ba_sparse, &map.m_ba_subset};
    EXPECT_EQ(chosen, want[c.expected]);
    // The subset adjuster runs with the sparse block.
    EXPECT_EQ(map.m_ba_subset.GetParameter().m_max_iterations, c.expected == 2 ? 17 : -1);
    EXPECT_EQ(map.m_bundle_adjuster, nullptr);  // not stored
  }
}

// Looks at the free-motion optimiser's observer while it runs, then ends as told.
class ObservingAdjuster : public BundleAdjuster {
 public:
  enum Ending { kSuccess, kStop, kError };
  explicit ObservingAdjuster(Ending ending) : ending_(ending) {}
  void AddFImage(const SharedPtr<FeatureImage>&) override {}
  void SetFImageList(const ImageList&) override {}
  bool Optimize(unsigned) override { return true; }
  bool Run(const ImageList&, unsigned) override {
    seen = OptimizerSparseLM_RTKFPoint3D::s_observer.load();
    if (ending_ == kStop) throw 7u;
    if (ending_ == kError) throw "adjuster broke";
    return true;
  }
  Callback* seen = nullptr;

 private:
  Ending ending_;
};

TEST(FeatureMapMoveFinalTest, RefinementResetsTheObserverOnEveryWayOut) {
  for (auto ending :
       {ObservingAdjuster::kSuccess, ObservingAdjuster::kStop, ObservingAdjuster::kError}) {
    SCOPED_TRACE(int(ending));
    kxtest::BundleScene scene = kxtest::MakeBundleScene(kxtest::SceneSpec(3, 20, 3));
    FinalMap map;
    map.Load(scene.images, scene.images, scene.points);
    kxtest::CallbackForTest observer;
    map.SetObserver(&observer);
    ObservingAdjuster adjuster(ending);
    map.adjuster = &adjuster;
    kxtest::LogCapture log(5);
    if (ending == ObservingAdjuster::kError) {
      EXPECT_THROW(map.Refinement(), const char*);
    } else {
      EXPECT_EQ(map.Refinement(), ending == ObservingAdjuster::kSuccess);
      // A stop still ends with the alignment and the RMSE.
      EXPECT_TRUE(log.Has("FeatureMapMove::Refinement: finished with RMSE")) << log.text;
      EXPECT_GE(map.GetRMSE(), 0.0);
    }
    EXPECT_EQ(adjuster.seen, &observer);
    EXPECT_EQ(OptimizerSparseLM_RTKFPoint3D::s_observer.load(), nullptr);
    EXPECT_EQ(log.Has("FeatureMapMove::Refinement: stopped at iteration 7"),
              ending == ObservingAdjuster::kStop);
  }
  FinalMap empty;
  kxtest::LogCapture log(5);
  EXPECT_FALSE(empty.Refinement());
  EXPECT_TRUE(log.Has("FeatureMapMove::Refinement: empty image (0) or empty 3D point list (0)"));
}

// A free-motion solve whose cameras and points were knocked off the truth; the features
// are exact.
struct PerturbedSolve {
  PerturbedSolve() : scene(kxtest::MakeBundleScene(Spec())) {
    kxtest::PerturbBundleScene(scene, 11, 0.01, 30.0, 0.0);
    reference = scene.true_cameras[0];
  }
  static kxtest::BundleSceneSpec Spec() {
    kxtest::BundleSceneSpec spec = kxtest::SceneSpec(6, 50, 5);
    spec.noise_px = 0.0;
    return spec;
  }
  double ShapeErrorNow() const {
    return ShapeError(Positions(scene.images, scene.points), TruePositions(scene));
  }
  kxtest::BundleScene scene;
  PerspectiveCamera reference;
};

TEST(FeatureMapMoveFinalTest, RefineModeRefinesAPerturbedSolve) {
  PerturbedSolve solve;
  const double error_before = solve.ShapeErrorNow();
  const double rmse_before = std::sqrt(FeatureMapMove::GetMSE(solve.scene.images, true, false));
  FinalMap map;
  // A loaded result: frames and points, nothing reconstructed yet, state 0.
  map.Load(solve.scene.images, {}, solve.scene.points, FeatureMapMove::eInitialisation);
  map.m_camera = solve.reference;
  map.SetParameters(0, FeatureMapMove::eUnlimited, 2);
  kxtest::LogCapture log(5);
  ASSERT_TRUE(SolveFinal(map).solved) << log.text;
  EXPECT_TRUE(log.Has("we are in refine mode!!"));
  EXPECT_TRUE(log.Has("FeatureMapMove::FinalEstimation: final bundle adjust succeed!")) << log.text;
  EXPECT_EQ(map.GetIncrementalList(), solve.scene.images);
  EXPECT_EQ(map.increm_bun_state, FeatureMapMove::e3DProjectionState);
  // Pose only: the sparse block lost its intrinsics.
  EXPECT_EQ(map.m_ba_sparse.GetParameter().m_parameter_mask, 0x7E000u);

  const double error_after = solve.ShapeErrorNow();
  EXPECT_GT(error_before, 1e-3);
  EXPECT_LT(error_after, 1e-5) << "before " << error_before;
  EXPECT_LT(map.GetRMSE(), 1e-3) << "before " << rmse_before;
  // Aligned to the map camera, depths at five focal lengths.
  ExpectSamePose(*solve.scene.images[0], solve.reference, 1e-9);
  EXPECT_NEAR(TypicalDepthInFocalLengths(solve.scene.images), 5.0, 1e-9);
}

TEST(FeatureMapMoveFinalTest, RefinementImprovesAPerturbedSolveOrStopsUsable) {
  for (bool stop : {false, true}) {
    SCOPED_TRACE(stop);
    PerturbedSolve solve;
    const double error_before = solve.ShapeErrorNow();
    FinalMap map;
    map.Load(solve.scene.images, solve.scene.images, solve.scene.points);
    map.m_camera = solve.reference;
    map.SetParameters(0, FeatureMapMove::eNever, 2);
    kxtest::CallbackForTest observer;
    observer.stop = stop;
    map.SetObserver(&observer);
    EXPECT_EQ(map.Refinement(), !stop);
    EXPECT_EQ(OptimizerSparseLM_RTKFPoint3D::s_observer.load(), nullptr);
    // Stopped: the shape as it was, still aligned and measured.
    if (stop) {
      EXPECT_NEAR(solve.ShapeErrorNow(), error_before, 1e-9);
    } else {
      EXPECT_LT(solve.ShapeErrorNow(), 1e-5);
    }
    ExpectSamePose(*solve.scene.images[0], solve.reference, 1e-9);
    EXPECT_NEAR(map.GetRMSE(), std::sqrt(FeatureMapMove::GetMSE(solve.scene.images, true, false)),
                1e-12);
  }
}

// Knocked far off, the solve needs more than the optimizer's own 20 steps: the refinement
// runs on to the minimum unless the user set a limit, which it keeps.
TEST(FeatureMapMoveFinalTest, RefinementRunsOnUnlessALimitIsSet) {
  const struct {
    int limit;  // m_ba_max_iter
    bool converges;
  } cases[] = {{-1, true}, {20, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    kxtest::BundleScene scene = kxtest::MakeBundleScene(PerturbedSolve::Spec());
    kxtest::PerturbBundleScene(scene, 11, 0.25, 750.0, 0.0);
    FinalMap map;
    map.Load(scene.images, scene.images, scene.points);
    map.m_camera = scene.true_cameras[0];
    map.SetParameters(0, FeatureMapMove::eNever, 2);
    FeatureMapMove::Parameter p = map.GetParameter();
    p.m_ba_max_iter = c.limit;
    map.SetParameter(p);
    kxtest::LogCapture log(2);
    EXPECT_EQ(map.Refinement(), c.converges) << log.text;
    EXPECT_EQ(log.Has("no convergence within 20 iteration steps"), !c.converges) << log.text;
    const double shape = ShapeError(Positions(scene.images, scene.points), TruePositions(scene));
    if (c.converges) {
      EXPECT_LT(shape, 1e-5);
    } else {
      EXPECT_GT(shape, 1e-3);
    }
  }
}

// Run without a limit, a refinement whose joint adjustment still fails leaves the path
// where it stopped: it is not vouched for, though the subset adjuster, its resection done,
// answers true. A limit the user sets is the user's to stop at.
TEST(FeatureMapMoveFinalTest, ARefinementShortOfItsMinimumIsNotVouchedFor) {
  const Verdict vouched{SolveVerdict::kFreeMotion, PathDoubt::kNone};
  const Verdict doubted{SolveVerdict::kUndetermined, PathDoubt::kAdjustmentFailed};
  const struct {
    const char* name;
    int user_limit;  // m_ba_max_iter
    int steps;       // the joint run's own
    Verdict verdict;
  } cases[] = {{"reaches its minimum", -1, 100, vouched},
               {"stops short", -1, 1, doubted},
               {"stops short at the user's limit", 20, 1, vouched}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PerturbedSolve solve;
    FinalMap map;
    map.Load(solve.scene.images, solve.scene.images, solve.scene.points);
    map.m_camera = solve.reference;
    map.SetParameters(0, FeatureMapMove::eNever);
    FeatureMapMove::Parameter p = map.GetParameter();
    p.m_ba_max_iter = c.user_limit;
    map.SetParameter(p);
    BundleAdjusterSubset subset;
    subset.GetParameter().m_max_iterations = c.steps;
    map.adjuster = &subset;
    kxtest::LogCapture log(5);
    EXPECT_TRUE(map.Refinement()) << log.text;
    EXPECT_EQ(subset.SparseRunFailed(), c.steps == 1);
    EXPECT_EQ(map.GetMapVerdict(), c.verdict) << log.text;
  }
}

TEST(FeatureMapMoveFinalTest, PureRotationRunsThePureRotationStages) {
  kxtest::BundleSceneSpec spec = kxtest::SceneSpec(5, 30, 4);
  spec.rotation_only = true;
  spec.noise_px = 0.3;
  auto make = [&spec]() {
    kxtest::BundleScene scene = kxtest::MakeBundleScene(spec);
    kxtest::PerturbBundleScene(scene, 3, 0.002, 0.0, 0.2);
    return scene;
  };
  kxtest::BundleScene ours = make(), theirs = make();
  auto prepare = [](FeatureMapSphere& sphere, kxtest::BundleScene& scene) {
    sphere.SetImageList(scene.images);
    for (Point& p : scene.points) sphere.AddFPoint3D(p);
    sphere.GetParameter().m_estimate_focal = false;
    sphere.GetParameter().m_final_ba = true;
  };
  FinalMap map;
  map.m_free_move = 0;
  // As a run leaves them: this map matched the frames, the embedded one solved them.
  map.SetImageList(ours.images);
  prepare(map.m_fmap_sphere, ours);
  FeatureMapSphere alone;
  prepare(alone, theirs);

  kxtest::LogCapture log(5);
  EXPECT_EQ(SolveFinal(map).solved, SolveFinal(alone).solved);
  EXPECT_EQ(map.Refinement(), alone.Refinement());
  EXPECT_FALSE(log.Has("FeatureMapMove::")) << log.text;
  for (size_t i = 0; i < ours.images.size(); ++i) {
    EXPECT_EQ(ours.images[i]->GetA(), theirs.images[i]->GetA()) << i;
    EXPECT_EQ(ours.images[i]->GetH(), theirs.images[i]->GetH()) << i;
  }
  EXPECT_EQ(map.GetRMSE(), alone.GetRMSE());
  EXPECT_EQ(map.GetFPoint3DList(), ours.points);
  EXPECT_TRUE(map.GetIncrementalList().empty());
}

// A camera that turned on the spot (5 frames, 30 points), its tracks off by noise pixels and
// its cameras perturbed as the rotation-only state leaves them.
kxtest::BundleScene TurningScene(double noise) {
  kxtest::BundleSceneSpec spec = kxtest::SceneSpec(5, 30, 4);
  spec.rotation_only = true;
  spec.noise_px = noise;
  kxtest::BundleScene scene = kxtest::MakeBundleScene(spec);
  kxtest::PerturbBundleScene(scene, 3, 0.002, 0.0, 0.2);
  return scene;
}

// A run that found no key-frame pair ends with the pure-rotation map's solve of the frames
// it gave rotation-only cameras: the same cameras, points (directions) and RMSE a tripod
// run's final estimation and refinement give, whether the embedded map held only those
// frames or also the frames of an earlier reconstruction of a restarted run (left alone,
// with the points only they see). A reopened project (the embedded map empty) refines the
// same way.
TEST(FeatureMapMoveFinalTest, RotationOnlyResultIsThePureRotationSolve) {
  for (const bool restarted : {false, true}) {
    SCOPED_TRACE(restarted ? "after a restart" : "one reconstruction");
    kxtest::BundleScene ours = TurningScene(0.3), theirs = TurningScene(0.3),
                        earlier = TurningScene(0.3);
    FinalMap map;
    map.Load(ours.images, ours.images, {}, FeatureMapMove::e2DProjectionState);
    map.m_fmap_sphere.GetParameter().m_estimate_focal = false;
    map.m_fmap_sphere.GetParameter().m_final_ba = true;
    if (restarted) {
      Images held = earlier.images;
      held.insert(held.end(), ours.images.begin(), ours.images.end());
      map.m_fmap_sphere.SetImageList(held);
      for (Point& p : earlier.points) map.m_fmap_sphere.AddFPoint3D(p);
    } else {
      map.m_fmap_sphere.SetImageList(ours.images);
    }
    for (Point& p : ours.points) map.m_fmap_sphere.AddFPoint3D(p);
    const Images earlier_kept = earlier.images;
    const vm::Vector3 earlier_centre = earlier.images[1]->GetC();
    FeatureMapSphere alone;
    alone.SetImageList(theirs.images);
    for (Point& p : theirs.points) alone.AddFPoint3D(p);
    alone.GetParameter() = map.m_fmap_sphere.GetParameter();

    kxtest::LogCapture log(5);
    EXPECT_EQ(SolveFinal(map).solved, SolveFinal(alone).solved);
    EXPECT_TRUE(map.RotationOnlyResult());
    // No free-motion adjustment, scale or alignment.
    EXPECT_FALSE(log.Has("***** FeatureMapMove::FinalEstimation")) << log.text;
    EXPECT_EQ(map.m_fmap_sphere.GetFImageList(), ours.images);
    EXPECT_EQ(map.GetFPoint3DList(), ours.points);
    for (size_t i = 0; i < map.GetFPoint3DList().size(); ++i) {
      EXPECT_EQ(map.GetFPoint3DList()[i]->GetCS(), int(FeaturePoint3D::eSpherical));
      EXPECT_EQ(map.GetFPoint3DList()[i]->GetId(), int(i));
    }
    EXPECT_EQ(map.GetRMSE(), alone.GetRMSE());
    EXPECT_EQ(earlier.images[1]->GetC(), earlier_centre);

    EXPECT_EQ(map.Refinement(), alone.Refinement());
    for (size_t i = 0; i < ours.images.size(); ++i) {
      EXPECT_EQ(ours.images[i]->GetC(), theirs.images[i]->GetC()) << i;
      EXPECT_EQ(ours.images[i]->GetA(), theirs.images[i]->GetA()) << i;
      EXPECT_EQ(ours.images[i]->GetH(), theirs.images[i]->GetH()) << i;
    }
    EXPECT_EQ(map.GetRMSE(), alone.GetRMSE());
    map.GetMSE();
    EXPECT_EQ(map.GetRMSE(), alone.GetRMSE());

    // As a reopened project holds it: the solve's frames and points, the embedded map
    // empty, the kind restored.
    FinalMap restored;
    restored.Load(ours.images, ours.images, ours.points);
    restored.m_free_move = 0;
    restored.SetRotationOnlyResult(true);
    restored.m_fmap_sphere.GetParameter() = map.m_fmap_sphere.GetParameter();
    restored.GetMSE();
    EXPECT_EQ(restored.GetRMSE(), alone.GetRMSE());
    EXPECT_EQ(restored.Refinement(), alone.Refinement());
    for (size_t i = 0; i < ours.images.size(); ++i) {
      EXPECT_EQ(ours.images[i]->GetA(), theirs.images[i]->GetA()) << i;
      EXPECT_EQ(ours.images[i]->GetH(), theirs.images[i]->GetH()) << i;
    }
    EXPECT_EQ(restored.GetFPoint3DList(), ours.points);
  }
}

// A pure-rotation solve is said to fit no camera path where its RMSE lies above what a turn
// leaves (tracks off by 0.1 px fit; by 1.5 px, as a moving centre leaves them, not), after
// the final estimation, again after the refinement, and after a reopen: a free-motion run's
// rotation-only end and a tripod run's result alike, the words and the exit code following
// the one verdict.
TEST(FeatureMapMoveFinalTest, APureRotationSolveThatNoTurnExplainsIsNoFit) {
  for (const bool tripod : {false, true}) {
    for (const double noise : {0.1, 1.5}) {
      SCOPED_TRACE(std::string(tripod ? "tripod run, noise " : "rotation-only end, noise ") +
                   std::to_string(noise));
      kxtest::BundleScene scene = TurningScene(noise);
      FinalMap map;
      map.LoadTurns(scene);
      if (tripod) {
        map.m_free_move = 0;
        map.SetIncrementalList({});
      }
      const bool misfit = noise > 1.0;
      SolveFinal(map).solved;
      EXPECT_EQ(map.RotationOnlyResult(), !tripod);
      EXPECT_EQ(map.NoFitResult(), misfit) << map.GetRMSE();
      EXPECT_EQ(map.GetMapVerdict().verdict == SolveVerdict::kNoFit, misfit);
      map.Refinement();
      EXPECT_EQ(map.NoFitResult(), misfit) << map.GetRMSE();
      EXPECT_EQ(map.GetMapVerdict().verdict == SolveVerdict::kNoFit, misfit);
      // The judgement from the frames alone, as a restored map is judged.
      const FeatureMapSphere::TurnFit fit = FeatureMapSphere::JudgeTurn(scene.images, {}, true);
      EXPECT_EQ(fit.Explains(), !misfit) << fit.rmse << " " << fit.limit;
      EXPECT_EQ(fit.rmse, map.GetRMSE());

      // Reopened: the frames say rotation-only (or the map is a tripod run's), and the RMSE
      // measured over them gives the verdict again.
      FinalMap restored;
      restored.Load(scene.images, scene.images, map.GetFPoint3DList());
      restored.m_free_move = 0;
      if (!tripod) restored.SetRotationOnlyResult(true);
      restored.GetMSE();
      EXPECT_EQ(restored.NoFitResult(), misfit) << restored.GetRMSE();
    }
  }
}

// A turn the search looks past is never called no fit: whatever the frame size and the
// tracker's deviation, the limit above which the whole-shot search starts lies below the
// one beyond which no turn explains the tracks (on frames larger than 1333 x 750 a turn was
// called no fit with no search run), and both grow with the frame beyond 640 x 360. So
// does every other pixel limit: a start's largest RMSE is the refined turn's limit (a
// 1920 x 1080 search held its starts to a third of what its turn was allowed), and a track
// is explained within as many of the frames' deviations.
TEST(FeatureMapMoveFinalTest, TheNoFitLimitLiesAboveWhereTheSearchStarts) {
  const struct {
    int width, height;
    double deviation;  // over the reference
    double refined_limit;
  } cases[] = {
      {320, 180, 1.0, 0.25},   {640, 360, 1.0, 0.25},  {1334, 750, 1.0, 0.5211},
      {1920, 1080, 1.0, 0.75}, {1920, 1080, 2.0, 1.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    Image frame = Image::Make();
    frame->CopyFrom(
        kxtest::MakeSyntheticCamera(c.width, c.height, 0.01, {0, 0, 0}, 0, 0, 0, 10.0, 0, 0),
        false);
    FinalMap map;
    map.SetImageList({frame});
    map.m_max_std_dev = c.deviation * FeatureMapMove::kReferenceStdDev;
    EXPECT_NEAR(map.TurnFitLimit(true), c.refined_limit, 1e-3);
    EXPECT_NEAR(map.TurnFitLimit(false), 2.0 * c.refined_limit, 2e-3);
    EXPECT_LT(map.TurnSuspectLimit(), map.TurnFitLimit(true));
    EXPECT_NEAR(map.PixelLimit(FeatureMapMove::kRotationFitRefinedRmse), c.refined_limit, 1e-3);
    EXPECT_NEAR(map.SupportLimit(),
                FinalMap::kSupportLimit * FeatureMapMove::kReferenceStdDev * c.refined_limit / 0.25,
                1e-3);
  }
}

// The last chance for a free motion solve starts from nothing and, where its
// reconstruction is not kept, gives the rotation-only result back: the refinement of the
// result given back is the refinement of a result never taken apart, to the last digit.
TEST(FeatureMapMoveFinalTest, AResultGivenBackRefinesAsOneNeverTakenApart) {
  kxtest::BundleScene ours = TurningScene(0.3), theirs = TurningScene(0.3);
  FinalMap map, twin;
  for (auto [m, scene] : {std::pair{&map, &ours}, std::pair{&twin, &theirs}}) {
    m->LoadTurns(*scene);
    ASSERT_TRUE(SolveFinal(*m).solved);
    ASSERT_TRUE(m->RotationOnlyResult());
  }
  const double rmse = map.GetRMSE();
  std::vector<std::vector<Point>> links;
  for (const Image& image : ours.images) {
    links.emplace_back();
    for (const SharedPtr<FeaturePoint2D>& f : image->GetFPoints2D()) {
      links.back().push_back(f->GetFPoint3D());
    }
  }

  FinalMap::HeldSolve held;
  map.HoldSolve(held);
  map.ClearForReconstruction();
  // What a reconstruction leaves: other cameras, new points, other marks and state.
  for (const Image& image : ours.images) {
    SetCameraCentre(*image, image->GetC() + vm::Vector3{0.5, 0.0, 0.0});
    image->SetFlags(FIMAGE_FLAG_NOT_PROCESSED);
    for (const SharedPtr<FeaturePoint2D>& f : image->GetFPoints2D()) {
      f->SetFPoint3D(Point::Make());
      f->SetFlags(FP2D_FLAG_MANUAL);
    }
  }
  map.SetRotationOnlyResult(false);
  map.increm_bun_state = FeatureMapMove::e3DProjectionState;
  map.m_key1 = 3;
  map.m_bundle_adjuster = &map.m_ba_interleave;
  map.m_ba_sparse.GetParameter().m_parameter_mask = 0;
  map.GiveBackSolve(held);

  EXPECT_TRUE(map.RotationOnlyResult());
  EXPECT_EQ(map.GetRMSE(), rmse);
  EXPECT_EQ(map.GetIncrementalList(), ours.images);
  for (size_t i = 0; i < ours.images.size(); ++i) {
    EXPECT_EQ(ours.images[i]->GetC(), theirs.images[i]->GetC()) << i;
    EXPECT_EQ(ours.images[i]->GetFlags(), theirs.images[i]->GetFlags()) << i;
    const auto& features = ours.images[i]->GetFPoints2D();
    for (size_t k = 0; k < features.size(); ++k) {
      EXPECT_EQ(features[k]->GetFPoint3D(), links[i][k]);
      EXPECT_EQ(features[k]->GetFlags(), theirs.images[i]->GetFPoints2D()[k]->GetFlags());
    }
  }
  EXPECT_EQ(map.Refinement(), twin.Refinement());
  EXPECT_EQ(map.GetRMSE(), twin.GetRMSE());
  for (size_t i = 0; i < ours.images.size(); ++i) {
    EXPECT_EQ(ours.images[i]->GetC(), theirs.images[i]->GetC()) << i;
    EXPECT_EQ(ours.images[i]->GetA(), theirs.images[i]->GetA()) << i;
    EXPECT_EQ(ours.images[i]->GetH(), theirs.images[i]->GetH()) << i;
    EXPECT_EQ(ours.images[i]->GetV(), theirs.images[i]->GetV()) << i;
  }
}

// The whole-shot search with its pairs replaced: each trial of the real search
// triangulates into two frames' features (dropping their links to the direction points),
// moves those frames' cameras and the points they saw. It offers one pair, from which no
// reconstruction stands.
class SearchedMap : public FinalMap {
 public:
  bool tampers = true;
  int searches = 0;
  size_t pairs = 1;        // the pair offered, this many times
  bool untouched = false;  // offers the first pair the search finds, untouched

 protected:
  std::vector<KeyFrameSelect::KeyFrame> RelaxedCandidates(RelaxedKeyFrame::Search& search,
                                                          size_t count) override {
    ++searches;
    if (untouched) {
      std::vector<KeyFrameSelect::KeyFrame> found;
      while (found.empty() && !search.Done()) found = FinalMap::RelaxedCandidates(search, count);
      search.End();
      if (found.empty()) return {};
      return std::vector<KeyFrameSelect::KeyFrame>(pairs, found.front());
    }
    search.End();
    const Images& frames = GetFImageList();
    if (!tampers) return {};
    for (const Image& image : {frames.front(), frames.back()}) {
      for (const SharedPtr<FeaturePoint2D>& f : image->GetFPoints2D()) {
        if (f->GetFPoint3D()) f->GetFPoint3D()->x += 0.25;
        f->SetFPoint3D(Point());
      }
      SetCameraCentre(*image, image->GetC() + vm::Vector3{0.5, 0.0, 0.0});
    }
    return std::vector<KeyFrameSelect::KeyFrame>(
        pairs, KeyFrameSelect::KeyFrame(frames.front(), frames.back()));
  }
};

// The whole-shot search's pairs are judged by trial reconstructions from nothing, as a start
// from them would be: a held path whose features name its points offers the pairs a map
// holding no points does, with as many trial points, and is given back as it was. A trial
// makes points only for features that name none: with the path's links the moving pairs'
// trials made none, and those pairs were not offered.
TEST(FeatureMapMoveFinalTest, TheWholeShotPairsAreTriedFromNothing) {
  const kxtest::KeyFrameSequenceOptions moving{
      .frames = 12, .rotation_frames = 1, .noise_px = 0.1, .drift_px = 0.0, .loss = 0.05};
  kxtest::KeyFrameSequence linked(moving), bare(moving);
  Points points;
  for (size_t i = 0; i < linked.points.size(); ++i) {
    const vm::Vector3& p = linked.points[i];
    points.push_back(Point::Make(p.x, p.y, p.z, FeaturePoint3D::eCartesian));
    for (const auto& frame : linked.features) {
      if (frame[i]) frame[i]->SetFPoint3D(points.back());
    }
  }
  auto offered = [](FinalMap& map, const kxtest::KeyFrameSequence& sequence,
                    const Points& held_points) {
    map.Load(sequence.images, sequence.images, held_points);
    map.m_keyframe_select.SetMaxStdDev(0.5);
    FinalMap::HeldSolve held;
    map.HoldSolve(held);
    RelaxedKeyFrame::Search search;
    std::vector<KeyFrameSelect::KeyFrame> pairs;
    while (!search.Done()) {
      for (auto& pair : map.WholeShotPairs(held, search, 100)) pairs.push_back(pair);
    }
    return pairs;
  };
  FinalMap with_path, without;
  const std::vector<KeyFrameSelect::KeyFrame> pairs = offered(with_path, linked, points);
  const std::vector<KeyFrameSelect::KeyFrame> expected = offered(without, bare, {});
  ASSERT_GE(expected.size(), 3u);
  ASSERT_EQ(pairs.size(), expected.size());
  for (size_t k = 0; k < pairs.size(); ++k) {
    EXPECT_EQ(pairs[k].m_fimage1->GetImageIndex(), expected[k].m_fimage1->GetImageIndex()) << k;
    EXPECT_EQ(pairs[k].m_fimage2->GetImageIndex(), expected[k].m_fimage2->GetImageIndex()) << k;
    EXPECT_EQ(pairs[k].m_num_fpoint3d, expected[k].m_num_fpoint3d) << k;
  }
  EXPECT_EQ(with_path.GetFPoint3DList(), points);
  for (size_t i = 0; i < linked.points.size(); ++i) {
    EXPECT_EQ(static_cast<const vm::Vector3&>(*points[i]), linked.points[i]) << i;
    for (const auto& frame : linked.features) {
      if (!frame[i]) continue;
      EXPECT_EQ(frame[i]->GetFPoint3D(), points[i]) << i;
    }
  }
}

// Asks to stop the run once it has heard `steps` reports of the step type.
class StopAfterSteps : public kxtest::CallbackForTest {
 public:
  StopAfterSteps(int type, int steps) : type_(type), steps_(steps) { stop = steps <= 0; }
  void UpdateVisualisation(int type, int image) override {
    kxtest::CallbackForTest::UpdateVisualisation(type, image);
    if (type == type_ && counts[size_t(type)] >= steps_) stop = true;
  }

 private:
  int type_, steps_;
};

// A rotation-only result through a search that keeps nothing is given back as it was
// before the search, to the last digit: the cameras, every feature's link to its direction
// point, the points, the RMSE; it refines as a twin's the search never touched.
TEST(FeatureMapMoveFinalTest, TheSearchGivesTheRotationOnlyResultBackAsItWas) {
  kxtest::BundleScene ours = TurningScene(1.5), theirs = TurningScene(1.5);
  SearchedMap map, twin;
  // Guided resectioning never searches.
  FeatureMapMove::Parameter guided = twin.GetParameter();
  guided.m_guided_resectioning = true;
  twin.SetParameter(guided);
  map.LoadTurns(ours);
  twin.LoadTurns(theirs);
  kxtest::LogCapture log(5);
  EXPECT_EQ(SolveFinal(map).solved, SolveFinal(twin).solved);
  ASSERT_EQ(map.searches, 1) << log.text;
  EXPECT_EQ(twin.searches, 0);
  EXPECT_TRUE(log.Has("no reconstruction from the pair")) << log.text;

  auto expect_equal = [&]() {
    EXPECT_TRUE(map.RotationOnlyResult());
    EXPECT_EQ(map.GetRMSE(), twin.GetRMSE());
    ASSERT_EQ(map.GetFPoint3DList().size(), twin.GetFPoint3DList().size());
    for (size_t i = 0; i < map.GetFPoint3DList().size(); ++i) {
      const FeaturePoint3D &a = *map.GetFPoint3DList()[i], &b = *twin.GetFPoint3DList()[i];
      EXPECT_EQ(static_cast<const vm::Vector3&>(a), static_cast<const vm::Vector3&>(b)) << i;
      EXPECT_EQ(a.GetFlags(), b.GetFlags()) << i;
      EXPECT_EQ(a.GetId(), b.GetId()) << i;
    }
    for (size_t i = 0; i < ours.images.size(); ++i) {
      const FeatureImage &a = *ours.images[i], &b = *theirs.images[i];
      EXPECT_EQ(a.GetC(), b.GetC()) << i;
      EXPECT_EQ(a.GetA(), b.GetA()) << i;
      EXPECT_EQ(a.GetH(), b.GetH()) << i;
      EXPECT_EQ(a.GetV(), b.GetV()) << i;
      EXPECT_EQ(a.GetMeanSquaredError(), b.GetMeanSquaredError()) << i;
      for (size_t k = 0; k < a.GetFPoints2D().size(); ++k) {
        const Point &pa = a.GetFPoints2D()[k]->GetFPoint3D(),
                    &pb = b.GetFPoints2D()[k]->GetFPoint3D();
        ASSERT_EQ(bool(pa), bool(pb)) << i << " " << k;
        if (pa) {
          EXPECT_EQ(pa->GetId(), pb->GetId()) << i << " " << k;
        }
      }
    }
  };
  expect_equal();
  EXPECT_EQ(map.Refinement(), twin.Refinement());
  expect_equal();
}

// The search starts on the turn as it will be exported, refined, and its limit scales
// with the tracker's feature deviation: a turn whose final estimation leaves more than the
// limit but whose refinement does not is no reason to search.
TEST(FeatureMapMoveFinalTest, TheSearchStartsOnTheRefinedTurn) {
  const struct {
    const char* name;
    double noise;
    double deviation;  // the tracker's feature deviation over the reference
    bool searches;
  } cases[] = {
      {"a turn refined within the limit", 0.1, 1.0, false},
      {"a turn that does not explain the tracks", 1.0, 1.0, true},
      {"the same with a tracker six times as loose", 1.0, 6.0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kxtest::BundleScene scene = TurningScene(c.noise);
    SearchedMap map;
    map.tampers = false;
    map.LoadTurns(scene);
    // Left unadjusted, the final estimation's RMSE lies above every limit.
    map.m_fmap_sphere.GetParameter().m_final_ba = false;
    map.m_max_std_dev = c.deviation * FeatureMapMove::kReferenceStdDev;
    kxtest::LogCapture log(5);
    SolveFinal(map).solved;
    EXPECT_EQ(map.searches, c.searches ? 1 : 0) << log.text;
    // Unrefined, the turn is beyond the reference limit every time.
    EXPECT_GT(map.GetRMSE(), FeatureMapMove::kRotationFitRefinedRmse);
    EXPECT_TRUE(map.RotationOnlyResult());
    map.Refinement();
    EXPECT_EQ(map.NoFitResult(), c.searches) << map.GetRMSE();
  }
}

// The user's stop ends the whole-shot search: no start after it is tried, the one it cut
// short is not judged, and the result the search started from stays with the verdict a
// run without the search gives it. Each start tried is one step of the run's progress,
// announced before it; the trials' own refinements report nothing.
TEST(FeatureMapMoveFinalTest, AStopEndsTheWholeShotSearch) {
  const struct {
    const char* name;
    int stop_after;  // starts heard before the stop; 0: stopped before the search
    int starts;      // starts tried
  } cases[] = {{"stopped before the search", 0, 0},
               {"stopped after the first start", 1, 1},
               {"stopped after the second start", 2, 2},
               {"never stopped", 99, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kxtest::BundleScene ours = TurningScene(1.5), theirs = TurningScene(1.5);
    SearchedMap map, twin;
    map.pairs = 4;
    FeatureMapMove::Parameter guided = twin.GetParameter();
    guided.m_guided_resectioning = true;  // never searches
    twin.SetParameter(guided);
    map.LoadTurns(ours);
    twin.LoadTurns(theirs);
    StopAfterSteps observer(kStepSearchStart, c.stop_after);
    map.SetObserver(&observer);
    kxtest::LogCapture log(5);
    EXPECT_EQ(SolveFinal(map).solved, SolveFinal(twin).solved);
    EXPECT_EQ(map.searches, c.starts > 0 ? 1 : 0) << log.text;
    size_t tried = 0;
    for (const std::string& line : log.lines) {
      if (line.find("FeatureMapMove: reconstructing from frames") != std::string::npos) ++tried;
    }
    EXPECT_EQ(tried, size_t(c.starts)) << log.text;
    EXPECT_EQ(observer.counts[kStepSearchStart], c.starts);
    // Every start announced was tried or passed over.
    EXPECT_EQ(observer.expected[kStepSearchStart], c.starts);
    EXPECT_EQ(observer.counts[5], 0);
    EXPECT_EQ(log.Has("the run was stopped; no other start is tried"),
              c.starts > 0 && c.starts < 4);
    EXPECT_TRUE(map.RotationOnlyResult());
    EXPECT_EQ(map.GetRMSE(), twin.GetRMSE());
    // Without the search's trial refinement, nothing tells the two apart.
    if (c.stop_after == 0) {
      EXPECT_EQ(map.GetMapVerdict(), twin.GetMapVerdict());
    }
    for (size_t i = 0; i < ours.images.size(); ++i) {
      EXPECT_EQ(ours.images[i]->GetC(), theirs.images[i]->GetC()) << i;
      EXPECT_EQ(ours.images[i]->GetA(), theirs.images[i]->GetA()) << i;
    }
    // The observers the search lent are given back.
    EXPECT_EQ(map.GetObserver(), &observer);
    EXPECT_EQ(map.m_fmap_sphere.GetObserver(), &observer);
    EXPECT_EQ(OptimizerSparseLM_RTKFPoint3D::s_observer.load(), nullptr);
  }
}

// A small scene (4 frames, 30 points) with noise_px of noise on its features, the first
// share `behind` of its points mirrored through the first camera's centre, behind it.
kxtest::BundleScene SceneWithPointsBehind(double noise_px, double behind) {
  kxtest::BundleSceneSpec spec = kxtest::SceneSpec(4, 30, 4);
  spec.noise_px = noise_px;
  kxtest::BundleScene scene = kxtest::MakeBundleScene(spec);
  const vm::Vector3 c0 = scene.images[0]->GetC();
  for (size_t i = 0; i < size_t(behind * double(scene.points.size())); ++i) {
    FeaturePoint3D& p = *scene.points[i];
    static_cast<vm::Vector3&>(p) = c0 - (p - c0);
  }
  return scene;
}

// A doubt a figure decides carries it and its limit in a unit its words say, the figure
// beyond the limit on the side the doubt tells of (the share of the tracks explained below
// its least); a failed adjustment and a path not in doubt carry none.
void ExpectFigureBeyondItsLimit(const Verdict& verdict) {
  if (verdict.doubt == PathDoubt::kNone || verdict.doubt == PathDoubt::kAdjustmentFailed) {
    EXPECT_FALSE(verdict.measure);
    return;
  }
  ASSERT_TRUE(verdict.measure) << PathDoubtName(verdict.doubt);
  const VerdictFigure& measure = *verdict.measure;
  EXPECT_TRUE(VerdictTakesUnit(verdict, measure.unit)) << FigureUnitName(measure.unit);
  if (verdict.doubt == PathDoubt::kTracksUnexplained) {
    EXPECT_LT(measure.figure, measure.limit);
  } else {
    EXPECT_GT(measure.figure, measure.limit);
  }
}

// An adjuster that throws every camera but the first far away and says it converged or not.
class AstrayAdjuster : public BundleAdjuster {
 public:
  explicit AstrayAdjuster(bool succeeds) : succeeds_(succeeds) {}
  void AddFImage(const SharedPtr<FeatureImage>&) override {}
  void SetFImageList(const ImageList&) override {}
  bool Optimize(unsigned) override { return succeeds_; }
  bool Run(const ImageList& images, unsigned) override {
    for (size_t i = 1; i < images.size(); ++i) {
      SetCameraCentre(*images[i], images[i]->GetC() + vm::Vector3{2e35, 0.0, 0.0});
    }
    return succeeds_;
  }

 private:
  bool succeeds_;
};

// A free-motion path is vouched for only where its own solve raised no failure signal;
// else the map says the path is undetermined, and why.
TEST(FeatureMapMoveFinalTest, APathIsVouchedForOnlyWithoutFailureSignals) {
  const struct {
    const char* name;
    double noise;
    bool adjustment_fails;  // does not converge and throws the cameras far away
    double behind;          // share of the points put behind the cameras
    Verdict verdict;
  } cases[] = {
      {"a clean solve", 0.3, false, 0.0, {SolveVerdict::kFreeMotion, PathDoubt::kNone}},
      {"the final adjustment failed",
       0.3,
       true,
       0.0,
       {SolveVerdict::kUndetermined, PathDoubt::kAdjustmentFailed}},
      {"an RMSE beyond the largest error of a point",
       3.0,
       false,
       0.0,
       {SolveVerdict::kUndetermined, PathDoubt::kRmseBeyondLimit}},
      {"a third of the points behind the cameras",
       0.3,
       false,
       0.34,
       {SolveVerdict::kUndetermined, PathDoubt::kPointsRemoved}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kxtest::BundleScene scene = SceneWithPointsBehind(c.noise, c.behind);
    FinalMap map;
    map.Load(scene.images, scene.images, scene.points);
    AstrayAdjuster fails(false);
    if (c.adjustment_fails) {
      map.SetParameters(0, FeatureMapMove::eUnlimited);
      map.m_bundle_adjuster = &fails;
    } else {
      map.SetParameters(0, FeatureMapMove::eNever);
    }
    kxtest::LogCapture log(5);
    ASSERT_TRUE(SolveFinal(map).solved) << log.text;
    const Verdict v = map.GetMapVerdict();
    EXPECT_EQ(v.verdict, c.verdict.verdict) << log.text;
    EXPECT_EQ(v.doubt, c.verdict.doubt) << log.text;
    ExpectFigureBeyondItsLimit(v);
  }
}

// Tracks of something that moves through the scene: count of them, each seen in every frame
// and linked frame to frame, with no point of the reconstruction.
void AddMovingTracks(kxtest::BundleScene& scene, int count) {
  std::mt19937 random(3);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (int t = 0; t < count; ++t) {
    const vm::Vector3 start{400.0 * unit(random), 300.0 * unit(random), 400.0 * unit(random)};
    const vm::Vector3 step{60.0 * unit(random), 60.0 * unit(random), 0.0};
    SharedPtr<FeaturePoint2D> previous;
    for (size_t k = 0; k < scene.images.size(); ++k) {
      previous = kxtest::AddObservation(*scene.images[k], Point(), start + step * double(k), 0.0,
                                        0.0, previous, FCORR_SUPPORT_TRUE);
    }
  }
}

// The per-frame road's path is put to other starts where its own solve raised a doubt, its
// RMSE exceeds what the road's right paths leave, or it leaves more than a share of all the
// tracks unexplained; where none stands it is given back as it was, with the verdict it had
// (the twin's pairs come to nothing at once).
TEST(FeatureMapMoveFinalTest, ADoubtedOrLooseFitPathIsPutToOtherStarts) {
  const struct {
    const char* name;
    double noise;
    double behind;  // share of the points put behind the cameras
    int moving;     // tracks of something moving, which no path explains
    bool searches;
    Verdict verdict;
  } cases[] = {
      {"a path that fits", 0.1, 0.0, 0, false, {SolveVerdict::kFreeMotion, PathDoubt::kNone}},
      // As a wrong minimum of a forward travel did (the field of view 10 % wide).
      {"a path that fits loosely",
       0.22,
       0.0,
       0,
       true,
       {SolveVerdict::kFreeMotion, PathDoubt::kNone}},
      {"a path that leaves more than a start may",
       0.8,
       0.0,
       0,
       true,
       {SolveVerdict::kFreeMotion, PathDoubt::kNone}},
      {"a path in doubt",
       0.1,
       0.34,
       0,
       true,
       {SolveVerdict::kUndetermined, PathDoubt::kPointsRemoved}},
      // As a wrong minimum of a travelling pan did: it fit the points it kept to 0.075 px,
      // the field of view 56 % wide, and explained 87 % of all the tracks.
      {"a path that fits but leaves a fifth of all the tracks unexplained",
       0.1,
       0.0,
       8,
       true,
       {SolveVerdict::kUndetermined, PathDoubt::kTracksUnexplained}},
      {"a path that leaves a few moving tracks unexplained",
       0.1,
       0.0,
       1,
       false,
       {SolveVerdict::kFreeMotion, PathDoubt::kNone}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kxtest::BundleScene ours = SceneWithPointsBehind(c.noise, c.behind),
                        theirs = SceneWithPointsBehind(c.noise, c.behind);
    AddMovingTracks(ours, c.moving);
    AddMovingTracks(theirs, c.moving);
    SearchedMap map, twin;
    twin.tampers = false;
    map.Load(ours.images, ours.images, ours.points);
    twin.Load(theirs.images, theirs.images, theirs.points);
    for (SearchedMap* m : {&map, &twin}) m->SetParameters(0, FeatureMapMove::eNever);
    kxtest::LogCapture log(5);
    // The final estimation asks for the search; the search is the loop around it.
    const FinalStatus status = map.FinalEstimation();
    ASSERT_TRUE(status.solved) << log.text;
    EXPECT_EQ(status.search,
              c.searches ? FinalStatus::Search::kOtherStarts : FinalStatus::Search::kNone);
    EXPECT_EQ(map.searches, 0);
    {
      StartSearch search(map, status);
      while (search.TryNext()) {
      }
      ASSERT_TRUE(search.End().solved);
    }
    ASSERT_TRUE(SolveFinal(twin).solved);
    EXPECT_EQ(map.searches, c.searches ? 1 : 0) << log.text;
    EXPECT_EQ(map.GetRMSE() > map.PathSuspectLimit(), c.searches && c.behind == 0.0 && !c.moving)
        << map.GetRMSE();
    EXPECT_EQ(map.GetMapVerdict(), c.verdict) << log.text;
    ExpectFigureBeyondItsLimit(map.GetMapVerdict());
    EXPECT_EQ(map.GetRMSE(), twin.GetRMSE());
    for (size_t i = 0; i < ours.images.size(); ++i) {
      EXPECT_EQ(ours.images[i]->GetC(), theirs.images[i]->GetC()) << i;
      EXPECT_EQ(ours.images[i]->GetA(), theirs.images[i]->GetA()) << i;
    }
  }
}

// Reports each start of the whole-shot search as one that leaves its focal length open: the
// search judges it right after the report.
class OpenFocalStarts : public kxtest::CallbackForTest {
 public:
  explicit OpenFocalStarts(FinalMap& map) : map_(map) {}
  void UpdateVisualisation(int type, int image) override {
    kxtest::CallbackForTest::UpdateVisualisation(type, image);
    if (type == kStepSearchStart) map_.m_path_measures.focal_search_spread = 0.05;
  }

 private:
  FinalMap& map_;
};

// Starts that each leave the focal length open end the search after the first
// kSettledAttempts only where the path searched around leaves its own open too. A path whose
// tracks fix its focal length says the frames do: on a forward travel two starts that
// explained the tracks worse than the path, each leaving the focal length open, ended a
// search its fourth start would have won, and the path, its turn 6 degrees off, stayed.
TEST(FeatureMapMoveFinalTest, StartsLeavingTheFocalLengthOpenEndTheSearchOnlyWhereThePathDoes) {
  const size_t offered = kSettledAttempts + 2;
  for (const bool path_open : {false, true}) {
    SCOPED_TRACE(path_open ? "the path leaves its focal length open" : "the path fixes it");
    kxtest::BundleSceneSpec spec = kxtest::SceneSpec(8, 100, 8);
    spec.noise_px = 0.22;
    kxtest::BundleScene scene = kxtest::MakeBundleScene(spec);
    // One pair offered again and again: its starts never confirm each other, which would
    // end the search after the first three too.
    SearchedMap map;
    map.pairs = offered;
    map.untouched = true;
    map.Load(scene.images, scene.images, scene.points);
    map.SetParameters(0, FeatureMapMove::eNever);
    map.m_max_std_dev = FeatureMapMove::kReferenceStdDev;
    map.m_keyframe_select.SetMaxStdDev(0.5);
    OpenFocalStarts observer(map);
    map.SetObserver(&observer);
    kxtest::LogCapture log(5);
    const FinalStatus status = map.FinalEstimation();
    ASSERT_EQ(status.search, FinalStatus::Search::kOtherStarts) << log.text;
    // The path's focal length as its tracks fix it, or leave it open.
    map.m_path_measures.focal_spread = map.m_path_measures.focal_spread_by_track =
        (path_open ? 2.0 : 0.5) * kMaxFocalSpread;
    {
      StartSearch search(map, status);
      while (search.TryNext()) {
      }
      search.End();
    }
    size_t tried = 0, stood = 0;
    for (const std::string& line : log.lines) {
      if (line.find("FeatureMapMove: reconstructing from frames") != std::string::npos) ++tried;
      if (line.find("FeatureMapMove: it explains") != std::string::npos) ++stood;
    }
    EXPECT_EQ(tried, path_open ? kSettledAttempts : offered) << log.text;
    EXPECT_EQ(stood, tried) << log.text;
    EXPECT_EQ(log.Has("every start that stood leaves the focal length undetermined"), path_open);
  }
}

// A refinement whose adjustment failed changes nothing; one that says it succeeded but
// left the cameras far astray is never vouched for.
TEST(FeatureMapMoveFinalTest, AFailedRefinementIsGivenBackAndCamerasAstrayAreDoubted) {
  for (const bool succeeds : {false, true}) {
    SCOPED_TRACE(succeeds ? "says it succeeded" : "failed");
    kxtest::BundleScene scene = kxtest::MakeBundleScene(kxtest::SceneSpec(4, 30, 4));
    FinalMap map;
    map.Load(scene.images, scene.images, scene.points);
    map.SetParameters(0, FeatureMapMove::eNever);
    ASSERT_TRUE(SolveFinal(map).solved);
    std::vector<vm::Vector3> centres;
    std::vector<double> focals;
    for (const Image& image : scene.images) {
      centres.push_back(image->GetC());
      focals.push_back(image->GetFocalLength());
    }
    const double rmse = map.GetRMSE();
    AstrayAdjuster adjuster(succeeds);
    map.adjuster = &adjuster;
    kxtest::LogCapture log(5);
    EXPECT_EQ(map.Refinement(), succeeds);
    if (succeeds) {
      EXPECT_EQ(map.GetMapVerdict().verdict, SolveVerdict::kUndetermined);
      EXPECT_EQ(map.GetMapVerdict().doubt, PathDoubt::kAdjustmentFailed);
    } else {
      EXPECT_EQ(map.GetMapVerdict().verdict, SolveVerdict::kFreeMotion);
      EXPECT_EQ(map.GetRMSE(), rmse);
      for (size_t i = 0; i < centres.size(); ++i) EXPECT_EQ(scene.images[i]->GetC(), centres[i]);
    }
  }
}

TEST(FeatureMapMoveFinalTest, CompletesTheFramesBeforeTheKeyFramesOnce) {
  kxtest::BundleScene scene = kxtest::MakeBundleScene(kxtest::SceneSpec(5, 30, 5));
  const Images keyed(scene.images.begin() + 2, scene.images.end());
  FinalMap map;
  map.Load(scene.images, keyed, scene.points);
  map.m_key1 = 2;
  map.m_max_std_dev = 0.5;                       // as Init leaves it
  map.SetParameters(0, FeatureMapMove::eNever);  // the defaults otherwise
  const PerspectiveCamera reference = kxtest::MakeSyntheticCamera(
      1000, 800, 0.01, vm::Vector3{300, -40, 77}, 0.4, -0.2, 0.1, 25.0, 0, 0);
  map.m_camera = reference;
  kxtest::CallbackForTest observer;
  map.SetObserver(&observer);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    kxtest::LogCapture log(5);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(SolveFinal(map).solved) << log.text;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(map.GetIncrementalList(), scene.images);
    EXPECT_EQ(log.Has("FeatureMapMove::ReverseCameraResectioning: image 1"), run == 0);
    for (const char* line :
         {"FeatureMapMove:FinalEstimation: final bundle adjustment skipped",
          "FeatureMapMove::FinalEstimation: (2) remove 0 3D points behind the camera",
          "FeatureMapMove::FinalEstimation: frame 0 to 4 finished with RMSE"}) {
      EXPECT_TRUE(log.Has(line)) << line << "\n" << log.text;
    }
    EXPECT_FALSE(log.Has("MetricUpgrade"));
    EXPECT_FALSE(log.Has("(1) remove"));
    EXPECT_EQ(err.find("MetricUpgrade"), std::string::npos);
    ExpectSamePose(*scene.images[0], reference, 1e-9);
    EXPECT_NEAR(TypicalDepthInFocalLengths(scene.images), 5.0, 1e-9);
    EXPECT_EQ(observer.reports.back(), std::make_pair(4, 4));
  }
}

TEST(FeatureMapMoveFinalTest, TooLittleToFinishFails) {
  const struct {
    const char* name;
    int points;
    bool reconstructed;  // the list holds every frame; else it is empty (refine mode)
    int frames, method;
    bool result;
    const char* line;
  } cases[] = {
      {"six points", 6, true, 3, 3, false, "FeatureMapMove::FinalEstimation: failed"},
      {"seven points", 7, true, 3, 3, true, "finished with RMSE"},
      {"refine with method 1", 30, false, 3, 1, false, "Wrong m_parameter.m_optMethod!"},
      {"refine with method 6", 30, false, 3, 6, false, "Wrong m_parameter.m_optMethod!"},
      {"one frame, no refine mode", 30, false, 1, 1, false,
       "FeatureMapMove::FinalEstimation: failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kxtest::BundleScene scene = kxtest::MakeBundleScene(kxtest::SceneSpec(c.frames, 30, c.frames));
    const Points points(scene.points.begin(), scene.points.begin() + c.points);
    FinalMap map;
    map.Load(scene.images, c.reconstructed ? scene.images : Images{}, points);
    map.SetParameters(0, FeatureMapMove::eNever, c.method);
    kxtest::LogCapture log(5);
    EXPECT_EQ(SolveFinal(map).solved, c.result);
    EXPECT_TRUE(log.Has(c.line)) << log.text;
    EXPECT_EQ(log.Has("refine mode"), !c.reconstructed && c.frames > 1);
  }
}

TEST(FeatureMapMoveFinalTest, UpgradesAProjectiveReconstruction) {
  const struct {
    const char* name;
    int focal, principal, ba_limit;
    int log_level;
    bool resected;  // resection and metric adjustment ran
    bool adjusted;
  } cases[] = {
      {"one focal length, quiet log", 1, 0, FeatureMapMove::eNever, 0, true, false},
      {"one focal length, adjusted", 1, 0, FeatureMapMove::eUnlimited, 5, true, true},
      {"focal per frame", 2, 0, FeatureMapMove::eNever, 5, true, false},
      {"focal and principal per frame: upgrade only", 2, 2, FeatureMapMove::eNever, 5, false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kxtest::DistortedScene distorted(6, 1.0);
    kxtest::SyntheticScene& scene = distorted.scene;
    FinalMap map;
    map.Load(scene.images, scene.images, scene.points3d);
    map.m_camera = scene.cameras[0];
    FeatureMapMove::Parameter p = map.GetParameter();
    p.m_estimate_focal = c.focal;
    p.m_estimate_principal = c.principal;
    p.m_ba_limit = c.ba_limit;
    map.SetParameter(p);
    // As the incremental stage leaves it: the sparse adjuster on a free projection matrix.
    map.m_ba_sparse.GetParameter().m_parameter_mask = 0x7E010;
    map.m_bundle_adjuster = &map.m_ba_sparse;

    kxtest::LogCapture log(c.log_level);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(SolveFinal(map).solved);
    const std::string err = testing::internal::GetCapturedStderr();
    // A debug line of the log, not a line of its own on stderr.
    EXPECT_EQ(log.Has("FeatureMapMove::FinalEstimation: MetricUpgrade with prior 35mm equiv. "
                      "focal length -1.00 mm"),
              c.log_level >= 5)
        << log.text;
    EXPECT_EQ(err.find("MetricUpgrade with prior"), std::string::npos) << err;
    if (c.log_level >= 5) {
      EXPECT_EQ(log.Has("mean_focal_length=10.0000"), c.resected) << log.text;
      EXPECT_EQ(log.Has("(1) remove 0 3D points"), c.resected);
      EXPECT_EQ(log.Has("no final metric bundle adjustment performed!"), !c.resected);
      EXPECT_EQ(log.Has("final metric bundle adjust succeed!"), c.adjusted) << log.text;
      EXPECT_TRUE(log.Has("(2) remove 0 3D points"));
    }
    if (c.resected) {
      // The metric adjustment frees the focal length only per frame.
      EXPECT_EQ(map.m_ba_sparse.GetParameter().m_parameter_mask,
                c.focal == 2 ? 0x7E002u : 0x7E000u);
    }
    for (const Image& image : scene.images) {
      EXPECT_NEAR(image->GetFocalLength(), 10.0, 1e-4);
      EXPECT_NEAR(image->GetCenterPointX(), 0.0, 1e-2);
    }
    EXPECT_LT(ShapeError(distorted.Positions(), distorted.TruePositions()), 1e-5);
    ExpectSamePose(*scene.images[0], scene.cameras[0], 1e-9);
    EXPECT_LT(map.GetRMSE(), 1e-3);
  }
}

// A start of the whole-shot search whose cameras' resection failed ends there, turned away;
// the RMSE it reports is its own, not that of the result it was tried against.
TEST(FeatureMapMoveFinalTest, AStartWhoseOwnSolveFailedReportsItsOwnRmse) {
  kxtest::DistortedScene distorted(6, 1.0);
  kxtest::SyntheticScene& scene = distorted.scene;
  FinalMap map;
  map.Load(scene.images, scene.images, scene.points3d);
  FeatureMapMove::Parameter p = map.GetParameter();
  p.m_estimate_focal = 1;
  p.m_ba_limit = FeatureMapMove::eNever;
  map.SetParameter(p);
  map.m_ba_sparse.GetParameter().m_parameter_mask = 0x7E010;
  map.m_bundle_adjuster = &map.m_ba_sparse;
  // Two frames whose features name no point: nothing to resect them to.
  for (const size_t frame : {size_t(2), size_t(4)}) {
    for (const SharedPtr<FeaturePoint2D>& feature : scene.images[frame]->GetFPoints2D()) {
      feature->SetFPoint3D(nullptr);
    }
  }
  map.m_judging_start = true;
  map.m_rmse = 19.87;  // the result the search holds
  kxtest::LogCapture log(5);
  ASSERT_TRUE(map.FinishReconstruction(true)) << log.text;
  EXPECT_EQ(map.GetPathDoubt(), PathDoubt::kResectionFailed) << log.text;
  ASSERT_EQ(map.GetIncrementalList().size(), 4u);
  EXPECT_DOUBLE_EQ(map.m_rmse,
                   std::sqrt(FeatureMapMove::GetMSE(map.GetIncrementalList(), true, false)));
  EXPECT_LT(map.m_rmse, 1.0);
}

// A shot whose metric upgrade left the focal length 19 % off (11.9 against 10) and its
// points astray, the principal points central.
struct MisUpgradedShot {
  explicit MisUpgradedShot(int cameras, double noise_px = 0.0) : scene(Options(cameras, noise_px)) {
    scene.BuildFeatures();
    for (const Image& image : scene.images) image->SetFocalLength(11.9);
    for (size_t i = 0; i < scene.points3d.size(); ++i) {
      scene.points3d[i]->x += 20.0 * double(int(i % 5) - 2);
    }
  }
  static kxtest::SyntheticSceneOptions Options(int cameras, double noise_px) {
    kxtest::SyntheticSceneOptions options;
    options.num_cameras = cameras;
    options.num_points = 60;
    options.noise_px = noise_px;
    options.principal_x_px = 0.0;
    options.principal_y_px = 0.0;
    return options;
  }
  kxtest::SyntheticScene scene;
};

// Shots whose metric upgrade left the focal length 19 % off and its points astray: no
// adjustment with the focal length held can make up for it, the search finds it and hands
// on its best trial's adjustment, points included. A longer shot's trials adjust every
// few frames only, which keeps their cost that of a short shot's; the focal length found
// is every frame's. A shot longer than the search takes is left alone.
TEST(FeatureMapMoveFinalTest, SearchFocalLength) {
  const struct {
    int cameras;
    const char* trials;
  } cases[] = {{5, "adjustments of 5 frames"}, {70, "adjustments of 24 frames"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cameras);
    MisUpgradedShot shot(c.cameras);
    kxtest::SyntheticScene& scene = shot.scene;
    FinalMap map;
    map.Load(scene.images, scene.images, scene.points3d);
    map.SetParameters(1, FeatureMapMove::eNever);
    const BundleAdjusterSparse::Parameter kept = map.m_ba_sparse.GetParameter();
    kxtest::LogCapture log(4);
    EXPECT_GT(map.SearchFocalLength(), 5);
    EXPECT_TRUE(log.Has("focal length 11.900000 mm -> 10.00")) << log.text;
    EXPECT_TRUE(log.Has(c.trials)) << log.text;
    for (const Image& image : scene.images) EXPECT_NEAR(image->GetFocalLength(), 10.0, 0.02);
    EXPECT_LT(std::sqrt(FeatureMapMove::GetMSE(scene.images, true, false)), 0.01);
    const BundleAdjusterSparse::Parameter& after = map.m_ba_sparse.GetParameter();
    EXPECT_EQ(after.m_parameter_mask, kept.m_parameter_mask);
    EXPECT_EQ(after.m_tolerance, kept.m_tolerance);
    EXPECT_EQ(after.m_max_iterations, kept.m_max_iterations);
    EXPECT_EQ(after.m_damping_after_step, kept.m_damping_after_step);
    EXPECT_EQ(after.m_damping_after_refusal, kept.m_damping_after_refusal);
    if (c.cameras > 5) continue;

    Images long_shot;
    while (long_shot.size() <= FinalMap::kFocalSearchMaxFrames) {
      long_shot.push_back(scene.images[long_shot.size() % scene.images.size()]);
    }
    for (const Image& image : scene.images) image->SetFocalLength(11.9);
    map.Load(scene.images, long_shot, scene.points3d);
    EXPECT_EQ(map.SearchFocalLength(), 0);
    for (const Image& image : scene.images) EXPECT_NEAR(image->GetFocalLength(), 11.9, 1e-12);
  }
}

// The focal lengths the search's trials adjusted at, in the order they ran (its log).
std::vector<double> TrialFocalLengths(const std::string& log) {
  static const std::string kTrial = "SearchFocalLength: focal length ";
  std::vector<double> focals;
  for (size_t at = log.find(kTrial); at != std::string::npos; at = log.find(kTrial, at + 1)) {
    const size_t value = at + kTrial.size();
    size_t used = 0;
    const double f = std::stod(log.substr(value, 32), &used);
    // The closing line goes on " mm -> ".
    if (log.compare(value + used, 9, " mm, RMSE") == 0) focals.push_back(f);
  }
  return focals;
}

// The scan adjusts at the current focal length and a step of 15 % either way, and goes two
// steps out only on the side where the best lies at an end, as far as the best lies: a
// trial two steps out starts far from its minimum and is the dearest of a search.
TEST(FeatureMapMoveFinalTest, TheFocalLengthScanWidensOnlyTowardTheBest) {
  const double step = 1.15;
  const struct {
    const char* name;
    double start;  // the focal length the search starts from; the shot's is 10
    int farthest_below, farthest_above;  // steps out the trials reach on either side
  } cases[] = {{"at the shot's focal length", 10.0, 1, 1},
               {"one step above it", 10.0 * step, 2, 1},
               {"two steps below it", 10.0 / (step * step), 1, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MisUpgradedShot shot(5);
    kxtest::SyntheticScene& scene = shot.scene;
    for (const Image& image : scene.images) image->SetFocalLength(c.start);
    FinalMap map;
    map.Load(scene.images, scene.images, scene.points3d);
    map.SetParameters(1, FeatureMapMove::eNever);
    kxtest::LogCapture log(5);
    map.SearchFocalLength();
    const std::vector<double> focals = TrialFocalLengths(log.text);
    ASSERT_GE(focals.size(), 3u) << log.text;
    EXPECT_NEAR(focals[0], c.start / step, 1e-5);
    EXPECT_NEAR(focals[1], c.start, 1e-5);
    EXPECT_NEAR(focals[2], c.start * step, 1e-5);
    const auto [low, high] = std::minmax_element(focals.begin(), focals.end());
    EXPECT_NEAR(std::log(c.start / *low) / std::log(step), c.farthest_below, 1e-6);
    EXPECT_NEAR(std::log(*high / c.start) / std::log(step), c.farthest_above, 1e-6);
    for (const Image& image : scene.images) EXPECT_NEAR(image->GetFocalLength(), 10.0, 0.02);
  }
}

// A start of the whole-shot search narrows the bracket from the nearest trial's adjustment,
// not from the reconstruction as it came: the same focal length in fewer steps. The
// per-frame road's trials all begin from the reconstruction.
TEST(FeatureMapMoveFinalTest, AStartNarrowsTheFocalLengthBracketFromTheNearestTrial) {
  long steps[2] = {0, 0};
  for (const bool start : {false, true}) {
    SCOPED_TRACE(start ? "a start" : "the per-frame road");
    MisUpgradedShot shot(5, 0.3);
    kxtest::SyntheticScene& scene = shot.scene;
    FinalMap map;
    map.Load(scene.images, scene.images, scene.points3d);
    map.SetParameters(1, FeatureMapMove::eNever);
    map.m_judging_start = start;
    kxtest::LogCapture log(4);
    EXPECT_GT(map.SearchFocalLength(), 5);
    for (const Image& image : scene.images) EXPECT_NEAR(image->GetFocalLength(), 10.0, 0.05);
    const size_t at = log.text.find(" steps), spread");
    ASSERT_NE(at, std::string::npos) << log.text;
    steps[start] = std::stol(log.text.substr(log.text.rfind('(', at) + 1));
  }
  EXPECT_LT(steps[true], steps[false]);
}

// The user's stop ends the focal-length search: a trial it cuts short says nothing, and the
// reconstruction goes on as the search found it, the focal length not judged. Each trial
// is one step of the run's progress, announced before it runs.
TEST(FeatureMapMoveFinalTest, AStopEndsTheFocalLengthSearch) {
  const struct {
    const char* name;
    int stop_after;  // trials heard before the stop; 0: stopped before the search
    bool stopped;
  } cases[] = {{"stopped before the search", 0, true},
               {"stopped after two trials", 2, true},
               {"never stopped", 99, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kxtest::SyntheticSceneOptions options;
    options.num_cameras = 5;
    options.num_points = 60;
    options.principal_x_px = 0.0;
    options.principal_y_px = 0.0;
    kxtest::SyntheticScene scene(options);
    scene.BuildFeatures();
    for (const Image& image : scene.images) image->SetFocalLength(11.9);
    std::vector<vm::Vector3> centres;
    std::vector<double> focals;
    for (const Image& image : scene.images) {
      centres.push_back(image->GetC());
      focals.push_back(image->GetFocalLength());
    }
    FinalMap map;
    map.Load(scene.images, scene.images, scene.points3d);
    map.SetParameters(1, FeatureMapMove::eNever);
    StopAfterSteps observer(kStepFocalTrial, c.stop_after);
    map.SetObserver(&observer);
    const BundleAdjusterSparse::Parameter kept = map.m_ba_sparse.GetParameter();
    const int runs = map.SearchFocalLength();
    EXPECT_EQ(runs, c.stopped ? c.stop_after : observer.counts[kStepFocalTrial]);
    EXPECT_EQ(observer.counts[kStepFocalTrial], runs);
    // Every trial announced was run or passed over.
    EXPECT_EQ(observer.expected[kStepFocalTrial], runs);
    if (!c.stopped) {
      EXPECT_GT(runs, 5);
      continue;
    }
    EXPECT_TRUE(std::isnan(map.m_path_measures.focal_search_spread));
    for (size_t i = 0; i < scene.images.size(); ++i) {
      EXPECT_EQ(scene.images[i]->GetFocalLength(), focals[i]) << i;
      EXPECT_EQ(scene.images[i]->GetC(), centres[i]) << i;
    }
    EXPECT_EQ(map.m_ba_sparse.GetParameter().m_tolerance, kept.m_tolerance);
    EXPECT_EQ(map.m_ba_sparse.GetParameter().m_max_iterations, kept.m_max_iterations);
  }
}

// Eight cameras about 80 points from distance_mm, their principal points central.
kxtest::SyntheticSceneOptions EightViewsFrom(double distance_mm, double noise_px) {
  kxtest::SyntheticSceneOptions options;
  options.num_cameras = 8;
  options.num_points = 80;
  options.noise_px = noise_px;
  options.distance_mm = distance_mm;
  options.principal_x_px = 0.0;
  options.principal_y_px = 0.0;
  return options;
}

// Seen from near, the perspective fixes the focal length; seen from afar the view is
// nearly affine, and another focal length with another distance fits the tracks as well:
// the path is then not vouched for.
struct NearOrFar {
  const char* view;
  double distance_mm;
  Verdict verdict;
};
const NearOrFar kNearAndFar[] = {
    {"near", 5000.0, {SolveVerdict::kFreeMotion, PathDoubt::kNone}},
    {"far", 30000.0, {SolveVerdict::kUndetermined, PathDoubt::kFocalUndetermined}}};

TEST(FeatureMapMoveFinalTest, SearchFocalLengthJudgesTheSpread) {
  for (const NearOrFar& c : kNearAndFar) {
    SCOPED_TRACE(c.view);
    kxtest::SyntheticScene scene(EightViewsFrom(c.distance_mm, 0.3));
    scene.BuildFeatures();
    for (const Image& image : scene.images) image->SetFocalLength(11.0);
    FinalMap map;
    map.Load(scene.images, scene.images, scene.points3d);
    map.SetParameters(1, FeatureMapMove::eNever);
    EXPECT_GT(map.SearchFocalLength(), 5);
    map.JudgeSolvedPath();
    const Verdict v = map.GetMapVerdict();
    EXPECT_EQ(v.verdict, c.verdict.verdict) << "spread " << map.m_path_measures.focal_search_spread;
    EXPECT_EQ(v.doubt, c.verdict.doubt) << "spread " << map.m_path_measures.focal_search_spread;
    ExpectFigureBeyondItsLimit(v);
  }
}

// The ring's cameras travel a third of the scene's distance between frames and fix their
// path; drawn in toward the first camera, turns unchanged, the same tracker error leaves a
// path its tracks fix only loosely, which is not vouched for.
TEST(FeatureMapMoveFinalTest, APathItsTracksFixOnlyLooselyIsNotVouchedFor) {
  const struct {
    const char* shot;
    double travel;  // of each centre's step from the first camera, kept
    Verdict verdict;
  } cases[] = {
      {"the ring", 1.0, {SolveVerdict::kFreeMotion, PathDoubt::kNone}},
      {"a tenth of it", 0.1, {SolveVerdict::kFreeMotion, PathDoubt::kNone}},
      {"a thousandth of it", 0.001, {SolveVerdict::kUndetermined, PathDoubt::kPathUndetermined}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shot);
    kxtest::SyntheticSceneOptions options;
    options.num_cameras = 4;
    options.num_points = 60;
    options.principal_x_px = 0.0;
    options.principal_y_px = 0.0;
    kxtest::SyntheticScene scene(options);
    scene.BuildFeatures();
    const vm::Vector3 first = scene.images.front()->GetC();
    for (size_t i = 0; i < scene.images.size(); ++i) {
      const Image& image = scene.images[i];
      SetCameraCentre(*image, first + (image->GetC() - first) * c.travel);
      for (size_t j = 0; j < scene.points.size(); ++j) {
        double x = 0.0, y = 0.0, depth = 0.0;
        ASSERT_TRUE(image->ProjectPoint(scene.points[j], x, y, depth, false));
        ASSERT_GT(depth, 0.0);
        scene.features[i][j]->x = x;
        scene.features[i][j]->y = y;
      }
    }
    FinalMap map;
    map.Load(scene.images, scene.images, scene.points3d);
    map.m_rmse = 0.2;  // the tracker's error on the frames
    kxtest::LogCapture log(3);
    map.JudgeSolvedPath();
    EXPECT_EQ(map.GetMapVerdict(), c.verdict) << log.text;
    ExpectFigureBeyondItsLimit(map.GetMapVerdict());
  }
}

// Seen from afar the view is nearly affine: the path's tracks fix its turns and centres
// but hardly its focal length. Where one focal length for the shot is estimated that is a
// doubt, whatever the search made of it; a focal length given is no unknown of the path.
// A tracker whose errors drift along each track moves whole tracks alike: the same view
// with errors of the same size drawn afresh at every frame is vouched for, with drifting
// ones it is not.
TEST(FeatureMapMoveFinalTest, AFocalLengthItsTracksFixOnlyLooselyIsNotVouchedFor) {
  enum class Errors { kNone, kFresh, kDrifting };
  const struct {
    const char* view;
    double distance_mm;
    Errors errors;
    double size;  // of the errors, times those below
    int estimate_focal;
    Verdict verdict;
  } cases[] = {
      {"near", 5000.0, Errors::kNone, 1.0, 1, {SolveVerdict::kFreeMotion, PathDoubt::kNone}},
      {"far",
       30000.0,
       Errors::kNone,
       1.0,
       1,
       {SolveVerdict::kUndetermined, PathDoubt::kFocalUndetermined}},
      {"far, the focal length given",
       30000.0,
       Errors::kNone,
       1.0,
       0,
       {SolveVerdict::kFreeMotion, PathDoubt::kNone}},
      {"between, errors drawn afresh",
       17000.0,
       Errors::kFresh,
       1.0,
       1,
       {SolveVerdict::kFreeMotion, PathDoubt::kNone}},
      {"between, errors drifting along each track",
       17000.0,
       Errors::kDrifting,
       1.0,
       1,
       {SolveVerdict::kUndetermined, PathDoubt::kFocalUndetermined}},
      // Nominally fixed to well within the limit, by track only to some 1.8 %: a field of
      // view some 4 % off is as likely as not.
      {"between, a smaller drift",
       17000.0,
       Errors::kDrifting,
       0.7,
       1,
       {SolveVerdict::kUndetermined, PathDoubt::kFocalUndetermined}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.view);
    kxtest::SyntheticScene scene(EightViewsFrom(c.distance_mm, 0.0));
    scene.BuildFeatures();
    // Both kinds of error some 0.3 px: a drift of up to 3 px over the shot, or fresh.
    std::mt19937 random(3);
    std::uniform_real_distribution<double> drift(-1.5 * c.size, 1.5 * c.size);
    std::normal_distribution<double> fresh(0.0, 0.28 * c.size);
    const double last = double(scene.images.size() - 1);
    double squares = 0.0;
    for (size_t j = 0; j < scene.points.size(); ++j) {
      const double dx = drift(random), dy = drift(random);
      for (size_t i = 0; i < scene.images.size(); ++i) {
        const double t = double(i) / last - 0.5;
        const double ex = c.errors == Errors::kDrifting ? dx * t : fresh(random);
        const double ey = c.errors == Errors::kDrifting ? dy * t : fresh(random);
        if (c.errors == Errors::kNone) continue;
        scene.features[i][j]->x += ex;
        scene.features[i][j]->y += ey;
        squares += ex * ex + ey * ey;
      }
    }
    FinalMap map;
    map.Load(scene.images, scene.images, scene.points3d);
    map.SetParameters(c.estimate_focal, FeatureMapMove::eNever);
    // The tracker's error on the frames.
    map.m_rmse = c.errors == Errors::kNone
                     ? 0.3
                     : std::sqrt(squares / double(2 * scene.images.size() * scene.points.size()));
    kxtest::LogCapture log(3);
    map.JudgeSolvedPath();
    EXPECT_EQ(map.GetMapVerdict(), c.verdict) << log.text;
    ExpectFigureBeyondItsLimit(map.GetMapVerdict());
  }
}

// The spreads that judge a path are the refined path's, the one exported. The final
// estimation measures them before the refinement, off the minimum where the frames between
// the focal-length search's trials were merely resected, and can read a right path's focal
// length as loose (5.9 % where the refined path's was 0.7 %): that reading does not outlive
// the refinement, and where the refined path's own spread is loose the doubt stands.
TEST(FeatureMapMoveFinalTest, TheRefinedPathsSpreadsJudgeIt) {
  for (const NearOrFar& c : kNearAndFar) {
    SCOPED_TRACE(c.view);
    kxtest::SyntheticScene scene(EightViewsFrom(c.distance_mm, 0.3));
    scene.BuildFeatures();
    FinalMap map;
    map.Load(scene.images, scene.images, scene.points3d);
    map.m_camera = *scene.images.front();
    map.SetParameters(1, FeatureMapMove::eNever);
    // What the final estimation read off the minimum.
    map.m_path_measures.centre_spread = 0.2;
    map.m_path_measures.focal_spread = 0.059;
    map.m_path_measures.focal_spread_by_track = 0.059;
    kxtest::LogCapture log(3);
    EXPECT_TRUE(map.Refinement()) << log.text;
    EXPECT_EQ(map.GetMapVerdict(), c.verdict) << log.text;
    ExpectFigureBeyondItsLimit(map.GetMapVerdict());
  }
}

// The bracket about the best trial narrows to the minimum of error curves of other
// shapes than a parabola (parabolic steps alone stop short of a kinked or skewed one),
// starting from the search's scan: five trials 15 % apart.
TEST(FeatureMapMoveFinalTest, FocalSearchNextTrialFindsTheMinimum) {
  const double step = std::log(1.15);
  const struct {
    const char* shape;
    double minimum;
    double (*error)(double d);  // d: distance from the minimum, log focal length
  } cases[] = {
      {"parabola", 0.031, [](double d) { return 0.2 + d * d; }},
      {"kink", -0.093, [](double d) { return 0.2 + std::fabs(d); }},
      // As a short forward walk's error: shallow on one side, steep on the other.
      {"lopsided kink", -0.08, [](double d) { return 0.1943 + (d < 0 ? -6e-4 * d : 0.01 * d); }},
      {"lopsided", -0.06, [](double d) { return 0.1943 + (d < 0 ? 4e-3 * d * d : 6e-3 * d); }},
      {"flat", -0.041, [](double d) { return 0.194 + 1e-3 * d * d; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shape);
    std::map<double, double> rmse;
    for (int k = -2; k <= 2; ++k) rmse[k * step] = c.error(k * step - c.minimum);
    int trials = 0;
    for (; trials < FinalMap::kFocalSearchRefinements; ++trials) {
      const double u = FinalMap::FocalSearchNextTrial(rmse);
      if (std::isnan(u)) break;
      ASSERT_EQ(rmse.count(u), 0u);
      rmse[u] = c.error(u - c.minimum);
    }
    auto best = rmse.begin();
    for (auto i = rmse.begin(); i != rmse.end(); ++i)
      if (i->second < best->second) best = i;
    EXPECT_NEAR(best->first, c.minimum, 0.003) << trials << " trials";
  }
  // Nothing to narrow: fewer than three trials, or the best at an end.
  EXPECT_TRUE(std::isnan(FinalMap::FocalSearchNextTrial({{0.0, 1.0}, {0.1, 2.0}})));
  EXPECT_TRUE(std::isnan(FinalMap::FocalSearchNextTrial({{0.0, 1.0}, {0.1, 2.0}, {0.2, 3.0}})));
}

// The spread is what one unit of chi2 over the profile's curvature gives: a parabola's
// exactly, wherever the trials lie within the window, with a trial whose adjustment
// stopped astray left out; a profile that does not rise on both sides of its best trial
// determines nothing.
TEST(FeatureMapMoveFinalTest, FocalSpread) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // RMSE 0.2 px at the best, squared RMSE rising by 0.5 per unit of (log focal length)^2:
  // 1000 observations give 0.2 / sqrt(2 * 1000 * 0.5) = 0.00632.
  auto bowl = [](double u) { return std::sqrt(0.04 + 0.5 * (u - 0.01) * (u - 0.01)); };
  const double step = std::log(1.15);
  const struct {
    const char* profile;
    std::vector<double> trials;
    double (*rmse)(double u);
    long observations;
    double spread;
  } cases[] = {
      {"scan and bracket",
       {-2 * step, -step, 0.0, 0.01, 0.013, step, 2 * step},
       bowl,
       1000,
       0.2 / std::sqrt(1000.0)},
      {"four times the observations", {-step, 0.01, step}, bowl, 4000, 0.1 / std::sqrt(1000.0)},
      {"trials outside the window left out",
       {-0.6, -step, 0.01, step, 0.6},
       [](double u) {
         return std::fabs(u) > 0.5 ? 0.25 : std::sqrt(0.04 + 0.5 * (u - 0.01) * (u - 0.01));
       },
       1000,
       0.2 / std::sqrt(1000.0)},
      {"flat", {-step, 0.0, step}, [](double) { return 0.2; }, 1000, kInf},
      // An adjustment that stopped astray between the bracket and the scan is left out.
      {"a trial astray",
       {-2 * step, -step, -0.028, -0.015, 0.0, 0.01, 0.013, step, 2 * step},
       [](double u) {
         return u == -0.028 ? 0.32 : std::sqrt(0.04 + 0.5 * (u - 0.01) * (u - 0.01));
       },
       1000,
       0.2 / std::sqrt(1000.0)},
      {"best at an end", {0.0, step, 2 * step}, [](double u) { return 0.2 + u; }, 1000, kInf},
      {"two trials", {-step, 0.01}, bowl, 1000, kInf},
      {"no observations", {-step, 0.01, step}, bowl, 0, kInf},
      {"exact fit",
       {-step, 0.0, step},
       [](double u) { return std::fabs(u) < 1e-9 ? 0.0 : 0.1; },
       1000,
       0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    std::map<double, double> rmse;
    for (double u : c.trials) rmse[u] = c.rmse(u);
    const double spread = FinalMap::FocalSpread(rmse, c.observations);
    if (std::isinf(c.spread)) {
      EXPECT_TRUE(std::isinf(spread)) << spread;
    } else {
      EXPECT_NEAR(spread, c.spread, 1e-6 + 1e-6 * c.spread);
    }
  }
}

TEST(FeatureMapMoveFinalTest, FocalSearchStride) {
  const struct {
    size_t frames, stride;
  } cases[] = {{2, 1},   {30, 1},  {31, 2},  {60, 2},  {61, 3},
               {100, 4}, {120, 4}, {240, 4}, {241, 0}, {5000, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(FinalMap::FocalSearchStride(c.frames), c.stride) << c.frames << " frames";
  }
}

// An adjuster that ends as told and, while it runs, tells the free-motion optimiser's
// observer of one iteration and asks it whether to stop.
class ScriptedAdjuster : public BundleAdjuster {
 public:
  enum Ending { kConverges, kDoesNotConverge, kThrowsStop };
  explicit ScriptedAdjuster(Ending ending) : ending_(ending) {}
  void AddFImage(const SharedPtr<FeatureImage>&) override {}
  void SetFImageList(const ImageList&) override {}
  bool Optimize(unsigned) override { return true; }
  bool Run(const ImageList&, unsigned) override {
    ran = true;
    if (Callback* seen = OptimizerSparseLM_RTKFPoint3D::s_observer.load()) {
      seen->UpdateVisualisation(5, -1);
      heard_stop = seen->IsStopRequested();
      observed = true;
    }
    if (ending_ == kThrowsStop) throw 3u;
    return ending_ == kConverges;
  }
  bool ran = false, observed = false, heard_stop = false;

 private:
  Ending ending_;
};

// A stop, asked for before the adjustment or thrown by it, is told apart from an adjustment
// that did not converge; the optimiser hears the run's stop request and none of its
// iterations reach the run's observer (they are not the refinement's progress).
TEST(FeatureMapMoveFinalTest, RunAdjusterTellsAStopFromAFailure) {
  using Outcome = FeatureMapMove::AdjustOutcome;
  const struct {
    const char* name;
    ScriptedAdjuster::Ending ending;
    bool stop_asked;
    Outcome outcome;
    bool runs;
  } cases[] = {
      {"converges", ScriptedAdjuster::kConverges, false, Outcome::kConverged, true},
      {"does not converge", ScriptedAdjuster::kDoesNotConverge, false, Outcome::kNotConverged,
       true},
      {"stopped inside", ScriptedAdjuster::kThrowsStop, false, Outcome::kStopped, true},
      {"stopped before", ScriptedAdjuster::kConverges, true, Outcome::kStopped, false},
  };
  kxtest::BundleScene scene = kxtest::MakeBundleScene(kxtest::SceneSpec(3, 20, 3));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool with_observer : {true, false}) {
      SCOPED_TRACE(with_observer);
      kxtest::CallbackForTest observer;
      observer.stop = c.stop_asked;
      ScriptedAdjuster adjuster(c.ending);
      kxtest::LogCapture log(5);
      const Outcome outcome = FeatureMapMove::RunAdjuster(
          adjuster, scene.images, "stopped at iteration %d", with_observer ? &observer : nullptr);
      EXPECT_EQ(outcome, with_observer || !c.stop_asked ? c.outcome : Outcome::kConverged);
      EXPECT_EQ(adjuster.ran, c.runs || !with_observer);
      EXPECT_EQ(adjuster.observed, with_observer && c.runs);
      EXPECT_FALSE(adjuster.heard_stop);
      EXPECT_TRUE(observer.reports.empty());
      EXPECT_EQ(log.Has("stopped at iteration 3"),
                c.ending == ScriptedAdjuster::kThrowsStop && adjuster.ran);
      EXPECT_EQ(OptimizerSparseLM_RTKFPoint3D::s_observer.load(), nullptr);
    }
  }
  // The request is read while the adjustment runs.
  kxtest::CallbackForTest observer;
  struct StoppedMeanwhile : ScriptedAdjuster {
    using ScriptedAdjuster::ScriptedAdjuster;
    kxtest::CallbackForTest* run = nullptr;
    bool Run(const ImageList& images, unsigned count) override {
      run->stop = true;  // the user's click while it runs
      return ScriptedAdjuster::Run(images, count);
    }
  } adjuster(ScriptedAdjuster::kConverges);
  adjuster.run = &observer;
  FeatureMapMove::RunAdjuster(adjuster, scene.images, "stopped at iteration %d", &observer);
  EXPECT_TRUE(adjuster.heard_stop);
}

TEST(FeatureMapMoveFinalTest, StopInTheFinalAdjustmentLetsTheStageFinish) {
  kxtest::BundleScene scene = kxtest::MakeBundleScene(kxtest::SceneSpec(4, 30, 4));
  FinalMap map;
  map.Load(scene.images, scene.images, scene.points);
  map.SetParameters(0, FeatureMapMove::eUnlimited);
  kxtest::CallbackForTest observer;
  map.SetObserver(&observer);
  ObservingAdjuster adjuster(ObservingAdjuster::kStop);
  map.m_bundle_adjuster = &adjuster;
  kxtest::LogCapture log(5);
  EXPECT_TRUE(SolveFinal(map).solved);
  for (const char* line : {"FeatureMapMove::FinalEstimation: stopped bundle adjust at iteration 7",
                           "FeatureMapMove::FinalEstimation: final bundle adjust failed!",
                           "(2) remove", "finished with RMSE"}) {
    EXPECT_TRUE(log.Has(line)) << line << "\n" << log.text;
  }
  // The optimiser hears the run's stop request through an observer of its own, which
  // tells the run nothing of the adjustment's iterations.
  ASSERT_NE(adjuster.seen, nullptr);
  EXPECT_NE(adjuster.seen, &observer);
  EXPECT_EQ(observer.counts[5], 0);
  // A stop is no failed adjustment: the path is not doubted for it.
  EXPECT_EQ(map.GetPathDoubt(), PathDoubt::kNone);
}

TEST(FeatureMapMoveFinalTest, FailedUpgradeKeepsTheProjectiveResult) {
  for (bool thrown : {false, true}) {
    SCOPED_TRACE(thrown);
    kxtest::DistortedScene distorted(3, 1.0);
    kxtest::SyntheticScene& scene = distorted.scene;
    FeatureImage& broken = *scene.images[1];
    if (thrown) {
      scene.images[0]->SetPixelSize(0.0, 0.0);
    } else {
      // A view without a horizontal row: no transform gives it a focal length.
      broken.SetAll(broken.GetC(), broken.GetA(), vm::Vector3{0, 0, 0}, broken.GetV(),
                    broken.GetWidth(), broken.GetHeight(), broken.GetPixelSizeX(),
                    broken.GetPixelSizeY(), broken.GetDistortionCoefficients(),
                    broken.GetFurtherValues(), broken.GetDistortionModel());
    }
    const std::vector<vm::Vector3> before = distorted.Positions();
    FinalMap map;
    map.Load(scene.images, scene.images, scene.points3d);
    map.m_camera = scene.cameras[2];
    map.SetParameters(1, FeatureMapMove::eNever);
    kxtest::LogCapture log(5);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(SolveFinal(map).solved);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(log.Has(thrown ? "FeatureMapMove::FinalEstimation: auto calibration failed with "
                                 "error \"AutoCalibADQ::MetricUpgrade: zero pixel size\""
                               : "FeatureMapMove::FinalEstimation: metric upgrade failed"))
        << log.text;
    EXPECT_FALSE(log.Has("finished with RMSE"));
    EXPECT_EQ(distorted.Positions(), before);
    EXPECT_EQ(map.GetRMSE(), -1.0);
  }
}

}  // namespace
