// solve_stages: where a solve loses its accuracy. It solves one rendered sequence the way
// `kalvex --batch-mode` does (the same option parser, tracker and run), stops between the
// stages of the run and measures each against the true cameras (cameras.txt, see
// testing/solve_truth.h). One block of lines:
//   tracks     after the per-frame pass: every 2D track (the features joined by their links)
//              of three frames or more, and the observations of each 3D point of the
//              reconstruction, triangulated with the true cameras (TrackTriangulation, the
//              measure a solved path gets); their reprojection residual: rms of the 2D
//              residual's length (and per coordinate, the unit of the map's RMSE), p95,
//              share above 2 px (drift, outliers);
//   per-frame  the key-frame pair the per-frame pass accepted and the frames it
//              reconstructed; their cameras are measured when they are metric;
//   upgrade    the focal length of the metric upgrade, and
//   search     the focal-length search's start and result (both from the run's log);
//   final      after the final estimation, and
//   refined    after the refinement: the frames with a camera, the centres aligned by a
//              similarity (rms / max, % of the path length), the rotation error after the
//              best rotation (median, rms; degrees), the focal-length error (signed mean,
//              largest; %) and the map's RMSE; after the refinement also the residuals of
//              the final reconstruction's points with the true cameras;
//   support    under final and refined: how much of all the tracks the solved cameras
//              explain (MeasurePathSupport: the share of observations within 1 px, the rmse
//              of those, the mean over all capped at 10 px) beside the true cameras of the
//              same frames on the same tracks, and the ratio of the two means.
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
#include "geometry/path_support.h"
#include "geometry/track_triangulation.h"
#include "image/packed_string_list.h"
#include "testing/solve_truth.h"
#include "tracking/maps/feature_map_move.h"

namespace {

using solve_bench::Cam;
using solve_bench::Path;
using solve_bench::PathErrors;
using ImageList = std::vector<SharedPtr<FeatureImage>>;

// ---- the tracks against the true cameras

// The true camera of a frame as the program's camera, so that the tracks are measured
// with the same triangulation and projection as a solved path (TrackTriangulation,
// MeasurePathSupport). The truth's distortion x_d = x_u (1 + k1 r_u^2) (r_u normalised by
// the focal length) becomes the series of its inverse that the Poly5 model takes,
// r_u = r_d (1 - k1 r_d^2 + 3 k1^2 r_d^4) with the radius in pixels; it leaves less than
// 0.01 px at the corners for |k1| <= 0.1.
PerspectiveCamera TrueCameraModel(const Cam& cam, const FeatureImage& frame) {
  const uint32_t width = frame.GetWidth(), height = frame.GetHeight();
  const double xp = cam.cx - 0.5 * (double(width) - 1.0);
  const double yp = cam.cy - 0.5 * (double(height) - 1.0);
  const vm::Vector3 h0{cam.R(0, 0), cam.R(0, 1), cam.R(0, 2)};
  const vm::Vector3 v0{cam.R(1, 0), cam.R(1, 1), cam.R(1, 2)};
  const vm::Vector3 a{cam.R(2, 0), cam.R(2, 1), cam.R(2, 2)};
  const double f2 = cam.focal * cam.focal;
  PerspectiveCamera camera;
  camera.Set({cam.C.x(), cam.C.y(), cam.C.z()}, a, h0 * cam.focal + a * xp, v0 * cam.fy + a * yp,
             width, height, -cam.k1 / f2, frame.GetPixelSizeX(), frame.GetPixelSizeY(),
             3.0 * cam.k1 * cam.k1 / (f2 * f2), 1, Poly5);
  return camera;
}

// The true cameras of the frames, by frame number.
using TrueCameras = std::map<int, PerspectiveCamera>;

TrueCameras TrueCameraModels(const Path& truth, const ImageList& images) {
  TrueCameras cameras;
  for (const SharedPtr<FeatureImage>& image : images) {
    if (!image) continue;
    auto it = truth.find(image->GetFileIndex());
    if (it != truth.end())
      cameras.emplace(image->GetFileIndex(), TrueCameraModel(it->second, *image));
  }
  return cameras;
}

// The true camera of a feature's frame, or null.
const PerspectiveCamera* TrueCamera(const TrueCameras& truth, const FeaturePoint2D& feature) {
  const FeatureImage* image = feature.GetImage();
  if (image == nullptr) return nullptr;
  auto it = truth.find(image->GetFileIndex());
  return it == truth.end() ? nullptr : &it->second;
}

// Appends each observation's reprojection residual (pixels) after triangulating the group
// with the true cameras; a point behind a camera counts as 1e9 px.
void AppendResiduals(const TrackTriangulation& triangulation, std::vector<double>* residuals) {
  for (size_t i = 0; i < triangulation.Size(); ++i) {
    const double e = triangulation.Error(i);
    residuals->push_back(std::isfinite(e) ? e : 1e9);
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

// Every track (a feature without an earlier link, then its successors) of three frames or
// more.
ResidualStats MeasureTracks(const TrueCameras& truth, const ImageList& images) {
  std::vector<double> residuals;
  size_t tracks = 0;
  TrackTriangulation triangulation;
  for (const SharedPtr<FeatureImage>& image : images) {
    if (!image) continue;
    for (const SharedPtr<FeaturePoint2D>& start : image->GetFPoints2D()) {
      if (!start) continue;
      const SharedPtr<FeatureCorrespondence>& before = start->GetPredecessor();
      if (before && before->GetFirst()) continue;
      triangulation.Reset();
      for (FeaturePoint2D* f = start.Get(); f != nullptr;) {
        if (const PerspectiveCamera* cam = TrueCamera(truth, *f))
          triangulation.Add(*cam, f->x, f->y);
        const SharedPtr<FeatureCorrespondence>& next = f->GetSuccessor();
        f = next ? next->GetSecond().Get() : nullptr;
      }
      if (triangulation.Size() < 3) continue;
      ++tracks;
      triangulation.Compute();
      AppendResiduals(triangulation, &residuals);
    }
  }
  return Summarise(tracks, std::move(residuals));
}

// The observations of the reconstruction's valid Cartesian 3D points, grouped by point.
ResidualStats MeasureReconstructionObservations(const TrueCameras& truth, const ImageList& images) {
  std::map<const FeaturePoint3D*, std::vector<const FeaturePoint2D*>> points;
  for (const SharedPtr<FeatureImage>& image : images) {
    if (!image) continue;
    for (const SharedPtr<FeaturePoint2D>& f : image->GetFPoints2D()) {
      const FeaturePoint3D* point = f ? f->GetFPoint3D().Get() : nullptr;
      if (point == nullptr || point->GetCS() != FeaturePoint3D::eCartesian ||
          (point->GetFlags() & FP3D_FLAG_REMOVED)) {
        continue;
      }
      if (TrueCamera(truth, *f) != nullptr) points[point].push_back(f.Get());
    }
  }
  std::vector<double> residuals;
  size_t measured = 0;
  TrackTriangulation triangulation;
  for (const auto& [point, features] : points) {
    if (features.size() < 2) continue;
    ++measured;
    triangulation.Reset();
    for (const FeaturePoint2D* f : features) triangulation.Add(*TrueCamera(truth, *f), f->x, f->y);
    triangulation.Compute();
    AppendResiduals(triangulation, &residuals);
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

// An observation counts as explained by a path within this many pixels.
constexpr double kSupportLimitPx = 1.0;

struct CameraStage {
  bool measured = false;
  PathErrors errors;
  double rmse = -1;  // the map's, px
  // How much of all the tracks the solved cameras explain, and the true cameras of the
  // same frames on the same tracks.
  PathSupport solved_support, true_support;
  size_t support_frames = 0;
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
    true_cameras_ = TrueCameraModels(truth_, images);
    tracks = MeasureTracks(true_cameras_, images);
    in_reconstruction = MeasureReconstructionObservations(true_cameras_, images);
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
    in_final_reconstruction = MeasureReconstructionObservations(true_cameras_, GetImageList());
  }

 private:
  CameraStage MeasureCameras() {
    CameraStage stage;
    SharedPtr<FeatureMap> map = GetFeatureMap();
    if (!map) return stage;
    stage.rmse = map->GetRMSE();
    stage.measured = solve_bench::MeasurePath(truth_, SolvedPath(*map), &stage.errors);
    // The frames with a solved camera (as SolvedPath counts them) and a true one.
    const ImageList& frames = map->GetFImageList();
    std::vector<const PerspectiveCamera*> solved(frames.size(), nullptr),
        truth(frames.size(), nullptr);
    for (size_t i = 0; i < frames.size(); ++i) {
      if (!frames[i] || frames[i]->GetMeanSquaredError() < 0.0) continue;
      auto it = true_cameras_.find(frames[i]->GetFileIndex());
      if (it == true_cameras_.end()) continue;
      solved[i] = frames[i].Get();
      truth[i] = &it->second;
      ++stage.support_frames;
    }
    stage.solved_support = MeasurePathSupport(frames, solved, kSupportLimitPx);
    stage.true_support = MeasurePathSupport(frames, truth, kSupportLimitPx);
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
  TrueCameras true_cameras_;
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

std::string SupportText(const PathSupport& s) {
  char text[160];
  std::snprintf(text, sizeof text, "%5.1f %% (rmse %.3f px), mean %.3f px", 100.0 * s.Share(),
                s.rmse_explained, s.mean_all);
  return text;
}

// Share of all the observations of the solved frames' tracks within kSupportLimitPx,
// solved cameras against true ones; mean over all, each capped at 10 x the limit.
void PrintSupport(const CameraStage& s) {
  if (s.solved_support.observations == 0) return;
  std::printf(
      "  %-10s %zu frames, %ld tracks, %ld obs within %.1f px | solved %s | true %s | "
      "solved / true mean %.2f\n",
      "support", s.support_frames, s.solved_support.tracks, s.solved_support.observations,
      kSupportLimitPx, SupportText(s.solved_support).c_str(), SupportText(s.true_support).c_str(),
      s.true_support.mean_all > 0 ? s.solved_support.mean_all / s.true_support.mean_all : 0.0);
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
  PrintSupport(s);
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
  // The film back and aspects the program gives the shot before it tracks, so that the
  // stages measured are those of its own solve.
  tracker.DescribeSequence(options.pixel_aspect);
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
