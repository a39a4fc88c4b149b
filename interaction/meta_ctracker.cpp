#include "interaction/meta_ctracker.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "foundation/project/data_base_in.h"
#include "foundation/project/data_base_out.h"
#include "foundation/runtime/notify.h"
#include "foundation/runtime/worker_pool.h"
#include "foundation/tracks/feature_flags.h"
#include "image/image_list.h"
#include "interaction/failed_run_reason.h"
#include "interaction/solve_verdict_judge.h"
#include "interaction/solved_frames.h"
#include "interaction/undo_commands.h"
#include "platform/memory.h"
#include "tracking/job/tracking_configuration.h"
#include "tracking/job/untracked_frame.h"
#include "tracking/maps/feature_map_move.h"
#include "tracking/storage/project_writer.h"

namespace uic {
namespace {

constexpr uint32_t kImageNotProcessed = FIMAGE_FLAG_NOT_PROCESSED;
constexpr uint32_t kCorrelatorReverse = 1;
constexpr uint32_t kCorrelatorTaggedOnly = 2;

void ThreadBody(void* tracker) {
  MetaCTracker::TrackingThread(static_cast<MetaCTracker*>(tracker));
}

// The camera step's mask: 0x30 plus the options of the settings.
int32_t CameraMask(const TrackingSettings& settings) {
  int32_t mask = eStepCamera | eStepFinal;
  if (settings.m_perform_outlier_elimination) mask |= eStepOutliers;
  if (settings.m_perform_final_refinement) mask |= eStepRefinement;
  return mask;
}

bool AnyStepTouchesResult(const std::vector<TrackingStep>& steps) {
  for (const TrackingStep& step : steps) {
    if (step.mask & eStepTouchesResult) return true;
  }
  return false;
}

bool AnyStepRefines(const std::vector<TrackingStep>& steps) {
  for (const TrackingStep& step : steps) {
    if (step.mask & eStepRefinement) return true;
  }
  return false;
}

// Frames in the range: (end - start + 1) / step, 0 for a step of 0.
int FramesInRange(int start, int end, int step) {
  if (step == 0) return 0;
  return (end - start + 1) / step;
}

}  // namespace

MetaCTracker::MetaCTracker() : m_tracking_callback(this) {}

MetaCTracker::~MetaCTracker() {
  StopAndJoin();
}

void MetaCTracker::StopAndJoin() {
  if (m_running.load()) StopTracking();
  if (m_thread) {
    m_thread->Join();
    m_thread.reset();
  }
}

void MetaCTracker::SetDesiredFrame(int /*frame*/) {}
void MetaCTracker::SendProgressMsg(double /*fraction*/) {}

void MetaCTracker::GetFrameRange(int* start, int* end, int* step) {
  *start = GetFrameStart();
  *end = GetFrameEnd();
  *step = GetFrameStep();
}

void MetaCTracker::SendTrackingMsgItems() {}
void MetaCTracker::OnConfigured() {}
void MetaCTracker::OnStartTracking() {}
void MetaCTracker::OnStopTracking() {}

std::vector<TrackingStep> MetaCTracker::BuildStepList(Program program,
                                                      const TrackingSettings& settings) {
  std::vector<TrackingStep> steps;
  switch (program) {
    case eRefinementOnly:
      steps.push_back({eStepRefinement, false, nullptr, nullptr, 0});
      break;
    case eManual:
      steps.push_back(
          {eStepTagged2D, false, &pre_manual_fp_track_forward, &post_manual_fp_track_reset, 1});
      steps.push_back(
          {eStepTagged2D, true, &pre_manual_fp_track_reverse, &post_manual_fp_track_reset, 1});
      steps.push_back({CameraMask(settings), false, &pre_camera_tracking_reset, nullptr, 1});
      break;
    case eAutomatic: {
      const int direction = settings.m_auto_fp2d_track_direction;
      if (direction == 0 || direction == 1) {
        steps.push_back({eStepAuto2D | CameraMask(settings), direction == 1, nullptr, nullptr, 2});
      } else if (direction == 2) {
        steps.push_back({eStepAuto2D, false, nullptr, nullptr, 1});
        steps.push_back(
            {eStepTagged2D, true, &pre_manual_fp_track_reverse, &post_manual_fp_track_reset, 1});
        steps.push_back({CameraMask(settings), false, &pre_camera_tracking_reset, nullptr, 1});
      }
      break;
    }
  }
  return steps;
}

void MetaCTracker::StartAutomaticTracking(const TrackingSettings& settings) {
  Start(eAutomatic, settings);
}

void MetaCTracker::StartManualTracking(const TrackingSettings& settings) {
  Start(eManual, settings);
}

void MetaCTracker::StartRefinement(const TrackingSettings& settings) {
  Start(eRefinementOnly, settings);
}

void MetaCTracker::Start(Program program, const TrackingSettings& settings) {
  // A second run would share the thread record, the ring and the images with the first.
  if (m_running.load() || m_thread) {
    Notify(2, "MetaCTracker::StartTracking: tracking is running, start ignored");
    return;
  }
  m_run_settings = settings;
  m_step_list = BuildStepList(program, m_run_settings);
  m_restored_earlier_solve = false;
  // Taken before anything of the solve is cleared; the copy of an earlier run goes.
  DropReplacedSolve();
  if (AnyStepTouchesResult(m_step_list)) KeepSolve();
  // The frames the last run could not read are read again: a mended file counts again. A
  // refinement reads no frame: what the last run left out stays left out.
  if (program != eRefinementOnly) {
    std::erase_if(m_unreadable, [](const UnreadableFrame& frame) { return frame.in_list; });
    ReadLeftOutFramesAgain();
  }
  if (program == eAutomatic) {
    // The settings dump is for debugging: a run at the default level stays quiet.
    if (NotifyContext::GetNotifyLevel() >= 5) m_run_settings.Dump();
    EngineClearAllFPointsAndResetFMap(kClearResetMap | kClearPoints3D | kClearAutoLinks |
                                      kClearAutoFeatures);
  }
  if (!ConfigureTracking(m_run_settings)) {
    // The settings named a configuration the engine cannot run (logged by the apply).
    EndRunAtOnce();
    return;
  }
  StartTracking();
}

void MetaCTracker::StopTracking() {
  m_running.store(false);
  m_tracking_callback.SetCancel(true);
  OnStopTracking();
}

bool MetaCTracker::ConfigureTracking(const TrackingSettings& settings) {
  SharedPtr<FeatureMap> map = GetFeatureMap();
  if (!map) {
    Notify(2, "MetaCTracker::ConfigureTracking: feature map not set!");
    return true;
  }
  // A run that tracks or solves starts from new initial cameras and without the previous
  // result; a refinement keeps both. The user's test-scene objects stay: a new run replaces
  // the tracker's result only, and the cleared undo history could not bring them back.
  const bool rebuilds = AnyStepTouchesResult(m_step_list);
  if (rebuilds) m_scene.ClearTrackingResult();
  const CameraStart cameras = rebuilds ? CameraStart::kNewSolve : CameraStart::kKeep;
  if (!ApplyConfiguration(settings.ToConfiguration(GetConfiguration()), *this, cameras)) {
    return false;
  }
  int start = 0, end = 0, step = 1;
  GetFrameRange(&start, &end, &step);
  m_tracking_callback.Reset(FramesInRange(start, end, step));
  map->SetObserver(&m_tracking_callback);
  OnConfigured();
  return true;
}

bool MetaCTracker::StartTracking() {
  if (AnyStepTouchesResult(m_step_list)) {
    // The undo steps of a path that may come back go aside with it.
    if (m_kept_solve) {
      m_kept_history = TakeUndoHistory();
    } else {
      EngineClearUndoStack();
    }
  }
  OnStartTracking();
  m_running.store(true);
  if (CreateTrackingThread()) return true;
  // Without this the interface would show a run that never ends.
  m_thread.reset();
  Notify(2, "MetaCTracker::StartTracking: the tracking thread could not be created");
  EndRunAtOnce();
  return false;
}

bool MetaCTracker::CreateTrackingThread() {
  m_thread = std::make_unique<platform::Thread>();
  return m_thread->Start(&ThreadBody, this);
}

void MetaCTracker::EndRunAtOnce() {
  // A run that could not start, or broke off, did none of its work.
  m_was_stopped.store(false);
  m_refinement_skipped.store(AnyStepRefines(m_step_list));
  m_running.store(false);
  PostTrackingMsg(eMsgTrackingFinished);
  SendTrackingMsgItems();
}

void MetaCTracker::ComputeFrame(unsigned index, int mask) {
  Compute(index, mask, m_frames_after);
}

void MetaCTracker::ComputeFinalEstimation() {
  ComputeFinalCameraEstimation();
}

void MetaCTracker::ComputeRefinement() {
  SharedPtr<FeatureMap> map = GetFeatureMap();
  if (map) map->Refinement();
}

void MetaCTracker::TrackingThread(MetaCTracker* tracker) {
  if (tracker == nullptr) {
    Notify(2, "MetaCTracker::TrackingThread: can't get camera tracking manager");
    return;
  }
  try {
    tracker->RunTrackingThread();
  } catch (...) {
    // A step action or hook threw: the run still has to end, or the interface waits forever.
    Notify(2, "MetaCTracker::TrackingThread: tracking aborted by an unexpected exception");
    tracker->EndRunAtOnce();
  }
}

namespace {

// Runs call and turns every exception into its message; true when nothing was thrown.
template <class Call>
bool CatchAll(Call&& call, const char** message) {
  try {
    call();
    return true;
  } catch (const char* text) {
    *message = text ? text : "";
  } catch (const std::exception& error) {
    static thread_local std::string what;
    what = error.what();
    *message = what.c_str();
  } catch (...) {
    *message = "unknown exception";
  }
  return false;
}

}  // namespace

void MetaCTracker::MarkFrames(int f, int start, int end, int step, bool reverse, bool lock) {
  for (; f <= end; f += step) {
    const int index = reverse ? end - f + start : f;
    if (index < start || index > end) break;
    const SharedPtr<FeatureImage>& image = GetFImage(unsigned(index));
    if (!image) {
      Notify(2, "MetaCTracker::TrackingThread: %s, bad image list access index %ld",
             lock ? "locking" : "unlocking", long(index));
      continue;
    }
    if (lock) {
      image->SetFlags(kImageNotProcessed);
    } else {
      image->ClearFlags(kImageNotProcessed);
    }
  }
}

// A frame whose picture cannot be read has no features: fed to the map it would lose every
// track, restart the reconstruction and leave the frames before it unaligned; at the end of
// the range the key-frame search would take it as its last chance. So it is left out
// wherever it is, and the map goes on from the frame before it to the frame after it, as
// across a frame missing from the sequence. The frame looked at is decoded here and stays
// cached for its Compute.
bool MetaCTracker::LeaveOutUnreadable(int position) {
  const char* message = nullptr;
  bool failed = false;
  std::string other_size;
  // A frame too large to hold is left to the run, which reports it in its own way.
  CatchAll(
      [&] {
        const ImageCacheEntryPtr entry = m_image_cache.GetImage(position);
        if (!entry) return;
        failed = entry->error.load() != 0;
        // A picture of another size (the file was replaced) would be tracked as a part of
        // the frame in a black one.
        if (!failed && entry->other_size != 0) {
          failed = true;
          other_size = "is " + std::to_string(entry->picture_width) + " x " +
                       std::to_string(entry->picture_height) + ", not the sequence's size";
        }
      },
      &message);
  if (!failed) return false;
  const SharedPtr<FeatureImage>& image = GetFImage(unsigned(position));
  // Left out of the exports too, as a frame whose file is missing (both fields of a file).
  if (image) LeaveOutFrame(*image);
  UnreadableFrame frame;
  frame.number = image ? image->GetFileIndex() : position;
  frame.file = image && image->GetFileName() ? image->GetFileName() : "";
  frame.in_list = true;
  for (const UnreadableFrame& known : m_unreadable) {
    if (known.in_list && known.number == frame.number && known.file == frame.file) return true;
  }
  // What the file system says of it; a file that opens but does not decode (cut short,
  // changed, not a picture) has no more to say than that.
  frame.why = other_size.empty() ? WhyNotOpened(frame.file.c_str()) : other_size;
  if (frame.why == "cannot be opened as a picture") frame.why = "cannot be decoded";
  Notify(2, "MetaCTracker::TrackingThread: frame %d \"%s\" %s; left out of the run", frame.number,
         frame.file.c_str(), frame.why.c_str());
  m_unreadable.push_back(std::move(frame));
  return true;
}

void MetaCTracker::NoteUntracked(const FeatureImage& image) {
  UnreadableFrame frame;
  frame.number = image.GetFileIndex();
  frame.file = image.GetFileName() ? image.GetFileName() : "";
  frame.why = kUntrackedFrameWhy;
  frame.in_list = true;
  for (const UnreadableFrame& known : m_unreadable) {
    if (known.in_list && known.number == frame.number && known.file == frame.file) return;
  }
  Notify(2, "MetaCTracker::TrackingThread: frame %d \"%s\" %s; left out of the run", frame.number,
         frame.file.c_str(), frame.why.c_str());
  m_unreadable.push_back(std::move(frame));
}

void MetaCTracker::RunTrackingThread() {
  int start = 0, end = 0, step = 1;
  bool ready = true;
  if (!GetFeatureMap()) {
    Notify(2, "MetaCTracker::TrackingThread: feature map not set");
    ready = false;
  } else {
    GetFrameRange(&start, &end, &step);
    if (end <= start) {
      ready = false;
    } else {
      Notify(5, "MetaCTracker::TrackingThread: track from %d to %d with step %d", start, end, step);
      PerspectiveCamera* camera = GetInitCamera();
      if (camera == nullptr) {
        Notify(2, "MetaCTracker::TrackingThread: initial camera not set");
        ready = false;
      } else {
        Notify(5, "MetaCTracker::TrackingThread: start with initial focal %g [mm], fov %g [DEG]",
               camera->GetFocalLength(), camera->GetHorizontalFieldOfView() * 180.0 / M_PI);
      }
      if (ready && step == 0) {
        Notify(2, "MetaCTracker::TrackingThread: step size 0");
        ready = false;
      }
    }
  }
  if (!ready) {
    EndRunAtOnce();
    return;
  }

  const bool files = m_image_cache.GetSourceKind() < 3;

  const int frames = FramesInRange(start, end, step);
  m_tracking_callback.Reset(frames);
  for (const TrackingStep& s : m_step_list) {
    m_tracking_callback.AddExpectedWork(s.mask, frames, 20);
  }
  const bool prefetch = files && WorkerPool::GetNumberOfThreads() > 1;

  // The engine's words while no frame has handed on features enough to solve a path from
  // are its own account of what a failed run's summary names (ExplainFailedRun): each
  // engine call's warnings are held, and kept for the debug log while the frames so far show
  // that failure (a first frame rich enough to hand on features enough is given the benefit
  // of the doubt). The driver's own words (frames left out, a step that threw) stay as they
  // are. A refinement alone solves nothing and holds nothing.
  const bool solves = AnyStepTouchesResult(m_step_list);
  bool followed_enough = !solves;
  SharedPtr<FeatureImage> previous_done;
  const auto decide_engine_words = [&](NotifyHoldScope& words, bool may_follow) {
    if (followed_enough || may_follow || !m_running.load() || HasSolvedCameraPath()) {
      words.Release();
    } else {
      words.Demote(5);
    }
  };

  bool stopped = false;
  bool refined_at_all = false;
  size_t next_step = 0;
  double work_before_step = 0.0;  // expected work of the steps already finished
  // What each frame holds is told by its pose only before a refinement moves the cameras
  // (placeholders with them, by rounding): recorded once, before the first refinement or
  // at the end, for a run that tracks or solves.
  bool holdings_recorded = !AnyStepTouchesResult(m_step_list);
  const auto record_holdings = [&] {
    if (holdings_recorded) return;
    holdings_recorded = true;
    std::lock_guard<std::shared_mutex> changing(m_result_lock);
    SolvedFrames::Record(*this);
  };
  for (; next_step < m_step_list.size() && !stopped; ++next_step) {
    const TrackingStep& s = m_step_list[next_step];
    m_tracking_callback.SetDisplayKind(s.display_kind);
    if (s.pre) {
      std::lock_guard<std::shared_mutex> changing(m_result_lock);
      s.pre(this);
    }

    if (s.mask & eStepPerFrame) {
      m_first_image_index = 0;
      MarkFrames(start, start, end, step, s.reverse, true);
      for (int f = start; f <= end;) {
        int index = s.reverse ? end - f + start : f;
        if (index < start || index > end) break;
        const int next = s.reverse ? end - f - step + start : index + step;
        // A live source's next frames are not there yet: no frame is passed over there.
        m_frames_after.clear();
        for (int later = f + step; files && int(m_frames_after.size()) < kMaxUntrackedRun;
             later += step) {
          if (later > end) {
            m_frames_after.push_back(CameraTrackingManager::kRunEndsHere);
            break;
          }
          const int at = s.reverse ? end - later + start : later;
          const int at_position = m_reverse ? int(GetImageList().size()) - 1 - at : at;
          // A frame an earlier pass left out is not computed.
          const SharedPtr<FeatureImage>& known = GetFImage(unsigned(at_position));
          if (!known || !IsLeftOut(*known)) m_frames_after.push_back(at);
        }
        if (prefetch && next >= start && next <= end) m_image_cache.Prefetch(next);
        if (!m_running.load()) {
          stopped = true;
          // Unprocessed frames would otherwise stay hidden until the next run.
          MarkFrames(f, start, end, step, s.reverse, false);
          break;
        }
        // Compute's list position: from the end when the job is reversed.
        const int position = m_reverse ? int(GetImageList().size()) - 1 - index : index;
        // A frame an earlier pass of this run left out stays out of the later passes.
        const SharedPtr<FeatureImage>& left_out = GetFImage(unsigned(position));
        if ((left_out && IsLeftOut(*left_out)) || (files && LeaveOutUnreadable(position))) {
          const SharedPtr<FeatureImage>& skipped = GetFImage(unsigned(index));
          if (skipped) skipped->ClearFlags(kImageNotProcessed);
          f += step;
          continue;
        }
        const char* message = nullptr;
        bool computed = false;
        const std::vector<int> left_out_before = m_left_out;
        {
          NotifyHoldScope engine_words;
          computed = CatchAll(
              [&] {
                std::lock_guard<std::shared_mutex> changing(m_result_lock);
                ComputeFrame(unsigned(index), s.mask);
              },
              &message);
          bool may_follow = false;
          if (const SharedPtr<FeatureImage>& frame = GetFImage(unsigned(index));
              !followed_enough && frame) {
            // The links between the two frames sit on the earlier one, whichever way the
            // step goes.
            const RunFeatureCounts pair = CountRunFeatures({previous_done, frame});
            followed_enough = pair.most_followed >= kFollowedFeaturesNeeded;
            may_follow = !previous_done && pair.most_features >= kFollowedFeaturesNeeded;
            previous_done = frame;
          }
          decide_engine_words(engine_words, may_follow);
        }
        if (!computed) {
          Notify(2,
                 "MetaCTracker::TrackingThread: tracking steps (mask) %d failed for image %d with "
                 "message \"%s\"",
                 s.mask, index, message);
          MarkFrames(f, start, end, step, s.reverse, false);
          break;
        }
        if (!files && index + 1 > end) {
          EngineRecycleImages(10);
          f -= 10;
          index -= 10;
          const int count = int(GetImageList().size());
          MarkFrames(count - 10, count - 10, count - 1, 1, false, true);
        }
        const SharedPtr<FeatureImage>& done = GetFImage(unsigned(index));
        if (done) done->ClearFlags(kImageNotProcessed);
        // The frame, or the untracked frames the run started from (Compute).
        for (const int left_out_now : m_left_out) {
          if (std::binary_search(left_out_before.begin(), left_out_before.end(), left_out_now)) {
            continue;
          }
          const SharedPtr<FeatureImage>& image = GetFeatureImageFromImageIndex(left_out_now);
          if (image) NoteUntracked(*image);
        }
        f += step;
      }
    }

    if (s.mask & eStepFinal) {
      const char* message = nullptr;
      bool estimated = false;
      {
        NotifyHoldScope engine_words;
        estimated = CatchAll(
            [&] {
              std::lock_guard<std::shared_mutex> changing(m_result_lock);
              ComputeFinalEstimation();
            },
            &message);
        decide_engine_words(engine_words, false);
      }
      if (!estimated) {
        Notify(2, "MetaCTracker::TrackingThread: final estimation failed with message \"%s\"",
               message);
      }
      PostTrackingMsg(eMsgSceneChanged);
    }
    // A stop the final estimation saw ends the run as one in the frames does.
    if (!m_running.load()) stopped = true;
    // Everything of the step but its refinement is done, whatever was reported.
    if (!stopped) {
      m_tracking_callback.CompleteWorkUpTo(
          work_before_step +
          m_tracking_callback.ExpectedWork(s.mask & ~eStepRefinement, frames, 20));
    }
    if ((s.mask & eStepRefinement) && m_running.load()) {
      refined_at_all = true;
      record_holdings();
      const char* message = nullptr;
      bool refined = false;
      {
        NotifyHoldScope engine_words;
        refined = CatchAll(
            [&] {
              std::lock_guard<std::shared_mutex> changing(m_result_lock);
              ComputeRefinement();
            },
            &message);
        decide_engine_words(engine_words, false);
      }
      if (!refined) {
        Notify(2, "MetaCTracker::TrackingThread: refinement failed with message \"%s\"", message);
      }
    }
    work_before_step += m_tracking_callback.ExpectedWork(s.mask, frames, 20);
    if (!stopped && m_running.load()) m_tracking_callback.CompleteWorkUpTo(work_before_step);
    if (s.post) {
      std::lock_guard<std::shared_mutex> changing(m_result_lock);
      s.post(this);
    }
  }
  // A stop during the last refinement leaves its work undone too.
  if (!m_running.load()) stopped = true;
  if (!stopped) m_tracking_callback.ReportFinished();
  record_holdings();

  // Recorded before the end is posted: the interface reads them when it handles the end.
  m_was_stopped.store(stopped);
  m_refinement_skipped.store(AnyStepRefines(m_step_list) && !refined_at_all);
  m_running.store(false);
  PostTrackingMsg(eMsgTrackingFinished);
  if (stopped) {
    // The first unstarted step's post-action undoes what the earlier pre-actions set up.
    if (next_step < m_step_list.size() && m_step_list[next_step].post) {
      m_step_list[next_step].post(this);
    }
    m_progress_value = 0.0;
    PostTrackingMsg(eMsgCorrelatorReset);
    PostTrackingMsg(eMsgDataChanged);
  }
  SendTrackingMsgItems();
}

// ---- messages

void MetaCTracker::PostTrackingMsg(int32_t code) {
  m_ring.Post(code);
}

int MetaCTracker::TrackingMsgHandler(MetaCTracker* tracker) {
  return HandleTrackingMessages(tracker->m_ring, *tracker);
}

void MetaCTracker::EmitProgress() {
  m_progress_signal.Emit(m_progress_value);
}

void MetaCTracker::ResetCorrelator() {
  ResetCurrentCorrelator(*this);
}

void MetaCTracker::EmitTrackingMessage(int code) {
  m_message_signal.Emit(*this, MessageType(code));
}

void MetaCTracker::SetSceneData() {
  m_scene.SetData(this);
}

bool MetaCTracker::HasSolvedCameraPath() {
  const SharedPtr<FeatureMap> map = GetFeatureMap();
  return map && map->CountValidFPoint3D() > 0 && !SolvedPathFrames().empty();
}

void MetaCTracker::KeepSolve() {
  m_kept_solve.reset();
  m_kept_file_names.clear();
  m_kept_unreadable.clear();
  if (!HasSolvedCameraPath()) return;
  // In memory: no folder is asked for, and nothing stays behind. The text form: a binary
  // project keeps its values in single precision only.
  auto kept = std::make_unique<platform::MemoryFile>();
  DataBaseOut out;
  bool written = kept->Create() && out.Open(kept->path().c_str(), 'a');
  if (written) written = WriteCTrackMgr(out, *this);
  if (!out.Close() || !written) {
    Notify(2,
           "MetaCTracker::StartTracking: the solved camera path could not be kept while the "
           "run goes; a run that solves nothing replaces it");
    return;
  }
  // A project stores each frame's name beside one folder; a list of frames may use many.
  for (const SharedPtr<FeatureImage>& image : GetImageList()) {
    m_kept_file_names.emplace_back(image && image->GetFileName() ? image->GetFileName() : "");
  }
  m_kept_unreadable = m_unreadable;
  // The text holds its numbers to a fixed precision: the cameras, errors and points come
  // back from these, so the path put back is the path that was, not its rounding.
  for (const SharedPtr<FeatureImage>& image : GetImageList()) {
    m_kept_cameras.emplace_back();
    if (image) m_kept_cameras.back().CopyFrom(*image, false);
    m_kept_errors.push_back(image ? image->GetMeanSquaredError() : -1.0);
  }
  if (const SharedPtr<FeatureMap> map = GetFeatureMap()) {
    for (const SharedPtr<FeaturePoint3D>& point : map->GetFPoint3DList()) {
      m_kept_points.push_back(point ? vm::Vector3(*point) : vm::Vector3());
    }
    m_kept_point_objects = map->GetFPoint3DList();
  }
  m_kept_image_objects = GetImageList();
  m_kept_solve = std::move(kept);
}

void MetaCTracker::PutBackKeptSolve() {
  // A run that solved a path of its own leaves the copy for the window to offer back.
  if (!m_kept_solve || HasSolvedCameraPath()) return;
  if (!ReadKeptSolve()) return;
  m_restored_earlier_solve = true;
  Notify(3,
         "MetaCTracker::TrackingFinished: the run solved no camera path; the one solved before "
         "it is kept");
}

bool MetaCTracker::PutBackReplacedSolve(std::string* error) {
  if (!m_kept_solve) {
    Notify(2, "MetaCTracker::PutBackReplacedSolve: no replaced camera path is kept");
    if (error != nullptr) *error = "no replaced camera path is kept";
    return false;
  }
  const bool read = ReadKeptSolve(error);
  m_scene.SetData(this);
  if (read) Notify(3, "MetaCTracker: the camera path solved before the last run is put back");
  return read;
}

void MetaCTracker::DropReplacedSolve() {
  m_kept_solve.reset();
  m_kept_file_names.clear();
  m_kept_unreadable.clear();
  m_kept_cameras.clear();
  m_kept_errors.clear();
  m_kept_points.clear();
  m_kept_history.reset();
  m_kept_image_objects.clear();
  m_kept_point_objects.clear();
}

bool MetaCTracker::ReadKeptSolve(std::string* why) {
  const std::unique_ptr<platform::MemoryFile> kept = std::move(m_kept_solve);
  const std::unique_ptr<UndoStack> history = std::move(m_kept_history);
  ReadBackObjects objects;
  objects.images_before = std::move(m_kept_image_objects);
  objects.points_before = std::move(m_kept_point_objects);
  const std::vector<std::string> names = std::move(m_kept_file_names);
  std::vector<UnreadableFrame> unreadable = std::move(m_kept_unreadable);
  const std::vector<PerspectiveCamera> cameras = std::move(m_kept_cameras);
  const std::vector<double> errors = std::move(m_kept_errors);
  const std::vector<vm::Vector3> points = std::move(m_kept_points);
  DropReplacedSolve();
  if (!kept) return false;
  DataBaseIn in;
  std::string error;
  try {
    in.Open(kept->path().c_str());
    Read(in);
  } catch (const char* text) {
    error = text != nullptr ? text : "unknown error";
  } catch (const std::exception& e) {
    error = e.what();
  }
  in.Close();
  if (!error.empty()) {
    // The read has emptied the job: the run's result is gone with the kept one.
    Notify(2, "MetaCTracker::TrackingFinished: the solve kept before the run was lost: %s",
           error.c_str());
    if (why != nullptr) *why = error;
    return false;
  }
  const ImageList& images = GetImageList();
  if (images.size() == names.size()) {
    for (size_t i = 0; i < images.size(); ++i) {
      if (images[i] && !names[i].empty()) images[i]->SetFileName(names[i].c_str());
    }
  }
  // The read gives back the same frames and points in the same order.
  if (images.size() == cameras.size()) {
    for (size_t i = 0; i < images.size(); ++i) {
      if (!images[i]) continue;
      images[i]->CopyFrom(cameras[i], false);
      images[i]->SetMeanSquaredError(errors[i]);
    }
    // As the read makes it: the first frame's camera.
    if (GetInitCamera() != nullptr && !images.empty() && images.front()) {
      GetInitCamera()->CopyFrom(*images.front(), false);
    }
  }
  if (const SharedPtr<FeatureMap> map = GetFeatureMap();
      map && map->GetFPoint3DList().size() == points.size()) {
    for (size_t i = 0; i < points.size(); ++i) {
      if (map->GetFPoint3DList()[i])
        static_cast<vm::Vector3&>(*map->GetFPoint3DList()[i]) = points[i];
    }
    map->GetMSE();
  }
  // What the run could not read belongs to the run; the solve put back has its own notes.
  m_unreadable = std::move(unreadable);
  if (history) {
    // A refinement of the path follows it onto the objects read back; what cannot follow
    // goes, with the steps an undo would reach only through it.
    objects.images_after = GetImageList();
    if (const SharedPtr<FeatureMap> map = GetFeatureMap()) {
      objects.points_after = map->GetFPoint3DList();
    }
    GiveBackUndoHistory(*history, [&](Command* cmd) {
      auto* refinement = dynamic_cast<RefinementCmd*>(cmd);
      return refinement != nullptr && refinement->Rebind(objects);
    });
  }
  return true;
}

void MetaCTracker::TrackingFinished() {
  if (m_thread) {
    m_thread->Join();
    m_thread.reset();
  }
  m_last_run_features = CountRunFeatures(GetImageList());
  PutBackKeptSolve();
  // Taken once, here, on both roads; a solve put back brings the verdict it had.
  if (!m_restored_earlier_solve) {
    const Verdict judged = JudgeSolve(*this);
    SetSolveVerdict(AnyStepTouchesResult(m_step_list) ? judged
                                                      : RefinedVerdict(GetSolveVerdict(), judged));
  }
  m_scene.SetData(this);
  // What the run freed would otherwise stay resident, run after run.
  platform::ReturnFreedMemory();
}

// ---- step actions

void MetaCTracker::pre_manual_fp_track_forward(MetaCTracker* tracker) {
  if (tracker->m_correlator) {
    tracker->m_correlator->Reset();
    tracker->m_correlator->SetFlags(kCorrelatorTaggedOnly);
  }
  if (SharedPtr<FeatureMap> map = tracker->GetFeatureMap()) map->ClearImages();
}

void MetaCTracker::pre_manual_fp_track_reverse(MetaCTracker* tracker) {
  tracker->EngineSetFPoint2DBitMask(0, FP2D_FLAG_TO_TRACK, false);
  const long tagged = tracker->EngineSetFPoint2DBitMask(1, FP2D_FLAG_TO_TRACK, true);
  Notify(5, "MetaCTracker::pre_manual_fp_track_reverse: tagged %ld features to track reverse",
         tagged);
  if (tracker->m_correlator) {
    tracker->m_correlator->Reset();
    tracker->m_correlator->SetFlags(kCorrelatorTaggedOnly | kCorrelatorReverse);
  }
  if (SharedPtr<FeatureMap> map = tracker->GetFeatureMap()) map->ClearImages();
}

void MetaCTracker::post_manual_fp_track_reset(MetaCTracker* tracker) {
  if (tracker->m_correlator) {
    tracker->m_correlator->Reset();
    tracker->m_correlator->ClearFlags(kCorrelatorReverse);
  }
  const long cleared = tracker->EngineSetFPoint2DBitMask(0, FP2D_FLAG_TO_TRACK, false);
  Notify(5, "MetaCTracker::post_manual_fp_track_reset: clear to track tag of %ld features",
         cleared);
}

void MetaCTracker::pre_camera_tracking_reset(MetaCTracker* tracker) {
  int bits = 2;
  if (tracker->m_run_settings.m_perform_outlier_elimination) bits |= 0x40;
  tracker->EngineClearAllFPointsAndResetFMap(bits);
  if (SharedPtr<FeatureMap> map = tracker->GetFeatureMap()) map->ClearImages();
}

}  // namespace uic
