#include "tracking/maps/solve_verdict.h"

#include <cstring>
#include <iterator>

namespace {

struct VerdictWord {
  SolveVerdict verdict;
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
  PathDoubt doubt;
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
};

}  // namespace

const char* SolveVerdictName(SolveVerdict verdict) {
  for (const VerdictWord& word : kVerdictWords) {
    if (word.verdict == verdict) return word.name;
  }
  return "none";
}

bool SolveVerdictFromName(const char* name, SolveVerdict* verdict) {
  if (name == nullptr) return false;
  for (const VerdictWord& word : kVerdictWords) {
    if (std::strcmp(word.name, name) == 0) {
      *verdict = word.verdict;
      return true;
    }
  }
  return false;
}

const char* PathDoubtName(PathDoubt doubt) {
  for (const DoubtWord& word : kDoubtWords) {
    if (word.doubt == doubt) return word.name;
  }
  return "none";
}

bool PathDoubtFromName(const char* name, PathDoubt* doubt) {
  if (name == nullptr) return false;
  for (const DoubtWord& word : kDoubtWords) {
    if (std::strcmp(word.name, name) == 0) {
      *doubt = word.doubt;
      return true;
    }
  }
  return false;
}
