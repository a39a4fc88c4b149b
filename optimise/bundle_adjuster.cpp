/*
 * Scores a list of cameras by how far their 3D points project from the features that observe them.
 * GetMSE goes through each image's features, has MeasuredPosition turn the linked point into a
 * position, projects that with the image's camera and averages the squared differences. It also
 * writes each measured image's own error and point counts back into the image, so a call changes
 * the images.
 */
#include "optimise/bundle_adjuster.h"

#include <cmath>

#include "features/feature_image.h"
#include "foundation/runtime/notify.h"
#include "foundation/tracks/feature_mapper.h"

namespace {

// The statistics slots of the error measurement (see FeatureImage).
constexpr int kCartesianPointsSlot = 6;
constexpr int kDirectionPointsSlot = 7;

}  // namespace

BundleAdjuster::~BundleAdjuster() = default;

bool BundleAdjuster::MeasuredPosition(const FeaturePoint3D& point, const vm::Vector3& centre,
                                      vm::Vector3* position) {
  if (point.GetCS() == FeaturePoint3D::eSpherical) {
    *position = centre + SphericalDirection(point.x, point.y) * point.z;
    return true;
  }
  if (point.GetCS() == FeaturePoint3D::eCartesian) {
    *position = point;
    return true;
  }
  return false;
}

double BundleAdjuster::GetMSE(const ImageList& list, bool in_pixels) {
  if (list.empty()) {
    Notify(5, "BundleAdjuster::GetMSE: empty list of fimages, return %g", 1e30);
    return 1e30;
  }
  // Direction points stand at their radius along the direction from the first camera
  // (as FeatureMapper::ToCartesian places them, without making a point object).
  const vm::Vector3 centre = list.front() ? list.front()->GetC() : vm::Vector3{0.0, 0.0, 0.0};
  double total = 0.0;
  long total_count = 0;
  for (const SharedPtr<FeatureImage>& image : list) {
    if (!image) continue;
    // Scaling before squaring gives each image its own pixel size; the error stored in the image
    // is in the same unit, so it depends on in_pixels.
    const double sx = in_pixels ? 1.0 : image->GetPixelSizeX();
    const double sy = in_pixels ? 1.0 : image->GetPixelSizeY();
    double sum = 0.0;
    long count = 0;
    int cartesian = 0;
    int directions = 0;
    for (const SharedPtr<FeaturePoint2D>& feature : image->GetFPoints2D()) {
      if (!feature || !feature->GetFPoint3D()) continue;
      const FeaturePoint3D& point = *feature->GetFPoint3D();
      vm::Vector3 position;
      if (!MeasuredPosition(point, centre, &position)) {
        Notify(2, "BundleAdjuster::GetMSE: unsupported coordinate system %d",
               static_cast<int>(point.GetCS()));
        continue;
      }
      ++(point.GetCS() == FeaturePoint3D::eSpherical ? directions : cartesian);
      double x = 0.0, y = 0.0;
      image->ProjectPCS(position, x, y);
      const double dx = (feature->x - x) * sx;
      const double dy = (feature->y - y) * sy;
      sum += dx * dx + dy * dy;
      count += 2;
    }
    // An image without measurements adds nothing and keeps the statistics it had before the call.
    if (count == 0) continue;
    image->SetMeanSquaredError(sum / static_cast<double>(count));
    image->SetStatistic(kCartesianPointsSlot, cartesian);
    image->SetStatistic(kDirectionPointsSlot, directions);
    Notify(5, "BundleAdjuster::GetMSE: frame no. %d RMSE %f",
           static_cast<int>(image->GetImageIndex()), std::sqrt(sum / static_cast<double>(count)));
    total += sum;
    total_count += count;
  }
  // Weighted by coordinates, not by image: sums of 25 over 2 and 3 over 6 give 28 / 8 = 3.5, where
  // averaging the images' own 12.5 and 0.5 would give 6.5.
  return total_count > 0 ? total / static_cast<double>(total_count) : 1e30;
}
