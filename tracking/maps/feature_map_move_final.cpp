// FeatureMapMove's end of a run: the final estimation, the refinement, the scale, the
// alignment to the map camera and the map RMSE.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "features/feature_correspondence_iterator.h"
#include "features/feature_image.h"
#include "foundation/camera/camera_geometry.h"
#include "foundation/numeric/fixed_matrix.h"
#include "foundation/numeric/select_kth.h"
#include "foundation/runtime/notify.h"
#include "foundation/tracks/feature_correspondence.h"
#include "foundation/tracks/feature_flags.h"
#include "geometry/auto_calib_adq.h"
#include "geometry/rand_sampling.h"
#include "optimise/camera_estimator_known_fpoint3d.h"
#include "optimise/camera_parameter_mask.h"
#include "optimise/known_fpoint3d_model.h"
#include "optimise/optimizer_sparse_lm.h"
#include "optimise/path_spread.h"
#include "tracking/maps/feature_map_move.h"

namespace {

using ImageList = std::vector<SharedPtr<FeatureImage>>;

// The sparse adjuster's mask for a metric adjustment: the focal length free only when it
// varies per frame (modes 0 and 1 fix it, others leave the bit), never the principal
// point or a free projection matrix.
uint32_t MetricMask(uint32_t mask, int estimate_focal) {
  if (estimate_focal == 0 || estimate_focal == 1) {
    mask &= ~uint32_t(kCamFocal);
  } else if (estimate_focal == 2) {
    mask |= kCamFocal;
  }
  return mask & ~(kCamPrincipalPoint | kCamProjectionMatrix);
}

// (X - C) . A: negative behind the camera.
double Depth(const PerspectiveCamera& camera, const vm::Vector3& x) {
  return (x - camera.GetC()).Dot(camera.GetA());
}

// The feature's 3D point when it is Cartesian and not removed, else null.
FeaturePoint3D* ValidCartesian(const SharedPtr<FeaturePoint2D>& feature) {
  FeaturePoint3D* point = feature ? feature->GetFPoint3D().Get() : nullptr;
  if (!point || point->GetCS() != FeaturePoint3D::eCartesian ||
      (point->GetFlags() & FP3D_FLAG_REMOVED)) {
    return nullptr;
  }
  return point;
}

double Rmse(const ImageList& images, bool verbose) {
  return std::sqrt(FeatureMapMove::GetMSE(images, true, verbose));
}

// The RMSE lines at debug level cost a pass over every feature: only when they show.
bool Debugging() {
  return NotifyContext::GetNotifyLevel() >= 5;
}

// Each caller passes one of its fixed texts: the compiler cannot match it to the arguments
// here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
// Logs format at level 5 with the RMSE of images and their number.
void LogRmse(const char* format, const ImageList& images, bool verbose) {
  if (Debugging()) Notify(5, format, Rmse(images, verbose), int(images.size()));
}

#pragma GCC diagnostic pop

bool HoldsCartesianPoint(const std::vector<SharedPtr<FeaturePoint3D>>& points) {
  for (const SharedPtr<FeaturePoint3D>& point : points) {
    if (point && point->GetCS() == FeaturePoint3D::eCartesian &&
        !(point->GetFlags() & FP3D_FLAG_REMOVED)) {
      return true;
    }
  }
  return false;
}

std::unordered_set<const FeatureImage*> FrameSet(const ImageList& images) {
  std::unordered_set<const FeatureImage*> frames;
  for (const SharedPtr<FeatureImage>& image : images) frames.insert(image.Get());
  return frames;
}

bool Contains(const ImageList& list, const SharedPtr<FeatureImage>& image) {
  for (const SharedPtr<FeatureImage>& i : list) {
    if (i == image) return true;
  }
  return false;
}

}  // namespace

// Each caller passes one of its fixed texts: the compiler cannot match it to the arguments
// here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
FeatureMapMove::AdjustOutcome FeatureMapMove::RunAdjuster(BundleAdjuster& adjuster,
                                                          const ImageList& images,
                                                          const char* stopped_text,
                                                          Callback* observer) {
  // A stop already asked for: the adjustment would only build its system to throw.
  if (observer && observer->IsStopRequested()) return AdjustOutcome::kStopped;
  QuietObserver quiet;
  quiet.SetRunObserver(observer);
  SparseObserverScope scope(OptimizerSparseLM_RTKFPoint3D::s_observer, observer ? &quiet : nullptr);
  try {
    return adjuster.Run(images, 0) ? AdjustOutcome::kConverged : AdjustOutcome::kNotConverged;
  } catch (unsigned iteration) {
    Notify(5, stopped_text, int(iteration));
    return AdjustOutcome::kStopped;
  }
}
#pragma GCC diagnostic pop

FeatureMapMove::TrialScope::TrialScope(FeatureMapMove& map, int search_starts)
    : map_(map),
      observer_(map.m_observer),
      sphere_observer_(map.m_fmap_sphere.GetObserver()),
      outer_(map.m_observer == &map.m_trial_observer),
      slot_(OptimizerSparseLM_RTKFPoint3D::s_observer.load()),
      search_starts_(outer_ ? 0 : search_starts) {
  if (outer_) return;
  map.m_search_starts_reported = 0;
  map.ExpectSearchStarts(search_starts_);
  map.m_trial_observer.SetRunObserver(map.m_observer);
  map.m_observer = &map.m_trial_observer;
  map.m_fmap_sphere.SetObserver(&map.m_trial_observer);
  OptimizerSparseLM_RTKFPoint3D::s_observer.store(&map.m_trial_observer);
}

FeatureMapMove::TrialScope::~TrialScope() {
  if (outer_) return;
  // The starts announced and not tried are passed over.
  const int left = search_starts_ - map_.m_search_starts_reported;
  if (left > 0) map_.ExpectSearchStarts(-left);
  map_.m_observer = observer_;
  map_.m_fmap_sphere.SetObserver(sphere_observer_);
  OptimizerSparseLM_RTKFPoint3D::s_observer.store(slot_);
  map_.m_trial_observer.SetRunObserver(nullptr);
}

Callback* FeatureMapMove::RunObserver() const {
  return m_observer == &m_trial_observer ? m_trial_observer.RunObserver() : m_observer;
}

void FeatureMapMove::ExpectSteps(int type, int count) const {
  if (m_observer && count != 0) m_observer->ExpectSteps(type, count);
}

void FeatureMapMove::ReportStep(int type) const {
  if (m_observer) m_observer->UpdateVisualisation(type, -1);
}

void FeatureMapMove::ExpectSearchStarts(int count) const {
  if (Callback* run = RunObserver(); run && count != 0) run->ExpectSteps(kStepSearchStart, count);
}

void FeatureMapMove::ReportSearchStart() {
  ++m_search_starts_reported;
  if (Callback* run = RunObserver()) run->UpdateVisualisation(kStepSearchStart, -1);
}

FinalStatus FeatureMapMove::FinalEstimation() {
  m_road_support.reset();
  if (m_free_move == 0) {
    const bool result = m_fmap_sphere.FinalEstimation().solved;
    AdoptSphereResult();
    return result;
  }
  Notify(4, "FeatureMapMove::FinalEstimation: state %d", increm_bun_state);
  const bool estimate_projective =
      m_parameter.m_estimate_focal != 0 || m_parameter.m_estimate_principal != 0;

  CompleteFramesBeforeKey(estimate_projective);

  BundleAdjusterSparse::Parameter& sparse = m_ba_sparse.GetParameter();
  m_rotation_only_result = false;
  m_rotation_misfit = false;
  m_turn_drifts = false;
  ClearPathMeasures();
  // Refine mode needs a reconstruction to refine. A run whose key-frame search never
  // accepted a pair has an empty list too, but no points: it takes the last incremental
  // pass below, which gives every frame a rotation-only camera.
  if (m_incremental_list.empty() && m_fimage_list.size() >= 2 &&
      HoldsCartesianPoint(m_fpoint3d_list)) {
    Notify(4,
           "FeatureMapMove::FinalEstimation: m_incremental_list.size() == 0 && "
           "m_fimage_list.size() > 0 which => we are in refine mode!!");
    m_ba_interleave.GetParameter().m_estimate_focal = false;
    m_ba_interleave.GetParameter().m_estimate_principal_point = false;
    sparse.m_parameter_mask &= ~(kCamFocal | kCamPrincipalPoint);
    if (estimate_projective) {
      sparse.m_parameter_mask |= kCamProjectionMatrix;
    } else {
      sparse.m_parameter_mask &= ~uint32_t(kCamProjectionMatrix);
    }
    switch (DecodeOptMethod()) {
      case AdjusterMethod::kInterleave:
        m_bundle_adjuster = &m_ba_interleave;
        Notify(5, "FeatureMapMove::FinalEstimation: bundle adjust method = (Interleave)");
        break;
      case AdjusterMethod::kSparse:
      case AdjusterMethod::kSparseSubsetRefinement:
        sparse.m_max_iterations = m_parameter.m_ba_max_iter;
        m_bundle_adjuster = &m_ba_sparse;
        Notify(5, "FeatureMapMove::FinalEstimation: bundle adjust method = (Sparse)");
        break;
      case AdjusterMethod::kUnknown:
        Notify(2, "FeatureMapMove::FinalEstimation: Wrong m_parameter.m_optMethod!");
        return false;
    }
    Notify(4, "FeatureMapMove::FinalEstimation: copying fimages to m_incremental_list");
    for (const SharedPtr<FeatureImage>& image : m_fimage_list) {
      if (image) m_incremental_list.push_back(image);
    }
    // The frames hold a finished reconstruction. Started from state 0 or 2 the last
    // incremental pass below would empty the list again and nothing would be refined.
    increm_bun_state = e3DProjectionState;
    LogRmse("FeatureMapMove::FinalEstimation: RMSE %f [pel] over %d views", m_incremental_list,
            true);
  }

  Notify(5, "FeatureMapMove::FinalEstimation: 2D proj. state %s, init state %s",
         increm_bun_state == e2DProjectionState ? "true" : "false",
         increm_bun_state == eInitialisation ? "true" : "false");
  if (increm_bun_state == eInitialisation || increm_bun_state == e2DProjectionState) {
    IncrementalBundleAdjust(true);
    // No key-frame pair to the end: the frames carry rotation-only cameras, whose
    // solve is the pure-rotation map's.
    if ((increm_bun_state == eInitialisation || increm_bun_state == e2DProjectionState) &&
        !m_incremental_list.empty()) {
      const bool result = SolveRotationOnly();
      // A turn that leaves more than a true pan does: the camera may have moved.
      return {result, !(m_rmse <= TurnSuspectLimit()) ? FinalStatus::Search::kParallax
                                                      : FinalStatus::Search::kNone};
    }
  }

  m_fmap_sphere.ConvertToCartesian(4);
  int copied = 0, skipped = 0;
  {
    std::lock_guard lock(m_fpoint3d_lock);
    std::unordered_set<const FeaturePoint3D*> known;
    for (const SharedPtr<FeaturePoint3D>& point : m_fpoint3d_list) known.insert(point.Get());
    // A second run meets the points it took over before: each enters the list once.
    for (const SharedPtr<FeaturePoint3D>& point : m_fmap_sphere.GetFPoint3DList()) {
      if (point && point->GetCS() == FeaturePoint3D::eCartesian &&
          known.insert(point.Get()).second) {
        // The conversion reset the point's index; the index is the list position.
        point->SetId(int32_t(m_fpoint3d_list.size()));
        m_fpoint3d_list.push_back(point);
        ++copied;
      } else {
        ++skipped;
      }
    }
  }
  Notify(5, "FeatureMapMove::FinalEstimation: %d of %d FP3Ds copied from m_fmap_sphere", copied,
         copied + skipped);
  if (increm_bun_state == eInitialisation || increm_bun_state == e2DProjectionState) return true;
  const bool finished = FinishReconstruction(estimate_projective);
  if (!finished) return false;
  // The per-frame road's start may have led into a wrong minimum: one its doubt names, one
  // that leaves more than any start of the whole-shot search may, or one that fits the
  // points it kept but leaves many of all the tracks unexplained. Other starts may not.
  const PathSupport support = MeasurePathSupport(m_incremental_list, SupportLimit());
  Notify(3,
         "FeatureMapMove::FinalEstimation: the path explains %.2f %% of %ld observations of all "
         "the tracks, mean error %f [pel], RMSE %f [pel]",
         100.0 * support.Share(), support.observations, support.mean_all, m_rmse);
  const bool unexplained = support.observations > 0 && support.Share() < kLeastPathShare;
  if (GetPathDoubt() != PathDoubt::kNone || !(m_rmse <= PathSuspectLimit()) || unexplained) {
    if (!StopRequested()) {
      m_road_support = support;
      return {true, FinalStatus::Search::kOtherStarts};
    }
    // The user's stop keeps the path the frames gave, as it stands.
    Notify(3, "FeatureMapMove::FinalEstimation: the run was stopped; no other start is tried");
    JudgeKeptSupport(support);
  }
  return true;
}

void FeatureMapMove::CompleteFramesBeforeKey(bool estimate_projective) {
  // Frames before the first key frame, each resected from the frame after it. A frame
  // the reconstruction holds already (a rotation-only frame, or a second run) is not
  // taken twice: it would enter every adjustment twice.
  for (int p = int(m_fimage_list.size()) - 1; p >= 0; --p) {
    const SharedPtr<FeatureImage>& image = m_fimage_list[size_t(p)];
    if (p >= m_key1 || !image || Contains(m_incremental_list, image)) continue;
    ReverseCameraResectioning(p, estimate_projective);
    m_incremental_list.insert(m_incremental_list.begin(), image);
  }
  Notify(4, "FeatureMapMove::FinalEstimation: images %ld, incr. images %ld",
         long(m_fimage_list.size()), long(m_incremental_list.size()));
  if (Debugging()) {
    Notify(5, "FeatureMapMove::FinalEstimation: start_rmse=%f\n", Rmse(m_incremental_list, false));
  }
}

bool FeatureMapMove::FinishReconstruction(bool estimate_projective) {
  BundleAdjusterSparse::Parameter& sparse = m_ba_sparse.GetParameter();
  if (m_fpoint3d_list.size() < 7 || m_incremental_list.size() < 2) {
    Notify(3, "FeatureMapMove::FinalEstimation: failed");
    Notify(5,
           "FeatureMapMove::FinalEstimation: increm_bun_state= %d, m_fpoint3d_list.size() = %d, "
           "m_incremental_list.size() = %d",
           increm_bun_state, int(m_fpoint3d_list.size()), int(m_incremental_list.size()));
    return false;
  }
  Notify(4, "***** FeatureMapMove::FinalEstimation: ***********");

  auto adjust = [this](const char* what) {
    if (!m_bundle_adjuster) {
      Notify(2, "FeatureMapMove::FinalEstimation: no bundle adjuster chosen");
      return false;
    }
    const double before = Rmse(m_incremental_list, false);
    const AdjustOutcome outcome = RunAdjuster(
        *m_bundle_adjuster, m_incremental_list,
        "FeatureMapMove::FinalEstimation: stopped bundle adjust at iteration %d", m_observer);
    // Not converging within its iterations is common and harmless; an adjustment that
    // made the error worse or threw cameras far away failed. The user's stop is neither.
    if (outcome == AdjustOutcome::kNotConverged &&
        (!(Rmse(m_incremental_list, false) <= before) || CamerasAstray())) {
      AdjustmentFailed(what);
    }
    return outcome == AdjustOutcome::kConverged;
  };
  const bool skip_adjustments =
      m_parameter.m_ba_limit == eNever || m_parameter.m_ba_limit == eAdaptivLimit;
  if (skip_adjustments) {
    Notify(4, "FeatureMapMove:FinalEstimation: final bundle adjustment skipped");
  } else {
    LimitNumFPoint3D(m_incremental_list, 4000);
    Notify(4, adjust("the final adjustment failed")
                  ? "FeatureMapMove::FinalEstimation: final bundle adjust succeed!"
                  : "FeatureMapMove::FinalEstimation: final bundle adjust failed!");
    LogRmse("FeatureMapMove::FinalEstimation: after final optimization RMSE %f [pel] over %d views",
            m_incremental_list, true);
  }

  const int focal_mode = m_parameter.m_estimate_focal;
  Notify(4, "FeatureMapMove:FinalEstimation: para. estimate focal %d, principal %d", focal_mode,
         m_parameter.m_estimate_principal);
  if (estimate_projective) {
    LogRmse(
        "FeatureMapMove::FinalEstimation: projectiv test before MetricUpgrade: RMSE %f [pel] "
        "over %d views",
        m_incremental_list, false);
    Notify(5,
           "FeatureMapMove::FinalEstimation: MetricUpgrade with prior 35mm equiv. focal "
           "length %.2f mm",
           m_parameter.m_prior_focal_35mm);
    bool upgraded = false;
    try {
      AutoCalibADQ calibration;
      upgraded = calibration.MetricUpgrade(m_incremental_list, m_fpoint3d_list,
                                           m_parameter.m_prior_focal_35mm);
    } catch (const char* message) {
      Notify(2, "FeatureMapMove::FinalEstimation: auto calibration failed with error \"%s\"",
             message);
      return false;
    }
    if (!upgraded) {
      // The upgrade changes nothing when it fails: the projective result stays whole
      // rather than being scaled, resected or aligned as if it were metric.
      Notify(2,
             "FeatureMapMove::FinalEstimation: metric upgrade failed, the projective "
             "reconstruction is kept");
      return false;
    }
    LogRmse("FeatureMapMove::FinalEstimation: projectiv test: RMSE %f [pel] over %d views",
            m_incremental_list, false);
    if (focal_mode == 2 && m_parameter.m_estimate_principal == 2) {
      Notify(4, "FeatureMapMove::FinalEstimation: no final metric bundle adjustment performed!");
    } else {
      double mean_focal = 0.0;
      for (const SharedPtr<FeatureImage>& image : m_incremental_list) {
        mean_focal += image->GetFocalLength();
      }
      mean_focal /= double(m_incremental_list.size());
      Notify(4, "FeatureMapMove::FinalEstimation: mean_focal_length=%f", mean_focal);
      ImageList determined;
      for (const SharedPtr<FeatureImage>& image : m_incremental_list) {
        uint32_t mask = kCamPose;
        if (focal_mode == 1 || focal_mode == 2) {
          image->SetCenterPointX(0.0);
          image->SetCenterPointY(0.0);
          if (focal_mode == 1) {
            image->SetFocalLength(mean_focal);
          } else {
            mask |= kCamFocal;
          }
        }
        const int index = image->GetImageIndex();
        try {
          CameraEstimatorKnownFPoint3D estimator;
          if (estimator.Optimize(image.Get(), image->GetFPoints2D(), &mask)) {
            Notify(4, "FeatureMapMove::FinalEstimation: resectioning of camera %d succeed", index);
            determined.push_back(image);
          } else {
            Notify(2, "FeatureMapMove::FinalEstimation: resectioning of camera %d failed", index);
          }
        } catch (const char* message) {
          Notify(2,
                 "FeatureMapMove::FinalEstimation:: resectioning of camera %d failed with "
                 "message \"%s\"",
                 index, message);
        }
      }
      TakeOutUndetermined(determined);
      LogRmse(
          "FeatureMapMove::FinalEstimation: test after resectioning CenterPoint=0,0: RMSE %f "
          "[pel] over %d views",
          m_incremental_list, false);
      if (!m_parameter.m_keep_points_behind) {
        RemovePointsBehind("(1)");
      }
      sparse.m_parameter_mask = MetricMask(sparse.m_parameter_mask, focal_mode);
      if (m_judging_start && OwnSolveFailed(GetPathDoubt())) {
        // The search reports what this start left: the RMSE still held is that of the result
        // the start is tried against.
        m_rmse = Rmse(m_incremental_list, false);
        return true;
      }
      if (skip_adjustments) {
        Notify(4, "FeatureMapMove::FinalEstimation: final metric bundle adjustment skipped");
        LogRmse("FeatureMapMove::FinalEstimation: RMSE %f [pel] over %d views", m_incremental_list,
                true);
      } else {
        Notify(4, adjust("the final metric adjustment failed")
                      ? "FeatureMapMove::FinalEstimation: final metric bundle adjust succeed!"
                      : "FeatureMapMove::FinalEstimation: final metric bundle adjust failed!");
        LogRmse(
            "FeatureMapMove::FinalEstimation: after final metric optimization RMSE %f [pel] "
            "over %d views",
            m_incremental_list, true);
      }
      if (focal_mode == 1) SearchFocalLength();
    }
  }

  if (!m_parameter.m_keep_points_behind) RemovePointsBehind("(2)");
  SearchAndApplyOptimalScaleFactor(m_incremental_list, m_fpoint3d_list, 0.0);
  AlignEstimationToCamera(m_camera);
  m_rmse = Rmse(m_incremental_list, false);
  JudgeSolvedPath();
  const long first = m_incremental_list.empty() ? -1 : m_incremental_list.front()->GetImageIndex();
  const long last = m_incremental_list.empty() ? -1 : m_incremental_list.back()->GetImageIndex();
  Notify(3, "FeatureMapMove::FinalEstimation: frame %ld to %ld finished with RMSE %f [pel]", first,
         last, m_rmse);
  if (m_observer && !m_fimage_list.empty() && m_fimage_list.back()) {
    m_observer->UpdateVisualisation(4, m_fimage_list.back()->GetImageIndex());
  }
  return true;
}

size_t FeatureMapMove::FocalSearchStride(size_t frames) {
  if (frames > kFocalSearchMaxFrames) return 0;
  const size_t stride = (frames + kFocalSearchTrialFrames - 1) / kFocalSearchTrialFrames;
  return std::clamp<size_t>(stride, 1, kFocalSearchMaxStride);
}

int FeatureMapMove::SearchFocalLength() {
  const size_t stride = FocalSearchStride(m_incremental_list.size());
  if (m_incremental_list.size() < 2 || stride == 0 || !HoldsCartesianPoint(m_fpoint3d_list) ||
      StopRequested()) {
    return 0;
  }
  ImageList trial_frames;
  for (size_t i = 0; i < m_incremental_list.size(); i += stride) {
    trial_frames.push_back(m_incremental_list[i]);
  }
  // The scan's trials start from the same reconstruction, so each adjustment's result
  // depends on its focal length alone. The bracket's trials lie a few per cent from one
  // already adjusted; from the reconstruction as it came, resected at a focal length up to
  // 15 % off its own, most crept to their step limit and stopped short, and the error over
  // the focal length jumped. A start of the whole-shot search (m_judging_start) therefore
  // narrows its bracket from the nearest trial's adjustment: its path is held to the other
  // starts' (StartSearch), where the per-frame road's path meets no such check and its
  // trials stay independent (begun from a neighbour, they can share its wrong minimum: a
  // forward travel's per-frame path then came 3.8 % wide at exit code 0).
  struct Reconstruction {
    std::vector<PerspectiveCamera> cameras;
    std::vector<vm::Vector3> positions;
    std::vector<uint32_t> flags;
  };
  auto take = [&]() {
    Reconstruction r;
    for (const SharedPtr<FeatureImage>& image : m_incremental_list) r.cameras.push_back(*image);
    for (const SharedPtr<FeaturePoint3D>& point : m_fpoint3d_list) {
      r.positions.push_back(point ? vm::Vector3(*point) : vm::Vector3{});
      r.flags.push_back(point ? point->GetFlags() : 0u);
    }
    return r;
  };
  auto put = [&](const Reconstruction& r) {
    for (size_t i = 0; i < r.cameras.size(); ++i) {
      static_cast<PerspectiveCamera&>(*m_incremental_list[i]) = r.cameras[i];
    }
    for (size_t i = 0; i < r.positions.size(); ++i) {
      if (!m_fpoint3d_list[i]) continue;
      static_cast<vm::Vector3&>(*m_fpoint3d_list[i]) = r.positions[i];
      m_fpoint3d_list[i]->AssignFlags(r.flags[i]);
    }
  };
  const Reconstruction start = take();
  Reconstruction best_trial;
  BundleAdjusterSparse::Parameter& sparse = m_ba_sparse.GetParameter();
  const BundleAdjusterSparse::Parameter kept = sparse;
  sparse.m_parameter_mask = MetricMask(kept.m_parameter_mask, 1);
  sparse.m_tolerance = kFocalSearchTolerance;
  sparse.m_max_iterations = kFocalSearchIterations;
  sparse.m_damping_after_step = kFocalSearchDampingAfterStep;
  sparse.m_damping_after_refusal = kFocalSearchDampingAfterRefusal;
  const double f0 = m_incremental_list.front()->GetFocalLength();
  std::map<double, double> rmse;  // by log focal length
  int runs = 0;
  long steps = 0;  // of every trial's adjustment
  bool stopped = false;
  auto resect = [&](const SharedPtr<FeatureImage>& image) {
    uint32_t pose = kCamPose;
    try {
      CameraEstimatorKnownFPoint3D().Optimize(image.Get(), image->GetFPoints2D(), &pose);
    } catch (const char*) {
      // The camera keeps its pose; the adjustment or the refinement places it.
    }
  };
  // The adjustment of every trial so far by log focal length, kept for a start alone.
  std::map<double, Reconstruction> adjusted;
  bool from_nearest = false;
  // The reconstruction as it came, or the nearest trial's adjustment once from_nearest is
  // set, every camera resected at focal length exp(u).
  auto place_at = [&](double u) {
    const Reconstruction* from = &start;
    if (from_nearest && !adjusted.empty()) {
      auto above = adjusted.lower_bound(u);
      if (above == adjusted.end() ||
          (above != adjusted.begin() && u - std::prev(above)->first < above->first - u)) {
        --above;
      }
      from = &above->second;
    }
    put(*from);
    for (const SharedPtr<FeatureImage>& image : m_incremental_list) {
      image->SetFocalLength(std::exp(u));
      resect(image);
    }
  };
  // Each trial is one step of the run's work, announced before it.
  auto adjust_at = [&](double u) {
    place_at(u);
    if (RunAdjuster(m_ba_sparse, trial_frames,
                    "FeatureMapMove::SearchFocalLength: stopped bundle adjust at iteration %d",
                    m_observer) == AdjustOutcome::kStopped) {
      // A trial cut short says nothing of its focal length.
      stopped = true;
      return;
    }
    ++runs;
    steps += static_cast<long>(std::max(0.0, m_ba_sparse.m_iterations));
    ReportStep(kStepFocalTrial);
    const double r = Rmse(trial_frames, false);
    rmse[u] = std::isfinite(r) ? r : 1e300;
    Notify(5, "FeatureMapMove::SearchFocalLength: focal length %f mm, RMSE %f [pel]", std::exp(u),
           r);
    if (m_judging_start && std::isfinite(r)) adjusted[u] = take();
    if (FocalSearchBest(rmse)->first == u) best_trial = take();
  };
  auto best = [&]() { return FocalSearchBest(rmse); };

  const double u0 = std::log(f0), step = std::log(1.15);
  // The scan is the current value and a step either way; it widens a step at a time while
  // the best lies at an end, up to five steps (about a factor 2) out. A trial two steps
  // out bounds the bracket only where the best lies at an end, and the widening runs it
  // there; it starts far from its minimum and runs to the step limit, the dearest trial of
  // a search. Every one of these trials lies on the grid u0 + k step: an adjustment that
  // creeps follows its focal length to the last bit, so a step is the same trial however
  // the scan reached it.
  constexpr int kScan = 3, kWiden = 4;
  // Every trial the search may take is announced; those it does not take count as done.
  constexpr int kMostTrials = kScan + kWiden + kFocalSearchRefinements;
  ExpectSteps(kStepFocalTrial, kMostTrials);
  for (int k = -kScan / 2; k <= kScan / 2 && !stopped; ++k) adjust_at(u0 + k * step);
  for (int widen = 0; widen < kWiden && !stopped; ++widen) {
    const double u = best()->first;
    if (u != rmse.begin()->first && u != rmse.rbegin()->first) break;
    const long k = std::lround((u - u0) / step) + (u == rmse.begin()->first ? -1 : 1);
    adjust_at(u0 + double(k) * step);
  }
  from_nearest = m_judging_start;
  for (int refine = 0; refine < kFocalSearchRefinements && !stopped; ++refine) {
    const double u = FocalSearchNextTrial(rmse);
    if (std::isnan(u)) break;
    adjust_at(u);
  }
  ExpectSteps(kStepFocalTrial, -(kMostTrials - runs));
  sparse = kept;
  if (stopped) {
    // The user's stop keeps the reconstruction the search started from: a profile cut short
    // judges no focal length.
    put(start);
    Notify(4, "FeatureMapMove::SearchFocalLength: stopped after %d adjustments", runs);
    return runs;
  }
  // The reconstruction goes on from the best trial's adjustment: the upgrade's, merely
  // resected at the focal length found, lies so far from the minimum that the refinement
  // can stop before it gets there. Frames between the trial's are resected to its points.
  const double chosen = best()->first;
  put(best_trial);
  for (size_t i = 0; i < m_incremental_list.size(); ++i) {
    if (i % stride != 0) resect(m_incremental_list[i]);
  }
  long observations = 0;
  for (const SharedPtr<FeatureImage>& image : trial_frames) {
    for (const SharedPtr<FeaturePoint2D>& feature : image->GetFPoints2D()) {
      if (ValidCartesian(feature)) ++observations;
    }
  }
  m_path_measures.focal_search_spread = FocalSpread(rmse, observations);
  Notify(4,
         "FeatureMapMove::SearchFocalLength: focal length %f mm -> %f mm, RMSE %f [pel] after %d "
         "adjustments of %d frames (%ld steps), spread %.2f %% over %ld observations",
         f0, std::exp(chosen), rmse[chosen], runs, int(trial_frames.size()), steps,
         100.0 * m_path_measures.focal_search_spread, observations);
  return runs;
}

double FeatureMapMove::FocalSpread(const std::map<double, double>& rmse, long observations) {
  constexpr double kFlat = std::numeric_limits<double>::infinity();
  const auto best = FocalSearchBest(rmse);
  if (best == rmse.end() || observations <= 0) return kFlat;
  const double c = best->first, r0 = best->second;
  if (r0 == 0.0) return 0.0;
  // The profile rises on both sides of its minimum: a trial above one farther out on its
  // side is an adjustment that stopped astray, and would bend the fit.
  std::vector<std::pair<double, double>> profile{*best};
  double lowest = std::numeric_limits<double>::infinity();
  for (auto i = rmse.begin(); i != best; ++i) {
    if (i->second <= lowest) profile.emplace_back(i->first, lowest = i->second);
  }
  lowest = std::numeric_limits<double>::infinity();
  for (auto i = rmse.rbegin(); i->first != c; ++i) {
    if (i->second <= lowest) profile.emplace_back(i->first, lowest = i->second);
  }
  // Least squares of y = a + b1 x + b2 x^2 (x = u - c, y = rmse^2) over the window.
  double s[5] = {0, 0, 0, 0, 0}, t[3] = {0, 0, 0};
  int n = 0, below = 0, above = 0;
  for (const auto& [u, r] : profile) {
    const double x = u - c;
    if (std::fabs(x) > kFocalSpreadWindow || !std::isfinite(r)) continue;
    const double y = r * r;
    double p = 1.0;
    for (int k = 0; k < 5; ++k, p *= x) {
      s[k] += p;
      if (k < 3) t[k] += p * y;
    }
    ++n;
    below += x < 0.0;
    above += x > 0.0;
  }
  if (n < 3 || below == 0 || above == 0) return kFlat;
  // The 3 x 3 normal equations; b2, the curvature, is the last row of their inverse times t.
  Matrix3x3 normal{{s[0], s[1], s[2], s[1], s[2], s[3], s[2], s[3], s[4]}};
  if (!normal.Invert(normal)) return kFlat;
  const double b = normal[2][0] * t[0] + normal[2][1] * t[1] + normal[2][2] * t[2];
  if (!(b > 0.0)) return kFlat;
  return r0 / std::sqrt(2.0 * double(observations) * b);
}

std::map<double, double>::const_iterator FeatureMapMove::FocalSearchBest(
    const std::map<double, double>& rmse) {
  auto b = rmse.begin();
  for (auto i = rmse.begin(); i != rmse.end(); ++i) {
    if (i->second < b->second) b = i;
  }
  return b;
}

double FeatureMapMove::FocalSearchNextTrial(const std::map<double, double>& rmse) {
  constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
  if (rmse.size() < 3) return kNone;
  const auto b = FocalSearchBest(rmse);
  if (b == rmse.begin() || std::next(b) == rmse.end()) return kNone;
  const auto l = std::prev(b), r = std::next(b);
  const double x0 = l->first, x1 = b->first, x2 = r->first;
  const double y0 = l->second, y1 = b->second, y2 = r->second;
  if (x2 - x0 < kFocalSearchResolution) return kNone;
  const bool left_wider = x1 - x0 > x2 - x1;
  const double lo = left_wider ? x0 : x1, hi = left_wider ? x1 : x2;
  constexpr double kGolden = 0.381966;  // (3 - sqrt(5)) / 2
  double u = left_wider ? x1 - kGolden * (x1 - x0) : x1 + kGolden * (x2 - x1);
  const double den = (x1 - x0) * (y1 - y2) - (x1 - x2) * (y1 - y0);
  if (den != 0.0) {
    const double p =
        x1 - 0.5 * ((x1 - x0) * (x1 - x0) * (y1 - y2) - (x1 - x2) * (x1 - x2) * (y1 - y0)) / den;
    const double margin = 0.1 * (hi - lo);
    if (p > lo + margin && p < hi - margin) u = p;
  }
  return rmse.count(u) ? kNone : u;
}

FeatureMapMove::AdjusterMethod FeatureMapMove::DecodeOptMethod() const {
  switch (m_parameter.m_optMethod) {
    case 0:
      return AdjusterMethod::kInterleave;
    case 2:
      return AdjusterMethod::kSparse;
    case 3:
    case 4:
    case 5:
      return AdjusterMethod::kSparseSubsetRefinement;
    default:
      return AdjusterMethod::kUnknown;
  }
}

BundleAdjuster* FeatureMapMove::RefinementAdjuster() {
  switch (DecodeOptMethod()) {
    case AdjusterMethod::kInterleave:
      return &m_ba_interleave;
    case AdjusterMethod::kSparseSubsetRefinement:
      m_ba_subset.SetParameter(m_ba_sparse.GetParameter());
      return &m_ba_subset;
    case AdjusterMethod::kSparse:
    case AdjusterMethod::kUnknown:
      break;
  }
  return &m_ba_sparse;
}

bool FeatureMapMove::SolveRotationOnly() {
  const ImageList& held = m_fmap_sphere.GetFImageList();
  const std::unordered_set<const FeatureImage*> known = FrameSet(held);
  // In frame order: a frame turns from the one before it.
  const std::unordered_set<const FeatureImage*> in_solve = FrameSet(m_incremental_list);
  ImageList frames;
  for (const SharedPtr<FeatureImage>& image : m_fimage_list) {
    if (image && in_solve.count(image.Get()) != 0) frames.push_back(image);
  }
  if (frames.size() == m_incremental_list.size()) m_incremental_list = frames;
  // The embedded map gave these frames their cameras frame by frame; after a restart it
  // also holds the frames of the earlier reconstruction, which this solve leaves alone.
  const bool only_these = held == m_incremental_list;
  m_fmap_sphere.SetImageList(m_incremental_list);
  LendComponentsToSphere();
  // Either way the frames end with the tripod run's final estimation, judged by its RMSE.
  auto solve = [this]() {
    Notify(4, "FeatureMapMove::SolveRotationOnly: pure-rotation solve of %d frames",
           int(m_incremental_list.size()));
    const bool result = m_fmap_sphere.FinalEstimation().solved;
    AdoptSphereResult();
    m_rotation_only_result = true;
    m_rotation_misfit = !(m_rmse <= PixelLimit(kRotationFitRmse));
    Notify(m_rotation_misfit ? 3 : 4,
           "FeatureMapMove::SolveRotationOnly: a turn %s the tracks (RMSE %f [pel])",
           m_rotation_misfit ? "does not explain" : "explains", m_rmse);
    return result;
  };
  if (RotationOutlierTest()) return solve();
  // A frame it never held (one a failed free-motion pass tried to resect) gets what the
  // rotation-only state gives a frame: the camera of the frame before it to start from,
  // its pure-rotation links and directions, and its turn from that frame.
  for (size_t i = 0; i < m_incremental_list.size(); ++i) {
    SharedPtr<FeatureImage> image = m_incremental_list[i];
    if (known.count(image.Get()) != 0) continue;
    Notify(4, "FeatureMapMove::SolveRotationOnly: frame %d taken into the pure-rotation map",
           image->GetImageIndex());
    if (i > 0) image->CopyFrom(*m_incremental_list[i - 1], true);
    FeatureCorrespondenceIterator it(image.Get(), FCORR_SUPPORT_TRUE, true);
    for (SharedPtr<FeatureCorrespondence> c = it.Next(); c; c = it.Next()) {
      c->SetFlags(c->GetFlags() | FCORR_SUPPORT_ROTATION);
    }
    m_fmap_sphere.Update3DLinks(image);
    if (i > 0) m_fmap_sphere.EstimateCamera(image);
  }
  if (!only_these) {
    // The points of the frames left out go with them; a point's index is its position.
    std::unordered_set<const FeaturePoint3D*> seen;
    for (const SharedPtr<FeatureImage>& image : m_incremental_list) {
      for (const SharedPtr<FeaturePoint2D>& feature : image->GetFPoints2D()) {
        if (feature && feature->GetFPoint3D()) seen.insert(feature->GetFPoint3D().Get());
      }
    }
    PointList points;
    for (const SharedPtr<FeaturePoint3D>& point : m_fmap_sphere.GetFPoint3DList()) {
      if (!point || seen.count(point.Get()) == 0) continue;
      point->SetId(int32_t(points.size()));
      points.push_back(point);
    }
    m_fmap_sphere.SetFPoint3DList(points);
  }
  return solve();
}

bool FeatureMapMove::RotationOutlierTest() {
  auto* sampler = dynamic_cast<RandSampling*>(m_outlier_detector.Get());
  const ImageList& frames = m_incremental_list;
  if (!m_rotation_sample_calculator || !sampler || frames.empty()) return false;
  const SharedPtr<SampleCalculator> kept = sampler->GetSampleCalculator();
  struct Restore {
    RandSampling* sampler;
    const SharedPtr<SampleCalculator>& calculator;
    ~Restore() { sampler->SetSampleCalculator(calculator); }
  } restore{sampler, kept};
  sampler->SetSampleCalculator(m_rotation_sample_calculator);
  sampler->SetInitCamera(m_camera);

  // The directions the rotation-only state made from the free-motion marks go; points of
  // an earlier reconstruction stay with the frames that share them.
  PointList points;
  {
    std::unordered_set<const FeaturePoint3D*> kept_points;
    for (const SharedPtr<FeatureImage>& image : frames) {
      for (const SharedPtr<FeaturePoint2D>& feature : image->GetFPoints2D()) {
        if (!feature || !feature->GetFPoint3D()) continue;
        const SharedPtr<FeaturePoint3D> point = feature->GetFPoint3D();
        if (point->GetCS() != FeaturePoint3D::eCartesian) {
          feature->SetFPoint3D(SharedPtr<FeaturePoint3D>());
        } else if (kept_points.insert(point.Get()).second) {
          point->SetId(int32_t(points.size()));
          points.push_back(point);
        }
      }
    }
  }
  m_fmap_sphere.SetFPoint3DList(points);

  const bool estimate_focal = m_fmap_sphere.GetParameter().m_estimate_focal;
  long supported = 0, links = 0;
  for (size_t i = 1; i < frames.size(); ++i) {
    SharedPtr<FeatureImage> image = frames[i];
    const FeatureImage& previous = *frames[i - 1];
    for (const SharedPtr<FeaturePoint2D>& feature : image->GetFPoints2D()) {
      const SharedPtr<FeatureCorrespondence>& link =
          feature ? feature->GetPredecessor() : SharedPtr<FeatureCorrespondence>();
      if (!link) continue;
      link->SetFlags(link->GetFlags() & ~uint32_t(FCORR_SUPPORT_ROTATION | FCORR_SUPPORT_FREEMOVE));
    }
    sampler->SetCurrentCamera(previous);
    sampler->SetCorrespondences(image->GetFPoints2D(), true);
    sampler->Run(FCORR_SUPPORT_ROTATION);
    // Tracks the user placed by hand are kept whatever the model says.
    for (const SharedPtr<FeaturePoint2D>& feature : image->GetFPoints2D()) {
      if (!feature || !feature->TestFlags(FP2D_FLAG_MANUAL)) continue;
      const SharedPtr<FeatureCorrespondence>& link = feature->GetPredecessor();
      if (link) link->SetFlags(link->GetFlags() | FCORR_SUPPORT_ROTATION);
    }
    for (const SharedPtr<FeaturePoint2D>& feature : image->GetFPoints2D()) {
      const SharedPtr<FeatureCorrespondence>& link =
          feature ? feature->GetPredecessor() : SharedPtr<FeatureCorrespondence>();
      if (!link) continue;
      ++links;
      if (link->GetFlags() & FCORR_SUPPORT_ROTATION) ++supported;
    }
    // As a tripod run's frame: it starts from the camera before it.
    image->CopyFrom(previous, true);
    m_fmap_sphere.Update3DLinks(image);
    if (!estimate_focal) m_fmap_sphere.EstimateCamera(image);
  }
  Notify(4, "FeatureMapMove::RotationOutlierTest: %ld of %ld links explained by a turn", supported,
         links);
  return true;
}

const FeatureMapMove::ImageList& FeatureMapMove::RotationSolveFrames() const {
  return m_rotation_only_result ? m_incremental_list : m_fimage_list;
}

void FeatureMapMove::JudgeTurnDrift() {
  m_turn_drifts = false;
  if (m_rmse <= TurnDriftGate()) return;
  const DriftCoherence drift = MeasureTurnDrift();
  m_turn_drifts = KeepTurnDrift(drift);
  Notify(m_turn_drifts ? 3 : 4,
         "FeatureMapMove: the turn leaves RMSE %f [pel]; over %d tracks the errors of "
         "neighbouring ones drift alike by %.3f, %s the %.3f of tracks that drift on their own",
         m_rmse, int(drift.tracks), drift.coherence, m_turn_drifts ? "beyond" : "within",
         drift.limit);
}

DriftCoherence FeatureMapMove::MeasureTurnDrift() const {
  const ImageList& frames = RotationSolveFrames();
  if (frames.empty() || !frames.front()) return {};
  // Direction points stand along their direction from the first camera, as the
  // pure-rotation measure places them.
  const vm::Vector3 centre = frames.front()->GetC();
  std::unordered_map<const FeaturePoint3D*, size_t> track_of;
  std::vector<std::vector<DriftObservation>> observations;
  std::vector<vm::Vector3> directions;
  for (size_t i = 0; i < frames.size(); ++i) {
    const SharedPtr<FeatureImage>& image = frames[i];
    if (!image) continue;
    for (const SharedPtr<FeaturePoint2D>& feature : image->GetFPoints2D()) {
      if (!feature || !feature->GetFPoint3D()) continue;
      const FeaturePoint3D& point = *feature->GetFPoint3D();
      if (point.GetFlags() & FP3D_FLAG_REMOVED) continue;
      vm::Vector3 position;
      double x = 0.0, y = 0.0;
      if (!BundleAdjuster::MeasuredPosition(point, centre, &position) ||
          !image->ProjectPCS(position, x, y)) {
        continue;
      }
      const auto [it, added] = track_of.emplace(&point, observations.size());
      if (added) {
        observations.emplace_back();
        directions.push_back(position - centre);
      }
      DriftObservation observation;
      observation.frame = double(i);
      observation.residual[0] = feature->x - x;
      observation.residual[1] = feature->y - y;
      observations[it->second].push_back(observation);
    }
  }
  std::vector<TrackDriftSample> tracks;
  for (size_t t = 0; t < observations.size(); ++t) {
    TrackDriftSample sample;
    sample.direction = directions[t];
    if (FitTrackDrift(observations[t], sample.change)) tracks.push_back(sample);
  }
  return MeasureDriftCoherence(tracks);
}

bool FeatureMapMove::Refinement() {
  if (m_free_move == 0 || m_rotation_only_result) {
    // A tripod run's refinement. The embedded map is handed the solve: after a reopen it
    // holds nothing, and the user may have removed points since.
    LendComponentsToSphere();
    m_fmap_sphere.SetImageList(RotationSolveFrames());
    m_fmap_sphere.SetFPoint3DList(m_fpoint3d_list);
    const bool result = m_fmap_sphere.Refinement();
    AdoptSphereResult();
    if (m_rotation_only_result) {
      m_rotation_misfit = !(m_rmse <= PixelLimit(kRotationFitRefinedRmse));
      JudgeTurnDrift();
    }
    return result;
  }
  Notify(5, "FeatureMapMove::Refinement: begin...");
  // Reset on every way out, a thrown error included.
  SparseObserverScope observer(OptimizerSparseLM_RTKFPoint3D::s_observer, m_observer);
  if (m_fimage_list.empty() || m_fpoint3d_list.empty()) {
    Notify(5, "FeatureMapMove::Refinement: empty image (%ld) or empty 3D point list (%ld)",
           long(m_fimage_list.size()), long(m_fpoint3d_list.size()));
    return false;
  }
  BundleAdjusterSparse::Parameter& sparse = m_ba_sparse.GetParameter();
  // At the optimizer's own limit the refinement can stop short of the minimum; where no
  // limit is set it runs on.
  sparse.m_max_iterations =
      m_parameter.m_ba_max_iter >= 0 ? m_parameter.m_ba_max_iter : kRefinementIterations;
  sparse.m_parameter_mask = MetricMask(sparse.m_parameter_mask, m_parameter.m_estimate_focal);
  Notify(5, "FeatureMapMove::Refinement: opt method %d", m_parameter.m_optMethod);
  BundleAdjuster* adjuster = RefinementAdjuster();
  LimitNumFPoint3D(m_incremental_list, 4000);
  // A failed adjustment can leave cameras far astray at a small RMSE: it changes nothing.
  HeldSolve before;
  HoldSolve(before);
  const double rmse_before = Rmse(m_incremental_list, false);
  bool result = false, stopped = false, adjusted = false;
  try {
    result = adjuster->Run(m_incremental_list, 0);
    // The subset adjuster answers true after a failed joint run too: its resection follows.
    const auto* subset = dynamic_cast<const BundleAdjusterSubset*>(adjuster);
    adjusted = result && !(subset && subset->SparseRunFailed());
    if (result) {
      Notify(5, "FeatureMapMove::Refinement: final metric bundle adjust succeed!");
    } else {
      Notify(2, "FeatureMapMove::Refinement: final metric bundle adjust failed!");
    }
    LogRmse(
        "FeatureMapMove::Refinement: after final metric optimization RMSE %f [pel] over %d views",
        m_incremental_list, true);
  } catch (unsigned iteration) {
    Notify(5, "FeatureMapMove::Refinement: stopped at iteration %d\n", int(iteration));
    result = false;
    stopped = true;
  }
  // The user's stop keeps what the adjustment reached.
  if (!result && !stopped &&
      (!(Rmse(m_incremental_list, false) <= rmse_before) || CamerasAstray())) {
    Notify(3, "FeatureMapMove::Refinement: the adjustment failed; the result before it is kept");
    GiveBackSolve(before);
  } else {
    AlignEstimationToCamera(m_camera);
    // Run without a limit, an adjustment that still fails has left the path where it
    // stopped, in a valley the tracks hardly slope, not where they put it. A limit the
    // user sets is the user's to stop at.
    if (!adjusted && !stopped && m_parameter.m_ba_max_iter < 0) {
      AdjustmentFailed("its refinement did not reach a minimum");
    }
  }
  m_rmse = Rmse(m_incremental_list, false);
  // The spreads are the refined path's, the one exported: the final estimation measured
  // them before the refinement, with the frames between the focal-length search's trials
  // merely resected, off the minimum, where the curvature says little of the path (a right
  // path measured 5.9 % there for its focal length, 0.7 % once refined).
  m_path_measures.centre_spread.reset();
  m_path_measures.focal_spread.reset();
  m_path_measures.focal_spread_by_track.reset();
  JudgeSolvedPath();
  Notify(3, "FeatureMapMove::Refinement: finished with RMSE %f [pel] over %d views", m_rmse,
         int(m_incremental_list.size()));
  return result;
}

void FeatureMapMove::GetMSE() {
  if (m_free_move == 0 || m_rotation_only_result) {
    // Direction points: the pure-rotation map's measure, which projects them.
    m_rmse = std::sqrt(BundleAdjuster::GetMSE(RotationSolveFrames(), true));
    return;
  }
  m_rmse = Rmse(m_incremental_list, false);
}

void FeatureMapMove::AdoptSphereResult() {
  // A pure-rotation map that never held the frames has no result to give.
  if (m_fmap_sphere.GetFImageList().empty()) return;
  {
    std::lock_guard lock(m_fpoint3d_lock);
    m_fpoint3d_list = m_fmap_sphere.GetFPoint3DList();
  }
  m_rmse = m_fmap_sphere.GetRMSE();
}

Verdict FeatureMapMove::GetMapVerdict() const {
  if (m_free_move != 0 && !m_rotation_only_result) {
    if (const Verdict judged = JudgePath(m_path_measures); judged.doubt != PathDoubt::kNone) {
      return judged;
    }
  }
  if (NoFitResult()) {
    // The limit NoFitResult held the RMSE to last.
    const bool refined = m_free_move != 0 || !m_fmap_sphere.Unrefined();
    const VerdictFigure measure = VerdictFigure::Pixels(m_rmse, TurnFitLimit(refined));
    return {SolveVerdict::kNoFit, PathDoubt::kNone,
            measure.Finite() ? std::optional(measure) : std::nullopt};
  }
  return FeatureMap::GetMapVerdict();
}

void FeatureMapMove::LogNewDoubt(PathDoubt before) const {
  const Verdict now = JudgePath(m_path_measures);
  if (now.doubt == before || now.doubt == PathDoubt::kNone) return;
  const char* why = now.doubt == PathDoubt::kAdjustmentFailed ? m_path_measures.adjustment_failed
                                                              : PathDoubtReason(now.doubt);
  if (now.measure) {
    Notify(3, "FeatureMapMove: the path is not determined: %s (%g %s, the limit %g %s)", why,
           now.measure->figure, FigureUnitName(now.measure->unit), now.measure->limit,
           FigureUnitName(now.measure->unit));
  } else {
    Notify(3, "FeatureMapMove: the path is not determined: %s", why);
  }
}

void FeatureMapMove::AdjustmentFailed(const char* why) {
  const PathDoubt before = GetPathDoubt();
  if (!m_path_measures.adjustment_failed) m_path_measures.adjustment_failed = why;
  LogNewDoubt(before);
}

void FeatureMapMove::TakeOutUndetermined(const ImageList& determined) {
  const size_t failed = m_incremental_list.size() - determined.size();
  if (failed == 0) return;
  const PathDoubt before = GetPathDoubt();
  PathMeasures::Worse(m_path_measures.failed_resections,
                      double(failed) / double(m_incremental_list.size()));
  LogNewDoubt(before);
  if (determined.size() < 2) return;
  const std::unordered_set<const FeatureImage*> kept = FrameSet(determined);
  for (const SharedPtr<FeatureImage>& image : m_incremental_list) {
    if (kept.count(image.Get()) != 0) continue;
    // Not part of the solved path: no error, so the job counts it unsolved.
    image->SetMeanSquaredError(-1.0);
    Notify(3, "FeatureMapMove::FinalEstimation: camera %d is left out of the path",
           image->GetImageIndex());
  }
  m_incremental_list = determined;
}

void FeatureMapMove::RemovePointsBehind(const char* tag) {
  long valid = 0;
  for (const SharedPtr<FeaturePoint3D>& point : m_fpoint3d_list) {
    if (point && point->GetCS() == FeaturePoint3D::eCartesian &&
        !(point->GetFlags() & FP3D_FLAG_REMOVED)) {
      ++valid;
    }
  }
  const long removed = RemoveFPoint3DBehindCamera(m_incremental_list);
  Notify(5, "FeatureMapMove::FinalEstimation: %s remove %ld 3D points behind the camera", tag,
         removed);
  if (valid > 0) {
    const PathDoubt before = GetPathDoubt();
    PathMeasures::Worse(m_path_measures.points_behind, double(removed) / double(valid));
    LogNewDoubt(before);
  }
}

void FeatureMapMove::JudgeSolvedPath() {
  const PathDoubt before = GetPathDoubt();
  PathMeasures& measures = m_path_measures;
  // Cameras thrown far away also leave a large RMSE: the cause is named first.
  if (CamerasAstray() && !measures.adjustment_failed) {
    measures.adjustment_failed = "its adjustment left cameras far astray";
  }
  PathMeasures::Worse(measures.rmse, m_rmse);
  measures.largest_point_error = m_update_parameter.m_max_map_error;
  // The tracker's error is read off the path's RMSE: none before it was measured.
  if (m_rmse >= 0.0) {
    const PathSpread spread = SolvedPathSpread();
    Notify(3,
           "FeatureMapMove: its tracks fix the centres to %.2f %% of the path, the focal length "
           "to %.2f %% (%.2f %% by track)",
           100.0 * spread.relative, 100.0 * spread.focal, 100.0 * spread.focal_by_track);
    PathMeasures::Worse(measures.centre_spread, spread.relative);
    // Only one focal length for the shot is an unknown of the path; a given one is not.
    if (m_parameter.m_estimate_focal == 1) {
      PathMeasures::Worse(measures.focal_spread, spread.focal);
      PathMeasures::Worse(measures.focal_spread_by_track, spread.focal_by_track);
    }
  }
  LogNewDoubt(before);
}

void FeatureMapMove::JudgeKeptSupport(const PathSupport& support) {
  if (support.observations == 0) return;
  const PathDoubt before = GetPathDoubt();
  m_path_measures.explained_share = support.Share();
  m_path_measures.support_mean_error = support.mean_all;
  m_path_measures.support_rmse = m_rmse;
  LogNewDoubt(before);
}

PathSpread FeatureMapMove::SolvedPathSpread() const {
  std::vector<PathSpreadCamera> cameras;
  std::vector<vm::Vector3> points;
  std::vector<PathSpreadObservation> observations;
  std::unordered_map<const FeaturePoint3D*, int> point_index;
  // Past kPathSpreadFrames frames every stride-th stands for the shot: the dense camera
  // system grows with the cube of the frames. Fewer frames see each point fewer times, so
  // their spread is taken back by the root of the stride.
  const size_t stride =
      std::max<size_t>(1, (m_incremental_list.size() + kPathSpreadFrames - 1) / kPathSpreadFrames);
  for (size_t i = 0; i < m_incremental_list.size(); i += stride) {
    const SharedPtr<FeatureImage>& image = m_incremental_list[i];
    if (!image) continue;
    PathSpreadCamera camera;
    camera.centre = image->GetC();
    camera.rows[0] = image->H0();
    camera.rows[1] = image->V0();
    camera.rows[2] = image->GetA();
    camera.rows[2].Normalize();
    const double f = image->GetFocalLength();
    camera.focal_x = f / image->GetPixelSizeX();
    camera.focal_y = f / image->GetPixelSizeY();
    const int c = int(cameras.size());
    cameras.push_back(camera);
    for (const SharedPtr<FeaturePoint2D>& feature : image->GetFPoints2D()) {
      const FeaturePoint3D* point = ValidCartesian(feature);
      if (!point) continue;
      const auto [it, added] = point_index.emplace(point, int(points.size()));
      if (added) points.push_back(*point);
      PathSpreadObservation observation{c, it->second};
      double x = 0.0, y = 0.0;
      if (image->ProjectPCS(*point, x, y)) {
        observation.residual[0] = feature->x - x;
        observation.residual[1] = feature->y - y;
      }
      observations.push_back(observation);
    }
  }
  PathSpread spread = MeasurePathSpread(cameras, points, observations, m_rmse);
  const double thinned = std::sqrt(double(stride));
  spread.centre /= thinned;
  spread.relative /= thinned;
  spread.focal /= thinned;
  spread.focal_by_track /= thinned;
  return spread;
}

bool FeatureMapMove::CamerasAstray() const {
  if (m_incremental_list.empty() || !m_incremental_list.front()) return false;
  const PerspectiveCamera& first = *m_incremental_list.front();
  const double far = kFarCentre * first.GetFocalLength();
  for (const SharedPtr<FeatureImage>& image : m_incremental_list) {
    if (!image) continue;
    const vm::Vector3 d = image->GetC() - first.GetC();
    if (!(std::sqrt(d.Dot(d)) <= far)) return true;
  }
  return false;
}

double FeatureMapMove::SearchAndApplyOptimalScaleFactor(const ImageList& images,
                                                        const PointList& points, double scale) {
  if (images.empty() || !images.front()) return 0.0;
  const PerspectiveCamera& first = *images.front();
  if (scale == 0.0) {
    std::vector<double> depths;
    long behind = 0;
    for (const SharedPtr<FeatureImage>& image : images) {
      if (!image) continue;
      for (const SharedPtr<FeaturePoint2D>& feature : image->GetFPoints2D()) {
        const FeaturePoint3D* point = ValidCartesian(feature);
        if (!point) continue;
        const double depth = Depth(*image, *point);
        depths.push_back(std::fabs(depth));
        if (depth < 0.0) ++behind;
      }
    }
    const int n = int(depths.size());
    if (n == 0) return 0.0;
    // The smaller half: far outliers do not pull the scale.
    const int b = (n + 1) / 2;
    SelectKthSmallest(depths.data(), n, b);
    double qr = 0.0;
    for (int i = 0; i < b; ++i) qr += depths[size_t(i)];
    Notify(5, "FeatureMapMove::SearchAndApplyOptimalScaleFactor: QR: %f", qr);
    const double sum_distance = qr / b;
    Notify(10, "FeatureMapMove::SearchAndApplyOptimalScaleFactor: sum_distance:%f", sum_distance);
    const double nom = 5.0 * first.GetFocalLength();
    Notify(10, "FeatureMapMove::SearchAndApplyOptimalScaleFactor: nom: %f", nom);
    scale = sum_distance > 0.0 ? nom / sum_distance : 0.0;
    if (behind > n - behind) {
      Notify(10,
             "FeatureMapMove::SearchAndApplyOptimalScaleFactor: majority of 3DFP are behind the "
             "camera => neg. scale");
      scale = -scale;
    }
  }
  Notify(10, "FeatureMapMove::SearchAndApplyOptimalScaleFactor: scale:: %f", scale);
  // All depths zero, a zero focal length or an overflow would collapse the scene onto
  // one point or fill it with inf/NaN.
  if (scale == 0.0 || !std::isfinite(scale)) {
    Notify(2,
           "FeatureMapMove::SearchAndApplyOptimalScaleFactor: no usable scale (%f), the "
           "reconstruction is left unscaled",
           scale);
    return 0.0;
  }
  const vm::Vector3 c0 = first.GetC();
  for (const SharedPtr<FeatureImage>& image : images) {
    if (image) SetCameraCentre(*image, c0 + (image->GetC() - c0) * scale);
  }
  const double s2 = scale * scale;
  for (const SharedPtr<FeaturePoint3D>& point : points) {
    if (!point || point->GetCS() != FeaturePoint3D::eCartesian) continue;
    static_cast<vm::Vector3&>(*point) = c0 + (*point - c0) * scale;
    double covariance[9];
    for (int i = 0; i < 9; ++i) covariance[i] = point->GetCoVarianceMatrix().m[i] * s2;
    point->SetCoVariance(covariance);
  }
  return scale;
}

long FeatureMapMove::RemoveFPoint3DBehindCamera(const ImageList& images) {
  long removed = 0;
  for (const SharedPtr<FeatureImage>& image : images) {
    if (!image) continue;
    for (const SharedPtr<FeaturePoint2D>& feature : image->GetFPoints2D()) {
      FeaturePoint3D* point = ValidCartesian(feature);
      if (!point || (point->GetFlags() & FP3D_FLAG_PROTECTED)) continue;
      if (Depth(*image, *point) <= 0.0) {
        point->SetFlags(FP3D_FLAG_REMOVED);
        ++removed;
      }
    }
  }
  return removed;
}

void FeatureMapMove::AlignEstimationToCamera(const PerspectiveCamera& reference) {
  if (m_incremental_list.empty() || !m_incremental_list.front()) {
    Notify(2, "FeatureMapMove::AlignEstimationToCamera: empty incremental image list");
    return;
  }
  Matrix4x4 t;
  t.Multiply(reference.GetCameraToWorldMatrix(),
             m_incremental_list.front()->GetWorldToCameraMatrix());
  for (const SharedPtr<FeatureImage>& image : m_incremental_list) {
    if (image) image->Transform(t);
  }
  for (const SharedPtr<FeaturePoint3D>& point : m_fpoint3d_list) {
    if (!point || point->GetCS() == FeaturePoint3D::eSpherical) continue;
    Vector4 x;
    x.Multiply(t, *point);
    static_cast<vm::Vector3&>(*point) = x[3] == 0.0
                                            ? vm::Vector3{0.0, 0.0, 0.0}
                                            : vm::Vector3{x[0] / x[3], x[1] / x[3], x[2] / x[3]};
  }
}
