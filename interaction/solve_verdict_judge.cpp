#include "interaction/solve_verdict_judge.h"

#include "features/feature_image.h"
#include "foundation/runtime/notify.h"
#include "interaction/solved_frames.h"
#include "tracking/job/camera_tracking_manager.h"
#include "tracking/maps/feature_map.h"
#include "tracking/maps/feature_map_move.h"

namespace uic {

MapVerdict ComposeVerdict(const VerdictFindings& findings) {
  if (!findings.has_result) return {SolveVerdict::kFailed, PathDoubt::kNone};
  const SolveVerdict map = findings.map.verdict;
  if (map == SolveVerdict::kNoFit) return {SolveVerdict::kNoFit, PathDoubt::kNone};
  // A camera that hardly moved is the plainer reason for a path its tracks leave loose.
  if (map == SolveVerdict::kUndetermined &&
      !(findings.shot.hardly_moved && findings.map.doubt == PathDoubt::kPathUndetermined)) {
    return findings.map;
  }
  if (findings.shot.hardly_moved) {
    return {SolveVerdict::kHardlyMoved,
            findings.shot.focal ? PathDoubt::kNone : PathDoubt::kFocalUndetermined};
  }
  if (findings.zoom_or_travel) return {SolveVerdict::kUndetermined, PathDoubt::kZoomOrTravel};
  if (findings.tracks_drift) return {SolveVerdict::kUndetermined, PathDoubt::kTracksDrift};
  if (findings.split) return {SolveVerdict::kSplit, PathDoubt::kNone};
  return {
      map == SolveVerdict::kRotationOnly ? SolveVerdict::kRotationOnly : SolveVerdict::kFreeMotion,
      PathDoubt::kNone};
}

MapVerdict JudgeSolve(CameraTrackingManager& tracker) {
  VerdictFindings findings;
  const SharedPtr<FeatureMap> map = tracker.GetFeatureMap();
  if (!map) return ComposeVerdict(findings);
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
  if (const FeatureMapMove* move = tracker.GetFreeMotionMap(); rotation_only && move) {
    findings.tracks_drift = move->TurnTracksDrift();
  }
  if (rotation_only && OneFocalLengthTaken(tracker.GetConfiguration())) {
    const PathZoom zoom = MeasurePathZoom(tracker);
    findings.zoom_or_travel = zoom.BeyondOneLens();
    if (findings.zoom_or_travel) {
      Notify(3,
             "JudgeSolve: the rotation-only solve zooms %.2f %% over the shot, more than the "
             "%.2f %% a lens of one focal length leaves in its frames: it may stand for a camera "
             "that travelled along its view",
             zoom.percent, zoom.most);
    }
  }
  return ComposeVerdict(findings);
}

MapVerdict RefinedVerdict(const MapVerdict& before, const MapVerdict& refined) {
  // The doubt ranks above a split shot and a camera that hardly moved, as ComposeVerdict
  // ranks them; only what the refinement itself finds worse replaces it.
  const bool worse = refined.verdict == SolveVerdict::kFailed ||
                     refined.verdict == SolveVerdict::kNoFit ||
                     refined.verdict == SolveVerdict::kUndetermined;
  return before.verdict == SolveVerdict::kUndetermined && !worse ? before : refined;
}

bool VerdictIsSuccess(SolveVerdict verdict) {
  return verdict == SolveVerdict::kFreeMotion || verdict == SolveVerdict::kRotationOnly;
}

bool VerdictCarriesQuality(SolveVerdict verdict) {
  return VerdictIsSuccess(verdict) || verdict == SolveVerdict::kSplit;
}

}  // namespace uic
