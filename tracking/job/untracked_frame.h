// A readable frame that no track passes through while the frames around it track to each
// other: a black frame, noise, a flash that washes it out, a frame of another shot spliced
// in, or a short run of such frames (a fade through black). Fed to the map it would lose every
// track and restart the reconstruction, leaving every frame before it unaligned; passed over,
// as a frame missing from the sequence, it costs only itself. Decided from the tracks alone:
// the previous frame's features are (almost) none of them found in the frame, while many are
// found in one of the few frames after it. A cut or a move too fast to track is no such
// frame: there no frame after it tracks from the previous frame either, and the reconstruction
// restarts as before. A run that ends within those few frames, every one of them lost, ends
// with them left out (restarted, the last frames would be a reconstruction of their own, and
// the run's result); so it does only where the frame before them was itself tracked, for a
// frame is untracked only beside frames that were.
#pragma once

class FeatureImage;

// The longest run of damaged frames passed over: the frames after a frame that lost the tracks
// looked at for the previous frame's features.
inline constexpr int kMaxUntrackedRun = 3;

struct FollowCounts {
  int features = 0;  // the previous frame's features the correlator tracked
  int into = 0;      // of those, found in the frame
  int over = -1;     // of those, found in the frame after it that finds the most; -1 not counted
  // The run ends within the frames looked at, none of them finding the previous frame's
  // features, and the previous frame was itself tracked from the frame before it.
  bool ends_lost = false;
};

// The frame lost (almost) every track from the previous frame: at most a tenth of them go
// on, the share below which a frame restarts the reconstruction anyway. Only then are the
// frames after it looked at.
bool LostAlmostEveryTrack(const FollowCounts& counts);
// `found` of the previous frame's `features` found in a frame: at least a quarter (a frame
// three or four on has moved farther, and the tracks near the edge have left it; a cut keeps
// next to none) and at least kMinFollowed, the frame goes on from the previous frame.
bool GoesOn(int features, int found);
// Such a frame, and a frame after it goes on from the previous frame (GoesOn(features, over)),
// or the run ends lost (ends_lost): the frame is passed over.
bool IsUntrackedFrame(const FollowCounts& counts);
inline constexpr int kMinFollowed = 20;

// The frame was itself tracked: at least kMinFollowed of its features come from the frame
// before it.
bool WasTracked(const FeatureImage& frame);

// Takes back what tracking into the frame made: its automatic features and their links from
// the frame before go, and each track's appearance state is as before the step (the step's
// snapshot dropped and the affine map put back; a state made for the step goes with it).
// The user's features and anchors stay.
void UnfollowFrame(FeatureImage& frame);
