#include "interaction/solve_verdict_judge.h"

#include <algorithm>
#include <cmath>

#include "features/feature_image.h"
#include "foundation/runtime/notify.h"
#include "interaction/solved_frames.h"
#include "tracking/job/camera_tracking_manager.h"
#include "tracking/maps/feature_map.h"
#include "tracking/maps/feature_map_move.h"

namespace uic {

Verdict ComposeVerdict(const VerdictFindings& findings) {
  if (!findings.has_result) return {SolveVerdict::kFailed, PathDoubt::kNone};
  const SolveVerdict map = findings.map.verdict;
  if (map == SolveVerdict::kNoFit) {
    return {SolveVerdict::kNoFit, PathDoubt::kNone, findings.map.measure};
  }
  // A camera that hardly moved is the plainer reason for a path its tracks leave loose.
  if (map == SolveVerdict::kUndetermined &&
      !(findings.shot.hardly_moved && findings.map.doubt == PathDoubt::kPathUndetermined)) {
    return findings.map;
  }
  if (findings.shot.hardly_moved) {
    return {SolveVerdict::kHardlyMoved,
            findings.shot.focal ? PathDoubt::kNone : PathDoubt::kFocalUndetermined};
  }
  if (findings.zoom_or_travel) {
    return {SolveVerdict::kUndetermined, PathDoubt::kZoomOrTravel, findings.zoom};
  }
  if (findings.tracks_drift) {
    return {SolveVerdict::kUndetermined, PathDoubt::kTracksDrift, findings.drift};
  }
  if (findings.split) return {SolveVerdict::kSplit, PathDoubt::kNone};
  return {
      map == SolveVerdict::kRotationOnly ? SolveVerdict::kRotationOnly : SolveVerdict::kFreeMotion,
      PathDoubt::kNone};
}

namespace {

// What the job and its map hold now, the map's verdict as it gives it.
VerdictFindings FindingsOf(CameraTrackingManager& tracker) {
  VerdictFindings findings;
  const SharedPtr<FeatureMap> map = tracker.GetFeatureMap();
  if (!map) return findings;
  const SolvedFrames solved(tracker);
  bool any_solved = false;
  int32_t step = tracker.GetFrameStep();
  if (step == 0) step = 1;
  if (step < 0) step = -step;
  for (int32_t i = tracker.GetFrameStart(); i <= tracker.GetFrameEnd(); i += step) {
    const SharedPtr<FeatureImage>& image = tracker.GetFImage(unsigned(i));
    // A frame left out holds no camera at all: it is not part of any reconstruction.
    if (!image || tracker.IsLeftOut(*image)) continue;
    if (solved.IsSolved(*image)) {
      any_solved = true;
    } else {
      findings.split = true;
    }
  }
  findings.has_result = any_solved && map->CountValidFPoint3D() > 0;
  findings.map = map->GetMapVerdict();
  // A pure-rotation solve (a tripod run, or a free-motion run's rotation-only end) is what
  // the project saves as such: its path is one position whatever the map's kind.
  const bool rotation_only = tracker.Contents().map_kind == ProjectMapKind::kPureRotation;
  if (rotation_only && findings.map.verdict == SolveVerdict::kFreeMotion) {
    findings.map.verdict = SolveVerdict::kRotationOnly;
  }
  findings.shot = JudgeShot(TrackMotionPixels(tracker), rotation_only, FocalLengthGiven(tracker));
  if (FeatureMapMove* move = tracker.GetFreeMotionMap(); rotation_only && move) {
    // A tripod run's stages leave its turn as the pure-rotation map gives it: it is asked
    // here as a free-motion run's rotation-only end is asked by its refinement.
    if (map.Get() == move && move->m_free_move == 0 && !move->RotationOnlyResult()) {
      move->JudgeTurnDrift();
    }
    findings.tracks_drift = move->TurnTracksDrift();
    findings.drift = move->TurnDriftMeasure();
  }
  if (rotation_only && OneFocalLengthTaken(tracker.GetConfiguration())) {
    const PathZoom zoom = MeasurePathZoom(tracker);
    findings.zoom_or_travel = zoom.BeyondOneLens();
    if (const VerdictFigure measure{zoom.percent, zoom.most, FigureUnit::kPercent};
        measure.Finite()) {
      findings.zoom = measure;
    }
    if (findings.zoom_or_travel) {
      Notify(3,
             "JudgeSolve: the rotation-only solve zooms %.2f %% over the shot, more than the "
             "%.2f %% a lens of one focal length leaves in its frames: it may stand for a camera "
             "that travelled along its view",
             zoom.percent, zoom.most);
    }
  }
  return findings;
}

// Why a kept verdict cannot be what the map holds; null where it can.
const char* Contradiction(SolveVerdict kept, CameraTrackingManager& tracker) {
  if (kept == SolveVerdict::kFailed || kept == SolveVerdict::kSplit) {
    const VerdictFindings findings = FindingsOf(tracker);
    if (findings.has_result && !findings.split) return "every frame of the shot is solved";
    if (kept == SolveVerdict::kSplit && !findings.split) return "no frame is apart";
    return nullptr;
  }
  if (!VerdictIsSuccess(kept)) return nullptr;
  const SharedPtr<FeatureMap> map = tracker.GetFeatureMap();
  if (!map) return nullptr;
  const char* const misfit = "its turn leaves more than a camera that only turns";
  FeatureMapMove* move = tracker.GetFreeMotionMap();
  if (map.Get() == move && move->RotationOnlyResult()) {
    // The turn measured as a reopen without a verdict measures it, then the kept state
    // back where the word stands.
    const bool no_fit = move->JudgeRestoredResult().verdict == SolveVerdict::kNoFit;
    move->SetRotationOnlyResult(true, false);
    return no_fit ? misfit : nullptr;
  }
  // A map of a turn (a tripod run's) judges the turn it holds; a free-motion path keeps
  // the verdict of its run, which saw more than the project keeps.
  const bool turn = map.Get() != move || move->m_free_move == 0;
  // A restored tripod turn has not measured its RMSE yet.
  if (turn && map.Get() == move) move->JudgeRestoredResult();
  return turn && map->GetMapVerdict().verdict == SolveVerdict::kNoFit ? misfit : nullptr;
}

}  // namespace

Verdict JudgeSolve(CameraTrackingManager& tracker) {
  return ComposeVerdict(FindingsOf(tracker));
}

void CheckReopenedVerdict(CameraTrackingManager& tracker) {
  const SolveVerdict kept = tracker.GetSolveVerdict().verdict;
  if (kept != SolveVerdict::kNone) {
    const char* why = Contradiction(kept, tracker);
    if (why == nullptr) return;
    Notify(2,
           "CheckReopenedVerdict: the kept verdict \"%s\" does not fit the solve the project "
           "holds, %s; the solve is judged again",
           SolveVerdictName(kept), why);
    tracker.SetSolveVerdict(Verdict());
  }
  FeatureMapMove* move = tracker.GetFreeMotionMap();
  if (move && tracker.GetFeatureMap().Get() == move) move->JudgeRestoredResult();
}

Verdict RefinedVerdict(const Verdict& before, const Verdict& refined) {
  // The doubt ranks above a split shot and a camera that hardly moved, as ComposeVerdict
  // ranks them; only what the refinement itself finds worse replaces it.
  const bool worse = refined.verdict == SolveVerdict::kFailed ||
                     refined.verdict == SolveVerdict::kNoFit ||
                     refined.verdict == SolveVerdict::kUndetermined;
  if (before.verdict == SolveVerdict::kUndetermined && !worse) return before;
  // The same doubt keeps the figure farther beyond its limit, as the map's measures keep the
  // worse of each stage's: a reopened project holds the figure alone, not the measure behind
  // it (a focal-length search's spread, which no refinement measures again).
  if (refined.verdict == SolveVerdict::kUndetermined && refined == before && before.measure &&
      refined.measure && before.measure->unit == refined.measure->unit &&
      before.measure->Finite() && refined.measure->Finite()) {
    const auto beyond = [](const VerdictFigure& m) {
      return std::fabs(m.figure - m.limit) / std::max(std::fabs(m.limit), 1e-12);
    };
    const bool same_side = (before.measure->figure > before.measure->limit) ==
                           (refined.measure->figure > refined.measure->limit);
    if (same_side && beyond(*before.measure) > beyond(*refined.measure)) {
      return {refined.verdict, refined.doubt, before.measure};
    }
  }
  return refined;
}

bool VerdictIsSuccess(SolveVerdict verdict) {
  return verdict == SolveVerdict::kFreeMotion || verdict == SolveVerdict::kRotationOnly;
}

bool VerdictCarriesQuality(SolveVerdict verdict) {
  return VerdictIsSuccess(verdict) || verdict == SolveVerdict::kSplit;
}

}  // namespace uic
