#include "tracking/storage/feature_covariances.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "features/feature_image.h"
#include "foundation/project/data_base_out.h"
#include "foundation/runtime/notify.h"
#include "foundation/tracks/feature_correspondence.h"
#include "foundation/tracks/feature_flags.h"
#include "foundation/tracks/feature_point.h"
#include "tracking/storage/object_texts.h"

namespace {

constexpr char kDigits[] = "0123456789abcdef";
constexpr size_t kValueDigits = 8;
constexpr size_t kEntryDigits = 3 * kValueDigits;

const FeaturePoint2D* Predecessor(const FeaturePoint2D& feature) {
  const SharedPtr<FeatureCorrespondence>& link = feature.GetPredecessor();
  return link ? link->GetFirst().Get() : nullptr;
}

// The predecessor a read project links again: one in the frame written before (a link
// over a frame left out of the run is not stored).
const FeaturePoint2D* StoredPredecessor(const FeaturePoint2D& feature, const FeatureImage* before) {
  const FeaturePoint2D* predecessor = Predecessor(feature);
  return predecessor != nullptr && before != nullptr && predecessor->GetImage() == before
             ? predecessor
             : nullptr;
}

bool SameCovariance(const FeaturePoint2D& a, const FeaturePoint2D& b) {
  return std::memcmp(a.GetCoVariance(), b.GetCoVariance(), 3 * sizeof(float)) == 0;
}

void AppendValue(std::string& text, float value) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  for (int shift = 28; shift >= 0; shift -= 4) text += kDigits[(bits >> shift) & 0xf];
}

bool ParseValue(const std::string& text, size_t at, float* value) {
  uint32_t bits = 0;
  for (size_t i = at; i < at + kValueDigits; ++i) {
    const char* digit = std::strchr(kDigits, text[i]);
    if (digit == nullptr || *digit == '\0') return false;
    bits = (bits << 4) | uint32_t(digit - kDigits);
  }
  std::memcpy(value, &bits, sizeof bits);
  return true;
}

// The covariance a feature is made with, which a read feature has without an entry: a
// project read without the entries writes none again.
bool HoldsDefault(const FeaturePoint2D& feature) {
  static const float kDefault[3] = {1.0f, 0.0f, 1.0f};
  return std::memcmp(feature.GetCoVariance(), kDefault, sizeof kDefault) == 0;
}

std::string Entries(const FeatureImage& image, const FeatureImage* before_image) {
  std::string text;
  for (const SharedPtr<FeaturePoint2D>& feature : image.GetFPoints2D()) {
    if (!feature) continue;
    if (!feature->TestFlags(FP2D_FLAG_COVARIANCE) || HoldsDefault(*feature)) {
      text += '.';
      continue;
    }
    const FeaturePoint2D* before = StoredPredecessor(*feature, before_image);
    if (before != nullptr && before->TestFlags(FP2D_FLAG_COVARIANCE) &&
        SameCovariance(*feature, *before)) {
      text += '=';
      continue;
    }
    for (int i = 0; i < 3; ++i) AppendValue(text, feature->GetCoVariance()[i]);
  }
  return text;
}

// A weight the adjustments may use: finite and positive definite, and so is its inverse,
// both in single precision (computed as FeaturePoint2D::SetCoVariance computes it). A
// determinant that overflows would make the inverse exactly 0: no weight at all.
bool IsCovariance(const float c[3]) {
  if (!(std::isfinite(c[0]) && std::isfinite(c[1]) && std::isfinite(c[2]))) return false;
  if (!(c[0] > 0.0f && c[2] > 0.0f)) return false;
  const float d = c[0] * c[2] - c[1] * c[1];
  if (!(d > 0.0f && std::isfinite(d))) return false;
  const float inverse[3] = {c[2] / d, -c[1] / d, c[0] / d};
  const float inverse_d = inverse[0] * inverse[2] - inverse[1] * inverse[1];
  return std::isfinite(inverse[1]) && std::isfinite(inverse[0]) && std::isfinite(inverse[2]) &&
         inverse[0] > 0.0f && inverse[2] > 0.0f && inverse_d > 0.0f && std::isfinite(inverse_d);
}

// One feature's entry: "=" takes its predecessor's covariance.
struct Entry {
  FeaturePoint2D* feature;
  bool repeat;
  float c[3];
};

// Parses one image's entries for its features; false when the text does not fit them (a
// text of another length, a "=" without a predecessor with a covariance, no hexadecimal
// number): the whole text is refused, as a misfit may have shifted every later entry.
bool Parse(const std::string& text, const FeatureImage& image, std::vector<Entry>* entries) {
  size_t at = 0;
  for (const SharedPtr<FeaturePoint2D>& feature : image.GetFPoints2D()) {
    if (!feature) continue;
    if (at >= text.size()) return false;
    if (text[at] == '.') {
      ++at;
      continue;
    }
    if (text[at] == '=') {
      const FeaturePoint2D* before = Predecessor(*feature);
      if (before == nullptr || !before->TestFlags(FP2D_FLAG_COVARIANCE)) return false;
      entries->push_back({feature.Get(), true, {}});
      ++at;
      continue;
    }
    Entry entry{feature.Get(), false, {}};
    if (at + kEntryDigits > text.size()) return false;
    for (int i = 0; i < 3; ++i) {
      if (!ParseValue(text, at + size_t(i) * kValueDigits, &entry.c[i])) return false;
    }
    entries->push_back(entry);
    at += kEntryDigits;
  }
  return at == text.size();
}

}  // namespace

void WriteFeatureCovariances(DataBaseOut& out, const std::vector<const FeatureImage*>& images) {
  std::vector<std::string> texts;
  bool any = false;
  const FeatureImage* before = nullptr;
  for (const FeatureImage* image : images) {
    texts.push_back(Entries(*image, before));
    before = image;
    any = any || texts.back().find_first_not_of('.') != std::string::npos;
  }
  if (!any) return;
  out.BeginObject(PF_KEY_FP2D_COV);
  for (const std::string& text : texts) out.WriteString(PF_KEY_IMG, text.c_str());
  out.EndObject();
}

std::vector<std::string> ReadFeatureCovariances(DataBaseIn& in) {
  // Far more than any frame's features need, and bounded for a damaged file.
  return ReadObjectTexts(in, PF_KEY_IMG, size_t{1} << 26);
}

int ApplyFeatureCovariances(const std::vector<std::string>& texts,
                            const std::vector<SharedPtr<FeatureImage>>& images) {
  const size_t written = size_t(
      std::count_if(images.begin(), images.end(), [](const auto& image) { return bool(image); }));
  if (texts.empty()) return 0;
  if (texts.size() != written) {
    // Which text belongs to which frame is not known.
    Notify(2,
           "CameraTrackingManager::PostProcessDataBaseIn: \"FP2DCov\": %zu feature weight "
           "entries for %zu frames refused; every feature keeps the default weight",
           texts.size(), written);
    return 0;
  }
  int set = 0;
  size_t k = 0;
  std::vector<Entry> entries;
  for (const SharedPtr<FeatureImage>& image : images) {
    if (!image) continue;
    entries.clear();
    if (!Parse(texts[k++], *image, &entries)) {
      Notify(2,
             "CameraTrackingManager::PostProcessDataBaseIn: \"FP2DCov\": frame %d: the feature "
             "weights do not fit its features; refused, they keep the default weight",
             image->GetImageIndex());
      continue;
    }
    int refused = 0;
    for (const Entry& entry : entries) {
      // A repeat takes what its predecessor holds by now: a refused one's default.
      const float* c = entry.repeat ? Predecessor(*entry.feature)->GetCoVariance() : entry.c;
      if (!entry.repeat && !IsCovariance(c)) {
        ++refused;
        continue;
      }
      entry.feature->SetCoVariance(c[0], c[1], c[2]);
      ++set;
    }
    if (refused > 0) {
      Notify(2,
             "CameraTrackingManager::PostProcessDataBaseIn: \"FP2DCov\": frame %d: %d feature "
             "weights refused, not finite and positive definite; those features keep the "
             "default weight",
             image->GetImageIndex(), refused);
    }
  }
  return set;
}
