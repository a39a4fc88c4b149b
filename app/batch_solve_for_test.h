// Test helper: a batch run as `kalvex --batch-mode frames [option]` makes it, run to
// its end, with the exit code and what the end printed, for the solve tests that judge the
// batch road's result.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "app/batch_run.h"
#include "app/commandline_parser_camera_tracking.h"

namespace kxtest {

struct BatchSolve {
  explicit BatchSolve(const std::string& frames, const char* option = nullptr) {
    const char* arguments[] = {"kalvex", "--batch-mode", frames.c_str(), option};
    parser.Parse(option ? 4 : 3, arguments);
    EXPECT_FALSE(parser.HasError());
    if (!parser.ConfigureCTrackMgr(&job)) return;
    // As the program does before it tracks: the film back and aspects the window gives.
    job.DescribeSequence(parser.Options().pixel_aspect);
    StartBatchTracking(job);
    job.WaitForEnd();
    std::FILE* err = std::tmpfile();
    if (err == nullptr) return;
    exit_code = FinishBatchRun(job, err);
    std::rewind(err);
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, err)) > 0;) said.append(buffer, n);
    std::fclose(err);
  }
  CommandlineParserCameraTracking parser;
  BatchTracker job{nullptr};
  int exit_code = -1;
  std::string said;  // what the batch end printed
};

}  // namespace kxtest
