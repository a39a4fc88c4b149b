/*
 * Exports fixed cameras and points to a temporary file and checks the text, once as a whole
 * against a golden file and otherwise by the lines a case decides.
 */
#include "export/writers/save_cam_path_carrara.h"

#include <gtest/gtest.h>

#include <string>

#include "export/writers/writer_fixture_for_test.h"
#include "testing/temp_dir.h"
#include "tracking/storage/sequence_notes.h"

namespace {

class SaveCamPathCarraraTest : public testing::Test {
 protected:
  std::string Write(const SaveCamPath::PointList& points, double fps = 25.0) {
    SaveCamPathCarrara writer(dir_.path().c_str(), "path.txt");
    writer.SetFramesPerSecond(fps);
    EXPECT_TRUE(writer.Export(kxtest::PathCameras(), points));
    return kxtest::ReadText(dir_.File("path.txt"));
  }
  kxtest::TempDir dir_;
};

TEST_F(SaveCamPathCarraraTest, GoldenFile) {
  // The returned text is dropped; the helper gets the path of the written file.
  kxtest::ExpectGoldenFile([&] { Write(kxtest::PathPoints()); }, dir_.File("path.txt"),
                           "carrara.txt");
}

TEST_F(SaveCamPathCarraraTest, WithoutPointsEveryBlockIsStillClosed) {
  const std::string text = Write({}, 29.97);
  EXPECT_EQ(text.find("Trak"), std::string::npos);
  EXPECT_NE(text.find("    Rate 30\n"), std::string::npos);
  // 35 is the length of the expected ending (11 + 12 + 6 + 4 + 2 characters) and must change with
  // it.
  EXPECT_EQ(text.substr(text.size() - 35), "    Zoom {\n      FKey \n    }\n  }\n}\n");
}

// The highest rate a project holds is written as the whole number next to it.
TEST_F(SaveCamPathCarraraTest, TheHighestFrameRateIsAWholeNumber) {
  // The line break in the pattern rules out decimals or further digits after 100.
  EXPECT_NE(Write({}, kMaxFrameRate).find("    Rate 100\n"), std::string::npos);
}

}  // namespace
