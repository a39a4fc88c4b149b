// What a solved shot's frames determine of its camera, judged from how far its tracks move
// in the image: the one judgment the batch summary and the window's result box share.
//
// A camera that hardly moved (a locked-off shot, copies of one frame, a drift of a tenth of
// a unit and a fraction of a degree) leaves every track within a few pixels of where it
// started. No solve can then tell the focal length or the path from the frames: any guess
// of them reprojects within the tracker's own error, so the RMSE and the track quality
// say nothing of the result. A focal length the user gave is kept by the solve; then only
// the path is left undetermined.
//
// Reads the tracker's frames and features: interface thread, between runs.
#pragma once

class CameraTrackingManager;

namespace uic {

// The image motion (pixels, TrackMotionPixels) below which a shot counts as one whose camera
// hardly moved, by the kind of its solve. A rotation-only solve has only the turn to find
// the focal length from: rendered 640x360 shots that moved 2.3 px (a drift) and 4.4 px (a
// pan) ended with the field of view 39 % off, a pan that moved 8.8 px within 0.2 %. A
// free-motion solve found two frames with parallax: drifts that moved 2.1 to 6 px were
// solved with the field of view within 2.1 %, so only a shot that moved less than ten times
// the tracker's own error (some 0.1 px) counts there.
inline constexpr double kHardlyMovedPixelsRotationOnly = 6.0;
inline constexpr double kHardlyMovedPixelsFreeMotion = 1.0;

struct ShotDetermination {
  bool hardly_moved = false;  // the tracks stay within the edge for the solve's kind
  bool focal = true;          // the frames determine the focal length, or the user gave it
  bool path = true;           // the frames determine the camera's path
  // A quality figure means something only for a result the frames determine.
  bool Determined() const { return focal && path; }
};

// The judgment. motion_px: the tracks' image motion (TrackMotionPixels); negative when
// nothing was measured, which leaves everything counted as determined. rotation_only: the
// solve is a pure-rotation one (a free-motion run's rotation-only end, or a tripod run).
// focal_given: the run kept a focal length the user gave (the tracking options) rather
// than estimating it.
ShotDetermination JudgeShot(double motion_px, bool rotation_only, bool focal_given);

// How far the tracks of the solved path move in the image, in pixels: for each 3D point of
// the solution seen in two or more solved frames, the largest distance of its features in
// those frames from its first one; the median over the points, each counted once per
// feature it has in those frames (a track broken into fragments weighs what its fragments
// were seen), so that a few wrong tracks do not count. -1 when no point is seen twice in
// solved frames.
double TrackMotionPixels(const CameraTrackingManager& tracker);

// True when the tracker's configuration keeps a focal length the user gave instead of
// estimating one.
bool FocalLengthGiven(const CameraTrackingManager& tracker);

}  // namespace uic
