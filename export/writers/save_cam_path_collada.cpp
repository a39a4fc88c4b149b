#include "export/writers/save_cam_path_collada.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <memory>
#include <utility>
#include <vector>

#include "export/writer_support.h"
#include "export/writers/save_cam_path_collada_objects.h"
#include "foundation/camera/camera_geometry.h"
#include "foundation/numeric/fixed_matrix.h"
#include "foundation/runtime/notify.h"
#include "foundation/runtime/product_info.h"
#include "scene/objects/nhs_object_scene.h"

namespace {

constexpr double kDegrees = 57.29577951308232;

// The camera node sits in a frame node whose rotate elements come first and are static:
// a turn by -90 degrees about X, whose Z is the document's up, and, where the path needs
// it, a further Rz(phi) Ry(theta). Importers disagree on how to compose animated rotate
// elements: some follow the node's element order, Blender's takes the three channels as
// one XYZ Euler (Rz Ry Rx) whatever the order. Written as that decomposition and in the
// node order Z, Y, X, both readings give the same camera. Interpolated channels stray
// from the shortest turn between keys most where the middle angle (Y) nears a quarter
// turn, which is where the camera's image right nears the frame's Z axis: with Z up, a
// roll through +-90 degrees. The frame is therefore chosen per export from the path's keys.
constexpr double kFrameTurn = -90.0;  // degrees about X, the frame node's first rotate
constexpr double kRadians = 0.017453292519943295;

// The frame node's further turn Rz(phi) Ry(theta), whole degrees; (0, 0) keeps Z up.
struct FrameTurn {
  int phi = 0, theta = 0;
  bool IsUp() const { return phi == 0 && theta == 0; }
};

// Rz(phi) Ry(theta).
Matrix3x3 FrameMatrix(const FrameTurn& frame) {
  Matrix3x3 z, y, m;
  z.SetRotation({0, 0, 1}, frame.phi * kRadians);
  y.SetRotation({0, 1, 0}, frame.theta * kRadians);
  m.Multiply(z, y);
  return m;
}

// The camera's rotation seen from the frame node with Z up: Rx(90) Ry(-pan) Rx(tilt)
// Rz(-roll), the document's Ry(-pan) Rx(tilt) Rz(-roll) turned into that frame.
Matrix3x3 TurnInUpFrame(const vm::Vector3& pan_tilt_roll) {
  const double p = -pan_tilt_roll.x / kDegrees, t = pan_tilt_roll.y / kDegrees,
               r = -pan_tilt_roll.z / kDegrees;
  const double cp = std::cos(p), sp = std::sin(p), ct = std::cos(t), st = std::sin(t);
  const double cr = std::cos(r), sr = std::sin(r);
  // The document's Ry(p) Rx(t) Rz(r), row-major.
  const double d[3][3] = {{cp * cr + sp * st * sr, -cp * sr + sp * st * cr, sp * ct},
                          {ct * sr, ct * cr, -st},
                          {-sp * cr + cp * st * sr, sp * sr + cp * st * cr, cp * ct}};
  // Rx(90) d: rows d0, -d2, d1.
  Matrix3x3 m;
  for (int j = 0; j < 3; ++j) {
    m[0][j] = d[0][j];
    m[1][j] = -d[2][j];
    m[2][j] = d[1][j];
  }
  return m;
}

// The angles (degrees) about X, Y and Z of m = Rz(z) Ry(y) Rx(x).
vm::Vector3 XyzEuler(const Matrix3x3& m) {
  vm::Vector3 a;
  const double cy = std::hypot(m[0][0], m[1][0]);
  a.y = std::atan2(-m[2][0], cy);
  if (cy > 1e-12) {
    a.x = std::atan2(m[2][1], m[2][2]);
    a.z = std::atan2(m[1][0], m[0][0]);
  } else {  // the image right along the frame's Z axis: only x - z (or x + z) is defined
    a.x = 0.0;
    a.z = std::atan2(-m[0][1], m[1][1]);
  }
  return {a.x * kDegrees, a.y * kDegrees, a.z * kDegrees};
}

// The camera node's rotation keys in a frame: the XYZ angles of each turn (seen from the
// frame with Z up) seen from the frame, keyed by ShortTurnKeys.
std::vector<vm::Vector3> KeysInFrame(const std::vector<Matrix3x3>& turns, const FrameTurn& frame) {
  const Matrix3x3 f = FrameMatrix(frame);
  std::vector<vm::Vector3> angles;
  angles.reserve(turns.size());
  for (const Matrix3x3& turn : turns) {
    // With Z up the turn as it is, its zeros' signs too.
    Matrix3x3 m = turn;
    if (!frame.IsUp()) m.MultiplyAtB(f, turn);
    angles.push_back(XyzEuler(m));
  }
  return ShortTurnKeys(angles);
}

Quaternion XyzQuaternion(const vm::Vector3& degrees) {
  Matrix3x3 m;
  m.SetRotationXYZ(degrees.x * kRadians, degrees.y * kRadians, degrees.z * kRadians);
  return RotationQuaternion(m);
}

// How far (degrees) the camera strays, halfway between neighbouring keys, from the
// shortest turn between them when a reader interpolates each channel linearly: the largest
// over the path and the sum.
struct Stray {
  double largest = 0.0, total = 0.0;
  // Less at most, or as much and less in sum: a strict order, so a walk never cycles.
  bool LessThan(const Stray& other) const {
    return largest < other.largest || (largest == other.largest && total < other.total);
  }
};

Stray HalfwayStray(const std::vector<vm::Vector3>& keys) {
  Stray stray;
  if (keys.empty()) return stray;
  Quaternion before = XyzQuaternion(keys.front());
  for (size_t k = 1; k < keys.size(); ++k) {
    const Quaternion after = XyzQuaternion(keys[k]);
    const vm::Vector3& a = keys[k - 1];
    const vm::Vector3& b = keys[k];
    const Quaternion q = XyzQuaternion({(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2});
    // The shortest turn's midpoint is the normalised sum of the keys in one hemisphere.
    const double sign =
        before.w * after.w + before.x * after.x + before.y * after.y + before.z * after.z < 0.0
            ? -1.0
            : 1.0;
    const Quaternion h = {before.w + sign * after.w, before.x + sign * after.x,
                          before.y + sign * after.y, before.z + sign * after.z};
    // The turn from h to q: its angle from the parts of conj(h) q, stable near 0.
    const double w = h.w * q.w + h.x * q.x + h.y * q.y + h.z * q.z;
    const double x = h.w * q.x - h.x * q.w - h.y * q.z + h.z * q.y;
    const double y = h.w * q.y + h.x * q.z - h.y * q.w - h.z * q.x;
    const double z = h.w * q.z - h.x * q.y + h.y * q.x - h.z * q.w;
    const double angle =
        2.0 * std::atan2(std::sqrt(x * x + y * y + z * z), std::fabs(w)) * kDegrees;
    stray.largest = std::max(stray.largest, angle);
    stray.total += angle;
    before = after;
  }
  return stray;
}

// Another frame replaces Z up only when its channels stray less by more than this.
constexpr double kStrayGain = 0.005;  // degrees

// The frame for a path of turns (seen from the frame with Z up): Z up unless another
// frame's channels stray less by more than kStrayGain, halfway between the keys where they
// stray most. The search: directions of the frame's Z 15 degrees apart over a half sphere
// (Z and -Z give the same channels but for their signs), then from the best three a walk
// in steps of 8, 4, 2 and 1 degrees.
FrameTurn ChooseFrame(const std::vector<Matrix3x3>& turns) {
  const FrameTurn up;
  const Stray up_stray = HalfwayStray(KeysInFrame(turns, up));
  if (up_stray.largest <= kStrayGain) return up;
  struct Candidate {
    FrameTurn frame;
    Stray stray;
  };
  const auto candidate = [&turns](int phi, int theta) {
    const FrameTurn frame{phi, theta};
    return Candidate{frame, HalfwayStray(KeysInFrame(turns, frame))};
  };
  std::vector<Candidate> grid;
  for (int theta = 15; theta <= 90; theta += 15) {
    const int count = int(std::lround(24.0 * std::sin(theta * kRadians)));
    for (int k = 0; k < count; ++k)
      grid.push_back(candidate(int(std::lround(360.0 * k / count)), theta));
  }
  std::sort(grid.begin(), grid.end(),
            [](const Candidate& a, const Candidate& b) { return a.stray.LessThan(b.stray); });
  Candidate best{up, up_stray};
  for (size_t start = 0; start < std::min<size_t>(3, grid.size()); ++start) {
    Candidate at = grid[start];
    // Each move lowers the stray; the bound only keeps a flat stretch from taking long.
    int moves = 0;
    for (int step = 8; step >= 1 && moves < 100;) {
      // Steps in phi as long on the sphere as those in theta, where theta allows.
      const double across = std::max(std::fabs(std::sin(at.frame.theta * kRadians)), step / 90.0);
      const int phi_step = std::min(180, std::max(1, int(std::lround(step / across))));
      bool moved = false;
      for (const auto& [dphi, dtheta] : {std::pair{phi_step, 0}, std::pair{-phi_step, 0},
                                         std::pair{0, step}, std::pair{0, -step}}) {
        const Candidate next = candidate(at.frame.phi + dphi, at.frame.theta + dtheta);
        if (next.stray.LessThan(at.stray)) {
          at = next;
          moved = true;
          ++moves;
          break;
        }
      }
      if (!moved) step /= 2;
    }
    if (at.stray.LessThan(best.stray)) best = at;
  }
  if (!(best.stray.largest < up_stray.largest - kStrayGain)) return up;
  best.frame.phi = (best.frame.phi % 360 + 360) % 360;
  return best.frame;
}

// A centre of the tracking frame seen from the frame node with Z up: the document's
// (x, -y, -z) turned by 90 degrees about X.
vm::Vector3 UpFramePosition(const vm::Vector3& c) {
  return {c.x, c.z, -c.y};
}

// Full horizontal angle in degrees; 180 for a focal length of 0.
double FieldOfView(const FeatureImage& camera) {
  const double f = camera.GetFocalLength();
  if (f == 0.0) return 180.0;
  return 2.0 *
         std::atan(static_cast<double>(camera.GetWidth()) * camera.GetPixelSizeX() / (2.0 * f)) *
         kDegrees;
}

std::string Tabs(int n) {
  return std::string(size_t(n), '\t');
}

// One animation: a time source, an output source of `values` (stride = number of
// parameter names), LINEAR interpolation per value, the sampler and the channel.
void WriteAnimation(std::ostream& out, const std::string& id, const std::vector<float>& times,
                    const std::vector<double>& values, bool single_precision,
                    const std::vector<const char*>& params, const std::string& target) {
  const size_t n = times.size();
  const size_t stride = params.size();
  auto source_head = [&](const char* suffix, const char* array, size_t count) {
    out << Tabs(3) << "<source id=\"" << id << suffix << "\">\n";
    out << Tabs(4) << '<' << array << " count=\"" << count << "\" id=\"" << id << suffix
        << "-array\">";
  };
  auto source_tail = [&](const char* suffix, const char* type) {
    out << Tabs(4) << "<technique_common>\n";
    out << Tabs(5) << "<accessor count=\"" << n << "\" source=\"#" << id << suffix
        << "-array\" stride=\"" << stride << "\">\n";
    for (const char* name : params) {
      out << Tabs(6) << "<param type=\"" << type << '"';
      if (name != nullptr) out << " name=\"" << name << '"';
      out << "></param>\n";
    }
    out << Tabs(5) << "</accessor>\n";
    out << Tabs(4) << "</technique_common>\n";
    out << Tabs(3) << "</source>\n";
  };

  out << Tabs(2) << "<animation id=\"" << id << "\" name=\"" << id << "\">\n";

  out << Tabs(3) << "<source id=\"" << id << "-input\">\n";
  out << Tabs(4) << "<float_array count=\"" << n << "\" id=\"" << id << "-input-array\">";
  for (float t : times) out << t << ' ';
  out << "</float_array>\n";
  out << Tabs(4) << "<technique_common>\n";
  out << Tabs(5) << "<accessor count=\"" << n << "\" source=\"#" << id
      << "-input-array\" stride=\"1\">\n";
  out << Tabs(6) << "<param type=\"float\" name=\"TIME\"></param>\n";
  out << Tabs(5) << "</accessor>\n";
  out << Tabs(4) << "</technique_common>\n";
  out << Tabs(3) << "</source>\n";

  source_head("-output", "float_array", values.size());
  for (double v : values) {
    if (single_precision) {
      out << static_cast<float>(v) << ' ';
    } else {
      out << v << ' ';
    }
  }
  out << "</float_array>\n";
  source_tail("-output", "float");

  // Keys sit on every frame and carry no tangents: LINEAR keeps the keyed values, a
  // BEZIER curve without tangents is rejected by importers.
  source_head("-interpolation", "Name_array", values.size());
  for (size_t i = 0; i < values.size(); ++i) out << "LINEAR ";
  out << "</Name_array>\n";
  source_tail("-interpolation", "Name");

  out << Tabs(3) << "<sampler id=\"" << id << "-sampler\">\n";
  for (const char* input : {"INPUT", "OUTPUT", "INTERPOLATION"}) {
    std::string suffix = input;
    for (char& c : suffix) c = static_cast<char>(c - 'A' + 'a');
    out << Tabs(4) << "<input semantic=\"" << input << "\" source=\"#" << id << '-' << suffix
        << "\"/>\n";
  }
  out << Tabs(3) << "</sampler>\n";
  out << Tabs(3) << "<channel source=\"#" << id << "-sampler\" target=\"" << target << "\"/>\n";
  out << Tabs(2) << "</animation>\n";
}

}  // namespace

bool FormatIsoDateTime(std::string& text) {
  // The shared moment, so that a test can fix it like the other formats' stamps.
  const std::time_t now = CreationTime();
  std::tm local{};
  if (now == std::time_t(-1) || ::localtime_r(&now, &local) == nullptr) return false;
  char buffer[512];
  // Digits and separators only: no locale reaches this pattern.
  const size_t length = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &local);
  if (length == 0) return false;
  text.assign(buffer, length);
  return true;
}

void SaveCamPathCollada::WriteHeader(std::ostream& out) {
  std::string date = "not set";
  FormatIsoDateTime(date);
  out << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
  out << "<COLLADA version=\"1.4.0\" "
         "xmlns=\"http://www.collada.org/2005/11/COLLADASchema\">\n";
  out << "\t<asset>\n";
  out << "\t\t<contributor>\n";
  out << "\t\t\t<author>Collada 1.4.0 exporter for " << XmlEscape(ProductInfo::GetProductName())
      << " </author>\n";
  out << "\t\t\t<comments></comments>\n";
  out << "\t\t\t<copyright></copyright>\n";
  out << "\t\t</contributor>\n";
  out << "\t\t<created>" << date << "</created>\n";
  out << "\t\t<modified>" << date << "</modified>\n";
  out << "\t\t<unit meter=\"0.01\" name=\"centimeter\"/>\n";
  out << "\t\t<up_axis>Y_UP</up_axis>\n";
  out << "\t</asset>\n";
}

void SaveCamPathCollada::WriteLight(std::ostream& out, const std::string& name) {
  const std::string id = XmlEscape(name);
  out << "\t<library_lights>\n";
  out << "\t\t <light id=\"" << id << "\" name=\"" << id << "\">\n";
  out << "\t\t\t <technique_common>\n";
  out << "\t\t\t\t<point>\n";
  out << "\t\t\t\t\t<color>1.00000 1.00000 1.00000</color>\n";
  out << "\t\t\t\t\t<constant_attenuation>1.0</constant_attenuation>\n";
  out << "\t\t\t\t\t<linear_attenuation>0.0</linear_attenuation>\n";
  out << "\t\t\t\t\t<quadratic_attenuation>1.0</quadratic_attenuation>\n";
  out << "\t\t\t\t</point>\n";
  out << "\t\t\t</technique_common>\n";
  out << "\t\t</light>\n";
  out << "\t</library_lights>\n";
}

bool SaveCamPathCollada::Export(const CameraList& cameras, const PointList& points) {
  image_counter_ = 0;
  textures_written_ = true;
  object_ids_.clear();
  std::ofstream out;
  if (!StartExport("SaveCamPathCollada", cameras, out)) return false;
  // A private copy of the user's objects, each a polygon mesh; it dies with this call.
  std::unique_ptr<NHSObject_Scene> objects;
  if (GetSceneObjects() != nullptr) {
    objects = std::make_unique<NHSObject_Scene>();
    CopyExportableObjects(objects.get(), *GetSceneObjects());
  }
  const std::string scene = XmlEscape(ProductInfo::GetMakerName() + "Scene");
  if (objects) {
    // The objects' ids must not meet any other id of the document.
    std::set<std::string> taken = {"Camera-instance", "Spot",   scene,        scene + "Node",
                                   "PointCloudNode",  "Camera", "CameraFrame"};
    for (const char* animation : {"Camera-rotateX", "Camera-rotateY", "Camera-rotateZ",
                                  "Camera-translate", "Camera-xfov"}) {
      for (const char* suffix : {"", "-input", "-input-array", "-output", "-output-array",
                                 "-interpolation", "-interpolation-array", "-sampler"}) {
        taken.insert(std::string(animation) + suffix);
      }
    }
    for (size_t i = 0; i < points.size(); ++i) taken.insert("auto_" + std::to_string(i));
    AssignObjectIds(*objects, taken);
  }
  out << std::fixed << std::setprecision(6);
  WriteHeader(out);

  // "inf" or "nan" would make the document invalid: keep the keys' time base positive.
  double fps = GetFramesPerSecond();
  if (!(fps > 0.0 && std::isfinite(fps))) {
    Notify(2, "SaveCamPathCollada::Export: frame rate %g, keys written at 25 per second", fps);
    fps = 25.0;
  }
  const size_t n = cameras.size();
  std::vector<Matrix3x3> turns;
  std::vector<float> times;
  turns.reserve(n);
  times.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    turns.push_back(TurnInUpFrame(GetCameraAnglesInDegrees(*cameras[i])));
    // At the frame's own time, so a part of the shot keeps its place on the footage.
    times.push_back(static_cast<float>(double(cameras[i]->GetImageIndex()) / fps));
  }
  const FrameTurn frame = ChooseFrame(turns);
  const std::vector<vm::Vector3> rotations = KeysInFrame(turns, frame);
  const Matrix3x3 frame_matrix = FrameMatrix(frame);
  // A centre of the tracking frame seen from the frame node.
  const auto frame_position = [&frame, &frame_matrix](const vm::Vector3& centre) {
    const vm::Vector3 c = UpFramePosition(centre);
    if (frame.IsUp()) return c;
    const Matrix3x3& f = frame_matrix;
    return vm::Vector3{f[0][0] * c.x + f[1][0] * c.y + f[2][0] * c.z,
                       f[0][1] * c.x + f[1][1] * c.y + f[2][1] * c.z,
                       f[0][2] * c.x + f[1][2] * c.y + f[2][2] * c.z};
  };

  out << "\t<library_animations>\n";
  for (const char axis : {'X', 'Y', 'Z'}) {
    std::vector<double> angles;
    angles.reserve(n);
    for (const vm::Vector3& r : rotations)
      angles.push_back(axis == 'X' ? r.x : axis == 'Y' ? r.y : r.z);
    const std::string id = std::string("Camera-rotate") + axis;
    WriteAnimation(out, id, times, angles, true, {"ANGLE"},
                   std::string("Camera/rotate") + axis + ".ANGLE");
  }
  std::vector<double> centres;
  std::vector<double> fovs;
  centres.reserve(3 * n);
  fovs.reserve(n);
  for (const SharedPtr<FeatureImage>& camera : cameras) {
    const vm::Vector3 c = frame_position(camera->GetC());
    centres.insert(centres.end(), {c.x, c.y, c.z});
    fovs.push_back(FieldOfView(*camera));
  }
  WriteAnimation(out, "Camera-translate", times, centres, false, {"X", "Y", "Z"},
                 "Camera/translate");
  WriteAnimation(out, "Camera-xfov", times, fovs, false, {nullptr}, "Camera-instance/xfov");
  out << "\t</library_animations>\n";

  const FeatureImage& first = *cameras.front();
  double aspect = (double(first.GetWidth()) * first.GetPixelSizeX()) /
                  (double(first.GetHeight()) * first.GetPixelSizeY());
  if (!std::isfinite(aspect)) {
    Notify(2, "SaveCamPathCollada::Export: image without height, aspect ratio 1 written");
    aspect = 1.0;
  }
  out << "\t<library_cameras>\n";
  out << "\t\t<camera id=\"Camera-instance\" name=\"Camera-instance\">\n";
  out << "\t\t\t<optics>\n";
  out << "\t\t\t\t<technique_common>\n";
  out << "\t\t\t\t\t<perspective>\n";
  // Importers read this one angle and drop its keys: the solved path's lens, not a
  // placeholder frame's initial guess.
  out << "\t\t\t\t\t\t<xfov sid=\"xfov\">" << FieldOfView(LensCamera(cameras)) << "</xfov>\n";
  out << "\t\t\t\t\t\t<aspect_ratio>" << aspect << "</aspect_ratio>\n";
  out << "\t\t\t\t\t\t<znear>0.1</znear>\n";
  out << "\t\t\t\t\t\t<zfar>10000.0</zfar>\n";
  out << "\t\t\t\t\t</perspective>\n";
  out << "\t\t\t\t</technique_common>\n";
  out << "\t\t\t</optics>\n";
  out << "\t\t</camera>\n";
  out << "\t</library_cameras>\n";

  const bool with_materials = objects && HasTexturedMesh(*objects);
  if (with_materials) {
    out << "\t<library_images>\n";
    WriteImages(out, *objects);
    out << "\t</library_images>\n";
    out << "\t<library_effects>\n";
    WriteEffects(out, *objects);
    out << "\t</library_effects>\n";
    out << "\t<library_materials>\n";
    WriteMaterials(out, *objects);
    out << "\t</library_materials>\n";
  }

  WriteLight(out, "Spot");

  // An empty geometry library is invalid: written only when it holds a geometry.
  if (objects && HasPolyMesh(*objects)) {
    out << "\t<library_geometries>\n";
    WriteGeometries(out, *objects);
    out << "\t</library_geometries>\n";
  }

  out << "\t<library_visual_scenes>\n";
  out << "\t\t<visual_scene id=\"" << scene << "\" name=\"" << scene << "\">\n";
  out << "\t\t\t<node id=\"" << scene << "Node\" name=\"" << scene << "Node\" type=\"NODE\">\n";
  out << '\n';
  out << "\t\t\t\t<node id=\"PointCloudNode\" name=\"PointCloudNode\" type=\"NODE\">\n";
  out << "\t\t\t\t\t<translate>0 0 0</translate>\n";
  out << '\n';
  size_t i = 0;
  for (const vm::Vector3& p : points) {
    out << "\t\t\t\t\t<node id=\"auto_" << i << "\" name=\"auto_" << i << "\" type=\"NODE\">\n";
    out << "\t\t\t\t\t\t<translate>" << p.x << ' ' << -p.y << ' ' << -p.z << "</translate>\n";
    out << "\t\t\t\t\t</node>\n";
    out << '\n';
    ++i;
  }
  out << "\t\t\t\t</node>\n";
  const vm::Vector3 c = frame_position(first.GetC());
  const vm::Vector3& r = rotations.front();
  out << "\t\t\t\t<node id=\"CameraFrame\" name=\"CameraFrame\" type=\"NODE\">\n";
  out << "\t\t\t\t\t<rotate> 1 0 0 " << kFrameTurn << "</rotate>\n";
  if (!frame.IsUp()) {
    out << "\t\t\t\t\t<rotate> 0 0 1 " << double(frame.phi) << "</rotate>\n";
    out << "\t\t\t\t\t<rotate> 0 1 0 " << double(frame.theta) << "</rotate>\n";
  }
  out << "\t\t\t\t\t<node layer=\"L1\" id=\"Camera\" name=\"Camera\">\n";
  out << "\t\t\t\t\t\t<translate sid=\"translate\">" << c.x << ' ' << c.y << ' ' << c.z
      << "</translate>\n";
  out << "\t\t\t\t\t\t<rotate sid=\"rotateZ\"> 0 0 1 " << r.z << "</rotate>\n";
  out << "\t\t\t\t\t\t<rotate sid=\"rotateY\"> 0 1 0 " << r.y << "</rotate>\n";
  out << "\t\t\t\t\t\t<rotate sid=\"rotateX\"> 1 0 0 " << r.x << "</rotate>\n";
  out << "\t\t\t\t\t\t<scale sid=\"scale\"> 1.00000 1.00000 1.00000 </scale>\n";
  out << "\t\t\t\t\t\t<instance_camera url=\"#Camera-instance\" />\n";
  out << "\t\t\t\t\t</node>\n";
  out << "\t\t\t\t</node>\n";
  if (objects) WriteMeshNodes(out, *objects, with_materials);
  out << "\t\t\t</node>\n";
  out << "\t\t</visual_scene>\n";
  out << "\t</library_visual_scenes>\n";
  out << "\t<scene>\n";
  out << "\t\t<instance_visual_scene url=\"#" << scene << "\"/>\n";
  out << "\t</scene>\n";
  out << "</COLLADA>\n";

  if (!FinishExport("SaveCamPathCollada", out)) return false;
  if (!textures_written_) {
    Notify(2, "SaveCamPathCollada::Export: \"%s\" refers to texture files that were not written",
           GetOutputPath().c_str());
    return false;
  }
  return true;
}
