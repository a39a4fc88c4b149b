/*
 * Checks the exported scripts as text; none of them is run in Blender. Each test goes through the
 * fixture's Write, which exports to a temporary directory, reads the file back and masks its
 * creation date. One test compares whole scripts with golden files, the others search for the few
 * lines a rule decides. Most patterns carry their line breaks, so that they match a whole line and
 * not a part of a longer one.
 */
#include "export/writers/save_cam_path_blender.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "export/writers/writer_fixture_for_test.h"
#include "testing/log_capture.h"

namespace {

using kxtest::FourPoints;
using kxtest::PosedCamera;
using kxtest::ThreeCameras;

class SaveCamPathBlenderTest : public testing::Test {
 protected:
  // Writes the script through Save and returns it with its date masked.
  std::string Write(float version, const SaveCamPath::CameraList& cameras,
                    const SaveCamPath::PointList& points, double fps = 29.97) {
    // The same file name serves each call, so a test that needs several scripts keeps the returned
    // strings and not the file.
    SaveCamPathBlender writer(dir_.path().c_str(), "cams.py");
    writer.SetVersion(version);
    writer.SetFramesPerSecond(fps);
    // EXPECT and not ASSERT, which needs a function returning void; after a failed export the file
    // is still read and the caller's own checks run as well.
    EXPECT_TRUE(writer.Export(cameras, points));
    return kxtest::MaskDates(kxtest::ReadText(dir_.File("cams.py")), "# Creation date: ", "\n",
                             "Aaa Aaa dd dd:dd:dd dddd");
  }

  kxtest::ReleaseVersion version_;
  kxtest::TempDir dir_;
};

TEST_F(SaveCamPathBlenderTest, GoldenScripts) {
  struct Case {
    float version;
    const char* golden;
  } cases[] = {{2.4f, "blender24.py"}, {2.5f, "blender25.py"}, {2.6f, "blender26.py"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    const std::string golden = kxtest::GoldenText(c.golden);
    // Stops before the comparison, so an empty golden text cannot match an empty script. ASSERT
    // leaves the whole test, so the versions after it are not tried.
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(
        kxtest::WriteInBothLocales([&] { return Write(c.version, ThreeCameras(), FourPoints()); }),
        golden);
  }
}

TEST_F(SaveCamPathBlenderTest, VersionChoosesTheScript) {
  // The 2.4x script imports Blender, the 2.5x one sets the default lens and builds its
  // matrices of columns, the 2.6x one gives the matrix without a Matrix constructor.
  struct Case {
    // 2.5 is exact in binary, so the float compares equal to the limit and belongs to neither
    // side. NaN compares false with "below" and with "above" and falls to the same script.
    float version;
    const char* script;
  } cases[] = {{2.4f, "2.4"},
               {2.49f, "2.4"},
               {0.0f, "2.4"},
               {2.5f, "2.5"},
               {std::numeric_limits<float>::quiet_NaN(), "2.5"},
               {2.51f, "2.6"},
               {2.6f, "2.6"},
               {3.0f, "2.6"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    const std::string text = Write(c.version, ThreeCameras(), {});
    // Each flag looks for text that the other scripts lack. The 2.6x one also requires that the
    // default lens is absent, as the form of its matrix line alone would not show that.
    const bool v24 = text.find("\nimport Blender\n") != std::string::npos;
    const bool v25 = text.find("\ndata.lens = 35.0\n") != std::string::npos &&
                     text.find("vcam.matrix_world = columns([") != std::string::npos;
    const bool v26 = text.find("\nvcam.matrix_world = ([") != std::string::npos &&
                     text.find("data.lens = 35.0") == std::string::npos;
    // The std::string makes this a comparison of the characters; two const char* would be compared
    // as addresses.
    EXPECT_EQ(std::string(v24 ? "2.4" : v25 ? "2.5" : v26 ? "2.6" : "none"), c.script);
  }
}

TEST_F(SaveCamPathBlenderTest, FramesNamesRatesAndAspect) {
  // Image index 0 is frame 1 of the 2.4x script, c0001 / o0001 named <cam>1; 12344 gives
  // five digits; a level camera turns X by half a turn, in tens of degrees. The bpy scripts
  // key the file indices.
  const std::string v24 =
      Write(2.4f,
            {PosedCamera(0, 100, {0, 0, 0}, 0, 0, 0, 35, 720, 576, 0.01, 0.011),
             PosedCamera(12344, 12444, {0, 0, 0}, 0, 0, 0, 35, 720, 576, 0.01, 0.011)},
            {});
  // The numbers follow from the cameras above: aspect 100 / 0.01 * 0.011 + 0.5 = 110.5, cut to
  // 110; lens 35 * 32 / (0.01 * 720) = 155.555556; half a turn is 180 degrees, written as 18. The
  // slice [:11] is the length of "TORBANE_cam", so a longer or shorter maker name changes it.
  for (const char* line :
       {"\ncontext.aspectRatioY(110)\n", "\ncontext.startFrame(1)\n", "\ncontext.endFrame(12345)\n",
        "\nc0001 = Camera.New('persp')\n", "\no0001.name = \"TORBANE_cam1\"\n",
        "\nc12345.lens = 155.555556\n", "\nlocx.addBezier((12345,o12345.LocX))\n",
        "\nrotx.addBezier((1,18.000000))\n", "\nrotz.addBezier((12345,0.000000))\n",
        "\n   if o.name[:11]=='TORBANE_cam':\n"}) {
    EXPECT_NE(v24.find(line), std::string::npos) << line;
  }
  // The heading directly before frame_set ties the 100 to the first key.
  const std::string v26 = Write(2.6f, ThreeCameras(), {});
  EXPECT_NE(v26.find("\n#Camera Parameters\nscene.frame_set(100)\n"), std::string::npos);

  struct Rate {
    double fps;
    const char* line;
  } rates[] = {{29.97, "context.framesPerSec(30)"},
               {23.976, "context.framesPerSec(24)"},
               {25.0, "context.framesPerSec(25)"}};
  // Rounding adds a half and cuts: 29.97 gives 30.47 and so 30, 23.976 gives 24.476 and so 24.
  for (const Rate& r : rates) {
    EXPECT_NE(Write(2.4f, ThreeCameras(), {}, r.fps).find(r.line), std::string::npos) << r.fps;
  }
  // The bpy scripts play the rate itself: the whole rate over its divisor.
  const struct {
    double fps;
    const char* lines;
  } bpy_rates[] = {
      {29.97, "render_settings.fps = 30\nrender_settings.fps_base = 1.001001\n"},
      {float(29.97), "render_settings.fps = 30\nrender_settings.fps_base = 1.001001\n"},
      {23.976, "render_settings.fps = 24\nrender_settings.fps_base = 1.001001\n"},
      {59.94, "render_settings.fps = 60\nrender_settings.fps_base = 1.001001\n"},
      {25.0, "render_settings.fps = 25\nrender_settings.fps_base = 1.000000\n"},
  };
  // 30 / 29.97, 24 / 23.976 and 60 / 59.94 all give 1.001001. The rate that went through a float
  // is off by some 7e-7, which six decimals of the divisor do not show. Both settings are searched
  // as one text, so they must also stay neighbours.
  for (const auto& r : bpy_rates) {
    for (const float version : {2.5f, 2.6f}) {
      EXPECT_NE(Write(version, ThreeCameras(), {}, r.fps).find(r.lines), std::string::npos)
          << r.fps << " " << version;
    }
  }
}

TEST_F(SaveCamPathBlenderTest, DegenerateCamerasStillGiveRunnableScripts) {
  // A pixel width of 0 keeps the aspect 100:100; a camera without a finite lens gets 35.
  kxtest::LogCapture log(2);
  SaveCamPath::CameraList zero_width = ThreeCameras();
  // With sx = 0 the lens f * 32 / (sx * W) divides by zero, so this one change reaches both
  // fallbacks.
  zero_width[0]->SetPixelSize(0.0, 0.01);
  const std::string text = Write(2.5f, zero_width, {});
  EXPECT_NE(text.find("\nrender_settings.pixel_aspect_y = 100\n"), std::string::npos);
  // Six decimals mark the camera's own value; the script's default lens is written as 35.0.
  EXPECT_NE(text.find("\nvcam.data.lens = 35.000000\n"), std::string::npos);
  // This searches the whole script, so a word or name that merely contains "inf" or "nan" fails
  // here too.
  EXPECT_EQ(text.find("inf"), std::string::npos);
  EXPECT_EQ(text.find("nan"), std::string::npos);
  EXPECT_TRUE(log.Has("SaveCamPathBlender::Export2Dot5: pixel size x == 0.0")) << log.text;
  EXPECT_TRUE(log.Has("no finite lens")) << log.text;
}

TEST_F(SaveCamPathBlenderTest, WithoutPointsTheMeshIsStillCreated) {
  const std::string v24 = Write(2.4f, ThreeCameras(), {});
  // The update directly after the link shows that nothing is written between them when there are
  // no points.
  EXPECT_NE(v24.find("scn.link(ob)\nmesh.update()\n"), std::string::npos);
  EXPECT_NE(v24.find("scene_dummy.makeParent([orender,ob])"), std::string::npos);
  for (float version : {2.5f, 2.6f}) {
    const std::string text = Write(version, ThreeCameras(), {});
    EXPECT_EQ(text.find("# 3D Feature Points"), std::string::npos);
    EXPECT_NE(text.find("mesh.parent = dummy\n"), std::string::npos);
    const std::string end =
        "            key.interpolation = 'LINEAR'\n\n"
        "# Stand the scene up: the tracking frame's y points down, Blender's z up\n"
        "dummy.rotation_euler = (-math.pi / 2.0, 0.0, 0.0)\n";
    // Compares the very end, so a line added after the helper's turn fails here. A text shorter
    // than the expected end makes the subtraction wrap, and substr throws.
    EXPECT_EQ(text.substr(text.size() - end.size()), end);
  }
}

}  // namespace
