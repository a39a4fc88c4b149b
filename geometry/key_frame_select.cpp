/*
 * Builds pairs of key images and estimates the two cameras of each pair from feature tracks.
 * ManualKeyFrame drives the work: it checks the request, has the pair join its tracks into direct
 * correspondences, then re-estimates every stored pair and copies the cameras back to the images.
 * Within a pair, SearchCorrespondences has to run before EstimateCameras, since it fills the
 * cameras and m_corr_list that sampling, refit and rectification use. The protocol is a separate
 * list that takes no part in the estimate.
 */
#include "geometry/key_frame_select.h"

#include <algorithm>
#include <cmath>

#include "features/feature_correspondence_iterator.h"
#include "features/feature_image.h"
#include "foundation/runtime/notify.h"
#include "geometry/fmatrix.h"
#include "geometry/rand_sampling.h"
#include "geometry/sample_calculator_fmatrix.h"

namespace {

// The image's own index for messages; -1 for a missing image.
long ImageIndex(const SharedPtr<FeatureImage>& image) {
  return image ? long(image->GetImageIndex()) : -1L;
}

}  // namespace

KeyFrameSelect::KeyFrame::KeyFrame(const SharedPtr<FeatureImage>& first,
                                   const SharedPtr<FeatureImage>& second)
    : m_fimage1(first), m_fimage2(second) {}

KeyFrameSelect::KeyFrame::~KeyFrame() = default;

// Walks each track back from the second image and joins its two ends. For images 3 and 6 it starts
// at the link 5-6, goes on to 4-5 and 3-4, and pairs the feature in 3 with the one in 6. A link
// without the support flag or a missing feature ends the walk, and that track gives no pair.
unsigned KeyFrameSelect::KeyFrame::SearchCorrespondences() {
  if (!m_fimage1 || !m_fimage2) {
    Notify(4, "KeyFrameSelect::KeyFrame::SearchCorrespondences: key image(s) not set");
    return 0;
  }
  m_camera1.CopyFrom(*m_fimage1, false);
  m_camera2.CopyFrom(*m_fimage2, false);
  m_corr_list.clear();
  Notify(4,
         "rt_KeyFrameSelect::KeyFrame::SearchCorrespondences: search correspondences for key "
         "frame %d<->%d",
         int(m_fimage1->GetImageIndex()), int(m_fimage2->GetImageIndex()));
  const int32_t first_index = m_fimage1->GetImageIndex();
  FeatureCorrespondenceIterator links(m_fimage2.Get(), FCORR_SUPPORT_TRUE, true);
  for (SharedPtr<FeatureCorrespondence> c0 = links.Next(); c0; c0 = links.Next()) {
    SharedPtr<FeatureCorrespondence> c = c0;
    while (c && (c->GetFlags() & FCORR_SUPPORT_TRUE)) {
      const SharedPtr<FeaturePoint2D>& f = c->GetFirst();
      if (!f || !f->GetImage()) break;
      if (f->GetImage()->GetImageIndex() == first_index) {
        // A new object leaves the links of the track as they are, since the sampler later works on
        // these pairs and their flags.
        auto pair = SharedPtr<FeatureCorrespondence>::Make(f, c0->GetSecond());
        pair->SetScore(0.0f);
        pair->SetFlags(FCORR_SUPPORT_TRUE);
        m_corr_list.push_back(pair);
        break;  // a track passes the first image once
      }
      c = f->GetPredecessor();
    }
  }
  return unsigned(m_corr_list.size());
}

std::vector<SharedPtr<FeatureCorrespondence>> KeyFrameSelect::KeyFrame::SampleFMatrix(
    double sigma, FMatrix& fmatrix, double& cost) {
  auto calculator = SharedPtr<SampleCalculatorFMatrix>::Make();
  calculator->SetInitCamera(m_camera1);
  calculator->SetCurrentCamera(m_camera2);
  RandSampling sampler;
  RandSampling::Parameter parameter;
  parameter.m_scoring = 1;
  parameter.m_threshold_mode = 1;
  parameter.m_sigma = 0.5 * sigma;
  parameter.m_max_searchs = 20000;
  parameter.m_min_searchs = 1000;
  parameter.m_adaptive = false;
  parameter.m_ratio = 0.8;
  sampler.SetParameter(parameter);
  sampler.SetSampleCalculator(calculator);
  sampler.SetCurrentCamera(m_camera2);
  sampler.SetCorrespondences(m_corr_list);
  sampler.Run(FCORR_SUPPORT_TRUE);
  cost = sampler.GetBestCost();

  std::vector<SharedPtr<FeatureCorrespondence>> inliers;
  for (const SharedPtr<FeatureCorrespondence>& c : m_corr_list) {
    // SearchCorrespondences set this flag on every pair, so a pair without it here lost it during
    // the run.
    if ((c->GetFlags() & FCORR_SUPPORT_TRUE)) inliers.push_back(c);
  }
  const SharedPtr<ParameterSetFMatrix> best =
      SharedPtrDynamicCast<ParameterSetFMatrix>(sampler.GetParameterSet());
  // Without a result of this type the matrix keeps the value it came in with, but the inliers are
  // still attached below.
  if (best) fmatrix.SetMatrix(best->m_fmatrix.m);
  fmatrix.SetCorrespondences(inliers, m_camera1, m_camera2);
  return inliers;
}

void KeyFrameSelect::KeyFrame::EstimateCameras(double sigma, bool calibration_unknown,
                                               double focal_prior) {
  if (!m_fimage1 || !m_fimage2) {
    Notify(4, "KeyFrameSelect::KeyFrame::EstimateCameras: key image(s) not set");
    return;
  }
  FMatrix fmatrix;
  double cost = 0.0;
  const std::vector<SharedPtr<FeatureCorrespondence>> inliers = SampleFMatrix(sigma, fmatrix, cost);
  const bool verbose = NotifyContext::GetNotifyLevel() >= 5;
  if (verbose) {
    Notify(5,
           "KeyFrameSelect::KeyFrame::EstimateCameras: images %ld,%ld, "
           "RMSESymmetricEpipolarDistance F-Matrix after RANSAC: %f",
           ImageIndex(m_fimage1), ImageIndex(m_fimage2),
           std::sqrt(fmatrix.GetMSESymmetricEpipolarDistance()));
  }
  EstimatorFMatrix estimator;
  estimator.SetCorrespondences(inliers, m_camera1, m_camera2);
  estimator.NormalizedEightPointAlgorithm(fmatrix);
  if (verbose) {
    Notify(5,
           "KeyFrameSelect::KeyFrame::EstimateCameras: images %ld,%ld, "
           "RMSESymmetricEpipolarDistance F-Matrix after NEPA: %f",
           ImageIndex(m_fimage1), ImageIndex(m_fimage2),
           std::sqrt(fmatrix.GetMSESymmetricEpipolarDistance()));
  }
  const int distance = m_fimage2->GetImageIndex() - m_fimage1->GetImageIndex();
  if (calibration_unknown) {
    fmatrix.RectifyCAHVtoFMatrixUnknownK(distance, m_camera1, m_camera2, focal_prior);
  } else {
    fmatrix.RectifyCAHVtoFMatrixKnownK(distance, m_camera1, m_camera2);
  }
}

KeyFrameSelect::KeyFrameSelect(const ImageList* reconstructed)
    : m_reconstructed_list(reconstructed) {}

KeyFrameSelect::~KeyFrameSelect() = default;

// Leaves the protocol in place; Reset empties both lists.
void KeyFrameSelect::Clear() {
  m_keyframe_list.clear();
}

void KeyFrameSelect::Reset() {
  m_keyframe_list.clear();
  m_protocol.clear();
}

// Counts the steps from a to b without the left-out images strictly between them, negative when b
// comes first. With 4, 5 and 8 left out, 3 to 8 gives 8 - 3 - 2 = 3, and 8 to 3 gives -3.
// m_left_out has to be sorted in ascending order, as both searches are binary.
int KeyFrameSelect::FrameDistance(const FeatureImage& a, const FeatureImage& b) const {
  const int from = int(a.GetImageIndex());
  const int to = int(b.GetImageIndex());
  const auto lo = std::upper_bound(m_left_out.begin(), m_left_out.end(), std::min(from, to));
  const auto hi = std::lower_bound(m_left_out.begin(), m_left_out.end(), std::max(from, to));
  // For equal indices that are themselves left out, lo lies past hi; the test then gives 0 instead
  // of a negative count.
  const int between = lo < hi ? int(hi - lo) : 0;
  return to >= from ? to - from - between : to - from + between;
}

void KeyFrameSelect::AppendToProtocol(const KeyFrame& pair) {
  m_protocol.push_back(pair);
}

void KeyFrameSelect::AppendKeyFrame(const KeyFrame& pair) {
  m_keyframe_list.push_back(pair);
}

// Returns 0 when the pair was added, 1 when second is not the last image of the list, 2 when a
// later pair has too few correspondences, and 4 for invalid input or a first pair with too few.
// Nothing is stored before all checks have passed.
int KeyFrameSelect::ManualKeyFrame(const ImageList& list, int first, int second) {
  const bool unknown = IsCalibrationUnknown();
  const long size = long(list.size());
  if (size < 2) {
    Notify(2, "KeyFrameSelect::ManualKeyFrame: no. of images < 2");
    return 4;
  }
  if (first < 0 || second < 0 || first >= size || second >= size) {
    Notify(5, "KeyFrameSelect::ManualKeyFrame: key frames %ld, %ld out of range [0, %ld]",
           long(first), long(second), size);
    return 4;
  }
  if (second <= first) {
    Notify(5, "KeyFrameSelect::ManualKeyFrame: second keyframe (%ld) greater than first (%ld)",
           long(second), long(first));
    return 4;
  }
  if (second != size - 1) return 1;
  // Written as a negation so that NaN is refused too.
  if (!(m_std_dev_max > 0.0)) {
    // A zero deviation gives a zero inlier threshold: no geometry could be estimated.
    Notify(2, "KeyFrameSelect::ManualKeyFrame: feature standard deviation %g not positive",
           m_std_dev_max);
    return 4;
  }

  KeyFrame pair(list[size_t(first)], list[size_t(second)]);
  Notify(4, "KeyFrameSelect::ManualKeyFrame: Added keyframe %d<->%d",
         int(ImageIndex(pair.m_fimage1)), int(ImageIndex(pair.m_fimage2)));
  // Seven pairs are the least that determine a fundamental matrix. A missing image gives a count
  // of 0 and is refused here as well, so both images of this pair are set from here on.
  if (pair.SearchCorrespondences() < 7) {
    if (m_keyframe_list.empty()) {
      Notify(
          2,
          "KeyFrameSelect::ManualKeyFrame: ERROR: Manual selected keyframe %d is not in sequence",
          m_parameter.m_second_keyframe);
      return 4;
    }
    return 2;
  }
  pair.m_index = int(m_keyframe_list.size());
  m_keyframe_list.push_back(pair);
  // Every stored pair is estimated again, not just the new one, and by reference so that the
  // cameras stay in the record. An image shared by two pairs, such as 5 in 0-5 and 5-9, ends up
  // with the camera of the later pair.
  for (KeyFrame& record : m_keyframe_list) {
    record.EstimateCameras(m_std_dev_max, unknown, m_parameter.m_focal_prior);
    record.m_fimage1->CopyFrom(record.m_camera1, true);
    record.m_fimage2->CopyFrom(record.m_camera2, true);
  }
  return 0;
}
