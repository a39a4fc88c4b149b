// SequenceNotes: what a project keeps of its sequence beyond the frames themselves, in the
// "Sequence" object of "CTrackMgr": the frame rate the exports key at, the frames of the
// shot the last run could not read (with the reason), which the job's frame list does not
// show (a frame taken out before the run has no image at all), and the verdict the run that
// made the solve took of it (solve_verdict.h), which a reopen reads back instead of judging
// the solve again.
//
// Older readers skip the object as unknown; a project without it restores empty notes
// (no frame rate: the caller keeps the one it derives from the frame size). Every value is
// stored as a text, so that a reader skipping the binary object never meets a byte equal
// to an object mark inside it.
//
// The object's presence also says that its writer keeps the frames' solve marks
// (FIMAGE_FLAG_IN_SOLVE, FIMAGE_FLAG_ROTATION_ONLY_SOLVE): an earlier release keeps those
// bits in a project it saves again but drops the object, so its bits may be stale.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/project/data_base.h"
#include "tracking/maps/solve_verdict.h"

class DataBaseOut;

// The frame rates a sequence may have: what the frame-rate box of the window's sequence
// page takes (0.01 to 99.99, shown to three decimals for 23.976; 0 is no rate). A project's
// rate outside them is refused as it is read.
inline constexpr double kMinFrameRate = 0.01;
inline constexpr double kMaxFrameRate = 99.99;
inline bool IsFrameRate(double rate) {
  return rate >= kMinFrameRate && rate <= kMaxFrameRate;
}

struct UnreadFrameNote {
  int32_t number = 0;  // the number in the file's name
  std::string file;
  std::string why;       // the reason in the lower layers' words
  bool in_list = false;  // the job holds an image for it (read in vain during the run)
  bool operator==(const UnreadFrameNote&) const = default;
};

class SequenceNotes : public DataBase {
 public:
  // Frames per second; 0 when the project holds none (a rate that is not IsFrameRate is
  // not written).
  double frame_rate = 0.0;
  std::vector<UnreadFrameNote> unread;
  // The solve's verdict; kNone for a project saved before verdicts were kept (its solve is
  // judged once as it is read) or a job without a run.
  MapVerdict verdict;

  bool Empty() const {
    return !IsFrameRate(frame_rate) && unread.empty() && verdict.verdict == SolveVerdict::kNone;
  }
  void Clear() { *this = SequenceNotes(); }

  // "FrameRate", one "Unread" object per frame, "Verdict" and "Doubt"; unknown fields are
  // skipped. Refused, each with a warning (level 2) naming the object and why, and the
  // field left as it was: a rate that is no number or not IsFrameRate, a note without a
  // frame number, a verdict or doubt word that names none (the solve is then judged as
  // for a project without it).
  bool CheckForField(DataBaseIn& in, const char* key) override;

  // Once the job's frames are read: drops, each with a warning, a second note of a frame
  // (the same number and file) and the notes of frames read in vain during a run (in_list)
  // whose number is none of the frames' file numbers (`frame_numbers`, any order).
  void DropNotesThatDoNotFit(std::vector<int32_t> frame_numbers);
};

// Writes the "Sequence" object: "FrameRate" as the shortest text that reads back as the
// same double, then per frame "Unread" with "Number", "InList" ("1" or "0"), "Filename"
// and "Why", then "Verdict" and "Doubt" as their words (SolveVerdictName, PathDoubtName)
// unless the verdict is kNone. Empty notes write nothing, or an empty object when `solve_marked`
// (some written frame holds a solve mark, whose writer the object names).
void WriteSequenceNotes(DataBaseOut& out, const SequenceNotes& notes, bool solve_marked);
