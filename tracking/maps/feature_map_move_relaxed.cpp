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
  held.doubt = m_path_doubt;
  held.doubt_measure = m_doubt_measure;
  held.focal_spread = m_focal_spread;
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
  m_path_doubt = held.doubt;
  m_doubt_measure = held.doubt_measure;
  m_focal_spread = held.focal_spread;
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

bool FeatureMapMove::SolveFreeMotionRelaxed() {
  // Joined tracks could not be given back.
  if (m_parameter.m_guided_resectioning || m_fimage_list.size() < 3 || StopRequested()) {
    return false;
  }
  const TrialScope trial(*this, int(kRelaxedAttempts));
  // The search is many small adjustments, cheaper on this thread alone (SerialScope); the
  // result does not depend on the threads.
  const WorkerPool::SerialScope serial;
  // Taken before anything is tried: the key-pair trials below already triangulate into the
  // frames' features and move their cameras.
  HeldSolve held;
  HoldSolve(held);
  // The turn is judged as it will be exported, refined: a pan's refinement takes its RMSE
  // well below what a travelling camera leaves, its final estimation not always.
  PathSupport turn_support;
  const double rotation_rmse = RefinedTurnRmse(held, &turn_support);
  // A start's RMSE is held to what a turn that fits leaves on the reference frame size.
  const double limit = PixelLimit(kRotationFitRefinedRmse);
  const double suspect = TurnSuspectLimit();
  if (rotation_rmse <= suspect) {
    Notify(4,
           "FeatureMapMove::SolveFreeMotionRelaxed: the refined turn leaves RMSE %f [pel], within "
           "%f: the pure-rotation result stays",
           rotation_rmse, suspect);
    return false;
  }
  // Within the limit the turn may still be a camera that travels a little: a path is taken
  // there only where it explains all the tracks clearly better than the turn, as no free
  // path of a true pan does.
  const bool misfit = !(rotation_rmse <= TurnFitLimit(true));
  Notify(4,
         "FeatureMapMove::SolveFreeMotionRelaxed: a turn leaves RMSE %f [pel] refined; searching "
         "the whole shot for two frames with parallax",
         rotation_rmse);
  if (StopRequested()) return false;
  const std::vector<KeyFrameSelect::KeyFrame> pairs = WholeShotPairs(held);
  // A stop during the pairs' search leaves none: no start is tried, and no pair is missing.
  if (StopRequested()) {
    Notify(3, "FeatureMapMove: the run was stopped; no start is tried");
    return false;
  }
  if (pairs.empty()) {
    Notify(3,
           "FeatureMapMove::SolveFreeMotionRelaxed: no two frames of the shot have parallax; the "
           "pure-rotation result stays");
    return false;
  }
  if (KeepBestStart(pairs, held, &turn_support,
                    misfit ? std::min(limit, kFreeMotionGain * rotation_rmse) : limit,
                    misfit ? 1.0 : kTravelSupportGain)) {
    return true;
  }
  Notify(3, "FeatureMapMove::SolveFreeMotionRelaxed: the pure-rotation result stays");
  return false;
}

bool FeatureMapMove::SolveFromOtherStarts(const PathSupport* support) {
  if (m_parameter.m_guided_resectioning || m_fimage_list.size() < 3) return false;
  const TrialScope trial(*this, int(kRelaxedAttempts));
  // As SolveFreeMotionRelaxed's search.
  const WorkerPool::SerialScope serial;
  Notify(3,
         "FeatureMapMove::SolveFromOtherStarts: the path from frames %d, %d is in doubt or "
         "leaves RMSE %f [pel]; trying other starts over the whole shot",
         m_key1 >= 0 && size_t(m_key1) < m_fimage_list.size() && m_fimage_list[size_t(m_key1)]
             ? m_fimage_list[size_t(m_key1)]->GetImageIndex()
             : -1,
         m_key2 >= 0 && size_t(m_key2) < m_fimage_list.size() && m_fimage_list[size_t(m_key2)]
             ? m_fimage_list[size_t(m_key2)]->GetImageIndex()
             : -1,
         m_rmse);
  HeldSolve held;
  HoldSolve(held);
  const std::vector<KeyFrameSelect::KeyFrame> pairs = WholeShotPairs(held);
  if (StopRequested()) {
    Notify(3, "FeatureMapMove: the run was stopped; no start is tried");
    return false;
  }
  // Only a start that explains all the tracks better replaces the path, doubted or not: a
  // doubt says the frames may not decide, not that a worse path is nearer the camera's (a
  // start carrying the same focal-length doubt took a free shot's right path, 0.1856 px of
  // mean error against its 0.1910, and its focal length 0.6 % off to 3.4 %).
  if (!pairs.empty() &&
      KeepBestStart(pairs, held, support, PixelLimit(kRotationFitRefinedRmse), 1.0)) {
    return true;
  }
  Notify(3, "FeatureMapMove::SolveFromOtherStarts: no other start stands; the path stays%s",
         m_path_doubt != PathDoubt::kNone ? " in doubt" : "");
  return false;
}

std::vector<KeyFrameSelect::KeyFrame> FeatureMapMove::WholeShotPairs(const HeldSolve& held) {
  KeyFrameSelect::Parameter search = m_keyframe_select.GetParameter();
  search.m_estimate_focal = m_parameter.m_estimate_focal;
  search.m_estimate_principal = m_parameter.m_estimate_principal;
  m_keyframe_select.SetParameter(search);
  std::vector<KeyFrameSelect::KeyFrame> pairs;
  {
    // The trials' own complaints (pairs without parallax, adjustments that fail) belong in
    // the log, not among the run's warnings: the outcome is told by the caller.
    NotifyHoldScope words;
    pairs = RelaxedCandidates();
    words.Demote(5);
  }
  GiveBackSolve(held);
  return pairs;
}

bool FeatureMapMove::OwnSolveFailed(PathDoubt doubt) {
  return doubt != PathDoubt::kNone && doubt != PathDoubt::kFocalUndetermined;
}

namespace {

// Lower is better: the mean error over all the tracks' observations; without the measure
// every path scores alike.
double Score(const PathSupport& support) {
  return support.observations > 0 && support.mean_all >= 0.0 ? support.mean_all : 0.0;
}

}  // namespace

bool FeatureMapMove::KeepBestStart(const std::vector<KeyFrameSelect::KeyFrame>& pairs,
                                   const HeldSolve& held, const PathSupport* held_measured,
                                   double rmse_bar, double margin) {
  // A start never replaces a result that explains the tracks better.
  margin = std::min(margin, 1.0);
  const bool estimate_projective =
      m_parameter.m_estimate_focal != 0 || m_parameter.m_estimate_principal != 0;
  std::unordered_set<const FeatureImage*> solve_frames;
  for (const SharedPtr<FeatureImage>& image : m_incremental_list) solve_frames.insert(image.Get());
  // The same frames for every candidate, the held result's.
  const ImageList judged = m_incremental_list;
  const double support_limit = SupportLimit();
  const PathSupport held_support =
      held_measured ? *held_measured : MeasurePathSupport(judged, support_limit);
  const bool measured = held_support.observations > 0;

  // Every start that stands is held, and judged against the others by how much of all the
  // tracks it explains: one start can land in a wrong minimum that fits the points it kept.
  struct Kept {
    HeldSolve solve;
    PathSupport support;
    size_t pair = 0;
  };
  std::vector<Kept> kept;
  // Two paths explain the tracks alike where their scores lie within kSupportTie.
  auto alike = [](const Kept& a, const Kept& b) {
    const double x = Score(a.support), y = Score(b.support);
    return std::max(x, y) <= (1.0 + kSupportTie) * std::min(x, y);
  };
  // Two starts confirm each other where they landed on one path, explain the tracks alike
  // and share no frame: starts from one frame share its errors and land in one wrong
  // minimum (two from frame 21 of a noisy pan agreed on a field of view 4.6 % off).
  auto independent = [&pairs](const Kept& a, const Kept& b) {
    const KeyFrameSelect::KeyFrame &p = pairs[a.pair], &q = pairs[b.pair];
    return p.m_fimage1 != q.m_fimage1 && p.m_fimage1 != q.m_fimage2 && p.m_fimage2 != q.m_fimage1 &&
           p.m_fimage2 != q.m_fimage2;
  };
  auto confirm = [&](const Kept& a, const Kept& b) {
    return independent(a, b) && alike(a, b) && SamePath(a.solve, b.solve);
  };
  // The frames decide the path where two starts confirm each other.
  auto settled = [&kept, &confirm]() {
    for (size_t i = 0; i < kept.size(); ++i) {
      for (size_t j = i + 1; j < kept.size(); ++j) {
        if (confirm(kept[i], kept[j])) return true;
      }
    }
    return false;
  };
  const TrialScope trial(*this);
  for (const KeyFrameSelect::KeyFrame& pair : pairs) {
    // The user's stop ends the search: the result before it stays.
    if (StopRequested()) {
      Notify(3, "FeatureMapMove: the run was stopped; no other start is tried");
      break;
    }
    // The first kSettledAttempts starts always; more only where they left the path open.
    if (size_t(&pair - pairs.data()) >= kSettledAttempts && settled()) {
      Notify(4, "FeatureMapMove: two starts agree on the path; no other is tried");
      break;
    }
    Notify(3, "FeatureMapMove: reconstructing from frames %d, %d", pair.m_fimage1->GetImageIndex(),
           pair.m_fimage2->GetImageIndex());
    const char* why = nullptr;
    size_t covered = 0;
    {
      NotifyHoldScope words;
      why = ReconstructRelaxed(pair, estimate_projective);
      for (const SharedPtr<FeatureImage>& image : m_incremental_list) {
        if (solve_frames.count(image.Get()) != 0) ++covered;
      }
      words.Demote(5);
    }
    ReportSearchStart();
    if (StopRequested()) {
      // A start cut short is not judged.
      GiveBackSolve(held);
      Notify(3, "FeatureMapMove: the run was stopped; no other start is tried");
      break;
    }
    if (!why) {
      Notify(3, "FeatureMapMove: free motion over %d of %d frames, RMSE %f [pel] (at most %f)",
             int(covered), int(solve_frames.size()), m_rmse, rmse_bar);
      // Free motion fits any shot at least as well as a turn does: it is taken where it
      // explains the tracks as a true path does, clearly better than the turn.
      if (covered < solve_frames.size()) {
        why = "it leaves frames of the shot out";
      } else if (OwnSolveFailed(m_path_doubt)) {
        why = "its own solve failed";
      } else if (!(m_rmse <= rmse_bar)) {
        why = "it does not explain the tracks";
      }
    }
    if (why) {
      Notify(3, "FeatureMapMove: %s", why);
      GiveBackSolve(held);
      continue;
    }
    Kept& k = kept.emplace_back();
    k.pair = size_t(&pair - pairs.data());
    k.support = MeasurePathSupport(judged, support_limit);
    Notify(3,
           "FeatureMapMove: it explains %ld of %ld observations of all the tracks, mean error "
           "%f [pel] (the result before: %ld, %f [pel])",
           k.support.explained, k.support.observations, k.support.mean_all, held_support.explained,
           held_support.mean_all);
    HoldSolve(k.solve);
    GiveBackSolve(held);
  }
  if (kept.empty() || StopRequested()) return false;
  // Without the measure the first that stands, the one GRIC prefers most clearly.
  size_t best = 0;
  for (size_t i = 1; i < kept.size(); ++i) {
    if (Score(kept[i].support) < Score(kept[best].support)) best = i;
  }
  if (measured && !(Score(kept[best].support) < margin * Score(held_support))) {
    Notify(3, "FeatureMapMove: no start explains all the tracks better than the result before");
    return false;
  }
  GiveBackSolve(kept[best].solve);
  Notify(4, "FeatureMapMove: kept the path from frames %d, %d; its focal length's spread %.2f %%",
         pairs[kept[best].pair].m_fimage1->GetImageIndex(),
         pairs[kept[best].pair].m_fimage2->GetImageIndex(), 100.0 * m_focal_spread);
  // Starts that explain the tracks alike (all of them without the measure) must agree.
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i == best || !alike(kept[i], kept[best])) continue;
    const PathDifference difference = MeasurePathDifference(kept[i].solve, kept[best].solve);
    if (!difference.Same()) {
      // Their views where those part them, else their focal lengths.
      Doubt(PathDoubt::kStartsDisagree, "two starts explain the tracks alike with different paths",
            difference.degrees > kSamePathDegrees
                ? VerdictFigure::Degrees(difference.degrees, kSamePathDegrees)
                : VerdictFigure::Share(difference.focal, kSamePathFocal));
      break;
    }
  }
  // Where fewer starts stood than are always tried and no two confirm each other, nothing
  // vouches for the one kept: a single start in a wrong minimum explains the tracks nearly
  // as well.
  if (kept.size() < kSettledAttempts && !settled()) {
    Doubt(PathDoubt::kStartUnconfirmed, "no second start came to the same path",
          VerdictFigure::Starts(double(kept.size()), double(kSettledAttempts)));
  }
  // The best start may still fit the points it kept and drop many tracks, however many
  // starts came to it.
  JudgeKeptSupport(kept[best].support);
  return true;
}

std::vector<KeyFrameSelect::KeyFrame> FeatureMapMove::RelaxedCandidates() {
  return RelaxedKeyFrame::Candidates(m_keyframe_select, m_fimage_list, kRelaxedAttempts,
                                     [this] { return StopRequested(); });
}

const char* FeatureMapMove::ReconstructRelaxed(const KeyFrameSelect::KeyFrame& pair,
                                               bool estimate_projective) {
  ClearForReconstruction();
  ClearPathDoubt();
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
  if (OwnSolveFailed(m_path_doubt)) return nullptr;
  Refinement();
  return StopRequested() ? kStopped : nullptr;
}
