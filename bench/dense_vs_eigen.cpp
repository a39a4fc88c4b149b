// Dense products and SVD side by side with Eigen on the same matrices in the
// same run; prints our time, Eigen's time and their ratio per size.
// bench-peer: libeigen3-dev
#include <benchmark/benchmark.h>
#include <Eigen/Dense>

#include <cstdio>
#include <map>
#include <random>
#include <utility>

#include "foundation/numeric/dense_matrix.h"
#include "foundation/numeric/dense_vector.h"
#include "foundation/numeric/triangular_factor.h"
#include "ratio_reporter.h"

namespace {

struct Operands {
  Matrix A, B;
  Eigen::MatrixXd eA, eB;
};

// rows x cols operands (both A and B), made once a shape.
const Operands& Get(int rows, int cols) {
  static std::map<std::pair<int, int>, Operands> cache;
  auto it = cache.find({rows, cols});
  if (it != cache.end()) return it->second;
  Operands& o = cache[{rows, cols}];
  std::mt19937 rng(static_cast<unsigned>(rows * 4096 + cols));
  std::uniform_real_distribution<double> u(-1, 1);
  const uint32_t ur = static_cast<uint32_t>(rows), uc = static_cast<uint32_t>(cols);
  o.A.Resize(ur, uc);
  o.B.Resize(ur, uc);
  o.eA.resize(rows, cols);
  o.eB.resize(rows, cols);
  for (uint32_t r = 0; r < ur; ++r)
    for (uint32_t c = 0; c < uc; ++c) {
      o.eA(r, c) = o.A(r, c) = u(rng);
      o.eB(r, c) = o.B(r, c) = u(rng);
    }
  return o;
}
const Operands& Get(int n) {
  return Get(n, n);
}

void OursABt(benchmark::State& state) {
  const Operands& o = Get(static_cast<int>(state.range(0)));
  Matrix R;
  for (auto _ : state) {
    R.MultiplyABt(o.A, o.B);
    benchmark::DoNotOptimize(R.Data());
  }
}
void EigenABt(benchmark::State& state) {
  const Operands& o = Get(static_cast<int>(state.range(0)));
  Eigen::MatrixXd R;
  for (auto _ : state) {
    R.noalias() = o.eA * o.eB.transpose();
    benchmark::DoNotOptimize(R.data());
  }
}
void OursAtB(benchmark::State& state) {
  const Operands& o = Get(static_cast<int>(state.range(0)));
  Matrix R;
  for (auto _ : state) {
    R.MultiplyAtB(o.A, o.B);
    benchmark::DoNotOptimize(R.Data());
  }
}
void EigenAtB(benchmark::State& state) {
  const Operands& o = Get(static_cast<int>(state.range(0)));
  Eigen::MatrixXd R;
  for (auto _ : state) {
    R.noalias() = o.eA.transpose() * o.eB;
    benchmark::DoNotOptimize(R.data());
  }
}
void RunOursSVD(benchmark::State& state, const Matrix& A, bool with_u) {
  Matrix U, V;
  Vector w;
  for (auto _ : state) {
    with_u ? U.SVD(w, V, A) : U.SVDWithoutU(w, V, A);
    benchmark::DoNotOptimize(w.Data());
  }
}
void OursSVD(benchmark::State& state) {
  RunOursSVD(state, Get(static_cast<int>(state.range(0))).A, true);
}
void EigenSVD(benchmark::State& state) {
  const Operands& o = Get(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    Eigen::BDCSVD<Eigen::MatrixXd> svd(o.eA, Eigen::ComputeThinU | Eigen::ComputeThinV);
    benchmark::DoNotOptimize(svd.singularValues().data());
  }
}

// Tall and ten wide, as the metric upgrade's dual-quadric system (six rows a view), where only
// the singular values and V are read: ours with and without forming U against Eigen's thin V
// alone. The upgrade reduces its rows to triangular factors once a focal guess (below) and
// decomposes their 20 x 10 stack once a weight.
void OursTallSVD(benchmark::State& state) {
  RunOursSVD(state, Get(static_cast<int>(state.range(0)), 10).A, true);
}
void OursTallSVDWithoutU(benchmark::State& state) {
  RunOursSVD(state, Get(static_cast<int>(state.range(0)), 10).A, false);
}
void EigenTallSVDThinV(benchmark::State& state) {
  const Operands& o = Get(static_cast<int>(state.range(0)), 10);
  for (auto _ : state) {
    Eigen::JacobiSVD<Eigen::MatrixXd> svd(o.eA, Eigen::ComputeThinV);
    benchmark::DoNotOptimize(svd.singularValues().data());
  }
}

// The triangular factor of the tall system against Eigen's Householder QR (R read back).
void OursTriangularFactor(benchmark::State& state) {
  const Operands& o = Get(static_cast<int>(state.range(0)), 10);
  for (auto _ : state) {
    Matrix r = TriangularFactor(o.A);
    benchmark::DoNotOptimize(r.Data());
  }
}
void EigenTriangularFactor(benchmark::State& state) {
  const Operands& o = Get(static_cast<int>(state.range(0)), 10);
  for (auto _ : state) {
    Eigen::HouseholderQR<Eigen::MatrixXd> qr(o.eA);
    Eigen::MatrixXd r = qr.matrixQR().topRows(10).triangularView<Eigen::Upper>();
    benchmark::DoNotOptimize(r.data());
  }
}

}  // namespace

BENCHMARK(OursTriangularFactor)->Arg(60)->Arg(240)->Arg(960)->Unit(benchmark::kMicrosecond);
BENCHMARK(EigenTriangularFactor)->Arg(60)->Arg(240)->Arg(960)->Unit(benchmark::kMicrosecond);
BENCHMARK(OursTallSVD)->Arg(20)->Arg(60)->Arg(240)->Arg(960)->Unit(benchmark::kMicrosecond);
BENCHMARK(OursTallSVDWithoutU)->Arg(20)->Arg(60)->Arg(240)->Arg(960)->Unit(benchmark::kMicrosecond);
BENCHMARK(EigenTallSVDThinV)->Arg(20)->Arg(60)->Arg(240)->Arg(960)->Unit(benchmark::kMicrosecond);
BENCHMARK(OursABt)->RangeMultiplier(2)->Range(8, 1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(EigenABt)->RangeMultiplier(2)->Range(8, 1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(OursAtB)->RangeMultiplier(2)->Range(8, 1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(EigenAtB)->RangeMultiplier(2)->Range(8, 1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(OursSVD)->RangeMultiplier(2)->Range(8, 1024)->Unit(benchmark::kMillisecond);
BENCHMARK(EigenSVD)->RangeMultiplier(2)->Range(8, 1024)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
#ifdef KX_PEER_AVX2
  if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) {
    std::fprintf(stderr, "this comparison needs a processor with AVX2 and FMA\n");
    return 0;
  }
#endif
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter("Eigen", {{"OursABt", "EigenABt"},
                                   {"OursAtB", "EigenAtB"},
                                   {"OursSVD", "EigenSVD"},
                                   {"OursTallSVD", "EigenTallSVDThinV"},
                                   {"OursTallSVDWithoutU", "EigenTallSVDThinV"},
                                   {"OursTriangularFactor", "EigenTriangularFactor"}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
