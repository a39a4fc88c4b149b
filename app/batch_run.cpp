#include "app/batch_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "app/write_problem.h"
#include "foundation/runtime/notify.h"
#include "foundation/runtime/split_path.h"
#include "interaction/failed_run_reason.h"
#include "interaction/shot_determination.h"
#include "interaction/solve_verdict_judge.h"
#include "interaction/solved_frames.h"
#include "interaction/tracking_quality.h"
#include "interaction/tracking_settings.h"
#include "platform/replace_file.h"

void StartBatchTracking(uic::MetaCTracker& tracker) {
  TrackingSettings settings;
  settings.SetFromConfiguration(tracker.GetConfiguration());
  settings.m_perform_final_refinement = true;
  Notify(5, "qMainWin::startTracking: tracking STARTED");
  tracker.StartAutomaticTracking(settings);
}

void BatchTracker::SendProgressMsg(double fraction) {
  if (progress_) progress_->Update(fraction);
}

void BatchTracker::SendTrackingMsgItems() {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_ = true;
  posted_.notify_all();
}

void BatchTracker::TrackingFinished() {
  MetaCTracker::TrackingFinished();
  std::lock_guard<std::mutex> lock(mutex_);
  finished_ = true;
}

void BatchTracker::WaitForEnd() {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (finished_) break;
      posted_.wait(lock, [&] { return pending_; });
      pending_ = false;
    }
    TrackingMsgHandler(this);
  }
  if (progress_) progress_->Finish();
}

BatchSummary SummariseRun(uic::MetaCTracker& tracker) {
  BatchSummary summary;
  int start = 0, end = 0, step = 1;
  tracker.GetFrameRange(&start, &end, &step);
  if (step == 0) step = 1;
  if (step < 0) step = -step;
  // The frames the run could not read hold nothing in the exports: they are counted apart
  // from those whose cameras the exports hold.
  std::vector<SharedPtr<FeatureImage>> images;
  std::vector<int> left_out, left_out_positions;
  for (int i = start; i <= end; i += step) {
    if (const SharedPtr<FeatureImage>& image = tracker.GetFImage(unsigned(i))) {
      if (tracker.IsLeftOut(*image)) {
        left_out.push_back(image->GetFileIndex());
        left_out_positions.push_back(image->GetImageIndex());
      } else {
        images.push_back(image);
      }
    }
  }
  const uic::SolvedFrames solved(tracker);
  const uic::SolvedFrames::Split split = solved.Classify(images);
  const uic::SolvedFrames::Split places = solved.Classify(images, uic::SolvedFrames::kPlaces);
  summary.frames = int(images.size() + left_out.size());
  summary.solved = int(split.solved.size());
  summary.solved_numbers = split.solved;
  summary.other_reconstruction = int(split.other_reconstruction.size());
  summary.placeholders = int(split.placeholder.size());
  summary.unsolved = split.other_reconstruction;
  summary.unsolved.insert(summary.unsolved.end(), split.placeholder.begin(),
                          split.placeholder.end());
  summary.unsolved.insert(summary.unsolved.end(), left_out.begin(), left_out.end());
  summary.solved_positions = places.solved;
  summary.unsolved_positions = places.other_reconstruction;
  summary.unsolved_positions.insert(summary.unsolved_positions.end(), places.placeholder.begin(),
                                    places.placeholder.end());
  summary.unsolved_positions.insert(summary.unsolved_positions.end(), left_out_positions.begin(),
                                    left_out_positions.end());
  // Frames taken out of the sequence are frames of the shot all the same (both fields of a
  // file when each field is a frame).
  const int per_file = tracker.GetImageCache()->HasTwoFieldsPerFrame() ? 2 : 1;
  summary.unreadable = tracker.GetUnreadableFrames();
  for (const uic::UnreadableFrame& frame : summary.unreadable) {
    if (frame.in_list) continue;
    summary.frames += per_file;
    summary.unsolved.insert(summary.unsolved.end(), size_t(per_file), frame.number);
  }
  if (SharedPtr<FeatureMap> map = tracker.GetFeatureMap()) {
    summary.rmse = map->GetRMSE();
    summary.points = int(map->CountValidFPoint3D());
    summary.rotation_only = map->RotationOnlyResult();
  }
  summary.stopped = tracker.WasStopped();
  summary.track_motion = uic::TrackMotionPixels(tracker);
  // The solve's kind as the verdict's judge takes it: what the project saves as a turn.
  summary.hardly_moved_limit =
      uic::HardlyMovedPixels(tracker.Contents().map_kind == ProjectMapKind::kPureRotation);
  if (!summary.Complete() && !places.solved.empty()) {
    const auto [first, last] = std::minmax_element(places.solved.begin(), places.solved.end());
    const BreaksBeside beside = FindBreaksBeside(tracker.GetSequenceNotes().breaks, *first, *last);
    for (const TrackBreak* at : {beside.before, beside.after}) {
      if (at == nullptr) continue;
      // Only a frame the words name as not part of the path: one left out has its own words.
      const auto image = std::find_if(images.begin(), images.end(), [&](const auto& image) {
        return image->GetImageIndex() == at->frame;
      });
      if (image == images.end() || solved.IsSolved(**image)) continue;
      summary.breaks.push_back({(*image)->GetFileIndex(), at->frame, *at});
    }
  }
  // The verdict the run took; a job no run or load judged (a test's) is judged as it is.
  summary.verdict = tracker.GetSolveVerdict();
  if (summary.verdict.verdict == SolveVerdict::kNone) summary.verdict = uic::JudgeSolve(tracker);
  if (!summary.HasResult()) summary.verdict = {SolveVerdict::kFailed, PathDoubt::kNone};
  return summary;
}

bool BatchSummary::Success() const {
  return Complete() && uic::VerdictIsSuccess(verdict.verdict);
}

bool BatchSummary::CarriesQuality() const {
  return uic::VerdictCarriesQuality(verdict.verdict);
}

std::vector<SummarySentence> SummarySentences(const BatchSummary& summary) {
  std::vector<SummarySentence> sentences;
  const auto add = [&](const std::string& english) { sentences.push_back({english, {}}); };
  const auto say = [&](const uic::WordedSentence& worded) {
    sentences.push_back({worded.English(), worded});
  };
  if (!summary.Complete()) {
    // A frame of two fields is named once: the words count the numbers named.
    const bool one = std::adjacent_find(summary.unsolved.begin(), summary.unsolved.end(),
                                        std::not_equal_to<int>()) == summary.unsolved.end();
    add((one ? "frame " : "frames ") + NumberRangesText(summary.unsolved) + (one ? " is" : " are") +
        " not part of the solved camera path");
    for (const BatchSummary::Break& at : summary.breaks) {
      say(uic::TrackBreakSentence(at.at, std::to_string(at.number)));
    }
  }
  for (const LeftOut kind : kLeftOutKinds) {
    const std::string warning = UnreadableFramesWarning(UnreadableFramesOf(summary, kind), kind);
    if (!warning.empty()) add(warning);
  }
  if (summary.other_reconstruction > 0) {
    std::string split = "the result is split: " + std::to_string(summary.other_reconstruction) +
                        " of those frames belong to an earlier reconstruction that is not "
                        "aligned with the solved path; the exports hold their cameras as they "
                        "were";
    if (summary.placeholders > 0) {
      split += ", and the initial placeholder camera for the other " +
               std::to_string(summary.placeholders);
    }
    add(split);
  }
  // What the verdict says of the solve: the sentences name the solve's frames when the
  // others hold other cameras or none.
  const SolveVerdict verdict = summary.verdict.verdict;
  const std::string frames = NumberRangesText(summary.solved_numbers);
  const bool one = summary.solved_numbers.size() == 1;
  if (verdict == SolveVerdict::kNoFit) {
    // Only a free-motion run's rotation-only end tried free-motion starts, and only one not
    // stopped tried them all; a tripod run's turn is all it solved.
    const bool searched = summary.rotation_only && !summary.stopped;
    say(summary.Complete()
            ? uic::NoFitSentence(summary.verdict, summary.rmse, searched)
            : uic::NoFitSentence(summary.verdict, summary.rmse, searched, frames, one));
  } else if (verdict == SolveVerdict::kUndetermined) {
    say(uic::UndeterminedSentence(summary.verdict, summary.rmse));
  } else if (summary.rotation_only) {
    say(summary.Complete() ? uic::RotationOnlySentence()
                           : uic::RotationOnlyFramesSentence(frames, one));
  }
  if (verdict == SolveVerdict::kHardlyMoved) {
    say(uic::HardlyMovedSentence(summary.track_motion, summary.hardly_moved_limit,
                                 summary.verdict.doubt != PathDoubt::kFocalUndetermined));
  }
  return sentences;
}

std::vector<std::string> SummaryWarnings(const BatchSummary& summary) {
  std::vector<std::string> warnings;
  for (const SummarySentence& sentence : SummarySentences(summary)) {
    warnings.push_back(sentence.english);
  }
  return warnings;
}

UnreadableFramesNote UnreadableFramesOf(const BatchSummary& summary, LeftOut kind) {
  UnreadableFramesNote note;
  for (const uic::UnreadableFrame& frame : summary.unreadable) {
    const LeftOut why = frame.Untracked() ? LeftOut::kUntracked
                        : frame.in_list   ? LeftOut::kUnreadDuringRun
                                          : LeftOut::kUnreadable;
    if (why != kind) continue;
    if (note.frames.empty()) {
      note.file = frame.file;
      note.why = frame.why;
    }
    // Each frame once (both fields of a file are one frame): the words agree with it.
    if (std::find(note.frames.begin(), note.frames.end(), frame.number) != note.frames.end()) {
      continue;
    }
    note.frames.push_back(frame.number);
  }
  return note;
}

std::string UnreadableFramesWarning(const UnreadableFramesNote& note, LeftOut kind) {
  if (note.frames.empty()) return "";
  const bool one = note.frames.size() == 1;
  const std::string named = (one ? "frame " : "frames ") + NumberRangesText(note.frames);
  const std::string why =
      kind == LeftOut::kUntracked
          ? one ? " could not be tracked (no feature of the frames around it is found in it)"
                : " could not be tracked (no feature of the frames around them is found in them)"
      : kind == LeftOut::kUnreadDuringRun
          ? " could not be read during the run (\"" + note.file + "\" " + note.why + ")"
          : " cannot be read (\"" + note.file + "\" " + note.why + ")";
  // Whenever and why it was left out, such a frame costs the same: the same words for what
  // it costs.
  return named + why + "; " + (one ? "it was" : "they were") +
         " left out of the run, and the exports hold no camera for " + (one ? "it" : "them");
}

std::string NumberRangesText(std::vector<int> numbers) {
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  std::string text;
  for (size_t i = 0; i < numbers.size();) {
    size_t j = i;
    while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) ++j;
    if (!text.empty()) text += ", ";
    text += std::to_string(numbers[i]);
    if (j > i) text += "-" + std::to_string(numbers[j]);
    i = j + 1;
  }
  return text;
}

namespace {

// The log level of the program's own words on a failed export ("Debug"): below what a run
// shows unless asked for more (--verbose=debug, NFY_LEVEL=debug).
constexpr int kProgramWordsLevel = 5;

// The file a write to `path` reaches, as a key that two spellings of one file share: the
// device and inode of an existing regular file (links followed, so a link and its target,
// two hard links, or one file seen through a bind mount are one; a stream that is a file
// counts as that file), else "new:", the device and inode of the folder it would be made
// in (a dangling link followed) and its name, so that two paths to one folder meet too.
// Empty for a pipe, a device or a socket, where two exports follow each other rather than
// overwrite, and when the folder cannot be found (then the target is refused on its own).
std::string WriteDestination(const std::string& path, bool* stream) {
  std::string name;
  if (platform::FollowLinks(path, &name) != 0) return "";
  const int descriptor = platform::DescriptorNamed(name);
  *stream = descriptor >= 0;
  struct stat info;
  if (*stream ? ::fstat(descriptor, &info) == 0 : ::stat(name.c_str(), &info) == 0) {
    if (!S_ISREG(info.st_mode)) return "";
    return "file:" + std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
  }
  if (*stream) return "";
  std::string directory, file;
  SplitPath(name.c_str(), &directory, &file);
  if (file.empty() || ::stat(directory.empty() ? "." : directory.c_str(), &info) != 0) return "";
  return "new:" + std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + "/" + file;
}

// Two exports of one run that reach one file under different names (a "./" more, a link
// and its target, two hard links, a folder bound onto another): the later would silently
// overwrite the earlier. Each later one is named with the first; names spelt alike are
// refused by the caller already, streams aside. Two streams onto one file follow each
// other as any two writers of those streams do.
bool CheckDistinctExportFiles(const std::vector<ExportRequest>& requests, std::FILE* err) {
  bool good = true;
  struct First {
    const std::string* name;
    bool stream;
  };
  std::map<std::string, First> first_by_file;
  for (const ExportRequest& request : requests) {
    bool stream = false;
    const std::string key = WriteDestination(request.file_name, &stream);
    if (key.empty()) continue;
    const auto [at, inserted] = first_by_file.emplace(key, First{&request.file_name, stream});
    if (inserted || *at->second.name == request.file_name || (stream && at->second.stream)) {
      continue;
    }
    std::fprintf(err,
                 "kalvex: export \"%s\": the same file as export \"%s\"; one would overwrite "
                 "the other\n",
                 request.file_name.c_str(), at->second.name->c_str());
    good = false;
  }
  return good;
}

}  // namespace

bool CheckExportTargets(const std::vector<ExportRequest>& requests, std::FILE* err) {
  bool good = true;
  std::set<std::string> seen;
  for (const ExportRequest& request : requests) {
    const std::string& name = request.file_name;
    auto refuse = [&](const std::string& why) {
      std::fprintf(err, "kalvex: export \"%s\": %s\n", name.c_str(), why.c_str());
      good = false;
    };
    // A stream (/dev/stdout, a pipe given as /dev/fd/63) is proven by its descriptor.
    std::string reached;
    const bool stream =
        platform::FollowLinks(name, &reached) == 0 && platform::DescriptorNamed(reached) >= 0;
    // Two exports onto one stream follow each other, however the stream is spelt; onto one
    // file the later would replace the earlier.
    if (!seen.insert(name).second && !stream) {
      refuse("named by two exports; one would overwrite the other");
      continue;
    }
    struct stat info;
    const bool exists = stream || ::stat(name.c_str(), &info) == 0;
    if (exists && !stream && S_ISDIR(info.st_mode)) {
      refuse("is a folder");
      continue;
    }
    std::string directory, file;
    SplitPath(name.c_str(), &directory, &file);
    if (!exists) {
      if (file.empty()) {
        refuse("names no file");
        continue;
      }
      if (directory.empty()) directory = ".";
      if (::stat(directory.c_str(), &info) != 0) {
        refuse("folder \"" + directory + "\": " + std::strerror(errno));
        continue;
      }
      if (!S_ISDIR(info.st_mode)) {
        refuse("\"" + directory + "\" is not a folder");
        continue;
      }
    }
    // Proven the way the writer will write it: a temporary file made (and removed) beside
    // the target and the rename over it allowed, or, for a target written in place, its
    // type and permissions (a pipe is not opened: its reader would take that as the end).
    platform::PendingFile probe;
    if (!probe.Create(name)) {
      if (stream && errno == EBADF) {
        static const char* const kStandard[] = {" (standard input)", " (standard output)",
                                                " (standard error)"};
        const int descriptor = platform::DescriptorNamed(reached);
        refuse("descriptor " + std::to_string(descriptor) +
               (descriptor < 3 ? kStandard[descriptor] : "") + " is not open for writing");
        continue;
      }
      const std::string reason = std::strerror(errno);
      const std::string& where = probe.failed_path();
      refuse(probe.failed_folder() ? "folder \"" + where + "\": " + reason
             : where != name       ? "\"" + where + "\": " + reason
                                   : reason);
    }
  }
  good = CheckDistinctExportFiles(requests, err) && good;
  return good;
}

int FinishBatchRun(uic::MetaCTracker& tracker, std::FILE* err) {
  const BatchSummary summary = SummariseRun(tracker);
  if (!summary.HasResult()) {
    // Why, from what the run tracked, as the window's box says it.
    const std::optional<uic::FailedRunReason> reason =
        uic::ExplainFailedRun(tracker.GetLastRunFeatures());
    std::fprintf(err,
                 "kalvex: tracking ended without a camera result (%d of %d frames solved, %d 3D "
                 "points)%s%s\n",
                 summary.solved, summary.frames, summary.points, reason ? ": " : "",
                 reason ? uic::FailedRunText(*reason).c_str() : "");
    for (const ExportRequest& request : tracker.m_export_list) {
      std::fprintf(err, "kalvex: \"%s\" not written: no camera result\n",
                   request.file_name.c_str());
    }
    return kExitFailed;
  }
  // A quality figure only where the verdict carries one; the warning says why not.
  if (summary.CarriesQuality()) {
    std::fprintf(err, "kalvex: solved %d of %d frames, RMSE %.3f px, track quality %.1f %%\n",
                 summary.solved, summary.frames, summary.rmse,
                 uic::GetTrackQuality(summary.rmse) * 100.0);
  } else {
    std::fprintf(err, "kalvex: solved %d of %d frames, RMSE %.3f px, no track quality figure\n",
                 summary.solved, summary.frames, summary.rmse);
  }
  for (const std::string& warning : SummaryWarnings(summary)) {
    std::fprintf(err, "kalvex: warning: %s\n", warning.c_str());
  }

  // What the run does not vouch for is written all the same; the exit code says it needs a
  // look (the window's icon follows the same rule).
  int code = summary.Success() ? kExitOk : kExitPartial;
  for (const ExportRequest& request : tracker.m_export_list) {
    std::string directory, file;
    SplitPath(request.file_name.c_str(), &directory, &file);
    // The writers' own words on a failure are for the log: the user reads one line.
    NotifyHoldScope writers_words;
    std::string failure;
    bool unsupported = false;
    int error = 0;
    errno = 0;
    try {
      if (!tracker.ExportCameraPath(directory.empty() ? nullptr : directory.c_str(),
                                    file.empty() ? nullptr : file.c_str(), request.type)) {
        unsupported = true;
      }
    } catch (const char* text) {
      error = errno;
      failure = text ? text : "unknown failure";
    } catch (const std::exception& thrown) {
      error = errno;
      failure = thrown.what();
    } catch (...) {
      error = errno;
      failure = "unknown failure";
    }
    if (!unsupported && failure.empty()) {
      writers_words.Release();
      std::fprintf(err, "kalvex: wrote \"%s\"\n", request.file_name.c_str());
      continue;
    }
    writers_words.Demote(kProgramWordsLevel);
    // The writers report by text only; the system's reason is still in errno, and the
    // target proven again names the place that refused, in the window's words.
    const std::string reason =
        unsupported
            ? "The format (export type " + std::to_string(request.type) + ") is not supported."
            : WriteProblemText(FindWriteProblem(request.file_name, error));
    if (unsupported) failure = "not supported";
    if (error != 0) failure += std::string(" (") + std::strerror(error) + ")";
    Notify(kProgramWordsLevel, "FinishBatchRun: export of \"%s\" (type %d) failed: %s",
           request.file_name.c_str(), request.type, failure.c_str());
    std::fprintf(err, "kalvex: export \"%s\" failed: %s\n", request.file_name.c_str(),
                 reason.c_str());
    code = kExitFailed;
  }
  return code;
}
