// uic::MetaCTracker: the tracking job as the interface sees it: the engine's
// CameraTrackingManager plus the scene shown in the viewers, the sequence description,
// and the machinery that runs a tracking run on a thread of its own.
//
// A run is a short program of steps (BuildStepList). Each step names the engine stages
// run for every frame of the range (mask bits 0x01 to 0x10, handed to Compute), the
// direction, an action before and after the frame loop, and which frames the interface is
// asked to show; bit 0x20 runs the final estimation and 0x40 the refinement once after the
// frame loop. The start operations copy the settings, build the program, configure the
// pool's components and start the thread; they return at once. The run ends with code 2
// in the message ring (plus 3 and 5 when it was stopped) and a call of
// SendTrackingMsgItems, after which the interface thread drains the ring with
// TrackingMsgHandler, which runs TrackingFinished (it joins the thread).
//
// Threads: the start operations, StopTracking, ConfigureTracking and the drain run on the
// interface thread; TrackingThread runs on the tracking thread and calls the hooks
// SetDesiredFrame, SendProgressMsg and SendTrackingMsgItems there. While a run is active
// the interface writes only the running and cancel flags; it must not change the images,
// the range or the settings. Destroying the tracker stops a run and joins the thread
// before any member dies.
//
// Failures: the engine's thrown texts (and any other exception) are caught at the frame
// loop, the final estimation and the refinement, logged, and the run goes on with the next
// part; every run, also one whose thread could not be created, ends with code 2.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "foundation/runtime/signal.h"
#include "interaction/run_feature_counts.h"
#include "interaction/sequence_property.h"
#include "interaction/tracking_callback.h"
#include "interaction/tracking_message_ring.h"
#include "interaction/tracking_settings.h"
#include "interaction/undo_stack.h"
#include "platform/memory_file.h"
#include "platform/thread.h"
#include "scene/objects/stored_object_factory.h"
#include "scene/scene.h"
#include "tracking/job/camera_tracking_manager.h"

namespace uic {

class MetaCTracker;

// Step-mask bits.
enum TrackingStepBits : int32_t {
  eStepAuto2D = 0x03,                                       // automatic 2D feature tracking
  eStepTagged2D = CameraTrackingManager::kStepMatchTagged,  // the features tagged for tracking
  eStepOutliers = CameraTrackingManager::kStepOutliers,     // outlier elimination
  eStepCamera = CameraTrackingManager::kStepCamera,         // camera estimation
  eStepFinal = 0x20,          // final estimation, once after the frame loop
  eStepRefinement = 0x40,     // refinement, once after the frame loop
  eStepPerFrame = 0x1F,       // the bits handed to Compute for every frame
  eStepTouchesResult = 0x3F,  // a step with one of these rebuilds the result
};

// The reason of a frame read during the run that no track passes through while the frames
// around it track to each other (CameraTrackingManager::Compute): black, noise, a frame of
// another shot. Kept with the project as any reason is.
inline constexpr const char kUntrackedFrameWhy[] = "is found by no track of the frames around it";

// A frame of the sequence whose picture cannot be read, left out of tracking: the frames
// around it are tracked across the gap, as across a frame missing from the sequence. A frame
// that was read but could not be tracked is left out the same way.
struct UnreadableFrame {
  int32_t number = 0;  // the frame number (the number in the file name)
  std::string file;
  std::string why;  // the reason, e.g. "is an empty file (0 bytes)"; kUntrackedFrameWhy
  // Taken out of the frame list before the run (the job holds no image for it), or read
  // in vain during the last run (its image stays, without a solved camera, and is left out
  // of the exports: CameraTrackingManager::IsLeftOut).
  bool in_list = false;
  // Read, but no track passes through it.
  bool Untracked() const { return in_list && why == kUntrackedFrameWhy; }
};

struct TrackingStep {
  using Action = void (*)(MetaCTracker*);
  int32_t mask = 0;
  bool reverse = false;  // the frame loop runs from the end of the range to its start
  Action pre = nullptr;
  Action post = nullptr;
  // 0 show nothing, 1 the frames 2D tracking reports, 2 the frames camera estimation
  // reports.
  int32_t display_kind = 0;
};

class MetaCTracker : public CameraTrackingManager,
                     public HasSlots,
                     public SequenceProperty,
                     public TrackingCallbackOwner,
                     public TrackingMessageTarget {
 public:
  using MessageType = TrackingMessageType;
  enum Program { eAutomatic, eManual, eRefinementOnly };

  MetaCTracker();
  // Stops a run in progress and joins the thread (also one that ended but was not yet
  // joined) before any member is destroyed.
  ~MetaCTracker() override;

  // ---- hooks (empty here; the interface's bridge overrides the first four)
  void SetDesiredFrame(int frame) override;
  void SendProgressMsg(double fraction) override;
  virtual void GetFrameRange(int* start, int* end, int* step);
  virtual void SendTrackingMsgItems();
  // Closes a run on the interface thread: joins the thread, puts the earlier solve back
  // when the run solved nothing (RestoredEarlierSolve) and fills the scene from the result.
  void TrackingFinished() override;
  virtual void OnConfigured();
  virtual void OnStartTracking();
  virtual void OnStopTracking();

  // ---- runs (interface thread)
  // Each copies settings into the run settings, builds the program, configures and starts
  // the thread. A start while a run is active (or its thread not yet joined) logs a
  // warning and changes nothing. The automatic start first dumps the settings to stderr
  // and clears the automatic features, correspondences, 3D points and the map.
  void StartAutomaticTracking(const TrackingSettings& settings);
  void StartManualTracking(const TrackingSettings& settings);
  void StartRefinement(const TrackingSettings& settings);
  // running := false, cancel := true (the optimisers poll it), then OnStopTracking. The
  // thread ends at the next frame boundary, or, in the final estimation or the refinement,
  // within the adjustment or the search step under way.
  void StopTracking();
  bool IsTracking() const { return m_running.load(); }
  // Whether the last run that ended was stopped by the user before its work was done (the
  // frames, the final estimation, the refinement it asked for). Set by the tracking thread
  // when the run ends, before its end is posted; a start refused while the stopped run
  // winds down leaves it. False before any run ended.
  bool WasStopped() const { return m_was_stopped.load(); }
  // Whether the last run that ended asked for the refinement (its settings' final
  // refinement) and did not run it: it was stopped before it. Set as WasStopped is.
  bool RefinementSkipped() const { return m_refinement_skipped.load(); }
  // A solved camera path: a frame of the final reconstruction (SolvedFrames) and a 3D point
  // that is not removed. Between runs.
  bool HasSolvedCameraPath();
  // True after a run that was to replace a solved camera path and solved none (it failed
  // or was stopped too early): the job was put back as it was before the run, from a copy
  // of its tracking data (as a project holds it) kept while the run went. Set by
  // TrackingFinished, until the next run starts.
  bool RestoredEarlierSolve() const { return m_restored_earlier_solve; }
  // After a run that replaced a solved camera path with a path of its own, the copy of the
  // replaced one stays until the window has offered it back: HoldsReplacedSolve tells, and
  // PutBackReplacedSolve reads it back into the job with the undo steps of that path (the
  // scene refilled; false, with a warning and why in *error, when there is none or it cannot
  // be read) and DropReplacedSolve frees it. The next run drops it too.
  // What the last run's 2D tracking left in the frames, counted when it ended (before an
  // earlier solve was put back): why a run solved no camera path.
  const RunFeatureCounts& GetLastRunFeatures() const { return m_last_run_features; }
  bool HoldsReplacedSolve() const { return m_kept_solve != nullptr; }
  bool PutBackReplacedSolve(std::string* error = nullptr);
  void DropReplacedSolve();
  // The tracking thread holds it exclusively while a step may change the images' features,
  // anchors and links (a frame's stages, the final estimation, the refinement, the step
  // actions); the viewers read those under its shared side with try_lock_shared and leave
  // them out of a redraw that would have to wait.
  std::shared_mutex& GetResultLock() { return m_result_lock; }
  // Builds the run's configuration (the settings mapped onto the job's configuration),
  // applies it (ApplyConfiguration; a run that tracks or solves starts from new initial
  // cameras and an empty scene) and installs the callback as the map's observer. False when
  // the configuration was refused; without a feature map a warning, nothing else, true.
  bool ConfigureTracking(const TrackingSettings& settings);
  // Sets running and starts the thread. A thread that cannot be created clears running,
  // logs a warning and ends the run at once with code 2. False then.
  bool StartTracking();
  // The thread's body (on the tracking thread).
  static void TrackingThread(MetaCTracker* tracker);

  // The step program of a start operation for the given settings.
  static std::vector<TrackingStep> BuildStepList(Program program, const TrackingSettings& settings);

  // ---- step actions
  static void pre_manual_fp_track_forward(MetaCTracker* tracker);
  static void pre_manual_fp_track_reverse(MetaCTracker* tracker);
  static void post_manual_fp_track_reset(MetaCTracker* tracker);
  static void pre_camera_tracking_reset(MetaCTracker* tracker);

  // ---- messages
  // Pushes a code into the ring (tracking thread).
  void PostTrackingMsg(int32_t code);
  // Drains the ring oldest first and handles every code (interface thread); returns 0.
  static int TrackingMsgHandler(MetaCTracker* tracker);

  // ---- what the message codes do (interface thread)
  void EmitProgress() override;
  void ResetCorrelator() override;
  void EmitTrackingMessage(int code) override;
  void SetSceneData() override;

  // ---- sequence (interface thread, between runs; meta_ctracker_sequence.cpp)
  using CameraTrackingManager::SetSequence;
  // Takes a new image list: SetImageFileList, then the undo stack, the scene and every
  // feature, point and link are cleared, the scene refilled and the description derived
  // from the first image. 0; 1 for a null or empty list; else SetImageFileList's code
  // (nothing else changes then).
  int SetSequence(SharedPtr<PackedStringList> list);
  // Takes the frames out of the sequence before tracking, as if their files were missing:
  // the job is rebuilt from the frame cache's list without them (SetSequence, so every
  // image, result and object of the job goes: meant for a job that holds no work yet) and
  // they are remembered as unreadable frames. 0; 1 when no frame would be left; else
  // SetSequence's code (nothing changes then).
  int LeaveOutFrames(const std::vector<UnreadableFrame>& frames);
  // The frames left out: those LeaveOutFrames took out, then those the last run that read
  // the frames could not read (each once, in the order met; a refinement reads none). Read
  // between runs.
  const std::vector<UnreadableFrame>& GetUnreadableFrames() const { return m_unreadable; }
  // Derives the sequence description from image 0 and the known formats and sets the
  // cameras' pixel sizes for it, and the feature map's frame rate (the exports' rate). Nothing
  // without images. After a project load (until SetSequence) the description is the
  // project's instead (DescribeLoadedSequence): a load keeps what was saved.
  void UpdateSequenceProperty();
  // The description of a sequence loaded without SetSequence (the command line), the same
  // on the window and the batch road: UpdateSequenceProperty, then, for a pixel aspect
  // above 0, the frame aspect that pixel aspect gives (cameras' pixel sizes included)
  // instead of the known format's, applied as the sequence page applies a frame aspect.
  void DescribeSequence(double pixel_aspect);
  // Applies the user's interlacing, anamorphic flag, image and sensor aspect, frame rate
  // and sensor diagonal from p (its other fields are ignored); a new interlacing mode
  // rebuilds the images and clears every result and the undo stack. A job whose frames
  // the cache does not hold (not found) keeps its interlacing mode, logged: the rebuild
  // would leave it without images. Sends message 5; true when anything changed.
  bool SetSequenceProperty(const SequenceProperty& p);
  // Keeps at most n 3D points for export (user points are always kept), undoably.
  void LimitNumFPoint3DExport(int n);
  // The description of a loaded project, as its file holds it: the interlacing mode from
  // the frame cache's field mode and order (0 for a mode the page does not offer), the
  // sensor and pixel aspects from image 0's stored pixel sizes (which stay, unless they are
  // that sensor aspect's film back to the file's precision: RestoreFilmBack; the image
  // aspect is the known format's when the two agree to 1e-4, else the sensor's), the frame
  // rate of the project's notes (without one, the known format's or the one held), and
  // the unread frames of the notes. Nothing without images.
  void DescribeLoadedSequence();
  // Frames of another shape (width x height, as the cameras are to have them) taken for the
  // job's ("Use These Frames"): the description and the cameras' film back (pixel size) are
  // what a new project on those frames has (the known format's aspects, else square pixels;
  // 16 mm diagonal); the frame rate and the interlacing stay the project's. The cameras keep
  // their size, path and field of view until the next Track. Nothing without images or for
  // a zero side.
  void DescribeFramesOfAnotherShape(int32_t width, int32_t height);
  // The project's notes as the next save writes them: the frame rate, the unread frames, the
  // solve's verdict and where its run's tracks broke off.
  SequenceNotes CurrentSequenceNotes() const;

  // ---- project files (interface thread, between runs; meta_ctracker_project.cpp)
  // Writes the job and the scene's user objects as a text (ascii) or binary project. The
  // file is written next to path under a temporary name and renamed over path only when
  // every byte reached it, so a failed save leaves an existing project as it was. False,
  // with a warning, for a null path or when the file cannot be created or written.
  bool SaveProject(const char* path, bool ascii);
  // Reads a project into this (new) tracker: the job, its image list, the scene and the
  // user objects (made by factory). False, with one warning naming the file, the error and
  // the line, on any failure; the tracker then keeps what was restored before it. Images
  // that cannot be listed ("unable to load image(s)": moved or missing files) fail the
  // load after the user objects were read, so the whole job is there to be relocated.
  bool LoadProject(const char* path, NHSObjectFactory factory = CreateStoredObject);
  // Why the last LoadProject of this tracker failed: the reader's error text and the line
  // it had reached, for the window to tell the user; empty after a load that succeeded.
  const std::string& GetLoadError() const { return m_load_error; }
  long GetLoadErrorLine() const { return m_load_error_line; }

  // ---- exports (interface thread, or the batch end; meta_ctracker_export.cpp)
  // Writes the camera path in the format of `type` through FileIO::SaveCameraTracking
  // Manager, with this tracker's scene as the source of the exported user objects.
  // Returns and throws what that returns and throws.
  bool ExportCameraPath(const char* directory, const char* file_name, int type);

  Scene& GetScene() { return m_scene; }
  const std::vector<TrackingStep>& GetStepList() const { return m_step_list; }
  const TrackingSettings& GetRunSettings() const { return m_run_settings; }
  double GetProgressValue() const { return m_progress_value; }
  TrackingCallback& GetTrackingCallback() { return m_tracking_callback; }

  // Emitted with code 5 when the tracker's data changed.
  Signal2<const MetaCTracker&, MessageType> m_message_signal;
  // The progress value, on code 1.
  Signal1<double> m_progress_signal;

 protected:
  // The engine's parts of a run, virtual so that a test can stand in for the engine.
  // One frame: Compute(index, mask).
  virtual void ComputeFrame(unsigned index, int mask);
  virtual void ComputeFinalEstimation();
  virtual void ComputeRefinement();
  // Starts the thread on the record; false when it cannot be created.
  virtual bool CreateTrackingThread();
  // Stops a run in progress and waits for its thread. A derived class whose overrides the
  // thread calls calls it first in its destructor, before its own members die.
  void StopAndJoin();

 private:
  void Start(Program program, const TrackingSettings& settings);
  void RunTrackingThread();
  // True when the picture of the frame at list position `position` cannot be read; the
  // frame is then recorded as unreadable (once).
  bool LeaveOutUnreadable(int position);
  // Records the frame, which Compute left out as untracked (once).
  void NoteUntracked(const FeatureImage& image);
  // Sets (lock) or clears flag 8 on the images of a frame loop over [start, end] from
  // frame f on; a missing image is a warning.
  void MarkFrames(int f, int start, int end, int step, bool reverse, bool lock);
  void EndRunAtOnce();
  // Before a run that tracks or solves: a copy of a solved job's tracking data in memory
  // (nothing without a solve; a copy that cannot be made is logged, and the run goes on).
  void KeepSolve();
  // After the run: the kept copy read back when the run solved nothing (and then dropped);
  // kept for PutBackReplacedSolve when the run solved a path.
  void PutBackKeptSolve();
  // Reads the kept copy back into the job and drops it, and gives the kept path's undo
  // history back (the steps that can follow it: the refinements); false when it could not
  // be read (the job is empty then, why in *error) or there is none.
  bool ReadKeptSolve(std::string* error = nullptr);
  // After a project load: pixel sizes that are the description's film back (the sensor
  // aspect, SetCameraAspects) to the file's precision are set to it exactly on every camera,
  // as the frames had them when the project was saved; a new Track then starts from the
  // cameras it started from before the save. Any other pixel sizes stay as stored.
  void RestoreFilmBack();

  // Calls into manager operations being completed in parallel (one place to adapt).
  void EngineClearAllFPointsAndResetFMap(int bits);
  long EngineSetFPoint2DBitMask(int selector, uint32_t bits, bool set);
  void EngineRecycleImages(unsigned n);
  void EngineClearUndoStack();

  TrackingCallback m_tracking_callback;
  Scene m_scene;
  TrackingSettings m_run_settings;
  std::vector<TrackingStep> m_step_list;
  std::atomic<bool> m_running{false};
  std::atomic<bool> m_was_stopped{false};
  std::atomic<bool> m_refinement_skipped{false};
  std::shared_mutex m_result_lock;
  double m_progress_value = 0.0;
  std::unique_ptr<platform::Thread> m_thread;
  TrackingMessageRing m_ring;
  std::vector<UnreadableFrame> m_unreadable;
  // The frames the frame loop computes after the one in ComputeFrame, as Compute takes them.
  std::vector<int> m_frames_after;
  std::string m_load_error;
  long m_load_error_line = 0;
  std::unique_ptr<platform::MemoryFile> m_kept_solve;
  std::vector<std::string> m_kept_file_names;  // the frames' names, whatever their folders
  std::vector<UnreadableFrame> m_kept_unreadable;
  // The kept path's exact values, beside its text (see KeepSolve).
  std::vector<PerspectiveCamera> m_kept_cameras;
  std::vector<double> m_kept_errors;
  std::vector<vm::Vector3> m_kept_points;
  // The undo history of the kept path, held aside while the run goes (its commands refer to
  // the objects below, which a read-back replaces), given back with the path.
  std::unique_ptr<UndoStack> m_kept_history;
  std::vector<SharedPtr<FeatureImage>> m_kept_image_objects;
  std::vector<SharedPtr<FeaturePoint3D>> m_kept_point_objects;
  bool m_restored_earlier_solve = false;
  RunFeatureCounts m_last_run_features;
  // The description is the loaded project's (UpdateSequenceProperty keeps it).
  bool m_described_by_project = false;
};

}  // namespace uic
