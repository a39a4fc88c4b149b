// Every camera-path writer against one reader of its format's stated conventions: each
// export of one solved path (forty frames with pan, tilt and roll all non-zero, written
// through the dispatcher as the window writes it) is read back, its axis, unit, rotation
// order and frame-numbering rules undone, and must give the text export's cameras. A row
// of the table is a writer (its export type code and file) and its reader, so readers
// kept elsewhere join as rows; a format that programs read in more than one way has a row
// per reading.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "export/file_io.h"
#include "export/writers/read_back_for_test.h"
#include "export/writers/save_cam_path_blender.h"
#include "export/writers/save_cam_path_carrara.h"
#include "export/writers/save_cam_path_collada.h"
#include "export/writers/save_cam_path_fbx.h"
#include "export/writers/save_cam_path_houdini.h"
#include "export/writers/save_cam_path_houdini_script.h"
#include "export/writers/save_cam_path_lwsc.h"
#include "export/writers/save_cam_path_maya.h"
#include "export/writers/save_cam_path_modo.h"
#include "export/writers/save_cam_path_text.h"
#include "export/writers/save_cam_path_truespace.h"
#include "export/writers/writer_fixture_for_test.h"
#include "testing/log_capture.h"
#include "tracking/job/camera_tracking_manager.h"

namespace {

using namespace kxtest::readback;

Solve ReadTextExport(const std::string& text) {
  Solve solve;
  const std::vector<std::string> lines = Lines(text);
  bool points = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (StartsWith(lines[i], "#timeindex ") && i + 1 < lines.size()) {
      const std::vector<double> v = Numbers(lines[i + 1], '\t');
      solve.cameras.push_back({std::stoi(lines[i].substr(11)),
                               {v[9], v[10], v[11]},
                               {v[6], v[7], v[8]},
                               {v[3], v[4], v[5]},
                               v[13],
                               v[12]});
    } else if (lines[i] == "# x\t\ty\t\tz") {
      points = true;
    } else if (points && !lines[i].empty()) {
      const std::vector<double> v = Numbers(lines[i], '\t');
      solve.points.push_back({v[0], v[1], v[2]});
    }
  }
  return solve;
}

// Rows [H'x, -V'x, -Ax] ...: the pose with the y and viewing axes reversed.
Solve ReadMaxScript(const std::string& text) {
  Solve solve;
  const std::vector<std::string> lines = Lines(text);
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.find(" c.rotation = (matrix3 [") != std::string::npos) {
      const size_t matrix = line.find("(matrix3");
      const std::vector<double> r0 = Numbers(Between(line, "[", ']', matrix), ','),
                                r1 = Numbers(Between(line, "] [", ']', matrix), ','),
                                r2 = Numbers(
                                    Between(line, "] [", ']', line.find("] [", matrix) + 1), ','),
                                c = Numbers(Between(lines[i + 1], "position = [", ']'), ',');
      solve.cameras.push_back({std::stoi(line.substr(8)),
                               {c[0], c[1], c[2]},
                               {-r0[2], -r1[2], -r2[2]},
                               {-r0[1], -r1[1], -r2[1]}});
    } else if (line.find("centermarker:on pos:[") != std::string::npos) {
      const std::vector<double> v = Numbers(Between(line, "pos:[", ']'), ',');
      solve.points.push_back({v[0], v[1], v[2]});
    }
  }
  return solve;
}

// Curves keyed at image indices; the scene is turned about X, the camera (rotate order zxy,
// looking along -z with y up) has rotate X = tilt, Y = -pan, Z = -roll.
Solve ReadMayaAscii(const std::string& text) {
  std::vector<std::vector<double>> curves;
  Solve solve;
  for (const std::string& line : Lines(text)) {
    if (StartsWith(line, "\t setAttr -s ") && line.find(".ktv[") != std::string::npos) {
      curves.push_back(Numbers(Between(line, "]\" ", ';'), ' '));
    } else if (StartsWith(line, "\t setAttr \".t\" -type \"double3\" ")) {
      const std::vector<double> v = Numbers(Between(line, "double3\" ", ';'), ' ');
      solve.points.push_back(Turned(v[0], v[1], v[2]));
    }
  }
  if (curves.size() != 7) return {};
  for (size_t k = 0; 2 * k + 1 < curves[1].size(); ++k) {
    const auto value = [&](int curve) { return curves[size_t(curve)][2 * k + 1]; };
    Camera camera;
    camera.frame = int(curves[1][2 * k]);
    camera.c = Turned(value(1), value(2), value(3));
    AxesFromAngles(-value(5), value(4), -value(6), camera);
    solve.cameras.push_back(camera);
    solve.angles.push_back({value(4), value(5), value(6)});
  }
  solve.turn = [](const std::array<double, 3>& v) {
    return Euler("zxy", {{'x', v[0]}, {'y', v[1]}, {'z', v[2]}});
  };
  return solve;
}

// Centimetres in the turned frame; the interest point lies one millimetre along the viewing
// axis and the up-vector null one millimetre against the image-down axis.
Solve ReadDotXsi(const std::string& text) {
  const std::vector<std::string> lines = Lines(text);
  // The key lines (frame and three values) of the curve whose head contains `head`.
  const auto keys = [&](const char* head) {
    std::vector<std::vector<double>> found;
    size_t i = 0;
    while (i < lines.size() && lines[i].find(head) == std::string::npos) ++i;
    for (++i; i < lines.size() && lines[i].find('}') == std::string::npos; ++i) {
      const std::string line = lines[i].substr(lines[i].find_first_not_of(' '));
      if (line[0] == '"') continue;  // names
      const std::vector<double> v = Numbers(line, ',');
      if (v.size() == 4) found.push_back(v);
    }
    return found;
  };
  const auto position = keys("-POSITION-XYZ {"), interest = keys("-INTEREST-XYZ {"),
             up = keys("up_vector-TRANSLATION-XYZ {");
  Solve solve;
  for (size_t k = 0; k < position.size() && k < interest.size() && k < up.size(); ++k) {
    const auto& p = position[k];
    const auto& i = interest[k];
    const auto& u = up[k];
    solve.cameras.push_back({int(p[0]), Turned(10 * p[1], 10 * p[2], 10 * p[3]),
                             Turned(10 * (i[1] - p[1]), 10 * (i[2] - p[2]), 10 * (i[3] - p[3])),
                             Turned(10 * (p[1] - u[1]), 10 * (p[2] - u[2]), 10 * (p[3] - u[3]))});
  }
  for (size_t i = 0; i + 3 < lines.size(); ++i) {
    if (lines[i].find("SI_Transform SRT-auto_") == std::string::npos) continue;
    const std::vector<double> v = Numbers(lines[i + 3], ',');  // after scaling and rotation
    solve.points.push_back(Turned(10 * v[0], 10 * v[1], 10 * v[2]));
  }
  return solve;
}

// The frame a key time (seconds) lies on at `fps`; -1 for a time more than half a
// microsecond off every frame.
int FrameAt(double seconds, double fps) {
  const long frame = std::lround(seconds * fps);
  return std::fabs(seconds - double(frame) / fps) <= 5e-7 ? int(frame) : -1;
}

// Key times in 1/46186158000 s at 25 frames per second; translation (x, -y, -z); the
// camera model turns in its RotationOrder (0: X, Y, Z; 1: X, Z, Y) when its RotationActive
// is 1, else X, Y, Z, and looks along +X with +Y up, which Ry(-90) turns into a camera
// looking along -Z. Keys of its FieldOfView (the vertical angle, aperture mode 2) give the
// focal length over the film height (FilmHeight, inches).
Solve ReadFbx(const std::string& text) {
  const size_t model = text.find("\tModel: \"Model::Kalvex_Camera\", \"Camera\" {");
  // The order counts only while the rotation properties are active.
  const auto property = [&](const char* name) {
    const std::string key = std::string("\"") + name + "\", ";
    const size_t at = text.find(key, model);
    return text.substr(text.find("\"\",", at) + 3, 1);  // after the empty flags
  };
  const std::string order =
      property("RotationActive") == "1" && property("RotationOrder") == "1" ? "xzy" : "xyz";
  const size_t take = text.find("\t\tModel: \"Model::Kalvex_Camera\" {\n\t\t\tVersion: 1.1");
  const std::vector<std::string> lines = Lines(text.substr(take));
  std::vector<std::vector<std::pair<double, double>>> channels;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] != "\t\t\t\t\t\tKey: ") continue;
    std::vector<std::pair<double, double>> keys;
    for (++i; i < lines.size() && lines[i].find("Color:") == std::string::npos; ++i) {
      const std::vector<double> v = Numbers(lines[i].substr(0, lines[i].find(",L")), ',');
      keys.push_back({v[0], v[1]});
    }
    channels.push_back(keys);
  }
  if (channels.size() != 9) return {};  // T, R and the two scale keys of S
  std::map<double, double> focal;       // by key time
  const size_t lens = text.find("\t\t\tChannel: \"FieldOfView\" {", take);
  if (lens != std::string::npos) {
    const std::string film = "\"FilmHeight\", \"double\", \"\",";
    const double height = 25.4 * Numbers(Between(text, film, '\n', model), ' ').at(0);
    const std::vector<std::string> fov = Lines(text.substr(lens));
    for (size_t i = 1; i < fov.size() && fov[i] != "\t\t\t}"; ++i) {
      if (fov[i].find(",L") == std::string::npos) continue;
      const std::vector<double> v = Numbers(fov[i].substr(0, fov[i].find(",L")), ',');
      focal[v[0]] = height / (2 * std::tan(v[1] * kDegree / 2));
    }
  }
  Solve solve;
  for (size_t k = 0; k < channels[0].size(); ++k) {
    Camera camera;
    camera.frame = FrameAt(channels[0][k].first / 46186158000.0, 25.0);
    if (focal.count(channels[0][k].first) != 0) camera.focal = focal[channels[0][k].first];
    camera.c = Turned(channels[0][k].second, channels[1][k].second, channels[2][k].second);
    const Turn r = Euler(
        order,
        {{'x', channels[3][k].second}, {'y', channels[4][k].second}, {'z', channels[5][k].second}});
    AxesOfTurnedFrameCamera(r * Rotation('y', -90), camera);
    solve.cameras.push_back(camera);
    solve.angles.push_back({channels[3][k].second, channels[4][k].second, channels[5][k].second});
  }
  solve.turn = [order](const std::array<double, 3>& v) {
    return Euler(order, {{'x', v[0]}, {'y', v[1]}, {'z', v[2]}});
  };
  // The vertices as tracked: the mesh model is turned instead.
  const size_t at = text.find("Vertices: ") + 10;
  const std::vector<double> v = Numbers(text.substr(at, text.find("PolygonVertexIndex") - at), ',');
  for (size_t i = 0; i + 2 < v.size(); i += 3) solve.points.push_back({v[i], v[i + 1], v[i + 2]});
  return solve;
}

// LightWave and Carrara: positions (x, -y, z) and heading, pitch, bank = pan, -tilt,
// -roll: the tracking frame with y up in a left-handed world.
void AddHeadingPitchBank(int frame, const std::vector<double>& v, Solve& solve) {
  Camera camera;
  camera.frame = frame;
  camera.c = {v[0], -v[1], v[2]};
  AxesFromAngles(v[3], -v[4], -v[5], camera);
  solve.cameras.push_back(camera);
  solve.angles.push_back({v[3], v[4], v[5]});
  solve.turn = [](const std::array<double, 3>& h) {
    return Euler("zxy", {{'y', h[0]}, {'x', -h[1]}, {'z', -h[2]}});
  };
}

// Keys at image indices: a motion line "x y z h p b 1 1 1 " then a line starting with the
// frame.
Solve ReadLightWave(const std::string& text) {
  const std::vector<std::string> lines = Lines(text);
  Solve solve;
  size_t i = 0;
  while (i < lines.size() && lines[i] != "CameraMotion (unnamed)") ++i;
  const size_t count = i + 2 < lines.size() ? size_t(std::stoul(lines[i + 2])) : 0;
  for (size_t k = 0, at = i + 3; k < count && at + 1 < lines.size(); ++k, at += 2) {
    AddHeadingPitchBank(std::stoi(lines[at + 1]), Numbers(lines[at], ' '), solve);
  }
  return solve;
}

// "PKey frame,x,-y,z,pan,-tilt,-roll", keys at image indices.
Solve ReadCarrara(const std::string& text) {
  Solve solve;
  for (const std::string& line : Lines(text)) {
    const size_t at = line.find("PKey ");
    if (at == std::string::npos) continue;
    const std::vector<double> v = Numbers(line.substr(at + 5), ',');
    AddHeadingPitchBank(int(v[0]), {v.begin() + 1, v.end()}, solve);
  }
  return solve;
}

// "chkey -f frame -v value camera/channel": frames at image indices; the camera, below the
// scene null, in the tracking frame, looks along -Z with +Y up and turns in its rOrd; the
// focal length where keyed.
Solve ReadHoudiniScript(const std::string& text) {
  const std::string order = Between(text, "rOrd ( ", ' ');
  std::map<int, std::map<std::string, double>> keys;
  for (const std::string& line : Lines(text)) {
    if (!StartsWith(line, "chkey -f ")) continue;
    std::istringstream in(line.substr(9));
    in.imbue(std::locale::classic());
    int frame = 0;
    std::string flag, target;
    double value = 0.0;
    in >> frame >> flag >> value >> target;
    keys[frame][target.substr(target.rfind('/') + 1)] = value;
  }
  Solve solve;
  for (auto& [frame, key] : keys) {
    Camera camera;
    camera.frame = frame;
    camera.c = {key["tx"], key["ty"], key["tz"]};
    if (key.count("focal") != 0) camera.focal = key["focal"];
    const Turn r = Euler(order, {{'x', key["rx"]}, {'y', key["ry"]}, {'z', key["rz"]}});
    camera.v0 = Column(r, 1, -1.0);
    camera.a = Column(r, 2, -1.0);
    solve.cameras.push_back(camera);
    solve.angles.push_back({key["rx"], key["ry"], key["rz"]});
  }
  solve.turn = [order](const std::array<double, 3>& v) {
    return Euler(order, {{'x', v[0]}, {'y', v[1]}, {'z', v[2]}});
  };
  return solve;
}

// Tracks Px .. Rz sampled from the clip's start; the rotations are tilt, pan and roll each
// turned by half a turn (Rx, Ry, Rz) and the positions the tracking frame's.
Solve ReadHoudiniClip(const std::string& text) {
  std::map<std::string, std::vector<double>> tracks;
  std::string name;
  int start = 0;
  for (const std::string& line : Lines(text)) {
    const size_t at = line.find_first_not_of(' ');
    if (at == std::string::npos) continue;
    if (StartsWith(line.substr(at), "start = ")) start = std::stoi(line.substr(at + 8));
    if (StartsWith(line.substr(at), "name = ")) name = line.substr(at + 7);
    if (StartsWith(line.substr(at), "data = ")) tracks[name] = Numbers(line.substr(at + 7), ' ');
  }
  Solve solve;
  for (size_t k = 0; k < tracks["Px"].size(); ++k) {
    Camera camera;
    camera.frame = start + int(k);
    camera.c = {tracks["Px"][k], tracks["Py"][k], tracks["Pz"][k]};
    AxesFromAngles(tracks["Ry"][k] - 180, tracks["Rx"][k] - 180, tracks["Rz"][k] - 180, camera);
    solve.cameras.push_back(camera);
    solve.angles.push_back({tracks["Rx"][k], tracks["Ry"][k], tracks["Rz"][k]});
  }
  solve.turn = [](const std::array<double, 3>& v) {
    return Euler("zxy", {{'x', v[0] - 180}, {'y', v[1] - 180}, {'z', v[2] - 180}});
  };
  return solve;
}

// "select.time [ n]" then pos.X/Y/Z [x, -y, -z in] and rot.X/Y/Z tilt, -pan, -roll: the
// frame turned half a turn about X, a camera looking along -Z with +Y up, turned Z first,
// then X, then Y; focalLen [f mm] where keyed.
Solve ReadModo(const std::string& text) {
  Solve solve;
  solve.turn = [](const std::array<double, 3>& v) {
    return Euler("zxy", {{'x', v[0]}, {'y', v[1]}, {'z', v[2]}});
  };
  std::map<std::string, double> channel;
  const auto value = [](const std::string& line, const char* name) {
    const size_t at = line.find(name) + std::string(name).size();
    std::istringstream in(line.substr(line[at] == '[' ? at + 1 : at));
    in.imbue(std::locale::classic());
    double v = 0.0;
    in >> v;
    return v;
  };
  Camera camera;
  const auto finish = [&] {
    if (channel.size() != 6) return;
    camera.c = Turned(channel["pos.X"], channel["pos.Y"], channel["pos.Z"]);
    solve.angles.push_back({channel["rot.X"], channel["rot.Y"], channel["rot.Z"]});
    AxesOfTurnedFrameCamera(solve.turn(solve.angles.back()), camera);
    solve.cameras.push_back(camera);
    channel.clear();
  };
  for (const std::string& line : Lines(text)) {
    if (line.find("select.time [ ") != std::string::npos) {
      finish();
      camera = Camera{};
      camera.frame = int(value(line, "select.time [ "));
    } else if (line.find("item.channel focalLen [") != std::string::npos) {
      camera.focal = value(line, "focalLen [");
    } else if (line.find("transform.channel ") != std::string::npos) {
      for (const char* name : {"pos.X ", "pos.Y ", "pos.Z ", "rot.X ", "rot.Y ", "rot.Z "}) {
        if (line.find(name) != std::string::npos) {
          channel[std::string(name, 5)] = value(line, name);
        }
      }
    } else if (line.find("edit.apply") != std::string::npos) {
      finish();
      break;
    }
  }
  return solve;
}

// One CAHV block per camera, in frame order: C, A, H and V, the principal point of H and V
// counted from the image centre, so the image axes are H and V without their A parts.
Solve ReadCahvFile(const std::string& text) {
  const std::vector<std::string> lines = Lines(text);
  Solve solve;
  std::vector<vm::Vector3> vectors;
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    if (StartsWith(lines[i], ";\tCx\t") || StartsWith(lines[i], ";\tAx\t") ||
        StartsWith(lines[i], ";\tHx\t") || StartsWith(lines[i], ";\tVx\t")) {
      const std::vector<double> v = Numbers(lines[i + 1], '\t');
      vectors.push_back({v[0], v[1], v[2]});
    }
  }
  const auto unit = [](vm::Vector3 v, const vm::Vector3& a) {
    const double along = v.x * a.x + v.y * a.y + v.z * a.z;
    v = {v.x - along * a.x, v.y - along * a.y, v.z - along * a.z};
    const double n = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return vm::Vector3{v.x / n, v.y / n, v.z / n};
  };
  for (size_t k = 0; k + 3 < vectors.size(); k += 4) {
    Camera camera;
    camera.frame = int(k / 4);
    camera.c = vectors[k];
    camera.a = vectors[k + 1];
    camera.v0 = unit(vectors[k + 3], camera.a);
    solve.cameras.push_back(camera);
  }
  return solve;
}

// Positions (x, y, z) written as (-x/2, -z/2, -y/2); per key a quaternion (w, x, y, z)
// whose (w, -x, -z, -y) turns the world into the rows H0, -A, V0; keys counted from 0;
// without a translation channel every centre is the origin. Readers blend the four numbers
// between keys.
Solve ReadTruespace(const std::string& text) {
  const auto unmapped = [](const std::vector<double>& p) {
    return vm::Vector3{-2.0 * p[0], -2.0 * p[2], -2.0 * p[1]};
  };
  Solve solve;
  std::vector<vm::Vector3> centres;
  bool in_bone = false;  // a bone's centre line follows its name
  for (const std::string& line : Lines(text)) {
    if (StartsWith(line, "time ") && line.find(" orientation ") != std::string::npos) {
      const std::vector<double> q = Numbers(line.substr(line.find("orientation ") + 12), ' ');
      solve.quaternions.push_back({q[0], q[1], q[2], q[3]});
      const double w = q[0], x = -q[1], y = -q[3], z = -q[2];
      const double m[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
                              {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
                              {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}};
      Camera camera;
      camera.frame = std::stoi(line.substr(5));
      camera.a = {-m[1][0], -m[1][1], -m[1][2]};
      camera.v0 = {m[2][0], m[2][1], m[2][2]};
      solve.cameras.push_back(camera);
    } else if (StartsWith(line, "time ") && line.find(" position ") != std::string::npos) {
      centres.push_back(unmapped(Numbers(line.substr(line.find("position ") + 9), ' ')));
    } else if (StartsWith(line, "Name Point_")) {
      in_bone = true;
    } else if (in_bone && StartsWith(line, "center ")) {
      solve.points.push_back(unmapped(Numbers(line.substr(7), ' ')));
      in_bone = false;
    }
  }
  for (size_t k = 0; k < solve.cameras.size() && k < centres.size(); ++k) {
    solve.cameras[k].c = centres[k];
  }
  return solve;
}

// COLLADA 1.4.1: the camera node's transform elements compose in document order, each
// applied to what follows (translate, then the rotates as listed, degrees about their
// axes); the node places a camera looking along its -Z with +Y up in the tracking frame
// turned; keys at the input times (seconds, at 25 frames per second here); xfov the
// horizontal angle.
struct ColladaPath {
  std::vector<double> times, x, y, z, translate, xfov;
  std::string order;  // the axes of the camera node's rotate elements, in document order
  Turn frame = Rotation('x', 0.0);  // the turn of a frame node around the camera node
};

ColladaPath ParseCollada(const std::string& doc) {
  const auto array = [&](const char* source) {
    return Numbers(Between(doc, std::string("id=\"Camera-") + source + "-array\">", '<'), ' ');
  };
  ColladaPath p{array("rotateX-input"),
                array("rotateX-output"),
                array("rotateY-output"),
                array("rotateZ-output"),
                array("translate-output"),
                array("xfov-output"),
                ""};
  const size_t node = doc.find("<node layer=\"L1\" id=\"Camera\""), end = doc.find("</node>", node);
  const std::string rotate = "<rotate sid=\"rotate";
  for (size_t at = doc.find(rotate, node); at < end; at = doc.find(rotate, at + 1)) {
    p.order += char(std::tolower(doc[at + rotate.size()]));
  }
  // The frame node's rotate elements, each about a coordinate axis, composed in order.
  const size_t frame = doc.find("<node id=\"CameraFrame\"");
  for (size_t at = doc.find("<rotate>", frame); frame < node && at < node;
       at = doc.find("<rotate>", at + 1)) {
    const std::vector<double> turn = Numbers(Between(doc.substr(at), "<rotate>", '<'), ' ');
    const char* axes[] = {"x", "y", "z"};
    bool known = false;
    for (int a = 0; a < 3 && turn.size() == 4; ++a) {
      if (turn[size_t(a)] == 1.0 && turn[size_t((a + 1) % 3)] == 0.0 &&
          turn[size_t((a + 2) % 3)] == 0.0) {
        p.frame = p.frame * Rotation(axes[a][0], turn[3]);
        known = true;
      }
    }
    if (!known) ADD_FAILURE() << "the camera's frame node turns other than about an axis";
  }
  return p;
}

// In node order (as assimp composes it), or as Blender's importer does: rotateX, Y and Z
// taken as one XYZ Euler, Rz Ry Rx, whatever the node's order.
Solve ReadCollada(const std::string& doc, bool as_blender) {
  const ColladaPath p = ParseCollada(doc);
  const size_t n = p.times.size();
  if (p.x.size() != n || p.y.size() != n || p.z.size() != n || p.translate.size() != 3 * n ||
      p.xfov.size() != n) {
    return {};
  }
  // The element applied last to the camera is the first turn.
  const std::string order = as_blender ? "xyz" : std::string(p.order.rbegin(), p.order.rend());
  const Turn frame = p.frame;
  Solve solve;
  solve.turn = [order, frame](const std::array<double, 3>& v) {
    return frame * Euler(order, {{'x', v[0]}, {'y', v[1]}, {'z', v[2]}});
  };
  for (size_t k = 0; k < n; ++k) {
    Camera camera;
    camera.frame = FrameAt(p.times[k], 25.0);
    const Turn place = frame * Turn{{{p.translate[3 * k], 0, 0},
                                     {p.translate[3 * k + 1], 0, 0},
                                     {p.translate[3 * k + 2], 0, 0}}};
    camera.c = Turned(place[0][0], place[1][0], place[2][0]);
    solve.angles.push_back({p.x[k], p.y[k], p.z[k]});
    AxesOfTurnedFrameCamera(solve.turn(solve.angles.back()), camera);
    camera.fov = p.xfov[k];
    solve.cameras.push_back(camera);
  }
  return solve;
}

// Blender scripts: per key the frame (`scene.frame_set`, or the number in the 2.4x
// script's camera names), the lens for a film 32 mm wide across the image, and the
// camera's matrix_world as four columns H0, -V0, -A, C below a helper object that stands
// the tracking frame upright in Blender (turned by -90 degrees about X, the 2.4x one also
// scaled by 0.2): with the helper undone, the columns are the camera in the tracking frame.
// Then the Euler angles (XYZ) Blender keys, which turn the camera in that frame in their
// place: the 2.5x and 2.6x scripts set them in radians after each matrix, the 2.4x script
// keys its rotation curves in tens of degrees after all matrices.
Solve ReadBlenderScript(const std::string& script, bool v24) {
  const std::vector<const char*> helper =
      v24 ? std::vector<const char*>{"scene_dummy.setEuler([-3.141593/2.0, 0.0, 0.0])",
                                     "scene_dummy.SizeX=0.2"}
          : std::vector<const char*>{"dummy.rotation_euler = (-math.pi / 2.0, 0.0, 0.0)",
                                     "    data.sensor_width = 32.0",
                                     "    data.sensor_fit = 'HORIZONTAL'"};
  for (const char* line : helper) {
    if (script.find(line) == std::string::npos) ADD_FAILURE() << "no line \"" << line << '"';
  }
  const auto angle = [](double lens) { return 2.0 * std::atan(16.0 / lens) / kDegree; };
  Solve solve;
  solve.turn = [](const std::array<double, 3>& v) {  // Blender's XYZ Euler: Rz Ry Rx
    return Euler("xyz", {{'x', v[0]}, {'y', v[1]}, {'z', v[2]}});
  };
  Camera camera;
  for (const std::string& line : Lines(script)) {
    if (v24 && line.size() > 13 && line[0] == 'c' && line.find(".lens = ") == 5) {
      camera.frame = std::stoi(line.substr(1, 4));
      camera.fov = angle(Numbers(line.substr(13), ' ').at(0));
    } else if (!v24 && StartsWith(line, "scene.frame_set(")) {
      camera.frame = std::stoi(line.substr(16));
    } else if (!v24 && StartsWith(line, "vcam.data.lens = ")) {
      camera.fov = angle(Numbers(line.substr(17), ' ').at(0));
    } else if (!v24 && StartsWith(line, "vcam.rotation_quaternion = (")) {
      const std::vector<double> q = Numbers(Between(line, "(", ')'), ',');
      solve.quaternions.push_back({q.at(0), q.at(1), q.at(2), q.at(3)});
    } else if (v24 && StartsWith(line, "rot") && line.find(".addBezier((") == 4) {
      const std::vector<double> v = Numbers(Between(line, "((", ')'), ',');
      if (line[3] == 'x') solve.angles.push_back({});
      if (!solve.angles.empty()) solve.angles.back().at(size_t(line[3] - 'x')) = 10.0 * v.at(1);
    }
    const size_t at = line.find(v24 ? ".setMatrix(" : "vcam.matrix_world = ");
    if (at == std::string::npos) continue;
    std::string columns = line.substr(line.find('[', at));
    for (char& c : columns) {
      if (std::strchr("[])", c) != nullptr) c = ' ';
    }
    const std::vector<double> m = Numbers(columns, ',');
    if (m.size() != 16) return {};
    camera.v0 = {-m[4], -m[5], -m[6]};
    camera.a = {-m[8], -m[9], -m[10]};
    camera.c = {m[12], m[13], m[14]};
    solve.cameras.push_back(camera);
  }
  // What Blender keys: the keys' rotations turn the camera in the matrices' place.
  if ((v24 ? solve.angles.size() : solve.quaternions.size()) != solve.cameras.size()) return {};
  for (size_t k = 0; k < solve.cameras.size(); ++k) {
    const Turn turn = v24 ? solve.turn(solve.angles[k]) : QuaternionTurn(solve.quaternions[k]);
    solve.cameras[k].v0 = Column(turn, 1, -1.0);
    solve.cameras[k].a = Column(turn, 2, -1.0);
  }
  return solve;
}

double Distance(const vm::Vector3& a, const vm::Vector3& b) {
  return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) +
                   (a.z - b.z) * (a.z - b.z));
}

// The cameras read back against the text export's: numbered from `first_frame`, centres
// to 1e-6 of their size, unit axes to `direction`, the horizontal angle (where `fov`) to
// 1e-6 degrees, a focal length keyed per frame to 1e-6 of itself.
void ExpectTheTextCameras(const Solve& solve, const Solve& reference, int first_frame,
                          double direction, bool fov) {
  ASSERT_EQ(solve.cameras.size(), reference.cameras.size());
  for (size_t k = 0; k < solve.cameras.size(); ++k) {
    SCOPED_TRACE(k);
    const Camera& got = solve.cameras[k];
    const Camera& want = reference.cameras[k];
    EXPECT_EQ(got.frame, first_frame + int(k));
    const double size = std::sqrt(want.c.x * want.c.x + want.c.y * want.c.y + want.c.z * want.c.z);
    EXPECT_LT(Distance(got.c, want.c), 1e-6 * std::max(1.0, size));
    EXPECT_LT(Distance(got.a, want.a), direction);
    EXPECT_LT(Distance(got.v0, want.v0), direction);
    if (fov) {
      EXPECT_NEAR(got.fov, want.fov, 1e-6);
    }
    if (!std::isnan(got.focal)) {
      EXPECT_NEAR(got.focal, want.focal, 1e-6 * want.focal);
    }
  }
}

// The ranges (first and last frame, in the format's numbers) a file declares for its scene,
// playback, render or clip.
using Ranges = std::vector<std::pair<double, double>>;

// The number right after the first `key` in `text` (NAN without one).
double NumberAfter(const std::string& text, const std::string& key) {
  const size_t at = text.find(key);
  if (at == std::string::npos) return NAN;
  std::istringstream in(text.substr(at + key.size()));
  in.imbue(std::locale::classic());
  double value = NAN;
  in >> value;
  return value;
}

Ranges MaxRange(const std::string& text) {
  return {{NumberAfter(text, "animationRange = interval "),
           NumberAfter(text, "animationRange = interval " +
                                 Between(text, "animationRange = interval ", ' ') + ' ')}};
}

Ranges DotXsiRange(const std::string& text) {
  const std::vector<double> v = Numbers(Between(text, "\"FRAMES\",\n", '\n'), ',');
  return {{v.at(0), v.at(1)}};
}

Ranges MayaRange(const std::string& text) {
  return {{NumberAfter(text, "playbackOptions -min "), NumberAfter(text, " -max ")},
          {NumberAfter(text, " -animationStartTime "), NumberAfter(text, " -animationEndTime ")}};
}

Ranges Blender24Range(const std::string& text) {
  return {{NumberAfter(text, "context.startFrame("), NumberAfter(text, "context.endFrame(")}};
}

Ranges LightWaveRange(const std::string& text) {
  return {{NumberAfter(text, "\nFirstFrame "), NumberAfter(text, "\nLastFrame  ")},
          {NumberAfter(text, "PreviewFirstFrame "), NumberAfter(text, "PreviewLastFrame  ")}};
}

Ranges CarraraRange(const std::string& text) {
  const std::vector<double> v = Numbers(Between(text, "Rang ", '\n'), ',');
  return {{v.at(0), v.at(1)}};
}

Ranges HoudiniClipRange(const std::string& text) {
  const double start = NumberAfter(text, "start = ");
  return {{start, start + NumberAfter(text, "tracklength = ") - 1}};
}

Ranges HoudiniScriptRange(const std::string& text) {
  const std::vector<double> v = Numbers(Between(text, "frange ", '\n'), ' ');
  return {{v.at(0), v.at(1)}};
}

Ranges FbxRange(const std::string& text) {  // times in frames at 25 per second
  const double frame = 46186158000.0 / 25;
  const std::vector<double> local = Numbers(Between(text, "LocalTime: ", '\n'), ',');
  return {{local.at(0) / frame, local.at(1) / frame},
          {NumberAfter(text, "TimeLineStartTime: ") / frame,
           NumberAfter(text, "TimeLineStopTime: ") / frame}};
}

Ranges ModoRange(const std::string& text) {  // the scene's, then the render item's
  return {{NumberAfter(text, "]');\nlx('time.range scene "), NumberAfter(text, "scene out:[")},
          {NumberAfter(text, "item.channel first "), NumberAfter(text, "item.channel last ")}};
}

// A writer (export type code and file name) and the reader of its format's conventions.
struct FormatRow {
  int type;
  const char* file;  // a run of '#' stands for each image's file number
  std::function<Solve(const std::string&)> read;
  int first_frame;   // the format's number for the first camera (image 5, file 105)
  double direction;  // of the unit axes; centres agree to this much of their size
  bool points;       // the reader reads the 3D points back too
  bool fov;          // the reader reads the horizontal angle of view too
  std::function<Ranges(const std::string&)> ranges;  // null: the file declares none
};

// Every writer with its reader. dotXSI keeps the viewing axis as an interest point a
// millimetre ahead, the up vector a millimetre above, both in centimetres with six
// decimals; trueSpace writes quaternions with six significant digits; CAHV writes the unit
// axis A with five decimals.
std::vector<FormatRow> Formats() {
  const auto blender = [](bool v24) {
    return [v24](const std::string& script) { return ReadBlenderScript(script, v24); };
  };
  const auto collada = [](bool as_blender) {
    return [as_blender](const std::string& doc) { return ReadCollada(doc, as_blender); };
  };
  return {
      {1, "scene.txt", ReadTextExport, 105, 1e-6, true, true, nullptr},
      {2, "scene.ms", ReadMaxScript, 5, 1e-6, true, false, MaxRange},
      {3, "scene.xsi", ReadDotXsi, 105, 2e-4, true, false, DotXsiRange},
      {4, "scene.ma", ReadMayaAscii, 5, 1e-6, true, false, MayaRange},
      {5, "blender24.py", blender(true), 6, 1e-6, false, true, Blender24Range},
      {6, "blender25.py", blender(false), 105, 1e-6, false, true, nullptr},
      {7, "blender26.py", blender(false), 105, 1e-6, false, true, nullptr},
      {8, "scene.lws", ReadLightWave, 5, 1e-6, false, false, LightWaveRange},
      {9, "scene.scn", ReadTruespace, 5, 2e-5, true, false, nullptr},
      {10, "scene_###.cahv", ReadCahvFile, 0, 1e-5, false, false, nullptr},
      {11, "scene.cahv", ReadCahvFile, 0, 1e-5, false, false, nullptr},
      {15, "scene.dae", collada(false), 5, 1e-6, false, true, nullptr},
      {15, "scene_in_blender.dae", collada(true), 5, 1e-6, false, true, nullptr},
      {16, "scene.car", ReadCarrara, 5, 1e-6, false, false, CarraraRange},
      {19, "scene.clip", ReadHoudiniClip, 5, 1e-6, false, false, HoudiniClipRange},
      {20, "scene.cmd", ReadHoudiniScript, 5, 1e-6, false, false, HoudiniScriptRange},
      {21, "scene.fbx", ReadFbx, 5, 1e-6, true, false, FbxRange},
      {24, "scene.pl", ReadModo, 5, 1e-6, false, false, ModoRange},
  };
}

// A solved shot of images 0 to 49 (files 100 to 149) with eight points: pan, tilt, roll
// and the focal length `focal(i)` all turning, none zero, values with few digits so that
// no format's number form rounds them.
class Shot {
 public:
  explicit Shot(const std::function<double(int)>& focal) {
    for (int i = 0; i < 50; ++i) {
      const SharedPtr<FeatureImage> camera =
          kxtest::TurnedCamera(i, i + 100, 12.25 + 1.5 * i, -8.75 + 0.5 * i, 4.125 - 0.25 * i,
                               {100.5 + 12.25 * i, -40.25 + 2.5 * i, 300.0 - 7.75 * i}, focal(i),
                               1920, 1080, 0.0125, 0.0125);
      auto image = SharedPtr<FeatureImage>::Make(&manager_);
      image->CopyFrom(*camera, false);
      image->SetImageIndex(i);
      image->SetFileIndex(i + 100);
      manager_.GetImageList().push_back(image);
    }
    for (const vm::Vector3& p : kxtest::EightPoints()) {
      auto point = SharedPtr<FeaturePoint3D>::Make(p.x, p.y, p.z, FeaturePoint3D::eCartesian);
      manager_.m_fmap->AddFPoint3D(point);
    }
  }

  // The export of images first to last through the dispatcher, as the window writes it; a
  // per-image export's files in image order.
  std::string Write(int type, const char* name, int first, int last) {
    manager_.SetFrameRange(first, last, 1);
    EXPECT_NO_THROW(FileIO::SaveCameraTrackingManager(&manager_, dir_.path().c_str(), name, type));
    if (std::strchr(name, '#') == nullptr) return kxtest::ReadText(dir_.File(name));
    std::string files;
    for (int file = first + 100; file <= last + 100; ++file) {
      files += kxtest::ReadText(dir_.File(FileIO::NumberedFileName(name, file)));
    }
    return files;
  }

 private:
  kxtest::LogCapture quiet_{2};
  kxtest::TempDir dir_;
  CameraTrackingManager manager_;
};

// Read back, every format gives the text export's cameras, of images 5 to 44 (files 105 to
// 144); lengths and directions must agree to 1e-6 but where a format's own number form
// cannot carry it.
TEST(CrossFormatTest, EveryWriterGivesTheTextExportsCameras) {
  Shot shot([](int i) { return 35 + 0.25 * i; });
  const Solve reference = ReadTextExport(shot.Write(1, "scene.txt", 5, 44));
  ASSERT_EQ(reference.cameras.size(), 40u);
  for (const FormatRow& f : Formats()) {
    SCOPED_TRACE(f.file);
    const Solve solve = f.read(shot.Write(f.type, f.file, 5, 44));
    ExpectTheTextCameras(solve, reference, f.first_frame, f.direction, f.fov);
    if (!f.points) continue;
    // Points in each format's number form: six decimals or six significant digits.
    ASSERT_EQ(solve.points.size(), reference.points.size());
    for (size_t i = 0; i < solve.points.size(); ++i) {
      SCOPED_TRACE(i);
      const vm::Vector3 &got = solve.points[i], &want = reference.points[i];
      const double g[] = {got.x, got.y, got.z}, w[] = {want.x, want.y, want.z};
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(g[j], w[j], 5e-6 * (1 + std::fabs(w[j]))) << j;
    }
  }
}

// "Export Frames A-B Only": each key of frames 16 to 29 is the key the whole shot's export
// gives that frame (its number, pose and lens), and every range the file declares holds
// those keys. The lens zooms, so the formats that key it show it too.
TEST(CrossFormatTest, ARangeExportKeysEachFrameAsTheWholeShotDoes) {
  Shot shot([](int i) { return 35 + 0.4375 * (std::abs(i % 32 - 16) - 8); });
  for (const FormatRow& f : Formats()) {
    if (f.type == 10 || f.type == 11) continue;  // camera files, not a path
    SCOPED_TRACE(f.file);
    const Solve whole = f.read(shot.Write(f.type, f.file, 0, 49));
    const std::string text = shot.Write(f.type, f.file, 16, 29);
    const Solve part = f.read(text);
    ASSERT_EQ(whole.cameras.size(), 50u);
    ASSERT_EQ(part.cameras.size(), 14u);
    for (size_t k = 0; k < part.cameras.size(); ++k) {
      SCOPED_TRACE(k);
      const Camera &got = part.cameras[k], &want = whole.cameras[16 + k];
      EXPECT_EQ(got.frame, want.frame);
      EXPECT_LT(Distance(got.c, want.c), 1e-9);
      EXPECT_LT(Distance(got.a, want.a), 1e-9);
      EXPECT_LT(Distance(got.v0, want.v0), 1e-9);
      EXPECT_EQ(std::isnan(got.fov), std::isnan(want.fov));
      if (!std::isnan(want.fov)) {
        EXPECT_NEAR(got.fov, want.fov, 1e-9);
      }
      EXPECT_EQ(std::isnan(got.focal), std::isnan(want.focal));
      if (!std::isnan(want.focal)) {
        EXPECT_NEAR(got.focal, want.focal, 1e-9);
      }
    }
    if (!f.ranges) continue;
    for (const auto& [from, to] : f.ranges(text)) {
      EXPECT_LE(from, part.cameras.front().frame);
      EXPECT_GE(to, part.cameras.back().frame);
    }
  }
}

// A zoom of +-10 % is keyed frame by frame where the format can key its lens (the FBX
// field of view, the Houdini script's focal, Modo's focal length); a fixed lens is written
// once, as before.
TEST(CrossFormatTest, AZoomKeysTheLensWhereTheFormatCan) {
  const FormatRow lens_keyed[] = {
      {20, "scene.cmd", ReadHoudiniScript, 5, 1e-6, false, false, nullptr},
      {21, "scene.fbx", ReadFbx, 5, 1e-6, false, false, nullptr},
      {24, "scene.pl", ReadModo, 5, 1e-6, false, false, nullptr},
  };
  Shot zoom([](int i) { return 35 + 0.4375 * (std::abs(i % 32 - 16) - 8); });
  Shot fixed([](int) { return 35.0; });
  const Solve reference = ReadTextExport(zoom.Write(1, "scene.txt", 0, 49));
  for (const FormatRow& f : lens_keyed) {
    SCOPED_TRACE(f.file);
    const Solve solve = f.read(zoom.Write(f.type, f.file, 0, 49));
    ASSERT_EQ(solve.cameras.size(), reference.cameras.size());
    for (size_t k = 0; k < solve.cameras.size(); ++k) {
      EXPECT_NEAR(solve.cameras[k].focal, reference.cameras[k].focal, 1e-6 * 35) << k;
    }
    for (const Camera& camera : f.read(fixed.Write(f.type, f.file, 0, 49)).cameras) {
      EXPECT_TRUE(std::isnan(camera.focal)) << "a fixed lens keyed at frame " << camera.frame;
    }
  }
}

// COLLADA's rotations come from one XYZ decomposition in the camera's frame node, at its
// edges too: a level camera rolled by 90 degrees either way puts the image right along
// the Z axis of the frame with Z up, which a single camera keeps, where the decomposition
// has one free angle (a pair of them turning half a turn between them may get another
// frame); along a pan sweeping through +-180 degrees no angle may jump by a half or a
// whole turn from key to key, which interpolation between the keys would follow.
TEST(CrossFormatTest, ColladaRotationsHoldAtTheEdgesOfTheirDecomposition) {
  SaveCamPath::CameraList sweep;
  for (int i = 0; i < 40; ++i) {
    sweep.push_back(kxtest::PosedCamera(
        i, 100 + i, {200.0 * std::cos(0.1 * i), -150.0 + 7.0 * i, -2000.0 + 40.0 * i},
        -159.75 + 9.5 * i, 35.0 * std::sin(0.21 * i) + 3.0, 12.0 * std::cos(0.17 * i) + 1.5,
        30.0 + 0.25 * i, 1920, 1080, 0.0125, 0.0125));
  }
  const SaveCamPath::CameraList paths[] = {
      sweep,
      {kxtest::PosedCamera(0, 0, {1, 2, 3}, 30, 0, 90, 35, 720, 576, 0.01, 0.01),
       kxtest::PosedCamera(1, 1, {1, 2, 3}, -40, 0, -90, 35, 720, 576, 0.01, 0.01)},
      {kxtest::PosedCamera(0, 0, {1, 2, 3}, 30, 0, 90, 35, 720, 576, 0.01, 0.01)},
      {kxtest::PosedCamera(0, 0, {1, 2, 3}, -40, 0, -90, 35, 720, 576, 0.01, 0.01)}};
  kxtest::TempDir dir;
  const auto write = [&](SaveCamPath&& writer, const char* name,
                         const SaveCamPath::CameraList& cameras) {
    writer.SetFramesPerSecond(25.0);
    EXPECT_TRUE(writer.Export(cameras, kxtest::FourPoints()));
    return kxtest::ReadText(dir.File(name));
  };
  for (const SaveCamPath::CameraList& cameras : paths) {
    SCOPED_TRACE(cameras.size());
    const Solve text =
        ReadTextExport(write(SaveCamPathText(dir.path().c_str(), "cams.txt"), "cams.txt", cameras));
    const std::string doc =
        write(SaveCamPathCollada(dir.path().c_str(), "cams.dae"), "cams.dae", cameras);
    for (bool as_blender : {false, true}) {
      SCOPED_TRACE(as_blender ? "Blender's importer" : "in node order");
      ExpectTheTextCameras(ReadCollada(doc, as_blender), text, 0, 1e-6, true);
    }
    const ColladaPath path = ParseCollada(doc);
    // A single camera rolled by a quarter turn sits on the decomposition's singular point.
    if (cameras.size() == 1) {
      EXPECT_NEAR(std::fabs(path.y.at(0)), 90.0, 1e-4);
    }
    if (&cameras != &paths[0]) continue;  // the pair turns by half a turn
    for (size_t i = 1; i < path.times.size(); ++i) {
      for (const std::vector<double>* angles : {&path.x, &path.y, &path.z}) {
        EXPECT_LT(std::fabs((*angles)[i] - (*angles)[i - 1]), 90.0) << i;
      }
    }
  }
}

// The angle (degrees) of the turn from `a` to `b`.
double AngleBetween(const Turn& a, const Turn& b) {
  double trace = 0.0;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) trace += a[j][i] * b[j][i];
  }
  return std::acos(std::clamp((trace - 1.0) / 2.0, -1.0, 1.0)) / kDegree;
}

// The rotation of key k (Euler angles or quaternion, whichever the format keys).
Turn KeyTurn(const Solve& solve, size_t k) {
  return solve.quaternions.empty() ? solve.turn(solve.angles[k])
                                   : QuaternionTurn(solve.quaternions[k]);
}

// How far the camera turns from key k to key k + 1 as readers play it, interpolating each
// angle or quaternion channel linearly: the length of that path, summed over small steps.
double TurnBetweenKeys(const Solve& solve, size_t k) {
  constexpr int kSteps = 16;
  double length = 0.0;
  Turn last = KeyTurn(solve, k);
  for (int step = 1; step <= kSteps; ++step) {
    const double s = double(step) / kSteps;
    Turn next;
    if (solve.quaternions.empty()) {
      const std::array<double, 3>&from = solve.angles[k], &to = solve.angles[k + 1];
      next = solve.turn({from[0] + s * (to[0] - from[0]), from[1] + s * (to[1] - from[1]),
                         from[2] + s * (to[2] - from[2])});
    } else {
      const std::array<double, 4>&from = solve.quaternions[k], &to = solve.quaternions[k + 1];
      std::array<double, 4> q;
      for (int i = 0; i < 4; ++i) q[i] = from[i] + s * (to[i] - from[i]);
      next = QuaternionTurn(q);
    }
    length += AngleBetween(last, next);
    last = next;
  }
  return length;
}

// The unit quaternion (w, x, y, z) of a rotation, from its largest component.
std::array<double, 4> RotationToQuaternion(const Turn& m) {
  const double t = m[0][0] + m[1][1] + m[2][2];
  std::array<double, 4> q;
  if (t >= m[0][0] && t >= m[1][1] && t >= m[2][2]) {
    q = {1 + t, m[2][1] - m[1][2], m[0][2] - m[2][0], m[1][0] - m[0][1]};
  } else if (m[0][0] >= m[1][1] && m[0][0] >= m[2][2]) {
    q = {m[2][1] - m[1][2], 1 + m[0][0] - m[1][1] - m[2][2], m[0][1] + m[1][0], m[0][2] + m[2][0]};
  } else if (m[1][1] >= m[2][2]) {
    q = {m[0][2] - m[2][0], m[0][1] + m[1][0], 1 + m[1][1] - m[0][0] - m[2][2], m[1][2] + m[2][1]};
  } else {
    q = {m[1][0] - m[0][1], m[0][2] + m[2][0], m[1][2] + m[2][1], 1 + m[2][2] - m[0][0] - m[1][1]};
  }
  const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  for (double& v : q) v /= n;
  return q;
}

// How far (degrees) the camera strays halfway between keys k and k + 1, as readers play it
// (each angle or quaternion channel interpolated linearly), from the shortest turn between
// the two keys.
double HalfwayOffTheShortestTurn(const Solve& solve, size_t k) {
  std::array<double, 4> a = RotationToQuaternion(KeyTurn(solve, k));
  const std::array<double, 4> b = RotationToQuaternion(KeyTurn(solve, k + 1));
  if (a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3] < 0) {
    for (double& v : a) v = -v;
  }
  const std::array<double, 4> shortest = {a[0] + b[0], a[1] + b[1], a[2] + b[2], a[3] + b[3]};
  Turn halfway;
  if (solve.quaternions.empty()) {
    const std::array<double, 3>&from = solve.angles[k], &to = solve.angles[k + 1];
    halfway = solve.turn({(from[0] + to[0]) / 2, (from[1] + to[1]) / 2, (from[2] + to[2]) / 2});
  } else {
    const std::array<double, 4>&from = solve.quaternions[k], &to = solve.quaternions[k + 1];
    halfway = QuaternionTurn({from[0] + to[0], from[1] + to[1], from[2] + to[2], from[3] + to[3]});
  }
  return AngleBetween(QuaternionTurn(shortest), halfway);
}

template <class Writer>
std::unique_ptr<SaveCamPath> Make(const char* dir, const char* file) {
  return std::make_unique<Writer>(dir, file);
}

template <int kVersionTimesTen>
std::unique_ptr<SaveCamPath> MakeBlender(const char* dir, const char* file) {
  auto writer = std::make_unique<SaveCamPathBlender>(dir, file);
  writer->SetVersion(float(kVersionTimesTen) / 10.0f);
  return writer;
}

// Every writer that keys Euler angles picks, of the angles that give each key's rotation,
// the ones nearest the key before, and every writer that keys quaternions the sign of the
// key before's hemisphere, so that readers interpolating the channels turn the camera the
// short way: between neighbouring keys no further than the keys' rotations lie apart, and
// halfway between them within 0.15 degrees of the shortest turn (the Blender stage's bound;
// 1 degree for the 2.4x script, whose XYZ angles have the pan as the middle one). Paths where
// the obvious angles jump: a pan through +-180 degrees (tilt and roll swinging); a tilt
// through straight down, where the angles of one rotation change to their other solution (pan
// and roll half a turn on); a key exactly straight down and a level key rolled by exactly 90
// degrees, where a decomposition fixes only the sum or difference of its outer angles, so a
// decomposer's split of them is arbitrary: there no channel may step further than the camera
// turns; and a roll through +-90 degrees, where COLLADA's frame with Z up would put its middle
// angle at a quarter turn. The keys still give the text export's cameras (to what six
// significant digits of angles up to 600 degrees carry).
TEST(CrossFormatTest, RotationKeysTurnTheShortWay) {
  struct Path {
    const char* what;
    int frames;
    std::function<std::array<double, 3>(int)> pan_tilt_roll;
    bool singular_key;  // a key where a decomposition leaves one angle free
  } paths[] = {
      {"pan through 180", 100,  // pan 100 to 595 degrees
       [](int i) {
         return std::array{100.0 + 5.0 * i, 30.0 * std::sin(0.2 * i), 15.0 * std::cos(0.15 * i)};
       },
       false},
      {"tilt through straight down", 40,  // tilt -51.25 to -148.75 degrees: -90 looks down
       [](int i) {
         return std::array{60.0 + 1.5 * i, -51.25 - 2.5 * i, 10.0 - 0.75 * i};
       },
       false},
      {"straight down at key 20", 40,  // pan and roll share one free angle there
       [](int i) {
         return std::array{60.0 + 1.5 * i, -40.0 - 2.5 * i, 10.0 - 0.75 * i};
       },
       true},
      {"roll through +-90", 41,
       [](int i) {
         return std::array{30.0 + 2.0 * i, 10.0 * std::sin(i / 5.0), -118.75 + 6.0 * i};
       },
       false},
      {"level and rolled by 90 at key 20", 41,  // the image right along the up axis
       [](int i) {
         return std::array{30.0 + 1.5 * i, 0.0, 40.0 + 2.5 * i};
       },
       true},
  };
  struct EulerRow {
    const char* file;
    std::unique_ptr<SaveCamPath> (*writer)(const char* dir, const char* file);
    std::function<Solve(const std::string&)> read;
    int first_frame;
  };
  const auto blender = [](const std::string& script) { return ReadBlenderScript(script, false); };
  const auto blender24 = [](const std::string& script) { return ReadBlenderScript(script, true); };
  const auto collada = [](bool as_blender) {
    return [as_blender](const std::string& doc) { return ReadCollada(doc, as_blender); };
  };
  const EulerRow rows[] = {
      {"cams.ma", Make<SaveCamPathMaya>, ReadMayaAscii, 0},
      {"cams24.py", MakeBlender<24>, blender24, 1},
      {"cams25.py", MakeBlender<25>, blender, 100},
      {"cams26.py", MakeBlender<26>, blender, 100},
      {"cams.lws", Make<SaveCamPathLWSC>, ReadLightWave, 0},
      {"cams.dae", Make<SaveCamPathCollada>, collada(false), 0},
      {"cams.dae", Make<SaveCamPathCollada>, collada(true), 0},
      {"cams.car", Make<SaveCamPathCarrara>, ReadCarrara, 0},
      {"cams.clip", Make<SaveCamPathHoudini>, ReadHoudiniClip, 0},
      {"cams.cmd", Make<SaveCamPathHoudiniScript>, ReadHoudiniScript, 0},
      {"cams.fbx", Make<SaveCamPathFBX>, ReadFbx, 0},
      {"cams.pl", Make<SaveCamPathModo>, ReadModo, 0},
      {"cams.scn", Make<SaveCamPathTruespace>, ReadTruespace, 0},
  };
  kxtest::TempDir dir;
  for (const Path& path : paths) {
    SCOPED_TRACE(path.what);
    SaveCamPath::CameraList list;
    for (int i = 0; i < path.frames; ++i) {
      const std::array<double, 3> a = path.pan_tilt_roll(i);
      list.push_back(kxtest::PosedCamera(i, 100 + i, {5.0 * i, -300.0 + i, 40.0 - i}, a[0], a[1],
                                         a[2], 35.0, 1920, 1080, 0.0125, 0.0125));
    }
    const SaveCamPath::CameraList* cameras = &list;
    SaveCamPathText text(dir.path().c_str(), "cams.txt");
    ASSERT_TRUE(text.Export(*cameras, {}));
    const Solve reference = ReadTextExport(kxtest::ReadText(dir.File("cams.txt")));
    for (const EulerRow& row : rows) {
      SCOPED_TRACE(row.file);
      const std::unique_ptr<SaveCamPath> writer = row.writer(dir.path().c_str(), row.file);
      writer->SetFramesPerSecond(25.0);
      ASSERT_TRUE(writer->Export(*cameras, {}));
      const Solve solve = row.read(kxtest::ReadText(dir.File(row.file)));
      ExpectTheTextCameras(solve, reference, row.first_frame, 2e-5, false);
      ASSERT_EQ(solve.angles.size() + solve.quaternions.size(), cameras->size());
      // The 2.4x script's angles are XYZ in the tracking frame, the pan the middle one: they
      // swing where these paths pan through 90 degrees.
      const bool v24 = std::strcmp(row.file, "cams24.py") == 0;
      for (size_t k = 0; k + 1 < cameras->size(); ++k) {
        SCOPED_TRACE(k);
        const double apart = AngleBetween(KeyTurn(solve, k), KeyTurn(solve, k + 1));
        EXPECT_LE(TurnBetweenKeys(solve, k), 1.02 * apart + 0.01);
        EXPECT_LE(HalfwayOffTheShortestTurn(solve, k), v24 ? 1.0 : 0.15);
        if (!path.singular_key || solve.angles.empty() || v24) continue;
        for (size_t c = 0; c < 3; ++c) {
          EXPECT_LE(std::fabs(solve.angles[k + 1][c] - solve.angles[k][c]), apart + 1e-3) << c;
        }
      }
    }
  }
}

}  // namespace
