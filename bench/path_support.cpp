// How much of all the tracks a path explains (MeasurePathSupport) on a shot the size of a
// 90-frame 1280x720 track: about 40 thousand observations on some 700 linked tracks of
// a camera that pans and travels, measured with its true cameras (every track triangulated
// as a point), with the same cameras at one centre (every track a direction) and, for the
// pool's share, on one thread. No peer: no library measures a path over linked tracks; the
// triangulation it rests on is ours alone.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "foundation/camera/camera_geometry.h"
#include "foundation/runtime/random_generator.h"
#include "foundation/runtime/worker_pool.h"
#include "geometry/path_support.h"
#include "geometry/path_support_for_test.h"
#include "testing/synthetic_scene_for_test.h"

namespace {

constexpr int kFrames = 90;

std::vector<PerspectiveCamera> Path() {
  std::vector<PerspectiveCamera> cameras;
  for (int k = 0; k < kFrames; ++k) {
    const double t = double(k) / (kFrames - 1);
    cameras.push_back(kxtest::MakeSyntheticCamera(1280, 720, 0.01, {-1000.0 + 2000.0 * t, 0, 0},
                                                  0.6 * (t - 0.5), 0.02, 0.0, 10.0, 0.0, 0.0));
  }
  return cameras;
}

std::vector<vm::Vector3> Points() {
  RandomGenerator random(17);
  auto uniform = [&](double lo, double hi) {
    return lo + (hi - lo) * (double(random.Next()) / 4294967296.0);
  };
  std::vector<vm::Vector3> points;
  for (int i = 0; i < 700; ++i) {
    const double z = uniform(5000.0, 20000.0);
    points.push_back({uniform(-1.0, 1.0) * z, uniform(-0.35, 0.35) * z, z});
  }
  return points;
}

kxtest::TrackedShot& Shot() {
  static kxtest::TrackedShot shot(Path(), Points(), 0.3, 5);
  return shot;
}

void Measure(benchmark::State& state, const std::vector<const PerspectiveCamera*>& cameras) {
  const int previous = WorkerPool::GetNumberOfThreads();
  WorkerPool::SetNumberOfThreads(int(state.range(0)));
  PathSupport support;
  for (auto _ : state) {
    support = MeasurePathSupport(Shot().images, cameras, 1.0);
    benchmark::DoNotOptimize(support.explained);
  }
  WorkerPool::SetNumberOfThreads(previous);
  state.counters["tracks"] = double(support.tracks);
  state.counters["observations"] = double(support.observations);
  state.counters["explained_%"] = 100.0 * support.Share();
  state.counters["obs_per_s"] = benchmark::Counter(double(support.observations),
                                                   benchmark::Counter::kIsIterationInvariantRate);
}

void BM_TrueCameras(benchmark::State& state) {
  std::vector<const PerspectiveCamera*> cameras;
  for (const SharedPtr<FeatureImage>& image : Shot().images) cameras.push_back(image.Get());
  Measure(state, cameras);
}
BENCHMARK(BM_TrueCameras)
    ->Arg(1)
    ->Arg(4)
    ->ArgName("threads")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The same turns about one centre: the tracks become directions, most of them unexplained.
void BM_OneCentre(benchmark::State& state) {
  static std::vector<PerspectiveCamera> turned = [] {
    std::vector<PerspectiveCamera> cameras = Path();
    for (PerspectiveCamera& c : cameras) SetCameraCentre(c, {0.0, 0.0, 0.0});
    return cameras;
  }();
  std::vector<const PerspectiveCamera*> cameras;
  for (const PerspectiveCamera& c : turned) cameras.push_back(&c);
  Measure(state, cameras);
}
BENCHMARK(BM_OneCentre)
    ->Arg(1)
    ->Arg(4)
    ->ArgName("threads")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
