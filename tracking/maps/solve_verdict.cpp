#include "tracking/maps/solve_verdict.h"

#include <cstring>
#include <iterator>

namespace {

struct VerdictWord {
  SolveVerdict value;
  const char* name;
};
constexpr VerdictWord kVerdictWords[] = {
    {SolveVerdict::kNone, "none"},
    {SolveVerdict::kFreeMotion, "free motion"},
    {SolveVerdict::kRotationOnly, "rotation only"},
    {SolveVerdict::kSplit, "split"},
    {SolveVerdict::kNoFit, "no fit"},
    {SolveVerdict::kUndetermined, "undetermined"},
    {SolveVerdict::kHardlyMoved, "hardly moved"},
    {SolveVerdict::kFailed, "failed"},
};

struct DoubtWord {
  PathDoubt value;
  const char* name;
};
constexpr DoubtWord kDoubtWords[] = {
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

}  // namespace

// One lookup serves both tables: a value's word, or a word's value.
template <typename Value, typename Word, size_t n>
const char* NameOf(const Word (&words)[n], Value value) {
  for (const Word& word : words) {
    if (word.value == value) return word.name;
  }
  return "none";
}

template <typename Value, typename Word, size_t n>
bool ValueOf(const Word (&words)[n], const char* name, Value* value) {
  if (name == nullptr) return false;
  for (const Word& word : words) {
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
