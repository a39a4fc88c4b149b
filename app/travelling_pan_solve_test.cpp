// Pans whose camera turns and travels, rendered with known cameras and solved through the
// batch road as `kalvex --batch-mode --export-text=FILE frames` solves them (the default
// estimation method), judged both ways: a run that ends with exit code 0 has exported a
// right path (testing/solve_truth.h: every frame, each camera's rotation within 2 degrees,
// the field of view within 3 %, the centres within 10 % of the path's length); and where
// the frames decide the path (a clear travel, a pure pan) the run must end so, since a
// solver that owned up to every shot would pass the first half alone. Elsewhere a run may
// end without a path or say that it could not certify one (an exit code other than 0). A
// few shots of bench/solve/sweep.sh, which measures the same over many.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "app/batch_run.h"
#include "app/commandline_parser_camera_tracking.h"
#include "testing/log_capture.h"
#include "testing/pgm_frames.h"
#include "testing/synthetic_sequence.h"
#include "testing/temp_dir.h"

#ifdef KALVEX_HAVE_EIGEN
#include "testing/solve_truth.h"
#endif

namespace {

// How a row must end.
enum class End {
  kRight,       // a right path at exit code 0
  kNeverWrong,  // exit code 0 only with a right path
};

// A room pan as the sweep renders it (kx_render_sequence's defaults: focal length 1000
// px): 640×360, 40 frames unless said, speed 1.
struct Shot {
  const char* name;  // the sweep's name without the size and length
  End end;
  uint32_t seed;
  synthetic::Shot kind;
  double sideways = 0.0, forward = 0.0;
  int frames = 40;
};

void PrintTo(const Shot& shot, std::ostream* os) {
  *os << shot.name;
}

class TravellingPanSolveTest : public ::testing::TestWithParam<Shot> {};

TEST_P(TravellingPanSolveTest, RightAtExitZeroWhereTheFramesDecideAndNeverWrong) {
#ifndef KALVEX_HAVE_EIGEN
  GTEST_SKIP() << "the path is measured with Eigen, which is not installed";
#else
  const Shot& shot = GetParam();
  synthetic::SequenceOptions options;
  options.shot = shot.kind;
  options.width = 640;
  options.height = 360;
  options.focal = 1000.0;
  options.frames = shot.frames;
  options.seed = shot.seed;
  options.travel_sideways = shot.sideways;
  options.travel_forward = shot.forward;
  const synthetic::Sequence sequence(options);
  const kxtest::TempDir dir;
  const std::string frames = kxtest::WritePgmFrames(sequence, dir);
  solve_bench::Path truth;
  for (int k = 0; k < sequence.Frames(); ++k) {
    const synthetic::Camera& c = sequence.GetCamera(k);
    solve_bench::Cam& cam = truth[k];
    for (int i = 0; i < 9; ++i) cam.R(i / 3, i % 3) = c.R[size_t(i)];
    cam.C << c.C[0], c.C[1], c.C[2];
    cam.focal = c.K[0];
    cam.cx = c.K[2];
  }
  kxtest::LogCapture log(2);

  const std::string export_path = dir.File("cams.txt");
  const std::string export_option = "--export-text=" + export_path;
  const char* arguments[] = {"kalvex", "--batch-mode", export_option.c_str(), frames.c_str()};
  CommandlineParserCameraTracking parser;
  parser.Parse(4, arguments);
  ASSERT_FALSE(parser.HasError());
  BatchTracker job{nullptr};
  ASSERT_TRUE(parser.ConfigureCTrackMgr(&job));
  // As the program does before it tracks: the film back and aspects the window gives.
  job.DescribeSequence(parser.Options().pixel_aspect);
  StartBatchTracking(job);
  job.WaitForEnd();
  std::FILE* err = std::tmpfile();
  ASSERT_NE(err, nullptr);
  const int code = FinishBatchRun(job, err);
  std::rewind(err);
  std::string said;
  for (int c; (c = std::fgetc(err)) != EOF;) said += char(c);
  std::fclose(err);

  solve_bench::Path solved;
  solve_bench::PathErrors e;
  const bool measured = solve_bench::ReadTextExport(export_path, &solved) &&
                        solve_bench::MeasurePath(truth, solved, &e);
  const bool right = measured && solve_bench::RightPath(e, truth.size());
  char centres[64] = "tripod";
  if (e.has_centres) std::snprintf(centres, sizeof centres, "%.1f %% of the path", e.centre_max);
  std::printf(
      "%s: exit %d, %zu of %zu frames, turn %.2f deg, field of view %.2f %%, centres %s: "
      "%s\n%s",
      shot.name, code, e.frames, truth.size(), e.rot_max, e.fov_max, centres,
      right ? "right" : "wrong", said.c_str());
  if (code == kExitOk) {
    EXPECT_TRUE(right) << shot.name << " ends with exit code 0 and a wrong path:\n" << said;
  } else if (shot.end == End::kRight) {
    ADD_FAILURE() << shot.name << " ends with exit code " << code << " and a "
                  << (right ? "right" : "wrong") << " path, where the frames decide it:\n"
                  << said;
  }
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Shots, TravellingPanSolveTest,
    testing::Values(
        // 41 degrees off, the field of view 139 % wide, after a failed adjustment.
        Shot{"side3_s5", End::kRight, 5, synthetic::Shot::kRoomPan, 3.0},
        // Called rotation-only though the camera travels: the turn explains the tracks by a
        // zoom of 1.5 %, which a lens of one focal length does not leave.
        Shot{"fwd0_3_s1", End::kNeverWrong, 1, synthetic::Shot::kRoomPan, 0.0, 0.3},
        // The field of view 6 % wide, the centres 11 % of the path off.
        Shot{"side1_s6", End::kRight, 6, synthetic::Shot::kRoomPan, 1.0},
        Shot{"side1_s1", End::kRight, 1, synthetic::Shot::kRoomPan, 1.0},
        // The only start of the first three that stood lay in a wrong minimum, exported at
        // exit code 0 with the field of view 21 % wide: the sixth start finds the path.
        Shot{"fwd1_s1", End::kRight, 1, synthetic::Shot::kRoomPan, 0.0, 1.0},
        // No two of the first six starts agreed, and the best of them lay 2.9 degrees off
        // with the field of view 4 % wide, exported at exit code 0: a later start finds the
        // path, which explains all the tracks twice as well.
        Shot{"fwd1_s6", End::kRight, 6, synthetic::Shot::kRoomPan, 0.0, 1.0},
        // Of the four starts that stood, each with its focal length from trials that crept
        // to their step limit, the best lay with the field of view 3.9 % wide, exported at
        // exit code 0; later its starts disagreed. Trials that reach their minimum agree.
        Shot{"fwd2_s41", End::kRight, 41, synthetic::Shot::kRoomPan, 0.0, 2.0},
        Shot{"side3_s10", End::kRight, 10, synthetic::Shot::kRoomPan, 3.0},
        // The only start that stood of the few the shot offers lay in a wrong minimum: the
        // centres 25 % of the path off, the field of view 2 % wide, exported at exit code 0.
        Shot{"fwd0_5_s2", End::kNeverWrong, 2, synthetic::Shot::kRoomPan, 0.0, 0.5},
        // A right free path once, now ended with the pure-rotation solve (the centres 50 % of
        // the path off) and owned at exit code 3: a right path given up, not yet won back.
        Shot{"fwd0_5_s1", End::kNeverWrong, 1, synthetic::Shot::kRoomPan, 0.0, 0.5},
        // The same with the centres 11 % of the path off, the turn and field of view right.
        Shot{"side0_05_s1", End::kNeverWrong, 1, synthetic::Shot::kRoomPan, 0.05},
        // The refinement stopped at the optimizer's 20 steps and kept a path whose centres
        // lay 10.4 % of its length off, exported at exit code 0.
        Shot{"side0_3_s12", End::kNeverWrong, 12, synthetic::Shot::kRoomPan, 0.3},
        // Two starts agreed on a path 11 % of its length off, 2 degrees, that explained 87.5 %
        // of all the tracks, exported at exit code 0.
        Shot{"side3_s2_90_frames", End::kNeverWrong, 2, synthetic::Shot::kRoomPan, 3.0, 0.0, 90},
        // A pure pan: the pure-rotation solve, vouched for.
        Shot{"pan_s7", End::kRight, 7, synthetic::Shot::kTripodPan}),
    [](const testing::TestParamInfo<Shot>& info) { return std::string(info.param.name); });

}  // namespace
