// A readable frame that no track passes through while the frames around it track to each
// other: a black frame, noise, a flash that washes it out, a frame of another shot spliced
// in. Fed to the map it would lose every track and restart the reconstruction, leaving every
// frame before it unaligned; passed over, as a frame missing from the sequence, it costs
// only itself. Decided from the tracks alone: the previous frame's features are (almost)
// none of them found in the frame, while most are found in the frame after it. A cut or a
// move too fast to track is no such frame: there the frame after it does not track from the
// previous frame either, and the reconstruction restarts as before. (The last frame of a run
// that loses the tracks is left out whatever it shows: restarted, it would be a
// reconstruction of one frame, and the run's result.)
#pragma once

class FeatureImage;

struct FollowCounts {
  int features = 0;  // the previous frame's features the correlator tracked
  int into = 0;      // of those, found in the frame
  int over = -1;     // of those, found in the frame after it; -1 not counted
};

// The frame lost (almost) every track from the previous frame: at most a tenth of them go
// on, the share below which a frame restarts the reconstruction anyway. Only then is the
// frame after it looked at.
bool LostAlmostEveryTrack(const FollowCounts& counts);
// Such a frame, and the frame after it finds at least half of the previous frame's features
// and at least kMinFollowed: the frame is passed over.
bool IsUntrackedFrame(const FollowCounts& counts);
inline constexpr int kMinFollowed = 20;

// Takes back what tracking into the frame made: its automatic features and their links from
// the frame before go, and each track's appearance state is as before the step (the step's
// snapshot dropped and the affine map put back; a state made for the step goes with it).
// The user's features and anchors stay.
void UnfollowFrame(FeatureImage& frame);
