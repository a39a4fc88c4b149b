// TrackingConfiguration: everything a tracking run is configured with, as one plain value,
// and ApplyConfiguration, the one function that writes it into a job.
//
// Who fills it: the command line (CameraTrackingOptions holds one) and the window (its
// TrackingSettings map onto a copy of the job's configuration when a run starts). Who
// applies it: ApplyConfiguration only. It chooses the pool's current components, hands the
// parameter blocks to the components, sets the free-motion map's motion flag and, for a run
// that starts a new solve, the cameras' initial focal length. Nothing else writes those.
//
// A value: copies are independent, nothing in it points into a job.
#pragma once

#include <string>

#include "features/feature_correlator_syn.h"
#include "features/harris.h"
#include "features/optical_flow_parameter.h"
#include "geometry/rand_sampling.h"
#include "geometry/sample_calculator_ptrz.h"
#include "tracking/maps/feature_map_move.h"
#include "tracking/maps/feature_map_sphere.h"

class CameraTrackingManager;

// How the camera moves between frames.
enum class MotionModel {
  kFreeMotion,    // position and orientation change (the free-motion stages)
  kPureRotation,  // the camera turns about its centre (tripod; the pure-rotation stages)
};

// How a free-motion run treats the focal length, and what the prior is for. A tripod run
// reads only kFixedAtPrior (it keeps the prior); otherwise it finds its focal length from
// the frames.
enum class FocalMode {
  kPerFrame,           // one focal length per frame, from the derived initial guess
  kOneForSequence,     // one focal length for the whole sequence (the default)
  kPerFrameFromPrior,  // one per frame, starting from the prior
  kFixedAtPrior,       // the prior, not estimated
};

enum class CornerDetectorChoice { kHarris, kFoerstner };

enum class CorrelatorChoice { kSynthetic, kOpticalFlow, kBlockMatching };

// The calculator of the random sampler; kByMotion takes the homography for pure rotation
// and the fundamental matrix for free motion (each with its guided matching).
enum class SampleCalculatorChoice {
  kByMotion,
  kTranslation,
  kPanTiltRollZoom,
  kFundamentalMatrix,
  kHomography,
};

enum class OutlierDetectorChoice { kKnownCamera, kRandomSampling };

// The iteration settings of the camera estimators' optimiser.
struct EstimatorIterations {
  double tolerance = 0.001;           // relative improvement that counts as a small step
  int max_iter_within_tolerance = 2;  // small steps that end the iteration
  int max_bad_iterations = 4;         // steps without improvement that end it
  int max_iterations = 20;            // iteration limit
};

struct TrackingConfiguration {
  // The program's compiled defaults.
  TrackingConfiguration();

  MotionModel motion = MotionModel::kFreeMotion;
  FocalMode focal_mode = FocalMode::kOneForSequence;
  // mm, 35 mm equivalent; not positive: none. The free-motion block's key-frame selection
  // takes it as well.
  double focal_prior_35mm = -1.0;

  CornerDetectorChoice detector = CornerDetectorChoice::kHarris;
  CorrelatorChoice correlator = CorrelatorChoice::kOpticalFlow;
  SampleCalculatorChoice sample_calculator = SampleCalculatorChoice::kByMotion;
  OutlierDetectorChoice outlier_detector = OutlierDetectorChoice::kRandomSampling;

  Harris::Parameter harris;
  FeatureCorrelatorSyn::Parameter synthetic;
  // Optical flow and block matching, with the consistency check.
  OpticalFlowParameter optical_flow;
  RandSampling::Parameter sampling;
  SampleCalculatorPTRZ::Parameter ptrz;
  EstimatorIterations estimator;
  // The pure-rotation stages; m_ba_max_iterations limits their bundle adjustment.
  FeatureMapSphere::Parameter sphere{1};
  // The free-motion stages with the key-frame selection. Its m_estimate_focal and
  // m_prior_focal_35mm are not read: focal_mode and focal_prior_35mm give them.
  FeatureMapMove::Parameter free_motion;
};

// The free-motion block's focal-estimation code of a mode: 0 fixed, 1 one for the
// sequence, 2 one per frame.
int EstimateFocalCode(FocalMode mode);

// Empty when the configuration can be applied; otherwise the first bad field and why, as
// "field: reason".
std::string CheckConfiguration(const TrackingConfiguration& configuration);

// What ApplyConfiguration does to the cameras.
enum class CameraStart {
  kKeep,      // leaves the cameras (a refinement, the start-up configuration)
  kNewSolve,  // every frame gets the initial camera, with the focal length the mode asks for
};

// Writes the configuration into the job: the current detector, correlator, sample
// calculator with its guided matching and outlier detector, the current map's wiring (the
// correlator as its template, the outlier detector, guided matching and the pan/tilt/roll/
// zoom camera estimator), every parameter block (kFixedAtPrior clears the pure-rotation
// block's m_estimate_focal and m_estimate_zoom on either motion), the motion flag, the
// shared work buffer of the optical-flow correlator when the pool has two or more threads,
// and with kNewSolve the initial cameras (a tripod run's at the prior with kFixedAtPrior).
// The job then remembers the configuration (GetConfiguration). An invalid configuration
// changes nothing: false after a level-2 message naming the field.
bool ApplyConfiguration(const TrackingConfiguration& configuration, CameraTrackingManager& job,
                        CameraStart cameras = CameraStart::kKeep);
