/*
 * Fits a parameter set to correspondences by random sampling and marks each correspondence by
 * whether it agrees with the result. SetCorrespondences turns the links into elements through the
 * calculator; Run then fixes the threshold, picks the population to sample from and hands over to
 * RunSearch, which calls FindParameterSet and then MarkSet. The sample, the subset and the
 * population are vectors of raw pointers into element vectors, so those must not grow or be
 * replaced while a search runs. A run also changes parameter_ as it goes, which is why both forms
 * of Run put the caller's values back at the end.
 */
#include "geometry/rand_sampling.h"

#include <cmath>
#include <limits>
#include <utility>

#include "foundation/runtime/notify.h"
#include "foundation/runtime/random_generator.h"

namespace {

// Puts back the two parameters a run changes, also when a calculator throws.
class ParameterRestore {
 public:
  // Must be constructed before the run changes either value, because it saves what it finds here.
  // It keeps a reference, so the parameters have to outlive it.
  explicit ParameterRestore(RandSampling::Parameter& p)
      : p_(p), max_searchs_(p.m_max_searchs), sample_from_subset_(p.m_sample_from_subset) {}
  ~ParameterRestore() {
    p_.m_max_searchs = max_searchs_;
    p_.m_sample_from_subset = sample_from_subset_;
  }
  // A copy would write the saved values back a second time, when its own scope ends.
  ParameterRestore(const ParameterRestore&) = delete;
  ParameterRestore& operator=(const ParameterRestore&) = delete;

 private:
  RandSampling::Parameter& p_;
  int max_searchs_;
  bool sample_from_subset_;
};

}  // namespace

// The public entry points ask here before they use the calculator; MakeCorrEls and SetThreshold
// dereference it unchecked and rely on that.
bool RandSampling::HasCalculator(const char* message) const {
  // The calculator comes from the configuration: without one, fail softly.
  if (!calculator_) Notify(2, "%s", message);
  return static_cast<bool>(calculator_);
}

RandSampling::~RandSampling() {
  sample_.clear();
  subset_.clear();
  calculator_ = nullptr;
  best_set_ = nullptr;
}

void RandSampling::SetInitCamera(const PerspectiveCamera& camera) {
  if (!HasCalculator(
          "RandSampling::SetInitCamera: no calculator object set for random sampler; STOP"))
    return;
  calculator_->SetInitCamera(camera);
}

void RandSampling::SetCurrentCamera(const PerspectiveCamera& camera) {
  if (!HasCalculator(
          "RandSampling::SetCurrentCamera: no calculator object set for random sampler; STOP"))
    return;
  calculator_->SetCurrentCamera(camera);
}

void RandSampling::SetRefCamera(const PerspectiveCamera&) {}

// Appends to out without emptying it, so each caller clears or freshly creates the vector first.
// Null correspondences are handed on as well: the calculator alone decides what is rejected.
void RandSampling::MakeCorrEls(const std::vector<SharedPtr<FeatureCorrespondence>>& corrs,
                               std::vector<CorrEl>& out) {
  for (const SharedPtr<FeatureCorrespondence>& corr : corrs) {
    CorrEl element;
    if (calculator_->MakeCorrEl(corr, element)) out.push_back(std::move(element));
  }
}

void RandSampling::SetCorrespondences(const std::vector<SharedPtr<FeaturePoint2D>>& features,
                                      bool direction) {
  // Emptied before the calculator is checked, so a failed call leaves an empty list and not the
  // previous one.
  m_corr_els.clear();
  if (!HasCalculator("RandSampling::SetCorrespondences: (2)missing calculator object")) return;
  MakeCorrEls(CollectFeatureLinks(features, direction), m_corr_els);
}

void RandSampling::SetCorrespondences(const std::vector<SharedPtr<FeatureCorrespondence>>& corrs) {
  m_corr_els.clear();
  if (!HasCalculator("RandSampling::SetCorrespondences: (1)missing calculator object !")) return;
  MakeCorrEls(corrs, m_corr_els);
}

void RandSampling::SetCorrespondences(
    const std::map<int32_t, SharedPtr<FeatureCorrespondence>>& corrs) {
  m_corr_els.clear();
  if (!HasCalculator("RandSampling::SetCorrespondences: (1)missing calculator object !")) return;
  std::vector<SharedPtr<FeatureCorrespondence>> values;
  values.reserve(corrs.size());
  // The key order fixes the index of each element, and the draws pick by index, so the same map
  // gives the same samples.
  for (const auto& [key, corr] : corrs) values.push_back(corr);
  MakeCorrEls(values, m_corr_els);
}

void RandSampling::SetCorrespondences(const std::vector<SharedPtr<FeatureCorrespondence>>& corrs,
                                      std::vector<CorrEl>& out) {
  out.clear();
  if (!HasCalculator("RandSampling::SetCorrespondences: (3)missing calculator object")) return;
  MakeCorrEls(corrs, out);
}

// The threshold is compared with squared residuals, hence the squares: 0.8 pixels in mode 0 gives
// 0.64. Mode 2 takes the bare factor because its residual is already weighted by the covariance;
// Residual switches on the same mode and has to stay in step with this choice.
void RandSampling::SetThreshold() {
  switch (parameter_.m_threshold_mode) {
    case 0:
      threshold_ = parameter_.m_threshold * parameter_.m_threshold;
      break;
    case 1:
      threshold_ = parameter_.m_sigma * (calculator_->GetThresholdFactor() * parameter_.m_sigma);
      break;
    case 2:
      threshold_ = calculator_->GetThresholdFactor();
      break;
    // Any other mode leaves threshold_ as the previous run set it.
    default:
      break;
  }
  if (NotifyContext::GetNotifyLevel() >= 5)
    Notify(5, "RandSampling::Run: used threshhold: %f pel^2 -> %f pel", threshold_,
           std::sqrt(threshold_));
}

void RandSampling::Run(uint32_t mask) {
  if (!HasCalculator("RandSampling::Run: no calculator object set for random sampler; STOP")) {
    m_num_supported = 0;
    m_num_unsupported = 0;
    return;
  }
  // Has to come before the first draw: other users of the shared generator may have advanced it
  // since the last run.
  if (parameter_.m_reseed) ReseedSamplingGenerator();
  SetThreshold();
  // From here on the subset switch and the iteration limit may be overwritten; the destructor
  // restores both on every way out.
  ParameterRestore restore(parameter_);
  if (parameter_.m_sample_from_subset) {
    subset_.clear();
    for (CorrEl& element : m_corr_els) {
      if (!element.corr) continue;
      const SharedPtr<FeaturePoint2D>& first = element.corr->GetFirst();
      if (!first) continue;
      // An element qualifies when the link that leads into its first feature, one step earlier on
      // the same track, matches the mask.
      const SharedPtr<FeatureCorrespondence>& before = first->GetPredecessor();
      if (before && CorrespondenceFlagsMatch(before->GetFlags(), mask)) subset_.push_back(&element);
    }
    Notify(5, "RandSampling::Run: sampling from subset settings: min. subset size factor %d",
           parameter_.m_min_subset_factor);
    // With a sample size of 2 and a factor of 1, two elements are needed; a single one makes the
    // run fall back to the whole list.
    const int needed = calculator_->GetSampleSize() * parameter_.m_min_subset_factor;
    if (static_cast<int>(subset_.size()) < needed) {
      parameter_.m_sample_from_subset = false;
      Notify(5, "RandSampling::Run: subset < %d, disable sampling from subset for current step.",
             needed);
    } else {
      Notify(5, "RandSampling::Run: sampling from subset %d of %d correspondences, ratio: %f",
             static_cast<int>(subset_.size()), static_cast<int>(m_corr_els.size()),
             static_cast<double>(subset_.size()) / static_cast<double>(m_corr_els.size()));
    }
  }
  RunSearch(mask);
}

void RandSampling::Run(const std::vector<SharedPtr<FeatureCorrespondence>>& sample_corrs,
                       const std::vector<SharedPtr<FeatureCorrespondence>>& corrs, uint32_t mask) {
  if (!HasCalculator("RandSampling::Run: no calculator object set for random sampler; STOP")) {
    m_num_supported = 0;
    m_num_unsupported = 0;
    return;
  }
  SetThreshold();
  ParameterRestore restore(parameter_);
  parameter_.m_sample_from_subset = true;
  std::vector<CorrEl> sample_els;
  MakeCorrEls(sample_corrs, sample_els);
  // This list is what MarkSet walks. The sample elements stay in their own vector, so a
  // correspondence given only in sample_corrs is sampled but not marked. With corrs empty,
  // FindParameterSet returns before it searches.
  SetCorrespondences(corrs);
  subset_.clear();
  // The addresses are taken only once sample_els is complete, since a growing vector would move
  // its elements.
  for (CorrEl& element : sample_els)
    if (element.corr) subset_.push_back(&element);
  Notify(5, "RandSampling::Run: sampling from specified sample set. Size of sampleset is: %d",
         static_cast<int>(subset_.size()));
  RunSearch(mask);
  // The subset points into sample_els, which ends here.
  subset_.clear();
  sample_.clear();
}

// An adaptive run starts from its own large limit, which the search then lowers. When no set is
// found, MarkSet returns at once and the flags keep their earlier values.
void RandSampling::RunSearch(uint32_t mask) {
  if (parameter_.m_adaptive) parameter_.m_max_searchs = parameter_.m_adaptive_max_searchs;
  FindParameterSet();
  MarkSet(mask);
  sample_.clear();
}

const std::vector<CorrEl*>& RandSampling::Population() {
  if (parameter_.m_sample_from_subset) return subset_;
  all_.clear();
  all_.reserve(m_corr_els.size());
  for (CorrEl& element : m_corr_els) all_.push_back(&element);
  return all_;
}

double RandSampling::AdaptiveSearchCount(double ratio, int s) {
  const double L = std::log(1.0 - 0.1 * std::pow(ratio, s));
  if (L == 0.0) return -1.0;
  return std::log(1.0 - 0.9999) / L;
}

void RandSampling::DrawSample(const std::vector<CorrEl*>& population) {
  sample_.clear();
  if (!calculator_ || population.empty()) return;
  const int s = calculator_->GetSampleSize();
  const uint32_t n = static_cast<uint32_t>(population.size());
  // Leaves the sample empty, and keeps n - k above 0 in the loop below.
  if (s <= 0 || n < static_cast<uint32_t>(s)) return;
  RandomGenerator& generator = SamplingRandomGenerator();
  drawn_.clear();
  for (int k = 0; k < s; ++k) {
    // Scales a 32-bit value to [0, n - k) by multiplying and keeping the high half; the product
    // needs 64 bits.
    uint32_t j = static_cast<uint32_t>(
        (static_cast<uint64_t>(generator.Next()) * (n - static_cast<uint32_t>(k))) >> 32);
    // The j-th index not drawn yet; the drawn ones stay sorted.
    auto at = drawn_.begin();
    // Each drawn index at or below j pushes it up by one. With 3 and 8 drawn, j = 7 passes 3 to
    // become 8, then passes 8 to become 9. Inserting where the walk ends keeps drawn_ sorted,
    // which this walk depends on.
    while (at != drawn_.end() && *at <= j) {
      ++j;
      ++at;
    }
    drawn_.insert(at, j);
  }
  for (uint32_t index : drawn_) sample_.push_back(population[index]);
}

double RandSampling::Residual(const ParameterSet& set, const CorrEl& element) const {
  return parameter_.m_threshold_mode == 2 ? set.GetWeightedSquaredError(element)
                                          : set.GetSquaredError(element);
}

int RandSampling::Score(const ParameterSet& set, const std::vector<CorrEl*>& population,
                        double& sum, double give_up_at) const {
  const bool bounded = give_up_at < std::numeric_limits<double>::infinity();
  int supported = 0;
  int unsupported = 0;
  sum = 0.0;
  for (const CorrEl* element : population) {
    const double e = Residual(set, *element);
    // Strict: a residual equal to the threshold is unsupported, and so is NaN, which fails the
    // comparison.
    if (e < threshold_) {
      ++supported;
      sum += e;
    } else {
      ++unsupported;
      // The rest can only add to the cost (no residual is negative, and rounding is
      // monotone), so the whole population's could not come below give_up_at either.
      if (bounded && sum + threshold_ * unsupported >= give_up_at) return -1;
    }
  }
  return supported;
}

int RandSampling::FindParameterSet() {
  best_set_ = nullptr;
  if (!calculator_ || m_corr_els.empty()) return 0;
  Notify(4, "RandSampling::FindParameterSet: started with max_searchs: %d",
         parameter_.m_max_searchs);
  const std::vector<CorrEl*>& population = Population();
  const int n = static_cast<int>(population.size());
  if (n == 0) return -1;
  const int s = calculator_->GetSampleSize();
  best_ratio_ = 0.0;
  // A start value above any realistic MSAC cost; RANSAC scoring never changes it.
  best_cost_ = 1e36;
  bool stop = false;
  const bool msac = parameter_.m_scoring == 1 || parameter_.m_scoring == 2;
  // An MSAC hypothesis wins only below the best cost, so its count may stop once its cost
  // reaches it. The weighted residual is not sure to stay non-negative under rounding, so
  // it is always counted whole.
  const bool may_give_up = msac && parameter_.m_threshold_mode != 2;
  const auto give_up_at = [&] {
    return may_give_up ? best_cost_ : std::numeric_limits<double>::infinity();
  };

  // A population below the sample size cannot give a sample: no search at all.
  for (int i = 0; n >= s && i < parameter_.m_max_searchs; ++i) {
    DrawSample(population);
    calculator_->CalcParameter(sample_);
    for (ParameterSet* hypothesis : calculator_->GetParameterSets()) {
      double sum;
      // Below 0 where its cost reached the best one's before every element was counted.
      const int supported = Score(*hypothesis, population, sum, give_up_at());
      const double r = static_cast<double>(supported) / n;
      if (supported >= 0 && !msac) {
        // Strict, so a tie keeps the earlier hypothesis and one without support is never taken.
        if (r > best_ratio_) {
          best_ratio_ = r;
          best_set_ = hypothesis->Clone();
        }
      } else if (supported >= 0) {
        // Each unsupported element costs one threshold: residuals summing to 0.18 and one miss at
        // 0.64 give 0.82.
        const double cost = sum + threshold_ * (n - supported);
        if (cost < best_cost_) {
          best_cost_ = cost;
          best_ratio_ = r;
          best_set_ = hypothesis->Clone();
        }
      }
      if (parameter_.m_adaptive) {
        const double N = AdaptiveSearchCount(best_ratio_, s);
        // Without support there is no estimate; this also skips the stop test below.
        if (N < 0.0) continue;
        if (parameter_.m_max_searchs > N) parameter_.m_max_searchs = static_cast<int>(N + 0.5);
        // A share of 1 yields 87, which the default minimum raises to 100.
        if (parameter_.m_max_searchs < parameter_.m_min_searchs)
          parameter_.m_max_searchs = parameter_.m_min_searchs;
      }
      // The share must exceed m_ratio, not just equal it. The flag ends the search and selects the
      // logged verdict; a best set is kept and marked either way.
      if (best_ratio_ > parameter_.m_ratio && i + 1 >= parameter_.m_min_searchs &&
          (!parameter_.m_adaptive || i + 1 >= parameter_.m_max_searchs))
        stop = true;
    }
    if ((i + 1) % 1024 == 0 && NotifyContext::GetNotifyLevel() >= 5)
      Notify(5, "RandSampling::FindParameterSet: (%d|%d) r: %g, C2: %g", i + 1,
             parameter_.m_max_searchs, best_ratio_, msac ? best_cost_ : -1.0);
    // Checked after the inner loop, so the remaining hypotheses of the same sample still compete.
    if (stop) break;
  }

  if (!best_set_) {
    Notify(3, "RandSampling::FindParameterSet: absolutely no set found :-(");
    return 0;
  }
  double sum;
  // Counted afresh without a limit, so the result cannot be -1. The counts cover the population,
  // which may be only the subset.
  const int supported = Score(*best_set_, population, sum, std::numeric_limits<double>::infinity());
  m_num_supported = supported;
  m_num_unsupported = n - supported;
  if (stop)
    Notify(4, "RandSampling::FindParameterSet: SUCCESSFUL (sample size %d)", s);
  else
    Notify(3, "RandSampling::FindParameterSet: FAILED couldn't find a set (sample size %d)", s);
  Notify(4,
         "after %d searchs, select best one, ratio (supported/input correspondences): %f (%d/%d)",
         parameter_.m_max_searchs, static_cast<double>(supported) / n, supported, n);
  return 0;
}

// Walks the whole element list even when only a subset was searched, so the tallies logged here
// can differ from m_num_supported and m_num_unsupported.
void RandSampling::MarkSet(uint32_t mask) {
  if (!best_set_) return;
  int supported = 0, unsupported = 0;
  for (CorrEl& element : m_corr_els) {
    const bool inlier = Residual(*best_set_, element) < threshold_;
    if (inlier)
      ++supported;
    else
      ++unsupported;
    // An element without a correspondence is tallied but has no flags to change.
    if (!element.corr) continue;
    FeatureCorrespondence& corr = *element.corr;
    if (mask == 0)
      corr.SetFlags(0);
    else if (inlier)
      corr.SetFlags(corr.GetFlags() | mask);
    else
      corr.SetFlags(corr.GetFlags() & ~mask);
  }
  Notify(3, "RandSampling::MarkSet: %d corrs, %d supported, %d not supported",
         supported + unsupported, supported, unsupported);
}
