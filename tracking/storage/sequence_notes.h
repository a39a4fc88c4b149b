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
#include <optional>
#include <string>
#include <vector>

#include "foundation/project/data_base.h"
#include "tracking/maps/solve_verdict.h"
#include "tracking/storage/track_break.h"

class DataBaseOut;

// The frame rates a sequence may have: what the frame-rate box of the window's sequence
// page takes (0.01 to 99.99, shown to three decimals for 23.976; 0 is no rate). A project's
// rate outside them is refused as it is read.
inline constexpr double kMinFrameRate = 0.01;
inline constexpr double kMaxFrameRate = 99.99;
inline bool IsFrameRate(double rate) {
  return rate >= kMinFrameRate && rate <= kMaxFrameRate;
}

// The most frame numbers a shot spans, from its first frame to its last (its frames and
// those taken out of it): as many as the longest closed range a sequence is made of.
inline constexpr int64_t kMaxShotSpan = 100000;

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
  Verdict verdict;
  // Where the run that made the solve restarted because its tracks broke off, in frame order
  // (written by the tracking thread during a run, read between runs).
  std::vector<TrackBreak> breaks;

  bool Empty() const {
    return !IsFrameRate(frame_rate) && unread.empty() && verdict.verdict == SolveVerdict::kNone &&
           breaks.empty();
  }
  void Clear() { *this = SequenceNotes(); }

  // "FrameRate", one "Unread" object per frame, "Verdict", "Doubt", "Figure", "Limit",
  // "Unit", and one "Break" object per break; unknown fields are skipped. A break without
  // a frame ("Index") or a kind ("Why") that names one, or with a negative frame or count, is
  // refused with a warning. Refused, each with a warning (level 2) naming the
  // object and why, and the field left as it was: a rate that is no number or not
  // IsFrameRate, a note without a frame number or with a negative one (numbers in file
  // names and list lines never are), a note whose "InList" is neither "0" nor "1", a
  // verdict or doubt word that names none (the solve is then judged as for a project
  // without it). The verdict's figure is read once the object is: kept where its figure
  // and limit are numbers of nought or more and its unit one the verdict's words say
  // (VerdictTakesUnit), else refused as a whole; without it the words name only the limit.
  void RestoreObject(DataBaseIn& in) override;
  bool CheckForField(DataBaseIn& in, const char* key) override;

  // A frame of the job's list: the number and the file name it was stored with.
  struct ListedFrame {
    int32_t number = 0;
    std::string file;
  };
  // Once the job's frames are read, drops, each with a warning:
  // - a second note of a frame (the same number, whatever file it names);
  // - a note of a frame read in vain during a run (in_list) whose number is none of the
  //   frames';
  // - a note of a frame taken out before the run (not in_list) whose number a frame of
  //   the list holds, whose file name does not end in its number where every frame's does
  //   (a sequence of numbered files, not a list file's lines), that lies outside the
  //   list's first to last number without continuing the shot (one step of the list's
  //   least gap beyond an end, or beyond such a note, the nearest taken first; or no
  //   farther beyond an end than the list's frames times that step, the gap a folder of
  //   numbered files may leave), or that would make the shot span more than kMaxShotSpan
  //   numbers.
  // A frame taken out at an end of the shot is the end's neighbour; one far beyond the
  // frames (frame 9999 of a shot of frames 0 to 19) is no frame of the shot.
  void DropNotesThatDoNotFit(const std::vector<ListedFrame>& frames);

 private:
  // The verdict figure's texts as read, joined into verdict.measure by RestoreObject.
  struct FigureTexts {
    std::optional<std::string> figure, limit, unit;
  };
  FigureTexts figure_texts_;
};

// Writes the "Sequence" object: "FrameRate" as the shortest text that reads back as the
// same double, then per frame "Unread" with "Number", "InList" ("1" or "0"), "Filename"
// and "Why", then "Verdict" and "Doubt" as their words (SolveVerdictName, PathDoubtName)
// unless the verdict is kNone, then per break "Break" with "Index", "Why" (TrackBreakKindName),
// "Tracked", "Found" and "Needed". Empty notes write nothing, or an empty object when
// `solve_marked` (some written frame holds a solve mark, whose writer the object names).
void WriteSequenceNotes(DataBaseOut& out, const SequenceNotes& notes, bool solve_marked);
