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

#include <vector>

class CameraTrackingManager;
struct TrackingConfiguration;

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

// The edge for a solve of its kind: kHardlyMovedPixelsRotationOnly for a pure-rotation solve
// (a free-motion run's rotation-only end, or a tripod run), else kHardlyMovedPixelsFreeMotion.
double HardlyMovedPixels(bool rotation_only);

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

// The largest change of a pure-rotation solve's focal length over the shot (percent) that a
// lens keeping one focal length leaves in frames of 640x360 or more. A turn explains the
// tracks of a camera travelling along its view by zooming: rendered 640x360 pans whose
// centre travelled 0.05, 0.1, 0.2 and 0.3 units forward in a room some 15 units deep zoomed
// 0.22-0.26, 0.44-0.54, 0.96-1.13 and 1.6-1.9 %; true pans 0.06 % at most, 0.10 % on
// path-traced frames with heavy noise (grain of 16 levels in 255), 0.03 % with a barrel
// distortion left in. The limit lies half as far again above the noisiest pan, below the
// least forward travel tried: at 0.25 % half of the 0.05-unit travels passed as turns.
inline constexpr double kMostZoomOfOneLens = 0.15;

// The same for frames of a size: smaller frames fix each frame's focal length less well, and
// a turn's focal length wanders over the shot by about the inverse square of the frame's
// diagonal (true pans: 0.08-0.41 % at 320x180, 0.02-0.08 % at 480x270), so below 640x360
// the limit grows with that square (0.6 % at 320x180, where a forward travel of 0.3 units
// zooms 2.3-2.5 %).
double MostZoomOfOneLens(int width, int height);

// How much focal lengths in frame order change over the shot, in percent of the smallest:
// the range of their running medians of five, so that a frame or two astray do not count.
// 0 for fewer than two.
double ZoomChangePercent(const std::vector<double>& focal_lengths);

// The zoom of the solved path's frames and the most a lens of one focal length leaves in
// frames of their size.
struct PathZoom {
  double percent = 0.0;              // ZoomChangePercent
  double most = kMostZoomOfOneLens;  // MostZoomOfOneLens
  bool BeyondOneLens() const { return percent > most; }
};
PathZoom MeasurePathZoom(const CameraTrackingManager& tracker);

// True when a free-motion run takes the lens to keep one focal length (one for the
// sequence, or the prior held): its rotation-only end may not zoom, whereas a tripod run's
// turn and a run told that the focal length changes may.
bool OneFocalLengthTaken(const TrackingConfiguration& configuration);

}  // namespace uic
