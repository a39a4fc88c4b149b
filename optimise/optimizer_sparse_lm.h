// OptimizerSparseLM<Model, Data, k>: Levenberg-Marquardt for bundle adjustment. The
// parameter vector holds every camera's block (equal size, camera order), then k
// parameters per point; each 2D measurement depends on one camera and one point, so the
// normal equations are [U W; W^T V] with V block-diagonal. Every step eliminates the
// points (Schur complement) and solves the reduced camera system, then back-substitutes
// the points. The iteration scheme and stop rules are the dense optimizer's
// (optimizer_lm.h) with these differences: no upper limit on the damping, its factors
// after a taken and after a refused step the caller's to set (Parameter; by default the
// dense optimizer's 0.1 and 10), a callback returning false ends without the final update
// and with false, and the final update is a Gauss-Newton step (damping 0, the camera
// diagonal kept at kGaugeDamping so that a free gauge does not make it singular), kept
// only when it lowers chi2; when even that step cannot be computed the converged
// parameters are the result. Its trial is evaluated for chi2 and the point blocks only
// (nothing is solved after it), and a refused one restores the point blocks of the kept
// parameters instead of evaluating them again. Once a run has refused a step, any other
// step's trial is judged on chi2 from the model's values alone, and only a taken one is
// evaluated with its gradients: a slow descent alternates refused and taken steps, and a
// refusal keeps the evaluation of the kept parameters (U and V, damped in place, are taken
// back from copies).
//
// Storage is linear in the observations: V one k x k block per point, U one block per
// camera, W and W V^-1 one block per observation (once a step was refused, U and V twice,
// undamped, while a step is tried, and a trial's residuals beside the kept ones), and the reduced
// camera system by its lower envelope in a fill-reducing order (a band for a sequence whose points
// live over neighbouring frames, see reduced_camera_system.h). Where many cameras share many points
// and that envelope would cost far more than the observations, the reduced system is not
// formed: preconditioned conjugate gradients solve it through W and V^-1 (inexactly; each
// step is still tried on chi2). Every step's product needs W by point and by camera. Where
// the points can be ordered as every camera lists its observations (a tracker's images
// list their features in the order the tracks began), W is stored in that order and one
// sweep in stages serves both: a stage's points, then its cameras, which find the stage's
// blocks still in cache (see PlanSweep, staged_sweep.h). Otherwise W is stored in tiles of
// a few cameras, point by point in a tile, which two walks read nearly in storage order.
// They keep no W V^-1 (formed where it is read). W's blocks are stored by columns, so that
// the products run along contiguous camera rows, with loops of fixed length for the usual
// camera blocks. The per-camera, per-point and per-observation work runs on the worker
// pool in chunks of equal observations; every sum is formed in a fixed order by one
// thread, so the result depends neither on the number of threads nor on the layout.
//
// What the optimizer needs of Data:
//   int GetParametersPerCamera(), GetNumberOfCameras(), GetParametersPerPoint(),
//       GetNumberOfPoints(), GetNumberOfParameters(), GetNumberOfMeasurements();
//   const std::vector<double>& GetParameters();           // the start vector
//   const std::vector<ModelSparseMeasurement>& GetMeasurements();
//   void GetModelInput(int i, Input& in);  // mask, held-first-camera flag, indices, counts
// and of Model:
//   bool ComputeWithGradient(const Input&, const std::vector<double>& a, ModelOutput r[2]);
// with r[0], r[1] the predicted x, y and their gradients over the measurement's camera
// block, then its k point parameters; and, where it has one,
//   bool ComputeValue(const Input&, const std::vector<double>& a, double v[2]);
// the same x and y to the bit and the same false, without the gradients.
//
// Failures are thrown as const char* texts (see Optimize). A stop requested through the
// callback arrives as the unsigned iteration number (888 during the first evaluation).
//
// Schur elimination of the points: B. Triggs et al., "Bundle adjustment - a modern
// synthesis", Vision Algorithms 1999, section 6; Hartley and Zisserman, appendix A6.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <vector>

#include "foundation/numeric/dense_matrix.h"
#include "foundation/numeric/dense_vector.h"
#include "foundation/runtime/notify.h"
#include "optimise/block_product.h"
#include "optimise/callback.h"
#include "optimise/lm_stop_rule.h"
#include "optimise/model_kfpoint3d_sparse.h"
#include "optimise/optimizer_lm.h"
#include "optimise/parallel_chunks.h"
#include "optimise/reduced_camera_system.h"
#include "optimise/staged_sweep.h"

namespace sparse_lm {

// Closed-form inverse of a k x k block (k = 2 or 3, row-major) by cofactors; a
// determinant of exactly 0 gives the identity. m may alias out.
template <int k>
void InvertBlock(const double* m, double* out) {
  double inv[k * k];
  double det;
  if constexpr (k == 2) {
    det = m[0] * m[3] - m[1] * m[2];
    inv[0] = m[3];
    inv[1] = -m[1];
    inv[2] = -m[2];
    inv[3] = m[0];
  } else {
    static_assert(k == 3, "point blocks have 2 or 3 parameters");
    inv[0] = m[4] * m[8] - m[5] * m[7];
    inv[1] = m[2] * m[7] - m[1] * m[8];
    inv[2] = m[1] * m[5] - m[2] * m[4];
    inv[3] = m[5] * m[6] - m[3] * m[8];
    inv[4] = m[0] * m[8] - m[2] * m[6];
    inv[5] = m[2] * m[3] - m[0] * m[5];
    inv[6] = m[3] * m[7] - m[4] * m[6];
    inv[7] = m[1] * m[6] - m[0] * m[7];
    inv[8] = m[0] * m[4] - m[1] * m[3];
    det = m[0] * inv[0] + m[1] * inv[3] + m[2] * inv[6];
  }
  for (int i = 0; i < k * k; ++i)
    out[i] = det == 0.0 ? (i % (k + 1) == 0 ? 1.0 : 0.0) : inv[i] / det;
}

// Reports an iteration to observer (step type 5, no image) and throws the iteration number
// when a stop is requested; true when there is no observer.
bool ReportIteration(const std::atomic<Callback*>& observer, unsigned iteration);

}  // namespace sparse_lm

template <class ModelT, class DataT, int k>
class OptimizerSparseLM {
 public:
  using Input = typename ModelT::InputType;
  static constexpr int kMaxCameraParameters = 12;
  // The least relative damping of the camera diagonal. A problem with a free gauge (the
  // scale of a scene with its first camera held, a global rotation) has a singular reduced
  // system when undamped, and rounding then decides between a refused pivot and a tiny one
  // that sends the step far along the free direction. This floor keeps the system positive
  // definite, so the final update solves like every other step, and moves a determined
  // step by about this relative amount.
  static constexpr double kGaugeDamping = 1e-9;
  // The damping up to which a step whose damped system is singular is tried again.
  static constexpr double kMaxRetryDamping = 1e4;
  // Conjugate gradients: the steps one solve is expected to take (to choose the solver),
  // the most it may take, and the residual it ends at, relative to the right-hand side.
  static constexpr double kExpectedCgSteps = 25.0;
  static constexpr int kIterativeFromUnknowns = 1000;  // smaller systems are factorised
  static constexpr int kMaxCgSteps = 500;
  static constexpr double kCgTolerance = 1e-2;
  static constexpr int kObservationsPerChunk = 256;  // the least work worth a thread
  static constexpr int kCamerasPerTile = 8;          // conjugate gradients' layout of W
  // A sweep stage's observations per thread: the W a core works on at once (its share of
  // two stages, a few hundred kB) stays in its cache, and the threads meet once a stage.
  static constexpr int kSweepStageObservationsPerThread = 1024;

  struct Parameter {
    double m_tolerance = 0.001;         // relative gain that counts as a small step
    int m_nMaxIterWithinTolerance = 2;  // small steps in a row that end the iteration
    int m_nMaxBadIterations = 4;        // unchanged steps in a row that end it
    int m_nMaxIterations = 20;          // iteration limit
    // The damping's factor after a taken step and after a refused one.
    double m_damping_after_step = 0.1;
    double m_damping_after_refusal = 10.0;
  };

  OptimizerSparseLM() = default;
  virtual ~OptimizerSparseLM() = default;

  // Called with 888 after the first evaluation (result ignored), after every iteration
  // with its number, and after the final update with the last iteration's number. False
  // ends the run without convergence (or makes Optimize return false after the final
  // update). The template's own hook returns true.
  virtual bool IterationCallback(unsigned iteration, const std::vector<double>& parameters,
                                 double chi2, unsigned measurements) {
    (void)iteration;
    (void)parameters;
    (void)chi2;
    (void)measurements;
    return true;
  }

  // The whole minimisation from the data's start vector. True when a stop rule other than
  // the iteration limit fired (chi2 < 1e-30 or at the rounding level of the measurements,
  // see IsExactFit; small steps; unchanged steps) and the final update succeeded; false when the
  // limit was reached or the hook refused (m_a then holds the last accepted parameters, no final
  // update). Throws "OptimizerSparseLM::Optimize: empty model data set" for data without
  // cameras, points, camera parameters or measurements, and
  // "OptimizerSparseLM::Optimze: numerical problems" when a step fails (a model refusing
  // a measurement, a singular reduced system).
  bool Optimize() {
    Notify(5, "OptimizerSparseLM::Optimize: Start!");
    if (m_data.GetParametersPerCamera() < 1 || m_data.GetNumberOfCameras() < 1 ||
        m_data.GetNumberOfPoints() < 1 || m_data.GetNumberOfParameters() < 1 ||
        m_data.GetNumberOfMeasurements() < 1) {
      Notify(2, "OptimizerSparseLM::Optimize: empty model data set");
      throw "OptimizerSparseLM::Optimize: empty model data set";
    }
    m_alambda = -1.0;
    m_structure_ready = false;
    if (!LMPara()) throw "OptimizerSparseLM::Optimze: can't get model parameter";
    Notify(5, "OptimizerSparseLM::Optimze: not using covariance matrix of input");
    LMStopRule stop_rule(1e300, m_parameters.m_tolerance, m_parameters.m_nMaxIterWithinTolerance,
                         m_parameters.m_nMaxBadIterations);
    const unsigned measurements = static_cast<unsigned>(m_data.GetNumberOfMeasurements());
    double measured_squares = 0.0;
    for (const ModelSparseMeasurement& m : m_data.GetMeasurements())
      measured_squares += m.x * m.x + m.y * m.y;
    bool converged = false;
    int iteration = 0;
    m_iterations = 0;
    for (; iteration < m_parameters.m_nMaxIterations; ++iteration) {
      if (!LMMin()) throw "OptimizerSparseLM::Optimze: numerical problems";
      m_iterations = iteration + 1;
      if (!IterationCallback(static_cast<unsigned>(iteration), m_a, m_chisq, measurements)) break;
      if (m_chisq < 1e-30) {
        Notify(5, "OptimizerSparseLM::Optimze: break: m_chisq < 1e-30");
        converged = true;
        break;
      }
      if (IsExactFit(m_chisq, measured_squares)) {
        Notify(5, "OptimizerSparseLM::Optimze: break: m_chisq at the rounding level (%g)", m_chisq);
        converged = true;
        break;
      }
      const LMStopRule::Verdict verdict = stop_rule.Update(m_chisq);
      if (stop_rule.SmallStepCounted())
        Notify(5, "OptimizerSparseLM::Optimze: break: %d. IterWithinTolerance %f",
               stop_rule.SmallSteps(), m_parameters.m_tolerance);
      if (verdict == LMStopRule::kSmallSteps) {
        Notify(5,
               "OptimizerSparseLM::Optimze: break: nIterWithinTolerance >= "
               "m_parameters.m_nMaxIterWithinTolerance (%d >= %d)",
               stop_rule.SmallSteps(), m_parameters.m_nMaxIterWithinTolerance);
        converged = true;
        break;
      }
      if (verdict == LMStopRule::kBadIterations) {
        Notify(5,
               "OptimizerSparseLM::Optimze: break: nbadIteration >= "
               "m_parameters.m_nMaxBadIterations (%d >= %d)",
               stop_rule.BadIterations(), m_parameters.m_nMaxBadIterations);
        converged = true;
        break;
      }
    }
    if (!converged) {
      if (m_parameters.m_nMaxIterations > 8)
        Notify(2, "OptimizerSparseLM::Optimze: no convergence within %d iteration steps,",
               m_parameters.m_nMaxIterations);
      return false;
    }
    Notify(5, "OptimizerSparseLM::Optimze: convergence achieved, do final update");
    m_alambda = 0.0;
    if (!LMMin()) {
      // The closing step has no damping, and a gauge that only the damping pinned down
      // (free projection matrices) can leave its system singular: the converged
      // parameters stand rather than the whole adjustment being lost.
      Notify(4,
             "OptimizerSparseLM::Optimze: no final update (undamped system not solvable), "
             "the converged parameters are kept");
      const double kept = m_prev_chisq;
      LMCoef(m_a);  // the blocks at the kept parameters, which the caller reads
      m_chisq = kept;
    }
    return IterationCallback(static_cast<unsigned>(iteration), m_a, m_chisq, measurements);
  }

  // Copies the counts from the data; throws when its point blocks are not k long.
  bool LMPara() {
    m_para_per_cam = m_data.GetParametersPerCamera();
    m_num_cameras = m_data.GetNumberOfCameras();
    m_num_points = m_data.GetNumberOfPoints();
    m_num_parameters = m_data.GetNumberOfParameters();
    const int per_point = m_data.GetParametersPerPoint();
    if (per_point != k) {
      Notify(2, " OptimizerSparseLM::Optimize: parameters/3D point not equal %ld (%ld)",
             static_cast<long>(k), static_cast<long>(per_point));
      throw " OptimizerSparseLM::Optimize: parameters/3D point not equal "
            "NUMBER_OF_POINT_PARAMETERS";
    }
    Notify(5,
           " OptimizerSparseLM::LMPara: para/cam %d, cameras %d, para/3D point %ld, 3D points "
           "%d, total params %d",
           m_para_per_cam, m_num_cameras, static_cast<long>(per_point), m_num_points,
           m_num_parameters);
    return true;
  }

  // The normal-equation blocks (U, W, V, e_a, e_b) and chi2 at parameters p. False when the
  // model refuses a measurement (blocks then undefined). Throws for a measurement whose
  // camera index is out of range or whose camera block is longer than 12.
  bool LMCoef(const std::vector<double>& p) { return Evaluate(p, kEveryBlock); }

  // What an evaluation forms besides chi2: every block, or only the point blocks V and e_b
  // (the closing step: nothing is solved after it, and the caller reads V).
  enum Blocks { kEveryBlock, kPointBlocks };

  // LMCoef, forming the camera blocks (U, e_a, W) only for kEveryBlock; after kPointBlocks
  // they are stale until the next kEveryBlock evaluation.
  bool Evaluate(const std::vector<double>& p, Blocks blocks) {
    const int measurements = m_data.GetNumberOfMeasurements();
    Notify(5, "OptimizerSparseLM::LMCoef: n cam. params %d, n 3d point params %d, n meas %d",
           m_num_cameras * m_para_per_cam, k * m_num_points, 2 * measurements);
    if (!m_structure_ready) BuildStructure();
    m_camera_blocks_stale = true;
    const int pc = m_para_per_cam;
    const int row = pc + k;  // one Jacobian row: camera block, then point
    std::atomic<bool> refused{false};
    ParallelChunks(measurements, 256, [&](int begin, int end) {
      Input input{};
      ModelOutput result[2];
      const std::vector<ModelSparseMeasurement>& list = m_data.GetMeasurements();
      for (int i = begin; i < end && !refused.load(std::memory_order_relaxed); ++i) {
        m_data.GetModelInput(i, input);
        if (!m_model.ComputeWithGradient(input, p, result)) {
          refused.store(true);
          return;
        }
        const ModelSparseMeasurement& m = list[static_cast<size_t>(i)];
        m_residual[2 * static_cast<size_t>(i)] = m.x - result[0].value;
        m_residual[2 * static_cast<size_t>(i) + 1] = m.y - result[1].value;
        double* jac = m_jacobian.data() + static_cast<size_t>(i) * 2 * static_cast<size_t>(row);
        for (int r = 0; r < 2; ++r) {
          result[r].gradient.resize(static_cast<size_t>(row), 0.0);
          std::copy(result[r].gradient.begin(), result[r].gradient.end(), jac + r * row);
        }
      }
    });
    if (refused.load()) return false;
    m_chisq = Chisq(m_residual, measurements);

    if (blocks == kEveryBlock)
      WithCameraBlockSize([&](auto size) { FormCameraSums<decltype(size)::value>(); });
    // Point sums: V and e_b.
    ForPoints([&](int begin, int end) {
      for (int j = begin; j < end; ++j) {
        double* v = m_V.data() + static_cast<size_t>(j) * k * k;
        double* eb = m_e_b.data() + static_cast<size_t>(j) * k;
        std::fill(v, v + k * k, 0.0);
        std::fill(eb, eb + k, 0.0);
        for (int o = m_point_start[j]; o < m_point_start[j + 1]; ++o) {
          const int i = m_point_obs[static_cast<size_t>(o)];
          const double* jp = Jacobian(i) + pc;
          const double* r = m_residual.data() + 2 * static_cast<size_t>(i);
          for (int a = 0; a < k; ++a) {
            eb[a] += jp[a] * r[0] + jp[row + a] * r[1];
            for (int b = 0; b < k; ++b) v[a * k + b] += jp[a] * jp[b] + jp[row + a] * jp[row + b];
          }
        }
      }
    });
    m_camera_blocks_stale = blocks != kEveryBlock;
    return true;
  }

  // Camera sums: U, e_a and the per-observation W of every free camera (W's blocks
  // stored by columns, see WBlock), from the Jacobian and residuals Evaluate left. U is
  // summed on and below its diagonal and mirrored: an element above it has the same
  // products in the same order (x y = y x exactly), so the same bits.
  template <int PC>
  void FormCameraSums() {
    const int pc = PC > 0 ? PC : m_para_per_cam;
    const int row = pc + k;
    const int held_cameras = m_held > 0 ? 1 : 0;
    ForFreeCameras([&](int begin, int end) {
      for (int fc = begin; fc < end; ++fc) {
        const int c = fc + held_cameras;
        double* u = m_U.data() + static_cast<size_t>(fc) * pc * pc;
        double* ea = m_e_a.data() + static_cast<size_t>(fc) * pc;
        std::fill(u, u + pc * pc, 0.0);
        std::fill(ea, ea + pc, 0.0);
        for (int o = m_camera_start[c]; o < m_camera_start[c + 1]; ++o) {
          const int i = m_camera_obs[static_cast<size_t>(o)];
          const double* jac = Jacobian(i);
          const double* r = m_residual.data() + 2 * static_cast<size_t>(i);
          double* w = WBlock(m_camera_obs_slot[static_cast<size_t>(o)]);
          for (int a = 0; a < pc; ++a) {
            const double ja0 = jac[a], ja1 = jac[row + a];
            ea[a] += ja0 * r[0] + ja1 * r[1];
            for (int b = 0; b <= a; ++b) u[a * pc + b] += ja0 * jac[b] + ja1 * jac[row + b];
            for (int t = 0; t < k; ++t) w[t * pc + a] = ja0 * jac[pc + t] + ja1 * jac[row + pc + t];
          }
        }
        for (int a = 0; a < pc; ++a)
          for (int b = a + 1; b < pc; ++b) u[a * pc + b] = u[b * pc + a];
      }
    });
  }

  // Damps U and V by m_alambda (in place: V is inverted), forms and solves the reduced
  // camera system into m_delta_a and sizes m_delta_b. False when the system is singular.
  bool SolveCameraStep() {
    const int pc = m_para_per_cam;
    const int free = m_num_cameras * pc - m_held;
    m_delta_a.assign(static_cast<size_t>(std::max(0, free)), 0.0);
    m_delta_b.assign(static_cast<size_t>(k) * m_num_points, 0.0);

    const int free_cameras = free / std::max(1, pc);
    const double camera_damping = std::max(m_alambda, kGaugeDamping);
    for (int fc = 0; fc < free_cameras; ++fc) {
      double* u = m_U.data() + static_cast<size_t>(fc) * pc * pc;
      for (int a = 0; a < pc; ++a) u[a * pc + a] *= 1.0 + camera_damping;
    }
    // Point blocks: damp, invert in place, and for the factorisation Y = W V^-1 for every
    // free observation (conjugate gradients form it where they read it, once per step).
    WithCameraBlockSize([&](auto size) {
      constexpr int PC = decltype(size)::value;
      ForPoints([&](int begin, int end) {
        for (int j = begin; j < end; ++j) {
          double* v = m_V.data() + static_cast<size_t>(j) * k * k;
          for (int a = 0; a < k; ++a) v[a * k + a] *= 1.0 + m_alambda;
          sparse_lm::InvertBlock<k>(v, v);
          if (m_iterative) continue;
          for (int o = m_point_start[j]; o < m_point_start[j + 1]; ++o) {
            const int i = m_point_obs[static_cast<size_t>(o)];
            if (!IsFree(i)) continue;
            MultiplyByPointInverse<PC>(WBlock(m_point_obs_slot[static_cast<size_t>(o)]), v,
                                       m_Y.data() + static_cast<size_t>(i) * pc * k);
          }
        }
      });
    });

    if (m_iterative) {
      if (!SolveConjugateGradients()) return false;
    } else {
      FormReducedSystem();
      if (!m_system.Factor()) return false;
      m_system.Solve(m_rhs.data());
      for (int fc = 0; fc < free_cameras; ++fc)
        std::copy_n(m_rhs.data() + static_cast<size_t>(m_system.Position(fc)) * pc, pc,
                    m_delta_a.data() + static_cast<size_t>(fc) * pc);
    }
    return true;
  }

  // One damped step at m_alambda (the first call of a run evaluates the start vector
  // first); with m_alambda 0 a Gauss-Newton step (see kGaugeDamping). Accepts the trial when chi2
  // decreases, otherwise raises the damping and takes back the blocks at the kept
  // parameters; a singular damped system raises the damping too. False when the model
  // refuses a measurement, or the reduced system is singular undamped or at
  // kMaxRetryDamping.
  bool LMMin() {
    if (m_alambda < 0.0) {
      m_alambda = 0.001;
      m_a = m_data.GetParameters();
      if (static_cast<int>(m_a.size()) != m_num_parameters) {
        m_a.resize(static_cast<size_t>(std::max(0, m_num_parameters)), 0.0);
        throw "OptimizerSparseLM::LMMin: no. of initial values different from no. of parameters";
      }
      if (!LMCoef(m_a)) return false;
      m_prev_chisq = m_chisq;
      IterationCallback(888, m_a, m_chisq, static_cast<unsigned>(m_data.GetNumberOfMeasurements()));
    }
    if (m_camera_blocks_stale && !LMCoef(m_a)) return false;
    // The closing Gauss-Newton step needs of its trial only chi2 and, for the caller, the
    // point blocks; when it is refused, those of the kept parameters are restored as kept
    // here rather than evaluated again.
    const bool closing = m_alambda == 0.0;
    // Once the run has refused a step, a step is judged on chi2 from the model's values
    // alone, and U and V, which the damping below changes in place, are kept undamped for a
    // refusal (the closing step's V always). A run that refuses none evaluates each trial
    // once, in full, and holds no copies.
    const bool on_values = !closing && m_refused;
    if (closing || on_values) m_V_kept = m_V;
    if (on_values) m_U_kept = m_U;
    const int pc = m_para_per_cam;
    // A damped system that cannot be solved fails like a rejected step: the damping rises
    // and the blocks, damped in place, are built again at the kept parameters. Near
    // convergence the damping shrinks until rounding can make a system whose gauge or
    // poorly seen points only the damping pins down unsolvable; failing there would drop
    // every step the run had already accepted. Only the undamped closing step, or a
    // system still singular under heavy damping, fails the step.
    while (!SolveCameraStep()) {
      if (!(m_alambda > 0.0) || m_alambda >= kMaxRetryDamping) {
        const long free = static_cast<long>(m_num_cameras) * pc - m_held;
        Notify(2, "OptimizerSparseLM::LMMin: InvertSymmetric of %ldx%ld matrix S failed", free,
               free);
        return false;
      }
      m_alambda *= 10.0;
      Notify(4, "OptimizerSparseLM::LMMin: damping raised to %g after a singular step", m_alambda);
      if (!LMCoef(m_a)) return false;
    }
    // From here on U and V are damped in place: the blocks no longer belong to m_a.
    m_camera_blocks_stale = true;
    // Points: delta_b = V^-1 (e_b - W^T delta_a).
    const int held_cameras = m_held > 0 ? 1 : 0;
    ForPoints([&](int begin, int end) {
      for (int j = begin; j < end; ++j) {
        double t[k];
        for (int a = 0; a < k; ++a) t[a] = m_e_b[static_cast<size_t>(j) * k + a];
        for (int o = m_point_start[j]; o < m_point_start[j + 1]; ++o) {
          const int i = m_point_obs[static_cast<size_t>(o)];
          if (!IsFree(i)) continue;
          const double* w = WBlock(m_point_obs_slot[static_cast<size_t>(o)]);
          const double* da =
              m_delta_a.data() + static_cast<size_t>(CameraOf(i) - held_cameras) * pc;
          for (int a = 0; a < pc; ++a)
            for (int q = 0; q < k; ++q) t[q] -= w[q * pc + a] * da[a];
        }
        const double* vi = m_V.data() + static_cast<size_t>(j) * k * k;
        for (int a = 0; a < k; ++a) {
          double s = 0.0;
          for (int q = 0; q < k; ++q) s += vi[a * k + q] * t[q];
          m_delta_b[static_cast<size_t>(j) * k + a] = s;
        }
      }
    });

    const long deltas = static_cast<long>(m_delta_a.size() + m_delta_b.size()) + m_held;
    if (deltas != m_num_parameters) {
      Notify(2,
             "OptimizerSparseLM::LMMin: bad no. of deltas da %d, db %d, skip params %ld, params %d",
             static_cast<int>(m_delta_a.size()), static_cast<int>(m_delta_b.size()),
             static_cast<long>(m_held), m_num_parameters);
      throw "OptimizerSparseLM::LMMin: bad no. of deltas";
    }
    m_trial.resize(m_a.size());
    size_t written = 0;
    for (int i = 0; i < m_held; ++i, ++written) m_trial[written] = m_a[written];
    for (double d : m_delta_a) {
      m_trial[written] = m_a[written] + d;
      ++written;
    }
    for (double d : m_delta_b) {
      m_trial[written] = m_a[written] + d;
      ++written;
    }
    if (written != m_trial.size()) {
      Notify(2, "OptimizerSparseLM::LMMin: bad index %d, should be %d", static_cast<int>(written),
             static_cast<int>(m_trial.size()));
      throw "OptimizerSparseLM::LMMin: bad index";
    }
    // Judged on the values, only a taken step is evaluated in full: a slow descent refuses
    // about every other step, and a refusal leaves the evaluation of the kept parameters as
    // it was (U and V taken back).
    const bool valid =
        on_values ? TrialChisq(m_trial) : Evaluate(m_trial, closing ? kPointBlocks : kEveryBlock);
    if (!valid || (on_values && m_chisq < m_prev_chisq && !Evaluate(m_trial, kEveryBlock))) {
      Notify(2, "OptimizerSparseLM::LMMin: check of %ld new paramters failed",
             static_cast<long>(m_trial.size()));
      return false;
    }
    if (m_chisq < m_prev_chisq) {
      m_alambda *= m_parameters.m_damping_after_step;
      m_prev_chisq = m_chisq;
      m_a.swap(m_trial);
      return true;
    }
    m_alambda *= m_parameters.m_damping_after_refusal;
    m_chisq = m_prev_chisq;
    if (!closing && !on_values) {
      // The run's first refusal: the trial's evaluation replaced the kept parameters'.
      m_refused = true;
      return LMCoef(m_a);
    }
    m_V.swap(m_V_kept);
    if (on_values) {
      m_U.swap(m_U_kept);
      m_camera_blocks_stale = false;
    }
    // After a refused closing step the camera blocks stay stale: the next step forms them.
    return true;
  }

  // Sets m_chisq at parameters p from the model's values alone (ComputeValue where the
  // model has one), summed as Evaluate sums it (Chisq), so the same bits; the residuals, the
  // Jacobian and the blocks stay those of the last evaluation. False when the model
  // refuses a measurement.
  bool TrialChisq(const std::vector<double>& p) {
    const int measurements = m_data.GetNumberOfMeasurements();
    m_trial_residual.resize(2 * static_cast<size_t>(measurements));
    std::atomic<bool> refused{false};
    ParallelChunks(measurements, 256, [&](int begin, int end) {
      Input input{};
      ModelOutput result[2];
      double value[2];
      const std::vector<ModelSparseMeasurement>& list = m_data.GetMeasurements();
      for (int i = begin; i < end && !refused.load(std::memory_order_relaxed); ++i) {
        m_data.GetModelInput(i, input);
        bool computed;
        if constexpr (requires { m_model.ComputeValue(input, p, value); }) {
          computed = m_model.ComputeValue(input, p, value);
        } else {
          computed = m_model.ComputeWithGradient(input, p, result);
          value[0] = result[0].value;
          value[1] = result[1].value;
        }
        if (!computed) {
          refused.store(true);
          return;
        }
        const ModelSparseMeasurement& m = list[static_cast<size_t>(i)];
        m_trial_residual[2 * static_cast<size_t>(i)] = m.x - value[0];
        m_trial_residual[2 * static_cast<size_t>(i) + 1] = m.y - value[1];
      }
    });
    if (refused.load()) return false;
    m_chisq = Chisq(m_trial_residual, measurements);
    return true;
  }

  // chi2 of residuals (x, y per measurement), summed in measurement order.
  static double Chisq(const std::vector<double>& residual, int measurements) {
    double chisq = 0.0;
    for (int i = 0; i < measurements; ++i) {
      const double rx = residual[2 * static_cast<size_t>(i)];
      const double ry = residual[2 * static_cast<size_t>(i) + 1];
      chisq += rx * rx + ry * ry;
    }
    return chisq;
  }

  // J_p^T J_p of point j (k x k, row-major) at the parameters of the last evaluation; after
  // Optimize, at the result.
  const double* GetPointBlock(int j) const { return m_V.data() + static_cast<size_t>(j) * k * k; }

  // Whether the last run's conjugate-gradient products swept W once (see PlanSweep).
  bool SweptProducts() const { return m_sweep; }

  // The reduced camera system of the last step (its order and envelope).
  const ReducedCameraSystem& ReducedSystem() const { return m_system; }

  // How the reduced system is solved: factorised, or by conjugate gradients where that is
  // much cheaper (kChoose: from the structure, see BuildStructure), or either forced.
  enum class ReducedSolver { kChoose, kFactor, kConjugateGradients };
  ReducedSolver m_reduced_solver = ReducedSolver::kChoose;
  // Conjugate gradients' products in one sweep where the structure allows it (false: two
  // walks over W, the same bits; tests compare the two).
  bool m_fused_product = true;

  std::vector<double> m_a;      // current parameters; the result after Optimize
  std::vector<double> m_trial;  // the step being tried
  double m_alambda = -1.0;      // damping; -1 until the first step, 0 in the final update
  double m_prev_chisq = 0.0;    // chi2 of m_a
  double m_chisq = 0.0;         // chi2 of the last evaluation
  int m_para_per_cam = 0;
  int m_num_cameras = 0;
  int m_held = 0;  // leading parameters held fixed (the first camera's block, or 0)
  int m_num_points = 0;
  int m_num_parameters = 0;
  int m_iterations = 0;           // iterations of the last Optimize (the final update not counted)
  std::vector<double> m_delta_a;  // free camera increments of the last step
  std::vector<double> m_delta_b;  // point increments of the last step
  Parameter m_parameters;
  ModelT m_model;
  DataT m_data;

 private:
  int CameraOf(int i) const {
    return m_data.GetMeasurements()[static_cast<size_t>(i)].camera_index;
  }
  int PointOf(int i) const { return m_data.GetMeasurements()[static_cast<size_t>(i)].point_index; }
  bool IsFree(int i) const { return CameraOf(i) * m_para_per_cam >= m_held; }
  const double* Jacobian(int i) const {
    return m_jacobian.data() + static_cast<size_t>(i) * 2 * static_cast<size_t>(m_para_per_cam + k);
  }

  // Checks the measurements in order, takes the held count from the first one, indexes
  // the observations by camera and by point and sizes every work block. Once per run.
  void BuildStructure() {
    const int measurements = m_data.GetNumberOfMeasurements();
    Input input{};
    for (int i = 0; i < measurements; ++i) {
      m_data.GetModelInput(i, input);
      if (input.camera_index < 0 || input.camera_index >= m_num_cameras) {
        Notify(2, "OptimizerSparseLM::LMCoef: current_cam_para_index (%d) exceeds maximum (%d)",
               input.camera_index, m_num_cameras - 1);
        throw "OptimizerSparseLM::LMCoef: current_cam_para_index exceeds maximum";
      }
      if (input.parameters_per_camera > kMaxCameraParameters) {
        Notify(2, "OptimizerSparseLM::LMCoef: current_para_per_cam larger than max. %ld (%d)",
               static_cast<long>(kMaxCameraParameters), input.parameters_per_camera);
        throw "OptimizerSparseLM::LMCoef: current_para_per_cam larger than "
              "MAX_NUMBER_OF_CAMERA_PARAMETERS";
      }
      if (input.point_index < 0 || input.point_index >= m_num_points) {
        Notify(2, "OptimizerSparseLM::LMCoef: point index %d outside 0..%d", input.point_index,
               m_num_points - 1);
        throw "OptimizerSparseLM::LMCoef: point index exceeds maximum";
      }
      if (i == 0) m_held = input.held_first_camera ? m_para_per_cam : 0;
    }
    const int pc = m_para_per_cam;
    const size_t count = static_cast<size_t>(measurements);
    m_residual.assign(2 * count, 0.0);
    m_jacobian.assign(2 * count * static_cast<size_t>(pc + k), 0.0);
    m_W.assign(count * static_cast<size_t>(pc) * k, 0.0);
    m_V.assign(static_cast<size_t>(m_num_points) * k * k, 0.0);
    m_e_b.assign(static_cast<size_t>(m_num_points) * k, 0.0);
    const int held_cameras = m_held > 0 ? 1 : 0;
    const int free_cameras = m_num_cameras - held_cameras;
    m_U.assign(static_cast<size_t>(std::max(0, free_cameras)) * pc * pc, 0.0);
    m_e_a.assign(static_cast<size_t>(std::max(0, free_cameras)) * pc, 0.0);
    m_rhs.assign(m_e_a.size(), 0.0);
    m_refused = false;

    Index(
        m_num_cameras, [this](int i) { return CameraOf(i); }, m_camera_start, m_camera_obs);
    Index(
        m_num_points, [this](int i) { return PointOf(i); }, m_point_start, m_point_obs);
    // Coupling: the free cameras that share a point with each free camera, in the order
    // they are first met (the reduced system's ordering follows it). A point seen by many
    // cameras carries the set of them, so that a camera that has met them all skips the
    // point instead of walking its observations: hundreds of long tracks would otherwise
    // cost every camera hundreds of views each.
    std::vector<int> start(static_cast<size_t>(std::max(0, free_cameras)) + 1, 0), neighbours;
    std::vector<int> seen(static_cast<size_t>(std::max(0, free_cameras)), -1);
    const size_t words = (static_cast<size_t>(std::max(0, free_cameras)) + 63) / 64;
    std::vector<int> set_of(static_cast<size_t>(m_num_points), -1);
    std::vector<uint64_t> sets, met(words);
    for (int j = 0; j < m_num_points; ++j) {
      if (static_cast<size_t>(m_point_start[j + 1] - m_point_start[j]) < 2 * words + 8) continue;
      set_of[static_cast<size_t>(j)] = static_cast<int>(sets.size() / words);
      sets.resize(sets.size() + words, 0);
      uint64_t* set = sets.data() + sets.size() - words;
      for (int q = m_point_start[j]; q < m_point_start[j + 1]; ++q) {
        const int fcb = CameraOf(m_point_obs[static_cast<size_t>(q)]) - held_cameras;
        if (fcb >= 0) set[static_cast<size_t>(fcb) / 64] |= uint64_t{1} << (fcb % 64);
      }
    }
    for (int fc = 0; fc < free_cameras; ++fc) {
      const int c = fc + held_cameras;
      std::fill(met.begin(), met.end(), 0);
      met[static_cast<size_t>(fc) / 64] |= uint64_t{1} << (fc % 64);
      for (int o = m_camera_start[c]; o < m_camera_start[c + 1]; ++o) {
        const int j = PointOf(m_camera_obs[static_cast<size_t>(o)]);
        if (set_of[static_cast<size_t>(j)] >= 0) {
          const uint64_t* set =
              sets.data() + static_cast<size_t>(set_of[static_cast<size_t>(j)]) * words;
          size_t w = 0;
          while (w < words && (set[w] & ~met[w]) == 0) ++w;
          if (w == words) continue;
        }
        for (int q = m_point_start[j]; q < m_point_start[j + 1]; ++q) {
          const int fcb = CameraOf(m_point_obs[static_cast<size_t>(q)]) - held_cameras;
          if (fcb < 0 || fcb == fc || seen[static_cast<size_t>(fcb)] == fc) continue;
          seen[static_cast<size_t>(fcb)] = fc;
          met[static_cast<size_t>(fcb) / 64] |= uint64_t{1} << (fcb % 64);
          neighbours.push_back(fcb);
        }
      }
      start[static_cast<size_t>(fc) + 1] = static_cast<int>(neighbours.size());
    }
    // The reduced system's sums walk the observations by point and by camera; their other index
    // kept beside them.
    m_point_obs_camera.resize(m_point_obs.size());
    for (size_t o = 0; o < m_point_obs.size(); ++o)
      m_point_obs_camera[o] = std::max(-1, CameraOf(m_point_obs[o]) - held_cameras);
    m_camera_obs_point.resize(m_camera_obs.size());
    for (size_t o = 0; o < m_camera_obs.size(); ++o)
      m_camera_obs_point[o] = PointOf(m_camera_obs[o]);
    // Where most cameras share points with most others (an orbit's long-lived points,
    // photographs in no order) and forming and factorising the reduced system costs more
    // than conjugate gradients on it through W and V^-1, these solve it, in few steps
    // since every camera is close to every other, and keep memory linear in the
    // observations. A long sequence keeps the factorisation: there conjugate gradients
    // would need many steps to carry a change from one end to the other.
    double pairs = 0.0;  // observation pairs of a point, per point
    for (int j = 0; j < m_num_points; ++j) {
      const double m = m_point_start[j + 1] - m_point_start[j];
      pairs += 0.5 * m * (m + 1.0);
    }
    const double direct =
        pairs * pc * pc * k + ReducedCameraSystem::FactorWork(pc, start, neighbours);
    const double iterative = kExpectedCgSteps * 4.0 * measurements * pc * k;
    const bool dense_coupling =
        static_cast<double>(neighbours.size()) >= 0.25 * free_cameras * free_cameras;
    m_iterative = m_reduced_solver == ReducedSolver::kConjugateGradients ||
                  (m_reduced_solver == ReducedSolver::kChoose && dense_coupling &&
                   free_cameras * pc >= kIterativeFromUnknowns && direct > iterative);
    // Where W's block of an observation is stored: by measurement for the factorisation.
    // Conjugate gradients read W once by point and once by camera every step. Where the
    // cameras' observation orders allow a sweep of the points, W is stored point by point in
    // sweep order and one pass in stages serves both (see MultiplyReduced). Otherwise it is
    // stored in tiles of kCamerasPerTile cameras, point by point in a tile: a point's blocks
    // then lie in runs, and a tile's cameras, walked one after the other, reread a region
    // small enough to stay in cache. Y is not kept for them: they form it where they read it.
    std::vector<int> slot(count);
    m_sweep = false;
    if (m_iterative) {
      m_system = ReducedCameraSystem();
      m_preconditioner.assign(static_cast<size_t>(free_cameras) * pc * pc, 0.0);
      m_point_work.assign(static_cast<size_t>(m_num_points) * k, 0.0);
      m_Y = {};
      m_sweep = m_fused_product && PlanSweep(slot);
      if (!m_sweep) {
        const int tiles = (m_num_cameras + kCamerasPerTile - 1) / kCamerasPerTile;
        std::vector<int> next(static_cast<size_t>(tiles) + 1, 0);
        for (int i = 0; i < measurements; ++i) ++next[CameraOf(i) / kCamerasPerTile + 1];
        for (int t = 0; t < tiles; ++t) next[t + 1] += next[t];
        for (int i : m_point_obs)
          slot[static_cast<size_t>(i)] = next[CameraOf(i) / kCamerasPerTile]++;
      }
    } else {
      m_system.SetCoupling(std::max(0, free_cameras), pc, start, neighbours);
      m_Y.assign(count * static_cast<size_t>(pc) * k, 0.0);
      for (int i = 0; i < measurements; ++i) slot[static_cast<size_t>(i)] = i;
    }
    m_point_obs_slot.resize(m_point_obs.size());
    for (size_t o = 0; o < m_point_obs.size(); ++o)
      m_point_obs_slot[o] = slot[static_cast<size_t>(m_point_obs[o])];
    m_camera_obs_slot.resize(m_camera_obs.size());
    for (size_t o = 0; o < m_camera_obs.size(); ++o)
      m_camera_obs_slot[o] = slot[static_cast<size_t>(m_camera_obs[o])];
    m_point_obs_place.assign(m_point_obs.size(), -1);
    if (!m_iterative) {
      for (size_t o = 0; o < m_point_obs.size(); ++o)
        if (m_point_obs_camera[o] >= 0)
          m_point_obs_place[o] = m_system.Position(m_point_obs_camera[o]);
    }
    m_structure_ready = true;
  }

  // The sweep of MultiplyReduced: an order of the points in which every free camera meets
  // its observations in the order it sums them (m_camera_obs), cut into stages of about
  // kSweepStageObservationsPerThread observations per thread. Points in index order when
  // the cameras list them so (a tracker's images list their features in the order the
  // tracks were made), else an order found by sorting the cameras' succession
  // topologically, smallest index first. False, with nothing planned, when two cameras meet
  // two points in opposite orders.
  bool PlanSweep(std::vector<int>& slot) {
    const int held_cameras = m_held > 0 ? 1 : 0;
    const size_t points = static_cast<size_t>(m_num_points);
    // Point a before point b wherever a camera's observation of a comes just before b.
    std::vector<int> edge_start(points + 1, 0), incoming(points, 0);
    bool in_index_order = true;
    auto each_succession = [&](auto fn) {
      for (int c = held_cameras; c < m_num_cameras; ++c)
        for (int o = m_camera_start[c] + 1; o < m_camera_start[c + 1]; ++o) {
          const int a = m_camera_obs_point[static_cast<size_t>(o) - 1];
          const int b = m_camera_obs_point[static_cast<size_t>(o)];
          if (a != b) fn(a, b);
        }
    };
    each_succession([&](int a, int b) {
      in_index_order = in_index_order && a < b;
      ++edge_start[static_cast<size_t>(a) + 1];
      ++incoming[static_cast<size_t>(b)];
    });
    m_sweep_points.resize(points);
    if (in_index_order) {
      for (size_t j = 0; j < points; ++j) m_sweep_points[j] = static_cast<int>(j);
    } else {
      for (size_t j = 0; j < points; ++j) edge_start[j + 1] += edge_start[j];
      std::vector<int> edges(static_cast<size_t>(edge_start[points]));
      std::vector<int> fill(edge_start.begin(), edge_start.end() - 1);
      each_succession([&](int a, int b) { edges[static_cast<size_t>(fill[a]++)] = b; });
      std::vector<int> ready;  // a min-heap of points with every predecessor placed
      for (size_t j = 0; j < points; ++j)
        if (incoming[j] == 0) ready.push_back(static_cast<int>(j));
      std::make_heap(ready.begin(), ready.end(), std::greater<int>());
      size_t placed = 0;
      while (!ready.empty()) {
        std::pop_heap(ready.begin(), ready.end(), std::greater<int>());
        const int a = ready.back();
        ready.pop_back();
        m_sweep_points[placed++] = a;
        for (int e = edge_start[a]; e < edge_start[a + 1]; ++e)
          if (--incoming[static_cast<size_t>(edges[static_cast<size_t>(e)])] == 0) {
            ready.push_back(edges[static_cast<size_t>(e)]);
            std::push_heap(ready.begin(), ready.end(), std::greater<int>());
          }
      }
      if (placed != points) {
        m_sweep_points = {};
        return false;
      }
    }
    // Observations before each sweep position, and the stages.
    const int threads = std::max(1, WorkerPool::GetNumberOfThreads());
    m_sweep_obs_start.assign(points + 1, 0);
    m_stage_start.assign(1, 0);
    for (size_t s = 0; s < points; ++s) {
      const int j = m_sweep_points[s];
      if (m_sweep_obs_start[s] - m_sweep_obs_start[static_cast<size_t>(m_stage_start.back())] >=
          kSweepStageObservationsPerThread * threads)
        m_stage_start.push_back(static_cast<int>(s));
      m_sweep_obs_start[s + 1] = m_sweep_obs_start[s] + m_point_start[j + 1] - m_point_start[j];
    }
    m_stage_start.push_back(static_cast<int>(points));
    // W by stage, then by camera group (every m_sweep_groups-th free camera), then point by
    // point in sweep order: a group's camera sums walk their region of a stage in storage
    // order and still meet each camera's observations in its order. The held camera's
    // blocks, never formed, come last.
    const int stages = static_cast<int>(m_stage_start.size()) - 1;
    const int groups = m_sweep_groups =
        std::max(1, std::min(threads, m_num_cameras - held_cameras));
    m_region_start.assign(1, 0);
    m_region_camera.assign(m_point_obs.size(), 0);
    m_region_point.assign(m_point_obs.size(), 0);
    int next = 0;
    for (int stage = 0; stage < stages; ++stage)
      for (int g = 0; g < groups; ++g) {
        for (int pos = m_stage_start[stage]; pos < m_stage_start[stage + 1]; ++pos) {
          const int j = m_sweep_points[static_cast<size_t>(pos)];
          for (int o = m_point_start[j]; o < m_point_start[j + 1]; ++o) {
            const int fc = m_point_obs_camera[static_cast<size_t>(o)];
            if (fc < 0 || fc % groups != g) continue;
            m_region_camera[static_cast<size_t>(next)] = fc;
            m_region_point[static_cast<size_t>(next)] = j;
            slot[static_cast<size_t>(m_point_obs[static_cast<size_t>(o)])] = next++;
          }
        }
        m_region_start.push_back(next);
      }
    for (size_t o = 0; o < m_point_obs.size(); ++o)
      if (m_point_obs_camera[o] < 0) slot[static_cast<size_t>(m_point_obs[o])] = next++;
    return true;
  }

  // y = w v^-1 for one observation's pc x k block of W and its point's inverted block, the
  // one order of sums wherever Y is formed.
  template <int PC = 0>
  void MultiplyByPointInverse(const double* w, const double* vi, double* y) const {
    const int pc = PC > 0 ? PC : m_para_per_cam;
    for (int a = 0; a < pc; ++a)
      for (int t = 0; t < k; ++t) {
        double s = 0.0;
        for (int q = 0; q < k; ++q) s += w[q * pc + a] * vi[q * k + t];
        y[a * k + t] = s;
      }
  }

  // Runs fn(begin, end) over chunks of the points, or of the free cameras (fc = camera -
  // held cameras), of about equal numbers of observations: one point may be seen 300
  // times where most are seen 20 times.
  template <class Fn>
  void ForPoints(Fn&& fn) {
    ParallelWeightedChunks(m_num_points, m_point_start.data(), kObservationsPerChunk, fn);
  }
  template <class Fn>
  void ForFreeCameras(Fn&& fn) {
    const int held_cameras = m_held > 0 ? 1 : 0;
    ParallelWeightedChunks(m_num_cameras - held_cameras, m_camera_start.data() + held_cameras,
                           kObservationsPerChunk, fn);
  }

  // The pc x k block of W at slot (m_point_obs_slot, m_camera_obs_slot), stored by columns:
  // element (a, q) at q * pc + a, so that the products run over contiguous camera rows.
  double* WBlock(int slot) { return m_W.data() + static_cast<size_t>(slot) * m_para_per_cam * k; }

  // Counting sort of the observations by key (stable: measurement order inside a key).
  template <class Key>
  void Index(int keys, Key key, std::vector<int>& start, std::vector<int>& list) {
    const int measurements = m_data.GetNumberOfMeasurements();
    start.assign(static_cast<size_t>(keys) + 1, 0);
    for (int i = 0; i < measurements; ++i) ++start[static_cast<size_t>(key(i)) + 1];
    for (int c = 0; c < keys; ++c) start[c + 1] += start[c];
    list.resize(static_cast<size_t>(measurements));
    std::vector<int> next(start.begin(), start.end() - 1);
    for (int i = 0; i < measurements; ++i) list[static_cast<size_t>(next[key(i)]++)] = i;
  }

  // N = U - Y W^T (the reduced system with the sign that makes it positive definite) and
  // its right-hand side e_a - Y e_b (in the system's order), camera by camera. Its products
  // are a third of a bundle adjustment's time: the block size is made known to the compiler,
  // and a 3D point adjustment's pose blocks go through SubtractPointBlocks, every sum in the
  // same order.
  void FormReducedSystem() {
    WithCameraBlockSize([&](auto size) { FormReducedSystemOf<decltype(size)::value>(); });
  }
  template <int PC>
  void FormReducedSystemOf() {
    const int pc = PC > 0 ? PC : m_para_per_cam;
    const int held_cameras = m_held > 0 ? 1 : 0;
    constexpr bool kPoseBlocks = k == 3 && (PC == 6 || PC == 7);
    ParallelChunks(m_system.Blocks(), 1, [&](int begin, int end) {
      for (int fc = begin; fc < end; ++fc) {
        const int c = fc + held_cameras;
        const int place = m_system.Position(fc);
        m_system.ZeroBlockRow(place);
        const double* u = m_U.data() + static_cast<size_t>(fc) * pc * pc;
        double* rhs = m_rhs.data() + static_cast<size_t>(place) * pc;
        // Where each row of the block row starts, as column 0 of the system.
        double* rows[PC > 0 ? PC : kMaxCameraParameters];
        for (int a = 0; a < pc; ++a) {
          const int r = place * pc + a;
          rows[a] = m_system.Row(r) - m_system.RowStart(r);
          for (int b = 0; b <= a; ++b) rows[a][place * pc + b] = u[a * pc + b];
          rhs[a] = m_e_a[static_cast<size_t>(fc) * pc + a];
        }
        for (int o = m_camera_start[c]; o < m_camera_start[c + 1]; ++o) {
          const int i = m_camera_obs[static_cast<size_t>(o)];
          const int j = m_camera_obs_point[static_cast<size_t>(o)];
          const double* y = m_Y.data() + static_cast<size_t>(i) * pc * k;
          const double* eb = m_e_b.data() + static_cast<size_t>(j) * k;
          for (int a = 0; a < pc; ++a) {
            double s = 0.0;
            for (int t = 0; t < k; ++t) s += y[a * k + t] * eb[t];
            rhs[a] -= s;
          }
          if constexpr (kPoseBlocks) {
            SubtractPointBlocks<PC>(y, m_W.data(), m_point_obs_place.data(),
                                    m_point_obs_slot.data(), m_point_start[j], m_point_start[j + 1],
                                    place, rows);
          } else {
            for (int q = m_point_start[j]; q < m_point_start[j + 1]; ++q) {
              const int place_b = m_point_obs_place[static_cast<size_t>(q)];
              if (place_b < 0 || place_b > place) continue;
              // A block's rows are W's columns, so that a row of the system is one pass over
              // contiguous columns (the products summed in the same order as term by term).
              const double* wt = WBlock(m_point_obs_slot[static_cast<size_t>(q)]);
              for (int a = 0; a < pc; ++a) {
                double* row = rows[a] + place_b * pc;
                const int columns = place_b == place ? a + 1 : pc;
                const double* ya = y + a * k;
                for (int b = 0; b < columns; ++b) {
                  double s = ya[0] * wt[b];
                  for (int t = 1; t < k; ++t) s += ya[t] * wt[t * pc + b];
                  row[b] -= s;
                }
              }
            }
          }
        }
      }
    });
  }

  // N x for the reduced system N = U - W V^-1 W^T (U and V^-1 as damped for the step),
  // through the observations: per point V^-1 W^T x, then per camera U x minus W of those.
  // Where the cameras' observation orders allow a sweep (see PlanSweep), one pass over W in
  // stages does both: a stage's point pieces, then its camera groups, which find its blocks
  // still in cache. Every sum has the same terms in the same order either way.
  void MultiplyReduced(const std::vector<double>& x, std::vector<double>& out) {
    WithCameraBlockSize([&](auto size) {
      constexpr int PC = decltype(size)::value;
      if (m_sweep)
        SweepProduct<PC>(x.data(), out.data());
      else
        WalkProduct<PC>(x.data(), out.data());
    });
  }

  // Calls fn with std::integral_constant<int, pc> for the camera block sizes of the usual
  // models (rotation with or without focal length, pose with or without it), else with 0:
  // loops of a known length are unrolled and vectorised, and the products' time is most of
  // a solve by conjugate gradients.
  template <class Fn>
  void WithCameraBlockSize(Fn&& fn) const {
    switch (m_para_per_cam) {
      case 3:
        return fn(std::integral_constant<int, 3>());
      case 4:
        return fn(std::integral_constant<int, 4>());
      case 6:
        return fn(std::integral_constant<int, 6>());
      case 7:
        return fn(std::integral_constant<int, 7>());
      default:
        return fn(std::integral_constant<int, 0>());
    }
  }

  // The product in two walks over W: by point, then by camera.
  template <int PC>
  void WalkProduct(const double* x, double* out) {
    const int pc = PC > 0 ? PC : m_para_per_cam;
    const int held_cameras = m_held > 0 ? 1 : 0;
    ForPoints([&](int begin, int end) {
      for (int j = begin; j < end; ++j) PointProduct<PC>(j, x);
    });
    ForFreeCameras([&](int begin, int end) {
      for (int fc = begin; fc < end; ++fc) {
        double* y = out + static_cast<size_t>(fc) * pc;
        CameraProductStart<PC>(fc, x, y);
        const int c = fc + held_cameras;
        for (int o = m_camera_start[c]; o < m_camera_start[c + 1]; ++o)
          SubtractObservation<PC>(WBlock(m_camera_obs_slot[static_cast<size_t>(o)]),
                                  m_camera_obs_point[static_cast<size_t>(o)], y);
      }
    });
  }

  // The product in one sweep over W (see RunStagedSweep): each thread takes a piece of every
  // stage's points and one group of cameras, whose region of the stage it walks in storage
  // order.
  template <int PC>
  void SweepProduct(const double* x, double* out) {
    const int pc = PC > 0 ? PC : m_para_per_cam;
    const int held_cameras = m_held > 0 ? 1 : 0;
    const int free_cameras = m_num_cameras - held_cameras;
    const int pieces = std::max(1, WorkerPool::GetNumberOfThreads());  // one per thread
    const int stages = static_cast<int>(m_stage_start.size()) - 1;
    const int groups = m_sweep_groups;
    const size_t stride = CameraLineStride(static_cast<size_t>(pc));
    double* sums = CameraLines(stride);
    RunStagedSweep(
        stages, pieces, groups,
        [&](int stage, int piece) {
          const int first = m_stage_start[stage], last = m_stage_start[stage + 1];
          const int* weight = m_sweep_obs_start.data();
          const int64_t total = int64_t{weight[last]} - weight[first];
          auto cut = [&](int p) {
            if (p == pieces) return last;
            const int64_t share = weight[first] + total * p / pieces;
            return static_cast<int>(std::lower_bound(weight + first, weight + last, share) -
                                    weight);
          };
          for (int s = cut(piece), end = cut(piece + 1); s < end; ++s)
            PointProduct<PC>(m_sweep_points[static_cast<size_t>(s)], x);
        },
        [&](int stage, int group) {
          if (stage == 0)
            for (int fc = group; fc < free_cameras; fc += groups)
              CameraProductStart<PC>(fc, x, sums + static_cast<size_t>(fc) * stride);
          const int region = stage * groups + group;
          for (int slot = m_region_start[region]; slot < m_region_start[region + 1]; ++slot)
            SubtractObservation<PC>(
                WBlock(slot), m_region_point[static_cast<size_t>(slot)],
                sums + static_cast<size_t>(m_region_camera[static_cast<size_t>(slot)]) * stride);
          if (stage == stages - 1)
            for (int fc = group; fc < free_cameras; fc += groups)
              std::copy_n(sums + static_cast<size_t>(fc) * stride, pc,
                          out + static_cast<size_t>(fc) * pc);
        });
  }

  // Work space for the sweep's camera groups: per free camera a run of whole cache lines
  // (stride doubles from CameraLineStride), since a group's cameras interleave with the
  // others' and sums side by side would move lines between the cores at every update.
  static size_t CameraLineStride(size_t doubles) { return (doubles + 7) / 8 * 8; }
  double* CameraLines(size_t stride) {
    const size_t free_cameras = static_cast<size_t>(m_num_cameras - (m_held > 0 ? 1 : 0));
    if (m_camera_lines.size() < free_cameras * stride + 8)
      m_camera_lines.assign(free_cameras * stride + 8, 0.0);
    const auto address = reinterpret_cast<std::uintptr_t>(m_camera_lines.data());
    return m_camera_lines.data() + (64 - address % 64) % 64 / sizeof(double);
  }

  // Runs fn(group, groups, free cameras) for every camera group of the sweep on the pool;
  // group g holds the free cameras g, g + groups, ...
  template <class Fn>
  void ForSweepGroups(Fn&& fn) {
    const int groups = m_sweep_groups;
    const int free_cameras = m_num_cameras - (m_held > 0 ? 1 : 0);
    WorkerPool::ParallelFor(groups, [&](int group) { fn(group, groups, free_cameras); });
  }

  // Calls fn(slot) for every W slot of a camera group's regions, stage by stage: each of its
  // cameras meets its observations in its own order.
  template <class Fn>
  void ForRegionSlots(int group, Fn&& fn) const {
    const int stages = static_cast<int>(m_stage_start.size()) - 1;
    for (int stage = 0; stage < stages; ++stage) {
      const int region = stage * m_sweep_groups + group;
      for (int slot = m_region_start[region]; slot < m_region_start[region + 1]; ++slot) fn(slot);
    }
  }

  // The parts of a product (PC the camera block size, 0 when only known at run time):
  // V^-1 W^T x of point j into m_point_work; U x of free camera fc into y; and y minus
  // w V^-1 W^T x of the observation of point j whose block is w. Each sum runs over its
  // terms in the one order of the walks, whatever the layout of the loops.
  template <int PC>
  void PointProduct(int j, const double* x) {
    const int pc = PC > 0 ? PC : m_para_per_cam;
    double t[k] = {};
    for (int o = m_point_start[j]; o < m_point_start[j + 1]; ++o) {
      const int fc = m_point_obs_camera[static_cast<size_t>(o)];
      if (fc < 0) continue;
      const double* w = WBlock(m_point_obs_slot[static_cast<size_t>(o)]);
      const double* xc = x + static_cast<size_t>(fc) * pc;
      for (int q = 0; q < k; ++q) {
        double terms[kMaxCameraParameters];
        for (int a = 0; a < pc; ++a) terms[a] = w[q * pc + a] * xc[a];
        double sum = t[q];
        for (int a = 0; a < pc; ++a) sum += terms[a];
        t[q] = sum;
      }
    }
    const double* vi = m_V.data() + static_cast<size_t>(j) * k * k;
    double* s = m_point_work.data() + static_cast<size_t>(j) * k;
    for (int a = 0; a < k; ++a) {
      double sum = 0.0;
      for (int q = 0; q < k; ++q) sum += vi[a * k + q] * t[q];
      s[a] = sum;
    }
  }
  template <int PC>
  void CameraProductStart(int fc, const double* x, double* y) const {
    const int pc = PC > 0 ? PC : m_para_per_cam;
    const double* u = m_U.data() + static_cast<size_t>(fc) * pc * pc;
    const double* xc = x + static_cast<size_t>(fc) * pc;
    for (int a = 0; a < pc; ++a) {
      double sum = 0.0;
      for (int b = 0; b < pc; ++b) sum += u[a * pc + b] * xc[b];
      y[a] = sum;
    }
  }
  template <int PC>
  void SubtractObservation(const double* w, int j, double* y) const {
    const int pc = PC > 0 ? PC : m_para_per_cam;
    const double* s = m_point_work.data() + static_cast<size_t>(j) * k;
    double sum[kMaxCameraParameters];
    for (int a = 0; a < pc; ++a) sum[a] = y[a];
    for (int q = 0; q < k; ++q)
      for (int a = 0; a < pc; ++a) sum[a] -= w[q * pc + a] * s[q];
    for (int a = 0; a < pc; ++a) y[a] = sum[a];
  }

  // The conjugate gradients' right-hand side (e_a - Y e_b) and preconditioner (the
  // Cholesky factors of N's camera blocks) for every free camera; false when a block is not
  // positive definite. With the sweep's layout each group of cameras walks its regions of W
  // in storage order, its sums in cache lines of their own; otherwise camera by camera.
  template <int PC>
  bool FormPreconditioner() {
    const int pc = PC > 0 ? PC : m_para_per_cam;
    const int held_cameras = m_held > 0 ? 1 : 0;
    const int free_cameras = m_num_cameras - held_cameras;
    std::atomic<bool> singular{false};
    auto start = [&](int fc, double* m, double* rhs) {
      std::copy_n(m_U.data() + static_cast<size_t>(fc) * pc * pc, pc * pc, m);
      std::copy_n(m_e_a.data() + static_cast<size_t>(fc) * pc, pc, rhs);
    };
    if (!m_sweep) {
      ForFreeCameras([&](int begin, int end) {
        for (int fc = begin; fc < end; ++fc) {
          double* m = m_preconditioner.data() + static_cast<size_t>(fc) * pc * pc;
          double* rhs = m_rhs.data() + static_cast<size_t>(fc) * pc;
          start(fc, m, rhs);
          const int c = fc + held_cameras;
          for (int o = m_camera_start[c]; o < m_camera_start[c + 1]; ++o)
            SubtractFromPreconditioner<PC>(WBlock(m_camera_obs_slot[static_cast<size_t>(o)]),
                                           m_camera_obs_point[static_cast<size_t>(o)], m, rhs);
          if (!FactorPreconditionerBlock<PC>(m)) singular.store(true);
        }
      });
      return !singular.load();
    }
    const size_t stride = CameraLineStride(static_cast<size_t>(pc) * (pc + 1));
    double* lines = CameraLines(stride);
    ForSweepGroups([&](int group, int groups, int) {
      for (int fc = group; fc < free_cameras; fc += groups) {
        double* m = lines + static_cast<size_t>(fc) * stride;
        start(fc, m, m + pc * pc);
      }
      ForRegionSlots(group, [&](int slot) {
        double* m =
            lines + static_cast<size_t>(m_region_camera[static_cast<size_t>(slot)]) * stride;
        SubtractFromPreconditioner<PC>(WBlock(slot), m_region_point[static_cast<size_t>(slot)], m,
                                       m + pc * pc);
      });
      for (int fc = group; fc < free_cameras; fc += groups) {
        const double* from = lines + static_cast<size_t>(fc) * stride;
        double* m = m_preconditioner.data() + static_cast<size_t>(fc) * pc * pc;
        std::copy_n(from, pc * pc, m);
        std::copy_n(from + pc * pc, pc, m_rhs.data() + static_cast<size_t>(fc) * pc);
        if (!FactorPreconditionerBlock<PC>(m)) singular.store(true);
      }
    });
    return !singular.load();
  }

  // One observation's part of a camera's preconditioner block m and right-hand side rhs:
  // minus Y W^T (lower triangle) and minus Y e_b, Y = w V^-1 of point j.
  template <int PC>
  void SubtractFromPreconditioner(const double* w, int j, double* m, double* rhs) const {
    const int pc = PC > 0 ? PC : m_para_per_cam;
    double y[kMaxCameraParameters * k];
    MultiplyByPointInverse<PC>(w, m_V.data() + static_cast<size_t>(j) * k * k, y);
    const double* eb = m_e_b.data() + static_cast<size_t>(j) * k;
    for (int a = 0; a < pc; ++a) {
      for (int q = 0; q < k; ++q) rhs[a] -= y[a * k + q] * eb[q];
      for (int b = 0; b <= a; ++b) {
        double sum = 0.0;
        for (int q = 0; q < k; ++q) sum += y[a * k + q] * w[q * pc + b];
        m[a * pc + b] -= sum;
      }
    }
  }

  // In-place Cholesky of the lower triangle of a camera's block; false when it is not
  // positive definite (the factor is then still formed, with a zero pivot).
  template <int PC>
  bool FactorPreconditionerBlock(double* m) const {
    const int pc = PC > 0 ? PC : m_para_per_cam;
    bool positive = true;
    for (int a = 0; a < pc; ++a) {
      for (int b = 0; b <= a; ++b) {
        double sum = m[a * pc + b];
        for (int q = 0; q < b; ++q) sum -= m[a * pc + q] * m[b * pc + q];
        if (a == b) {
          if (!(sum > 0.0)) positive = false;
          m[a * pc + a] = std::sqrt(std::max(sum, 0.0));
        } else {
          m[a * pc + b] = sum / m[b * pc + b];
        }
      }
    }
    return positive;
  }

  // delta_a from N delta_a = e_a - Y e_b by conjugate gradients, preconditioned by the
  // Cholesky factors of N's camera blocks. Ends at a residual of kCgTolerance of the
  // right-hand side or after kMaxCgSteps; the step is then tried like any other. False
  // when a camera block is not positive definite.
  bool SolveConjugateGradients() {
    const int pc = m_para_per_cam;
    const int held_cameras = m_held > 0 ? 1 : 0;
    const int free_cameras = m_num_cameras - held_cameras;
    const size_t n = static_cast<size_t>(free_cameras) * pc;
    bool positive = false;
    WithCameraBlockSize([&](auto size) { positive = FormPreconditioner<decltype(size)::value>(); });
    if (!positive) return false;
    auto precondition = [&](const std::vector<double>& r, std::vector<double>& z) {
      ParallelChunks(free_cameras, 16, [&](int begin, int end) {
        for (int fc = begin; fc < end; ++fc) {
          const double* m = m_preconditioner.data() + static_cast<size_t>(fc) * pc * pc;
          double* zc = z.data() + static_cast<size_t>(fc) * pc;
          const double* rc = r.data() + static_cast<size_t>(fc) * pc;
          for (int a = 0; a < pc; ++a) {
            double sum = rc[a];
            for (int q = 0; q < a; ++q) sum -= m[a * pc + q] * zc[q];
            zc[a] = sum / m[a * pc + a];
          }
          for (int a = pc - 1; a >= 0; --a) {
            double sum = zc[a];
            for (int q = a + 1; q < pc; ++q) sum -= m[q * pc + a] * zc[q];
            zc[a] = sum / m[a * pc + a];
          }
        }
      });
    };
    auto dot = [n](const std::vector<double>& a, const std::vector<double>& b) {
      double sum = 0.0;
      for (size_t i = 0; i < n; ++i) sum += a[i] * b[i];
      return sum;
    };
    std::vector<double>& x = m_delta_a;
    std::vector<double> r(m_rhs.begin(), m_rhs.begin() + static_cast<std::ptrdiff_t>(n));
    std::vector<double> z(n), p(n), q(n);
    std::fill(x.begin(), x.end(), 0.0);
    const double goal = kCgTolerance * kCgTolerance * dot(r, r);
    precondition(r, z);
    p = z;
    double rz = dot(r, z);
    for (int step = 0; step < kMaxCgSteps && dot(r, r) > goal; ++step) {
      MultiplyReduced(p, q);
      const double pq = dot(p, q);
      if (!(pq > 0.0)) break;  // no more descent within rounding
      const double alpha = rz / pq;
      for (size_t i = 0; i < n; ++i) {
        x[i] += alpha * p[i];
        r[i] -= alpha * q[i];
      }
      precondition(r, z);
      const double rz_next = dot(r, z);
      const double beta = rz_next / rz;
      rz = rz_next;
      for (size_t i = 0; i < n; ++i) p[i] = z[i] + beta * p[i];
    }
    return true;
  }

  bool m_structure_ready = false;
  bool m_iterative = false;              // conjugate gradients instead of the factorisation
  std::vector<double> m_preconditioner;  // Cholesky factor of N's block per free camera
  std::vector<double> m_point_work;      // k per point: V^-1 W^T x of a product
  bool m_sweep = false;                  // products in one sweep (see PlanSweep)
  std::vector<int> m_sweep_points;       // the points in sweep order
  std::vector<int> m_sweep_obs_start;    // observations before each sweep position
  std::vector<int> m_stage_start;        // sweep positions where the stages begin, then the end
  int m_sweep_groups = 1;                // camera groups of the sweep's regions
  std::vector<int> m_region_start;       // W slots where each (stage, group) region begins
  std::vector<int> m_region_camera;      // free camera of each W slot in a region
  std::vector<int> m_region_point;       // point of each W slot in a region
  std::vector<double> m_camera_lines;    // see CameraLines

  std::vector<double> m_residual;          // 2 per measurement: measured - predicted
  std::vector<double> m_jacobian;          // 2 rows of (camera block + k) per measurement
  std::vector<double> m_U;                 // pc x pc per free camera
  std::vector<double> m_V;                 // k x k per point; V^-1 after the damping of a step
  std::vector<double> m_W;                 // pc x k per observation (free cameras), see WBlock
  std::vector<double> m_Y;                 // factorisation: W V^-1 per observation (free cameras)
  std::vector<double> m_U_kept, m_V_kept;  // U and V undamped while a step is tried
  std::vector<double> m_trial_residual;    // a tried step's residuals (TrialChisq)
  bool m_refused = false;                  // the run refused a step: trials judged on values
  bool m_camera_blocks_stale = false;      // U, e_a, W not those of m_a (see Evaluate, LMMin)
  std::vector<double> m_e_a;               // J_c^T r per free camera
  std::vector<double> m_e_b;               // J_p^T r per point
  std::vector<double> m_rhs;               // e_a - Y e_b
  std::vector<int> m_camera_start, m_camera_obs;  // observations by camera
  std::vector<int> m_point_start, m_point_obs;    // observations by point
  std::vector<int> m_point_obs_camera;            // free camera of m_point_obs[o] (-1: held)
  std::vector<int> m_camera_obs_point;            // point of m_camera_obs[o]
  std::vector<int> m_point_obs_slot;              // where the W block of m_point_obs[o] is stored
  std::vector<int> m_camera_obs_slot;             // where the W block of m_camera_obs[o] is stored
  // The system position of m_point_obs[o]'s camera (-1: held), where the system is factorised.
  std::vector<int> m_point_obs_place;
  ReducedCameraSystem m_system;
};

// Rotation-only adjustment (direction points). The hook reports each iteration to
// s_observer and throws the iteration number when a stop is requested.
class OptimizerSparseLM_RKFPoint3D
    : public OptimizerSparseLM<ModelRKFPoint3DSparse, ModelRKFPoint3DDataSparse, 2> {
 public:
  bool IterationCallback(unsigned iteration, const std::vector<double>&, double,
                         unsigned) override {
    return sparse_lm::ReportIteration(s_observer, iteration);
  }
  // The process-wide observer of rotation-only adjustments; null outside the stages that
  // install one (through SparseObserverScope).
  static std::atomic<Callback*> s_observer;
};

// Free-motion adjustment (Cartesian points); its own observer, as above.
class OptimizerSparseLM_RTKFPoint3D
    : public OptimizerSparseLM<ModelRTKFPoint3DSparse, ModelRTKFPoint3DDataSparse, 3> {
 public:
  bool IterationCallback(unsigned iteration, const std::vector<double>&, double,
                         unsigned) override {
    return sparse_lm::ReportIteration(s_observer, iteration);
  }
  static std::atomic<Callback*> s_observer;
};

// Installs an observer for the lifetime of the scope and restores the previous one on
// every way out (return, throw, stop).
class SparseObserverScope {
 public:
  SparseObserverScope(std::atomic<Callback*>& slot, Callback* observer)
      : slot_(slot), previous_(slot.exchange(observer)) {}
  ~SparseObserverScope() { slot_.store(previous_); }
  SparseObserverScope(const SparseObserverScope&) = delete;
  SparseObserverScope& operator=(const SparseObserverScope&) = delete;

 private:
  std::atomic<Callback*>& slot_;
  Callback* previous_;
};
