// Test helper: a tracker as a run leaves it, without running one. Of `frames` images the
// first `earlier` hold cameras of an earlier reconstruction (moved off the start, only
// every other one with a measured error: a dropped reconstruction has not measured all
// its frames), the next `solved` are the final reconstruction (the map's frames, moved
// and measured) and the rest hold the initial placeholder camera; the map holds `points`
// points. File numbers are image index + 1, unless the job's own images are kept (a loaded
// sequence of `frames` images, with its files and their numbers).
#pragma once

#include "foundation/numeric/fixed_matrix.h"
#include "interaction/meta_ctracker.h"
#include "interaction/solved_frames.h"
#include "tracking/maps/feature_map.h"

namespace kxtest {

inline void FinishJob(uic::MetaCTracker& job, int frames, int solved, int points, int earlier = 0,
                      bool keep_images = false) {
  FeatureMap::ImageList final_frames;
  if (!keep_images) {
    job.GetImageList().clear();
    for (int i = 0; i < frames; ++i) {
      auto image = SharedPtr<FeatureImage>::Make(&job);
      image->SetImageIndex(i);
      image->SetFileIndex(i + 1);
      job.GetImageList().push_back(image);
    }
  }
  // Every frame starts from the placeholder, as a new solve gives it.
  if (job.GetInitCamera() == nullptr) job.InitCameras(nullptr);
  for (const SharedPtr<FeatureImage>& image : job.GetImageList()) {
    image->CopyFrom(*job.GetInitCamera(), true);
  }
  for (int i = 0; i < earlier + solved && i < frames; ++i) {
    FeatureImage& image = *job.GetImageList()[size_t(i)];
    Matrix4x4 move = {{1, 0, 0, 0.1 * (i + 1), 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
    image.Transform(move);
    if (i >= earlier || i % 2 == 0) image.SetMeanSquaredError(0.04);
    if (i >= earlier) final_frames.push_back(job.GetImageList()[size_t(i)]);
  }
  job.GetFeatureMap()->SetImageList(final_frames);
  job.SetFrameRange(0, frames - 1, 1);
  for (int i = 0; i < points; ++i) {
    auto point = SharedPtr<FeaturePoint3D>::Make(double(i), 1.0, 10.0, FeaturePoint3D::eCartesian);
    job.GetFeatureMap()->AddFPoint3D(point);
  }
  // The end of the run records what each frame holds.
  uic::SolvedFrames::Record(job);
}

}  // namespace kxtest
