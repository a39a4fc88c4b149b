// SolveVerdict: what a finished solve is, as one value. The run sets it once when it ends
// (the batch and the window alike), the project keeps it, a reopen reads it back, and the
// batch line, the exit code, the window's box and icon and every sentence read it.
//
// MapVerdict is the part a feature map can tell of its own last result; the whole verdict
// adds what only the job sees (frames of another reconstruction, a camera that hardly
// moved, no result at all).
#pragma once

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

// What a feature map tells of its last final estimation or refinement.
struct MapVerdict {
  SolveVerdict verdict = SolveVerdict::kNone;  // kNone, kFreeMotion, kRotationOnly, kNoFit
                                               // or kUndetermined
  PathDoubt doubt = PathDoubt::kNone;          // with kUndetermined
  bool operator==(const MapVerdict&) const = default;
};

// The words the project file keeps for a verdict and a doubt ("free motion", ...), and
// back; false for a word that names none.
const char* SolveVerdictName(SolveVerdict verdict);
bool SolveVerdictFromName(const char* name, SolveVerdict* verdict);
const char* PathDoubtName(PathDoubt doubt);
bool PathDoubtFromName(const char* name, PathDoubt* doubt);
