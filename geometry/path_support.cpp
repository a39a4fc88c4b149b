/*
 * Measures how well fixed cameras explain the feature tracks that pass through a set of frames.
 * The usable cameras are first gathered into a map by frame, then each track's starting feature is
 * collected once. Blocks of tracks are triangulated in parallel, each block filling its own tally,
 * and the tallies are finally added up into counts, an rms error and a capped mean. The map and
 * the list of starts are only read while the workers run.
 */
#include "geometry/path_support.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "foundation/runtime/worker_pool.h"
#include "geometry/track_triangulation.h"

namespace {

// mean_all counts an observation at most this many limits off.
constexpr double kCapInLimits = 10.0;
// Tracks per pool item: small enough to share out, large enough to pay for the hand-over.
// Fixed, so the sums are taken in one order whatever the number of threads.
constexpr size_t kTracksPerItem = 64;
// A walk longer than this is a damaged (cyclic) chain.
constexpr size_t kMaxWalk = size_t(1) << 22;

using CameraOf = std::unordered_map<const FeatureImage*, const PerspectiveCamera*>;

bool Finite(const vm::Vector3& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

bool UsableCamera(const PerspectiveCamera& camera) {
  const vm::Vector3 &h = camera.GetH(), &v = camera.GetV(), &a = camera.GetA();
  if (!Finite(camera.GetC()) || !Finite(h) || !Finite(v) || !Finite(a)) return false;
  // The triple product is zero when the three axes lie in one plane, in which case they span no
  // image.
  const double det = h.Dot(v.Cross(a));
  return std::isfinite(det) && det != 0.0;
}

// True when an earlier feature of the feature's track lies in one of the frames: the
// track is then walked from there.
bool EarlierInFrames(const FeaturePoint2D* feature, const CameraOf& camera_of) {
  const FeaturePoint2D* f = feature;
  for (size_t steps = 0; steps < kMaxWalk; ++steps) {
    const SharedPtr<FeatureCorrespondence>& link = f->GetPredecessor();
    const FeaturePoint2D* before = link ? link->GetFirst().Get() : nullptr;
    if (before == nullptr) return false;
    // Coming back to the starting feature means the chain is a ring, and answering true keeps a
    // ring from supplying a start.
    if (before == feature || camera_of.count(before->GetImage()) != 0) return true;
    f = before;
  }
  // A chain that exhausts the step limit is treated the same way and is not walked from this
  // feature.
  return true;
}

// Partial sums of one block of tracks, or of all blocks once they are added up.
struct Tally {
  long tracks = 0, observations = 0, explained = 0;
  double explained_squares = 0.0, capped_sum = 0.0;
};

void MeasureTrack(const FeaturePoint2D* start, const CameraOf& camera_of, double limit_px,
                  TrackTriangulation& triangulation, Tally& tally) {
  // The caller reuses one triangulation for many tracks, so the previous track's observations must
  // go first.
  triangulation.Reset();
  size_t steps = 0;
  for (const FeaturePoint2D* f = start; f != nullptr && steps < kMaxWalk; ++steps) {
    const auto it = camera_of.find(f->GetImage());
    // A feature outside the usable frames adds no observation, but the walk goes on past it.
    if (it != camera_of.end()) triangulation.Add(*it->second, f->x, f->y);
    const SharedPtr<FeatureCorrespondence>& link = f->GetSuccessor();
    f = link ? link->GetSecond().Get() : nullptr;
    if (f == start) break;
  }
  const size_t n = triangulation.Size();
  if (n < 2) return;
  triangulation.Compute();
  // With a limit of 2 pixels the cap is 20, so an error of 500 adds only 20 to the sum behind
  // mean_all.
  const double cap = kCapInLimits * limit_px;
  ++tally.tracks;
  tally.observations += long(n);
  for (size_t i = 0; i < n; ++i) {
    const double error = triangulation.Error(i);
    if (error <= limit_px) {
      ++tally.explained;
      tally.explained_squares += error * error;
    }
    tally.capped_sum += std::min(error, cap);
  }
}

}  // namespace

PathSupport MeasurePathSupport(const std::vector<SharedPtr<FeatureImage>>& frames,
                               double limit_px) {
  std::vector<const PerspectiveCamera*> cameras;
  cameras.reserve(frames.size());
  // A null frame yields a null camera, which the other form leaves out.
  for (const SharedPtr<FeatureImage>& frame : frames) cameras.push_back(frame.Get());
  return MeasurePathSupport(frames, cameras, limit_px);
}

PathSupport MeasurePathSupport(const std::vector<SharedPtr<FeatureImage>>& frames,
                               const std::vector<const PerspectiveCamera*>& cameras,
                               double limit_px) {
  PathSupport support;
  // Writing the test as a negated comparison also rejects NaN, which fails every ordering; the
  // result then keeps its default values.
  if (!(limit_px > 0.0) || !std::isfinite(limit_px) || cameras.size() != frames.size()) {
    return support;
  }
  CameraOf camera_of;
  for (size_t i = 0; i < frames.size(); ++i) {
    if (frames[i] && cameras[i] != nullptr && UsableCamera(*cameras[i])) {
      // If a frame is listed twice, emplace keeps the first camera given for it.
      camera_of.emplace(frames[i].Get(), cameras[i]);
    }
  }
  // Each track once, from its earliest feature in the frames, in the frames' order so that
  // the sums repeat.
  std::vector<const FeaturePoint2D*> starts;
  std::unordered_set<const FeatureImage*> visited;
  for (const SharedPtr<FeatureImage>& frame : frames) {
    // The visited set stops a frame listed twice from adding its tracks a second time.
    if (!frame || camera_of.count(frame.Get()) == 0 || !visited.insert(frame.Get()).second) {
      continue;
    }
    for (const SharedPtr<FeaturePoint2D>& feature : frame->GetFPoints2D()) {
      if (feature && !EarlierInFrames(feature.Get(), camera_of)) starts.push_back(feature.Get());
    }
  }

  // Rounds up: 130 starts make 3 items, the last holding 2 tracks, and no starts make no items.
  const size_t items = (starts.size() + kTracksPerItem - 1) / kTracksPerItem;
  std::vector<Tally> tallies(items);
  WorkerPool::ParallelFor(int(items), [&](int item) {
    // Each item has its own triangulation, as it is changed by every track and cannot be shared
    // between threads.
    TrackTriangulation triangulation;
    const size_t begin = size_t(item) * kTracksPerItem;
    const size_t end = std::min(starts.size(), begin + kTracksPerItem);
    for (size_t i = begin; i < end; ++i) {
      // An item writes only to the tally at its own index, so no lock is needed.
      MeasureTrack(starts[i], camera_of, limit_px, triangulation, tallies[size_t(item)]);
    }
  });

  Tally total;
  // Adding in item order rather than finishing order keeps the floating-point rounding the same
  // from run to run.
  for (const Tally& t : tallies) {
    total.tracks += t.tracks;
    total.observations += t.observations;
    total.explained += t.explained;
    total.explained_squares += t.explained_squares;
    total.capped_sum += t.capped_sum;
  }
  support.tracks = total.tracks;
  support.observations = total.observations;
  support.explained = total.explained;
  // Both guards avoid dividing by zero and leave the -1 that stands for no measurement.
  if (total.explained > 0) {
    support.rmse_explained = std::sqrt(total.explained_squares / double(total.explained));
  }
  if (total.observations > 0) support.mean_all = total.capped_sum / double(total.observations);
  return support;
}
