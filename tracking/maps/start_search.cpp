#include "tracking/maps/start_search.h"

#include <algorithm>

#include "features/feature_image.h"
#include "foundation/runtime/notify.h"
#include "geometry/path_support.h"

FinalStatus SolveFinal(FeatureMap& map) {
  const FinalStatus status = map.FinalEstimation();
  auto* move = dynamic_cast<FeatureMapMove*>(&map);
  if (status.search == FinalStatus::Search::kNone || move == nullptr) return status;
  StartSearch search(*move, status);
  while (search.TryNext()) {
  }
  return search.End();
}

namespace {

// Lower is better: the mean error over all the tracks' observations; without the measure
// every path scores alike.
double Score(const PathSupport& support) {
  return support.observations > 0 && support.mean_all >= 0.0 ? support.mean_all : 0.0;
}

}  // namespace

StartSearch::StartSearch(FeatureMapMove& map, FinalStatus status)
    : map_(map), status_(status), road_support_(map.m_road_support) {
  map_.m_road_support.reset();
  if (status_.search == FinalStatus::Search::kNone || map_.m_parameter.m_guided_resectioning ||
      map_.m_fimage_list.size() < 3) {
    return;
  }
  if (status_.search == FinalStatus::Search::kParallax && map_.StopRequested()) return;
  trial_.emplace(map_, int(FeatureMapMove::kRelaxedAttempts));
  serial_.emplace();
  searching_ =
      status_.search == FinalStatus::Search::kParallax ? ParallaxPairs() : OtherStartPairs();
}

StartSearch::~StartSearch() {
  if (!ended_) End();
}

bool StartSearch::ParallaxPairs() {
  // Taken before anything is tried: the key-pair trials below already triangulate into the
  // frames' features and move their cameras.
  map_.HoldSolve(held_);
  // The turn is judged as it will be exported, refined: a pan's refinement takes its RMSE
  // well below what a travelling camera leaves, its final estimation not always.
  PathSupport turn_support;
  const double rotation_rmse = map_.RefinedTurnRmse(held_, &turn_support);
  // A start's RMSE is held to what a turn that fits leaves on the reference frame size.
  const double limit = map_.PixelLimit(FeatureMapMove::kRotationFitRefinedRmse);
  const double suspect = map_.TurnSuspectLimit();
  if (rotation_rmse <= suspect) {
    Notify(4,
           "StartSearch: the refined turn leaves RMSE %f [pel], within %f: the pure-rotation "
           "result stays",
           rotation_rmse, suspect);
    return false;
  }
  // Within the limit the turn may still be a camera that travels a little: a path is taken
  // there only where it explains all the tracks clearly better than the turn, as no free
  // path of a true pan does.
  const bool misfit = !(rotation_rmse <= map_.TurnFitLimit(true));
  Notify(4,
         "StartSearch: a turn leaves RMSE %f [pel] refined; searching the whole shot for two "
         "frames with parallax",
         rotation_rmse);
  if (map_.StopRequested()) return false;
  pairs_ = map_.WholeShotPairs(held_, pair_search_, FeatureMapMove::kRelaxedAttempts);
  // A stop during the pairs' search leaves none: no start is tried, and no pair is missing.
  if (map_.StopRequested()) {
    Notify(3, "FeatureMapMove: the run was stopped; no start is tried");
    return false;
  }
  if (pairs_.empty()) {
    Notify(3,
           "StartSearch: no two frames of the shot have parallax; the pure-rotation result "
           "stays");
    return false;
  }
  Prepare(&turn_support,
          misfit ? std::min(limit, FeatureMapMove::kFreeMotionGain * rotation_rmse) : limit,
          misfit ? 1.0 : FeatureMapMove::kTravelSupportGain);
  return true;
}

bool StartSearch::OtherStartPairs() {
  const auto index = [this](int position) {
    return position >= 0 && size_t(position) < map_.m_fimage_list.size() &&
                   map_.m_fimage_list[size_t(position)]
               ? map_.m_fimage_list[size_t(position)]->GetImageIndex()
               : -1;
  };
  Notify(3,
         "StartSearch: the path from frames %d, %d is in doubt or leaves RMSE %f [pel]; trying "
         "other starts over the whole shot",
         index(map_.m_key1), index(map_.m_key2), map_.m_rmse);
  map_.HoldSolve(held_);
  pairs_ = map_.WholeShotPairs(held_, pair_search_, FeatureMapMove::kRelaxedAttempts);
  if (map_.StopRequested()) {
    Notify(3, "FeatureMapMove: the run was stopped; no start is tried");
    return false;
  }
  if (pairs_.empty()) return false;
  // Only a start that explains all the tracks better than the path, doubted or not, and not
  // merely alike (within kSupportTie) replaces it: a start alike is no evidence against the
  // path, and on the free-motion sample one 0.1 % better replaced its right path.
  const bool measured = road_support_ && road_support_->observations > 0;
  Prepare(measured ? &*road_support_ : nullptr,
          map_.PixelLimit(FeatureMapMove::kRotationFitRefinedRmse),
          1.0 / (1.0 + FeatureMapMove::kSupportTie));
  return true;
}

void StartSearch::Prepare(const PathSupport* held_measured, double rmse_bar, double margin) {
  prepared_ = true;
  rmse_bar_ = rmse_bar;
  // A start never replaces a result that explains the tracks better.
  margin_ = std::min(margin, 1.0);
  estimate_projective_ =
      map_.m_parameter.m_estimate_focal != 0 || map_.m_parameter.m_estimate_principal != 0;
  for (const SharedPtr<FeatureImage>& image : map_.m_incremental_list) {
    solve_frames_.insert(image.Get());
  }
  // The same frames for every candidate, the held result's.
  judged_ = map_.m_incremental_list;
  support_limit_ = map_.SupportLimit();
  held_support_ = held_measured ? *held_measured : MeasurePathSupport(judged_, support_limit_);
  measured_ = held_support_.observations > 0;
}

bool StartSearch::Alike(const Kept& a, const Kept& b) {
  const double x = Score(a.support), y = Score(b.support);
  return std::max(x, y) <= (1.0 + FeatureMapMove::kSupportTie) * std::min(x, y);
}

bool StartSearch::Confirm(const Kept& a, const Kept& b) const {
  const KeyFrameSelect::KeyFrame &p = pairs_[a.pair], &q = pairs_[b.pair];
  const bool independent = p.m_fimage1 != q.m_fimage1 && p.m_fimage1 != q.m_fimage2 &&
                           p.m_fimage2 != q.m_fimage1 && p.m_fimage2 != q.m_fimage2;
  return independent && Alike(a, b) && FeatureMapMove::SamePath(a.solve, b.solve);
}

bool StartSearch::FocalLeftOpen() const {
  // A path in hand whose own tracks fix its focal length says the frames do: starts that
  // leave it open only missed that path, and another start may find it.
  if (status_.search == FinalStatus::Search::kOtherStarts && FocalLengthFixed(held_.measures)) {
    return false;
  }
  return kept_.size() >= 2 && std::all_of(kept_.begin(), kept_.end(), [](const Kept& k) {
           return JudgePath(k.solve.measures).doubt == PathDoubt::kFocalUndetermined;
         });
}

bool StartSearch::Settled() const {
  for (size_t i = 0; i < kept_.size(); ++i) {
    for (size_t j = i + 1; j < kept_.size(); ++j) {
      if (Confirm(kept_[i], kept_[j])) return true;
    }
  }
  return false;
}

bool StartSearch::MorePairsMayCome() const {
  return !pair_search_.Done() && pairs_.size() < FeatureMapMove::kRelaxedAttempts;
}

bool StartSearch::EndSearch(int level, const char* why) {
  Notify(level, "FeatureMapMove: %s", why);
  searching_ = false;
  return false;
}

bool StartSearch::TryNext() {
  if (!searching_ || (next_ >= pairs_.size() && !MorePairsMayCome())) return false;
  // The user's stop ends the search: the result before it stays.
  if (map_.StopRequested()) return EndSearch(3, kStoppedWords);
  // The first kSettledAttempts starts always; more only where they left the path open.
  if (next_ >= kSettledAttempts && Settled()) {
    return EndSearch(4, "two starts agree on the path; no other is tried");
  }
  if (next_ >= kSettledAttempts && FocalLeftOpen()) {
    return EndSearch(4,
                     "every start that stood leaves the focal length undetermined; no other is "
                     "tried");
  }
  if (next_ >= pairs_.size()) {
    for (KeyFrameSelect::KeyFrame& pair : map_.WholeShotPairs(
             held_, pair_search_, FeatureMapMove::kRelaxedAttempts - pairs_.size())) {
      pairs_.push_back(std::move(pair));
    }
    if (map_.StopRequested()) return EndSearch(3, kStoppedWords);
    if (next_ >= pairs_.size()) {
      searching_ = false;
      return false;
    }
  }
  const size_t at = next_++;
  const KeyFrameSelect::KeyFrame& pair = pairs_[at];
  Notify(3, "FeatureMapMove: reconstructing from frames %d, %d", pair.m_fimage1->GetImageIndex(),
         pair.m_fimage2->GetImageIndex());
  const char* why = nullptr;
  size_t covered = 0;
  {
    NotifyHoldScope words;
    why = map_.ReconstructRelaxed(pair, estimate_projective_);
    for (const SharedPtr<FeatureImage>& image : map_.m_incremental_list) {
      if (solve_frames_.count(image.Get()) != 0) ++covered;
    }
    words.Demote(5);
  }
  map_.ReportSearchStart();
  if (map_.StopRequested()) {
    // A start cut short is not judged.
    map_.GiveBackSolve(held_);
    return EndSearch(3, kStoppedWords);
  }
  if (!why) {
    Notify(3, "FeatureMapMove: free motion over %d of %d frames, RMSE %f [pel] (at most %f)",
           int(covered), int(solve_frames_.size()), map_.m_rmse, rmse_bar_);
    // Free motion fits any shot at least as well as a turn does: it is taken where it
    // explains the tracks as a true path does, clearly better than the turn.
    if (covered < solve_frames_.size()) {
      why = "it leaves frames of the shot out";
    } else if (FeatureMapMove::OwnSolveFailed(map_.GetPathDoubt())) {
      why = "its own solve failed";
    } else if (!(map_.m_rmse <= rmse_bar_)) {
      why = "it does not explain the tracks";
    }
  }
  if (why) {
    Notify(3, "FeatureMapMove: %s", why);
    map_.GiveBackSolve(held_);
    return true;
  }
  Kept& k = kept_.emplace_back();
  k.pair = at;
  k.support = MeasurePathSupport(judged_, support_limit_);
  Notify(3,
         "FeatureMapMove: it explains %ld of %ld observations of all the tracks, mean error %f "
         "[pel] (the result before: %ld, %f [pel])",
         k.support.explained, k.support.observations, k.support.mean_all, held_support_.explained,
         held_support_.mean_all);
  map_.HoldSolve(k.solve);
  map_.GiveBackSolve(held_);
  return true;
}

FinalStatus StartSearch::End() {
  if (ended_) return status_;
  ended_ = true;
  const bool kept = [this] {
    if (kept_.empty() || map_.StopRequested()) return false;
    // Without the measure the first that stands, the one GRIC prefers most clearly.
    size_t best = 0;
    for (size_t i = 1; i < kept_.size(); ++i) {
      if (Score(kept_[i].support) < Score(kept_[best].support)) best = i;
    }
    if (measured_ && !(Score(kept_[best].support) < margin_ * Score(held_support_))) {
      Notify(3, "FeatureMapMove: no start explains all the tracks better than the result before");
      return false;
    }
    map_.GiveBackSolve(kept_[best].solve);
    Notify(4, "FeatureMapMove: kept the path from frames %d, %d; its focal length's spread %.2f %%",
           pairs_[kept_[best].pair].m_fimage1->GetImageIndex(),
           pairs_[kept_[best].pair].m_fimage2->GetImageIndex(),
           100.0 * map_.m_path_measures.focal_search_spread);
    const PathDoubt before = map_.GetPathDoubt();
    PathMeasures& measures = map_.m_path_measures;
    // Starts that explain the tracks alike (all of them without the measure) must agree.
    for (size_t i = 0; i < kept_.size(); ++i) {
      if (i == best || !Alike(kept_[i], kept_[best])) continue;
      const FeatureMapMove::PathDifference difference =
          FeatureMapMove::MeasurePathDifference(kept_[i].solve, kept_[best].solve);
      if (!difference.Same()) {
        measures.starts_apart = PathMeasures::Difference{difference.degrees, difference.focal};
        break;
      }
    }
    measures.starts_stood = double(kept_.size());
    measures.starts_confirmed = Settled();
    map_.LogNewDoubt(before);
    // The best start may still fit the points it kept and drop many tracks, however many
    // starts came to it.
    map_.JudgeKeptSupport(kept_[best].support);
    return true;
  }();
  if (kept) {
    status_.solved = true;
  } else if (!prepared_) {
    // Nothing was tried: what ended the search said so.
  } else if (status_.search == FinalStatus::Search::kParallax) {
    Notify(3, "StartSearch: the pure-rotation result stays");
  } else {
    Notify(3, "StartSearch: no other start stands; the path stays%s",
           map_.GetPathDoubt() != PathDoubt::kNone ? " in doubt" : "");
  }
  // The scopes end where the search does: the starts announced and not tried are passed
  // over, and the pool's threads serve the run again.
  serial_.reset();
  trial_.reset();
  // A path given back is judged by all the tracks as a start would be.
  if (!kept && status_.search == FinalStatus::Search::kOtherStarts && road_support_) {
    map_.JudgeKeptSupport(*road_support_);
  }
  status_.search = FinalStatus::Search::kNone;
  return status_;
}
