#include "interaction/failed_run_reason.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using uic::FailedRunReason;

// The reason follows the counts at the edges of the threshold; the batch's words name the
// numbers and a cause that fits: frames without detail are called plain, dark or blurred,
// frames with detail that is not followed are not.
TEST(FailedRunReasonTest, TheCountsChooseTheReasonAndItsWords) {
  struct Case {
    const char* what;
    int frames_with_features, most_features, most_followed;
    FailedRunReason::Kind kind;
    const char* says;
  };
  const Case cases[] = {
      {"flat frames", 0, 0, 0, FailedRunReason::kNoFeatures,
       "no feature point was found in the frames: the frames may be too plain"},
      {"little detail", 12, 19, 19, FailedRunReason::kFewFeatures,
       "too few feature points were found to follow from frame to frame (at most 19 in a "
       "frame, 20 needed): the frames may be too plain"},
      {"one frame with detail", 1, 500, 0, FailedRunReason::kFewFeatures, "(at most 500 in"},
      {"noise", 12, 1000, 3, FailedRunReason::kNotFollowed,
       "feature points were found (up to 1000 in a frame), but too few could be followed from "
       "frame to frame (at most 3 in a frame, 20 needed): the picture may change too much"},
      {"just too few followed", 12, 20, 19, FailedRunReason::kNotFollowed, "(at most 19 in"},
      {"few found, most lost", 12, 15, 7, FailedRunReason::kNotFollowed, "(up to 15 in a"},
      {"few found, half followed", 12, 15, 8, FailedRunReason::kFewFeatures, "(at most 15 in"},
      {"followed, no path", 12, 20, 20, FailedRunReason::kNoCameraPath,
       "feature points were followed from frame to frame (up to 20 in a frame), but no camera "
       "path could be solved from them"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uic::RunFeatureCounts counts;
    counts.frames = 12;
    counts.frames_with_features = c.frames_with_features;
    counts.most_features = c.most_features;
    counts.most_followed = c.most_followed;
    const std::optional<FailedRunReason> reason = uic::ExplainFailedRun(counts);
    ASSERT_TRUE(reason.has_value());
    EXPECT_EQ(reason->kind, c.kind);
    EXPECT_EQ(reason->most_features, c.most_features);
    EXPECT_EQ(reason->most_followed, c.most_followed);
    EXPECT_EQ(reason->needed, uic::kFollowedFeaturesNeeded);
    const std::string text = uic::FailedRunText(*reason);
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
    EXPECT_EQ(text.find("plain") != std::string::npos,
              c.kind == FailedRunReason::kNoFeatures || c.kind == FailedRunReason::kFewFeatures)
        << text;
  }
  // Nothing tracked, nothing to explain.
  EXPECT_FALSE(uic::ExplainFailedRun(uic::RunFeatureCounts()).has_value());
}

}  // namespace
