#include "export/writers/save_cam_path_fbx.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <locale>
#include <sstream>
#include <string>

#include "export/writers/writer_fixture_for_test.h"

namespace {

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The camera's take model.
std::string CameraTake(const std::string& text) {
  const size_t at = text.find("\t\tModel: \"Model::Kalvex_Camera\" {\n\t\t\tVersion: 1.1");
  return at == std::string::npos ? "" : text.substr(at, text.find("\nVersion5:", at) - at);
}

using SaveCamPathFBXTest = kxtest::WriterTest<SaveCamPathFBX>;

TEST_F(SaveCamPathFBXTest, GoldenFile) {
  ExpectGolden("scene.fbx");
}

TEST_F(SaveCamPathFBXTest, KeyTimesCountsAndTheTimeLine) {
  const struct {
    const char* name;
    int first_index;
    int cameras;
    double fps;
    const char* first_key;  // the first T X key line
    const char* last_time;
    const char* frame_rate;
  } cases[] = {
      {"100 at 25", 0, 100, 25.0, "0,0.0000000000,L,", "182897185680", "25"},
      {"one camera", 10, 1, 25.0, "18474463200,0.0000000000,L\n", "18474463200", "25"},
      {"from image 10", 10, 3, 25.0, "18474463200,0.0000000000,L,", "22169355840", "25"},
      // The frame rate as a double: t(1) = 1541079680.
      {"29.97", 1, 1, 29.97, "1541079680,0.0000000000,L\n", "1541079680", "30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SaveCamPath::CameraList cameras;
    for (int k = 0; k < c.cameras; ++k) {
      cameras.push_back(kxtest::TurnedCamera(c.first_index + k, k, 0, 0, 0, {0, 0, 0}, 35));
    }
    const std::string text =
        Write(cameras, {}, [&](auto& writer) { writer.SetFramesPerSecond(c.fps); });
    const std::string last(c.last_time);
    const std::string take = CameraTake(text);
    EXPECT_EQ(Count(take, "KeyCount: " + std::to_string(c.cameras) + "\n"), 6);
    EXPECT_NE(take.find(std::string("Key: \n\t\t\t\t\t\t\t") + c.first_key), std::string::npos);
    // One key line per camera; the last without the trailing comma.
    EXPECT_EQ(Count(take, ",L,\n"), 6 * (c.cameras - 1) + 3);
    EXPECT_EQ(Count(take, ",L\n"), 6 + 3);
    // The time line and the scale keys start at 0 whatever the first image.
    EXPECT_NE(text.find("\t\tLocalTime: 0," + last + "\n\t\tReferenceTime: 0," + last + "\n"),
              std::string::npos);
    EXPECT_EQ(Count(take, "\t\t\t\t\t\t\t0,1.0,L,\n\t\t\t\t\t\t\t" + last + ",1.0,L\n"), 3);
    EXPECT_NE(text.find("TimeLineStopTime: " + last + "\n"), std::string::npos);
    EXPECT_NE(text.find(std::string("FrameRate: \"") + c.frame_rate + "\"\n"), std::string::npos);
  }
}

TEST_F(SaveCamPathFBXTest, KeyValuesAreTheCameraInTheTurnedFrame) {
  // Pan 20, tilt -10, roll 5 at (120.5, -40.25, 300); image 11 at 25 frames per second.
  // The camera looks along +X and turns X, Z, Y: rotation X roll, Y 90 - pan, Z tilt.
  const std::string take =
      CameraTake(Write({kxtest::TurnedCamera(11, 0, 20, -10, 5, {120.5, -40.25, 300}, 36)}, {}));
  const char* const expected[] = {
      "Channel: \"X\" {\n\t\t\t\t\t\tDefault: 0.000000000000000\n\t\t\t\t\t\tKeyVer: 4005\n"
      "\t\t\t\t\t\tKeyCount: 1\n\t\t\t\t\t\tKey: \n\t\t\t\t\t\t\t20321909520,120.5000000000,L\n",
      "20321909520,40.2500000000,L\n",
      "20321909520,-300.0000000000,L\n",
      "Default: 5.0000000000\n\t\t\t\t\t\tKeyVer: 4005\n\t\t\t\t\t\tKeyCount: 1\n"
      "\t\t\t\t\t\tKey: \n\t\t\t\t\t\t\t20321909520,5.0000000000,L\n",
      "Default: 70.0000000000\n",
      "20321909520,70.0000000000,L\n",
      "20321909520,-10.0000000000,L\n",
  };
  for (const char* part : expected) EXPECT_NE(take.find(part), std::string::npos) << part;

  // Pans of 175 and -175 degrees: Y goes from -85 to -95, not round to 265.
  const std::string across =
      CameraTake(Write({kxtest::TurnedCamera(0, 0, 175, 0, 0, {0, 0, 0}, 35),
                        kxtest::TurnedCamera(1, 1, -175, 0, 0, {0, 0, 0}, 35)},
                       {}));
  EXPECT_NE(across.find("\t0,-85.0000000000,L,\n\t\t\t\t\t\t\t1847446320,-95.0000000000,L\n"),
            std::string::npos)
      << across;
}

TEST_F(SaveCamPathFBXTest, VertexAndNormalListsWrap) {
  const struct {
    size_t points;
    const char* vertices;
    const char* normals;
  } cases[] = {
      {0, "Vertices: \n\t\tPolygonVertexIndex: ", "Normals: \n\t\t}"},
      {1, "Vertices: 0,1,2\n\t\tPolygonVertexIndex: ", "Normals: 0.0\n\t\t}"},
      {8,
       "Vertices: 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23\n\t\t\n"
       "\t\tPolygonVertexIndex: ",
       "Normals: 0.0,0.0,0.0,0.0,0.0,0.0,0.0\n\t\t,0.0\n\t\t}"},
      {9,
       "Vertices: 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23\n\t\t,24,25,26\n"
       "\t\tPolygonVertexIndex: ",
       "Normals: 0.0,0.0,0.0,0.0,0.0,0.0,0.0\n\t\t,0.0,0.0\n\t\t}"},
      {13, nullptr,
       "Normals: 0.0,0.0,0.0,0.0,0.0,0.0,0.0\n\t\t,0.0,0.0,0.0,0.0,0.0,0.0\n\t\t\n\t\t}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.points);
    SaveCamPath::PointList points;
    for (size_t i = 0; i < c.points; ++i) points.push_back({3.0 * i, 3.0 * i + 1, 3.0 * i + 2});
    const std::string text = Write(kxtest::GoldenCameras(), points);
    if (c.vertices != nullptr) {
      EXPECT_NE(text.find(c.vertices), std::string::npos);
    }
    EXPECT_NE(text.find(c.normals), std::string::npos);
  }
}

TEST_F(SaveCamPathFBXTest, PropertyBlocks) {
  std::ostringstream block;
  SaveCamPathFBX::WriteModelProperties(block);
  EXPECT_EQ(Count(block.str(), "\n"), 69);
  EXPECT_EQ(Count(block.str(), "\n\t\t\tProperty: \""), 68);
  EXPECT_NE(block.str().find("\t\t\tProperty: \"LookAtProperty\", \"object\", \"\"\n"),
            std::string::npos);
  EXPECT_NE(block.str().find("\t\t\tProperty: \"PreferedAngleZ\", \"double\", \"\",0\n"),
            std::string::npos);

  std::ostringstream mesh;
  SaveCamPathFBX::WriteMeshProperties(mesh);
  EXPECT_EQ(Count(mesh.str(), "\t\t\tProperty: \""), 3);

  // The vertical field of view (aperture mode 2) and focal length of the first camera, six
  // significant digits; the image size, pixel aspect and film back of its 36 x 24 mm
  // sensor; a far plane beyond the scene.
  const struct {
    double focal;
    const char* fov_line;
    const char* focal_line;
  } cases[] = {
      {35, "\t\tProperty: \"FieldOfView\", \"FieldOfView\", \"A+\",37.8493\n",
       "\t\tProperty: \"FocalLength\", \"Real\", \"A+\",35\n"},
      {0, "\t\tProperty: \"FieldOfView\", \"FieldOfView\", \"A+\",180\n",
       "\t\tProperty: \"FocalLength\", \"Real\", \"A+\",0\n"},
  };
  const char* const optics[] = {
      "\t\tProperty: \"ApertureMode\", \"enum\", \"\",2\n",
      "\t\tProperty: \"AspectW\", \"double\", \"\",3600\n",
      "\t\tProperty: \"AspectH\", \"double\", \"\",2400\n",
      "\t\tProperty: \"PixelAspectRatio\", \"double\", \"\",1\n",
      "\t\tProperty: \"NearPlane\", \"double\", \"\",0.100000\n",
      "\t\tProperty: \"FarPlane\", \"double\", \"\",1000.000000\n",
      "\t\tProperty: \"FilmWidth\", \"double\", \"\",1.41732\n",
      "\t\tProperty: \"FilmHeight\", \"double\", \"\",0.944882\n",
      "\t\tProperty: \"FilmAspectRatio\", \"double\", \"\",1.5\n",
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.focal);
    // A 36 mm wide sensor.
    SaveCamPath::CameraList camera = {
        kxtest::TurnedCamera(0, 0, 0, 0, 0, {0, 0, 0}, 35, 3600, 2400, 0.01, 0.01)};
    if (c.focal == 0) {
      camera[0]->Set({0, 0, 0}, {0, 0, 1}, {0, 0, 0}, {0, 0, 0}, 3600, 2400, 0.0, 0.01, 0.01, 0.0,
                     0, nullptr);
    }
    const std::string text = Write(camera, {});
    const size_t model =
        text.find("\tModel: \"Model::Kalvex_Camera\", \"Camera\" {\n\tVersion: 232\n");
    ASSERT_NE(model, std::string::npos);
    const std::string lines = text.substr(model, text.find("\t\tMultiLayer", model) - model);
    // The camera's block differs only in its rotation order, X, Z, Y, made active.
    std::ostringstream camera_block;
    SaveCamPathFBX::WriteModelProperties(camera_block, 1);
    EXPECT_NE(lines.find(camera_block.str()), std::string::npos);
    EXPECT_NE(camera_block.str().find("\"RotationOrder\", \"enum\", \"\",1\n"), std::string::npos);
    EXPECT_NE(camera_block.str().find("\"RotationActive\", \"bool\", \"\",1\n"), std::string::npos);
    EXPECT_EQ(Count(lines, "\n\t\tProperty: \""), 69);
    EXPECT_NE(lines.find(c.fov_line), std::string::npos);
    EXPECT_NE(lines.find(c.focal_line), std::string::npos);
    for (const char* line : optics) EXPECT_NE(lines.find(line), std::string::npos) << line;
    // The null and the mesh carry the same block.
    EXPECT_EQ(Count(text, block.str()), 2);
  }
}

// Not a test: writes the cameras of a text export (KALVEX_FBX_FROM_TEXT) as an FBX file
// (KALVEX_FBX_SAMPLE) for outside readers; scripts/check_fbx_consumer.sh runs it on the
// solved sample. Camera k of the text is image k at KALVEX_FBX_FPS frames per second,
// KALVEX_FBX_WIDTH x KALVEX_FBX_HEIGHT pixels, its principal point at the image centre;
// with KALVEX_FBX_UNSOLVED_FIRST=N the first N are placeholders of a partial solve.
TEST_F(SaveCamPathFBXTest, DISABLED_WriteTextExportAsFbx) {
  const char* text_path = std::getenv("KALVEX_FBX_FROM_TEXT");
  const char* path = std::getenv("KALVEX_FBX_SAMPLE");
  const char* fps = std::getenv("KALVEX_FBX_FPS");
  const char* width = std::getenv("KALVEX_FBX_WIDTH");
  const char* height = std::getenv("KALVEX_FBX_HEIGHT");
  ASSERT_TRUE(text_path && path && fps && width && height);
  std::istringstream text(kxtest::ReadText(text_path));
  text.imbue(std::locale::classic());
  SaveCamPath::CameraList cameras;
  for (std::string line; std::getline(text, line);) {
    if (line.rfind("#timeindex ", 0) != 0) continue;
    const int file_index = std::stoi(line.substr(11));
    double v[16];
    for (double& value : v) text >> value;
    ASSERT_TRUE(text) << "camera line after " << line;
    const vm::Vector3 h0{v[0], v[1], v[2]}, v0{v[3], v[4], v[5]}, a{v[6], v[7], v[8]};
    const double f = v[12], sx = v[14], sy = v[15];
    auto image = SharedPtr<FeatureImage>::Make();
    image->Set({v[9], v[10], v[11]}, a, h0 * (f / sx), v0 * (f / sy), uint32_t(std::stoul(width)),
               uint32_t(std::stoul(height)), 0.0, sx, sy, 0.0, 0, nullptr);
    image->SetImageIndex(int(cameras.size()));
    image->SetFileIndex(file_index);
    cameras.push_back(image);
  }
  ASSERT_FALSE(cameras.empty());
  // KALVEX_FBX_UNSOLVED_FIRST=N: the first N cameras are placeholders of a partial solve,
  // the others on its solved path.
  const char* unsolved = std::getenv("KALVEX_FBX_UNSOLVED_FIRST");
  if (unsolved != nullptr && std::atoi(unsolved) > 0) {
    const size_t n = size_t(std::atoi(unsolved));
    for (size_t k = 0; k < cameras.size(); ++k)
      cameras[k]->SetMeanSquaredError(k < n ? -1.0 : 0.25);
  }
  SaveCamPathFBX writer(nullptr, path);
  writer.SetFramesPerSecond(std::stod(fps));
  EXPECT_TRUE(writer.Export(cameras, {}));
}

}  // namespace
