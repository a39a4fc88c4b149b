#include "export/writer_support.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <memory>

#include "foundation/camera/perspective_camera.h"
#include "image/image_file_io.h"
#include "platform/replace_file.h"

namespace {

std::time_t fixed_moment = 0;

}  // namespace

std::time_t CreationTime() {
  return fixed_moment != 0 ? fixed_moment : std::time(nullptr);
}

void SetCreationTimeForTest(std::time_t moment) {
  fixed_moment = moment;
}

double FrameRateFromSingle(float rate) {
  // The shortest decimal text that reads back as the same float, read as a double.
  char text[64];
  const std::to_chars_result written = std::to_chars(text, text + sizeof text, rate);
  double value = rate;
  if (written.ec == std::errc()) std::from_chars(text, written.ptr, value);
  return value;
}

double NearestByWholeTurns(double angle, double to) {
  // An angle already within half a turn comes back as it is, to the last bit.
  return angle - 360.0 * std::nearbyint((angle - to) / 360.0);
}

vm::Vector3 NearestEquivalentAngles(const vm::Vector3& angles, const vm::Vector3& to, int middle) {
  double a[3] = {angles.x, angles.y, angles.z};
  const double t[3] = {to.x, to.y, to.z};
  double b[3];
  for (int i = 0; i < 3; ++i) b[i] = i == middle ? 180.0 - a[i] : a[i] + 180.0;
  double da = 0.0, db = 0.0;
  for (int i = 0; i < 3; ++i) {
    a[i] = NearestByWholeTurns(a[i], t[i]);
    b[i] = NearestByWholeTurns(b[i], t[i]);
    da += (a[i] - t[i]) * (a[i] - t[i]);
    db += (b[i] - t[i]) * (b[i] - t[i]);
  }
  const double* best = db < da ? b : a;
  return {best[0], best[1], best[2]};
}

namespace {

constexpr double kRadians = 0.017453292519943295;
// |cos b| below this puts a key on the singular point.
constexpr double kSingularCosine = 1e-7;

bool OnSingularPoint(const vm::Vector3& angles) {
  return std::fabs(std::cos(angles.y * kRadians)) < kSingularCosine;
}

// +1 where b is a quarter turn (a - c fixed, a + c free), -1 at minus a quarter turn.
double FreeSign(const vm::Vector3& angles) {
  return std::sin(angles.y * kRadians) > 0.0 ? 1.0 : -1.0;
}

// The free combination of the outer angles, a + sign c; moving along the free angle by k
// (a + k, c + sign k) changes it by 2k and keeps the rotation of a key on the singular point.
double FreeAngle(const vm::Vector3& angles, double sign) {
  return angles.x + sign * angles.z;
}

vm::Vector3 AlongFreeAngle(const vm::Vector3& angles, double k, double sign) {
  return {angles.x + k, angles.y, angles.z + sign * k};
}

}  // namespace

std::vector<vm::Vector3> ShortTurnKeys(const std::vector<vm::Vector3>& angles) {
  std::vector<vm::Vector3> keys;
  keys.reserve(angles.size());
  for (const vm::Vector3& a : angles) {
    if (keys.empty()) {
      keys.push_back(a);
      continue;
    }
    const vm::Vector3& before = keys.back();
    vm::Vector3 key = NearestEquivalentAngles(a, before, 1);
    if (OnSingularPoint(key)) {
      // The fixed combination within half a turn of the key before's, then the free one
      // the key before's: each outer angle takes half of the turn.
      const double sign = FreeSign(key);
      const double fixed = (key.x - sign * key.z) - (before.x - sign * before.z);
      key.z += sign * (fixed - NearestByWholeTurns(fixed, 0.0));
      key = AlongFreeAngle(key, 0.5 * (FreeAngle(before, sign) - FreeAngle(key, sign)), sign);
    }
    keys.push_back(key);
  }
  // A run of keys on the singular point followed by a key that is not: the step in the free
  // angle to that key shared out over the run (all of it when nothing comes before the run).
  for (size_t begin = 0; begin < keys.size();) {
    if (!OnSingularPoint(keys[begin])) {
      ++begin;
      continue;
    }
    size_t end = begin;
    while (end < keys.size() && OnSingularPoint(keys[end])) ++end;
    if (end < keys.size()) {
      const double sign = FreeSign(keys[end - 1]);
      const double step = FreeAngle(keys[end], sign) - FreeAngle(keys[end - 1], sign);
      const double parts = double(end - begin + 1);
      for (size_t k = begin; k < end; ++k) {
        const double share = begin == 0 ? 1.0 : double(k - begin + 1) / parts;
        keys[k] = AlongFreeAngle(keys[k], 0.5 * share * step, FreeSign(keys[k]));
      }
    }
    begin = end;
  }
  return keys;
}

Quaternion RotationQuaternion(const Matrix3x3& m) {
  // Divided by the largest of the four components, which is at least a half: no angle
  // loses precision.
  const double trace = m[0][0] + m[1][1] + m[2][2];
  Quaternion q;
  if (trace >= m[0][0] && trace >= m[1][1] && trace >= m[2][2]) {
    const double s = 2.0 * std::sqrt(std::max(0.0, 1.0 + trace));
    q = {0.25 * s, (m[2][1] - m[1][2]) / s, (m[0][2] - m[2][0]) / s, (m[1][0] - m[0][1]) / s};
  } else if (m[0][0] >= m[1][1] && m[0][0] >= m[2][2]) {
    const double s = 2.0 * std::sqrt(std::max(0.0, 1.0 + m[0][0] - m[1][1] - m[2][2]));
    q = {(m[2][1] - m[1][2]) / s, 0.25 * s, (m[0][1] + m[1][0]) / s, (m[0][2] + m[2][0]) / s};
  } else if (m[1][1] >= m[2][2]) {
    const double s = 2.0 * std::sqrt(std::max(0.0, 1.0 + m[1][1] - m[0][0] - m[2][2]));
    q = {(m[0][2] - m[2][0]) / s, (m[0][1] + m[1][0]) / s, 0.25 * s, (m[1][2] + m[2][1]) / s};
  } else {
    const double s = 2.0 * std::sqrt(std::max(0.0, 1.0 + m[2][2] - m[0][0] - m[1][1]));
    q = {(m[1][0] - m[0][1]) / s, (m[0][2] + m[2][0]) / s, (m[1][2] + m[2][1]) / s, 0.25 * s};
  }
  const double norm = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
  // A degenerate matrix (a camera without a pose) keys no turn rather than "nan".
  if (!(norm > 0.0 && std::isfinite(norm))) return {1.0, 0.0, 0.0, 0.0};
  const double sign = q.w < 0.0 ? -1.0 : 1.0;
  return {sign * q.w / norm, sign * q.x / norm, sign * q.y / norm, sign * q.z / norm};
}

Quaternion SameHemisphereKeys::Next(const Quaternion& q) {
  const double dot = q.w * previous_.w + q.x * previous_.x + q.y * previous_.y + q.z * previous_.z;
  previous_ = started_ && dot < 0.0 ? Quaternion{-q.w, -q.x, -q.y, -q.z} : q;
  started_ = true;
  return previous_;
}

double HorizontalFieldOfViewDegrees(const PerspectiveCamera& camera) {
  const uint32_t width = camera.GetWidth();
  return 114.59155902616465 *
         std::atan(camera.GetPixelSizeX() * double(width) / (2.0 * camera.GetFocalLength()));
}

int32_t WriteImageFile(const std::string& path, int32_t format, const uint32_t* pixels,
                       size_t stride, int32_t width, int32_t height) {
  platform::PendingFile file;
  if (!file.Create(path)) return -1;
  // The context holds a large buffer: off the (export thread's) stack.
  const auto context = std::make_unique<ImageFileIO::ImageFileContext>();
  int32_t result =
      ImageFileIO::OpenWrite(context.get(), file.path().c_str(), format, width, height, 24);
  for (int32_t y = 0; result == 0 && y < height; ++y)
    result = ImageFileIO::WriteRow(pixels + static_cast<size_t>(y) * stride, context.get());
  const int32_t closed = ImageFileIO::Close(context.get());
  if (result == 0) result = closed;
  if (result == 0 && !file.Commit()) result = -1;
  return result;
}
