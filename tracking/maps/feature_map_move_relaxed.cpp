// FeatureMapMove's last chance for a free-motion solve: a run whose key-frame search found
// no pair ends with the pure-rotation solve, and where a turn does not explain the tracks
// the camera moved. The relaxed key-frame search over the whole shot may still find two
// frames with parallax; the reconstruction from them is kept where it explains the tracks,
// and the pure-rotation result is given back exactly where it does not.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "features/feature_image.h"
#include "foundation/runtime/notify.h"
#include "foundation/runtime/worker_pool.h"
#include "foundation/tracks/feature_correspondence.h"
#include "foundation/tracks/feature_flags.h"
#include "geometry/path_support.h"
#include "optimise/auto_key_frame.h"
#include "optimise/relaxed_key_frame.h"
#include "tracking/maps/feature_map_move.h"

void FeatureMapMove::HoldSolve(HeldSolve& held) const {
  held.frames.clear();
  held.frames.reserve(m_fimage_list.size());
  for (const SharedPtr<FeatureImage>& image : m_fimage_list) {
    HeldSolve::Frame& frame = held.frames.emplace_back();
    if (!image) continue;
    // By assignment: a copy through CopyFrom normalises the optical axis again, and the
    // last digits would change.
    frame.camera = static_cast<const PerspectiveCamera&>(*image);
    frame.mse = image->GetMeanSquaredError();
    frame.flags = image->GetFlags();
    frame.features.reserve(image->GetFPoints2D().size());
    for (const SharedPtr<FeaturePoint2D>& f : image->GetFPoints2D()) {
      if (!f) {
        frame.features.push_back({});
        continue;
      }
      const SharedPtr<FeatureCorrespondence>& link = f->GetPredecessor();
      frame.features.push_back(
          {f->GetFPoint3D(), f->GetFPoint3DIndex(), f->GetFlags(), link ? link->GetFlags() : 0u});
    }
  }
  held.incremental = m_incremental_list;
  held.points = m_fpoint3d_list;
  held.values.clear();
  std::unordered_set<const FeaturePoint3D*> seen;
  auto value = [&](const SharedPtr<FeaturePoint3D>& point) {
    if (!point || !seen.insert(point.Get()).second) return;
    HeldSolve::Point& v = held.values.emplace_back();
    v.point = point;
    v.position = *point;
    std::copy(point->GetCoVarianceMatrix().m, point->GetCoVarianceMatrix().m + 9, v.covariance);
    v.id = point->GetId();
    v.cs = point->GetCS();
    v.flags = point->GetFlags();
    v.image_index = point->GetImageIndex();
    v.measurements = point->GetNumMeasurements();
    v.state[0] = point->GetStateWord(0);
    v.state[1] = point->GetStateWord(1);
  };
  for (const SharedPtr<FeaturePoint3D>& point : m_fpoint3d_list) value(point);
  for (const HeldSolve::Frame& frame : held.frames) {
    for (const HeldSolve::Feature& f : frame.features) value(f.point);
  }
  held.key_frames = m_keyframe_select.GetKeyFrameList();
  held.protocol = m_keyframe_select.GetProtocol();
  held.key_frame_parameter = m_keyframe_select.GetParameter();
  held.rmse = m_rmse;
  held.measures = m_path_measures;
  held.rotation_only = m_rotation_only_result;
  held.misfit = m_rotation_misfit;
  held.fill_keyframe_gap = m_fill_keyframe_gap;
  held.key1 = m_key1;
  held.key2 = m_key2;
  held.rotation_end = m_rotation_end;
  held.state = increm_bun_state;
  held.first_3d_index = m_first_3d_index;
  held.adjuster = m_bundle_adjuster;
  held.sparse = m_ba_sparse.GetParameter();
  held.interleave = m_ba_interleave.GetParameter();
}

void FeatureMapMove::GiveBackSolve(const HeldSolve& held) {
  for (size_t i = 0; i < m_fimage_list.size() && i < held.frames.size(); ++i) {
    const SharedPtr<FeatureImage>& image = m_fimage_list[i];
    if (!image) continue;
    const HeldSolve::Frame& frame = held.frames[i];
    static_cast<PerspectiveCamera&>(*image) = frame.camera;
    image->SetMeanSquaredError(frame.mse);
    image->AssignFlags(frame.flags);
    FeatureImage::FeatureList& features = image->GetFPoints2D();
    for (size_t k = 0; k < features.size() && k < frame.features.size(); ++k) {
      const SharedPtr<FeaturePoint2D>& f = features[k];
      if (!f) continue;
      const HeldSolve::Feature& was = frame.features[k];
      f->SetFPoint3D(was.point);
      f->SetFPoint3DIndex(was.point_index);
      f->AssignFlags(was.flags);
      if (const SharedPtr<FeatureCorrespondence>& link = f->GetPredecessor()) {
        link->SetFlags(was.link_flags);
      }
    }
  }
  for (const HeldSolve::Point& v : held.values) {
    FeaturePoint3D& point = *v.point;
    static_cast<vm::Vector3&>(point) = v.position;
    // The error ellipsoid is derived from the covariance: set again only where it changed.
    if (!std::equal(v.covariance, v.covariance + 9, point.GetCoVarianceMatrix().m)) {
      point.SetCoVariance(v.covariance);
    }
    point.SetId(v.id);
    point.SetCS(v.cs);
    point.AssignFlags(v.flags);
    point.SetImageIndex(v.image_index);
    point.SetNumMeasurements(v.measurements);
    point.SetStateWord(0, v.state[0]);
    point.SetStateWord(1, v.state[1]);
  }
  m_incremental_list = held.incremental;
  {
    std::lock_guard lock(m_fpoint3d_lock);
    m_fpoint3d_list = held.points;
  }
  m_rmse = held.rmse;
  m_path_measures = held.measures;
  m_rotation_only_result = held.rotation_only;
  m_rotation_misfit = held.misfit;
  m_fill_keyframe_gap = held.fill_keyframe_gap;
  m_key1 = held.key1;
  m_key2 = held.key2;
  m_rotation_end = held.rotation_end;
  increm_bun_state = held.state;
  m_first_3d_index = held.first_3d_index;
  m_bundle_adjuster = held.adjuster;
  m_ba_sparse.GetParameter() = held.sparse;
  m_ba_interleave.GetParameter() = held.interleave;
  m_keyframe_select.Reset();
  for (const KeyFrameSelect::KeyFrame& pair : held.protocol)
    m_keyframe_select.AppendToProtocol(pair);
  for (const KeyFrameSelect::KeyFrame& pair : held.key_frames)
    m_keyframe_select.AppendKeyFrame(pair);
  m_keyframe_select.SetParameter(held.key_frame_parameter);
}

void FeatureMapMove::ClearForReconstruction() {
  for (const SharedPtr<FeatureImage>& image : m_fimage_list) {
    if (!image) continue;
    for (const SharedPtr<FeaturePoint2D>& f : image->GetFPoints2D()) {
      if (!f) continue;
      f->SetFPoint3D(SharedPtr<FeaturePoint3D>());
      if (const SharedPtr<FeatureCorrespondence>& link = f->GetPredecessor()) {
        link->SetFlags(link->GetFlags() & ~uint32_t(FCORR_SUPPORT_FREEMOVE));
      }
    }
  }
  {
    std::lock_guard lock(m_fpoint3d_lock);
    m_fpoint3d_list.clear();
  }
  m_incremental_list.clear();
  m_keyframe_select.Reset();
  increm_bun_state = eInitialisation;
  m_fill_keyframe_gap = false;
}

bool FeatureMapMove::SamePath(const HeldSolve& a, const HeldSolve& b) {
  return MeasurePathDifference(a, b).Same();
}

FeatureMapMove::PathDifference FeatureMapMove::MeasurePathDifference(const HeldSolve& a,
                                                                     const HeldSolve& b) {
  PathDifference difference;
  // What cannot be measured lies beyond any limit.
  const auto widen = [](double& largest, double value) {
    largest = std::max(largest, std::isnan(value) ? HUGE_VAL : value);
  };
  for (size_t i = 0; i < a.frames.size() && i < b.frames.size(); ++i) {
    const PerspectiveCamera& ca = a.frames[i].camera;
    const PerspectiveCamera& cb = b.frames[i].camera;
    // Frames outside either solve hold no camera of it.
    if (a.frames[i].mse < 0.0 || b.frames[i].mse < 0.0) continue;
    const vm::Vector3 aa = ca.GetA(), ab = cb.GetA();
    const double cos_angle = aa.Dot(ab) / std::sqrt(aa.Dot(aa) * ab.Dot(ab));
    widen(difference.degrees, std::acos(std::clamp(cos_angle, -1.0, 1.0)) * 180.0 / M_PI);
    const double fa = ca.GetFocalLength(), fb = cb.GetFocalLength();
    widen(difference.focal, fa == fb ? 0.0 : std::fabs(fa - fb) / std::max(fa, fb));
  }
  return difference;
}

double FeatureMapMove::SupportLimit() const {
  return PixelLimit(kSupportLimit * kReferenceStdDev);
}

double FeatureMapMove::TurnSuspectLimit() const {
  return PixelLimit(kTurnSuspectRmse);
}

double FeatureMapMove::TurnDriftGate() const {
  return FeatureMapSphere::DeviationLimit(Deviation(), kTurnSuspectRmse);
}

double FeatureMapMove::PathSuspectLimit() const {
  return PixelLimit(kPathSuspectRmse);
}

double FeatureMapMove::RefinedTurnRmse(const HeldSolve& held, PathSupport* support) {
  double rmse = m_rmse;
  {
    // A trial: its words are not the run's.
    NotifyHoldScope words;
    Refinement();
    rmse = m_rmse;
    words.Demote(5);
  }
  // Measured only where a search follows.
  if (support && !(rmse <= TurnSuspectLimit())) {
    *support = MeasurePathSupport(m_incremental_list, SupportLimit());
  }
  GiveBackSolve(held);
  return rmse;
}

std::vector<KeyFrameSelect::KeyFrame> FeatureMapMove::WholeShotPairs(
    const HeldSolve& held, RelaxedKeyFrame::Search& search, size_t max) {
  KeyFrameSelect::Parameter calibration = m_keyframe_select.GetParameter();
  calibration.m_estimate_focal = m_parameter.m_estimate_focal;
  calibration.m_estimate_principal = m_parameter.m_estimate_principal;
  m_keyframe_select.SetParameter(calibration);
  std::vector<KeyFrameSelect::KeyFrame> pairs;
  {
    // Each pair's trial reconstruction starts from nothing, as a start from it would: a
    // trial makes points only for features that name none. With the held result's links
    // most trials made none, and whether a pair passed hung on the trials before it (an
    // upward travel's first step offered 1 of its 25 pairs, trials of 80 to 90 inliers
    // making 0 points; from nothing it offers 12).
    ClearForReconstruction();
    // The trials' own complaints (pairs without parallax, adjustments that fail) belong in
    // the log, not among the run's warnings: the outcome is told by the caller.
    NotifyHoldScope words;
    pairs = RelaxedCandidates(search, max);
    words.Demote(5);
  }
  GiveBackSolve(held);
  return pairs;
}

bool FeatureMapMove::OwnSolveFailed(PathDoubt doubt) {
  return doubt != PathDoubt::kNone && doubt != PathDoubt::kFocalUndetermined;
}

std::vector<KeyFrameSelect::KeyFrame> FeatureMapMove::RelaxedCandidates(
    RelaxedKeyFrame::Search& search, size_t max) {
  return search.NextPairs(m_keyframe_select, m_fimage_list, max,
                          [this] { return StopRequested(); });
}

const char* FeatureMapMove::ReconstructRelaxed(const KeyFrameSelect::KeyFrame& pair,
                                               bool estimate_projective) {
  ClearForReconstruction();
  ClearPathMeasures();
  AutoKeyFrame::AcceptPair(m_keyframe_select, pair);
  static constexpr char kStopped[] = "the run was stopped";
  m_key1 = m_first_3d_index = PositionOf(pair.m_fimage1.Get());
  m_key2 = m_rotation_end = int(m_fimage_list.size()) - 1;
  if (m_key1 < 0 || !ChooseIncrementalAdjuster(estimate_projective) || !ReconstructKeyFramePair() ||
      !ExtendReconstruction(estimate_projective)) {
    return StopRequested() ? kStopped : "no reconstruction from the pair";
  }
  if (StopRequested()) return kStopped;
  CompleteFramesBeforeKey(estimate_projective);
  m_rotation_only_result = false;
  m_rotation_misfit = false;
  // Set for this start alone, also where a stage throws.
  m_judging_start = true;
  const struct Judged {
    bool& on;
    ~Judged() { on = false; }
  } judged{m_judging_start};
  if (!FinishReconstruction(estimate_projective)) return "its final estimation failed";
  if (StopRequested()) return kStopped;
  // The refinement takes no doubt back (the first one recorded stays): a start whose own
  // solve failed already is not refined, to be turned away all the same.
  if (OwnSolveFailed(GetPathDoubt())) return nullptr;
  Refinement();
  return StopRequested() ? kStopped : nullptr;
}
