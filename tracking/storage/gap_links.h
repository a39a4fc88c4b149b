// Track links over frames left out of a run ("GapLinks" in "CTrackMgr"). A feature's
// stored successor is a position in the next written frame; a run that could not read a
// frame links the frame before it to the frame after it, and those links (with their
// support flags, by which the adjustments choose their features) would be lost on a load.
//
// One "Link" text per such link: "i f j g flags", the written positions of the first
// frame and of its feature, of the second frame and of its feature (features only, null
// entries not counted), and the link's flags, all decimal. Readers that do not know the
// object skip it; its texts hold no byte equal to a binary object mark.
#pragma once

#include <string>
#include <vector>

#include "foundation/runtime/shared_ptr.h"

class DataBaseIn;
class DataBaseOut;
class FeatureImage;

// Writes the object for the written images (nothing without such links).
void WriteGapLinks(DataBaseOut& out, const std::vector<const FeatureImage*>& images);

// Reads the object's texts.
std::vector<std::string> ReadGapLinks(DataBaseIn& in);

// Links the features again (score 1, the stored flags), once the links to the next frames
// are restored: texts name positions among the non-null images. A text that does not
// parse, names no feature, or a feature that already has its successor (or the other its
// predecessor), is skipped, logged at level 2. Returns the links made.
int ApplyGapLinks(const std::vector<std::string>& texts,
                  const std::vector<SharedPtr<FeatureImage>>& images);
