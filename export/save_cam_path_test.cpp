#include "export/save_cam_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "export/writers/writer_fixture_for_test.h"
#include "foundation/runtime/product_info.h"
#include "foundation/tracks/feature_flags.h"
#include "foundation/tracks/feature_mapper.h"
#include "platform/replace_file.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"
#include "testing/thrown.h"
#include "tracking/storage/sequence_notes.h"

namespace {

// Keeps what Save hands over.
class RecordingWriter : public SaveCamPath {
 public:
  RecordingWriter() : SaveCamPath(nullptr, "out.txt") {}
  bool Export(const CameraList& cameras, const PointList& points) override {
    this->cameras = cameras;
    this->points = points;
    return result;
  }
  CameraList cameras;
  PointList points;
  bool result = true;
};

struct Owner : FeatureImageOwner {
  ImageCache* GetImageCache() override { return nullptr; }
};

// A tracked image: camera at centre c looking along +z with focal length 10 mm
// (1000 px of 0.01 mm), Poly3 distortion, a file name and one feature.
SharedPtr<FeatureImage> TrackedImage(Owner* owner, int index, vm::Vector3 c) {
  auto image = SharedPtr<FeatureImage>::Make(owner);
  image->Set(c, {0, 0, 1}, {1000, 0, 0}, {0, 1000, 0}, 640, 480, 1e-4, 0.01, 0.01, 0.0, 0, nullptr);
  image->SetImageIndex(index);
  image->SetFileIndex(100 + index);
  image->SetFileName("frame.png");
  image->AddFPoint2D(SharedPtr<FeaturePoint2D>::Make(image.Get(), 1.0, 2.0));
  return image;
}

SharedPtr<FeaturePoint3D> Point(double x, double y, double z, int cs, uint32_t flags = 0) {
  auto p = SharedPtr<FeaturePoint3D>::Make(x, y, z, cs);
  p->AssignFlags(flags);
  return p;
}

void ExpectNear(const vm::Vector3& a, const vm::Vector3& b, double tolerance = 1e-9) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

TEST(SaveCamPathTest, OutputPathFromDirectoryAndName) {
  struct Case {
    const char* directory;
    const char* file;
    const char* path;
  } cases[] = {
      {"shots/out", "cam.txt", "shots/out/cam.txt"},
      {nullptr, "cam.txt", "cam.txt"},
      {"50%", "cam%d.txt", "50%/cam%d.txt"},
      {"dir", nullptr, "dir/"},
      {nullptr, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    struct Writer : SaveCamPath {
      using SaveCamPath::SaveCamPath;
      bool Export(const CameraList&, const PointList&) override { return true; }
    } writer(c.directory, c.file);
    EXPECT_EQ(writer.GetOutputPath(), c.path);
    EXPECT_EQ(writer.GetFramesPerSecond(), 25.0);
    EXPECT_EQ(writer.GetDistanceFactor(), 10.0);
    EXPECT_EQ(writer.GetCoordinateMode(), 0);
    EXPECT_EQ(writer.GetFileIndexNumbering(), 0);
    EXPECT_EQ(writer.GetImageCache(), nullptr);
  }
}

// Formats keyed at a whole rate get the nearest one, at least 1, whatever rate the writer
// is handed: one no int holds gives the default, never an undefined conversion.
TEST(SaveCamPathTest, RoundedFrameRate) {
  struct Writer : SaveCamPath {
    using SaveCamPath::SaveCamPath;
    bool Export(const CameraList&, const PointList&) override { return true; }
  } writer(nullptr, "cam.txt");
  const struct {
    double fps;
    int rounded;
  } cases[] = {{kMaxFrameRate, 100}, {29.97, 30},        {23.5, 24},
               {25.0, 25},           {kMinFrameRate, 1}, {0.0, 25},
               {-25.0, 25},          {3e9, 25},          {-3e9, 25},
               {HUGE_VAL, 25},       {std::nan(""), 25}, {2147483647.0, 2147483647}};
  for (const auto& c : cases) {
    writer.SetFramesPerSecond(c.fps);
    EXPECT_EQ(writer.GetRoundedFramesPerSecond(), c.rounded) << c.fps;
  }
}

TEST(SaveCamPathTest, CamerasAreIndependentCopiesOfTheCameraAndIndices) {
  Owner owner;
  const SaveCamPath::CameraList tracked = {TrackedImage(&owner, 3, {1, 2, 3}),
                                           TrackedImage(&owner, 4, {5, 6, 7})};
  RecordingWriter writer;
  writer.result = false;
  EXPECT_FALSE(writer.Save(tracked, {}));  // Export's result is passed on

  ASSERT_EQ(writer.cameras.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const FeatureImage& copy = *writer.cameras[i];
    const FeatureImage& source = *tracked[i];
    EXPECT_NE(&copy, &source);
    EXPECT_EQ(copy.GetImageIndex(), source.GetImageIndex());
    EXPECT_EQ(copy.GetFileIndex(), source.GetFileIndex());
    EXPECT_EQ(copy.GetOwner(), &owner);
    EXPECT_EQ(copy.GetC(), source.GetC());
    EXPECT_EQ(copy.GetH(), source.GetH());
    EXPECT_EQ(copy.GetWidth(), 640u);
    EXPECT_EQ(copy.GetDistortionCoefficients()[0], 1e-4);
    EXPECT_STREQ(copy.GetFileName(), "");
    EXPECT_TRUE(copy.GetFPoints2D().empty());
  }
  writer.cameras[0]->SetFileIndex(-7);
  EXPECT_EQ(tracked[0]->GetFileIndex(), 103);
  EXPECT_TRUE(writer.points.empty());
}

TEST(SaveCamPathTest, PointsFilteredAndMadeCartesianInListOrder) {
  Owner owner;
  const vm::Vector3 centre{100, -50, 20};
  const SaveCamPath::CameraList tracked = {TrackedImage(&owner, 0, centre),
                                           TrackedImage(&owner, 1, {0, 0, 0})};
  const double azimuth = 0.3, elevation = -0.2;
  const SaveCamPath::FeaturePointList points = {
      Point(1, 2, 3, FeaturePoint3D::eCartesian),
      Point(9, 9, 9, FeaturePoint3D::eCartesian, FP3D_FLAG_REMOVED),
      Point(azimuth, elevation, 1.0, FeaturePoint3D::eSpherical),
      Point(8, 8, 8, FeaturePoint3D::eCartesian, FP3D_FLAG_NO_EXPORT),
      Point(4, 5, 6, FeaturePoint3D::eCartesian, FP3D_FLAG_PROTECTED),
  };
  RecordingWriter writer;
  EXPECT_TRUE(writer.Save(tracked, points));

  ASSERT_EQ(writer.points.size(), 3u);
  EXPECT_EQ(writer.points[0], (vm::Vector3{1, 2, 3}));
  // 10 focal lengths (10 mm each) from the first camera's centre along the direction.
  ExpectNear(writer.points[1], centre + SphericalDirection(azimuth, elevation) * 100.0);
  EXPECT_EQ(writer.points[2], (vm::Vector3{4, 5, 6}));
  EXPECT_EQ(points[2]->z, 1.0);  // the map's point is untouched

  // Points that are all removed or excluded reach the writer as an empty list.
  RecordingWriter none;
  EXPECT_TRUE(none.Save(tracked, {points[1], points[3]}));
  EXPECT_TRUE(none.points.empty());
  EXPECT_EQ(none.cameras.size(), 2u);
}

// Points come from parallel jobs in any order: they are written in the order their
// tracks are first seen (image by image, feature by feature), the unseen ones last in
// list order, whatever the list order was.
TEST(SaveCamPathTest, PointsInTheOrderTheirTracksAreFirstSeen) {
  Owner owner;
  const SharedPtr<FeaturePoint3D> a = Point(1, 0, 0, FeaturePoint3D::eCartesian);
  const SharedPtr<FeaturePoint3D> b = Point(2, 0, 0, FeaturePoint3D::eCartesian);
  const SharedPtr<FeaturePoint3D> c = Point(3, 0, 0, FeaturePoint3D::eCartesian);
  const SharedPtr<FeaturePoint3D> d = Point(4, 0, 0, FeaturePoint3D::eCartesian);
  const SharedPtr<FeaturePoint3D> e = Point(5, 0, 0, FeaturePoint3D::eCartesian);
  const SaveCamPath::CameraList tracked = {TrackedImage(&owner, 0, {0, 0, 0}),
                                           TrackedImage(&owner, 1, {1, 0, 0})};
  const SharedPtr<FeaturePoint3D>* seen[2][2] = {{&c, &a}, {&b, &a}};
  for (int k = 0; k < 2; ++k) {
    for (const SharedPtr<FeaturePoint3D>* point : seen[k]) {
      auto feature = SharedPtr<FeaturePoint2D>::Make(tracked[k].Get(), 1.0, 2.0);
      feature->SetFPoint3D(*point);
      tracked[k]->AddFPoint2D(feature);
    }
  }
  for (const SaveCamPath::FeaturePointList& list : {SaveCamPath::FeaturePointList{a, b, c, d, e},
                                                    SaveCamPath::FeaturePointList{e, c, b, d, a}}) {
    RecordingWriter writer;
    EXPECT_TRUE(writer.Save(tracked, list));
    std::vector<double> order;
    for (const vm::Vector3& p : writer.points) order.push_back(p.x);
    const std::vector<double> unseen =
        list[0] == a ? std::vector<double>{4, 5} : std::vector<double>{5, 4};
    EXPECT_EQ(order, (std::vector<double>{3, 1, 2, unseen[0], unseen[1]}));
  }
}

TEST(SaveCamPathTest, CoordinateModes) {
  Owner owner;
  const SaveCamPath::CameraList tracked = {TrackedImage(&owner, 0, {1, 2, 3})};
  const SaveCamPath::FeaturePointList points = {Point(4, 5, 6, FeaturePoint3D::eCartesian)};
  struct Case {
    int mode;
    double sign;  // of y and z
  } cases[] = {{0, 1.0}, {1, -1.0}, {2, 1.0}, {-1, 1.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    RecordingWriter writer;
    writer.SetCoordinateMode(c.mode);
    ASSERT_TRUE(writer.Save(tracked, points));
    ExpectNear(writer.points[0], {4, 5 * c.sign, 6 * c.sign});
    const FeatureImage& camera = *writer.cameras[0];
    ExpectNear(camera.GetC(), {1, 2 * c.sign, 3 * c.sign});
    ExpectNear(camera.GetA(), {0, 0, c.sign});
    ExpectNear(camera.V0(), {0, c.sign, 0});
    ExpectNear(camera.H0(), {1, 0, 0});
    ExpectNear(tracked[0]->GetC(), {1, 2, 3});
  }
}

TEST(SaveCamPathTest, EmptyCameraListThrows) {
  RecordingWriter writer;
  const SaveCamPath::FeaturePointList points = {Point(4, 5, 6, FeaturePoint3D::eCartesian)};
  EXPECT_EQ(kxtest::Thrown([&] { writer.Save({}, points); }),
            "SaveCamPath::Save: empty camera list!");
}

TEST(SaveCamPathTest, NamesAndTheTwoDimensionalEntry) {
  EXPECT_EQ(ProductInfo::GetMakerName(), "TORBANE");
  EXPECT_EQ(SaveCamPath::GetObjectName(), "TORBANE");
  EXPECT_EQ(SaveCamPath::GetCameraName(), "TORBANE_cam");

  RecordingWriter writer;
  EXPECT_FALSE(writer.Save2DTrack(SharedPtr<FeaturePoint2D>::Make()));
}

// Writes some 40 kB in two halves through the base's output, with something happening
// in between.
class TwoHalvesWriter : public SaveCamPath {
 public:
  TwoHalvesWriter(const std::string& directory, std::function<void()> between)
      : SaveCamPath(directory.c_str(), "cams.ma"), between_(std::move(between)) {}
  bool Export(const CameraList& cameras, const PointList&) override {
    std::ofstream out;
    if (!StartExport("TwoHalvesWriter", cameras, out)) return false;
    for (int i = 0; i < 1000; ++i) out << "setKeyframe -t " << i << " -v 0.5 camera1;\n";
    out.flush();
    between_();
    for (int i = 1000; i < 2000; ++i) out << "setKeyframe -t " << i << " -v 0.5 camera1;\n";
    return FinishExport("TwoHalvesWriter", out);
  }

 private:
  std::function<void()> between_;
};

// The previous export stays whole until the new one is complete: a full disk, a signal
// that ends the program and a writer that gives up all leave it as it was, and leave
// nothing else behind.
TEST(SaveCamPathTest, AnExportReplacesThePreviousFileOnlyWhenComplete) {
  Owner owner;
  const SaveCamPath::CameraList cameras = {TrackedImage(&owner, 0, {0, 0, 0})};
  const std::string previous = "the previous export\n";
  enum Outcome { kWritten, kFailed, kKilled, kThrown };
  const struct {
    const char* what;
    rlim_t file_size_limit;
    bool signal;
    bool thrown;
    Outcome outcome;
  } cases[] = {
      {"written", 0, false, false, kWritten},
      {"disk full", 4096, false, false, kFailed},
      {"terminated", 0, true, false, kKilled},
      {"given up", 0, false, true, kThrown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kxtest::TempDir dir;
    const std::string target = dir.File("cams.ma");
    kxtest::WriteFile(target, previous);
    const int status = kxtest::RunInChild(
        [&] {
          platform::RemoveTempFilesOnSignals();
          TwoHalvesWriter writer(dir.path(), [&] {
            if (kxtest::ReadText(target) != previous) _exit(10);
            if (c.signal) std::raise(SIGTERM);
            if (c.thrown) throw "given up";
          });
          try {
            return writer.Export(cameras, {}) ? 0 : 1;
          } catch (const char*) {
            return 2;
          }
        },
        c.file_size_limit);
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 10)
        << "the file changed before the export was complete";
    switch (c.outcome) {
      case kWritten:
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(kxtest::ReadText(target).rfind("setKeyframe -t 0 ", 0), 0u);
        EXPECT_TRUE(kxtest::ReadText(target).ends_with("-t 1999 -v 0.5 camera1;\n"));
        break;
      case kFailed:
      case kThrown:
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == (c.outcome == kFailed ? 1 : 2))
            << status;
        EXPECT_EQ(kxtest::ReadText(target), previous);
        break;
      case kKilled:
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
        EXPECT_EQ(kxtest::ReadText(target), previous);
        break;
    }
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"cams.ma"});
  }
}

// Looking exactly straight down, only pan + roll is fixed: the keys take the split from the
// keys around them. Each case pans 3 degrees a key with a roll of 10 (tilt -90 looks
// straight down); an inner run of such keys is keyed with the pan and roll the camera
// turned by, a run at either end continues the key next to it, and no channel steps
// further than the path's own channels do (3 degrees).
TEST(SaveCamPathTest, ShortTurnAnglesSplitPanAndRollAsTheKeysAroundThem) {
  struct Case {
    const char* what;
    std::function<double(int)> tilt;  // of keys 0 to 19
    bool as_turned;                   // the keys are the pan, tilt and roll turned by
  } cases[] = {
      {"one key", [](int i) { return -65.0 - 2.5 * i; }, true},
      {"a run between tilted keys",
       [](int i) { return i < 10 ? std::max(-90.0, -77.5 - 2.5 * i) : -87.5 + 2.5 * (i - 10); },
       true},
      {"a run at the start", [](int i) { return i < 5 ? -90.0 : -87.5 + 2.5 * (i - 5); }, false},
      {"a run at the end", [](int i) { return i < 15 ? -52.5 - 2.5 * i : -90.0; }, false},
      {"every key", [](int) { return -90.0; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SaveCamPath::CameraList cameras;
    for (int i = 0; i < 20; ++i) {
      cameras.push_back(kxtest::TurnedCamera(i, i, 30.0 + 3.0 * i, c.tilt(i), 10.0, {0, 0, 0}, 35));
    }
    const std::vector<vm::Vector3> keys = SaveCamPath::ShortTurnAngles(cameras);
    ASSERT_EQ(keys.size(), cameras.size());
    for (size_t k = 0; k < keys.size(); ++k) {
      SCOPED_TRACE(k);
      const SharedPtr<FeatureImage> keyed =
          kxtest::TurnedCamera(0, 0, keys[k].x, keys[k].y, keys[k].z, {0, 0, 0}, 35);
      ExpectNear(keyed->GetA(), cameras[k]->GetA(), 1e-9);
      ExpectNear(keyed->H0(), cameras[k]->H0(), 1e-9);
      if (c.as_turned) ExpectNear(keys[k], {30.0 + 3.0 * k, c.tilt(int(k)), 10.0}, 1e-6);
      if (k == 0) continue;
      const vm::Vector3 step = keys[k] - keys[k - 1];
      EXPECT_LE(std::max({std::fabs(step.x), std::fabs(step.y), std::fabs(step.z)}), 3.0 + 1e-6);
    }
  }
}

}  // namespace
