// The judge of a free-motion path: what its solve measured of it, and the one function that
// turns those measures into the map's verdict (FeatureMapMove::GetMapVerdict). The job's
// verdict (uic::ComposeVerdict) is composed from it and what only the job sees.
//
// Each stage of a solve (the metric upgrade's resections, the points it drops, its
// adjustments, the finished path, the refinement, the whole-shot search) records what it
// measured into PathMeasures and judges nothing; a measure taken again by a later stage keeps
// the worse of the two, so that a refinement takes no doubt back. JudgePath holds every
// measure to its limit, in one order: the first beyond its limit names the doubt and carries
// its figure. The order runs from a solve that failed on its own (an adjustment, the
// resections, the points) through what the tracks leave open (the RMSE, the focal length,
// the centres) to what only the whole shot and other starts tell (all the tracks, the
// starts' agreement).
#pragma once

#include <cstddef>
#include <limits>
#include <optional>

#include "tracking/maps/solve_verdict.h"

// ---- the limits, each a clear no

// The share of the path's cameras whose metric resection may fail (they leave the path).
inline constexpr double kMostUndetermined = 0.1;
// The share of the valid points a stage may find behind the cameras.
inline constexpr double kBulkRemoved = 0.25;
// The share of the path's length (the root mean square of a centre's spread with the
// scale left free, SolvedPathSpread) beyond which its tracks do not fix the path: a
// clear no. On the sweep's rendered room shots (640 x 360 and 1280 x 720, 40 and 90
// frames) right paths left 0.02 to 4.3 % and so did most wrong ones (1.8 to 3.2 %, their
// centres 10 to 25 % off); a start of a 90-frame shot travelling one unit up, 28.5 % off,
// left 18.6 %. Path-traced shots with grain: 0.2 to 2.0 %. The spread is a nominal
// figure (tracker errors are correlated: a right path's largest centre error reached 14
// times it), so it tells a path the tracks fix from one they do not, not a slightly
// wrong path from a right one.
inline constexpr double kMostPathSpread = 0.08;
// The focal-length search's profile spread (FocalSpread) beyond which the frames do not
// determine the focal length: a clear no. The spread is a nominal figure and a loose one
// (tracker errors are correlated; a right path's field of view was off by 0.2 to 9 times
// its spread), so it cannot tell a slightly wrong path from a right one: on rendered
// shots right paths left up to 0.31 % (room pans, 640 x 360, 40 frames) and 0.97 % (free
// motion, 480 x 270, 20 frames), wrong free paths (the field of view 4 to 22 % off, or
// the centres 21 to 25 % of the path) 0.46 to 0.59 %, others 0.09 to 0.32 %. A view
// nearly affine (the synthetic scene from afar) leaves 3.6 %, a profile that does not
// rise infinity.
// The same limit holds the spread the solved path's curvature gives its focal length
// (SolvedPathSpread), which sees every camera and point rather than the search's trial
// frames: right paths exported at exit code 0 left up to 0.38 % on the sweep's room
// shots and 0.63 % on path-traced pans, dollies and handheld shots; two path-traced pans
// whose search had found a spread of 0.2 and 0.9 % left 2.2 % (travelling 0.035 of the
// depth, the field of view 25 % off) and one that does not rise (0.01 of the depth with
// grain, 9 % off).
// It holds too the solved path's focal spread read off its own residuals, each track's
// taken together (SolvedPathSpread's focal_by_track): a tracker's errors drift along a
// track, so the nominal spread counts one error many times. Through a long lens (2000
// px) paths whose field of view lay 3 to 21 % off left a nominal 0.48 to 1.35 %, no more
// than right ones, but 1.04 to 3.08 % by track (a path-traced dolly 3.3 % off: 4.69 %);
// a path from the right minimum was off by at most 3.3 times its spread by track, most
// by less than 2, so beyond 1.5 % a field of view 3 % off lies within two spreads and
// the tracks cannot vouch for it. Right paths exported at exit code 0 left 0.04 to
// 0.95 % at 1000 px and up to 0.35 % at 500 px, path-traced ones 1.04 % (handheld) and
// 1.45 % (a pan travelling 0.01 of the depth); through the long lens 0.32 to 3.06 %, the
// 11 beyond the limit 0.1 to 2.8 % off, and of its 13 wrong paths at exit code 0 three
// stay (1.04 to 1.48 %, 3.1 to 3.9 % off). The generated free-motion shot, which turns
// only 3 to 6 degrees, fixes its focal length only to 1.6 to 2.5 % at 640 x 360 (its
// focal length up to 3.4 % off) and 2.3 to 3.7 % at 480 x 270 (up to 4.5 % off).
inline constexpr double kMaxFocalSpread = 0.015;
// A wrong minimum can fit the points it kept and drop the rest: a path-traced 640 x 360
// pan travelling 0.07 of its depth sideways kept a path at 0.075 px, the field of view
// 56 % wide, that explained 87 % of all the tracks (the true cameras 100 %). Right paths
// the other signals let stand explain 98 % and more on the sweep's shots, 99.9 % on
// path-traced ones, with grain or without.
inline constexpr double kLeastPathShare = 0.95;
// A path that explains less than kLeastPathShare of all the tracks' observations with a
// mean error over them beyond kMostSupportGap times its RMSE fits the points it kept and
// leaves the rest far off. Two starts of a 90-frame shot travelling three units sideways
// agreed on a path 11 % of its length off that explained 87.5 %, its mean 4.4 times its
// RMSE. A tracker's drift leaves fewer observations explained without that gap: right
// paths tracked without the consistency check explained 94.6 to 97.4 % with 1.0 to 1.7
// times their RMSE; others leave 1.25 times (a mean length over a deviation per
// coordinate) to 1.31.
inline constexpr double kMostSupportGap = 2.5;
// Two paths are one where every frame's axis lies within kSamePathDegrees and its focal
// length within kSamePathFocal (relative) in both (frames outside either are skipped).
inline constexpr double kSamePathDegrees = 2.0;
inline constexpr double kSamePathFocal = 0.03;
// The whole-shot search always tries this many starts; fewer that stood, no two of them
// confirming each other, leave the one kept unconfirmed (FeatureMapMove::kRelaxedAttempts
// says how the count was chosen).
inline constexpr size_t kSettledAttempts = 3;

// What a free-motion solve measured of its path. A measure no stage took is none; a
// measure taken but not a number (a spread the tracks leave infinite) lies beyond its
// limit, except the focal-length search's, which is NaN where no search ran.
struct PathMeasures {
  // An adjustment made the error worse or left cameras far astray, or the refinement ran
  // out without reaching a minimum: what failed, the first one; null where none did.
  const char* adjustment_failed = nullptr;
  // The share of the path's cameras whose metric resection failed.
  std::optional<double> failed_resections;
  // The share of the valid points a stage found behind the cameras.
  std::optional<double> points_behind;
  // The path's RMSE (pixels) and the point update's largest error it is held to.
  std::optional<double> rmse;
  double largest_point_error = 0.0;
  // The focal-length search's profile spread (relative); NaN where none ran.
  double focal_search_spread = std::numeric_limits<double>::quiet_NaN();
  // SolvedPathSpread: the centres' spread over the path's length, and, where one focal
  // length for the shot is estimated, its focal length's (nominal, and by track); the
  // refinement measures them afresh on the path it leaves.
  std::optional<double> centre_spread;
  std::optional<double> focal_spread, focal_spread_by_track;
  // How much of all the tracks the path explains (PathSupport::Share), their mean error
  // (pixels) and the path's RMSE when it was measured; none where no observation measures
  // it.
  std::optional<double> explained_share;
  double support_mean_error = 0.0, support_rmse = 0.0;
  // The whole-shot search's kept start against the others that explain the tracks alike:
  // the first that lies on another path, its largest angle (degrees) and focal length
  // apart (relative); none where all agree or none was searched.
  struct Difference {
    double degrees = 0.0;
    double focal = 0.0;
  };
  std::optional<Difference> starts_apart;
  // How many of the whole-shot search's starts stood, and whether two of them confirm
  // each other; none where no search kept a start.
  std::optional<double> starts_stood;
  bool starts_confirmed = false;
  // A reopened path no track of its project measures.
  bool unmeasured = false;

  // Keeps the worse of what was measured before and value (larger is worse; not a number
  // is worst).
  static void Worse(std::optional<double>& kept, double value);
};

// Whether two paths apart by difference are one (kSamePathDegrees, kSamePathFocal).
bool SamePathDifference(double degrees, double focal);

// Whether a path's own measures fix its focal length: it measured at least one focal spread
// and every one it measured lies within kMaxFocalSpread.
bool FocalLengthFixed(const PathMeasures& measures);

// The verdict of a free-motion path from its measures: kFreeMotion where every measure lies
// within its limit, else kUndetermined with the first doubt in this order and its figure:
// unmeasured, adjustment failed (cameras it threw astray leave points behind them too),
// resections failed, points behind, RMSE beyond the largest error of a point, the focal-length
// search's spread, the centres' spread, the focal length's spread, the tracks unexplained, the
// starts apart, the start unconfirmed.
Verdict JudgePath(const PathMeasures& measures);

// A doubt's reason as the log says it ("the frames do not determine its focal length").
const char* PathDoubtReason(PathDoubt doubt);

// The limit a doubt's figure in unit is held to where it is the same for every shot, in
// that unit (VerdictFigure's): what the words of a doubt whose figure was not kept name.
// NaN for a limit that depends on the shot or its settings, or none.
double FixedDoubtLimit(PathDoubt doubt, FigureUnit unit);
