/*
 * One table turns break kinds into words and back, and a single pass over unsorted breaks finds
 * the nearest on either side of a path.
 */
#include "tracking/storage/track_break.h"

#include <cstring>

namespace {

constexpr struct {
  TrackBreakKind kind;
  const char* name;
} kNames[] = {
    {TrackBreakKind::kTracksLost, "tracks-lost"},
    {TrackBreakKind::kTooFewLinks, "too-few-links"},
    {TrackBreakKind::kStageFailed, "stage-failed"},
    {TrackBreakKind::kCameraNotPlaced, "camera-not-placed"},
};

}  // namespace

const char* TrackBreakKindName(TrackBreakKind kind) {
  for (const auto& entry : kNames) {
    if (entry.kind == kind) return entry.name;
  }
  // A kind without a row in kNames would read back as kTracksLost.
  return "tracks-lost";
}

bool TrackBreakKindFromName(const char* name, TrackBreakKind* kind) {
  if (name == nullptr) return false;
  for (const auto& entry : kNames) {
    if (std::strcmp(entry.name, name) == 0) {
      *kind = entry.kind;
      return true;
    }
  }
  return false;
}

// The result points into breaks, so it is valid only while that vector lives unchanged.
BreaksBeside FindBreaksBeside(const std::vector<TrackBreak>& breaks, int32_t first, int32_t last) {
  BreaksBeside beside;
  for (const TrackBreak& b : breaks) {
    // With first 55, frame 52 is taken, then replaced by the nearer 54; a break at 55 itself is
    // skipped.
    if (b.frame < first && (!beside.before || b.frame > beside.before->frame)) beside.before = &b;
    if (b.frame > last && (!beside.after || b.frame < beside.after->frame)) beside.after = &b;
  }
  return beside;
}
