/*
 * Saves and restores the track links that lead past the next written frame. Writing names both
 * ends of such a link by frame and feature position, and applying looks those positions up again
 * and sets the link at both ends. Both directions count only non-null frames and features, so
 * positions hold only while the two lists keep the order they had at writing. The links to the
 * next frames must already be in place when the texts are applied, because an existing successor
 * or predecessor makes a text be skipped.
 */
#include "tracking/storage/gap_links.h"

#include <charconv>
#include <cstdint>
#include <unordered_map>

#include "features/feature_image.h"
#include "foundation/project/data_base_out.h"
#include "foundation/runtime/notify.h"
#include "foundation/tracks/feature_correspondence.h"
#include "foundation/tracks/feature_point.h"
#include "tracking/storage/object_texts.h"

namespace {

// The non-null features of an image, as they are written (pointers into its list).
std::vector<const SharedPtr<FeaturePoint2D>*> Features(const FeatureImage& image) {
  std::vector<const SharedPtr<FeaturePoint2D>*> features;
  for (const SharedPtr<FeaturePoint2D>& feature : image.GetFPoints2D()) {
    if (feature) features.push_back(&feature);
  }
  return features;
}

// Reads "i f j g flags": five decimal numbers apart by blanks, nothing else.
bool ParseLink(const std::string& text, long long values[5]) {
  const char* at = text.data();
  const char* end = at + text.size();
  for (int k = 0; k < 5; ++k) {
    while (at < end && (*at == ' ' || *at == '\t')) ++at;
    // from_chars skips no blanks itself, hence the loop above. It takes a minus sign, so the
    // caller has to check the ranges; a number too large for long long ends as an error.
    const auto [next, error] = std::from_chars(at, end, values[k]);
    if (error != std::errc()) return false;
    at = next;
  }
  while (at < end && (*at == ' ' || *at == '\t')) ++at;
  return at == end;
}

}  // namespace

void WriteGapLinks(DataBaseOut& out, const std::vector<const FeatureImage*>& images) {
  std::unordered_map<const FeatureImage*, size_t> image_position;
  for (size_t i = 0; i < images.size(); ++i) image_position.emplace(images[i], i);
  // A feature's written place in the frames links reach, each frame indexed once: a
  // search of the frame per link would cost the square of its features.
  std::vector<std::unordered_map<const FeaturePoint2D*, size_t>> places(images.size());
  std::vector<bool> indexed(images.size(), false);
  std::vector<std::string> links;
  // The last frame has no later one to link to; writing the bound as i + 1 also keeps an empty
  // list from wrapping below zero.
  for (size_t i = 0; i + 1 < images.size(); ++i) {
    size_t f = 0;
    for (const SharedPtr<FeaturePoint2D>& feature : images[i]->GetFPoints2D()) {
      if (!feature) continue;
      // Counted before the link is looked at, so that features without a gap link still take up a
      // position.
      const size_t place = f++;
      const SharedPtr<FeatureCorrespondence>& link = feature->GetSuccessor();
      const FeaturePoint2D* later = link ? link->GetSecond().Get() : nullptr;
      if (later == nullptr || later->GetImage() == images[i + 1]) continue;
      const auto at = image_position.find(later->GetImage());
      // Drops links to a frame that is not written and links that do not run forward, which
      // ApplyGapLinks would refuse.
      if (at == image_position.end() || at->second <= i) continue;
      const size_t j = at->second;
      if (!indexed[j]) {
        const auto targets = Features(*images[j]);
        places[j].reserve(targets.size());
        for (size_t g = 0; g < targets.size(); ++g) places[j].emplace(targets[g]->Get(), g);
        indexed[j] = true;
      }
      const auto target = places[j].find(later);
      // The later end is not among its frame's features, as when it is an anchor.
      if (target == places[j].end()) continue;
      // Feature 0 of frame 0 linked to feature 0 of frame 2 with flags 0x61 gives "0 0 2 0 97".
      links.push_back(std::to_string(i) + " " + std::to_string(place) + " " + std::to_string(j) +
                      " " + std::to_string(target->second) + " " +
                      std::to_string(link->GetFlags()));
    }
  }
  if (links.empty()) return;
  out.BeginObject(PF_KEY_GAP_LINKS);
  for (const std::string& text : links) out.WriteString(PF_KEY_LINK, text.c_str());
  out.EndObject();
}

std::vector<std::string> ReadGapLinks(DataBaseIn& in) {
  return ReadObjectTexts(in, PF_KEY_LINK, PF_MAX_TEXT);
}

int ApplyGapLinks(const std::vector<std::string>& texts,
                  const std::vector<SharedPtr<FeatureImage>>& images) {
  std::vector<FeatureImage*> written;
  for (const SharedPtr<FeatureImage>& image : images) {
    if (image) written.push_back(image.Get());
  }
  // Each frame's written features, listed once when a link first names it.
  std::vector<std::vector<const SharedPtr<FeaturePoint2D>*>> features(written.size());
  std::vector<bool> listed(written.size(), false);
  auto feature = [&](long long i, long long f) -> SharedPtr<FeaturePoint2D> {
    if (!listed[size_t(i)]) {
      features[size_t(i)] = Features(*written[size_t(i)]);
      listed[size_t(i)] = true;
    }
    const auto& list = features[size_t(i)];
    return f >= 0 && f < (long long)list.size() ? *list[size_t(f)] : SharedPtr<FeaturePoint2D>();
  };
  int made = 0;
  for (const std::string& text : texts) {
    long long v[5] = {-1, -1, -1, -1, -1};
    // v[0] < v[2] < written.size() bounds both frame indices before the lambda uses them
    // unchecked; "2 0 1 0 1" fails here. Feature positions are checked in the lambda, and the
    // flags must fit the 32-bit cast below.
    const bool parsed = ParseLink(text, v) && v[0] >= 0 && v[2] > v[0] &&
                        v[2] < (long long)written.size() && v[4] >= 0 && v[4] <= UINT32_MAX;
    SharedPtr<FeaturePoint2D> first, second;
    if (parsed) {
      first = feature(v[0], v[1]);
      second = feature(v[2], v[3]);
    }
    // Links made by earlier texts count too, so a repeated text is skipped the second time.
    if (!first || !second || first->GetSuccessor() || second->GetPredecessor()) {
      Notify(2, "CameraTrackingManager::PostProcessDataBaseIn: track link \"%.80s\" skipped",
             text.c_str());
      continue;
    }
    auto link = SharedPtr<FeatureCorrespondence>::Make(first, second);
    link->SetScore(1.0f);
    link->SetFlags(uint32_t(v[4]));
    first->SetSuccessor(link);
    second->SetPredecessor(link);
    ++made;
  }
  return made;
}
