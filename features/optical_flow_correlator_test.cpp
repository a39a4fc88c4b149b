/*
 * Checks the pyramidal corner tracker on synthetic greyscale frames whose content moves by a known
 * amount, so the right displacement of every link can be computed. A generated texture is written
 * to image files and read back through an image cache, and the correlator under test then selects
 * corners, tracks them and links them as in a real run. Some tests run whole steps through
 * SetFeatureImages and Compute, while others call ComputePyramid and SelectGoodFeatures directly,
 * in that order because selection reads the pyramids. Features and links are stored in the frames'
 * feature images, so a test that compares two runs gives each its own sequence.
 */
#include "features/optical_flow_correlator.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "features/affine_feature_attribute.h"
#include "features/feature_image.h"
#include "features/frame_sequence_for_test.h"
#include "features/tracking_masks.h"
#include "foundation/project/project_bytes_for_test.h"
#include "foundation/runtime/worker_pool.h"
#include "foundation/tracks/feature_flags.h"
#include "image/image_cache.h"
#include "image/packed_string_list.h"

namespace {

using kxtest::LogCapture;
using FeaturePtr = SharedPtr<FeaturePoint2D>;

// The border of 64 that the default parameters give would leave only 72 × 22 pixels of such a
// frame for corners, which is why the tracking tests use SmallParameters.
constexpr int kWidth = 200, kHeight = 150;

// A smooth sum of four waves in different directions, so that the image has structure along both
// axes. It is defined at fractional coordinates, which lets a frame be shifted by part of a pixel
// without interpolation. The amplitudes add up to 110, so values stay within 18 to 238 and fit a
// byte without clamping.
double Texture(double x, double y) {
  return 128.0 + 35.0 * std::sin(0.23 * x + 0.12 * y + 0.3) +
         25.0 * std::sin(-0.09 * x + 0.26 * y + 1.1) + 30.0 * std::cos(0.045 * x - 0.038 * y) +
         20.0 * std::sin(0.41 * x - 0.33 * y + 0.7);
}

using kxtest::CacheOwner;

// Frames of the texture moving by (dx, dy) per frame, as grey PGM files read through an
// image cache, and their feature images.
class Sequence : public kxtest::FrameSequence {
 public:
  // Frame k samples the texture at (x - k * dx, y - k * dy), so content moves by +dx, +dy per
  // frame: with dx = 2.3, what lies at x = 50 in frame 0 lies at 54.6 in frame 2. Rounding to
  // whole grey levels is the only error put into the motion.
  Sequence(int frames, double dx, double dy)
      : FrameSequence(
            frames, kWidth, kHeight, "pgm",
            [=](std::ofstream& out, int k) {
              out << "P5\n" << kWidth << " " << kHeight << "\n255\n";
              // The pixel bytes follow the header row by row, so y has to be the outer loop.
              for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x)
                  out.put(static_cast<char>(std::lround(Texture(x - k * dx, y - k * dy))));
            }),
        dx_(dx),
        dy_(dy) {}
  double dx() const { return dx_; }
  double dy() const { return dy_; }

 private:
  // Motion in pixels per frame; the tracking test compares the displacement along each link with
  // it.
  double dx_, dy_;
};

using kxtest::AddFeature;

// Starts from the defaults and changes three values; a test that needs more edits the copy it
// gets. The counts of 60 and 61 expected in the selection and preview tests come from the corner
// count set here.
FeatureCorrelatorOpticalFlow::Parameter SmallParameters() {
  FeatureCorrelatorOpticalFlow::Parameter p;
  p.m_corner_count = 60;
  p.m_min_dist = 8;
  // Small frames and motions: a shallower pyramid leaves room inside the border.
  p.m_search_range = 30;
  return p;
}

TEST(OpticalFlowCorrelatorTest, SetUp) {
  FeatureCorrelatorOpticalFlow c;
  EXPECT_EQ(c.GetPyramidLevels(), 2u);
  EXPECT_EQ(c.GetSubsampling(), 8u);
  // 15 × 15 windows and a search range of 40: (1 + 7) × 8.
  EXPECT_EQ(c.GetBorderX(), 64);
  EXPECT_EQ(c.GetBorderY(), 64);
  EXPECT_EQ(c.TrackerCount(), 1u);
  EXPECT_EQ(c.CornerDetectorCount(), 1u);
  EXPECT_EQ(c.GetLostRatio(), 0.0);
  EXPECT_FALSE(c.Clone());

  // Window width given, width expected after correction, and number of warnings logged. Even or
  // too small widths are raised to an odd width of at least 3, as in 8 to 9 and 0 to 3, while 9
  // passes unchanged and silently.
  struct Case {
    uint32_t width;
    uint32_t expected;
    int warnings;
  } const windows[] = {{8, 9, 1}, {2, 3, 1}, {0, 3, 2}, {9, 9, 0}};
  for (const Case& w : windows) {
    FeatureCorrelatorOpticalFlow::Parameter p;
    p.m_window_width = w.width;
    // Created anew for each case and before SetParameter, so that the count below covers the
    // warnings of this case alone.
    LogCapture log;
    c.SetParameter(p);
    EXPECT_EQ(c.GetParameter().m_window_width, w.expected) << w.width;
    int warnings = 0;
    // Each search resumes one character after the last hit, so every occurrence is counted once
    // and the loop ends at npos.
    for (size_t at = log.text.find("Warning:"); at != std::string::npos;
         at = log.text.find("Warning:", at + 1))
      ++warnings;
    EXPECT_EQ(warnings, w.warnings) << w.width << "\n" << log.text;
  }
  // A bad block becomes the defaults; the threshold starts at the minimum.
  FeatureCorrelatorOpticalFlow::Parameter bad;
  bad.m_min_eigenvalue = 0.5f;
  // Differs from the default on purpose: that it comes back as 1000 shows that the whole block was
  // replaced, not just a single field.
  bad.m_corner_count = 5;
  c.SetParameter(bad);
  EXPECT_EQ(c.GetParameter().m_corner_count, 1000u);
  EXPECT_EQ(c.GetParameter().m_eigenvalue_threshold, 100.0f);
}

TEST(OpticalFlowCorrelatorTest, TracksAMovingTexture) {
  Sequence seq(3, 2.3, -1.4);
  FeatureCorrelatorOpticalFlow c;
  c.SetParameter(SmallParameters());
  // The first image's user feature stays untracked.
  FeaturePtr manual = AddFeature(seq[0], 100, 75, FP2D_FLAG_MANUAL);
  // One correlator runs both steps, and the second step tracks the features that the first one put
  // into frame 1.
  for (int k = 0; k < 2; ++k) {
    c.SetFeatureImages(seq[k], seq[k + 1]);
    const int32_t n = c.Compute();
    ASSERT_GT(n, 30) << k;
    EXPECT_EQ(n, c.GetCorrespondenceCount());
    for (const auto& link : c.GetCorrespondences()) {
      const FeaturePoint2D& a = *link->GetFirst();
      const FeaturePoint2D& b = *link->GetSecond();
      EXPECT_EQ(a.GetImage(), seq[k]);
      EXPECT_EQ(b.GetImage(), seq[k + 1]);
      // Both ends must refer to the very same link object, so a track can be walked in either
      // direction.
      EXPECT_EQ(a.GetSuccessor().Get(), link.Get());
      EXPECT_EQ(b.GetPredecessor().Get(), link.Get());
      EXPECT_EQ(link->GetScore(), 1.0f);
      EXPECT_TRUE(link->GetFlags() & FCORR_SUPPORT_TRUE);
      EXPECT_NEAR(b.x - a.x, seq.dx(), 0.1);
      EXPECT_NEAR(b.y - a.y, seq.dy(), 0.1);
      EXPECT_TRUE(b.TestFlags(FP2D_FLAG_COVARIANCE));
      EXPECT_EQ(b.TestFlags(FP2D_FLAG_QUOTA), a.TestFlags(FP2D_FLAG_QUOTA));
    }
    // Every automatic feature of the first image is either lost or linked. Frame 0 also holds the
    // manual feature, which is neither, hence the 1 taken off in the first step.
    EXPECT_EQ(c.GetLostCount() + n, seq[k]->GetFPoints2D().size() - (k == 0 ? 1u : 0u));
    // Lost features were replaced: the second image is filled up again.
    EXPECT_EQ(seq[k + 1]->GetFPoints2D().size(), c.GetSelectedCount());
  }
  EXPECT_FALSE(manual->GetSuccessor());
  // The first step filled the image around its existing feature.
  EXPECT_EQ(seq[0]->GetFPoints2D()[0].Get(), manual.Get());
  // The second step reused the pyramid of the first step's second image.
  EXPECT_EQ(c.GetIntensityPyramid(0)->GetImageIndex(), 1);
  // The buffers are swapped before a step builds its second image, so buffer 1 now holds the
  // newest frame.
  EXPECT_EQ(c.GetIntensityPyramid(1)->GetImageIndex(), 2);
}

TEST(OpticalFlowCorrelatorTest, ReverseTrackingLinksLowToHigh) {
  Sequence seq(2, 1.2, 0.7);
  FeatureCorrelatorOpticalFlow c;
  c.SetParameter(SmallParameters());
  c.SetFlags(FeatureCorrelator::kModeReverse);
  // Tracking runs from frame 1 back to frame 0, yet the links must still point from the lower to
  // the higher frame. The displacement along a link is therefore +1.2, although the tracker itself
  // moved by -1.2.
  c.SetFeatureImages(seq[1], seq[0]);
  ASSERT_GT(c.Compute(), 30);
  for (const auto& link : c.GetCorrespondences()) {
    EXPECT_EQ(link->GetFirst()->GetImage(), seq[0]);
    EXPECT_EQ(link->GetSecond()->GetImage(), seq[1]);
    EXPECT_EQ(link->GetSecond()->GetPredecessor().Get(), link.Get());
    EXPECT_EQ(link->GetFirst()->GetSuccessor().Get(), link.Get());
    EXPECT_NEAR(link->GetSecond()->x - link->GetFirst()->x, 1.2, 0.1);
  }
}

TEST(OpticalFlowCorrelatorTest, TaggedStepsAccumulate) {
  Sequence seq(3, 1.5, 1.0);
  FeatureCorrelatorOpticalFlow c;
  c.SetParameter(SmallParameters());
  c.SetFlags(FeatureCorrelator::kModeTagged);
  FeaturePtr tagged = AddFeature(seq[0], 80, 60, FP2D_FLAG_TO_TRACK | FP2D_FLAG_MANUAL);
  AddFeature(seq[0], 120, 90, 0);  // not tagged
  FeaturePtr anchor = FeaturePtr::Make(seq[0], 110, 70);
  anchor->AssignFlags(FP2D_FLAG_TO_TRACK | FP2D_FLAG_ANCHOR);
  // The anchor is added through AddAnchor and not to the ordinary feature list, so this covers the
  // second source of tagged points.
  seq[0]->AddAnchor(anchor);
  FeaturePtr kept = AddFeature(seq[1], 20, 20, 0);
  c.SetFeatureImages(seq[0], seq[1]);
  // Counts the tagged feature and the anchor; the untagged feature at (120, 90) is left alone.
  EXPECT_EQ(c.Compute(), 2);
  c.SetFeatureImages(seq[1], seq[2]);
  EXPECT_EQ(c.Compute(), 2);
  // Compute returned the tracks of one step, 2 each time, while the correspondences of both steps
  // are kept: 2 + 2 = 4.
  EXPECT_EQ(c.GetCorrespondenceCount(), 4);
  EXPECT_EQ(c.GetLostRatio(), 0.0);
  // The tag moved on with the other flags; the second image kept its own feature.
  EXPECT_EQ(seq[1]->GetFPoints2D().size(), 3u);
  EXPECT_EQ(seq[1]->GetFPoints2D()[0].Get(), kept.Get());
  // The tag is taken off the old feature once its successor carries it, so that a later step goes
  // on from the newest end of the track.
  EXPECT_FALSE(tagged->TestFlags(FP2D_FLAG_TO_TRACK));
  const FeaturePoint2D& end = *seq[2]->GetFPoints2D()[0];
  EXPECT_TRUE(end.TestFlags(FP2D_FLAG_TO_TRACK | FP2D_FLAG_MANUAL));
  // Two steps of (1.5, 1.0) from (80, 60) end at (83, 62).
  EXPECT_NEAR(end.x, 83.0, 0.1);
  EXPECT_NEAR(end.y, 62.0, 0.1);
  // The anchor's successor lands in the ordinary feature list and is recognised there by its flag.
  EXPECT_TRUE(seq[2]->GetFPoints2D()[1]->TestFlags(FP2D_FLAG_ANCHOR));
}

TEST(OpticalFlowCorrelatorTest, ASpotThatJustLostItsFeatureIsNotPickedAgainAtOnce) {
  // In the second frame a checkerboard replaces the texture around (100, 75): the
  // feature there is lost, and the checkerboard's strong corners are the very spot.
  kxtest::FrameSequence seq(2, kWidth, kHeight, "pgm", [](std::ofstream& out, int k) {
    out << "P5\n" << kWidth << " " << kHeight << "\n255\n";
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        double v = Texture(x, y);
        // The patch covers 13 × 13 pixels in cells of 3. Adding 64 keeps the dividends positive:
        // integer division rounds towards zero, so without it the offsets -2 to 2 would all fall
        // into one cell 5 pixels wide.
        if (k == 1 && std::abs(x - 100) <= 6 && std::abs(y - 75) <= 6)
          v = (((x - 100 + 64) / 3 + (y - 75 + 64) / 3) & 1) ? 230.0 : 20.0;
        out.put(static_cast<char>(std::lround(v)));
      }
  });
  FeatureCorrelatorOpticalFlow c;
  c.SetParameter(SmallParameters());
  FeaturePtr lost = AddFeature(seq[0], 100, 75, 0);
  c.SetFeatureImages(seq[0], seq[1]);
  c.Compute();
  // The check below depends on this loss; a tracked feature would leave its successor on the spot.
  ASSERT_FALSE(lost->GetSuccessor());
  // Half the tracking window, 7 for a width of 15, so the spot to be avoided spans as much as the
  // window that failed to match.
  const int32_t half = static_cast<int32_t>(c.GetParameter().m_window_width / 2);
  for (const auto& f : seq[1]->GetFPoints2D())
    EXPECT_FALSE(std::fabs(f->x - 100) <= half && std::fabs(f->y - 75) <= half)
        << f->x << " " << f->y;
}

TEST(OpticalFlowCorrelatorTest, NeedsNewFeaturesAfterTheLostRatio) {
  Sequence seq(2, 0.0, 0.0);
  FeatureCorrelatorOpticalFlow c;
  FeatureCorrelatorOpticalFlow::Parameter p = SmallParameters();
  p.m_corner_count = 40;
  p.m_lost_ratio = 0.25f;
  c.SetParameter(p);
  c.SetFeatureImages(seq[0], seq[1]);
  ASSERT_TRUE(c.ComputePyramid(seq[0], 0));
  // Sets the selected count to 40 without touching the second image, whose features are then added
  // by hand. Only their number matters here, so their positions may repeat.
  ASSERT_EQ(c.SelectGoodFeatures(0, true), 40);
  for (int k = 0; k < 29; ++k) AddFeature(seq[1], k, k, 0);
  // The limit is 0.25 × 40 = 10 lost features and must be exceeded: 29 features leave 11 lost and
  // call for new ones, while 30 leave exactly 10 and do not.
  EXPECT_TRUE(c.NeedsNewFeatures());  // 11 lost
  AddFeature(seq[1], 1, 1, 0);
  EXPECT_FALSE(c.NeedsNewFeatures());  // 10 lost
  // Brings the second image to 41 features, one more than were selected.
  for (int k = 0; k < 11; ++k) AddFeature(seq[1], k, k, 0);
  LogCapture log;
  EXPECT_TRUE(c.NeedsNewFeatures());  // more than selected
}

TEST(OpticalFlowCorrelatorTest, SelectionFillsUpToTheCountAndAdaptsTheThreshold) {
  Sequence seq(1, 0.0, 0.0);
  FeatureCorrelatorOpticalFlow c;
  FeatureCorrelatorOpticalFlow::Parameter p = SmallParameters();
  c.SetParameter(p);
  c.SetFeatureImages(seq[0], seq[0]);
  ASSERT_TRUE(c.ComputePyramid(seq[0], 0));
  FeaturePtr user = AddFeature(seq[0], 100, 75, FP2D_FLAG_MANUAL);
  // The result is the image's total, so the user feature counts towards the 60 and 59 corners are
  // new.
  ASSERT_EQ(c.SelectGoodFeatures(0, true), 60);
  const auto& features = seq[0]->GetFPoints2D();
  EXPECT_EQ(features[0].Get(), user.Get());
  for (size_t i = 1; i < features.size(); ++i) {
    EXPECT_TRUE(features[i]->TestFlags(FP2D_FLAG_NEW_TRACK | FP2D_FLAG_QUOTA));
    // New corners keep their distance from each other (replace ignores the old ones).
    for (size_t j = 1; j < i; ++j)
      EXPECT_TRUE(std::fabs(features[i]->x - features[j]->x) > 8 ||
                  std::fabs(features[i]->y - features[j]->y) > 8);
    // Corners keep off the border so that the tracking windows have room at every pyramid level.
    EXPECT_GE(features[i]->x, c.GetBorderX());
    EXPECT_LE(features[i]->x, kWidth - c.GetBorderX());
  }
  EXPECT_GE(c.GetParameter().m_eigenvalue_threshold, c.GetParameter().m_min_eigenvalue);
  // A full image still gets exactly one new feature.
  EXPECT_EQ(c.SelectGoodFeatures(0, false), 61);
  // Replace keeps the user feature and removes the automatic ones.
  EXPECT_EQ(c.SelectGoodFeatures(0, true), 60);
  EXPECT_EQ(features[0].Get(), user.Get());
}

// The frame holds the usual texture; it is the huge threshold that leaves it without corners.
TEST(OpticalFlowCorrelatorTest, UniformImageResetsTheThreshold) {
  Sequence seq(1, 0.0, 0.0);
  FeatureCorrelatorOpticalFlow c;
  FeatureCorrelatorOpticalFlow::Parameter p = SmallParameters();
  p.m_eigenvalue_threshold = 1e12f;  // nothing passes
  // Both values have to be raised, because SetParameter resets the adaptive threshold to this
  // minimum. Selection may lower the threshold when it finds too little, but not below this value.
  p.m_min_eigenvalue = 1e12f;
  c.SetParameter(p);
  c.SetFeatureImages(seq[0], seq[0]);
  ASSERT_TRUE(c.ComputePyramid(seq[0], 0));
  EXPECT_EQ(c.SelectGoodFeatures(0, true), 0);
  EXPECT_EQ(c.GetParameter().m_eigenvalue_threshold, 1e12f);
}

// Masks of the test: rectangles given per frame.
class RectMasks : public TrackingMaskList {
 public:
  struct Rect {
    int property;
    double x0, y0, x1, y1;
  };
  // The position in this list is the mask index. The correlator holds a pointer to the object, so
  // a test can change the list between calls without handing the masks over again.
  std::vector<Rect> rects;
  int GetMaskCount() const override { return static_cast<int>(rects.size()); }
  int GetMaskProperty(int m) const override { return rects[m].property; }
  // Every mask applies to every frame, so the frame argument is ignored throughout this class.
  bool IsMaskActiveAt(int, int32_t) const override { return true; }
  // The comparison is strict, so a point exactly on an edge lies outside the rectangle.
  bool IsInsideMask(int m, double x, double y, int32_t) const override {
    const Rect& r = rects[m];
    return x > r.x0 && x < r.x1 && y > r.y0 && y < r.y1;
  }
  // Replaces the contents of the vector with the four corners, in order around the rectangle.
  void GetMaskPolygon(int m, int32_t, std::vector<std::pair<double, double>>* v) const override {
    const Rect& r = rects[m];
    *v = {{r.x0, r.y0}, {r.x1, r.y0}, {r.x1, r.y1}, {r.x0, r.y1}};
  }
};

TEST(OpticalFlowCorrelatorTest, Masks) {
  Sequence seq(1, 0.0, 0.0);
  RectMasks g_masks;
  FeatureCorrelatorOpticalFlow c;
  EXPECT_FALSE(c.IsMaskedForTracking(seq[0], 50, 50));  // no masks given: nothing masked
  c.SetFeatureImages(seq[0], seq[0], &g_masks);
  // All cases ask about the point (50, 50). An area of property 0 masks it, a property 2 area
  // around it lifts that again, property 1 has no effect on tracking, and a rectangle that ends at
  // 10 does not reach it.
  struct Case {
    std::vector<RectMasks::Rect> rects;
    bool masked;
  } const cases[] = {
      {{{0, 0, 0, 100, 100}}, true},
      {{{0, 0, 0, 100, 100}, {2, 40, 40, 60, 60}}, false},
      {{{1, 0, 0, 100, 100}}, false},
      {{{0, 0, 0, 10, 10}}, false},
  };
  for (const Case& k : cases) {
    g_masks.rects = k.rects;
    EXPECT_EQ(c.IsMaskedForTracking(seq[0], 50, 50), k.masked);
  }
  // Detection keeps out of property 0 and 1 areas except where property 2 re-admits.
  g_masks.rects = {{1, -1, -1, 100, 200}, {2, 20, 20, 80, 130}};
  c.SetParameter(SmallParameters());
  c.SetFeatureImages(seq[0], seq[0], &g_masks);
  ASSERT_TRUE(c.ComputePyramid(seq[0], 0));
  ASSERT_GT(c.SelectGoodFeatures(0, true), 10);
  bool inner = false;
  for (const auto& f : seq[0]->GetFPoints2D()) {
    // The excluding rectangle starts at -1 and reaches down to 200, so despite the strict
    // comparison it covers every row of the columns below 100.
    const bool in_exclusion = f->x < 100;
    const bool in_inclusion = f->x > 20 && f->x < 80 && f->y > 20 && f->y < 130;
    EXPECT_TRUE(!in_exclusion || in_inclusion) << f->x << "," << f->y;
    inner = inner || in_inclusion;
  }
  // Without this the loop would also pass if the re-admitting mask were ignored and no corner at
  // all were chosen inside it.
  EXPECT_TRUE(inner);
}

TEST(OpticalFlowCorrelatorTest, ConsistencyCheckAttachesSharedAttributes) {
  Sequence seq(3, 1.1, 0.6);
  FeatureCorrelatorOpticalFlow c;
  FeatureCorrelatorOpticalFlow::Parameter p = SmallParameters();
  p.m_consistency_check = 1;
  c.SetParameter(p);
  // A feature too close to the edge for the window gets no attribute but is tracked.
  AddFeature(seq[0], 30, 30, 0);
  for (int k = 0; k < 2; ++k) {
    c.SetFeatureImages(seq[k], seq[k + 1]);
    ASSERT_GT(c.Compute(), 20);
  }
  int shared = 0;
  for (const auto& f : seq[2]->GetFPoints2D()) {
    // Corners newly selected in the last frame have no track behind them and so nothing to share.
    if (!f->GetPredecessor()) continue;
    const FeaturePoint2D& prev = *f->GetPredecessor()->GetFirst();
    AffineFeatureAttribute* a = GetAffineFeatureAttribute(*f);
    ASSERT_NE(a, nullptr);
    // Compares addresses: one attribute object is handed along the track rather than copied, so an
    // update made through one feature is seen by the others.
    EXPECT_EQ(a, GetAffineFeatureAttribute(prev));
    EXPECT_EQ(a->current_frame, 2);
    // The track was already there in frame 0. Its reference window still comes from that frame,
    // and its history holds two entries after the two steps.
    if (prev.GetPredecessor()) {
      ++shared;
      EXPECT_EQ(a->window_frame, 0);
      EXPECT_EQ(a->history.size(), 2u);
    }
  }
  // Makes sure that enough tracks ran through all three frames for the checks inside the branch to
  // count.
  EXPECT_GT(shared, 10);
}

// Counting the features found over a frame (from frame 1 into frame 3) changes nothing the
// run sees: no feature or link in either frame, the tracks' appearance state as it was, and
// the next step (1 into 2) finds exactly what a run without the count finds.
TEST(OpticalFlowCorrelatorTest, CountingTheFeaturesFollowedLeavesTheRunAsItWas) {
  // Two equal sequences with separate feature images, because each run writes its features and
  // links into them.
  Sequence counted(4, 1.3, 0.8), plain(4, 1.3, 0.8);
  FeatureCorrelatorOpticalFlow::Parameter p = SmallParameters();
  p.m_consistency_check = 1;
  FeatureCorrelatorOpticalFlow a, b;
  a.SetParameter(p);
  b.SetParameter(p);
  a.SetFeatureImages(counted[0], counted[1]);
  b.SetFeatureImages(plain[0], plain[1]);
  ASSERT_GT(a.Compute(), 30);
  ASSERT_EQ(b.Compute(), a.GetCorrespondenceCount());
  const size_t features = counted[1]->GetFPoints2D().size();
  // The four matrix values of each attribute in feature order, taken before the count and compared
  // exactly with those after it.
  std::vector<double> maps;
  for (const auto& f : counted[1]->GetFPoints2D()) {
    if (const AffineFeatureAttribute* attribute = GetAffineFeatureAttribute(*f)) {
      maps.insert(maps.end(), attribute->matrix, attribute->matrix + 4);
    }
  }
  // Two empty lists would compare equal and prove nothing.
  ASSERT_FALSE(maps.empty());

  const int32_t followed = a.CountFollowed(counted[1], counted[3]);
  // More than 80 percent must be found again over the double step of (2.6, 1.6); with 60 features
  // that means at least 49.
  EXPECT_GT(followed, int32_t(features * 8 / 10));
  EXPECT_LE(followed, int32_t(features));
  EXPECT_EQ(counted[1]->GetFPoints2D().size(), features);
  EXPECT_TRUE(counted[3]->GetFPoints2D().empty());
  std::vector<double> maps_after;
  for (const auto& f : counted[1]->GetFPoints2D()) {
    EXPECT_FALSE(f->GetSuccessor());
    if (const AffineFeatureAttribute* attribute = GetAffineFeatureAttribute(*f)) {
      maps_after.insert(maps_after.end(), attribute->matrix, attribute->matrix + 4);
    }
  }
  EXPECT_EQ(maps_after, maps);

  // The count may have left frame 3 in a pyramid buffer, so this step also shows that frames 1 and
  // 2 are rebuilt where needed.
  a.SetFeatureImages(counted[1], counted[2]);
  b.SetFeatureImages(plain[1], plain[2]);
  ASSERT_EQ(a.Compute(), b.Compute());
  ASSERT_EQ(counted[2]->GetFPoints2D().size(), plain[2]->GetFPoints2D().size());
  for (size_t i = 0; i < counted[2]->GetFPoints2D().size(); ++i) {
    // Exact equality is intended: both runs must perform the same arithmetic on the same pixels,
    // so a tolerance would only hide a difference.
    EXPECT_EQ(counted[2]->GetFPoints2D()[i]->x, plain[2]->GetFPoints2D()[i]->x) << i;
    EXPECT_EQ(counted[2]->GetFPoints2D()[i]->y, plain[2]->GetFPoints2D()[i]->y) << i;
  }
}

TEST(OpticalFlowCorrelatorTest, PreviewAndMissingImages) {
  Sequence seq(1, 0.0, 0.0);
  FeatureCorrelatorOpticalFlow c;
  c.SetParameter(SmallParameters());
  EXPECT_EQ(c.PreviewFeatures(seq[0]), 60);
  // A second preview gives the same count, so features do not pile up from one call to the next.
  EXPECT_EQ(c.PreviewFeatures(seq[0]), 60);
  LogCapture log;
  c.SetFeatureImages(seq[0], nullptr);
  EXPECT_EQ(c.Compute(), 0);
  EXPECT_TRUE(log.Has("no images set !")) << log.text;
  // A camera without size: no detector runs.
  FeatureImage* image = seq[0];
  // Writes the image's own values back except for the zeros, which include the width and height
  // reported in the log line below.
  image->Set(image->GetC(), image->GetA(), image->GetH(), image->GetV(), 0, 0, 0.0,
             image->GetPixelSizeX(), image->GetPixelSizeY(), 0.0, 0, image->GetDistortionModel());
  EXPECT_EQ(c.PreviewFeatures(image), 0);
  EXPECT_TRUE(log.Has("bad image size (0x0)")) << log.text;
  // A frame the cache cannot deliver ends the step with 0.
  FeatureImage lost(seq.owner());
  // The sequence has frame 0 only, so the cache has no picture for this index.
  lost.SetImageIndex(5);
  c.SetFeatureImages(seq[0], &lost);
  EXPECT_EQ(c.Compute(), 0);
}

TEST(OpticalFlowCorrelatorTest, StaleFirstPyramidIsRebuilt) {
  Sequence seq(4, 1.7, -0.9);
  FeatureCorrelatorOpticalFlow c;
  c.SetParameter(SmallParameters());
  c.SetFeatureImages(seq[0], seq[1]);
  ASSERT_GT(c.Compute(), 30);
  // Not the continuation of the last step: buffer 0 must be built from frame 2.
  for (int k = 0; k < 30; ++k) AddFeature(seq[2], 40 + 4 * k, 50 + (k % 5) * 10, 0);
  // The last step left frames 0 and 1 in the buffers, so neither fits frame 2, and a plain swap
  // would put frame 1 in its place.
  c.SetFeatureImages(seq[2], seq[3]);
  ASSERT_GT(c.Compute(), 20);
  EXPECT_EQ(c.GetIntensityPyramid(0)->GetImageIndex(), 2);
  // The displacement would give a wrong pyramid away: from frame 1 to frame 3 the texture moves by
  // 3.4 in x, not by 1.7.
  for (const auto& link : c.GetCorrespondences()) {
    EXPECT_NEAR(link->GetSecond()->x - link->GetFirst()->x, 1.7, 0.1);
    EXPECT_NEAR(link->GetSecond()->y - link->GetFirst()->y, -0.9, 0.1);
  }
}

TEST(OpticalFlowCorrelatorTest, PoolRunMatchesTheSerialRun) {
  // The features dealt out to several trackers come back to the right old features.
  std::vector<std::vector<double>> runs;
  // The serial run comes first and serves as the reference; each run builds its own sequence, so
  // no features carry over.
  for (int pooled = 0; pooled < 2; ++pooled) {
    Sequence seq(2, 0.8, 1.3);
    FeatureCorrelatorOpticalFlow c;
    c.SetParameter(SmallParameters());
    if (pooled) {
      WorkerPool::SetNumberOfThreads(3);
      // With 2 slots for 3 jobs the buffer fills up, so handing out the work has to cope with a
      // full buffer.
      c.SetSharedBuffer(SharedPtr<SharedWorkBuffer>::Make(2));  // smaller than the job count
    }
    c.SetFeatureImages(seq[0], seq[1]);
    c.Compute();
    if (pooled) {
      EXPECT_EQ(c.TrackerCount(), 3u);
      EXPECT_EQ(c.CornerDetectorCount(), 3u);
      // The buffer must be drained by the time Compute returns, with no job left over.
      EXPECT_EQ(c.GetSharedBuffer()->count, 0);
      // The thread count belongs to the pool and not to the correlator, so it is put back for
      // whatever runs next.
      WorkerPool::SetNumberOfThreads(1);
    }
    // Four numbers per link in the order of the correspondences, so the comparison covers the
    // order of the links as well as the positions.
    std::vector<double> positions;
    for (const auto& link : c.GetCorrespondences())
      for (const FeaturePoint2D* f : {link->GetFirst().Get(), link->GetSecond().Get()}) {
        positions.push_back(f->x);
        positions.push_back(f->y);
      }
    runs.push_back(positions);
  }
  // More than 100 numbers means more than 25 links, enough to spread over three trackers.
  ASSERT_GT(runs[0].size(), 100u);
  EXPECT_EQ(runs[0], runs[1]);
}

}  // namespace
