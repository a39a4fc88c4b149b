// The frames of a rendered sequence as files, for the solve tests that run the batch road
// on a frame template: binary PGM (8-bit luminance, as rendered), no encoder involved.
#pragma once

#include <cstdio>
#include <string>

#include "testing/synthetic_sequence.h"
#include "testing/temp_dir.h"

namespace kxtest {

// Writes every frame of the sequence into the folder as img0000.pgm ...; returns the frame
// template, the folder's img####.pgm.
inline std::string WritePgmFrames(const synthetic::Sequence& sequence, const TempDir& dir) {
  for (int k = 0; k < sequence.Frames(); ++k) {
    const synthetic::Image image = sequence.Render(k);
    char name[32];
    std::snprintf(name, sizeof name, "img%04d.pgm", k);
    WriteFile(dir.File(name), "P5\n" + std::to_string(image.width) + " " +
                                  std::to_string(image.height) + "\n255\n" +
                                  std::string(image.pixels.begin(), image.pixels.end()));
  }
  return dir.File("img####.pgm");
}

}  // namespace kxtest
