/*
 * Drives the job set-up through the manager's own calls and checks the images, cameras, log lines
 * and return codes that come out. The fixtures write small real PNG files into a temporary
 * directory, because the image cache opens the files before a job is built. A test builds a job
 * with SetSequence, then changes its cameras, distortion, order or paths and looks at the result.
 * Field mode and new-image flags have to be set before SetSequence, which reads them while it
 * makes the images. SetSequence also replaces the images and the initial camera, so pointers to
 * them are good only until the next successful call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "foundation/tracks/feature_flags.h"
#include "foundation/tracks/feature_point.h"
#include "image/image_file_io.h"
#include "image/image_list.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "tracking/job/camera_tracking_manager.h"
#include "tracking/storage/project_job_for_test.h"

namespace {

using kxtest::LogCapture;
using kxtest::TempDir;

// These two values are written out again because the source file keeps its own in an unnamed
// namespace; a changed default there has to be changed here as well.
constexpr double kDefaultSx = 0.10666666666666667;
constexpr double kHalfFov = 0.34557519189487729;  // half of 39.6 degrees

// The manager with the members these tests look at.
class Manager : public CameraTrackingManager {
 public:
  using CameraTrackingManager::m_new_image_flags;
  using CameraTrackingManager::m_reverse;
  using CameraTrackingManager::m_sequence_template;
  using CameraTrackingManager::m_sequence_text1;
  using CameraTrackingManager::m_sequence_text2;
};

// A manager whose Clear can reach a feature map (its own, or a counting one).
struct Job {
  // Declared before the manager so that it is destroyed after it: the manager's links hold a plain
  // pointer to this map.
  kxtest::ProjectMapForTest map;
  Manager mgr;
  Job() {
    // A manager that already has a map keeps its own, and the member above stays unused.
    if (mgr.GetLinks().map != nullptr) return;
    // SetLinks takes the whole struct, so the cache and the owner are filled in from the manager
    // itself and just the map is new.
    CTrackMgrRoot::Links links;
    links.map = &map;
    links.image_cache = mgr.GetImageCache();
    links.image_owner = &mgr;
    mgr.SetLinks(links);
  }
  // Feature points are dropped while the map and the manager both still exist; the members are
  // destroyed only after this body has run.
  ~Job() {
    for (auto& image : mgr.GetImageList()) {
      if (image) image->ClearFPoints2D();
    }
  }
  std::vector<SharedPtr<FeatureImage>>& images() { return mgr.GetImageList(); }
};

// Writes a one-coloured picture, making missing directories on the way, which the "100%/q07.png"
// case needs. A failed ASSERT leaves this helper but not the calling test, which then fails
// further on for lack of the file.
void WritePng(const std::string& path, int width, int height) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  auto ctx = std::make_unique<ImageFileIO::ImageFileContext>();
  ASSERT_EQ(
      ImageFileIO::OpenWrite(ctx.get(), path.c_str(), ImageFileIO::kWritePNG, width, height, 24), 0)
      << path;
  // One row, one 32-bit value per pixel, is written again for each line of the picture.
  std::vector<uint32_t> row(size_t(width), 0x406080);
  for (int y = 0; y < height; ++y) ASSERT_EQ(ImageFileIO::WriteRow(row.data(), ctx.get()), 0);
  ASSERT_EQ(ImageFileIO::Close(ctx.get()), 0);
}

// Gives an image another frame size, everything else kept.
void Resize(PerspectiveCamera& c, uint32_t w, uint32_t h) {
  // SetAll takes the complete camera, so whatever should stay is read back and passed in again.
  // The tests use this to give an image a zero side, which no picture file would supply.
  c.SetAll(c.GetC(), c.GetA(), c.GetH(), c.GetV(), w, h, c.GetPixelSizeX(), c.GetPixelSizeY(),
           c.GetDistortionCoefficients(), c.GetFurtherValues(), c.GetDistortionModel());
}

// Looks for a part of the text, so a test can name the telling words of a message and leave out
// its numbers.
bool Logged(const LogCapture& log, const std::string& text) {
  return log.text.find(text) != std::string::npos;
}

// img0001, img0002, img0004, img0005 (8 x 6; frame 3 missing) and a list file naming
// img0002, the missing img0003 and img0001 in that order.
class SequenceDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // Number 3 is left out to tell the two kinds of range apart: a closed one lists it anyway, an
    // open one searches the directory and passes over it.
    for (int n : {1, 2, 4, 5}) WritePng(dir.File("img000" + std::to_string(n) + ".png"), 8, 6);
    // The comment and the blank line must not count as entries. The files get the numbers 0, 1, 2
    // by their place in the list, not by the digits in their names.
    kxtest::WriteFile(dir.File("shots.txt"), "# shots\nimg0002.png\n\nimg0003.png\nimg0001.png\n");
  }
  std::string Template() const { return dir.File("img####.png"); }
  TempDir dir;
};

// ---- building a job

TEST_F(SequenceDir, JobFromTemplateRangeOrListInEveryFieldMode) {
  struct File {
    const char* name;
    int32_t number;
  };
  struct Case {
    const char* name;
    std::string templ;
    int first, last, step;
    bool reverse;
    std::vector<File> files;
  };
  // The reversed case traces as follows: step -2 becomes a stride of 2, the loop gives 1, 3, 5 in
  // rising order, and the direction is kept in m_reverse alone. The list file has no number slot,
  // which is accepted because first and last are -1 and the range is therefore open.
  const Case cases[] = {
      // A closed range names every number; the missing frame keeps its place.
      {"closed",
       Template(),
       1,
       5,
       1,
       false,
       {{"img0001.png", 1},
        {"img0002.png", 2},
        {"img0003.png", 3},
        {"img0004.png", 4},
        {"img0005.png", 5}}},
      // A negative step lists the same files in order and marks the job reversed.
      {"reverse",
       Template(),
       1,
       5,
       -2,
       true,
       {{"img0001.png", 1}, {"img0003.png", 3}, {"img0005.png", 5}}},
      // The directory search skips the missing frame.
      {"open",
       Template(),
       -1,
       -1,
       1,
       false,
       {{"img0001.png", 1}, {"img0002.png", 2}, {"img0004.png", 4}, {"img0005.png", 5}}},
      {"open from 2",
       Template(),
       2,
       -1,
       1,
       false,
       {{"img0002.png", 2}, {"img0004.png", 4}, {"img0005.png", 5}}},
      {"list file",
       dir.File("shots.txt"),
       -1,
       -1,
       1,
       false,
       {{"img0002.png", 0}, {"img0003.png", 1}, {"img0001.png", 2}}},
  };
  for (const Case& c : cases) {
    // A new job per mode, so that no flag, text or cache state carries over, m_reverse in
    // particular.
    for (int mode = 0; mode <= 5; ++mode) {
      SCOPED_TRACE(std::string(c.name) + " field mode " + std::to_string(mode));
      Job job;
      // Must come before SetSequence: the number of frames and the camera size are taken from the
      // cache under the mode set at that moment.
      job.mgr.GetImageCache()->SetFieldMode(mode);
      job.mgr.m_new_image_flags = 0x8000;
      ASSERT_EQ(
          job.mgr.SetSequence(c.templ.c_str(), c.first, c.last, c.step, "t1", nullptr, nullptr), 0);
      // SetSequence sets this before SetImageFileList calls Clear, so the check also shows that
      // Clear leaves it alone.
      EXPECT_EQ(job.mgr.m_reverse, c.reverse);
      EXPECT_EQ(job.mgr.m_sequence_template, c.templ);
      // Text 1 is not among the strings SetImageFileList saves around Clear, unlike the template;
      // it survives because Clear does not touch it.
      EXPECT_EQ(job.mgr.m_sequence_text1, "t1");

      const bool two = mode == 3 || mode == 5;
      // The closed case has 5 files, hence 5 images with frame end 4, or 10 images with frame end
      // 9 where a file holds two frames.
      const size_t count = c.files.size() * (two ? 2 : 1);
      ASSERT_EQ(job.images().size(), count);
      EXPECT_EQ(job.mgr.GetFrameStart(), 0);
      EXPECT_EQ(job.mgr.GetFrameEnd(), int(count) - 1);
      EXPECT_EQ(job.mgr.GetFrameStep(), 1);
      // Mode 2 halves both sides, 8 x 6 to 4 x 3. The manager halves the height for modes 1 to 3;
      // the halved width already comes from the cache.
      const uint32_t width = mode == 2 ? 4 : 8;
      const uint32_t height = mode >= 1 && mode <= 3 ? 3 : 6;
      ASSERT_NE(job.mgr.GetInitCamera(), nullptr);
      EXPECT_EQ(job.mgr.GetInitCamera()->GetWidth(), width);
      EXPECT_EQ(job.mgr.GetInitCamera()->GetHeight(), height);
      for (size_t i = 0; i < count; ++i) {
        // Two neighbouring images share a file: in mode 3 images 6 and 7 of the closed case both
        // belong to entry 3, img0004.png, while their image indices stay 6 and 7.
        const File& f = c.files[two ? i / 2 : i];
        const FeatureImage& image = *job.images()[i];
        EXPECT_EQ(image.GetFileName(), dir.File(f.name)) << i;
        EXPECT_EQ(image.GetFileIndex(), f.number) << i;
        EXPECT_EQ(image.GetImageIndex(), int32_t(i));
        // The new image flags, and the start camera every frame holds.
        EXPECT_EQ(image.GetFlags(), 0x8000u | FIMAGE_FLAG_HOLDS_PLACEHOLDER);
        EXPECT_EQ(image.GetWidth(), width);
        EXPECT_EQ(image.GetHeight(), height);
      }
    }
  }
}

TEST(CameraTrackingManagerSequence, MapWildcard) {
  struct Case {
    const char* in;
    bool mapped;
    const char* out;
  };
  // The width is the distance from the first '#' to the last, both included. In "a#b#c" these are
  // at 1 and 3, so three characters, the 'b' among them, turn into "%03d". A single '#' gives a
  // plain "%d" without padding.
  const Case cases[] = {
      {"img#.png", true, "img%d.png"},
      {"a#b#c", true, "a%03dc"},
      {"####", true, "%04d"},
      {"img%04d.png", false, "img%04d.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    // A copy, since MapWildcard rewrites its argument in place; a text without '#' has to come
    // back unchanged.
    std::string t = c.in;
    EXPECT_EQ(CameraTrackingManager::MapWildcard(t), c.mapped);
    EXPECT_EQ(t, c.out);
  }
}

// The template is never a printf format: only the '#' run or one integer conversion
// becomes the number.
TEST_F(SequenceDir, TemplateNumberSlot) {
  struct Case {
    const char* templ;
    const char* name;  // of frame 7
  };
  // Digits are accepted only after a leading zero. "%05d" gives width 5 and 7 becomes 00007, but
  // in "%5d" the parser meets '5' where it needs 'd' and turns the conversion down. The search
  // then goes on to the next '%', which is how "%s_%03d" finds its slot.
  const Case cases[] = {
      {"p%05d.png", "p00007.png"},      {"p%d.png", "p7.png"},
      {"100%/q##.png", "100%/q07.png"},  // a '%' before the '#' run is text
      {"%s_%03d.png", "%s_007.png"},     // so is a "%s"
      {"x%d_%d.png", "x7_%d.png"},       // only the first conversion counts
      {"w%5d.png", "w%5d.png"},          // not an accepted conversion: text
      {"a#b#c.png", "a007c.png"},        // everything between the first and last '#'
      {"still.png", "still.png"},        // no slot: the same name for every number
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.templ);
    // Frame 7 alone is written. The range 7 to 8 is still accepted, with frame 8 as an unreadable
    // frame.
    WritePng(dir.File(c.name), 4, 4);
    Job job;
    const bool numbered = CameraTrackingManager::HasFrameNumber(c.templ);
    // In this table a template equals its expected name exactly when it has no slot, so the
    // comparison gives the expected answer.
    EXPECT_EQ(numbered, std::string(c.templ) != c.name);
    // Without a slot a range would name one picture for every frame: refused.
    ASSERT_EQ(job.mgr.SetSequence(dir.File(c.templ).c_str(), 7, 8, 1, nullptr, nullptr, nullptr),
              numbered ? 0 : -1);
    if (!numbered) continue;
    ASSERT_EQ(job.images().size(), 2u);
    EXPECT_EQ(job.images()[0]->GetFileName(), dir.File(c.name));
    EXPECT_EQ(job.images()[0]->GetFileIndex(), 7);
    EXPECT_EQ(job.images()[1]->GetFileIndex(), 8);
  }
}

// ---- refusals: nothing of the job changes

TEST_F(SequenceDir, RefusedInputsLeaveTheJob) {
  Job job;
  ASSERT_EQ(job.mgr.SetSequence(Template().c_str(), 1, 2, 1, "keep", nullptr, nullptr), 0);
  // Addresses are kept, not values: a rebuilt job would hold new image and camera objects even if
  // their contents were the same.
  FeatureImage* first = job.images()[0].Get();
  const PerspectiveCamera* init = job.mgr.GetInitCamera();
  struct Case {
    const char* name;
    std::function<int()> call;
    int result;  // 1: any non-zero
    const char* log;
  };
  // The cases run one after the other on the same job, so a change left by one shows up. The first
  // three are refused before any file is looked at, which is why "x####.png" need not exist, and
  // before the texts are stored, so "t" must not replace "keep".
  const Case cases[] = {
      {"step 0, closed range",
       [&] { return job.mgr.SetSequence("x####.png", 1, 5, 0, "t", nullptr, nullptr); }, -1,
       "CameraTrackingManager::SetSequence: step 0"},
      {"closed range, one file",
       [&] {
         return job.mgr.SetSequence(dir.File("img0001.png").c_str(), 1, 5, 1, nullptr, nullptr,
                                    nullptr);
       },
       -1, "names one file, not the frames 1 to 5"},
      {"closed range too long",
       [&] { return job.mgr.SetSequence("x####.png", 0, 2147483647, 1, "t", nullptr, nullptr); },
       -1, "the frames 0 to 2147483647 are more than"},
      // (A missing first file of a range is one unreadable frame when a later one opens.)
      {"no file of the range",
       [&] { return job.mgr.SetSequence(Template().c_str(), 6, 7, 1, nullptr, nullptr, nullptr); },
       1, "CameraTrackingManager::SetImageFileList: set file list to image cache failed"},
      {"no file found",
       [&] {
         return job.mgr.SetSequence(dir.File("none####.png").c_str(), -1, -1, 1, nullptr, nullptr,
                                    nullptr);
       },
       1, "CameraTrackingManager::SetImageFileList: set file list to image cache failed"},
      {"null path list", [&] { return job.mgr.ChangeFilePath(nullptr); }, -2,
       "CameraTrackingManager::ChangeFilePath: no file list given"},
      {"path list refused", [&] { return job.mgr.ChangeFilePath(PackedStringListPtr::Make()); }, -2,
       "CameraTrackingManager::ChangeFilePath: set file list to image cache failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture per case, so a line logged by an earlier case cannot satisfy this one.
    LogCapture log(5);
    const int r = c.call();
    // SetSequence hands on the cache's own error code, so its value is left open here;
    // ChangeFilePath turns a refusal into -2.
    if (c.result == 1) {
      EXPECT_NE(r, 0);
    } else {
      EXPECT_EQ(r, c.result);
    }
    EXPECT_TRUE(Logged(log, c.log)) << log.text;
    ASSERT_EQ(job.images().size(), 2u);
    EXPECT_EQ(job.images()[0].Get(), first);
    EXPECT_EQ(job.mgr.GetInitCamera(), init);
    EXPECT_EQ(job.images()[0]->GetFileName(), dir.File("img0001.png"));
    EXPECT_EQ(job.mgr.m_sequence_text1, "keep");
  }
  // Step 0 is fine where no step is used.
  EXPECT_EQ(job.mgr.SetSequence(Template().c_str(), 4, -1, 0, nullptr, nullptr, nullptr), 0);
  // From 4 on the directory holds img0004 and img0005.
  EXPECT_EQ(job.images().size(), 2u);
}

TEST_F(SequenceDir, AspectsRefuseZeroSizesAndBadPixelAspects) {
  Job job;
  ASSERT_EQ(job.mgr.SetSequence(Template().c_str(), 1, 2, 1, nullptr, nullptr, nullptr), 0);
  // The initial camera's pair comes first, then one pair per image: 6 numbers for two images. They
  // are compared exactly, and a NaN that slipped in would fail too, since it equals nothing,
  // itself included.
  const auto pixel_sizes = [&] {
    std::vector<double> s{job.mgr.GetInitCamera()->GetPixelSizeX(),
                          job.mgr.GetInitCamera()->GetPixelSizeY()};
    for (const auto& image : job.images()) {
      s.push_back(image->GetPixelSizeX());
      s.push_back(image->GetPixelSizeY());
    }
    return s;
  };
  const std::vector<double> before = pixel_sizes();
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Zero, -1 and NaN fail the test v > 0, infinity fails isfinite.
  for (double aspect : {0.0, -1.0, nan, inf}) {
    SCOPED_TRACE(aspect);
    LogCapture log(5);
    job.mgr.SetPixelAspects(aspect, 0.0);
    EXPECT_TRUE(Logged(log, "bad pixel aspect")) << log.text;
    EXPECT_EQ(pixel_sizes(), before);
  }
  {
    LogCapture log(5);
    // r = -4/3 * 6/8 = -1. Its square is still 1, so the root is fine and the pixel height is
    // positive; the pixel width -s is what gets refused.
    job.mgr.SetCameraAspects(-4.0 / 3.0, 10.0);  // a negative pixel width
    EXPECT_TRUE(Logged(log, "SetCameraAspects: zero pixel size")) << log.text;
    EXPECT_EQ(pixel_sizes(), before);
  }
  // One zero side is enough to refuse.
  for (uint32_t w : {0u, 8u}) {
    SCOPED_TRACE(w);
    // Gives 0 x 6, then 8 x 0. Changing the first image is enough, because both aspect calls take
    // the frame size from it.
    Resize(*job.images()[0], w, w == 0 ? 6 : 0);
    LogCapture log(5);
    job.mgr.SetCameraAspects(4.0 / 3.0, 10.0);
    job.mgr.SetPixelAspects(1.0, 0.0);
    EXPECT_TRUE(Logged(log, "SetCameraAspects: zero image size")) << log.text;
    EXPECT_TRUE(Logged(log, "SetPixelAspects: zero image size")) << log.text;
    EXPECT_EQ(pixel_sizes(), before);
  }
}

// ---- cameras

TEST(CameraTrackingManagerSequence, InitialCameraDefaults) {
  Job job;
  LogCapture log(5);
  job.mgr.InitCameras(nullptr);
  EXPECT_TRUE(Logged(log, "no images in image cache, used default image sizes")) << log.text;
  // Stays valid below because SetInitFocalLength changes this camera in place; another InitCameras
  // would replace the object.
  const PerspectiveCamera& c = *job.mgr.GetInitCamera();
  EXPECT_EQ(c.GetWidth(), 720u);
  EXPECT_EQ(c.GetHeight(), 576u);
  EXPECT_EQ(c.GetPixelSizeX(), kDefaultSx);
  EXPECT_EQ(c.GetPixelSizeY(), 0.1);
  // The sensor is 0.10667 * 720 = 76.8 mm wide, which gives a focal length of about 106.660 mm.
  EXPECT_NEAR(c.GetFocalLength(), kDefaultSx * 720.0 / (2.0 * std::tan(kHalfFov)), 1e-12);
  EXPECT_NEAR(c.GetHorizontalFieldOfView(), 39.6 * M_PI / 180.0, 1e-12);

  // 0 means a 50 mm lens; without images and initial camera nothing happens.
  job.mgr.SetInitFocalLength(0.0);
  // 50 * 76.8 / 36 is about 106.667 mm, very close to the 106.660 from before, so it takes the
  // narrow tolerance to show that the call had an effect.
  EXPECT_NEAR(c.GetFocalLength(), 50.0 * kDefaultSx * 720.0 / 36.0, 1e-12);
  Job empty;
  LogCapture log2(5);
  empty.mgr.SetInitFocalLength(-1.0);
  EXPECT_TRUE(Logged(log2, "no initial camera, and no image list set")) << log2.text;
  // The call must not create a camera on its own.
  EXPECT_EQ(empty.mgr.GetInitCamera(), nullptr);
}

TEST_F(SequenceDir, CamerasOfAJob) {
  Job job;
  ASSERT_EQ(job.mgr.SetSequence(Template().c_str(), 1, 2, 1, nullptr, nullptr, nullptr), 0);
  // The images' own pixel size (new images: 0.1 x 0.1), the frame's size, 39.6 degrees.
  const PerspectiveCamera* init = job.mgr.GetInitCamera();
  EXPECT_EQ(init->GetPixelSizeX(), 0.1);
  EXPECT_NEAR(init->GetHorizontalFieldOfView(), 2 * kHalfFov, 1e-12);
  for (const auto& image : job.images()) {
    EXPECT_EQ(image->GetFocalLength(), init->GetFocalLength());
  }

  // The frame aspect and the sensor diagonal, with r^2 added to the squared pixel counts.
  const PerspectiveCamera* image1 = job.images()[1].Get();
  const double h_before = image1->GetH().x;
  job.mgr.SetCameraAspects(4.0 / 3.0, 10.0);  // r = 4/3 * 6/8 = 1
  // The root of 100 / 101, about 0.995; without the added r^2 it would be exactly 1.
  const double s = std::sqrt(100.0 / (64.0 + 36.0 + 1.0));
  // The initial camera and the images are written separately, so both are checked, the images by
  // the second one to show that the loop goes past the front.
  for (const PerspectiveCamera* c : {init, image1}) {
    EXPECT_DOUBLE_EQ(c->GetPixelSizeX(), s);
    EXPECT_DOUBLE_EQ(c->GetPixelSizeY(), s);
  }
  EXPECT_EQ(job.images()[1]->GetH().x, h_before);  // field of view kept, mm focal follows

  // The pixel aspect keeps the field of view.
  const double fov = init->GetHorizontalFieldOfView();
  // 36 mm over 8 pixels gives 4.5, and 4.5 / 2 gives a pixel height of 2.25.
  job.mgr.SetPixelAspects(2.0, 36.0);
  for (const PerspectiveCamera* c : {init, image1}) {
    EXPECT_DOUBLE_EQ(c->GetPixelSizeX(), 4.5);
    EXPECT_DOUBLE_EQ(c->GetPixelSizeY(), 2.25);
    EXPECT_NEAR(c->GetHorizontalFieldOfView(), fov, 1e-12);
  }
  job.mgr.SetInitFocalLength(35.0);
  // The frame is now 4.5 * 8 = 36 mm wide, the width of the 35 mm format, so the focal length
  // comes out as 35 itself.
  EXPECT_NEAR(job.images()[0]->GetFocalLength(), 35.0 * 4.5 * 8.0 / 36.0, 1e-12);

  // A new list keeps the old initial camera's distortion (not the images').
  job.mgr.GetInitCamera()->SetDistortion(0.25, 0.0, 0, nullptr);
  // This replaces the cameras and images, so `init` and `image1` must not be used from here on;
  // the checks below fetch them again.
  ASSERT_EQ(job.mgr.SetSequence(Template().c_str(), 1, 2, 1, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(job.mgr.GetInitCamera()->GetDistortionCoefficients()[0], 0.25);
  EXPECT_EQ(job.images()[0]->GetDistortionCoefficients()[0], 0.0);
  // The pixel size, unlike the distortion, is taken from the new images, so the 4.5 set above is
  // gone.
  EXPECT_EQ(job.images()[0]->GetPixelSizeX(), 0.1);
}

// Ten frames of one picture (a template without a number slot).
class TenFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    // Files 0 to 9 make list position, file number and image index the same at the start, so a
    // later difference comes from the call under test.
    for (int i = 0; i < 10; ++i) WritePng(dir.File("still000" + std::to_string(i) + ".png"), 8, 6);
    ASSERT_EQ(
        job.mgr.SetSequence(dir.File("still####.png").c_str(), 0, 9, 1, nullptr, nullptr, nullptr),
        0);
    ASSERT_EQ(job.images().size(), 10u);
  }
  void Key(size_t position, double k3, double k5) {
    FeatureImage& image = *job.images()[position];
    // This flag is what makes an image a key; without it the coefficients set next would be
    // overwritten by the interpolation.
    image.SetFlags(FIMAGE_FLAG_LENS_KEY);
    image.SetDistortion(k3, k5, 1, Poly3);
  }
  double K3(size_t position) { return job.images()[position]->GetDistortionCoefficients()[0]; }
  TempDir dir;
  Job job;
};

TEST_F(TenFrames, DistortionInterpolatedOverFrames) {
  Key(2, 0.1, 0.01);
  Key(6, 0.5, 0.05);
  job.mgr.InterpolateRadialDistortion();
  // Position 3 gets t = (3 - 2) / (6 - 2) = 0.25 and 0.1 + 0.25 * 0.4 = 0.2. Images before the
  // first key and after the last copy that key unchanged. The second coefficient is a tenth of the
  // first at both keys and so stays a tenth in between.
  const double k3[] = {0.1, 0.1, 0.1, 0.2, 0.3, 0.4, 0.5, 0.5, 0.5, 0.5};
  for (size_t j = 0; j < 10; ++j) {
    SCOPED_TRACE(j);
    EXPECT_NEAR(K3(j), k3[j], 1e-15);
    EXPECT_NEAR(job.images()[j]->GetDistortionCoefficients()[1], k3[j] / 10, 1e-15);
    EXPECT_EQ(job.images()[j]->GetRdDim(), 1);
  }
  RadialDistortionParameters p{};
  job.mgr.GetRadialDistortionParameter(&p, 4);
  EXPECT_NEAR(p.k[0], 0.3, 1e-15);
  p.k[0] = -1;
  // Position 10 is one past the end: the call returns without writing, and the -1 is still there.
  job.mgr.GetRadialDistortionParameter(&p, 10);
  EXPECT_EQ(p.k[0], -1);

  // Without key frames nothing is distorted.
  for (auto& image : job.images()) image->ClearFlags(FIMAGE_FLAG_LENS_KEY);
  job.mgr.InterpolateRadialDistortion();
  // The two former keys are zeroed as well, since without the flag they count as ordinary images.
  for (size_t j = 0; j < 10; ++j) EXPECT_EQ(K3(j), 0.0);
}

// After recycling, list positions and image indices differ: the interpolation follows the
// image indices.
TEST_F(TenFrames, DistortionAfterRecycling) {
  job.mgr.RecycleImages(4);  // positions 0..5 hold indices 4..9
  // The keys carry image indices 4 and 8, and position 2 carries 6, so t = 2 / 4 and the result is
  // half of 0.4.
  Key(0, 0.0, 0.0);
  Key(4, 0.4, 0.0);
  job.mgr.InterpolateRadialDistortion();
  EXPECT_NEAR(K3(2), 0.2, 1e-15);
}

TEST_F(TenFrames, RecycleImages) {
  std::vector<FeatureImage*> before;
  for (auto& image : job.images()) {
    // A point and a non-zero flag on each image make it visible which images were emptied.
    image->AddFPoint2D(SharedPtr<FeaturePoint2D>::Make(image.Get(), 1.0, 2.0));
    image->AssignFlags(8);
    before.push_back(image.Get());
  }
  job.mgr.RecycleImages(3);
  ASSERT_EQ(job.images().size(), 10u);
  for (size_t j = 0; j < 10; ++j) {
    SCOPED_TRACE(j);
    const FeatureImage* image = job.images()[j].Get();
    const bool recycled = j >= 7;
    // Rotation by 3: position 0 holds the old image 3, and positions 7 to 9 hold the old 0 to 2,
    // now with indices 10 to 12.
    EXPECT_EQ(image, before[(j + 3) % 10]);
    EXPECT_EQ(image->GetImageIndex(), int32_t(j + 3));  // recycled ones follow the old last (9)
    if (recycled) {
      EXPECT_EQ(image->GetFileIndex(), int32_t(j + 3));
    }
    EXPECT_EQ(image->GetFPoints2D().empty(), recycled);
    EXPECT_EQ(image->GetFlags(), recycled ? 0u : 8u);
  }
  EXPECT_EQ(job.mgr.GetFirstImageIndex(), 3);

  // More than the list holds: all of them, in their order.
  LogCapture log(5);
  // 25 is cut to 10, and a rotation by the full length changes no position. Numbering goes on
  // after 12, giving 13 to 22, and the first index grows by the 10 really recycled, from 3 to 13.
  job.mgr.RecycleImages(25);
  EXPECT_TRUE(Logged(log, "RecycleImages")) << log.text;
  for (size_t j = 0; j < 10; ++j) {
    EXPECT_EQ(job.images()[j].Get(), before[(j + 3) % 10]);
    EXPECT_EQ(job.images()[j]->GetImageIndex(), int32_t(13 + j));
  }
  EXPECT_EQ(job.mgr.GetFirstImageIndex(), 13);
  job.mgr.SetFirstImageIndex(0);
  EXPECT_EQ(job.mgr.GetFirstImageIndex(), 0);
}

// ---- new paths and restored lists

TEST_F(SequenceDir, ChangeFilePathKeepsTheFrames) {
  Job job;
  ASSERT_EQ(job.mgr.SetSequence(Template().c_str(), -1, -1, 1, nullptr, nullptr, nullptr), 0);
  auto& first = job.images()[0];
  // The point serves as a marker: rebuilding the images would lose it, while just giving them new
  // names keeps it.
  first->AddFPoint2D(SharedPtr<FeaturePoint2D>::Make(first.Get(), 1.0, 2.0));
  TempDir moved;
  for (int n : {1, 2, 4, 5}) WritePng(moved.File("img000" + std::to_string(n) + ".png"), 8, 6);
  // The search gets the name of one file and finds the rest of its sequence.
  ASSERT_EQ(job.mgr.ChangeFilePath(FindSequenceFiles(moved.File("img0001.png").c_str(), -1, -1)),
            0);
  ASSERT_EQ(job.images().size(), 4u);
  EXPECT_EQ(job.images()[0]->GetFPoints2D().size(), 1u);
  // Names are matched by file number, not by place: position 2 carries number 4, as 3 is missing.
  EXPECT_EQ(job.images()[2]->GetFileName(), moved.File("img0004.png"));
}

TEST_F(SequenceDir, RestoreImageListAfterALoad) {
  // Mode 3 has two images per file, so the list made from the images must take every second one: 8
  // images, 4 entries.
  for (int mode : {0, 3}) {
    SCOPED_TRACE(mode);
    Job job;
    job.mgr.GetImageCache()->SetFieldMode(mode);
    ASSERT_EQ(job.mgr.SetSequence(Template().c_str(), -1, -1, 1, nullptr, nullptr, nullptr), 0);
    const size_t count = job.images().size();
    // As a load leaves it: stored indices, and a cache without this list.
    for (auto& image : job.images()) image->SetImageIndex(image->GetImageIndex() + 100);
    // The cache now knows a single file, so the list checked below can come only from the names
    // and numbers the images hold.
    ASSERT_EQ(job.mgr.GetImageCache()->SetImageList(
                  FindSequenceFiles(dir.File("img0005.png").c_str(), 5, 5), -1, -1),
              0);
    ASSERT_EQ(job.mgr.RestoreImageList(), 0);
    EXPECT_EQ(job.mgr.GetImageCache()->GetNumFrames(), count);
    const PackedStringListPtr files = job.mgr.GetImageCache()->GetFileList();
    ASSERT_EQ(files->Count(), 4);
    EXPECT_EQ(files->GetEntryNumber(2), 4);
    EXPECT_EQ(files->GetEntryName(2), dir.File("img0004.png"));
    for (size_t i = 0; i < count; ++i) EXPECT_EQ(job.images()[i]->GetImageIndex(), int32_t(i));
  }
  // A frame whose file is gone is one unreadable frame; with every file gone there is no
  // sequence.
  Job broken;
  ASSERT_EQ(broken.mgr.SetSequence(Template().c_str(), 1, 2, 1, nullptr, nullptr, nullptr), 0);
  // Changes the image alone; the cache learns of the new name when RestoreImageList builds its
  // list from the images.
  broken.images()[0]->SetFileName(dir.File("gone.png").c_str());
  EXPECT_EQ(broken.mgr.RestoreImageList(), 0);
  EXPECT_NE(broken.mgr.GetImageCache()->GetImage(0)->error, 0);
  EXPECT_EQ(broken.mgr.GetImageCache()->GetImage(1)->error, 0);
  broken.images()[1]->SetFileName(dir.File("gone too.png").c_str());
  EXPECT_EQ(broken.mgr.RestoreImageList(), -1);
}

}  // namespace
