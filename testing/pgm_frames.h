// The frames of a rendered sequence as files, for the solve tests that run the batch road
// on a frame template: binary PGM (8-bit luminance, as rendered), no encoder involved.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "testing/synthetic_sequence.h"
#include "testing/temp_dir.h"

namespace kxtest {

// Writes the frames into the folder as img0000.pgm ... (frame k of `frames`); returns the
// frame template, the folder's img####.pgm.
inline std::string WritePgmFrames(const std::vector<synthetic::Image>& frames, const TempDir& dir) {
  for (size_t k = 0; k < frames.size(); ++k) {
    const synthetic::Image& image = frames[k];
    char name[32];
    std::snprintf(name, sizeof name, "img%04d.pgm", int(k));
    WriteFile(dir.File(name), "P5\n" + std::to_string(image.width) + " " +
                                  std::to_string(image.height) + "\n255\n" +
                                  std::string(image.pixels.begin(), image.pixels.end()));
  }
  return dir.File("img####.pgm");
}

// Every frame of the sequence, rendered, as above.
inline std::string WritePgmFrames(const synthetic::Sequence& sequence, const TempDir& dir) {
  std::vector<synthetic::Image> frames;
  for (int k = 0; k < sequence.Frames(); ++k) frames.push_back(sequence.Render(k));
  return WritePgmFrames(frames, dir);
}

}  // namespace kxtest
