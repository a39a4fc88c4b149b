#include "testing/damaged_frame.h"

#include <algorithm>
#include <random>

namespace synthetic {

namespace {

constexpr struct {
  Damage damage;
  const char* name;
} kNames[] = {{Damage::kBlack, "black"},
              {Damage::kNoise, "noise"},
              {Damage::kForeign, "foreign"},
              {Damage::kDim, "dim"},
              {Damage::kFlash, "flash"}};

}  // namespace

std::optional<Damage> DamageNamed(const std::string& name) {
  for (const auto& entry : kNames) {
    if (name == entry.name) return entry.damage;
  }
  return std::nullopt;
}

const char* DamageName(Damage damage) {
  for (const auto& entry : kNames) {
    if (damage == entry.damage) return entry.name;
  }
  return "";
}

Image DamagedFrame(const Sequence& sequence, int frame, Damage damage) {
  if (damage == Damage::kForeign) {
    // Another shot of the same kind and size: another scene, seen from its own path.
    SequenceOptions other = sequence.Options();
    other.seed += 1000;
    return Sequence(other).Render(frame);
  }
  Image image =
      damage == Damage::kDim || damage == Damage::kFlash ? sequence.Render(frame) : Image{};
  if (damage == Damage::kBlack || damage == Damage::kNoise) {
    image.width = sequence.Width();
    image.height = sequence.Height();
    image.pixels.assign(size_t(image.width) * size_t(image.height), 0);
  }
  if (damage == Damage::kNoise) {
    std::mt19937 rng(sequence.Options().seed * 7919u + uint32_t(frame));
    std::uniform_int_distribution<int> value(0, 255);
    for (uint8_t& pixel : image.pixels) pixel = uint8_t(value(rng));
  } else if (damage == Damage::kDim) {
    // A dip of a tenth of the light, as a flicker gives: the tracker still follows it.
    for (uint8_t& pixel : image.pixels) pixel = uint8_t(pixel * 9 / 10);
  } else if (damage == Damage::kFlash) {
    // The left third overexposed, fading into the untouched rest.
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) {
        const double t = std::clamp(1.5 - 3.0 * x / image.width, 0.0, 1.0);
        uint8_t& pixel = image.pixels[size_t(y) * size_t(image.width) + size_t(x)];
        pixel = uint8_t(std::min(255.0, pixel * (1.0 + 0.6 * t) + 70.0 * t));
      }
    }
  }
  return image;
}

}  // namespace synthetic
