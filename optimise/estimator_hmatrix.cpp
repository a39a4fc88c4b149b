/*
 * Fits a homography together with the radial distortion of two cameras, and runs that fit in
 * stages when just the distortion is wanted. One fit checks its input, hands settings,
 * correspondences and start values to an optimizer, and writes the matrix and both cameras after
 * the optimizer has succeeded. The staged estimator passes one matrix and the same two cameras to
 * each fit, so these objects carry the result from stage to stage. A stage that returns false
 * leaves them as they were, and the next one starts from the last good values.
 */
#include "optimise/estimator_hmatrix.h"

#include <cmath>

#include "foundation/numeric/dense_matrix.h"
#include "foundation/runtime/notify.h"

namespace {

const char* TrueFalse(bool b) {
  return b ? "true" : "false";
}

}  // namespace

bool EstimatorHMatrix::Optimize(Matrix* h, const t_ListFCorr& correspondences,
                                PerspectiveCamera* camera0, PerspectiveCamera* camera1,
                                const ModelHMatrixSettings* settings) {
  if (h == nullptr) {
    Notify(2, "EstimatorHMatrix::Optimize: input matrix == NULL");
    return false;
  }
  if (h->Rows() != 3 || h->Cols() != 3 || camera0 == nullptr || camera1 == nullptr) {
    Notify(2, "EstimatorHMatrix::Optimize: bad input (matrix %ux%u, cameras %p, %p)", h->Rows(),
           h->Cols(), static_cast<void*>(camera0), static_cast<void*>(camera1));
    return false;
  }
  // Camera 0's pixel size is used for both images when the error is reported in pixels.
  m_pixel_size_x = camera0->GetPixelSizeX();
  m_pixel_size_y = camera0->GetPixelSizeY();
  OptimizerLM_HMatrix optimizer;
  ModelHMatrixSettings s;
  if (settings != nullptr) s = *settings;
  if (s.MeasureName() == nullptr) {
    // Nothing would say which residuals to fit.
    Notify(2, "EstimatorHMatrix::Optimize: bad distance measure type");
    return false;
  }
  // Model, data and the read-out further down have to share one settings value, because its flags
  // decide which slot of the parameter vector a coefficient occupies.
  optimizer.m_model.m_settings = s;
  optimizer.m_data.SetData(correspondences, camera0, camera1, s);
  optimizer.m_data.SetInitialParameters(*h, camera0, camera1);
  if (!optimizer.Optimize()) {
    Notify(2, "EstimatorHMatrix::Optimize failed !");
    return false;
  }
  // A sample has four residuals with the symmetric measure (x and y in both images) and two with a
  // one-sided one, hence the factors 0.25 and 0.5. A chi-square of 80 over 100 symmetric samples
  // gives 0.8 per sample and an m_error of 0.2 mm^2.
  const double e = optimizer.m_chisq / optimizer.m_num_samples;
  m_error = e * (s.m_distance_measure == kHMatrixSymmetricError ? 0.25 : 0.5);
  Notify(5,
         "EstimatorHMatrix::Optimize: settings: %s, dist. meas. type=%s\n\t\tk3_0=%s, k3_1=%s, "
         "k5_0=%s, k5_1=%s\n",
         s.m_variant ? "variant k3 k5" : "invariant k3 k5", s.MeasureName(), TrueFalse(s.k3_0),
         TrueFalse(s.k3_1), TrueFalse(s.k5_0), TrueFalse(s.k5_1));

  const std::vector<double>& p = optimizer.m_param_vector;
  // The first eight parameters are the matrix row by row, so i = 5 goes to row 1, column 2. The
  // ninth entry is no parameter; it is fixed at 1 to settle the free scale of a homography.
  for (uint32_t i = 0; i < 8; ++i) (*h)(i / 3, i % 3) = p[i];
  (*h)(2, 2) = 1.0;
  Notify(5, "\t H-Matrix:");
  for (uint32_t r = 0; r < 3; ++r)
    Notify(5, "\t %e \t %e \t %e", (*h)(r, 0), (*h)(r, 1), (*h)(r, 2));

  // Start from the stored coefficients: a negative index means that the coefficient was not a
  // parameter of this fit, and the camera then gets its old value back.
  double k3[2] = {camera0->GetDistortionCoefficients()[0], camera1->GetDistortionCoefficients()[0]};
  double k5[2] = {camera0->GetDistortionCoefficients()[1], camera1->GetDistortionCoefficients()[1]};
  for (int i = 0; i < 2; ++i) {
    if (s.K3Index(i) >= 0) k3[i] = p[s.K3Index(i)];
    if (s.K5Index(i) >= 0) k5[i] = p[s.K5Index(i)];
  }
  // m_error is a squared length, so dividing by the pixel area before the root gives pixels:
  // 0.0004 mm^2 at 0.1 mm pixels is 0.02 mm, or 0.2 pixels.
  Notify(5,
         "EstimatorHMatrix::Optimize: Radial Distortion:\n\t\t k3_0=%e, k5_0=%e\n\t\t k3_1=%e, "
         "k5_1=%e\n\t\tresult RMSE: %e [pel] (%e [mm])\n",
         k3[0], k5[0], k3[1], k5[1], std::sqrt(m_error / (m_pixel_size_x * m_pixel_size_y)),
         std::sqrt(m_error));
  camera0->SetDistortion(k3[0], k5[0], camera0->GetRdDim(), camera0->GetDistortionModel());
  camera1->SetDistortion(k3[1], k5[1], camera1->GetRdDim(), camera1->GetDistortionModel());
  return true;
}

bool CameraEstimatorRadDistHMatrix::Optimize(PerspectiveCamera* camera0, PerspectiveCamera* camera1,
                                             FeatureCorrespondenceIterator iterator) {
  // Each stage goes through the correspondences again, so they are gathered in a list first. A
  // null pointer from Next ends the loop.
  t_ListFCorr list;
  while (SharedPtr<FeatureCorrespondence> corr = iterator.Next()) list.push_back(corr);
  return Optimize(camera0, camera1, list);
}

bool CameraEstimatorRadDistHMatrix::Optimize(PerspectiveCamera* camera0, PerspectiveCamera* camera1,
                                             const t_ListFCorr& correspondences) {
  if (camera0 == nullptr || camera1 == nullptr) {
    Notify(2, "CameraEstimatorRadDistHMatrix::Optimize: one of the input cameras == NULL");
    return false;
  }
  if (camera0->GetRdDim() != 0 || camera1->GetRdDim() != 0)
    Notify(2, "CameraEstimatorRadDistHMatrix::Optimize: dimension of radial distortion not in mm");
  m_pixel_size_x = camera0->GetPixelSizeX();
  m_pixel_size_y = camera0->GetPixelSizeY();
  // Must be read before the first stage, since every successful stage overwrites the cameras'
  // coefficients and the limit check needs the values from before the call.
  const double before[2][2] = {
      {camera0->GetDistortionCoefficients()[0], camera0->GetDistortionCoefficients()[1]},
      {camera1->GetDistortionCoefficients()[0], camera1->GetDistortionCoefficients()[1]}};
  Matrix h;
  h.SetIdentity(3);
  EstimatorHMatrix estimator;

  // K5 is held back at first, so that K3 is settled before the second coefficient, which acts on
  // the same radius, is freed.
  ModelHMatrixSettings only_k3 = m_settings;
  only_k3.k5_0 = only_k3.k5_1 = false;
  // A failure is logged but does not stop the call. This result is returned only if no K5 flag is
  // set; otherwise the last stage replaces it.
  bool result = estimator.Optimize(&h, correspondences, camera0, camera1, &only_k3);
  if (!result)
    Notify(2, "CameraEstimatorRadDistHMatrix::Optimize: estimation of H-matrix (only k3) failed !");
  if (m_settings.k5_0 || m_settings.k5_1) {
    ModelHMatrixSettings only_k5 = m_settings;
    only_k5.k3_0 = only_k5.k3_1 = false;
    // K3 stays at what the first stage wrote to the cameras. Failure here does not affect the
    // return value, because the joint fit that follows decides it.
    if (!estimator.Optimize(&h, correspondences, camera0, camera1, &only_k5))
      Notify(2,
             "CameraEstimatorRadDistHMatrix::Optimize: estimation of H-matrix (only k5) failed !");
    result = estimator.Optimize(&h, correspondences, camera0, camera1, &m_settings);
    if (!result)
      Notify(2,
             "CameraEstimatorRadDistHMatrix::Optimize: estimation of H-matrix (k3 and k5) failed "
             "!");
  }

  if (m_limit) {
    // The limits are given per pixel^2 and pixel^4, the coefficients per mm^2 and mm^4. At 0.1 mm
    // pixels s2 is 0.01, so the default limits 1e-5 and 1e-9 become 1e-3 mm^-2 and 1e-5 mm^-4.
    const double s2 = m_pixel_size_x * m_pixel_size_y;
    const double l3 = m_max_k3 / s2, l5 = m_max_k5 / (s2 * s2);
    static const char* const kMessages[2][2] = {
        {"CameraEstimatorRadDistHMatrix::Optimize: limit first K3 from %e to %e (abs. max. %e "
         "[mm^-2] %e [pel^-2]) !",
         "CameraEstimatorRadDistHMatrix::Optimize: limit first K5 from %e to %e (abs. max. %e "
         "[mm^-4] %e [pel^-4]) !"},
        {"CameraEstimatorRadDistHMatrix::Optimize: limit second K3 from %e to %e (abs. max. %e "
         "[mm^-2] %e [pel^-2]) !",
         "CameraEstimatorRadDistHMatrix::Optimize: limit second K5 from %e to %e (abs. max. %e "
         "[mm^-4] %e [pel^-4]) !"}};
    PerspectiveCamera* cameras[2] = {camera0, camera1};
    for (int c = 0; c < 2; ++c) {
      PerspectiveCamera& cam = *cameras[c];
      for (int j = 0; j < 2; ++j) {
        const double k = cam.GetDistortionCoefficients()[j];
        const double limit = j == 0 ? l3 : l5;
        // A coefficient exactly at its limit is kept.
        if (!(std::fabs(k) > limit)) continue;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        // The message is a text of the table above, picked at run time: the compiler
        // cannot match it to the arguments.
        Notify(5, kMessages[c][j], k, before[c][j], limit, j == 0 ? m_max_k3 : m_max_k5);
#pragma GCC diagnostic pop
        // Read again for each coefficient: if K3 was just set back, the pass for K5 has to keep
        // that restored K3 and not the fitted one.
        const double* now = cam.GetDistortionCoefficients();
        cam.SetDistortion(j == 0 ? before[c][0] : now[0], j == 1 ? before[c][1] : now[1],
                          cam.GetRdDim(), cam.GetDistortionModel());
      }
    }
  }
  Notify(5,
         "CameraEstimatorRadDistHMatrix::Optimize:\n\t\tk3_0=%e, k5_0=%e\n\t\tk3_1=%e, k5_1=%e\n",
         camera0->GetDistortionCoefficients()[0], camera0->GetDistortionCoefficients()[1],
         camera1->GetDistortionCoefficients()[0], camera1->GetDistortionCoefficients()[1]);
  // Setting a coefficient back does not turn the result into a failure.
  return result;
}
