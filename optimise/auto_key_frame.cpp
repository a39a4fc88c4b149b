/*
 * Run checks a pair of list positions and searches their correspondences, EvaluatePair fits a
 * homography and a fundamental matrix and fills the pair's record, and Choose accepts one record
 * of the selector's protocol or none. The choice ranges over the whole protocol, so a pair
 * recorded by an earlier call can win. The steps lean on their order: the costs feed the GRIC
 * values and the Gibson score, the GRIC values decide whether a trial reconstruction runs, and the
 * trial starts from the rectified cameras. Images change for good only on acceptance, apart from
 * 3D-point links a trial removes.
 */
#include "optimise/auto_key_frame.h"

#include <algorithm>
#include <cmath>

#include "features/feature_image.h"
#include "features/image_list_error.h"
#include "foundation/camera/camera_geometry.h"
#include "foundation/runtime/notify.h"
#include "geometry/fmatrix.h"
#include "geometry/rand_sampling.h"
#include "geometry/sample_calculator_hmatrix.h"
#include "optimise/bundle_adjuster_sparse.h"
#include "optimise/camera_parameter_mask.h"
#include "optimise/model_kfpoint3d_sparse.h"
#include "optimise/update_fpoint3d.h"

namespace AutoKeyFrame {
namespace {

using KeyFrame = KeyFrameSelect::KeyFrame;
using t_ListFCorr = std::vector<SharedPtr<FeatureCorrespondence>>;

// Smallest homography cost the Gibson score divides by.
constexpr double kMinHomographyCost = 1e-10;

long ImageIndex(const SharedPtr<FeatureImage>& image) {
  return image ? long(image->GetImageIndex()) : -1L;
}

bool Verbose() {
  return NotifyContext::GetNotifyLevel() >= 5;
}

// Runs the homography sampler on the pair's correspondences (camera1 the initial, camera2
// the current camera) and marks the support bits; returns the supported correspondences.
t_ListFCorr RunHSampler(RandSampling& sampler, const RandSampling::Parameter& parameter,
                        const PerspectiveCamera& camera1, const PerspectiveCamera& camera2,
                        const t_ListFCorr& corrs) {
  auto calculator = SharedPtr<SampleCalculatorHMatrix>::Make();
  calculator->SetInitCamera(camera1);
  calculator->SetCurrentCamera(camera2);
  sampler.SetParameter(parameter);
  sampler.SetSampleCalculator(calculator);
  sampler.SetCurrentCamera(camera2);
  sampler.SetCorrespondences(corrs);
  sampler.Run(FCORR_SUPPORT_TRUE);
  // Gathered at once because the bits sit in the correspondence objects, which the pair's own list
  // shares; a later sampler run with the same bit can replace them.
  t_ListFCorr inliers;
  for (const SharedPtr<FeatureCorrespondence>& c : corrs) {
    if (c->GetFlags() & FCORR_SUPPORT_TRUE) inliers.push_back(c);
  }
  return inliers;
}

// Mean squared reprojection error (pixels^2) of a list, for the verbose log lines.
double ListRmse(const ImageList& list) {
  // The root turns the mean squared error into pixels, the unit the log texts print.
  return std::sqrt(ImageListMSE(list, true, false));
}

// The trial reconstruction of a pair preferring F: triangulates its F inliers with the
// pair's cameras, adjusts both views and keeps the adjusted cameras and the adjuster's
// uncertainty results in the record. Both images get their cameras back and lose every
// 3D-point link.
void TrialReconstruction(KeyFrame& pair, const KeyFrameSelect& selector, const ImageList& list) {
  const KeyFrameSelect::Parameter& p = selector.GetParameter();
  const double sigma = selector.GetMaxStdDev();
  FeatureImage& image1 = *pair.m_fimage1;
  FeatureImage& image2 = *pair.m_fimage2;
  // The point update and the adjuster work on the images themselves, so the images' cameras are
  // set aside here and the pair's put in for the trial. The flag true lets each image keep its
  // distortion, as on acceptance.
  PerspectiveCamera kept1, kept2;
  kept1.CopyFrom(image1, false);
  kept2.CopyFrom(image2, false);
  image1.CopyFrom(pair.m_camera1, true);
  image2.CopyFrom(pair.m_camera2, true);

  const ImageList images{pair.m_fimage1, pair.m_fimage2};
  UpdateFPoint3D::PointList tmp_fpoint3d_list;
  UpdateFPoint3D update;
  update.SetParameter(p.m_update_parameter);
  update.SetMaxStdDev(sigma);
  update.Update3DFPMaximumLikelihood(pair.m_corr_list, images, tmp_fpoint3d_list, nullptr, nullptr,
                                     2, false, false, false);
  // With fewer than 7 points nothing is adjusted: the record keeps the 0 points and -1 results
  // that EvaluatePair set, and its cameras stay as rectified.
  if (tmp_fpoint3d_list.size() < 7) {
    Notify(3,
           "KeyFrameSelect::AutoKeyFrame: Maximum Likelihood Estimation of F-Matrix failed for "
           "this keyframe, 3D points %d < 7",
           int(tmp_fpoint3d_list.size()));
  } else {
    BundleAdjusterSparse adjuster;
    BundleAdjusterSparse::Parameter bp;
    bp.m_parameter_mask &= ~(kCamFocal | kCamPrincipalPoint);
    if (selector.IsCalibrationUnknown()) {
      bp.m_parameter_mask |= kCamProjectionMatrix;
    } else {
      bp.m_parameter_mask &= ~kCamProjectionMatrix;
    }
    bp.m_estimate_model = 0;
    bp.m_max_std_dev = sigma;
    adjuster.SetParameter(bp);
    bool adjusted = false;
    // A user stop arrives as a thrown iteration number. adjusted is still false then, so a stopped
    // run takes the same branch as a failed one.
    try {
      adjusted = adjuster.Run(images, 0);
    } catch (unsigned iteration) {
      Notify(5, "KeyFrameSelect::AutoKeyFrame: stopped at iteration %d\n", int(iteration));
    }
    if (adjusted) {
      if (Verbose()) {
        const ImageList none;
        const ImageList& reconstructed =
            selector.GetReconstructedList() ? *selector.GetReconstructedList() : none;
        Notify(3, "KeyFrameSelect::AutoKeyFrame: after BA optimization RMSE %f [pel] over %d views",
               ListRmse(reconstructed), int(reconstructed.size()));
      }
      // The adjuster's results: mean deviation of the adjusted points, its final RMSE in
      // pixels, and its iteration count.
      pair.mean_sigma_3dfp = adjuster.m_mean_point_std_dev;
      pair.exp_est_error = adjuster.m_final_rmse;
      pair.m_rtco_measure = adjuster.m_iterations;
      Notify(5, "KeyFrameSelect::AutoKeyFrame: mean_sigma_3dfp=%f  tmp_fpoint3d_list.size()=%d",
             pair.mean_sigma_3dfp, int(tmp_fpoint3d_list.size()));
      Notify(5, "KeyFrameSelect::AutoKeyFrame: exp_est_error=%f", pair.exp_est_error);
    } else {
      Notify(3,
             "KeyFrameSelect::AutoKeyFrame: Maximum Likelihood Estimation of F-Matrix failed for "
             "this keyframe");
    }
    // Reached after a failed or stopped adjustment too, so 7 or more points with an exp_est_error
    // of -1 mean that triangulation worked and the adjustment did not. The cameras must be read
    // back before the images get their own again.
    pair.m_num_fpoint3d = int(tmp_fpoint3d_list.size());
    pair.m_camera1.CopyFrom(image1, false);
    pair.m_camera2.CopyFrom(image2, false);
  }

  if (Verbose()) {
    Notify(5, "KeyFrameSelect::AutoKeyFrame: before_clear RMSE %f [pel] over %d views (all)",
           ListRmse(list), int(list.size()));
  }
  // All feature points of both images are unlinked, not just those triangulated here. A link left
  // behind would tie the images to points of a pair that may never be accepted.
  for (FeatureImage* image : {&image1, &image2}) {
    for (const SharedPtr<FeaturePoint2D>& f : image->GetFPoints2D()) {
      if (f) f->SetFPoint3D(SharedPtr<FeaturePoint3D>());
    }
  }
  tmp_fpoint3d_list.clear();
  if (Verbose()) {
    Notify(5, "KeyFrameSelect::AutoKeyFrame: after_clear RMSE %f [pel] over %d views (all)",
           ListRmse(list), int(list.size()));
  }
  image1.CopyFrom(kept1, false);
  image2.CopyFrom(kept2, false);
}

}  // namespace

// The first term is the misfit in units of sigma^2, the other two charge for the model's freedom,
// and the lower sum wins. With lambda1 8, lambda2 4 and n 50, F is charged 150 ln 8 + 7 ln 200 =
// 349.0 and H 100 ln 8 + 8 ln 200 = 250.3, so F is preferred only when its cost is lower by more
// than about 98.7 sigma^2. sigma and n must be positive; Run sees to both.
double Gric(double cost, double sigma, int n, int dimension, int parameters, double lambda1,
            double lambda2) {
  return cost / (sigma * sigma) + dimension * n * std::log(lambda1) +
         parameters * std::log(lambda2 * n);
}

double GibsonScore(const KeyFrameSelect::Parameter& parameter, int n, double cost_f,
                   double cost_h) {
  // The score is low when F fits well and H badly, so the smallest is the best. Without the clamp
  // an exact homography would divide by zero; with it the pair gets a huge score.
  double eh = cost_h;
  if (eh < kMinHomographyCost) {
    Notify(2, "KeyFrameSelect::AutoKeyFrame: eh2=%g, should be > 0, setting to 1e-10", eh);
    eh = kMinHomographyCost;
  }
  const int n1 = n, n2 = n;
  const double score = parameter.m_gibson_w1 * (1.0 - double(n1) / n2) +
                       parameter.m_gibson_w3 * cost_f / (4.0 * n) +
                       parameter.m_gibson_w2 * 4.0 * n / eh;
  Notify(5, "KeyFrameSelect::AutoKeyFrame: n1: %d; n2: %d: gibson_score: %f", n1, n2, score);
  return score;
}

Criteria FindCriteria(const Protocol& protocol, bool force, double max_inlier_ratio) {
  Criteria c;
  const int size = int(protocol.size());
  for (int i = 0; i < size; ++i) {
    const KeyFrame& k = protocol[size_t(i)];
    if (k.exp_est_error > 0.0 &&
        (c.covariance < 0 || k.exp_est_error < protocol[size_t(c.covariance)].exp_est_error))
      c.covariance = i;
    if (k.gibson_score > 0.0 &&
        (c.gibson < 0 || k.gibson_score < protocol[size_t(c.gibson)].gibson_score))
      c.gibson = i;
    if (c.intersection < 0 && PrefersF(k)) c.intersection = i;
    if (c.rtco < 0 && k.m_rtco_measure > 0.0 && k.m_rtco_measure < 0.1) c.rtco = i;
    const size_t n = k.m_corr_list.size();
    // An empty correspondence list counts as share 0 instead of dividing by zero. The test below
    // is strict: at a limit of 0.8, 80 inliers of 100 wait and 79 pass.
    const double share = n > 0 ? double(k.m_num_inliers_f) / double(n) : 0.0;
    if (c.gric < 0 && PrefersF(k) && share < max_inlier_ratio) c.gric = i;
  }
  // Needs the finished first loop, because the limit comes from the intersection pair. Each match
  // overwrites the one before, so the last stands. For pairs preferring F with 100, 95 and 80
  // correspondences the limit is 90 and position 2 is chosen; without the third pair the answer is
  // 0 when forced and -1 otherwise.
  c.pollefeys = force ? c.intersection : -1;
  if (c.intersection >= 0) {
    const double limit = 0.9 * double(protocol[size_t(c.intersection)].m_corr_list.size());
    for (int i = 0; i < size; ++i) {
      const KeyFrame& k = protocol[size_t(i)];
      if (double(k.m_corr_list.size()) < limit && PrefersF(k)) c.pollefeys = i;
    }
  }
  return c;
}

void EvaluatePair(KeyFrame& pair, const KeyFrameSelect& selector, const ImageList& list) {
  const KeyFrameSelect::Parameter& p = selector.GetParameter();
  const double sigma = selector.GetMaxStdDev();
  const int n = int(pair.m_corr_list.size());
  // The images' cameras as they stand; the pair's cameras start as copies of them.
  PerspectiveCamera camera1, camera2;
  camera1.CopyFrom(*pair.m_fimage1, false);
  camera2.CopyFrom(*pair.m_fimage2, false);
  pair.m_camera1.CopyFrom(camera1, false);
  pair.m_camera2.CopyFrom(camera2, false);

  // Homography.
  RandSampling::Parameter hp;
  hp.m_scoring = 1;
  hp.m_threshold_mode = 1;
  hp.m_sigma = sigma;
  hp.m_max_searchs = 1000;
  hp.m_adaptive = false;
  hp.m_adaptive_max_searchs = 1000;
  hp.m_ratio = 0.99;
  RandSampling h_sampler;
  const t_ListFCorr h_inliers = RunHSampler(h_sampler, hp, camera1, camera2, pair.m_corr_list);
  pair.m_num_inliers_h = int(h_inliers.size());
  pair.m_cost_h = h_sampler.GetBestCost();
  HMatrix2D hmatrix;
  // The cast gives null when the sampler holds no homography; hmatrix then stays as constructed.
  // That touches only the verbose line below, since the recorded cost comes from the sampler.
  if (const SharedPtr<ParameterSetHMatrix> best =
          SharedPtrDynamicCast<ParameterSetHMatrix>(h_sampler.GetParameterSet())) {
    std::copy(best->m_hmatrix.m, best->m_hmatrix.m + 9, hmatrix.m);
  }
  hmatrix.SetCorrespondences(h_inliers, camera1, camera2);
  if (Verbose()) {
    Notify(5, "KeyFrameSelect::AutoKeyFrame: H-Matrix after RANSAC: %f",
           std::sqrt(hmatrix.GetMSESymmetricDistance()));
  }

  // Fundamental matrix, at half the deviation.
  FMatrix fmatrix;
  // Runs after the homography sampler, so the support bits left on the correspondences are those
  // of the fundamental matrix and match m_num_inliers_f.
  const t_ListFCorr f_inliers = pair.SampleFMatrix(sigma, fmatrix, pair.m_cost_f);
  pair.m_num_inliers_f = int(f_inliers.size());
  PrintC(camera1, nullptr, nullptr);
  PrintIntrinsic(camera1, false, nullptr);
  const double rmse_ransac = std::sqrt(fmatrix.GetMSESymmetricEpipolarDistance());
  Notify(4, "KeyFrameSelect::AutoKeyFrame: F-Matrix after RANSAC: %f", rmse_ransac);

  // GRIC: both costs over the same sigma^2, as the criterion's constants were set for.
  Notify(5, "KeyFrameSelect::AutoKeyFrame: ef2 %f", pair.m_cost_f);
  Notify(5, "KeyFrameSelect::AutoKeyFrame: m_std_dev_max %f", sigma);
  Notify(5, "FMapFreeMove::SearchKeyFrame: eh2 %f", pair.m_cost_h);
  pair.GRIC_F = Gric(pair.m_cost_f, sigma, n, 3, 7, p.m_gric_lambda1, p.m_gric_lambda2);
  pair.GRIC_H = Gric(pair.m_cost_h, sigma, n, 2, 8, p.m_gric_lambda1, p.m_gric_lambda2);
  Notify(5, "KeyFrameSelect::AutoKeyFrame: GRIC_F %f", pair.GRIC_F);
  Notify(5, "KeyFrameSelect::AutoKeyFrame: GRIC_H %f", pair.GRIC_H);

  pair.gibson_score = GibsonScore(p, n, pair.m_cost_f, pair.m_cost_h);

  // Eight-point refit on the inliers, kept unless it fits worse.
  double ransac_matrix[9];
  // The refit overwrites fmatrix, so the sampled matrix is copied out first, to be put back if the
  // refit has the larger error. m_cost_f, the GRIC values and the score describe the sampled
  // matrix either way.
  std::copy(fmatrix.m, fmatrix.m + 9, ransac_matrix);
  EstimatorFMatrix estimator;
  estimator.SetCorrespondences(f_inliers, camera1, camera2);
  estimator.NormalizedEightPointAlgorithm(fmatrix);
  const double rmse_nepa = std::sqrt(fmatrix.GetMSESymmetricEpipolarDistance());
  Notify(5, "KeyFrameSelect::AutoKeyFrame: %d %d RMSESymmetricEpipolarDistance after NEPA: %f", 1,
         pair.m_num_inliers_f, rmse_nepa);
  if (rmse_nepa > rmse_ransac) {
    fmatrix.SetMatrix(ransac_matrix);
    Notify(5,
           "KeyFrameSelect::AutoKeyFrame: using RANSAC F-matrix (costs ransac %g, costs nepa %g)",
           rmse_ransac, rmse_nepa);
  } else {
    Notify(5, "KeyFrameSelect::AutoKeyFrame: using NEPA F-matrix (costs ransac %g, costs nepa %g)",
           rmse_ransac, rmse_nepa);
  }

  // The pair's cameras.
  Notify(5, "KeyFrameSelect::AutoKeyFrame: focal prior %g", p.m_focal_prior);
  const int distance = selector.FrameDistance(*pair.m_fimage1, *pair.m_fimage2);
  // A failed rectification is only logged: the evaluation goes on with the cameras as the call
  // left them, and the record still enters the protocol.
  if (selector.IsCalibrationUnknown()) {
    if (!fmatrix.RectifyCAHVtoFMatrixUnknownK(distance, pair.m_camera1, pair.m_camera2,
                                              p.m_focal_prior))
      Notify(2, "KeyFrameSelect::AutoKeyFrame: rectification failed (unknown K)");
  } else {
    if (!fmatrix.RectifyCAHVtoFMatrixKnownK(distance, pair.m_camera1, pair.m_camera2))
      Notify(2, "KeyFrameSelect::AutoKeyFrame: rectification failed (known K)");
  }

  // Set before the trial, so a pair without one, or with a failed one, carries values that
  // FindCriteria's tests for positive results pass over.
  pair.m_num_fpoint3d = 0;
  pair.mean_sigma_3dfp = pair.exp_est_error = pair.m_rtco_measure = -1.0;
  if (PrefersF(pair) && pair.m_num_inliers_f >= 7) TrialReconstruction(pair, selector, list);
}

// Makes the protocol's record at chosen the accepted pair: its images take the pair's
// cameras. Returns 0.
int Accept(KeyFrameSelect& selector, int chosen) {
  AcceptPair(selector, selector.GetProtocol()[size_t(chosen)]);
  return 0;
}

void AcceptPair(KeyFrameSelect& selector, const KeyFrame& pair) {
  pair.m_fimage1->CopyFrom(pair.m_camera1, true);
  pair.m_fimage2->CopyFrom(pair.m_camera2, true);
  selector.AppendKeyFrame(pair);
}

// A gric candidate is the entry condition for every method: without one the answer is 1 or the
// forced widest pair, and fallback is not consulted.
int Choose(KeyFrameSelect& selector, int fallback, bool force) {
  const KeyFrameSelect::Parameter& p = selector.GetParameter();
  const Protocol& protocol = selector.GetProtocol();
  const Criteria c = FindCriteria(protocol, force, p.m_max_inlier_ratio);
  Notify(5, "KeyFrameSelect::AutoKeyFrame: best_keyframe_covariance: %d", c.covariance);
  Notify(5, "KeyFrameSelect::AutoKeyFrame: best_keyframe_gibson: %d", c.gibson);
  Notify(5, "KeyFrameSelect::AutoKeyFrame: best_keyframe_FGRIC_HGRIC_intersection: %d",
         c.intersection);
  Notify(5, "KeyFrameSelect::AutoKeyFrame: best_keyframe_pollefeys: %d", c.pollefeys);
  Notify(5, "KeyFrameSelect::AutoKeyFrame: best_keyframe_rtco: %d", c.rtco);
  Notify(5, "KeyFrameSelect::AutoKeyFrame: best_keyframe_gric: %d", c.gric);
  if (c.gric < 0) {
    // Tracks that all fit one fundamental matrix never pass the inlier-share test, and
    // a shot that never finds a pair ends rotation-only however far the camera moved. At
    // the last chance (forced) the widest pair that GRIC prefers as two views is taken,
    // of those that still share the tracks a run needs to go on from a pair
    // (m_min_corr_ratio of the most any pair shared): a few stray tracks a pan shares
    // with a frame long past prefer F as readily and reconstruct nothing.
    if (!force || c.intersection < 0) return 1;
    // Scanning from the end finds the newest record that qualifies. With 100, 60 and 8
    // correspondences, all preferring F, and a ratio of 0.5, fewest is 50, so the 8 is skipped and
    // the 60 taken. The most may come from a pair preferring H, so the scan can end at -1.
    size_t most = 0;
    for (const KeyFrame& record : protocol) most = std::max(most, record.m_corr_list.size());
    const double fewest = p.m_min_corr_ratio * double(most);
    int widest = int(protocol.size()) - 1;
    while (widest >= 0 && !(PrefersF(protocol[size_t(widest)]) &&
                            double(protocol[size_t(widest)].m_corr_list.size()) >= fewest)) {
      --widest;
    }
    if (widest < 0) return 1;
    Notify(4,
           "KeyFrameSelect::AutoKeyFrame: no pair passes the inlier-share test, the last "
           "chance takes the widest pair that prefers F: %d",
           widest);
    return Accept(selector, widest);
  }

  int chosen = c.gric;
  switch (p.m_method) {
    case KeyFrameSelect::eCovariance:
      // This method and the next look for a minimum, which a later pair may still lower, so they
      // wait until the choice is forced.
      if (!force || c.covariance < 0) return fallback;
      chosen = c.covariance;
      break;
    case KeyFrameSelect::eGibson:
      if (!force || c.gibson < 0) return fallback;
      chosen = c.gibson;
      break;
    case KeyFrameSelect::ePollefeys:
      // FindCriteria has already worked force into this position, so it is not tested again.
      if (c.pollefeys < 0) return fallback;
      chosen = c.pollefeys;
      break;
    case KeyFrameSelect::eRtco:
      // The third uncertainty result is the adjuster's iteration count, which never lies
      // in (0, 0.1): without a pair of its own the method keeps the gric pair.
      if (c.rtco >= 0) chosen = c.rtco;
      break;
    default:
      break;
  }
  return Accept(selector, chosen);
}

int Run(KeyFrameSelect& selector, const ImageList& list, int first, int second, bool force) {
  const long size = long(list.size());
  if (first < 0 || second < 0 || first >= size || second >= size) {
    Notify(5, "KeyFrameSelect::AutoKeyFrame: key frames %ld, %ld out of range [0, %ld]",
           long(first), long(second), size);
    return 4;
  }
  const double sigma = selector.GetMaxStdDev();
  // Written as a negated comparison so that NaN is refused as well.
  if (!(sigma > 0.0)) {
    // GRIC divides the costs by sigma^2 and the samplers' thresholds scale with it.
    Notify(2, "KeyFrameSelect::AutoKeyFrame: feature standard deviation %g not positive", sigma);
    return 4;
  }
  KeyFrame pair(list[size_t(first)], list[size_t(second)]);
  const unsigned n = pair.SearchCorrespondences();
  // Seven correspondences are the fewest that determine a fundamental matrix.
  if (n < 7) {
    Notify(2, "KeyFrameSelect::AutoKeyFrame: key frames %ld, %ld, found %ld correspondences",
           long(first), long(second), long(n));
    return 2;
  }
  const Protocol& protocol = selector.GetProtocol();
  size_t n_max = 0;
  for (const KeyFrame& record : protocol) n_max = std::max(n_max, record.m_corr_list.size());
  Notify(5, "KeyFrameSelect::AutoKeyFrame: first_keyframe index = %d, second_keyframe index = %d",
         first, second);
  Notify(5,
         "KeyFrameSelect::AutoKeyFrame: first_keyframe frame index = %d, second_keyframe frame "
         "index = %d",
         int(ImageIndex(pair.m_fimage1)), int(ImageIndex(pair.m_fimage2)));

  const KeyFrameSelect::Parameter& p = selector.GetParameter();
  int r = 1;
  const long reconstructed =
      selector.GetReconstructedList() ? long(selector.GetReconstructedList()->size()) : 0L;
  // With a limit of 0, two images and none reconstructed, 2 > 0 forces the choice; a negative
  // limit turns the test off.
  if (p.m_max_latency >= 0 && size - reconstructed > p.m_max_latency) {
    r = 3;
    force = true;
  }
  // Code 2 does not stop the evaluation; it is what Choose returns if the method finds no pair.
  // With 81 correspondences in the best earlier pair and a ratio of 0.5, 40 fall below 40.5 and
  // give 2.
  if (double(n) < p.m_min_corr_ratio * double(n_max) && !force) r = 2;
  Notify(5, "KeyFrameSelect::AutoKeyFrame: No. of keyframes in protocol = %d",
         int(protocol.size()));
  Notify(5, "KeyFrameSelect::AutoKeyFrame: No. of keyframes to evaluate this time = %d", 1);

  EvaluatePair(pair, selector, list);
  // Appended after the evaluation, since the protocol keeps records by value, and before the
  // choice, so that the new pair can be accepted at once.
  selector.AppendToProtocol(pair);
  return Choose(selector, r, force);
}

}  // namespace AutoKeyFrame
