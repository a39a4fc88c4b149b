#include "export/writers/save_cam_path_houdini.h"

#include <cmath>
#include <fstream>
#include <vector>

#include "export/writer_support.h"

namespace {

// An angle in degrees turned by 180 degrees, in (-180, 180].
double Turned(double degrees) {
  const double a = degrees + 180.0;
  return a - 360.0 * std::ceil((a - 180.0) / 360.0);
}

void WriteTrack(std::ofstream& out, const char* name, const std::vector<double>& values) {
  out << "     {\n";
  out << "          name = " << name << '\n';
  out << "          lefttype = hold\n";
  out << "          righttype = hold\n";
  out << "          data = ";
  for (double v : values) out << v << ' ';
  out << '\n';
  out << "     }\n";
  out << '\n';
}

}  // namespace

bool SaveCamPathHoudini::Export(const CameraList& cameras, const PointList& /*points*/) {
  std::ofstream out;
  if (!StartExport("SaveCamPathHoudini", cameras, out)) return false;

  std::vector<double> tracks[6];
  // The clip turns its channels as Ry Rx Rz, less half a turn each: Rx, Ry and Rz are the
  // keyed tilt, pan and roll turned by half a turn, the first sample's in (-180, 180] and
  // every later one moved by the same whole turns.
  const std::vector<vm::Vector3> angles = ShortTurnAngles(cameras);
  const vm::Vector3& a0 = angles.front();
  const auto offset = [](double first) {
    return 180.0 * std::round((Turned(first) - first) / 180.0);
  };
  const double turn[3] = {offset(a0.y), offset(a0.x), offset(a0.z)};
  for (size_t k = 0; k < cameras.size(); ++k) {
    const vm::Vector3& c = cameras[k]->GetC();
    const vm::Vector3& a = angles[k];
    const double values[6] = {c.x, c.y, c.z, a.y + turn[0], a.x + turn[1], a.z + turn[2]};
    for (int i = 0; i < 6; ++i) tracks[i].push_back(values[i]);
  }
  const FeatureImage& first = *cameras.front();
  const long long samples =
      static_cast<long long>(cameras.back()->GetImageIndex()) - first.GetImageIndex() + 1;
  // The clip holds one lens: the solved path's, not a placeholder frame's initial guess.
  const FeatureImage& lens = LensCamera(cameras);
  const double fov =
      32.0 * lens.GetFocalLength() / (double(lens.GetWidth()) * lens.GetPixelSizeX());
  const std::vector<double> fov_track(samples > 0 ? size_t(samples) : 0, fov);

  out << "{\n";
  out << "     rate = " << GetFramesPerSecond() << '\n';
  // The clip starts at the first camera's frame, so a part of the shot keeps its frames.
  out << "     start = " << first.GetImageIndex() << '\n';
  out << "     tracklength = " << cameras.size() << '\n';
  out << "     tracks = 7\n";
  const char* names[6] = {"Px", "Py", "Pz", "Rx", "Ry", "Rz"};
  for (int k = 0; k < 6; ++k) WriteTrack(out, names[k], tracks[k]);
  WriteTrack(out, "FOV", fov_track);
  out << "     quaternions = xyz 1\n";
  out << "     3 4 5\n";
  out << "}\n";
  return FinishExport("SaveCamPathHoudini", out);
}
