/*
 * Checks that a configuration arrives where the engine reads it. The tests are tables: each case
 * changes a configuration through a small function, applies it to a fresh job, and inspects the
 * pool's slots and the free-motion map's blocks. They cover the path of the single fields, the
 * defaults, the cameras at the start of a new solve, and the refusal of bad values. Small image
 * files on disk give the camera test real frames to work on.
 */
#include "tracking/job/tracking_configuration.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "image/packed_string_list.h"
#include "optimise/camera_estimator_ptrz.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "tracking/job/camera_tracking_manager.h"
#include "tracking/maps/feature_map_move.h"

namespace {

// Null when the slot holds another class; the tests dereference it at once, so a wrong component
// ends the run instead of failing an expectation.
template <class T, class Slot>
T* As(const SharedPtr<Slot>& slot) {
  return dynamic_cast<T*>(slot.Get());
}

// Dereferences without a check, so the job must have its free-motion map, as a newly built one
// does in these tests.
FeatureMapMove& Move(CameraTrackingManager& job) {
  return *job.GetFreeMotionMap();
}

// Five small frames for the job.
void SetFrames(CameraTrackingManager& job, const kxtest::TempDir& dir) {
  auto list = PackedStringListPtr::Make();
  for (int k = 0; k < 5; ++k) {
    const std::string path = dir.File("img" + std::to_string(k) + ".pgm");
    // A binary PGM: the header gives 16 x 12 pixels with a maximum of 255, followed by 192 bytes
    // of one grey value, which is the frame's number.
    std::ofstream(path, std::ios::binary) << "P5\n16 12\n255\n" << std::string(16 * 12, char(k));
    list->Append(path.c_str(), k);
  }
  // A fatal failure in a helper leaves the helper and not the test that called it.
  ASSERT_EQ(job.SetImageFileList(list), 0);
}

const OpticalFlowParameter& Flow(const SharedPtr<FeatureCorrelator>& slot) {
  return As<FeatureCorrelatorOpticalFlow>(slot)->GetParameter();
}

// Every field of the configuration: set it, apply, and read what the engine holds.
TEST(TrackingConfigurationTest, EveryFieldReachesTheComponentItConfigures) {
  using PTRZ = CameraEstimatorPTRZ<OptimizerLM_PTRZ>;
  using RT = CameraEstimatorRT<OptimizerLM_RT>;
  // A case pairs a change with a predicate that must be false under the defaults and true once the
  // change is applied.
  struct Case {
    const char* field;
    std::function<void(TrackingConfiguration&)> set;
    std::function<bool(CameraTrackingManager&)> reached;
  };
  const Case cases[] = {
      {"motion", [](auto& c) { c.motion = MotionModel::kPureRotation; },
       [](auto& j) {
         // One field with three effects: the map's motion flag, the automatic sample calculator
         // and the guided matching that goes with it.
         return Move(j).m_free_move == 0 &&
                j.m_sample_calculator == j.m_sample_calculator_hmatrix &&
                Move(j).GetGuidedMatcher() == j.m_guided_matching_hmatrix;
       }},
      {"focal_mode", [](auto& c) { c.focal_mode = FocalMode::kFixedAtPrior; },
       [](auto& j) { return Move(j).GetParameter().m_estimate_focal == 0; }},
      {"focal_prior_35mm", [](auto& c) { c.focal_prior_35mm = 28.0; },
       [](auto& j) {
         // The prior has to arrive twice, in the map's own block and in its key-frame selection.
         return Move(j).GetParameter().m_prior_focal_35mm == 28.0 &&
                Move(j).GetKeyFrameSelect().GetParameter().m_focal_prior == 28.0;
       }},
      {"detector", [](auto& c) { c.detector = CornerDetectorChoice::kFoerstner; },
       [](auto& j) { return j.m_detector == j.m_foerstner; }},
      {"correlator", [](auto& c) { c.correlator = CorrelatorChoice::kBlockMatching; },
       [](auto& j) { return Move(j).GetCorrelatorTemplate() == j.m_correlator_hbm; }},
      {"sample_calculator",
       [](auto& c) { c.sample_calculator = SampleCalculatorChoice::kTranslation; },
       [](auto& j) {
         // The sampler must hold the new calculator itself, not just the pool's slot, and the
         // matcher of the default F-matrix choice must be gone.
         return As<RandSampling>(j.m_rand_sampling)->GetSampleCalculator() ==
                    j.m_sample_calculator_tknownrk &&
                !Move(j).GetGuidedMatcher();
       }},
      {"outlier_detector",
       [](auto& c) { c.outlier_detector = OutlierDetectorChoice::kKnownCamera; },
       [](auto& j) { return Move(j).GetOutlierDetector() == j.m_outlier_detector_known_cam; }},
      {"harris", [](auto& c) { c.harris.corner_count_max = 321; },
       [](auto& j) { return As<Harris>(j.m_harris)->GetParameter().corner_count_max == 321u; }},
      {"synthetic", [](auto& c) { c.synthetic.m_nf = 77; },
       [](auto& j) {
         return As<FeatureCorrelatorSyn>(j.m_correlator_syn)->GetParameter().m_nf == 77u;
       }},
      {"optical_flow", [](auto& c) { c.optical_flow.m_consistency_check = 1; },
       [](auto& j) {
         // One block feeds both correlators, the selected one and the block matcher.
         return Flow(j.m_correlator_optical_flow).m_consistency_check == 1 &&
                Flow(j.m_correlator_hbm).m_consistency_check == 1;
       }},
      {"sampling", [](auto& c) { c.sampling.m_max_searchs = 123; },
       [](auto& j) {
         return As<RandSampling>(j.m_rand_sampling)->GetParameter().m_max_searchs == 123;
       }},
      {"ptrz", [](auto& c) { c.ptrz.m_max_steps = 9; },
       [](auto& j) {
         return As<SampleCalculatorPTRZ>(j.m_sample_calculator_ptrz)->GetParameter().m_max_steps ==
                9;
       }},
      {"estimator", [](auto& c) { c.estimator.max_iterations = 7; },
       [](auto& j) {
         // Both estimators are read, since each is set by a separate call.
         return As<PTRZ>(j.m_camera_estimator_ptrz)->m_optimizer.m_nMaxIterations == 7 &&
                As<RT>(j.m_camera_estimator_rt)->m_optimizer.m_nMaxIterations == 7;
       }},
      {"sphere", [](auto& c) { c.sphere.m_ba_max_iterations = 11; },
       [](auto& j) { return Move(j).GetSphereParameter().m_ba_max_iterations == 11; }},
      {"free_motion", [](auto& c) { c.free_motion.m_ba_max_iter = 40; },
       [](auto& j) { return Move(j).GetParameter().m_ba_max_iter == 40; }},
      {"free_motion key frames",
       [](auto& c) {
         // The method and the pair are set together: the manual method is refused unless 0 <=
         // first < second, and 3 and 9 satisfy that.
         c.free_motion.m_keyframe_parameter.m_method = KeyFrameSelect::eManual;
         c.free_motion.m_keyframe_parameter.m_first_keyframe = 3;
         c.free_motion.m_keyframe_parameter.m_second_keyframe = 9;
       },
       [](auto& j) {
         const KeyFrameSelect::Parameter& k = Move(j).GetKeyFrameSelect().GetParameter();
         return k.m_method == 0 && k.m_first_keyframe == 3 && k.m_second_keyframe == 9;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    // A fresh job per case, so no change carries over into the next.
    CameraTrackingManager job;
    TrackingConfiguration configuration;
    ASSERT_TRUE(ApplyConfiguration(configuration, job));
    EXPECT_FALSE(c.reached(job));  // the defaults do not pass for the change
    c.set(configuration);
    // The second apply runs on a job that is already configured, which also shows that a change
    // replaces the earlier state.
    ASSERT_TRUE(ApplyConfiguration(configuration, job));
    EXPECT_TRUE(c.reached(job));
  }
}

TEST(TrackingConfigurationTest, DefaultsSolveFreeMotionWithTheOpticalFlowTracker) {
  CameraTrackingManager job;
  // Two threads are the fewest for which a shared buffer is made, so this has to be set before
  // applying.
  job.m_num_threads = 2;
  ASSERT_TRUE(ApplyConfiguration(TrackingConfiguration(), job));
  FeatureMapMove& move = Move(job);
  EXPECT_EQ(job.m_detector, job.m_harris);
  EXPECT_EQ(job.m_correlator, job.m_correlator_optical_flow);
  EXPECT_EQ(job.m_outlier_detector, job.m_rand_sampling);
  // kByMotion with free motion resolves to the F-matrix calculator, and the sampler has to hold
  // it.
  EXPECT_EQ(As<RandSampling>(job.m_rand_sampling)->GetSampleCalculator(),
            job.m_sample_calculator_fmatrix);
  EXPECT_EQ(move.m_free_move, 1);
  EXPECT_EQ(move.GetCorrelatorTemplate(), job.m_correlator_optical_flow);
  EXPECT_EQ(move.GetOutlierDetector(), job.m_rand_sampling);
  EXPECT_EQ(move.GetGuidedMatcher(), job.m_guided_matching_fmatrix);
  EXPECT_EQ(move.GetCameraEstimator(), job.m_camera_estimator_ptrz);
  EXPECT_EQ(move.GetParameter().m_estimate_focal, 1);
  EXPECT_EQ(Flow(job.m_correlator_optical_flow).m_consistency_check, 3);
  // The optical-flow correlator's jobs share one buffer of three entries per thread; a
  // second apply keeps it.
  ASSERT_TRUE(job.m_shared_work_buffer);
  // 3 entries * 2 threads = 6.
  EXPECT_EQ(job.m_shared_work_buffer->capacity, 6);
  // The raw address is kept to show that the second apply reuses the buffer object and does not
  // build an equal one.
  const SharedWorkBuffer* buffer = job.m_shared_work_buffer.Get();
  ASSERT_TRUE(ApplyConfiguration(TrackingConfiguration(), job));
  EXPECT_EQ(job.m_shared_work_buffer.Get(), buffer);
  EXPECT_EQ(job.m_correlator_optical_flow->GetSharedBuffer(), job.m_shared_work_buffer);
}

TEST(TrackingConfigurationTest, NewSolveStartsTheCamerasAtTheModesFocalLength) {
  struct Case {
    FocalMode mode;
    MotionModel motion;
    // A negative value means that the initial camera's focal length is not checked; the frames are
    // still compared with it.
    double focal35;  // expected on every frame; 0: the derived initial camera's
    int estimate_focal;
    // The pure-rotation solve (a tripod run, a free-motion run's rotation-only end) keeps
    // the focal length on every frame rather than searching it and letting it zoom.
    bool rotation_keeps_focal = false;
  };
  // The prior is 24 mm in all cases, so a row that expects something else shows that its mode
  // ignores the prior at the start. With pure rotation, kPerFrameFromPrior is such a row.
  const Case cases[] = {
      {FocalMode::kOneForSequence, MotionModel::kFreeMotion, 0.0, 1},
      {FocalMode::kPerFrame, MotionModel::kFreeMotion, 0.0, 2},
      {FocalMode::kPerFrameFromPrior, MotionModel::kFreeMotion, 24.0, 2},
      {FocalMode::kFixedAtPrior, MotionModel::kFreeMotion, 24.0, 0, true},
      // Pure rotation takes the new cameras as they come, unless the focal length is fixed.
      {FocalMode::kOneForSequence, MotionModel::kPureRotation, -1.0, 1},
      {FocalMode::kPerFrameFromPrior, MotionModel::kPureRotation, -1.0, 2},
      {FocalMode::kFixedAtPrior, MotionModel::kPureRotation, 24.0, 0, true},
  };
  for (const Case& c : cases) {
    // Mode and motion as two digits: 31 is kFixedAtPrior with pure rotation.
    SCOPED_TRACE(int(c.mode) * 10 + int(c.motion));
    CameraTrackingManager job;
    kxtest::TempDir dir;
    SetFrames(job, dir);
    TrackingConfiguration configuration;
    configuration.focal_mode = c.mode;
    configuration.motion = c.motion;
    configuration.focal_prior_35mm = 24.0;
    // A kept start leaves the cameras alone.
    job.GetFImage(2)->SetFocalLength35mmEquivalent(70.0);
    // 70 mm matches neither the prior nor the derived 50 mm, so a camera that was touched would
    // show.
    ASSERT_TRUE(ApplyConfiguration(configuration, job, CameraStart::kKeep));
    EXPECT_NEAR(job.GetFImage(2)->GetFocalLength35mmEquivalent(), 70.0, 1e-9);

    ASSERT_TRUE(ApplyConfiguration(configuration, job, CameraStart::kNewSolve));
    EXPECT_EQ(Move(job).GetParameter().m_estimate_focal, c.estimate_focal);
    // The default sphere block has both flags set, so they read true unless the fixed mode cleared
    // them.
    EXPECT_EQ(Move(job).GetSphereParameter().m_estimate_focal, !c.rotation_keeps_focal);
    EXPECT_EQ(Move(job).GetSphereParameter().m_estimate_zoom, !c.rotation_keeps_focal);
    const double init = job.GetInitCamera()->GetFocalLength35mmEquivalent();
    if (c.focal35 >= 0.0) {
      // 0: SetInitFocalLength's default.
      EXPECT_NEAR(init, c.focal35 > 0.0 ? c.focal35 : 50.0, 1e-9);
    }
    // Frame 2 was moved to 70 mm above, so this also proves that a new solve overwrites earlier
    // cameras.
    for (unsigned i = 0; i < 5; ++i) {
      EXPECT_NEAR(job.GetFImage(i)->GetFocalLength35mmEquivalent(), init, 1e-9) << i;
    }
  }
}

TEST(TrackingConfigurationTest, AnInvalidConfigurationNamesItsFieldAndChangesNothing) {
  // The field is matched with its colon, which keeps the key-frame pair's message apart from the
  // one for m_method, whose name starts the same way.
  struct Case {
    std::function<void(TrackingConfiguration&)> spoil;
    const char* field;
  };
  // Values just past the last enumerator, far past it and below the first. The casts are well
  // defined, because a scoped enum has int as its underlying type.
  const Case cases[] = {
      {[](auto& c) { c.motion = MotionModel(2); }, "motion:"},
      {[](auto& c) { c.focal_mode = FocalMode(-1); }, "focal_mode:"},
      {[](auto& c) { c.detector = CornerDetectorChoice(5); }, "detector:"},
      {[](auto& c) { c.correlator = CorrelatorChoice(3); }, "correlator:"},
      {[](auto& c) { c.sample_calculator = SampleCalculatorChoice(9); }, "sample_calculator:"},
      {[](auto& c) { c.outlier_detector = OutlierDetectorChoice(2); }, "outlier_detector:"},
      {[](auto& c) { c.optical_flow.m_consistency_check = 4; },
       "optical_flow.m_consistency_check:"},
      {[](auto& c) { c.free_motion.m_keyframe_parameter.m_method = 6; },
       "free_motion.m_keyframe_parameter.m_method:"},
      {[](auto& c) {
         // Equal frames are the edge of the rule, since the second must be greater than the first.
         c.free_motion.m_keyframe_parameter.m_method = KeyFrameSelect::eManual;
         c.free_motion.m_keyframe_parameter.m_first_keyframe = 4;
         c.free_motion.m_keyframe_parameter.m_second_keyframe = 4;
       },
       "free_motion.m_keyframe_parameter:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    TrackingConfiguration configuration;
    configuration.correlator = CorrelatorChoice::kSynthetic;  // the change a refusal must keep out
    // Confirms that the configuration is valid before it is spoilt, so the refusal comes from the
    // one changed field.
    EXPECT_EQ(CheckConfiguration(configuration), "");
    c.spoil(configuration);
    // rfind with position 0 can match at the start alone, so 0 means that the message begins with
    // the field.
    EXPECT_EQ(CheckConfiguration(configuration).rfind(c.field, 0), 0u)
        << CheckConfiguration(configuration);

    CameraTrackingManager job;
    // Created before the call, to catch the level-2 message.
    kxtest::LogCapture log(2);
    EXPECT_FALSE(ApplyConfiguration(configuration, job));
    EXPECT_TRUE(log.Has(c.field));
    // A new job starts with the optical-flow correlator, so finding kSynthetic's component here
    // would mean that part of the refused configuration got through.
    EXPECT_EQ(job.m_correlator, job.m_correlator_optical_flow);
    // A new job has no outlier detector until a configuration is applied, so an empty slot shows
    // that the components were not chosen.
    EXPECT_FALSE(job.m_outlier_detector);
  }
}

}  // namespace
