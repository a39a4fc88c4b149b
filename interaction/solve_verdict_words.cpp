/*
 * Builds the sentences that tell how a solve ended, each as a text with numbered places (%1, %2)
 * and the arguments that fill them, so that a catalogue can translate the text before the figures
 * go in; English() fills the untranslated one. A verdict's figure passes one gate, MeasureOf, then
 * gets its digits from AppendFigureAndLimit and DecimalArguments; where no usable figure is kept,
 * the sentence falls back to words with the limit alone or with no figure of the doubt. The
 * functions share no state and can be called in any order. What they do share is a contract: the
 * order and count of the arguments must match the places of each text that can be returned with
 * them. Changing one text or one argument list therefore means checking its sibling variants and
 * their translations too.
 */
#include "interaction/solve_verdict_words.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include "tracking/maps/path_judge.h"

// Marks a text for the window's catalogue (its tool finds the texts by this name); it
// leaves the text as it is.
#define QT_TRANSLATE_NOOP(context, text) text

namespace uic {

// Fills the places in rising order, the first argument into %1. A place is a percent sign with its
// number directly behind it, so the lone sign in "%1.%2 % of its cameras" stays: with "7" and "5"
// this reads "7.5 % of its cameras". The texts here go no higher than %5; a text with ten places
// would not work, since the search for %1 also finds the start of %10.
std::string WordedSentence::English() const {
  // A sentence without a text gives an empty string; building a std::string from a null pointer
  // would be undefined.
  if (text == nullptr) return std::string();
  std::string english = text;
  for (size_t n = 0; n < arguments.size(); ++n) {
    const std::string place = "%" + std::to_string(n + 1);
    // The search goes on behind the inserted argument, so an argument that holds its own place,
    // such as "%1" for %1, is not replaced again without end. An empty argument leaves the
    // position where it is, and the loop still ends because the place itself is gone.
    for (size_t at = english.find(place); at != std::string::npos;
         at = english.find(place, at + arguments[n].size())) {
      english.replace(at, place.size(), arguments[n]);
    }
  }
  return english;
}

// Splits a rounded value at its decimal point into two arguments, for texts that write a figure as
// "%1.%2": 0.2249 at two decimals gives "0" and "22". The text, not this function, thus decides
// what stands between the two parts. The sign of a negative value stays with the first part.
std::vector<std::string> DecimalArguments(double value, int decimals) {
  char digits[64];
  // std::to_chars ignores the locale, so the mark searched for below is a point on every system.
  // The result code is not looked at: the buffer has to be large enough. The callers here ask for
  // at most six decimals, which leaves 56 digits before the point beside a sign.
  const auto end =
      std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, decimals).ptr;
  const std::string figure(digits, end);
  const size_t point = figure.find('.');
  // No decimals asked for means no point in the digits. The second part is then empty but still
  // there, so callers can index both parts.
  if (point == std::string::npos) return {figure, std::string()};
  return {figure.substr(0, point), figure.substr(point + 1)};
}

// Takes no arguments, as it speaks of the whole shot. Where only some frames are rotation-only,
// RotationOnlyFramesSentence is the one to use, since this text says that every camera stays at
// one position.
WordedSentence RotationOnlySentence() {
  return {QT_TRANSLATE_NOOP("SolveVerdictWords",
                            "the result is rotation-only: no two frames had enough parallax for "
                            "a free-motion solve, so the exports hold the pure-rotation (tripod) "
                            "solve: every camera stays at one position and only turns and zooms"),
          {}};
}

// The caller must set one to agree with frames; the list is put in as it comes and not counted.
// Singular and plural are two whole texts rather than one text with swapped words, because the
// catalogue's tool collects complete literals and other languages inflect more than the noun.
WordedSentence RotationOnlyFramesSentence(const std::string& frames, bool one) {
  return {one ? QT_TRANSLATE_NOOP("SolveVerdictWords",
                                  "frame %1 is rotation-only: it had too little parallax to the "
                                  "other frames for a free-motion solve, so the exports hold the "
                                  "pure-rotation (tripod) solve for it: its camera stays at one "
                                  "position and only turns and zooms")
              : QT_TRANSLATE_NOOP("SolveVerdictWords",
                                  "frames %1 are rotation-only: no two of them had enough "
                                  "parallax for a free-motion solve, so the exports hold the "
                                  "pure-rotation (tripod) solve for them: their cameras stay at "
                                  "one position and only turn and zoom"),
          {frames}};
}

namespace {

// Where the figure of a verdict is to be read: its measure in a unit its words say.
std::optional<VerdictFigure> MeasureOf(const Verdict& verdict) {
  // A figure in a unit the verdict's words do not name is treated like no figure at all: degrees
  // put into a text that says "px" would be a false statement. Callers therefore need only test
  // the optional to choose between their measured and unmeasured texts.
  if (!verdict.measure || !VerdictTakesUnit(verdict, verdict.measure->unit)) return std::nullopt;
  return verdict.measure;
}

// A figure's digits at decimals.
std::string Digits(double value, int decimals) {
  // Serves only to compare how two values would read. With no decimals both sides end in a bare
  // point, which does not change the comparison.
  const std::vector<std::string> parts = DecimalArguments(value, decimals);
  return parts[0] + "." + parts[1];
}

// The fewest decimals, at least least, that show value as it is, but no more than two
// where least is fewer: a limit such as 0.15 % shows whole, a limit the shot's frames
// scale shows to the unit's least decimals.
int DecimalsOf(double value, int least) {
  // Traced for a limit of 0.15 with least 1: one decimal would show 0.2, which is off, so the
  // result is 2. A limit of 1.5 stops at 1. With least 3, as for pixels, the loop does not run and
  // the result is 3.
  int decimals = least;
  // The last candidate is taken without a test, so a limit that needs more decimals, such as
  // 7.6832, is shown rounded, as 7.68.
  for (; decimals < std::max(least, 2); ++decimals) {
    const double scale = std::pow(10.0, decimals);
    // The tolerance is needed because most decimal fractions have no exact binary form, so a
    // strict comparison could miss a match. It grows with values above 1, as their rounding error
    // does.
    if (std::fabs(std::round(value * scale) / scale - value) <= 1e-9 * std::fmax(1.0, value)) {
      break;
    }
  }
  return decimals;
}

// Appends a figure and its limit, "%n.%n+1" each: the limit with the decimals that show it
// (DecimalsOf), the figure with as many, and more where it would read as the limit.
void AppendFigureAndLimit(std::vector<std::string>& arguments, const VerdictFigure& measure,
                          int least) {
  // The limit sets the precision for both numbers, so that a reader compares like with like.
  const int decimals = DecimalsOf(measure.limit, least);
  int figure_decimals = decimals;
  // Keeps a sentence from saying "0.250 px, more than the 0.250 px". A figure of 0.2502 against
  // 0.25 reads the same at three decimals, so it gets a fourth: "0.2502 px, more than the 0.250
  // px". A figure equal to its limit is left alone, since no number of decimals would part them,
  // and three extra decimals are the most that are tried.
  while (figure_decimals < decimals + 3 && measure.figure != measure.limit &&
         Digits(measure.figure, figure_decimals) == Digits(measure.limit, figure_decimals)) {
    ++figure_decimals;
  }
  // Appends two parts for the figure, then two for the limit. They follow whatever the list holds
  // already, so a caller that puts the frames in first moves the four places from %1 to %4 up to
  // %2 to %5.
  for (std::string& part : DecimalArguments(measure.figure, figure_decimals)) {
    arguments.push_back(std::move(part));
  }
  for (std::string& part : DecimalArguments(measure.limit, decimals)) {
    arguments.push_back(std::move(part));
  }
}

// The decimals of each unit's figures where no more are needed.
int LeastDecimals(FigureUnit unit) {
  // Has no default label, so a compiler that warns of unhandled enumerators points here when a
  // unit is added. Percent and degrees leave the switch for the common value below.
  switch (unit) {
    case FigureUnit::kPixels:
      return 3;
    case FigureUnit::kStarts:
      // Starts are counted, so they have no fraction; this also makes the second part from
      // DecimalArguments empty.
      return 0;
    case FigureUnit::kPercent:
    case FigureUnit::kDegrees:
      break;
  }
  return 1;
}

// Gives exactly four arguments, for "%1.%2" and "%3.%4". A count of starts must not come this way:
// its two fractions would be empty strings that still take up %2 and %4.
std::vector<std::string> FigureArguments(const VerdictFigure& measure) {
  std::vector<std::string> arguments;
  AppendFigureAndLimit(arguments, measure, LeastDecimals(measure.unit));
  return arguments;
}

// The arguments of a sentence that names a doubt's limit alone (its figure not kept).
std::vector<std::string> LimitArguments(PathDoubt doubt, FigureUnit unit) {
  // Gives two arguments, for "%1.%2". It suits only doubts whose limit is fixed; where the limit
  // hangs on the tracker's setting, the frame size or the tracks compared, UndeterminedSentence
  // does not call it.
  const double limit = FixedDoubtLimit(doubt, unit);
  return DecimalArguments(limit, DecimalsOf(limit, LeastDecimals(unit)));
}

// A count of starts, as a whole number.
std::string Count(double value) {
  // Drops the empty fraction, so that a count fills a single place: 2.0 gives "2".
  return DecimalArguments(value, 0)[0];
}

}  // namespace

// Chooses by three questions: whether free-motion solves were tried (searched), whether the
// sentence is about named frames or the whole shot, and whether the figure and its limit are
// known. An empty frames means the whole shot, and one is then ignored. The rmse is used only
// where the verdict has no figure its words can say.
WordedSentence NoFitSentence(const Verdict& verdict, double rmse, bool searched,
                             const std::string& frames, bool one) {
  // The figure judged against the limit where the verdict keeps them, else the RMSE the
  // summary names with the words of the limit alone.
  const std::optional<VerdictFigure> measure = MeasureOf(verdict);
  // Laid out once for all the texts below. With frames "3-7", a figure of 0.61 and a limit of 0.25
  // it holds "3-7", "0", "610", "0", "250", which is why texts with frames start their figures at
  // %2 and the others at %1. Without a measure the last two are missing, and the texts chosen then
  // name no limit.
  std::vector<std::string> figure;
  if (!frames.empty()) figure.push_back(frames);
  if (measure) {
    AppendFigureAndLimit(figure, *measure, LeastDecimals(FigureUnit::kPixels));
  } else {
    // Three decimals, as many as a measured pixel figure gets at least, so both kinds of sentence
    // show the RMSE alike.
    for (std::string& part : DecimalArguments(rmse, 3)) figure.push_back(std::move(part));
  }
  // Without a search the texts must not claim that free-motion solves failed, so they name only
  // the pure-rotation solve.
  if (!searched) {
    if (frames.empty()) {
      return {measure ? QT_TRANSLATE_NOOP("SolveVerdictWords",
                                          "the camera moved, but no camera path was found that "
                                          "fits the tracks: the pure-rotation (tripod) solve "
                                          "leaves an RMSE of %1.%2 px, more than the %3.%4 px a "
                                          "camera that only turns leaves; the exports hold that "
                                          "solve, every camera at one position, which is not the "
                                          "camera's path")
                      : QT_TRANSLATE_NOOP("SolveVerdictWords",
                                          "the camera moved, but no camera path was found that "
                                          "fits the tracks: the pure-rotation (tripod) solve "
                                          "leaves an RMSE of %1.%2 px, more than a camera that "
                                          "only turns leaves; the exports hold that solve, every "
                                          "camera at one position, which is not the camera's "
                                          "path"),
              figure};
    }
    // A single frame is not answered here but falls through to the text for one frame further
    // down. That text mentions no search, so it is true whether or not one was made.
    if (!one) {
      return {measure ? QT_TRANSLATE_NOOP("SolveVerdictWords",
                                          "the camera moved, but no camera path was found that "
                                          "fits the tracks of frames %1: the pure-rotation "
                                          "(tripod) solve leaves an RMSE of %2.%3 px there, more "
                                          "than the %4.%5 px a camera that only turns leaves; the "
                                          "exports hold that solve for those frames, their "
                                          "cameras at one position, which is not the camera's "
                                          "path")
                      : QT_TRANSLATE_NOOP("SolveVerdictWords",
                                          "the camera moved, but no camera path was found that "
                                          "fits the tracks of frames %1: the pure-rotation "
                                          "(tripod) solve leaves an RMSE of %2.%3 px there, more "
                                          "than a camera that only turns leaves; the exports "
                                          "hold that solve for those frames, their cameras at "
                                          "one position, which is not the camera's path"),
              figure};
    }
  }
  // Reached with searched set, or for a single frame without a search; the latter has a non-empty
  // frames and passes by this branch.
  if (frames.empty()) {
    return {measure ? QT_TRANSLATE_NOOP("SolveVerdictWords",
                                        "the camera moved, but no camera path was found that "
                                        "fits the tracks: no free-motion solve from any two "
                                        "frames of the shot explains them, and the pure-rotation "
                                        "(tripod) solve leaves an RMSE of %1.%2 px, more than the "
                                        "%3.%4 px a camera that only turns leaves; the exports "
                                        "hold that solve, every camera at one position, which is "
                                        "not the camera's path")
                    : QT_TRANSLATE_NOOP("SolveVerdictWords",
                                        "the camera moved, but no camera path was found that "
                                        "fits the tracks: no free-motion solve from any two "
                                        "frames of the shot explains them, and the pure-rotation "
                                        "(tripod) solve leaves an RMSE of %1.%2 px, more than a "
                                        "camera that only turns leaves; the exports hold that "
                                        "solve, every camera at one position, which is not the "
                                        "camera's path"),
            figure};
  }
  // The other frames hold other cameras (an earlier reconstruction that may travel, the
  // placeholder): the sentence speaks of the solve's frames alone.
  if (one) {
    // Unlike the others, this text does not say that the camera moved, nor does it speak of pairs
    // of frames, as it is about one frame only.
    return {measure ? QT_TRANSLATE_NOOP("SolveVerdictWords",
                                        "no camera path was found that fits the tracks of frame "
                                        "%1: the pure-rotation (tripod) solve leaves an RMSE of "
                                        "%2.%3 px there, more than the %4.%5 px a camera that "
                                        "only turns leaves; the exports hold that solve for it, "
                                        "which is not the camera's path")
                    : QT_TRANSLATE_NOOP("SolveVerdictWords",
                                        "no camera path was found that fits the tracks of frame "
                                        "%1: the pure-rotation (tripod) solve leaves an RMSE of "
                                        "%2.%3 px there, more than a camera that only turns "
                                        "leaves; the exports hold that solve for it, which is "
                                        "not the camera's path"),
            figure};
  }
  // What is left is a searched run with several named frames, the one case that may say no two of
  // them gave a path.
  return {measure ? QT_TRANSLATE_NOOP("SolveVerdictWords",
                                      "the camera moved, but no camera path was found that fits "
                                      "the tracks of frames %1: no free-motion solve from any two "
                                      "of them explains them, and the pure-rotation (tripod) "
                                      "solve leaves an RMSE of %2.%3 px there, more than the "
                                      "%4.%5 px a camera that only turns leaves; the exports hold "
                                      "that solve for those frames, their cameras at one "
                                      "position, which is not the camera's path")
                  : QT_TRANSLATE_NOOP("SolveVerdictWords",
                                      "the camera moved, but no camera path was found that fits "
                                      "the tracks of frames %1: no free-motion solve from any two "
                                      "of them explains them, and the pure-rotation (tripod) "
                                      "solve leaves an RMSE of %2.%3 px there, more than a camera "
                                      "that only turns leaves; the exports hold that solve for "
                                      "those frames, their cameras at one position, which is not "
                                      "the camera's path"),
          figure};
}

// The two focal-length cases take the same four arguments and differ only in what they call
// undetermined: with a given focal length the path alone, otherwise both, with the warning that
// the RMSE says nothing of them.
WordedSentence HardlyMovedSentence(double motion_px, double limit_px, bool focal_given) {
  std::vector<std::string> figures;
  // Asks for one decimal instead of the three pixels get elsewhere, as these are motions across
  // the shot and not errors. The figure lies below the limit here, and the rule against equal
  // readings still helps: 7.98 against 8 would read as 8.0 twice, so the sentence says "7.98 px,
  // less than the 8.0 px".
  AppendFigureAndLimit(figures, VerdictFigure{motion_px, limit_px, FigureUnit::kPixels}, 1);
  return {focal_given ? QT_TRANSLATE_NOOP("SolveVerdictWords",
                                          "the camera hardly moved (its tracks move %1.%2 px over "
                                          "the shot, less than the %3.%4 px a solve of its kind "
                                          "needs to tell the path from the frames): the frames "
                                          "do not determine the camera's path; the focal length "
                                          "is the one given")
                      : QT_TRANSLATE_NOOP("SolveVerdictWords",
                                          "the camera hardly moved (its tracks move %1.%2 px over "
                                          "the shot, less than the %3.%4 px a solve of its kind "
                                          "needs to tell the focal length and the path from the "
                                          "frames): the frames determine neither the focal "
                                          "length nor the camera's path, and the RMSE says "
                                          "nothing of them: the exports hold a guess"),
          figures};
}

// Words the break by its kind, but only once something was found in the frame. Numbers go in as
// found before tracked, in the order the texts say them: 3 of 40 features gives the frame, "3",
// "40".
WordedSentence TrackBreakSentence(const TrackBreak& at, const std::string& frame) {
  const std::string tracked = std::to_string(at.tracked), found = std::to_string(at.found);
  // Nothing found: whatever stopped the reconstruction, the words need say no more.
  if (at.found == 0) {
    // Here %2 is the tracked count, not the found one as in the texts below, since "none" already
    // says the zero.
    return {QT_TRANSLATE_NOOP("SolveVerdictWords",
                              "the tracks broke off at frame %1: none of the %2 features tracked "
                              "into it from the frame before is found in it, so the "
                              "reconstruction started again after it, and the solved path does "
                              "not reach across it"),
            {frame, tracked}};
  }
  switch (at.kind) {
    // The share of a tenth is written into the text, not passed as an argument. If the
    // reconstruction's threshold changes, this text and its translations have to change with it.
    case TrackBreakKind::kTracksLost:
      return {QT_TRANSLATE_NOOP("SolveVerdictWords",
                                "the tracks broke off at frame %1: only %2 of the %3 features "
                                "tracked into it from the frame before are found in it, fewer "
                                "than the tenth the reconstruction needs to go on, so it started "
                                "again after that frame, and the solved path does not reach "
                                "across it"),
              {frame, found, tracked}};
    // The only kind that reads at.needed, which fills %4; for the others its value does not
    // matter.
    case TrackBreakKind::kTooFewLinks:
      return {QT_TRANSLATE_NOOP("SolveVerdictWords",
                                "the tracks broke off at frame %1: only %2 of the %3 features "
                                "tracked into it from the frame before are found in it, fewer "
                                "than the %4 a frame needs to join the camera path, so the "
                                "reconstruction started again after that frame, and the solved "
                                "path does not reach across it"),
              {frame, found, tracked, std::to_string(at.needed)}};
    case TrackBreakKind::kCameraNotPlaced:
      return {QT_TRANSLATE_NOOP("SolveVerdictWords",
                                "the tracks broke off at frame %1: its camera could not be "
                                "placed from the %2 of the %3 features tracked into it from the "
                                "frame before that are found in it, so the reconstruction started "
                                "again after that frame, and the solved path does not reach "
                                "across it"),
              {frame, found, tracked}};
    // No reason can be named for this kind, so it takes the general text behind the switch, which
    // gives the counts without a cause.
    case TrackBreakKind::kStageFailed:
      break;
  }
  return {QT_TRANSLATE_NOOP("SolveVerdictWords",
                            "the tracks broke off at frame %1: the reconstruction could not go "
                            "on from the %2 of the %3 features tracked into it from the frame "
                            "before that are found in it, so it started again after that frame, "
                            "and the solved path does not reach across it"),
          {frame, found, tracked}};
}

// Words the doubt alone; verdict.verdict is not tested here, so the caller has to come with an
// undetermined verdict. Each doubt has a text with the figure where one is kept. What the fallback
// can say depends on whether the limit is known without the run: a fixed limit is named, one that
// varies with the shot or the settings is not.
WordedSentence UndeterminedSentence(const Verdict& verdict, double rmse) {
  const std::optional<VerdictFigure> measure = MeasureOf(verdict);
  // A sentence that names the figure and its limit where the verdict keeps them, else one
  // that names the limit alone.
  const auto said = [&](FigureUnit unit, const char* measured, const char* unmeasured) {
    // The measured text must have four places and the unmeasured one two, as the helpers deliver
    // that many. The unit matters only for the second, where it picks the limit and its decimals;
    // a kept figure brings its own.
    if (measure) return WordedSentence{measured, FigureArguments(*measure)};
    return WordedSentence{unmeasured, LimitArguments(verdict.doubt, unit)};
  };
  switch (verdict.doubt) {
    case PathDoubt::kAdjustmentFailed:
      return {QT_TRANSLATE_NOOP("SolveVerdictWords",
                                "the exports hold a camera path, but the solve cannot vouch for "
                                "it: its last adjustment, which fits all cameras and points to "
                                "the tracks together, failed, so the path may be far from the "
                                "camera's"),
              {}};
    // A percent figure of 7.46 against a limit of 5 reads "7.5 %, more than the 5.0 %", as both
    // get the one decimal that shows the limit.
    case PathDoubt::kResectionFailed:
      return said(FigureUnit::kPercent,
                  QT_TRANSLATE_NOOP("SolveVerdictWords",
                                    "the exports hold a camera path, but the solve cannot vouch "
                                    "for it: %1.%2 % of its cameras could not be placed from the "
                                    "points they see, more than the %3.%4 % a path the solve "
                                    "vouches for may leave out, so the path may be wrong from "
                                    "there on"),
                  QT_TRANSLATE_NOOP("SolveVerdictWords",
                                    "the exports hold a camera path, but the solve cannot vouch "
                                    "for it: more than %1.%2 % of its cameras could not be placed "
                                    "from the points they see, so the path may be wrong from "
                                    "there on"));
    case PathDoubt::kRmseBeyondLimit:
      // The limit is the tracker's setting, not kept apart from the figure.
      if (measure) {
        return {QT_TRANSLATE_NOOP("SolveVerdictWords",
                                  "the exports hold a camera path, but the solve cannot vouch "
                                  "for it: it leaves an RMSE of %1.%2 px, more than the %3.%4 px "
                                  "the tracker's own error leaves on a path that fits, so it may "
                                  "not be the camera's path"),
                FigureArguments(*measure)};
      }
      // The only use of the rmse passed in. The text gives that figure and leaves the limit
      // unnamed, so it has two places where the measured one has four.
      return {QT_TRANSLATE_NOOP("SolveVerdictWords",
                                "the exports hold a camera path, but the solve cannot vouch for "
                                "it: it leaves an RMSE of %1.%2 px, more than the tracker's own "
                                "error leaves on a path that fits, so it may not be the camera's "
                                "path"),
              DecimalArguments(rmse, 3)};
    case PathDoubt::kPointsRemoved:
      return said(FigureUnit::kPercent,
                  QT_TRANSLATE_NOOP("SolveVerdictWords",
                                    "the exports hold a camera path, but the solve cannot vouch "
                                    "for it: to fit, it dropped the points of %1.%2 % of its "
                                    "tracks, which lay behind the cameras, more than the %3.%4 % "
                                    "the solve vouches for, and a path that fits only the tracks "
                                    "it kept may not be the camera's"),
                  QT_TRANSLATE_NOOP("SolveVerdictWords",
                                    "the exports hold a camera path, but the solve cannot vouch "
                                    "for it: to fit, it dropped the points of more than %1.%2 % "
                                    "of its tracks, which lay behind the cameras, and a path that "
                                    "fits only the tracks it kept may not be the camera's"));
    // This doubt can be measured in two ways, and the unit of the kept figure tells which: degrees
    // for the directions the cameras look in, percent for their focal lengths. Each needs its own
    // text, since they name different things that lie apart.
    case PathDoubt::kStartsDisagree:
      if (measure && measure->unit == FigureUnit::kDegrees) {
        return {QT_TRANSLATE_NOOP("SolveVerdictWords",
                                  "the exports hold a camera path, but the solve cannot vouch "
                                  "for it: solves started from different pairs of frames explain "
                                  "the tracks alike with different paths, whose cameras look up "
                                  "to %1.%2 degrees apart, more than the %3.%4 degrees within "
                                  "which two paths are one, so the frames do not tell which one "
                                  "is the camera's"),
                FigureArguments(*measure)};
      }
      // Any unit but degrees that MeasureOf let through ends up in this percent text, so a further
      // unit for this doubt would need its own branch before it.
      if (measure) {
        return {QT_TRANSLATE_NOOP("SolveVerdictWords",
                                  "the exports hold a camera path, but the solve cannot vouch "
                                  "for it: solves started from different pairs of frames explain "
                                  "the tracks alike with different paths, whose focal lengths "
                                  "lie up to %1.%2 % apart, more than the %3.%4 % within which "
                                  "two paths are one, so the frames do not tell which one is the "
                                  "camera's"),
                FigureArguments(*measure)};
      }
      {
        // With no figure it is unknown which of the two differed, so the text names both limits:
        // the degrees must come first for %1.%2, the percent after them for %3.%4. The braces
        // around this block are needed, because the case labels below may not jump into the scope
        // of an initialised variable.
        std::vector<std::string> limits =
            LimitArguments(PathDoubt::kStartsDisagree, FigureUnit::kDegrees);
        for (std::string& part : LimitArguments(PathDoubt::kStartsDisagree, FigureUnit::kPercent)) {
          limits.push_back(std::move(part));
        }
        return {QT_TRANSLATE_NOOP("SolveVerdictWords",
                                  "the exports hold a camera path, but the solve cannot vouch "
                                  "for it: solves started from different pairs of frames explain "
                                  "the tracks alike with different paths, whose cameras look "
                                  "more than %1.%2 degrees apart or whose focal lengths lie more "
                                  "than %3.%4 % apart, so the frames do not tell which one is the "
                                  "camera's"),
                limits};
      }
    case PathDoubt::kFocalUndetermined:
      return said(FigureUnit::kPercent,
                  QT_TRANSLATE_NOOP("SolveVerdictWords",
                                    "the exports hold a camera path, but the solve cannot vouch "
                                    "for it: the tracks fix the focal length only to %1.%2 %, "
                                    "more than the %3.%4 % the solve vouches for, so another "
                                    "focal length with another path fits them nearly as well"),
                  QT_TRANSLATE_NOOP("SolveVerdictWords",
                                    "the exports hold a camera path, but the solve cannot vouch "
                                    "for it: the tracks fix the focal length only to more than "
                                    "%1.%2 %, the most the solve vouches for, so another focal "
                                    "length with another path fits them nearly as well"));
    // Here the figure falls short of its limit instead of passing it, so the texts say "less
    // than": 87 against 95 reads "87.0 % ... less than the 95.0 %". Close to the limit the figure
    // gains decimals as usual, 94.96 instead of a second 95.0.
    case PathDoubt::kTracksUnexplained:
      return said(FigureUnit::kPercent,
                  QT_TRANSLATE_NOOP("SolveVerdictWords",
                                    "the exports hold a camera path, but the solve cannot vouch "
                                    "for it: the path explains only %1.%2 % of all the tracks' "
                                    "observations, less than the %3.%4 % a path the solve vouches "
                                    "for explains, so it may fit the tracks it kept rather than "
                                    "the shot"),
                  QT_TRANSLATE_NOOP("SolveVerdictWords",
                                    "the exports hold a camera path, but the solve cannot vouch "
                                    "for it: the path explains less than %1.%2 % of all the "
                                    "tracks' observations, so it may fit the tracks it kept "
                                    "rather than the shot"));
    case PathDoubt::kZoomOrTravel:
      // The limit depends on the frame size: without the figure the words name neither.
      if (measure) {
        // Small limits are where the choice of decimals counts: a zoom of 0.22 against 0.15
        // percent gets two decimals, because one could not show the limit, and reads "0.22 %, more
        // than the 0.15 %".
        return {QT_TRANSLATE_NOOP("SolveVerdictWords",
                                  "the exports hold a camera path, but the solve cannot vouch "
                                  "for it: it is the pure-rotation (tripod) solve, every camera "
                                  "at one position, and its focal length changes by %1.%2 % over "
                                  "the shot, more than the %3.%4 % a lens that keeps one focal "
                                  "length leaves, as the lens is taken to do; a camera that "
                                  "travels along its view changes the picture as a zoom does, "
                                  "and the frames do not tell the two apart, so the path is the "
                                  "camera's only if the camera stood and the lens zoomed"),
                FigureArguments(*measure)};
      }
      return {QT_TRANSLATE_NOOP("SolveVerdictWords",
                                "the exports hold a camera path, but the solve cannot vouch for "
                                "it: it is the pure-rotation (tripod) solve, every camera at one "
                                "position, and its focal length changes over the shot although "
                                "the lens is taken to keep one; a camera that travels along its "
                                "view changes the picture as a zoom does, and the frames do not "
                                "tell the two apart, so the path is the camera's only if the "
                                "camera stood and the lens zoomed"),
              {}};
    case PathDoubt::kPathUndetermined:
      return said(FigureUnit::kPercent,
                  QT_TRANSLATE_NOOP("SolveVerdictWords",
                                    "the exports hold a camera path, but the solve cannot vouch "
                                    "for it: the tracks fix the camera's positions only to %1.%2 % "
                                    "of the path's length, more than the %3.%4 % the solve "
                                    "vouches for, since it travels little against the depths it "
                                    "sees, and paths that stray from it that far fit them as "
                                    "well"),
                  QT_TRANSLATE_NOOP("SolveVerdictWords",
                                    "the exports hold a camera path, but the solve cannot vouch "
                                    "for it: the tracks fix the camera's positions only to more "
                                    "than %1.%2 % of the path's length, since it travels little "
                                    "against the depths it sees, and paths that stray from it "
                                    "that far fit them as well"));
    // Uses Count for two single places in place of FigureArguments. For 1 start against 2 that
    // function would give "1", "", "2", "", and the text's %2 would be filled with the empty
    // string.
    case PathDoubt::kStartUnconfirmed:
      if (measure) {
        return {QT_TRANSLATE_NOOP("SolveVerdictWords",
                                  "the exports hold a camera path, but the solve cannot vouch "
                                  "for it: only %1 of the starts from pairs of frames came to a "
                                  "path that explains the tracks, fewer than the %2 the solve "
                                  "asks for, and no two of them came to the same path; one start "
                                  "alone can settle on a wrong path that fits the tracks nearly "
                                  "as well"),
                {Count(measure->figure), Count(measure->limit)}};
      }
      // One place only: the number of starts is unknown, but the number asked for is fixed and can
      // still be named.
      return {QT_TRANSLATE_NOOP("SolveVerdictWords",
                                "the exports hold a camera path, but the solve cannot vouch for "
                                "it: fewer than %1 of the starts from pairs of frames came to a "
                                "path that explains the tracks, and no two of them came to the "
                                "same path; one start alone can settle on a wrong path that fits "
                                "the tracks nearly as well"),
              {Count(FixedDoubtLimit(PathDoubt::kStartUnconfirmed, FigureUnit::kStarts))}};
    case PathDoubt::kTracksDrift:
      // The limit depends on the tracks compared: without the figure the words name neither.
      if (measure) {
        // A coherence of 42 percent against 15 reads "42.0 %, more than the 15.0 %".
        return {QT_TRANSLATE_NOOP("SolveVerdictWords",
                                  "the exports hold a camera path, but the solve cannot vouch "
                                  "for it: it is the pure-rotation (tripod) solve, every camera "
                                  "at one position, and the errors it leaves drift alike along "
                                  "tracks that look in nearly one direction, as a camera that "
                                  "travels leaves them: neighbouring tracks share %1.%2 % of "
                                  "their drift, more than the %3.%4 % the tracker's own errors "
                                  "share, so the camera may have travelled, and the exports "
                                  "hold no travel"),
                FigureArguments(*measure)};
      }
      return {QT_TRANSLATE_NOOP("SolveVerdictWords",
                                "the exports hold a camera path, but the solve cannot vouch for "
                                "it: it is the pure-rotation (tripod) solve, every camera at one "
                                "position, and the errors it leaves drift alike along tracks "
                                "that look in nearly one direction, as a camera that travels "
                                "leaves them, so the camera may have travelled, and the "
                                "exports hold no travel"),
              {}};
    // There is nothing to count or compare for this doubt, so the text gives the reason in words
    // and neither the rmse nor a limit is used.
    case PathDoubt::kUnmeasured:
      return {QT_TRANSLATE_NOOP("SolveVerdictWords",
                                "the exports hold a camera path, but the solve cannot vouch for "
                                "it: the project does not keep the verdict of the run that made "
                                "the path, and holds no track to measure the path by"),
              {}};
    // A verdict without a doubt still gets a true sentence, the one behind the switch, which says
    // that the path is not vouched for and gives no reason. As there is no default label, a doubt
    // added later without a case would end there too, and a compiler that checks enumerators can
    // point it out.
    case PathDoubt::kNone:
      break;
  }
  return {QT_TRANSLATE_NOOP("SolveVerdictWords",
                            "the exports hold a camera path, but the solve cannot vouch for it"),
          {}};
}

}  // namespace uic
