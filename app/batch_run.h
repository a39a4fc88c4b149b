// The batch road without a window: a tracker whose interface hooks print progress and wake
// the main thread, the run itself, and the batch end (summary line, every export, exit
// code).
//
// The main thread plays the interface thread: it starts the run, sleeps until the
// tracking thread says messages are waiting, drains the ring (which joins the thread) and
// then ends the batch. Nothing waits for input and no window opens.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "app/batch_progress.h"
#include "interaction/meta_ctracker.h"
#include "interaction/solve_verdict_words.h"

// Exit codes of the program. kExitPartial: the exports were written, but the final
// reconstruction lacks some frames of the range (named on stderr), or the solve's verdict
// is not one the run vouches for (uic::VerdictIsSuccess: no path fits, a path it cannot
// vouch for, a camera that hardly moved, a split result; said on stderr).
enum ExitCode { kExitOk = 0, kExitFailed = 1, kExitUsage = 2, kExitPartial = 3 };

// Starts the batch's automatic run as the Track button does, with the settings that show
// the tracker's configuration (the command line's, applied by ConfigureCTrackMgr) and the
// final refinement on: the run is configured with exactly that configuration.
void StartBatchTracking(uic::MetaCTracker& tracker);

class BatchTracker : public uic::MetaCTracker {
 public:
  // progress may be null (no progress output); not owned.
  explicit BatchTracker(BatchProgress* progress) : progress_(progress) {}
  ~BatchTracker() override { StopAndJoin(); }

  void SendProgressMsg(double fraction) override;
  void SendTrackingMsgItems() override;
  void TrackingFinished() override;

  // Drains the ring each time the tracking thread posts, until the run has finished.
  void WaitForEnd();

 private:
  BatchProgress* progress_;
  std::mutex mutex_;
  std::condition_variable posted_;
  bool pending_ = false;
  bool finished_ = false;
};

// What a finished run produced, for the batch end and the window alike. A frame counts as
// solved as uic::SolvedFrames says: only the final reconstruction's cameras.
struct BatchSummary {
  int frames = 0;      // images in the tracked range
  int solved = 0;      // of those, images whose camera the final reconstruction holds
  double rmse = -1.0;  // the map's reprojection RMSE in pixels; negative: none
  int points = 0;      // 3D points not removed
  // File numbers of the images not solved: those of an earlier reconstruction, then the
  // placeholders, then those the run could not read, each in range order (two fields
  // share a number).
  std::vector<int> unsolved;
  // File numbers of the solved images, in range order.
  std::vector<int> solved_numbers;
  // The same images of both lists by their places in the job's image list (image indices),
  // as the window counts frames; frames taken out of the sequence have none.
  std::vector<int> unsolved_positions;
  std::vector<int> solved_positions;
  // Of the unsolved images the exports write, those holding a camera outside the solved
  // path (from an earlier reconstruction) and those holding only the placeholder camera;
  // the frames left out are neither.
  int other_reconstruction = 0;
  int placeholders = 0;
  // Frames whose picture cannot be read, left out: taken out of the sequence before the
  // run (counted in frames and unsolved above, though the job holds no image for them),
  // then those the run could not read.
  std::vector<uic::UnreadableFrame> unreadable;
  // The cameras carry rotations only (a free-motion run's rotation-only end): what the
  // exports hold of the solve's frames, which the sentences name.
  bool rotation_only = false;
  // The run was stopped by the user (MetaCTracker::WasStopped): what it left was not searched
  // to the end, and the sentences claim no search it did not finish.
  bool stopped = false;
  // How far the solved path's tracks move in the image (pixels, uic::TrackMotionPixels;
  // negative: not measured), for the hardly-moved sentence.
  double track_motion = -1.0;
  // The motion below which the tracks count as hardly moved for the solve's kind (pixels,
  // uic::HardlyMovedPixels), which the sentence names beside it.
  double hardly_moved_limit = 0.0;
  // Where the run's tracks broke off beside the solved path at a frame not part of it
  // (neither solved nor left out): the break before the path, then the one after it, each
  // with the frame's file number (the window's number in the window) and its image index.
  struct Break {
    int number = 0;
    int position = 0;
    TrackBreak at;
  };
  std::vector<Break> breaks;
  // The solve's verdict as the run took it (CTrackMgrRoot::GetSolveVerdict; kFailed without
  // a result): the one value the line, the exit code, the box, its icon and the sentences
  // read.
  Verdict verdict;
  bool HasResult() const { return solved > 0 && points > 0; }
  bool Complete() const { return solved == frames; }
  // A full success: a complete result of a solve the run vouches for.
  bool Success() const;
  // A quality figure only where the verdict says the frames determine the path.
  bool CarriesQuality() const;
};
BatchSummary SummariseRun(uic::MetaCTracker& tracker);

// One sentence of the summary: as the batch prints it, and, for the verdict's sentences,
// its worded form (uic::WordedSentence), which the window translates; empty for the others.
struct SummarySentence {
  std::string english;
  uic::WordedSentence worded;
};

// What the summary warns of, each as one sentence without a prefix or line end, in the
// order the batch end prints them: the unsolved frames as ranges, where the tracks broke off
// beside the solved path and why (uic::TrackBreakSentence), the frames left out
// because they cannot be read or tracked, a split result, then what the verdict says: no
// camera path fits (naming the solve's frames when they are not the whole shot), a path
// the solve cannot vouch for and why, a rotation-only result (naming its frames when they
// are not the whole shot), a camera that hardly moved. Empty for a complete result of free
// motion that the run vouches for.
std::vector<SummarySentence> SummarySentences(const BatchSummary& summary);
// Their English.
std::vector<std::string> SummaryWarnings(const BatchSummary& summary);

// Why frames were left out of a run: the start check found them unreadable, the run read
// them in vain, or the run read them but no track passed through them (UnreadableFrame::
// Untracked).
enum class LeftOut { kUnreadable, kUnreadDuringRun, kUntracked };
inline constexpr LeftOut kLeftOutKinds[] = {LeftOut::kUnreadable, LeftOut::kUnreadDuringRun,
                                            LeftOut::kUntracked};

// The frames left out for one reason: their numbers, and the first one's file and reason,
// which stand for the others. frames is empty when there are none.
struct UnreadableFramesNote {
  std::vector<int> frames;
  std::string file;
  std::string why;
};
UnreadableFramesNote UnreadableFramesOf(const BatchSummary& summary, LeftOut kind);

// The warning SummaryWarnings gives for such frames (empty when there are none).
std::string UnreadableFramesWarning(const UnreadableFramesNote& note, LeftOut kind);

// "0-10, 12, 15-17": sorted numbers as ranges, duplicates once.
std::string NumberRangesText(std::vector<int> numbers);

// The export targets before any work: each path names no folder, its folder exists, each
// can be written the way its writer will write it (a temporary file beside it, or in
// place), and no two requests share a path or reach one file under two names (requests
// onto one open stream, /dev/stdout and /dev/fd/1 alike, are written one after the
// other, as any two writers of the stream would write). Every bad
// target is named on err with the reason; false when there is one.
bool CheckExportTargets(const std::vector<ExportRequest>& requests, std::FILE* err);

// The batch end: the summary line (the unsolved frames as ranges, a split result; without a
// camera result why, uic::ExplainFailedRun on the run's feature counts) on err,
// then every export request of the tracker: "wrote" and the file, or one line with the file
// and the reason in the window's words (FindWriteProblem); the program's own words on that
// failure (the writers', the export service's) go to the log at level 5, which a run shows
// only when asked for debug lines. No exports are written without a camera result. The line
// gives the track quality only where the verdict carries one. kExitOk for a full success
// (BatchSummary::Success) with every export written, kExitPartial for any other result,
// kExitFailed without a result or when an export failed.
int FinishBatchRun(uic::MetaCTracker& tracker, std::FILE* err);
