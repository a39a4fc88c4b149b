/*
 * Translates verdicts, doubts and figure units to the words kept in the project file and back, and
 * decides which unit a verdict's figure may carry. Each enum has one constant table, and both
 * directions scan that same table, so a word written for a listed value reads back as that value.
 * The public name functions only choose the table.
 */
#include "tracking/maps/solve_verdict.h"

#include <cmath>
#include <cstring>
#include <iterator>

namespace {

// A value and the word the project file keeps for it.
template <typename Value>
struct Word {
  Value value;
  const char* name;
};

// These words are stored data: rewording one makes projects saved with the old word fail to read
// back. An enumerator without a row would be written as "none" and return as kNone.
constexpr Word<SolveVerdict> kVerdictWords[] = {
    {SolveVerdict::kNone, "none"},
    {SolveVerdict::kFreeMotion, "free motion"},
    {SolveVerdict::kRotationOnly, "rotation only"},
    {SolveVerdict::kSplit, "split"},
    {SolveVerdict::kNoFit, "no fit"},
    {SolveVerdict::kUndetermined, "undetermined"},
    {SolveVerdict::kHardlyMoved, "hardly moved"},
    {SolveVerdict::kFailed, "failed"},
};

constexpr Word<PathDoubt> kDoubtWords[] = {
    {PathDoubt::kNone, "none"},
    {PathDoubt::kAdjustmentFailed, "adjustment failed"},
    {PathDoubt::kResectionFailed, "resection failed"},
    {PathDoubt::kRmseBeyondLimit, "rmse beyond limit"},
    {PathDoubt::kPointsRemoved, "points removed"},
    {PathDoubt::kStartsDisagree, "starts disagree"},
    {PathDoubt::kFocalUndetermined, "focal undetermined"},
    {PathDoubt::kTracksUnexplained, "tracks unexplained"},
    {PathDoubt::kZoomOrTravel, "zoom or travel"},
    {PathDoubt::kPathUndetermined, "path undetermined"},
    {PathDoubt::kStartUnconfirmed, "start unconfirmed"},
    {PathDoubt::kTracksDrift, "tracks drift"},
    {PathDoubt::kUnmeasured, "unmeasured"},
};

// Unlike the other tables, this one has no "none" row, so the fallback word of NameOf is rejected
// by FigureUnitFromName instead of becoming a unit.
constexpr Word<FigureUnit> kUnitWords[] = {
    {FigureUnit::kPixels, "px"},
    {FigureUnit::kPercent, "%"},
    {FigureUnit::kDegrees, "degrees"},
    {FigureUnit::kStarts, "starts"},
};

}  // namespace

// One lookup serves every table: a value's word, or a word's value.
template <typename Value, size_t n>
const char* NameOf(const Word<Value> (&words)[n], Value value) {
  for (const Word<Value>& word : words) {
    if (word.value == value) return word.name;
  }
  return "none";
}

// The match is exact, case included: "Free motion" finds nothing. The output is written only on a
// match, so on false the caller's value stays as it was.
template <typename Value, size_t n>
bool ValueOf(const Word<Value> (&words)[n], const char* name, Value* value) {
  // strcmp must not be given a null pointer, so a null name counts as an unknown word.
  if (name == nullptr) return false;
  for (const Word<Value>& word : words) {
    if (std::strcmp(word.name, name) == 0) {
      *value = word.value;
      return true;
    }
  }
  return false;
}

const char* SolveVerdictName(SolveVerdict verdict) {
  return NameOf(kVerdictWords, verdict);
}

bool SolveVerdictFromName(const char* name, SolveVerdict* verdict) {
  return ValueOf(kVerdictWords, name, verdict);
}

const char* PathDoubtName(PathDoubt doubt) {
  return NameOf(kDoubtWords, doubt);
}

bool PathDoubtFromName(const char* name, PathDoubt* doubt) {
  return ValueOf(kDoubtWords, name, doubt);
}

const char* FigureUnitName(FigureUnit unit) {
  return NameOf(kUnitWords, unit);
}

bool FigureUnitFromName(const char* name, FigureUnit* unit) {
  return ValueOf(kUnitWords, name, unit);
}

bool VerdictTakesUnit(const Verdict& verdict, FigureUnit unit) {
  // A no-fit verdict is settled before the switch, whatever its doubt holds.
  if (verdict.verdict == SolveVerdict::kNoFit) return unit == FigureUnit::kPixels;
  if (verdict.verdict != SolveVerdict::kUndetermined) return false;
  // Without a default label, compilers can warn when a new doubt is left out; until it is listed,
  // it takes no unit.
  switch (verdict.doubt) {
    case PathDoubt::kRmseBeyondLimit:
      return unit == FigureUnit::kPixels;
    case PathDoubt::kResectionFailed:
    case PathDoubt::kPointsRemoved:
    case PathDoubt::kFocalUndetermined:
    case PathDoubt::kTracksUnexplained:
    case PathDoubt::kZoomOrTravel:
    case PathDoubt::kPathUndetermined:
    case PathDoubt::kTracksDrift:
      return unit == FigureUnit::kPercent;
    case PathDoubt::kStartsDisagree:
      return unit == FigureUnit::kDegrees || unit == FigureUnit::kPercent;
    case PathDoubt::kStartUnconfirmed:
      return unit == FigureUnit::kStarts;
    case PathDoubt::kNone:
    case PathDoubt::kAdjustmentFailed:
    case PathDoubt::kUnmeasured:
      break;
  }
  return false;
}

bool VerdictFigure::Finite() const {
  // Infinity fails as NaN does, and an unusable limit rejects even a finite figure.
  return std::isfinite(figure) && std::isfinite(limit);
}
