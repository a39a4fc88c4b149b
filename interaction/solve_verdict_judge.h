// The one verdict of a finished run (solve_verdict.h), taken once when the run ends and
// kept with the job (CTrackMgrRoot::SetSolveVerdict), so that the batch line, the exit
// code, the window's box and icon and every sentence read the same value, also after a
// save and reopen.
//
// It is composed of what only the job sees and what the map tells of its own result, in
// this order, the first that holds deciding:
//   1. no camera result (no solved frame, or no 3D point)        kFailed
//   2. the map: no path fits the tracks                          kNoFit
//   3. the map: a path it cannot vouch for (with its doubt, as    kUndetermined
//      JudgePath names it from the solve's measures), but
//      a path its tracks leave loose (kPathUndetermined) of a
//      camera that hardly moved, which 4 says more plainly
//   4. the tracks hardly moved (JudgeShot)                       kHardlyMoved
//   5. a free-motion run's rotation-only end that zooms where
//      the lens keeps one focal length (MeasurePathZoom)          kUndetermined, kZoomOrTravel
//      or, as a tripod run's turn, leaves neighbouring tracks
//      drifting alike (FeatureMapMove::TurnTracksDrift)           kUndetermined, kTracksDrift
//   6. frames hold another reconstruction's camera or the
//      placeholder (SolvedFrames)                                kSplit
//   7. the map: rotation-only, or a free-motion path             kRotationOnly, kFreeMotion
// A finding of the solve itself (no fit, undetermined) comes before what the frames leave
// open, since it says what the exported path is; a split is said beside whichever of them
// holds (the summary names the frames apart). A camera that hardly moved determines no path
// even where the user gave the focal length: its doubt is kFocalUndetermined when the
// focal length is a guess too, kNone when it was given. A zoom of a camera that hardly
// moved is the noise of a focal length the frames do not determine. A no-fit turn and each
// doubt carry the figure that decided them and its limit, where one measures it.
//
// Reads the job's frames and map: interface thread, between runs.
#pragma once

#include <optional>

#include "interaction/shot_determination.h"
#include "tracking/maps/solve_verdict.h"

class CameraTrackingManager;

namespace uic {

// What the verdict is composed of.
struct VerdictFindings {
  bool has_result = false;  // a frame of the final reconstruction and a 3D point not removed
  Verdict map;              // FeatureMap::GetMapVerdict
  bool split = false;       // some frame of the range is not solved and not left out
  ShotDetermination shot;   // JudgeShot of the solved path's track motion
  // A free-motion run that takes one focal length ended rotation-only with a focal length
  // that changes over the shot beyond what such a lens leaves (PathZoom::BeyondOneLens).
  bool zoom_or_travel = false;
  // Such an end whose turn leaves the errors of neighbouring tracks drifting alike.
  bool tracks_drift = false;
  // The figures of those two against their limits: the zoom in percent (PathZoom), the
  // drift's coherence (FeatureMapMove::TurnDriftMeasure); none where not measured.
  std::optional<VerdictFigure> zoom = std::nullopt, drift = std::nullopt;
};

Verdict ComposeVerdict(const VerdictFindings& findings);

// The findings of the job as a run left it, composed. A pure-rotation solve (a tripod run,
// a free-motion run's rotation-only end: what the project saves as a pure-rotation map) is
// rotation-only unless the map finds worse, and its shot is judged as one that has only the
// turn to find the focal length from; its zoom is measured where the run took one focal
// length (OneFocalLengthTaken).
Verdict JudgeSolve(CameraTrackingManager& tracker);

// After a project is read, before its verdict is read (interface thread). A kept verdict
// that contradicts what the project holds is dropped, with a warning that the solve is
// judged again: "free motion" or "rotation only" on a turn its map finds beyond the no-fit
// limit (a free-motion path keeps its run's word: the run saw more than the project
// keeps), "failed" or "split" on a solve of every frame. Without a kept verdict (a project
// saved before verdicts were kept, a word that names none, one dropped here) the map
// judges its restored result by the measures the run's end takes
// (FeatureMapMove::JudgeRestoredResult), so that JudgeSolve gives the run's verdict or
// one no better; the job keeps no verdict, and its project saves back without one.
void CheckReopenedVerdict(CameraTrackingManager& tracker);

// After a refinement alone: the refinement measures the fit again, but not what made the
// run doubt its path (independent starts, failed resections, dropped tracks, a focal length
// left open), so a path the run could not vouch for stays so, split or not, unless the
// refinement finds worse (no fit, failed, a doubt of its own); any other verdict is the
// refined one. Where the refinement finds the run's doubt again, the figure farther beyond
// its limit stands (a reopened project's refinement cannot measure the run's focal-length
// search again, only its kept figure).
Verdict RefinedVerdict(const Verdict& before, const Verdict& refined);

// The one rule of the exit code and the window's icon: a solve the run vouches for. Only a
// complete result of it is a full success (the caller adds that).
bool VerdictIsSuccess(SolveVerdict verdict);
// Whether a track-quality figure means something under the verdict: only for a path the
// frames determine (a split result's solved frames included).
bool VerdictCarriesQuality(SolveVerdict verdict);

}  // namespace uic
