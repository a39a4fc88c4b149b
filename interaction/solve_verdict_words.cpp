#include "interaction/solve_verdict_words.h"

#include <charconv>

#include "tracking/maps/feature_map_move.h"

// Marks a text for the window's catalogue (its tool finds the texts by this name); it
// leaves the text as it is.
#define QT_TRANSLATE_NOOP(context, text) text

namespace uic {

std::string WordedSentence::English() const {
  if (text == nullptr) return std::string();
  std::string english = text;
  for (size_t n = 0; n < arguments.size(); ++n) {
    const std::string place = "%" + std::to_string(n + 1);
    for (size_t at = english.find(place); at != std::string::npos;
         at = english.find(place, at + arguments[n].size())) {
      english.replace(at, place.size(), arguments[n]);
    }
  }
  return english;
}

std::vector<std::string> DecimalArguments(double value, int decimals) {
  char digits[64];
  const auto end =
      std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, decimals).ptr;
  const std::string figure(digits, end);
  const size_t point = figure.find('.');
  if (point == std::string::npos) return {figure, std::string()};
  return {figure.substr(0, point), figure.substr(point + 1)};
}

WordedSentence RotationOnlySentence() {
  return {QT_TRANSLATE_NOOP("SolveVerdictWords",
                            "the result is rotation-only: no two frames had enough parallax for "
                            "a free-motion solve, so the exports hold the pure-rotation (tripod) "
                            "solve: every camera stays at one position and only turns and zooms"),
          {}};
}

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

WordedSentence NoFitSentence(double rmse, bool searched, const std::string& frames, bool one) {
  const std::vector<std::string> figure = DecimalArguments(rmse, 3);
  if (!searched) {
    if (frames.empty()) {
      return {QT_TRANSLATE_NOOP("SolveVerdictWords",
                                "the camera moved, but no camera path was found that fits the "
                                "tracks: the pure-rotation (tripod) solve leaves an RMSE of %1.%2 "
                                "px, more than a camera that only turns leaves; the exports hold "
                                "that solve, every camera at one position, which is not the "
                                "camera's path"),
              figure};
    }
    if (!one) {
      return {QT_TRANSLATE_NOOP("SolveVerdictWords",
                                "the camera moved, but no camera path was found that fits the "
                                "tracks of frames %1: the pure-rotation (tripod) solve leaves an "
                                "RMSE of %2.%3 px there, more than a camera that only turns "
                                "leaves; the exports hold that solve for those frames, their "
                                "cameras at one position, which is not the camera's path"),
              {frames, figure[0], figure[1]}};
    }
  }
  if (frames.empty()) {
    return {QT_TRANSLATE_NOOP("SolveVerdictWords",
                              "the camera moved, but no camera path was found that fits the "
                              "tracks: no free-motion solve from any two frames of the shot "
                              "explains them, and the pure-rotation (tripod) solve leaves an RMSE "
                              "of %1.%2 px, more than a camera that only turns leaves; the exports "
                              "hold that solve, every camera at one position, which is not the "
                              "camera's path"),
            figure};
  }
  // The other frames hold other cameras (an earlier reconstruction that may travel, the
  // placeholder): the sentence speaks of the solve's frames alone.
  return {one ? QT_TRANSLATE_NOOP("SolveVerdictWords",
                                  "no camera path was found that fits the tracks of frame %1: "
                                  "the pure-rotation (tripod) solve leaves an RMSE of %2.%3 px "
                                  "there, more than a camera that only turns leaves; the exports "
                                  "hold that solve for it, which is not the camera's path")
              : QT_TRANSLATE_NOOP("SolveVerdictWords",
                                  "the camera moved, but no camera path was found that fits the "
                                  "tracks of frames %1: no free-motion solve from any two of them "
                                  "explains them, and the pure-rotation (tripod) solve leaves an "
                                  "RMSE of %2.%3 px there, more than a camera that only turns "
                                  "leaves; the exports hold that solve for those frames, their "
                                  "cameras at one position, which is not the camera's path"),
          {frames, figure[0], figure[1]}};
}

WordedSentence HardlyMovedSentence(double motion_px, bool focal_given) {
  return {focal_given ? QT_TRANSLATE_NOOP("SolveVerdictWords",
                                          "the camera hardly moved (its tracks move %1.%2 px over "
                                          "the shot): the frames do not determine the camera's "
                                          "path; the focal length is the one given")
                      : QT_TRANSLATE_NOOP("SolveVerdictWords",
                                          "the camera hardly moved (its tracks move %1.%2 px over "
                                          "the shot): the frames determine neither the focal "
                                          "length nor the camera's path, and the RMSE says "
                                          "nothing of them: the exports hold a guess"),
          DecimalArguments(motion_px, 1)};
}

WordedSentence UndeterminedSentence(PathDoubt doubt, double rmse) {
  switch (doubt) {
    case PathDoubt::kAdjustmentFailed:
      return {QT_TRANSLATE_NOOP("SolveVerdictWords",
                                "the exports hold a camera path, but the solve cannot vouch for "
                                "it: its last adjustment, which fits all cameras and points to "
                                "the tracks together, failed, so the path may be far from the "
                                "camera's"),
              {}};
    case PathDoubt::kResectionFailed:
      return {QT_TRANSLATE_NOOP("SolveVerdictWords",
                                "the exports hold a camera path, but the solve cannot vouch for "
                                "it: some cameras could not be placed from the points they see, "
                                "so the path may be wrong from there on"),
              {}};
    case PathDoubt::kRmseBeyondLimit: {
      const std::vector<std::string> figure = DecimalArguments(rmse, 3);
      return {QT_TRANSLATE_NOOP("SolveVerdictWords",
                                "the exports hold a camera path, but the solve cannot vouch for "
                                "it: it leaves an RMSE of %1.%2 px, more than the tracker's own "
                                "error leaves on a path that fits, so it may not be the camera's "
                                "path"),
              figure};
    }
    case PathDoubt::kPointsRemoved:
      return {QT_TRANSLATE_NOOP("SolveVerdictWords",
                                "the exports hold a camera path, but the solve cannot vouch for "
                                "it: to fit, it dropped the points of a large share of the "
                                "tracks, and a path that fits only the tracks it kept may not be "
                                "the camera's"),
              {}};
    case PathDoubt::kStartsDisagree:
      return {QT_TRANSLATE_NOOP("SolveVerdictWords",
                                "the exports hold a camera path, but the solve cannot vouch for "
                                "it: solves started from different pairs of frames end with "
                                "different paths, so the frames do not tell which one is the "
                                "camera's"),
              {}};
    case PathDoubt::kFocalUndetermined:
      return {QT_TRANSLATE_NOOP("SolveVerdictWords",
                                "the exports hold a camera path, but the solve cannot vouch for "
                                "it: the tracks fix the focal length only to more than %1.%2 %, "
                                "the most the solve vouches for, so another focal length with "
                                "another path fits them nearly as well"),
              DecimalArguments(100.0 * FeatureMapMove::MostFocalSpread(), 1)};
    case PathDoubt::kTracksUnexplained:
      return {QT_TRANSLATE_NOOP("SolveVerdictWords",
                                "the exports hold a camera path, but the solve cannot vouch for "
                                "it: the path explains too small a share of all the tracks, so "
                                "it may fit the tracks it kept rather than the shot"),
              {}};
    case PathDoubt::kZoomOrTravel:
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
      return {QT_TRANSLATE_NOOP("SolveVerdictWords",
                                "the exports hold a camera path, but the solve cannot vouch for "
                                "it: the tracks fix the camera's positions only loosely, since "
                                "it travels little against the depths it sees, and paths that "
                                "stray from it by a large share of its length fit them as well"),
              {}};
    case PathDoubt::kStartUnconfirmed:
      return {QT_TRANSLATE_NOOP("SolveVerdictWords",
                                "the exports hold a camera path, but the solve cannot vouch for "
                                "it: it was found from one start, a pair of frames, and no "
                                "start from other frames came to the same path; one start alone "
                                "can settle on a wrong path that fits the tracks nearly as well"),
              {}};
    case PathDoubt::kTracksDrift:
      return {QT_TRANSLATE_NOOP("SolveVerdictWords",
                                "the exports hold a camera path, but the solve cannot vouch for "
                                "it: it is the pure-rotation (tripod) solve, every camera at one "
                                "position, and the errors it leaves drift alike along tracks "
                                "that look in nearly one direction, as a camera that travels "
                                "leaves them; no two frames of the shot had the parallax a "
                                "free-motion solve starts from, so any travel of the camera is "
                                "not in the exports"),
              {}};
    case PathDoubt::kUnmeasured:
      return {QT_TRANSLATE_NOOP("SolveVerdictWords",
                                "the exports hold a camera path, but the solve cannot vouch for "
                                "it: the project does not keep the verdict of the run that made "
                                "the path, and holds no track to measure the path by"),
              {}};
    case PathDoubt::kNone:
      break;
  }
  return {QT_TRANSLATE_NOOP("SolveVerdictWords",
                            "the exports hold a camera path, but the solve cannot vouch for it"),
          {}};
}

}  // namespace uic
