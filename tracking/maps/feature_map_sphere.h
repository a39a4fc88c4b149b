// FeatureMapSphere: the feature map of a camera that only turns about a fixed centre (a
// tripod, with or without zoom). Its 3D points are directions seen from the common centre
// (FeaturePoint3D::eSpherical: azimuth x, elevation y in radians, a nominal distance z).
//
// Per frame: OutlierElimination fits a pan/tilt/roll/zoom (or homography) model between
// the newest frame and the one before it with the map's outlier detector (mask 0x21);
// CameraEstimation gives the supported tracks their direction points and, when the focal
// length is known, estimates the newest camera (its zoom too, unless m_estimate_zoom is
// off). After the last frame FinalEstimation finds key frames, the focal length (and
// optionally the lens distortion), estimates every camera in frame order and optionally
// runs a final bundle adjustment; Refinement is a rotation-only sparse adjustment the user
// can stop.
//
// Key frames and the running maximum displacement are cleared by Clear, by Reset and by
// Init, so a new run never reuses an earlier run's key frames.
//
// Threads: the tracking thread; new points are appended under the point-list write lock.
// Failures: false results with log lines; const char* texts thrown by the detector, the
// estimators and the optimizers pass through (a user stop inside an adjuster is caught).
#pragma once

#include <vector>

#include "optimise/model_hmatrix.h"
#include "tracking/maps/feature_map.h"

class FeatureMapSphere : public FeatureMap {
 public:
  struct Parameter {
    explicit Parameter(int link_mode = 1) : m_link_mode(link_mode) {}
    // 0: only the earlier feature of a supported link gets a direction point; otherwise
    // the later feature is linked to it too (2 is an old mode that behaves like 1).
    int m_link_mode = 1;
    int m_final_ba_method = 3;  // 0 interleaved, 2 or 3 sparse
    bool m_estimate_focal = true;
    bool m_estimate_principal_point = false;
    bool m_fmatrix_pass = false;
    bool m_estimate_k3 = false;
    bool m_estimate_k5 = false;
    bool m_reserved_flag = false;  // carried, not read
    bool m_limit_distortion = false;
    double m_max_k3 = 1e-5;                                                      // pixels^-2
    double m_max_k5 = 1e-9;                                                      // pixels^-4
    ModelHMatrixSettings m_hmatrix_settings{0, true, true, false, false, true};  // carried
    double m_min_keyframe_displacement = 5.0;                                    // pixels
    double m_min_keyframe_ratio = 0.5;
    double m_reserved_double = 30000.0;  // carried, not read
    bool m_final_ba = false;
    bool m_refine_distortion = false;
    double m_direction_distance = 10000.0;  // mm
    int m_reserved_int = 0;                 // carried, not read
    int m_ba_max_iterations = -1;
    // False: the lens does not zoom; every frame keeps the first frame's focal length
    // exactly (a focal length the user gave, with m_estimate_focal false). Takes effect with
    // the pan/tilt/roll/zoom camera estimator the tracking driver installs.
    bool m_estimate_zoom = true;
  };

  struct SphereKeyFrame {
    SharedPtr<FeatureImage> first;
    SharedPtr<FeatureImage> later;
    t_ListFCorr correspondences;     // new links (first-image feature, later-image feature)
    double mean_displacement = 0.0;  // pixels
    double shared_ratio = 0.0;
  };

  // Parameter(1), then Clear (RMSE 1e16).
  FeatureMapSphere();
  ~FeatureMapSphere() override;

  // FeatureMap::Init after clearing the key frames.
  bool Init(SharedPtr<FeatureImage>& image) override;
  bool OutlierElimination() override;
  bool CameraEstimation() override;
  FinalStatus FinalEstimation() override;
  bool Refinement() override;
  // UpdateMSE.
  void GetMSE() override { UpdateMSE(); }

  // FeatureMap::Reset, no key frames, maximum displacement 0, RMSE 1e16.
  virtual void Clear();
  virtual bool EstimateCurrentCamera();
  // Map RMSE := sqrt(BundleAdjuster::GetMSE(images, pixels)).
  void UpdateMSE();
  // FeatureMap::Reset plus the key frames.
  void ResetSphere();

  // The image's camera from the image before it (false for the first image, silently);
  // without m_estimate_zoom at exactly that image's focal length.
  bool EstimateCamera(SharedPtr<FeatureImage>& image);
  // Direction points for the supported tracks entering image.
  bool Update3DLinks(SharedPtr<FeatureImage>& image);
  // Creates the feature's direction point seen from camera, or updates the position,
  // coordinate system and covariance of the point it has (its index, name and flags stay).
  void SetFeature3D(SharedPtr<FeaturePoint2D>& feature, FeatureImage* camera);
  // Re-derives the direction of every rotation track that starts in image.
  bool Update3DFeaturePoints(SharedPtr<FeatureImage>& image);
  // Printouts only.
  void EstimateParameter(const PerspectiveCamera* reference, FeatureImage* image,
                         CameraEstimator* estimator);
  void PrintCameras(const std::vector<SharedPtr<FeatureImage>>& images);
  // Turns the direction points into Cartesian points around the first camera; the
  // distance by mode (0 the direction distance, 4 five focal lengths, ...).
  bool ConvertToCartesian(unsigned mode);

  bool SearchKeyFrame();
  bool EstimateIntrinsic();

  // ---- whether a turn explains the tracks
  // A tripod run's result and a free-motion run's rotation-only end are judged alike: a
  // turn about one centre that leaves more than the tracker's own error does not explain
  // the tracks (the camera moved; no fit).
  //
  // The largest RMSE (pixels) of a pure-rotation solve that a turn explains, before and
  // after its refinement, on 640 x 360 frames with the tracker's default feature deviation
  // (kReferenceStdDev px, the random sampler's 0.8 px threshold for the fundamental matrix).
  // The tracker's own error on rendered true pans (40 frames, 640 x 360 and 320 x 180,
  // speeds 1 and 2, several seeds, a picture or a room) leaves 0.07 to 0.20 px after the
  // final estimation and 0.05 to 0.12 px after the refinement; a centre travelling 0.2
  // units sideways over the shot in a room 15 units deep leaves 0.58 to 0.75 px and 0.29 to
  // 0.38 px, 0.1 units 0.33 to 0.40 px and 0.18 to 0.21 px. Refined true room pans of
  // 1280 x 720 frames leave 0.24 px over 90 frames, of 1920 x 1080 0.19 px over 40; a room
  // pan travelling 0.3 or 1 unit at 1280 x 720 1.37 and 1.44 px.
  static constexpr double kTurnFitRmse = 0.5;
  static constexpr double kTurnFitRefinedRmse = 0.25;
  static constexpr double kReferenceStdDev = 0.8 / 2.5749;
  // The diagonal of the first frame over 640 x 360's, at least 1 (1 without a frame): the
  // tracker's error in pixels, and a travelling camera's parallax, grow with the frame.
  static double FrameSizeFactor(const ImageList& frames);
  // The deviation of the tracker's features (pixels; the reference where not positive), and
  // whether it was stated for these frames' tracks (a sigma given to the sampler) rather than
  // following from the tracker's threshold, which is read on 640 x 360 frames.
  struct TrackerDeviation {
    double pixels = 0.0;
    bool stated = false;
  };
  // A pixel limit read on 640 x 360 frames at kReferenceStdDev, held to frames: scaled by the
  // deviation over kReferenceStdDev and, unless the deviation was stated for these frames,
  // by FrameSizeFactor(frames) (synthetic tracks of 0.5 px stated so on 1000-pixel frames
  // were held to twice that, and more of their outliers went unflagged). The road of every
  // pixel limit of a solve's judgement but those DeviationLimit holds.
  static double PixelLimit(const ImageList& frames, TrackerDeviation deviation, double limit);
  // PixelLimit's first part, the limit scaled by the deviation over kReferenceStdDev alone:
  // for what a true turn leaves, which at one field of view does not grow with the frame
  // (FeatureMapMove::TurnDriftGate).
  static double DeviationLimit(TrackerDeviation deviation, double limit);
  // PixelLimit of kTurnFitRefinedRmse (refined) or kTurnFitRmse.
  static double TurnFitLimit(const ImageList& frames, TrackerDeviation deviation, bool refined);
  // The judgement of the pure-rotation solve of frames, from what they hold alone: their
  // cameras, the point each feature sees (a direction, or a Cartesian point) and so the
  // tracks. rmse is the solve's RMSE over them, sqrt(BundleAdjuster::GetMSE(frames,
  // pixels)) (UpdateMSE), and limit TurnFitLimit; a turn explains the tracks where the rmse
  // lies within it. A restored map (refined: true) is judged as the run that made it.
  struct TurnFit {
    double rmse = -1.0;
    double limit = 0.0;
    bool Explains() const { return rmse <= limit; }
  };
  static TurnFit JudgeTurn(const ImageList& frames, TrackerDeviation deviation, bool refined);
  // Whether the last result is a final estimation that no refinement followed (its RMSE is
  // then judged by kTurnFitRmse). False after Clear and Init, so a restored result counts
  // as refined.
  bool Unrefined() const { return m_unrefined; }

  Parameter& GetParameter() { return m_parameter; }
  void SetParameter(const Parameter& parameter) { m_parameter = parameter; }
  void CopyParameter(const FeatureMapSphere& other) { m_parameter = other.m_parameter; }
  const std::vector<SphereKeyFrame>& GetKeyFrames() const { return m_keyframes; }
  double GetMaxDisplacement() const { return m_max_displacement; }

 protected:
  // The image before image in the list, or null.
  FeatureImage* PreviousImage(const FeatureImage* image) const;
  int IndexOf(const FeatureImage* image) const;

  std::vector<SphereKeyFrame> m_keyframes;
  double m_max_displacement = 0.0;
  bool m_unrefined = false;
  Parameter m_parameter{1};
};

// Places a direction point from several observations: the circular mean of the
// back-projected azimuths (so directions across the +-pi seam stay together), the mean
// elevation, distance 100.
class EstimatorSpherePoint3D {
 public:
  struct FeatureCameraPair {
    FeaturePoint2D* feature;
    PerspectiveCamera* camera;
  };
  void AddFeatureCameraPair(FeaturePoint2D* feature, PerspectiveCamera* camera) {
    m_pairs.push_back({feature, camera});
  }
  bool Compute3DPoint();
  const vm::Vector3& GetResult() const { return m_result; }

 private:
  std::vector<FeatureCameraPair> m_pairs;
  vm::Vector3 m_result{0.0, 0.0, 0.0};
};
