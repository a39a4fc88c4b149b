/*
 * Runs the exports on small hand-made jobs in temporary directories and compares the written
 * files, log lines and thrown texts with expected values. The fixture builds one job whose list
 * positions equal its image indices and whose file numbers are 100 higher, so an export that mixes
 * the two up shows at once. Its tests change the job's range, cameras, frame rate or feature map
 * before exporting, and gtest gives each test a fresh fixture. The left-out test instead builds
 * two jobs and compares their output with each other, and the name test needs no job.
 */
#include "export/file_io.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "export/writers/writer_fixture_for_test.h"
#include "foundation/tracks/feature_correspondence.h"
#include "scene/objects/primitives.h"
#include "scene/scene.h"
#include "testing/child_process.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "testing/thrown.h"
#include "tracking/job/camera_tracking_manager.h"

namespace {

using kxtest::Thrown;

// Moves on by one character after a hit, so overlapping occurrences would count too; the marks
// counted here cannot overlap themselves.
int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A job of ten images (image index i, file index 100 + i) with two 3D points, frame range
// 3..7 step 2.
class FileIOTest : public ::testing::Test {
 protected:
  // With range 3..7 and step 2 the stepped exports visit images 3, 5 and 7, named by files 103,
  // 105 and 107, while the 3D writers get images 3 to 7. The images have no camera, error or
  // features yet; tests that need them add them.
  FileIOTest() {
    for (int i = 0; i < 10; ++i) {
      auto image = SharedPtr<FeatureImage>::Make(&manager_);
      image->SetImageIndex(i);
      image->SetFileIndex(100 + i);
      manager_.GetImageList().push_back(image);
    }
    manager_.SetFrameRange(3, 7, 2);
    for (double x : {1.0, 2.0}) {
      auto point = SharedPtr<FeaturePoint3D>::Make(x, 0.0, 1000.0, FeaturePoint3D::eCartesian);
      manager_.m_fmap->AddFPoint3D(point);
    }
  }
  // directory_iterator returns entries in no fixed order, so the names are sorted before a test
  // compares them.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // Leaves scene_objects at its null default. Exceptions pass through to the caller, which the
  // failure tests depend on.
  bool Save(int type, const char* file = "out") {
    return FileIO::SaveCameraTrackingManager(&manager_, dir_.path().c_str(), file, type);
  }

  kxtest::TempDir dir_;
  CameraTrackingManager manager_;
};

TEST_F(FileIOTest, CodesWriteOrSayNotSupported) {
  kxtest::LogCapture quiet(2);
  for (int type : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 15, 16, 19, 20, 21, 24}) {
    SCOPED_TRACE(type);
    // A fresh directory per code: an "out" found afterwards was written by this code and not by
    // the one before it.
    kxtest::TempDir dir;
    // A name without '#' for code 10: every image replaces the one file.
    EXPECT_TRUE(FileIO::SaveCameraTrackingManager(&manager_, dir.path().c_str(), "out", type));
    EXPECT_TRUE(std::filesystem::exists(dir.File("out")));
  }
  // Writers not built yet, the codes without a writer and codes outside the table.
  for (int type : {12, 13, 14, 17, 18, 22, 23, 0, 25, -1}) {
    SCOPED_TRACE(type);
    kxtest::LogCapture log(2);
    // 13, 14, 22 and 23 are codes of Save2DTrack, so this entry point must refuse them just as it
    // refuses unknown ones.
    EXPECT_FALSE(Save(type));
    EXPECT_TRUE(log.Has("type " + std::to_string(type) + " not supported!"));
  }
  // Only the refused codes ran against dir_; the accepted ones had directories of their own. A
  // file here would come from a refused code.
  EXPECT_TRUE(Files().empty());
}

// The user objects come only from the scene the caller hands over.
TEST_F(FileIOTest, SceneObjectsReachTheWritersOfUserObjects) {
  kxtest::LogCapture quiet(2);
  Scene scene;
  scene.AddChild(new NHSObject_Cuboid);
  struct Case {
    int type;
    const char* file;
    const char* object;  // what the object writes
  } cases[] = {{15, "scene.dae", "<library_geometries>"}, {9, "scene.scn", "PolH V0.08"}};
  // The same file is exported twice. Without a scene the object's text must be absent, which shows
  // that it is not part of the format's fixed output; with the scene it must appear.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    ASSERT_TRUE(Save(c.type, c.file));
    EXPECT_EQ(kxtest::ReadText(dir_.File(c.file)).find(c.object), std::string::npos);
    ASSERT_TRUE(
        FileIO::SaveCameraTrackingManager(&manager_, dir_.path().c_str(), c.file, c.type, &scene));
    EXPECT_NE(kxtest::ReadText(dir_.File(c.file)).find(c.object), std::string::npos);
  }
}

TEST_F(FileIOTest, BlenderCodesChooseTheScriptVersion) {
  kxtest::LogCapture quiet(2);
  struct Case {
    int type;
    const char* mark;  // a line only that version's script has
  } cases[] = {{5, "\nimport Blender\n"},
               {6, "\nvcam.matrix_world = columns(["},
               {7, "\nvcam.matrix_world = (["}};
  // The marks begin with a line break, so they match only at the start of a script line.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    ASSERT_TRUE(Save(c.type, "cams.py"));
    EXPECT_NE(kxtest::ReadText(dir_.File("cams.py")).find(c.mark), std::string::npos);
  }
}

// A format that holds one lens for the whole export (the Houdini clip; COLLADA's static
// field of view and FBX's default optics, the ones readers that drop the lens keys keep)
// takes the solved path's, never a placeholder's initial guess nor an earlier
// reconstruction's camera.
TEST_F(FileIOTest, OneLensFormatsTakeTheSolvedPathsLens) {
  // kPlaceholder has a negative error and is not in the feature map, kEarlier has an error but is
  // not in the map, kSolved has both. kEarlier is the telling case: a choice by the error alone
  // would pick its 15 mm lens.
  enum Kind { kPlaceholder, kEarlier, kSolved };
  // The sensor set below has 640 by 480 pixels of 0.01 mm, which is 6.4 by 4.8 mm. At 20 mm the
  // clip value is 32 x 20 / 6.4 = 100, the horizontal angle 2 atan(3.2 / 20) = 18.18 degrees and
  // the vertical one 2 atan(2.4 / 20) = 13.69. At 10 mm they are 50, 35.49 and 26.99.
  struct Case {
    const char* what;
    Kind frames[5];    // images 3 to 7, the range
    const char* clip;  // 32 mm x focal / 6.4 mm
    const char* xfov;  // degrees across 6.4 mm
    const char* fbx;   // the vertical angle (degrees across 4.8 mm), then the focal length
  } cases[] = {
      {"placeholders first",
       {kPlaceholder, kPlaceholder, kSolved, kSolved, kSolved},
       "100",
       "18.180554",
       "13.6855\n\t\tProperty: \"FieldOfViewX\", \"FieldOfView\", \"A+\",1\n"
       "\t\tProperty: \"FieldOfViewY\", \"FieldOfView\", \"A+\",1\n"
       "\t\tProperty: \"FocalLength\", \"Real\", \"A+\",20\n"},
      {"an earlier reconstruction first",
       {kEarlier, kPlaceholder, kSolved, kSolved, kSolved},
       "100",
       "18.180554",
       "13.6855\n\t\tProperty: \"FieldOfViewX\", \"FieldOfView\", \"A+\",1\n"
       "\t\tProperty: \"FieldOfViewY\", \"FieldOfView\", \"A+\",1\n"
       "\t\tProperty: \"FocalLength\", \"Real\", \"A+\",20\n"},
      {"nothing solved: the first",
       {kPlaceholder, kEarlier, kPlaceholder, kEarlier, kEarlier},
       "50",
       "35.489343",
       "26.9915\n\t\tProperty: \"FieldOfViewX\", \"FieldOfView\", \"A+\",1\n"
       "\t\tProperty: \"FieldOfViewY\", \"FieldOfView\", \"A+\",1\n"
       "\t\tProperty: \"FocalLength\", \"Real\", \"A+\",10\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The images are reused from case to case, so without this the frames solved in one case would
    // still count as solved in the next.
    manager_.m_fmap->ClearImages();
    for (int i = 0; i < 5; ++i) {
      SharedPtr<FeatureImage> image = manager_.GetImageList()[size_t(3 + i)];
      // Focal lengths of 10 mm (placeholder), 15 mm (earlier) and 20 mm (solved).
      const double px = c.frames[i] == kPlaceholder ? 1000 : c.frames[i] == kEarlier ? 1500 : 2000;
      // The last two vectors are px pixels long and a pixel is 0.01 mm wide, so 1000, 1500 and
      // 2000 give 10, 15 and 20 mm.
      image->Set({0, 0, 0}, {0, 0, 1}, {px, 0, 0}, {0, px, 0}, 640, 480, 0.0, 0.01, 0.01, 0.0, 0,
                 nullptr);
      image->SetMeanSquaredError(c.frames[i] == kPlaceholder ? -1.0 : 0.25);
      // Joining the feature map is what puts a frame on the solved path; the error set above is
      // not enough.
      if (c.frames[i] == kSolved) manager_.m_fmap->AppendImage(image);
    }
    ASSERT_TRUE(Save(19, "cam.clip"));
    const std::string clip = kxtest::ReadText(dir_.File("cam.clip"));
    const size_t track = clip.find("name = FOV");
    ASSERT_NE(track, std::string::npos);
    // The search starts at the FOV track, so the values of an earlier track cannot be taken for
    // it. Five equal samples are expected although the focal lengths of the frames differ.
    const size_t data = clip.find("data = ", track);
    std::string five = "data = ";
    for (int i = 0; i < 5; ++i) five += std::string(c.clip) + ' ';
    EXPECT_EQ(clip.substr(data, five.size()), five);

    ASSERT_TRUE(Save(15, "cam.dae"));
    const std::string dae = kxtest::ReadText(dir_.File("cam.dae"));
    EXPECT_NE(dae.find(std::string("<xfov sid=\"xfov\">") + c.xfov + "</xfov>"), std::string::npos);

    ASSERT_TRUE(Save(21, "cam.fbx"));
    const std::string fbx = kxtest::ReadText(dir_.File("cam.fbx"));
    const std::string optics = "\t\tProperty: \"FieldOfView\", \"FieldOfView\", \"A+\",";
    // The fixed prefix is located first and the text behind it compared, so a failure prints the
    // wrong value and not just that nothing was found.
    const size_t at = fbx.find(optics);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(fbx.substr(at + optics.size(), std::strlen(c.fbx)), c.fbx);
  }
}

TEST_F(FileIOTest, TextExportGetsEveryCameraOfTheRangeAndLogsThePath) {
  kxtest::LogCapture log(4);
  EXPECT_TRUE(Save(1, "cams.txt"));
  const std::string text = kxtest::ReadText(dir_.File("cams.txt"));
  EXPECT_EQ(Count(text, "#timeindex "), 5);  // images 3 to 7, the step not applied
  // The time index is the file index: image 3 appears as 103.
  EXPECT_NE(text.find("#timeindex 103\n"), std::string::npos);
  EXPECT_NE(text.find("#timeindex 107\n"), std::string::npos);
  EXPECT_NE(text.find("# 3D Feature Points"), std::string::npos);
  EXPECT_TRUE(log.Has("\"" + dir_.path() + "/cams.txt\" !"));

  kxtest::LogCapture no_dir(4);
  const std::string path = dir_.File("plain.txt");
  // With a null directory the file name must be the full path by itself, and the log line shows it
  // unchanged.
  EXPECT_TRUE(FileIO::SaveCameraTrackingManager(&manager_, nullptr, path.c_str(), 1));
  EXPECT_TRUE(no_dir.Has("\"" + path + "\" !"));
}

TEST_F(FileIOTest, DotXsiIsTurnedAboutXAndNumberedFromTheFirstFile) {
  kxtest::LogCapture quiet(2);
  EXPECT_TRUE(Save(3, "scene.xsi"));
  const std::string text = kxtest::ReadText(dir_.File("scene.xsi"));
  // The frame range is given in file numbers, 103 to 107; image indices would give 3 and 7.
  EXPECT_NE(text.find("\"FRAMES\",\n    103,107,\n"), std::string::npos);
  EXPECT_NE(text.find("        103,0.000000,0.000000,0.000000,\n"), std::string::npos);
  // The interest point lies along -z: the camera looks along +z in the tracking frame.
  EXPECT_NE(text.find(",-0.100000;;\n"), std::string::npos) << text;
}

TEST_F(FileIOTest, FrameRateReachesTheWritersAsItsDecimalText) {
  kxtest::LogCapture quiet(2);
  // FBX counts 46186158000 ticks per second, so image 4 lies at 4 / 29.97 x 46186158000, rounded
  // to 6164318719. The float nearest to 29.97 is about 29.9699993; widened to double as it stands,
  // it would move the key by 141 ticks.
  manager_.m_fmap->SetFrameRate(29.97f);
  EXPECT_TRUE(Save(21, "scene.fbx"));
  // Image 4 at 29.97 frames per second; 29.97f itself would give 6164318860.
  EXPECT_NE(kxtest::ReadText(dir_.File("scene.fbx")).find("\t6164318719,"), std::string::npos);
}

TEST_F(FileIOTest, FailuresAreReportedAndThrown) {
  kxtest::LogCapture log(2);
  EXPECT_EQ(Thrown([&] { Save(1, nullptr); }),
            "FileIO::SaveCameraTrackingManager: file name not set");
  EXPECT_TRUE(log.Has("type  file name not set"));
  // Save2DTrack throws the same texts, with the name of the 3D function in them, so a caller has
  // one set to know.
  EXPECT_EQ(Thrown([&] { FileIO::Save2DTrack(&manager_, nullptr, nullptr, 14, nullptr); }),
            "FileIO::SaveCameraTrackingManager: file name not set");
  // A null manager throws, unlike the null feature map further down, which only gives false.
  EXPECT_EQ(Thrown([&] { FileIO::SaveCameraTrackingManager(nullptr, nullptr, "x", 1); }),
            "FileIO::SaveCameraTrackingManager: saving failed");
  EXPECT_EQ(Thrown([&] { FileIO::Save2DTrack(nullptr, nullptr, "x", 14, nullptr); }),
            "FileIO::SaveCameraTrackingManager: saving failed");

  // A directory that does not exist.
  const std::string missing = dir_.File("no/such");
  for (int type : {1, 2, 3, 4, 10, 11, 16, 19, 20, 21, 24}) {
    // The exports do not create the directories of their path, and the failure to create the file
    // reaches the caller as one text whatever the format.
    SCOPED_TRACE(type);
    EXPECT_EQ(
        Thrown([&] { FileIO::SaveCameraTrackingManager(&manager_, missing.c_str(), "out", type); }),
        "FileIO::SaveCameraTrackingManager: saving failed");
  }
  EXPECT_EQ(Thrown([&] { FileIO::Save2DTrack(&manager_, missing.c_str(), "t", 14, nullptr); }),
            "FileIO::SaveCameraTrackingManager: saving failed");
  EXPECT_TRUE(log.Has(missing + "/out\" !"));

  // No camera in the range.
  manager_.SetFrameRange(20, 30, 1);
  // The images end at index 9, so 20..30 selects none. The text thrown by SaveCamPath::Save
  // reaches the caller as it is and does not become "saving failed".
  EXPECT_EQ(Thrown([&] { Save(1); }), "SaveCamPath::Save: empty camera list!");

  // No feature map: nothing written, no throw.
  manager_.m_fmap = nullptr;
  // The range is still empty here, yet nothing is thrown: the feature map is checked before the
  // camera list is used. This case has to stay last, because the fixture's map is gone afterwards.
  EXPECT_FALSE(Save(1));
  EXPECT_TRUE(log.Has("feature map not set"));
  EXPECT_TRUE(Files().empty());
}

// A full disk under earlier exports: every kind of export fails truthfully and leaves the
// earlier files as they were, with nothing beside them.
TEST_F(FileIOTest, AFullDiskKeepsThePreviousExports) {
  // Codes 13 and 14 need features to have something to write: images without any add no line to
  // the track file, and an empty file cannot run out of room.
  for (const SharedPtr<FeatureImage>& image : manager_.GetImageList()) {
    for (int i = 0; i < 50; ++i)
      image->AddFPoint2D(SharedPtr<FeaturePoint2D>::Make(image.Get(), i, 2.0 * i));
  }
  const struct {
    int type;
    const char* name;
    std::vector<std::string> files;
  } cases[] = {
      {4, "cams.ma", {"cams.ma"}},
      {10, "cam_####.cahv", {"cam_0103.cahv", "cam_0105.cahv", "cam_0107.cahv"}},
      {11, "cams.cahv", {"cams.cahv"}},
      {13, "pts_####.txt", {"pts_0103.txt", "pts_0105.txt", "pts_0107.txt"}},
      {14, "tracks.txt", {"tracks.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    kxtest::TempDir dir;
    // Known text is put under each name the export would write, so an earlier file that was
    // replaced, cut short or deleted shows.
    for (const std::string& file : c.files) kxtest::WriteFile(dir.File(file), "earlier " + file);
    // The export runs in a child process and reports by its exit status: 1 for the expected text,
    // 2 for another text, 0 when nothing was thrown.
    const int status = kxtest::RunInChild(
        [&] {
          kxtest::LogCapture quiet(2);
          try {
            if (c.type == 13 || c.type == 14) {
              FileIO::Save2DTrack(&manager_, dir.path().c_str(), c.name, c.type, nullptr);
            } else {
              FileIO::SaveCameraTrackingManager(&manager_, dir.path().c_str(), c.name, c.type);
            }
          } catch (const char* thrown) {
            return std::string(thrown) == "FileIO::SaveCameraTrackingManager: saving failed" ? 1
                                                                                             : 2;
          }
          return 0;
        },
        64);
    // The exit status means something only for a child that ended normally, so WIFEXITED comes
    // first; a child killed by a signal fails the test.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    // Equal lists prove that no temporary file stayed behind. The expected names are listed in
    // sorted order for this comparison.
    EXPECT_EQ(names, c.files);
    for (const std::string& file : c.files)
      EXPECT_EQ(kxtest::ReadText(dir.File(file)), "earlier " + file);
  }
}

TEST_F(FileIOTest, PerImageFilesVisitTheRangeByTheStepMagnitude) {
  struct Case {
    int first, last, step;
    std::vector<std::string> files;
  };
  // A step of -2 still runs upwards from first, giving 3, 5, 7, and last is included when a step
  // lands on it. A range of 7 to 3 is not an error: no file and no throw.
  const Case cases[] = {
      {3, 7, 2, {"cam_0103.cahv", "cam_0105.cahv", "cam_0107.cahv"}},
      {3, 7, -2, {"cam_0103.cahv", "cam_0105.cahv", "cam_0107.cahv"}},
      {8, 9, 0, {"cam_0108.cahv", "cam_0109.cahv"}},  // a step of 0 counts as 1
      {7, 3, 1, {}},
  };
  kxtest::LogCapture log(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << ".." << c.last << " by " << c.step);
    // Both per-image exports must visit the same images, so one list of expected names serves them
    // both.
    for (bool points : {false, true}) {
      kxtest::TempDir dir;
      const std::string templ = dir.File(points ? "cam_####.pts" : "cam_####.cahv");
      if (points) {
        FileIO::SaveCameraTrackingManagerFeaturePoints(&manager_, templ.c_str(), c.first, c.last,
                                                       c.step);
      } else {
        FileIO::SaveCameraTrackingManagerCAHV(&manager_, templ.c_str(), c.first, c.last, c.step);
      }
      std::vector<std::string> names;
      for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        std::string name = e.path().filename().string();
        // The three letters "pts" give way to "cahv", so cam_0103.pts is compared as
        // cam_0103.cahv.
        if (points) name.replace(name.size() - 3, 3, "cahv");
        names.push_back(name);
      }
      std::sort(names.begin(), names.end());
      EXPECT_EQ(names, c.files);
    }
  }
}

TEST_F(FileIOTest, PerImageRangeBeyondTheImagesThrowsAndKeepsEarlierFiles) {
  kxtest::LogCapture log(2);
  // The run is two wide but file number 108 needs three digits: the width is a minimum and no
  // digit is cut off.
  const std::string templ = dir_.File("c_##.cahv");
  EXPECT_EQ(
      Thrown([&] { FileIO::SaveCameraTrackingManagerCAHV(&manager_, templ.c_str(), 8, 11, 1); }),
      "save CAHV bad image index");
  EXPECT_TRUE(log.Has("can't get image with index 10 !"));
  // Images 8 and 9 were written before the visit reached index 10. The range is not checked in
  // advance, and finished files stay.
  EXPECT_EQ(Files(), (std::vector<std::string>{"c_108.cahv", "c_109.cahv"}));
  // An index below zero is refused like one beyond the end. It is visited first, so the throw
  // comes before image 0.
  EXPECT_EQ(Thrown([&] {
              FileIO::SaveCameraTrackingManagerFeaturePoints(&manager_, templ.c_str(), -1, 0, 1);
            }),
            "save 2D feature points bad image index");
  EXPECT_EQ(Thrown([&] { FileIO::SaveCameraTrackingManagerCAHV(&manager_, nullptr, 0, 1, 1); }),
            "FileIO::SaveCameraTrackingManagerCAHV: file template == NULL!");
  // A manager without images gets a text of its own, not the one for a bad index.
  CameraTrackingManager empty;
  EXPECT_EQ(Thrown([&] { FileIO::SaveCameraTrackingManagerCAHV(&empty, templ.c_str(), 0, 1, 1); }),
            "FileIO::SaveCameraTrackingManagerCAHV: empty cam_list");
}

TEST_F(FileIOTest, OneCahvFileHoldsEveryCameraOfTheRange) {
  kxtest::LogCapture log(2);
  const std::string path = dir_.File("all.cahv");
  // Unlike the per-image exports, this one passes over an index beyond the list and finishes with
  // the cameras it has.
  FileIO::SaveCameraTrackingManagerCAHVtxtfile(&manager_, path.c_str(), 5, 11, 2);
  EXPECT_EQ(Count(kxtest::ReadText(path), ";CAHV 1.1\n"), 3);  // 5, 7, 9; 11 is skipped
  EXPECT_TRUE(log.Has("bad image index 11"));

  // Written again, the file starts afresh.
  FileIO::SaveCameraTrackingManagerCAHVtxtfile(&manager_, path.c_str(), 5, 5, 1);
  // One block and not four: the second export replaces the file and does not append to it.
  EXPECT_EQ(Count(kxtest::ReadText(path), ";CAHV 1.1\n"), 1);

  const std::string none = dir_.File("none.cahv");
  // An empty range does not even create the file.
  FileIO::SaveCameraTrackingManagerCAHVtxtfile(&manager_, none.c_str(), 7, 3, 1);
  EXPECT_FALSE(std::filesystem::exists(none));
}

TEST_F(FileIOTest, TrackFileNumbersFeaturesAndTheirPredecessors) {
  auto& images = manager_.GetImageList();
  auto add = [](const SharedPtr<FeatureImage>& image, double x, double y) {
    auto f = SharedPtr<FeaturePoint2D>::Make(image.Get(), x, y);
    image->AddFPoint2D(f);
    return f;
  };
  // Both ends of the link are set because a track is followed in both directions: the text file
  // looks back to the predecessor, and the single-track exports below need the successors too.
  auto link = [](const SharedPtr<FeaturePoint2D>& a, const SharedPtr<FeaturePoint2D>& b) {
    auto l = SharedPtr<FeatureCorrespondence>::Make(a, b);
    a->SetSuccessor(l);
    b->SetPredecessor(l);
  };
  // Numbers restart at 0 in each image, in the order the features were added. So a1 is number 1 of
  // image 0, and b0's line "0 11 21 1 1 0" reads: own number 0, position, predecessor number 1,
  // image 1, predecessor's image 0.
  add(images[0], 10, 20);
  auto a1 = add(images[0], 30.5, 40.25);
  auto b0 = add(images[1], 11, 21);
  add(images[1], 5, 6);
  // The large x comes out as 1.23457e+06, the six significant digits of a stream's default format,
  // so a change of number format would show here.
  auto c0 = add(images[2], 1234567.5, 0.125);
  link(a1, b0);
  link(b0, c0);
  auto anchor = SharedPtr<FeaturePoint2D>::Make(images[1].Get(), 7, 7);
  // The anchor must neither get a line nor shift the numbers of the features in image 1.
  images[1]->AddAnchor(anchor);

  const std::string path = dir_.File("tracks.ft2d");
  FileIO::SaveFeatureTracksText(&manager_, path.c_str(), 0, 2, 1);
  EXPECT_EQ(kxtest::ReadText(path),
            "0 10 20 -1 0 -1\n"
            "1 30.5 40.25 -1 0 -1\n"
            "0 11 21 1 1 0\n"
            "1 5 6 -1 1 -1\n"
            "0 1.23457e+06 0.125 0 2 1\n");

  // Through the dispatcher with the job's range: images 3, 5, 7 hold no features.
  EXPECT_TRUE(FileIO::Save2DTrack(&manager_, dir_.path().c_str(), "range.ft2d", 14, nullptr));
  // A track file without a single line still counts as written, hence the true result above.
  EXPECT_EQ(kxtest::ReadText(dir_.File("range.ft2d")), "");

  // The track of one feature, keyed at the feature map's rate; without a feature the
  // export fails.
  manager_.m_fmap->SetFrameRate(29.97f);
  // The feature passed in only picks the track. b0 is its middle, yet the key of c0 at frame 2 is
  // expected; below, c0 is passed and the key of a1 at frame 0 is expected.
  EXPECT_TRUE(FileIO::Save2DTrack(&manager_, dir_.path().c_str(), "b.txt", 23, b0.Get()));
  const std::string keys = kxtest::ReadText(dir_.File("b.txt"));
  EXPECT_NE(keys.find("Units Per Second 29.97\n"), std::string::npos);
  EXPECT_NE(keys.find("\n2\t\t\t1.23457e+06\t\t\t0.125\t\t0\n"), std::string::npos) << keys;
  EXPECT_TRUE(FileIO::Save2DTrack(&manager_, nullptr, dir_.File("c.sil").c_str(), 22, c0.Get()));
  EXPECT_NE(kxtest::ReadText(dir_.File("c.sil")).find("\n0\t\t\t30.5\t\t\t40.25\t"),
            std::string::npos);
  kxtest::LogCapture log(2);
  EXPECT_EQ(Thrown([&] { FileIO::Save2DTrack(&manager_, dir_.path().c_str(), "x", 22, nullptr); }),
            "FileIO::SaveCameraTrackingManager: saving failed");
  EXPECT_TRUE(log.Has("no feature given!"));
  // 15 is a 3D code, so this entry point refuses it with false and a log line and does not throw.
  EXPECT_FALSE(FileIO::Save2DTrack(&manager_, dir_.path().c_str(), "x", 15, b0.Get()));
  EXPECT_TRUE(log.Has("type 15 not supported!"));
}

// A solved job of the files 100 to 109, frame 105 either missing from its list or in it
// with the placeholder camera and left out of the run, as a frame the run could not read
// is. Each camera and each point differ, and a feature track runs through every frame.
void BuildJobWithoutFrame105(CameraTrackingManager& job, bool left_out) {
  SharedPtr<FeaturePoint2D> previous;
  for (int file = 100; file < 110; ++file) {
    if (file == 105 && !left_out) continue;
    auto image = SharedPtr<FeatureImage>::Make(&job);
    // The list length before the push is the new image's position. File 106 therefore gets image
    // index 5 in the job without frame 105 and 6 in the job that holds it.
    image->SetImageIndex(int(job.GetImageList().size()));
    image->SetFileIndex(file);
    job.GetImageList().push_back(image);
    if (file == 105) {
      image->Set({0, 0, 0}, {0, 0, 1}, {800, 0, 0}, {0, 800, 0}, 640, 480, 0.0, 0.01, 0.01, 0.0, 0,
                 nullptr);
      // The left-out frame gets no error, point, feature or place in the feature map. Skipping the
      // rest also keeps previous at file 104, so both jobs link 104 directly to 106.
      job.LeaveOutFrame(*image);
      continue;
    }
    // Counted from the file number and not from the position, so file 106 has k = 6 and the same
    // camera, point and feature in both jobs.
    const double k = file - 100;
    image->Set({10.0 * k, -2.0 * k, 0.5 * k}, {0.01 * k, 0, 1}, {1000 + k, 0, 0}, {0, 1000 + k, 0},
               640, 480, 0.0, 0.01, 0.01, 0.0, 0, nullptr);
    image->SetMeanSquaredError(0.25 + 0.01 * k);
    job.m_fmap->AppendImage(image);
    auto point =
        SharedPtr<FeaturePoint3D>::Make(k, 2.0 * k, 1000.0 + k, FeaturePoint3D::eCartesian);
    job.m_fmap->AddFPoint3D(point);
    auto feature = SharedPtr<FeaturePoint2D>::Make(image.Get(), 320.0 + k, 240.0 - k);
    feature->SetFPoint3D(point);
    image->AddFPoint2D(feature);
    if (previous) {
      auto link = SharedPtr<FeatureCorrespondence>::Make(previous, feature);
      previous->SetSuccessor(link);
      feature->SetPredecessor(link);
    }
    previous = feature;
  }
  // Covers the entire list: 0 to 8 without frame 105, 0 to 9 with it.
  job.SetFrameRange(0, int(job.GetImageList().size()) - 1, 1);
}

// A frame the run could not read is exported as a frame whose file is missing: in every
// format, the files of the job that left it out are those of the job without it, byte for
// byte (the frames after it numbered on as if it were not there), whole range or part.
TEST(FileIOLeftOutTest, ALeftOutFrameIsExportedAsAMissingOne) {
  kxtest::LogCapture quiet(2);
  // The two jobs are exported one after the other, so a creation date written into a file could
  // differ if the clock were not held still.
  kxtest::FixedCreationTime fixed_time;
  CameraTrackingManager missing, left_out;
  BuildJobWithoutFrame105(missing, false);
  BuildJobWithoutFrame105(left_out, true);
  ASSERT_EQ(left_out.GetImageList().size(), 10u);
  EXPECT_TRUE(left_out.IsLeftOut(*left_out.GetImageList()[5]));
  // File 106 stands at position 6 but is numbered 5, its position in the other job.
  EXPECT_EQ(left_out.ExportIndex(*left_out.GetImageList()[6]), 5);

  const int codes[] = {1, 2, 3, 4, 6, 8, 9, 10, 11, 13, 14, 15, 16, 19, 20, 21, 24};
  // The images 3 to 7 of the job with the frame, 3 to 6 of the one without it.
  for (const bool part : {false, true}) {
    // Both ranges select files 103, 104, 106 and 107; the longer list needs one more position
    // because 105 lies at position 5.
    if (part) {
      missing.SetFrameRange(3, 6, 1);
      left_out.SetFrameRange(3, 7, 1);
    }
    for (const int code : codes) {
      SCOPED_TRACE(testing::Message() << "code " << code << (part ? ", images 3 to 7" : ""));
      // Both into one folder (a format may name its own path), one after the other.
      kxtest::TempDir dir;
      // Codes 10 and 13 write one file per image; a name without '#' would leave only the last
      // image to compare.
      const char* name = code == 10 || code == 13 ? "cam_####.out" : "cam.out";
      auto files_of = [&](CameraTrackingManager& job) {
        if (code == 13 || code == 14) {
          EXPECT_TRUE(FileIO::Save2DTrack(&job, dir.path().c_str(), name, code, nullptr));
        } else {
          EXPECT_TRUE(FileIO::SaveCameraTrackingManager(&job, dir.path().c_str(), name, code));
        }
        // Keyed by file name, so one comparison of the maps covers names and contents.
        std::map<std::string, std::string> files;
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
          files[e.path().filename().string()] = kxtest::ReadText(e.path().string());
        }
        // Removal waits until the listing is finished, then leaves the folder empty so that files
        // of the first job cannot be credited to the second.
        for (const auto& [file, text] : files) std::filesystem::remove(dir.File(file));
        return files;
      };
      const std::map<std::string, std::string> expected = files_of(missing);
      // Without this check two exports that both wrote nothing would compare equal.
      EXPECT_FALSE(expected.empty());
      EXPECT_EQ(files_of(left_out), expected);
    }
  }
}

TEST(FileNamesTest, TemplatesAndExtensions) {
  const struct {
    const char* templ;
    int number;
    const char* name;
  } names[] = {
      {"cam_####.cahv", 12, "cam_0012.cahv"},
      {"shot%20/50%_##.cahv", 7, "shot%20/50%_07.cahv"},  // '%' is taken literally
      {"cam.cahv", 12, "cam.cahv"},
      {"a#b#c", 5, "a005c"},  // the run goes from the first to the last '#'
      {"#.pts", 12345, "12345.pts"},
  };
  // In "a#b#c" the run spans three characters, the 'b' included, so 5 becomes 005. In "#.pts" the
  // run is one wide, yet 12345 keeps its five digits.
  for (const auto& n : names) {
    EXPECT_EQ(FileIO::NumberedFileName(n.templ, n.number), n.name) << n.templ;
  }
  const struct {
    const char* name;
    const char* base;
    const char* extension;
  } splits[] = {
      {"scene.final.pl", "scene.final", "pl"},
      {"scene", "scene", ""},
      {"dir.v2/scene", "dir", "v2/scene"},
      {"scene.", "scene", ""},
  };
  // The split takes no notice of slashes, so "dir.v2/scene" breaks at the dot of its directory.
  // "scene" and "scene." give the same two parts, so the caller cannot tell them apart.
  for (const auto& s : splits) {
    std::string base, extension;
    SplitFileExtension(s.name, &base, &extension);
    EXPECT_EQ(base, s.base) << s.name;
    EXPECT_EQ(extension, s.extension) << s.name;
  }
}

}  // namespace
