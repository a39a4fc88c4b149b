// FeatureMapMove: the feature map of a freely moving camera. It reconstructs the camera
// path and the 3D points of a tracking job frame by frame (outlier elimination, camera
// resection, point updates, bundle adjustment), then runs the final estimation and the
// refinement, and keeps the reconstruction's reprojection error as its RMSE.
//
// GetMSE is the reprojection-error measure behind every "RMSE %f [pel]" message of the
// solver; it is static, so stages outside the map (key-frame selection, point updates)
// measure any image list with it.
//
// With m_free_move 0 the embedded pure-rotation map runs Init, OutlierElimination and
// CameraEstimation on this map's frames with this map's components, and this map's point
// list follows the embedded map's points.
//
// Frames are addressed by their position in the frame list; image indices appear only in
// messages, in what the observer is told, and where a neighbour is found by its index.
//
// Runs on the calling thread (the tracking thread during a run) and takes no lock.
// Failures: the stages log (level 2) and return false; Init passes on the precondition
// errors of FeatureMap::Init.
#pragma once

#include <limits>
#include <map>
#include <optional>
#include <vector>

#include "features/image_list_error.h"
#include "foundation/runtime/shared_ptr.h"
#include "geometry/key_frame_select.h"
#include "geometry/path_support.h"
#include "geometry/sample_calculator.h"
#include "geometry/track_drift.h"
#include "geometry/update_fpoint3d_parameter.h"
#include "optimise/bundle_adjuster.h"
#include "optimise/bundle_adjuster_interleave.h"
#include "optimise/bundle_adjuster_sparse.h"
#include "optimise/bundle_adjuster_subset.h"
#include "optimise/path_spread.h"
#include "optimise/update_fpoint3d.h"
#include "tracking/maps/feature_map.h"
#include "tracking/maps/feature_map_sphere.h"
#include "tracking/maps/path_judge.h"

class FeatureImage;
namespace RelaxedKeyFrame {
class Search;
}

// Unlinks, for every supported link of image towards the previous image, the 3D point of
// its later and then its earlier feature, and clears FCORR_SUPPORT_FREEMOVE on the link.
void clear_freemove_links(SharedPtr<FeatureImage> image);

// Appends to out the supported links of image (direction true: each feature's link to the
// previous image; false: to the next) whose own feature (the image's end) has a 3D point.
// An own feature without a point first takes the other end's point when that one is
// Cartesian. Links with a missing end are skipped.
void generate_fcorr_list_with_3dfp(FeatureImage* image,
                                   std::vector<SharedPtr<FeatureCorrespondence>>& out,
                                   bool direction);

class FeatureMapMove : public FeatureMap {
  // The whole-shot search runs on this map's held results and trials.
  friend class StartSearch;

 public:
  // Window modes of the incremental bundle adjustment (Parameter::m_ba_limit).
  enum BALimit {
    eUnlimited = 0,
    eManualLimit = 1,
    eMinimalLimit = 2,
    eAdaptivLimit = 3,
    eOnlyFinal = 4,
    eNever = 5,
  };
  // States of the incremental reconstruction.
  enum IncrementalState { eInitialisation = 0, e3DProjectionState = 1, e2DProjectionState = 2 };

  // The map's settings, a plain record always copied whole.
  struct Parameter {
    // 2: the outlier elimination runs the 3D point update for the newest image itself.
    int m_point_update_mode = 0;
    // Bundle adjuster of the incremental and final stages: 0 interleaved, 1 reduced (not
    // accepted by the incremental stage), 2 to 5 sparse.
    int m_optMethod = 3;
    // Window mode of the incremental bundle adjustment: 0 unlimited, 1 manual, 2 minimal,
    // 3 adaptive, 4 only final, 5 never.
    int m_ba_limit = 5;
    // Observations the 3D point update demands while cameras are resected.
    int m_min_views = 3;
    // 0 fixed focal length, 1 one for the sequence, 2 one per frame.
    int m_estimate_focal = 1;
    // Principal-point estimation mode (0 fixed).
    int m_estimate_principal = 0;
    // Newest images adjusted in the manual window mode.
    int m_ba_window = 10;
    // Iteration limit of the sparse adjuster; -1 keeps the adjuster's own.
    int m_ba_max_iter = -1;
    // Prior focal length in mm, 35 mm equivalent; -1.0 means none.
    double m_prior_focal_35mm = -1.0;
    // Keep 3D points behind a camera.
    bool m_keep_points_behind = false;
    // Merge ended and newly started tracks after each resection, within this pixel
    // distance.
    bool m_guided_resectioning = false;
    float m_guided_resectioning_dist = 5.0f;
    KeyFrameSelect::Parameter m_keyframe_parameter;
    UpdateFPoint3DParameter m_update_parameter;
  };

  using FeatureMap::GetMSE;
  // The reprojection error of an image list (see ImageListMSE).
  static double GetMSE(const std::vector<SharedPtr<FeatureImage>>& images, bool pixels,
                       bool verbose) {
    return ImageListMSE(images, pixels, verbose);
  }

  // Free motion on, default parameters, no adjuster chosen, every state zero.
  FeatureMapMove();
  ~FeatureMapMove() override;

  // 1: free camera motion (default); 0: the pure-rotation stages.
  int m_free_move = 1;

  // ---- settings
  // Copies p; the point-update block takes p's focal and principal-point modes, and the
  // key-frame block takes p's focal prior and that point-update block.
  void SetParameter(const Parameter& p);
  const Parameter& GetParameter() const { return m_parameter; }
  // The point-update settings derived by SetParameter.
  const UpdateFPoint3DParameter& GetUpdateParameter() const { return m_update_parameter; }
  const KeyFrameSelect& GetKeyFrameSelect() const { return m_keyframe_select; }
  // The frames the run left out (KeyFrameSelect::SetLeftOutFrames).
  void SetLeftOutFrames(const std::vector<int>& image_indices) {
    m_keyframe_select.SetLeftOutFrames(image_indices);
  }
  // Largest standard deviation of a 2D feature position (pixels) the detector implies:
  // for a RandSampling by its threshold mode (0: threshold / sqrt(threshold factor), 1
  // and 2: sigma, other modes 0.3); any other detector 0.3 with a level-2 line.
  static double GetMaxStdDev(const SharedPtr<OutlierDetector>& detector);
  double GetMaxStdDev() const { return m_max_std_dev; }
  // Gives the features of the last image (of every image when there are at most two)
  // the covariance (sigma^2, 0, sigma^2), up to the first feature that already has one.
  static void SetCovarianceMatrices(const std::vector<SharedPtr<FeatureImage>>& images,
                                    double sigma);
  // The settings of the embedded pure-rotation map (copied whole between pools).
  FeatureMapSphere::Parameter& GetSphereParameter() { return m_fmap_sphere.GetParameter(); }
  // The minimal solver a tripod run's outlier test uses (the homography by default). The
  // rotation-only end marks the tracks with it before the pure-rotation solve, as a tripod
  // run does frame by frame; null (or an outlier detector that is no random sampler) keeps
  // the free-motion pass's marks.
  void SetRotationSampleCalculator(const SharedPtr<SampleCalculator>& calculator) {
    m_rotation_sample_calculator = calculator;
  }
  // Makes the next reconstruction start from scratch: key frames cleared (the protocol
  // kept), first key 0, incremental state eInitialisation.
  void RestartIncremental() {
    m_keyframe_select.Clear();
    m_key1 = 0;
    increm_bun_state = eInitialisation;
  }
  // Makes frames (a piece of the run that a restart ended, in run order, each frame after
  // the first linked to the one before it) the map's frames and reconstructs them anew as
  // the run did frame by frame: the first starts the map (Init), each later one starts from
  // the camera of the one before and the camera its tracking started from, and runs the
  // outlier elimination and the camera estimation. What the run's pass left in the features
  // (points, resection marks) is cleared first. The frames' cameras are to be the run's
  // start cameras. The observers hear nothing of it (TrialScope). False, the map holding
  // the frames up to the one that failed, when a stage fails or frames holds fewer than two.
  bool ReconstructPiece(const ImageList& frames);

  // ---- stages
  // Starts a reconstruction with first (see FeatureMap::Init, whose errors pass) and
  // resets the incremental state.
  bool Init(SharedPtr<FeatureImage>& first) override;
  // Marks the newest frame's links to the previous frame by the outlier detector; manual
  // features keep their links supported. In point-update mode 2 the frame then takes its
  // match camera and the supported tracks into it are triangulated (at least 4
  // observations, new points appended to the point list). False (level 2) without
  // detector or estimator, with fewer than 2 frames or fewer than 7 links.
  bool OutlierElimination() override;
  // Extends the reconstruction by the newest frame (IncrementalBundleAdjust); tells the
  // observer (3, image index). False (level 2) with fewer than 2 frames or when the
  // incremental step fails.
  bool CameraEstimation() override;

  // ---- incremental reconstruction
  // One step of the incremental reconstruction for the newest frame. Until a key-frame
  // pair exists the pair is searched from m_key1 to the newest frame; a found pair is
  // triangulated (at least 7 points, else false), adjusted with the chosen adjuster, and
  // the frames after its first key frame are resected one by one, update the points and
  // are adjusted in the window of m_ba_limit (frames between the key frames are placed
  // before the second one). A search that gives up on its start frame switches to the
  // rotation-only state. Afterwards each call treats only the newest frame. The
  // adjustment never frees the intrinsics; with a focal length or principal point to
  // estimate the cameras are free projection matrices. With final set, a search that
  // finds no pair gives the remaining frames rotation-only cameras. False (level 2) with
  // fewer than 2 frames or an unknown m_optMethod (0 and 2 to 5 are accepted).
  bool IncrementalBundleAdjust(bool final);
  // The rotation-only state: the frames not yet reconstructed, up to m_rotation_end, get
  // pan/tilt/roll/zoom cameras from the embedded pure-rotation map (their supported
  // links gain FCORR_SUPPORT_ROTATION; with nothing reconstructed yet the embedded map is
  // emptied first, ResetSphere); then, unless final, the pair is searched again
  // and a found pair is triangulated (no adjustment) and ends the state.
  bool IncrementalBA_2DProjState(bool final);

  // ---- key frames and the reconstructed list
  // Replaces keys by {first key frame, second key frame}.
  void GetKeyFramePair(std::vector<int>& keys) const;
  // Replaces the reconstructed list; returns its size.
  int SetIncrementalList(const std::vector<SharedPtr<FeatureImage>>& images);
  const std::vector<SharedPtr<FeatureImage>>& GetIncrementalList() const {
    return m_incremental_list;
  }

  // ---- camera resection
  // Marks image's 2D-3D links (see generate_fcorr_list_with_3dfp) by a projection-matrix
  // RANSAC started from neighbour's camera: inliers get FCORR_SUPPORT_FREEMOVE and their
  // features go to *out; outliers lose their 3D link (and both support bits unless their
  // point is removed). Returns the number of links examined; 0 (level 2) with fewer than
  // two frames, a null out or fewer than 6 links.
  int ProjectionOutlierDetection(const SharedPtr<FeatureImage>& image, FeatureImage* neighbour,
                                 std::vector<SharedPtr<FeaturePoint2D>>* out, bool direction);
  // Estimates image's camera from its features' 3D points, starting from neighbour's
  // camera (own distortion kept): a free projection matrix when estimate_projective, else
  // the pose. With guided resectioning on, tracks that ended in the image whose index is
  // one less are joined to tracks starting here, and the estimate is repeated while
  // tracks join. False (level 2) only for a null image or fewer than 6 2D-3D links; an
  // estimator failure is logged and the result stays true.
  bool CameraResectioning(const SharedPtr<FeatureImage>& image, FeatureImage* neighbour,
                          bool estimate_projective, bool direction);
  // Resects the frame at list position p from the frame before it; false for the first.
  bool ForwardCameraResectioning(int p, bool estimate_projective);
  // Resects the frame at list position p from the frame after it; false for the last.
  bool ReverseCameraResectioning(int p, bool estimate_projective);

  // How an adjustment ended: the user's stop is told apart from a failure.
  enum class AdjustOutcome { kConverged, kNotConverged, kStopped };
  // Adjusts every image of the list. The free-motion optimiser asks observer (may be null)
  // whether the run is to stop and tells it nothing else (an adjustment's iterations are
  // not the refinement's progress). A stop asked for before it starts leaves the frames
  // untouched; one that the optimiser throws (its iteration number) is logged at level 5
  // with stopped_text. Either is kStopped.
  static AdjustOutcome RunAdjuster(BundleAdjuster& adjuster, const ImageList& images,
                                   const char* stopped_text, Callback* observer);
  // Whether the run's observer asks to stop (false without one). A stop ends the final
  // estimation's adjustments, its focal-length search and the whole-shot search without a
  // doubt of its own; what the map holds then stays.
  bool StopRequested() const { return m_observer && m_observer->IsStopRequested(); }
  // Passes the run's stop request on and none of the reports.
  class QuietObserver : public Callback {
   public:
    void SetRunObserver(Callback* run) { m_run = run; }
    Callback* RunObserver() const { return m_run; }
    void UpdateVisualisation(int, int) override {}
    bool IsStopRequested() override { return m_run && m_run->IsStopRequested(); }

   private:
    Callback* m_run = nullptr;
  };
  // While the map works on trial (the whole-shot search: its starts' reconstructions and
  // refinements, the refined turn), the map's, the embedded map's and the free-motion
  // optimiser's observer is m_trial_observer: the run can be stopped, and the trial's
  // reports do not count as the run's progress; the search reports its own steps
  // (ReportSearchStart). The outermost scope announces search_starts starts of the
  // whole-shot search to the run's observer and, on leaving, passes over those not tried.
  // Scopes nest; the observers are given back on leaving.
  class TrialScope {
   public:
    explicit TrialScope(FeatureMapMove& map, int search_starts = 0);
    ~TrialScope();
    TrialScope(const TrialScope&) = delete;
    TrialScope& operator=(const TrialScope&) = delete;

   private:
    FeatureMapMove& map_;
    Callback* observer_;
    Callback* sphere_observer_;
    bool outer_;  // an enclosing scope holds the observers already
    Callback* slot_;
    int search_starts_;
  };
  // The run's observer, also inside a TrialScope (may be null).
  Callback* RunObserver() const;
  // Tell the map's observer (a trial's: nothing) of steps of type to come (negative:
  // announced steps that will not run), and of one done.
  void ExpectSteps(int type, int count) const;
  void ReportStep(int type) const;
  // The same for the whole-shot search's starts (kStepSearchStart), to the run's observer.
  void ExpectSearchStarts(int count) const;
  void ReportSearchStart();

  // ---- adjustment windows
  // Adjusts the newest part of the reconstructed list with the chosen adjuster in the
  // window mode of m_ba_limit. A failed or user-stopped adjustment is logged; returns true.
  bool BundleAdjust();
  // With more than 5000 valid points, keeps a well-distributed subset of n of them (and
  // every protected point) valid and flags the rest removed. images is not consulted.
  void LimitNumFPoint3D(const std::vector<SharedPtr<FeatureImage>>& images, int n);

  // ---- final estimation, refinement, scale and alignment
  // Turns the incremental reconstruction into the final metric result: completes the
  // frames before the first key frame by reverse resection (frames already reconstructed
  // are kept as they are), takes over the Cartesian points of the embedded pure-rotation
  // map (each point once; its index becomes its list position), runs the final
  // adjustment and, when focal length or principal point are estimated, the metric
  // upgrade, a resection of every camera and the metric adjustment; then removes points
  // behind the cameras, scales so that typical depths are five focal lengths, aligns the
  // first reconstructed camera to the map camera and stores the RMSE. With an empty
  // reconstructed list, two or more frames and a valid Cartesian point it refines: every
  // frame is taken as reconstructed (the state becomes e3DProjectionState so the list
  // stays). Without a point (no key-frame pair was ever accepted) the last incremental
  // pass gives every frame a rotation-only camera instead, and the frames get the
  // pure-rotation map's solve (SolveRotationOnly, RotationOnlyResult).
  // True when a result was produced; states 0 and 2 end with the rotation-only solve's
  // result (true without frames to solve). False (logged) for too few points
  // (< 7) or frames (< 2), a wrong m_optMethod in refine mode, and a metric upgrade that
  // failed or threw: the projective result is then left as it was, neither scaled nor
  // aligned. A user's stop (StopRequested) is no failed adjustment: the stage goes on with
  // what the adjustments reached, without the focal-length search and the whole-shot
  // search. m_free_move 0: the pure-rotation map's final estimation (see
  // AdoptSphereResult). The status asks for the whole-shot search (StartSearch) where the
  // rotation-only end's turn leaves more than TurnSuspectLimit() (kParallax), and where the
  // per-frame road's path raised a doubt, leaves more than PathSuspectLimit() or explains
  // less than kLeastPathShare of all the tracks (kOtherStarts; not after the user's stop,
  // where that path's support is judged at once, JudgeKeptSupport).
  FinalStatus FinalEstimation() override;
  // One more metric adjustment of the reconstructed list (the adjuster by m_optMethod: 0
  // interleaved, 3 to 5 subset, else sparse), then the alignment to the map camera and
  // the RMSE. The map's observer is the free-motion sparse optimiser's observer for the
  // call and is reset on every way out, a thrown error included. False without frames or
  // points, and when the adjustment did not converge or the user stopped it. Where it did
  // not converge and left the RMSE worse or cameras far astray (CamerasAstray), the result
  // before it is given back (HeldSolve) and its RMSE measured again; where it failed and
  // its result is kept, no limit being set (m_ba_max_iter < 0), the path is doubted
  // (kAdjustmentFailed): so is a subset adjuster's whose joint run failed
  // (SparseRunFailed), though it answers true. The finished path is judged
  // (JudgeSolvedPath). m_free_move 0 or a rotation-only result: the pure-rotation
  // map's refinement of the solve's frames (RotationSolveFrames) and this map's points,
  // whose result this map takes (AdoptSphereResult).
  bool Refinement() override;
  // Map RMSE := sqrt(GetMSE(reconstructed list, pixels, quiet)); m_free_move 0 or a
  // rotation-only result: the pure-rotation measure (BundleAdjuster::GetMSE, direction
  // points projected) over RotationSolveFrames.
  void GetMSE() override;
  // Whether the last final estimation ended with the rotation-only result: no key-frame
  // pair was accepted, so the frames hold the pure-rotation map's solve, one centre with
  // rotations and zoom, its points directions. Reset by Init; a restored project sets it
  // (the frames record it).
  bool RotationOnlyResult() const override { return m_rotation_only_result; }
  // A restored result: its verdict is the RMSE the map measures over its frames (see
  // NoFitResult), as after a refinement.
  void SetRotationOnlyResult(bool rotation_only) {
    SetRotationOnlyResult(rotation_only, rotation_only);
  }
  // A restored result whose verdict the project kept: misfit is whether the run found that
  // a turn does not explain the tracks, so that a reopen does not judge it again by a limit
  // the run did not use.
  void SetRotationOnlyResult(bool rotation_only, bool misfit) {
    m_rotation_only_result = rotation_only;
    m_rotation_misfit = rotation_only && misfit;
  }
  // A result no turn explains (FeatureMapSphere::JudgeTurn's limit): the camera moved and
  // no solve fits the tracks. A tripod run's (m_free_move 0) is judged as a free-motion
  // run's rotation-only end is: its pure-rotation RMSE (GetRMSE; GetMSE measures it over
  // the frames, as a restored map's) beyond TurnFitLimit, the refined limit unless the last
  // stage was a final estimation that no refinement followed.
  // A free-motion run's rotation-only result whose pure-rotation RMSE exceeds
  // kRotationFitRmse after the final estimation, or kRotationFitRefinedRmse after a
  // refinement (the later decides), and whose RMSE as the map reports it now (GetRMSE,
  // recomputed over the solve's frames alone) still exceeds TurnFitLimit(true): the
  // adopted figure of a split shot also counts the earlier reconstruction's frames. Reset
  // by Init; a restored rotation-only result (SetRotationOnlyResult) is judged by that RMSE
  // alone.
  bool NoFitResult() const override {
    if (m_free_move == 0) return !(m_rmse <= TurnFitLimit(!m_fmap_sphere.Unrefined()));
    return m_rotation_only_result && m_rotation_misfit && !(m_rmse <= TurnFitLimit(true));
  }
  // FeatureMapSphere::TurnFitLimit over RotationSolveFrames() for this map's tracker.
  double TurnFitLimit(bool refined) const {
    return FeatureMapSphere::TurnFitLimit(RotationSolveFrames(), Deviation(), refined);
  }
  // A turn (a rotation-only result, where the whole-shot search found no start, or a
  // tripod run's, m_free_move 0) that leaves more than TurnDriftGate() and the errors of
  // neighbouring tracks drifting alike (MeasureTurnDrift: DriftCoherence::Shared), as a
  // camera that travels leaves them: as JudgeTurnDrift last measured it.
  bool TurnTracksDrift() const {
    return (m_rotation_only_result || m_free_move == 0) && m_turn_drifts;
  }
  // Measures TurnTracksDrift for the turn the map holds now (RMSE measured; only a turn
  // that leaves more than a true pan does is asked whether it hides a travel: a true pan's
  // tracks drift on their own). Each refinement of a rotation-only result asks it, the
  // search's trial one included (what the search gives back leaves it), and so does
  // JudgeRestoredResult of one; a tripod run's stages are the pure-rotation map's alone, so
  // its turn, run or reopened, is asked by the verdict (uic::JudgeSolve). Reset by Init and by each
  // final estimation of a free-motion run.
  void JudgeTurnDrift();
  // The coherence of the drift of the errors the rotation-only result leaves over
  // RotationSolveFrames (directions and Cartesian points projected as the pure-rotation
  // measure projects them), each track's observations in order of the frames.
  DriftCoherence MeasureTurnDrift() const;
  // The coherence of a TurnTracksDrift result against its limit (the figure of its doubt);
  // none otherwise.
  std::optional<VerdictFigure> TurnDriftMeasure() const {
    if (!TurnTracksDrift()) return std::nullopt;
    return m_turn_drift_measure;
  }
  // No fit and rotation-only as above; a free-motion path whose solve raised a doubt
  // (PathDoubt: its final or refining adjustment failed and left the cameras astray, or
  // its refinement failed with no limit set; its RMSE beyond the point update's largest
  // error, a large share of its points behind the cameras, a focal length or a path its
  // tracks fix only loosely, or two starts that explain the tracks alike with different
  // paths) is kUndetermined; else kFreeMotion. Reset by Init and by each final estimation.
  Verdict GetMapVerdict() const override;
  PathDoubt GetPathDoubt() const { return JudgePath(m_path_measures).doubt; }
  // A restored result (a reopened project's whose run's verdict is not to be trusted)
  // judged by the measures the run's end takes, from what the project holds: a turn (a
  // free-motion run's rotation-only end, m_free_move 0 once restored, or a tripod run's) by
  // the RMSE it leaves (NoFitResult; the refined limit for a rotation-only end) and, beyond
  // TurnDriftGate(), its tracks' drift (TurnTracksDrift); a free-motion path by its own signals
  // (JudgeSolvedPath: its RMSE, cameras astray, the spread of its centres and focal length) and how
  // much of all the tracks it explains (JudgeKeptSupport). A path with no observation of all the
  // tracks cannot be measured: kUnmeasured. What only a run sees (failed resections and
  // adjustments, the whole-shot search's starts, the focal-length search's profile) is not measured
  // again. Returns GetMapVerdict().
  Verdict JudgeRestoredResult() {
    if (m_free_move == 0 || m_rotation_only_result) {
      // A turn: NoFitResult reads the RMSE, which a restored map has not measured yet.
      GetMSE();
      // A tripod run's turn is asked by the verdict itself (JudgeTurnDrift).
      if (m_rotation_only_result) {
        m_rotation_misfit = true;
        JudgeTurnDrift();
      }
    } else {
      ClearPathMeasures();
      GetMSE();
      const PathSupport support = MeasurePathSupport(m_incremental_list, SupportLimit());
      m_path_measures.unmeasured = support.observations == 0;
      JudgeSolvedPath();
      JudgeKeptSupport(support);
    }
    return GetMapVerdict();
  }
  // The largest RMSE (pixels) of a pure-rotation solve that a turn explains, before and
  // after its refinement, at the tracker's default feature deviation (kReferenceStdDev):
  // the pure-rotation map's, where they are measured.
  static constexpr double kRotationFitRmse = FeatureMapSphere::kTurnFitRmse;
  static constexpr double kRotationFitRefinedRmse = FeatureMapSphere::kTurnFitRefinedRmse;
  // Every pixel limit of the map is read on 640 x 360 frames at the reference deviation and
  // held to these frames through PixelLimit alone (FeatureMapSphere::PixelLimit): scaled by
  // the deviation this map's tracker was set to (GetMaxStdDev, the reference where none is
  // known yet) and by the frames' size. A limit scaled one way and not the other turned
  // every start of a 1920 x 1080 search away at a third of what its turn was allowed. A
  // deviation stated for the tracks is theirs on these frames and does not grow with them.
  // The one limit not grown with the frames is TurnDriftGate's (see there).
  static constexpr double kReferenceStdDev = FeatureMapSphere::kReferenceStdDev;
  double PixelLimit(double limit) const {
    return FeatureMapSphere::PixelLimit(m_fimage_list, Deviation(), limit);
  }
  FeatureMapSphere::TrackerDeviation Deviation() const {
    return {m_max_std_dev, m_deviation_stated};
  }
  // The frames of a pure-rotation solve: the reconstructed list of a rotation-only result,
  // else the frame list (the frames a run with m_free_move 0 solved, or a restored map's).
  const ImageList& RotationSolveFrames() const;
  // Scales the cameras of images (their centres about the first camera's centre C0, as
  // it was before) and every Cartesian point of points (removed ones too; covariances by
  // scale^2) by scale. Scale 0.0 asks for the scale that puts the mean of the smaller
  // half of the observed depths (|depth| of every observation of a valid Cartesian
  // point) at five focal lengths of the first camera, negated when more observations lie
  // behind their cameras than in front. Returns the scale applied; 0.0 when nothing was
  // changed: no observation, or no usable scale (zero, infinite or NaN; level 2).
  static double SearchAndApplyOptimalScaleFactor(
      const std::vector<SharedPtr<FeatureImage>>& images,
      const std::vector<SharedPtr<FeaturePoint3D>>& points, double scale);
  // Flags removed every valid, unprotected Cartesian point observed by images at a depth
  // <= 0 in the observing camera; returns how many (each point once).
  static long RemoveFPoint3DBehindCamera(const std::vector<SharedPtr<FeatureImage>>& images);
  // Moves the reconstructed cameras and every Cartesian point rigidly so that the first
  // reconstructed camera takes the reference's centre and axes. Frames outside the
  // reconstructed list stay. An empty list: level 2, nothing changed.
  void AlignEstimationToCamera(const PerspectiveCamera& reference);

 protected:
  // Shots of at most kFocalSearchMaxFrames reconstructed frames with one focal length
  // (m_estimate_focal 1): the metric upgrade's focal length is poorly determined when the
  // camera turns little, and no later adjustment frees it. Searches the focal length
  // whose metric adjustment (poses and points, focal length held) reprojects best: a
  // scan of the current value and 15 % either way, widened a step at a time while the
  // best lies at an end, then the bracket about the best value narrowed
  // (FocalSearchNextTrial). Each trial adjusts to a small relative gain
  // (kFocalSearchTolerance), its damping changed gently (kFocalSearchDampingAfterStep): the
  // error's differences near its minimum are far below the adjuster's usual stopping gain,
  // and trials stopped early make the error over the focal length jump. Each trial adjusts
  // every FocalSearchStride-th frame only (the error's minimum over the focal length barely
  // moves, its cost falls with the frames). The scan's trials start from the reconstruction
  // as it came; a start of the whole-shot search (m_judging_start) narrows the bracket from
  // the nearest trial's adjustment, whose path another start must confirm, where the
  // per-frame road's trials stay independent. The reconstruction goes on from the best
  // trial's adjustment (the current focal length's when none reprojects better), the
  // frames between its frames resected to its points, for the refinement to adjust.
  // Returns the number of adjustments run; 0 when the shot is longer or has no points.
  int SearchFocalLength();
  // The step between the frames a trial of the focal-length search adjusts: about
  // kFocalSearchTrialFrames frames, at most kFocalSearchMaxStride apart so that the tracks
  // still join them (0 for a shot longer than kFocalSearchMaxFrames: no search).
  static size_t FocalSearchStride(size_t frames);
  static constexpr size_t kFocalSearchTrialFrames = 30;
  static constexpr size_t kFocalSearchMaxStride = 4;
  static constexpr size_t kFocalSearchMaxFrames =
      2 * kFocalSearchTrialFrames * kFocalSearchMaxStride;
  // The next trial of the focal-length search, in log focal length, given the RMSE of
  // every trial so far keyed by log focal length: within the bracket formed by the best
  // trial and its two neighbours, a parabola's minimum when it lies well inside the wider
  // side, else a golden-section step into that side (far from the minimum the error is
  // no parabola, and parabolic steps alone creep). NaN when the bracket is narrower than
  // kFocalSearchResolution, the best trial is at an end, or the step was tried already.
  static double FocalSearchNextTrial(const std::map<double, double>& rmse);
  // The trial with the least RMSE (the smallest focal length among equals); end() when
  // there is none.
  static std::map<double, double>::const_iterator FocalSearchBest(
      const std::map<double, double>& rmse);
  // The spread (one standard deviation, in log focal length) the search's own profile
  // gives its focal length: a parabola a + b (u - c)^2 fitted by least squares to the
  // squared RMSE of the trials within kFocalSpreadWindow of the best, read as chi2 over
  // observations points seen twice each (x and y) with the best trial's error as the
  // noise, so that the focal length one spread away adds one unit of chi2:
  // spread = best RMSE / sqrt(2 observations b). Infinity where the profile is flat or
  // bends down (b <= 0) or the window holds fewer than three trials or none on one side
  // of the best; 0.0 for a best RMSE of 0.
  static double FocalSpread(const std::map<double, double>& rmse, long observations);
  static constexpr double kFocalSpreadWindow = 0.15;
  static constexpr double kFocalSearchResolution = 0.002;  // 0.2 % of the focal length
  static constexpr int kFocalSearchRefinements = 10;       // trials after the scan, at most
  static constexpr double kFocalSearchTolerance = 1e-4;    // least relative chi2 gain a step
  static constexpr int kFocalSearchIterations = 100;       // steps a trial may take
  // A trial's adjustment descends a long, narrow valley: the usual tenth of the damping
  // after a taken step is refused next, so half its steps were refusals, and most trials
  // ran to their step limit. A third after a taken step and twice after a refused one keep
  // the damping near what the valley takes: about a third fewer steps, trials nearer their
  // minimum, and starts that agree more closely on the focal length.
  static constexpr double kFocalSearchDampingAfterStep = 1.0 / 3.0;
  static constexpr double kFocalSearchDampingAfterRefusal = 2.0;
  // The adjuster family m_optMethod names, decoded here alone: 0 interleaved, 2 sparse,
  // 3 to 5 sparse with the subset adjuster for the refinement. The incremental and
  // refine-mode stages reject an unknown method; the refinement runs it as sparse.
  enum class AdjusterMethod { kInterleave, kSparse, kSparseSubsetRefinement, kUnknown };
  AdjusterMethod DecodeOptMethod() const;
  // The adjuster Refinement runs (not stored in m_bundle_adjuster).
  virtual BundleAdjuster* RefinementAdjuster();
  // With m_free_move 0 the embedded pure-rotation map carries the run; after its final
  // stages the map takes its points and RMSE as its own.
  void AdoptSphereResult();
  // The end of a run that found no key-frame pair: the reconstructed list (every frame
  // given a rotation-only camera), put in frame order, becomes the embedded pure-rotation
  // map's frame list, as a tripod run's would be. Frames it gave cameras to keep its
  // links and directions (it drops frames of an earlier reconstruction it held, with the
  // points only they see); a frame it never held (one a failed free-motion pass tried to
  // resect) starts from the camera of the frame before it and gets its rotation links
  // (FCORR_SUPPORT_ROTATION on the supported links), directions and turn from that frame,
  // as the rotation-only state gives them. Then its final estimation (key frames, focal
  // length, every camera about the first frame's centre, the final adjustment as set),
  // whose points (directions) and RMSE this map adopts; RotationOnlyResult becomes true.
  // Returns the pure-rotation final estimation's result.
  bool SolveRotationOnly();
  // A start of the whole-shot search after a rotation-only end (StartSearch, kParallax)
  // where the turn does not explain the tracks is held to kFreeMotionGain times the refined
  // turn's RMSE.
  static constexpr double kFreeMotionGain = 0.5;
  // On 640 x 360 frames (40 frames, a room 15 units deep) refined true pans of a picture
  // leave 0.05 to 0.07 px, of the room 0.12 px; a centre travelling 0.05 units sideways or
  // 0.3 forward 0.13 to 0.18 px, 0.1 units sideways 0.18 to 0.24 px. True pans of 1280 x
  // 720 frames leave 0.15 px over 40 frames, 0.21 px over 90. Free paths of those
  // travelling shots explain all the tracks with 0.37 to 0.83 times the turn's mean error,
  // those of a 1280 x 720 pan 0.94 times.
  static constexpr double kTurnSuspectRmse = 0.12;
  static constexpr double kTravelSupportGain = 0.8;
  // PixelLimit(kTurnSuspectRmse): a true pan leaves more pixels on larger frames, as the
  // parallax of a travelling camera does.
  double TurnSuspectLimit() const;
  // The turn whose tracks' drift JudgeTurnDrift measures: one that leaves more than
  // kTurnSuspectRmse held to the tracker's deviation alone (DeviationLimit), not to the
  // frame size. At one field of view a true room pan leaves no more pixels on larger frames
  // (0.104 to 0.109 px refined at 1920 x 1080, 0.117 to 0.121 at 640 x 360), while small
  // free drifts at 1920 x 1080 left 0.155 to 0.241 px, under TurnSuspectLimit's 0.36, and
  // ended as turns with the field of view 4 to 30 % off. The drift's own measure has no
  // pixel scale: those drifts share 0.68 to 0.81 of it, true pans of every size and lens
  // -0.05 to 0.05, wide-lens ones at 1920 x 1080 that leave 0.25 to 0.31 px included.
  double TurnDriftGate() const;
  // The whole-shot search tries up to kRelaxedAttempts starts, the first kSettledAttempts
  // always, each further one only while no two of those that stood confirm each other (the
  // same path, SamePath, explaining the tracks alike, within kSupportTie, from pairs that
  // share no frame): two independent starts on one path settle it, and two or more that
  // stood, each leaving the focal length undetermined, end it (StartSearch). On the sweep's
  // 640 x 360 room shots (212, 40 and 90 frames) three starts left 39 wrong paths at exit 0,
  // many with a single start that stood, itself in a wrong minimum, and nothing to compare
  // it with; up to six, so settled, 33, and 11 more right paths, for a fifth more processor
  // time on the 40-frame shots that search and half as much again on the 90-frame ones
  // (always six: 31, but twice the search's time and six right paths more left in doubt). Up
  // to twelve: of the 16 shots still wrong at exit 0, four found their path in a start past
  // the sixth (one of them left in doubt) and one more was left in doubt; one right path's
  // starts came to disagree. Only shots whose starts never agree try them, for 1.5 to 2.2
  // times the processor time of six. Shots that need no search cost as before.
  static constexpr size_t kRelaxedAttempts = 12;
  // How well a path explains all the tracks (MeasurePathSupport over the held result's
  // frames, the same for every path): the mean error over all their observations, each
  // capped at ten times SupportLimit(). True paths leave 1.3 to 3 times
  // less than wrong minima; paths within kSupportTie of each other explain them alike.
  static constexpr double kSupportLimit = 3.0;
  // kSupportLimit feature deviations, through PixelLimit (pixels).
  double SupportLimit() const;
  static constexpr double kSupportTie = 0.1;
  // Two paths are one where every frame's axis lies within kSamePathDegrees and its focal
  // length within kSamePathFocal (relative) in both (frames outside either are skipped).
  struct HeldSolve;
  static bool SamePath(const HeldSolve& a, const HeldSolve& b);
  // How far two paths lie apart over the frames both hold: the largest angle between a
  // frame's axes (degrees) and the largest difference of its focal lengths (relative to
  // the longer); either is infinite where it cannot be measured (an axis of no length).
  struct PathDifference {
    double degrees = 0.0;
    double focal = 0.0;
    // One path, as SamePath says.
    bool Same() const { return SamePathDifference(degrees, focal); }
  };
  static PathDifference MeasurePathDifference(const HeldSolve& a, const HeldSolve& b);
  // The support of the per-frame road's path its final estimation measured, for the
  // search its status asks for (StartSearch, kOtherStarts).
  std::optional<PathSupport> m_road_support;
  // Records how much of all the tracks the path kept at the end (from the per-frame road
  // or a start) explains: JudgePath holds it to kLeastPathShare and kMostSupportGap
  // (kTracksUnexplained).
  void JudgeKeptSupport(const PathSupport& support);
  // PixelLimit(kPathSuspectRmse). On the sweep's 640 x 360 room
  // shots the per-frame road's right paths leave 0.09 to 0.16 px, path-traced ones with
  // heavy grain up to 0.18 px; its wrong ones (forward travel, the field of view 2 to 14 %
  // off) 0.20, 0.35 and 0.37 px, where other starts find the path. Right paths of 1280 x
  // 720 frames leave up to 0.24 px over 90 frames. A path above the limit only meets the
  // other starts: it stays unless one explains all the tracks better.
  double PathSuspectLimit() const;
  static constexpr double kPathSuspectRmse = 0.17;
  // The whole-shot search's next pairs (RelaxedCandidates: the next step of search that
  // offers any, at most max) with the selector set for this map's calibration; what its
  // trials touched given back (held).
  std::vector<KeyFrameSelect::KeyFrame> WholeShotPairs(const HeldSolve& held,
                                                       RelaxedKeyFrame::Search& search, size_t max);
  // The RMSE of the held rotation-only result after its refinement, which is run on trial
  // and given back (quietly: the log hears it at debug level); where it lies beyond
  // TurnSuspectLimit(), *support (if given) is the refined turn's support.
  double RefinedTurnRmse(const HeldSolve& held, PathSupport* support);
  // No points, no resection marks, no key frames: a reconstruction starts from nothing.
  void ClearForReconstruction();
  // From nothing, a reconstruction from pair: the two-view start, every frame after its
  // first key frame, those before it, the final estimation and the refinement (not run
  // where the final estimation raised a doubt other than kFocalUndetermined: the start
  // cannot stand, and a refinement takes no doubt back). Null when it reached its end,
  // else why not.
  const char* ReconstructRelaxed(const KeyFrameSelect::KeyFrame& pair, bool estimate_projective);
  // What the whole-shot search changes of a finished result, to give it back as it was:
  // the cameras and their error, each feature's point and flags and its link to the frame
  // before, the point list and the value of every point the list or a feature holds (the
  // key-pair trials triangulate into the features' own points, a refinement moves them),
  // the reconstructed list and the state around it.
  struct HeldSolve {
    struct Feature {
      SharedPtr<FeaturePoint3D> point;
      int32_t point_index = -1;
      uint32_t flags = 0;
      uint32_t link_flags = 0;
    };
    struct Frame {
      PerspectiveCamera camera;
      double mse = -1.0;
      uint32_t flags = 0;
      std::vector<Feature> features;
    };
    struct Point {
      SharedPtr<FeaturePoint3D> point;
      vm::Vector3 position;
      double covariance[9];
      int32_t id = -1, cs = 0;
      uint32_t flags = 0, image_index = 0, measurements = 0, state[2] = {0, 0};
    };
    std::vector<Frame> frames;
    std::vector<Point> values;
    ImageList incremental;
    PointList points;
    std::vector<KeyFrameSelect::KeyFrame> key_frames, protocol;
    KeyFrameSelect::Parameter key_frame_parameter;
    double rmse = -1.0;
    PathMeasures measures;
    bool rotation_only = false, misfit = false, fill_keyframe_gap = false;
    int key1 = 0, key2 = 0, rotation_end = 0, state = 0, first_3d_index = 0;
    BundleAdjuster* adjuster = nullptr;
    BundleAdjusterSparse::Parameter sparse;
    BundleAdjusterInterleave::Parameter interleave;
  };
  void HoldSolve(HeldSolve& held) const;
  void GiveBackSolve(const HeldSolve& held);
  // The parts of the incremental and final stages the last chance runs again: the
  // adjuster of the incremental stage by m_optMethod (false for an unknown one), the
  // two-view start from the accepted pair (false with no pair or fewer than 7 points), the
  // extension by every frame after its first key frame, the frames before it by reverse
  // resection, and the final estimation of the 3D result (see FinalEstimation).
  bool ChooseIncrementalAdjuster(bool estimate_projective);
  bool ReconstructKeyFramePair();
  bool ExtendReconstruction(bool estimate_projective);
  void CompleteFramesBeforeKey(bool estimate_projective);
  // A search start (m_judging_start) whose own solve failed (OwnSolveFailed) ends after the
  // stage that failed it, true, with the RMSE it left: it is turned away whatever follows,
  // and the metric adjustment and the focal length's search were most of its time.
  bool FinishReconstruction(bool estimate_projective);
  // A start's own solve failed where it raised a doubt: a focal length the frames leave open
  // is no failure, the path stands with that doubt.
  static bool OwnSolveFailed(PathDoubt doubt);

  // ---- collaborators of the incremental reconstruction (tests replace them)
  // The whole-shot search's next pairs (RelaxedKeyFrame::Search::NextPairs over the frame
  // list, at most max; none once the run is asked to stop); its trials leave their marks on
  // the frames.
  virtual std::vector<KeyFrameSelect::KeyFrame> RelaxedCandidates(RelaxedKeyFrame::Search& search,
                                                                  size_t max);
  // The key-frame search over the frame list (FMapMove::SearchKeyFrame).
  virtual int SearchKeyFramePair(int first, int second, bool force);
  // The first accepted key-frame pair, or null.
  virtual const KeyFrameSelect::KeyFrame* AcceptedKeyFrame() const;
  // Triangulates the pair's correspondences over images (at least 2 observations).
  virtual void TriangulateKeyFrame(const KeyFrameSelect::KeyFrame& key, const ImageList& images,
                                   bool unlimited_chain);
  // Updates the points from the supported tracks entering image (m_min_views
  // observations, the key-frame partners added while before_keyframe).
  virtual void UpdateFramePoints(const SharedPtr<FeatureImage>& image, bool before_keyframe);
  // Resects the frame at list position p (ForwardCameraResectioning).
  virtual bool ResectFrame(int p, bool estimate_projective);
  // Adjusts the key-frame pair: m_bundle_adjuster over m_incremental_list, all images.
  // A user's stop passes as the thrown iteration number.
  virtual bool AdjustKeyFramePair();
  // The windowed adjustment after a frame (BundleAdjust).
  virtual bool AdjustWindow();

  // Whether the rotation-only state gives the frames not yet reconstructed pan/tilt/roll/
  // zoom cameras; without it they get no camera and stay out of the reconstructed list.
  virtual bool RotationOnlyCameras() const { return true; }

  // Observations of the longest track that made a new 3D point in the last point update
  // (0 when none); the minimal window adjusts that many images.
  virtual int LastLongestNewChain() const { return int(m_update_fpoint3d.GetLongestNewChain()); }

  KeyFrameSelect m_keyframe_select;
  UpdateFPoint3DParameter m_update_parameter;
  // Appends to m_fpoint3d_list under m_fpoint3d_lock.
  UpdateFPoint3D m_update_fpoint3d;
  Parameter m_parameter;
  BundleAdjusterInterleave m_ba_interleave;
  BundleAdjusterSparse m_ba_sparse;
  BundleAdjusterSubset m_ba_subset;
  BundleAdjuster* m_bundle_adjuster = nullptr;  // one of the adjusters above; null at first
  QuietObserver m_trial_observer;               // see TrialScope
  int m_search_starts_reported = 0;             // by the outermost TrialScope's search
  bool m_judging_start = false;                 // in ReconstructRelaxed (FinishReconstruction)
  double m_max_std_dev = 0.0;
  // The sampler was given the tracks' deviation (threshold modes 1 and 2: a sigma in these
  // frames' pixels), not a threshold the tracker's default deviation follows from (mode 0).
  bool m_deviation_stated = false;
  std::vector<SharedPtr<FeatureImage>> m_incremental_list;
  bool m_fill_keyframe_gap = false;
  int m_key1 = 0;
  int m_key2 = 0;
  int m_rotation_end = 0;
  int increm_bun_state = 0;
  int m_first_3d_index = 0;
  int adaptiv_skip_frames_counter = 0;
  bool m_rotation_only_result = false;
  bool m_rotation_misfit = false;
  bool m_turn_drifts = false;
  // The coherence and its limit of the drift last measured (TurnDriftMeasure).
  std::optional<VerdictFigure> m_turn_drift_measure;
  // Keeps drift's coherence and limit as m_turn_drift_measure; whether the drift is shared.
  bool KeepTurnDrift(const DriftCoherence& drift) {
    m_turn_drift_measure = VerdictFigure::Share(drift.coherence, drift.limit);
    return drift.Shared();
  }
  // What the last free-motion result's stages measured of it (the focal-length search's
  // spread NaN where none ran: the focal length given, or a shot too long for the search);
  // JudgePath tells whether it is vouched for.
  PathMeasures m_path_measures;
  // Logs the doubt the measures name now where it is not before's, with its figure.
  void LogNewDoubt(PathDoubt before) const;
  // Records that an adjustment failed (why), the first one.
  void AdjustmentFailed(const char* why);
  // Nothing measured: where a new result starts.
  void ClearPathMeasures() { m_path_measures = PathMeasures{}; }
  // The cameras whose metric resection failed leave the reconstructed list (their error
  // -1: not solved; fewer than two left, the list stays); their share is measured
  // (kMostUndetermined).
  void TakeOutUndetermined(const ImageList& determined);
  // RemoveFPoint3DBehindCamera over the reconstructed list; the share of the valid
  // Cartesian points removed is measured (kBulkRemoved).
  void RemovePointsBehind(const char* tag);
  // Measures the finished path's own signals: cameras thrown farther than kFarCentre focal
  // lengths from the first (the scene is scaled to depths of five) as a failed adjustment,
  // its RMSE against the point update's largest error (m_max_map_error), the spread of its
  // centres and, where one focal length for the shot is estimated (m_estimate_focal 1), of
  // its focal length (SolvedPathSpread's, nominal or by track).
  void JudgeSolvedPath();
  // The refinement's iteration limit where m_ba_max_iter sets none (the optimizer's own is
  // 20). Stopped at 20 steps, the refinement of a room pan travelling 0.3 units sideways
  // kept a path whose centres lay 10.4 % of its length off at 0.129 px; run on, it reached
  // 0.112 px and 2.0 %. Of the sweep's 255 shots two needed more than 20 steps, none more
  // than 100; a refinement that converges sooner is the same.
  static constexpr int kRefinementIterations = 100;
  // MeasurePathSpread of the reconstructed frames, their points and the path's RMSE as the
  // tracker's error (every frame up to kPathSpreadFrames, past it evenly spaced ones).
  PathSpread SolvedPathSpread() const;
  static constexpr size_t kPathSpreadFrames = 120;
  bool CamerasAstray() const;
  static constexpr double kFarCentre = 1e4;
  // Carries the cameras while the motion is a pure rotation (m_free_move 0, and the
  // rotation-only state of the incremental reconstruction).
  FeatureMapSphere m_fmap_sphere;
  SharedPtr<SampleCalculator> m_rotation_sample_calculator;
  // The tripod run's per-frame stages on the frames of a rotation-only end, in frame
  // order: each frame's links to the frame before it marked FCORR_SUPPORT_ROTATION by the
  // rotation outlier test alone (manual features kept), FCORR_SUPPORT_FREEMOVE cleared
  // on them, the direction points made anew from those links (Cartesian points of an
  // earlier reconstruction are kept), each frame starting from the camera before it and,
  // when the focal length is known, estimated from it. False, with nothing changed, when
  // there is no rotation solver or the outlier detector is no random sampler.
  bool RotationOutlierTest();

 private:
  // m_free_move 0: the embedded map runs the stages on this map's frames with this map's
  // components, and this map's point list follows its points.
  void LendToSphere();
  // The components, observer, manager, masks and frame rate alone.
  void LendComponentsToSphere();
  void TakeSpherePoints();
  // stage(m_fmap_sphere) between the two.
  template <class Stage>
  bool OnSphere(Stage stage) {
    LendToSphere();
    const bool r = stage(m_fmap_sphere);
    TakeSpherePoints();
    return r;
  }
  // The list position of image in m_fimage_list, or -1.
  int PositionOf(const FeatureImage* image) const;
  void LogRMSE(const char* text, const ImageList& images) const;
};
