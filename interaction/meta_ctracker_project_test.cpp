// Saving and loading whole projects through the tracker: the job, its images and the
// scene's user objects.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "image/packed_string_list.h"
#include "interaction/meta_ctracker.h"
#include "interaction/solve_verdict_judge.h"
#include "interaction/tracker_job_for_test.h"
#include "scene/objects/nhs_object.h"
#include "scene/objects/stored_object_for_test.h"
#include "testing/child_process.h"
#include "testing/log_capture.h"
#include "testing/synthetic_sequence.h"
#include "tracking/maps/feature_map.h"

namespace uic {
namespace {

using kxtest::ReadFile;
using kxtest::ReadText;
using kxtest::TrackerJob;
using kxtest::WriteFile;

// The job of TrackerJob plus one user object of every stored type code, each with its own
// transform, colour and name.
struct ProjectJob : TrackerJob {
  ProjectJob() {
    int n = 0;
    for (uint16_t type = 12; type <= 22; ++type) {
      NHSObject* object = kxtest::CreateStoredOrBareObject(type);
      if (object == nullptr) continue;
      Matrix3x4 m{};
      m.m[0] = m.m[5] = m.m[10] = 1.0 + n;
      m.m[3] = 0.5 * n;
      object->SetTransform(m);
      object->SetColor(0xff102030u + uint32_t(n));
      object->AddProperty(new NHSProperty_Name(("object " + std::to_string(n)).c_str()));
      tracker.GetScene().AddChild(object);
      ++n;
    }
  }
};

int CountUserObjects(Scene& scene) {
  int n = 0;
  for (NHSObject* c = scene.GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
    n += c->IsSceneObject();
  }
  return n;
}

// The points of the scene's point cloud that are not removed.
size_t CountShownPoints(Scene& scene) {
  size_t n = 0;
  for (const auto& p : scene.GetPointCloud()->GetPoints()) {
    n += p && !p->TestFlags(FP3D_FLAG_REMOVED);
  }
  return n;
}

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  return names;
}

class ProjectTest : public ::testing::TestWithParam<bool> {};  // text (true) or binary

TEST_P(ProjectTest, SaveLoadSaveGivesTheSameBytes) {
  const bool ascii = GetParam();
  ProjectJob job;
  const std::string first = job.dir.File("first.klx");
  const std::string second = job.dir.File("second.klx");
  ASSERT_TRUE(job.tracker.SaveProject(first.c_str(), ascii));
  {
    MetaCTracker loaded;
    kxtest::LogCapture log(5);
    ASSERT_TRUE(loaded.LoadProject(first.c_str(), kxtest::CreateStoredOrBareObject)) << log.text;
    EXPECT_TRUE(log.Has("MetaCTracker::LoadProject: Load Project: load 4 images"));
    EXPECT_EQ(loaded.GetImageList().size(), size_t(TrackerJob::kFrames));
    EXPECT_EQ(CountUserObjects(loaded.GetScene()), 10);
    EXPECT_EQ(CountShownPoints(loaded.GetScene()), size_t(TrackerJob::kTracks - 1));
    ASSERT_TRUE(loaded.SaveProject(second.c_str(), ascii));
  }
  EXPECT_EQ(ReadFile(first), ReadFile(second));
  const std::string text = ReadText(first);
  EXPECT_EQ(text.find(ascii ? std::string("KLXP\nVersion 1.0\nMode ascii\nKLX {\nCTrackMgr")
                            : std::string("KLXP\nVersion 1.0\nMode binary\nEndian big\n\x08\x10")),
            0u);
  // No temporary file is left next to the projects.
  EXPECT_EQ(FilesIn(job.dir.path()).size(), size_t(TrackerJob::kFrames + 2));
}

TEST_P(ProjectTest, EveryTruncationFailsCleanly) {
  const bool ascii = GetParam();
  ProjectJob job;
  const std::string good = job.dir.File("good.klx");
  ASSERT_TRUE(job.tracker.SaveProject(good.c_str(), ascii));
  const std::vector<uint8_t> bytes = ReadFile(good);
  // The root's closing mark is the last byte (binary) or the last "}" before the LF; a load
  // stops in front of it, so only a file that keeps it loads.
  const size_t closing = bytes.size() - (ascii ? 2 : 1);
  const std::string cut = job.dir.File("cut.klx");
  kxtest::LogCapture log(2);
  int previous_objects = 0;
  // One tracker for every cut: a failed load must also leave it able to load again.
  MetaCTracker loaded;
  for (size_t n = 0; n < bytes.size(); ++n) {
    WriteFile(cut, std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::ptrdiff_t(n)));
    loaded.GetScene().ClearData();
    const bool ok = loaded.LoadProject(cut.c_str(), kxtest::CreateStoredOrBareObject);
    ASSERT_EQ(ok, n > closing) << n;
    // The objects read before the end stay, and grow with the file.
    const int objects = CountUserObjects(loaded.GetScene());
    ASSERT_GE(objects, previous_objects) << n;
    previous_objects = objects;
  }
  EXPECT_EQ(previous_objects, 10);
  EXPECT_TRUE(log.Has("failed with error: unexpected end of file in line"));
}

// A folder name may hold any character the file system allows, a backslash included.
TEST_P(ProjectTest, AFolderWithABackslashRoundTrips) {
  const bool ascii = GetParam();
  ProjectJob job;
  const std::string folder = job.dir.File("take\\2");
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  ASSERT_EQ(job.tracker.ChangeFilePath(kxtest::WritePgmFrames(folder, TrackerJob::kFrames, 16, 12)),
            0);
  const std::string first = job.dir.File("first.klx");
  const std::string second = job.dir.File("second.klx");
  ASSERT_TRUE(job.tracker.SaveProject(first.c_str(), ascii));
  MetaCTracker loaded;
  kxtest::LogCapture log(2);
  ASSERT_TRUE(loaded.LoadProject(first.c_str(), kxtest::CreateStoredOrBareObject)) << log.text;
  ASSERT_EQ(loaded.GetImageList().size(), size_t(TrackerJob::kFrames));
  for (int k = 0; k < TrackerJob::kFrames; ++k) {
    EXPECT_EQ(std::string(loaded.GetImageList()[size_t(k)]->GetFileName()),
              folder + "/img000" + std::to_string(k) + ".pgm");
  }
  ASSERT_TRUE(loaded.SaveProject(second.c_str(), ascii));
  EXPECT_EQ(ReadFile(first), ReadFile(second));
}

// The frames' pixel sizes are the film back the description gives them: a project holds
// them to its precision only, and the load puts the exact ones back. Pixel sizes of another
// film back are kept as stored.
TEST_P(ProjectTest, TheDescriptionsFilmBackComesBackExactly) {
  const bool ascii = GetParam();
  for (const bool own_pixel_aspect : {false, true}) {
    SCOPED_TRACE(own_pixel_aspect ? "a pixel aspect of its own" : "the description's");
    ProjectJob job;
    if (own_pixel_aspect) job.tracker.SetPixelAspects(1.1, 0.0);
    const double psx = job.tracker.GetImageList()[0]->GetPixelSizeX();
    const double psy = job.tracker.GetImageList()[0]->GetPixelSizeY();
    const std::string path = job.dir.File("job.klx");
    ASSERT_TRUE(job.tracker.SaveProject(path.c_str(), ascii));
    MetaCTracker loaded;
    ASSERT_TRUE(loaded.LoadProject(path.c_str(), kxtest::CreateStoredOrBareObject));
    for (const SharedPtr<FeatureImage>& image : loaded.GetImageList()) {
      if (own_pixel_aspect) {
        EXPECT_NEAR(image->GetPixelSizeX(), psx, 1e-7 * psx);
        EXPECT_NEAR(image->GetPixelSizeX() / image->GetPixelSizeY(), 1.1, 1e-6);
      } else {
        EXPECT_EQ(image->GetPixelSizeX(), psx);
        EXPECT_EQ(image->GetPixelSizeY(), psy);
      }
    }
    if (!own_pixel_aspect) {
      EXPECT_EQ(loaded.GetInitCamera()->GetPixelSizeX(), psx);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, ProjectTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Text" : "Binary"; });

TEST(ProjectLoadTest, RootErrorsAreReportedWithFileAndLine) {
  kxtest::TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  };
  const std::string text = "KLXP\nVersion 1.0\nMode ascii\n";
  const std::string binary = "KLXP\nVersion 1.0\nMode binary\nEndian big\n";
  const std::vector<Case> cases = {
      {"text_key", text + "KLY {\n}\n", "KLX id expected in line 4"},
      {"text_long_key", text + "KLXKLXKLXKLXKLXKLXKLX {\n}\n", "KLX id expected"},
      {"text_brace", text + "KLX\n(\n", "missing { in line 5"},
      {"binary_key", binary + "\x09\x10", "KLX ID expected"},
      {"binary_separator", binary + "\x08\x11", "start separator expected"},
      {"header", "KLXQ\n", "DataBaseIn::Open: wrong magic number"},
      {"missing_file", "", "open: could not open file"},
  };
  for (const Case& c : cases) {
    const std::string path = dir.File(std::string(c.name) + ".klx");
    if (!c.bytes.empty()) WriteFile(path, c.bytes);
    kxtest::LogCapture log(5);
    MetaCTracker tracker;
    EXPECT_FALSE(tracker.LoadProject(path.c_str())) << c.name;
    EXPECT_TRUE(
        log.Has("MetaCTracker::LoadProject: \"" + path + "\"\nfailed with error: " + c.error))
        << c.name << "\n"
        << log.text;
  }
  kxtest::LogCapture log(5);
  MetaCTracker tracker;
  EXPECT_FALSE(tracker.LoadProject(nullptr));
  EXPECT_FALSE(tracker.SaveProject(nullptr, true));
  EXPECT_TRUE(log.Has("MetaCTracker::LoadProject: name is Null"));
  EXPECT_TRUE(log.Has("MetaCTracker::SaveProject: name is Null"));
}

// A pipe or a device opened as the project, or standing as one of its frames, is refused at
// once: the open used to wait for a writer for ever and /dev/zero never ended. Each case
// runs in a child with an alarm, so that a hang fails the test instead of holding the suite.
TEST(ProjectLoadTest, PipesAndDevicesAreRefusedAtOnce) {
  ProjectJob job;
  const std::string project = job.dir.File("job.klx");
  ASSERT_TRUE(job.tracker.SaveProject(project.c_str(), true));
  for (const int k : {0, 2}) {
    const std::string frame = job.dir.File("img000" + std::to_string(k) + ".pgm");
    std::filesystem::remove(frame);
    ASSERT_EQ(::mkfifo(frame.c_str(), 0600), 0);
  }
  const std::string fifo = job.dir.File("fifo.klx"), zero = job.dir.File("zero.klx");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
  const struct {
    std::string path;
    const char* error;  // nullptr: loaded, the pipes among its frames unreadable
  } cases[] = {
      {fifo, "open: not a regular file (a device, pipe or socket)"},
      {zero, "open: not a regular file (a device, pipe or socket)"},
      {job.dir.path(), "open: is a folder, not a file"},
      {project, nullptr},
  };
  for (const auto& c : cases) {
    const int status = kxtest::RunInChild([&] {
      ::alarm(30);
      kxtest::LogCapture log(2);
      MetaCTracker tracker;
      const bool loaded = tracker.LoadProject(c.path.c_str(), kxtest::CreateStoredOrBareObject);
      if (c.error != nullptr) {
        return !loaded && log.Has("failed with error: " + std::string(c.error)) ? 0 : 1;
      }
      if (!loaded) return 2;
      // Every frame shown once, as the window steps through them.
      for (int k = 0; k < TrackerJob::kFrames; ++k) {
        const bool pipe = k == 0 || k == 2;
        if ((tracker.GetImageCache()->GetImage(k)->error != 0) != pipe) return 10 + k;
      }
      return 0;
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.path << ": " << status;
  }
}

// Frames that moved fail the load, but the whole job and its scene objects are there for
// the user to relocate the frames.
TEST(ProjectLoadTest, MovedImagesKeepTheJobAndItsObjects) {
  ProjectJob job;
  const std::string path = job.dir.File("job.klx");
  ASSERT_TRUE(job.tracker.SaveProject(path.c_str(), true));
  for (int k = 0; k < TrackerJob::kFrames; ++k) {
    std::filesystem::remove(job.dir.File("img000" + std::to_string(k) + ".pgm"));
  }
  MetaCTracker loaded;
  {
    kxtest::LogCapture log(2);
    EXPECT_FALSE(loaded.LoadProject(path.c_str(), kxtest::CreateStoredOrBareObject));
    EXPECT_TRUE(log.Has("failed with error: unable to load image(s)"));
  }
  EXPECT_EQ(loaded.GetImageList().size(), size_t(TrackerJob::kFrames));
  EXPECT_EQ(CountUserObjects(loaded.GetScene()), 10);
  EXPECT_EQ(CountShownPoints(loaded.GetScene()), size_t(TrackerJob::kTracks - 1));

  kxtest::TempDir moved;
  ASSERT_EQ(loaded.ChangeFilePath(kxtest::WritePgmFrames(moved, TrackerJob::kFrames, 16, 12)), 0);
  const std::string relocated = moved.File("job.klx");
  ASSERT_TRUE(loaded.SaveProject(relocated.c_str(), true));
  MetaCTracker reopened;
  ASSERT_TRUE(reopened.LoadProject(relocated.c_str(), kxtest::CreateStoredOrBareObject));
  EXPECT_STREQ(reopened.GetImageList()[1]->GetFileName(), moved.File("img0001.pgm").c_str());
  EXPECT_EQ(CountUserObjects(reopened.GetScene()), 10);
}

// Frames found again at another shape are what the sequence is described by when the
// project is taken up (as the window takes an opened one): their size and aspect, the
// pixels' shape kept; the cameras keep their size until a Track gives them the frames'.
TEST(ProjectLoadTest, FramesFoundAgainAtAnotherShapeDescribeTheSequence) {
  ProjectJob job;
  const std::string path = job.dir.File("job.klx");
  ASSERT_TRUE(job.tracker.SaveProject(path.c_str(), true));
  MetaCTracker loaded;
  ASSERT_TRUE(loaded.LoadProject(path.c_str(), kxtest::CreateStoredOrBareObject));
  const double pixel_aspect = loaded.m_pixel_aspect;
  const uint32_t old_height = loaded.GetImageList()[0]->GetHeight();
  kxtest::TempDir moved;
  ASSERT_EQ(loaded.ChangeFilePath(kxtest::WritePgmFrames(moved, TrackerJob::kFrames, 16, 9)), 0);
  loaded.UpdateSequenceProperty();
  EXPECT_EQ(loaded.m_width, 16);
  EXPECT_EQ(loaded.m_height, 9);
  EXPECT_NEAR(loaded.m_image_aspect, pixel_aspect * 16.0 / 9.0, 1e-9);
  EXPECT_NEAR(loaded.m_pixel_aspect, pixel_aspect, 1e-12);
  EXPECT_EQ(loaded.GetImageList()[0]->GetHeight(), old_height);
}

// A binary project whose stored frame numbers start at 1 (found by fuzzing the window's open
// road): the frames are renumbered from 0 on load and the frame range moves with them, so
// that a save reads back to the same bytes (the range was once written stale, "Frms" 1 5
// coming back as 0 4).
TEST(ProjectLoadTest, TheFrameRangeMovesWithRenumberedFrames) {
  const std::string fixture =
      std::string(KALVEX_SOURCE_DIR) + "/testdata/project/binary_range_roundtrip.kpz";
  MetaCTracker loaded;
  loaded.LoadProject(fixture.c_str());  // its frames' folder exists only where it was made
  ASSERT_EQ(loaded.GetImageList().size(), 5u);
  EXPECT_EQ(loaded.GetFrameStart(), 0);
  EXPECT_EQ(loaded.GetFrameEnd(), 4);
  EXPECT_EQ(loaded.GetImageList()[4]->GetImageIndex(), 4);

  // The frames relocated by their stored file numbers (2 to 6).
  kxtest::TempDir dir;
  auto list = SharedPtr<PackedStringList>::Make();
  const SharedPtr<PackedStringList> frames = kxtest::WritePgmFrames(dir, 5, 16, 12);
  for (int k = 0; k < 5; ++k) list->Append(frames->GetEntryName(k), k + 2);
  ASSERT_EQ(loaded.ChangeFilePath(list), 0);

  const std::string first = dir.File("first.kpz");
  const std::string second = dir.File("second.kpz");
  ASSERT_TRUE(loaded.SaveProject(first.c_str(), false));
  MetaCTracker reopened;
  kxtest::LogCapture log(2);
  ASSERT_TRUE(reopened.LoadProject(first.c_str())) << log.text;
  ASSERT_TRUE(reopened.SaveProject(second.c_str(), false));
  EXPECT_EQ(ReadFile(first), ReadFile(second));
}

// Inputs found by fuzzing the window's open road, minimised: each project, loaded as it
// stands (its frames are elsewhere), saves to a file that loads and saves to the same bytes.
TEST(ProjectLoadTest, FuzzFindingsSaveToFilesThatReadBackToThemselves) {
  kxtest::TempDir dir;
  const std::string first = dir.File("first.kpz");
  const std::string second = dir.File("second.kpz");
  // Stored frame numbers out of order, and frames without one: the range was kept in stored
  // numbers, or as the file had it.
  for (const char* name : {"stale_range_after_renumbering.kpz", "unnumbered_frames.kpz"}) {
    for (bool ascii : {false, true}) {
      SCOPED_TRACE(std::string(name) + (ascii ? " text" : " binary"));
      MetaCTracker loaded;
      loaded.LoadProject((std::string(KALVEX_SOURCE_DIR) + "/testdata/project/" + name).c_str());
      ASSERT_TRUE(loaded.SaveProject(first.c_str(), ascii));
      MetaCTracker reopened;
      reopened.LoadProject(first.c_str());
      ASSERT_TRUE(reopened.SaveProject(second.c_str(), ascii));
      EXPECT_EQ(ReadFile(first), ReadFile(second));
    }
  }
}

// Exceptions other than the reader's texts are failures of the load too, never the end of
// the program; the objects read before stay.
NHSObject* OutOfMemory(uint16_t) {
  throw std::bad_alloc();
}
NHSObject* LibraryError(uint16_t) {
  throw std::length_error("vector too long");
}

TEST(ProjectLoadTest, OtherExceptionsFailTheLoad) {
  ProjectJob job;
  const std::string path = job.dir.File("job.klx");
  ASSERT_TRUE(job.tracker.SaveProject(path.c_str(), false));
  struct Case {
    NHSObjectFactory factory;
    const char* error;
  };
  for (const Case& c :
       {Case{OutOfMemory, "out of memory"}, Case{LibraryError, "vector too long"}}) {
    kxtest::LogCapture log(2);
    MetaCTracker loaded;
    EXPECT_FALSE(loaded.LoadProject(path.c_str(), c.factory));
    EXPECT_TRUE(log.Has(std::string("failed with error: ") + c.error)) << log.text;
    EXPECT_EQ(loaded.GetImageList().size(), size_t(TrackerJob::kFrames));
  }
}

// A rendered shot of 20 frames, 320 x 180 (free motion unless said), as PGM files in the
// folder.
SharedPtr<PackedStringList> RenderShot(const kxtest::TempDir& dir,
                                       synthetic::SequenceOptions options = {}) {
  options.width = 320;
  options.height = 180;
  options.frames = 20;
  options.focal = 250.0;
  const synthetic::Sequence sequence(options);
  auto list = SharedPtr<PackedStringList>::Make();
  for (int k = 0; k < options.frames; ++k) {
    const synthetic::Image frame = sequence.Render(k);
    const std::string path = dir.File("img" + std::to_string(1000 + k) + ".pgm");
    WriteFile(path, "P5\n320 180\n255\n" + std::string(frame.pixels.begin(), frame.pixels.end()));
    list->Append(path.c_str(), k);
  }
  return list;
}

// What a Track leaves: every frame's camera (C, A, H, V, pixel size) and error, and the RMSE.
struct TrackResult {
  std::vector<std::vector<double>> cameras;
  double rmse = 0.0;
};

TrackResult Track(MetaCTracker& tracker, bool tripod = false) {
  TrackingSettings settings;
  settings.m_camera_motion_constraint = tripod ? 1 : 0;
  tracker.StartAutomaticTracking(settings);
  while (tracker.IsTracking()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  MetaCTracker::TrackingMsgHandler(&tracker);
  TrackResult result;
  for (const SharedPtr<FeatureImage>& image : tracker.GetImageList()) {
    std::vector<double>& camera = result.cameras.emplace_back();
    for (const vm::Vector3* v : {&image->GetC(), &image->GetA(), &image->GetH(), &image->GetV()}) {
      camera.insert(camera.end(), {v->x, v->y, v->z});
    }
    camera.insert(camera.end(),
                  {image->GetPixelSizeX(), image->GetPixelSizeY(), image->GetMeanSquaredError()});
  }
  result.rmse = tracker.GetFeatureMap()->GetRMSE();
  return result;
}

// A Track on the project saved and opened again is the Track before the save, to the last
// digit, as a second Track before the save is: nothing a Track starts from is lost in the file.
TEST(ReopenSolveTest, ATrackAfterAReopenIsATrackBeforeTheSave) {
  kxtest::LogCapture log(1);  // the engine's working notes
  kxtest::TempDir dir;
  MetaCTracker tracker;
  ASSERT_EQ(tracker.SetSequence(RenderShot(dir)), 0);
  const TrackResult first = Track(tracker);
  ASSERT_TRUE(tracker.HasSolvedCameraPath());
  const TrackResult again = Track(tracker);
  EXPECT_EQ(again.cameras, first.cameras);
  EXPECT_EQ(again.rmse, first.rmse);
  for (const bool ascii : {true, false}) {
    SCOPED_TRACE(ascii ? "text" : "binary");
    const std::string path = dir.File(ascii ? "text.kpz" : "binary.kpz");
    ASSERT_TRUE(tracker.SaveProject(path.c_str(), ascii));
    MetaCTracker reopened;
    ASSERT_TRUE(reopened.LoadProject(path.c_str()));
    const TrackResult after = Track(reopened);
    EXPECT_EQ(after.cameras, first.cameras);
    EXPECT_EQ(after.rmse, first.rmse);
  }
}

// The saved text with its verdict (and doubt) lines taken out, or the verdict's word
// replaced.
std::string WithVerdict(const std::string& text, const char* word) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string line = text.substr(at, end - at);
    at = end;
    const size_t verdict = line.find("Verdict \"");
    if (verdict != std::string::npos) {
      if (word != nullptr) out += line.substr(0, verdict) + "Verdict \"" + word + "\"\n";
    } else if (word != nullptr || line.find("Doubt \"") == std::string::npos) {
      out += line;
    }
  }
  return out;
}

// What a reopen says of the solve: the verdict kept, or the judge's.
Verdict ReopenedVerdict(MetaCTracker& job) {
  const Verdict kept = job.GetSolveVerdict();
  return kept.verdict != SolveVerdict::kNone ? kept : JudgeSolve(job);
}

// A reopened project says no more of its solve than the run that made it: without the
// verdict the run kept (every project saved before verdicts were kept), with a word that
// names none, or with a word the solve it holds contradicts, the solve is judged again by
// the run's own measures of the saved cameras, points and tracks, and the run's verdict
// comes back: a path the run could not vouch for stays so, a turn that does not fit stays
// no fit, a vouched solve is vouched for again.
TEST(ReopenSolveTest, AVerdictNotKeptIsTheRunsAgain) {
  synthetic::SequenceOptions pan;
  pan.shot = synthetic::Shot::kTripodPan;
  synthetic::SequenceOptions travelling;
  travelling.shot = synthetic::Shot::kRoomPan;
  travelling.speed = 3.0;
  travelling.travel_sideways = 1.0;
  // The free shot turns too little for its tracks to fix the focal length.
  const struct {
    const char* what;
    synthetic::SequenceOptions options;
    Verdict run;                             // what the run says
    std::vector<const char*> contradicting;  // kept words the solve contradicts
    bool tripod = false;                     // solved as a tripod pan
  } shots[] = {
      {"free motion",
       {},
       {SolveVerdict::kUndetermined, PathDoubt::kFocalUndetermined},
       {"failed", "split"}},
      {"tripod pan", pan, {SolveVerdict::kRotationOnly}, {"failed", "split"}},
      {"travelling pan", travelling, {SolveVerdict::kNoFit}, {"free motion", "rotation only"}},
      {"travelling pan solved as a tripod pan",
       travelling,
       {SolveVerdict::kNoFit},
       {"free motion", "rotation only"},
       true},
  };
  for (const auto& shot : shots) {
    SCOPED_TRACE(shot.what);
    kxtest::TempDir dir;
    MetaCTracker tracker;
    {
      kxtest::LogCapture quiet(1);
      ASSERT_EQ(tracker.SetSequence(RenderShot(dir, shot.options)), 0);
      Track(tracker, shot.tripod);
    }
    const Verdict run = tracker.GetSolveVerdict();
    ASSERT_EQ(run, shot.run);
    // The figure that decided it, where one did.
    EXPECT_EQ(run.measure.has_value(), run.verdict != SolveVerdict::kRotationOnly);
    const std::string path = dir.File("run.kpz");
    ASSERT_TRUE(tracker.SaveProject(path.c_str(), true));
    const std::vector<uint8_t> bytes = ReadFile(path);
    const std::string saved(bytes.begin(), bytes.end());
    ASSERT_NE(saved.find("Verdict \""), std::string::npos);
    struct Case {
      std::string what, text, warning;
    };
    std::vector<Case> cases = {
        {"as saved", saved, ""},
        {"without a verdict", WithVerdict(saved, nullptr), ""},
        {"a word that names none", WithVerdict(saved, "perfect"),
         "verdict \"perfect\" refused, it names none; the solve is judged again"},
    };
    for (const char* word : shot.contradicting) {
      cases.push_back({word, WithVerdict(saved, word),
                       std::string("the kept verdict \"") + word +
                           "\" does not fit the solve the project holds"});
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      kxtest::LogCapture log(2);
      WriteFile(path, c.text);
      MetaCTracker reopened;
      ASSERT_TRUE(reopened.LoadProject(path.c_str()));
      EXPECT_EQ(ReopenedVerdict(reopened), run);
      // The kept figure, or that of the judging again.
      if (c.what == "as saved") {
        EXPECT_EQ(ReopenedVerdict(reopened).measure, run.measure);
      } else {
        EXPECT_EQ(ReopenedVerdict(reopened).measure.has_value(), run.measure.has_value());
      }
      if (c.warning.empty()) {
        EXPECT_EQ(log.text.find("judged again"), std::string::npos) << log.text;
      } else {
        EXPECT_TRUE(log.Has(c.warning)) << log.text;
        EXPECT_NE(log.text.find("the solve is judged again"), std::string::npos) << log.text;
      }
      // A verdict judged again is not written: the project keeps what its run said, or
      // nothing, until a run judges it.
      if (c.what != "as saved") {
        ASSERT_TRUE(reopened.SaveProject(path.c_str(), true));
        const std::vector<uint8_t> again = ReadFile(path);
        EXPECT_EQ(std::string(again.begin(), again.end()).find("Verdict \""), std::string::npos);
      }
    }
  }
}

// A save that cannot complete leaves the previous project exactly as it was.
TEST(ProjectSaveTest, AFailedSaveKeepsThePreviousFile) {
  ProjectJob job;
  const std::string path = job.dir.File("job.klx");
  WriteFile(path, "the user's previous project");
  const std::vector<uint8_t> previous = ReadFile(path);

  // A full disk: the file-size limit stops the writes half-way, in a child process.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);  // writes past the limit fail instead of killing
    struct rlimit limit = {200, 200};
    setrlimit(RLIMIT_FSIZE, &limit);
    const bool saved = job.tracker.SaveProject(path.c_str(), true);
    _exit(saved ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the save reported success";
  EXPECT_EQ(ReadFile(path), previous);

  // A folder that does not exist: nothing is created.
  kxtest::LogCapture log(5);
  const std::string missing = job.dir.File("no/such/folder/job.klx");
  EXPECT_FALSE(job.tracker.SaveProject(missing.c_str(), false));
  EXPECT_TRUE(log.Has("MetaCTracker::SaveProject: open \"" + missing + "\" failed!"));
  EXPECT_EQ(ReadFile(path), previous);
  EXPECT_EQ(FilesIn(job.dir.path()).size(), size_t(TrackerJob::kFrames + 1));

  // The same save without the limit replaces it.
  ASSERT_TRUE(job.tracker.SaveProject(path.c_str(), true));
  EXPECT_NE(ReadFile(path), previous);
}

}  // namespace
}  // namespace uic
