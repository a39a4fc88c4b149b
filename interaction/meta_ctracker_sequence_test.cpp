// The tracker as its sequence's description: new image lists, the description derived from
// the first image, the user's changes, and the export limit.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "interaction/meta_ctracker.h"
#include "interaction/tracker_job_for_test.h"
#include "testing/log_capture.h"

namespace uic {
namespace {

using kxtest::TrackerJob;

// A command that only exists, to see whether the stack was cleared.
struct MarkerCommand : Command {
  void CreateCommand() override {}
  void Undo() override {}
  void Redo() override {}
};

TEST(SequenceTest, TheDescriptionComesFromTheFirstImage) {
  struct Case {
    int width, height;
    double pixel_aspect, image_aspect, frame_rate;
    const char* notice;  // what the notice says of the aspects: those in use
  };
  // A known size takes the table's values; another gets square pixels and width / height
  // in floating point (40 x 32 is 1.25).
  for (const Case& c : {Case{720, 576, 576 * (4.0 / 3.0) / 720, 4.0 / 3.0, 25.0,
                             "image aspect 1.33333, pixel aspect 1.06667"},
                        Case{40, 32, 1.0, 1.25, 30.0, "image aspect 1.25, pixel aspect 1,"}}) {
    kxtest::TempDir dir;
    MetaCTracker tracker;
    tracker.m_frame_rate = 30.0;
    kxtest::LogCapture notices(3);
    ASSERT_EQ(tracker.SetSequence(kxtest::WritePgmFrames(dir, 2, c.width, c.height)), 0);
    EXPECT_TRUE(notices.Has(c.notice)) << notices.text;
    EXPECT_EQ(tracker.m_width, c.width);
    EXPECT_EQ(tracker.m_height, c.height);
    EXPECT_NEAR(tracker.m_image_aspect, c.image_aspect, 1e-12) << c.width;
    EXPECT_NEAR(tracker.m_pixel_aspect, c.pixel_aspect, 1e-9) << c.width;
    EXPECT_EQ(tracker.m_frame_rate, c.frame_rate);
    // The sensor snaps to the image aspect, and the cameras' pixels follow it.
    EXPECT_EQ(tracker.m_sensor_aspect, tracker.m_image_aspect);
    const FeatureImage& image = *tracker.GetImageList()[0];
    EXPECT_NEAR(image.GetSensorWidth() / image.GetSensorHeight(), c.image_aspect, 1e-9);
    EXPECT_EQ(tracker.m_sensor_diagonal, image.GetDiagonalSensorSize());
    EXPECT_EQ(tracker.m_num_frames, 2);
    EXPECT_EQ(tracker.m_interlacing, 0);
  }
  kxtest::LogCapture log(5);
  MetaCTracker tracker;
  EXPECT_EQ(tracker.SetSequence(SharedPtr<PackedStringList>()), 1);
  EXPECT_EQ(tracker.SetSequence(SharedPtr<PackedStringList>::Make()), 1);
  EXPECT_TRUE(log.Has("MetaCTracker::SetSequence: list with image names Null"));
  EXPECT_TRUE(log.Has("MetaCTracker::SetSequence: list with image names empty"));
}

// Frames of another shape taken for a solved job's: the description and the cameras' pixel
// size are a new project's on those frames (a known format's aspects too), whatever the
// project's pixel shape was; the rate stays, and the cameras keep their size and projection.
TEST(SequenceTest, FramesOfAnotherShapeAreDescribedAsANewProjectOnThem) {
  struct Case {
    int width, height;
  };
  for (const Case& c : {Case{32, 24}, Case{720, 576}}) {
    SCOPED_TRACE(c.width);
    TrackerJob job(32, 18);
    MetaCTracker& tracker = job.tracker;
    SequenceProperty anamorphic = tracker;
    anamorphic.m_image_aspect = anamorphic.m_sensor_aspect = 2.0;
    tracker.SetSequenceProperty(anamorphic);
    tracker.m_frame_rate = 29.97;
    const FeatureImage& camera = *tracker.GetImageList()[1];
    const double fov = camera.GetHorizontalFieldOfView();

    tracker.DescribeFramesOfAnotherShape(c.width, c.height);
    kxtest::TempDir dir;
    MetaCTracker fresh;
    ASSERT_EQ(fresh.SetSequence(kxtest::WritePgmFrames(dir, 2, c.width, c.height)), 0);
    EXPECT_EQ(tracker.m_width, c.width);
    EXPECT_EQ(tracker.m_height, c.height);
    EXPECT_EQ(tracker.m_image_aspect, fresh.m_image_aspect);
    EXPECT_EQ(tracker.m_sensor_aspect, fresh.m_sensor_aspect);
    EXPECT_EQ(tracker.m_pixel_aspect, fresh.m_pixel_aspect);
    EXPECT_NEAR(tracker.m_sensor_diagonal, fresh.m_sensor_diagonal, 1e-12);
    const FeatureImage& first = *fresh.GetImageList()[0];
    for (const SharedPtr<FeatureImage>& image : tracker.GetImageList()) {
      EXPECT_EQ(image->GetPixelSizeX(), first.GetPixelSizeX());
      EXPECT_EQ(image->GetPixelSizeY(), first.GetPixelSizeY());
    }
    EXPECT_EQ(tracker.m_frame_rate, 29.97);
    EXPECT_EQ(camera.GetWidth(), 32u);
    EXPECT_NEAR(camera.GetHorizontalFieldOfView(), fov, 1e-12);
  }
}

// A sequence the command line loaded gets the description SetSequence gives, with the
// user's pixel aspect in place of the frames' square pixels.
TEST(SequenceTest, DescribeSequenceTakesAPixelAspectOnlyAboveZero) {
  const double frames = 64.0 / 36.0;
  for (double pixel_aspect : {0.0, -1.0, std::nan(""), 1.5}) {
    SCOPED_TRACE(pixel_aspect);
    const double expected = pixel_aspect > 0.0 ? pixel_aspect * frames : frames;
    kxtest::TempDir dir;
    MetaCTracker tracker;
    ASSERT_EQ(tracker.SetImageFileList(kxtest::WritePgmFrames(dir, 2, 64, 36)), 0);
    tracker.DescribeSequence(pixel_aspect);
    EXPECT_NEAR(tracker.m_image_aspect, expected, 1e-12);
    EXPECT_NEAR(tracker.m_sensor_aspect, expected, 1e-12);
    EXPECT_NEAR(tracker.m_pixel_aspect, expected / frames, 1e-9);
    const PerspectiveCamera* cameras[] = {tracker.GetInitCamera(), tracker.GetImageList()[1].Get()};
    for (const PerspectiveCamera* camera : cameras) {
      EXPECT_NEAR(camera->GetPixelSizeX() / camera->GetPixelSizeY(), expected / frames, 1e-9);
    }
  }
}

TEST(SequenceTest, OnlyANewInterlacingModeRebuilds) {
  TrackerJob job;
  MetaCTracker& tracker = job.tracker;
  // The user's test-scene objects survive the rebuild; the tracker's results do not.
  NHSObject* box = tracker.GetScene().AddChild(new NHSObject(NHS_TYPE_CUBOID));
  ImageCache& cache = *tracker.GetImageCache();
  SequenceProperty p = tracker;

  // The frame rate alone: no rebuild, the history stays, the map gets it.
  PushCommand(new MarkerCommand);
  p.m_frame_rate = 29.97;
  EXPECT_TRUE(tracker.SetSequenceProperty(p));
  EXPECT_EQ(tracker.GetFeatureMap()->GetFrameRate(), 29.97f);
  EXPECT_EQ(UndoStack::Instance().NumUndo(), 1);
  EXPECT_EQ(tracker.GetImageList()[0]->GetFPoints2D().size(), size_t(TrackerJob::kTracks));
  EXPECT_FALSE(tracker.SetSequenceProperty(p));  // nothing new

  struct Step {
    int mode;
    int field_mode;
    bool top_field_first;
  };
  for (const Step& s : {Step{1, 4, true}, Step{0, 0, true}, Step{4, 5, false}, Step{0, 0, false}}) {
    PushCommand(new MarkerCommand);
    p.m_interlacing = s.mode;
    EXPECT_TRUE(tracker.SetSequenceProperty(p)) << s.mode;
    EXPECT_EQ(cache.GetFieldMode(), s.field_mode) << s.mode;
    EXPECT_EQ(cache.TopFieldFirst(), s.top_field_first) << s.mode;
    EXPECT_EQ(UndoStack::Instance().NumUndo(), 0) << s.mode;
    EXPECT_TRUE(tracker.GetImageList()[0]->GetFPoints2D().empty()) << s.mode;
    EXPECT_TRUE(tracker.GetFeatureMap()->GetFPoint3DList().empty()) << s.mode;
    // Field mode 5 gives two images per file.
    EXPECT_EQ(tracker.GetImageList().size(),
              size_t(TrackerJob::kFrames * (s.field_mode == 5 ? 2 : 1)));
    EXPECT_EQ(tracker.m_num_frames, int(tracker.GetImageList().size()));
  }

  EXPECT_EQ(tracker.GetScene().GetFirstChild(), box);

  // An unknown mode, negative ones included, is stored and leaves the field mode.
  kxtest::LogCapture log(5);
  for (int mode : {-1, 5}) {
    p.m_interlacing = mode;
    EXPECT_TRUE(tracker.SetSequenceProperty(p));
    EXPECT_EQ(tracker.m_interlacing, mode);
    EXPECT_EQ(cache.GetFieldMode(), 0);
  }
  EXPECT_TRUE(log.Has("MetaCTracker::SetSequenceProperty: unkown deinterlacing method: -1"));
}

TEST(SequenceTest, AspectsFollowTheAnamorphicFlag) {
  TrackerJob job;
  MetaCTracker& tracker = job.tracker;
  const FeatureImage& image = *tracker.GetImageList()[0];
  SequenceProperty p = tracker;

  // Not anamorphic: a new image aspect is the sensor aspect as well.
  p.m_image_aspect = 16.0 / 9.0;
  EXPECT_TRUE(tracker.SetSequenceProperty(p));
  EXPECT_EQ(tracker.m_sensor_aspect, 16.0 / 9.0);
  EXPECT_NEAR(image.GetSensorWidth() / image.GetSensorHeight(), 16.0 / 9.0, 1e-9);
  EXPECT_NEAR(tracker.m_pixel_aspect, (16.0 / 9.0) / (16.0 / 12.0), 1e-9);

  // Anamorphic: the sensor aspect is the record's, the image aspect stays as given.
  p.m_anamorphic = true;
  p.m_image_aspect = 2.0;
  p.m_sensor_aspect = 1.5;
  EXPECT_TRUE(tracker.SetSequenceProperty(p));
  EXPECT_EQ(tracker.m_image_aspect, 2.0);
  EXPECT_EQ(tracker.m_sensor_aspect, 1.5);
  EXPECT_NEAR(image.GetSensorWidth() / image.GetSensorHeight(), 1.5, 1e-9);
}

// Frames left out before a run leave the job as a sequence without their files would: the
// other frames keep their numbers and names, and the frames left out are remembered until
// the next sequence.
TEST(SequenceTest, LeftOutFramesAreTakenOutOfTheList) {
  kxtest::TempDir dir;
  MetaCTracker tracker;
  const SharedPtr<PackedStringList> files = kxtest::WritePgmFrames(dir, 5, 16, 12);
  ASSERT_EQ(tracker.SetSequence(files), 0);
  const std::string two = files->GetEntryName(2), four = files->GetEntryName(4);
  ASSERT_EQ(tracker.LeaveOutFrames({{2, two, "is an empty file (0 bytes)", true},
                                    {4, four, "is not a regular file", true}}),
            0);
  std::vector<int> numbers;
  for (const SharedPtr<FeatureImage>& image : tracker.GetImageList()) {
    numbers.push_back(image->GetFileIndex());
  }
  EXPECT_EQ(numbers, (std::vector<int>{0, 1, 3}));
  EXPECT_EQ(std::string(tracker.GetImageList()[2]->GetFileName()), files->GetEntryName(3));
  EXPECT_EQ(tracker.GetFrameEnd(), 2);
  ASSERT_EQ(tracker.GetUnreadableFrames().size(), 2u);
  EXPECT_EQ(tracker.GetUnreadableFrames()[0].file, two);
  EXPECT_FALSE(tracker.GetUnreadableFrames()[1].in_list);

  // Nothing would be left: refused, the job as it was.
  const std::vector<UnreadableFrame> rest{{0, files->GetEntryName(0), "", false},
                                          {1, files->GetEntryName(1), "", false},
                                          {3, files->GetEntryName(3), "", false}};
  EXPECT_EQ(tracker.LeaveOutFrames(rest), 1);
  EXPECT_EQ(tracker.GetImageList().size(), 3u);
  EXPECT_EQ(tracker.GetUnreadableFrames().size(), 2u);
  // A frame of the same number but another file is not that frame.
  EXPECT_EQ(tracker.LeaveOutFrames({{1, "elsewhere/img0001.pgm", "", false}}), 0);
  EXPECT_EQ(tracker.GetImageList().size(), 3u);

  ASSERT_EQ(tracker.SetSequence(kxtest::WritePgmFrames(dir, 2, 16, 12)), 0);
  EXPECT_TRUE(tracker.GetUnreadableFrames().empty());
}

TEST(SequenceTest, ExportLimitNeedsAMap) {
  kxtest::LogCapture log(5);
  MetaCTracker tracker;
  tracker.m_fmap = nullptr;
  tracker.LimitNumFPoint3DExport(3);
  EXPECT_TRUE(log.Has("MetaCTracker::LimitNumFPoint3DExport: feature map not set!"));
  EXPECT_EQ(UndoStack::Instance().NumUndo(), 0);
}

}  // namespace
}  // namespace uic
