// MemoAtAngles: the value a pure function of a camera's three angles gave for the angles
// this thread asked for last. A model's adjustment evaluates every feature of one camera
// in turn, and the rotation with its derivatives costs the angles' sines and cosines and
// a few 3x3 products for each. The angles are compared bit for bit (so -0 and +0 differ),
// so the value is the one make would give anew. Each call site keeps its own value per
// thread: no lock, and threads never share one.
#pragma once

#include <array>
#include <cstring>
#include <optional>

template <class T, class Make>
const T& MemoAtAngles(double pan, double tilt, double roll, Make&& make) {
  struct Cached {
    std::array<double, 3> angles;
    T value;
  };
  thread_local std::optional<Cached> cached;
  const std::array<double, 3> angles = {pan, tilt, roll};
  if (!cached || std::memcmp(cached->angles.data(), angles.data(), sizeof(angles)) != 0) {
    cached.emplace(Cached{angles, make()});
  }
  return cached->value;
}
