// Rendered shots solved in free-motion mode through the batch road, against their true
// cameras: a pure pan finds no two frames with parallax and ends rotation-only, and then
// its exports hold the pure-rotation solve a tripod run (--est-method=pan) gives the same
// frames; a shot with parallax is solved in free motion as before; a pan whose centre moves
// gets its free-motion path from the search over the whole shot, or, where no path fits,
// says so with its exit code; a camera that hardly moved gets no quality figure, the words
// on what its frames leave open and its exit code.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "app/batch_run.h"
#include "app/commandline_parser_camera_tracking.h"
#include "features/feature_image.h"
#include "foundation/tracks/feature_flags.h"
#include "interaction/shot_determination.h"
#include "testing/log_capture.h"
#include "testing/synthetic_sequence.h"
#include "testing/temp_dir.h"
#include "tracking/job/tracking_configuration.h"
#include "tracking/maps/feature_map_move.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

using Rotation = std::array<double, 9>;  // world to camera, row-major

Rotation RotationOf(const PerspectiveCamera& camera) {
  const vm::Vector3 h = camera.H0(), v = camera.V0(), a = camera.GetA();
  return {h[0], h[1], h[2], v[0], v[1], v[2], a[0], a[1], a[2]};
}

// The angle of a * b^T in degrees: the turn between two cameras, whatever the world's
// and the camera's axis conventions (both rotations world to camera).
double TurnDegrees(const Rotation& a, const Rotation& b) {
  double trace = 0.0;
  for (int i = 0; i < 3; ++i) {
    for (int k = 0; k < 3; ++k) trace += a[3 * i + k] * b[3 * i + k];
  }
  return std::acos(std::clamp((trace - 1.0) / 2.0, -1.0, 1.0)) * 180.0 / kPi;
}

double FocalPixels(const PerspectiveCamera& camera) {
  return 0.5 * camera.GetWidth() / std::tan(0.5 * camera.GetHorizontalFieldOfView());
}

// Renders a shot as PGM files img0000.pgm ... into dir, each pixel given Gaussian noise of
// noise grey levels (a sensor's, drawn anew for every frame); returns the frame template.
std::string WriteShot(const kxtest::TempDir& dir, const synthetic::Sequence& sequence,
                      double noise = 0.0) {
  std::mt19937 random(7);
  std::normal_distribution<double> grey(0.0, noise);
  for (int k = 0; k < sequence.Frames(); ++k) {
    synthetic::Image image = sequence.Render(k);
    if (noise > 0.0) {
      for (uint8_t& pixel : image.pixels) {
        pixel = uint8_t(std::clamp(std::lround(pixel + grey(random)), 0L, 255L));
      }
    }
    char name[32];
    std::snprintf(name, sizeof name, "img%04d.pgm", k);
    kxtest::WriteFile(dir.File(name), "P5\n" + std::to_string(image.width) + " " +
                                          std::to_string(image.height) + "\n255\n" +
                                          std::string(image.pixels.begin(), image.pixels.end()));
  }
  return dir.File("img####.pgm");
}

// A 640 x 360 shot of the given kind.
synthetic::SequenceOptions SmallShot(synthetic::Shot kind, double focal, int frames, double speed) {
  synthetic::SequenceOptions options;
  options.shot = kind;
  options.width = 640;
  options.height = 360;
  options.focal = focal;
  options.frames = frames;
  options.speed = speed;
  return options;
}

// The batch's exit code for a finished job, its summary lines discarded; -1 when they
// cannot be.
int ExitCodeOf(BatchTracker& job) {
  std::FILE* quiet = std::fopen("/dev/null", "w");
  if (quiet == nullptr) return -1;
  const int code = FinishBatchRun(job, quiet);
  std::fclose(quiet);
  return code;
}

// A batch run as `kalvex --batch-mode [arguments] frames` makes it (without exports); with
// focal_35mm > 0 the tracking options keep that focal length (35 mm equivalent), as the
// window's options can.
class BatchSolve {
 public:
  BatchSolve(const std::string& frames, std::vector<const char*> arguments,
             double focal_35mm = -1.0) {
    arguments.insert(arguments.begin(), {"kalvex", "--batch-mode"});
    arguments.push_back(frames.c_str());
    parser_.Parse(int(arguments.size()), arguments.data());
    EXPECT_FALSE(parser_.HasError());
    ok_ = parser_.ConfigureCTrackMgr(&job);
    if (!ok_) return;
    // As the program does before it tracks: the film back and aspects the window gives.
    job.DescribeSequence(parser_.Options().pixel_aspect);
    if (focal_35mm > 0.0) {
      TrackingConfiguration configuration = job.GetConfiguration();
      configuration.focal_mode = FocalMode::kFixedAtPrior;
      configuration.focal_prior_35mm = focal_35mm;
      ok_ = ApplyConfiguration(configuration, job);
      if (!ok_) return;
    }
    StartBatchTracking(job);
    job.WaitForEnd();
  }
  bool ok() const { return ok_; }

  CommandlineParserCameraTracking parser_;
  BatchTracker job{nullptr};

 private:
  bool ok_ = false;
};

// What the free-motion run must end with: the pure-rotation solve, a free-motion path, one
// whose focal length its tracks fix too loosely to vouch for, the pure-rotation solve said
// not to fit the tracks, or that solve not vouched for since its tracks drift as a
// travelling camera's do.
enum class End { kRotationOnly, kFreeMotion, kFocalUndetermined, kNoFit, kTracksDrift };

struct Shot {
  const char* name;
  synthetic::Shot kind;
  uint32_t seed;
  double speed;
  End end;
  // Rotation-only: the largest error of the turn from the first to the last frame
  // (degrees), of the focal length (relative), and the largest difference of a camera's
  // rotation from the tripod run's (degrees).
  double turn_deg = 0.05, focal_rel = 0.005, tripod_deg = 0.01;
  // Free motion: the largest error of a camera's turn from the first (degrees) and of its
  // distance from the first, relative to the path's length.
  double path_turn_deg = 0.5, path_rel = 0.1;
  double travel = 0.0;  // a room pan's sideways travel over the shot (units)
  double nodal = 0.0;   // a room pan turning about a point this far behind the camera
  int width = 640, height = 360;
};

void PrintTo(const Shot& shot, std::ostream* os) {
  *os << shot.name;
}

class RotationOnlySolveTest : public ::testing::TestWithParam<Shot> {};

// Each shot in free motion (the defaults) against its truth; a rotation-only end against
// the tripod run of the same frames too.
TEST_P(RotationOnlySolveTest, FreeMotionRunAgainstTheTruth) {
  const Shot& shot = GetParam();
  synthetic::SequenceOptions options;
  options.shot = shot.kind;
  options.width = shot.width;
  options.height = shot.height;
  // The same field of view at every size (35.5 degrees across).
  options.focal = 1000.0 * shot.width / 640.0;
  options.frames = 40;
  options.seed = shot.seed;
  options.speed = shot.speed;
  options.travel_sideways = shot.travel;
  options.nodal_offset = shot.nodal;
  const synthetic::Sequence truth(options);
  const kxtest::TempDir dir;
  const std::string frames = WriteShot(dir, truth);
  kxtest::LogCapture log(2);

  BatchSolve free(frames, {});
  ASSERT_TRUE(free.ok());
  const BatchSummary summary = SummariseRun(free.job);
  ASSERT_EQ(summary.solved, options.frames) << log.text;
  const std::vector<std::string> warnings = SummaryWarnings(summary);
  auto says = [&warnings](const char* start, const char* words) {
    return std::any_of(warnings.begin(), warnings.end(), [&](const std::string& w) {
      return w.find(start) == 0 && w.find(words) != std::string::npos;
    });
  };
  const bool free_path = shot.end == End::kFreeMotion || shot.end == End::kFocalUndetermined;
  const bool rotation_only = !free_path;
  const bool vouched = shot.end == End::kFreeMotion || shot.end == End::kRotationOnly;
  EXPECT_EQ(summary.rotation_only, rotation_only);
  EXPECT_EQ(summary.verdict.verdict == SolveVerdict::kNoFit, shot.end == End::kNoFit);
  EXPECT_EQ(
      summary.verdict == Verdict({SolveVerdict::kUndetermined, PathDoubt::kFocalUndetermined}),
      shot.end == End::kFocalUndetermined);
  EXPECT_EQ(says("the exports hold a camera path, but the solve cannot vouch for it",
                 "%, more than the 1.5 % the solve vouches for"),
            shot.end == End::kFocalUndetermined);
  EXPECT_EQ(
      says("the result is rotation-only", "the exports hold the pure-rotation (tripod) solve"),
      shot.end == End::kRotationOnly);
  EXPECT_EQ(says("the camera moved, but no camera path was found that fits the tracks",
                 "the exports hold that solve"),
            shot.end == End::kNoFit);
  EXPECT_EQ(summary.verdict == Verdict({SolveVerdict::kUndetermined, PathDoubt::kTracksDrift}),
            shot.end == End::kTracksDrift);
  EXPECT_EQ(says("the exports hold a camera path, but the solve cannot vouch for it",
                 "drift alike along tracks that look in nearly one direction"),
            shot.end == End::kTracksDrift);
  // Every one of these shots moves enough to determine its camera: a quality figure where
  // the run vouches for its result.
  EXPECT_NE(summary.verdict.verdict, SolveVerdict::kHardlyMoved) << summary.track_motion;
  EXPECT_EQ(summary.CarriesQuality(), vouched);
  EXPECT_EQ(free.job.Contents().map_kind,
            rotation_only ? ProjectMapKind::kPureRotation : ProjectMapKind::kFreeMotion);
  // Without exports, the batch's exit code: a result the run cannot vouch for is no success.
  EXPECT_EQ(ExitCodeOf(free.job), vouched ? kExitOk : kExitPartial);

  const std::vector<SharedPtr<FeatureImage>>& images = free.job.GetImageList();
  ASSERT_EQ(int(images.size()), options.frames);
  const PerspectiveCamera& first = *images.front();
  const PerspectiveCamera& last = *images.back();
  const double true_turn = TurnDegrees(truth.GetCamera(options.frames - 1).R, truth.GetCamera(0).R);
  const double turn = TurnDegrees(RotationOf(last), RotationOf(first));
  const double true_focal = truth.GetCamera(0).K[0];
  double travel = 0.0, focal_error = 0.0;
  for (const SharedPtr<FeatureImage>& image : images) {
    const vm::Vector3 d = image->GetC() - first.GetC();
    travel = std::max(travel, std::sqrt(d.Dot(d)));
    focal_error = std::max(focal_error, std::abs(FocalPixels(*image) / true_focal - 1.0));
  }
  std::printf(
      "%s: %s, turn %.3f deg (true %.3f), focal %.2f %% off, travel %.3g, RMSE %.3f, tracks "
      "move %.1f px\n",
      shot.name,
      summary.verdict.verdict == SolveVerdict::kNoFit ? "no fit"
      : summary.rotation_only                         ? "rotation-only"
                                                      : "free motion",
      turn, true_turn, 100.0 * focal_error, travel, summary.rmse, summary.track_motion);
  if (shot.end == End::kNoFit) return;
  if (free_path) {
    // Free motion: the path as the truth has it, up to the scene's scale: each camera's turn
    // from the first and its distance from the first (against the whole path's).
    EXPECT_GT(travel, 0.0);
    EXPECT_NEAR(turn, true_turn, shot.path_turn_deg);
    EXPECT_LT(focal_error, 0.02);
    auto distance = [](const synthetic::Vec3& a, const synthetic::Vec3& b) {
      return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                       (a[2] - b[2]) * (a[2] - b[2]));
    };
    const synthetic::Camera& truth0 = truth.GetCamera(0);
    double true_travel = 0.0;
    for (int k = 0; k < options.frames; ++k) {
      true_travel = std::max(true_travel, distance(truth.GetCamera(k).C, truth0.C));
    }
    double turn_error = 0.0, path_error = 0.0;
    for (int k = 0; k < options.frames; ++k) {
      const synthetic::Camera& t = truth.GetCamera(k);
      const PerspectiveCamera& solved = *images[size_t(k)];
      turn_error =
          std::max(turn_error, std::abs(TurnDegrees(RotationOf(solved), RotationOf(first)) -
                                        TurnDegrees(t.R, truth0.R)));
      const vm::Vector3 d = solved.GetC() - first.GetC();
      path_error = std::max(path_error, std::abs(std::sqrt(d.Dot(d)) / travel -
                                                 distance(t.C, truth0.C) / true_travel));
    }
    std::printf("%s: turns %.3f deg off at most, path %.2f %% off\n", shot.name, turn_error,
                100.0 * path_error);
    EXPECT_LT(turn_error, shot.path_turn_deg);
    EXPECT_LT(path_error, shot.path_rel);
    return;
  }
  // One position, the true turn and focal length.
  EXPECT_LT(travel, 1e-9);
  EXPECT_NEAR(turn, true_turn, shot.turn_deg);
  EXPECT_LT(focal_error, shot.focal_rel);

  // The tripod run of the same frames: the same cameras but for what the per-frame stage's
  // outlier test kept (the fundamental matrix's in free motion, the homography's here).
  BatchSolve pan(frames, {"--est-method=pan"});
  ASSERT_TRUE(pan.ok());
  EXPECT_FALSE(SummariseRun(pan.job).rotation_only);
  const std::vector<SharedPtr<FeatureImage>>& tripod = pan.job.GetImageList();
  ASSERT_EQ(tripod.size(), images.size());
  double largest_turn = 0.0, largest_focal = 0.0;
  for (size_t k = 0; k < images.size(); ++k) {
    largest_turn =
        std::max(largest_turn, TurnDegrees(RotationOf(*images[k]), RotationOf(*tripod[k])));
    largest_focal =
        std::max(largest_focal, std::abs(FocalPixels(*images[k]) / FocalPixels(*tripod[k]) - 1.0));
  }
  std::printf("%s: against the tripod run %.4f deg, focal %.4f %%\n", shot.name, largest_turn,
              100.0 * largest_focal);
  EXPECT_LT(largest_turn, shot.tripod_deg);
  EXPECT_LT(largest_focal, 0.002 * shot.tripod_deg / 0.01);
}

// A shot of the given kind, seed and speed, as a row.
Shot Row(const char* name, synthetic::Shot kind, uint32_t seed, double speed, End end) {
  return Shot{name, kind, seed, speed, end};
}

// A pure pan at a size: the default's cameras are the tripod run's.
Shot Pan(const char* name, uint32_t seed, double speed, int width, int height) {
  Shot shot = Row(name, synthetic::Shot::kTripodPan, seed, speed, End::kRotationOnly);
  shot.width = width;
  shot.height = height;
  return shot;
}

// The pan's turns in the free-motion room, the centre travelling sideways.
Shot Travelling(const char* name, uint32_t seed, double travel, End end, double speed = 1.0) {
  Shot shot = Row(name, synthetic::Shot::kRoomPan, seed, speed, end);
  shot.travel = travel;
  // Before, such pans were exported at one position with the turn up to 8 degrees off.
  shot.path_turn_deg = 1.0;
  return shot;
}

// The pan's turns in the free-motion room about a point behind the camera.
Shot Nodal(const char* name, uint32_t seed, double offset, End end) {
  Shot shot = Row(name, synthetic::Shot::kRoomPan, seed, 1.0, end);
  shot.nodal = offset;
  return shot;
}

// The free-motion shot, a camera that travels and turns three to six degrees: its path is
// found, but its tracks fix the focal length only to about 2 % (it lies 0.7 and 1.8 % off),
// too loosely to vouch for a field of view within 3 %.
Shot Free(const char* name, double speed) {
  return Row(name, synthetic::Shot::kFreeMotion, 1, speed, End::kFocalUndetermined);
}

// Rotation-only rows whose truth is looser: the tripod run's own error.
Shot Loose(Shot shot, double turn_deg, double focal_rel) {
  shot.turn_deg = turn_deg;
  shot.focal_rel = focal_rel;
  return shot;
}

INSTANTIATE_TEST_SUITE_P(
    Shots, RotationOnlySolveTest,
    testing::Values(Pan("Pan7", 7, 1.0, 640, 360), Pan("Pan5Faster", 5, 1.25, 640, 360),
                    Pan("Pan11Slow", 11, 0.5, 640, 360),
                    // The pure-rotation refinement of the free-motion pass's tracks failed
                    // here and left the unrefined cameras.
                    Pan("Pan8", 8, 1.0, 640, 360),
                    // Fast pans: the free-motion pass keeps tracks a turn cannot explain
                    // (and may take a pair of frames 20 apart for a key-frame pair); the
                    // tripod run's own outlier test drops them.
                    Pan("Pan3Fast", 3, 2.0, 640, 360),
                    Loose(Pan("Pan1Fastest", 1, 3.0, 640, 360), 0.15, 0.005),
                    Loose(Pan("Small3", 3, 1.0, 320, 180), 0.6, 0.015),
                    Loose(Pan("Small3Fast", 3, 2.0, 320, 180), 0.6, 0.015),
                    // Full HD: its key-frame pairs were told apart at the tracker's deviation
                    // alone, not grown with the frame, and looked like parallax; the pan
                    // was solved as free motion, from one start, and not vouched for.
                    Pan("FullHd46", 46, 1.0, 1920, 1080),
                    // A centre that stays: rotation-only. One that travels, from 0.1 units
                    // (about the tracker's own error over a turn) to 2 units over the shot,
                    // or turns about a point behind the camera: no pair of frames the
                    // per-frame search tries passes, the turn leaves too much, and the
                    // search over the whole shot finds the free-motion path.
                    Loose(Travelling("RoomPan1", 1, 0.0, End::kRotationOnly), 0.1, 0.005),
                    // A tenth of a unit of travel leaves the refined turn within the limit
                    // but above what a pan leaves: the search starts, and the path found
                    // explains all the tracks clearly better than the turn.
                    Travelling("RoomPan1Travel0_1", 1, 0.1, End::kFreeMotion),
                    Travelling("RoomPan1Travel0_5", 1, 0.5, End::kFreeMotion),
                    Travelling("RoomPan1Travel1", 1, 1.0, End::kFreeMotion),
                    Travelling("RoomPan1Travel2", 1, 2.0, End::kFreeMotion),
                    Loose(Travelling("RoomPan2", 2, 0.0, End::kRotationOnly), 0.1, 0.005),
                    // Half that: no pair of frames has the parallax to start from, and the
                    // turn explains the tracks nearly as it does a pan's; but the errors it
                    // leaves drift alike along neighbouring tracks, as a travelling camera
                    // leaves them, so the run does not vouch for it.
                    Loose(Travelling("RoomPan2Travel0_05", 2, 0.05, End::kTracksDrift), 0.3, 0.01),
                    Travelling("RoomPan2Travel0_1", 2, 0.1, End::kFreeMotion),
                    Travelling("RoomPan2Travel0_5", 2, 0.5, End::kFreeMotion),
                    Travelling("RoomPan2Travel1", 2, 1.0, End::kFreeMotion),
                    Travelling("RoomPan2Travel2", 2, 2.0, End::kFreeMotion),
                    Nodal("RoomPan1Nodal1", 1, 1.0, End::kFreeMotion),
                    // Three times as fast, the tracks too short for any path that fits:
                    // the run says so.
                    Travelling("RoomPan1Travel1Fast", 1, 1.0, End::kNoFit, 3.0),
                    Free("FreeMotionSlow", 0.3), Free("FreeMotion", 1.0)),
    [](const testing::TestParamInfo<Shot>& info) { return std::string(info.param.name); });

// A pure pan with a focal length given 5 % longer than the true one: the free-motion run's
// rotation-only end and the tripod run keep it on every frame (a search would find the
// true one) and give the same cameras.
TEST(FocalGivenSolveTest, APanKeepsTheGivenFocalLengthOnBothRoads) {
  synthetic::SequenceOptions options = SmallShot(synthetic::Shot::kTripodPan, 1000.0, 40, 1.0);
  options.seed = 7;
  const synthetic::Sequence truth(options);
  const kxtest::TempDir dir;
  const std::string frames = WriteShot(dir, truth);
  kxtest::LogCapture log(2);

  const double given = 1.05 * options.focal;
  BatchSolve free(frames, {}, given * 36.0 / options.width);
  BatchSolve pan(frames, {"--est-method=pan"}, given * 36.0 / options.width);
  ASSERT_TRUE(free.ok() && pan.ok());
  const std::vector<SharedPtr<FeatureImage>>& images = free.job.GetImageList();
  const std::vector<SharedPtr<FeatureImage>>& tripod = pan.job.GetImageList();
  ASSERT_EQ(int(images.size()), options.frames);
  ASSERT_EQ(tripod.size(), images.size());
  for (BatchSolve* run : {&free, &pan}) {
    const BatchSummary summary = SummariseRun(run->job);
    EXPECT_EQ(summary.solved, options.frames) << log.text;
    EXPECT_TRUE(uic::FocalLengthGiven(run->job));
  }
  EXPECT_TRUE(SummariseRun(free.job).rotation_only);
  double largest_focal = 0.0, largest_turn = 0.0;
  for (size_t k = 0; k < images.size(); ++k) {
    for (const FeatureImage* image : {images[k].Get(), tripod[k].Get()}) {
      largest_focal = std::max(largest_focal, std::abs(FocalPixels(*image) / given - 1.0));
    }
    largest_turn =
        std::max(largest_turn, TurnDegrees(RotationOf(*images[k]), RotationOf(*tripod[k])));
  }
  EXPECT_LT(largest_focal, 1e-12);
  EXPECT_LT(largest_turn, 0.01);
}

// A tripod run (--est-method=pan) is judged as a free-motion run's rotation-only end: a turn
// that leaves more than the tracker's own error fits no camera path, and the run says so (no
// fit, no quality figure, exit kExitPartial) however far the camera travelled, from a room
// pan travelling one unit to the free-motion sample (some five units); a pure pan, the room's
// or the picture's, is vouched for as before. The camera of a travelling pan is never called
// still, whatever the turn leaves of its tracks.
TEST(TripodRunSolveTest, ATurnThatLeavesMoreThanTheTrackerIsNoFit) {
  const struct {
    const char* name;
    synthetic::Shot kind;
    double travel;  // sideways, over the shot (units)
    double speed;
    bool fits;
  } shots[] = {
      {"picture pan", synthetic::Shot::kTripodPan, 0.0, 1.0, true},
      {"room pan", synthetic::Shot::kRoomPan, 0.0, 1.0, true},
      {"room pan travelling 1 at speed 3", synthetic::Shot::kRoomPan, 1.0, 3.0, false},
      // Of travels 1 and 2 at speeds 1 and 3, the one whose tracks move least (some 100 px).
      {"room pan travelling 2", synthetic::Shot::kRoomPan, 2.0, 1.0, false},
      {"free motion", synthetic::Shot::kFreeMotion, 0.0, 1.0, false},
  };
  for (const auto& shot : shots) {
    SCOPED_TRACE(shot.name);
    synthetic::SequenceOptions options = SmallShot(shot.kind, 1000.0, 40, shot.speed);
    options.seed = 1;
    options.travel_sideways = shot.travel;
    const synthetic::Sequence truth(options);
    const kxtest::TempDir dir;
    const std::string frames = WriteShot(dir, truth);
    kxtest::LogCapture log(2);
    BatchSolve pan(frames, {"--est-method=pan"});
    ASSERT_TRUE(pan.ok());
    const BatchSummary summary = SummariseRun(pan.job);
    std::printf("tripod run, %s: %s, tracks move %.1f px, RMSE %.3f\n", shot.name,
                SolveVerdictName(summary.verdict.verdict), summary.track_motion, summary.rmse);
    ASSERT_TRUE(summary.HasResult()) << log.text;
    EXPECT_EQ(summary.solved, options.frames) << log.text;
    EXPECT_EQ(
        summary.verdict,
        Verdict({shot.fits ? SolveVerdict::kRotationOnly : SolveVerdict::kNoFit, PathDoubt::kNone}))
        << PathDoubtName(summary.verdict.doubt);
    const std::vector<std::string> warnings = SummaryWarnings(summary);
    const bool no_fit_said =
        std::any_of(warnings.begin(), warnings.end(), [](const std::string& w) {
          return w.find("the camera moved, but no camera path was found that fits the tracks") == 0;
        });
    EXPECT_EQ(no_fit_said, !shot.fits);
    for (const std::string& warning : warnings) {
      EXPECT_EQ(warning.find("hardly moved"), std::string::npos) << warning;
    }
    EXPECT_EQ(ExitCodeOf(pan.job), shot.fits ? kExitOk : kExitPartial);
  }
}

// Free-motion shots whose per-frame path is right: the other starts of the whole-shot search
// explain all the tracks a little worse (a mean error of 0.191 against 0.186 px), and one of
// them, its focal length 3.3 % off, took the path's place where the path was in doubt. The
// path kept has the field of view within 1 % of the truth, whatever its own focal spread
// leaves the verdict (its tracks fix the focal length to 1.8 and 2.0 %, beyond the 1.5 %
// the solve vouches for: those end undetermined, never with a path from a worse start).
TEST(FreeShotSolveTest, AStartThatExplainsTheTracksWorseNeverReplacesThePath) {
  const struct {
    const char* name;
    int frames;
    double focal;
    uint32_t seed;
  } shots[] = {
      {"30 frames at focal 500", 30, 500.0, 1},
      {"seed 21", 40, 1000.0, 21},
  };
  for (const auto& shot : shots) {
    SCOPED_TRACE(shot.name);
    synthetic::SequenceOptions options =
        SmallShot(synthetic::Shot::kFreeMotion, shot.focal, shot.frames, 1.0);
    options.seed = shot.seed;
    const synthetic::Sequence truth(options);
    const kxtest::TempDir dir;
    const std::string frames = WriteShot(dir, truth);
    kxtest::LogCapture log(2);
    BatchSolve free(frames, {});
    ASSERT_TRUE(free.ok());
    const BatchSummary summary = SummariseRun(free.job);
    ASSERT_EQ(summary.solved, options.frames) << log.text;
    EXPECT_FALSE(summary.rotation_only);
    double largest = 0.0;
    for (const SharedPtr<FeatureImage>& image : free.job.GetImageList()) {
      largest = std::max(largest, std::abs(FocalPixels(*image) / options.focal - 1.0));
    }
    std::printf("free shot, %s: %s (%s), focal length %.2f %% off\n", shot.name,
                SolveVerdictName(summary.verdict.verdict), PathDoubtName(summary.verdict.doubt),
                100.0 * largest);
    EXPECT_LT(largest, 0.01);
    const bool vouched = summary.verdict == Verdict({SolveVerdict::kFreeMotion, PathDoubt::kNone});
    EXPECT_TRUE(vouched || summary.verdict == Verdict({SolveVerdict::kUndetermined,
                                                       PathDoubt::kFocalUndetermined}))
        << SolveVerdictName(summary.verdict.verdict) << " " << PathDoubtName(summary.verdict.doubt);
  }
}

// A free-motion shot whose frames fix its focal length only loosely (to 3.75 % at 480 x 270):
// every start of the whole-shot search that stood leaves the focal length as open as the
// path did, and once the first three have, no further start is tried (more were, none
// fixing it better); the path ends undetermined, with its figure.
TEST(FreeShotSolveTest, StartsThatAllLeaveTheFocalLengthOpenEndTheSearch) {
  synthetic::SequenceOptions options = SmallShot(synthetic::Shot::kFreeMotion, 1000.0, 40, 1.0);
  options.width = 480;
  options.height = 270;
  options.seed = 1;
  const synthetic::Sequence truth(options);
  const kxtest::TempDir dir;
  const std::string frames = WriteShot(dir, truth);
  kxtest::LogCapture log(4);
  BatchSolve free(frames, {"--verbose=info"});
  ASSERT_TRUE(free.ok());
  size_t starts = 0;
  for (const std::string& line : log.lines) {
    if (line.find("FeatureMapMove: reconstructing from frames") != std::string::npos) ++starts;
  }
  EXPECT_EQ(starts, kSettledAttempts) << log.text;
  EXPECT_TRUE(log.Has("every start that stood leaves the focal length undetermined")) << log.text;
  const BatchSummary summary = SummariseRun(free.job);
  EXPECT_EQ(summary.solved, options.frames);
  EXPECT_EQ(summary.verdict.verdict, SolveVerdict::kUndetermined);
  EXPECT_EQ(summary.verdict.doubt, PathDoubt::kFocalUndetermined);
  ASSERT_TRUE(summary.verdict.measure);
  std::printf("free shot at 480 x 270: %zu starts, the focal length fixed to %.2f %%\n", starts,
              summary.verdict.measure->figure);
  EXPECT_GT(summary.verdict.measure->figure, summary.verdict.measure->limit);
  EXPECT_EQ(ExitCodeOf(free.job), kExitPartial);
}

// A room pan whose camera travels 0.3 units forward: no two frames have the parallax a
// free-motion solve needs, and the turn explains the tracks by zooming 1.5 %. The
// free-motion run takes the lens to keep one focal length, so it does not vouch for that
// turn (exit kExitPartial, the words why, the cameras exported all the same). A tripod run
// lets the lens zoom, but its turn is judged as the free-motion run's is otherwise: the
// errors it leaves drift alike as a travelling camera leaves them, and it does not vouch
// for that turn either.
TEST(ZoomOrTravelSolveTest, AForwardTravelIsNotVouchedForOnEitherRoad) {
  synthetic::SequenceOptions options = SmallShot(synthetic::Shot::kRoomPan, 1000.0, 40, 1.0);
  options.seed = 1;
  options.travel_forward = 0.3;
  const synthetic::Sequence truth(options);
  const kxtest::TempDir dir;
  const std::string frames = WriteShot(dir, truth);
  kxtest::LogCapture log(2);
  struct Road {
    const char* name;
    std::vector<const char*> arguments;
    Verdict verdict;
    int code;
  };
  const Road roads[] = {
      {"free motion", {}, {SolveVerdict::kUndetermined, PathDoubt::kZoomOrTravel}, kExitPartial},
      {"tripod",
       {"--est-method=pan"},
       {SolveVerdict::kUndetermined, PathDoubt::kTracksDrift},
       kExitPartial},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    BatchSolve run(frames, road.arguments);
    ASSERT_TRUE(run.ok());
    const BatchSummary summary = SummariseRun(run.job);
    const uic::PathZoom zoom = uic::MeasurePathZoom(run.job);
    std::printf("%s: %s, zoom %.2f %%, RMSE %.3f\n", road.name,
                SolveVerdictName(summary.verdict.verdict), zoom.percent, summary.rmse);
    EXPECT_EQ(summary.solved, options.frames) << log.text;
    EXPECT_TRUE(zoom.BeyondOneLens()) << zoom.percent << " " << zoom.most;
    EXPECT_EQ(summary.verdict, road.verdict) << PathDoubtName(summary.verdict.doubt);
    const std::vector<std::string> warnings = SummaryWarnings(summary);
    const bool said = std::any_of(warnings.begin(), warnings.end(), [](const std::string& w) {
      return w.find("the path is the camera's only if the camera stood and the lens zoomed") !=
             std::string::npos;
    });
    EXPECT_EQ(said, road.verdict.doubt == PathDoubt::kZoomOrTravel);
    EXPECT_EQ(ExitCodeOf(run.job), road.code);
  }
}

// A small free drift on 1920 x 1080 frames, the tracks moving 6 px over the shot: no two
// frames have parallax, and the turn leaves 0.155 px, less than a true pan leaves on such
// frames through a wide lens but more than it leaves at this field of view. The errors
// drift alike as a travelling camera leaves them, so neither road vouches for the turn;
// both once ended rotation-only at exit 0 with the field of view 9 % off.
TEST(FullHdDriftSolveTest, ASmallTravelOnLargeFramesIsNotVouchedForOnEitherRoad) {
  synthetic::SequenceOptions options = SmallShot(synthetic::Shot::kFreeMotion, 3000.0, 40, 0.008);
  options.width = 1920;
  options.height = 1080;
  options.seed = 2;
  const synthetic::Sequence truth(options);
  const kxtest::TempDir dir;
  const std::string frames = WriteShot(dir, truth);
  kxtest::LogCapture log(2);
  for (const std::vector<const char*>& arguments :
       {std::vector<const char*>{}, std::vector<const char*>{"--est-method=pan"}}) {
    const char* road = arguments.empty() ? "free motion" : "tripod";
    SCOPED_TRACE(road);
    BatchSolve run(frames, arguments);
    ASSERT_TRUE(run.ok());
    const BatchSummary summary = SummariseRun(run.job);
    std::printf("%s: %s (%s), RMSE %.3f, tracks move %.1f px\n", road,
                SolveVerdictName(summary.verdict.verdict), PathDoubtName(summary.verdict.doubt),
                summary.rmse, summary.track_motion);
    EXPECT_EQ(summary.solved, options.frames) << log.text;
    EXPECT_EQ(summary.verdict, Verdict({SolveVerdict::kUndetermined, PathDoubt::kTracksDrift}))
        << PathDoubtName(summary.verdict.doubt);
    EXPECT_EQ(ExitCodeOf(run.job), kExitPartial);
  }
}

// A camera that hardly moved: copies of one frame, and the free-motion sample at a
// fiftieth of its speed (0.1 units and a third of a degree over the shot). The summary
// gives no quality figure and says what the frames leave open; the path is not determined
// even where the focal length is given (and kept), so each ends with kExitPartial.
struct StillShot {
  const char* name;
  double speed;
  bool focal_given;
  bool tripod = false;  // --est-method=pan
};

void PrintTo(const StillShot& shot, std::ostream* os) {
  *os << shot.name;
}

class HardlyMovedSolveTest : public ::testing::TestWithParam<StillShot> {};

TEST_P(HardlyMovedSolveTest, SaysWhatTheFramesLeaveOpen) {
  const StillShot& shot = GetParam();
  const synthetic::SequenceOptions options =
      SmallShot(synthetic::Shot::kFreeMotion, 500.0, 30, shot.speed);
  const synthetic::Sequence truth(options);
  const kxtest::TempDir dir;
  const std::string frames = WriteShot(dir, truth);
  kxtest::LogCapture log(2);

  const double focal_35mm = options.focal * 36.0 / options.width;
  BatchSolve run(
      frames,
      shot.tripod ? std::vector<const char*>{"--est-method=pan"} : std::vector<const char*>{},
      shot.focal_given ? focal_35mm : -1.0);
  ASSERT_TRUE(run.ok());
  const BatchSummary summary = SummariseRun(run.job);
  ASSERT_TRUE(summary.HasResult()) << log.text;
  EXPECT_EQ(summary.solved, options.frames);
  EXPECT_NE(summary.rotation_only, shot.tripod);
  EXPECT_LT(summary.track_motion, uic::kHardlyMovedPixelsRotationOnly);
  // The path is left undetermined, and the focal length too unless it was given.
  EXPECT_EQ(summary.verdict,
            (Verdict{SolveVerdict::kHardlyMoved,
                     shot.focal_given ? PathDoubt::kNone : PathDoubt::kFocalUndetermined}));

  std::FILE* err = std::tmpfile();
  ASSERT_NE(err, nullptr);
  const int code = FinishBatchRun(run.job, err);
  std::rewind(err);
  std::string text;
  for (int c; (c = std::fgetc(err)) != EOF;) text += char(c);
  std::fclose(err);
  EXPECT_EQ(code, kExitPartial) << text;
  EXPECT_EQ(text.find('%'), std::string::npos) << text;
  EXPECT_NE(text.find(" px, no track quality figure\n"), std::string::npos) << text;
  EXPECT_NE(text.find("kalvex: warning: the camera hardly moved (its tracks move "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(shot.focal_given ? "the frames do not determine the camera's path; the "
                                         "focal length is the one given"
                                       : "the frames determine neither the focal length nor "
                                         "the camera's path"),
            std::string::npos)
      << text;

  // The focal length given is the one the cameras hold.
  double focal_error = 0.0;
  for (const SharedPtr<FeatureImage>& image : run.job.GetImageList()) {
    focal_error = std::max(focal_error, std::abs(FocalPixels(*image) / options.focal - 1.0));
  }
  std::printf("%s: tracks move %.2f px, focal %.2f %% off, RMSE %.3f\n", shot.name,
              summary.track_motion, 100.0 * focal_error, summary.rmse);
  // Kept on every frame, to the rounding of the focal length's conversions here.
  if (shot.focal_given) {
    EXPECT_LT(focal_error, 1e-12);
  }
}

INSTANTIATE_TEST_SUITE_P(Shots, HardlyMovedSolveTest,
                         testing::Values(StillShot{"Copies", 0.0, false},
                                         StillShot{"Drift", 0.02, false},
                                         StillShot{"CopiesFocalGiven", 0.0, true},
                                         StillShot{"DriftFocalGiven", 0.02, true},
                                         StillShot{"DriftTripod", 0.02, false, true},
                                         StillShot{"DriftTripodFocalGiven", 0.02, true, true}),
                         [](const testing::TestParamInfo<StillShot>& info) {
                           return std::string(info.param.name);
                         });

// Sensor noise breaks a pan's tracks into many short fragments, each moving only the
// camera's step of a frame or two: the pan is still a pan (its turn found, no word that the
// camera hardly moved, exit 0), and copies of one frame under the same noise still a camera
// that stayed.
TEST(NoisyFramesSolveTest, APanIsNotCalledStillAndCopiesAre) {
  struct Case {
    const char* name;
    double speed;
  };
  for (const Case c : {Case{"a slow pan", 0.1}, Case{"copies", 0.0}}) {
    SCOPED_TRACE(c.name);
    const synthetic::SequenceOptions options =
        SmallShot(synthetic::Shot::kTripodPan, 1000.0, 40, c.speed);
    const synthetic::Sequence truth(options);
    const kxtest::TempDir dir;
    const std::string frames = WriteShot(dir, truth, 8.0);
    kxtest::LogCapture log(2);
    BatchSolve run(frames, {});
    ASSERT_TRUE(run.ok());
    const BatchSummary summary = SummariseRun(run.job);
    ASSERT_TRUE(summary.HasResult()) << log.text;
    const bool still = c.speed == 0.0;
    std::printf("%s: %s, tracks move %.1f px\n", c.name, SolveVerdictName(summary.verdict.verdict),
                summary.track_motion);
    EXPECT_EQ(summary.verdict.verdict == SolveVerdict::kHardlyMoved, still) << summary.track_motion;
    EXPECT_EQ(ExitCodeOf(run.job), still ? kExitPartial : kExitOk);
    if (still) continue;
    const std::vector<SharedPtr<FeatureImage>>& images = run.job.GetImageList();
    ASSERT_EQ(int(images.size()), options.frames);
    const double true_turn =
        TurnDegrees(truth.GetCamera(options.frames - 1).R, truth.GetCamera(0).R);
    EXPECT_NEAR(TurnDegrees(RotationOf(*images.back()), RotationOf(*images.front())), true_turn,
                0.05);
  }
}

}  // namespace
