// A free-motion shot with a run of black frames, longer than a run passed over, solved
// through the batch road: the tracks break off at the first black frame and the
// reconstruction restarts. Near the end, the long piece before them is the result, not the
// few frames after them: its path is right against the truth, the run ends with an exit code
// other than 0, and the words name every other frame as not part of the path, none of them
// as an earlier reconstruction. Either way the words say why, from what the job counted at
// the break, and a project saved and reopened says the same.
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

// The free-motion sample's camera (640 x 360, focal length 500 px) over kFrames frames.
constexpr int kFrames = 40;
synthetic::SequenceOptions Sample() {
  synthetic::SequenceOptions options;
  options.width = 640;
  options.height = 360;
  options.frames = kFrames;
  options.focal = 500.0;
  return options;
}

// The sequence's frames, `count` of them black from `first`.
std::vector<synthetic::Image> WithBlackRun(const synthetic::Sequence& sequence, int first,
                                           int count) {
  std::vector<synthetic::Image> frames;
  for (int k = 0; k < sequence.Frames(); ++k) {
    const bool black = k >= first && k < first + count;
    frames.push_back(black ? synthetic::DamagedFrame(sequence, k, synthetic::Damage::kBlack)
                           : sequence.Render(k));
  }
  return frames;
}

// The sentences of a summary on where the tracks broke off.
std::vector<std::string> BreakWords(const std::vector<std::string>& warnings) {
  std::vector<std::string> said;
  for (const std::string& warning : warnings) {
    if (warning.rfind("the tracks broke off at frame ", 0) == 0) said.push_back(warning);
  }
  return said;
}

TEST(LongestPieceSolveTest, ARestartKeepsTheLongerPieceBeforeIt) {
#ifndef KALVEX_HAVE_EIGEN
  GTEST_SKIP() << "the path is measured with Eigen, which is not installed";
#else
  // Frames 24 to 31 black: pieces of 24 and 8 frames.
  constexpr int kFirstBlack = 24, kBlack = 8;
  const synthetic::Sequence sequence(Sample());
  const kxtest::TempDir dir;
  const std::string pattern =
      kxtest::WritePgmFrames(WithBlackRun(sequence, kFirstBlack, kBlack), dir);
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

TEST(LongestPieceSolveTest, TheWordsSayWhereTheTracksBrokeOffAndWhy) {
  constexpr int kBlack = 8;
  const struct {
    const char* what;
    int first_black;
    const char* unsolved;  // the frames not part of the path
  } cases[] = {
      // The longer piece before the black frames is the result.
      {"the path ends at the break", 24, "frames 24-39 are not part of the solved camera path"},
      // The piece after them is.
      {"the path starts after the break", 6, "frames 0-13 are not part of the solved camera path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const synthetic::Sequence sequence(Sample());
    const kxtest::TempDir dir;
    const std::string pattern =
        kxtest::WritePgmFrames(WithBlackRun(sequence, c.first_black, kBlack), dir);
    kxtest::BatchSolve run(pattern);
    const std::string& said = run.said;
    EXPECT_NE(said.find(c.unsolved), std::string::npos) << said;

    // No feature of the frame before is found in a black frame.
    const BatchSummary summary = SummariseRun(run.job);
    ASSERT_EQ(summary.breaks.size(), 1u) << said;
    const TrackBreak& at = summary.breaks[0].at;
    EXPECT_EQ(at.frame, c.first_black);
    EXPECT_EQ(at.found, 0);
    EXPECT_GT(at.tracked, 0);
    const std::string why = "the tracks broke off at frame " + std::to_string(c.first_black) +
                            ": none of the " + std::to_string(at.tracked) +
                            " features tracked into it from the frame before is found in it, so "
                            "the reconstruction started again after it, and the solved path "
                            "does not reach across it";
    EXPECT_NE(said.find("kalvex: warning: " + std::string(c.unsolved) +
                        "\nkalvex: warning: " + why + "\n"),
              std::string::npos)
        << said;

    // A project saved and reopened keeps what the words rely on.
    for (const bool ascii : {false, true}) {
      const std::string project = dir.File(ascii ? "shot-a.kpz" : "shot-b.kpz");
      ASSERT_TRUE(run.job.SaveProject(project.c_str(), ascii));
      uic::MetaCTracker reopened;
      ASSERT_TRUE(reopened.LoadProject(project.c_str()));
      EXPECT_EQ(BreakWords(SummaryWarnings(SummariseRun(reopened))), std::vector<std::string>{why});
    }
  }
}

}  // namespace
