#include "export/writers/save_cam_path_maya.h"

#include <gtest/gtest.h>

#include <string>

#include "export/writers/writer_fixture_for_test.h"

namespace {

using SaveCamPathMayaTest = kxtest::WriterTest<SaveCamPathMaya>;

TEST_F(SaveCamPathMayaTest, GoldenFile) {
  ExpectGolden("scene.ma");
}

// The rate the project keeps (single precision) picks Maya's unit for it; a rate without
// one is played at the nearest unit and the file says so. The script node sets no rate of
// its own.
TEST_F(SaveCamPathMayaTest, TimeUnitFollowsTheFrameRate) {
  const struct {
    double fps;
    const char* unit;
    bool noted;  // no unit of that rate: the nearest, said in the file
  } cases[] = {
      {24, "film", false},
      {25, "pal", false},
      {float(29.97), "29.97fps", false},
      {30000.0 / 1001.0, "29.97fps", false},
      {30, "ntsc", false},
      {50, "palf", false},
      {60, "ntscf", false},
      {48, "show", false},
      {15, "game", false},
      {float(23.976), "23.976fps", false},
      {23.98, "23.976fps", false},
      {float(59.94), "59.94fps", false},
      {120, "120fps", false},
      {12.5, "12fps", true},
      {0, "pal", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fps);
    const std::string text =
        Write(kxtest::GoldenCameras(), {}, [&](auto& writer) { writer.SetFramesPerSecond(c.fps); });
    EXPECT_NE(text.find(std::string("-a degree -t ") + c.unit + ";\n"), std::string::npos);
    EXPECT_EQ(text.find(" fps is no Maya time unit: played at ") != std::string::npos, c.noted);
    EXPECT_NE(text.find(" -animationEndTime 12;\");\n"), std::string::npos);
    EXPECT_EQ(text.find("-fps"), std::string::npos);
  }
}

TEST_F(SaveCamPathMayaTest, KeyArraySpansTheKeysWritten) {
  const struct {
    std::vector<int> indices;
    const char* keys;  // the rotate Y curve's key line
  } cases[] = {
      {{10, 11, 12}, "\t setAttr -s 13 \".ktv[10:12]\" 10 -0 11 -20 12 35 ;\n"},
      // Every second image: three keys, so the array holds three, not five.
      {{0, 2, 4}, "\t setAttr -s 3 \".ktv[0:2]\" 0 -0 2 -20 4 35 ;\n"},
  };
  for (const auto& c : cases) {
    SaveCamPath::CameraList cameras = kxtest::GoldenCameras();
    for (size_t k = 0; k < cameras.size(); ++k) cameras[k]->SetImageIndex(c.indices[k]);
    const std::string text = Write(cameras, {});
    const size_t curve = text.find("_rotateY\";\n");
    ASSERT_NE(curve, std::string::npos);
    EXPECT_EQ(text.substr(curve + 11, std::string(c.keys).size()), c.keys);
    EXPECT_NE(text.find("playbackOptions -min " + std::to_string(c.indices[0]) + " -max " +
                        std::to_string(c.indices[2]) + " "),
              std::string::npos);
  }
}

TEST_F(SaveCamPathMayaTest, WithoutPointsTheFileEndsWithThePointComment) {
  const std::string text = Write(kxtest::GoldenCameras(), {});
  EXPECT_EQ(text.substr(text.size() - 22), "\n// 3D feature points\n");
}

}  // namespace
