/*
 * Estimates a 3x4 projection matrix from six 2D-3D pairs and scores pairs against it.
 * CalcParameter collects the world points, solves a homogeneous 12x12 system, then tries one
 * correction of all twelve entries and keeps it if the sample error drops. Each solve writes into
 * the same member set_, whose address is published, so a hypothesis must be cloned to survive the
 * next sample. The camera hooks fill the remaining fields of set_, which solving leaves alone.
 */
#include "geometry/sample_calculator_proj_matrix.h"

#include <cmath>
#include <cstdio>

#include "foundation/numeric/dense_matrix.h"
#include "foundation/numeric/dense_vector.h"
#include "foundation/numeric/small_eigen.h"
#include "foundation/runtime/notify.h"

namespace {

// Finite on purpose: it still orders normally against real residuals, which a NaN from dividing by
// zero would not.
constexpr double kNoFit = 1e38;

// The returned pointer is borrowed, so the feature must keep its link to the point while the
// pointer is in use.
const FeaturePoint3D* LaterPoint(const CorrEl& e) {
  if (!e.corr || !e.corr->GetSecond()) return nullptr;
  return e.corr->GetSecond()->GetFPoint3D().Get();
}

const FeaturePoint3D* LaterOrEarlierPoint(const CorrEl& e) {
  if (const FeaturePoint3D* p = LaterPoint(e)) return p;
  if (!e.corr || !e.corr->GetFirst()) return nullptr;
  return e.corr->GetFirst()->GetFPoint3D().Get();
}

// Row r of P times (x, y, z, 1). Row 2 gives the divisor w of the other two.
double Row(const Matrix3x4& p, int r, const vm::Vector3& x) {
  return p[r][0] * x.x + p[r][1] * x.y + p[r][2] * x.z + p[r][3];
}

// RMS reprojection error of the six sample elements; kNoFit when one is on the focal
// plane.
double SampleError(const Matrix3x4& p, const std::vector<const FeaturePoint3D*>& points,
                   const std::vector<CorrEl*>& sample) {
  double sum = 0.0;
  for (size_t i = 0; i < sample.size(); ++i) {
    const double w = Row(p, 2, *points[i]);
    // One such point spoils the whole sample, so a refined matrix that hits this case can't win
    // the comparison in CalcParameter.
    if (w == 0.0) return kNoFit;
    const double du = sample[i]->x1 - Row(p, 0, *points[i]) / w;
    const double dv = sample[i]->y1 - Row(p, 1, *points[i]) / w;
    sum += du * du + dv * dv;
  }
  return std::sqrt(sum / static_cast<double>(sample.size()));
}

}  // namespace

ParameterSetProjMatrix::ParameterSetProjMatrix() = default;

// The member list is written by hand and Clone depends on it, so a field added to the class must
// be added here as well.
ParameterSetProjMatrix::ParameterSetProjMatrix(const ParameterSetProjMatrix& other)
    : ParameterSet(other),
      BitMask(0),
      m_p(other.m_p),
      m_sx(other.m_sx),
      m_sy(other.m_sy),
      m_camera(other.m_camera) {}

bool ParameterSetProjMatrix::Project(const vm::Vector3& x, double& u, double& v) const {
  const double w = Row(m_p, 2, x);
  if (w == 0.0) return false;
  u = Row(m_p, 0, x) / w;
  v = Row(m_p, 1, x) / w;
  return true;
}

double ParameterSetProjMatrix::GetSquaredError(const CorrEl& element) const {
  const FeaturePoint3D* point = LaterOrEarlierPoint(element);
  double u = 0.0, v = 0.0;
  if (point == nullptr || !Project(*point, u, v)) return kNoFit;
  return 0.5 * ((v - element.y1) * (v - element.y1) + (u - element.x1) * (u - element.x1));
}

double ParameterSetProjMatrix::GetWeightedSquaredError(const CorrEl& element) const {
  const FeaturePoint3D* point = LaterPoint(element);
  double u = 0.0, v = 0.0;
  // A non-null result from LaterPoint also proves that corr and its second feature exist, which
  // the covariance access below relies on.
  if (point == nullptr || !Project(*point, u, v)) return kNoFit;
  const double w = Row(m_p, 2, *point);
  const double r[2] = {u - element.x1, v - element.y1};
  // J (2x3): derivative of the projection by the point.
  double j[6];
  for (int c = 0; c < 3; ++c) {
    // Quotient rule: with u = a / w, the derivative by coordinate c is (P[0][c] - u P[2][c]) / w,
    // and likewise for v with row 1.
    j[c] = (m_p[0][c] - u * m_p[2][c]) / w;
    j[3 + c] = (m_p[1][c] - v * m_p[2][c]) / w;
  }
  const Matrix3x3& s3 = point->GetCoVarianceMatrix();
  double js[6];  // J S3
  for (int row = 0; row < 2; ++row) {
    for (int c = 0; c < 3; ++c) {
      js[3 * row + c] =
          j[3 * row] * s3[0][c] + j[3 * row + 1] * s3[1][c] + j[3 * row + 2] * s3[2][c];
    }
  }
  Matrix2x2 weight;
  weight.MultiplyABt(js, j);
  // Three values hold the symmetric 2x2 covariance as xx, xy, yy, so the middle one goes to both
  // off-diagonal places.
  const float* s2 = element.corr->GetSecond()->GetCoVariance();
  weight[0][0] += s2[0];
  weight[0][1] += s2[1];
  weight[1][0] += s2[1];
  weight[1][1] += s2[2];
  InvertMatrix2x2(weight, weight);  // the identity when singular
  // With no point covariance and a feature covariance of 4 on the diagonal, r = (3, -4) gives (9 +
  // 16) / 4 = 6.25.
  return r[0] * (weight[0][0] * r[0] + weight[0][1] * r[1]) +
         r[1] * (weight[1][0] * r[0] + weight[1][1] * r[1]);
}

SharedPtr<ParameterSet> ParameterSetProjMatrix::Clone() const {
  return SharedPtr<ParameterSetProjMatrix>::Make(*this);
}

void SampleCalculatorProjMatrix::CalcParameter(const std::vector<CorrEl*>& sample) {
  // Cleared before the checks, so each early return leaves an empty list and not the previous
  // sample's hypothesis.
  m_parameter_sets.clear();
  if (sample.size() != 6) {
    Notify(2, "o_SampleCalculatorProjMatrixMatrix::CalcParameter: parameter list len should be 6");
    return;
  }
  std::vector<const FeaturePoint3D*>& points = points_;
  points.resize(6);
  for (size_t i = 0; i < 6; ++i) {
    points[i] = LaterPoint(*sample[i]);
    if (points[i] == nullptr) {
      Notify(2, "o_SampleCalculatorProjMatrixMatrix::CalcParameter: at least one 3DFP is NULL");
      return;
    }
  }

  Matrix& a = dlt_;
  a.Resize(12, 12);
  a.SetZero();
  for (uint32_t i = 0; i < 6; ++i) {
    const double x = points[i]->x, y = points[i]->y, z = points[i]->z;
    const double u = sample[i]->x1, v = sample[i]->y1;
    // Both rows are the projection equations multiplied by w: v (P2 X) - P1 X = 0 here and P0 X -
    // u (P2 X) = 0 below. Six points give twelve equations for twelve entries, of which the
    // overall scale stays free.
    const double row_v[12] = {0, 0, 0, 0, -x, -y, -z, -1, x * v, y * v, z * v, v};
    const double row_u[12] = {x, y, z, 1, 0, 0, 0, 0, -x * u, -y * u, -z * u, -u};
    for (uint32_t c = 0; c < 12; ++c) {
      a(i, c) = row_v[c];
      a(i + 6, c) = row_u[c];
    }
  }
  Vector& solution = solution_;
  if (!SolveHomogeneousLeastSquares(&solution, nullptr, a)) return;
  Matrix3x4& p = set_.m_p;
  for (int c = 0; c < 12; ++c) p.m[c] = solution[static_cast<uint32_t>(c)];

  const double e0 = SampleError(p, points, sample);

  // One damped Gauss-Newton step on the twelve entries.
  Matrix& jacobian = jacobian_;
  jacobian.Resize(12, 12);
  // Each row fills just eight of its twelve columns, so the rest must be zeroed or values from an
  // earlier sample could remain.
  jacobian.SetZero();
  Vector& residual = residual_;
  residual.Resize(12);
  bool usable = true;
  for (uint32_t i = 0; i < 6 && usable; ++i) {
    const vm::Vector3& x = *points[i];
    const double w = Row(p, 2, x);
    if (w == 0.0) {
      // This skips only the refinement; the linear solution is still published at the end.
      usable = false;
      break;
    }
    const double u = Row(p, 0, x) / w, v = Row(p, 1, x) / w;
    const double xh[4] = {x.x / w, x.y / w, x.z / w, 1.0 / w};
    double* ju = jacobian.Row(2 * i);
    double* jv = jacobian.Row(2 * i + 1);
    for (int c = 0; c < 4; ++c) {
      // The derivative of u is X / w by row 0 of P, zero by row 1 and -u X / w by row 2. For v,
      // rows 0 and 1 swap roles.
      ju[c] = xh[c];
      ju[8 + c] = -u * xh[c];
      jv[4 + c] = xh[c];
      jv[8 + c] = -v * xh[c];
    }
    residual[2 * i] = sample[i]->x1 - u;
    residual[2 * i + 1] = sample[i]->y1 - v;
  }
  if (usable) {
    Matrix& normal = normal_;
    normal.MultiplyAtB(jacobian, jacobian);
    // Scaling P changes no projection, so the undamped normal matrix is singular along P itself.
    // Enlarging the diagonal by 0.1% makes the inversion possible and barely alters the step.
    for (uint32_t c = 0; c < 12; ++c) normal(c, c) *= 1.001;
    Vector &rhs = rhs_, &delta = delta_;
    rhs.MultiplyTransposed(jacobian, residual);
    if (normal.InvertSymmetric(normal)) {
      delta.Multiply(normal, rhs);
      Matrix3x4 refined = p;
      for (uint32_t c = 0; c < 12; ++c) refined.m[c] += delta[c];
      // The strict comparison keeps the linear solution on a tie, including when both errors are
      // kNoFit.
      if (SampleError(refined, points, sample) < e0) p = refined;
    }
  }
  m_parameter_sets.push_back(&set_);
}

bool SampleCalculatorProjMatrix::MakeCorrEl(const SharedPtr<FeatureCorrespondence>& corr,
                                            CorrEl& out) {
  if (!corr || !corr->GetFirst() || !corr->GetSecond()) return false;
  // Both ends are mapped through the current camera, so it has to be set before elements are made.
  CorrElMapper mapper(m_current_camera);
  mapper.m_unit_mode = kCorrElPixels;
  return mapper.MapCorrespondence(corr, out);
}

void SampleCalculatorProjMatrix::Print() const {
  std::printf("\nProjectionMatrix : \n");
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 4; ++c) std::printf(" %f", set_.m_p[r][c]);
    std::printf("\n");
  }
  std::printf("\n");
}

// This hook and CurrentCameraChanged write the same three fields, so the camera set last is the
// one the hypothesis carries.
void SampleCalculatorProjMatrix::InitCameraChanged() {
  set_.m_camera = m_init_camera;
  set_.m_sx = m_init_camera.GetPixelSizeX();
  set_.m_sy = m_init_camera.GetPixelSizeY();
}

void SampleCalculatorProjMatrix::CurrentCameraChanged() {
  set_.m_camera = m_current_camera;
  set_.m_sx = m_current_camera.GetPixelSizeX();
  set_.m_sy = m_current_camera.GetPixelSizeY();
}
