// RelaxedKeyFrame: the key-frame search's last chance over the whole shot, for a
// free-motion run whose per-frame search found no pair and whose pure-rotation solve does
// not explain the tracks (the camera moved). The per-frame search only pairs frames with
// its one start frame, restarts once half the start's tracks are gone, and asks for an
// F-inlier share below 0.8, which clean tracks of a travelling pan never give. Here every
// few frames of the shot is a start, and the thresholds are relaxed step by step, as robust
// pipelines relax their initial-pair thresholds: fewer shared tracks, and so a smaller
// baseline for the same tracks, step by step; the F-inlier share has a lower limit only.
// GRIC's preference for two views over a homography is never relaxed: a pair it does not
// prefer has no parallax to start from.
//
// For each step and start frame the candidate seconds are the farthest frame that still
// shares the step's number of tracks with the start (the widest baseline those tracks allow)
// and the frame halfway to it. Each pair is evaluated once (AutoKeyFrame::EvaluatePair: GRIC,
// the pair's cameras and a trial two-view reconstruction). Candidates lists the pairs that
// pass, a step's before the next step's, within a step the one GRIC prefers most clearly as
// two views first (GRIC_H - GRIC_F grows with the parallax and with the tracks that show
// it): the owner reconstructs from the first and, where that reconstruction does not explain
// the tracks, from the next (AutoKeyFrame::AcceptPair makes one the selector's pair). It does
// not touch the protocol. Runs on the tracking thread; nothing throws.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "geometry/key_frame_select.h"

namespace RelaxedKeyFrame {

using ImageList = KeyFrameSelect::ImageList;

struct Step {
  // Tracks a pair shares: at least this share of the start frame's tracks into the frame
  // after it, and at least min_shared.
  double shared_share;
  int min_shared;
};

// In the order they are tried: the widest baselines that many tracks allow first.
inline constexpr std::array<Step, 3> kSteps = {{{0.5, 30}, {0.25, 15}, {0.1, 10}}};

// The least share of a pair's tracks that must fit its fundamental matrix: clean tracks of
// a moving camera all fit one (the per-frame search's upper limit does not apply), fewer
// than half say the pair's geometry is not the camera's.
inline constexpr double kMinInlierShare = 0.5;

// Start frames considered, at most: every ((n - 1) / kStarts)-th frame.
inline constexpr int kStarts = 12;

// Whether an evaluated pair can start a reconstruction: GRIC prefers F, at least 7 F
// inliers and kMinInlierShare of its tracks, and a trial reconstruction that made 7 points
// and adjusted.
bool Passes(const KeyFrameSelect::KeyFrame& pair);

// The farthest list position after first whose pair with first shares at least need tracks,
// given the shared-track count as a function of the second position (it never grows with
// it); first when not even the next frame shares need.
int FarthestSharing(int first, int last, int need, const std::function<int(int)>& shared);

// At most max pairs, in the order above; none with fewer than 2 frames or a feature
// deviation that is not positive (level 2). stop (may be empty) is asked before each pair
// is evaluated, the search's costly step: once it answers true no further pair is
// evaluated and none is returned, as a pair list cut short would rank pairs it never met.
std::vector<KeyFrameSelect::KeyFrame> Candidates(const KeyFrameSelect& selector,
                                                 const ImageList& list, size_t max,
                                                 const std::function<bool()>& stop = {});

// The same search a step at a time, for an owner whose first pairs may settle what it
// seeks: a step's pairs cost as much as several reconstructions from them, and the later
// steps' are most often never tried. Each NextPairs evaluates the steps still to come
// until one offers a pair and returns that step's pairs (at most max), in the order above;
// a pair an earlier step evaluated is not evaluated again. The pairs of its calls in turn,
// cut at Candidates' max, are Candidates'. Every call must see the same list, and the
// selector and the frames as the first call saw them. A pair's trial reconstruction
// triangulates only features that name no point: the owner offers frames whose features
// name none, as a reconstruction from the pair would start.
class Search {
 public:
  std::vector<KeyFrameSelect::KeyFrame> NextPairs(const KeyFrameSelect& selector,
                                                  const ImageList& list, size_t max,
                                                  const std::function<bool()>& stop = {});
  // No step is left, the search was ended, or it was stopped.
  bool Done() const { return done_; }
  // A stop answered true: that call returned no pair, and none follows.
  bool Stopped() const { return stopped_; }
  // No further step is evaluated.
  void End() { done_ = true; }

 private:
  using Key = std::pair<int, int>;  // list positions of a pair's frames
  size_t step_ = 0;
  bool done_ = false, stopped_ = false;
  std::map<Key, int> shared_;  // shared-track counts
  std::map<Key, KeyFrameSelect::KeyFrame> evaluated_;
  std::set<Key> listed_;  // pairs that passed in an earlier step
};

}  // namespace RelaxedKeyFrame
