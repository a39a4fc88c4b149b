// SequenceNotes: what a project keeps of its sequence beyond the frames themselves, in the
// "Sequence" object of "CTrackMgr": the frame rate the exports key at, and the frames of
// the shot the last run could not read (with the reason), which the job's frame list does
// not show (a frame taken out before the run has no image at all).
//
// Older readers skip the object as unknown; a project without it restores empty notes
// (no frame rate: the caller keeps the one it derives from the frame size). Every value is
// stored as a text, so that a reader skipping the binary object never meets a byte equal
// to an object mark inside it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/project/data_base.h"

class DataBaseOut;

struct UnreadFrameNote {
  int32_t number = 0;  // the number in the file's name
  std::string file;
  std::string why;       // the reason in the lower layers' words
  bool in_list = false;  // the job holds an image for it (read in vain during the run)
  bool operator==(const UnreadFrameNote&) const = default;
};

class SequenceNotes : public DataBase {
 public:
  // Frames per second; 0 when the project holds none.
  double frame_rate = 0.0;
  std::vector<UnreadFrameNote> unread;

  bool Empty() const { return !(frame_rate > 0.0) && unread.empty(); }
  void Clear() { *this = SequenceNotes(); }

  // "FrameRate" and one "Unread" object per frame. A value that is no number leaves the
  // field as it was (a rate of 0 or below, or not finite, is no rate); unknown fields are
  // skipped.
  bool CheckForField(DataBaseIn& in, const char* key) override;
};

// Writes the "Sequence" object (nothing when the notes are empty): "FrameRate" as the
// shortest text that reads back as the same double, then per frame "Unread" with
// "Number", "InList" ("1" or "0"), "Filename" and "Why".
void WriteSequenceNotes(DataBaseOut& out, const SequenceNotes& notes);
