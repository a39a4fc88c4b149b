// Saving a project over a file that is written in place (one with a second name): a save
// that fails at any step leaves the earlier project byte for byte, and it still opens.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/numeric/fixed_matrix.h"
#include "interaction/meta_ctracker.h"
#include "interaction/tracker_job_for_test.h"
#include "platform/replace_file.h"
#include "scene/objects/stored_object_for_test.h"
#include "testing/log_capture.h"
#include "testing/write_targets.h"

namespace uic {
namespace {

using Step = platform::InPlaceStep;

// The fault of the current row: `error` for the first call of `step` (none while 0).
struct {
  Step step;
  int error;
} fault;

int InjectFault(Step step) {
  const int error = step == fault.step ? fault.error : 0;
  if (error != 0) fault.error = 0;  // once: the restore afterwards runs unhindered
  return error;
}

// The hook stays set only while a row saves.
struct FaultHook {
  FaultHook(Step step, int error) {
    fault = {step, error};
    platform::SetInPlaceFaultForTest(InjectFault);
  }
  ~FaultHook() { platform::SetInPlaceFaultForTest(nullptr); }
};

// The test job with a solve: every camera moved off its start pose and its error measured,
// every frame in the final reconstruction.
struct SolvedJob : kxtest::TrackerJob {
  SolvedJob() {
    FeatureMap::ImageList final_frames;
    for (int k = 0; k < kFrames; ++k) {
      const SharedPtr<FeatureImage>& image = tracker.GetImageList()[size_t(k)];
      const Matrix4x4 move = {{1, 0, 0, 0.5 + k, 0, 1, 0, -0.25 * k, 0, 0, 1, 2.0, 0, 0, 0, 1}};
      image->Transform(move);
      image->SetMeanSquaredError(0.01 * (k + 1));
      final_frames.push_back(image);
    }
    tracker.GetFeatureMap()->SetImageList(final_frames);
  }
};

// The bytes a project is saved as again once loaded from `path`; empty when it does not
// load.
std::string Reloaded(const std::string& path, const std::string& again, bool ascii) {
  MetaCTracker loaded;
  kxtest::LogCapture quiet(2);
  if (!loaded.LoadProject(path.c_str(), kxtest::CreateStoredOrBareObject)) return "";
  if (!loaded.SaveProject(again.c_str(), ascii)) return "";
  return kxtest::ReadText(again);
}

// A shorter project (binary) saved over a longer one (text) that has a second name, with
// an error at each step of the in-place write the lengths call for: the save fails and the
// earlier project is left whole under both names and at its length (not its first bytes
// overwritten or its end gone to NULs), and it opens as it was saved. Without a fault the
// shorter project takes its place whole and opens.
TEST(ProjectSaveInPlaceTest, AFailedSaveOverALongerHardLinkedProjectKeepsIt) {
  SolvedJob job;
  const std::string scratch = job.dir.File("scratch.klx");
  ASSERT_TRUE(job.tracker.SaveProject(scratch.c_str(), true));
  const std::string earlier = kxtest::ReadText(scratch);
  ASSERT_TRUE(job.tracker.SaveProject(scratch.c_str(), false));
  const std::string shorter = kxtest::ReadText(scratch);
  ASSERT_LT(shorter.size(), earlier.size());

  const struct {
    const char* what;
    Step step;
    int error;  // 0: no fault
  } rows[] = {
      {"EIO at the overwrite", Step::kOverwrite, EIO},
      {"EIO at the sync", Step::kSync, EIO},
      {"EIO at the cut", Step::kCut, EIO},
      {"EIO at the sync of the cut", Step::kSyncCut, EIO},
      {"no fault", Step::kSync, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    kxtest::WriteTarget target(kxtest::TargetKind::kHardLink, earlier, false);
    const std::string& path = target.target();
    bool saved = false;
    {
      FaultHook hook(row.step, row.error);
      kxtest::LogCapture log(2);
      saved = job.tracker.SaveProject(path.c_str(), false);
      if (row.error != 0) {
        EXPECT_TRUE(log.Has("replacing \"" + path + "\" failed!")) << log.text;
      }
    }
    EXPECT_EQ(fault.error, 0) << "the step was not reached";
    const std::string expected = row.error != 0 ? earlier : shorter;
    EXPECT_EQ(saved, row.error == 0);
    const std::string now = kxtest::ReadText(path);
    EXPECT_TRUE(target.Holds(expected))
        << now.size() << " bytes (" << expected.size() << " expected), "
        << std::count(now.begin(), now.end(), '\0') << " NUL";
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0) << std::strerror(errno);
    EXPECT_EQ(info.st_nlink, 2u);  // written in place: both names still one file
    EXPECT_EQ(target.Leftovers(), "");
    EXPECT_EQ(Reloaded(path, target.disk() + "/again.klx", row.error != 0), expected);
  }
}

}  // namespace
}  // namespace uic
