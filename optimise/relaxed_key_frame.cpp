/*
 * Searches a list of frames for pairs whose geometry can start a reconstruction, working through
 * the thresholds of kSteps. NextPairs counts shared tracks to choose frame pairs, evaluates those
 * it has no result for, filters them with Passes and returns them ranked. The counts, the
 * evaluated pairs and the step reached live in the Search object, so a later call resumes at the
 * next step without repeating work. Candidates drives one Search until it has max pairs or no step
 * is left.
 */
#include "optimise/relaxed_key_frame.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "features/feature_image.h"
#include "foundation/runtime/notify.h"
#include "optimise/auto_key_frame.h"

namespace RelaxedKeyFrame {

using KeyFrame = KeyFrameSelect::KeyFrame;

// The absolute limit of 7 inliers decides up to 14 tracks, the share beyond that: 10 tracks need 7
// inliers, 100 tracks need 50.
bool Passes(const KeyFrame& pair) {
  const size_t n = pair.m_corr_list.size();
  return n > 0 && AutoKeyFrame::PrefersF(pair) && pair.m_num_inliers_f >= 7 &&
         pair.m_num_fpoint3d >= 7 && pair.exp_est_error > 0.0 &&
         double(pair.m_num_inliers_f) >= kMinInlierShare * double(n);
}

// A bisection, so it relies on shared never growing with the position. With counts 100, 90, 60,
// 40, 20, 5 at positions 1 to 6 and need 50, it probes 3 (60, keep), 5 (20, drop) and 4 (40, drop)
// and returns 3.
int FarthestSharing(int first, int last, int need, const std::function<int(int)>& shared) {
  int lo = first, hi = last;  // shared(lo) >= need holds for lo > first
  while (lo < hi) {
    // Rounded up so that mid is above lo: with lo 3 and hi 4, rounding down would give 3 again and
    // the loop would not end. It also means shared is not asked about first itself.
    const int mid = lo + (hi - lo + 1) / 2;
    if (shared(mid) >= need) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  return lo;
}

std::vector<KeyFrame> Candidates(const KeyFrameSelect& selector, const ImageList& list, size_t max,
                                 const std::function<bool()>& stop) {
  Search search;
  std::vector<KeyFrame> candidates;
  while (candidates.size() < max && !search.Done()) {
    std::vector<KeyFrame> more = search.NextPairs(selector, list, max - candidates.size(), stop);
    // A stop drops the pairs of earlier steps as well.
    if (search.Stopped()) return {};
    for (KeyFrame& pair : more) candidates.push_back(std::move(pair));
  }
  return candidates;
}

std::vector<KeyFrame> Search::NextPairs(const KeyFrameSelect& selector, const ImageList& list,
                                        size_t max, const std::function<bool()>& stop) {
  std::vector<KeyFrame> candidates;
  if (done_ || max == 0) return candidates;
  const int n = int(list.size());
  // Written as a negation so that a NaN deviation is refused too.
  if (!(selector.GetMaxStdDev() > 0.0)) {
    Notify(2, "RelaxedKeyFrame::Candidates: feature standard deviation %g not positive",
           selector.GetMaxStdDev());
    done_ = true;
    return candidates;
  }
  if (n < 2) {
    done_ = true;
    return candidates;
  }
  // 100 frames give a stride of 99 / 12 = 8; 12 frames give 0, which is raised to 1 because the
  // loop over the starts would otherwise not advance.
  const int stride = std::max(1, (n - 1) / kStarts);
  // Shared-track counts and evaluated pairs, each found once over all steps.
  auto shared = [&](int first, int second) {
    const Key key = std::make_pair(first, second);
    auto it = shared_.find(key);
    if (it != shared_.end()) return it->second;
    if (!list[size_t(first)] || !list[size_t(second)]) return shared_[key] = 0;
    KeyFrame probe(list[size_t(first)], list[size_t(second)]);
    return shared_[key] = int(probe.SearchCorrespondences());
  };
  // Null where the stop came before the pair was evaluated.
  auto evaluate = [&](int first, int second) -> const KeyFrame* {
    const Key key = std::make_pair(first, second);
    auto it = evaluated_.find(key);
    if (it != evaluated_.end()) return &it->second;
    // Asked after the lookup, so a pair that is already evaluated costs no question.
    if (stop && stop()) {
      stopped_ = true;
      return nullptr;
    }
    KeyFrame pair(list[size_t(first)], list[size_t(second)]);
    pair.SearchCorrespondences();
    AutoKeyFrame::EvaluatePair(pair, selector, list);
    Notify(4,
           "RelaxedKeyFrame::Candidates: frames %d, %d: %d tracks, %d F inliers, GRIC_H - GRIC_F "
           "%f, %d trial points",
           list[size_t(first)]->GetImageIndex(), list[size_t(second)]->GetImageIndex(),
           int(pair.m_corr_list.size()), pair.m_num_inliers_f, pair.GRIC_H - pair.GRIC_F,
           pair.m_num_fpoint3d);
    // Map nodes do not move when others are inserted, so the pointer stays valid while further
    // pairs are evaluated.
    return &evaluated_.emplace(key, std::move(pair)).first->second;
  };

  while (candidates.empty() && step_ < kSteps.size()) {
    const size_t s = step_++;
    const Step& step = kSteps[s];
    std::vector<std::pair<double, Key>> passed;
    for (int first = 0; first + 1 < n && !stopped_; first += stride) {
      const int base = shared(first, first + 1);
      // With 100 tracks into the next frame the steps need 50, 25 and 10. With 20 the first step
      // needs its minimum of 30 and skips this start, while the second needs 15 and uses it.
      const int need = std::max(step.min_shared, int(std::ceil(step.shared_share * base)));
      if (base < need) continue;
      const int far =
          FarthestSharing(first, n - 1, need, [&](int second) { return shared(first, second); });
      for (const int second : {far, first + (far - first) / 2}) {
        // From start 0, a farthest frame 9 gives the seconds 9 and 4. With 2 or 3 the halfway
        // frame is the direct neighbour and is skipped; a neighbour is tried only when it is
        // itself the farthest.
        if (second <= first || (second == first + 1 && second != far)) continue;
        const Key key = std::make_pair(first, second);
        if (listed_.count(key) != 0) continue;
        const KeyFrame* pair = evaluate(first, second);
        if (!pair) break;
        if (!Passes(*pair)) continue;
        // Marked even if max cuts the pair below, so a later call does not offer it.
        listed_.insert(key);
        passed.push_back({pair->GRIC_H - pair->GRIC_F, key});
      }
    }
    if (stopped_) {
      Notify(4, "RelaxedKeyFrame::Candidates: stopped; no pair is offered");
      done_ = true;
      return {};
    }
    // Stable, so pairs of equal score keep the order of their starts.
    std::stable_sort(passed.begin(), passed.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [score, key] : passed) {
      if (candidates.size() >= max) break;
      const KeyFrame& pair = evaluated_.at(key);
      Notify(4,
             "RelaxedKeyFrame::Candidates: step %d offers frames %d, %d (%d tracks, %d F "
             "inliers, GRIC_H - GRIC_F %f)",
             int(s) + 1, pair.m_fimage1->GetImageIndex(), pair.m_fimage2->GetImageIndex(),
             int(pair.m_corr_list.size()), pair.m_num_inliers_f, score);
      candidates.push_back(pair);
    }
  }
  // Set here as well for a last step that offered pairs, so that the owner's loop ends without
  // another call.
  if (step_ >= kSteps.size()) done_ = true;
  return candidates;
}

}  // namespace RelaxedKeyFrame
