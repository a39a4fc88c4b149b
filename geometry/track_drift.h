// TrackDrift: whether the errors a solve leaves drift alike along neighbouring tracks.
//
// A turn about one centre explains a pan's tracks up to the tracker's own error, which
// drifts along each track on its own. A camera that also travels moves near points across
// the picture against far ones; the turn that fits best takes the mean of that and leaves
// the rest: each track's error then changes over the track by an amount its depth sets, and
// tracks that look in nearly one direction lie on the same surface, so their changes agree.
// A tracker's drift does not agree between tracks.
//
// The measure: each track's change (the least-squares slope of its error by frame, times
// the frames it spans), and the coherence sum_j c_j . m_j / sum_j |c_j|^2, m_j the mean
// change of the kDriftNeighbours tracks whose directions lie nearest to track j's. Errors of
// their own leave it near nought (its spread about 0.5 / sqrt(tracks)), errors that
// neighbours share leave it near their share of the whole.
//
// Pure functions; no lock, nothing throws.
#pragma once

#include <cstddef>
#include <limits>
#include <vector>

#include "foundation/numeric/fixed_vector.h"

// One observation of a track: the frame's place in the shot and the feature's position
// less the solve's projection of the track's point, in pixels (across, down).
struct DriftObservation {
  double frame = 0.0;
  double residual[2] = {0.0, 0.0};
};

// A track: the direction of its point from the camera (any length but nought) and the
// change of its error over the frames it spans (FitTrackDrift).
struct TrackDriftSample {
  vm::Vector3 direction;
  double change[2] = {0.0, 0.0};
};

// Tracks of fewer observations tell too little of their drift.
inline constexpr size_t kLeastDriftObservations = 8;
inline constexpr size_t kDriftNeighbours = 8;
// Fewer tracks than this are no sample (no judgement).
inline constexpr size_t kLeastDriftTracks = 20;

// The change of the track's error over its frames; false with fewer than
// kLeastDriftObservations observations, or all in one frame.
bool FitTrackDrift(const std::vector<DriftObservation>& observations, double change[2]);

struct DriftCoherence {
  size_t tracks = 0;
  // NaN where there is no sample (fewer than kLeastDriftTracks tracks, or no change at all).
  double coherence = std::numeric_limits<double>::quiet_NaN();
  // The largest coherence errors of their own leave: kLeastCoherence, or three spreads
  // where few tracks are compared.
  double limit = std::numeric_limits<double>::infinity();
  // Whether neighbouring tracks drift alike: false without a sample.
  bool Shared() const { return coherence > limit; }
};

// Rendered room pans (640 x 360, 40 frames, 285 to 320 tracks; 1280 x 720, 1600 to 2500)
// left -0.047 to 0.042 when the camera only turned, 0.26 to 0.63 when its centre travelled
// 0.05 to 0.1 units sideways or 0.3 forward at 15 units' depth.
inline constexpr double kLeastCoherence = 0.15;

// At most kMostDriftQueried tracks (evenly taken) are compared with their neighbours, the
// neighbours taken from all of them.
inline constexpr size_t kMostDriftQueried = 2000;
DriftCoherence MeasureDriftCoherence(const std::vector<TrackDriftSample>& tracks);
