/*
 * Measures how far the tracks of a solved shot move in the image and how much its focal length
 * varies, and turns the motion into a judgment of what the frames determine. Both measurements
 * walk the solved frames in image order, which the tracker's set of pointers does not give.
 * JudgeShot sees no tracker: its caller passes in the measured motion, the kind of solve and
 * whether the focal length was given. Nothing is kept between calls.
 */
#include "interaction/shot_determination.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "features/feature_image.h"
#include "foundation/tracks/feature_flags.h"
#include "tracking/job/camera_tracking_manager.h"
#include "tracking/maps/feature_map.h"

namespace uic {

namespace {

std::vector<const FeatureImage*> SolvedFramesInOrder(const CameraTrackingManager& tracker) {
  const std::set<const FeatureImage*> solved = tracker.SolvedPathFrames();
  std::vector<const FeatureImage*> frames(solved.begin(), solved.end());
  // The set is ordered by pointer address, so without this sort a track's first feature and the
  // neighbours of a running median would depend on where frames lie in memory.
  std::sort(frames.begin(), frames.end(), [](const FeatureImage* a, const FeatureImage* b) {
    return a->GetImageIndex() < b->GetImageIndex();
  });
  return frames;
}

}  // namespace

double HardlyMovedPixels(bool rotation_only) {
  return rotation_only ? kHardlyMovedPixelsRotationOnly : kHardlyMovedPixelsFreeMotion;
}

ShotDetermination JudgeShot(double motion_px, bool rotation_only, bool focal_given) {
  ShotDetermination judged;
  const double edge = HardlyMovedPixels(rotation_only);
  // The edge itself counts as moved: 6.0 px in a rotation-only solve is determined, 5.99 is not.
  // The -1 of an unmeasured shot fails the first test, so path and focal stay true.
  judged.hardly_moved = motion_px >= 0.0 && motion_px < edge;
  judged.path = !judged.hardly_moved;
  judged.focal = focal_given || !judged.hardly_moved;
  return judged;
}

double TrackMotionPixels(const CameraTrackingManager& tracker) {
  const SharedPtr<FeatureMap> map = tracker.GetFeatureMap();
  if (!map) return -1.0;
  // In frame order, so that a point's first feature is its earliest.
  const std::vector<const FeatureImage*> frames = SolvedFramesInOrder(tracker);
  struct Track {
    double x, y;
    double farthest = 0.0;
    int seen = 0;
  };
  std::unordered_map<const FeaturePoint3D*, Track> tracks;
  for (const FeatureImage* frame : frames) {
    for (const SharedPtr<FeaturePoint2D>& feature : frame->GetFPoints2D()) {
      if (!feature) continue;
      const FeaturePoint3D* point = feature->GetFPoint3D().Get();
      if (point == nullptr || point->TestFlags(FP3D_FLAG_REMOVED)) continue;
      const double x = (*feature)[0], y = (*feature)[1];
      // Only a point's first feature sets x and y; later ones find the entry and are measured
      // against that start, so a pan out and back counts its farthest reach, not its end.
      const auto [at, first] = tracks.try_emplace(point, Track{x, y});
      Track& track = at->second;
      ++track.seen;
      if (!first) track.farthest = std::max(track.farthest, std::hypot(x - track.x, y - track.y));
    }
  }
  // Each track votes once per feature: noisy frames break tracks into fragments of two or
  // three frames, which move no farther than the camera moves in a frame or two, and a
  // median over tracks would take the frame-to-frame step for the shot's motion.
  std::vector<std::pair<double, int>> motion;
  motion.reserve(tracks.size());
  long votes = 0;
  for (const auto& [point, track] : tracks) {
    // A point seen once has no motion to show; its zero would pull the median down.
    if (track.seen < 2) continue;
    motion.emplace_back(track.farthest, track.seen);
    votes += track.seen;
  }
  if (motion.empty()) return -1.0;
  std::sort(motion.begin(), motion.end());
  long below = 0;
  // Weighted median: four fragments of 3 px seen twice and one track of 30 px seen 11 times give
  // 19 votes; the fragments reach 8, and 16 is not above 19, so the long track's 30 is taken. The
  // last entry reaches all votes, so the search cannot end empty.
  const auto middle = std::find_if(motion.begin(), motion.end(), [&](const auto& track) {
    below += track.second;
    return 2 * below > votes;
  });
  return middle->first;
}

double ZoomChangePercent(const std::vector<double>& focal_lengths) {
  const size_t n = focal_lengths.size();
  if (n < 2) return 0.0;
  double low = 0.0, high = 0.0;
  for (size_t i = 0; i < n; ++i) {
    // The median of the five around i, fewer at the ends.
    std::vector<double> around(focal_lengths.begin() + std::ptrdiff_t(i < 2 ? 0 : i - 2),
                               focal_lengths.begin() + std::ptrdiff_t(std::min(n, i + 3)));
    // An even count takes the upper of its two middle values. With two or three focal lengths each
    // window holds them all, so the change is 0.
    std::nth_element(around.begin(), around.begin() + std::ptrdiff_t(around.size() / 2),
                     around.end());
    const double median = around[around.size() / 2];
    low = i == 0 ? median : std::min(low, median);
    high = i == 0 ? median : std::max(high, median);
  }
  return low > 0.0 ? 100.0 * (high - low) / low : 0.0;
}

double MostZoomOfOneLens(int width, int height) {
  const double diagonal = std::hypot(double(width), double(height));
  // Frames of 480x270 give 4/3, squared 16/9, and a limit of about 0.27 %. A zero size falls back
  // to 1, the plain limit.
  const double smaller = diagonal > 0.0 ? std::hypot(640.0, 360.0) / diagonal : 1.0;
  return kMostZoomOfOneLens * std::max(1.0, smaller * smaller);
}

PathZoom MeasurePathZoom(const CameraTrackingManager& tracker) {
  PathZoom zoom;
  std::vector<double> focal_lengths;
  for (const FeatureImage* frame : SolvedFramesInOrder(tracker)) {
    // The first solved frame's size sets the limit for the whole path; with no solved frame the
    // defaults stand and BeyondOneLens is false.
    if (focal_lengths.empty()) {
      zoom.most = MostZoomOfOneLens(int(frame->GetWidth()), int(frame->GetHeight()));
    }
    focal_lengths.push_back(frame->GetFocalLength());
  }
  zoom.percent = ZoomChangePercent(focal_lengths);
  return zoom;
}

bool OneFocalLengthTaken(const TrackingConfiguration& configuration) {
  return configuration.motion == MotionModel::kFreeMotion &&
         (configuration.focal_mode == FocalMode::kOneForSequence ||
          configuration.focal_mode == FocalMode::kFixedAtPrior);
}

bool FocalLengthGiven(const CameraTrackingManager& tracker) {
  const TrackingConfiguration& configuration = tracker.GetConfiguration();
  // A held prior counts as given whatever the motion model; otherwise only a pure-rotation run
  // that does not estimate its focal length does.
  if (configuration.focal_mode == FocalMode::kFixedAtPrior) return true;
  return configuration.motion == MotionModel::kPureRotation &&
         !configuration.sphere.m_estimate_focal;
}

}  // namespace uic
