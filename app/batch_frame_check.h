// The frames of a sequence checked before a run: every frame file is read once, so that a
// frame that cannot be read, or whose picture has another size than the shot's, is named
// before hours of tracking instead of being tracked as a wrong or empty picture.
//
// Only files holding one picture each are read (a multi-frame file is one stream whose
// frames the reader checks itself).
//
// The shot's size is clear when more than half of the readable frames have it: a frame of
// another size is then a damaged frame of the shot (a file swapped or rendered wrong), left
// out of the run like one that cannot be read. Without such a size (two shots of equal
// length, three sizes none of which most frames have) the sequence is not one shot.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/packed_string_list.h"

struct FrameFault {
  int32_t number = 0;  // the entry's frame number (the number in the file name)
  std::string file;
  std::string what;  // the reason, or the picture size "W x H"
};

// One picture size of a sequence and the frame numbers that have it, in sequence order.
struct FrameSize {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<int32_t> numbers;
};

struct SequenceFrameCheck {
  // The size most readable frames have; 0 when none is readable.
  int32_t width = 0;
  int32_t height = 0;
  // More than half of the readable frames have that size: it is the shot's.
  bool size_clear = false;
  std::vector<FrameFault> unreadable;  // what: the reason ("is an empty file (0 bytes)")
  std::vector<FrameFault> other_size;  // what: "W x H"
  // Entries that are files of several frames (what: "holds N frames"): one entry of a list
  // would be read as its first frame only.
  std::vector<FrameFault> several_frames;
  // Every size readable frames have, the most common first.
  std::vector<FrameSize> sizes;

  // Frames of several sizes, none of them the shot's: the sequence is not tracked.
  bool MixedSizes() const { return !other_size.empty() && !size_clear; }
  // The frames a run leaves out, in sequence order: those that cannot be read, and those of
  // another size when the shot's size is clear (what: "is W x H, not the sequence's W x H").
  std::vector<FrameFault> left_out;
};

// Reads every entry of files through the image-file library. Never throws.
SequenceFrameCheck CheckSequenceFrames(const PackedStringList& files);
