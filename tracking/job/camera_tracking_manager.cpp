#include "tracking/job/camera_tracking_manager.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "features/feature_correlator_syn.h"
#include "foundation/numeric/fixed_matrix.h"
#include "foundation/runtime/notify.h"
#include "foundation/runtime/random_generator.h"
#include "foundation/tracks/feature_correspondence.h"
#include "foundation/tracks/feature_flags.h"
#include "tracking/job/untracked_frame.h"
#include "tracking/maps/feature_map_move.h"
#include "tracking/maps/start_search.h"

namespace {

// The null handle the image accessors return for a bad position.
const SharedPtr<FeatureImage>& NullImage() {
  static const SharedPtr<FeatureImage> null_handle;
  return null_handle;
}

// Calls visit(feature) for every non-null 2D feature of every non-null image.
template <class Visit>
void ForEachFeature(const CTrackMgrRoot::ImageList& images, Visit&& visit) {
  for (const SharedPtr<FeatureImage>& image : images) {
    if (!image) continue;
    for (const SharedPtr<FeaturePoint2D>& f : image->GetFPoints2D()) {
      if (f) visit(f);
    }
  }
}

bool HasValidPoint(const FeaturePoint2D& f) {
  const SharedPtr<FeaturePoint3D>& point = f.GetFPoint3D();
  return point && !point->TestFlags(FP3D_FLAG_REMOVED);
}

// The later feature of f's forward link, or null.
SharedPtr<FeaturePoint2D> Next(const FeaturePoint2D& f) {
  const SharedPtr<FeatureCorrespondence>& link = f.GetSuccessor();
  return link ? link->GetSecond() : SharedPtr<FeaturePoint2D>();
}

// The handle of a feature given by address: through its links, else from its image.
SharedPtr<FeaturePoint2D> HandleOf(FeaturePoint2D* f) {
  if (const auto& link = f->GetSuccessor(); link && link->GetFirst().Get() == f) {
    return link->GetFirst();
  }
  if (const auto& link = f->GetPredecessor(); link && link->GetSecond().Get() == f) {
    return link->GetSecond();
  }
  if (FeatureImage* image = f->GetImage()) {
    for (const auto* list : {&image->GetFPoints2D(), &image->GetAnchors()}) {
      for (const SharedPtr<FeaturePoint2D>& g : *list) {
        if (g.Get() == f) return g;
      }
    }
  }
  return nullptr;
}

}  // namespace

CameraTrackingManager::CameraTrackingManager() {
  Links links;
  links.map = m_fmap_move.Get();
  links.image_cache = &m_image_cache;
  links.image_owner = this;
  FeatureMapMove* move = GetFreeMotionMap();
  links.set_incremental_list = [move](const ImageList& images) {
    if (move) move->SetIncrementalList(images);
  };
  SetLinks(links);
  m_image_cache.SetFieldMode(0);
  m_image_cache.SetCapacity(100);
  if (m_fmap) m_fmap->SetManager(this);
  for (const SharedPtr<FeatureMap>* map : {&m_fmap_move, &m_fmap_move_live}) {
    if (*map) (*map)->SetTrackingMasks(&m_mask_list);
  }
}

CameraTrackingManager::~CameraTrackingManager() {
  ClearAllFPointsAndResetFMap(kClearAllTrackingData);
  Clear();
  // Without a current map Clear keeps the images; they hold frames of the cache, which
  // goes before the bases.
  m_image_list.clear();
  for (const SharedPtr<FeatureMap>* map : {&m_fmap, &m_fmap_move, &m_fmap_move_live}) {
    if (*map) (*map)->Reset();
  }
}

// ---- frame processing ---------------------------------------------------------------

bool CameraTrackingManager::Compute(unsigned index, int stepMask, const std::vector<int>& after) {
  const size_t n = m_image_list.size();
  // -1 is refused by name: a position is never found through an unsigned wrap.
  if (index == static_cast<unsigned>(-1) || index >= n) {
    Notify(2,
           "CameraTrackingManager::Compute: bad index, index (%u) >= frame sequence length (%u) !",
           index, static_cast<unsigned>(n));
    throw "bad index";
  }
  SharedPtr<FeatureMap> map = GetFeatureMap();
  if (!map) {
    Notify(2, "CameraTrackingManager::Compute: FMap not set !");
    throw "FMap not set";
  }
  if (n < 2) {
    Notify(4, "CameraTrackingManager::Compute: no. of images %d < 2 ", static_cast<int>(n));
    throw "no. of images < 2";
  }
  if (m_force_init) {
    Notify(4, "CameraTrackingManager::Compute: frame %ld, switch to init state, force init",
           static_cast<long>(index));
    m_force_init = false;
    SwitchToInitialState(m_force_init_reason != 0 ? m_force_init_reason : 1);
  }
  Notify(5, "CameraTrackingManager::Compute: index: %d, tracking steps mask=%d, step mode %s",
         static_cast<int>(index), stepMask, "true");
  const unsigned position = m_reverse ? static_cast<unsigned>(n - 1 - index) : index;
  // By list position: the image index differs from it once images were recycled.
  SharedPtr<FeatureImage> image = GetFImage(position);
  if (!image) return true;
  Notify(4, "CameraTrackingManager::Compute: \"%s\", index: %d (file index %d)",
         image->GetFileName(), static_cast<int>(index), image->GetFileIndex());
  if (!m_init_camera) {
    Notify(2,
           "CameraTrackingManager::Compute: init. camera not set, call ReadInitCamera() start !");
    throw "init camera not set";
  }
  if (map->GetFImageList().empty() || !map->IsInitialised()) {
    // Frames held as the untracked start wait only past the restart that held them.
    if (map->GetFImageList().empty() || !m_untracked_start_held) m_featureless_start.clear();
    m_untracked_start_held = false;
    m_first_reconstruction = map->GetFImageList().empty();
    // An empty map starts a run: a piece held from an earlier one is not this run's.
    if (map->GetFImageList().empty()) {
      m_held_piece.clear();
      m_after_held.clear();
      m_sequence_notes.breaks.clear();
    }
    if (!map->Init(image)) throw "FMap init failed";
    return true;
  }
  if (stepMask & (kStepMatchAuto | kStepMatchTagged)) {
    Notify(5, "CameraTrackingManager::Compute: correspondences");
    if (!MatchFrame(*map, image)) {
      Notify(2, "CameraTrackingManager::Compute: correspondences analysis failed for \"%s\" !",
             image->GetFileName());
      throw "correspondences analysis failed";
    }
    if (!after.empty() && (stepMask & kStepMatchAuto)) {
      if (PassOverUntracked(*map, image, after) || LeaveOutUntrackedStart(*map, image, after) ||
          RestartPastFeaturelessStart(*map, image)) {
        return true;
      }
      if (!m_featureless_start.empty()) SettleFeaturelessStart(*map);
    }
  } else {
    map->AppendImage(image);
  }
  // The working correlator's last ratio, also when this frame was not correlated.
  if (const SharedPtr<FeatureCorrelator>& correlator = map->GetCorrelator()) {
    const double lost = correlator->GetLostRatio();
    if (lost > 0.9) {
      Notify(4,
             "CameraTrackingManager::Compute: frame %ld, switch to init state, tracked %ld, lost "
             "%ld, lost features %f %%",
             static_cast<long>(index), static_cast<long>(correlator->GetCorrespondenceCount()),
             static_cast<long>(correlator->GetLostCount()), lost);
      if (!after.empty() && (stepMask & kStepMatchAuto)) HoldUntrackedStart(*map);
      NoteTrackBreak(*map, *image, 3);
      SwitchToInitialState(3);
      return true;
    }
  }
  if (stepMask & kStepOutliers) {
    Notify(5, "CameraTrackingManager::Compute: outlier elimination");
    if (!map->OutlierElimination()) {
      Notify(2, "CameraTrackingManager::Compute: outlier estimation failed for \"%s\" !",
             image->GetFileName());
      NoteTrackBreak(*map, *image, 4);
      SwitchToInitialState(4);
    }
  }
  if (stepMask & kStepCamera) {
    Notify(5, "CameraTrackingManager::Compute: camera estimation");
    if (!map->CameraEstimation()) {
      Notify(2, "CameraTrackingManager::Compute: camera estimation failed for \"%s\" !",
             image->GetFileName());
      NoteTrackBreak(*map, *image, 5);
      SwitchToInitialState(5);
    }
  }
  return true;
}

bool CameraTrackingManager::PassOverUntracked(FeatureMap& map, const SharedPtr<FeatureImage>& image,
                                              const std::vector<int>& after) {
  const SharedPtr<FeatureCorrelator>& correlator = map.GetCorrelator();
  const FeatureMap::ImageList& frames = map.GetFImageList();
  if (!correlator || frames.size() < 2 || frames.back() != image) return false;
  FollowCounts counts;
  counts.into = correlator->GetCorrespondenceCount();
  counts.features = counts.into + int(correlator->GetLostCount());
  // A frame that keeps its tracks costs nothing more here.
  if (!LostAlmostEveryTrack(counts)) return false;
  const SharedPtr<FeatureImage> before = frames[frames.size() - 2];
  if (!before) return false;
  for (const int next : after) {
    if (next == kRunEndsHere) {
      // Whatever they show, last frames that lost the tracks would start a reconstruction of
      // their own, and that would be the run's result: left out, they cost only themselves.
      counts.ends_lost = WasTracked(*before);
      break;
    }
    FeatureImage* later = RunImage(next);
    if (!later) break;
    int found = -1;
    try {
      found = correlator->CountFollowed(before.Get(), later);
    } catch (...) {
      // A frame that cannot be read tells nothing; the one after it may.
    }
    counts.over = std::max(counts.over, found);
    if (KeepsTracksOver(counts.features, found)) break;
  }
  Notify(4,
         "CameraTrackingManager::Compute: frame %d keeps %d of %d tracks of frame %d; the frames "
         "after it find at most %d (-1: none looked at)%s",
         image->GetImageIndex(), counts.into, counts.features, before->GetImageIndex(), counts.over,
         counts.ends_lost ? "; the run ends with them" : "");
  if (!IsUntrackedFrame(counts)) return false;
  UnfollowFrame(*image);
  map.SetImageList(FeatureMap::ImageList(frames.begin(), frames.end() - 1));
  LeaveOutFrame(*image);
  return true;
}

bool CameraTrackingManager::LeaveOutUntrackedStart(FeatureMap& map, SharedPtr<FeatureImage>& image,
                                                   const std::vector<int>& after) {
  const SharedPtr<FeatureCorrelator>& correlator = map.GetCorrelator();
  // A copy: the map's list is replaced below.
  const FeatureMap::ImageList frames = map.GetFImageList();
  if (!correlator || frames.size() < 2 || frames.back() != image) return false;
  StartCounts counts;
  // The frames held from restarts before this reconstruction are of the same start.
  counts.frames = int(frames.size() - 1 + m_featureless_start.size());
  if (counts.frames > kMaxUntrackedRun) return false;
  counts.into = correlator->GetCorrespondenceCount();
  counts.features = counts.into + int(correlator->GetLostCount());
  counts.run_start = m_first_reconstruction && frames.size() == 2;
  // Where the frame goes on from them, nothing more is looked at.
  if (!LostTheStart(counts)) return false;
  for (const SharedPtr<FeaturePoint2D>& f : image->GetFPoints2D()) {
    if (f && !f->TestFlags(FP2D_FLAG_MANUAL)) ++counts.own;
  }
  // The frame's own tracks go on into the first frame after it that can be read.
  for (const int next : after) {
    FeatureImage* later = next == kRunEndsHere ? nullptr : RunImage(next);
    if (!later) break;
    try {
      counts.onward = correlator->CountFollowed(image.Get(), later);
    } catch (...) {
      counts.onward = -1;
    }
    if (counts.onward >= 0) break;
  }
  Notify(4,
         "CameraTrackingManager::Compute: frame %d keeps %d of %d tracks of the %d frame(s) the "
         "run started from%s; %d of its %d go on (-1: none looked at)",
         image->GetImageIndex(), counts.into, counts.features, counts.frames,
         counts.run_start ? ", its first" : "", counts.onward, counts.own);
  if (!IsUntrackedStart(counts)) return false;
  for (const int frame : m_featureless_start) {
    if (const SharedPtr<FeatureImage>& held = GetFeatureImageFromImageIndex(frame)) {
      LeaveOutFrame(*held);
    }
  }
  m_featureless_start.clear();
  for (size_t k = 0; k + 1 < frames.size(); ++k) {
    // Their features' links into the frame go with them.
    frames[k]->ClearManualOrAutoFPoints2D(false);
    LeaveOutFrame(*frames[k]);
  }
  m_first_reconstruction = false;
  if (!map.Init(image)) throw "FMap init failed";
  return true;
}

void CameraTrackingManager::HoldUntrackedStart(const FeatureMap& map) {
  const FeatureMap::ImageList& frames = map.GetFImageList();
  // Only the run's first frames, or frames right after those held: in the middle of a run a
  // short reconstruction that loses its tracks is a move too fast to track.
  const bool at_start = m_first_reconstruction || !m_featureless_start.empty();
  if (!at_start || frames.size() + m_featureless_start.size() > size_t(kMaxUntrackedRun)) {
    m_featureless_start.clear();
    return;
  }
  for (const SharedPtr<FeatureImage>& frame : frames) {
    if (frame) m_featureless_start.push_back(frame->GetImageIndex());
  }
  m_untracked_start_held = true;
}

bool CameraTrackingManager::RestartPastFeaturelessStart(FeatureMap& map,
                                                        SharedPtr<FeatureImage>& image) {
  const FeatureMap::ImageList& frames = map.GetFImageList();
  if (frames.size() < 2 || frames.back() != image) return false;
  const FeatureMap::ImageList earlier(frames.begin(), frames.end() - 1);
  if (!HoldsNoFeature(earlier)) return false;
  Notify(4,
         "CameraTrackingManager::Compute: the %d frame(s) before frame %d hold no feature; the "
         "reconstruction starts again from it",
         int(earlier.size()), image->GetImageIndex());
  for (const SharedPtr<FeatureImage>& frame : earlier) {
    if (frame) m_featureless_start.push_back(frame->GetImageIndex());
  }
  SwitchToInitialState(3);
  if (!map.Init(image)) throw "FMap init failed";
  return true;
}

void CameraTrackingManager::SettleFeaturelessStart(FeatureMap& map) {
  const FeatureMap::ImageList& frames = map.GetFImageList();
  const SharedPtr<FeatureCorrelator>& correlator = map.GetCorrelator();
  if (frames.size() == 2 && correlator && m_featureless_start.size() <= size_t(kMaxUntrackedRun)) {
    const int into = correlator->GetCorrespondenceCount();
    if (GoesOn(into + int(correlator->GetLostCount()), into)) {
      for (const int frame : m_featureless_start) {
        if (const SharedPtr<FeatureImage>& image = GetFeatureImageFromImageIndex(frame)) {
          LeaveOutFrame(*image);
        }
      }
    }
  }
  m_featureless_start.clear();
}

bool CameraTrackingManager::HoldsNoFeature(const FeatureMap::ImageList& frames) {
  for (const SharedPtr<FeatureImage>& frame : frames) {
    if (!frame) continue;
    for (const SharedPtr<FeaturePoint2D>& f : frame->GetFPoints2D()) {
      if (f && !f->TestFlags(FP2D_FLAG_MANUAL)) return false;
    }
  }
  return !frames.empty();
}

FeatureImage* CameraTrackingManager::RunImage(int index) const {
  const size_t n = m_image_list.size();
  if (index < 0 || size_t(index) >= n) return nullptr;
  return m_image_list[m_reverse ? n - 1 - size_t(index) : size_t(index)].Get();
}

void CameraTrackingManager::SwitchToInitialState(int reason) {
  SharedPtr<FeatureMap> map = GetFeatureMap();
  // The live map first: it is a free-motion map too.
  if (IsLiveMap(map.Get())) {
    const FeatureMap::ImageList& frames = map->GetFImageList();
    const int k = frames.empty() || !frames.back()
                      ? 0
                      : frames.back()->GetImageIndex() - m_first_image_index + 1;
    ClearAllFPointsAndResetFMap(kClearAllTrackingData);
    map->ClearInitialised();
    if (reason == 1 || reason == 2) map->Reset();
    // The next frame starts from the camera the live run reached.
    const size_t n = m_image_list.size();
    if (k >= 0 && static_cast<size_t>(k) + 1 < n && m_image_list[k] && m_image_list[k + 1]) {
      m_image_list[k + 1]->CopyFrom(*m_image_list[k], false);
    }
    if (m_correlator) m_correlator->Reset();
  } else {
    if (map && reason >= 3 && reason <= 5) HoldEndedPiece(*map);
    if (m_correlator) m_correlator->Reset();
    if (map) map->ClearInitialised();
    // The free-motion map restarts even when it is not the current map.
    if (FeatureMapMove* move = GetFreeMotionMap()) move->RestartIncremental();
  }
  Notify(5, "CameraTrackingManager::SwitchToInitialState: done.");
}

bool CameraTrackingManager::ComputeFinalCameraEstimation() {
  Notify(5, "CameraTrackingManager::ComputeFinalCameraEstimation:");
  SharedPtr<FeatureMap> map = GetFeatureMap();
  if (!map) {
    Notify(2, "CameraTrackingManager::ComputeFinalCameraEstimation: FMap not set !");
    return false;
  }
  try {
    SolveLongestPiece(*map);
    // The final estimation, then the whole-shot search its status asks for, one start a
    // turn.
    return SolveFinal(*map).solved;
  } catch (const char* text) {
    Notify(2, "CameraTrackingManager::ComputeFinalCameraEstimation: failed with message \"%s\"",
           text);
    return false;
  }
}

void CameraTrackingManager::NoteTrackBreak(const FeatureMap& map, const FeatureImage& image,
                                           int reason) {
  // A live source's restarts pass with its frames: no summary names them.
  if (IsLiveMap(&map)) return;
  std::vector<TrackBreak>& breaks = m_sequence_notes.breaks;
  // A frame whose outlier elimination failed goes on to its camera estimation: one break.
  if (!breaks.empty() && breaks.back().frame == image.GetImageIndex()) return;
  TrackBreak at;
  at.frame = image.GetImageIndex();
  int into = 0, lost = 0;
  if (const SharedPtr<FeatureCorrelator>& correlator = map.GetCorrelator()) {
    into = correlator->GetCorrespondenceCount();
    lost = int(correlator->GetLostCount());
  }
  const int links = image.CountCorrespondences(true);
  const auto* move = dynamic_cast<const FeatureMapMove*>(&map);
  switch (reason) {
    case 3:
      at.kind = TrackBreakKind::kTracksLost;
      at.found = into;
      break;
    case 4:
      at.kind = move != nullptr && move->m_free_move != 0 && links < kLinksToJoin
                    ? TrackBreakKind::kTooFewLinks
                    : TrackBreakKind::kStageFailed;
      at.found = links;
      if (at.kind == TrackBreakKind::kTooFewLinks) at.needed = kLinksToJoin;
      break;
    default:
      at.kind = TrackBreakKind::kCameraNotPlaced;
      at.found = links;
      break;
  }
  // The user's own tracks count among the links, not among what the correlator followed.
  at.tracked = std::max(into + lost, at.found);
  breaks.push_back(at);
}

void CameraTrackingManager::HoldEndedPiece(const FeatureMap& map) {
  const FeatureMap::ImageList& frames = map.GetFImageList();
  if (frames.empty()) return;
  // The newest frame is the one that could not join: it lost the tracks, or a stage failed
  // on it. A piece is only one where each frame keeps the seven links to the one before that
  // the outlier test needs.
  size_t length = frames.size() - 1;
  for (size_t k = 1; k < length; ++k) {
    if (!frames[k] || frames[k]->CountCorrespondences(true) < kLinksToJoin) length = 0;
  }
  if (length >= 2 && length > m_held_piece.size()) {
    m_held_piece.assign(frames.begin(), frames.begin() + long(length));
    m_after_held.assign(frames.begin() + long(length), frames.end());
  } else {
    m_after_held.insert(m_after_held.end(), frames.begin(), frames.end());
  }
}

void CameraTrackingManager::SolveLongestPiece(FeatureMap& map) {
  FeatureMap::ImageList piece, after;
  piece.swap(m_held_piece);
  after.swap(m_after_held);
  FeatureMapMove* move = GetFreeMotionMap();
  const PerspectiveCamera* start = GetInitCamera();
  const FeatureMap::ImageList last = map.GetFImageList();
  // A run stopped keeps what it reached.
  if (move != &map || move->m_free_move == 0 || !start || move->StopRequested() ||
      piece.size() < kLongerPieceFactor * std::max<size_t>(last.size(), 1)) {
    return;
  }
  // Frames the job let go of since (recycled) or left out are no piece to solve.
  std::set<const FeatureImage*> job;
  for (const SharedPtr<FeatureImage>& image : m_image_list) job.insert(image.Get());
  for (const SharedPtr<FeatureImage>& image : piece) {
    if (!image || job.count(image.Get()) == 0 || IsLeftOut(*image)) return;
  }
  Notify(3,
         "CameraTrackingManager::ComputeFinalCameraEstimation: frames %d to %d, the longest "
         "piece of the run a restart ended, are solved rather than the last %d frame(s)",
         piece.front()->GetImageIndex(), piece.back()->GetImageIndex(), int(last.size()));
  after.insert(after.end(), last.begin(), last.end());
  // Every frame starts from the start camera, as at the run's start.
  for (const FeatureMap::ImageList* frames : {&piece, &after}) {
    for (const SharedPtr<FeatureImage>& image : *frames) {
      if (!image) continue;
      image->CopyFrom(*start, true);
      image->SetMeanSquaredError(-1.0);
    }
  }
  // The piece is tracked again with the samples the run drew.
  ReseedSamplingGenerator();
  if (move->ReconstructPiece(piece)) return;
  // Not as the run went: the last piece is the result, as it was.
  for (const SharedPtr<FeatureImage>& image : piece) {
    if (!image) continue;
    image->CopyFrom(*start, true);
    image->SetMeanSquaredError(-1.0);
  }
  ReseedSamplingGenerator();
  move->ReconstructPiece(last);
}

// ---- image access -------------------------------------------------------------------

const SharedPtr<FeatureImage>& CameraTrackingManager::GetFImage(unsigned position) {
  if (position >= m_image_list.size()) {
    Notify(2, "CameraTrackingManager::GetFImage: (%ld) bad index: %d [0, %ld]!",
           static_cast<long>(reinterpret_cast<intptr_t>(this)), static_cast<int>(position),
           static_cast<long>(m_image_list.size()));
    return NullImage();
  }
  return m_image_list[position];
}

const SharedPtr<FeatureImage>& CameraTrackingManager::GetFeatureImageFromImageIndex(
    int imageIndex) {
  const int64_t position = int64_t(imageIndex) - m_first_image_index;
  if (position < 0 || position >= static_cast<int64_t>(m_image_list.size())) {
    Notify(2, "CameraTrackingManager::GetFeatureImageFromImageIndex: bad index: %d (offset %d)",
           imageIndex, m_first_image_index);
    return NullImage();
  }
  return m_image_list[position];
}

// ---- bulk edits and queries ---------------------------------------------------------

void CameraTrackingManager::ClearAllFPointsAndResetFMap(int flags) {
  Notify(5, "CameraTrackingManager::ClearAllFPointsAndResetFMap:");
  if (flags & kClearPoints3D) {
    Notify(5, "CameraTrackingManager::ClearAllFPointsAndResetFMap: clear 3D points");
    ForEachFeature(m_image_list, [](const SharedPtr<FeaturePoint2D>& f) {
      if (f->GetFPoint3D()) f->SetFPoint3D(nullptr);
    });
  }
  if (flags & kClearLinkFlags) {
    Notify(5,
           "CameraTrackingManager::ClearAllFPointsAndResetFMap: disable feature correspondence "
           "support");
    ForEachFeature(m_image_list, [](const SharedPtr<FeaturePoint2D>& f) {
      if (f->GetPredecessor()) f->GetPredecessor()->SetFlags(0);
      if (f->GetSuccessor()) f->GetSuccessor()->SetFlags(0);
    });
  }
  for (const bool manual : {false, true}) {
    if (!(flags & (manual ? kClearManualLinks : kClearAutoLinks))) continue;
    Notify(5, manual ? "CameraTrackingManager::ClearAllFPointsAndResetFMap: clear all manual "
                       "correspondences"
                     : "CameraTrackingManager::ClearAllFPointsAndResetFMap: clear all auto "
                       "correspondences");
    ForEachFeature(m_image_list, [manual](const SharedPtr<FeaturePoint2D>& f) {
      if (f->TestFlags(FP2D_FLAG_MANUAL) != manual) return;
      if (f->GetPredecessor()) f->SetPredecessor(nullptr);
      if (f->GetSuccessor()) f->SetSuccessor(nullptr);
    });
  }
  for (const bool manual : {false, true}) {
    if (!(flags & (manual ? kClearManualFeatures : kClearAutoFeatures))) continue;
    Notify(5, manual
                  ? "CameraTrackingManager::ClearAllFPointsAndResetFMap: clear manual 2D feature "
                    "points"
                  : "CameraTrackingManager::ClearAllFPointsAndResetFMap: clear auto 2D feature "
                    "points");
    for (const SharedPtr<FeatureImage>& image : m_image_list) {
      if (image) image->ClearManualOrAutoFPoints2D(manual);
    }
  }
  SharedPtr<FeatureMap> map = GetFeatureMap();
  if (map && (flags & (kClearResetMap | kClearPoints3D))) map->Reset();
  if (map) {
    if (auto* syn = dynamic_cast<FeatureCorrelatorSyn*>(map->GetCorrelatorTemplate().Get())) {
      syn->UnlinkCorrespondences();
      syn->Init3DScene();
    }
  }
  // The scene numbering starts again: the clones are not needed any more.
  ReleaseSynClones();
  // A run after a reset draws the same samples as a first run.
  ReseedSamplingGenerator();
}

bool CameraTrackingManager::MatchFrame(FeatureMap& map, SharedPtr<FeatureImage>& image) {
  SharedPtr<FeatureCorrelator> templ = map.GetCorrelatorTemplate();
  auto* syn = dynamic_cast<FeatureCorrelatorSyn*>(templ.Get());
  if (syn == nullptr) return map.Match(image);
  SharedPtr<FeatureCorrelator> clone = syn->Clone();
  m_syn_clones.push_back(clone);
  map.SetCorrelatorTemplate(clone);
  bool ok = false;
  try {
    ok = map.Match(image);
  } catch (...) {
    map.SetCorrelatorTemplate(templ);
    throw;
  }
  map.SetCorrelatorTemplate(templ);
  return ok;
}

void CameraTrackingManager::ReleaseSynClones() {
  // Emptying a clone's list first keeps its destructor off links that live on in the
  // features (or were re-made since).
  for (const SharedPtr<FeatureCorrelator>& clone : m_syn_clones) {
    if (clone) clone->Reset();
  }
  m_syn_clones.clear();
}

int CameraTrackingManager::SetFPoint2DBitMask(int type, int mask, bool set) {
  int count = 0;
  ForEachFeature(m_image_list, [&](const SharedPtr<FeaturePoint2D>& f) {
    bool chosen = false;
    switch (type) {
      case 0:
        chosen = f->TestFlags(static_cast<uint32_t>(mask));
        break;
      case 1:
        chosen = !f->GetPredecessor();
        break;
      case 2:
        chosen = !f->GetSuccessor();
        break;
      default:
        Notify(2, "CameraTrackingManager::SetFPoint2DBitMask: unkown 2D feature type %ld",
               static_cast<long>(type));
        return;
    }
    if (!chosen) return;
    if (set) {
      f->SetFlags(static_cast<uint32_t>(mask));
    } else {
      f->ClearFlags(static_cast<uint32_t>(mask));
    }
    ++count;
  });
  return count;
}

bool CameraTrackingManager::HasCameraTrackingResult() {
  for (const SharedPtr<FeatureImage>& image : m_image_list) {
    if (!image || image->TestFlags(FIMAGE_FLAG_NOT_ESTIMATED)) continue;
    for (const SharedPtr<FeaturePoint2D>& f : image->GetFPoints2D()) {
      if (f && HasValidPoint(*f)) return true;
    }
  }
  return false;
}

bool CameraTrackingManager::HoldsInitialCamera(const PerspectiveCamera& camera) const {
  const PerspectiveCamera* initial = GetInitCamera();
  if (initial == nullptr) return false;
  // A placeholder is a copy (moved by the same transforms), so the values are the same
  // bit for bit; the margin only absorbs a text round trip of a stored project. The focal
  // length is left out: a reopened project's initial camera is its first frame's, whose
  // focal length a solve may have refined, while the start pose is the same.
  auto same = [](const vm::Vector3& a, const vm::Vector3& b) {
    for (int i = 0; i < 3; ++i) {
      if (std::fabs(a[i] - b[i]) > 1e-9 * (1.0 + std::fabs(b[i]))) return false;
    }
    return true;
  };
  return same(camera.GetC(), initial->GetC()) && same(camera.GetA(), initial->GetA()) &&
         same(camera.H0(), initial->H0()) && same(camera.V0(), initial->V0());
}

std::set<const FeatureImage*> CameraTrackingManager::SolvedPathFrames() const {
  std::set<const FeatureImage*> frames;
  if (const SharedPtr<FeatureMap> map = GetFeatureMap()) {
    for (const SharedPtr<FeatureImage>& image : map->GetFImageList()) {
      if (image && image->GetMeanSquaredError() >= 0.0) frames.insert(image.Get());
    }
  }
  return frames;
}

void CameraTrackingManager::LeaveOutFrame(FeatureImage& image) {
  // The flag keeps it with the project; the list serves the lookups.
  image.SetFlags(FIMAGE_FLAG_LEFT_OUT);
  const auto at = std::lower_bound(m_left_out.begin(), m_left_out.end(), image.GetImageIndex());
  if (at == m_left_out.end() || *at != image.GetImageIndex()) {
    m_left_out.insert(at, image.GetImageIndex());
  }
  ShareLeftOutFrames();
}

void CameraTrackingManager::ShareLeftOutFrames() {
  if (FeatureMapMove* map = GetFreeMotionMap()) map->SetLeftOutFrames(m_left_out);
}

void CameraTrackingManager::ReadLeftOutFramesAgain() {
  m_left_out.clear();
  for (const SharedPtr<FeatureImage>& image : m_image_list) {
    if (image) image->ClearFlags(FIMAGE_FLAG_LEFT_OUT);
  }
  ShareLeftOutFrames();
  // Nothing an earlier run held waits to be left out of this one.
  m_featureless_start.clear();
  m_untracked_start_held = false;
  m_first_reconstruction = false;
}

bool CameraTrackingManager::IsLeftOut(const FeatureImage& image) const {
  return std::binary_search(m_left_out.begin(), m_left_out.end(), image.GetImageIndex());
}

int CameraTrackingManager::ExportIndex(const FeatureImage& image) const {
  const int index = image.GetImageIndex();
  return index -
         int(std::lower_bound(m_left_out.begin(), m_left_out.end(), index) - m_left_out.begin());
}

bool CameraTrackingManager::HasManualFPoints() {
  for (const SharedPtr<FeatureImage>& image : m_image_list) {
    if (!image) continue;
    for (const SharedPtr<FeaturePoint2D>& f : image->GetFPoints2D()) {
      if (f && f->TestFlags(FP2D_FLAG_MANUAL)) return true;
    }
  }
  return false;
}

bool CameraTrackingManager::HasFPoints2D() {
  for (const SharedPtr<FeatureImage>& image : m_image_list) {
    if (image && !image->GetFPoints2D().empty()) return true;
  }
  return false;
}

int CameraTrackingManager::GetFeatureTrackLengthStats(FeatureTrackLengthStats* out, int mode) {
  if (out == nullptr) return 0;
  *out = FeatureTrackLengthStats();
  if (mode != eAll2DFeatures && mode != eWith3DPoints) return 0;
  // A track holds at most one feature per frame; the bound only guards against a
  // damaged chain that runs in a circle.
  const size_t max_steps = m_image_list.size();
  ForEachFeature(m_image_list, [&](const SharedPtr<FeaturePoint2D>& first) {
    if (first->GetPredecessor()) return;
    if (mode == eWith3DPoints && !HasValidPoint(*first)) return;
    SharedPtr<FeaturePoint2D> last = first;
    for (size_t steps = 0; steps < max_steps; ++steps) {
      SharedPtr<FeaturePoint2D> next = Next(*last);
      if (!next) break;
      last = next;
    }
    if (last == first) return;
    const double span = double(FeatureImageFrameIndex(last->GetImage())) -
                        double(FeatureImageFrameIndex(first->GetImage()));
    if (out->count == 0) {
      out->min = out->max = span;
    } else if (span < out->min) {
      out->min = span;
    } else if (span > out->max) {
      out->max = span;
    }
    out->sum += span;
    out->sum_of_squares += span * span;
    ++out->count;
  });
  return static_cast<int>(out->count);
}

std::vector<SharedPtr<FeaturePoint2D>> CameraTrackingManager::CollectFeatureTrackSegment(
    const FeatureTrackSegment& segment) const {
  std::vector<SharedPtr<FeaturePoint2D>> features;
  if (segment.first == nullptr || segment.last == nullptr) return features;
  SharedPtr<FeaturePoint2D> current = HandleOf(segment.first);
  for (size_t steps = 0; current && steps <= m_image_list.size(); ++steps) {
    features.push_back(current);
    if (current.Get() == segment.last) break;
    current = Next(*current);
  }
  return features;
}

void CameraTrackingManager::RemoveFeatureTrack(const FeatureTrackSegment& segment) {
  // Collected before anything is removed: removing a feature unlinks it.
  const std::vector<SharedPtr<FeaturePoint2D>> features = CollectFeatureTrackSegment(segment);
  for (const SharedPtr<FeaturePoint2D>& f : features) {
    FeatureImage* image = f->GetImage();
    if (image == nullptr) {
      Notify(2, "CameraTrackingManager::RemoveFeatureTrack: can't get feature image");
      continue;
    }
    Notify(10, "CameraTrackingManager::RemoveFeatureTrack: image: %ld, x,y: %g,%g",
           static_cast<long>(image->GetImageIndex()), f->x, f->y);
    image->RemoveFPoint2D(f);
  }
}

void CameraTrackingManager::RemoveFeatureTracks(const std::vector<FeatureTrackSegment>& segments) {
  for (const FeatureTrackSegment& segment : segments) RemoveFeatureTrack(segment);
}

void CameraTrackingManager::TransformScene(const double m[16]) {
  Matrix4x4 transform;
  std::memcpy(transform.m, m, sizeof transform.m);
  for (const SharedPtr<FeatureImage>& image : m_image_list) {
    if (image) image->Transform(transform);
  }
  if (PerspectiveCamera* initial = GetInitCamera()) initial->Transform(transform);
  SharedPtr<FeatureMap> map = GetFeatureMap();
  if (!map) return;
  // Values only, between runs: the point list itself does not change.
  for (const SharedPtr<FeaturePoint3D>& point : map->GetFPoint3DList()) {
    if (!point) continue;
    const double in[4] = {point->x, point->y, point->z, 1.0};
    double out[4];
    for (int r = 0; r < 4; ++r) {
      out[r] =
          m[4 * r] * in[0] + m[4 * r + 1] * in[1] + m[4 * r + 2] * in[2] + m[4 * r + 3] * in[3];
    }
    if (out[3] == 0.0) {
      point->x = point->y = point->z = 0.0;
    } else {
      point->x = out[0] / out[3];
      point->y = out[1] / out[3];
      point->z = out[2] / out[3];
    }
  }
}

int CameraTrackingManager::FindMaskKeyFrame(unsigned position, const char* maskName,
                                            bool backward) {
  const int64_t n = static_cast<int64_t>(m_image_list.size());
  if (position >= n) return -1;
  const int step = backward ? -1 : 1;
  for (int64_t i = int64_t(position) + step; i >= 0 && i < n; i += step) {
    for (const PolygonMask& mask : m_vertex_object_pool.GetPolygonMasks()) {
      if (maskName != nullptr && !mask.GetName().empty() && mask.GetName() != maskName) continue;
      // Keys are stored at absolute frames.
      for (const Vertex& vertex : mask.GetVertices()) {
        if (vertex.GetValue(nullptr, static_cast<int>(i)) == Vertex::kExactKey) {
          return static_cast<int>(i);
        }
      }
    }
  }
  return -1;
}

// ---- restore and clear --------------------------------------------------------------

void CameraTrackingManager::Clear() {
  m_left_out.clear();
  ShareLeftOutFrames();
  m_sequence_template.clear();
  m_sequence_text2.clear();
  SharedPtr<FeatureMap> map = GetFeatureMap();
  if (!map) {
    SetFrameRange(0, 0, 1);
    Notify(2, "CameraTrackingManager::Clear: FMap not set !");
    return;
  }
  // The restore target is the free-motion map; a current map of another kind is
  // emptied as well.
  if (map.Get() != GetLinks().map) map->Reset();
  CTrackMgrRoot::Clear();
}

void CameraTrackingManager::LeaveOutMarkedFrames() {
  m_left_out.clear();
  for (const SharedPtr<FeatureImage>& image : m_image_list) {
    if (image && image->TestFlags(FIMAGE_FLAG_LEFT_OUT))
      m_left_out.push_back(image->GetImageIndex());
  }
  std::sort(m_left_out.begin(), m_left_out.end());
  m_left_out.erase(std::unique(m_left_out.begin(), m_left_out.end()), m_left_out.end());
  ShareLeftOutFrames();
}

void CameraTrackingManager::PostProcessDataBaseIn() {
  // The frames the run that made the stored result left out stay left out.
  LeaveOutMarkedFrames();
  // Before the map measures the restored frames: the pure-rotation stages measure
  // differently.
  if (FeatureMapMove* move = GetFreeMotionMap()) {
    if (GetMapKind() == ProjectMapKind::kPureRotation) move->m_free_move = 0;
    if (GetMapKind() == ProjectMapKind::kFreeMotion) move->m_free_move = 1;
    // A kept verdict says whether the turn fitted; without one it is judged as measured.
    const bool rotation_only = RestoredRotationOnlyResult();
    const SolveVerdict kept = GetSolveVerdict().verdict;
    move->SetRotationOnlyResult(
        rotation_only, kept == SolveVerdict::kNone ? rotation_only : kept == SolveVerdict::kNoFit);
  }
  CTrackMgrRoot::PostProcessDataBaseIn();
}

bool CameraTrackingManager::RestoredRotationOnlyResult() const {
  // Only a pure-rotation map holds a rotation-only solve; the frames say which run made it.
  if (GetMapKind() != ProjectMapKind::kPureRotation) return false;
  for (const SharedPtr<FeatureImage>& image : m_image_list) {
    if (image && image->TestFlags(FIMAGE_FLAG_ROTATION_ONLY_SOLVE)) return true;
  }
  return false;
}

CTrackMgrContents CameraTrackingManager::Contents() const {
  CTrackMgrContents c = CTrackMgrRoot::Contents();
  c.map_kind = ProjectMapKind::kNone;
  c.points = nullptr;
  // The pool keeps the map alive as long as the manager.
  const SharedPtr<FeatureMap> map = GetFeatureMap();
  if (!map) return c;
  const auto* move = dynamic_cast<const FeatureMapMove*>(map.Get());
  // A free-motion run that ended rotation-only holds the pure-rotation solve.
  const bool free_motion = move != nullptr && move->m_free_move != 0 && !move->RotationOnlyResult();
  c.map_kind = free_motion ? ProjectMapKind::kFreeMotion : ProjectMapKind::kPureRotation;
  c.points = &map->GetFPoint3DList();
  return c;
}

void CameraTrackingManager::ReadCTrackMgr(DataBaseIn& in) {
  Read(in);
  if (RestoreImageList() != 0) throw "unable to load image(s)";
}

// ---- polygon masks for the correlators ----------------------------------------------

void CameraTrackingManager::CopyParameter(const CameraTrackingPool& other) {
  CameraTrackingPool::CopyParameter(other);
  if (const auto* job = dynamic_cast<const CameraTrackingManager*>(&other)) {
    m_configuration = job->m_configuration;
  }
}

const PolygonMask* CameraTrackingManager::MaskList::Mask(int mask) const {
  const std::list<PolygonMask>& masks = pool_.GetPolygonMasks();
  if (mask < 0 || static_cast<size_t>(mask) >= masks.size()) return nullptr;
  return &*std::next(masks.begin(), mask);
}

int CameraTrackingManager::MaskList::GetMaskCount() const {
  return static_cast<int>(pool_.GetPolygonMasks().size());
}

int CameraTrackingManager::MaskList::GetMaskProperty(int mask) const {
  const PolygonMask* m = Mask(mask);
  return m ? m->GetMProp() : kExclude;
}

bool CameraTrackingManager::MaskList::IsMaskActiveAt(int mask, int32_t frame) const {
  const PolygonMask* m = Mask(mask);
  return m && m->IsActiveAt(static_cast<unsigned>(frame)) > 0;
}

bool CameraTrackingManager::MaskList::IsInsideMask(int mask, double x, double y,
                                                   int32_t frame) const {
  const PolygonMask* m = Mask(mask);
  return m && m->IsInside(x, y, frame);
}

void CameraTrackingManager::MaskList::GetMaskPolygon(
    int mask, int32_t frame, std::vector<std::pair<double, double>>* vertices) const {
  if (vertices == nullptr) return;
  vertices->clear();
  const PolygonMask* m = Mask(mask);
  if (m == nullptr) return;
  std::vector<vm::Vector3> positions;
  m->GetVertexPositions(positions, static_cast<unsigned>(frame));
  for (const vm::Vector3& p : positions) vertices->emplace_back(p.x, p.y);
}
