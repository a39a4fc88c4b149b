/*
 * Turns the measures recorded during a solve into one verdict, and supplies the words and the
 * fixed limit that belong to a doubt. Worse folds repeated readings into one value; JudgePath then
 * tests the readings in sequence and returns at the first doubt. No function here keeps state. An
 * absent reading, a NaN and a number mean different things, which the small predicates settle.
 * FixedDoubtLimit repeats JudgePath's pairing of doubts with limits, so the two must change
 * together.
 */
#include "tracking/maps/path_judge.h"

#include <cmath>

// The first reading is kept whatever it is, and a NaN once kept stays. Readings of 0.02, 0.05,
// 0.03 leave 0.05; a NaN after them replaces it, and no later number can.
void PathMeasures::Worse(std::optional<double>& kept, double value) {
  if (!kept || std::isnan(value) || (!std::isnan(*kept) && value > *kept)) kept = value;
}

bool SamePathDifference(double degrees, double focal) {
  return degrees <= kSamePathDegrees && focal <= kSamePathFocal;
}

namespace {

// A measure taken and beyond limit (not a number is beyond any).
bool Beyond(const std::optional<double>& measure, double limit) {
  // The negated <= is what makes a NaN count as beyond; a plain > would let it pass. A value equal
  // to the limit is within it, and an absent measure is never beyond.
  return measure && !(*measure <= limit);
}

// The figure, where it is a number.
std::optional<VerdictFigure> Figure(VerdictFigure figure) {
  // Only the figure is dropped here: a doubt raised by a NaN or infinite measure still stands,
  // without a number to show.
  return figure.Finite() ? std::optional(figure) : std::nullopt;
}

Verdict Doubted(PathDoubt doubt, std::optional<VerdictFigure> figure = std::nullopt) {
  return {SolveVerdict::kUndetermined, doubt, figure ? Figure(*figure) : std::nullopt};
}

// The focal-length search's profile spread beyond its limit; no search ran where it is not
// a number, which is no doubt.
bool FocalSearchBeyond(const PathMeasures& m) {
  // Here the plain > matters: it is false for NaN, so a search that never ran raises nothing,
  // while an infinite spread does.
  return m.focal_search_spread > kMaxFocalSpread;
}

// The solved path's focal spread, nominal or by track, beyond the limit.
bool FocalSpreadBeyond(const PathMeasures& m) {
  return Beyond(m.focal_spread, kMaxFocalSpread) ||
         Beyond(m.focal_spread_by_track, kMaxFocalSpread);
}

}  // namespace

bool FocalLengthFixed(const PathMeasures& m) {
  // Without this test a path with no focal measure at all would pass both checks below and count
  // as fixed.
  const bool measured =
      !std::isnan(m.focal_search_spread) || m.focal_spread || m.focal_spread_by_track;
  return measured && !FocalSearchBeyond(m) && !FocalSpreadBeyond(m);
}

Verdict JudgePath(const PathMeasures& m) {
  if (m.unmeasured) return Doubted(PathDoubt::kUnmeasured);
  // Cameras an adjustment threw astray also leave points behind them and a large RMSE: the
  // cause is named first.
  if (m.adjustment_failed) return Doubted(PathDoubt::kAdjustmentFailed);
  if (Beyond(m.failed_resections, kMostUndetermined)) {
    return Doubted(PathDoubt::kResectionFailed,
                   VerdictFigure::Share(*m.failed_resections, kMostUndetermined));
  }
  if (Beyond(m.points_behind, kBulkRemoved)) {
    return Doubted(PathDoubt::kPointsRemoved, VerdictFigure::Share(*m.points_behind, kBulkRemoved));
  }
  // This limit comes with the measures and starts at 0, so any positive RMSE is beyond it unless
  // largest_point_error is set as well.
  if (Beyond(m.rmse, m.largest_point_error)) {
    return Doubted(PathDoubt::kRmseBeyondLimit,
                   VerdictFigure::Pixels(*m.rmse, m.largest_point_error));
  }
  if (FocalSearchBeyond(m)) {
    return Doubted(PathDoubt::kFocalUndetermined,
                   VerdictFigure::Share(m.focal_search_spread, kMaxFocalSpread));
  }
  if (Beyond(m.centre_spread, kMostPathSpread)) {
    return Doubted(PathDoubt::kPathUndetermined,
                   VerdictFigure::Share(*m.centre_spread, kMostPathSpread));
  }
  if (FocalSpreadBeyond(m)) {
    // The figure is a spread measured beyond the limit, the nominal one where both are.
    const auto beyond = [](const std::optional<double>& focal) {
      // With an infinite nominal spread and 0.02 by track, the figure is 0.02; with 0.01 by track
      // neither qualifies, and the doubt goes out without a figure.
      return focal && std::isfinite(*focal) && *focal > kMaxFocalSpread;
    };
    const double focal = beyond(m.focal_spread)            ? *m.focal_spread
                         : beyond(m.focal_spread_by_track) ? *m.focal_spread_by_track
                                                           : std::nan("");
    return Doubted(PathDoubt::kFocalUndetermined, VerdictFigure::Share(focal, kMaxFocalSpread));
  }
  // Both conditions must hold. At a share of 0.90 and a support RMSE of 0.5 px, a mean error of
  // 1.2 px passes and 1.3 px is doubted, the bound being 1.25. Multiplying avoids dividing by a
  // zero RMSE.
  if (m.explained_share && *m.explained_share < kLeastPathShare &&
      m.support_mean_error > kMostSupportGap * m.support_rmse) {
    return Doubted(PathDoubt::kTracksUnexplained,
                   VerdictFigure::Share(*m.explained_share, kLeastPathShare));
  }
  if (m.starts_apart && !SamePathDifference(m.starts_apart->degrees, m.starts_apart->focal)) {
    // Their views where those part them, else their focal lengths.
    return Doubted(PathDoubt::kStartsDisagree,
                   m.starts_apart->degrees > kSamePathDegrees
                       ? VerdictFigure::Degrees(m.starts_apart->degrees, kSamePathDegrees)
                       : VerdictFigure::Share(m.starts_apart->focal, kSamePathFocal));
  }
  // Two starts that stood without confirming each other are doubted; three are not, even
  // unconfirmed.
  if (m.starts_stood && *m.starts_stood < double(kSettledAttempts) && !m.starts_confirmed) {
    return Doubted(PathDoubt::kStartUnconfirmed,
                   VerdictFigure::Starts(*m.starts_stood, double(kSettledAttempts)));
  }
  return {SolveVerdict::kFreeMotion, PathDoubt::kNone};
}

const char* PathDoubtReason(PathDoubt doubt) {
  switch (doubt) {
    case PathDoubt::kNone:
      return "nothing doubts it";
    case PathDoubt::kAdjustmentFailed:
      return "an adjustment failed";
    case PathDoubt::kResectionFailed:
      return "the resection of many cameras failed";
    case PathDoubt::kRmseBeyondLimit:
      return "its RMSE lies beyond the largest error of a point";
    case PathDoubt::kPointsRemoved:
      return "a large share of its points lie behind the cameras";
    case PathDoubt::kStartsDisagree:
      return "two starts explain the tracks alike with different paths";
    case PathDoubt::kFocalUndetermined:
      return "the frames do not determine its focal length";
    case PathDoubt::kTracksUnexplained:
      return "it leaves many of all the tracks far unexplained";
    case PathDoubt::kZoomOrTravel:
      return "its turn zooms as a camera travelling along its view";
    case PathDoubt::kPathUndetermined:
      return "its tracks fix its centres only loosely";
    case PathDoubt::kStartUnconfirmed:
      return "no second start came to the same path";
    case PathDoubt::kTracksDrift:
      return "its turn leaves neighbouring tracks drifting alike";
    case PathDoubt::kUnmeasured:
      return "no track measures it";
  }
  // Reached only by a value outside the cases above; callers get an empty string, never null.
  return "";
}

// A limit is given only in a unit that JudgePath uses for that doubt; any other pairing yields
// NaN.
double FixedDoubtLimit(PathDoubt doubt, FigureUnit unit) {
  // Shares as VerdictFigure::Share gives them, in percent.
  const bool percent = unit == FigureUnit::kPercent;
  switch (doubt) {
    case PathDoubt::kResectionFailed:
      if (percent) return 100.0 * kMostUndetermined;
      break;
    case PathDoubt::kPointsRemoved:
      if (percent) return 100.0 * kBulkRemoved;
      break;
    case PathDoubt::kFocalUndetermined:
      if (percent) return 100.0 * kMaxFocalSpread;
      break;
    // Unlike its neighbours this is a lower bound: the doubt arises below 95 percent.
    case PathDoubt::kTracksUnexplained:
      if (percent) return 100.0 * kLeastPathShare;
      break;
    case PathDoubt::kPathUndetermined:
      if (percent) return 100.0 * kMostPathSpread;
      break;
    case PathDoubt::kStartsDisagree:
      if (percent) return 100.0 * kSamePathFocal;
      if (unit == FigureUnit::kDegrees) return kSamePathDegrees;
      break;
    case PathDoubt::kStartUnconfirmed:
      if (unit == FigureUnit::kStarts) return double(kSettledAttempts);
      break;
    default:
      break;
  }
  return std::nan("");
}
