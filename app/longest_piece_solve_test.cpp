// A free-motion shot whose frames near its end cannot be tracked (a run of black frames,
// longer than a run passed over), solved through the batch road: the reconstruction restarts
// after them, and the long piece before them is the result, not the few frames after them. Its
// path is right against the truth, the run ends with an exit code other than 0, and the
// words name every other frame as not part of the path, none of them as an earlier
// reconstruction.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/batch_run.h"
#include "app/batch_solve_for_test.h"
#include "testing/damaged_frame.h"
#include "testing/log_capture.h"
#include "testing/pgm_frames.h"
#include "testing/synthetic_sequence.h"
#include "testing/temp_dir.h"

#ifdef KALVEX_HAVE_EIGEN
#include "testing/solve_truth.h"
#endif

namespace {

TEST(LongestPieceSolveTest, ARestartKeepsTheLongerPieceBeforeIt) {
#ifndef KALVEX_HAVE_EIGEN
  GTEST_SKIP() << "the path is measured with Eigen, which is not installed";
#else
  // The free-motion sample's camera; frames 24 to 31 black: pieces of 24 and 8 frames.
  constexpr int kFrames = 40, kFirstBlack = 24, kBlack = 8;
  synthetic::SequenceOptions options;
  options.width = 640;
  options.height = 360;
  options.frames = kFrames;
  options.focal = 500.0;
  const synthetic::Sequence sequence(options);
  std::vector<synthetic::Image> frames;
  for (int k = 0; k < kFrames; ++k) {
    const bool black = k >= kFirstBlack && k < kFirstBlack + kBlack;
    frames.push_back(black ? synthetic::DamagedFrame(sequence, k, synthetic::Damage::kBlack)
                           : sequence.Render(k));
  }
  const kxtest::TempDir dir;
  const std::string pattern = kxtest::WritePgmFrames(frames, dir);
  kxtest::LogCapture log(2);

  const std::string export_path = dir.File("cams.txt");
  const std::string export_option = "--export-text=" + export_path;
  kxtest::BatchSolve run(pattern, export_option.c_str());
  const int code = run.exit_code;
  const std::string& said = run.said;
  const BatchSummary summary = SummariseRun(run.job);

  // The path over the frames before the black ones, against theirs.
  solve_bench::Path exported, solved, truth;
  ASSERT_TRUE(solve_bench::ReadTextExport(export_path, &exported)) << said;
  for (int k = 0; k < kFirstBlack; ++k) {
    const synthetic::Camera& c = sequence.GetCamera(k);
    solve_bench::Cam& cam = truth[k];
    for (int i = 0; i < 9; ++i) cam.R(i / 3, i % 3) = c.R[size_t(i)];
    cam.C << c.C[0], c.C[1], c.C[2];
    cam.focal = c.K[0];
    cam.cx = c.K[2];
    if (exported.count(k) != 0) solved[k] = exported[k];
  }
  solve_bench::PathErrors e;
  const bool right =
      solve_bench::MeasurePath(truth, solved, &e) && solve_bench::RightPath(e, truth.size());
  std::printf("exit %d, solved %d of %d, turn %.2f deg, field of view %.2f %%, centres %.1f %%\n%s",
              code, summary.solved, summary.frames, e.rot_max, e.fov_max, e.centre_max,
              said.c_str());

  EXPECT_NE(code, kExitOk) << said;
  EXPECT_EQ(summary.solved, kFirstBlack) << said << log.text;
  EXPECT_TRUE(right) << said;
  EXPECT_NE(said.find("frames 24-39 are not part of the solved camera path"), std::string::npos)
      << said;
  EXPECT_EQ(said.find("earlier reconstruction"), std::string::npos) << said;
#endif
}

}  // namespace
