/*
 * Prepares a camera path and its 3D points for the format writers and gives them shared helpers
 * for names, angles, lenses and output files. Save works on copies of the cameras, puts the points
 * into a repeatable order, turns both into the writer's coordinate frame and hands them to Export.
 * A writer then calls StartExport or OpenExport, fills the stream and ends with FinishExport,
 * which alone puts the new file in place. Until then the text goes to the path that output_
 * supplies.
 */
#include "export/save_cam_path.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <iomanip>
#include <limits>
#include <locale>
#include <set>
#include <sstream>
#include <unordered_map>
#include <utility>

#include "export/writer_support.h"
#include "foundation/camera/camera_geometry.h"
#include "foundation/numeric/fixed_matrix.h"
#include "foundation/runtime/notify.h"
#include "foundation/runtime/product_info.h"
#include "foundation/tracks/feature_mapper.h"
#include "tracking/job/camera_tracking_manager.h"

// Directory "out" and file "a.ma" give "out/a.ma"; with a null directory the file name is the
// complete path.
SaveCamPath::SaveCamPath(const char* directory, const char* file_name) {
  if (directory != nullptr) {
    output_path_ = directory;
    output_path_ += '/';
  }
  if (file_name != nullptr) output_path_ += file_name;
}

SaveCamPath::~SaveCamPath() = default;

// 29.97 gives 30, and 0.3 rounds to 0 but is raised to 1, so the result is at least 1 and can be
// divided by.
int SaveCamPath::GetRoundedFramesPerSecond() const {
  // Converting a double beyond the int's range is undefined: the rate is checked first.
  const double rounded = std::trunc(frames_per_second_ + 0.5);
  // The condition is negated as a whole so that NaN, which fails each comparison, also ends at 25,
  // like zero, negative and oversized rates.
  if (!(frames_per_second_ > 0.0 && rounded <= double(std::numeric_limits<int>::max()))) return 25;
  return std::max(1, static_cast<int>(rounded));
}

// The default for writers without a 2D track format: nothing is written, and Save2DTrack passes
// the false on.
bool SaveCamPath::Export2DTrack(const SharedPtr<FeaturePoint2D>& /*feature*/) {
  return false;
}

bool SaveCamPath::Save2DTrack(const SharedPtr<FeaturePoint2D>& feature) {
  return Export2DTrack(feature);
}

// Points are ranked by their first sighting, going through the cameras and their features in
// order; emplace ignores later sightings. If the cameras see r and then p, the list p, q, r gets
// the keys 1, 2 + 1 = 3 and 0 and comes out as r, p, q. Null points are dropped.
SaveCamPath::FeaturePointList SaveCamPath::StableOrder(const CameraList& cameras,
                                                       const FeaturePointList& points) {
  // Points are appended by parallel jobs, so neither list position nor index repeats from
  // run to run; the tracks themselves do.
  std::unordered_map<const FeaturePoint3D*, size_t> rank;
  for (const SharedPtr<FeatureImage>& image : cameras) {
    for (const SharedPtr<FeaturePoint2D>& feature : image->GetFPoints2D()) {
      if (feature && feature->GetFPoint3D())
        rank.emplace(feature->GetFPoint3D().Get(), rank.size());
    }
  }
  std::vector<std::pair<size_t, size_t>> keys;  // rank (unseen: after all seen), position
  keys.reserve(points.size());
  for (size_t i = 0; i < points.size(); ++i) {
    const auto found = rank.find(points[i].Get());
    keys.emplace_back(found != rank.end() ? found->second : rank.size() + i, i);
  }
  std::sort(keys.begin(), keys.end());
  FeaturePointList ordered;
  ordered.reserve(points.size());
  for (const auto& key : keys) {
    if (points[key.second]) ordered.push_back(points[key.second]);
  }
  return ordered;
}

// Depends on Save passing the error on only for solved frames. The list must not be empty, since
// front() is the fallback.
const FeatureImage& SaveCamPath::LensCamera(const CameraList& cameras) {
  for (const SharedPtr<FeatureImage>& camera : cameras) {
    if (camera->GetMeanSquaredError() >= 0.0) return *camera;
  }
  return *cameras.front();
}

bool SaveCamPath::Save(const CameraList& cameras, const FeaturePointList& points) {
  if (cameras.empty()) throw "SaveCamPath::Save: empty camera list!";

  // A tracking job's frames carry their error only on its solved path; frames of no job
  // (a single camera) carry a measured one.
  const auto* job = dynamic_cast<const CameraTrackingManager*>(cameras.front()->GetOwner());
  const std::set<const FeatureImage*> solved =
      job != nullptr ? job->SolvedPathFrames() : std::set<const FeatureImage*>();
  CameraList camera_list;
  camera_list.reserve(cameras.size());
  for (const SharedPtr<FeatureImage>& image : cameras) {
    // Copies are needed because renumbering and Transform below would otherwise change the job's
    // own images.
    SharedPtr<FeatureImage> copy = SharedPtr<FeatureImage>::Make(image->GetOwner());
    // Numbered as in the sequence without the frames the job left out of its run.
    copy->SetImageIndex(job != nullptr ? job->ExportIndex(*image) : image->GetImageIndex());
    copy->SetFileIndex(image->GetFileIndex());
    copy->CopyFrom(*image, false);
    if (job != nullptr ? solved.count(image.Get()) != 0 : image->GetMeanSquaredError() >= 0.0) {
      copy->SetMeanSquaredError(image->GetMeanSquaredError());
    }
    camera_list.push_back(copy);
  }

  PointList point_list;
  if (!points.empty()) {
    // The mapper takes the tracked first image as it is, distortion included.
    const FeatureImage& first = *cameras.front();
    FeatureMapper mapper(first);
    const double radius = first.GetFocalLength() * distance_factor_;
    point_list.reserve(points.size());
    for (const SharedPtr<FeaturePoint3D>& point : StableOrder(cameras, points)) {
      if (point->TestFlags(FP3D_FLAG_REMOVED | FP3D_FLAG_NO_EXPORT)) continue;
      if (point->GetCS() != FeaturePoint3D::eSpherical) {
        point_list.push_back(vm::Vector3{point->x, point->y, point->z});
        continue;
      }
      // A spherical point has a direction but no usable distance, so its z is replaced by the
      // common radius, the first camera's focal length times distance_factor_.
      FeaturePoint3D direction(*point);
      direction.z = radius;
      FeaturePoint3D cartesian(FeaturePoint3D::eCartesian);
      mapper.ToCartesian(direction, &cartesian);
      point_list.push_back(vm::Vector3{cartesian.x, cartesian.y, cartesian.z});
    }
  }

  if (coordinate_mode_ != 0) {
    Matrix4x4 m{};
    m[0][0] = m[1][1] = m[2][2] = m[3][3] = 1.0;
    // Mode 1 is a half turn about x, which takes (1, 2, 3) to (1, -2, -3). Other nonzero modes
    // keep the identity.
    if (coordinate_mode_ == 1) m[1][1] = m[2][2] = -1.0;
    // Cameras and points must go through the same matrix, or the points would no longer fit the
    // camera views.
    for (SharedPtr<FeatureImage>& camera : camera_list) camera->Transform(m);
    for (vm::Vector3& p : point_list) {
      const Vector4 h = MultiplyMat4x4Vec4(m, Vector4{p.x, p.y, p.z, 1.0});
      if (h[3] == 0.0) {
        p = vm::Vector3{0.0, 0.0, 0.0};
      } else {
        p = vm::Vector3{h[0] / h[3], h[1] / h[3], h[2] / h[3]};
      }
    }
  }

  return Export(camera_list, point_list);
}

// With an empty maker name the object is "Default" and the camera "Default_cam", so neither name
// starts out blank.
std::string SaveCamPath::GetObjectName() {
  const std::string& maker = ProductInfo::GetMakerName();
  return maker.empty() ? std::string("Default") : maker;
}

std::string SaveCamPath::GetCameraName() {
  return GetObjectName() + "_cam";
}

std::string SaveCamPath::GetCreatedBy() {
  return "created by " + ProductInfo::GetMakerName() + ' ' + ProductInfo::GetProductName() + ' ' +
         ProductInfo::GetVersionString();
}

// The classic locale keeps day and month names English on any system. If the local time cannot be
// found, the text is empty.
std::string SaveCamPath::GetCreationDate() {
  const std::time_t now = CreationTime();
  std::tm local{};
  if (::localtime_r(&now, &local) == nullptr) return std::string();
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text << std::put_time(&local, "%a %b %d %H:%M:%S %Y");
  return text.str();
}

vm::Vector3 SaveCamPath::GetCameraAnglesInDegrees(const PerspectiveCamera& camera) {
  constexpr double kDegrees = 57.29577951308232;
  vm::Vector3 angles;
  GetCameraAngles(camera, angles, nullptr);
  return vm::Vector3{angles.x * kDegrees, angles.y * kDegrees, angles.z * kDegrees};
}

std::vector<vm::Vector3> SaveCamPath::ShortTurnAngles(const CameraList& cameras) {
  std::vector<vm::Vector3> angles;
  angles.reserve(cameras.size());
  for (const SharedPtr<FeatureImage>& camera : cameras)
    angles.push_back(GetCameraAnglesInDegrees(*camera));
  return ShortTurnKeys(angles);
}

// For a first focal length of 20 the tolerance is 2e-8. An empty list does not vary.
bool SaveCamPath::FocalLengthVaries(const CameraList& cameras) {
  // The focal length is measured from each camera's vectors, so a fixed lens differs in
  // its last bits from camera to camera; a billionth of it is far below any real zoom.
  const double first = cameras.empty() ? 0.0 : cameras.front()->GetFocalLength();
  return std::any_of(cameras.begin(), cameras.end(), [&](const SharedPtr<FeatureImage>& camera) {
    return std::fabs(camera->GetFocalLength() - first) > 1e-9 * std::fabs(first);
  });
}

// The classic locale keeps the decimal point a point whatever the user's settings.
bool SaveCamPath::OpenOutput(std::ofstream& out) const {
  out.imbue(std::locale::classic());
  if (!output_.Create(output_path_)) return false;
  out.open(output_.path(), std::ios::out | std::ios::trunc);
  return out.is_open();
}

// The flush forces buffered text out while a failure can still be seen, and close can fail as
// well. Only when both succeed does Commit run; otherwise Discard drops the new text and an
// earlier export stays as it was.
bool SaveCamPath::CloseOutput(std::ofstream& out) const {
  out.flush();
  const bool written = out.good();
  out.close();
  if (!written || out.fail()) {
    output_.Discard();
    return false;
  }
  return output_.Commit();
}

// The cameras are checked before the file is opened, so an empty list creates nothing.
bool SaveCamPath::StartExport(const char* writer, const CameraList& cameras,
                              std::ofstream& out) const {
  if (cameras.empty()) {
    Notify(2, "%s::Export: empty camera list!", writer);
    return false;
  }
  return OpenExport(writer, out);
}

bool SaveCamPath::OpenExport(const char* writer, std::ofstream& out) const {
  if (!OpenOutput(out)) {
    Notify(2, "%s::Export: open file \"%s\" failed !!", writer, output_path_.c_str());
    return false;
  }
  return true;
}

// Must follow a successful open; a writer that returns without it never commits its text.
bool SaveCamPath::FinishExport(const char* writer, std::ofstream& out) const {
  if (CloseOutput(out)) return true;
  Notify(2, "%s::Export: write file \"%s\" failed !!", writer, output_path_.c_str());
  return false;
}
