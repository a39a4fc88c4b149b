/*
 * Exercises the frame list, the 3D point list and the camera hand-over that FeatureMap itself
 * provides, with the solver stages stubbed out in a small subclass. Frames built with known
 * cameras go through Init and then Match, and fakes for detector, estimator and correlator record
 * the cameras they were given. A second fixture hand-builds feature chains to pin down which
 * points subset selection picks and in what order. The last test runs a reader thread against
 * appends and clears to check the locking of the point list. Match needs a prior Init, a
 * correlator template and a non-null frame; without them it must fail with a warning and change
 * nothing.
 */
#include "tracking/maps/feature_map.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <shared_mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "optimise/callback_for_test.h"
#include "testing/log_capture.h"
#include "testing/synthetic_scene_for_test.h"
#include "testing/thrown.h"
#include "tracking/maps/tracking_fakes_for_test.h"

namespace {

using kxtest::CallbackForTest;
using kxtest::CameraEstimatorForTest;
using kxtest::CorrelatorForTest;
using kxtest::LogCapture;
using kxtest::OutlierDetectorForTest;

// The stages of a concrete map do not matter here.
class MapForTest : public FeatureMap {
 public:
  bool OutlierElimination() override { return true; }
  bool CameraEstimation() override { return true; }
  FinalStatus FinalEstimation() override { return true; }
  bool Refinement() override { return true; }
  void GetMSE() override { m_rmse = 0.5; }
};

// A frame with a camera of the given pan and K3, and features at a few places.
SharedPtr<FeatureImage> Frame(int index, double pan, double k3) {
  // The index also drives position, tilt angle and K5, so two frames with different indices differ
  // in pose even at equal pan. Index 7, for example, gives an x position of 70 and a K5 of 7e-9.
  auto image = SharedPtr<FeatureImage>::Make();
  // Assigning through the base reference replaces just the camera part of the frame. The
  // distortion belongs to that part, so SetDistortion has to come after this or its values would
  // be overwritten.
  static_cast<PerspectiveCamera&>(*image) = kxtest::MakeSyntheticCamera(
      800, 600, 0.01, vm::Vector3{10.0 * index, 0, 0}, pan, 0.01 * index, 0, 8.0, 0, 0);
  image->SetDistortion(k3, 1e-9 * index, 0, Poly3);
  image->SetImageIndex(index);
  for (int i = 0; i < 3; ++i) {
    image->AddFPoint2D(SharedPtr<FeaturePoint2D>::Make(image.Get(), 100.0 + 50 * i, 80.0 + i));
  }
  return image;
}

// Compares four vectors and leaves the distortion out, so a frame can match another's pose while
// it keeps its own lens. ExpectDistortion covers that half.
void ExpectPose(const PerspectiveCamera& got, const PerspectiveCamera& want) {
  for (const auto& [g, w] : {std::pair{got.GetC(), want.GetC()},
                             {got.GetA(), want.GetA()},
                             {got.GetH(), want.GetH()},
                             {got.GetV(), want.GetV()}}) {
    EXPECT_DOUBLE_EQ(g.x, w.x);
    EXPECT_DOUBLE_EQ(g.y, w.y);
    EXPECT_DOUBLE_EQ(g.z, w.z);
  }
}

// Coefficient 0 is K3 and coefficient 1 is K5; further coefficients are not looked at.
void ExpectDistortion(const PerspectiveCamera& got, double k3, double k5) {
  EXPECT_DOUBLE_EQ(got.GetDistortionCoefficients()[0], k3);
  EXPECT_DOUBLE_EQ(got.GetDistortionCoefficients()[1], k5);
}

// Keeps each line's level too (level 5: lines keep their class and method names).
class LevelCapture : public LogCapture {
 public:
  LevelCapture() : LogCapture(5) {}
  void Output(const SharedPtr<NotifyMessage>& message) override {
    // One entry per message, so comparing the whole vector checks the number of lines logged as
    // well as their levels.
    levels.push_back(message->level);
    LogCapture::Output(message);
  }
  std::vector<int> levels;
};

// A file that cannot be opened gives an empty string, which is what the dump test expects when
// nothing was written. Binary mode keeps line ends as they are, so newlines can be counted.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class FeatureMapTest : public testing::Test {
 protected:
  // Wires the three fakes but leaves out Init and the observer, so each test decides when the map
  // starts and whether anyone listens. The fakes already exist here because member initialisers
  // run before the constructor body.
  FeatureMapTest() {
    map.SetOutlierDetector(detector);
    map.SetCameraEstimator(estimator);
    map.SetCorrelatorTemplate(correlator);
  }

  SharedPtr<OutlierDetectorForTest> detector = SharedPtr<OutlierDetectorForTest>::Make();
  SharedPtr<CameraEstimatorForTest> estimator = SharedPtr<CameraEstimatorForTest>::Make();
  SharedPtr<CorrelatorForTest> correlator = SharedPtr<CorrelatorForTest>::Make();
  MapForTest map;
};

TEST_F(FeatureMapTest, InitNeedsDetectorAndEstimatorAndLeavesTheMapEmptyWithout) {
  const struct {
    const char* what;
    bool detector, estimator;
    const char* text;
  } cases[] = {
      {"no detector", false, true, "FeatureMap::Init: no outlier detector has been set"},
      {"no estimator", true, false, "FeatureMap::Init: no estimator has been set"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh map is needed, since the fixture's own already has both a detector and an estimator.
    MapForTest m;
    if (c.detector) m.SetOutlierDetector(detector);
    if (c.estimator) m.SetCameraEstimator(estimator);
    auto f0 = Frame(0, 0.0, 0.0);
    // A frame and a point go in first; otherwise the empty lists checked below would prove nothing
    // about Init clearing them on failure.
    m.AppendImage(f0);
    auto point = SharedPtr<FeaturePoint3D>::Make();
    m.AddFPoint3D(point);
    LogCapture log(4);
    EXPECT_EQ(kxtest::Thrown([&] { m.Init(f0); }), c.text);
    EXPECT_TRUE(log.Has(c.text));
    EXPECT_FALSE(m.IsInitialised());
    EXPECT_TRUE(m.GetFImageList().empty());
    EXPECT_TRUE(m.GetFPoint3DList().empty());
  }
}

TEST_F(FeatureMapTest, InitThenMatchChainsTheCamerasAndReports) {
  CallbackForTest observer;
  map.SetObserver(&observer);
  auto f0 = Frame(0, 0.0, 1e-6);
  // Index 7 differs from the list position 1, so the observer report below shows that the frame's
  // own index is passed on.
  auto f1 = Frame(7, 0.2, 3e-6);
  // Copied before Match, which overwrites the pose of f1 with that of f0. The later checks of the
  // match camera need the pose the frame arrived with.
  const PerspectiveCamera f1_own = *f1;
  // Two bits are set so that clearing one can be told from wiping the whole word: 0xC must end as
  // 0x4.
  f1->SetFlags(0x8 | 0x4);

  ASSERT_TRUE(map.Init(f0));
  EXPECT_TRUE(map.IsInitialised());
  ExpectPose(map.GetMapCamera(), *f0);
  ExpectDistortion(map.GetMapCamera(), 1e-6, 0.0);
  ExpectPose(detector->init_camera, *f0);
  ExpectPose(estimator->GetInitCamera(), *f0);

  ASSERT_TRUE(map.Match(f1));
  ASSERT_EQ(map.GetFImageList().size(), 2u);
  EXPECT_EQ(map.GetFImageList()[0], f0);
  EXPECT_EQ(map.GetCurrentFImage(), f1);
  // The new frame starts from its predecessor's pose with its own lens.
  ExpectPose(*f1, *f0);
  ExpectDistortion(*f1, 3e-6, 7e-9);
  // Detector, estimator and correlator all get the match camera: the frame as it came.
  ASSERT_NE(f1->GetMatchCamera(), nullptr);
  ExpectPose(*f1->GetMatchCamera(), f1_own);
  ExpectPose(detector->ref_camera, f1_own);
  ExpectPose(estimator->GetCurrentCamera(), f1_own);
  ExpectPose(correlator->seen_camera, f1_own);
  EXPECT_EQ(correlator->computes, 1);
  EXPECT_EQ(correlator->seen_first, f0.Get());
  EXPECT_EQ(correlator->seen_second, f1.Get());
  EXPECT_EQ(map.GetCorrelator().Get(), correlator.Get());  // the template itself
  // Frame creates three features per image, so three links mean that each feature got one.
  EXPECT_EQ(f1->CountCorrespondences(true), 3);
  // Reported as a tracking step; flag 8 cleared, the others kept.
  EXPECT_EQ(observer.reports, (std::vector<std::pair<int, int>>{{1, 7}}));
  EXPECT_EQ(f1->GetFlags(), 0x4u);
}

TEST_F(FeatureMapTest, MatchWithoutObserverKeepsTheFrameFlags) {
  auto f0 = Frame(0, 0.0, 0.0);
  auto f1 = Frame(1, 0.1, 0.0);
  // The same bit that is cleared in the previous test, where an observer was set; with none it
  // must stay.
  f1->SetFlags(0x8);
  map.Init(f0);
  ASSERT_TRUE(map.Match(f1));
  EXPECT_EQ(f1->GetFlags(), 0x8u);
}

TEST_F(FeatureMapTest, AFrameMatchedAgainKeepsItsFirstMatchCamera) {
  auto f0 = Frame(0, 0.0, 0.0);
  auto f1 = Frame(1, 0.3, 0.0);
  const PerspectiveCamera f1_own = *f1;
  map.Init(f0);
  map.Match(f1);
  // A restart from f0 and the same frame once more: f1's camera is f0's pose by now.
  map.Init(f0);
  // If Match stored the camera again, it would now record the pose of f0 with pan 0 instead of the
  // 0.3 that f1 came with.
  ASSERT_TRUE(map.Match(f1));
  ExpectPose(*f1->GetMatchCamera(), f1_own);
  ExpectPose(detector->ref_camera, f1_own);
  ExpectPose(correlator->seen_camera, f1_own);
}

TEST_F(FeatureMapTest, MatchDumpsCorrespondencesOnlyWhenAskedAndNamed) {
  // The process id keeps test processes running at the same time from writing to the same file.
  const std::string path = testing::TempDir() + "kx_fmap_dump_" + std::to_string(getpid()) + ".txt";
  const struct {
    const char* what;
    bool flag;
    bool name;
    bool written;
  } cases[] = {
      {"flag and name", true, true, true},
      {"flag without name", true, false, false},
      {"name without flag", false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The first case leaves a file behind, which would make the two cases that expect no file
    // fail.
    std::remove(path.c_str());
    auto f0 = Frame(0, 0.0, 0.0);
    auto f1 = Frame(1, 0.1, 0.0);
    if (c.flag) f1->SetFlags(FIMAGE_FLAG_SAVE_CORRESPONDENCES);
    if (c.name) f1->SetAuxFileName(path.c_str());
    LogCapture log(4);
    map.Init(f0);
    ASSERT_TRUE(map.Match(f1));
    const std::string text = ReadAll(path);
    EXPECT_EQ(log.Has("saving \"" + path + "\""), c.written);
    if (c.written) {
      // Searching backwards from position 0 can match only at the very start, so this is a prefix
      // test.
      EXPECT_EQ(text.rfind("#FCORR V1.0\n", 0), 0u);
      EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);  // header and three links
    } else {
      EXPECT_EQ(text, "");
    }
  }
  std::remove(path.c_str());
}

TEST_F(FeatureMapTest, MatchFailsSoftlyWhenItsPreconditionsAreBroken) {
  const struct {
    const char* what;
    // The image is passed as a reference to the pointer so that a case can replace it with null
    // before Match sees it.
    std::function<void(MapForTest&, SharedPtr<FeatureImage>&)> setup;
    const char* text;
  } cases[] = {
      {"empty list", [](MapForTest&, SharedPtr<FeatureImage>&) {},
       "FeatureMap::Match: image list empty !"},
      {"no template",
       [](MapForTest& m, SharedPtr<FeatureImage>&) {
         auto f0 = Frame(0, 0.0, 0.0);
         m.Init(f0);
         m.SetCorrelatorTemplate(nullptr);
       },
       "FeatureMap::Match: no correlator template has been set; STOP !"},
      {"null image",
       [](MapForTest& m, SharedPtr<FeatureImage>& image) {
         auto f0 = Frame(0, 0.0, 0.0);
         m.Init(f0);
         image = nullptr;
       },
       "FeatureMap::Match: image is null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MapForTest m;
    m.SetOutlierDetector(detector);
    m.SetCameraEstimator(estimator);
    m.SetCorrelatorTemplate(correlator);
    auto f1 = Frame(1, 0.1, 0.0);
    c.setup(m, f1);
    // Both baselines are taken after setup: two of the cases call Init, which puts f0 in the list,
    // and the correlator is shared by the cases and by the fixture, so its counter is compared
    // with its value here and not with zero.
    const size_t before = m.GetFImageList().size();
    const int computes = correlator->computes;
    // Created after setup, so that only lines logged by Match are counted.
    LevelCapture log;
    EXPECT_FALSE(m.Match(f1));
    // A warning, never a fatal line: the process and the user's project survive.
    EXPECT_EQ(log.levels, std::vector<int>{2});
    EXPECT_TRUE(log.Has(c.text));
    EXPECT_EQ(m.GetFImageList().size(), before);
    EXPECT_EQ(correlator->computes, computes);
  }
}

TEST_F(FeatureMapTest, FrameListOperations) {
  auto f0 = Frame(0, 0.0, 0.0);
  auto f1 = Frame(1, 0.0, 0.0);
  SharedPtr<FeatureImage> none;
  EXPECT_EQ(map.GetCurrentFImage(), nullptr);
  EXPECT_EQ(map.AppendImage(f0), 1);
  // A null frame is not stored, and the returned count stays at 1.
  EXPECT_EQ(map.AppendImage(none), 1);
  EXPECT_EQ(map.AppendImage(f1), 2);
  EXPECT_EQ(map.GetCurrentFImage(), f1);
  // A frame may appear twice: the list keeps both entries of f1 and the count is 3.
  EXPECT_EQ(map.SetImageList({f1, f0, f1}), 3);
  EXPECT_EQ(map.GetCurrentFImage(), f1);

  map.Init(f0);
  auto point = SharedPtr<FeaturePoint3D>::Make();
  map.AddFPoint3D(point);
  // Drops the frames and the initialised state but keeps the 3D points; Reset below drops the
  // points as well.
  map.ClearImages();
  EXPECT_FALSE(map.IsInitialised());
  EXPECT_TRUE(map.GetFImageList().empty());
  EXPECT_EQ(map.GetFPoint3DList().size(), 1u);

  map.Init(f0);
  map.AddFPoint3D(point);
  map.Reset();
  EXPECT_FALSE(map.IsInitialised());
  EXPECT_TRUE(map.GetFImageList().empty());
  EXPECT_TRUE(map.GetFPoint3DList().empty());
}

TEST_F(FeatureMapTest, PointsTakeTheirListPositionAsIndex) {
  LogCapture log(4);
  SharedPtr<FeaturePoint3D> none;
  map.AddFPoint3D(none);
  EXPECT_TRUE(log.Has("3D feature point is null"));
  EXPECT_TRUE(map.GetFPoint3DList().empty());

  for (int i = 0; i < 4; ++i) {
    auto point = SharedPtr<FeaturePoint3D>::Make();
    // Starting ids of 40 to 43 make sure that the ids 0 to 3 checked below were assigned by
    // AddFPoint3D.
    point->SetId(40 + i);
    // Points 1 and 3 are flagged as removed. They still take up a list position and an index, but
    // only the other two count as valid.
    if (i % 2) point->SetFlags(FP3D_FLAG_REMOVED);
    map.AddFPoint3D(point);
  }
  ASSERT_EQ(map.GetFPoint3DList().size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(map.GetFPoint3DList()[i]->GetId(), i);
  EXPECT_EQ(map.CountValidFPoint3D(), 2u);
  map.ClearFPoint3D();
  EXPECT_EQ(map.CountValidFPoint3D(), 0u);
}

TEST_F(FeatureMapTest, GuidedMatchingIsNotSupported) {
  LogCapture log(4);
  EXPECT_FALSE(map.RunGuidedMatcher(0));
  EXPECT_FALSE(map.RunGuidedMatcher(1));
  EXPECT_TRUE(log.Has("not supported"));
}

// Points 0..7 seen in a chain of frames. Covariance traces 1 + i except points 2 and 5,
// which are the most precise (traces 0.1 and 0.2). Point i is tracked over
// lengths[i] frames from frame starts[i]; point 7 is never seen.
class FeatureMapSubsetTest : public testing::Test {
 protected:
  static constexpr int kPoints = 8;
  static constexpr int kFrames = 6;
  // A start plus its length must not exceed kFrames, because the constructor uses the sum as the
  // end of its index into images. Point 2 reaches the limit with 0 + 6.
  const int lengths[kPoints] = {2, 5, 6, 3, 4, 1, 6, 0};
  const int starts[kPoints] = {1, 0, 0, 2, 1, 3, 0, 0};

  FeatureMapSubsetTest() {
    for (int i = 0; i < kPoints; ++i) {
      auto point = SharedPtr<FeaturePoint3D>::Make(0.0, 0.0, 0.0, FeaturePoint3D::eCartesian);
      const double trace = i == 2 ? 0.1 : i == 5 ? 0.2 : 1.0 + i;
      // The trace is spread evenly over the diagonal: point 4 gets 5.0 in all, 5/3 on each axis.
      const double c[9] = {trace / 3, 0, 0, 0, trace / 3, 0, 0, 0, trace / 3};
      point->SetCoVariance(c);
      point->SetId(i);
      points.push_back(point);
    }
    for (int f = 0; f < kFrames; ++f) {
      images.push_back(SharedPtr<FeatureImage>::Make());
      images.back()->SetImageIndex(f);
    }
    // With points in the outer loop, the features of each image end up in ascending point order,
    // which decides what a walk over the images meets first.
    for (int i = 0; i < kPoints; ++i) {
      // Starts empty for each point, so no link joins the tracks of two different points.
      SharedPtr<FeaturePoint2D> previous;
      for (int f = starts[i]; f < starts[i] + lengths[i]; ++f) {
        auto feature = SharedPtr<FeaturePoint2D>::Make(images[f].Get(), i, f);
        feature->SetFPoint3D(points[i]);
        images[f]->AddFPoint2D(feature);
        if (previous) {
          // Both ends share one link object: it is the successor of the earlier feature and the
          // predecessor of the later one.
          auto link = SharedPtr<FeatureCorrespondence>::Make(previous, feature);
          previous->SetSuccessor(link);
          feature->SetPredecessor(link);
        }
        previous = feature;
      }
    }
  }

  // Returns the ids in the order they were picked, which the tests compare as well. It also checks
  // that no point still carries the temporary mark, since the same points are used for several
  // selections in a row.
  std::vector<int> Select(int n) {
    FeatureMap::PointList out;
    FeatureMap::SelectFPoint3DSubset(images, points, out, n);
    std::vector<int> ids;
    for (const auto& p : out) ids.push_back(p->GetId());
    for (const auto& p : points) EXPECT_FALSE(p->TestFlags(FP3D_FLAG_TEMP_MARK));
    return ids;
  }

  std::vector<SharedPtr<FeaturePoint3D>> points;
  std::vector<SharedPtr<FeatureImage>> images;
};

TEST_F(FeatureMapSubsetTest, HalfByPrecisionThenByTrackLength) {
  points[6]->SetFlags(FP3D_FLAG_REMOVED);    // longest track, but removed
  points[1]->SetFlags(FP3D_FLAG_PROTECTED);  // second longest, but protected
  const struct {
    int n;
    std::vector<int> want;
  } cases[] = {
      {0, {}},
      {-3, {}},
      {1, {2}},                        // no precision point; the longest usable track
      {5, {2, 5, 4, 3, 0}},            // 2 and 5 by precision, then lengths 4, 3, 2
      {7, {2, 5, 0, 4, 3}},            // removed, protected and unseen points are never picked
      {20, {2, 5, 0, 1, 3, 4, 6, 7}},  // ten by precision take every point, whatever its flags
  };
  // Half of n, rounded down, goes by smallest covariance trace and the rest by longest track. For
  // n = 7 that is three by precision (2, 5, 0 with traces 0.1, 0.2, 1.0) and then 4 and 3 by
  // length. The result stops at five, because the flags and the missing track rule out 6, 1 and 7
  // in the length phase.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(Select(c.n), c.want);
  }
}

TEST_F(FeatureMapSubsetTest, TrackLengthFollowsOnlyLinksToTheSamePoint) {
  // Point 2's feature in frame 2 now shows point 3: point 2's track ends after two
  // frames, and point 3, first met there, measures 1 (its own links start at that
  // feature's successor, which shows point 2).
  for (const auto& feature : images[2]->GetFPoints2D()) {
    // Only the point shown by the feature changes; the links stay. A length count that followed
    // links without comparing points would still give point 2 six frames.
    if (feature->GetFPoint3D() == points[2]) feature->SetFPoint3D(points[3]);
  }
  // Equal traces take precision out of the choice, so the order seen below comes from list
  // position and track length.
  for (auto& p : points) {
    const double c[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    p->SetCoVariance(c);
  }
  // One halved is zero, so the single pick goes by length: point 6 with six frames, as point 2 no
  // longer reaches that.
  EXPECT_EQ(Select(1), (std::vector<int>{6}));
  // Equal weights keep list order in the precision phase (0, 1); then 6, 4 and point 2
  // at length 2 ahead of point 3 at length 1.
  EXPECT_EQ(Select(5), (std::vector<int>{0, 1, 6, 4, 2}));
}

TEST_F(FeatureMapTest, ExportMarksLeaveProtectedPointsAlone) {
  // Two tracked points and two protected ones, one of them already excluded.
  auto f0 = Frame(0, 0.0, 0.0);
  map.AppendImage(f0);
  std::vector<SharedPtr<FeaturePoint3D>> pts;
  for (int i = 0; i < 4; ++i) {
    auto p = SharedPtr<FeaturePoint3D>::Make();
    if (i >= 2) p->SetFlags(FP3D_FLAG_PROTECTED);
    if (i == 3) p->SetFlags(FP3D_FLAG_NO_EXPORT);
    map.AddFPoint3D(p);
    pts.push_back(p);
    // The frame has three features, so point 3 stays without one: it is protected, excluded and
    // not tracked at all.
    if (i < 3) f0->GetFPoints2D()[i]->SetFPoint3D(p);
  }
  // With a limit of zero both unprotected points are excluded, while the protected ones keep
  // exactly the flags they had, whether or not they were marked before.
  map.MarkFPoint3DExport(0);
  EXPECT_TRUE(pts[0]->TestFlags(FP3D_FLAG_NO_EXPORT));
  EXPECT_TRUE(pts[1]->TestFlags(FP3D_FLAG_NO_EXPORT));
  EXPECT_EQ(pts[2]->GetFlags(), FP3D_FLAG_PROTECTED);
  EXPECT_EQ(pts[3]->GetFlags(), FP3D_FLAG_PROTECTED | FP3D_FLAG_NO_EXPORT);

  // A limit of one: one pick by track length (equal lengths: the first met).
  map.MarkFPoint3DExport(1);
  // The mark set by the previous call is taken off again, so each call decides anew for
  // unprotected points. Points 0 and 1 both have length 1, and point 0 wins as it sits on the
  // first feature.
  EXPECT_FALSE(pts[0]->TestFlags(FP3D_FLAG_NO_EXPORT));
  EXPECT_TRUE(pts[1]->TestFlags(FP3D_FLAG_NO_EXPORT));
  EXPECT_EQ(pts[2]->GetFlags(), FP3D_FLAG_PROTECTED);
  EXPECT_EQ(pts[3]->GetFlags(), FP3D_FLAG_PROTECTED | FP3D_FLAG_NO_EXPORT);
}

// A reader walking the point list under the read lock while the tracking thread appends
// and clears: every list it sees is whole (each point's index is its position).
TEST(FeatureMapConcurrencyTest, ReaderSeesWholeListsWhileWriterAppendsAndClears) {
  MapForTest map;
  std::atomic<bool> done{false};
  std::atomic<long> walks{0};
  // Needs no atomic: only the reader writes it, and the main thread reads it after the join.
  long torn = 0;
  std::thread reader([&] {
    // The second condition forces at least one walk even if the writer finishes before this thread
    // gets going.
    while (!done.load(std::memory_order_acquire) || walks.load() == 0) {
      {
        // Held for the whole walk, as the list is a reference to the map's own and may change once
        // the lock is gone. The inner scope releases it before the next round, so the writer gets
        // its turn.
        std::shared_lock lock(map.GetFPoint3DLock());
        const FeatureMap::PointList& list = map.GetFPoint3DList();
        for (size_t i = 0; i < list.size(); ++i) {
          if (!list[i] || list[i]->GetId() != static_cast<int32_t>(i)) ++torn;
        }
      }
      walks.fetch_add(1);
    }
  });
  for (int round = 0; round < 50; ++round) {
    for (int i = 0; i < 200; ++i) {
      auto point = SharedPtr<FeaturePoint3D>::Make();
      map.AddFPoint3D(point);
    }
    // Exact although the reader is running, because this thread alone changes the list and each
    // round starts from an empty one.
    EXPECT_EQ(map.CountValidFPoint3D(), 200u);
    map.ClearFPoint3D();
  }
  done.store(true, std::memory_order_release);
  // Must come before torn is read, and before the locals that the reader captured by reference go
  // out of scope.
  reader.join();
  EXPECT_EQ(torn, 0);
  EXPECT_GT(walks.load(), 0);
}

}  // namespace
