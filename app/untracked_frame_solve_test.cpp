// Rendered shots with damaged but readable frames (black, noise, a frame of another shot),
// one or a short run of them (a fade) anywhere in the shot, its first and last frames
// included, solved through the batch road: the frames are left out as unreadable frames are,
// named in the same words, and the other frames are solved through them as one path, as the
// clean shot is solved. A frame that stays trackable (dimmed, a partial flash) is kept, and so
// is every frame of a clean shot and of a shot with a cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/batch_run.h"
#include "app/batch_solve_for_test.h"
#include "features/feature_image.h"
#include "testing/damaged_frame.h"
#include "testing/log_capture.h"
#include "testing/pgm_frames.h"
#include "testing/synthetic_sequence.h"
#include "testing/temp_dir.h"
#include "tracking/maps/solve_verdict.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kFrames = 40;

using Matrix = std::array<double, 9>;  // row-major

Matrix Product(const Matrix& a, const Matrix& b, bool transpose_b) {
  Matrix c{};
  for (int i = 0; i < 3; ++i) {
    for (int k = 0; k < 3; ++k) {
      for (int j = 0; j < 3; ++j) {
        c[3 * i + k] += a[3 * i + j] * (transpose_b ? b[3 * k + j] : b[3 * j + k]);
      }
    }
  }
  return c;
}

double AngleDegrees(const Matrix& r) {
  return std::acos(std::clamp((r[0] + r[4] + r[8] - 1.0) / 2.0, -1.0, 1.0)) * 180.0 / kPi;
}

// The shot's options: the free-motion sample's camera at 40 frames, a pan, or a pan in the
// room travelling two units sideways.
synthetic::SequenceOptions ShotOptions(synthetic::Shot kind) {
  synthetic::SequenceOptions options;
  options.shot = kind;
  options.width = 640;
  options.height = 360;
  options.frames = kFrames;
  if (kind != synthetic::Shot::kTripodPan) options.focal = 500.0;
  if (kind == synthetic::Shot::kRoomPan) options.travel_sideways = 2.0;
  return options;
}

using kxtest::BatchSolve;

// The largest errors of the solved cameras against the truth, each frame taken relative to
// the first the run kept (so the solve's own frame of reference does not count): the turn
// (degrees), the focal length (relative) and, for a moving camera, the centre (relative to
// the length of the path between the first and last frames kept), over the frames the run
// did not leave out.
struct PathErrors {
  double turn = 0.0, focal = 0.0, centre = 0.0;
};

PathErrors ErrorsAgainstTruth(uic::MetaCTracker& job, const synthetic::Sequence& truth) {
  PathErrors errors;
  std::vector<SharedPtr<FeatureImage>> images;
  for (const SharedPtr<FeatureImage>& image : job.GetImageList()) {
    if (!job.IsLeftOut(*image)) images.push_back(image);
  }
  if (images.size() < 2) return {180.0, 1.0, 1.0};
  const FeatureImage& first = *images.front();
  const auto rotation = [](const PerspectiveCamera& camera) {
    const vm::Vector3 h = camera.H0(), v = camera.V0(), a = camera.GetA();
    return Matrix{h[0], h[1], h[2], v[0], v[1], v[2], a[0], a[1], a[2]};
  };
  const synthetic::Camera& true_first = truth.GetCamera(first.GetImageIndex());
  const synthetic::Camera& true_last = truth.GetCamera(images.back()->GetImageIndex());
  const auto length = [](const synthetic::Vec3& a, const synthetic::Vec3& b) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                     (a[2] - b[2]) * (a[2] - b[2]));
  };
  const double true_path = length(true_last.C, true_first.C);
  const vm::Vector3 solved_path_vector = images.back()->GetC() - first.GetC();
  const double solved_path = std::sqrt(solved_path_vector.Dot(solved_path_vector));
  for (const SharedPtr<FeatureImage>& image : images) {
    const synthetic::Camera& t = truth.GetCamera(image->GetImageIndex());
    const Matrix solved = Product(rotation(*image), rotation(first), true);
    const Matrix expected = Product(t.R, true_first.R, true);
    errors.turn = std::max(errors.turn, AngleDegrees(Product(solved, expected, true)));
    const double focal =
        0.5 * image->GetWidth() / std::tan(0.5 * image->GetHorizontalFieldOfView());
    errors.focal = std::max(errors.focal, std::abs(focal / t.K[0] - 1.0));
    if (true_path < 1e-9 || solved_path < 1e-12) continue;
    // The centre in the first camera's axes, over the path's length.
    const vm::Vector3 d = image->GetC() - first.GetC();
    const Matrix r0 = rotation(first);
    synthetic::Vec3 offset{}, true_offset{};
    for (int i = 0; i < 3; ++i) {
      offset[i] = (r0[3 * i] * d[0] + r0[3 * i + 1] * d[1] + r0[3 * i + 2] * d[2]) / solved_path;
      double e = 0.0;
      for (int j = 0; j < 3; ++j) e += true_first.R[3 * i + j] * (t.C[j] - true_first.C[j]);
      true_offset[i] = e / true_path;
    }
    errors.centre = std::max(errors.centre, length(offset, true_offset));
  }
  return errors;
}

struct DamagedShot {
  const char* name;
  synthetic::Shot kind;
  int frame;  // the first damaged frame; -1: none
  synthetic::Damage damage;
  bool left_out;                 // the damaged frames are left out
  int count = 1;                 // damaged frames in a row
  const char* option = nullptr;  // e.g. the tripod run's "--est-method=pan"
  bool mixed = false;            // the run black, noise and another shot's frame in turn
};

void PrintTo(const DamagedShot& shot, std::ostream* os) {
  *os << shot.name;
}

// Bounds within a small multiple of the clean shot's own errors with this tracker (the rows
// print them; clean: the pan 0.022 degrees of turn and 0.08 % of focal length, the
// free-motion shot 0.15 degrees and 0.93 %, the travelling pan 0.30 degrees, 0.49 % and
// 0.020). A frame left out or kept costs the others no more than the tracks that end at it or
// pass through it; the pan without its last frame is a shorter shot (0.10 degrees, 0.34 %),
// and the travelling pan without its first is measured from its second frame, whose turn
// the solve fixes less well (0.88 degrees, 0.14 %, 0.011; still well within the 2 degrees a
// right path may be off).
PathErrors Bounds(synthetic::Shot kind) {
  switch (kind) {
    case synthetic::Shot::kTripodPan:
      return {0.12, 0.004, 0.0};
    case synthetic::Shot::kRoomPan:
      return {1.2, 0.012, 0.03};
    default:
      return {0.2, 0.012, 0.02};
  }
}

// The verdict the clean shot gets: a pan, in either mode, is a turn; the others move.
SolveVerdict CleanVerdict(const DamagedShot& shot) {
  return shot.kind == synthetic::Shot::kTripodPan ? SolveVerdict::kRotationOnly
                                                  : SolveVerdict::kFreeMotion;
}

class UntrackedFrameSolveTest : public ::testing::TestWithParam<DamagedShot> {};

TEST_P(UntrackedFrameSolveTest, CostsOnlyItself) {
  const DamagedShot& shot = GetParam();
  const synthetic::Sequence truth(ShotOptions(shot.kind));
  const auto damaged = [&](int k) { return k >= shot.frame && k < shot.frame + shot.count; };
  constexpr synthetic::Damage kInTurn[] = {synthetic::Damage::kBlack, synthetic::Damage::kNoise,
                                           synthetic::Damage::kForeign};
  std::vector<synthetic::Image> frames;
  for (int k = 0; k < kFrames; ++k) {
    if (!damaged(k)) {
      frames.push_back(truth.Render(k));
      continue;
    }
    const synthetic::Damage damage = shot.mixed ? kInTurn[(k - shot.frame) % 3] : shot.damage;
    frames.push_back(synthetic::DamagedFrame(truth, k, damage));
  }
  const kxtest::TempDir dir;
  kxtest::LogCapture log(2);
  BatchSolve run(kxtest::WritePgmFrames(frames, dir), shot.option);
  const BatchSummary summary = SummariseRun(run.job);
  const PathErrors errors = ErrorsAgainstTruth(run.job, truth);
  std::printf("%s: solved %d of %d, turn %.4f deg, focal %.3f %%, centre %.4f\n", shot.name,
              summary.solved, summary.frames, errors.turn, 100.0 * errors.focal, errors.centre);

  EXPECT_EQ(summary.frames, kFrames);
  // What the damage leaves is judged as the clean shot is.
  EXPECT_EQ(summary.verdict.verdict, CleanVerdict(shot)) << run.said;
  if (!shot.left_out) {
    EXPECT_EQ(summary.solved, kFrames) << run.said << log.text;
    EXPECT_TRUE(summary.unreadable.empty()) << run.said;
    EXPECT_EQ(run.exit_code, kExitOk) << run.said;
  } else {
    const int kept = kFrames - shot.count;
    EXPECT_EQ(summary.solved, kept) << run.said << log.text;
    EXPECT_NE(run.said.find("solved " + std::to_string(kept) + " of 40 frames"), std::string::npos)
        << run.said;
    const int last = shot.frame + shot.count - 1;
    const std::string named =
        shot.count == 1 ? "frame " + std::to_string(shot.frame) +
                              " could not be tracked (no feature of the frames around it is "
                              "found in it); it was left out of the run, and the exports hold "
                              "no camera for it"
                        : "frames " + std::to_string(shot.frame) + "-" + std::to_string(last) +
                              " could not be tracked (no feature of the frames around them is "
                              "found in them); they were left out of the run, and the exports "
                              "hold no camera for them";
    EXPECT_NE(run.said.find(named), std::string::npos) << run.said;
    EXPECT_EQ(summary.unreadable.size(), size_t(shot.count));
    for (int k = 0; k < kFrames; ++k) {
      EXPECT_EQ(run.job.IsLeftOut(*run.job.GetImageList()[size_t(k)]), damaged(k)) << k;
    }
    // As for a frame that cannot be read: the exports are written, the run is partial.
    EXPECT_EQ(run.exit_code, kExitPartial) << run.said;
  }
  const PathErrors bounds = Bounds(shot.kind);
  EXPECT_LT(errors.turn, bounds.turn);
  EXPECT_LT(errors.focal, bounds.focal);
  EXPECT_LE(errors.centre, bounds.centre);
}

using synthetic::Damage;
constexpr synthetic::Shot kPan = synthetic::Shot::kTripodPan;
constexpr synthetic::Shot kFree = synthetic::Shot::kFreeMotion;
constexpr synthetic::Shot kRoom = synthetic::Shot::kRoomPan;
constexpr const char* kTripod = "--est-method=pan";

INSTANTIATE_TEST_SUITE_P(
    Shots, UntrackedFrameSolveTest,
    testing::Values(DamagedShot{"PanClean", kPan, -1, Damage::kBlack, false},
                    DamagedShot{"PanBlack20", kPan, 20, Damage::kBlack, true},
                    DamagedShot{"PanNoise20", kPan, 20, Damage::kNoise, true},
                    DamagedShot{"PanForeign20", kPan, 20, Damage::kForeign, true},
                    DamagedShot{"PanBlack35", kPan, 35, Damage::kBlack, true},
                    DamagedShot{"PanNoise35", kPan, 35, Damage::kNoise, true},
                    DamagedShot{"PanForeign35", kPan, 35, Damage::kForeign, true},
                    // The last frame: restarted there, the run would end with one frame.
                    DamagedShot{"PanBlack39", kPan, 39, Damage::kBlack, true},
                    DamagedShot{"PanDim20", kPan, 20, Damage::kDim, false},
                    DamagedShot{"PanFlash20", kPan, 20, Damage::kFlash, false},
                    DamagedShot{"FreeClean", kFree, -1, Damage::kBlack, false},
                    DamagedShot{"FreeBlack20", kFree, 20, Damage::kBlack, true},
                    DamagedShot{"FreeNoise20", kFree, 20, Damage::kNoise, true},
                    DamagedShot{"FreeForeign20", kFree, 20, Damage::kForeign, true},
                    DamagedShot{"FreeBlack35", kFree, 35, Damage::kBlack, true},
                    DamagedShot{"FreeNoise35", kFree, 35, Damage::kNoise, true},
                    DamagedShot{"FreeForeign35", kFree, 35, Damage::kForeign, true},
                    DamagedShot{"FreeFlash20", kFree, 20, Damage::kFlash, false},
                    // Runs of damaged frames, a fade through black or out of it among them,
                    // in both modes of the pan, and a frame of another shot the run starts
                    // from.
                    DamagedShot{"PanBlack0To1", kPan, 0, Damage::kBlack, true, 2},
                    DamagedShot{"PanBlack0To2", kPan, 0, Damage::kBlack, true, 3},
                    DamagedShot{"PanBlack20To21", kPan, 20, Damage::kBlack, true, 2},
                    DamagedShot{"PanBlack37To39", kPan, 37, Damage::kBlack, true, 3},
                    DamagedShot{"TripodBlack0To2", kPan, 0, Damage::kBlack, true, 3, kTripod},
                    DamagedShot{"TripodNoise30To32", kPan, 30, Damage::kNoise, true, 3, kTripod},
                    DamagedShot{"TripodBlack38To39", kPan, 38, Damage::kBlack, true, 2, kTripod},
                    DamagedShot{"FreeForeign0", kFree, 0, Damage::kForeign, true},
                    DamagedShot{"FreeBlack0To2", kFree, 0, Damage::kBlack, true, 3},
                    DamagedShot{"FreeBlack30To31", kFree, 30, Damage::kBlack, true, 2},
                    DamagedShot{"FreeBlack38To39", kFree, 38, Damage::kBlack, true, 2},
                    // Three in a row in the middle: the frame after them, four frames on,
                    // keeps fewer of the tracks than a frame next to it.
                    DamagedShot{"PanBlack20To22", kPan, 20, Damage::kBlack, true, 3},
                    DamagedShot{"PanNoise20To22", kPan, 20, Damage::kNoise, true, 3},
                    DamagedShot{"PanForeign20To22", kPan, 20, Damage::kForeign, true, 3},
                    DamagedShot{"PanMixed20To22", kPan, 20, Damage::kBlack, true, 3, nullptr, true},
                    // A start with nothing before it: noise, or another shot's frames that
                    // track to each other.
                    DamagedShot{"PanNoise0To1", kPan, 0, Damage::kNoise, true, 2},
                    DamagedShot{"PanForeign0To1", kPan, 0, Damage::kForeign, true, 2},
                    // Another shot's frame of the same room: its edges give chance tracks.
                    DamagedShot{"RoomForeign0", kRoom, 0, Damage::kForeign, true}),
    [](const testing::TestParamInfo<DamagedShot>& info) { return std::string(info.param.name); });

// A cut: frames 20 on are another shot. The frame after the cut does not track from the
// frame before it either, so nothing is left out: the reconstruction restarts there.
TEST(UntrackedFrameSolveTest, ACutLeavesNoFrameOut) {
  const synthetic::Sequence first(ShotOptions(kPan));
  synthetic::SequenceOptions other_options = ShotOptions(kPan);
  other_options.seed = 2;
  const synthetic::Sequence second(other_options);
  std::vector<synthetic::Image> frames;
  for (int k = 0; k < kFrames; ++k) frames.push_back(k < 20 ? first.Render(k) : second.Render(k));
  const kxtest::TempDir dir;
  kxtest::LogCapture log(2);
  BatchSolve run(kxtest::WritePgmFrames(frames, dir));
  const BatchSummary summary = SummariseRun(run.job);
  EXPECT_TRUE(summary.unreadable.empty()) << run.said;
  for (const SharedPtr<FeatureImage>& image : run.job.GetImageList()) {
    EXPECT_FALSE(run.job.IsLeftOut(*image)) << image->GetImageIndex();
  }
  EXPECT_EQ(run.said.find("could not be tracked"), std::string::npos) << run.said;
}

// Frames of pure noise: no frame is tracked, so none is untracked beside the others. The
// failed run names no frame, the last one included, and leaves none out.
TEST(UntrackedFrameSolveTest, NoiseFramesNameNoFrame) {
  synthetic::SequenceOptions options = ShotOptions(kPan);
  options.frames = 20;
  const synthetic::Sequence truth(options);
  std::vector<synthetic::Image> frames;
  for (int k = 0; k < options.frames; ++k) {
    frames.push_back(synthetic::DamagedFrame(truth, k, Damage::kNoise));
  }
  const kxtest::TempDir dir;
  kxtest::LogCapture log(2);
  BatchSolve run(kxtest::WritePgmFrames(frames, dir));
  const BatchSummary summary = SummariseRun(run.job);
  EXPECT_EQ(summary.solved, 0) << run.said;
  EXPECT_EQ(run.exit_code, kExitFailed) << run.said;
  EXPECT_TRUE(summary.unreadable.empty()) << run.said;
  for (const SharedPtr<FeatureImage>& image : run.job.GetImageList()) {
    EXPECT_FALSE(run.job.IsLeftOut(*image)) << image->GetImageIndex();
  }
  EXPECT_EQ(run.said.find("could not be tracked"), std::string::npos) << run.said;
  EXPECT_EQ(log.text.find("left out of the run"), std::string::npos) << log.text;
}

}  // namespace
