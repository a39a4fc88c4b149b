/*
 * Reduces each track's residuals to one change, then asks whether tracks that look in nearly the
 * same direction changed alike. FitTrackDrift handles a single track; the caller pairs its result
 * with a direction and passes all tracks to MeasureDriftCoherence, which drops unusable ones
 * before comparing. Neither function keeps state.
 */
#include "geometry/track_drift.h"

#include <algorithm>
#include <cmath>
#include <utility>

bool FitTrackDrift(const std::vector<DriftObservation>& observations, double change[2]) {
  if (observations.size() < kLeastDriftObservations) return false;
  double mean = 0.0, first = observations.front().frame, last = first;
  for (const DriftObservation& o : observations) {
    mean += o.frame;
    first = std::min(first, o.frame);
    last = std::max(last, o.frame);
  }
  mean /= double(observations.size());
  double tt = 0.0, t[2] = {0.0, 0.0};
  for (const DriftObservation& o : observations) {
    // Offsets from the mean frame sum to zero, so a constant residual cancels without being
    // subtracted. Frames 0 to 7 with slope 0.1 give tt = 42 and t = 4.2, hence a change of 0.1 * 7
    // = 0.7.
    const double d = o.frame - mean;
    tt += d * d;
    t[0] += d * o.residual[0];
    t[1] += d * o.residual[1];
  }
  if (!(tt > 0.0)) return false;
  change[0] = t[0] / tt * (last - first);
  change[1] = t[1] / tt * (last - first);
  return std::isfinite(change[0]) && std::isfinite(change[1]);
}

DriftCoherence MeasureDriftCoherence(const std::vector<TrackDriftSample>& tracks) {
  DriftCoherence result;
  std::vector<vm::Vector3> directions;
  std::vector<size_t> kept;
  for (size_t i = 0; i < tracks.size(); ++i) {
    vm::Vector3 d = tracks[i].direction;
    const double length = d.Length();
    // Written as a negation so that a NaN length is dropped as well.
    if (!(length > 0.0) || !std::isfinite(length) || !std::isfinite(tracks[i].change[0]) ||
        !std::isfinite(tracks[i].change[1])) {
      continue;
    }
    directions.push_back(d * (1.0 / length));
    kept.push_back(i);
  }
  const size_t n = kept.size();
  result.tracks = n;
  if (n < kLeastDriftTracks) return result;
  // Rounded up to keep within the cap: 5000 tracks give a stride of 3 and 1667 queried. The spread
  // term exceeds kLeastCoherence only below 100 queried; 60 give a limit of 0.19.
  const size_t stride = (n + kMostDriftQueried - 1) / kMostDriftQueried;
  const size_t queried = (n + stride - 1) / stride;
  result.limit = std::max(kLeastCoherence, 1.5 / std::sqrt(double(queried)));
  std::vector<std::pair<double, size_t>> nearest(n);
  double shared = 0.0, own = 0.0;
  for (size_t j = 0; j < n; j += stride) {
    for (size_t l = 0; l < n; ++l) {
      // Nearest first: the largest cosine; the track itself last.
      nearest[l] = {l == j ? 2.0 : -directions[j].Dot(directions[l]), l};
    }
    // Needs n of at least kDriftNeighbours, which the kLeastDriftTracks check ensures. It also
    // keeps the track itself, keyed 2.0 above any negated cosine, out of its own mean.
    std::partial_sort(nearest.begin(), nearest.begin() + kDriftNeighbours, nearest.end());
    double mean[2] = {0.0, 0.0};
    for (size_t q = 0; q < kDriftNeighbours; ++q) {
      const TrackDriftSample& neighbour = tracks[kept[nearest[q].second]];
      mean[0] += neighbour.change[0];
      mean[1] += neighbour.change[1];
    }
    const TrackDriftSample& track = tracks[kept[j]];
    shared += (track.change[0] * mean[0] + track.change[1] * mean[1]) / double(kDriftNeighbours);
    own += track.change[0] * track.change[0] + track.change[1] * track.change[1];
  }
  if (own > 0.0 && std::isfinite(shared / own)) result.coherence = shared / own;
  return result;
}
