#include "tracking/maps/path_judge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A path whose every stage measured it within its limits.
PathMeasures Clean() {
  PathMeasures m;
  m.failed_resections = 0.0;
  m.points_behind = 0.01;
  m.rmse = 0.2;
  m.largest_point_error = 2.0;
  m.focal_search_spread = 0.004;
  m.centre_spread = 0.02;
  m.focal_spread = 0.005;
  m.focal_spread_by_track = 0.008;
  m.explained_share = 0.99;
  m.support_mean_error = 0.25;
  m.support_rmse = 0.2;
  m.starts_stood = 3.0;
  return m;
}

// Each measure beyond its limit names its doubt with the figure and the limit in the unit
// the words read them in; just within it, the path stands.
TEST(PathJudgeTest, EachMeasureBeyondItsLimitNamesItsDoubt) {
  const struct {
    const char* what;
    std::function<void(PathMeasures&)> set;
    Verdict verdict;
    double figure, limit;
  } cases[] = {
      {"clean", [](PathMeasures&) {}, {SolveVerdict::kFreeMotion}, kNaN, kNaN},
      {"nothing measured",
       [](PathMeasures& m) { m = PathMeasures{}; },
       {SolveVerdict::kFreeMotion},
       kNaN,
       kNaN},
      {"unmeasured",
       [](PathMeasures& m) { m.unmeasured = true; },
       {SolveVerdict::kUndetermined, PathDoubt::kUnmeasured},
       kNaN,
       kNaN},
      {"adjustment",
       [](PathMeasures& m) { m.adjustment_failed = "the final adjustment failed"; },
       {SolveVerdict::kUndetermined, PathDoubt::kAdjustmentFailed},
       kNaN,
       kNaN},
      {"resections within",
       [](PathMeasures& m) { m.failed_resections = 0.1; },
       {SolveVerdict::kFreeMotion},
       kNaN,
       kNaN},
      {"resections",
       [](PathMeasures& m) { m.failed_resections = 0.2; },
       {SolveVerdict::kUndetermined, PathDoubt::kResectionFailed},
       20.0,
       10.0},
      {"points behind",
       [](PathMeasures& m) { m.points_behind = 0.3; },
       {SolveVerdict::kUndetermined, PathDoubt::kPointsRemoved},
       30.0,
       25.0},
      {"rmse",
       [](PathMeasures& m) { m.rmse = 2.5; },
       {SolveVerdict::kUndetermined, PathDoubt::kRmseBeyondLimit},
       2.5,
       2.0},
      {"rmse not a number",
       [](PathMeasures& m) { m.rmse = kNaN; },
       {SolveVerdict::kUndetermined, PathDoubt::kRmseBeyondLimit},
       kNaN,
       kNaN},
      {"focal search",
       [](PathMeasures& m) { m.focal_search_spread = 0.02; },
       {SolveVerdict::kUndetermined, PathDoubt::kFocalUndetermined},
       2.0,
       1.5},
      // No search ran: nothing to doubt.
      {"no focal search",
       [](PathMeasures& m) { m.focal_search_spread = kNaN; },
       {SolveVerdict::kFreeMotion},
       kNaN,
       kNaN},
      {"centres",
       [](PathMeasures& m) { m.centre_spread = 0.1; },
       {SolveVerdict::kUndetermined, PathDoubt::kPathUndetermined},
       10.0,
       8.0},
      {"centres infinite",
       [](PathMeasures& m) { m.centre_spread = HUGE_VAL; },
       {SolveVerdict::kUndetermined, PathDoubt::kPathUndetermined},
       kNaN,
       kNaN},
      {"focal by curvature",
       [](PathMeasures& m) { m.focal_spread = 0.03; },
       {SolveVerdict::kUndetermined, PathDoubt::kFocalUndetermined},
       3.0,
       1.5},
      {"focal by track",
       [](PathMeasures& m) { m.focal_spread_by_track = 0.02; },
       {SolveVerdict::kUndetermined, PathDoubt::kFocalUndetermined},
       2.0,
       1.5},
      // The nominal figure where both lie beyond.
      {"focal both ways",
       [](PathMeasures& m) {
         m.focal_spread = 0.016;
         m.focal_spread_by_track = 0.026;
       },
       {SolveVerdict::kUndetermined, PathDoubt::kFocalUndetermined},
       1.6,
       1.5},
      {"focal not a number",
       [](PathMeasures& m) { m.focal_spread_by_track = kNaN; },
       {SolveVerdict::kUndetermined, PathDoubt::kFocalUndetermined},
       kNaN,
       kNaN},
      // Few tracks explained within the tracker's drift is no doubt; with a gap it is.
      {"share without gap",
       [](PathMeasures& m) { m.explained_share = 0.9; },
       {SolveVerdict::kFreeMotion},
       kNaN,
       kNaN},
      {"tracks unexplained",
       [](PathMeasures& m) {
         m.explained_share = 0.9;
         m.support_mean_error = 0.6;
       },
       {SolveVerdict::kUndetermined, PathDoubt::kTracksUnexplained},
       90.0,
       95.0},
      {"starts apart in view",
       [](PathMeasures& m) {
         m.starts_apart = PathMeasures::Difference{4.0, 0.01};
       },
       {SolveVerdict::kUndetermined, PathDoubt::kStartsDisagree},
       4.0,
       2.0},
      {"starts apart in focal length",
       [](PathMeasures& m) {
         m.starts_apart = PathMeasures::Difference{1.0, 0.05};
       },
       {SolveVerdict::kUndetermined, PathDoubt::kStartsDisagree},
       5.0,
       3.0},
      {"starts on one path",
       [](PathMeasures& m) {
         m.starts_apart = PathMeasures::Difference{1.0, 0.01};
       },
       {SolveVerdict::kFreeMotion},
       kNaN,
       kNaN},
      {"a lone start",
       [](PathMeasures& m) { m.starts_stood = 1.0; },
       {SolveVerdict::kUndetermined, PathDoubt::kStartUnconfirmed},
       1.0,
       3.0},
      {"two that confirm each other",
       [](PathMeasures& m) {
         m.starts_stood = 2.0;
         m.starts_confirmed = true;
       },
       {SolveVerdict::kFreeMotion},
       kNaN,
       kNaN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PathMeasures m = Clean();
    c.set(m);
    const Verdict v = JudgePath(m);
    EXPECT_EQ(v.verdict, c.verdict.verdict);
    EXPECT_EQ(v.doubt, c.verdict.doubt);
    ASSERT_EQ(v.measure.has_value(), !std::isnan(c.figure));
    if (v.measure) {
      EXPECT_DOUBLE_EQ(v.measure->figure, c.figure);
      EXPECT_DOUBLE_EQ(v.measure->limit, c.limit);
      EXPECT_TRUE(VerdictTakesUnit(v, v.measure->unit));
      // Where the limit is the same for every shot, the words can name it without the figure.
      if (v.doubt != PathDoubt::kRmseBeyondLimit) {
        EXPECT_DOUBLE_EQ(FixedDoubtLimit(v.doubt, v.measure->unit), c.limit);
      }
    }
  }
}

// A solve that failed on its own is named before what the tracks leave open, and that
// before what only the other starts tell: a start with a failed stage is turned away even
// where its focal length is open too.
TEST(PathJudgeTest, TheFirstDoubtInItsOrderIsNamed) {
  PathMeasures m = Clean();
  m.starts_stood = 1.0;
  m.explained_share = 0.5;
  m.support_mean_error = 5.0;
  EXPECT_EQ(JudgePath(m).doubt, PathDoubt::kTracksUnexplained);
  m.focal_spread = 0.1;
  EXPECT_EQ(JudgePath(m).doubt, PathDoubt::kFocalUndetermined);
  m.centre_spread = 0.5;
  EXPECT_EQ(JudgePath(m).doubt, PathDoubt::kPathUndetermined);
  // The search's focal spread comes before the centres': a start that leaves its focal
  // length open by the search stands with that doubt.
  m.focal_search_spread = 0.05;
  EXPECT_EQ(JudgePath(m).doubt, PathDoubt::kFocalUndetermined);
  m.points_behind = 0.5;
  EXPECT_EQ(JudgePath(m).doubt, PathDoubt::kPointsRemoved);
  m.failed_resections = 0.4;
  EXPECT_EQ(JudgePath(m).doubt, PathDoubt::kResectionFailed);
  // Cameras an adjustment threw astray leave points behind them too: the cause comes first.
  m.adjustment_failed = "its adjustment left cameras far astray";
  EXPECT_EQ(JudgePath(m).doubt, PathDoubt::kAdjustmentFailed);
  m.unmeasured = true;
  EXPECT_EQ(JudgePath(m).doubt, PathDoubt::kUnmeasured);
}

// A measure taken again keeps the worse: a later stage that measures the path within the
// limit does not take back a doubt an earlier one found, and what could not be measured
// stays so.
TEST(PathJudgeTest, AMeasureTakenAgainKeepsTheWorse) {
  const struct {
    const char* what;
    std::optional<double> kept;
    double value, expected;
  } cases[] = {
      {"first", std::nullopt, 0.1, 0.1},
      {"larger", 0.1, 0.2, 0.2},
      {"smaller", 0.2, 0.1, 0.2},
      {"not a number comes", 0.2, kNaN, kNaN},
      {"not a number stays", kNaN, 0.1, kNaN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<double> kept = c.kept;
    PathMeasures::Worse(kept, c.value);
    ASSERT_TRUE(kept);
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(*kept));
    } else {
      EXPECT_EQ(*kept, c.expected);
    }
  }
  PathMeasures m = Clean();
  PathMeasures::Worse(m.centre_spread, 0.2);
  PathMeasures::Worse(m.centre_spread, 0.01);
  EXPECT_EQ(JudgePath(m).doubt, PathDoubt::kPathUndetermined);
}

}  // namespace
