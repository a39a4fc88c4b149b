// SolveVerdict: what a finished solve is, as one value. The run sets it once when it ends
// (the batch and the window alike), the project keeps it, a reopen reads it back, and the
// batch line, the exit code, the window's box and icon and every sentence read it.
//
// Verdict holds that value with why a path is not vouched for and the figure that decided
// it. A feature map gives one of its own last result (GetMapVerdict); the job's, composed
// from it, adds what only the job sees (frames of another reconstruction, a camera that
// hardly moved, no result at all).
#pragma once

#include <optional>

enum class SolveVerdict {
  kNone = 0,      // no run has ended yet (or a project from before the verdict was kept)
  kFreeMotion,    // a free-motion path the frames determine
  kRotationOnly,  // a turn about one centre explains the tracks (a pan, or a tripod run)
  kSplit,         // some frames hold another reconstruction's or the placeholder camera
  kNoFit,         // the camera moved and no camera path was found that fits the tracks
  kUndetermined,  // a path was produced, but the solve cannot vouch for it (PathDoubt says why)
  kHardlyMoved,   // the frames determine neither the focal length nor the path
  kFailed,        // no camera result
};

// Why a produced path is not vouched for (SolveVerdict::kUndetermined); kNone otherwise.
enum class PathDoubt {
  kNone = 0,
  kAdjustmentFailed,   // the final or the refining adjustment failed
  kResectionFailed,    // cameras whose resection failed are in the path
  kRmseBeyondLimit,    // the RMSE is beyond what the tracker's own error leaves
  kPointsRemoved,      // the solve dropped the points of a large share of the tracks
  kStartsDisagree,     // solves from independent key-frame pairs disagree
  kFocalUndetermined,  // the frames do not determine the focal length
  kTracksUnexplained,  // the path explains too small a share of all the tracks
  kZoomOrTravel,       // a turn whose focal length changes where the lens keeps one: the
                       // camera may have travelled along its view
  kPathUndetermined,   // the tracks fix the path too loosely: paths far from it fit alike
  kStartUnconfirmed,   // the whole-shot search kept a path no second start came to
  kTracksDrift,        // a turn that leaves neighbouring tracks drifting alike, as a camera
                       // that travels does, where no two frames gave a free-motion start
  kUnmeasured,         // a reopened path whose project holds no track to measure it by
};

// The unit a verdict's figure and its limit are given in.
enum class FigureUnit {
  kPixels,
  kPercent,
  kDegrees,
  kStarts,  // a count of the whole-shot search's starts
};

// What decided a verdict, as the user reads it: the figure measured and the limit it was
// held against, both in unit (a share as a percentage). Measured doubts carry one: the
// RMSE against the point update's largest error (kRmseBeyondLimit) or against the turn's
// no-fit limit (kNoFit), a spread of the focal length or of the path against its most, the
// share of cameras, points or tracks against its limit, a zoom or a drift against what a
// standing lens or the tracker's own errors leave, the starts' disagreement (their view in
// degrees, or their focal lengths) and the starts that stood. A doubt no figure measures
// (a failed adjustment, a path with nothing to measure it by) carries none.
struct VerdictFigure {
  double figure = 0.0;
  double limit = 0.0;
  FigureUnit unit = FigureUnit::kPercent;
  bool operator==(const VerdictFigure&) const = default;
  // Both a finite number: a figure that could not be measured is none.
  bool Finite() const;

  static VerdictFigure Pixels(double figure, double limit) {
    return {figure, limit, FigureUnit::kPixels};
  }
  // Shares (fractions) given as percentages.
  static VerdictFigure Share(double figure, double limit) {
    return {100.0 * figure, 100.0 * limit, FigureUnit::kPercent};
  }
  static VerdictFigure Degrees(double figure, double limit) {
    return {figure, limit, FigureUnit::kDegrees};
  }
  static VerdictFigure Starts(double figure, double limit) {
    return {figure, limit, FigureUnit::kStarts};
  }
};

// The verdict of a solve, its doubt and the figure that decided it: what a feature map tells
// of its last final estimation or refinement, and what the job keeps for the whole run.
struct Verdict {
  constexpr Verdict() = default;
  constexpr Verdict(SolveVerdict verdict_, PathDoubt doubt_ = PathDoubt::kNone,
                    std::optional<VerdictFigure> measure_ = std::nullopt)
      : verdict(verdict_), doubt(doubt_), measure(measure_) {}

  SolveVerdict verdict = SolveVerdict::kNone;  // kNone, kFreeMotion, kRotationOnly, kNoFit
                                               // or kUndetermined
  PathDoubt doubt = PathDoubt::kNone;          // with kUndetermined
  // With kNoFit and a measured doubt; none where nothing measures the doubt, and in a
  // project saved before the figures were kept.
  std::optional<VerdictFigure> measure;
  // One verdict is another where it says the same of the path: the same verdict and doubt,
  // however far beyond its limit its figure lay.
  constexpr bool operator==(const Verdict& other) const {
    return verdict == other.verdict && doubt == other.doubt;
  }
};

// Whether the verdict's words say a figure in that unit: a no-fit turn's RMSE in pixels,
// each measured doubt's in its own (the starts' disagreement in degrees or, where their
// focal lengths decide it, in percent); a doubt no figure measures, and a verdict that is
// no doubt, take none. A figure read back in another unit does not belong to its verdict.
bool VerdictTakesUnit(const Verdict& verdict, FigureUnit unit);

// The words the project file keeps for a verdict and a doubt ("free motion", ...), and
// back; false for a word that names none.
const char* SolveVerdictName(SolveVerdict verdict);
bool SolveVerdictFromName(const char* name, SolveVerdict* verdict);
const char* PathDoubtName(PathDoubt doubt);
bool PathDoubtFromName(const char* name, PathDoubt* doubt);
// The unit's word in the project file ("px", "%", "degrees", "starts"), and back.
const char* FigureUnitName(FigureUnit unit);
bool FigureUnitFromName(const char* name, FigureUnit* unit);
