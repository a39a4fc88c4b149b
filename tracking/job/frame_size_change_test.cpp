/*
 * Checks the frame scaling on a job small enough to work out by hand. SmallJob puts one value of
 * each scaled kind into two frames; the tests scale it, then compare the second frame with numbers
 * derived from the pixel-centre rule. The refusal test reads the same values again to show that
 * nothing moved.
 */
#include "tracking/job/frame_size_change.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "features/feature_image.h"
#include "foundation/tracks/feature_flags.h"
#include "foundation/tracks/feature_point.h"
#include "tracking/objects/vertex_object.h"
#include "tracking/objects/vertex_object_pool.h"

namespace {

TEST(UniformFrameScaleTest, OnlySidesThatScaleAlike) {
  struct Case {
    int from_width, from_height, width, height;
    double scale;
  };
  // Up, down and by a fraction, then shapes that differ by one row or in the width alone, then
  // sizes that are zero or negative. The scales 2, 0.5 and 1.5 are exact in binary, so EXPECT_EQ
  // on doubles holds.
  const Case cases[] = {
      {640, 360, 1280, 720, 2.0},   {1280, 720, 640, 360, 0.5}, {1280, 720, 1920, 1080, 1.5},
      {640, 360, 1280, 721, 0.0},   {720, 576, 1024, 576, 0.0}, {0, 360, 1280, 720, 0.0},
      {640, 360, -1280, -720, 0.0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UniformFrameScale(c.from_width, c.from_height, c.width, c.height), c.scale)
        << c.from_width << "x" << c.from_height << " -> " << c.width << "x" << c.height;
  }
}

// Two 320 x 180 frames with a camera, a feature and an anchor, a mask vertex and an error.
class SmallJob : public CameraTrackingManager {
 public:
  SmallJob() {
    for (int k = 0; k < 2; ++k) {
      auto image = SharedPtr<FeatureImage>::Make(this);
      // f = 250 px, principal point 3 px right of the centre, 0.01 mm pixels.
      image->SetAll({1.0, 2.0, 3.0}, {0.0, 0.0, 1.0}, {250.0, 0.0, 3.0}, {0.0, 250.0, 0.0}, 320,
                    180, 0.01, 0.01, kNoDistortion, kNoDistortion, nullptr);
      // One frame with a measured error and one with the negative mark, so both branches of the
      // error scaling run.
      image->SetMeanSquaredError(k == 0 ? 0.25 : -1.0);
      // Both members are overwritten in each round, which is why they end up belonging to the
      // second frame.
      feature = SharedPtr<FeaturePoint2D>::Make(image.Get(), 100.0, 50.0);
      feature->SetCoVariance(0.5f, 0.0f, 0.5f);
      image->AddFPoint2D(feature);
      anchor = SharedPtr<FeaturePoint2D>::Make(image.Get(), 159.5, 89.5);
      image->AddAnchor(anchor);
      m_image_list.push_back(image);
    }
    // Copies the camera part of the first frame, so it has to follow the loop that fills the list.
    m_init_camera = std::make_unique<PerspectiveCamera>(*m_image_list[0]);
    Vertex vertex;
    vertex.SetKey(4, {10.0, 20.0, 0.0});
    GetVertexObjectPool().AddPolygonMask(10, {vertex, vertex, vertex}, 4);
  }
  static constexpr double kNoDistortion[4] = {0.0, 0.0, 0.0, 0.0};
  SharedPtr<FeaturePoint2D> feature, anchor;  // of the second frame
};

// The same picture at twice the size: every 2D value follows the picture's content (pixel
// centres on integers), the pose and the focal length in mm stay.
TEST(ScaleJobFramesTest, TwiceTheSizeMovesEvery2DValueWithThePicture) {
  SmallJob job;
  // Read before the scaling, as the reference for a length that must not change.
  const double focal_mm = job.GetImageList()[1]->GetFocalLength();
  std::string why;
  ASSERT_TRUE(ScaleJobFrames(job, 640, 360, &why)) << why;
  const FeatureImage& image = *job.GetImageList()[1];
  EXPECT_EQ(image.GetWidth(), 640u);
  EXPECT_EQ(image.GetHeight(), 360u);
  EXPECT_DOUBLE_EQ(image.GetFocalLength(), focal_mm);
  // The principal point lies 3 px from the centre, and 3 * 2 = 6.
  EXPECT_DOUBLE_EQ(image.GetCenterPointX(), 6.0);
  EXPECT_EQ(image.GetC(), vm::Vector3(1.0, 2.0, 3.0));
  EXPECT_DOUBLE_EQ(image.GetPixelSizeX(), 0.005);
  // (100 + 0.5) * 2 - 0.5 = 200.5; plain doubling would give 200.
  EXPECT_DOUBLE_EQ((*job.feature)[0], 200.5);
  EXPECT_DOUBLE_EQ((*job.feature)[1], 100.5);
  EXPECT_FLOAT_EQ(job.feature->GetCoVariance()[0], 2.0f);
  // The centre stays the centre.
  EXPECT_DOUBLE_EQ((*job.anchor)[0], 319.5);
  EXPECT_DOUBLE_EQ((*job.anchor)[1], 179.5);
  EXPECT_DOUBLE_EQ(job.GetImageList()[0]->GetMeanSquaredError(), 1.0);
  EXPECT_DOUBLE_EQ(image.GetMeanSquaredError(), -1.0);
  EXPECT_EQ(job.GetInitCamera()->GetWidth(), 640u);
  vm::Vector3 vertex;
  const PolygonMask& mask = job.GetVertexObjectPool().GetPolygonMasks().front();
  ASSERT_TRUE(mask.GetVertexPosition(&vertex, &mask.GetVertices().front(), 4));
  EXPECT_EQ(vertex, vm::Vector3(20.5, 40.5, 0.0));
}

// Another shape, or a lens distortion measured in pixels, leaves the job as it was.
TEST(ScaleJobFramesTest, WhatCannotBeScaledStaysAsItWas) {
  struct Case {
    const char* what;
    int width, height, rd_dim;
    const char* why;
  };
  // The first case fails on shape, 640 * 180 against 480 * 320. The second has the right shape, so
  // the refusal must come from the distortion.
  const Case cases[] = {
      {"another shape", 640, 480, 0, "frames of 320 x 180 do not scale to 640 x 480"},
      {"distortion in pixels", 640, 360, 1, "the lens distortion is measured in pixels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SmallJob job;
    FeatureImage& image = *job.GetImageList()[1];
    // Set on the second frame, so a check of the first frame alone would miss it.
    image.SetDistortion(1e-6, 0.0, c.rd_dim, nullptr);
    std::string why;
    EXPECT_FALSE(ScaleJobFrames(job, c.width, c.height, &why));
    EXPECT_EQ(why, c.why);
    EXPECT_EQ(FrameScaleProblem(job, c.width, c.height), c.why);
    EXPECT_EQ(image.GetWidth(), 320u);
    EXPECT_DOUBLE_EQ((*job.feature)[0], 100.0);
  }
  SmallJob same;
  // The frames already have this size: true, no change, and a null why is accepted.
  EXPECT_TRUE(ScaleJobFrames(same, 320, 180, nullptr));
  EXPECT_DOUBLE_EQ((*same.feature)[0], 100.0);
}

}  // namespace
