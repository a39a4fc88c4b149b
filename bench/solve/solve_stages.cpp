// solve_stages: where a solve loses its accuracy. It solves one rendered sequence the way
// `kalvex --batch-mode` does (the same option parser, tracker and run), stops between the
// stages of the run and measures each against the true cameras (cameras.txt, see
// testing/solve_truth.h). One block of lines:
//   tracks     after the per-frame pass: every 2D track (the features joined by their links)
//              of three frames or more, and the observations of each 3D point of the
//              reconstruction, triangulated with the true cameras; their reprojection
//              residual: rms of the 2D residual's length (and per coordinate, the unit of
//              the map's RMSE), p95, share above 2 px (drift, outliers);
//   per-frame  the key-frame pair the per-frame pass accepted and the frames it
//              reconstructed; their cameras are measured when they are metric;
//   upgrade    the focal length of the metric upgrade, and
//   search     the focal-length search's start and result (both from the run's log);
//   final      after the final estimation, and
//   refined    after the refinement: the frames with a camera, the centres aligned by a
//              similarity (rms / max, % of the path length), the rotation error after the
//              best rotation (median, rms; degrees), the focal-length error (signed mean,
//              largest; %) and the map's RMSE; after the refinement also the residuals of
//              the final reconstruction's points with the true cameras.
// The refined figures are those of `kalvex --batch-mode --export-text` measured with
// solve_compare.
//
//   solve_stages --frames=DIR/img####.png --truth=DIR/cameras.txt [--label=TEXT]
//                [kalvex options, e.g. --ft-feature-consistency-check=no]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/batch_run.h"
#include "app/commandline_parser_camera_tracking.h"
#include "features/feature_image.h"
#include "foundation/runtime/notify.h"
#include "foundation/runtime/worker_pool.h"
#include "foundation/tracks/feature_correspondence.h"
#include "foundation/tracks/feature_flags.h"
#include "image/packed_string_list.h"
#include "testing/solve_truth.h"
#include "tracking/maps/feature_map_move.h"

namespace {

using solve_bench::Cam;
using solve_bench::Path;
using solve_bench::PathErrors;
using ImageList = std::vector<SharedPtr<FeatureImage>>;

// ---- the tracks against the true cameras

struct Observation {
  const Cam* cam;
  Eigen::Vector2d pixel;
};

// Normalised, undistorted image coordinates of a pixel of the true camera.
Eigen::Vector2d Normalised(const Cam& cam, const Eigen::Vector2d& pixel) {
  const Eigen::Vector2d d((pixel.x() - cam.cx) / cam.focal, (pixel.y() - cam.cy) / cam.fy);
  Eigen::Vector2d u = d;
  for (int i = 0; cam.k1 != 0 && i < 20; ++i) u = d / (1.0 + cam.k1 * u.squaredNorm());
  return u;
}

// Triangulates the observations with their true cameras and appends each observation's
// residual in pixels to residuals (a point behind a camera counts as 1e9 px). The point is
// homogeneous, so that a tripod shot's points (at infinity for cameras that share a centre)
// triangulate as well: linear, then Gauss-Newton steps on the normalised residuals in the
// tangent space of the unit 4-vector.
void TriangulateAndMeasure(const std::vector<Observation>& obs, std::vector<double>* residuals) {
  // About the first camera's centre; cameras that share it see directions only.
  const Eigen::Vector3d origin = obs.front().cam->C;
  double baseline = 0;
  std::vector<Eigen::Vector2d> x;
  std::vector<Eigen::Matrix<double, 3, 4>> P(obs.size());
  Eigen::MatrixXd A(2 * obs.size(), 4);
  for (size_t i = 0; i < obs.size(); ++i) {
    const Cam& cam = *obs[i].cam;
    x.push_back(Normalised(cam, obs[i].pixel));
    P[i] << cam.R, -cam.R * (cam.C - origin);
    baseline = std::max(baseline, (cam.C - origin).norm());
    A.row(Eigen::Index(2 * i)) = x[i].x() * P[i].row(2) - P[i].row(0);
    A.row(Eigen::Index(2 * i + 1)) = x[i].y() * P[i].row(2) - P[i].row(1);
  }
  Eigen::Vector4d X;
  if (baseline > 0) {
    X = Eigen::JacobiSVD<Eigen::MatrixXd>(A, Eigen::ComputeFullV).matrixV().col(3);
  } else {
    const Eigen::MatrixXd directions = A.leftCols<3>();
    X << Eigen::JacobiSVD<Eigen::MatrixXd>(directions, Eigen::ComputeFullV).matrixV().col(2), 0;
  }
  size_t in_front = 0;
  for (size_t i = 0; i < obs.size(); ++i) in_front += (P[i] * X).z() > 0 ? 1 : 0;
  if (2 * in_front < obs.size()) X = -X;
  for (int iteration = 0; iteration < 5; ++iteration) {
    const Eigen::Matrix<double, 4, 3> tangent =
        Eigen::JacobiSVD<Eigen::Matrix<double, 1, 4>>(X.transpose(), Eigen::ComputeFullV)
            .matrixV()
            .rightCols<3>();
    Eigen::Matrix3d JtJ = Eigen::Matrix3d::Zero();
    Eigen::Vector3d Jtr = Eigen::Vector3d::Zero();
    for (size_t i = 0; i < obs.size(); ++i) {
      const Eigen::Vector3d p = P[i] * X;
      if (p.z() <= 0) continue;
      Eigen::Matrix<double, 2, 3> projection;
      projection << 1 / p.z(), 0, -p.x() / (p.z() * p.z()), 0, 1 / p.z(), -p.y() / (p.z() * p.z());
      const Eigen::Matrix<double, 2, 3> J = projection * P[i] * tangent;
      const Eigen::Vector2d r = p.head<2>() / p.z() - x[i];
      JtJ += J.transpose() * J;
      Jtr += J.transpose() * r;
    }
    // A touch of damping: the distance along the rays is free when the centres coincide.
    JtJ += 1e-12 * (JtJ.trace() + 1e-30) * Eigen::Matrix3d::Identity();
    const Eigen::Vector3d step = JtJ.ldlt().solve(-Jtr);
    if (!step.allFinite()) break;
    X = (X + tangent * step).normalized();
  }
  for (size_t i = 0; i < obs.size(); ++i) {
    const Cam& cam = *obs[i].cam;
    const Eigen::Vector3d p = P[i] * X;
    const Eigen::Vector2d r = p.head<2>() / p.z() - x[i];
    residuals->push_back(p.z() > 0 ? std::hypot(r.x() * cam.focal, r.y() * cam.fy) : 1e9);
  }
}

struct ResidualStats {
  size_t groups = 0;  // tracks or 3D points
  size_t observations = 0;
  double rms = 0, p95 = 0, over_2px = 0;  // px, px, % of the observations
};

ResidualStats Summarise(size_t groups, std::vector<double> residuals) {
  ResidualStats s;
  s.groups = groups;
  s.observations = residuals.size();
  if (residuals.empty()) return s;
  std::sort(residuals.begin(), residuals.end());
  double sum = 0;
  size_t over = 0;
  for (double r : residuals) {
    sum += r * r;
    if (r > 2.0) ++over;
  }
  s.rms = std::sqrt(sum / double(residuals.size()));
  s.p95 = residuals[std::min(residuals.size() - 1, size_t(0.95 * double(residuals.size())))];
  s.over_2px = 100.0 * double(over) / double(residuals.size());
  return s;
}

// The true camera of a feature's frame, or null.
const Cam* TrueCamera(const Path& truth, const FeaturePoint2D& feature) {
  const FeatureImage* image = feature.GetImage();
  if (image == nullptr) return nullptr;
  auto it = truth.find(image->GetFileIndex());
  return it == truth.end() ? nullptr : &it->second;
}

// Every track (a feature without an earlier link, then its successors) of three frames or
// more.
ResidualStats MeasureTracks(const Path& truth, const ImageList& images) {
  std::vector<double> residuals;
  size_t tracks = 0;
  for (const SharedPtr<FeatureImage>& image : images) {
    if (!image) continue;
    for (const SharedPtr<FeaturePoint2D>& start : image->GetFPoints2D()) {
      if (!start) continue;
      const SharedPtr<FeatureCorrespondence>& before = start->GetPredecessor();
      if (before && before->GetFirst()) continue;
      std::vector<Observation> obs;
      for (FeaturePoint2D* f = start.Get(); f != nullptr;) {
        if (const Cam* cam = TrueCamera(truth, *f)) obs.push_back({cam, {f->x, f->y}});
        const SharedPtr<FeatureCorrespondence>& next = f->GetSuccessor();
        f = next ? next->GetSecond().Get() : nullptr;
      }
      if (obs.size() < 3) continue;
      ++tracks;
      TriangulateAndMeasure(obs, &residuals);
    }
  }
  return Summarise(tracks, std::move(residuals));
}

// The observations of the reconstruction's valid Cartesian 3D points, grouped by point.
ResidualStats MeasureReconstructionObservations(const Path& truth, const ImageList& images) {
  std::map<const FeaturePoint3D*, std::vector<Observation>> points;
  for (const SharedPtr<FeatureImage>& image : images) {
    if (!image) continue;
    for (const SharedPtr<FeaturePoint2D>& f : image->GetFPoints2D()) {
      const FeaturePoint3D* point = f ? f->GetFPoint3D().Get() : nullptr;
      if (point == nullptr || point->GetCS() != FeaturePoint3D::eCartesian ||
          (point->GetFlags() & FP3D_FLAG_REMOVED)) {
        continue;
      }
      if (const Cam* cam = TrueCamera(truth, *f)) points[point].push_back({cam, {f->x, f->y}});
    }
  }
  std::vector<double> residuals;
  size_t measured = 0;
  for (const auto& [point, obs] : points) {
    if (obs.size() < 2) continue;
    ++measured;
    TriangulateAndMeasure(obs, &residuals);
  }
  return Summarise(measured, std::move(residuals));
}

// ---- the solved cameras

Cam SolvedCamera(const FeatureImage& image) {
  Cam cam;
  const vm::Vector3 h = image.H0(), v = image.V0();
  const vm::Vector3& a = image.GetA();
  const vm::Vector3& c = image.GetC();
  cam.R << h.x, h.y, h.z, v.x, v.y, v.z, a.x, a.y, a.z;
  cam.C << c.x, c.y, c.z;
  cam.focal = image.GetPixelSizeX() > 0 ? image.GetFocalLength() / image.GetPixelSizeX() : 0;
  return cam;
}

// The frames with a camera as the batch end counts them: in the map's frame list, with a
// measured error.
Path SolvedPath(const FeatureMap& map) {
  Path path;
  for (const SharedPtr<FeatureImage>& image : map.GetFImageList()) {
    if (image && image->GetMeanSquaredError() >= 0.0) {
      path[image->GetFileIndex()] = SolvedCamera(*image);
    }
  }
  return path;
}

struct CameraStage {
  bool measured = false;
  PathErrors errors;
  double rmse = -1;  // the map's, px
};

// ---- the log: the metric upgrade's focal length, and the lines a batch run shows

class LogTap : public NotifyOutputFunction {
 public:
  explicit LogTap(int shown_level) : shown_level_(shown_level) {}
  void Output(const SharedPtr<NotifyMessage>& message) override {
    if (const char* at = std::strstr(message->text, "mean_focal_length=")) {
      std::lock_guard<std::mutex> lock(mutex_);
      upgrade_focal_mm_ = std::atof(at + std::strlen("mean_focal_length="));
    }
    if (const char* at = std::strstr(message->text, "focal length ");
        at != nullptr && std::strstr(at, " mm -> ") != nullptr) {
      FocalSearch search;
      if (std::sscanf(at,
                      "focal length %lf mm -> %lf mm, RMSE %lf [pel] after %d adjustments of %d",
                      &search.from_mm, &search.to_mm, &search.rmse, &search.adjustments,
                      &search.frames) == 5) {
        std::lock_guard<std::mutex> lock(mutex_);
        search_ = search;
      }
    }
    if (message->level <= shown_level_) std::fprintf(stderr, "%s\n", message->text);
  }
  struct FocalSearch {
    double from_mm = -1, to_mm = -1, rmse = -1;
    int adjustments = 0, frames = 0;
  };
  FocalSearch Search() {
    std::lock_guard<std::mutex> lock(mutex_);
    return search_;
  }
  double UpgradeFocalMm() {
    std::lock_guard<std::mutex> lock(mutex_);
    return upgrade_focal_mm_;
  }

 private:
  int shown_level_;
  std::mutex mutex_;
  double upgrade_focal_mm_ = -1;
  FocalSearch search_;
};

// The key-frame pair the reconstruction started from (file numbers) and the pairs tried.
std::string KeyPairText(const FeatureMapMove& map) {
  const KeyFrameSelect& select = map.GetKeyFrameSelect();
  const std::vector<KeyFrameSelect::KeyFrame>& accepted = select.GetKeyFrameList();
  std::string text = "no key pair";
  if (!accepted.empty() && accepted.front().m_fimage1 && accepted.front().m_fimage2) {
    text = "key pair " + std::to_string(accepted.front().m_fimage1->GetFileIndex()) + "-" +
           std::to_string(accepted.front().m_fimage2->GetFileIndex());
  }
  return text + " (" + std::to_string(select.GetProtocol().size()) + " pairs tried)";
}

// ---- the tracker that stops between the stages

class StageTracker : public BatchTracker {
 public:
  explicit StageTracker(const Path& truth) : BatchTracker(nullptr), truth_(truth) {}
  ~StageTracker() override { StopAndJoin(); }

  ResidualStats tracks, in_reconstruction, in_final_reconstruction;
  std::string per_frame, final_key_pair;
  CameraStage per_frame_cameras, final_stage, refined_stage;
  bool final_reached = false, refinement_reached = false, rotation_only = false;
  double pixel_size = 0;  // mm, of the first image

 protected:
  void ComputeFinalEstimation() override {
    const ImageList& images = GetImageList();
    if (!images.empty() && images.front()) pixel_size = images.front()->GetPixelSizeX();
    tracks = MeasureTracks(truth_, images);
    in_reconstruction = MeasureReconstructionObservations(truth_, images);
    DescribePerFramePass();
    BatchTracker::ComputeFinalEstimation();
    final_reached = true;
    final_stage = MeasureCameras();
    SharedPtr<FeatureMap> map = GetFeatureMap();
    if (map) rotation_only = map->RotationOnlyResult();
    auto* move = dynamic_cast<FeatureMapMove*>(map.Get());
    if (move != nullptr && move->m_free_move != 0) final_key_pair = KeyPairText(*move);
  }
  void ComputeRefinement() override {
    BatchTracker::ComputeRefinement();
    refinement_reached = true;
    refined_stage = MeasureCameras();
    in_final_reconstruction = MeasureReconstructionObservations(truth_, GetImageList());
  }

 private:
  CameraStage MeasureCameras() {
    CameraStage stage;
    SharedPtr<FeatureMap> map = GetFeatureMap();
    if (!map) return stage;
    stage.rmse = map->GetRMSE();
    stage.measured = solve_bench::MeasurePath(truth_, SolvedPath(*map), &stage.errors);
    return stage;
  }

  void DescribePerFramePass() {
    SharedPtr<FeatureMap> map = GetFeatureMap();
    auto* move = dynamic_cast<FeatureMapMove*>(map.Get());
    if (move == nullptr) {
      per_frame = "not a free-motion map";
      return;
    }
    if (move->m_free_move == 0) {
      // The frames' own cameras are not the pan's estimate yet (on a rendered pan they were
      // 16 degrees and the initial focal length off).
      per_frame = "pure-rotation map; per-frame cameras not measured";
      return;
    }
    const ImageList& reconstructed = move->GetIncrementalList();
    per_frame = KeyPairText(*move) + ", " + std::to_string(reconstructed.size()) + " of " +
                std::to_string(move->GetFImageList().size()) + " frames reconstructed";
    const FeatureMapMove::Parameter& p = move->GetParameter();
    if (p.m_estimate_focal != 0 || p.m_estimate_principal != 0) {
      per_frame += "; cameras projective (focal length estimated), not measured";
      return;
    }
    Path path;
    for (const SharedPtr<FeatureImage>& image : reconstructed) {
      if (image) path[image->GetFileIndex()] = SolvedCamera(*image);
    }
    per_frame_cameras.measured = solve_bench::MeasurePath(truth_, path, &per_frame_cameras.errors);
  }

  const Path& truth_;
};

// ---- the report

void PrintResiduals(const char* stage, const char* what, const ResidualStats& s) {
  if (s.observations == 0) {
    std::printf("  %-10s %-22s none\n", stage, what);
    return;
  }
  std::printf(
      "  %-10s %-22s %6zu, %7zu obs | rms %.4f px (%.4f a coordinate), p95 %.3f px, >2 px "
      "%.2f %%\n",
      stage, what, s.groups, s.observations, s.rms, s.rms / std::sqrt(2.0), s.p95, s.over_2px);
}

void PrintCameras(const char* stage, const CameraStage& s, size_t frames) {
  if (!s.measured) {
    std::printf("  %-10s %zu frames with a camera: not measured\n", stage, s.errors.frames);
    return;
  }
  const PathErrors& e = s.errors;
  std::string centres = "centres -";
  if (e.has_centres) {
    char text[80];
    std::snprintf(text, sizeof text, "centres %.4f / %.4f %%", e.centre_rms, e.centre_max);
    centres = text;
  }
  std::printf(
      "  %-10s %zu/%zu frames | %s | rot med %.4f, rms %.4f deg | focal %+.3f %% (max %.3f) | "
      "RMSE %.4f px\n",
      stage, e.frames, frames, centres.c_str(), e.rot_median, e.rot_rms, e.focal_signed,
      e.focal_max, s.rmse);
}

int Usage(const char* message) {
  std::fprintf(stderr,
               "solve_stages: %s\nusage: solve_stages --frames=DIR/img####.png "
               "--truth=DIR/cameras.txt [--label=TEXT] [kalvex options]\n",
               message);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string frames, truth_path, label = "solve";
  std::vector<std::string> passed = {"solve_stages"};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const size_t eq = arg.find('=');
    const std::string name = arg.substr(0, eq),
                      value = eq == std::string::npos ? "" : arg.substr(eq + 1);
    if (name == "--frames") {
      frames = value;
    } else if (name == "--truth") {
      truth_path = value;
    } else if (name == "--label") {
      label = value;
    } else {
      passed.push_back(arg);
    }
  }
  if (frames.empty() || truth_path.empty()) return Usage("--frames and --truth are needed");
  Path truth;
  if (!solve_bench::ReadTruth(truth_path, &truth)) {
    std::fprintf(stderr, "solve_stages: cannot read the true cameras \"%s\"\n", truth_path.c_str());
    return 1;
  }
  passed.push_back("--batch-mode");
  passed.push_back(frames);

  // The batch road of the program: the same parser, pool size, configuration and start.
  CommandlineParserCameraTracking parser;
  PackedStringList arguments;
  std::vector<const char*> pointers;
  for (const std::string& a : passed) pointers.push_back(a.c_str());
  parser.ExpandArguments(arguments, int(pointers.size()), pointers.data(), "config-file");
  parser.ParseList(arguments);
  if (parser.HasError()) {
    for (const std::string& reason : parser.ErrorReasons()) {
      std::fprintf(stderr, "solve_stages: %s\n", reason.c_str());
    }
    return Usage("an option was rejected");
  }
  CameraTrackingOptions& options = parser.Options();
  int threads = options.thread_count;
  threads = threads < 0 ? -2 : std::min(threads, 2);
  options.thread_count = WorkerPool::SetNumberOfThreads(threads);

  StageTracker tracker(truth);
  if (!parser.ConfigureCTrackMgr(&tracker) || tracker.GetImageList().empty()) {
    std::fprintf(stderr, "solve_stages: cannot read the image sequence \"%s\"\n", frames.c_str());
    return 1;
  }
  // The metric upgrade's focal length is an info line: the log runs at level 4 at least
  // (nothing but the log looks at levels below 5) and shows what a batch run shows.
  const int shown_level = options.verbose_level >= 0 ? options.verbose_level : 2;
  LogTap log(shown_level);
  NotifyContext::SetNotifyLevel(std::max(shown_level, 4));

  const auto start = std::chrono::steady_clock::now();
  NotifyContext::SetOutputFunction(&log);
  StartBatchTracking(tracker);
  tracker.WaitForEnd();
  NotifyContext::SetOutputFunction(&NotifyContext::Instance());
  NotifyContext::SetNotifyLevel(shown_level);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  const BatchSummary summary = SummariseRun(tracker);
  const size_t n = size_t(summary.frames);
  std::printf("%s: %d frames, solved %d, %.1f s (%d threads)%s\n", label.c_str(), summary.frames,
              summary.solved, seconds, options.thread_count,
              tracker.rotation_only ? ", rotation-only result" : "");
  if (!tracker.final_reached) {
    std::printf("  the run ended before the final estimation\n");
    return 1;
  }
  PrintResiduals("tracks", "all, >=3 frames:", tracker.tracks);
  PrintResiduals("", "reconstruction points:", tracker.in_reconstruction);
  std::printf("  %-10s %s\n", "per-frame", tracker.per_frame.c_str());
  if (tracker.per_frame_cameras.measured) PrintCameras("", tracker.per_frame_cameras, n);
  // The log gives millimetres; the truth is in pixels.
  const double true_px = truth.begin()->second.focal, mm = tracker.pixel_size;
  auto focal_text = [&](double focal_mm) {
    char text[64];
    const double px = focal_mm / mm;
    std::snprintf(text, sizeof text, "%.1f px (%+.3f %%)", px, (px - true_px) / true_px * 100.0);
    return std::string(text);
  };
  const double upgrade_mm = log.UpgradeFocalMm();
  if (upgrade_mm > 0 && mm > 0) {
    std::printf("  %-10s metric upgrade focal %s\n", "upgrade", focal_text(upgrade_mm).c_str());
  } else {
    std::printf("  %-10s no metric upgrade\n", "upgrade");
  }
  const LogTap::FocalSearch search = log.Search();
  if (search.adjustments > 0 && mm > 0) {
    std::printf("  %-10s focal search %s -> %s, RMSE %.4f px after %d adjustments of %d frames\n",
                "search", focal_text(search.from_mm).c_str(), focal_text(search.to_mm).c_str(),
                search.rmse, search.adjustments, search.frames);
  } else {
    std::printf("  %-10s no focal-length search\n", "search");
  }
  if (!tracker.final_key_pair.empty()) {
    std::printf("  %-10s %s\n", "final", tracker.final_key_pair.c_str());
  }
  PrintCameras(tracker.final_key_pair.empty() ? "final" : "", tracker.final_stage, n);
  if (tracker.refinement_reached) {
    PrintCameras("refined", tracker.refined_stage, n);
    PrintResiduals("", "reconstruction points:", tracker.in_final_reconstruction);
  } else {
    std::printf("  %-10s not run\n", "refined");
  }
  return summary.HasResult() ? 0 : 1;
}
