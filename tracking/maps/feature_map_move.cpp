/*
 * Works out free-motion camera poses by carrying 3D points along 2D tracks from a solved frame to
 * its neighbour. Init clears the state of an earlier run, OutlierElimination then marks the links
 * between the two newest frames, and resectioning solves a frame's camera from the points its
 * features inherit over those links. The stages talk through flags on the links:
 * FCORR_SUPPORT_TRUE for a link that holds between two images, FCORR_SUPPORT_FREEMOVE for one that
 * also agrees with a 3D point. BundleAdjust works on a copy of the incremental list, which the
 * key-frame selection is given by address. With m_free_move at 0, Init and OutlierElimination go
 * to an embedded rotation map that borrows this map's components.
 */
#include "tracking/maps/feature_map_move.h"

#include <cmath>
#include <cstdint>

#include "features/feature_correspondence_iterator.h"
#include "features/feature_image.h"
#include "foundation/runtime/notify.h"
#include "foundation/tracks/feature_correspondence.h"
#include "foundation/tracks/feature_flags.h"
#include "geometry/rand_sampling.h"
#include "geometry/sample_calculator_proj_matrix.h"
#include "optimise/camera_estimator_known_fpoint3d.h"
#include "optimise/camera_parameter_mask.h"
#include "optimise/known_fpoint3d_model.h"

namespace {

using CorrList = std::vector<SharedPtr<FeatureCorrespondence>>;
using FeatureList = std::vector<SharedPtr<FeaturePoint2D>>;

// The image's end (own) and the neighbour's end (other) of a link.
const SharedPtr<FeaturePoint2D>& OwnEnd(const FeatureCorrespondence& c, bool direction) {
  // A link runs from the earlier feature (first) to the later one (second). With direction true
  // the image is the later frame, so its own feature is the second end; walking backwards the ends
  // swap.
  return direction ? c.GetSecond() : c.GetFirst();
}
const SharedPtr<FeaturePoint2D>& OtherEnd(const FeatureCorrespondence& c, bool direction) {
  return direction ? c.GetFirst() : c.GetSecond();
}

// A point flagged removed counts as no point. The handle is tested first, so a feature without a
// point never has its flags read.
bool HasValidPoint(const FeaturePoint2D& f) {
  return f.GetFPoint3D() && (f.GetFPoint3D()->GetFlags() & FP3D_FLAG_REMOVED) == 0;
}

}  // namespace

// Takes the 3D points off both ends of the image's supported links and drops their free-motion
// mark. FCORR_SUPPORT_TRUE stays, so the 2D tracks survive and can receive new points. The handle
// comes by value and keeps the image alive during the walk.
void clear_freemove_links(SharedPtr<FeatureImage> image) {
  FeatureCorrespondenceIterator it(image.Get(), FCORR_SUPPORT_TRUE, true);
  for (SharedPtr<FeatureCorrespondence> c = it.Next(); c; c = it.Next()) {
    if (c->GetSecond()) c->GetSecond()->SetFPoint3D(nullptr);
    if (c->GetFirst()) c->GetFirst()->SetFPoint3D(nullptr);
    c->SetFlags(c->GetFlags() & ~uint32_t(FCORR_SUPPORT_FREEMOVE));
  }
}

// Collects in out the supported links whose feature in this image has a 3D point, after letting
// that feature inherit one from the other end. The inherited points stay on the features, so a
// second call on the same links yields the same list. It appends to out without emptying it: pass
// an empty list.
void generate_fcorr_list_with_3dfp(FeatureImage* image, CorrList& out, bool direction) {
  FeatureCorrespondenceIterator it(image, FCORR_SUPPORT_TRUE, direction);
  for (SharedPtr<FeatureCorrespondence> c = it.Next(); c; c = it.Next()) {
    const SharedPtr<FeaturePoint2D>& own = OwnEnd(*c, direction);
    const SharedPtr<FeaturePoint2D>& other = OtherEnd(*c, direction);
    if (!own || !other) continue;
    const SharedPtr<FeaturePoint3D>& point = other->GetFPoint3D();
    // Only a Cartesian point carries along a track; a direction point belongs to the
    // rotation-only cameras.
    if (point && point->GetCS() == FeaturePoint3D::eCartesian && !own->GetFPoint3D()) {
      own->SetFPoint3D(point);
    }
    // Tested after the inheritance, so a feature that already had a point gets in even if the
    // neighbour's end has none. Points flagged removed count here too; HasValidPoint sorts them
    // out later.
    if (own->GetFPoint3D()) out.push_back(c);
  }
  const int index = image ? image->GetImageIndex() : -1;
  if (out.empty()) {
    Notify(2, "FeatureMapMove, generate_fcorr_list_with_3dfp: image index %d: empty 3D point list",
           index);
  } else {
    Notify(5, "FeatureMapMove, generate_fcorr_list_with_3dfp: image index %d: %d 3D points", index,
           int(out.size()));
  }
}

// The selector gets the address of m_incremental_list, so the list is changed in place and the map
// must stay where it is; the base class forbids copying.
FeatureMapMove::FeatureMapMove() : m_keyframe_select(&m_incremental_list) {}

FeatureMapMove::~FeatureMapMove() = default;

// The map's own focal and principal switches override those in the nested update parameter. The
// same adjusted copy goes to the point update and to the key-frame selection, so both estimate
// with the same settings; m_parameter keeps p as it was given.
void FeatureMapMove::SetParameter(const Parameter& p) {
  m_parameter = p;
  UpdateFPoint3DParameter u = p.m_update_parameter;
  u.m_estimate_focal = p.m_estimate_focal;
  u.m_estimate_principal = p.m_estimate_principal;
  m_update_parameter = u;
  m_update_fpoint3d.SetParameter(u);
  KeyFrameSelect::Parameter k = p.m_keyframe_parameter;
  k.m_focal_prior = p.m_prior_focal_35mm;
  k.m_update_parameter = u;
  m_keyframe_select.SetParameter(k);
}

// Gives the deviation the outlier detector works with, whichever way its threshold is stated. An
// empty handle or another kind of detector fails the cast and yields the fallback 0.3.
double FeatureMapMove::GetMaxStdDev(const SharedPtr<OutlierDetector>& detector) {
  const auto* sampler = dynamic_cast<const RandSampling*>(detector.Get());
  if (!sampler) {
    Notify(2, "FeatureMapMove::GetMaxStdDev: unknwon outlier detector");
    return 0.3;
  }
  const RandSampling::Parameter& p = sampler->GetParameter();
  switch (p.m_threshold_mode) {
    case 0: {
      const SharedPtr<SampleCalculator>& calculator = sampler->GetSampleCalculator();
      // Without a calculator the sampler cannot run; its threshold then stands alone.
      const double factor = calculator ? calculator->GetThresholdFactor() : 1.0;
      // Undoes the calculator's scaling of the threshold: a threshold of 6 with a factor of 4
      // gives 6 / 2 = 3. A factor of zero or less has no usable root to divide by and falls back
      // to 0.3.
      return factor > 0.0 ? p.m_threshold / std::sqrt(factor) : 0.3;
    }
    case 1:
    case 2:
      // These two modes state the deviation itself, so nothing has to be converted.
      return p.m_sigma;
    default:
      return 0.3;
  }
}

void FeatureMapMove::SetCovarianceMatrices(const std::vector<SharedPtr<FeatureImage>>& images,
                                           double sigma) {
  // With one or two images all of them are covered, from three on just the newest: 2 images give
  // indices 0 and 1, 5 images give index 4. As the stage runs per frame, the older ones had their
  // turn in earlier calls.
  const size_t first = images.size() > 2 ? images.size() - 1 : 0;
  // The same variance on both axes and no covariance between them: a sigma of 0.3 gives 0.09, 0,
  // 0.09.
  const float variance = float(sigma * sigma);
  for (size_t i = first; i < images.size(); ++i) {
    if (!images[i]) continue;
    bool reached_end = true;
    for (const SharedPtr<FeaturePoint2D>& f : images[i]->GetFPoints2D()) {
      if (!f) continue;
      // The first feature that carries a covariance ends the walk over this image; the log line
      // below appears only when none did.
      if (f->GetFlags() & FP2D_FLAG_COVARIANCE) {
        reached_end = false;
        break;
      }
      f->SetCoVariance(variance, 0.0f, variance);
    }
    if (reached_end) {
      Notify(5,
             "FeatureMapMove::SetCovarianceMatrices: FP2D have no covariance matrix assigned. "
             "Using settings from the random sampling options");
    }
  }
}

void FeatureMapMove::LendToSphere() {
  LendComponentsToSphere();
  // This map matched the frames; the embedded one works on the same list.
  m_fmap_sphere.SetImageList(m_fimage_list);
}

// The handles are shared, not cloned: both maps then work with the same detector, estimator and
// correlator. A component set on this map later reaches the embedded one only when it is lent
// again.
void FeatureMapMove::LendComponentsToSphere() {
  m_fmap_sphere.SetOutlierDetector(m_outlier_detector);
  m_fmap_sphere.SetCameraEstimator(m_estimator);
  m_fmap_sphere.SetCorrelatorTemplate(m_correlator_template);
  m_fmap_sphere.SetGuidedMatcher(m_guided_matcher);
  m_fmap_sphere.SetObserver(m_observer);
  m_fmap_sphere.SetManager(m_manager);
  m_fmap_sphere.SetTrackingMasks(m_masks);
  m_fmap_sphere.SetFrameRate(m_frame_rate);
}

// Copies the handles, so both maps share the point objects and each point keeps its index. The
// write lock keeps the viewer from reading the list while it is replaced.
void FeatureMapMove::TakeSpherePoints() {
  m_fpoint3d_lock.LockWrite();
  m_fpoint3d_list = m_fmap_sphere.GetFPoint3DList();
  m_fpoint3d_lock.UnlockWrite();
}

bool FeatureMapMove::Init(SharedPtr<FeatureImage>& first) {
  // The result flags are cleared before the branch, so neither kind of solve starts with the
  // verdict of the last one.
  m_rotation_only_result = false;
  m_rotation_misfit = false;
  m_turn_drifts = false;
  if (m_free_move == 0) {
    // This map keeps the frames (its Match appends to them), the embedded one solves.
    FeatureMap::Init(first);
    return OnSphere([&](FeatureMapSphere& sphere) { return sphere.Init(first); });
  }
  FeatureMap::Init(first);
  // The frame may still carry points from an earlier reconstruction. Left in place, they would be
  // taken for known points by the next resectioning, since a feature that has a point does not
  // inherit a new one.
  for (const SharedPtr<FeatureImage>& image : m_fimage_list) clear_freemove_links(image);
  m_max_std_dev = GetMaxStdDev(m_outlier_detector);
  const auto* sampler = dynamic_cast<const RandSampling*>(m_outlier_detector.Get());
  // True only when the sampler states its deviation directly; in mode 0 the deviation is derived
  // from a threshold.
  m_deviation_stated = sampler != nullptr && (sampler->GetParameter().m_threshold_mode == 1 ||
                                              sampler->GetParameter().m_threshold_mode == 2);
  // The key-frame pairs' models are told apart by how far the tracks lie from them, which
  // grows with the frame as every pixel limit does: at the tracker's deviation alone a
  // 1920 x 1080 pan's pairs looked like parallax, and the pan was solved as free motion.
  m_keyframe_select.SetMaxStdDev(PixelLimit(kReferenceStdDev));
  m_update_fpoint3d.SetMaxStdDev(m_max_std_dev);
  Notify(4, "***** FeatureMapMove::Init() set maximal standard deviation=%f", m_max_std_dev);
  m_incremental_list.clear();
  m_keyframe_select.Reset();
  increm_bun_state = eInitialisation;
  m_key1 = m_key2 = m_rotation_end = 0;
  m_fill_keyframe_gap = false;
  ClearPathMeasures();
  m_first_3d_index = adaptiv_skip_frames_counter = 0;
  return true;
}

// Expects Match to have appended the newest frame already, because it works on the last two of the
// list. It marks the supported links, updates the 3D points if that mode is chosen, and then
// restores the links of manual features. A failed precondition returns false before any link is
// changed.
bool FeatureMapMove::OutlierElimination() {
  if (m_free_move == 0) {
    return OnSphere([](FeatureMapSphere& sphere) { return sphere.OutlierElimination(); });
  }
  if (!m_outlier_detector) {
    Notify(2, "FeatureMapMove::OutlierElimination: outlier detector not set");
    return false;
  }
  if (!m_estimator) {
    Notify(2, "FeatureMapMove::OutlierElimination: estimator not set");
    return false;
  }
  Notify(4, "***** FeatureMapMove::OutlierElimination: **********");
  if (m_fimage_list.size() < 2) {
    Notify(2, "FeatureMapMove::OutlierElimination: no. of images %d < 2",
           int(m_fimage_list.size()));
    return false;
  }
  const SharedPtr<FeatureImage> cur = m_fimage_list.back();
  const SharedPtr<FeatureImage>& prev = m_fimage_list[m_fimage_list.size() - 2];
  if (!cur || !prev) {
    Notify(2, "FeatureMapMove::OutlierElimination: image is null");
    return false;
  }
  const int linked = cur->CountCorrespondences(true);
  // With 6 links the stage gives up and the frame keeps its links as Match left them; with 7 it
  // goes on.
  if (linked < 7) {
    Notify(2, "FeatureMapMove::OutlierElimination: image %d: no. of correspondences %d < 7",
           cur->GetImageIndex(), linked);
    return false;
  }
  // Done ahead of the detector and the point update, so the newest features have a covariance by
  // the time those run.
  SetCovarianceMatrices(m_fimage_list, m_max_std_dev);

  Notify(4, "FeatureMapMove::OutlierElimination: ***** OUTLIER DETECTION **********");
  m_outlier_detector->SetCurrentCamera(*prev);
  m_outlier_detector->SetCorrespondences(cur->GetFPoints2D(), true);
  // Sets the FCORR_SUPPORT_TRUE marks that the point update and the manual override below depend
  // on.
  m_outlier_detector->Run(FCORR_SUPPORT_TRUE);
  // Both counts are the detector's own. Manual links restored further down do not change them:
  // with 90 supported and 10 unsupported, of which 2 are manual, the statistics stay 90 and 10
  // although 92 links end up supported.
  cur->SetStatistic(0, m_outlier_detector->m_num_supported);
  cur->SetStatistic(1, m_outlier_detector->m_num_unsupported);

  Notify(4, "***** FeatureMapMove::OutlierElimination: **** GUIDED MATCHING **********");
  RunGuidedMatcher(1);

  if (m_parameter.m_point_update_mode == 2) {
    // The points are triangulated from the camera the matcher worked with. An image never
    // matched has no such camera and keeps its own.
    if (const PerspectiveCamera* match = cur->GetMatchCamera()) cur->CopyFrom(*match, false);
    // The update gets the point list together with its lock, because the list may change only
    // under the write side while the viewer reads it. It runs before the manual override, so links
    // restored there are not part of this update.
    m_update_fpoint3d.Update3DFPMaximumLikelihood(
        FeatureCorrespondenceIterator(cur.Get(), FCORR_SUPPORT_TRUE, true), m_fimage_list,
        m_fpoint3d_list, &m_fpoint3d_lock, nullptr, 4, true, true);
  }

  // A feature the user placed keeps its track whatever the detector decided.
  int manual = 0, overwritten = 0;
  for (const SharedPtr<FeaturePoint2D>& f : cur->GetFPoints2D()) {
    if (!f || !(f->GetFlags() & FP2D_FLAG_MANUAL)) continue;
    ++manual;
    const SharedPtr<FeatureCorrespondence>& link = f->GetPredecessor();
    // Only the link to the previous frame is looked at. A manual feature that starts its track
    // here has none and is merely counted.
    if (link && !(link->GetFlags() & FCORR_SUPPORT_TRUE)) {
      link->SetFlags(link->GetFlags() | FCORR_SUPPORT_TRUE);
      ++overwritten;
    }
  }
  if (overwritten > 0) {
    Notify(4,
           "FeatureMapMove::OutlierElimination: overwrite support (FCORR_SUPPORT_TRUE) for %d of "
           "%d manual feature points",
           overwritten, manual);
  }
  Notify(4, "FeatureMapMove::OutlierElimination: stores %d fimages", int(m_fimage_list.size()));
  if (m_observer) m_observer->UpdateVisualisation(2, cur->GetImageIndex());
  return true;
}

// Replaces whatever keys held. After Init both entries are 0 until a pair has been chosen.
void FeatureMapMove::GetKeyFramePair(std::vector<int>& keys) const {
  keys = {m_key1, m_key2};
}

// Copies handles, so the frames themselves are shared with the caller. The list object stays the
// same one, which is what the key-frame selection points to.
int FeatureMapMove::SetIncrementalList(const std::vector<SharedPtr<FeatureImage>>& images) {
  m_incremental_list = images;
  return int(m_incremental_list.size());
}

// Tests the links that have a 3D point against a projection matrix found by random sampling, and
// detaches the points that do not fit. It returns the number of links tested, while the inliers go
// to out: 40 links with 31 inliers return 40 and leave 31 features. Zero means it did not run, and
// out is then untouched.
int FeatureMapMove::ProjectionOutlierDetection(const SharedPtr<FeatureImage>& image,
                                               FeatureImage* neighbour, FeatureList* out,
                                               bool direction) {
  if (m_fimage_list.size() < 2) {
    Notify(2, "FeatureMapMove::ProjectionOutlierDetection: num images < 2");
    return 0;
  }
  if (!out) {
    Notify(2, "FeatureMapMove::ProjectionOutlierDetection: list for supported features NULL");
    return 0;
  }
  if (!image || !neighbour) {
    Notify(2, "FeatureMapMove::ProjectionOutlierDetection: image is Null");
    return 0;
  }
  CorrList list;
  generate_fcorr_list_with_3dfp(image.Get(), list, direction);
  Notify(5, "FeatureMapMove::ProjectionOutlierDetection: frame %ld, no. of 3D points %ld",
         long(image->GetImageIndex()), long(list.size()));
  // The neighbour's camera is the starting value for the sampling. It is copied before the count
  // is checked, so the image holds it even when there are too few points.
  image->CopyFrom(*neighbour, true);
  // A projection matrix has 11 degrees of freedom and a point gives two equations, so five points
  // (10) fall short and six (12) are enough.
  if (list.size() < 6) {
    Notify(2,
           "FeatureMapMove::ProjectionOutlierDetection: incremental bundle adjustment to "
           "increasing frame %d, no. of 3D points %d < 6",
           image->GetImageIndex(), int(list.size()));
    return 0;
  }

  Notify(4, "FeatureMapMove::ProjectionOutlierDetection: RANSAC projection matrix");
  auto calculator = SharedPtr<SampleCalculatorProjMatrix>::Make();
  calculator->SetInitCamera(*image);
  calculator->SetCurrentCamera(*image);
  RandSampling sampler;
  sampler.SetSampleCalculator(calculator);
  RandSampling::Parameter p;
  p.m_scoring = 1;
  p.m_ratio = 0.95;
  p.m_max_searchs = 1000;
  p.m_min_searchs = 900;
  p.m_threshold_mode = 1;
  // Mode 1 reads m_sigma as the deviation itself. Three times the map's value is allowed here: 0.3
  // becomes 0.9.
  p.m_sigma = 3.0 * m_max_std_dev;
  sampler.SetParameter(p);
  sampler.SetCurrentCamera(*image);
  // The calculator measures a link's later feature; walking backwards the image's own
  // feature is the earlier one, so the sampler gets reversed copies and its marks are
  // carried back.
  CorrList sampled;
  if (direction) {
    sampled = list;
  } else {
    for (const SharedPtr<FeatureCorrespondence>& c : list) {
      auto copy = SharedPtr<FeatureCorrespondence>::Make(c->GetSecond(), c->GetFirst());
      copy->SetFlags(c->GetFlags());
      // One copy is pushed per link, in order; the carry-back below pairs sampled[i] with list[i]
      // and relies on it.
      sampled.push_back(copy);
    }
  }
  sampler.SetCorrespondences(sampled);
  sampler.Run(FCORR_SUPPORT_FREEMOVE);
  if (!direction) {
    for (size_t i = 0; i < list.size(); ++i) {
      const uint32_t mark = sampled[i]->GetFlags() & FCORR_SUPPORT_FREEMOVE;
      // The old mark is cleared before the new one is merged in, so a link the sampler now rejects
      // does not keep a mark from an earlier run.
      list[i]->SetFlags((list[i]->GetFlags() & ~uint32_t(FCORR_SUPPORT_FREEMOVE)) | mark);
    }
  }
  image->SetStatistic(4, sampler.m_num_supported);
  image->SetStatistic(5, sampler.m_num_unsupported);

  out->clear();
  // Spread of the inliers over a 4 x 4 grid, for the log only.
  int grid[4][4] = {};
  long counted = 0;
  const double width = image->GetWidth(), height = image->GetHeight();
  // Walks every supported link, not just the tested ones. An inlier goes to out, a rejected link
  // with a valid point loses its support, and a link without a point stays supported because
  // nothing was tested on it.
  FeatureCorrespondenceIterator it(image.Get(), FCORR_SUPPORT_TRUE, direction);
  for (SharedPtr<FeatureCorrespondence> c = it.Next(); c; c = it.Next()) {
    ++counted;
    const SharedPtr<FeaturePoint2D>& own = OwnEnd(*c, direction);
    if (!own) continue;
    if (c->GetFlags() & FCORR_SUPPORT_FREEMOVE) {
      if (!HasValidPoint(*own)) continue;
      out->push_back(own);
      if (width > 0 && height > 0) {
        // In a 1920 x 1080 frame a feature at (1000, 300) falls in column 2, row 1. One at x =
        // 1920 would be column 4, so the range is checked before the grid is indexed.
        const double col = std::floor(own->x * 4.0 / width);
        const double row = std::floor(own->y * 4.0 / height);
        if (col >= 0 && col < 4 && row >= 0 && row < 4) ++grid[int(row)][int(col)];
      }
    } else {
      if (HasValidPoint(*own)) {
        // Dropping FCORR_SUPPORT_TRUE as well cuts the track at this link, so later walks over
        // supported links no longer pass a point across it.
        c->SetFlags(c->GetFlags() & ~uint32_t(FCORR_SUPPORT_FREEMOVE | FCORR_SUPPORT_TRUE));
      }
      // Only this image's feature lets go of the point; the point stays in the map and on the
      // features of other frames.
      own->SetFPoint3D(nullptr);
    }
  }
  int reg_counter = 0;
  for (const auto& row : grid) {
    // Counts the cells with at least 3 inliers, so the figure runs from 0 to 16.
    for (int n : row) reg_counter += n > 2;
  }
  Notify(5,
         "FeatureMapMove::ProjectionOutlierDetection: reg_counter=%d, subrec.size()=%d corrs %ld",
         reg_counter, int(out->size()), counted);
  return int(list.size());
}

// Solves the camera of one image from 3D points its neighbour already has: take the neighbour's
// camera, inherit points, drop outliers, then optimise over the inliers. With guided resectioning
// it goes on to join broken tracks and optimises again. It returns false for a null image or fewer
// than 6 points. True means the steps were run; an optimiser that fails or throws a text is only
// logged.
bool FeatureMapMove::CameraResectioning(const SharedPtr<FeatureImage>& image,
                                        FeatureImage* neighbour, bool estimate_projective,
                                        bool direction) {
  if (!image) {
    Notify(4, "FeatureMapMove::CameraResectioning: image is Null");
    return false;
  }
  const int index = image->GetImageIndex();
  Notify(4, "FeatureMapMove::CameraResectioning: image %ld", long(index));
  if (neighbour) image->CopyFrom(*neighbour, true);
  // This list serves the count only. ProjectionOutlierDetection builds its own and finds the same
  // links, as the points have been handed over by then.
  CorrList list;
  generate_fcorr_list_with_3dfp(image.Get(), list, direction);
  if (list.size() < 6) {
    Notify(2,
           "FeatureMapMove::CameraResectioning: incremental bundle adjustment to increasing "
           "frame no. of 3D points %d < 6",
           int(list.size()));
    return false;
  }
  Notify(4, "FeatureMapMove::CameraResectioning: image %ld, RANSAC projection matrix", long(index));
  FeatureList features;
  const int m = ProjectionOutlierDetection(image, neighbour, &features, direction);
  Notify(4, "FeatureMapMove::CameraResectioning: begin resectioning for image %d, %s", index,
         direction ? "forward" : "reverse");
  Notify(5, "FeatureMapMove::CameraResectioning: resectioning uses %d 2D features of %d 3D FPs",
         int(features.size()), m);

  // Another round follows only if the last one merged a track. A merged feature gains a
  // predecessor and is no longer a candidate, so the rounds are limited by the number of unlinked
  // features.
  for (;;) {
    try {
      bool ok;
      if (estimate_projective) {
        CameraEstimatorPMatKnownFPoint3D estimator;
        ok = estimator.Optimize(image.Get(), features);
      } else {
        CameraEstimatorKnownFPoint3D estimator;
        // The mask restricts the estimate to the pose; the other camera values stay as copied from
        // the neighbour.
        const uint32_t mask = kCamPose;
        ok = estimator.Optimize(image.Get(), features, &mask);
      }
      if (ok) {
        Notify(4, "FeatureMapMove::CameraResectioning: resectioning of camera %d succeed", index);
      } else {
        Notify(2, "FeatureMapMove::CameraResectioning: resectioning of camera %d failed", index);
      }
    } catch (const char* message) {
      Notify(2,
             "FeatureMapMove::CameraResectioning: resectioning of camera %d failed with message "
             "\"%s\"",
             index, message);
    }
    if (!m_parameter.m_guided_resectioning) return true;

    Notify(4, "FeatureMapMove::CameraResectioning GUIDED RESECTIONING MATCHING");
    FeatureImage* prev = nullptr;
    for (const SharedPtr<FeatureImage>& candidate : m_fimage_list) {
      // Looked up by image index, not by list position or direction: a reverse pass also joins
      // tracks with the frame before this one. Without such a frame there is nothing to join and
      // the work is done.
      if (candidate && candidate->GetImageIndex() == index - 1) {
        prev = candidate.Get();
        break;
      }
    }
    if (!prev) return true;
    int ended = 0, started = 0, merged = 0;
    const double limit = m_parameter.m_guided_resectioning_dist;
    for (const SharedPtr<FeaturePoint2D>& f : image->GetFPoints2D()) {
      // Candidates are tracks that start in this image and have no point yet. Their partners,
      // below, are tracks that end in the previous frame and do have one.
      if (!f || f->GetPredecessor() || f->GetFPoint3D()) continue;
      const bool first_started = started == 0;
      ++started;
      for (const SharedPtr<FeaturePoint2D>& g : prev->GetFPoints2D()) {
        if (!g || g->GetSuccessor() || !g->GetFPoint3D()) continue;
        // Counted during the first candidate's walk only; otherwise an ended track would be
        // counted again for each started one.
        if (first_started) ++ended;
        double x, y, depth;
        if (!image->ProjectPoint(*g->GetFPoint3D(), x, y, depth, true)) {
          continue;
        }
        // The partner's 3D point, projected with the camera just solved, must land closer than the
        // limit. With a limit of 2, an offset of (1, 1.5) is 1.80 and merges, (1.5, 1.5) is 2.12
        // and does not. The first partner that fits is taken, not the nearest.
        if (std::hypot(x - f->x, y - f->y) >= limit) continue;
        f->SetFPoint3D(g->GetFPoint3D());
        auto link = SharedPtr<FeatureCorrespondence>::Make(g, f);
        // Both marks are set at once, so the new link counts as an inlier and later walks pass the
        // point along it.
        link->SetFlags(FCORR_SUPPORT_TRUE | FCORR_SUPPORT_FREEMOVE);
        // Both ends must know the link: the successor keeps g from being joined twice, the
        // predecessor takes f out of the next round.
        g->SetSuccessor(link);
        f->SetPredecessor(link);
        features.push_back(f);
        ++merged;
        break;
      }
    }
    Notify(4,
           "FeatureMapMove::CameraResectioning: guided resectioning: frame %ld, %d feature "
           "tracks ended, %d tracks started, %d tracks merged",
           long(index), ended, started, merged);
    if (merged == 0) return true;
  }
}

namespace {

// The log texts of one of the two resection entry points.
struct ResectionTexts {
  // Takes the list position as %d. The other three take image indices as %ld, two of them in
  // images; a changed text must keep these conversions.
  const char* no_image;
  const char* image;
  const char* no_neighbour;
  const char* images;
};

// The texts are the fixed ones of the direction, picked at run time: the compiler cannot
// match them to the arguments.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
bool ResectFromNeighbour(FeatureMapMove& map, const FeatureMap::ImageList& list, int p,
                         bool estimate_projective, bool forward, const ResectionTexts& texts) {
  // p is a position in the list, not an image index.
  if (p < 0 || p >= int(list.size()) || !list[p]) {
    Notify(2, texts.no_image, p);
    return false;
  }
  const SharedPtr<FeatureImage>& image = list[p];
  Notify(5, texts.image, long(image->GetImageIndex()));
  // The neighbour is the frame solved just before in the chosen direction. In a list of 10,
  // forward at 0 gives -1 and reverse at 9 gives 10; both have no neighbour and return false.
  const int q = forward ? p - 1 : p + 1;
  if (q < 0 || q >= int(list.size()) || !list[q]) {
    Notify(5, texts.no_neighbour, long(image->GetImageIndex()));
    return false;
  }
  Notify(5, texts.images, long(image->GetImageIndex()), long(list[q]->GetImageIndex()));
  return map.CameraResectioning(image, list[q].Get(), estimate_projective, forward);
}
#pragma GCC diagnostic pop

}  // namespace

// Takes camera and points from position p - 1, so a forward pass has to go through the positions
// in rising order.
bool FeatureMapMove::ForwardCameraResectioning(int p, bool estimate_projective) {
  static const ResectionTexts kTexts = {
      "FeatureMapMove::ForwardCameraResectioning: no image at position %d",
      "FeatureMapMove::ForwardCameraResectioning: image %ld",
      "FeatureMapMove::ForwardCameraResectioning: try to access image before %ld",
      "FeatureMapMove::ForwardCameraResectioning: images %ld %ld"};
  return ResectFromNeighbour(*this, m_fimage_list, p, estimate_projective, true, kTexts);
}

// The mirror of the forward case: position p + 1 must be solved first, so the positions run
// downwards.
bool FeatureMapMove::ReverseCameraResectioning(int p, bool estimate_projective) {
  static const ResectionTexts kTexts = {
      "FeatureMapMove::ReverseCameraResectioning: no image at position %d",
      "FeatureMapMove::ReverseCameraResectioning: image %ld",
      "FeatureMapMove::ReverseCameraResectioning: try to access image after %ld",
      "FeatureMapMove::ReverseCameraResectioning: images %ld %ld"};
  return ResectFromNeighbour(*this, m_fimage_list, p, estimate_projective, false, kTexts);
}

// Picks how many of the newest frames to adjust from m_ba_limit and runs the adjuster on them. It
// returns true whether the adjustment ran, was skipped or failed, so a failure does not stop the
// tracking run.
bool FeatureMapMove::BundleAdjust() {
  Notify(4, "FeatureMapMove::BundleAdjust: begin incremental bundle adjustment");
  // A copy, because the adaptive case cuts frames off the front and m_incremental_list has to stay
  // whole.
  std::vector<SharedPtr<FeatureImage>> w = m_incremental_list;
  const long s = long(w.size());
  long count = 0;
  bool skip = false;
  switch (m_parameter.m_ba_limit) {
    case eOnlyFinal:
    case eNever:
      skip = true;
      break;
    case eAdaptivLimit:
      if (s <= m_first_3d_index) {
        skip = true;
        break;
      }
      count = s - m_first_3d_index;
      if (count < 2) {
        skip = true;
        break;
      }
      {
        // Keeps the newest count frames: with 45 frames and m_first_3d_index at 20, the last 25
        // remain.
        if (count < s) w.erase(w.begin(), w.end() - count);
        // floor(count * 0.1) equals count / 10 for every realistic count.
        const int skip_length = int(count / 10);
        Notify(5,
               "FeatureMapMove::BundleAdjust: eAdaptivLimit: tmp_incre_list.size=%ld, "
               "ba_size=%ld, skip_length=%d, adaptiv_skip_frames_counter=%d\n",
               long(w.size()), count, skip_length, adaptiv_skip_frames_counter);
        // Longer windows are adjusted less often. For a count of 25, skip_length is 2: two calls
        // are skipped while the counter goes to 1 and 2, the third resets it and runs. Below 10
        // frames every call runs. The counter lives on between calls and Init sets it back to 0.
        if (skip_length >= 1 && adaptiv_skip_frames_counter < skip_length) {
          ++adaptiv_skip_frames_counter;
          skip = true;
        } else {
          adaptiv_skip_frames_counter = 0;
        }
      }
      break;
    case eManualLimit:
      count = m_parameter.m_ba_window;
      break;
    case eMinimalLimit:
      count = LastLongestNewChain();
      // A count of 0 is what the unlimited case hands to the adjuster, so an empty chain has to be
      // skipped here rather than passed on.
      if (count == 0) skip = true;
      break;
    default:  // eUnlimited: every image
      break;
  }
  if (skip) {
    Notify(4, "FeatureMapMove::BundleAdjust: incremental bundle adjust skipped");
    return true;
  }
  if (!m_bundle_adjuster) {
    Notify(2, "FeatureMapMove::BundleAdjust: no bundle adjuster chosen");
    return true;
  }
  try {
    if (m_bundle_adjuster->Run(w, unsigned(count < 0 ? 0 : count))) {
      Notify(4, "FeatureMapMove::BundleAdjust: incremental bundle adjust succeeded");
    } else {
      Notify(4, "FeatureMapMove::BundleAdjust: incremental bundle adjust failed");
    }
  } catch (unsigned iteration) {
    Notify(4, "FeatureMapMove::BundleAdjust: stopped bundle adjust at iteration %d",
           int(iteration));
    // A stopped adjustment reports its iteration by throwing. The int case needs its own handler,
    // since a catch clause does no conversion between integer types.
    Notify(4, "FeatureMapMove::BundleAdjust: incremental bundle adjust failed");
  } catch (int iteration) {
    Notify(4, "FeatureMapMove::BundleAdjust: stopped bundle adjust at iteration %d", iteration);
    Notify(4, "FeatureMapMove::BundleAdjust: incremental bundle adjust failed");
  }
  return true;
}

// Thins the point cloud once more than 5000 points are valid: 5000 are left alone, 5001 are cut to
// the chosen subset of at most n plus the protected points. The frames come from the map's own
// list, not from the argument. Points are flagged removed rather than erased, so an index remains
// the position in the list.
void FeatureMapMove::LimitNumFPoint3D(const std::vector<SharedPtr<FeatureImage>>&, int n) {
  const unsigned c = CountValidFPoint3D();
  if (c <= 5000) {
    Notify(5, "FeatureMapMove::LimitNumFPoint3D: no. 3D points already %d", int(c));
    return;
  }
  PointList subset;
  SelectFPoint3DSubset(m_fimage_list, m_fpoint3d_list, subset, n);
  for (const SharedPtr<FeaturePoint3D>& point : subset) {
    // The selection clears this mark before it returns, so the chosen points are marked again for
    // the pass below.
    if (point) point->SetFlags(FP3D_FLAG_TEMP_MARK);
  }
  // Protected points are the user's: never thinned out.
  for (const SharedPtr<FeaturePoint3D>& point : m_fpoint3d_list) {
    if (point && !(point->GetFlags() & (FP3D_FLAG_TEMP_MARK | FP3D_FLAG_PROTECTED))) {
      point->SetFlags(FP3D_FLAG_REMOVED);
    }
  }
  // The mark has to be gone afterwards, because the next subset selection uses the same bit.
  for (const SharedPtr<FeaturePoint3D>& point : subset) {
    if (point) point->ClearFlags(FP3D_FLAG_TEMP_MARK);
  }
}
