/*
 * Checks the sampler on small sets of line points whose right answer is known by hand. LineTracks
 * supplies the correspondences and their flags, while LineSampleCalculator supplies the hypotheses
 * and records what was drawn: copies of the elements in samples, their addresses in addresses.
 * Filling its scripted list replaces the fitted lines, which lets a test choose exactly what is
 * scored and in which order. Most tests build a Sampler, set the correspondences, run once with
 * the support mask, and then compare the best set, the counts and the flag words.
 */
#include "geometry/rand_sampling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "foundation/runtime/random_generator.h"
#include "geometry/line_sample_calculator_for_test.h"
#include "testing/log_capture.h"

namespace {

using kxtest::LineParameterSet;
using kxtest::LineSampleCalculator;
using kxtest::LineTracks;
using Points = std::vector<std::pair<double, double>>;

// Together they fix the supported share the tests expect: 40 of 50, or 0.8.
constexpr int kInliers = 40;
constexpr int kOutliers = 10;

// kInliers points within 0.2 pixels of y = 0.5 x + 2, then kOutliers points 5 to 14
// pixels above it.
Points LineWithOutliers() {
  Points p;
  for (int i = 0; i < kInliers; ++i) p.push_back({i, 0.5 * i + 2.0 + 0.2 * std::sin(1.7 * i)});
  // At x = 3 i + 1 the line is at 1.5 i + 2.5, so the remaining 5 + i is the height above it.
  for (int i = 0; i < kOutliers; ++i) p.push_back({3.0 * i + 1.0, 1.5 * i + 2.5 + 5.0 + i});
  return p;
}

// The points lie on y = 2 x - 1, so whichever two are drawn, the fitted line supports them all.
Points ExactLine(int n) {
  Points p;
  for (int i = 0; i < n; ++i) p.push_back({i, 2.0 * i - 1.0});
  return p;
}

// Keeps its own handle to the calculator given to the sampler, so a test can script hypotheses
// before a run and read the recorded samples after it.
struct Sampler {
  explicit Sampler(RandSampling::Parameter p = {}) {
    sampler.SetSampleCalculator(calculator);
    sampler.SetParameter(p);
  }
  LineSampleCalculator& calc() { return *calculator; }
  SharedPtr<LineSampleCalculator> calculator = SharedPtr<LineSampleCalculator>::Make();
  RandSampling sampler;
};

// What one run leaves behind, gathered so that two runs can be compared value by value.
struct Outcome {
  std::vector<uint32_t> flags;
  double a, b, c, ratio, cost;
  int supported, unsupported;
  std::vector<double> sampled;  // x0 of every sampled element, in drawing order
};

Outcome RunOnce(int scoring) {
  LineTracks tracks(LineWithOutliers(), 0);
  // Inliers start without the mask bit and outliers with it, so a run that only set bits, or only
  // cleared them, would be noticed. Bit 0x40 stands for flags that belong to others and must
  // survive.
  for (int i = 0; i < kInliers + kOutliers; ++i)
    tracks.corrs[i]->SetFlags(i < kInliers ? 0x40 : 0x41);
  RandSampling::Parameter p;
  p.m_scoring = scoring;
  Sampler s(p);
  s.sampler.SetCorrespondences(tracks.corrs);
  s.sampler.Run(FCORR_SUPPORT_TRUE);
  for (const auto& sample : s.calc().addresses) {
    EXPECT_EQ(sample.size(), 2u);
    if (sample.size() == 2) {
      // The elements lie in one vector, so a smaller address means a smaller index.
      EXPECT_LT(sample[0], sample[1]) << "distinct, increasing order";
    }
  }
  std::vector<double> sampled;
  for (const auto& sample : s.calc().samples)
    for (const CorrEl& e : sample) sampled.push_back(e.x0);
  auto best = SharedPtrDynamicCast<LineParameterSet>(s.sampler.GetParameterSet());
  EXPECT_TRUE(best);
  // A fatal assertion cannot be used in a function that returns a value, so the failure is
  // recorded above and an empty outcome returned.
  if (!best) return {};
  return {tracks.Flags(),
          best->a,
          best->b,
          best->c,
          s.sampler.GetBestRatio(),
          s.sampler.GetBestCost(),
          s.sampler.m_num_supported,
          s.sampler.m_num_unsupported,
          sampled};
}

TEST(RandSamplingTest, LineWithOutliersIsMarkedTheSameOnEveryRun) {
  for (int scoring : {0, 1, 2}) {
    SCOPED_TRACE(scoring);
    const Outcome first = RunOnce(scoring);
    // Inliers gain the mask bit, outliers lose it; other bits stay.
    for (int i = 0; i < kInliers + kOutliers; ++i)
      EXPECT_EQ(first.flags[i], i < kInliers ? 0x41u : 0x40u) << "element " << i;
    EXPECT_EQ(first.supported, kInliers);
    EXPECT_EQ(first.unsupported, kOutliers);
    EXPECT_NEAR(first.ratio, 0.8, 1e-12);
    // The slope of a x + b y + c = 0 is -a / b, so 0.5 means |b / a| = 2 whatever the scale or
    // sign of the coefficients.
    EXPECT_NEAR(std::abs(first.b / first.a), 2.0, 0.05) << "slope 0.5";

    // Whatever drew from the generator in between, a run starts from the same state.
    for (int i = 0; i < 5; ++i) SamplingRandomGenerator().Next();
    const Outcome again = RunOnce(scoring);
    // Compared exactly, without a tolerance: equal draws lead through the same arithmetic to the
    // same bits.
    EXPECT_EQ(again.sampled, first.sampled);
    EXPECT_EQ(again.flags, first.flags);
    EXPECT_EQ(again.a, first.a);
    EXPECT_EQ(again.b, first.b);
    EXPECT_EQ(again.c, first.c);
    EXPECT_EQ(again.cost, first.cost);
  }
}

TEST(RandSamplingTest, DrawsPinnedSamplesAfterReseeding) {
  // The first values after seed 4783 are 1609842184, 3797829141, 2057902015, 2338730452;
  // scaled to [0, n - k) with n = 10 they give 3, 7 (the 8th index not drawn: 8), then
  // 4, 4 (-> 5).
  Points points;
  // x equals the index, so the x0 of a sampled element tells which index was drawn.
  for (int i = 0; i < 10; ++i) points.push_back({i, 0.0});
  LineTracks tracks(points, 0);
  RandSampling::Parameter p;
  // Adaptive mode off and both limits at 2 give exactly two samples, thus four values from the
  // generator.
  p.m_adaptive = false;
  p.m_max_searchs = 2;
  p.m_min_searchs = 2;
  Sampler s(p);
  s.sampler.SetCorrespondences(tracks.corrs);
  s.sampler.Run(FCORR_SUPPORT_TRUE);
  ASSERT_EQ(s.calc().samples.size(), 2u);
  // The first value is about 0.375 of 2^32, and times 10 that gives 3. The second is about 0.884,
  // and times the 9 indices left gives 7, which moves past the drawn 3 to 8.
  const int want[2][2] = {{3, 8}, {4, 5}};
  for (int i = 0; i < 2; ++i)
    for (int k = 0; k < 2; ++k) EXPECT_EQ(s.calc().samples[i][k].x0, want[i][k]);
}

TEST(RandSamplingTest, ScoringOnScriptedHypotheses) {
  // Residuals to y = 0: 0, 0, 0.25, 25; to y = 0.1: 0.01, 0.01, 0.16, 24.01. Both have 3
  // of 4 inliers under T = 0.64; MSAC costs 0.25 + 0.64 = 0.89 and 0.18 + 0.64 = 0.82.
  struct Case {
    int scoring;
    double c;     // offset of the chosen line
    double cost;  // best cost after the run
  };
  // RANSAC sees two equal shares of 0.75 and keeps the first line, leaving the cost at its start
  // value. MSAC prefers the second line, whose residuals sum to less.
  const Case cases[] = {{0, 0.0, 1e36}, {1, -0.1, 0.82}, {2, -0.1, 0.82}};
  for (const Case& t : cases) {
    SCOPED_TRACE(t.scoring);
    LineTracks tracks({{0, 0}, {1, 0}, {2, 0.5}, {3, 5}}, FCORR_SUPPORT_TRUE);
    RandSampling::Parameter p;
    p.m_scoring = t.scoring;
    p.m_adaptive = false;
    // One iteration scores each scripted line once.
    p.m_max_searchs = 1;
    p.m_min_searchs = 1;
    Sampler s(p);
    s.calc().scripted = {{0, 1, 0}, {0, 1, -0.1}};
    s.sampler.SetCorrespondences(tracks.corrs);
    s.sampler.Run(FCORR_SUPPORT_TRUE);
    auto best = SharedPtrDynamicCast<LineParameterSet>(s.sampler.GetParameterSet());
    ASSERT_TRUE(best);
    EXPECT_EQ(best->c, t.c) << "a tie keeps the earlier hypothesis";
    EXPECT_NEAR(s.sampler.GetBestCost(), t.cost, 1e-12);
    EXPECT_EQ(s.sampler.GetBestRatio(), 0.75);
    EXPECT_EQ(s.sampler.m_num_supported, 3);
    EXPECT_EQ(s.sampler.m_num_unsupported, 1);
    // The point at height 5 misses either line, so it alone loses the bit it started with.
    EXPECT_EQ(tracks.Flags(), (std::vector<uint32_t>{1, 1, 1, 0}));
  }
}

TEST(RandSamplingTest, AnMsacCountCutShortChoosesAsTheWholeCount) {
  // Three points on y = 10 first, seven on y = 0, then (10, 1.5); T = 0.64. The lines
  // y = 10, y = 0 and y = 0.75 support 3, 7 and 8 points at MSAC costs 5.12, 2.56 and 6.42.
  // An MSAC count stops once its cost reaches the best one's; y = 0 meets its three misses
  // first and must still win from behind either other, at its whole cost, in every order.
  const LineParameterSet far{0, 1, -10}, zero{0, 1, 0}, wide{0, 1, -0.75};
  struct Case {
    const char* name;
    std::vector<LineParameterSet> lines;
  };
  // In the first case y = 0 sets the cost to beat at 2.56. The line y = 10 then supports three
  // points and misses the next four; the fourth miss brings it to 4 x 0.64 = 2.56, and its count
  // ends at the seventh of eleven points. In the second case y = 0.75 has its three misses at the
  // start, at a cost of 1.92, so its count is never cut short, and it loses to 5.12 only by its
  // full cost of 6.42.
  const Case cases[] = {
      {"best first", {zero, far, wide}},
      {"best last", {far, wide, zero}},
      {"best between", {wide, zero, far}},
      {"best twice: the tie keeps the first", {far, zero, {0, 1, -0.0}, wide}},
  };
  Points points = {{0, 10}, {1, 10}, {2, 10}};
  for (int x = 3; x < 10; ++x) points.push_back({x, 0});
  points.push_back({10, 1.5});
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    LineTracks tracks(points, 0);
    RandSampling::Parameter p;
    p.m_scoring = 1;
    p.m_adaptive = false;
    p.m_max_searchs = 1;
    p.m_min_searchs = 1;
    Sampler s(p);
    s.calc().scripted = t.lines;
    s.sampler.SetCorrespondences(tracks.corrs);
    s.sampler.Run(FCORR_SUPPORT_TRUE);
    auto best = SharedPtrDynamicCast<LineParameterSet>(s.sampler.GetParameterSet());
    ASSERT_TRUE(best);
    EXPECT_EQ(best->c, 0.0);
    // 0.0 and -0.0 compare equal, so only the sign bit tells which of the two equal lines was
    // kept.
    EXPECT_FALSE(std::signbit(best->c)) << "the first of two equal lines";
    // Four misses at one threshold each; the seven supported points add nothing.
    EXPECT_DOUBLE_EQ(s.sampler.GetBestCost(), 4 * 0.64);
    EXPECT_EQ(s.sampler.GetBestRatio(), 7.0 / 11.0);
    EXPECT_EQ(s.sampler.m_num_supported, 7);
    EXPECT_EQ(tracks.Flags(), (std::vector<uint32_t>{0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 0}));
  }
}

TEST(RandSamplingTest, StopRuleOnTheSupportedShare) {
  // Every point lies on the line, so the best share is 1 from the first sample on. The
  // adaptive count for share 1 and two points is 87, raised to the minimum of 100.
  struct Case {
    const char* name;
    bool adaptive;
    double ratio;
    int max_searchs;
    int iterations;
    const char* verdict;
  };
  // The share has to be greater than the ratio. With both at 1 the search never stops early: the
  // adaptive run ends when its lowered limit of 100 is reached, the fixed one after all 300
  // iterations, and both log the failure verdict although every point is supported.
  const Case cases[] = {
      {"adaptive, share above ratio", true, 0.99, 4000, 100, "SUCCESSFUL (sample size 2)"},
      {"adaptive, share equal to ratio", true, 1.0, 4000, 100, "FAILED couldn't find a set"},
      {"fixed, stops at the minimum", false, 0.99, 4000, 100, "SUCCESSFUL (sample size 2)"},
      {"fixed, share equal to ratio", false, 1.0, 300, 300, "FAILED couldn't find a set"},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    LineTracks tracks(ExactLine(20), 0);
    RandSampling::Parameter p;
    p.m_adaptive = t.adaptive;
    p.m_ratio = t.ratio;
    p.m_max_searchs = t.max_searchs;
    Sampler s(p);
    s.sampler.SetCorrespondences(tracks.corrs);
    // The success verdict is logged at level 4, the failure at level 3, so level 4 captures
    // either.
    kxtest::LogCapture log(4);
    s.sampler.Run(FCORR_SUPPORT_TRUE);
    EXPECT_EQ(static_cast<int>(s.calc().samples.size()), t.iterations);
    EXPECT_TRUE(log.Has(t.verdict)) << log.text;
    EXPECT_EQ(s.sampler.m_num_supported, 20);
    // An adaptive run raises the limit to 1000000 and lowers it to 100 along the way; the caller
    // must see neither.
    EXPECT_EQ(s.sampler.GetParameter().m_max_searchs, t.max_searchs) << "restored";
  }
}

TEST(RandSamplingTest, AdaptiveSearchCount) {
  struct Case {
    double ratio;
    int s;
    int count;  // (int)(N + 0.5)
  };
  // For 0.8 and 7 points, 0.1 x 0.8^7 is about 0.02097 and the count about 434.6, which rounds to
  // 435. A share of 1 gives 87 for any sample size, since every power of 1 is 1.
  const Case cases[] = {{0.5, 4, 1469}, {0.8, 7, 435}, {1.0, 4, 87}, {1.0, 2, 87}};
  for (const Case& t : cases) {
    SCOPED_TRACE(testing::Message() << t.ratio << "^" << t.s);
    EXPECT_EQ(static_cast<int>(RandSampling::AdaptiveSearchCount(t.ratio, t.s) + 0.5), t.count);
  }
  EXPECT_EQ(RandSampling::AdaptiveSearchCount(0.0, 4), -1.0) << "no support: no count";
}

TEST(RandSamplingTest, HypothesisWithoutSupport) {
  for (int scoring : {0, 1}) {
    SCOPED_TRACE(scoring);
    LineTracks tracks(ExactLine(4), 0x41);
    RandSampling::Parameter p;
    p.m_scoring = scoring;
    Sampler s(p);
    // The line y = 1000 is far from all four points, so every sample yields a hypothesis that
    // supports nothing.
    s.calc().scripted = {{0, 1, -1000}};
    s.sampler.SetCorrespondences(tracks.corrs);
    // Four elements cannot produce counts of 7 and 8, so finding them afterwards proves that the
    // run left them alone.
    s.sampler.m_num_supported = 7;
    s.sampler.m_num_unsupported = 8;
    kxtest::LogCapture log(3);
    s.sampler.Run(FCORR_SUPPORT_TRUE);
    if (scoring == 0) {
      // Nothing found: no set, marks and counts as they were; the adaptive count stays.
      EXPECT_FALSE(s.sampler.GetParameterSet());
      EXPECT_TRUE(log.Has("absolutely no set found :-(")) << log.text;
      EXPECT_EQ(tracks.Flags(), std::vector<uint32_t>(4, 0x41));
      EXPECT_EQ(s.sampler.m_num_supported, 7);
      EXPECT_EQ(s.sampler.m_num_unsupported, 8);
      // A share of 0 gives no adaptive estimate, so the default starting limit is never lowered
      // and is used up in full.
      EXPECT_EQ(s.calc().samples.size(), 1000000u);
    } else {
      // MSAC takes the first hypothesis: its cost T n is below the start value.
      EXPECT_TRUE(s.sampler.GetParameterSet());
      // The cost is 4 x 0.64 = 2.56. As a set exists, MarkSet runs and clears the mask bit from
      // all four.
      EXPECT_EQ(tracks.Flags(), std::vector<uint32_t>(4, 0x40));
      EXPECT_EQ(s.sampler.m_num_supported, 0);
      EXPECT_EQ(s.sampler.m_num_unsupported, 4);
    }
  }
}

// One point cannot fill a sample of two, so the calculator is never asked. Without a best set
// nothing is marked, and the flags must stay at 0x41.
TEST(RandSamplingTest, PopulationBelowSampleSizeSkipsTheSearch) {
  LineTracks tracks(ExactLine(1), 0x41);
  Sampler s;
  s.sampler.SetCorrespondences(tracks.corrs);
  kxtest::LogCapture log(3);
  s.sampler.Run(FCORR_SUPPORT_TRUE);
  EXPECT_TRUE(s.calc().samples.empty());
  EXPECT_FALSE(s.sampler.GetParameterSet());
  EXPECT_TRUE(log.Has("absolutely no set found :-(")) << log.text;
  EXPECT_EQ(tracks.Flags(), std::vector<uint32_t>(1, 0x41));
}

TEST(RandSamplingTest, WithoutCalculatorEveryCallFailsSoftly) {
  LineTracks tracks(ExactLine(4), 0x41);
  RandSampling sampler;
  // The counts, the element list and out start non-empty, so the checks at the end show that each
  // was really reset.
  sampler.m_num_supported = 3;
  sampler.m_num_unsupported = 1;
  sampler.m_corr_els.resize(2);
  std::vector<CorrEl> out(3);
  kxtest::LogCapture log(5);
  sampler.SetInitCamera(PerspectiveCamera());
  sampler.SetCurrentCamera(PerspectiveCamera());
  sampler.SetCorrespondences(tracks.firsts, false);
  sampler.SetCorrespondences(tracks.corrs);
  sampler.SetCorrespondences(std::map<int32_t, SharedPtr<FeatureCorrespondence>>{});
  sampler.SetCorrespondences(tracks.corrs, out);
  sampler.Run(FCORR_SUPPORT_TRUE);
  sampler.Run(tracks.corrs, tracks.corrs, FCORR_SUPPORT_TRUE);
  // Six messages for eight calls: the vector and map forms of SetCorrespondences share one, and so
  // do both forms of Run.
  const char* lines[] = {
      "RandSampling::SetInitCamera: no calculator object set for random sampler; STOP",
      "RandSampling::SetCurrentCamera: no calculator object set for random sampler; STOP",
      "RandSampling::SetCorrespondences: (2)missing calculator object",
      "RandSampling::SetCorrespondences: (1)missing calculator object !",
      "RandSampling::SetCorrespondences: (3)missing calculator object",
      "RandSampling::Run: no calculator object set for random sampler; STOP",
  };
  for (const char* line : lines) EXPECT_TRUE(log.Has(line)) << line;
  for (const std::string& line : log.lines)
    EXPECT_EQ(line.find("Fatal"), std::string::npos) << line;
  EXPECT_TRUE(sampler.m_corr_els.empty());
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(sampler.m_num_supported, 0);
  EXPECT_EQ(sampler.m_num_unsupported, 0);
  EXPECT_EQ(tracks.Flags(), std::vector<uint32_t>(4, 0x41));
}

TEST(RandSamplingTest, ThresholdByMode) {
  struct Case {
    int mode;
    double threshold;
  };
  // Mode 1: 0.3 x (6.63 x 0.3); an unknown mode keeps the previous run's value.
  const Case cases[] = {{0, 0.64}, {1, 0.5967}, {2, 6.63}, {7, 6.63}};
  LineTracks tracks(ExactLine(5), 0);
  // One sampler serves all the cases on purpose: the last, with the unknown mode, expects the
  // threshold left by the mode 2 run just before it. Reordering the table would break that.
  Sampler s;
  s.sampler.SetCorrespondences(tracks.corrs);
  for (const Case& t : cases) {
    SCOPED_TRACE(t.mode);
    RandSampling::Parameter p;
    p.m_threshold_mode = t.mode;
    s.sampler.SetParameter(p);
    s.sampler.Run(FCORR_SUPPORT_TRUE);
    EXPECT_NEAR(s.sampler.GetThreshold(), t.threshold, 1e-12);
  }
}

TEST(RandSamplingTest, MaskZeroClearsTheWholeFlagWord) {
  // Bits beyond the mask are set too, to show that mask 0 wipes the whole word and not only the
  // support bit. The support count is still that of a normal search.
  LineTracks tracks(LineWithOutliers(), 0x61);
  Sampler s;
  s.sampler.SetCorrespondences(tracks.corrs);
  s.sampler.Run(0);
  EXPECT_EQ(s.sampler.m_num_supported, kInliers);
  EXPECT_EQ(tracks.Flags(), std::vector<uint32_t>(kInliers + kOutliers, 0));
}

TEST(RandSamplingTest, SubsetSampling) {
  RandSampling::Parameter p;
  p.m_sample_from_subset = true;
  {
    // Only the inliers' tracks were supported before: samples come from them alone and
    // the counts are over the subset; the marks cover every element.
    LineTracks tracks(LineWithOutliers(), FCORR_SUPPORT_TRUE);
    for (int i = 0; i < kInliers; ++i) tracks.AddPredecessor(i, FCORR_SUPPORT_TRUE);
    // The outliers do have a predecessor, but its flags lack the support bit. A link that merely
    // exists must not be enough.
    for (int i = kInliers; i < kInliers + kOutliers; ++i) tracks.AddPredecessor(i, 0x20);
    Sampler s(p);
    s.sampler.SetCorrespondences(tracks.corrs);
    s.sampler.Run(FCORR_SUPPORT_TRUE);
    // Run does not resize the element list, so this address can be compared with those recorded
    // during the search.
    const CorrEl* first_outlier = &s.sampler.m_corr_els[kInliers];
    for (const auto& sample : s.calc().addresses)
      for (const CorrEl* e : sample) EXPECT_LT(e, first_outlier);
    EXPECT_EQ(s.sampler.m_num_supported, kInliers);
    // The outliers were not in the population, so they are not counted here, though their marks
    // are cleared below.
    EXPECT_EQ(s.sampler.m_num_unsupported, 0);
    for (int i = 0; i < kInliers + kOutliers; ++i)
      EXPECT_EQ(tracks.corrs[i]->GetFlags(), i < kInliers ? 1u : 0u) << i;
  }
  {
    // One supported track is fewer than a sample: the whole list is sampled this time.
    LineTracks tracks(LineWithOutliers(), FCORR_SUPPORT_TRUE);
    tracks.AddPredecessor(0, FCORR_SUPPORT_TRUE);
    Sampler s(p);
    s.sampler.SetCorrespondences(tracks.corrs);
    kxtest::LogCapture log(5);
    s.sampler.Run(FCORR_SUPPORT_TRUE);
    EXPECT_TRUE(
        log.Has("RandSampling::Run: subset < 2, disable sampling from subset for current step."))
        << log.text;
    // The ten outliers are counted again, which shows that the population was the whole list.
    EXPECT_EQ(s.sampler.m_num_unsupported, kOutliers);
    EXPECT_TRUE(s.sampler.GetParameter().m_sample_from_subset) << "restored after the run";
  }
}

TEST(RandSamplingTest, GivenSampleSetIsSampledAndTheWholeListMarked) {
  LineTracks tracks(LineWithOutliers(), FCORR_SUPPORT_TRUE);
  const std::vector<SharedPtr<FeatureCorrespondence>> inliers(tracks.corrs.begin(),
                                                              tracks.corrs.begin() + kInliers);
  Sampler s;
  // No SetCorrespondences call is needed first: this form of Run fills the element list from its
  // second argument.
  s.sampler.Run(inliers, tracks.corrs, FCORR_SUPPORT_TRUE);
  EXPECT_EQ(s.sampler.m_corr_els.size(), tracks.corrs.size());
  // Reads the copied elements and not the recorded addresses, which point into a vector that ended
  // with Run. The bound of 1 separates the groups: inliers lie within 0.2 of the line, outliers at
  // least 5 above it.
  for (const auto& sample : s.calc().samples)
    for (const CorrEl& e : sample) EXPECT_LT(std::abs(e.y0 - 0.5 * e.x0 - 2.0), 1.0) << "an inlier";
  EXPECT_EQ(s.sampler.m_num_supported, kInliers);
  for (int i = 0; i < kInliers + kOutliers; ++i)
    EXPECT_EQ(tracks.corrs[i]->GetFlags(), i < kInliers ? 1u : 0u) << i;
  EXPECT_FALSE(s.sampler.GetParameter().m_sample_from_subset) << "restored after the run";
}

TEST(RandSamplingTest, SetCorrespondencesForms) {
  LineTracks tracks(ExactLine(3), 0);
  Sampler s;
  std::vector<SharedPtr<FeaturePoint2D>> seconds;
  for (const auto& c : tracks.corrs) seconds.push_back(c->GetSecond());
  // A null feature has no link to contribute, so the list made from these must still have three
  // elements.
  seconds.push_back(nullptr);

  s.sampler.SetCorrespondences(tracks.firsts, false);  // successors
  EXPECT_EQ(s.sampler.m_corr_els.size(), 3u);
  // This call also shows that the list is replaced: the three elements from the call before are
  // gone.
  s.sampler.SetCorrespondences(tracks.firsts, true);  // no predecessors
  EXPECT_TRUE(s.sampler.m_corr_els.empty());
  s.sampler.SetCorrespondences(seconds, true);
  ASSERT_EQ(s.sampler.m_corr_els.size(), 3u);
  EXPECT_EQ(s.sampler.m_corr_els[2].corr, tracks.corrs[2]);

  // Key order is -4, 1, 9. The null at key 1 is rejected, which leaves the third correspondence
  // first and the first one second.
  std::map<int32_t, SharedPtr<FeatureCorrespondence>> by_key = {
      {9, tracks.corrs[0]}, {-4, tracks.corrs[2]}, {1, nullptr}};
  s.sampler.SetCorrespondences(by_key);
  ASSERT_EQ(s.sampler.m_corr_els.size(), 2u) << "rejected elements are left out";
  EXPECT_EQ(s.sampler.m_corr_els[0].corr, tracks.corrs[2]) << "key order";

  // Starts with five elements, so a result of three shows that out is emptied before it is filled.
  std::vector<CorrEl> out(5);
  s.sampler.SetCorrespondences(tracks.corrs, out);
  EXPECT_EQ(out.size(), 3u);
  EXPECT_EQ(s.sampler.m_corr_els.size(), 2u) << "the element list stays";
}

}  // namespace
