// solve_compare: measures a solved camera path against the true cameras of a rendered
// sequence (kx_render_sequence's cameras.txt). The solved path is kalvex's text export or
// a COLMAP model in text form. The solved world is aligned to the true one by a
// similarity (centres, Umeyama) and, for the orientations, by the rotation that fits the
// camera rotations best; a tripod shot (all true centres equal) is aligned by rotation
// only. Prints one table row:
//   label | frames | centre error (% of path, rms / max) | rotation error (deg, rms / max)
//   | focal error (%, mean / max) | seconds [| k1 true / solved (error %)]
// The k1 column is printed only when the true lens has radial distortion.
// --fields prints the figures as one line of name=value words for scripts (sweep.sh)
// instead: frames, truth_frames, centre_rms, centre_max (- for a tripod shot), rot_rms,
// rot_max, focal_mean, focal_max, fov_mean, fov_max (horizontal field of view, %) and
// right (1: a right path, every frame within the limits of testing/solve_truth.h); a
// missing or unreadable path gives frames=0 and right=0.
//
//   solve_compare --truth=cameras.txt (--kalvex=cams.txt | --colmap=MODEL_TXT_DIR)
//                 [--label=NAME] [--seconds=S] [--fields]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "testing/solve_truth.h"

namespace {

using solve_bench::Cam;
using solve_bench::Path;

// COLMAP's cameras.txt: per camera id its model, focal length (first parameter) and, for
// the radial models, k (fourth parameter; 0 otherwise).
struct ColmapCamera {
  std::string model;
  double focal = 0, k = 0;
};
std::map<int, ColmapCamera> ReadColmapCameras(const std::string& dir) {
  std::map<int, ColmapCamera> cameras;
  std::ifstream in(dir + "/cameras.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    int id, w, h;
    ColmapCamera c;
    s >> id >> c.model >> w >> h >> c.focal;
    if (!s) continue;
    double cx, cy, k;
    if ((c.model == "SIMPLE_RADIAL" || c.model == "RADIAL") && s >> cx >> cy >> k) c.k = k;
    cameras[id] = c;
  }
  return cameras;
}

// COLMAP's images.txt and cameras.txt; the frame number comes from the image name.
bool ReadColmap(const std::string& dir, Path* out) {
  const std::map<int, ColmapCamera> cameras = ReadColmapCameras(dir);
  std::ifstream in(dir + "/images.txt");
  std::string line;
  bool header = true;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (!header) {  // the image's 2D points
      header = true;
      continue;
    }
    header = false;
    std::istringstream s(line);
    int id, camera;
    double qw, qx, qy, qz, tx, ty, tz;
    std::string name;
    s >> id >> qw >> qx >> qy >> qz >> tx >> ty >> tz >> camera >> name;
    if (!s) continue;
    const size_t digits = name.find_first_of("0123456789");
    if (digits == std::string::npos) continue;
    Cam cam;
    cam.R = Eigen::Quaterniond(qw, qx, qy, qz).normalized().toRotationMatrix();
    cam.C = -cam.R.transpose() * Eigen::Vector3d(tx, ty, tz);
    const auto it = cameras.find(camera);
    cam.focal = it != cameras.end() ? it->second.focal : 0;
    (*out)[std::atoi(name.c_str() + digits)] = cam;
  }
  return !out->empty();
}

// The k and focal length of COLMAP's first SIMPLE_RADIAL or RADIAL camera (the same
// normalisation as the truth's, but by COLMAP's own focal length). false when the model
// holds no such camera.
bool ColmapK1(const std::string& dir, double* k, double* focal) {
  for (const auto& [id, c] : ReadColmapCameras(dir)) {
    if (c.model != "SIMPLE_RADIAL" && c.model != "RADIAL") continue;
    *k = c.k;
    *focal = c.focal;
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::string truth_path, kalvex_path, colmap_dir, label = "solve";
  double seconds = -1;
  bool fields = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const size_t eq = arg.find('=');
    const std::string name = arg.substr(0, eq),
                      value = eq == std::string::npos ? "" : arg.substr(eq + 1);
    if (name == "--truth")
      truth_path = value;
    else if (name == "--kalvex")
      kalvex_path = value;
    else if (name == "--colmap")
      colmap_dir = value;
    else if (name == "--label")
      label = value;
    else if (name == "--seconds")
      seconds = std::atof(value.c_str());
    else if (arg == "--fields")
      fields = true;
    else {
      std::fprintf(stderr, "solve_compare: unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  Path truth, solved;
  if (!solve_bench::ReadTruth(truth_path, &truth)) {
    std::fprintf(stderr, "solve_compare: cannot read the true cameras \"%s\"\n",
                 truth_path.c_str());
    return 1;
  }
  const bool read = !kalvex_path.empty() ? solve_bench::ReadTextExport(kalvex_path, &solved)
                                         : ReadColmap(colmap_dir, &solved);
  solve_bench::PathErrors e;
  const bool measured = read && solve_bench::MeasurePath(truth, solved, &e);
  if (fields) {
    if (!measured) {
      std::printf("frames=%zu truth_frames=%zu right=0\n", read ? e.frames : size_t(0),
                  truth.size());
      return 1;
    }
    std::string centre_rms = "-", centre_max = "-";
    if (e.has_centres) {
      centre_rms = std::to_string(e.centre_rms);
      centre_max = std::to_string(e.centre_max);
    }
    std::printf(
        "frames=%zu truth_frames=%zu centre_rms=%s centre_max=%s rot_rms=%.4f rot_max=%.4f "
        "focal_mean=%.4f focal_max=%.4f fov_mean=%.4f fov_max=%.4f right=%d\n",
        e.frames, truth.size(), centre_rms.c_str(), centre_max.c_str(), e.rot_rms, e.rot_max,
        e.focal_mean, e.focal_max, e.fov_mean, e.fov_max,
        solve_bench::RightPath(e, truth.size()) ? 1 : 0);
    return 0;
  }
  if (!measured) {
    std::printf("%-28s | %4zu/%-4zu | no solved path\n", label.c_str(), e.frames, truth.size());
    return 1;
  }
  std::string centre = "-";
  if (e.has_centres) {
    char text[64];
    std::snprintf(text, sizeof text, "%.4f / %.4f", e.centre_rms, e.centre_max);
    centre = text;
  }
  // The solver's k1 in the truth's normalisation: the same bend in pixels, so a focal-length
  // error (its own column) does not show again here.
  std::string lens;
  const Cam& first = truth.begin()->second;
  if (first.k1 != 0.0) {
    double k = 0, focal = 0;
    char text[96];
    if (!colmap_dir.empty() && ColmapK1(colmap_dir, &k, &focal) && focal > 0) {
      const double solved_k1 = k * (first.focal / focal) * (first.focal / focal);
      std::snprintf(text, sizeof text, " | k1 %.4f / %.4f (%+.2f %%)", first.k1, solved_k1,
                    (solved_k1 - first.k1) / std::abs(first.k1) * 100.0);
    } else {
      std::snprintf(text, sizeof text, " | k1 %.4f / not estimated", first.k1);
    }
    lens = text;
  }
  std::printf("%-28s | %4zu/%-4zu | %-19s | %.4f / %.4f | %.4f / %.4f | %.1f%s\n", label.c_str(),
              e.frames, truth.size(), centre.c_str(), e.rot_rms, e.rot_max, e.focal_mean,
              e.focal_max, seconds, lens.c_str());
  return 0;
}
