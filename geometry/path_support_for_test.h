// Test helper: a shot of linked 2D tracks seen by known cameras, for the path measures.
//
//   kxtest::TrackedShot shot(cameras, points, noise_px, seed);
//   shot.images[k]   FeatureImage k, its camera = cameras[k], one feature per point that
//                    lies in front of the camera and inside the image (exact projection
//                    plus Gaussian noise), linked to the same point's feature in frame
//                    k - 1 when it has one there; no 3D points.
//   shot.track[k][i] the feature of point i in frame k, or null.
// The images' features are unlinked when the shot goes away.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "features/feature_image.h"
#include "foundation/camera/perspective_camera.h"
#include "foundation/runtime/random_generator.h"
#include "foundation/runtime/shared_ptr.h"
#include "foundation/tracks/feature_correspondence.h"
#include "foundation/tracks/feature_point.h"

namespace kxtest {

class TrackedShot {
 public:
  TrackedShot(const std::vector<PerspectiveCamera>& cameras, const std::vector<vm::Vector3>& points,
              double noise_px, uint32_t seed)
      : random_(seed) {
    for (size_t k = 0; k < cameras.size(); ++k) {
      auto image = SharedPtr<FeatureImage>::Make();
      static_cast<PerspectiveCamera&>(*image) = cameras[k];
      image->SetImageIndex(int32_t(k));
      image->SetFileIndex(int32_t(k));
      track.emplace_back(points.size());
      for (size_t i = 0; i < points.size(); ++i) {
        double x, y, depth;
        cameras[k].ProjectPoint(points[i], x, y, depth, false);
        if (!(depth > 0.0) || !cameras[k].IsInsideImage(x, y)) continue;
        auto feature = SharedPtr<FeaturePoint2D>::Make(image.Get(), x + noise_px * Gaussian(),
                                                       y + noise_px * Gaussian());
        image->AddFPoint2D(feature);
        track[k][i] = feature;
        if (k > 0 && track[k - 1][i]) Link(track[k - 1][i], feature);
      }
      images.push_back(image);
    }
  }
  ~TrackedShot() {
    for (const SharedPtr<FeatureImage>& image : images) image->ClearFPoints2D();
  }
  TrackedShot(const TrackedShot&) = delete;
  TrackedShot& operator=(const TrackedShot&) = delete;

  static void Link(const SharedPtr<FeaturePoint2D>& before,
                   const SharedPtr<FeaturePoint2D>& after) {
    auto link = SharedPtr<FeatureCorrespondence>::Make(before, after);
    before->SetSuccessor(link);
    after->SetPredecessor(link);
  }

  double Uniform(double lo, double hi) {
    return lo + (hi - lo) * (double(random_.Next()) / 4294967296.0);
  }
  double Gaussian() {
    const double u1 = 1.0 - Uniform(0.0, 1.0), u2 = Uniform(0.0, 1.0);
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * 3.14159265358979323846 * u2);
  }

  std::vector<SharedPtr<FeatureImage>> images;
  std::vector<std::vector<SharedPtr<FeaturePoint2D>>> track;

 private:
  RandomGenerator random_;
};

}  // namespace kxtest
