// The whole-shot search as the job runs it: a loop around a map's final estimation, one
// start a turn, so that the user's stop is heard between starts and each start is judged as
// the run's own path is (JudgePath).
//
// A free-motion map's final estimation (FeatureMapMove::FinalEstimation) tells in its status
// whether other starts should be tried around its result:
//   kParallax     a run whose key-frame search found no pair ended with the pure-rotation
//                 solve, and that turn leaves more than a true pan does: the camera may
//                 have moved, and two frames of the whole shot may still show parallax;
//   kOtherStarts  a path of the per-frame road whose own solve raised a doubt, whose RMSE
//                 exceeds FeatureMapMove::PathSuspectLimit(), or that explains less than
//                 kLeastPathShare of all the tracks: its key-frame start may have led into
//                 a wrong minimum.
// The result is held first (FeatureMapMove::HeldSolve), before anything is tried; after
// every trial and where nothing is kept it is given back exactly. Not tried with guided
// resectioning on (joined tracks cannot be given back) or with fewer than three frames.
// The search's adjustments are many and small: they run on the calling thread alone
// (WorkerPool::SerialScope), with the same result.
#pragma once

#include <cstddef>
#include <optional>
#include <unordered_set>
#include <vector>

#include "foundation/runtime/worker_pool.h"
#include "optimise/relaxed_key_frame.h"
#include "tracking/maps/feature_map_move.h"

// The final estimation of map and, where its status asks for one, the whole-shot search
// around it: what the run's final stage is, for the job (CameraTrackingManager) and whoever
// solves a map as the job does.
FinalStatus SolveFinal(FeatureMap& map);

// One whole-shot search over a free-motion map's result.
//
// kParallax: the turn is refined on trial and judged by that refined RMSE
// (FeatureMapMove::RefinedTurnRmse); within TurnSuspectLimit() it stays and no start is
// tried. Otherwise the relaxed key-frame search over the whole shot (RelaxedKeyFrame) gives
// the pairs. A start stands where its RMSE is within PixelLimit(kRotationFitRefinedRmse)
// and, where the turn does not explain the tracks (TurnFitLimit(true)), at most
// kFreeMotionGain times the refined turn's; the best is kept where its mean error over all
// the tracks lies below the refined turn's, below kTravelSupportGain times it where the
// turn explains them.
//
// kOtherStarts: the same pairs; a start stands where its RMSE is within
// PixelLimit(kRotationFitRefinedRmse) and is kept only where it explains all the tracks
// better than the path, doubted or not, and not merely alike (Alike, within kSupportTie): a
// doubt says the frames may not decide, not that a worse path is nearer the camera's (a
// start carrying the same focal-length doubt took a free shot's right path, 0.1856 px of
// mean error against its 0.1910, and its focal length 0.6 % off to 3.4 %), and a start
// alike is no evidence against the path (on the free-motion sample one 0.1 % better took
// the right path, and starts alike with it lay 3.5 % apart in focal length). Where none is
// kept the path's support is judged (JudgeKeptSupport).
//
// The pairs come a step of the relaxed search at a time (RelaxedKeyFrame::Search): a later
// step's only once every pair before it was tried and the path is still open.
//
// Each start (TryNext) is a reconstruction from its pair (ReconstructRelaxed) over the held
// result's frames; it stands where it covers them all, its own solve did not fail
// (OwnSolveFailed: a focal length left open is no failure, the start keeps that doubt) and
// its RMSE is within the bar above. The first kSettledAttempts pairs are always tried, more
// only while no two starts that stood confirm each other (the same path, SamePath,
// explaining the tracks alike, within kSupportTie, from pairs that share no frame: starts
// from one frame share its errors and land in one wrong minimum; two from frame 21 of a
// noisy pan agreed on a field of view 4.6 % off), and not once two or more stood and each
// leaves its focal length undetermined: the frames do not fix it (a path-traced pan
// travelling 0.05 of its depth tried six, their focal lengths up to a third apart, each in
// that doubt), unless the path searched around fixes its own: two starts that explained the
// tracks worse than a forward travel's path, each leaving the focal length open, ended a
// search that a later start would have won, and the path, its turn 6 degrees off, stayed.
// Of those that stood the one that explains all the tracks best is kept (End); the others
// that explain them alike and lie on another path, and how many stood and whether two
// confirm each other, go into its measures (PathMeasures::starts_apart, starts_stood): on
// the sweep's room shots a lone start lay 10 to 25 % of the path off on five shots and
// within 10 % on four. Its support is judged too (JudgeKeptSupport). Without the measure of
// all the tracks the first that stands is kept.
//
// The user's stop ends the search at once: a start cut short is not judged, and the result
// before the search stays.
class StartSearch {
 public:
  // Begins the search status asks for over map, which just ran its final estimation; with
  // none asked for, nothing is tried and End gives status back.
  StartSearch(FeatureMapMove& map, FinalStatus status);
  ~StartSearch();
  StartSearch(const StartSearch&) = delete;
  StartSearch& operator=(const StartSearch&) = delete;

  // Tries the next start; false once the search is over (no pair left, two starts settled
  // the path, the user's stop, or nothing to search).
  bool TryNext();
  // Keeps the best start that stood, or gives the held result back; the run's status.
  FinalStatus End();

 private:
  struct Kept {
    FeatureMapMove::HeldSolve solve;
    PathSupport support;
    size_t pair = 0;
  };
  // Two paths explain the tracks alike where their scores lie within kSupportTie.
  static bool Alike(const Kept& a, const Kept& b);
  // Two starts confirm each other where they landed on one path, explain the tracks alike
  // and come from pairs that share no frame.
  bool Confirm(const Kept& a, const Kept& b) const;
  // Two that stood confirm each other: the frames decide the path.
  bool Settled() const;
  // Two or more stood and every one leaves its focal length undetermined (JudgePath): the
  // frames do not fix it, and another start cannot. Not where the path searched around
  // fixes its own (FocalLengthFixed): the frames do, for that path.
  bool FocalLeftOpen() const;
  // Sets up the starts' judging once pairs are known: the bar and margin of a start.
  void Prepare(const PathSupport* held_measured, double rmse_bar, double margin);
  bool ParallaxPairs();
  bool OtherStartPairs();
  // Whether the pair search may still offer pairs.
  bool MorePairsMayCome() const;
  // Ends the search, saying why in the log at level; returns false, as TryNext does then.
  bool EndSearch(int level, const char* why);
  static constexpr const char* kStoppedWords = "the run was stopped; no other start is tried";

  FeatureMapMove& map_;
  FinalStatus status_;
  std::optional<FeatureMapMove::TrialScope> trial_;
  std::optional<WorkerPool::SerialScope> serial_;
  FeatureMapMove::HeldSolve held_;
  RelaxedKeyFrame::Search pair_search_;
  std::vector<KeyFrameSelect::KeyFrame> pairs_;
  size_t next_ = 0;
  bool searching_ = false, ended_ = false;
  bool prepared_ = false;  // pairs were found and the starts' judging set up
  // The support of the per-frame road's path measured by its final estimation.
  std::optional<PathSupport> road_support_;
  // A start's judging (Prepare).
  PathSupport held_support_;
  bool measured_ = false, estimate_projective_ = false;
  double rmse_bar_ = 0.0, margin_ = 1.0, support_limit_ = 0.0;
  FeatureMapMove::ImageList judged_;
  std::unordered_set<const FeatureImage*> solve_frames_;
  std::vector<Kept> kept_;
};
