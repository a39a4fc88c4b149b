// TrackBreak: a frame where a run's tracks broke off and the reconstruction started again,
// with what the job measured there: why the frame could not join the reconstruction, and how
// many of the features tracked into it from the frame before were found in it. The summaries
// tell from it why the frames a restart cut off are not part of the solved path; a project
// keeps the run's breaks with the sequence's notes (sequence_notes.h), since a reopened
// project shows the same result.
#pragma once

#include <cstdint>
#include <vector>

enum class TrackBreakKind {
  kTracksLost,       // fewer than a tenth of the features went on (the job's lost-feature test)
  kTooFewLinks,      // fewer links to the frame before than the outlier test of a free-motion
                     // reconstruction needs
  kStageFailed,      // the outlier elimination failed otherwise
  kCameraNotPlaced,  // the camera estimation failed
};

struct TrackBreak {
  TrackBreakKind kind = TrackBreakKind::kTracksLost;
  int32_t frame = 0;    // the frame's image index
  int32_t tracked = 0;  // the frame before's features tracked into it
  // Of those, found in it: the correlator's count for kTracksLost, the frame's links to the
  // frame before (what the outlier test counts) for the others.
  int32_t found = 0;
  int32_t needed = 0;  // kTooFewLinks: the links a frame needs to join
  bool operator==(const TrackBreak&) const = default;
};

// "tracks-lost", "too-few-links", "stage-failed", "camera-not-placed": the words a project
// keeps. FromName: false, kind unchanged, for a word that names none.
const char* TrackBreakKindName(TrackBreakKind kind);
bool TrackBreakKindFromName(const char* name, TrackBreakKind* kind);

// The breaks beside a solved path of the frames first to last (image indices): the last
// break before first and the first after last, each null where there is none. The breaks
// are in any order.
struct BreaksBeside {
  const TrackBreak* before = nullptr;
  const TrackBreak* after = nullptr;
};
BreaksBeside FindBreaksBeside(const std::vector<TrackBreak>& breaks, int32_t first, int32_t last);
