#include "tracking/storage/track_break.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TrackBreak At(int32_t frame) {
  TrackBreak at;
  at.frame = frame;
  return at;
}

// The breaks beside a path are the nearest on each side, whatever their order; a break inside
// the path (a piece before it, reconstructed again as the result) is beside nothing.
TEST(TrackBreakTest, TheBreaksBesideAPathAreTheNearestOnEachSide) {
  const std::vector<TrackBreak> breaks = {At(66), At(52), At(73), At(54), At(10)};
  const struct {
    const char* what;
    int32_t first, last;
    int before, after;  // frames; -1 for none
  } cases[] = {
      {"an earlier piece", 0, 51, -1, 52},
      {"the last piece", 74, 89, 73, -1},
      {"a piece in the middle", 55, 65, 54, 66},
      {"a path over every break", 0, 89, -1, -1},
      {"a path that starts at a break", 10, 40, -1, 52},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const BreaksBeside beside = FindBreaksBeside(breaks, c.first, c.last);
    EXPECT_EQ(beside.before ? beside.before->frame : -1, c.before);
    EXPECT_EQ(beside.after ? beside.after->frame : -1, c.after);
  }
  EXPECT_EQ(FindBreaksBeside({}, 0, 9).before, nullptr);
}

// Each kind's word reads back as the kind; a word that names none is refused.
TEST(TrackBreakTest, KindsReadBackFromTheirWords) {
  for (const TrackBreakKind kind :
       {TrackBreakKind::kTracksLost, TrackBreakKind::kTooFewLinks, TrackBreakKind::kStageFailed,
        TrackBreakKind::kCameraNotPlaced}) {
    TrackBreakKind read = TrackBreakKind::kTracksLost;
    EXPECT_TRUE(TrackBreakKindFromName(TrackBreakKindName(kind), &read));
    EXPECT_EQ(read, kind);
  }
  TrackBreakKind read = TrackBreakKind::kStageFailed;
  EXPECT_FALSE(TrackBreakKindFromName("gremlins", &read));
  EXPECT_FALSE(TrackBreakKindFromName(nullptr, &read));
  EXPECT_EQ(read, TrackBreakKind::kStageFailed);
}

}  // namespace
