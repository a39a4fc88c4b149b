#include "tracking/storage/gap_links.h"

#include <cstdint>
#include <map>
#include <sstream>

#include "features/feature_image.h"
#include "foundation/project/data_base_out.h"
#include "foundation/runtime/notify.h"
#include "foundation/tracks/feature_correspondence.h"
#include "foundation/tracks/feature_point.h"
#include "tracking/storage/object_texts.h"

namespace {

// The non-null features of an image, as they are written.
std::vector<SharedPtr<FeaturePoint2D>> Features(const FeatureImage& image) {
  std::vector<SharedPtr<FeaturePoint2D>> features;
  for (const SharedPtr<FeaturePoint2D>& feature : image.GetFPoints2D()) {
    if (feature) features.push_back(feature);
  }
  return features;
}

}  // namespace

void WriteGapLinks(DataBaseOut& out, const std::vector<const FeatureImage*>& images) {
  std::map<const FeatureImage*, size_t> image_position;
  for (size_t i = 0; i < images.size(); ++i) image_position.emplace(images[i], i);
  std::vector<std::string> links;
  for (size_t i = 0; i + 1 < images.size(); ++i) {
    const std::vector<SharedPtr<FeaturePoint2D>> features = Features(*images[i]);
    for (size_t f = 0; f < features.size(); ++f) {
      const SharedPtr<FeatureCorrespondence>& link = features[f]->GetSuccessor();
      const FeaturePoint2D* later = link ? link->GetSecond().Get() : nullptr;
      if (later == nullptr || later->GetImage() == images[i + 1]) continue;
      const auto at = image_position.find(later->GetImage());
      if (at == image_position.end() || at->second <= i) continue;
      const std::vector<SharedPtr<FeaturePoint2D>> targets = Features(*images[at->second]);
      for (size_t g = 0; g < targets.size(); ++g) {
        if (targets[g].Get() != later) continue;
        links.push_back(std::to_string(i) + " " + std::to_string(f) + " " +
                        std::to_string(at->second) + " " + std::to_string(g) + " " +
                        std::to_string(link->GetFlags()));
        break;
      }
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
  int made = 0;
  for (const std::string& text : texts) {
    std::istringstream values(text);
    long long i = -1, f = -1, j = -1, g = -1;
    unsigned long long flags = 0;
    values >> i >> f >> j >> g >> flags;
    const bool parsed = values && i >= 0 && j > i && j < (long long)written.size() &&
                        flags <= UINT32_MAX && (values >> std::ws).eof();
    SharedPtr<FeaturePoint2D> first, second;
    if (parsed) {
      const std::vector<SharedPtr<FeaturePoint2D>> from = Features(*written[size_t(i)]);
      const std::vector<SharedPtr<FeaturePoint2D>> to = Features(*written[size_t(j)]);
      if (f >= 0 && f < (long long)from.size()) first = from[size_t(f)];
      if (g >= 0 && g < (long long)to.size()) second = to[size_t(g)];
    }
    if (!first || !second || first->GetSuccessor() || second->GetPredecessor()) {
      Notify(2, "CameraTrackingManager::PostProcessDataBaseIn: track link \"%s\" skipped",
             text.c_str());
      continue;
    }
    auto link = SharedPtr<FeatureCorrespondence>::Make(first, second);
    link->SetScore(1.0f);
    link->SetFlags(uint32_t(flags));
    first->SetSuccessor(link);
    second->SetPredecessor(link);
    ++made;
  }
  return made;
}
