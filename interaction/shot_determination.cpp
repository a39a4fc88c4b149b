#include "interaction/shot_determination.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "features/feature_image.h"
#include "foundation/tracks/feature_flags.h"
#include "tracking/job/camera_tracking_manager.h"
#include "tracking/maps/feature_map.h"

namespace uic {

ShotDetermination JudgeShot(double motion_px, bool rotation_only, bool focal_given) {
  ShotDetermination judged;
  const double edge = rotation_only ? kHardlyMovedPixelsRotationOnly : kHardlyMovedPixelsFreeMotion;
  judged.hardly_moved = motion_px >= 0.0 && motion_px < edge;
  judged.path = !judged.hardly_moved;
  judged.focal = focal_given || !judged.hardly_moved;
  return judged;
}

double TrackMotionPixels(const CameraTrackingManager& tracker) {
  const SharedPtr<FeatureMap> map = tracker.GetFeatureMap();
  if (!map) return -1.0;
  const std::set<const FeatureImage*> solved = tracker.SolvedPathFrames();
  // In frame order, so that a point's first feature is its earliest.
  std::vector<const FeatureImage*> frames(solved.begin(), solved.end());
  std::sort(frames.begin(), frames.end(), [](const FeatureImage* a, const FeatureImage* b) {
    return a->GetImageIndex() < b->GetImageIndex();
  });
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
    if (track.seen < 2) continue;
    motion.emplace_back(track.farthest, track.seen);
    votes += track.seen;
  }
  if (motion.empty()) return -1.0;
  std::sort(motion.begin(), motion.end());
  long below = 0;
  const auto middle = std::find_if(motion.begin(), motion.end(), [&](const auto& track) {
    below += track.second;
    return 2 * below > votes;
  });
  return middle->first;
}

bool FocalLengthGiven(const CameraTrackingManager& tracker) {
  const TrackingConfiguration& configuration = tracker.GetConfiguration();
  if (configuration.focal_mode == FocalMode::kFixedAtPrior) return true;
  return configuration.motion == MotionModel::kPureRotation &&
         !configuration.sphere.m_estimate_focal;
}

}  // namespace uic
