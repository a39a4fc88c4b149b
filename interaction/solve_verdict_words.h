// The sentences that say what a solve is (its verdict, solve_verdict.h), from one place:
// the batch prints them in English, the window says them in the user's language.
//
// Each sentence is an English text with %1, %2, ... where its figures and frames go,
// marked for the window's catalogue under kVerdictWordsContext, and the arguments in the
// batch's digits. A figure is two arguments, "%1.%2" (DecimalArguments), so that a
// translation puts its own decimal sign between them. A figure held against a limit is
// given with the decimals that show the limit as it is, more where the figure would read as
// its limit.
#pragma once

#include <string>
#include <vector>

#include "tracking/maps/solve_verdict.h"
#include "tracking/storage/track_break.h"

namespace uic {

// The catalogue context of these texts.
inline constexpr char kVerdictWordsContext[] = "SolveVerdictWords";

struct WordedSentence {
  const char* text = nullptr;  // the English text with its places; null: no sentence
  std::vector<std::string> arguments;
  bool Empty() const { return text == nullptr; }
  // The text with its arguments in place, as the batch prints it (%n takes argument n).
  std::string English() const;
};

// A figure's whole digits and its `decimals` fraction digits, in the C locale's digits.
std::vector<std::string> DecimalArguments(double value, int decimals);

// A rotation-only result of the whole shot.
WordedSentence RotationOnlySentence();
// The rotation-only frames of a shot whose other frames hold other cameras (or are left
// out): `frames` as ranges, `one` when it is a single frame.
WordedSentence RotationOnlyFramesSentence(const std::string& frames, bool one);
// No camera path fits the tracks (verdict kNoFit): the RMSE the exported pure-rotation
// solve leaves and the limit a turn that fits leaves, as the verdict keeps them, or rmse
// with the limit in words where it keeps none (an older project); searched: free-motion
// solves were tried from pairs of frames (a free-motion run), not so in a tripod run, whose
// sentence claims no such search. With frames (not empty), the sentence speaks of those
// frames alone: the shot's other frames hold other cameras, which may travel.
WordedSentence NoFitSentence(const Verdict& verdict, double rmse, bool searched,
                             const std::string& frames = std::string(), bool one = false);
// The tracks hardly moved (motion_px, TrackMotionPixels), less than limit_px, the edge for the
// solve's kind (HardlyMovedPixels); focal_given: the focal length is the user's, so only the
// path is left undetermined.
WordedSentence HardlyMovedSentence(double motion_px, double limit_px, bool focal_given);
// Why frames a restart cut off are not part of the solved path: the tracks broke off at
// `frame` (its number as the summary names frames), and what was counted there.
WordedSentence TrackBreakSentence(const TrackBreak& at, const std::string& frame);
// A path the solve cannot vouch for (verdict kUndetermined), and why: the figure that
// decided its doubt and the limit it was held to, each with its unit, as the verdict keeps
// them. Where it keeps none (a doubt no figure measures, an older project), the sentence
// names the limit alone where it is the same for every shot, or neither; rmse is the
// figure of an RMSE beyond its limit then.
WordedSentence UndeterminedSentence(const Verdict& verdict, double rmse);

}  // namespace uic
