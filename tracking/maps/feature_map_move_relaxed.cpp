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
#include "foundation/tracks/feature_correspondence.h"
#include "foundation/tracks/feature_flags.h"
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
  held.rmse = m_rmse;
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
  m_incremental_list = held.incremental;
  {
    std::lock_guard lock(m_fpoint3d_lock);
    m_fpoint3d_list = held.points;
  }
  m_rmse = held.rmse;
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

bool FeatureMapMove::SolveFreeMotionRelaxed() {
  // Joined tracks could not be given back.
  if (m_parameter.m_guided_resectioning || m_fimage_list.size() < 3) return false;
  const bool estimate_projective =
      m_parameter.m_estimate_focal != 0 || m_parameter.m_estimate_principal != 0;
  const double rotation_rmse = m_rmse;
  Notify(4,
         "FeatureMapMove::SolveFreeMotionRelaxed: a turn leaves RMSE %f [pel]; searching the "
         "whole shot for two frames with parallax",
         rotation_rmse);
  KeyFrameSelect::Parameter search = m_keyframe_select.GetParameter();
  search.m_estimate_focal = m_parameter.m_estimate_focal;
  search.m_estimate_principal = m_parameter.m_estimate_principal;
  m_keyframe_select.SetParameter(search);
  std::vector<KeyFrameSelect::KeyFrame> pairs;
  {
    // The trials' own complaints (pairs without parallax, adjustments that fail) belong in
    // the log, not among the run's warnings: the outcome is told below.
    NotifyHoldScope words;
    pairs = RelaxedKeyFrame::Candidates(m_keyframe_select, m_fimage_list, kRelaxedAttempts);
    words.Demote(5);
  }
  if (pairs.empty()) {
    Notify(3,
           "FeatureMapMove::SolveFreeMotionRelaxed: no two frames of the shot have parallax; the "
           "pure-rotation result stays");
    return false;
  }
  std::unordered_set<const FeatureImage*> solve_frames;
  for (const SharedPtr<FeatureImage>& image : m_incremental_list) solve_frames.insert(image.Get());
  HeldSolve held;
  HoldSolve(held);

  for (const KeyFrameSelect::KeyFrame& pair : pairs) {
    Notify(3, "FeatureMapMove::SolveFreeMotionRelaxed: reconstructing from frames %d, %d",
           pair.m_fimage1->GetImageIndex(), pair.m_fimage2->GetImageIndex());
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
    if (!why) {
      Notify(3,
             "FeatureMapMove::SolveFreeMotionRelaxed: free motion over %d of %d frames, RMSE %f "
             "[pel] (a turn: %f)",
             int(covered), int(solve_frames.size()), m_rmse, rotation_rmse);
      // Free motion fits any shot at least as well as a turn does: it is taken where it
      // explains the tracks as a true path does, clearly better than the turn.
      if (covered < solve_frames.size()) {
        why = "it leaves frames of the shot out";
      } else if (!(m_rmse <= kRotationFitRefinedRmse) ||
                 !(m_rmse <= kFreeMotionGain * rotation_rmse)) {
        why = "it does not explain the tracks";
      }
    }
    if (!why) return true;
    Notify(3, "FeatureMapMove::SolveFreeMotionRelaxed: %s; the pure-rotation result stays", why);
    GiveBackSolve(held);
  }
  return false;
}

const char* FeatureMapMove::ReconstructRelaxed(const KeyFrameSelect::KeyFrame& pair,
                                               bool estimate_projective) {
  ClearForReconstruction();
  AutoKeyFrame::AcceptPair(m_keyframe_select, pair);
  m_key1 = m_first_3d_index = PositionOf(pair.m_fimage1.Get());
  m_key2 = m_rotation_end = int(m_fimage_list.size()) - 1;
  if (m_key1 < 0 || !ChooseIncrementalAdjuster(estimate_projective) || !ReconstructKeyFramePair() ||
      !ExtendReconstruction(estimate_projective)) {
    return "no reconstruction from the pair";
  }
  CompleteFramesBeforeKey(estimate_projective);
  m_rotation_only_result = false;
  m_rotation_misfit = false;
  if (!FinishReconstruction(estimate_projective)) return "its final estimation failed";
  Refinement();
  return nullptr;
}
