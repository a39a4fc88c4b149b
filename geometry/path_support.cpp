#include "geometry/path_support.h"

// Placeholder until the measure is built: nothing measured.
PathSupport MeasurePathSupport(const std::vector<SharedPtr<FeatureImage>>& frames,
                               double limit_px) {
  (void)frames;
  (void)limit_px;
  return PathSupport();
}
