/*
 * Brings a job's stored 2D data from the size of its first frame to another size of the same
 * shape. FrameScaleProblem decides first, and ScaleJobFrames writes nothing to the job until that
 * answer is empty, so a refusal leaves the job as it was. One factor s then drives the whole
 * change: positions go through ScalePixel, camera lengths in pixels grow by s, and squared
 * quantities grow by s * s. Values are changed in place, so a second pass over the same data would
 * scale it again.
 */
#include "tracking/job/frame_size_change.h"

#include <cstdint>
#include <list>

#include "features/feature_image.h"
#include "foundation/runtime/notify.h"
#include "foundation/tracks/feature_point.h"
#include "tracking/maps/feature_map.h"
#include "tracking/objects/vertex_object.h"
#include "tracking/objects/vertex_object_pool.h"

namespace {

// Pixel centres lie on integers: a position scales about the edge of the picture, so an
// offset from the picture's centre scales by s.
double ScalePixel(double x, double s) {
  // The half pixel moves the origin to the picture's edge and back: x = 100 at s = 2 gives 100.5 *
  // 2 - 0.5 = 200.5, while the edge itself, -0.5, stays at -0.5.
  return (x + 0.5) * s - 0.5;
}

// H and V (focal length and principal point in pixels) and the size scale by s, the pixel
// size by 1 / s: the focal length and the sensor in mm stay.
void ScaleCamera(PerspectiveCamera& camera, double s, int width, int height) {
  camera.SetAll(camera.GetC(), camera.GetA(), camera.GetH() * s, camera.GetV() * s, uint32_t(width),
                uint32_t(height), camera.GetPixelSizeX() / s, camera.GetPixelSizeY() / s,
                camera.GetDistortionCoefficients(), camera.GetFurtherValues(),
                camera.GetDistortionModel());
}

void ScaleFeatures(FeatureImage::FeatureList& features, double s) {
  for (const SharedPtr<FeaturePoint2D>& feature : features) {
    if (!feature) continue;
    (*feature)[0] = ScalePixel((*feature)[0], s);
    (*feature)[1] = ScalePixel((*feature)[1], s);
    // Covariance is in pixels squared, hence s * s: 0.5 becomes 2 at s = 2. A feature without the
    // flag keeps its covariance untouched.
    if (feature->TestFlags(FP2D_FLAG_COVARIANCE)) {
      const float* c = feature->GetCoVariance();
      const float s2 = float(s * s);
      feature->SetCoVariance(c[0] * s2, c[1] * s2, c[2] * s2);
    }
  }
}

template <typename Objects>
void ScaleVertexObjects(Objects& objects, double s) {
  for (VertexObject& object : objects) {
    for (Vertex& vertex : object.GetVertices()) {
      for (int k = 0; k < vertex.GetNumKeys(); ++k) {
        int frame = 0;
        vm::Vector3 position;
        if (!vertex.GetKey(k, &frame, &position)) continue;
        position[0] = ScalePixel(position[0], s);
        position[1] = ScalePixel(position[1], s);
        // Written back under the key's own frame number; the third coordinate keeps its value.
        vertex.SetKey(frame, position);
      }
    }
  }
}

bool UsesPixelDistortion(const PerspectiveCamera* camera) {
  return camera != nullptr && camera->GetRdDim() != 0;
}

}  // namespace

double UniformFrameScale(int from_width, int from_height, int width, int height) {
  if (from_width <= 0 || from_height <= 0 || width <= 0 || height <= 0) return 0.0;
  // Cross products compare the shapes exactly, with no rounded division, and 64 bits keep them
  // from overflowing. 640 x 360 to 1280 x 721 gives 460800 against 461440, so the answer is 0.
  if (int64_t(width) * from_height != int64_t(height) * from_width) return 0.0;
  return double(width) / double(from_width);
}

std::string FrameScaleProblem(const CameraTrackingManager& job, int width, int height) {
  const CameraTrackingManager::ImageList& images = job.GetImageList();
  const FeatureImage* first = images.empty() ? nullptr : images.front().Get();
  // Without a first frame there is no size to scale from. That counts as no problem, and
  // ScaleJobFrames then returns true without a change.
  if (first == nullptr) return std::string();
  const int from_width = int(first->GetWidth());
  const int from_height = int(first->GetHeight());
  if (from_width == width && from_height == height) return std::string();
  if (UniformFrameScale(from_width, from_height, width, height) == 0.0) {
    return "frames of " + std::to_string(from_width) + " x " + std::to_string(from_height) +
           " do not scale to " + std::to_string(width) + " x " + std::to_string(height);
  }
  // One camera is enough to refuse, be it the initial one or that of a later frame. The same-size
  // return above comes before this test, so distortion does not matter there.
  bool pixel_distortion = UsesPixelDistortion(job.GetInitCamera());
  for (const SharedPtr<FeatureImage>& image : images) {
    if (image && UsesPixelDistortion(image.Get())) pixel_distortion = true;
  }
  return pixel_distortion ? "the lens distortion is measured in pixels" : std::string();
}

bool ScaleJobFrames(CameraTrackingManager& job, int width, int height, std::string* why) {
  const std::string problem = FrameScaleProblem(job, width, height);
  if (!problem.empty()) {
    Notify(2, "ScaleJobFrames: not scaled: %s", problem.c_str());
    if (why != nullptr) *why = problem;
    return false;
  }
  CameraTrackingManager::ImageList& images = job.GetImageList();
  if (images.empty() || !images.front()) return true;
  // The old size and s are taken before the loop, because the loop gives the first frame its new
  // size.
  const int from_width = int(images.front()->GetWidth());
  const int from_height = int(images.front()->GetHeight());
  if (from_width == width && from_height == height) return true;
  const double s = UniformFrameScale(from_width, from_height, width, height);
  for (const SharedPtr<FeatureImage>& image : images) {
    if (!image) continue;
    ScaleCamera(*image, s, width, height);
    if (PerspectiveCamera* match = image->GetMatchCamera()) ScaleCamera(*match, s, width, height);
    ScaleFeatures(image->GetFPoints2D(), s);
    ScaleFeatures(image->GetAnchors(), s);
    // Errors in pixels squared; a negative one marks a frame without a measure.
    if (image->GetMeanSquaredError() > 0.0) {
      // An error of 0.25 at s = 2 becomes 0.25 * 2 * 2 = 1.
      image->SetMeanSquaredError(image->GetMeanSquaredError() * s * s);
    }
  }
  if (PerspectiveCamera* init = job.GetInitCamera()) ScaleCamera(*init, s, width, height);
  VertexObjectPool& pool = job.GetVertexObjectPool();
  ScaleVertexObjects(pool.GetPolygonMasks(), s);
  ScaleVertexObjects(pool.GetLineStrips(), s);
  ScaleVertexObjects(pool.GetFocalGizmos(), s);
  if (const SharedPtr<FeatureMap> map = job.GetFeatureMap()) map->GetMSE();
  Notify(3, "ScaleJobFrames: the job's 2D data scaled by %g to %d x %d", s, width, height);
  return true;
}
