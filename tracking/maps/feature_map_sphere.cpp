/*
 * Recovers the cameras of an image sequence taken from a turning viewpoint, with tracked features
 * placed as directions on a sphere. For a newly added image, OutlierElimination flags the links
 * that fit a rotation, and CameraEstimation then reads those flags to attach 3D points and solve
 * the camera against the previous image. With focal estimation on, the per-image solve is put off
 * to FinalEstimation, which picks a key frame, estimates the intrinsics from it and walks through
 * all images again. Refinement is a further sparse bundle adjustment over the same image and point
 * lists. The steps share the image list, the 3D point list, the key frames and m_rmse, while
 * m_unrefined records whether that error still comes from the final estimation.
 */
#include "tracking/maps/feature_map_sphere.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "features/feature_correlator_syn.h"
#include "features/feature_correspondence_iterator.h"
#include "foundation/camera/camera_geometry.h"
#include "foundation/runtime/notify.h"
#include "foundation/tracks/feature_correspondence.h"
#include "foundation/tracks/feature_flags.h"
#include "foundation/tracks/feature_mapper.h"
#include "geometry/rand_sampling.h"
#include "geometry/sample_calculator_fmatrix.h"
#include "optimise/bundle_adjuster_interleave.h"
#include "optimise/bundle_adjuster_sparse.h"
#include "optimise/camera_estimator_ptrz.h"
#include "optimise/camera_estimator_rad_dist_known_fpoint3d.h"
#include "optimise/camera_parameter_mask.h"
#include "optimise/estimator_hmatrix.h"
#include "optimise/optimizer_sparse_lm.h"

namespace {

// Degrees per radian, 180/pi. It is applied only when angles are printed; the angles themselves
// stay in radians, so a pan of 1.5708 prints as 90.
constexpr double kDeg = 57.29577951308232;

const char* YesNo(bool b) {
  return b ? "true" : "false";
}

void PrintStars() {
  // The temporary string lives until the end of the full expression, so the pointer from c_str()
  // stays valid for the whole call.
  Notify(3, "%s", std::string(54, '*').c_str());
}

}  // namespace

FeatureMapSphere::FeatureMapSphere() {
  Clear();
}

FeatureMapSphere::~FeatureMapSphere() = default;

// Drops the images and points through the base class and then the state this class adds. m_rmse is
// left alone, so the last error can still be read afterwards; Clear resets that as well.
void FeatureMapSphere::ResetSphere() {
  Reset();
  m_keyframes.clear();
  m_max_displacement = 0.0;
  m_unrefined = false;
}

void FeatureMapSphere::Clear() {
  ResetSphere();
  // A huge value stands for "nothing measured yet", so a real RMSE compares as better.
  m_rmse = 1e16;
}

bool FeatureMapSphere::Init(SharedPtr<FeatureImage>& image) {
  // A new run never starts from the key frames of an earlier one.
  m_keyframes.clear();
  // The maximum has to restart together with the key frame list: SearchKeyFrame only accepts an
  // image that exceeds it, so a value left from an earlier run would shut out the new images.
  m_max_displacement = 0.0;
  m_unrefined = false;
  return FeatureMap::Init(image);
}

// Finds the neighbour by pointer identity in list order, not by image index. The search starts at
// the second entry, so the first image, an unknown image and null in a list without empty entries
// all give nullptr, which callers must check.
FeatureImage* FeatureMapSphere::PreviousImage(const FeatureImage* image) const {
  for (size_t i = 1; i < m_fimage_list.size(); ++i) {
    if (m_fimage_list[i].Get() == image) return m_fimage_list[i - 1].Get();
  }
  return nullptr;
}

int FeatureMapSphere::IndexOf(const FeatureImage* image) const {
  return image ? image->GetImageIndex() : -1;
}

// Judges the links between the last two images. The first pass looks for links that fit a
// rotation; the optional second pass swaps in a fundamental matrix model to find those that fit
// free movement. Returns false only when there are too few images or no detector; a second pass
// that cannot run still counts as success, because the rotation flags are already set.
bool FeatureMapSphere::OutlierElimination() {
  const int n = static_cast<int>(m_fimage_list.size());
  if (n < 2) {
    Notify(2, "FeatureMapSphere::OutlierElimination: no. of images %d < 2", n);
    return false;
  }
  if (!m_outlier_detector) {
    Notify(2, "FeatureMapSphere::OutlierElimination: no outlier detector has been set");
    return false;
  }
  FeatureImage* prev = m_fimage_list[size_t(n) - 2].Get();
  SharedPtr<FeatureImage> cur = m_fimage_list.back();
  OutlierDetector& det = *m_outlier_detector;
  // The detector needs both the camera of the earlier image and the links of the current one
  // before Run. The links hang on the current image's features as predecessors.
  det.SetCurrentCamera(*prev);
  det.SetCorrespondences(cur->GetFPoints2D(), true);
  det.Run(FCORR_SUPPORT_TRUE | FCORR_SUPPORT_ROTATION);
  // These counts are taken right after the rotation pass, before guided matching, the manual
  // overrides and the second pass, so they describe the detector's own verdict.
  cur->SetStatistic(2, det.m_num_supported);
  cur->SetStatistic(3, det.m_num_unsupported);
  if (RunGuidedMatcher(FCORR_SUPPORT_TRUE | FCORR_SUPPORT_ROTATION)) {
    Notify(4, "FeatureMapSphere::OutlierElimination: guided matching succeed");
  }

  // Tracks the user placed by hand are kept whatever the model says.
  long manual = 0, overwrites = 0;
  for (const SharedPtr<FeaturePoint2D>& f : cur->GetFPoints2D()) {
    if (!f || !f->TestFlags(FP2D_FLAG_MANUAL)) continue;
    ++manual;
    const SharedPtr<FeatureCorrespondence>& link = f->GetPredecessor();
    // Only the rotation bit is added and the other flags stay. Without that bit, Update3DLinks and
    // EstimateCamera, which select links by flag, could pass over a track the user placed.
    if (link && !(link->GetFlags() & FCORR_SUPPORT_ROTATION)) {
      link->SetFlags(link->GetFlags() | FCORR_SUPPORT_ROTATION);
      ++overwrites;
    }
  }
  if (overwrites > 0) {
    Notify(4,
           "FeatureMapSphere::OutlierEstimation: overwrite support \"rotation\" for %ld of %ld "
           "manual feature points",
           overwrites, manual);
  }
  if (!m_parameter.m_fmatrix_pass) return true;

  // Only the sampling detector can exchange its model, so any other detector type ends here with
  // the result of the rotation pass.
  auto* ransac = dynamic_cast<RandSampling*>(&det);
  if (!ransac) {
    Notify(2, "FeatureMapSphere::OutlierElimination: no ransac outlier detector!");
    return true;
  }
  // The detector is shared and outlives this call, so its own calculator is held here and put back
  // by the guard below. The guard keeps a reference to this variable, which must therefore be
  // declared before it: locals are destroyed in reverse order, so the calculator is restored while
  // this pointer is still alive.
  SharedPtr<SampleCalculator> kept = ransac->GetSampleCalculator();
  ransac->SetSampleCalculator(SharedPtr<SampleCalculatorFMatrix>::Make());
  struct Restore {
    RandSampling* r;
    SharedPtr<SampleCalculator>& c;
    ~Restore() { r->SetSampleCalculator(c); }
  } restore{ransac, kept};
  // The initial camera was known to the replaced calculator, so it is handed on to the new one
  // after the swap. The current camera and the correspondences are set again for the same reason.
  if (kept) ransac->SetInitCamera(kept->GetInitCamera());
  ransac->SetCurrentCamera(*prev);
  ransac->SetCorrespondences(cur->GetFPoints2D(), true);
  ransac->Run(FCORR_SUPPORT_FREEMOVE);
  if (RunGuidedMatcher(FCORR_SUPPORT_FREEMOVE)) {
    Notify(4, "FeatureMapSphere::OutlierElimination: guided matching succeed");
  }
  return true;
}

// Attaches 3D points to the new image first, then solves its camera, since the links must exist
// before anything relies on them. The observer is told between the two steps.
bool FeatureMapSphere::CameraEstimation() {
  Notify(5, "FeatureMapSphere::CameraEstimation:");
  const int n = static_cast<int>(m_fimage_list.size());
  if (n < 2) {
    Notify(2, "FeatureMapSphere::CameraEstimation: no. of images %d < 2", n);
    return false;
  }
  SharedPtr<FeatureImage> cur = GetCurrentFImage();
  Update3DLinks(cur);
  if (m_observer && cur) {
    cur->ClearFlags(FIMAGE_FLAG_NOT_PROCESSED);
    m_observer->UpdateVisualisation(3, cur->GetImageIndex());
  }
  // With an unknown focal length the camera is not solved here. FinalEstimation first estimates
  // the intrinsics from a key frame and then calls EstimateCamera for each image.
  if (m_parameter.m_estimate_focal) return true;
  return EstimateCurrentCamera();
}

bool FeatureMapSphere::EstimateCurrentCamera() {
  SharedPtr<FeatureImage> cur = GetCurrentFImage();
  return EstimateCamera(cur);
}

// Solves one image against the one before it in the list, so images must be handled in list order
// for the previous camera to be up to date. The first image is the reference: it returns false and
// its camera is left as it is. Distortion is settled before the camera, because the solve that
// follows works with the lens values stored in the image.
bool FeatureMapSphere::EstimateCamera(SharedPtr<FeatureImage>& img) {
  const int n = static_cast<int>(m_fimage_list.size());
  if (n < 2) {
    Notify(2, "FeatureMapSphere::EstimateCamera: no. of images %d < 2", n);
    return false;
  }
  if (!img || img == m_fimage_list.front()) return false;
  FeatureImage* prev = PreviousImage(img.Get());
  if (!prev) {
    Notify(2, "FeatureMapSphere::EstimateCamera: couldn't find previous image !");
    return false;
  }
  if (!m_estimator) {
    Notify(2, "FeatureMapSphere::EstimateCamera: no estimator has been set");
    return false;
  }

  if (m_parameter.m_estimate_k3 || m_parameter.m_estimate_k5) {
    CameraEstimatorRadDistHMatrix dist;
    dist.m_limit = m_parameter.m_limit_distortion;
    dist.m_max_k3 = m_parameter.m_max_k3;
    dist.m_max_k5 = m_parameter.m_max_k5;
    // The switches ending in _0 are off and only those ending in _1 follow the parameters, so the
    // previous image's lens, already used for its own solve, is not opened again.
    // EstimateIntrinsic sets both alike.
    dist.m_settings.k3_0 = false;
    dist.m_settings.k3_1 = m_parameter.m_estimate_k3;
    dist.m_settings.k5_0 = false;
    dist.m_settings.k5_1 = m_parameter.m_estimate_k5;
    if (dist.Optimize(prev, img.Get(),
                      FeatureCorrespondenceIterator(img.Get(), FCORR_SUPPORT_ROTATION, true))) {
      Notify(3,
             "FeatureMapSphere::EstimateCamera: lens distortion estimation succeed\n"
             "                                 image no. %d: k3=%e, k5=%e\n"
             "                                 image no. %d  k3=%e, k5=%e",
             IndexOf(prev), prev->GetDistortionCoefficients()[0],
             prev->GetDistortionCoefficients()[1], IndexOf(img.Get()),
             img->GetDistortionCoefficients()[0], img->GetDistortionCoefficients()[1]);
    } else {
      Notify(2, "FeatureMapSphere::EstimateCamera: lens distortion estimation failed !");
      Notify(3,
             "FeatureMapSphere::EstimateCamera: lens distortion set to values of previous "
             "image !");
      // Falls back to the previous image's coefficients, while the image keeps its own distortion
      // dimension and model. The camera solve then goes on, so a failed lens estimate does not
      // fail the image.
      img->SetDistortion(prev->GetDistortionCoefficients()[0], prev->GetDistortionCoefficients()[1],
                         img->GetRdDim(), img->GetDistortionModel());
    }
  }

  CameraEstimator& est = *m_estimator;
  // A lens that does not zoom: a frame keeps the focal length of the frame before it,
  // where a zoom from frame to frame would let it drift. The estimator is shared, so its
  // own setting comes back on every way out.
  struct KeepFocal {
    CameraEstimatorPTRZ<OptimizerLM_PTRZ>* ptrz;
    bool before;
    ~KeepFocal() {
      if (ptrz) ptrz->m_keep_focal = before;
    }
  } keep{dynamic_cast<CameraEstimatorPTRZ<OptimizerLM_PTRZ>*>(&est), false};
  if (keep.ptrz) {
    // The old setting must be read before it is overwritten, as the guard writes back whatever is
    // stored here. For another estimator type the cast gives null and the guard does nothing.
    keep.before = keep.ptrz->m_keep_focal;
    keep.ptrz->m_keep_focal = !m_parameter.m_estimate_zoom;
  }
  // Three cameras are set before the run: the first image as the overall reference, the previous
  // image as the neighbour and the image itself as the starting value.
  est.SetInitCamera(*m_fimage_list.front());
  est.SetPreviousCamera(*prev);
  est.SetCurrentCamera(*img);
  est.SetCorrespondences(FeatureCorrespondenceIterator(img.Get(), FCORR_SUPPORT_ROTATION, true),
                         prev, img.Get());
  const bool ok = est.Run(img.Get());
  if (ok) {
    EstimateParameter(&m_camera, img.Get(), &est);
    // Stored as a squared error, without the root; EstimateParameter takes the square root of the
    // same value when it prints an RMSE.
    img->SetMeanSquaredError(est.GetError(true));
  }
  return ok;
}

// Passes 3D points along the supported links from the previous image to this one. A point already
// on the earlier feature is reused, so one track keeps a single shared point over many images;
// otherwise a new one is back-projected through the previous camera. Returns false for the first
// image, an image outside the list or a link with a missing end. In that last case the links
// handled before it stay in place.
bool FeatureMapSphere::Update3DLinks(SharedPtr<FeatureImage>& img) {
  if (!img || m_fimage_list.empty() || img == m_fimage_list.front()) return false;
  FeatureImage* prev = PreviousImage(img.Get());
  if (!prev) {
    Notify(2, "FeatureMapSphere::Update3DLinks: couldn't find previous image !");
    return false;
  }
  int supported = 0, fresh = 0, old = 0, links = 0;
  FeatureCorrespondenceIterator it(img.Get(), FCORR_SUPPORT_ROTATION | FCORR_SUPPORT_FREEMOVE,
                                   true);
  for (SharedPtr<FeatureCorrespondence> c = it.Next(); c; c = it.Next()) {
    ++supported;
    SharedPtr<FeaturePoint2D> earlier = c->GetFirst();
    SharedPtr<FeaturePoint2D> later = c->GetSecond();
    if (!earlier || !later) {
      Notify(2, "FeatureMapSphere::Update3DLinks: corr element feature == NULL !");
      return false;
    }
    if (earlier->GetFPoint3D()) {
      ++old;
    } else {
      SetFeature3D(earlier, prev);
      ++fresh;
    }
    // Link mode 0 still creates points for the earlier features but leaves the later ones
    // unlinked, so tracks are not joined. Any other mode shares the pointer, not a copy of the
    // point.
    if (m_parameter.m_link_mode != 0) {
      later->SetFPoint3D(earlier->GetFPoint3D());
      ++links;
    }
  }
  if (m_parameter.m_link_mode == 2) {
    Notify(2,
           "FeatureMapSphere::Update3DLinks: update links of outlier feature points (eAll) not "
           "supported anymore, skipping !");
  }
  Notify(4,
         "FeatureMapSphere::Update3DLinks: %d new 3D points, %d old 3D points, link %d 2D points",
         fresh, old, links);
  // After a full loop this equals the number of supported links, since each one counts as either
  // old or new. With 30 reused points and 12 new ones the statistic is 42.
  img->SetStatistic(7, old + fresh);
  if (m_correlator) {
    const int m = static_cast<int>(m_correlator->GetCorrespondences().size());
    // An empty input list has no ratio, so the division is avoided and only the counts are
    // printed.
    if (m == 0) {
      Notify(3, "FeatureMapSphere::Update3DLinks: (supported/input correspondences): (%d/%d).",
             supported, 0);
    } else {
      Notify(3,
             "FeatureMapSphere::Update3DLinks: ratio (supported/input correspondences): %f "
             "(%d/%d).",
             double(supported) / m, supported, m);
    }
  } else {
    Notify(3, "FeatureMapSphere::Update3DLinks: supported correspondences  %d", supported);
  }
  return true;
}

// Back-projects a feature through the given camera onto the sphere. A feature without a point gets
// a new one, which is also added to the map's list. An existing point is changed in place, so
// every feature sharing it sees the new position.
void FeatureMapSphere::SetFeature3D(SharedPtr<FeaturePoint2D>& feature, FeatureImage* camera) {
  if (!feature) {
    Notify(2, "FeatureMapSphere::SetFeature3D: 2D feature point == NULL!");
    return;
  }
  if (!camera) {
    Notify(2, "FeatureMapSphere::SetFeature3D: camera == NULL!");
    return;
  }
  FeaturePoint3D p;
  FeatureMapper(*camera).BackProjectToSphere(*feature, p, false);
  const SharedPtr<FeaturePoint3D>& existing = feature->GetFPoint3D();
  if (existing) {
    // Only the geometry changes: the point keeps its list index, name and flags (a point
    // the user deleted stays deleted).
    existing->x = p.x;
    existing->y = p.y;
    existing->z = p.z;
    existing->SetCS(p.GetCS());
    double covariance[9];
    // Unrolls the 3x3 matrix row by row: i = 5 reads row 1, column 2.
    for (int i = 0; i < 9; ++i) covariance[i] = p.GetCoVariance(i / 3, i % 3);
    existing->SetCoVariance(covariance);
    return;
  }
  auto point = SharedPtr<FeaturePoint3D>::Make(p);
  AddFPoint3D(point);
  feature->SetFPoint3D(point);
}

// Recomputes the points at the start of each rotation track after the image's camera or lens has
// changed. A feature with a supported predecessor is skipped, because its point is shared with
// earlier images and is defined by the first view; updating it here would overwrite that. Features
// without a supported successor are skipped too. Returns true even for a null image.
bool FeatureMapSphere::Update3DFeaturePoints(SharedPtr<FeatureImage>& img) {
  if (!img) return true;
  int features = 0, updates = 0;
  for (SharedPtr<FeaturePoint2D> f : img->GetFPoints2D()) {
    ++features;
    if (!f) continue;
    const SharedPtr<FeatureCorrespondence>& pred = f->GetPredecessor();
    if (pred && (pred->GetFlags() & FCORR_SUPPORT_ROTATION)) continue;
    const SharedPtr<FeatureCorrespondence>& succ = f->GetSuccessor();
    if (succ && (succ->GetFlags() & FCORR_SUPPORT_ROTATION)) {
      SetFeature3D(f, img.Get());
      ++updates;
    }
  }
  Notify(5, "FeatureMapSphere::Update3DFeaturePoints: %d of %d 3D features updated (image no. %d)",
         updates, features, img->GetImageIndex());
  return true;
}

// Only reports, changing neither camera. Angles are relative to the reference camera, and zoom is
// the ratio of focal lengths: 50 mm against a 25 mm reference prints 2.0. The estimator may be
// null, which leaves out the error line.
void FeatureMapSphere::EstimateParameter(const PerspectiveCamera* reference, FeatureImage* img,
                                         CameraEstimator* est) {
  if (!reference || !img) return;
  double pan = 0.0, tilt = 0.0, roll = 0.0;
  GetCameraAngles(*img, pan, tilt, roll, reference);
  PrintStars();
  Notify(3, "* FeatureMapSphere::EstimateParameter:");
  Notify(3, "* image: \"%s\"", img->GetFileName());
  Notify(3, "* pan[deg]:   %f", pan * kDeg);
  Notify(3, "* tilt[deg]:  %f", tilt * kDeg);
  Notify(3, "* roll[deg]:  %f", roll * kDeg);
  Notify(3, "* focal[mm]:  %f, zoom: %f", img->GetFocalLength(),
         img->GetFocalLength() / reference->GetFocalLength());
  if (est) {
    Notify(3, "* RMSE [pel]: %f, [mm]: %f", std::sqrt(est->GetError(true)),
           std::sqrt(est->GetError(false)));
  }
  PrintStars();
}

void FeatureMapSphere::PrintCameras(const std::vector<SharedPtr<FeatureImage>>& images) {
  for (const SharedPtr<FeatureImage>& img : images) {
    if (!img) continue;
    double pan = 0.0, tilt = 0.0, roll = 0.0;
    GetCameraAngles(*img, pan, tilt, roll, nullptr);
    Notify(5,
           "FeatureMapSphere: camera index %ld: p=%.3f, t=%.3f, r=%.3f [DEG], f=%.3f [mm] "
           "(cpx,cpy)=(%.2f,%.2f)[pel]",
           long(img->GetImageIndex()), pan * kDeg, tilt * kDeg, roll * kDeg, img->GetFocalLength(),
           img->GetCenterPointX(), img->GetCenterPointY());
  }
}

// Gives spherical points a distance and turns them into Cartesian ones. A rotation fixes only the
// direction, so the distance in z is chosen by mode and by the flags of the feature's predecessor
// link. Points are reached through features with a supported predecessor; one belonging only to
// features without such a link stays spherical.
bool FeatureMapSphere::ConvertToCartesian(unsigned mode) {
  if (m_fimage_list.empty()) return false;
  const FeatureImage& first = *m_fimage_list.front();
  FeatureMapper mapper(first);
  const double d = m_parameter.m_direction_distance;
  for (const SharedPtr<FeatureImage>& img : m_fimage_list) {
    if (!img) continue;
    for (const SharedPtr<FeaturePoint2D>& f : img->GetFPoints2D()) {
      if (!f) continue;
      const SharedPtr<FeaturePoint3D>& p = f->GetFPoint3D();
      const SharedPtr<FeatureCorrespondence>& link = f->GetPredecessor();
      // The coordinate system is checked because x and y hold angles only while the point is
      // spherical; converting a Cartesian point would treat lengths as angles.
      if (!p || p->GetCS() != FeaturePoint3D::eSpherical || !link) continue;
      const bool rot = (link->GetFlags() & FCORR_SUPPORT_ROTATION);
      const bool free = (link->GetFlags() & FCORR_SUPPORT_FREEMOVE);
      if (!rot && !free) continue;
      switch (mode) {
        case 0:
          p->z = d;
          break;
        case 1:
          // Free-moving points go to 100 focal lengths, while rotation points keep the distance
          // they already have.
          if (!rot) p->z = first.GetFocalLength() * 100.0;
          break;
        case 2:
          if (free && !rot) p->z = d;
          break;
        case 3:
          // The order matters for a link with both flags, as the second assignment wins. With d =
          // 10, a free-moving point lands at 5, a rotation point at 20 and one with both at 20.
          if (free) p->z = d * 0.5;
          if (rot) p->z = d * 2.0;
          break;
        case 4:
          p->z = first.GetFocalLength() * 5.0;
          break;
        default:
          break;
      }
      mapper.ToCartesian(*p, p.Get());
    }
  }
  return true;
}

void FeatureMapSphere::UpdateMSE() {
  m_rmse = std::sqrt(BundleAdjuster::GetMSE(m_fimage_list, true));
}

// Scales pixel limits to the image size, relative to a 640x360 diagonal. The first non-null image
// decides for the whole list. A 1920x1080 image gives 3.0; a 320x180 one would give 0.5 but is
// held at 1.0, so small images never tighten a limit. An empty list gives 1.0.
double FeatureMapSphere::FrameSizeFactor(const ImageList& frames) {
  for (const SharedPtr<FeatureImage>& image : frames) {
    if (!image) continue;
    const double diagonal = std::hypot(double(image->GetWidth()), double(image->GetHeight()));
    return std::max(1.0, diagonal / std::hypot(640.0, 360.0));
  }
  return 1.0;
}

// Scales a limit in proportion to the tracker's deviation, so twice the reference deviation
// doubles the limit. Zero or a negative deviation counts as unknown and leaves the limit
// unchanged.
double FeatureMapSphere::DeviationLimit(TrackerDeviation deviation, double limit) {
  const double pixels = deviation.pixels > 0.0 ? deviation.pixels : kReferenceStdDev;
  return limit * pixels / kReferenceStdDev;
}

double FeatureMapSphere::PixelLimit(const ImageList& frames, TrackerDeviation deviation,
                                    double limit) {
  // A stated deviation is used as it is, without the image size factor. Otherwise the limit also
  // grows with the image: an unknown deviation on 1920x1080 images gives three times the base
  // limit.
  return DeviationLimit(deviation, limit) * (deviation.stated ? 1.0 : FrameSizeFactor(frames));
}

double FeatureMapSphere::TurnFitLimit(const ImageList& frames, TrackerDeviation deviation,
                                      bool refined) {
  return PixelLimit(frames, deviation, refined ? kTurnFitRefinedRmse : kTurnFitRmse);
}

// Puts the measured error and its limit side by side, both in pixels, and leaves the comparison to
// the caller. The refined flag selects which base limit applies and must match the state the
// images are in.
FeatureMapSphere::TurnFit FeatureMapSphere::JudgeTurn(const ImageList& frames,
                                                      TrackerDeviation deviation, bool refined) {
  TurnFit fit;
  fit.rmse = std::sqrt(BundleAdjuster::GetMSE(frames, true));
  fit.limit = TurnFitLimit(frames, deviation, refined);
  return fit;
}

// Compares each image with the first one through shared 3D points and records those that moved
// farther than any before. The list therefore ends with the largest accepted displacement, which
// EstimateIntrinsic takes. With a minimum of 20 and mean displacements of 10, 30, 25 and 40 at
// sufficient ratios, the images at 30 and 40 are recorded.
bool FeatureMapSphere::SearchKeyFrame() {
  const int n = static_cast<int>(m_fimage_list.size());
  if (n < 2) {
    Notify(2, "FeatureMapSphere::SearchKeyFrame: no. of images %d < 2", n);
    return false;
  }
  const SharedPtr<FeatureImage>& first = m_fimage_list.front();
  // The first image's rotation-supported features by 3D point, in feature order.
  std::multimap<const FeaturePoint3D*, const SharedPtr<FeaturePoint2D>*> by_point;
  for (const SharedPtr<FeaturePoint2D>& f : first->GetFPoints2D()) {
    if (f && f->GetFPoint3D() && f->GetSuccessor() &&
        (f->GetSuccessor()->GetFlags() & FCORR_SUPPORT_ROTATION)) {
      by_point.emplace(f->GetFPoint3D().Get(), &f);
    }
  }
  for (const SharedPtr<FeatureImage>& img : m_fimage_list) {
    SphereKeyFrame record;
    record.first = first;
    record.later = img;
    double sum = 0.0;
    int tracked = 0;
    for (const SharedPtr<FeaturePoint2D>& g : img->GetFPoints2D()) {
      if (!g || !g->GetFPoint3D() || !g->GetPredecessor() ||
          !(g->GetPredecessor()->GetFlags() & FCORR_SUPPORT_ROTATION)) {
        continue;
      }
      ++tracked;
      auto range = by_point.equal_range(g->GetFPoint3D().Get());
      for (auto it = range.first; it != range.second; ++it) {
        const SharedPtr<FeaturePoint2D>& f = *it->second;
        auto c = SharedPtr<FeatureCorrespondence>::Make(f, g);
        // The successor is known to exist, since only features with a supported one entered the
        // map. Copying its flags marks the direct link between the two distant images as
        // rotation-supported too.
        c->SetFlags(f->GetSuccessor()->GetFlags());
        record.correspondences.push_back(c);
        sum += std::hypot(f->x - g->x, f->y - g->y);
      }
    }
    const size_t count = record.correspondences.size();
    // An image without shared points gets 0 for both values. Zero cannot exceed the running
    // maximum, which starts at 0, so such an image is not recorded.
    record.mean_displacement = count ? sum / double(count) : 0.0;
    record.shared_ratio = tracked ? double(count) / tracked : 0.0;
    Notify(9, "FeatureMapSphere::SearchKeyFrame: mean %f, max %f, ratio %f",
           record.mean_displacement, m_max_displacement, record.shared_ratio);
    // The maximum rises even when the image then fails the minimum displacement or the ratio. A
    // later image must still beat it to be considered.
    if (record.mean_displacement > m_max_displacement) {
      m_max_displacement = record.mean_displacement;
      if (record.mean_displacement > m_parameter.m_min_keyframe_displacement &&
          record.shared_ratio > m_parameter.m_min_keyframe_ratio) {
        Notify(5, "FeatureMapSphere::SearchKeyFrame: displacement %f, ratio: %f",
               record.mean_displacement, record.shared_ratio);
        m_keyframes.push_back(record);
      }
    }
  }
  Notify(5, "FeatureMapSphere::SearchKeyFrame: finished !");
  return !m_keyframes.empty();
}

// Estimates focal length and, if asked, distortion from the last key frame, the pair with the
// widest displacement. Only the first image keeps the camera result; it becomes the starting point
// from which FinalEstimation solves the others. Needs a successful SearchKeyFrame beforehand.
bool FeatureMapSphere::EstimateIntrinsic() {
  if (m_keyframes.empty()) {
    Notify(2, "FeatureMapSphere::EstimateIntrinsic: list of keyframes empty!");
    return false;
  }
  SphereKeyFrame& kf = m_keyframes.back();
  if (!kf.first || !kf.later) {
    Notify(2, "FeatureMapSphere::EstimateIntrinsic: no image set!");
    return false;
  }
  FeatureImage& a = *kf.first;
  FeatureImage& b = *kf.later;
  Notify(5, "FeatureMapSphere::EstimateIntrinsic: estimate intrinsic from \"%s\" and \"%s\"",
         a.GetFileName(), b.GetFileName());

  if (m_parameter.m_estimate_k3 || m_parameter.m_estimate_k5) {
    // Saved before the optimisation, which works on both images directly, so that a failure can
    // put back the old coefficients.
    const double ak3 = a.GetDistortionCoefficients()[0], ak5 = a.GetDistortionCoefficients()[1];
    const double bk3 = b.GetDistortionCoefficients()[0], bk5 = b.GetDistortionCoefficients()[1];
    CameraEstimatorRadDistHMatrix dist;
    dist.m_limit = m_parameter.m_limit_distortion;
    dist.m_max_k3 = m_parameter.m_max_k3;
    dist.m_max_k5 = m_parameter.m_max_k5;
    dist.m_settings.k3_0 = dist.m_settings.k3_1 = m_parameter.m_estimate_k3;
    dist.m_settings.k5_0 = dist.m_settings.k5_1 = m_parameter.m_estimate_k5;
    const char* what;
    if (dist.Optimize(&a, &b, kf.correspondences)) {
      what = "FeatureMapSphere::EstimateIntrinsic: lens distortion estimation succeed\n";
      // The points of the first image were back-projected through the old lens, so they are
      // recomputed with the new coefficients.
      Update3DFeaturePoints(kf.first);
    } else {
      a.SetDistortion(ak3, ak5, a.GetRdDim(), a.GetDistortionModel());
      b.SetDistortion(bk3, bk5, b.GetRdDim(), b.GetDistortionModel());
      Notify(2, "FeatureMapSphere::EstimateIntrinsic: lens distortion estimation failed !");
      what = "FeatureMapSphere::EstimateIntrinsic: lens distortion set to the old values\n";
    }
    Notify(3,
           "%s                                 image no. %d: k3=%e, k5=%e\n"
           "                                 image no. %d  k3=%e, k5=%e",
           what, a.GetImageIndex(), a.GetDistortionCoefficients()[0],
           a.GetDistortionCoefficients()[1], b.GetImageIndex(), b.GetDistortionCoefficients()[0],
           b.GetDistortionCoefficients()[1]);
  }

  CameraEstimatorPTRZF<OptimizerLM_PTRZF> est;
  est.SetPreviousCamera(a);
  est.SetCurrentCamera(b);
  est.SetCorrespondences(kf.correspondences, &a, &b);
  PerspectiveCamera kept;
  // The search is given the later image itself as its output, so that camera is kept here and
  // copied back below, whether or not the search succeeds.
  kept.CopyFrom(b, false);
  const bool ok = est.RunFullSearchFwithPTRZ(&b);
  Notify(4, "FeatureMapSphere::EstimateIntrinsic: RMSE: %.3f [pel] (%.3f [mm])",
         std::sqrt(est.GetError(true)), std::sqrt(est.GetError(false)));
  if (ok) {
    a.CopyFrom(est.GetPreviousCamera(), false);
    // Printed before the later image is restored, as its estimated angles and focal length are
    // gone after that.
    EstimateParameter(&a, &b, nullptr);
  }
  b.CopyFrom(kept, false);
  Notify(5, "FeatureMapSphere::EstimateIntrinsic: finished !");
  return ok;
}

// Finishes the sequence in up to two stages: the delayed intrinsics and per-image solve when the
// focal length is estimated, then an optional bundle adjustment. Each stage overwrites the result
// of the one before, so the returned status is that of the last step that ran. The RMSE is
// measured in any case once there are at least two images.
FinalStatus FeatureMapSphere::FinalEstimation() {
  const int n = static_cast<int>(m_fimage_list.size());
  if (n < 2) {
    Notify(2, "FeatureMapSphere::FinalEstimation: no. of images %d < 2", n);
    return false;
  }
  bool result = false;
  if (m_parameter.m_estimate_focal) {
    if (SearchKeyFrame()) {
      result = EstimateIntrinsic();
    } else {
      Notify(2, "FeatureMapSphere::FinalEstimation: keyframe search failed !");
    }
    const bool synthetic = dynamic_cast<FeatureCorrelatorSyn*>(m_correlator.Get()) != nullptr;
    if (synthetic) ClearFPoint3D();
    for (SharedPtr<FeatureImage> img : m_fimage_list) {
      // The camera is solved before the image's points are updated, so the tracks starting here
      // are placed with the new camera, and the next image is then solved against it. The first
      // image is not solved, but its points are still recomputed.
      result = EstimateCamera(img);
      Update3DFeaturePoints(img);
      if (m_parameter.m_refine_distortion &&
          (m_parameter.m_estimate_k3 || m_parameter.m_estimate_k5)) {
        CameraEstimatorRadDistKnownFPoint3D dist;
        dist.Optimize(img.Get(), img->GetFPoints2D(), m_parameter.m_estimate_k5, false);
      }
      if (m_observer) m_observer->UpdateVisualisation(4, GetCurrentFImage()->GetImageIndex());
      if (synthetic) {
        // The test correlator makes its own points; each enters the list once.
        for (const SharedPtr<FeaturePoint2D>& f : img->GetFPoints2D()) {
          SharedPtr<FeaturePoint3D> p = f ? f->GetFPoint3D() : SharedPtr<FeaturePoint3D>();
          if (!p) continue;
          bool known = false;
          {
            std::shared_lock lock(m_fpoint3d_lock);
            // A point counts as known only if the list slot named by its id holds this very point.
            // An id that is negative, past the end or taken by another point means it still has to
            // be added. The shared lock ends with this block, before AddFPoint3D is called.
            known = p->GetId() >= 0 && size_t(p->GetId()) < m_fpoint3d_list.size() &&
                    m_fpoint3d_list[size_t(p->GetId())] == p;
          }
          if (!known) AddFPoint3D(p);
        }
      }
    }
  }

  if (m_parameter.m_final_ba) {
    const int method = m_parameter.m_final_ba_method;
    try {
      if (method == 0) {
        BundleAdjusterInterleave ba;
        BundleAdjusterInterleave::Parameter& p = ba.GetParameter();
        p.m_tolerance = 1e-7;
        p.m_estimate_focal = m_parameter.m_estimate_focal;
        p.m_estimate_principal_point = m_parameter.m_estimate_principal_point;
        p.m_rotation_axes = false;
        Notify(5,
               "FeatureMapSphere::FinalEstimation: start BUNDLE ADJUST (interleave) pure rotation");
        result = ba.Run(m_fimage_list, 0);
        Notify(4,
               "FeatureMapSphere::FinalEstimation: BUNDLE ADJUST (interleave) %s (est. focal=%s, "
               "princ. pnt=%s, ra=%s)",
               result ? "succeed" : "failed", YesNo(p.m_estimate_focal),
               YesNo(p.m_estimate_principal_point), YesNo(p.m_rotation_axes));
      } else if (method == 2 || method == 3) {
        BundleAdjusterSparse ba;
        BundleAdjusterSparse::Parameter& p = ba.GetParameter();
        // Sets or clears just the focal bit and leaves the adjuster's other default bits as they
        // are; the principal point bit is handled the same way.
        p.m_parameter_mask = m_parameter.m_estimate_focal ? (p.m_parameter_mask | kCamFocal)
                                                          : (p.m_parameter_mask & ~kCamFocal);
        p.m_parameter_mask = m_parameter.m_estimate_principal_point
                                 ? (p.m_parameter_mask | kCamPrincipalPoint)
                                 : (p.m_parameter_mask & ~kCamPrincipalPoint);
        p.m_estimate_model = 1;
        p.m_max_iterations = m_parameter.m_ba_max_iterations;
        Notify(5, "FeatureMapSphere::FinalEstimation: start BUNDLE ADJUST (sparse) pure rotation");
        result = ba.Run(m_fimage_list, unsigned(n));
        Notify(4,
               "FeatureMapSphere::FinalEstimation: BUNDLE ADJUST (sparse) %s (est. focal=%s, "
               "princ. pnt=%s, est. model=%d)",
               result ? "succeed" : "failed", YesNo(p.m_parameter_mask & kCamFocal),
               YesNo(p.m_parameter_mask & kCamPrincipalPoint), p.m_estimate_model);
      } else {
        Notify(5, "FeatureMapSphere::FinalEstimation: unkown estimation method %d", method);
      }
    } catch (unsigned iteration) {
      Notify(4, "FeatureMapSphere::FinalEstimation: BUNDLE ADJUST (%s) stopped at iteration %ld",
             method == 0 ? "interleave" : "sparse", long(iteration));
      result = false;
    }
    PrintCameras(m_fimage_list);
  }

  UpdateMSE();
  m_unrefined = true;
  Notify(3, "FeatureMapSphere::FinalEstimation: finished with RMSE %f [pel]", m_rmse);
  return result;
}

// Runs one more sparse adjustment over all images, reporting to the observer while it works. Needs
// images and 3D points. Only a stop thrown as an iteration number is caught here; any other
// exception goes on to the caller.
bool FeatureMapSphere::Refinement() {
  if (m_fimage_list.empty() || m_fpoint3d_list.empty()) {
    Notify(5, "FeatureMapSphere::Refinement: empty image (%ld) or empty 3D point list (%ld)",
           long(m_fimage_list.size()), long(m_fpoint3d_list.size()));
    return false;
  }
  BundleAdjusterSparse ba;
  BundleAdjusterSparse::Parameter& p = ba.GetParameter();
  p.m_parameter_mask = m_parameter.m_estimate_focal ? (p.m_parameter_mask | kCamFocal)
                                                    : (p.m_parameter_mask & ~kCamFocal);
  // The principal point is held fixed here whatever the parameters say, unlike in FinalEstimation.
  p.m_parameter_mask &= ~kCamPrincipalPoint;
  p.m_estimate_model = 1;
  Notify(5, "FeatureMapSphere::Refinement: start BUNDLE ADJUST (sparse) pure rotation");
  // Cleared again on every way out, a thrown failure included.
  SparseObserverScope scope(OptimizerSparseLM_RKFPoint3D::s_observer, m_observer);
  bool result = false;
  try {
    result = ba.Run(m_fimage_list, unsigned(m_fimage_list.size()));
    Notify(4,
           "FeatureMapSphere::Refinement: BUNDLE ADJUST (sparse) %s (est. focal=%s, princ. "
           "pnt=%s, est. model=%d)",
           result ? "succeed" : "failed", YesNo(p.m_parameter_mask & kCamFocal),
           YesNo(p.m_parameter_mask & kCamPrincipalPoint), p.m_estimate_model);
    UpdateMSE();
    // A stop leaves the RMSE of the final estimation, judged as such.
    m_unrefined = false;
    Notify(5, "FeatureMapSphere::Refinement: finished with RMSE %f [pel]", m_rmse);
  } catch (unsigned iteration) {
    Notify(5, "FeatureMapSphere::Refinement: stopped at iteration %d\n", int(iteration));
    result = false;
  }
  return result;
}

// Merges the directions in which several cameras see one feature into a single spherical point.
// With no pairs it returns false and leaves m_result untouched, which also keeps the mean below
// from dividing by zero.
bool EstimatorSpherePoint3D::Compute3DPoint() {
  if (m_pairs.empty()) {
    Notify(2, "EstimatorSpherePoint3D::Compute3DPoint: empty feature camera pair");
    return false;
  }
  double sin_sum = 0.0, cos_sum = 0.0, elevation = 0.0;
  for (const FeatureCameraPair& pair : m_pairs) {
    FeaturePoint3D p;
    FeatureMapper(*pair.camera).BackProjectToSphere(*pair.feature, p, false);
    sin_sum += std::sin(p.x);
    cos_sum += std::cos(p.x);
    elevation += p.y;
  }
  // Azimuths are averaged on the circle: 3.1 and -3.1 meet near pi, not at 0.
  m_result = vm::Vector3{std::atan2(sin_sum, cos_sum), elevation / double(m_pairs.size()), 100.0};
  return true;
}
