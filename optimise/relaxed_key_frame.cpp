#include "optimise/relaxed_key_frame.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <utility>

#include "features/feature_image.h"
#include "foundation/runtime/notify.h"
#include "optimise/auto_key_frame.h"

namespace RelaxedKeyFrame {

using KeyFrame = KeyFrameSelect::KeyFrame;

bool Passes(const KeyFrame& pair) {
  const size_t n = pair.m_corr_list.size();
  return n > 0 && AutoKeyFrame::PrefersF(pair) && pair.m_num_inliers_f >= 7 &&
         pair.m_num_fpoint3d >= 7 && pair.exp_est_error > 0.0 &&
         double(pair.m_num_inliers_f) >= kMinInlierShare * double(n);
}

int FarthestSharing(int first, int last, int need, const std::function<int(int)>& shared) {
  int lo = first, hi = last;  // shared(lo) >= need holds for lo > first
  while (lo < hi) {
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
  const int n = int(list.size());
  std::vector<KeyFrame> candidates;
  if (!(selector.GetMaxStdDev() > 0.0)) {
    Notify(2, "RelaxedKeyFrame::Candidates: feature standard deviation %g not positive",
           selector.GetMaxStdDev());
    return candidates;
  }
  if (n < 2 || max == 0) return candidates;
  const int stride = std::max(1, (n - 1) / kStarts);
  // Shared-track counts and evaluated pairs, each found once over all steps.
  std::map<std::pair<int, int>, int> counts;
  auto shared = [&](int first, int second) {
    const auto key = std::make_pair(first, second);
    auto it = counts.find(key);
    if (it != counts.end()) return it->second;
    if (!list[size_t(first)] || !list[size_t(second)]) return counts[key] = 0;
    KeyFrame probe(list[size_t(first)], list[size_t(second)]);
    return counts[key] = int(probe.SearchCorrespondences());
  };
  std::map<std::pair<int, int>, KeyFrame> evaluated;
  std::set<std::pair<int, int>> listed;
  bool stopped = false;
  // Null where the stop came before the pair was evaluated.
  auto evaluate = [&](int first, int second) -> const KeyFrame* {
    const auto key = std::make_pair(first, second);
    auto it = evaluated.find(key);
    if (it != evaluated.end()) return &it->second;
    if (stop && stop()) {
      stopped = true;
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
    return &evaluated.emplace(key, std::move(pair)).first->second;
  };

  for (size_t s = 0; s < kSteps.size() && candidates.size() < max; ++s) {
    const Step& step = kSteps[s];
    std::vector<std::pair<double, std::pair<int, int>>> passed;
    for (int first = 0; first + 1 < n && !stopped; first += stride) {
      const int base = shared(first, first + 1);
      const int need = std::max(step.min_shared, int(std::ceil(step.shared_share * base)));
      if (base < need) continue;
      const int far =
          FarthestSharing(first, n - 1, need, [&](int second) { return shared(first, second); });
      for (const int second : {far, first + (far - first) / 2}) {
        if (second <= first || (second == first + 1 && second != far)) continue;
        const auto key = std::make_pair(first, second);
        if (listed.count(key) != 0) continue;
        const KeyFrame* pair = evaluate(first, second);
        if (!pair) break;
        if (!Passes(*pair)) continue;
        listed.insert(key);
        passed.push_back({pair->GRIC_H - pair->GRIC_F, key});
      }
    }
    if (stopped) {
      Notify(4, "RelaxedKeyFrame::Candidates: stopped; no pair is offered");
      return {};
    }
    std::stable_sort(passed.begin(), passed.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [score, key] : passed) {
      if (candidates.size() >= max) break;
      const KeyFrame& pair = evaluated.at(key);
      Notify(4,
             "RelaxedKeyFrame::Candidates: step %d offers frames %d, %d (%d tracks, %d F "
             "inliers, GRIC_H - GRIC_F %f)",
             int(s) + 1, pair.m_fimage1->GetImageIndex(), pair.m_fimage2->GetImageIndex(),
             int(pair.m_corr_list.size()), pair.m_num_inliers_f, score);
      candidates.push_back(pair);
    }
  }
  return candidates;
}

}  // namespace RelaxedKeyFrame
