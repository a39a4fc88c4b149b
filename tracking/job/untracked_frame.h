// A readable frame that no track passes through while the frames around it track to each
// other: a black frame, noise, a flash that washes it out, a frame of another shot spliced
// in, or a short run of such frames (a fade through black). Fed to the map it would lose every
// track and restart the reconstruction, leaving every frame before it unaligned; passed over,
// as a frame missing from the sequence, it costs only itself. Decided from the tracks alone:
// the previous frame's features are (almost) none of them found in the frame, while one of the
// few frames after it keeps them as a frame must not to restart the reconstruction. A cut or a
// move too fast to track is no such frame: there no frame after it keeps the previous frame's
// features either, and the reconstruction restarts as before. A run that ends within those few
// frames, every one of them lost, ends with them left out (restarted, the last frames would be
// a reconstruction of their own, and the run's result); so it does only where the frame before
// them was itself tracked, for a frame is untracked only beside frames that were.
//
// At the start of a reconstruction nothing before the damage tracks over it: there the few
// frames it started from are untracked where the frame after them loses them while its own
// tracks go on (IsUntrackedStart).
#pragma once

class FeatureImage;

// The longest run of damaged frames passed over: the frames after a frame that lost the tracks
// looked at for the previous frame's features.
inline constexpr int kMaxUntrackedRun = 3;
inline constexpr int kMinFollowed = 20;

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
// `found` of the previous frame's `features` found in the frame after it: at least a quarter
// and at least kMinFollowed, the frame goes on from the previous one (a cut keeps next to
// none).
bool GoesOn(int features, int found);
// `found` of a frame's `features` found in a frame a few frames on: more than the tenth below
// which the frame, tracked from it, would restart the reconstruction, and at least
// kMinFollowed. Less than GoesOn asks: the tracker starts each feature where it was, so a
// frame four on, moved four times as far, keeps only an eighth of them in a pan it follows
// frame by frame; a cut still keeps next to none.
bool KeepsTracksOver(int features, int found);
// Such a frame, and a frame after it keeps the previous frame's tracks
// (KeepsTracksOver(features, over)), or the run ends lost (ends_lost): the frame is passed
// over.
bool IsUntrackedFrame(const FollowCounts& counts);

struct StartCounts {
  int frames = 0;    // the frames the reconstruction started from, before the frame
  int features = 0;  // the last of them's features the correlator tracked
  int into = 0;      // of those, found in the frame
  int own = 0;       // the frame's own features
  int onward = -1;   // of those, found in the next frame that can be read; -1 none looked at
  // The frames are the run's first frame alone: nothing before it vouches for it.
  bool run_start = false;
};

// The frame lost the frames the reconstruction started from, at most kMaxUntrackedRun of
// them: (almost) every track gone, so that the reconstruction would restart at the frame
// anyway (they may have tracked to each other: a short run of another shot), or, for the run's
// first frame alone, less than GoesOn asks (another shot's frame with the same room's edges in
// it keeps a few chance tracks more than a tenth, and no frame before tells it apart).
bool LostTheStart(const StartCounts& counts);
// Such frames are untracked where the frame's own tracks go on into the next frame
// (GoesOn(own, onward)): they are left out, and the reconstruction starts from the frame.
bool IsUntrackedStart(const StartCounts& counts);

// The frame was itself tracked: at least kMinFollowed of its features come from the frame
// before it.
bool WasTracked(const FeatureImage& frame);

// Takes back what tracking into the frame made: its automatic features and their links from
// the frame before go, and each track's appearance state is as before the step (the step's
// snapshot dropped and the affine map put back; a state made for the step goes with it).
// The user's features and anchors stay.
void UnfollowFrame(FeatureImage& frame);
