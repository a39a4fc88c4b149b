/*
 * Follows the features of one frame into the next and adds new corners when too many have been
 * lost. For a frame pair, Compute has PreparePyramids bring the first image into pyramid buffer 0
 * and the second into buffer 1, RunTrackers deal to_track_ out to the trackers, and
 * TakeTrackedFeatures turn their items into points and links; FindNewFeatures then refills the
 * second image. Items and features are matched by position alone, so neither list may change
 * between dealing out and collecting. The image index stamped on each intensity pyramid decides
 * whether a buffer can be reused.
 */
#include "features/optical_flow_correlator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>

#include "features/affine_feature_attribute.h"
#include "features/feature_image.h"
#include "features/tracking_masks.h"
#include "foundation/runtime/notify.h"
#include "foundation/runtime/worker_pool.h"
#include "foundation/tracks/feature_correspondence.h"
#include "foundation/tracks/feature_flags.h"
#include "image/take_time.h"
#include "platform/console.h"

namespace {

int ThreadCount() {
  const int n = WorkerPool::GetNumberOfThreads();
  return n < 1 ? 1 : n;
}

}  // namespace

// ---- Set-up

FeatureCorrelatorOpticalFlow::FeatureCorrelatorOpticalFlow() {
  // One tracker and one detector are enough for running on the calling thread; the counts rise to
  // ThreadCount() later, once a shared buffer is present.
  SetupTracker(1);
  InitCornerDetectors(1);
  border_x_ = border_y_ = 20;
  Init();
  Notify(5, "FeatureCorrelatorOpticalFlow::FeatureCorrelatorOpticalFlow: allocate shared buffers");
  // The methods below dereference these pointers without a null test, so all six pyramids must
  // exist before the first frame.
  for (int b = 0; b < 2; ++b) {
    intensity_[b] = SharedPtr<ImagePyramid>::Make();
    gradient_x_[b] = SharedPtr<ImagePyramid>::Make();
    gradient_y_[b] = SharedPtr<ImagePyramid>::Make();
  }
  to_track_.reserve(1024);
}

FeatureCorrelatorOpticalFlow::~FeatureCorrelatorOpticalFlow() = default;

// Ends the running sequence: with step_ at 0 the next PreparePyramids computes buffer 0 anew and,
// unless the run is a tagged one, selects the starting features.
void FeatureCorrelatorOpticalFlow::Reset() {
  FeatureCorrelator::Reset();
  for (auto& tracker : trackers_) tracker->Items().clear();
  // SelectGoodFeatures moves this threshold with the scores it accepts; a new sequence starts
  // again from the configured minimum.
  parameter_.m_eigenvalue_threshold = parameter_.m_min_eigenvalue;
  step_ = 0;
  selected_count_ = 0;
  lost_count_ = 0;
  lost_spots_.clear();
}

// Creates nothing: it reports the call and returns an empty pointer, which the caller has to test
// for.
SharedPtr<FeatureCorrelator> FeatureCorrelatorOpticalFlow::Clone() {
  Notify(2, "FeatureCorrelatorOpticalFlow::Clone: this method has side effects: dont use");
  platform::ConsolePrintf(stderr,
                          "simultaneous use of shared and non-shared pointer is not possible\n");
  return SharedPtr<FeatureCorrelator>();
}

int32_t FeatureCorrelatorOpticalFlow::GetCorrespondenceCount() const {
  return static_cast<int32_t>(GetCorrespondences().size());
}

// The share of lost features among lost ones and correspondences: 20 lost and 60 linked give 20 /
// 80 = 0.25. With neither, the result is 0 instead of 0 / 0.
double FeatureCorrelatorOpticalFlow::GetLostRatio() const {
  const double lost = lost_count_;
  const double sum = lost + static_cast<double>(GetCorrespondences().size());
  return sum == 0.0 ? 0.0 : lost / sum;
}

// Init derives its values from the stored copy, so Check has to run on that copy first. Init also
// resets, which means that a parameter change in mid-sequence makes the next frame pair a first
// step again.
void FeatureCorrelatorOpticalFlow::SetParameter(const Parameter& parameter) {
  parameter_ = parameter;
  parameter_.Check();
  Init();
}

// Brings the window size into its valid range and derives kernels, pyramid depth and border from
// the parameters. The order matters: the depth depends on the final window size, and the border on
// window, kernels and depth together.
void FeatureCorrelatorOpticalFlow::Init() {
  Reset();
  Parameter& p = parameter_;
  // A window has a centre pixel only if its sides are odd. Rounding up comes before the minimum of
  // three, so 0 becomes 1 here and 3 below, and 8 becomes 9; the result is odd and at least 3
  // either way.
  if (p.m_window_width % 2 == 0) {
    ++p.m_window_width;
    Notify(2, "FeatureCorrelatorOpticalFlow::Init: Window width must be odd, changing to %d",
           static_cast<int>(p.m_window_width));
  }
  if (p.m_window_height % 2 == 0) {
    ++p.m_window_height;
    Notify(2, "FeatureCorrelatorOpticalFlow::Init: Window height must be odd, changing to %d",
           static_cast<int>(p.m_window_height));
  }
  if (p.m_window_width < 3) {
    p.m_window_width = 3;
    Notify(2,
           "FeatureCorrelatorOpticalFlow::Init: Window width must be at least three, changing to "
           "%d",
           static_cast<int>(p.m_window_width));
  }
  if (p.m_window_height < 3) {
    p.m_window_height = 3;
    Notify(2,
           "FeatureCorrelatorOpticalFlow::Init: Window height must be at least three, changing to "
           "%d",
           static_cast<int>(p.m_window_height));
  }
  smoothing_kernel_.SetSigma(p.m_smoothing_sigma);
  gradient_kernel_.SetFilter(FilterKernel::kDerivative, 0.8f);
  OpticalFlowPyramidDepth(p.m_search_range, p.m_window_width, p.m_window_height, &levels_,
                          &subsampling_);
  Notify(5,
         " FeatureCorrelatorOpticalFlow::Init: search range %d, no. of pyramid levels %d, "
         "subsampling %d",
         static_cast<int>(p.m_search_range), static_cast<int>(levels_),
         static_cast<int>(subsampling_));
  border_x_ = border_y_ = OpticalFlowBorder(static_cast<uint32_t>(smoothing_kernel_.Size()),
                                            static_cast<uint32_t>(gradient_kernel_.Size()), levels_,
                                            subsampling_, p.m_window_width, p.m_window_height);
  Notify(5, "FeatureCorrelatorOpticalFlow::Init: image border x: %d, y: %d", border_x_, border_y_);
}

// Brings the number of trackers to n, at least one, since RunTrackers divides by it. Growing keeps
// the existing trackers, shrinking destroys those at the end, so job pointers collected earlier
// must not be used after this call.
void FeatureCorrelatorOpticalFlow::SetupTracker(int n) {
  if (n < 1) n = 1;
  if (static_cast<size_t>(n) == trackers_.size()) return;
  // The new slots come up null, and the loop fills just those.
  trackers_.resize(static_cast<size_t>(n));
  for (auto& tracker : trackers_)
    if (!tracker) tracker = std::make_unique<Tracker>();
  Notify(5, "FeatureCorrelatorOpticalFlow::SetupTracker:  %d trackers", n);
}

// Works like SetupTracker for the corner detectors. Their number is also the number of image
// bands, so after a change SetupCornerDetectors has to hand out data and bands again before any
// detector runs.
void FeatureCorrelatorOpticalFlow::InitCornerDetectors(int n) {
  if (n < 1) n = 1;
  if (static_cast<size_t>(n) == detectors_.size()) return;
  detectors_.resize(static_cast<size_t>(n));
  for (auto& detector : detectors_)
    if (!detector) detector = std::make_unique<CornerDetector>();
  Notify(5, "FeatureCorrelatorOpticalFlow::InitCornerDetectors:  %d detectors", n);
}

// Runs the jobs one after another on the calling thread, or through the pool when a shared buffer
// with room exists. The pool gets batches of at most the buffer's capacity: 10 jobs at capacity 4
// go out as 4, 4 and 2. Jobs must not depend on one another, and both the refilling of the buffer
// and the callers rely on ParallelFor returning after its batch is finished.
void FeatureCorrelatorOpticalFlow::RunJobs(const std::vector<js::Job*>& jobs) {
  SharedWorkBuffer* buffer = GetSharedBuffer().Get();
  if (buffer == nullptr || buffer->capacity < 1) {
    for (js::Job* job : jobs) job->Run();
    return;
  }
  auto flush = [&] {
    const int count = buffer->count;
    // The count is taken and zeroed before the batch starts, so the buffer already reads as empty
    // while the jobs run.
    buffer->count = 0;
    WorkerPool::ParallelFor(nullptr, buffer->jobs, sizeof(js::Job*), count, RunJobItem, false);
  };
  try {
    for (js::Job* job : jobs) {
      // Emptying a full buffer before the write keeps the index below the capacity.
      if (buffer->count >= buffer->capacity) flush();
      buffer->jobs[buffer->count++] = job;
    }
    flush();
  } catch (...) {
    // Without this, jobs queued before the exception would stay counted and run again with the
    // next use of the shared buffer, perhaps after their owners are gone.
    buffer->count = 0;
    throw;
  }
}

// ---- Pyramids

bool FeatureCorrelatorOpticalFlow::ComputePyramid(FeatureImage* image, int b) {
  // Builds the intensity and gradient pyramids of image in buffer b and stamps the intensity
  // pyramid with the image index, which the other methods compare before reusing a buffer. On
  // false nothing was built, and the buffer still holds its earlier content and index.
  if (b < 0 || b > 1) {
    Notify(2, "FeatureCorrelatorOpticalFlow::ComputePyramid: bad index of pyramid buffer %d !", b);
    return false;
  }
  if (image == nullptr) return false;
  const std::string name = image->GetFileName();
  Notify(5,
         "FeatureCorrelatorOpticalFlow::ComputePyramid: image index %d, (\"%s\"), pyramid index "
         "%d, levels %d, subsample %d, grad kernel size %d, kernel size %d",
         image->GetImageIndex(), name.c_str(), b, static_cast<int>(levels_),
         static_cast<int>(subsampling_), static_cast<int>(gradient_kernel_.Size()),
         static_cast<int>(smoothing_kernel_.Size()));
  // The luminance picture is held just for the filtering; each path from here on, the exception
  // included, has to release it once.
  CPicture<uint8_t>* lum = image->GetLumPicture();
  if (lum == nullptr) return false;
  ImagePyramid& intensity = *intensity_[b];
  try {
    ComputeTrackerPyramids(lum->GetBand(0), levels_, subsampling_, smoothing_kernel_,
                           gradient_kernel_, &intensity, gradient_x_[b].Get(),
                           gradient_y_[b].Get());
  } catch (...) {
    image->ReleaseLumPicture();
    // The pyramids may be half written. An index of -1 keeps the buffer from being taken for a
    // real frame's pyramid, so the next comparison leads to a new computation.
    intensity.SetImageIndex(-1);
    throw;
  }
  image->ReleaseLumPicture();
  if (!name.empty()) intensity.SetName(name);
  intensity.SetImageIndex(image->GetImageIndex());
  return true;
}

// Called anew for each tracking run, because a swap or a computation changes what buffer b holds.
TrackerPyramids FeatureCorrelatorOpticalFlow::Views(int b) const {
  return TrackerPyramidViews(*intensity_[b], *gradient_x_[b], *gradient_y_[b]);
}

// ---- Good features

void FeatureCorrelatorOpticalFlow::MarkMinDistance(int32_t x, int32_t y) {
  ::MarkMinDistance(mask_.Plane(0), x, y, parameter_.m_min_dist);
}

// Gives every detector the mask, the level-0 gradients of buffer b and its own horizontal band of
// the image. Buffer 0 goes with the first feature image and buffer 1 with the second, so the
// pyramid must have been computed from that image.
bool FeatureCorrelatorOpticalFlow::SetupCornerDetectors(int b) {
  if (b < 0 || b > 1) {
    Notify(1, "FeatureCorrelatorOpticalFlow::SetupCornerDetectors: bad pyramid index %d", b);
    return false;
  }
  FeatureImage* image = b == 0 ? GetFirstImage() : GetSecondImage();
  if (image == nullptr) {
    Notify(2,
           "FeatureCorrelatorOpticalFlow::SetupCornerDetectors: feature image of pyramid %d not "
           "set.",
           b);
    return false;
  }
  const int32_t width = static_cast<int32_t>(image->GetWidth());
  const int32_t height = static_cast<int32_t>(image->GetHeight());
  if (width == 0 || height == 0) {
    Notify(2, "FeatureCorrelatorOpticalFlow::SetupCornerDetectors: bad image size (%dx%d)", width,
           height);
    return false;
  }
  const int64_t t = static_cast<int64_t>(detectors_.size());
  for (int64_t k = 0; k < t; ++k) {
    detectors_[k]->SetData(&parameter_, &border_x_, &border_y_, mask_.Plane(0),
                           gradient_x_[b]->GetCPicture(0)->Plane(0),
                           gradient_y_[b]->GetCPicture(0)->Plane(0));
    // Both rows are inclusive, and neighbouring bands meet without gap or overlap: 10 rows on 3
    // detectors give 0 to 2, 3 to 5 and 6 to 9. With fewer rows than detectors some bands are
    // empty, their last row lying before the first. The 64-bit k keeps the product from
    // overflowing.
    detectors_[k]->SetBand(0, width, static_cast<int32_t>(k * height / t),
                           static_cast<int32_t>((k + 1) * height / t) - 1);
  }
  return true;
}

// Selects corners in four stages: mark the forbidden pixels in mask_, let the detectors score
// their bands, merge the sorted lists best first, and accept corners off the mask until the image
// has m_corner_count points. With replace false the existing points stay, block their surroundings
// and count towards that limit. The return value is the number of points on the image, not of
// those added; the early returns of 0 leave selected_count_ and the threshold as they were.
int FeatureCorrelatorOpticalFlow::SelectGoodFeatures(int b, bool replace) {
  if (b < 0 || b > 1) {
    Notify(2, "FeatureCorrelatorOpticalFlow::SelectGoodFeatures: bad pyramid index %d", b);
    return 0;
  }
  const Array<float, 1>* level = intensity_[b]->GetCPicture(0);
  if (level == nullptr) return 0;
  if (level->Data() == nullptr && (level->Width() != 0 && level->Height() != 0)) {
    Notify(2, "FeatureCorrelatorOpticalFlow::SelectGoodFeatures: image 0 of pyramid %d not set", b);
    return 0;
  }
  if (level->Width() == 0 || level->Height() == 0) {
    Notify(2, "FeatureCorrelatorOpticalFlow::SelectGoodFeatures: image with zero size (%dx%d)",
           static_cast<int>(level->Width()), static_cast<int>(level->Height()));
    return 0;
  }
  FeatureImage* image = b == 0 ? GetFirstImage() : GetSecondImage();
  if (image == nullptr) {
    Notify(2,
           "FeatureCorrelatorOpticalFlow::SetupCornerDetectors: feature image of pyramid %d not "
           "set.",
           b);
    return 0;
  }
  // The mask has the size of level 0, so its coordinates are image pixels, and true means that no
  // corner may be placed there. It is cleared row by row because the stride may be larger than the
  // width.
  mask_.Resize(level->Width(), level->Height());
  const ArrayMap<bool>& mask = mask_.Plane(0);
  for (uint32_t y = 0; y < mask.height; ++y)
    std::fill(mask.data + static_cast<size_t>(y) * mask.stride,
              mask.data + static_cast<size_t>(y) * mask.stride + mask.width, false);

  const int32_t frame = image->GetImageIndex();
  if (const TrackingMaskList* masks = masks_) {
    std::vector<std::pair<double, double>> polygon;
    // Exclusion polygons are drawn as true in the first pass and inclusion polygons as false in
    // the second, so inclusion wins wherever they overlap, whatever their order in the list.
    // IsMasked follows the same precedence but ignores detection-only masks, which is why a
    // running track may cross an area where no new corner is allowed.
    for (int pass = 0; pass < 2; ++pass)
      for (int m = 0; m < masks->GetMaskCount(); ++m) {
        const int property = masks->GetMaskProperty(m);
        const bool wanted = pass == 0 ? (property == TrackingMaskList::kExclude ||
                                         property == TrackingMaskList::kExcludeDetection)
                                      : property == TrackingMaskList::kInclude;
        if (!wanted || !masks->IsMaskActiveAt(m, frame)) continue;
        polygon.clear();
        masks->GetMaskPolygon(m, frame, &polygon);
        FillPolygonMask(polygon, mask, pass == 0, false);
      }
  }
  // These marks come after the polygons, since an inclusion polygon drawn later would erase them,
  // and before the detectors run on the mask. Positions are rounded to the nearest pixel, 12.6 to
  // 13.
  if (!replace) {
    for (const auto& feature : image->GetFPoints2D())
      MarkMinDistance(static_cast<int32_t>(feature->x + 0.5),
                      static_cast<int32_t>(feature->y + 0.5));
    // A spot whose feature was just lost would give the same untrackable corner again.
    const int32_t half =
        static_cast<int32_t>(std::max(parameter_.m_window_width, parameter_.m_window_height) / 2);
    for (const auto& [x, y] : lost_spots_) ::MarkMinDistance(mask, x, y, half);
  }

  // Detectors that were not given this image's data must not run.
  if (!SetupCornerDetectors(b)) return 0;
  std::vector<js::Job*> jobs;
  for (auto& detector : detectors_) jobs.push_back(detector.get());
  RunJobs(jobs);

  // PSNR solved for the noise variance with a peak of 255, whose square is 65025: 40 dB give 65025
  // / 10^4 = 6.5 squared grey levels. The variance scales the computed covariances below.
  const double variance = 65025.0 / std::pow(10.0, parameter_.m_psnr / 10.0);
  Notify(5, "FeatureCorrelatorOpticalFlow::SelectGoodFeatures: PSNR %g dB, intensity var %g",
         parameter_.m_psnr, variance);
  if (replace) image->ClearManualOrAutoFPoints2D(false);

  int64_t marked = 0;
  for (const auto& feature : image->GetFPoints2D())
    if (feature->TestFlags(FP2D_FLAG_QUOTA)) ++marked;
  // The number of new corners that may still get the quota flag: 200 corners at a factor of 0.5
  // with 60 already flagged leave 40. It is signed because more points than that may carry the
  // flag already; a negative rest flags none.
  int64_t quota = static_cast<int64_t>(static_cast<float>(parameter_.m_corner_count) *
                                           parameter_.m_corner_count_factor -
                                       static_cast<float>(marked));

  // Best-first merge of the bands' sorted lists; on equal scores the upper band wins.
  std::vector<size_t> heads(detectors_.size(), 0);
  // Each round takes one entry, so the number of candidates bounds the loop. A list that has been
  // read out rests on its negative sentinel and loses to any score of zero or more; once even the
  // best head is negative, nothing is left.
  size_t total = 0;
  for (auto& detector : detectors_) total += detector->Candidates().size();
  bool accepted = false;
  float last_score = 0.0f;
  for (size_t n = 0; n < total; ++n) {
    size_t best = 0;
    for (size_t k = 1; k < detectors_.size(); ++k)
      if (detectors_[k]->Scores()[heads[k]].first > detectors_[best]->Scores()[heads[best]].first)
        best = k;
    const CornerDetector& detector = *detectors_[best];
    const CornerDetector::ScoredIndex pick = detector.Scores()[heads[best]++];
    if (pick.first < 0.0f) break;  // every list is at its sentinel
    const CornerCandidate& c = detector.Candidates()[static_cast<size_t>(pick.second)];
    // The mask has to be looked up again here, because corners accepted earlier in this loop were
    // marked after the detectors had finished. This lets a strong corner suppress weaker ones
    // nearby, even across a band boundary.
    if (mask.data[c.x + static_cast<size_t>(c.y) * mask.stride]) continue;
    MarkMinDistance(c.x, c.y);
    SharedPtr<FeaturePoint2D> feature = SharedPtr<FeaturePoint2D>::Make(image, c.x, c.y);
    feature->SetFlags(FP2D_FLAG_NEW_TRACK);
    if (quota > 0) {
      feature->SetFlags(FP2D_FLAG_QUOTA);
      --quota;
    } else {
      feature->ClearFlags(FP2D_FLAG_QUOTA);
    }
    // Three cases: no covariance, a fixed value on the diagonal, or one computed from the
    // gradients.
    if (!parameter_.m_set_covariance) {
      feature->ClearFlags(FP2D_FLAG_COVARIANCE);
    } else if (parameter_.m_covariance_value > 0.0f) {
      const float v = parameter_.m_covariance_value;
      feature->SetCoVariance(v, 0.0f, v);
    } else {
      // The covariance is 2 · variance times the inverse of the gradient matrix (gxx, gxy; gxy,
      // gyy). With gxx = 400, gyy = 100, gxy = 0 and variance 6.5, d is 40000 and the result
      // 0.0325 in x and 0.13 in y: the stronger gradient gives the smaller uncertainty. A zero
      // determinant has no inverse and sets no covariance.
      const double d = static_cast<double>(c.gxx) * c.gyy - static_cast<double>(c.gxy) * c.gxy;
      if (d != 0.0) {
        const double s = 2.0 * variance / d;
        feature->SetCoVariance(static_cast<float>(s * c.gyy), static_cast<float>(-s * c.gxy),
                               static_cast<float>(s * c.gxx));
      }
    }
    // Solves the gradient matrix times (x, y) = (v, w) by Cramer's rule, which gives an absolute
    // position rather than an offset. With gxx = 4, gyy = 2, gxy = 0, v = 40 and w = 30 the point
    // is (80 / 8, 120 / 8) = (10, 15). A singular matrix leaves the integer position.
    if (parameter_.m_subpixel) {
      const float d = c.gyy * c.gxx - c.gxy * c.gxy;
      if (d != 0.0f) {
        const float v = c.sy1 + c.sx1, w = c.sy2 + c.sx2;
        feature->x = (c.gyy * v - c.gxy * w) / d;
        feature->y = (c.gxx * w - c.gxy * v) / d;
      }
    }
    accepted = true;
    last_score = pick.first;
    image->AddFPoint2D(feature);
    if (image->GetFPoints2D().size() >= parameter_.m_corner_count) break;
  }
  // The next selection starts from a fraction of the weakest score accepted now: a score of 0.02
  // at a factor of 0.5 gives 0.01, but not less than the minimum. If nothing was accepted the
  // threshold falls back to the minimum. The detectors hold a pointer to parameter_, so the new
  // value needs no further hand-over.
  if (accepted && last_score > 0.0f)
    parameter_.m_eigenvalue_threshold =
        std::max(parameter_.m_min_eigenvalue, parameter_.m_threshold_factor * last_score);
  else
    parameter_.m_eigenvalue_threshold = parameter_.m_min_eigenvalue;
  // This count is the baseline against which NeedsNewFeatures measures losses in the following
  // frames.
  selected_count_ = static_cast<uint32_t>(image->GetFPoints2D().size());
  return static_cast<int>(selected_count_);
}

// ---- Frame driver

int32_t FeatureCorrelatorOpticalFlow::Compute() {
  TakeTimeStart();
  // A tagged run ends here, without a search for new corners, and returns the number of tracked
  // features. Otherwise tracking must come first, since the search counts the survivors on the
  // second image and fills the gaps between them.
  if (GetFlags() & kModeTagged) return TrackTaggedFeatures();
  TrackFeatures();
  FindNewFeatures();
  return static_cast<int32_t>(GetCorrespondences().size());
}

// A trial run that counts how many non-manual points of first can be followed into second, without
// creating points or links. -1 means that the trial was impossible (an image or pyramid missing,
// or different sizes), while 0 means that no point was followed. Afterwards the buffers hold these
// two images, and to_track_ and the trackers' items are empty.
int32_t FeatureCorrelatorOpticalFlow::CountFollowed(FeatureImage* first, FeatureImage* second) {
  if (first == nullptr || second == nullptr) return -1;
  if (intensity_[0]->GetImageIndex() != first->GetImageIndex() && !ComputePyramid(first, 0))
    return -1;
  if (!ComputePyramid(second, 1) || !intensity_[0]->HasSameSize(*intensity_[1])) return -1;
  to_track_.clear();
  for (const auto& feature : first->GetFPoints2D())
    if (!feature->TestFlags(FP2D_FLAG_MANUAL)) to_track_.push_back(feature);
  // The appearance check refines each track's affine map; the count must leave it as the
  // track's next real step expects it.
  std::vector<std::array<double, 4>> maps;
  // One entry is stored per feature, zeros where there is no attribute, so that maps[i] belongs to
  // to_track_[i] when the values are written back.
  for (const auto& feature : to_track_) {
    const AffineFeatureAttribute* attribute = GetAffineFeatureAttribute(*feature);
    maps.push_back(attribute ? std::array<double, 4>{attribute->matrix[0], attribute->matrix[1],
                                                     attribute->matrix[2], attribute->matrix[3]}
                             : std::array<double, 4>{});
  }
  for (auto& tracker : trackers_) tracker->Items().clear();
  if (GetSharedBuffer()) SetupTracker(ThreadCount());
  RunTrackers();
  int32_t followed = 0;
  size_t next = 0;
  for (auto& tracker : trackers_) {
    for (const TrackItem& item : tracker->Items()) {
      if (next++ >= to_track_.size()) break;
      // The same test as in TakeTrackedFeatures: a point that lands in an excluded area would not
      // be continued, so it does not count.
      if (item.status == 0.0f && !IsMasked(masks_, second->GetImageIndex(), item.x, item.y))
        ++followed;
    }
    tracker->Items().clear();
  }
  for (size_t i = 0; i < to_track_.size(); ++i) {
    if (AffineFeatureAttribute* attribute = GetAffineFeatureAttribute(*to_track_[i])) {
      for (int k = 0; k < 4; ++k) attribute->matrix[k] = maps[i][size_t(k)];
    }
  }
  to_track_.clear();
  return followed;
}

// Exchanging the pointers turns the second image's pyramids into the first's without filtering
// again. All three must move together: the index is checked on the intensity pyramid alone, so
// gradients left behind would go unnoticed.
void FeatureCorrelatorOpticalFlow::SwapPyramidBuffers() {
  std::swap(intensity_[0], intensity_[1]);
  std::swap(gradient_x_[0], gradient_x_[1]);
  std::swap(gradient_y_[0], gradient_y_[1]);
}

// Leaves the first image in buffer 0, the second in buffer 1 and the trackers empty; both images
// must be set. In a running sequence, going from frames 1 and 2 to frames 2 and 3, buffer 1
// already holds frame 2, so a swap brings it to the front and only frame 3 is computed.
bool FeatureCorrelatorOpticalFlow::PreparePyramids(bool tagged) {
  FeatureImage* first = GetFirstImage();
  FeatureImage* second = GetSecondImage();
  const int previous = step_++;
  if (previous == 0) {
    if (!tagged && GetSharedBuffer()) InitCornerDetectors(ThreadCount());
    // On the first step buffer 0 is computed even if its index already matches, because Init may
    // have changed the kernels or the depth since it was filled.
    if (!ComputePyramid(first, 0)) return false;
    if (!tagged) {
      Notify(5,
             "FeatureCorrelatorOpticalFlow::TrackFeatures: tracker started with first and "
             "second frame");
      // Points already on the first image are kept and added to; without any, the selection starts
      // from nothing.
      SelectGoodFeatures(0, first->GetFPoints2D().empty());
    }
  } else if (tagged || intensity_[1]->GetImageIndex() == first->GetImageIndex()) {
    // A tagged run swaps without comparing the index; if that brings up another frame, the check
    // below computes buffer 0 again.
    SwapPyramidBuffers();
  }
  // Never track from another frame's pyramid.
  if (intensity_[0]->GetImageIndex() != first->GetImageIndex() && !ComputePyramid(first, 0))
    return false;
  if (!ComputePyramid(second, 1)) return false;
  if (intensity_[0]->GetImageIndex() != first->GetImageIndex() ||
      intensity_[1]->GetImageIndex() != second->GetImageIndex()) {
    const long p0 = intensity_[0]->GetImageIndex(), i0 = first->GetImageIndex();
    const long p1 = intensity_[1]->GetImageIndex(), i1 = second->GetImageIndex();
    if (tagged)
      Notify(2,
             "FeatureCorrelatorOpticalFlow::TrackTaggedFeatures: pyramid and image index mismatch "
             "%ld (%ld) or %ld (%ld)",
             p0, i0, p1, i1);
    else
      Notify(2,
             "FeatureCorrelatorOpticalFlow::TrackFeatures: pyramid and (image) index mismatch %ld "
             "(%ld) or %ld (%ld)",
             p0, i0, p1, i1);
  }
  if (!intensity_[0]->HasSameSize(*intensity_[1])) {
    if (tagged)
      Notify(2, "FeatureCorrelatorOpticalFlow::TrackTaggedFeatures: have different sizes");
    else
      Notify(2, "FeatureCorrelatorOpticalFlow::TrackFeatures: image size mismatch");
    return false;
  }
  // Items left over from an earlier run would shift the pairing of results with to_track_, so they
  // go before the new features are dealt out.
  for (auto& tracker : trackers_) tracker->Items().clear();
  if (GetSharedBuffer()) SetupTracker(ThreadCount());
  return true;
}

// Tracks to_track_ from buffer 0 into buffer 1 and returns the number of features followed. The
// outcomes stay in the trackers' items, which the callers read tracker by tracker in the order of
// to_track_.
int FeatureCorrelatorOpticalFlow::RunTrackers() {
  // Deal the to-track list out in consecutive runs, in list order.
  const size_t n = to_track_.size(), t = trackers_.size();
  // The first tracker gets q features, those between up to q + 1 and the last one the rest: 10
  // features on 4 trackers give 2, 3, 3 and 2, and 3 features on 4 give 0, 1, 1 and 1. A single
  // tracker gets them all, since q is then n.
  const size_t q = n / t;
  size_t next = 0;
  for (size_t k = 0; k < t; ++k) {
    const size_t remaining = n - next;
    const size_t take =
        k == 0 ? std::min(q, remaining) : (k + 1 == t ? remaining : std::min(q + 1, remaining));
    for (size_t i = 0; i < take; ++i, ++next) {
      const FeaturePoint2D& feature = *to_track_[next];
      TrackItem item;
      item.x = static_cast<float>(feature.x);
      item.y = static_cast<float>(feature.y);
      item.status = kTrackTrackable;
      // A null attribute means that the feature is tracked without the appearance check, as for a
      // point that has not had a window stored yet.
      item.attribute =
          parameter_.m_consistency_check != 0 ? GetAffineFeatureAttribute(feature) : nullptr;
      trackers_[k]->Items().push_back(item);
    }
  }
  const TrackerPyramids first = Views(0), second = Views(1);
  std::vector<js::Job*> jobs;
  for (auto& tracker : trackers_) {
    tracker->Setup(first, second, parameter_, subsampling_, levels_);
    jobs.push_back(tracker.get());
  }
  // Without the pool every tracker runs here, so no dealt-out feature is dropped.
  RunJobs(jobs);
  int tracked = 0;
  for (auto& tracker : trackers_) tracked += tracker->TrackedCount();
  return tracked;
}

namespace {

// Links old to new (tracking forward) or new to old (reverse): the earlier end is
// always the one of the lower frame index.
SharedPtr<FeatureCorrespondence> Link(const SharedPtr<FeaturePoint2D>& old_feature,
                                      const SharedPtr<FeaturePoint2D>& new_feature, bool reverse) {
  SharedPtr<FeatureCorrespondence> link = SharedPtr<FeatureCorrespondence>::Make();
  link->SetScore(1.0f);
  link->SetFlags(link->GetFlags() | FCORR_SUPPORT_TRUE);
  if (!reverse) {
    link->SetFirst(old_feature);
    link->SetSecond(new_feature);
    old_feature->SetSuccessor(link);
    new_feature->SetPredecessor(link);
  } else {
    link->SetFirst(new_feature);
    link->SetSecond(old_feature);
    old_feature->SetPredecessor(link);
    new_feature->SetSuccessor(link);
  }
  return link;
}

// Creates the continuation of a track at the tracked position, without adding it to the image.
// Covariance and quota flag are inherited, so the flagged points that SelectGoodFeatures counts
// include continued tracks. The quota flag is also cleared explicitly, which makes the result
// independent of a new point's default flags.
SharedPtr<FeaturePoint2D> Successor(FeatureImage* image, const FeaturePoint2D& old_feature,
                                    const TrackItem& item) {
  SharedPtr<FeaturePoint2D> feature = SharedPtr<FeaturePoint2D>::Make(image, item.x, item.y);
  if (old_feature.TestFlags(FP2D_FLAG_COVARIANCE)) {
    const float* c = old_feature.GetCoVariance();
    feature->SetCoVariance(c[0], c[1], c[2]);
  }
  if (old_feature.TestFlags(FP2D_FLAG_QUOTA))
    feature->SetFlags(FP2D_FLAG_QUOTA);
  else
    feature->ClearFlags(FP2D_FLAG_QUOTA);
  return feature;
}

}  // namespace

// Remembers, rounded to the nearest pixel, where a feature stood before it was lost. The list
// lasts until the next TrackFeatures or Reset, long enough for the search that follows in the same
// Compute.
void FeatureCorrelatorOpticalFlow::NoteLostSpot(double x, double y) {
  lost_spots_.emplace_back(static_cast<int32_t>(x + 0.5), static_cast<int32_t>(y + 0.5));
}

// Follows the non-manual points of the first image and replaces correspondences_ with the new
// links. The result is the trackers' count, which can exceed the number of correspondences because
// masked points are dropped afterwards; 0 is also returned when images or pyramids are not
// available.
int FeatureCorrelatorOpticalFlow::TrackFeatures() {
  lost_count_ = 0;
  lost_spots_.clear();
  FeatureImage* first = GetFirstImage();
  FeatureImage* second = GetSecondImage();
  if (first == nullptr || second == nullptr) {
    Notify(2, "FeatureCorrelatorOpticalFlow::TrackFeatures: no images set !");
    return 0;
  }
  auto& correspondences = correspondences_;
  correspondences.clear();
  const bool reverse = (GetFlags() & kModeReverse) != 0;
  Notify(5,
         "FeatureCorrelatorOpticalFlow::TrackFeatures: images %d, %d, current step=%d, "
         "direction=%s",
         first->GetImageIndex(), second->GetImageIndex(), step_, reverse ? "reverse" : "forward");
  // This has to come before to_track_ is filled: on the first step it selects the very features
  // that are then tracked.
  if (!PreparePyramids(false)) return 0;

  to_track_.clear();
  for (const auto& feature : first->GetFPoints2D())
    if (!feature->TestFlags(FP2D_FLAG_MANUAL)) to_track_.push_back(feature);
  const int n = static_cast<int>(to_track_.size());
  Notify(5,
         "FeatureCorrelatorOpticalFlow::TrackFeatures: %d features to track from pyramid \"%s\" "
         "to  \"%s\"",
         n, intensity_[0]->GetName().c_str(), intensity_[1]->GetName().c_str());
  const int tracked = RunTrackers();
  lost_count_ += static_cast<uint32_t>(n - tracked);
  second->ClearManualOrAutoFPoints2D(false);

  const int32_t second_frame = second->GetImageIndex();
  TakeTrackedFeatures(
      second, reverse, false,
      [&](const SharedPtr<FeaturePoint2D>& old_feature, const SharedPtr<FeaturePoint2D>& feature) {
        if (parameter_.m_consistency_check == 0) return;
        // The reference window is cut after the first successful step of a track, while buffer 0
        // still holds the old point's image; the appearance check therefore starts with the next
        // frame. Later steps find the attribute and hand it on.
        if (GetAffineFeatureAttribute(*old_feature) == nullptr)
          AddAffineFeatureAttribute(old_feature.Get());
        feature->SetAttribute(old_feature->GetAttribute());
        // Null if no window could be stored, for example near the image border.
        if (AffineFeatureAttribute* attribute = GetAffineFeatureAttribute(*feature)) {
          attribute->current_frame = second_frame;
          attribute->TakeSnapshot();
        }
      });
  Notify(4,
         "FeatureCorrelatorOpticalFlow::TrackFeatures: found %d corrs. (%d  fp of img no. %d, %d  "
         "fp of img no. %d, %d fp lost)",
         static_cast<int>(correspondences.size()), n, first->GetImageIndex(),
         static_cast<int>(second->GetFPoints2D().size()), second_frame,
         static_cast<int>(lost_count_));
  to_track_.clear();
  return tracked;
}

// Tracks just the points and anchors of the first image that carry the to-track flag, and adds
// their links to correspondences_ without clearing it. Returns the trackers' count, or 0 if
// images, pyramids or flagged points are missing.
int FeatureCorrelatorOpticalFlow::TrackTaggedFeatures() {
  FeatureImage* first = GetFirstImage();
  FeatureImage* second = GetSecondImage();
  if (first == nullptr || second == nullptr) {
    Notify(2, "FeatureCorrelatorOpticalFlow::TrackTaggedFeatures: no images set !");
    return 0;
  }
  const bool reverse = (GetFlags() & kModeReverse) != 0;
  Notify(5, "FeatureCorrelatorOpticalFlow::TrackTaggedFeatures: current step=%d, direction=%s",
         step_, reverse ? "reverse" : "forward");
  if (!PreparePyramids(true)) return 0;

  to_track_.clear();
  for (const auto* list : {&first->GetFPoints2D(), &first->GetAnchors()})
    for (const auto& feature : *list)
      if (feature->TestFlags(FP2D_FLAG_TO_TRACK)) {
        // The re-tracked track replaces the old continuation.
        if (reverse)
          feature->SetPredecessor(SharedPtr<FeatureCorrespondence>());
        else
          feature->SetSuccessor(SharedPtr<FeatureCorrespondence>());
        to_track_.push_back(feature);
      }
  if (to_track_.empty()) {
    Notify(5,
           "FeatureCorrelatorOpticalFlow::TrackTaggedFeatures: nothing to track between image %d "
           "and %d",
           first->GetImageIndex(), second->GetImageIndex());
    return 0;
  }
  Notify(5,
         "FeatureCorrelatorOpticalFlow::TrackTaggedFeatures: %d of %d features to track from "
         "pyramid \"%s\" to  \"%s\"",
         static_cast<int>(to_track_.size()), static_cast<int>(first->GetFPoints2D().size()),
         intensity_[0]->GetName().c_str(), intensity_[1]->GetName().c_str());
  const int tracked = RunTrackers();

  TakeTrackedFeatures(
      second, reverse, true,
      [](const SharedPtr<FeaturePoint2D>& old_feature, const SharedPtr<FeaturePoint2D>& feature) {
        feature->SetAttribute(old_feature->GetAttribute());
        // The flags are copied while the old point still has its to-track flag, so the tag moves
        // on to the new point and the next frame pair continues from there. Clearing it first
        // would end the chain after one frame. A point that could not be followed keeps its tag.
        feature->SetFlags(old_feature->GetFlags());
        old_feature->ClearFlags(FP2D_FLAG_TO_TRACK);
      });
  to_track_.clear();
  return tracked;
}

// Pairs the items, tracker by tracker, with to_track_ and turns each item that was followed and is
// not masked into a point on the second image and a link. The callback runs last, when the point
// is on the image and linked, and adds what differs between the two tracking modes.
void FeatureCorrelatorOpticalFlow::TakeTrackedFeatures(
    FeatureImage* second, bool reverse, bool tagged,
    const std::function<void(const SharedPtr<FeaturePoint2D>&, const SharedPtr<FeaturePoint2D>&)>&
        on_tracked) {
  const int32_t second_frame = second->GetImageIndex();
  const TrackingMaskList* masks = masks_;
  size_t next = 0;
  for (auto& tracker : trackers_) {
    for (const TrackItem& item : tracker->Items()) {
      // Stops rather than read past the end of the list when there are more items than features.
      if (next >= to_track_.size()) {
        if (tagged) {
          Notify(2,
                 "FeatureCorrelatorOpticalFlow::TrackTaggedFeatures: tracker features > features "
                 "of first image");
        } else {
          Notify(2,
                 "FeatureCorrelatorOpticalFlow::TrackFeatures: tracker features > features of "
                 "to track list");
        }
        return;
      }
      // The index advances for lost and masked items as well; otherwise all later results would go
      // to the wrong features.
      const SharedPtr<FeaturePoint2D>& old_feature = to_track_[next++];
      if (item.status != 0.0f) {
        // Spots are noted for the untagged mode alone, since just that one is followed by a search
        // for new corners.
        if (!tagged) NoteLostSpot(old_feature->x, old_feature->y);
        continue;
      }
      // A track that enters an excluded area ends here without a link, and its place is not noted
      // as a lost spot.
      if (IsMasked(masks, second_frame, item.x, item.y)) continue;
      SharedPtr<FeaturePoint2D> feature = Successor(second, *old_feature, item);
      second->AddFPoint2D(feature);
      correspondences_.push_back(Link(old_feature, feature, reverse));
      on_tracked(old_feature, feature);
    }
  }
}

bool FeatureCorrelatorOpticalFlow::IsMaskedForTracking(FeatureImage* image, double x, double y) {
  if (image == nullptr) return false;
  return IsMasked(masks_, image->GetImageIndex(), x, y);
}

// A position is masked if it lies in an active exclusion mask and in no active inclusion mask.
// Inclusion returns at once while exclusion is only remembered, so the order of the masks does not
// matter: inside exclusion mask 0 and inclusion mask 2 the answer is false. Without a mask list
// nothing is masked.
bool FeatureCorrelatorOpticalFlow::IsMasked(const TrackingMaskList* masks, int32_t frame, double x,
                                            double y) {
  if (masks == nullptr) return false;
  bool masked = false;
  for (int m = 0; m < masks->GetMaskCount(); ++m) {
    const int property = masks->GetMaskProperty(m);
    if (property == TrackingMaskList::kExcludeDetection) continue;
    if (!masks->IsMaskActiveAt(m, frame) || !masks->IsInsideMask(m, x, y, frame)) continue;
    if (property == TrackingMaskList::kInclude) return false;
    if (property == TrackingMaskList::kExclude) masked = true;
  }
  return masked;
}

// Compares the points left on the second image with the count at the last selection, not with the
// previous frame, so small losses add up over the frames. With 200 selected and a ratio of 0.25,
// 150 points left are enough (50 > 50 is false) and 149 call for a search.
bool FeatureCorrelatorOpticalFlow::NeedsNewFeatures() {
  FeatureImage* second = GetSecondImage();
  const uint32_t c = selected_count_;
  const uint32_t m = second ? static_cast<uint32_t>(second->GetFPoints2D().size()) : 0;
  // Handled first because both counts are unsigned: with m above c the difference below would wrap
  // to a huge number.
  if (m > c) {
    Notify(3,
           "FeatureCorrelatorOpticalFlow::NeedsNewFeatures: second image has more features than "
           "detected before (%d > %d)",
           static_cast<int>(m), static_cast<int>(c));
    return true;
  }
  return static_cast<float>(c - m) > static_cast<float>(c) * parameter_.m_lost_ratio;
}

// Refills the second image after tracking; buffer 1 must still hold that image's pyramids. Tracked
// points are kept, and the return value counts all points on the image, whether or not a search
// took place.
int FeatureCorrelatorOpticalFlow::FindNewFeatures() {
  FeatureImage* second = GetSecondImage();
  if (second == nullptr) return 0;
  if (NeedsNewFeatures()) {
    Notify(4,
           "FeatureCorrelatorOpticalFlow::FindNewFeatures: corner count %d, lost features %d (more "
           "than %g,attempting find new features",
           static_cast<int>(selected_count_), static_cast<int>(lost_count_),
           static_cast<double>(parameter_.m_lost_ratio));
    if (GetSharedBuffer()) InitCornerDetectors(ThreadCount());
    SelectGoodFeatures(1, false);
  }
  return static_cast<int>(second->GetFPoints2D().size());
}

// Stores a square window of intensity and gradients around the point as the reference for the
// appearance check. The pyramid of the point's image must still be in one of the two buffers. On
// false the point keeps whatever attribute it had.
bool FeatureCorrelatorOpticalFlow::AddAffineFeatureAttribute(FeaturePoint2D* feature) {
  const int32_t side = parameter_.m_affine_window_size + 2;
  if (feature == nullptr || side < 1) return false;
  FeatureImage* image = feature->GetImage();
  if (image == nullptr) {
    Notify(2,
           "FeatureCorrelatorOpticalFlow::AddAffineFeatureAttribute: feature image of feature "
           "point not set");
    return false;
  }
  const int32_t frame = image->GetImageIndex();
  // Buffer 1 is just the remaining choice here; the test below confirms that it really holds the
  // frame.
  const int b = intensity_[0]->GetImageIndex() == frame ? 0 : 1;
  if (intensity_[b]->GetImageIndex() != frame) {
    Notify(2,
           "FeatureCorrelatorOpticalFlow::AddAffineFeatureAttribute: could not get corresponding "
           "pyramid, index missmatch");
    return false;
  }
  const ArrayMap<float>& in = intensity_[b]->GetCPicture(0)->Plane(0);
  const ArrayMap<float>& gx = gradient_x_[b]->GetCPicture(0)->Plane(0);
  const ArrayMap<float>& gy = gradient_y_[b]->GetCPicture(0)->Plane(0);
  const int64_t h = side / 2;
  // The position is cut to whole pixels, not rounded: x = 40.7 centres the window on pixel 40.
  // With an affine window size of 15, side is 17 and h is 8, so columns 32 to 48 are copied.
  const int64_t cx = static_cast<int64_t>(feature->x), cy = static_cast<int64_t>(feature->y);
  // A window reaching outside the image gets no attribute; the feature is tracked
  // without the check.
  if (!(std::fabs(feature->x) < 1e9 && std::fabs(feature->y) < 1e9) || cx - h < 0 || cy - h < 0 ||
      cx + h >= static_cast<int64_t>(in.width) || cy + h >= static_cast<int64_t>(in.height)) {
    Notify(5,
           "FeatureCorrelatorOpticalFlow::AddAffineFeatureAttribute: window at (%g, %g) outside "
           "the image",
           feature->x, feature->y);
    return false;
  }
  SharedPtr<AffineFeatureAttribute> attribute =
      SharedPtr<AffineFeatureAttribute>::Make(static_cast<uint32_t>(side));
  attribute->reference_x = attribute->reference_y = (side + 2) / 2;
  const ArrayMap<float> bands[3] = {attribute->window.GetBand(0), attribute->window.GetBand(1),
                                    attribute->window.GetBand(2)};
  const ArrayMap<float>* sources[3] = {&in, &gx, &gy};
  // Band 0 takes the intensity, band 1 the x gradient and band 2 the y gradient. Image pixel (cx +
  // i, cy + j) goes to (i + h, j + h), which puts the centre pixel at (h, h) in each band.
  for (int k = 0; k < 3; ++k)
    for (int64_t j = -h; j <= h; ++j)
      for (int64_t i = -h; i <= h; ++i)
        bands[k].data[(i + h) + (j + h) * bands[k].stride] =
            sources[k]->data[(cx + i) + (cy + j) * sources[k]->stride];
  attribute->window_frame = frame;
  feature->SetAttribute(attribute);
  return true;
}

// Shows which corners would be selected on a single image, without tracking. Init resets the
// correlator, so a running sequence ends here. If the pyramid cannot be computed, the result
// counts the points that survived the clearing.
int FeatureCorrelatorOpticalFlow::PreviewFeatures(FeatureImage* image,
                                                  const TrackingMaskList* masks) {
  if (image == nullptr) return 0;
  image->ClearManualOrAutoFPoints2D(false);
  Init();
  // The image is set as first and second alike; the selection on buffer 0 reads the first, and it
  // needs the masks set here.
  SetFeatureImages(image, image, masks);
  if (GetSharedBuffer()) InitCornerDetectors(ThreadCount());
  if (ComputePyramid(image, 0)) SelectGoodFeatures(0, true);
  return static_cast<int>(image->GetFPoints2D().size());
}
