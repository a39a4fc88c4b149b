/*
 * Turns a TrackingConfiguration into the state of a job. CheckConfiguration runs first, so a bad
 * value is refused before the job is touched. ApplyConfiguration then picks the pool's current
 * components, hands them their parameter blocks, shares the work buffer and sets up the
 * free-motion map and, for a new solve, the cameras. The current map is wired last, from the slots
 * chosen at the start. The order matters: later steps read the pool slots that earlier ones
 * filled.
 */
#include "tracking/job/tracking_configuration.h"

#include <numbers>

#include "features/feature_correlator_syn.h"
#include "features/harris.h"
#include "features/optical_flow_correlator.h"
#include "foundation/runtime/notify.h"
#include "geometry/rand_sampling.h"
#include "geometry/sample_calculator_ptrz.h"
#include "optimise/camera_estimator_ptrz.h"
#include "tracking/job/camera_tracking_manager.h"
#include "tracking/maps/feature_map_move.h"

namespace {

FeatureCorrelatorSyn::Parameter DefaultSyntheticBlock() {
  return FeatureCorrelatorSyn::Parameter(10000, 100000.0, 0, 0, 0, 0, 0, 0.5, 2.0, 0, 0, 0, 50,
                                         nullptr, false, false, false, true, false, false, 1e-6,
                                         1e-8, 0, 0, 0, 15.0, 1937);
}

RandSampling::Parameter DefaultSamplingBlock() {
  return RandSampling::Parameter{0, 0.8,  0.99,    4000, 100, 0.5, false,
                                 1, true, 1000000, 0,    0.3, true};
}

// Fields not assigned here keep the defaults of OpticalFlowParameter itself.
OpticalFlowParameter DefaultOpticalFlowBlock() {
  OpticalFlowParameter block;
  block.m_corner_count = 1000;
  block.m_min_dist = 21;
  block.m_min_eigenvalue = 100.0f;
  // Affine: each tracked feature is checked against its first appearance, which ends
  // tracks that drift; without it long and shaky shots solve with their focal length
  // off by a percent or more.
  block.m_consistency_check = 3;
  return block;
}

// Gives null when the slot holds a component of another class, so callers test the result and skip
// a block that does not fit.
template <class T, class Base>
T* As(const SharedPtr<Base>& slot) {
  return dynamic_cast<T*>(slot.Get());
}

// The estimator class has to be named by the caller, because the optimiser settings sit on the
// concrete template class and not behind the slot's base type.
template <class Estimator>
void SetIterations(const SharedPtr<CameraEstimator>& slot, const EstimatorIterations& block) {
  auto* estimator = As<Estimator>(slot);
  if (estimator == nullptr) return;
  estimator->m_optimizer.m_tolerance = block.tolerance;
  estimator->m_optimizer.m_nMaxIterWithinTolerance = block.max_iter_within_tolerance;
  estimator->m_optimizer.m_nMaxBadIterations = block.max_bad_iterations;
  estimator->m_optimizer.m_nMaxIterations = block.max_iterations;
}

// The notes of the explicit calculator choices and of the outlier detectors keep the texts
// the command line's configuration has always logged.
#define POOL_MSG(text) "CommandlineParserCameraTracking::ConfigureCTrackPool: " text

// Sets the sample calculator and its guided matching as a pair, so a matcher from an earlier
// configuration cannot stay beside a new calculator. The switch has no default: it relies on
// CheckConfiguration having refused other values.
void ChooseSampleCalculator(const TrackingConfiguration& c, CameraTrackingPool& pool) {
  auto use = [&pool](const SharedPtr<SampleCalculator>& calculator,
                     const SharedPtr<GuidedMatching>& matcher) {
    pool.m_sample_calculator = calculator;
    pool.m_guided_matching = matcher;
  };
  switch (c.sample_calculator) {
    case SampleCalculatorChoice::kByMotion:
      // The automatic choice logs no note; the explicit choices below do.
      if (c.motion == MotionModel::kPureRotation) {
        use(pool.m_sample_calculator_hmatrix, pool.m_guided_matching_hmatrix);
      } else {
        use(pool.m_sample_calculator_fmatrix, pool.m_guided_matching_fmatrix);
      }
      break;
    case SampleCalculatorChoice::kTranslation:
      Notify(5, POOL_MSG("using the trans. sample calculator"));
      // No guided matching goes with this calculator. The null is stored on purpose, to clear the
      // slot, and the map receives it later.
      use(pool.m_sample_calculator_tknownrk, nullptr);
      break;
    case SampleCalculatorChoice::kPanTiltRollZoom:
      Notify(5, POOL_MSG("using the ptrz sample calculator"));
      use(pool.m_sample_calculator_ptrz, nullptr);
      break;
    case SampleCalculatorChoice::kFundamentalMatrix:
      Notify(5, POOL_MSG("using the F-matrix sample calculator"));
      use(pool.m_sample_calculator_fmatrix, pool.m_guided_matching_fmatrix);
      break;
    case SampleCalculatorChoice::kHomography:
      Notify(5, POOL_MSG("using the H-matrix sample calculator"));
      use(pool.m_sample_calculator_hmatrix, pool.m_guided_matching_hmatrix);
      break;
  }
}

// The minimal solver of the outlier test a tripod run would use with these settings.
SharedPtr<SampleCalculator> TripodSampleCalculator(const TrackingConfiguration& c,
                                                   const CameraTrackingPool& pool) {
  // With kByMotion a free-motion run has the F-matrix calculator in the current slot, while a
  // tripod run would take the H-matrix one, so that is named directly. An explicit choice does not
  // depend on the motion, and the current slot already holds it.
  return c.sample_calculator == SampleCalculatorChoice::kByMotion ? pool.m_sample_calculator_hmatrix
                                                                  : pool.m_sample_calculator;
}

// Points the pool's current slots at components the pool already owns; nothing is created here.
// Parameters follow in SetBlocks.
void ChooseComponents(const TrackingConfiguration& c, CameraTrackingPool& pool) {
  pool.m_detector =
      c.detector == CornerDetectorChoice::kFoerstner ? pool.m_foerstner : pool.m_harris;
  switch (c.correlator) {
    case CorrelatorChoice::kSynthetic:
      pool.m_correlator = pool.m_correlator_syn;
      break;
    case CorrelatorChoice::kOpticalFlow:
      pool.m_correlator = pool.m_correlator_optical_flow;
      break;
    case CorrelatorChoice::kBlockMatching:
      pool.m_correlator = pool.m_correlator_hbm;
      break;
  }
  ChooseSampleCalculator(c, pool);
  if (c.outlier_detector == OutlierDetectorChoice::kKnownCamera) {
    Notify(5, POOL_MSG("using  the Known Camera - outlier detector"));
    pool.m_outlier_detector = pool.m_outlier_detector_known_cam;
  } else {
    Notify(5, POOL_MSG("using  the Random Sampling - outlier detector"));
    pool.m_outlier_detector = pool.m_rand_sampling;
  }
}

// Must follow ChooseComponents, since it resets the current correlator and passes on the current
// sample calculator. Blocks go to components that are not selected as well, so their parameters
// match the configuration too.
void SetBlocks(const TrackingConfiguration& c, CameraTrackingPool& pool) {
  if (auto* harris = As<Harris>(pool.m_harris)) harris->SetParameter(c.harris);
  if (auto* syn = As<FeatureCorrelatorSyn>(pool.m_correlator_syn)) syn->SetParameter(c.synthetic);
  // Reset first: a correlator other than the optical-flow kinds has no block that does it.
  if (pool.m_correlator) pool.m_correlator->Reset();
  // The block matcher is an optical-flow correlator and takes the same block.
  for (const SharedPtr<FeatureCorrelator>* slot :
       {&pool.m_correlator_optical_flow, &pool.m_correlator_hbm}) {
    if (auto* flow = As<FeatureCorrelatorOpticalFlow>(*slot)) flow->SetParameter(c.optical_flow);
  }
  if (auto* ptrz = As<SampleCalculatorPTRZ>(pool.m_sample_calculator_ptrz)) {
    ptrz->SetParameter(c.ptrz);
  }
  if (auto* sampling = As<RandSampling>(pool.m_rand_sampling)) {
    sampling->SetParameter(c.sampling);
    // The sampler holds its own reference to the calculator, so a new choice has to be handed over
    // here. This happens even when the known-camera detector is the one in use.
    sampling->SetSampleCalculator(pool.m_sample_calculator);
  }
  // Both estimators get the same iteration limits, each through its own optimiser type.
  SetIterations<CameraEstimatorPTRZ<OptimizerLM_PTRZ>>(pool.m_camera_estimator_ptrz, c.estimator);
  SetIterations<CameraEstimatorRT<OptimizerLM_RT>>(pool.m_camera_estimator_rt, c.estimator);
}

// The optical-flow correlator spreads its jobs over a buffer of three entries per thread.
void ShareWorkBuffer(CameraTrackingPool& pool) {
  // With fewer than two threads there is nothing to share, and the buffer slot stays as it is.
  if (pool.m_num_threads < 2) return;
  const int capacity = 3 * pool.m_num_threads;
  // A buffer of the right capacity is kept, so applying a configuration again does not allocate.
  // Two threads need 6 entries; a change to four threads replaces the buffer with one of 12.
  if (!pool.m_shared_work_buffer || pool.m_shared_work_buffer->capacity != capacity) {
    pool.m_shared_work_buffer = SharedPtr<SharedWorkBuffer>::Make(capacity);
  }
  if (!pool.m_correlator_optical_flow) {
    Notify(2, POOL_MSG("optical flow correlator null"));
    return;
  }
  // Compares the buffers themselves, so the correlator is given a buffer when it holds a different
  // one, for example after the replacement above.
  if (pool.m_correlator_optical_flow->GetSharedBuffer() != pool.m_shared_work_buffer) {
    pool.m_correlator_optical_flow->SetSharedBuffer(pool.m_shared_work_buffer);
  }
}

#undef POOL_MSG

// Indexed by pure rotation, 0 for free and 1 for rotation, the reverse of the map's m_free_move
// flag.
const char* const kMotionNote[] = {"MetaCTracker::ConfigureTracking: free move",
                                   "MetaCTracker::ConfigureTracking: pure rotation"};

}  // namespace

// Covers the blocks whose defaults need arguments or assignments; the other members take the
// initialisers in their declarations.
TrackingConfiguration::TrackingConfiguration()
    : synthetic(DefaultSyntheticBlock()),
      optical_flow(DefaultOpticalFlowBlock()),
      sampling(DefaultSamplingBlock()),
      ptrz(15, 1e-6, 1000.0, 2.0 * std::numbers::pi, 3, 4, 5) {}

// Both per-frame modes share code 2. What separates them is the starting focal length, which
// ApplyConfiguration sets for a new solve.
int EstimateFocalCode(FocalMode mode) {
  switch (mode) {
    case FocalMode::kFixedAtPrior:
      return 0;
    case FocalMode::kOneForSequence:
      return 1;
    case FocalMode::kPerFrame:
    case FocalMode::kPerFrameFromPrior:
      break;
  }
  return 2;
}

// Tests the fields in a fixed order and returns at the first failure, so a configuration with two
// bad fields names just the earlier one.
std::string CheckConfiguration(const TrackingConfiguration& c) {
  // Compares as integers between the first and last enumerator. An enumerator added at the end of
  // an enum is refused until the upper bound here names it.
  auto within = [](auto value, auto first, auto last) {
    return int(value) >= int(first) && int(value) <= int(last);
  };
  if (!within(c.motion, MotionModel::kFreeMotion, MotionModel::kPureRotation)) {
    return "motion: unknown camera-motion model";
  }
  if (!within(c.focal_mode, FocalMode::kPerFrame, FocalMode::kFixedAtPrior)) {
    return "focal_mode: unknown focal-length mode";
  }
  if (!within(c.detector, CornerDetectorChoice::kHarris, CornerDetectorChoice::kFoerstner)) {
    return "detector: unknown corner detector";
  }
  if (!within(c.correlator, CorrelatorChoice::kSynthetic, CorrelatorChoice::kBlockMatching)) {
    return "correlator: unknown correspondence analysis method";
  }
  if (!within(c.sample_calculator, SampleCalculatorChoice::kByMotion,
              SampleCalculatorChoice::kHomography)) {
    return "sample_calculator: unknown random sampler method";
  }
  if (!within(c.outlier_detector, OutlierDetectorChoice::kKnownCamera,
              OutlierDetectorChoice::kRandomSampling)) {
    return "outlier_detector: unknown outlier detection method";
  }
  if (!within(c.optical_flow.m_consistency_check, 0, 3)) {
    return "optical_flow.m_consistency_check: not one of 0 (none) to 3 (affine)";
  }
  const int key_method = c.free_motion.m_keyframe_parameter.m_method;
  if (!within(key_method, KeyFrameSelect::eManual, KeyFrameSelect::eGric)) {
    return "free_motion.m_keyframe_parameter.m_method: unknown key-frame selection method";
  }
  const KeyFrameSelect::Parameter& keys = c.free_motion.m_keyframe_parameter;
  // The pair is read for the manual method alone; with the others, any values pass. 3 and 9 are
  // accepted, 4 and 4 are refused because the second must be greater.
  if (key_method == KeyFrameSelect::eManual &&
      !(keys.m_first_keyframe >= 0 && keys.m_second_keyframe > keys.m_first_keyframe)) {
    return "free_motion.m_keyframe_parameter: the manual key-frame pair needs 0 <= first < "
           "second";
  }
  return "";
}

// Returns false for an invalid configuration alone. When a component or the map turns out to be
// null later on, it logs a level-2 message and returns true with the rest of the wiring left out.
bool ApplyConfiguration(const TrackingConfiguration& c, CameraTrackingManager& job,
                        CameraStart cameras) {
  const std::string problem = CheckConfiguration(c);
  if (!problem.empty()) {
    Notify(2, "ApplyConfiguration: not applied, %s", problem.c_str());
    return false;
  }
  CameraTrackingPool& pool = job;
  ChooseComponents(c, pool);
  SetBlocks(c, pool);
  ShareWorkBuffer(pool);
  // Stored as given, before the focal overrides below, which act on the map's blocks and not on
  // this copy.
  job.m_configuration = c;

  const bool pure_rotation = c.motion == MotionModel::kPureRotation;
  FeatureMapMove* move = pool.GetFreeMotionMap();
  if (move != nullptr) {
    move->m_free_move = pure_rotation ? 0 : 1;
    // The whole block is replaced before the two flags are cleared, so a later configuration with
    // another focal mode brings back its own flags.
    move->GetSphereParameter() = c.sphere;
    // A focal length the options fix is kept by the pure-rotation solve too, on every
    // frame: a tripod run's and a free-motion run's that ends rotation-only.
    if (c.focal_mode == FocalMode::kFixedAtPrior) {
      move->GetSphereParameter().m_estimate_focal = false;
      move->GetSphereParameter().m_estimate_zoom = false;
    }
    // Given in either motion, because a free-motion run can end rotation-only and then needs the
    // calculator a tripod run would have.
    move->SetRotationSampleCalculator(TripodSampleCalculator(c, pool));
  }
  Notify(5, "%s", kMotionNote[pure_rotation ? 1 : 0]);

  // The cameras come first; the focal-length calls further down then set the value the new solve
  // starts from.
  if (cameras == CameraStart::kNewSolve) job.InitCameras(nullptr);
  if (move != nullptr) {
    // A copy, because c is const and two of its fields are replaced: whatever the free-motion
    // block says about focal estimation and prior, focal_mode and focal_prior_35mm win.
    FeatureMapMove::Parameter block = c.free_motion;
    block.m_estimate_focal = EstimateFocalCode(c.focal_mode);
    block.m_prior_focal_35mm = c.focal_prior_35mm;
    if (!pure_rotation) {
      Notify(5, "HHHH MetaCTracker::ConfigureTracking: fmap_para.m_estimate_focal %d",
             block.m_estimate_focal);
    }
    move->SetParameter(block);
  }
  // The initial focal length of a new free-motion solve: derived from the frame, then the
  // prior where the mode starts from it.
  if (cameras == CameraStart::kNewSolve && !pure_rotation) {
    // kOneForSequence and kPerFrame stop at this derived value; the two prior modes replace it
    // just below.
    job.SetInitFocalLength(-1.0);
    if (c.focal_mode == FocalMode::kFixedAtPrior) {
      job.SetInitFocalLength(c.focal_prior_35mm);
      Notify(5, "HHHH MetaCTracker::ConfigureTracking: fixed focal length %f [mm]",
             c.focal_prior_35mm);
    } else if (c.focal_mode == FocalMode::kPerFrameFromPrior) {
      job.SetInitFocalLength(c.focal_prior_35mm);
      Notify(5, "HHHH MetaCTracker::ConfigureTracking: init focal length %f [mm]",
             c.focal_prior_35mm);
    }
  }
  // A tripod run searches its focal length from the frames unless the options fix it.
  if (cameras == CameraStart::kNewSolve && pure_rotation &&
      c.focal_mode == FocalMode::kFixedAtPrior) {
    job.SetInitFocalLength(c.focal_prior_35mm);
  }

  if (!pool.m_correlator) {
    Notify(2, "ApplyConfiguration: correlator null");
    return true;
  }
  if (!pool.m_outlier_detector) {
    Notify(2, "ApplyConfiguration: outlierdetector null");
    return true;
  }
  // This is the current map, fetched separately from the free-motion map above; either may be null
  // without the other being tested.
  SharedPtr<FeatureMap> map = pool.GetFeatureMap();
  if (!map) {
    Notify(2, "ApplyConfiguration: fmap free move null");
    return true;
  }
  map->SetCorrelatorTemplate(pool.m_correlator);
  map->SetOutlierDetector(pool.m_outlier_detector);
  // May be null, as with the translation and pan/tilt/roll/zoom calculators; passing it on clears
  // a matcher left by an earlier configuration.
  map->SetGuidedMatcher(pool.m_guided_matching);
  // The same estimator is wired for both motion models.
  map->SetCameraEstimator(pool.m_camera_estimator_ptrz);
  return true;
}
