// Frames of a rendered sequence spoiled as real footage spoils them, for the tests that a
// damaged but readable frame costs only itself: a black frame, one of pure noise, a frame
// of another shot (the same renderer with another scene), and two that stay trackable: a
// frame dimmed by a tenth and a partial flash (one side of the frame overexposed).
#pragma once

#include <optional>
#include <string>

#include "testing/synthetic_sequence.h"

namespace synthetic {

enum class Damage { kBlack, kNoise, kForeign, kDim, kFlash };

// The damage named by "black", "noise", "foreign", "dim" or "flash"; nothing for another
// name.
std::optional<Damage> DamageNamed(const std::string& name);
const char* DamageName(Damage damage);

// Frame `frame` of the sequence with the damage. Deterministic for the sequence's options.
Image DamagedFrame(const Sequence& sequence, int frame, Damage damage);

}  // namespace synthetic
