#include "interaction/solve_verdict_judge.h"

#include <gtest/gtest.h>

#include "interaction/meta_ctracker.h"
#include "interaction/tracker_job_for_test.h"
#include "tracking/maps/feature_map_move.h"

namespace {

using uic::ComposeVerdict;
using uic::VerdictFindings;

constexpr Verdict kFree{SolveVerdict::kFreeMotion, PathDoubt::kNone};
constexpr Verdict kTurn{SolveVerdict::kRotationOnly, PathDoubt::kNone};
constexpr Verdict kMisfit{SolveVerdict::kNoFit, PathDoubt::kNone};
constexpr Verdict kDoubted{SolveVerdict::kUndetermined, PathDoubt::kStartsDisagree};
constexpr Verdict kZoomOrTravel{SolveVerdict::kUndetermined, PathDoubt::kZoomOrTravel};
constexpr Verdict kLoose{SolveVerdict::kUndetermined, PathDoubt::kPathUndetermined};
constexpr Verdict kDrift{SolveVerdict::kUndetermined, PathDoubt::kTracksDrift};

uic::ShotDetermination Moved() {
  return uic::JudgeShot(40.0, false, false);
}
uic::ShotDetermination Still(bool focal_given) {
  return uic::JudgeShot(0.5, true, focal_given);
}

// The verdict's precedence, one row per rule and where two findings meet; with each
// verdict, whether it is a success (exit code and icon) and carries a quality figure.
TEST(SolveVerdictJudgeTest, ComposedInItsOrderWithOneRuleForSuccess) {
  struct Case {
    const char* what;
    VerdictFindings findings;
    Verdict verdict;
    bool success, quality;
  };
  const Case cases[] = {
      {"free motion", {true, kFree, false, Moved()}, kFree, true, true},
      {"rotation-only", {true, kTurn, false, Moved()}, kTurn, true, true},
      {"no result", {false, kFree, false, Moved()}, {SolveVerdict::kFailed}, false, false},
      {"no result of a map that misfits",
       {false, kMisfit, true, Still(false)},
       {SolveVerdict::kFailed},
       false,
       false},
      {"no fit", {true, kMisfit, false, Moved()}, kMisfit, false, false},
      // A split shot whose solve fits no path: the finding of the solve is the verdict, the
      // split is said beside it.
      {"no fit, split", {true, kMisfit, true, Moved()}, kMisfit, false, false},
      {"undetermined", {true, kDoubted, false, Moved()}, kDoubted, false, false},
      {"undetermined, hardly moved", {true, kDoubted, false, Still(false)}, kDoubted, false, false},
      // A path its tracks leave loose because the camera hardly moved: the plainer reason.
      {"path loose, hardly moved",
       {true, kLoose, false, Still(false)},
       {SolveVerdict::kHardlyMoved, PathDoubt::kFocalUndetermined},
       false,
       false},
      {"path loose", {true, kLoose, false, Moved()}, kLoose, false, false},
      {"hardly moved",
       {true, kTurn, false, Still(false)},
       {SolveVerdict::kHardlyMoved, PathDoubt::kFocalUndetermined},
       false,
       false},
      // The focal length given leaves the path undetermined all the same.
      {"hardly moved, focal length given",
       {true, kTurn, false, Still(true)},
       {SolveVerdict::kHardlyMoved, PathDoubt::kNone},
       false,
       false},
      {"hardly moved, split",
       {true, kFree, true, Still(false)},
       {SolveVerdict::kHardlyMoved, PathDoubt::kFocalUndetermined},
       false,
       false},
      // A turn that zooms where the lens keeps one focal length: a camera that may have
      // travelled; said before a split, after a camera that hardly moved.
      {"rotation-only that zooms",
       {true, kTurn, false, Moved(), true},
       kZoomOrTravel,
       false,
       false},
      {"rotation-only that zooms, split",
       {true, kTurn, true, Moved(), true},
       kZoomOrTravel,
       false,
       false},
      {"rotation-only that zooms, hardly moved",
       {true, kTurn, false, Still(false), true},
       {SolveVerdict::kHardlyMoved, PathDoubt::kFocalUndetermined},
       false,
       false},
      // A turn whose tracks drift alike, as a travelling camera's do: ranked as a zoom is,
      // after it.
      {"rotation-only whose tracks drift",
       {true, kTurn, false, Moved(), false, true},
       kDrift,
       false,
       false},
      {"rotation-only whose tracks drift, split",
       {true, kTurn, true, Moved(), false, true},
       kDrift,
       false,
       false},
      {"rotation-only whose tracks drift, hardly moved",
       {true, kTurn, false, Still(false), false, true},
       {SolveVerdict::kHardlyMoved, PathDoubt::kFocalUndetermined},
       false,
       false},
      {"rotation-only that zooms and whose tracks drift",
       {true, kTurn, false, Moved(), true, true},
       kZoomOrTravel,
       false,
       false},
      {"split free motion", {true, kFree, true, Moved()}, {SolveVerdict::kSplit}, false, true},
      {"split rotation-only", {true, kTurn, true, Moved()}, {SolveVerdict::kSplit}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Verdict verdict = ComposeVerdict(c.findings);
    EXPECT_EQ(verdict, c.verdict) << SolveVerdictName(verdict.verdict) << " / "
                                  << PathDoubtName(verdict.doubt);
    EXPECT_EQ(uic::VerdictIsSuccess(verdict.verdict), c.success);
    EXPECT_EQ(uic::VerdictCarriesQuality(verdict.verdict), c.quality);
  }
}

// The verdict carries the figure that decided it and its limit: the map's for a turn that
// fits no path and for a doubt of its own, the zoom's and the drift's for theirs; a verdict
// no figure decides carries none, and a refinement that keeps the run's doubt keeps its
// figure.
TEST(SolveVerdictJudgeTest, TheVerdictKeepsTheFigureThatDecidedIt) {
  const VerdictFigure rmse = VerdictFigure::Pixels(0.61, 0.25);
  const VerdictFigure focal = VerdictFigure::Share(0.0179, 0.015);
  const VerdictFigure zoom{0.22, 0.15, FigureUnit::kPercent};
  const VerdictFigure drift = VerdictFigure::Share(0.42, 0.15);
  const Verdict misfit{SolveVerdict::kNoFit, PathDoubt::kNone, rmse};
  const Verdict doubted{SolveVerdict::kUndetermined, PathDoubt::kFocalUndetermined, focal};
  const struct {
    const char* what;
    VerdictFindings findings;
    std::optional<VerdictFigure> measure;
  } cases[] = {
      {"no fit", {true, misfit, false, Moved()}, rmse},
      {"no fit, split", {true, misfit, true, Moved()}, rmse},
      {"a doubt of the map", {true, doubted, false, Moved()}, focal},
      {"a turn that zooms", {true, kTurn, false, Moved(), true, true, zoom, drift}, zoom},
      {"a turn whose tracks drift", {true, kTurn, false, Moved(), false, true, zoom, drift}, drift},
      {"a turn that fits", {true, kTurn, false, Moved(), false, false, zoom, drift}, std::nullopt},
      {"hardly moved", {true, kTurn, false, Still(false), true, true, zoom, drift}, std::nullopt},
      {"no result", {false, misfit, false, Moved()}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ComposeVerdict(c.findings).measure, c.measure);
  }
  EXPECT_EQ(uic::RefinedVerdict(doubted, kFree).measure, focal);
  EXPECT_EQ(uic::RefinedVerdict(doubted, misfit).measure, rmse);
}

// A refinement alone measures the fit again: a turn that fits after it is no longer a misfit,
// and a failed one makes a path doubtful; but it cannot lift what made the run doubt its path.
TEST(SolveVerdictJudgeTest, ARefinementKeepsTheRunsDoubt) {
  EXPECT_EQ(uic::RefinedVerdict(kDoubted, kFree), kDoubted);
  // A split shot's path the run doubted: the refined job finds the split, not the doubt.
  EXPECT_EQ(uic::RefinedVerdict(kDoubted, {SolveVerdict::kSplit, PathDoubt::kNone}), kDoubted);
  EXPECT_EQ(uic::RefinedVerdict(kDoubted, {SolveVerdict::kFailed, PathDoubt::kNone}).verdict,
            SolveVerdict::kFailed);
  EXPECT_EQ(uic::RefinedVerdict(kDoubted, kMisfit), kMisfit);
  EXPECT_EQ(uic::RefinedVerdict(kMisfit, kTurn), kTurn);
  EXPECT_EQ(uic::RefinedVerdict(kTurn, kMisfit), kMisfit);
  const Verdict failed{SolveVerdict::kUndetermined, PathDoubt::kAdjustmentFailed};
  EXPECT_EQ(uic::RefinedVerdict(kFree, failed), failed);
}

// The refinement finds the run's doubt again: the figure farther beyond its limit stands,
// so that a reopened project, which keeps the run's figure but not its focal-length search,
// says what the run said (2.25 %, not the refined path's own 2.20 %).
TEST(SolveVerdictJudgeTest, ARefinementKeepsTheDoubtsFigureFarthestBeyond) {
  const auto focal = [](double figure) {
    return Verdict{SolveVerdict::kUndetermined, PathDoubt::kFocalUndetermined,
                   VerdictFigure::Share(figure, 0.015)};
  };
  const auto share = [](double figure) {
    return Verdict{SolveVerdict::kUndetermined, PathDoubt::kTracksUnexplained,
                   VerdictFigure::Share(figure, 0.95)};
  };
  const Verdict misfit{SolveVerdict::kNoFit, PathDoubt::kNone, VerdictFigure::Pixels(0.31, 0.25)};
  const Verdict refitted{SolveVerdict::kNoFit, PathDoubt::kNone, VerdictFigure::Pixels(0.27, 0.25)};
  const struct {
    const char* what;
    Verdict before, refined;
    std::optional<VerdictFigure> measure;
  } cases[] = {
      {"the run's figure farther", focal(0.0225), focal(0.0220), focal(0.0225).measure},
      {"the refined figure farther", focal(0.0220), focal(0.0231), focal(0.0231).measure},
      {"a share below its limit", share(0.87), share(0.90), share(0.87).measure},
      {"another doubt", focal(0.0225), share(0.90), share(0.90).measure},
      {"a turn's RMSE, measured again", misfit, refitted, refitted.measure},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Verdict v = uic::RefinedVerdict(c.before, c.refined);
    EXPECT_EQ(v, c.refined);
    EXPECT_EQ(v.measure, c.measure);
  }
}

// A reopened free-motion path that no track of the project sees cannot be measured: it is
// not vouched for, whatever its points, and the reopen's words say why.
TEST(SolveVerdictJudgeTest, ARestoredPathNoTrackMeasuresIsNotVouchedFor) {
  kxtest::TempDir dir;
  uic::MetaCTracker job;
  ASSERT_EQ(job.SetSequence(kxtest::WritePgmFrames(dir, 4, 64, 48)), 0);
  FeatureMapMove* move = job.GetFreeMotionMap();
  ASSERT_NE(move, nullptr);
  for (int i = 0; i < 8; ++i) {
    auto point = SharedPtr<FeaturePoint3D>::Make(double(i), 1.0, 10.0, FeaturePoint3D::eCartesian);
    move->AddFPoint3D(point);
  }
  move->SetIncrementalList(job.GetImageList());
  const Verdict unmeasured{SolveVerdict::kUndetermined, PathDoubt::kUnmeasured};
  EXPECT_EQ(move->JudgeRestoredResult(), unmeasured);
  EXPECT_EQ(move->GetMapVerdict(), unmeasured);
}

}  // namespace
