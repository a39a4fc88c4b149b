#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMessageBox>
#include <QThread>
#include <QTimer>
#include <QTranslator>
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/batch_run.h"
#include "app/commandline_parser_camera_tracking.h"
#include "app/finished_job_for_test.h"
#include "app/qt/frame_hold_for_test.h"
#include "app/qt/q_ctracker.h"
#include "app/qt/q_extras.h"
#include "app/qt/q_kalvex_main_window.h"
#include "app/qt/q_timebar.h"
#include "app/qt/q_timeline.h"
#include "app/qt/real_run_for_test.h"
#include "foundation/runtime/notify.h"
#include "interaction/controller.h"
#include "interaction/failed_run_reason.h"
#include "interaction/shot_determination.h"
#include "interaction/tracker_job_for_test.h"
#include "scene/display_settings.h"
#include "testing/synthetic_sequence.h"
#include "testing/temp_dir.h"
#include "tracking/maps/feature_map_move.h"
#include "tracking/storage/project_job_for_test.h"

namespace {

using kxtest::RenderPgmShot;
using kxtest::TextExportRows;
using kxtest::WaitForTrackerEnd;

// A tracker whose run never gets a thread: it stays "running" until stopped, so the
// window's side of a run can be driven by hand.
class IdleTracker : public qCTracker {
 protected:
  bool CreateTrackingThread() override { return true; }
};

// A map whose measured error is the given RMSE.
class RmseMap : public kxtest::ProjectMapForTest {
 public:
  explicit RmseMap(double rmse) { m_rmse = rmse; }
};

// Keeps the log lines at debug level while it lives.
class LogCapture : public NotifyOutputFunction {
 public:
  LogCapture() : level_(NotifyContext::GetNotifyLevel()) {
    NotifyContext::SetOutputFunction(this);
    NotifyContext::SetNotifyLevel(5);
  }
  ~LogCapture() override {
    NotifyContext::SetNotifyLevel(level_);
    NotifyContext::SetOutputFunction(&NotifyContext::Instance());
  }
  void Output(const SharedPtr<NotifyMessage>& message) override { text += message->text; }
  bool Has(const char* part) const { return text.find(part) != std::string::npos; }

  std::string text;

 private:
  int level_;
};

class TrackingRunTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { qExtras::writeAutoCheckForUpdates(false); }

  TrackingRunTest() {
    tracker = new IdleTracker;
    controller->SetCTracker(tracker);
    window.connectTrackerSignals();
  }
  ~TrackingRunTest() override {
    if (tracker->IsTracking()) tracker->StopTracking();
  }

  qKalvexMainWindow window;
  uic::Controller* controller = uic::Controller::Instance();
  IdleTracker* tracker;
};

TEST(TrackingRunText, RemainingTimeFollowsTheRateSoFar) {
  struct Case {
    int percent;
    qint64 elapsed_ms;
    const char* text;
  };
  const Case cases[] = {
      {25, 10000, "Time remaining: 00:00:30 (Total: 00:00:40)"},
      {0, 5000, "N/A"},
      {100, 7200000, "Time remaining: 00:00:00 (Total: 02:00:00)"},
      // A run of 100 hours shows its hours of the day: 99 h remaining read 03.
      {1, 3600000, "Time remaining: 03:00:00 (Total: 04:00:00)"},
      // Under a second left is not none: only the end reads 00:00:00.
      {99, 30000, "Time remaining: 00:00:01 (Total: 00:00:30)"},
      {99, 50, "Time remaining: 00:00:01 (Total: 00:00:00)"},
      {60, 1500, "Time remaining: 00:00:01 (Total: 00:00:02)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qKalvexMainWindow::remainingTimeText(c.percent, c.elapsed_ms).toStdString(), c.text)
        << c.percent << "% after " << c.elapsed_ms << " ms";
  }
}

TEST(TrackingRunText, QualityIsTheRoundedPercentage) {
  EXPECT_EQ(qKalvexMainWindow::qualityPercent(0.5), 50);  // RMSE 1 pixel
  EXPECT_EQ(qKalvexMainWindow::qualityPercent(0.6667), 67);
  EXPECT_EQ(qKalvexMainWindow::qualityPercent(0.0001), 0);  // no result
}

// Why a run solved nothing is the batch's judgement (uic::ExplainFailedRun) in the window's
// words: no feature, too few found, found but not followed, or followed but no camera path;
// each says what to do, and only frames short of detail are called plain, dark or blurred.
TEST(TrackingRunText, AFailureSaysWhyFromWhatWasTracked) {
  struct Case {
    int with_features, most_features, most_followed;
    const char* why;
    const char* what;
  };
  const Case cases[] = {
      {0, 0, 0, "No feature point was found in the frames.", "raise \"Max.\", \"Density\""},
      {12, 19, 19, "(at most 19 in a frame, 20 needed)", "place feature points by hand"},
      {12, 900, 4,
       "Feature points were found (up to 900 in a frame), but too few could be "
       "followed from frame to frame to solve a camera path (at most 4 in a frame, 20 needed).",
       "remove the noise or flicker"},
      {12, 40, 20, "Feature points were followed from frame to frame (up to 20 in a frame)",
       "choose \"Pure Rotation\" under Camera Motion"},
  };
  for (const Case& c : cases) {
    uic::RunFeatureCounts counts;
    counts.frames = 12;
    counts.frames_with_features = c.with_features;
    counts.most_features = c.most_features;
    counts.most_followed = c.most_followed;
    const std::string said = qKalvexMainWindow::failedRunReason(counts).toStdString();
    EXPECT_NE(said.find(c.why), std::string::npos) << said;
    EXPECT_NE(said.find("What you can do: "), std::string::npos) << said;
    EXPECT_NE(said.find(c.what), std::string::npos) << said;
    const uic::FailedRunReason::Kind kind = uic::ExplainFailedRun(counts)->kind;
    EXPECT_EQ(
        said.find("too plain") != std::string::npos,
        kind == uic::FailedRunReason::kNoFeatures || kind == uic::FailedRunReason::kFewFeatures)
        << said;
  }
  EXPECT_EQ(qKalvexMainWindow::failedRunReason(uic::RunFeatureCounts()), QString());
}

// The warnings that carry a figure or frames: in English the box holds the batch's
// sentences word for word; in German each is German, with its figure (decimal comma) and
// frames in place, and no English sentence is left.
TEST(TrackingRunText, WarningsWithFiguresAndFramesSpeakTheUsersLanguage) {
  // A shot solved from frame `first` on; the frames before hold an earlier reconstruction's
  // cameras.
  const auto shot = [](int frames, int first, double rmse, double motion) {
    BatchSummary summary;
    summary.frames = frames;
    summary.points = 60;
    summary.rmse = rmse;
    summary.track_motion = motion;
    for (int frame = 0; frame < frames; ++frame) {
      (frame < first ? summary.unsolved : summary.solved_numbers).push_back(frame);
    }
    summary.solved = frames - first;
    summary.other_reconstruction = first;
    return summary;
  };
  struct Case {
    const char* what;
    BatchSummary summary;
    std::vector<std::string> german;
  };
  BatchSummary no_fit = shot(40, 0, 1.5468, 85.0);
  no_fit.rotation_only = true;
  no_fit.verdict = {SolveVerdict::kNoFit};
  BatchSummary no_fit_split = shot(40, 25, 0.6694, 85.0);
  no_fit_split.rotation_only = true;
  no_fit_split.verdict = {SolveVerdict::kNoFit};
  BatchSummary still = shot(30, 0, 0.0004, 2.27);
  still.rotation_only = true;
  still.hardly_moved_limit = 6.0;
  still.verdict = {SolveVerdict::kHardlyMoved, PathDoubt::kFocalUndetermined};
  BatchSummary still_focal = shot(30, 0, 0.08, 0.44);
  still_focal.hardly_moved_limit = 1.0;
  still_focal.verdict = {SolveVerdict::kHardlyMoved};
  BatchSummary broken = shot(40, 14, 0.21, 85.0);
  broken.verdict = {SolveVerdict::kSplit};
  broken.breaks = {{13, 13, {TrackBreakKind::kTooFewLinks, 13, 13, 3, 7}}};
  BatchSummary split = shot(40, 25, 0.033, 120.0);
  split.rotation_only = true;
  split.verdict = {SolveVerdict::kSplit};
  BatchSummary split_one = shot(40, 39, 0.02, 120.0);
  split_one.rotation_only = true;
  split_one.verdict = {SolveVerdict::kSplit};
  BatchSummary doubted = shot(40, 0, 0.3126, 85.0);
  doubted.verdict = {SolveVerdict::kUndetermined, PathDoubt::kRmseBeyondLimit};
  const Case cases[] = {
      {"no fit",
       no_fit,
       {" (RMSE 1,547 Pixel)", "die Kamera hat sich bewegt, aber es wurde kein Kamerapfad",
        "ergibt einen RMSE von 1,547 Pixel, mehr als bei einer Kamera, die sich nur dreht"}},
      {"no fit, split",
       no_fit_split,
       {"Spuren der Bilder 25-39 passt", "ergibt dort einen RMSE von 0,669 Pixel",
        "das Ergebnis ist geteilt: 25 dieser Bilder"}},
      {"undetermined",
       doubted,
       {"die Lösung kann nicht für ihn einstehen: sie ergibt einen RMSE von 0,313 Pixel"}},
      {"hardly moved",
       still,
       {"um 2,3 Pixel, weniger als die 6,0 Pixel, die eine Lösung ihrer Art braucht",
        "die Bilder bestimmen weder die Brennweite", "das Ergebnis ist eine reine Rotation"}},
      {"hardly moved, focal length given",
       still_focal,
       {"um 0,4 Pixel, weniger als die 1,0 Pixel",
        "die Bilder bestimmen den Kamerapfad nicht; "
        "die Brennweite ist die vorgegebene"}},
      {"tracks broke off",
       broken,
       {"Bilder 0-13 gehören nicht zum berechneten Kamerapfad",
        "die Spuren rissen bei Bild 13 ab: nur 3 der 13 Merkmale, die aus dem Bild davor in es "
        "verfolgt wurden, werden in ihm gefunden, weniger als die 7, die ein Bild braucht"}},
      {"split",
       split,
       {"Bilder 25-39 sind eine reine Rotation", "Bilder 0-24 gehören nicht zum berechneten",
        "das Ergebnis ist geteilt: 25 dieser Bilder"}},
      {"split, one frame", split_one, {"Bild 39 ist eine reine Rotation: es hatte zu wenig"}},
  };
  QTranslator german;
  ASSERT_TRUE(german.load(QStringLiteral(KALVEX_GERMAN_CATALOG)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> warnings = SummaryWarnings(c.summary);
    const std::string english = qKalvexMainWindow::runResultText(c.summary, false).toStdString();
    // No quality figure under a verdict that is no solve the frames determine.
    EXPECT_EQ(english.find("without a quality figure") != std::string::npos,
              !c.summary.CarriesQuality())
        << english;
    for (const std::string& warning : warnings) {
      EXPECT_NE((english + "\n\n").find("\n\n" + warning + "\n\n"), std::string::npos)
          << warning << "\nin\n"
          << english;
    }
    QCoreApplication::installTranslator(&german);
    const std::string translated = qKalvexMainWindow::runResultText(c.summary, false).toStdString();
    QCoreApplication::removeTranslator(&german);
    for (const std::string& warning : warnings) {
      EXPECT_EQ(translated.find(warning), std::string::npos) << warning << "\nin\n" << translated;
    }
    for (const std::string& words : c.german) {
      EXPECT_NE(translated.find(words), std::string::npos) << words << "\nin\n" << translated;
    }
  }
}

TEST(QualityBar, EveryFrameOfTheRangeHasAColumnInside) {
  // 1001 frames: step 6, so frames 0, 6, ..., 996 give 167 columns; the last one too.
  std::vector<int> asked;
  const QImage bar = qKalvexMainWindow::drawQualityBar(0, 1000, 1.0, [&](int frame) {
    asked.push_back(frame);
    return 0.25;  // 0.5 pixels: half height, half red
  });
  ASSERT_EQ(bar.width(), 167);
  ASSERT_EQ(bar.height(), 32);
  ASSERT_EQ(asked.size(), 167u);
  EXPECT_EQ(asked.back(), 996);
  for (int x = 0; x < bar.width(); ++x) {
    ASSERT_EQ(bar.pixel(x, 31), qRgb(127, 128, 0)) << x;
    ASSERT_EQ(bar.pixel(x, 16), qRgb(127, 128, 0)) << x;
    ASSERT_EQ(bar.pixel(x, 15), qRgb(80, 80, 80)) << x;
    ASSERT_EQ(bar.pixel(x, 0), qRgb(50, 50, 50)) << x;
  }
}

TEST(QualityBar, UnsolvedFramesStayGreyAndLargeErrorsClamp) {
  const QImage one = qKalvexMainWindow::drawQualityBar(7, 7, 1.0, [](int) { return -1.0; });
  ASSERT_EQ(one.width(), 1);
  EXPECT_EQ(one.pixel(0, 31), qRgb(80, 80, 80));

  // 0.9 pixels: a short, mostly red bar; 10 pixels clamp to the full error, no bar at all.
  const QImage bars = qKalvexMainWindow::drawQualityBar(
      0, 3, 1.0, [](int frame) { return frame == 3 ? 100.0 : 0.81; });
  ASSERT_EQ(bars.width(), 4);
  EXPECT_EQ(bars.pixel(0, 31), qRgb(229, 26, 0));
  EXPECT_EQ(bars.pixel(0, 28), qRgb(229, 26, 0));
  EXPECT_EQ(bars.pixel(0, 27), qRgb(80, 80, 80));
  EXPECT_EQ(bars.pixel(3, 31), qRgb(80, 80, 80));

  EXPECT_TRUE(qKalvexMainWindow::drawQualityBar(5, 4, 1.0, [](int) { return 1.0; }).isNull());
}

TEST_F(TrackingRunTest, ProgressShowsThePercentAndTheTimeLeft) {
  window.updateTrackingProgress(0);
  EXPECT_EQ(window.m_tracking_progress->value(), 0);
  EXPECT_EQ(window.m_time_remaining_l->text(), QStringLiteral("N/A"));
  window.disableGuiWhileTracking(true);
  window.updateTrackingProgress(40);
  EXPECT_EQ(window.m_tracking_progress->value(), 40);
  EXPECT_TRUE(window.m_time_remaining_l->text().startsWith(QStringLiteral("Time remaining: ")));
  window.disableGuiWhileTracking(false);
  EXPECT_TRUE(window.m_time_remaining_l->text().isEmpty());
}

TEST_F(TrackingRunTest, ManualTrackPassesTheCheckBoxInACopy) {
  TrackingSettings stored = *controller->GetTrackingSettings();
  stored.m_perform_final_refinement = true;
  controller->SetTrackingSettings(stored);
  window.m_final_refinement_cb->setChecked(false);
  window.m_tracking_sw->setCurrentIndex(1);
  controller->SetModified(false);

  window.handleTrackButtonClick();

  ASSERT_TRUE(tracker->IsTracking());
  EXPECT_FALSE(tracker->GetRunSettings().m_perform_final_refinement);
  EXPECT_TRUE(controller->GetTrackingSettings()->m_perform_final_refinement);
  // A manual run tracks the tagged features: no automatic 2D step.
  ASSERT_FALSE(tracker->GetStepList().empty());
  EXPECT_EQ(tracker->GetStepList().front().mask & uic::eStepAuto2D, 0);
  EXPECT_TRUE(window.m_tracking_running);
  EXPECT_TRUE(controller->IsModified());
  EXPECT_EQ(window.m_tracking_buttons_sw->currentWidget(), window.m_stop_tracking_page);
  EXPECT_FALSE(window.m_feature_tracking_gb->isEnabled());
  EXPECT_FALSE(window.m_toolbox->isItemEnabled(0));
  EXPECT_FALSE(window.m_toolbox_sequence_page->isEnabled());
  // The tracking page's view.
  EXPECT_EQ(window.m_viewer->GetViewerState().m_mode, 0);
  EXPECT_EQ(window.m_viewer->GetViewerState().m_flags, 0x2F01);
}

TEST_F(TrackingRunTest, StopLogsOnlyWhenARunIsStopped) {
  {
    LogCapture log;
    window.handleTrackStopButtonClick();
    EXPECT_FALSE(log.Has("tracking STOPPED"));
  }
  window.handleTrackButtonClick();
  ASSERT_TRUE(tracker->IsTracking());
  LogCapture log;
  window.handleTrackStopButtonClick();
  EXPECT_TRUE(log.Has("qMainWin::startTracking: tracking STOPPED"));
  EXPECT_FALSE(tracker->IsTracking());
  window.finishTracking();  // the stopped run's end
  EXPECT_FALSE(window.m_tracking_running);
  EXPECT_EQ(window.m_tracking_buttons_sw->currentWidget(), window.m_start_tracking_page);
  EXPECT_TRUE(window.m_toolbox_sequence_page->isEnabled());
  EXPECT_FALSE(window.m_feature_tracking_gb->testAttribute(Qt::WA_ForceDisabled));
}

// Between Stop and the stopped run's end the window shows the run ending, not idle: Stop
// greyed and saying so, the other pages still closed, late progress not turning the label
// back into a clock. A Track or Refine meanwhile (the viewer's menu offers both once the
// tracker stopped running) is refused with a word; after the end Track starts again.
TEST_F(TrackingRunTest, AStoppedRunShowsItselfEndingUntilItHasEnded) {
  const QString ending = QStringLiteral("Stopping: the run ends after its current step.");
  const QString refused =
      QStringLiteral("The stopped run has not ended yet: start again once it has ended.");
  for (const bool by_refine : {false, true}) {
    SCOPED_TRACE(by_refine ? "stopped by Refine" : "stopped by Stop");
    window.handleTrackButtonClick();
    ASSERT_TRUE(tracker->IsTracking());
    window.updateTrackingProgress(40);
    by_refine ? window.handleRefinementButtonClick() : window.handleTrackStopButtonClick();
    ASSERT_FALSE(tracker->IsTracking());

    EXPECT_TRUE(window.m_tracking_running);
    EXPECT_EQ(window.m_tracking_buttons_sw->currentWidget(), window.m_stop_tracking_page);
    EXPECT_TRUE(window.m_stop_tracking_pb->testAttribute(Qt::WA_ForceDisabled));
    EXPECT_EQ(window.m_stop_tracking_pb->text(), QStringLiteral("Stopping..."));
    EXPECT_FALSE(window.m_toolbox_sequence_page->isEnabled());
    EXPECT_EQ(window.m_time_remaining_l->text(), ending);
    window.updateTrackingProgress(99);
    EXPECT_EQ(window.m_time_remaining_l->text(), ending);

    const std::pair<const char*, std::function<void()>> starts[] = {
        {"Track", [&] { window.handleTrackButtonClick(); }},
        {"Refine", [&] { window.handleRefinementButtonClick(); }},
        {"menu Track", [&] { window.m_viewer->m_start_tracking_requested.Emit(); }},
        {"menu Refine", [&] { window.m_viewer->m_start_refinement_requested.Emit(); }}};
    for (const auto& [name, start] : starts) {
      SCOPED_TRACE(name);
      window.m_time_remaining_l->clear();
      start();
      EXPECT_FALSE(tracker->IsTracking());
      EXPECT_EQ(window.m_time_remaining_l->text(), refused);
    }

    window.finishTracking();
    EXPECT_FALSE(window.m_tracking_running);
    EXPECT_EQ(window.m_tracking_buttons_sw->currentWidget(), window.m_start_tracking_page);
    EXPECT_FALSE(window.m_stop_tracking_pb->testAttribute(Qt::WA_ForceDisabled));
    EXPECT_EQ(window.m_stop_tracking_pb->text(), QStringLiteral("Stop"));
    EXPECT_TRUE(window.m_time_remaining_l->text().isEmpty());
    EXPECT_TRUE(window.m_toolbox_sequence_page->isEnabled());
  }
  window.handleTrackButtonClick();
  EXPECT_TRUE(tracker->IsTracking());
}

// The bar after a run carries the quality only where the verdict does, as the box and the
// Status tab do; a job without a kept verdict is judged as the box judges it.
TEST_F(TrackingRunTest, TheBarAndTheStatusTabShowAQualityOnlyUnderAVerdictWithOne) {
  struct Case {
    SolveVerdict verdict;
    bool figure;
  };
  const Case cases[] = {{SolveVerdict::kFreeMotion, true},    {SolveVerdict::kRotationOnly, true},
                        {SolveVerdict::kSplit, true},         {SolveVerdict::kNoFit, false},
                        {SolveVerdict::kUndetermined, false}, {SolveVerdict::kHardlyMoved, false}};
  // A solved job whose result the Status tab shows: every frame in the map, measured.
  kxtest::TempDir dir;
  kxtest::TrackerJobData job;
  job.Fill(*tracker, dir, 16, 12);
  const auto solve = [&] {
    tracker->m_fmap = SharedPtr<RmseMap>::Make(1.0);
    for (const SharedPtr<FeatureImage>& image : tracker->GetImageList()) {
      image->SetMeanSquaredError(0.25);
    }
    tracker->m_fmap->SetImageList(tracker->GetImageList());
    for (SharedPtr<FeaturePoint3D>& point : job.points) tracker->m_fmap->AddFPoint3D(point);
    uic::SolvedFrames::Record(*tracker);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.verdict));
    solve();
    tracker->SetSolveVerdict({c.verdict});
    window.disableGuiWhileTracking(true);
    window.m_tracking_running = true;
    window.updateTrackingProgress(72);
    window.finishTracking();
    EXPECT_EQ(window.m_tracking_progress->text().isEmpty(), !c.figure)
        << window.m_tracking_progress->text().toStdString();
    controller->SetCurrentFrame(0, true);
    window.updateStatusInfo();
    EXPECT_EQ(window.m_status_track_quality_dsb->text() == QStringLiteral("no figure"), !c.figure)
        << window.m_status_track_quality_dsb->text().toStdString();
  }
  // A project saved before verdicts were kept: the Status tab says what the box says.
  solve();
  tracker->SetSolveVerdict({SolveVerdict::kNone});
  const bool figure = window.windowRunSummary().CarriesQuality();
  controller->SetCurrentFrame(0, true);
  window.updateStatusInfo();
  EXPECT_EQ(window.m_status_track_quality_dsb->text() == QStringLiteral("no figure"), !figure)
      << window.m_status_track_quality_dsb->text().toStdString();
}

TEST_F(TrackingRunTest, RefineStopsARunningRunWithoutTheStopLine) {
  window.handleTrackButtonClick();
  ASSERT_TRUE(tracker->IsTracking());
  LogCapture log;
  window.handleRefinementButtonClick();
  EXPECT_FALSE(tracker->IsTracking());
  EXPECT_FALSE(log.Has("STOPPED"));
  window.finishTracking();  // the stopped run's end
  EXPECT_FALSE(window.m_tracking_running);
  EXPECT_TRUE(window.m_toolbox->isItemEnabled(0));

  // Idle and with a solved path, it refines with the stored settings.
  kxtest::FinishJob(*tracker, 4, 4, 2);
  window.handleRefinementButtonClick();
  EXPECT_TRUE(tracker->IsTracking());
  EXPECT_EQ(tracker->GetStepList().size(), 1u);
}

TEST_F(TrackingRunTest, TheViewersMenuRunsTheSameControls) {
  window.m_viewer->m_start_tracking_requested.Emit();
  EXPECT_TRUE(tracker->IsTracking());
  window.m_viewer->m_stop_tracking_requested.Emit();
  EXPECT_FALSE(tracker->IsTracking());
  window.finishTracking();               // the stopped run's end
  kxtest::FinishJob(*tracker, 4, 4, 2);  // something to refine
  window.m_viewer->m_start_refinement_requested.Emit();
  EXPECT_TRUE(tracker->IsTracking());
  EXPECT_EQ(tracker->GetStepList().size(), 1u);
}

TEST_F(TrackingRunTest, AResultSetsTheRoundedQualityAndTheResultView) {
  kxtest::TempDir dir;
  kxtest::TrackerJobData job;
  job.Fill(*tracker, dir, 16, 12);
  tracker->m_fmap = SharedPtr<RmseMap>::Make(1.0);
  for (const SharedPtr<FeatureImage>& image : tracker->GetImageList()) {
    image->SetMeanSquaredError(0.25);
  }
  // The final reconstruction holds every frame and the job's points.
  tracker->m_fmap->SetImageList(tracker->GetImageList());
  for (SharedPtr<FeaturePoint3D>& point : job.points) tracker->m_fmap->AddFPoint3D(point);
  tracker->SetSolveVerdict({SolveVerdict::kFreeMotion});  // a path the frames determine
  window.m_viewer->PushViewerState(uic::ViewerState{});
  window.disableGuiWhileTracking(true);
  window.m_tracking_running = true;

  window.finishTracking();

  EXPECT_EQ(window.m_tracking_progress->value(), 50);
  // The result over the tracks and the mask: features, histories and masks stay shown.
  EXPECT_EQ(window.m_viewer->GetViewerState().m_flags, (0x1F026CF & ~0x8010) | 0x14E);
  EXPECT_FALSE(window.m_tracking_running);
  EXPECT_FALSE(window.m_locator_gb->testAttribute(Qt::WA_ForceDisabled));
  EXPECT_EQ(window.m_quality_pixmap.width(), job.kFrames);
  EXPECT_EQ(window.m_tracking_buttons_sw->currentWidget(), window.m_start_tracking_page);
}

TEST_F(TrackingRunTest, BatchEndNeverWaitsAndFailsWithoutAResult) {
  // A visible window would show a box; a batch run must not wait for anyone.
  window.show();
  bool box_seen = false;
  QTimer watchdog;
  watchdog.setInterval(50);
  QObject::connect(&watchdog, &QTimer::timeout, [&] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      box_seen = true;
      modal->close();
    }
  });
  watchdog.start();

  window.startBatchTracking(std::string());
  ASSERT_TRUE(window.m_batch_mode);
  ASSERT_TRUE(tracker->IsTracking());
  tracker->StopTracking();
  window.finishTracking();

  EXPECT_FALSE(box_seen);
  // No camera path: a failure, not the success the end of a run used to report.
  EXPECT_EQ(window.batchExitCode(), 1);
  window.hide();
}

}  // namespace

namespace {

TEST_F(TrackingRunTest, BatchProjectTemplateSavesBesideTheImages) {
  kxtest::TempDir dir;
  kxtest::TrackerJobData job;
  job.Fill(*tracker, dir, 16, 12);
  window.startBatchTracking("%path%batch_project.kpz");
  tracker->StopTracking();
  window.finishTracking();
  EXPECT_TRUE(QFile::exists(QString::fromStdString(dir.File("batch_project.kpz"))));
  EXPECT_EQ(qExtras::instance()->projectPath().toStdString(), dir.File("batch_project.kpz"));
  EXPECT_NE(window.batchExitCode(), -1);
  qExtras::instance()->setProjectPath(QString());
}

}  // namespace

namespace {

std::string Pgm(int width, int height) {
  return "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n" +
         std::string(size_t(width * height), '\x50');
}

// Track reads the frames before a sequence's first run: frames that cannot be read, and a
// frame of another size than the shot's, are tracked only when the user agrees; frames of
// mixed sizes with no size most frames have, or a sequence loaded at an odd frame's size,
// are refused; a sequence that passed is not read again.
TEST_F(TrackingRunTest, TrackChecksTheFramesOfANewSequenceFirst) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, std::string>> frames;  // replacing some of four 16 x 12 frames
    std::deque<int> answers;
    bool runs;
    std::vector<const char*> box;  // parts of the box's text; empty for no box
  };
  const std::string cut = Pgm(16, 12).substr(0, 40);
  const Case cases[] = {
      {"clean", {}, {}, true, {}},
      {"another size",
       {{2, Pgm(20, 12)}},
       {QMessageBox::Yes},
       true,
       {"Track anyway?", "f2.pgm\": is 20 x 12, not the sequence's 16 x 12"}},
      {"no size most frames have",
       {{1, Pgm(20, 12)}, {2, Pgm(20, 12)}},
       {QMessageBox::Yes},
       false,
       {"no size that more than half", "16 x 12: frames 0, 3", "20 x 12: frames 1-2"}},
      {"loaded at an odd frame's size",
       {{0, Pgm(20, 12)}},
       {QMessageBox::Yes},
       false,
       {"loaded at the size of a frame of another size", "f0.pgm"}},
      {"truncated, No", {{2, cut}}, {QMessageBox::No}, false, {"Track anyway?", "f2.pgm"}},
      {"truncated, Yes",
       {{2, cut}},
       {QMessageBox::Yes},
       true,
       {"1 frame of the sequence cannot be read; it is left out of the run", "Frame 2 \"",
        "f2.pgm"}},
  };
  int sequence = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kxtest::TempDir frames;
    auto list = SharedPtr<PackedStringList>::Make();
    for (int k = 0; k < 4; ++k) {
      std::string bytes = Pgm(16, 12);
      for (const auto& [at, other] : c.frames) {
        if (at == k) bytes = other;
      }
      const std::string path = frames.File("f" + std::to_string(k) + ".pgm");
      kxtest::WriteFile(path, bytes);
      list->Append(path.c_str(), k);
    }
    ASSERT_EQ(controller->SetSequence(list), 0) << ++sequence;
    kxtest::ScriptedBoxes boxes;
    boxes.answers = c.answers;
    qExtras::setDialogRunner(&boxes);
    window.handleTrackButtonClick();
    EXPECT_EQ(tracker->IsTracking(), c.runs);
    EXPECT_EQ(window.m_tracking_running, c.runs);
    if (c.box.empty()) {
      EXPECT_TRUE(boxes.texts.empty());
    } else {
      ASSERT_EQ(boxes.texts.size(), 1u);
      for (const char* part : c.box) {
        EXPECT_NE(boxes.texts[0].find(part), std::string::npos) << boxes.texts[0];
      }
      EXPECT_EQ(boxes.texts[0].find("(s)"), std::string::npos) << boxes.texts[0];
    }
    if (c.runs) {
      // Passed once: the next run of the same sequence starts without reading or asking.
      window.handleTrackStopButtonClick();
      window.finishTracking();  // the stopped run's end
      kxtest::WriteFile(frames.File("f1.pgm"), Pgm(8, 8));
      window.handleTrackButtonClick();
      EXPECT_TRUE(tracker->IsTracking());
      EXPECT_EQ(boxes.texts.size(), c.box.empty() ? 0u : 1u);
      window.handleTrackStopButtonClick();
      window.finishTracking();
    }
    qExtras::setDialogRunner(nullptr);
  }
}

}  // namespace

namespace {

// The result box and the refine button after a run, for results of every kind: the box
// says what the batch end says of the same result.
TEST_F(TrackingRunTest, TheResultBoxSaysWhatWasSolved) {
  struct Case {
    const char* what;
    int solved, points, earlier;
    bool stopped;
    std::vector<std::string> says;
    bool refine;
  };
  const Case cases[] = {
      {"complete",
       6,
       3,
       0,
       false,
       {"Tracking result:\n\nfinished with quality ", "% (RMSE ", "solved 6 of 6 frames"},
       true},
      {"stopped",
       4,
       3,
       0,
       true,
       {"Tracking result:\n\nstopped with quality ", "solved 4 of 6 frames: 0-3",
        "frames 4-5 are not part of the solved camera path"},
       true},
      {"split",
       3,
       3,
       2,
       false,
       {"finished with a partial result, quality ", "solved 3 of 6 frames: 2-4",
        "frames 0-1, 5 are not part of the solved camera path",
        "the result is split: 2 of those frames belong to an earlier reconstruction"},
       true},
      {"stopped early", 0, 0, 0, true, {"Tracking result:\n\nstopped before a camera path"}, false},
      // This tracker's runs track nothing, so there is no reason to give (a real run's
      // failure says why: AFailedTrackSaysWhyInTheWordsOfItsFrames).
      {"failed", 0, 3, 0, false, {"Tracking result:\n\nfailed to construct scene"}, false},
  };
  window.enableProjectWidgets();
  window.show();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    window.handleTrackButtonClick();
    ASSERT_TRUE(tracker->IsTracking());
    // Each case's result stands alone (the offer of the solve a run replaced has a test of
    // its own).
    tracker->DropReplacedSolve();
    if (c.stopped) window.handleTrackStopButtonClick();
    if (!c.stopped) tracker->StopTracking();  // the thread's own end of a finished run
    kxtest::FinishJob(*tracker, 6, c.solved, c.points, c.earlier);
    // Taken before the window sees the end: the job grew to six frames behind the time
    // bar's back, and the time bar's update afterwards narrows the range to what it knew.
    std::string expected =
        qKalvexMainWindow::runResultText(window.windowRunSummary(), c.stopped).toStdString();
    // A failure says why, from what the run tracked.
    const QString why = qKalvexMainWindow::failedRunReason(tracker->GetLastRunFeatures());
    if (c.solved == 0 && !c.stopped && !why.isEmpty()) expected += "\n\n" + why.toStdString();
    kxtest::ScriptedBoxes boxes;
    qExtras::setDialogRunner(&boxes);
    window.finishTracking();
    qExtras::setDialogRunner(nullptr);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.titles[0], "Tracking finished");
    const std::string& text = boxes.texts[0];
    EXPECT_EQ(text, expected);
    for (const std::string& part : c.says) {
      EXPECT_NE(text.find(part), std::string::npos) << part << " in\n" << text;
    }
    EXPECT_EQ(text.find("finished") == std::string::npos, c.stopped || c.solved == 0) << text;
    // Refine needs a solved path: unavailable instead of failing.
    EXPECT_EQ(window.m_refinement_pb->isEnabled(), c.refine);
  }
  window.hide();
}

TEST_F(TrackingRunTest, RefineIsUnavailableBeforeASolve) {
  kxtest::TempDir dir;
  kxtest::TrackerJobData job;
  job.Fill(*tracker, dir, 16, 12);
  controller->EmitSequenceChanged();
  EXPECT_FALSE(window.m_refinement_pb->isEnabled());
  // The viewer's menu entry reaches the same slot: nothing starts.
  window.m_viewer->m_start_refinement_requested.Emit();
  EXPECT_FALSE(tracker->IsTracking());
  EXPECT_FALSE(window.m_tracking_running);

  kxtest::FinishJob(*tracker, 4, 4, 2);
  controller->EmitSequenceChanged();
  EXPECT_TRUE(window.m_refinement_pb->isEnabled());
  window.handleRefinementButtonClick();
  EXPECT_TRUE(tracker->IsTracking());
}

}  // namespace

namespace {

// A real tracker that holds the tracking thread after frame `hold.at` until the run is
// stopped, so that Stop lands mid-run at a known frame.
class HoldingTracker : public qCTracker {
 public:
  ~HoldingTracker() override { StopAndJoin(); }
  kxtest::FrameHold hold;

 protected:
  void ComputeFrame(unsigned index, int mask) override {
    qCTracker::ComputeFrame(index, mask);
    hold.AfterFrame(int(index), [&] { return !IsTracking(); });
  }
  void OnStopTracking() override { hold.Release(); }
};

// On a shot whose files start at 1, the window names every frame by its own number for it
// (its place in the loaded sequence, from 0), as the time bar shades it and the frame box
// shows it: the result box, the export question and its button agree with both, and say
// which file frame 0 is. The export's data keeps the files' numbers.
TEST_F(TrackingRunTest, TheWordsCountFramesAsTheTimeBarAndTheFrameBoxDo) {
  // The frame box and the time bar follow the sequence, as the window's do.
  qTimebar bar;
  struct WholeRangeTimeline : qTimeline {
    using qTimeline::SetView;  // the whole range in view, whatever its curves span
  } timeline;
  timeline.resize(400, 30);
  const kxtest::TempDir frames;
  auto list = SharedPtr<PackedStringList>::Make();
  for (int k = 0; k < 8; ++k) {
    const std::string path = frames.File("img000" + std::to_string(k + 1) + ".pgm");
    kxtest::WriteFile(path, Pgm(16, 12));
    list->Append(path.c_str(), k + 1);
  }
  ASSERT_EQ(controller->SetSequence(list), 0);
  // Frames 0-2 hold an earlier reconstruction's cameras, 3-7 are solved.
  kxtest::FinishJob(*tracker, 8, 5, 3, 3, true);
  const std::string numbering =
      "Frames are numbered as on the time bar, from 0 in the order the files were loaded: frame "
      "0 is the file \"img0001.pgm\".";
  kxtest::ScriptedBoxes boxes;
  qExtras::setDialogRunner(&boxes);
  window.show();
  window.finishTracking();
  window.enableProjectWidgets();
  ASSERT_TRUE(selectComboByInt(window.m_export_format_cb, 1, false));
  boxes.answers = {QMessageBox::Yes};
  boxes.names = {QString::fromStdString(frames.File("solved.txt"))};
  window.m_export_save_pb->click();
  qExtras::setDialogRunner(nullptr);
  ASSERT_EQ(boxes.texts.size(), 2u);
  struct Said {
    const char* where;
    std::string text;
    std::vector<std::string> parts;
  };
  const Said said[] = {
      {"result box",
       boxes.texts[0],
       {"solved 5 of 8 frames: 3-7", "frames 0-2 are not part of the solved camera path",
        numbering}},
      {"export question",
       boxes.texts[1],
       {"3 of 8 frames have no solved camera: frames 0-2.",
        "frames 0-2 hold cameras from an earlier reconstruction", numbering}},
  };
  for (const Said& s : said) {
    SCOPED_TRACE(s.where);
    for (const std::string& part : s.parts) {
      EXPECT_NE(s.text.find(part), std::string::npos) << part << "\n" << s.text;
    }
  }
  EXPECT_NE(std::find(boxes.buttons[1].begin(), boxes.buttons[1].end(), "Export Frames 3-7 Only"),
            boxes.buttons[1].end());
  // The file: frames 3-7, keyed by their files' numbers.
  std::vector<int> written;
  for (const auto& row : TextExportRows(frames.File("solved.txt"))) written.push_back(row.first);
  EXPECT_EQ(written, (std::vector<int>{4, 5, 6, 7, 8}));

  // The frame box shows the frame the words name, and the time bar shades exactly the
  // frames the words call unsolved.
  for (const int frame : {0, 2, 3, 7}) {
    bar.m_current_frame_sb->setValue(frame);
    EXPECT_EQ(controller->GetCurrentFrame(), frame);
    EXPECT_EQ(tracker->GetFImage(unsigned(frame))->GetImageIndex(), frame);
  }
  timeline.grab();  // laid out once
  timeline.SetView(double(400 - uic::TimelineBase::kAxisWidth) / 8, timeline.GetZoomY(),
                   uic::TimelineBase::kAxisWidth + 3, timeline.GetY0());
  const QImage shown = timeline.grab().toImage();
  // A frame is shaded when most of its columns hold the unsolved frames' dark red over the
  // grey (the current frame's mark and the error band are saturated colours).
  std::map<int, int> columns, shaded_columns;
  for (int x = uic::TimelineBase::kAxisWidth + 1; x < shown.width(); ++x) {
    const int frame = timeline.FrameFromX(x);
    const QColor colour = shown.pixelColor(x, 2);
    ++columns[frame];
    const bool dark_red = colour.red() > colour.green() + 20 && colour.green() > 40 &&
                          std::abs(colour.green() - colour.blue()) < 10;
    if (dark_red) ++shaded_columns[frame];
  }
  std::set<int> seen, shaded;
  for (const auto& [frame, n] : columns) {
    seen.insert(frame);
    if (2 * shaded_columns[frame] > n) shaded.insert(frame);
  }
  EXPECT_EQ(seen, (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(shaded, (std::set<int>{0, 1, 2}));
  window.hide();
}

class RealRunTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { qExtras::writeAutoCheckForUpdates(false); }
  RealRunTest() {
    tracker = new HoldingTracker;
    controller->SetCTracker(tracker);
    window.connectTrackerSignals();
    qExtras::setDialogRunner(&boxes);
    window.show();
  }
  ~RealRunTest() override {
    qExtras::setDialogRunner(nullptr);
    window.hide();
    if (settings_before) controller->SetTrackingSettings(*settings_before);
  }

  // The window's settings as the program opens them: they show the command line's
  // configuration, the one a batch run of the same frames tracks with (the page's own
  // defaults, which the fixture keeps otherwise, track with another window and no
  // consistency check, so another solve).
  void UseTheProgramsStartSettings() {
    if (!settings_before) settings_before = *controller->GetTrackingSettings();
    CommandlineParserCameraTracking parser;
    const std::vector<const char*> arguments = {"kalvex"};
    parser.Parse(int(arguments.size()), arguments.data());
    parser.ConfigureControllerSettings();
  }

  void Track() { kxtest::StartTrackWithoutFinalRefinement(window); }

  // Presses the 3D export's Save with the text format; the file dialog gets name.
  void ExportText(const std::string& name, int answer) {
    kxtest::PressExportSave(window, boxes, 1, name, answer);
  }

  // Tracks 12 frames rendered into `frames`, numbered from 1000 as their files are.
  void TrackShotNumberedAsItsFiles(const kxtest::TempDir& frames) {
    const SharedPtr<PackedStringList> rendered = RenderPgmShot(frames, 12);
    auto named = SharedPtr<PackedStringList>::Make();
    for (int k = 0; k < rendered->Count(); ++k) named->Append(rendered->GetEntryName(k), 1000 + k);
    ASSERT_EQ(controller->SetSequence(named), 0);
    Track();
    ASSERT_TRUE(WaitForTrackerEnd(tracker));
  }

  // Tracks the rendered shot; its one result box is boxes.texts[0] (icon boxes.icons[0]).
  void TrackRendered(const synthetic::SequenceOptions& shot) {
    ASSERT_EQ(controller->SetSequence(RenderPgmShot(dir, shot)), 0);
    boxes.texts.clear();
    boxes.icons.clear();
    Track();
    ASSERT_TRUE(WaitForTrackerEnd(tracker));
    ASSERT_EQ(boxes.texts.size(), 1u);
    ASSERT_EQ(boxes.icons.size(), 1u);
  }

  // "Use These Frames" with the file `chosen` picked and its box answered Yes; the box's
  // text is boxes.texts[0].
  void UseTheseFrames(const std::string& chosen) {
    boxes.texts.clear();
    boxes.answers = {QMessageBox::Yes};
    boxes.names = {QString::fromStdString(chosen)};
    ASSERT_TRUE(window.relocateFrames());
    ASSERT_EQ(boxes.texts.size(), 1u);
  }

  kxtest::TempDir dir;
  qKalvexMainWindow window;
  uic::Controller* controller = uic::Controller::Instance();
  HoldingTracker* tracker;
  kxtest::ScriptedBoxes boxes;
  std::optional<TrackingSettings> settings_before;
};

// A real tracker whose tracking thread waits as the final estimation (the whole-shot
// search) begins, until the run is stopped: Stop lands in that stage, and the search then
// runs with the stop already asked for.
class SearchHoldTracker : public HoldingTracker {
 public:
  ~SearchHoldTracker() override { StopAndJoin(); }
  std::atomic<bool> searching{false};
  kxtest::FrameHold search;

 protected:
  void ComputeFinalEstimation() override {
    searching = true;
    search.AfterFrame(search.at, [&] { return !IsTracking(); });
    HoldingTracker::ComputeFinalEstimation();
  }
  void OnStopTracking() override {
    HoldingTracker::OnStopTracking();
    search.Release();
  }
};

// Runs the event loop until done() or `seconds` have passed; done() then.
bool RunEventsUntil(const std::function<bool()>& done, int seconds) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < seconds * 1000LL) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return done();
}

// Stop in the search of a Track that asks for the refinement: the run ends within moments,
// and until then the window says it is ending; a Track pressed meanwhile is refused with a
// word; the box calls the run stopped, never finished.
TEST_F(RealRunTest, StopDuringTheSearchEndsTheRunAtOnceAndCallsItStopped) {
  auto* job = new SearchHoldTracker;
  controller->SetCTracker(job);
  tracker = job;
  window.connectTrackerSignals();
  ASSERT_EQ(controller->SetSequence(RenderPgmShot(dir, 12)), 0);
  job->search.at = 0;
  window.m_final_refinement_cb->setChecked(true);
  window.handleTrackButtonClick();
  ASSERT_TRUE(RunEventsUntil([&] { return job->searching.load(); }, 240)) << "no search";

  QElapsedTimer clock;
  clock.start();
  window.m_stop_tracking_pb->click();
  EXPECT_FALSE(window.m_stop_tracking_pb->isEnabled());
  EXPECT_EQ(window.m_tracking_buttons_sw->currentWidget(), window.m_stop_tracking_page);
  window.handleTrackButtonClick();
  EXPECT_EQ(window.m_time_remaining_l->text(),
            QStringLiteral("The stopped run has not ended yet: start again once it has ended."));
  ASSERT_TRUE(WaitForTrackerEnd(tracker, 60));
  const qint64 latency = clock.elapsed();
  std::printf("the run ended %lld ms after the Stop\n", static_cast<long long>(latency));
  // Within moments even under the sanitizers on a loaded machine; a search run to its end
  // takes minutes there.
  EXPECT_LT(latency, 5000);

  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(boxes.texts[0].rfind("Tracking result:\n\nstopped", 0), 0u) << boxes.texts[0];
  EXPECT_EQ(boxes.texts[0].find("finished"), std::string::npos) << boxes.texts[0];
  // The search was cut short: no sentence claims that no start explains the tracks.
  EXPECT_EQ(boxes.texts[0].find("no free-motion solve"), std::string::npos) << boxes.texts[0];
  // The refinement the page asked for did not run, and the box says so.
  EXPECT_TRUE(tracker->RefinementSkipped());
  if (SummariseRun(*tracker).HasResult()) {
    EXPECT_NE(boxes.texts[0].find(qKalvexMainWindow::refinementSkippedText().toStdString()),
              std::string::npos)
        << boxes.texts[0];
  }
  EXPECT_FALSE(window.m_tracking_running);
  EXPECT_EQ(window.m_tracking_buttons_sw->currentWidget(), window.m_start_tracking_page);
  EXPECT_TRUE(window.m_stop_tracking_pb->isEnabled());
  EXPECT_FALSE(tracker->IsTracking()) << "the refused Track did not start later either";
}

// Stop after frame 7 of 12: the box says "stopped" and names what was solved; the export
// asks before writing, writes nothing unasked, and writes only solved cameras when told so.
TEST_F(RealRunTest, StopMidRunIsSaidAndTheExportAsks) {
  ASSERT_EQ(controller->SetSequence(RenderPgmShot(dir, 12)), 0);
  tracker->hold.at = 7;
  Track();
  ASSERT_TRUE(tracker->IsTracking());
  tracker->hold.WaitUntilHeld();
  window.m_stop_tracking_pb->click();
  ASSERT_TRUE(WaitForTrackerEnd(tracker));

  ASSERT_EQ(boxes.texts.size(), 1u);
  const std::string result = boxes.texts[0];
  EXPECT_EQ(result.rfind("Tracking result:\n\nstopped", 0), 0u) << result;
  const BatchSummary summary = SummariseRun(*tracker);
  ASSERT_TRUE(summary.HasResult()) << result;
  ASSERT_FALSE(summary.Complete()) << result;
  EXPECT_NE(result.find("solved " + std::to_string(summary.solved) +
                        " of 12 frames: " + NumberRangesText(summary.solved_numbers)),
            std::string::npos)
      << result;
  EXPECT_NE(result.find(SummaryWarnings(summary).front()), std::string::npos) << result;
  EXPECT_FALSE(window.m_tracking_running);
  EXPECT_TRUE(window.m_refinement_pb->isEnabled());

  // Asked, and cancelled: no file.
  boxes.texts.clear();
  const std::string cancelled = dir.File("cancelled.txt");
  ExportText(cancelled, QMessageBox::Cancel);
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_NE(
      boxes.texts[0].find("have no solved camera: frames " + NumberRangesText(summary.unsolved)),
      std::string::npos)
      << boxes.texts[0];
  EXPECT_FALSE(std::filesystem::exists(cancelled));

  // The solved frames only: a row for each solved camera, none for a placeholder.
  const std::string solved_only = dir.File("solved.txt");
  ExportText(solved_only, QMessageBox::Yes);
  std::vector<int> frames;
  for (const auto& row : TextExportRows(solved_only)) frames.push_back(row.first);
  EXPECT_EQ(frames, summary.solved_numbers);
  // The export put the tracking range back.
  EXPECT_EQ(tracker->GetFrameStart(), 0);
  EXPECT_EQ(tracker->GetFrameEnd(), 11);

  // All frames, when the user says so: the placeholders are written as asked.
  const std::string all = dir.File("all.txt");
  ExportText(all, QMessageBox::Ignore);
  EXPECT_EQ(TextExportRows(all).size(), 12u);
}

// A split result: frames 1-3 hold cameras of an earlier reconstruction (frame 2 without a
// measured error), 4-6 are solved, 7-8 hold the placeholder. The result box, the export
// question and the file of all frames tell the same split; the Status tab shows camera
// values only for the solved frames.
TEST_F(RealRunTest, TheSplitIsCountedAlikeInTheBoxTheQuestionAndTheFile) {
  ASSERT_EQ(controller->SetSequence(RenderPgmShot(dir, 8)), 0);
  kxtest::FinishJob(*tracker, 8, 3, 3, 3);
  const BatchSummary summary = SummariseRun(*tracker);
  EXPECT_EQ(summary.other_reconstruction, 3);
  EXPECT_EQ(summary.placeholders, 2);
  const std::string result = qKalvexMainWindow::runResultText(summary, false).toStdString();
  EXPECT_NE(result.find("the result is split: 3 of those frames belong to an earlier "
                        "reconstruction"),
            std::string::npos)
      << result;
  EXPECT_NE(result.find("the initial placeholder camera for the other 2"), std::string::npos)
      << result;

  const std::string all = dir.File("all.txt");
  ExportText(all, QMessageBox::Ignore);
  ASSERT_EQ(boxes.texts.size(), 1u);
  const std::string& question = boxes.texts[0];
  // The window's frame numbers (from 0); the file keeps the files' (from 1).
  EXPECT_NE(question.find("5 of 8 frames have no solved camera: frames 0-2, 6-7."),
            std::string::npos)
      << question;
  EXPECT_NE(question.find("frames 0-2 hold cameras from an earlier reconstruction"),
            std::string::npos)
      << question;
  EXPECT_NE(question.find("frames 6-7 hold only the initial placeholder camera"), std::string::npos)
      << question;
  // The file: the solved and the earlier cameras off the start position, the placeholders
  // at it, one row per frame.
  const std::vector<std::pair<int, std::vector<double>>> rows = TextExportRows(all);
  ASSERT_EQ(rows.size(), 8u);
  const vm::Vector3 start = tracker->GetInitCamera()->GetC();
  std::vector<int> at_start;
  for (const auto& [frame, v] : rows) {
    ASSERT_GE(v.size(), 12u) << frame;  // the 3 x 4 camera matrix
    if (std::abs(v[9] - start.x) < 1e-6 && std::abs(v[10] - start.y) < 1e-6 &&
        std::abs(v[11] - start.z) < 1e-6) {
      at_start.push_back(frame);
    }
  }
  EXPECT_EQ(at_start, (std::vector<int>{7, 8}));

  // The Status tab: values on a solved frame, "not solved" elsewhere, whatever the frame
  // holds. The result shows once a solved frame sees a point.
  FeatureImage& seen = *tracker->GetImageList()[4];
  auto feature = SharedPtr<FeaturePoint2D>::Make(&seen, 1.0, 2.0);
  feature->SetFPoint3D(tracker->GetFeatureMap()->GetFPoint3DList().front());
  seen.AddFPoint2D(feature);
  for (int frame = 0; frame < 8; ++frame) {
    SCOPED_TRACE(frame);
    controller->SetCurrentFrame(frame, true);
    window.updateStatusInfo();
    const bool solved = frame >= 3 && frame <= 5;
    for (QDoubleSpinBox* box : {window.m_status_focal_length_dsb, window.m_status_fov_hor_dsb,
                                window.m_status_fov_ver_dsb}) {
      EXPECT_EQ(box->isEnabled(), solved);
      EXPECT_EQ(box->text() == "not solved", !solved) << box->text().toStdString();
    }
    EXPECT_TRUE(window.m_status_rmse_dsb->isEnabled());
  }
}

// Moves every file of one folder into another, as a user renames a frame folder.
void MoveFiles(const std::string& from, const std::string& to) {
  for (const auto& entry : std::filesystem::directory_iterator(from)) {
    std::filesystem::rename(entry.path(), std::filesystem::path(to) / entry.path().filename());
  }
}

std::vector<vm::Vector3> CameraCentres(uic::MetaCTracker& tracker) {
  std::vector<vm::Vector3> centres;
  for (const SharedPtr<FeatureImage>& image : tracker.GetImageList()) {
    centres.push_back(image->GetC());
  }
  return centres;
}

double LargestMove(const std::vector<vm::Vector3>& a, const std::vector<vm::Vector3>& b) {
  double largest = a.size() == b.size() ? 0.0 : 1e30;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    for (int k = 0; k < 3; ++k) largest = std::max(largest, std::abs(a[i][k] - b[i][k]));
  }
  return largest;
}

// The first line where two files differ ("" when they are the same), with its number; lines
// that begin with `stamp` (an export's creation date) are not compared.
std::string FirstDifference(const std::string& a, const std::string& b,
                            const std::string& stamp = std::string()) {
  std::ifstream in_a(a, std::ios::binary), in_b(b, std::ios::binary);
  std::string line_a, line_b;
  for (int line = 1;; ++line) {
    const bool more_a = bool(std::getline(in_a, line_a));
    const bool more_b = bool(std::getline(in_b, line_b));
    if (!more_a && !more_b) return "";
    if (!stamp.empty() && line_a.rfind(stamp, 0) == 0 && line_b.rfind(stamp, 0) == 0) continue;
    if (more_a != more_b || line_a != line_b) {
      return "line " + std::to_string(line) + ": \"" + line_a + "\" / \"" + line_b + "\"";
    }
  }
}

// What each unsolved frame is called follows the camera the file holds for it, after real
// runs: Stop during a second Track (frames reset for it and never reached), a cut in the
// shot (the solve restarts after it), a cut after a first part of three frames (another
// shot's frames at the start: left out of the run, no placeholders), and a damaged frame
// left out of the run. The words stay through a Refine (which moves
// every camera, the placeholders by rounding) and are the same for the reopened project.
TEST_F(RealRunTest, UnsolvedFramesAreCalledWhatTheFileHolds) {
  struct Case {
    const char* what;
    int frames, cut, second_track_stop;
    bool placeholders, other;  // which groups the case must show
    int broken = -1;           // a frame cut short, tracked after "Track anyway?"
  };
  const Case cases[] = {
      {"stopped second Track", 14, -1, 8, true, false},
      {"cut after a long first part", 32, 20, -1, false, true},
      {"cut after a short first part", 24, 3, -1, false, false},
      {"damaged frame", 12, -1, -1, false, false, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const kxtest::TempDir shot;
    // A cut: from frame `cut` on another scene; the first part moves fast enough to get
    // cameras of its own before the cut.
    synthetic::SequenceOptions first = kxtest::SmallShotOptions(c.frames);
    if (c.cut >= 0) first.speed = 5.0;
    synthetic::SequenceOptions second = first;
    second.seed = 7;
    second.speed = 2.0;
    ASSERT_EQ(controller->SetSequence(RenderPgmShot(shot, first, c.broken, c.cut, second)), 0);
    tracker->hold.at = -1;
    if (c.broken >= 0) boxes.answers = {QMessageBox::Yes};
    Track();
    ASSERT_TRUE(WaitForTrackerEnd(tracker));
    if (c.second_track_stop >= 0) {
      tracker->hold.at = c.second_track_stop;
      boxes.answers = {QMessageBox::Yes};  // "Use This Result": the stopped run's frames
      Track();
      tracker->hold.WaitUntilHeld();
      window.m_stop_tracking_pb->click();
      ASSERT_TRUE(WaitForTrackerEnd(tracker));
    }
    const BatchSummary summary = SummariseRun(*tracker);
    ASSERT_TRUE(summary.HasResult());
    const std::vector<int> unsolved = summary.unsolved;
    const std::vector<int> placeholders(unsolved.end() - summary.placeholders, unsolved.end());
    EXPECT_EQ(!placeholders.empty(), c.placeholders) << NumberRangesText(unsolved);
    EXPECT_EQ(summary.other_reconstruction > 0, c.other) << NumberRangesText(unsolved);

    // The file of all frames: a placeholder row holds the start pose, no other row does.
    boxes.texts.clear();
    const std::string all = shot.File("all.txt");
    ExportText(all, QMessageBox::Ignore);
    const vm::Vector3 start = tracker->GetInitCamera()->GetC();
    const vm::Vector3 axis = tracker->GetInitCamera()->GetA();
    std::vector<int> at_start;
    for (const auto& [frame, v] : TextExportRows(all)) {
      ASSERT_GE(v.size(), 12u) << frame;
      bool same = true;
      for (int i = 0; i < 3; ++i) {
        same = same && std::abs(v[6 + i] - axis[i]) < 1e-6 && std::abs(v[9 + i] - start[i]) < 1e-6;
      }
      if (same) at_start.push_back(frame);
    }
    EXPECT_TRUE(
        std::includes(at_start.begin(), at_start.end(), placeholders.begin(), placeholders.end()))
        << NumberRangesText(at_start) << " / " << NumberRangesText(placeholders);
    std::vector<int> solved_at_start;
    std::set_difference(at_start.begin(), at_start.end(), placeholders.begin(), placeholders.end(),
                        std::back_inserter(solved_at_start));
    // Only the solve's own first frame may share the start pose with the placeholders.
    EXPECT_LE(solved_at_start.size(), 1u) << NumberRangesText(at_start);
    for (int frame : solved_at_start) {
      EXPECT_NE(std::find(summary.solved_numbers.begin(), summary.solved_numbers.end(), frame),
                summary.solved_numbers.end())
          << frame;
    }
    if (!placeholders.empty()) {
      ASSERT_EQ(boxes.texts.size(), 1u);
      EXPECT_NE(boxes.texts[0].find("only the initial placeholder camera"), std::string::npos)
          << boxes.texts[0];
    }

    // Saved, opened in the window, refined (every camera moves, the placeholders by
    // rounding), saved and reopened: the same words for the same frames all along, what
    // the run could not read included (the project keeps it). A refinement measures the
    // figure of a doubt again: its sentence is the same, with the refinement's figure.
    const auto expect_same = [&](uic::MetaCTracker& job, const char* when,
                                 bool measured_again = false) {
      SCOPED_TRACE(when);
      const BatchSummary now = SummariseRun(job);
      EXPECT_EQ(now.solved_numbers, summary.solved_numbers);
      EXPECT_EQ(now.unsolved, summary.unsolved);
      EXPECT_EQ(now.placeholders, summary.placeholders);
      if (!measured_again) {
        EXPECT_EQ(SummaryWarnings(now), SummaryWarnings(summary));
        return;
      }
      const auto texts = [](const BatchSummary& said) {
        std::vector<std::string> sentences;
        for (const SummarySentence& sentence : SummarySentences(said)) {
          sentences.push_back(sentence.worded.Empty() ? sentence.english : sentence.worded.text);
        }
        return sentences;
      };
      EXPECT_EQ(texts(now), texts(summary));
    };
    const std::string project = shot.File("shot.kpz");
    ASSERT_TRUE(tracker->SaveProject(project.c_str(), true));
    ASSERT_TRUE(window.openProjectFile(QString::fromStdString(project)));
    auto* opened = dynamic_cast<qCTracker*>(controller->GetCTracker());
    ASSERT_NE(opened, nullptr);
    expect_same(*opened, "opened");
    const std::vector<vm::Vector3> before = CameraCentres(*opened);
    window.handleRefinementButtonClick();
    ASSERT_TRUE(WaitForTrackerEnd(opened));
    EXPECT_GT(LargestMove(CameraCentres(*opened), before), 0.0);
    expect_same(*opened, "refined", true);
    const std::vector<std::string> refined_words = SummaryWarnings(SummariseRun(*opened));
    const std::string refined = shot.File("refined.kpz");
    ASSERT_TRUE(opened->SaveProject(refined.c_str(), true));
    qCTracker reopened;
    ASSERT_TRUE(reopened.LoadProject(refined.c_str()));
    expect_same(reopened, "refined and reopened", true);
    // The refinement's figure kept with the project.
    EXPECT_EQ(SummaryWarnings(SummariseRun(reopened)), refined_words);

    boxes.answers.clear();
    tracker = new HoldingTracker;
    controller->SetCTracker(tracker);
    window.connectTrackerSignals();
  }
}

// A solved project opened without its frames (the folder was renamed; OK, then Cancel in
// the file dialog): Track is refused by the frame check, which says how to find the frames,
// and nothing of the solve changes; a save writes the same project. "Find Frames..." points
// it at the moved frames, and the run starts on them.
TEST_F(RealRunTest, TrackOnAProjectWhoseFramesAreGoneIsRefusedAndLosesNothing) {
  const kxtest::TempDir frames, moved;
  // Numbered by their names, as a sequence found in a folder is.
  const SharedPtr<PackedStringList> rendered = RenderPgmShot(frames, 12);
  auto named = SharedPtr<PackedStringList>::Make();
  for (int k = 0; k < rendered->Count(); ++k) named->Append(rendered->GetEntryName(k), 1000 + k);
  ASSERT_EQ(controller->SetSequence(named), 0);
  Track();
  ASSERT_TRUE(WaitForTrackerEnd(tracker));
  const BatchSummary solved = SummariseRun(*tracker);
  ASSERT_TRUE(solved.HasResult());
  const std::string project = dir.File("shot.kpz");
  qExtras::instance()->setProjectPath(QString::fromStdString(project));
  ASSERT_TRUE(qExtras::instance()->saveProject());
  MoveFiles(frames.path(), moved.path());

  boxes.answers = {QMessageBox::Ok};  // "Unable to load images!"; the file dialog cancelled
  ASSERT_TRUE(window.openProjectFile(QString::fromStdString(project)));
  auto* opened = dynamic_cast<qCTracker*>(controller->GetCTracker());
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(SummariseRun(*opened).solved_numbers, solved.solved_numbers);
  ASSERT_FALSE(window.isWindowModified());

  boxes.texts.clear();
  boxes.buttons.clear();
  boxes.answers = {QMessageBox::Ok};
  Track();
  EXPECT_FALSE(opened->IsTracking());
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_NE(boxes.texts[0].find("No frame of the sequence can be read. Not tracked."),
            std::string::npos)
      << boxes.texts[0];
  EXPECT_NE(boxes.texts[0].find("img1000.pgm"), std::string::npos) << boxes.texts[0];
  EXPECT_NE(boxes.texts[0].find("\"Find Frames...\""), std::string::npos) << boxes.texts[0];
  EXPECT_NE(std::find(boxes.buttons[0].begin(), boxes.buttons[0].end(), "Find Frames..."),
            boxes.buttons[0].end());
  // Nothing changed: not modified, the solve whole, a save writes the project as it was.
  EXPECT_FALSE(controller->IsModified());
  EXPECT_FALSE(window.isWindowModified());
  EXPECT_EQ(SummariseRun(*opened).solved_numbers, solved.solved_numbers);
  EXPECT_TRUE(window.m_status_num3dpoints_sb->isEnabled());
  const std::string again = dir.File("again.kpz");
  ASSERT_TRUE(opened->SaveProject(again.c_str(), true));
  qCTracker reopened;
  EXPECT_FALSE(reopened.LoadProject(again.c_str()));  // its frames are still gone
  const BatchSummary saved = SummariseRun(reopened);
  EXPECT_EQ(saved.solved_numbers, solved.solved_numbers);
  EXPECT_EQ(saved.points, solved.points);
  reopened.UpdateSequenceProperty();
  EXPECT_EQ(reopened.m_width, 320);
  EXPECT_EQ(reopened.m_height, 180);
  for (const SharedPtr<FeatureImage>& image : reopened.GetImageList()) {
    EXPECT_EQ(image->GetWidth(), 320u);
    EXPECT_EQ(image->GetHeight(), 180u);
  }

  // Another interlacing would rebuild the frames from none: refused, the job whole.
  boxes.texts.clear();
  boxes.answers = {QMessageBox::Ok};
  ASSERT_TRUE(selectComboByInt(window.m_deinterlacing_cb, 1, false));
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_NE(boxes.texts[0].find("not found, so their interlacing cannot be changed"),
            std::string::npos)
      << boxes.texts[0];
  EXPECT_EQ(opened->m_interlacing, 0);
  EXPECT_EQ(opened->GetImageList().size(), 12u);
  EXPECT_EQ(SummariseRun(*opened).solved_numbers, solved.solved_numbers);
  EXPECT_FALSE(controller->IsModified());

  // "Find Frames...": the moved frames are the project's, so no question; the run starts.
  boxes.texts.clear();
  boxes.answers = {QMessageBox::Open};
  boxes.names = {QString::fromStdString(moved.File("img1003.pgm"))};
  Track();
  ASSERT_EQ(boxes.texts.size(), 1u) << boxes.texts.back();
  ASSERT_TRUE(opened->IsTracking());
  EXPECT_EQ(std::string(opened->GetImageList()[0]->GetFileName()), moved.File("img1000.pgm"));
  ASSERT_TRUE(WaitForTrackerEnd(opened));
  EXPECT_EQ(SummariseRun(*opened).solved, 12);
  EXPECT_TRUE(controller->IsModified());
}

// A run that solves nothing keeps the solve it was to replace, whether it failed (the frames
// became featureless) or was stopped before a camera path: the same cameras and points, the
// box says so, and the project's state is what it was (a saved project saves the same).
TEST_F(RealRunTest, ARunThatSolvesNothingKeepsTheSolveItWasToReplace) {
  struct Case {
    const char* what;
    bool flatten;  // the frames replaced by a flat grey of their size
    int stop_at;   // -1: not stopped
  };
  const Case cases[] = {{"failed", true, -1}, {"stopped at once", false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const kxtest::TempDir frames;
    ASSERT_EQ(controller->SetSequence(RenderPgmShot(frames, 12)), 0);
    tracker->hold.at = -1;
    Track();
    ASSERT_TRUE(WaitForTrackerEnd(tracker));
    const BatchSummary solved = SummariseRun(*tracker);
    ASSERT_TRUE(solved.HasResult());
    const std::vector<vm::Vector3> cameras = CameraCentres(*tracker);
    const std::string project = frames.File("shot.kpz");
    qExtras::instance()->setProjectPath(QString::fromStdString(project));
    ASSERT_TRUE(qExtras::instance()->saveProject());
    if (c.flatten) {
      for (int k = 0; k < 12; ++k) {
        kxtest::WriteFile(frames.File("img" + std::to_string(1000 + k) + ".pgm"), Pgm(320, 180));
      }
      tracker->GetImageCache()->ClearCache();
    }

    boxes.texts.clear();
    tracker->hold.at = c.stop_at;
    Track();
    ASSERT_TRUE(tracker->IsTracking());
    if (c.stop_at >= 0) {
      tracker->hold.WaitUntilHeld();
      window.m_stop_tracking_pb->click();
    }
    ASSERT_TRUE(WaitForTrackerEnd(tracker));
    ASSERT_TRUE(tracker->RestoredEarlierSolve());
    ASSERT_EQ(boxes.texts.size(), 1u);
    // A failure says why and what to do: the grey frames give no feature to follow.
    const QString why =
        c.flatten ? qKalvexMainWindow::failedRunReason(tracker->GetLastRunFeatures()) : QString();
    EXPECT_EQ(boxes.texts[0], qKalvexMainWindow::keptSolveText(c.stop_at >= 0, why).toStdString());
    EXPECT_NE(boxes.texts[0].find("solved before this run is kept"), std::string::npos);
    if (c.flatten) {
      EXPECT_NE(boxes.texts[0].find("No feature point was found in the frames."), std::string::npos)
          << boxes.texts[0];
      EXPECT_NE(boxes.texts[0].find("What you can do: "), std::string::npos) << boxes.texts[0];
    }
    const BatchSummary kept = SummariseRun(*tracker);
    EXPECT_EQ(kept.solved_numbers, solved.solved_numbers);
    EXPECT_EQ(kept.points, solved.points);
    EXPECT_NEAR(kept.rmse, solved.rmse, 1e-6);
    // Read back from its text form: the values a reopened project has.
    EXPECT_LT(LargestMove(CameraCentres(*tracker), cameras), 1e-6);
    EXPECT_FALSE(controller->IsModified());
    EXPECT_FALSE(window.isWindowModified());
    EXPECT_TRUE(window.m_refinement_pb->isEnabled());
    EXPECT_TRUE(window.m_status_num3dpoints_sb->isEnabled());
    const std::string again = frames.File("again.kpz");
    ASSERT_TRUE(tracker->SaveProject(again.c_str(), true));
    EXPECT_EQ(FirstDifference(again, project), "");
  }
  QTranslator german;
  ASSERT_TRUE(german.load(QStringLiteral(KALVEX_GERMAN_CATALOG)));
  QCoreApplication::installTranslator(&german);
  const std::string translated = qKalvexMainWindow::keptSolveText(false).toStdString();
  QCoreApplication::removeTranslator(&german);
  EXPECT_EQ(translated,
            "Tracking-Ergebnis:\n\nSzene konnte nicht erstellt werden\n\nDer vor diesem Lauf "
            "berechnete Kamerapfad bleibt unverändert erhalten.");
}

// Refine is a step of the project: modified, the closing question, an undo step that takes
// the cameras back to the saved ones (and the saved state with them), a redo, and a save
// that keeps the refined cameras. An edit after it, undone, leaves the project modified.
TEST_F(RealRunTest, RefineIsAnUndoableStepOfTheProject) {
  ASSERT_EQ(controller->SetSequence(RenderPgmShot(dir, 12)), 0);
  Track();
  ASSERT_TRUE(WaitForTrackerEnd(tracker));
  const std::string project = dir.File("shot.kpz");
  qExtras::instance()->setProjectPath(QString::fromStdString(project));
  ASSERT_TRUE(qExtras::instance()->saveProject());
  const std::vector<vm::Vector3> saved = CameraCentres(*tracker);
  ASSERT_FALSE(window.isWindowModified());

  boxes.texts.clear();
  window.handleRefinementButtonClick();
  ASSERT_TRUE(WaitForTrackerEnd(tracker));
  const std::vector<vm::Vector3> refined = CameraCentres(*tracker);
  ASSERT_GT(LargestMove(refined, saved), 0.0);
  EXPECT_TRUE(controller->IsModified());
  EXPECT_TRUE(window.isWindowModified());
  EXPECT_TRUE(window.m_save_project_tb->isEnabled());
  EXPECT_TRUE(window.m_undo_tb->isEnabled());
  EXPECT_STREQ(uic::GetCommandLabel(PeekUndoRedoCommand(false)), "Refine");
  // Closing asks.
  boxes.texts.clear();
  boxes.answers = {QMessageBox::Cancel};
  EXPECT_EQ(qExtras::instance()->askToSaveProject(), int(QMessageBox::Cancel));
  ASSERT_EQ(boxes.texts.size(), 1u);

  UndoLastCommand();
  EXPECT_EQ(LargestMove(CameraCentres(*tracker), saved), 0.0);
  EXPECT_FALSE(controller->IsModified());
  EXPECT_FALSE(window.isWindowModified());
  RedoLastCommand();
  EXPECT_EQ(LargestMove(CameraCentres(*tracker), refined), 0.0);
  EXPECT_TRUE(controller->IsModified());

  // An edit after the refinement, undone: back to the refined cameras, still unsaved.
  controller->DeleteAllReferenceLines();
  UndoLastCommand();
  EXPECT_TRUE(controller->IsModified());
  EXPECT_TRUE(window.isWindowModified());

  ASSERT_TRUE(qExtras::instance()->saveProject());
  EXPECT_FALSE(window.isWindowModified());
  qCTracker reopened;
  ASSERT_TRUE(reopened.LoadProject(project.c_str()));
  EXPECT_LT(LargestMove(CameraCentres(reopened), refined), 1e-6);
  EXPECT_GT(LargestMove(CameraCentres(reopened), saved), 1e-6);

  // An undo memory too small for the cameras: no undo step, but still a change to save
  // that no undo can take back.
  Track();
  ASSERT_TRUE(WaitForTrackerEnd(tracker));
  ASSERT_TRUE(qExtras::instance()->saveProject());
  DisplaySettings::Get().undo_memory_limit = 0;
  window.handleRefinementButtonClick();
  ASSERT_TRUE(WaitForTrackerEnd(tracker));
  DisplaySettings::Get().undo_memory_limit = DefaultUndoMemoryLimit();
  EXPECT_TRUE(controller->IsModified());
  EXPECT_STRNE(uic::GetCommandLabel(PeekUndoRedoCommand(false)), "Refine");
  controller->DeleteAllReferenceLines();
  UndoLastCommand();
  EXPECT_TRUE(controller->IsModified());
}

// In German the result box and the export question speak German, the numbers in place.
TEST_F(RealRunTest, TheResultAndTheExportQuestionSpeakTheUsersLanguage) {
  ASSERT_EQ(controller->SetSequence(RenderPgmShot(dir, 8)), 0);
  kxtest::FinishJob(*tracker, 8, 3, 3, 3);
  QTranslator german;
  ASSERT_TRUE(german.load(QStringLiteral(KALVEX_GERMAN_CATALOG)));
  QCoreApplication::installTranslator(&german);
  const std::string result =
      qKalvexMainWindow::runResultText(window.windowRunSummary(), false).toStdString();
  ExportText(dir.File("all.txt"), QMessageBox::Cancel);
  QCoreApplication::removeTranslator(&german);

  for (const char* words :
       {"Tracking-Ergebnis:\n\nbeendet mit einem Teilergebnis, Qualität ", "3 von 8 Bildern gelöst",
        "Bilder 0-2, 6-7 gehören nicht zum berechneten Kamerapfad",
        "das Ergebnis ist geteilt: 3 dieser Bilder", "für die übrigen 2 die anfängliche"}) {
    EXPECT_NE(result.find(words), std::string::npos) << words << "\n" << result;
  }
  ASSERT_EQ(boxes.buttons.size(), 1u);
  std::vector<std::string> buttons = boxes.buttons[0];
  std::sort(buttons.begin(), buttons.end());
  EXPECT_TRUE(std::binary_search(buttons.begin(), buttons.end(), "Alle Bilder exportieren"));
  EXPECT_TRUE(std::binary_search(buttons.begin(), buttons.end(), "Nur Bilder 3-5 exportieren"));
}

// A damaged frame in the middle, cut short or of another size: "Track anyway?" names it, and
// when the user agrees it is left out and every other frame is solved across the gap; the
// result box names it with the reason the question gave (one reason per frame, not the
// run's own "cannot be decoded"), and the export of all frames holds no camera for it, as
// the batch's does, so nothing unsolved is asked about.
TEST_F(RealRunTest, ADamagedMiddleFrameCostsOnlyItself) {
  struct Case {
    const char* what;
    bool cut;           // else a picture of another size
    const char* asked;  // the reason "Track anyway?" gives, or its start
  };
  const Case cases[] = {
      {"cut short", true, "ends at row "},
      {"another size", false, "is 160 x 90, not the sequence's 320 x 180"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SharedPtr<PackedStringList> list = RenderPgmShot(dir, 12, c.cut ? 6 : -1);
    const std::string damaged = dir.File("img1006.pgm");
    if (!c.cut) kxtest::WriteFile(damaged, Pgm(160, 90));
    ASSERT_EQ(controller->SetSequence(list), 0);
    boxes.texts.clear();
    boxes.answers.push_back(QMessageBox::Yes);  // "Track anyway?"
    Track();
    ASSERT_TRUE(tracker->IsTracking());
    ASSERT_TRUE(WaitForTrackerEnd(tracker));
    ASSERT_EQ(boxes.texts.size(), 2u);
    const std::string& asked = boxes.texts[0];
    EXPECT_EQ(asked.rfind("1 frame of the sequence cannot be read; it is left out of the run", 0),
              0u)
        << asked;
    const std::string line = "Frame 6 \"" + damaged + "\": ";
    const size_t at = asked.find(line);
    ASSERT_NE(at, std::string::npos) << asked;
    const std::string why = asked.substr(at + line.size(), asked.find('\n', at) - at - line.size());
    EXPECT_EQ(why.rfind(c.asked, 0), 0u) << why;
    const std::string& result = boxes.texts[1];
    const BatchSummary summary = SummariseRun(*tracker);
    EXPECT_EQ(result,
              qKalvexMainWindow::runResultText(window.windowRunSummary(), false).toStdString());
    ASSERT_TRUE(summary.HasResult()) << result;
    EXPECT_EQ(summary.frames, 12) << result;
    EXPECT_EQ(summary.solved, 11) << result;
    EXPECT_EQ(summary.unsolved, std::vector<int>{6}) << result;
    EXPECT_EQ(summary.other_reconstruction, 0) << result;
    EXPECT_EQ(result.find("finished with quality"), std::string::npos) << result;
    EXPECT_NE(result.find("frame 6 is not part of the solved camera path"), std::string::npos)
        << result;
    EXPECT_NE(result.find("frame 6 cannot be read (\"" + damaged + "\" " + why +
                          "); it was left out of the run, and the exports hold no camera for it"),
              std::string::npos)
        << result;
    EXPECT_EQ(result.find("during the run"), std::string::npos) << result;
    const std::string all = dir.File("all.txt");
    ExportText(all, QMessageBox::Cancel);
    EXPECT_EQ(boxes.texts.size(), 2u);
    std::vector<int> frames;
    for (const auto& row : TextExportRows(all)) frames.push_back(row.first);
    EXPECT_EQ(frames, summary.solved_numbers);
    if (!c.cut) continue;
    // In German too: the file name and the reason are carried into the translated sentence.
    QTranslator german;
    ASSERT_TRUE(german.load(QStringLiteral(KALVEX_GERMAN_CATALOG)));
    QCoreApplication::installTranslator(&german);
    const std::string translated =
        qKalvexMainWindow::runResultText(window.windowRunSummary(), false).toStdString();
    QCoreApplication::removeTranslator(&german);
    EXPECT_NE(
        translated.find("Bild 6 kann nicht gelesen werden („" + damaged + "“ endet bei Zeile "),
        std::string::npos)
        << translated;
    EXPECT_NE(translated.find("); es wurde aus dem Lauf genommen, und die Exporte enthalten keine "
                              "Kamera dafür"),
              std::string::npos)
        << translated;
  }
}

// A readable frame that no track passes through (one flat grey picture amid the shot) is
// left out as an unreadable frame is: the frames around it are solved through it, the result
// box names it in the batch's words (and in German), and the all-frames export holds no
// camera for it.
TEST_F(RealRunTest, AFrameNoTrackPassesThroughCostsOnlyItself) {
  const SharedPtr<PackedStringList> list = RenderPgmShot(dir, 12);
  kxtest::WriteFile(dir.File("img1006.pgm"), Pgm(320, 180));
  ASSERT_EQ(controller->SetSequence(list), 0);
  boxes.texts.clear();
  Track();
  ASSERT_TRUE(WaitForTrackerEnd(tracker));
  ASSERT_EQ(boxes.texts.size(), 1u);
  const std::string& result = boxes.texts[0];
  const BatchSummary summary = window.windowRunSummary();
  EXPECT_EQ(result, qKalvexMainWindow::runResultText(summary, false).toStdString());
  EXPECT_EQ(summary.frames, 12) << result;
  EXPECT_EQ(summary.solved, 11) << result;
  EXPECT_EQ(summary.unsolved, std::vector<int>{6}) << result;
  EXPECT_NE(result.find("solved 11 of 12 frames: 0-5, 7-11"), std::string::npos) << result;
  EXPECT_NE(result.find("frame 6 could not be tracked (no feature of the frames around it is "
                        "found in it); it was left out of the run, and the exports hold no "
                        "camera for it"),
            std::string::npos)
      << result;
  const std::string all = dir.File("all.txt");
  ExportText(all, QMessageBox::Cancel);
  std::vector<int> frames;
  for (const auto& row : TextExportRows(all)) frames.push_back(row.first);
  EXPECT_EQ(frames, summary.solved_numbers);
  QTranslator german;
  ASSERT_TRUE(german.load(QStringLiteral(KALVEX_GERMAN_CATALOG)));
  QCoreApplication::installTranslator(&german);
  const std::string translated = qKalvexMainWindow::runResultText(summary, false).toStdString();
  QCoreApplication::removeTranslator(&german);
  EXPECT_NE(translated.find("Bild 6 konnte nicht verfolgt werden (kein Merkmal der Bilder um es "
                            "herum wird darin gefunden); es wurde aus dem Lauf genommen"),
            std::string::npos)
      << translated;
}

// The one line of a text export that says when it was written.
const char kExportDate[] = "# Creation date: ";

// A Track on a project with a solve, stopped with a result of its own that solves fewer
// frames than that solve (stopped early or part way), offers the solve back: "Keep Earlier
// Path" puts it back, the all-frames export byte for byte as before, unmodified, and so
// after a save and reopen; "Use This Result" keeps the run's.
TEST_F(RealRunTest, AStoppedTrackOffersBackTheSolveItReplaces) {
  struct Case {
    const char* what;
    int stop_at;
    int answer;
  };
  const Case cases[] = {{"stopped early, the earlier path kept", 4, QMessageBox::No},
                        {"stopped part way, the earlier path kept", 7, QMessageBox::No},
                        {"stopped part way, this result used", 7, QMessageBox::Yes}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const kxtest::TempDir frames;
    ASSERT_EQ(controller->SetSequence(RenderPgmShot(frames, 12)), 0);
    tracker->hold.at = -1;
    Track();
    ASSERT_TRUE(WaitForTrackerEnd(tracker));
    ASSERT_EQ(SummariseRun(*tracker).solved, 12);
    const std::string project = frames.File("shot.kpz");
    qExtras::instance()->setProjectPath(QString::fromStdString(project));
    ASSERT_TRUE(qExtras::instance()->saveProject());
    // A project with a solve, as its file holds it (a tracker whose runs can be held).
    auto* opened = new HoldingTracker;
    ASSERT_TRUE(opened->LoadProject(project.c_str()));
    controller->SetCTracker(opened);
    tracker = opened;
    window.connectTrackerSignals();
    controller->SetModified(false);
    const std::string before = frames.File("before.txt");
    ExportText(before, QMessageBox::Ignore);

    boxes.texts.clear();
    boxes.buttons.clear();
    boxes.answers = {c.answer};
    tracker->hold.at = c.stop_at;
    Track();
    ASSERT_TRUE(tracker->IsTracking());
    tracker->hold.WaitUntilHeld();
    window.m_stop_tracking_pb->click();
    ASSERT_TRUE(WaitForTrackerEnd(tracker));
    ASSERT_FALSE(tracker->RestoredEarlierSolve()) << "the run solved nothing";
    ASSERT_EQ(boxes.texts.size(), 1u);
    const std::string& said = boxes.texts[0];
    // With or without a quality figure: what a few frames leave is the verdict's to say.
    EXPECT_EQ(said.rfind("Tracking result:\n\nstopped with", 0), 0u) << said;
    EXPECT_NE(said.find("This run solved fewer frames than the camera path it replaces, which "
                        "solved 12 of 12 frames."),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("\"Keep Earlier Path\" puts that camera path back"), std::string::npos)
        << said;
    EXPECT_EQ(boxes.buttons[0], (std::vector<std::string>{"Use This Result", "Keep Earlier Path"}));
    EXPECT_FALSE(tracker->HoldsReplacedSolve());

    const std::string after = frames.File("after.txt");
    ExportText(after, QMessageBox::Ignore);
    if (c.answer == QMessageBox::Yes) {
      EXPECT_LT(SummariseRun(*tracker).solved, 12);
      EXPECT_TRUE(controller->IsModified());
      EXPECT_NE(FirstDifference(after, before, kExportDate), "");
      continue;
    }
    EXPECT_EQ(SummariseRun(*tracker).solved, 12);
    EXPECT_EQ(FirstDifference(after, before, kExportDate), "");
    EXPECT_FALSE(controller->IsModified());
    EXPECT_FALSE(window.isWindowModified());
    EXPECT_TRUE(window.m_refinement_pb->isEnabled());
    // Saved and reopened, the project holds the earlier path as its file did.
    const std::string again = frames.File("again.kpz");
    ASSERT_TRUE(tracker->SaveProject(again.c_str(), true));
    EXPECT_EQ(FirstDifference(again, project), "");
    ASSERT_TRUE(window.openProjectFile(QString::fromStdString(again)));
    const std::string reopened = frames.File("reopened.txt");
    ExportText(reopened, QMessageBox::Ignore);
    EXPECT_EQ(SummariseRun(*controller->GetCTracker()).solved, 12);
    EXPECT_EQ(FirstDifference(reopened, before, kExportDate), "");
    // The opened project has a tracker of the window's kind; the next case holds its run.
    tracker = new HoldingTracker;
    controller->SetCTracker(tracker);
    window.connectTrackerSignals();
  }
}

// A tracker whose reading back of a kept solve fails while told to, as a damaged copy would.
class FailingReadTracker : public HoldingTracker {
 public:
  bool fail_read = false;
  void PostProcessDataBaseIn() override {
    if (fail_read) throw "the kept copy is damaged";
    HoldingTracker::PostProcessDataBaseIn();
  }
};

// "Keep Earlier Path" after a Refine keeps the Refine's undo step: undone, the cameras are
// those before it and the project is its saved file again; redone, the refined ones. When
// the earlier path cannot be read back the box says so, and no undo step is left over.
TEST_F(RealRunTest, KeepEarlierPathKeepsTheRefineBeforeIt) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "the put-back fails" : "put back");
    const kxtest::TempDir frames;
    auto* job = new FailingReadTracker;
    controller->SetCTracker(job);
    tracker = job;
    window.connectTrackerSignals();
    ASSERT_EQ(controller->SetSequence(RenderPgmShot(frames, 12)), 0);
    tracker->hold.at = -1;
    Track();
    ASSERT_TRUE(WaitForTrackerEnd(tracker));
    qExtras::instance()->setProjectPath(QString::fromStdString(frames.File("shot.kpz")));
    ASSERT_TRUE(qExtras::instance()->saveProject());
    const std::vector<vm::Vector3> saved = CameraCentres(*tracker);
    window.handleRefinementButtonClick();
    ASSERT_TRUE(WaitForTrackerEnd(tracker));
    const std::vector<vm::Vector3> refined = CameraCentres(*tracker);
    ASSERT_GT(LargestMove(refined, saved), 0.0);
    ASSERT_STREQ(uic::GetCommandLabel(PeekUndoRedoCommand(false)), "Refine");

    boxes.texts.clear();
    boxes.answers = {QMessageBox::No};  // Keep Earlier Path
    job->fail_read = fails;
    tracker->hold.at = 4;
    Track();
    EXPECT_EQ(PeekUndoRedoCommand(false), nullptr) << "no undo step reaches into the run";
    tracker->hold.WaitUntilHeld();
    window.m_stop_tracking_pb->click();
    ASSERT_TRUE(WaitForTrackerEnd(tracker));
    job->fail_read = false;
    if (fails) {
      ASSERT_EQ(boxes.texts.size(), 2u);
      EXPECT_EQ(boxes.texts[1],
                qKalvexMainWindow::putBackFailedText("the kept copy is damaged").toStdString());
      EXPECT_EQ(PeekUndoRedoCommand(false), nullptr);
      EXPECT_TRUE(controller->IsModified());
      continue;
    }
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(LargestMove(CameraCentres(*tracker), refined), 0.0);
    EXPECT_TRUE(controller->IsModified());
    ASSERT_STREQ(uic::GetCommandLabel(PeekUndoRedoCommand(false)), "Refine");
    UndoLastCommand();
    EXPECT_EQ(LargestMove(CameraCentres(*tracker), saved), 0.0);
    EXPECT_FALSE(controller->IsModified());
    EXPECT_FALSE(window.isWindowModified());
    RedoLastCommand();
    EXPECT_EQ(LargestMove(CameraCentres(*tracker), refined), 0.0);
    EXPECT_TRUE(controller->IsModified());
  }
}

// 320 x 180 PGM frames of random noise, each its own, one file per frame from 1000 on.
SharedPtr<PackedStringList> WriteNoiseShot(const kxtest::TempDir& dir, int frames) {
  auto list = SharedPtr<PackedStringList>::Make();
  uint32_t state = 12345u;
  for (int k = 0; k < frames; ++k) {
    std::string pgm = "P5\n320 180\n255\n";
    for (int i = 0; i < 320 * 180; ++i) {
      state = state * 1664525u + 1013904223u;
      pgm += char(state >> 24);
    }
    const std::string path = dir.File("img" + std::to_string(1000 + k) + ".pgm");
    kxtest::WriteFile(path, pgm);
    list->Append(path.c_str(), k);
  }
  return list;
}

// A Track that solves nothing says why in its box, the batch's judgement in the window's
// words: flat frames hold no feature, frames of noise hold features no frame hands on, and
// are not called plain.
TEST_F(RealRunTest, AFailedTrackSaysWhyInTheWordsOfItsFrames) {
  for (const bool noise : {false, true}) {
    SCOPED_TRACE(noise ? "noise" : "flat grey");
    const kxtest::TempDir frames;
    SharedPtr<PackedStringList> shot = WriteNoiseShot(frames, 12);
    if (!noise) {
      for (int k = 0; k < 12; ++k) kxtest::WriteFile(shot->GetEntryName(k), Pgm(320, 180));
    }
    ASSERT_EQ(controller->SetSequence(shot), 0);
    boxes.texts.clear();
    tracker->hold.at = -1;
    Track();
    ASSERT_TRUE(WaitForTrackerEnd(tracker));
    ASSERT_EQ(boxes.texts.size(), 1u);
    const std::optional<uic::FailedRunReason> reason =
        uic::ExplainFailedRun(tracker->GetLastRunFeatures());
    ASSERT_TRUE(reason.has_value());
    EXPECT_EQ(reason->kind,
              noise ? uic::FailedRunReason::kNotFollowed : uic::FailedRunReason::kNoFeatures);
    const std::string& said = boxes.texts[0];
    EXPECT_EQ(said.rfind("Tracking result:\n\nfailed to construct scene", 0), 0u) << said;
    EXPECT_NE(
        said.find(qKalvexMainWindow::failedRunReason(tracker->GetLastRunFeatures()).toStdString()),
        std::string::npos)
        << said;
    EXPECT_EQ(said.find("too plain") != std::string::npos, !noise) << said;
  }
}

// The median distance of the tracked features of frame `frame`, taken as positions on frames
// `job_scale` times the size of `small`'s, from where the scene points they see on `small`'s
// frame are on the frame of `large`.
double MedianFeatureDistance(const uic::MetaCTracker& job, int frame,
                             const synthetic::Sequence& small, const synthetic::Sequence& large,
                             double job_scale) {
  std::vector<double> distances;
  const SharedPtr<FeatureImage>& image = job.GetImageList()[size_t(frame)];
  for (const SharedPtr<FeaturePoint2D>& feature : image->GetFPoints2D()) {
    // Where the feature is on the small frame: the scene point seen there.
    const double x = ((*feature)[0] + 0.5) / job_scale - 0.5;
    const double y = ((*feature)[1] + 0.5) / job_scale - 0.5;
    synthetic::Vec3 point;
    double u = 0.0, v = 0.0;
    if (!small.Backproject(frame, x, y, &point) || !large.Truth(frame, point, &u, &v)) continue;
    distances.push_back(std::hypot((*feature)[0] - u, (*feature)[1] - v));
  }
  if (distances.empty()) return 1e30;
  std::nth_element(distances.begin(), distances.begin() + distances.size() / 2, distances.end());
  return distances[distances.size() / 2];
}

// "Use These Frames" on the same shot at twice the size: page 1 reads the new size at once,
// the tracks land on the same picture content of the new frames (a tracked point lies where
// the rendered scene point is on the new frame), the solve projects onto them at twice its
// error, and its 3D points, camera centres and focal lengths in mm stay.
TEST_F(RealRunTest, UseTheseFramesAtTwiceTheSizeCarriesTheSolveOver) {
  const kxtest::TempDir small_frames, large_frames;
  RenderPgmShot(large_frames, kxtest::SmallShotOptions(12, 2));
  ASSERT_NO_FATAL_FAILURE(TrackShotNumberedAsItsFiles(small_frames));
  const BatchSummary solved = SummariseRun(*tracker);
  ASSERT_TRUE(solved.HasResult());
  const std::vector<vm::Vector3> cameras = CameraCentres(*tracker);
  const double focal_mm = tracker->GetImageList()[3]->GetFocalLength();

  const synthetic::Sequence small(kxtest::SmallShotOptions(12));
  const synthetic::Sequence large(kxtest::SmallShotOptions(12, 2));
  // Before: the tracks in the old size's pixels, far from their points on the new frames.
  EXPECT_GT(MedianFeatureDistance(*tracker, 5, small, large, 1.0), 20.0);

  ASSERT_NO_FATAL_FAILURE(UseTheseFrames(large_frames.File("img1004.pgm")));
  EXPECT_NE(boxes.texts[0].find("The chosen frames are 640 x 360 pixels; this project's frames "
                                "are 320 x 180."),
            std::string::npos)
      << boxes.texts[0];
  EXPECT_NE(boxes.texts[0].find("are scaled to the chosen frames' size"), std::string::npos)
      << boxes.texts[0];
  EXPECT_EQ(window.m_resolution_x_le->text(), QStringLiteral("640"));
  EXPECT_EQ(window.m_resolution_y_le->text(), QStringLiteral("360"));
  EXPECT_TRUE(window.isWindowModified());
  EXPECT_EQ(tracker->GetImageList()[5]->GetWidth(), 640u);
  // A quarter pixel: a scale about the wrong origin (x 2 instead of pixel centres) is half
  // a pixel off.
  EXPECT_LT(MedianFeatureDistance(*tracker, 5, small, large, 2.0), 0.25);
  const BatchSummary scaled = SummariseRun(*tracker);
  EXPECT_EQ(scaled.solved_numbers, solved.solved_numbers);
  EXPECT_EQ(scaled.points, solved.points);
  EXPECT_NEAR(scaled.rmse, 2.0 * solved.rmse, 0.01 * solved.rmse);
  EXPECT_EQ(LargestMove(CameraCentres(*tracker), cameras), 0.0);
  EXPECT_NEAR(tracker->GetImageList()[3]->GetFocalLength(), focal_mm, 1e-9 * focal_mm);
}

// "Use These Frames" on frames of another shape (4:3 under a 16:9 project): page 1 reads the
// chosen frames' aspect and size at once and after a Track on them, the cameras take the
// film back a new project on those frames has (their pixel size), and the Track solves what
// a new project on them solves.
TEST_F(RealRunTest, UseTheseFramesOfAnotherShapeDescribesTheSequenceByThem) {
  const kxtest::TempDir frames, other;
  synthetic::SequenceOptions four_three = kxtest::SmallShotOptions(12);
  four_three.height = 240;
  RenderPgmShot(other, four_three);
  ASSERT_NO_FATAL_FAILURE(TrackShotNumberedAsItsFiles(frames));
  ASSERT_EQ(window.m_aspect_ratio_cb->currentText(), QStringLiteral("16:9"));

  ASSERT_NO_FATAL_FAILURE(UseTheseFrames(other.File("img1004.pgm")));
  EXPECT_NE(boxes.texts[0].find("do not fit frames of this shape"), std::string::npos)
      << boxes.texts[0];
  const auto page_reads_the_chosen_frames = [&] {
    EXPECT_EQ(window.m_aspect_ratio_cb->currentText(), QStringLiteral("4:3"));
    EXPECT_EQ(window.m_resolution_x_le->text(), QStringLiteral("320"));
    EXPECT_EQ(window.m_resolution_y_le->text(), QStringLiteral("240"));
    EXPECT_NEAR(tracker->m_image_aspect, 4.0 / 3.0, 1e-9);
    // The Status tab's field of view is the frames' at the focal length the Track starts
    // from, also before that Track gives the cameras the frames' size.
    window.updateStatusInfo();
    const FeatureImage& shown = *tracker->GetFImage(unsigned(controller->GetCurrentFrame()));
    const double half_height_mm = 240.0 * shown.GetPixelSizeY() * 0.5;
    EXPECT_NEAR(window.m_status_fov_ver_dsb->value(),
                2.0 * std::atan(half_height_mm / shown.GetFocalLength()) * 180.0 / M_PI, 0.01);
  };
  page_reads_the_chosen_frames();
  const double pixel_size = tracker->GetImageList()[5]->GetPixelSizeX();
  EXPECT_EQ(tracker->GetImageList()[5]->GetPixelSizeY(), pixel_size) << "square pixels";

  boxes.texts.clear();
  boxes.answers = {QMessageBox::Ok};
  Track();
  ASSERT_TRUE(WaitForTrackerEnd(tracker));
  page_reads_the_chosen_frames();
  const BatchSummary relocated = SummariseRun(*tracker);
  ASSERT_TRUE(relocated.HasResult());
  const FeatureImage& camera = *tracker->GetImageList()[5];
  EXPECT_EQ(camera.GetHeight(), 240u);
  EXPECT_NEAR(camera.GetPixelSizeX() / camera.GetPixelSizeY(), 1.0, 1e-6) << "square pixels";
  const std::vector<vm::Vector3> centres = CameraCentres(*tracker);
  const double focal_mm = camera.GetFocalLength();

  // A new project on the same frames, numbered as their files are.
  const SharedPtr<PackedStringList> rendered = RenderPgmShot(other, four_three);
  auto named = SharedPtr<PackedStringList>::Make();
  for (int k = 0; k < rendered->Count(); ++k) named->Append(rendered->GetEntryName(k), 1000 + k);
  ASSERT_EQ(controller->SetSequence(named), 0);
  EXPECT_EQ(tracker->GetImageList()[5]->GetPixelSizeX(), pixel_size);
  EXPECT_EQ(tracker->GetImageList()[5]->GetPixelSizeY(), pixel_size);
  Track();
  ASSERT_TRUE(WaitForTrackerEnd(tracker));
  const BatchSummary fresh = SummariseRun(*tracker);
  EXPECT_EQ(fresh.solved_numbers, relocated.solved_numbers);
  EXPECT_EQ(fresh.rmse, relocated.rmse);
  EXPECT_EQ(LargestMove(CameraCentres(*tracker), centres), 0.0);
  EXPECT_EQ(tracker->GetImageList()[5]->GetFocalLength(), focal_mm);
}

// "Use These Frames" on a shorter shot: the frames it lacks are looked for in its folder, so
// Track's start check names them (not the old folder's frames of another shot) and asks.
TEST_F(RealRunTest, UseTheseFramesOnAShorterShotNamesTheFramesItLacks) {
  const kxtest::TempDir frames, shorter;
  ASSERT_NO_FATAL_FAILURE(TrackShotNumberedAsItsFiles(frames));
  RenderPgmShot(shorter, 8);

  ASSERT_NO_FATAL_FAILURE(UseTheseFrames(shorter.File("img1000.pgm")));
  EXPECT_NE(boxes.texts[0].find("Frames 1008-1011 of this project are not among the chosen "
                                "frames."),
            std::string::npos)
      << boxes.texts[0];
  EXPECT_NE(boxes.texts[0].find("Track names the frames the chosen frames lack as missing"),
            std::string::npos)
      << boxes.texts[0];
  EXPECT_EQ(std::string(tracker->GetImageList()[9]->GetFileName()), shorter.File("img1009.pgm"));

  boxes.texts.clear();
  boxes.answers = {QMessageBox::No};
  Track();
  EXPECT_FALSE(tracker->IsTracking());
  ASSERT_EQ(boxes.texts.size(), 1u);
  const std::string& asked = boxes.texts[0];
  EXPECT_NE(asked.find("4 frames of the sequence cannot be read"), std::string::npos) << asked;
  for (int k = 8; k < 12; ++k) {
    EXPECT_NE(asked.find("Frame " + std::to_string(k) + " \"" +
                         shorter.File("img" + std::to_string(1000 + k) + ".pgm") + "\""),
              std::string::npos)
        << asked;
  }
  EXPECT_EQ(asked.find(frames.path()), std::string::npos) << asked;
}

// A pure pan of `frames` frames as PGM files; with cut >= 0 a shot cut in two: the frames
// before `cut` from a free-motion shot, the rest from a pan rendered apart.
SharedPtr<PackedStringList> RenderPanShot(const kxtest::TempDir& dir, int frames, int cut) {
  synthetic::SequenceOptions moving = kxtest::SmallShotOptions(frames);
  moving.speed = 5.0;  // parallax soon
  synthetic::SequenceOptions pan = moving;
  pan.speed = 1.0;
  pan.shot = synthetic::Shot::kTripodPan;
  pan.seed = 7;
  return RenderPgmShot(dir, moving, -1, std::max(cut, 0), pan);
}

// The numbers of two text exports, line by line: the largest difference, relative to the
// value's size above 1 (1e30 when the lines or words differ in anything but numbers and
// the creation date).
double LargestExportDifference(const std::string& a, const std::string& b) {
  std::ifstream in_a(a), in_b(b);
  std::string line_a, line_b;
  double largest = 0.0;
  while (true) {
    const bool more_a = bool(std::getline(in_a, line_a));
    const bool more_b = bool(std::getline(in_b, line_b));
    if (more_a != more_b) return 1e30;
    if (!more_a) return largest;
    if (line_a.rfind("# Creation date:", 0) == 0) continue;
    std::istringstream words_a(line_a), words_b(line_b);
    std::string word_a, word_b;
    while (true) {
      const bool has_a = bool(words_a >> word_a);
      const bool has_b = bool(words_b >> word_b);
      if (has_a != has_b) return 1e30;
      if (!has_a) break;
      char* end_a = nullptr;
      char* end_b = nullptr;
      const double x = std::strtod(word_a.c_str(), &end_a);
      const double y = std::strtod(word_b.c_str(), &end_b);
      if (*end_a != '\0' || *end_b != '\0' || end_a == word_a.c_str()) {
        if (word_a != word_b) return 1e30;
        continue;
      }
      largest = std::max(largest, std::abs(x - y) / std::max(1.0, std::abs(y)));
    }
  }
}

// A pure pan and a shot cut in two whose second part is a pan rendered apart, tracked in
// free motion: each run ends rotation-only, its solve holds one position in the file of all
// frames and the box says the exports hold the pure-rotation solve. The project saved,
// refined; the saved project opened again and refined: the same words after the reopen,
// and the same refinement (box, RMSE and every camera of the file of all frames, to the
// project file's single precision) as before the save; the solve's first frame stays where
// it is.
TEST_F(RealRunTest, ARotationOnlySolveSpeaksAndRefinesAlikeAfterAReopen) {
  struct Case {
    const char* what;
    int frames, cut;
  };
  const Case cases[] = {{"pan", 16, -1}, {"split", 24, 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const kxtest::TempDir shot;
    ASSERT_EQ(controller->SetSequence(RenderPanShot(shot, c.frames, c.cut)), 0);
    boxes.texts.clear();
    Track();
    ASSERT_TRUE(WaitForTrackerEnd(tracker));
    ASSERT_EQ(boxes.texts.size(), 1u);
    const std::string tracked = boxes.texts[0];
    const BatchSummary summary = SummariseRun(*tracker);
    ASSERT_TRUE(summary.rotation_only);
    // A split shot's sentence speaks of the pan's frames alone, counted as the window counts.
    EXPECT_NE(tracked.find(c.cut < 0 ? "the result is rotation-only: no two frames had enough "
                                       "parallax for a free-motion solve, so the exports hold "
                                       "the pure-rotation (tripod) solve: every camera"
                                     : "frames " + NumberRangesText(summary.solved_positions) +
                                           " are rotation-only: no two of them had enough "
                                           "parallax for a free-motion solve, so the exports "
                                           "hold the pure-rotation (tripod) solve for them: "
                                           "their cameras"),
              std::string::npos)
        << tracked;
    if (c.cut >= 0) {
      EXPECT_EQ(tracked.find("every camera stays"), std::string::npos) << tracked;
      EXPECT_GT(summary.other_reconstruction, 0) << tracked;
      EXPECT_GE(summary.solved_numbers.front(), c.cut) << tracked;
    } else {
      EXPECT_EQ(summary.solved, c.frames) << tracked;
    }
    EXPECT_EQ(tracker->Contents().map_kind, ProjectMapKind::kPureRotation);

    // The file of all frames: every solved frame at the solve's one position.
    const std::string exported = shot.File("tracked.txt");
    ExportText(exported, QMessageBox::Ignore);
    std::vector<std::array<double, 3>> centres;
    for (const auto& [frame, v] : TextExportRows(exported)) {
      if (!std::binary_search(summary.solved_numbers.begin(), summary.solved_numbers.end(),
                              frame)) {
        continue;
      }
      ASSERT_GE(v.size(), 12u) << frame;
      centres.push_back({v[9], v[10], v[11]});
    }
    ASSERT_EQ(int(centres.size()), summary.solved);
    for (const auto& centre : centres) {
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(centre[i], centres.front()[i], 1e-9);
    }

    const std::string project = shot.File("shot.kpz");
    qExtras::instance()->setProjectPath(QString::fromStdString(project));
    ASSERT_TRUE(qExtras::instance()->saveProject());
    struct Refined {
      std::string box, file;
      double rmse;
      std::vector<std::string> words;
      vm::Vector3 first_before, first_after;
    };
    const auto refine = [&](qCTracker& job, const char* name) {
      Refined r;
      const SharedPtr<FeatureImage>& first =
          job.GetImageList()[size_t(summary.solved_positions.front())];
      r.first_before = first->GetC();
      boxes.texts.clear();
      window.handleRefinementButtonClick();
      EXPECT_TRUE(WaitForTrackerEnd(&job));
      r.box = boxes.texts.empty() ? "" : boxes.texts.back();
      const BatchSummary now = SummariseRun(job);
      r.rmse = now.rmse;
      r.words = SummaryWarnings(now);
      r.first_after = first->GetC();
      r.file = shot.File(name);
      ExportText(r.file, QMessageBox::Ignore);
      return r;
    };
    const Refined before = refine(*tracker, "refined-before-save.txt");

    ASSERT_TRUE(window.openProjectFile(QString::fromStdString(project)));
    auto* opened = dynamic_cast<qCTracker*>(controller->GetCTracker());
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->Contents().map_kind, ProjectMapKind::kPureRotation);
    BatchSummary filed = summary;
    filed.unreadable.clear();
    const BatchSummary reopened = SummariseRun(*opened);
    EXPECT_EQ(reopened.solved_numbers, summary.solved_numbers);
    EXPECT_EQ(SummaryWarnings(reopened), SummaryWarnings(filed));
    const Refined after = refine(*opened, "refined-after-reopen.txt");

    EXPECT_EQ(after.box, before.box);
    EXPECT_EQ(after.words, before.words);
    EXPECT_NEAR(after.rmse, before.rmse, 1e-6 * before.rmse);
    // The binary project holds single-precision values (7 digits): the cameras a refinement
    // starts from after a reopen differ from the saved ones by that rounding, and so do
    // its results, within 2e-6.
    EXPECT_LT(LargestExportDifference(after.file, before.file), 1e-5);
    for (const Refined* r : {&before, &after}) {
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(r->first_after[i], r->first_before[i], 1e-9);
    }

    boxes.answers.clear();
    tracker = new HoldingTracker;
    controller->SetCTracker(tracker);
    window.connectTrackerSignals();
  }
}

// A camera that never moved (copies of one frame): the box gives no quality figure and
// warns that the frames determine neither the focal length nor the path, in the batch
// summary's words.
TEST_F(RealRunTest, ACameraThatNeverMovedGetsNoQualityFigure) {
  synthetic::SequenceOptions still = kxtest::SmallShotOptions(12, 2);
  still.speed = 0.0;
  TrackRendered(still);
  ASSERT_FALSE(HasFatalFailure());
  const std::string& text = boxes.texts[0];
  const BatchSummary summary = SummariseRun(*tracker);
  ASSERT_TRUE(summary.HasResult()) << text;
  EXPECT_EQ(summary.verdict.verdict, SolveVerdict::kHardlyMoved) << summary.track_motion;
  EXPECT_EQ(text.rfind("Tracking result:\n\nfinished without a quality figure (RMSE ", 0), 0u)
      << text;
  EXPECT_EQ(text.find("quality 100"), std::string::npos) << text;
  EXPECT_NE(text.find("the camera hardly moved (its tracks move "), std::string::npos) << text;
  EXPECT_NE(text.find("the frames determine neither the focal length nor the camera's path"),
            std::string::npos)
      << text;
  EXPECT_EQ(boxes.icons[0], QMessageBox::Warning);
}

// The solve tests' room pan (640 x 360, focal length 1000 px, 40 frames), its centre
// travelling sideways by `travel` units over the shot.
synthetic::SequenceOptions TravellingRoomPan(double travel, uint32_t seed, double speed) {
  synthetic::SequenceOptions pan = kxtest::SmallShotOptions(40, 2);
  pan.shot = synthetic::Shot::kRoomPan;
  pan.focal = 1000.0;
  pan.seed = seed;
  pan.speed = speed;
  pan.travel_sideways = travel;
  return pan;
}

// A fast pan whose camera travels sideways: neither a turn nor a free-motion path explains its
// tracks, and the box says so in the batch summary's words with the RMSE the turn leaves, as a
// warning; in German with the figure in place.
TEST_F(RealRunTest, APanWhoseCameraTravelsSaysNoPathFits) {
  // The solve tests' room pan at three times its speed, its centre travelling one unit
  // sideways: the tracks are too short for any free-motion path that fits them.
  UseTheProgramsStartSettings();
  TrackRendered(TravellingRoomPan(1.0, 2, 3.0));
  ASSERT_FALSE(HasFatalFailure());
  const std::string& text = boxes.texts[0];
  const BatchSummary summary = window.windowRunSummary();
  ASSERT_EQ(summary.verdict.verdict, SolveVerdict::kNoFit) << text;
  EXPECT_EQ(text, qKalvexMainWindow::runResultText(summary, false).toStdString());
  EXPECT_EQ(text.rfind("Tracking result:\n\nfinished without a quality figure (RMSE ", 0), 0u)
      << text;
  const std::string batch = uic::NoFitSentence(summary.verdict, summary.rmse, true).English();
  EXPECT_NE(text.find("\n\n" + batch), std::string::npos) << text;
  EXPECT_EQ(boxes.icons[0], QMessageBox::Warning);

  QTranslator german;
  ASSERT_TRUE(german.load(QStringLiteral(KALVEX_GERMAN_CATALOG)));
  QCoreApplication::installTranslator(&german);
  const std::string translated = qKalvexMainWindow::runResultText(summary, false).toStdString();
  QCoreApplication::removeTranslator(&german);
  const std::string rmse = QString::number(summary.rmse, 'f', 3)
                               .replace(QLatin1Char('.'), QLatin1Char(','))
                               .toStdString();
  EXPECT_NE(translated.find("die Kamera hat sich bewegt, aber es wurde kein Kamerapfad gefunden, "
                            "der zu den Spuren passt"),
            std::string::npos)
      << translated;
  EXPECT_NE(translated.find("ergibt einen RMSE von " + rmse + " Pixel"), std::string::npos)
      << translated;
  EXPECT_EQ(translated.find(batch), std::string::npos) << translated;
}

TEST_F(RealRunTest, APanWhoseCameraTravelsGetsItsPath) {
  // The solve tests' room pan, its centre travelling one unit sideways: the search over
  // the whole shot finds its free-motion path, and the box gives it a quality figure and no
  // word of one position.
  TrackRendered(TravellingRoomPan(1.0, 1, 1.0));
  ASSERT_FALSE(HasFatalFailure());
  const std::string& text = boxes.texts[0];
  const BatchSummary summary = window.windowRunSummary();
  EXPECT_EQ(summary.verdict.verdict, SolveVerdict::kFreeMotion) << text;
  EXPECT_FALSE(summary.rotation_only) << text;
  EXPECT_EQ(summary.solved, 40) << text;
  EXPECT_EQ(text, qKalvexMainWindow::runResultText(summary, false).toStdString());
  EXPECT_NE(text.find("finished with quality"), std::string::npos) << text;
  EXPECT_EQ(text.find("rotation-only"), std::string::npos) << text;
  EXPECT_EQ(text.find("no camera path"), std::string::npos) << text;
  EXPECT_EQ(boxes.icons[0], QMessageBox::NoIcon);
  // The cameras travel.
  const std::vector<SharedPtr<FeatureImage>>& images = tracker->GetImageList();
  ASSERT_EQ(images.size(), 40u);
  const vm::Vector3 d = images.back()->GetC() - images.front()->GetC();
  EXPECT_GT(d.Dot(d), 0.0);
}

// The verdict is one value through the final refinement on and off, a save and reopen, a
// Refine after it, and the batch road on the same frames: the same value, the same words,
// and a box and an export that agree.
struct VerdictShot {
  const char* name;
  double travel, speed;
};

void PrintTo(const VerdictShot& shot, std::ostream* os) {
  *os << shot.name;
}

class VerdictRunTest : public RealRunTest, public ::testing::WithParamInterface<VerdictShot> {};

TEST_P(VerdictRunTest, TheVerdictIsOneValueThroughRefinementReopenAndBatch) {
  const synthetic::SequenceOptions shot = TravellingRoomPan(GetParam().travel, 2, GetParam().speed);
  const bool zooms = GetParam().travel == 0.5;
  UseTheProgramsStartSettings();
  for (const bool refined : {false, true}) {
    SCOPED_TRACE(refined ? "final refinement on" : "final refinement off");
    const kxtest::TempDir frames;
    ASSERT_EQ(controller->SetSequence(RenderPgmShot(frames, shot)), 0);
    boxes.texts.clear();
    boxes.icons.clear();
    TrackingSettings settings = *controller->GetTrackingSettings();
    settings.m_perform_final_refinement = refined;
    controller->SetTrackingSettings(settings);
    window.m_final_refinement_cb->setChecked(refined);
    window.handleTrackButtonClick();
    ASSERT_TRUE(WaitForTrackerEnd(tracker));
    ASSERT_EQ(boxes.texts.size(), 1u);
    const std::string box = boxes.texts[0];
    const BatchSummary tracked = window.windowRunSummary();
    ASSERT_TRUE(tracked.HasResult()) << box;
    if (!refined && zooms) {
      // The case the reopen used to judge again: a turn between the limits. It explains the
      // travel by a zoom, which the solve does not vouch for.
      const uic::PathZoom zoom = uic::MeasurePathZoom(*tracker);
      std::printf("refinement off: the turn zooms %.2f %% (a lens leaves %.2f %%)\n", zoom.percent,
                  zoom.most);
      EXPECT_EQ(tracked.verdict, (Verdict{SolveVerdict::kUndetermined, PathDoubt::kZoomOrTravel}))
          << box;
      EXPECT_GT(tracked.rmse, FeatureMapMove::kRotationFitRefinedRmse) << box;
      EXPECT_LT(tracked.rmse, FeatureMapMove::kRotationFitRmse) << box;
    }
    if (!zooms) {
      // Within the limits on both roads: the turn's tracks drift as a travelling camera's.
      EXPECT_EQ(tracked.verdict, (Verdict{SolveVerdict::kUndetermined, PathDoubt::kTracksDrift}))
          << box;
    }
    EXPECT_EQ(tracked.verdict, tracker->GetSolveVerdict());
    EXPECT_NE(tracked.verdict.verdict, SolveVerdict::kNone);
    EXPECT_EQ(boxes.icons[0], tracked.Success() ? QMessageBox::NoIcon : QMessageBox::Warning);
    // A quality figure in the result's line where the verdict carries one (the sentences
    // below it name their own figures).
    const std::string result_line =
        box.substr(0, box.find('\n', std::string("Tracking result:\n\n").size()));
    EXPECT_EQ(result_line.find('%') == std::string::npos, !tracked.CarriesQuality()) << box;

    if (refined) {
      // The batch road on the same frames (its final refinement is always on).
      CommandlineParserCameraTracking parser;
      const std::string files = frames.File("img####.pgm");
      std::vector<const char*> arguments = {"kalvex", "--batch-mode", files.c_str()};
      parser.Parse(int(arguments.size()), arguments.data());
      BatchTracker batch(nullptr);
      ASSERT_TRUE(parser.ConfigureCTrackMgr(&batch));
      StartBatchTracking(batch);
      batch.WaitForEnd();
      const BatchSummary ended = SummariseRun(batch);
      EXPECT_EQ(ended.verdict, tracked.verdict);
      // The same sentences; the two runs' figures may differ in their last digits.
      const std::vector<SummarySentence> batch_said = SummarySentences(ended);
      const std::vector<SummarySentence> window_said = SummarySentences(tracked);
      ASSERT_EQ(batch_said.size(), window_said.size());
      for (size_t i = 0; i < batch_said.size(); ++i) {
        EXPECT_EQ(batch_said[i].worded.text, window_said[i].worded.text) << batch_said[i].english;
      }
      std::FILE* quiet = std::fopen("/dev/null", "w");
      ASSERT_NE(quiet, nullptr);
      EXPECT_EQ(FinishBatchRun(batch, quiet) == kExitOk, tracked.Success());
      std::fclose(quiet);
    }

    const std::string project = frames.File("shot.kpz");
    qExtras::instance()->setProjectPath(QString::fromStdString(project));
    ASSERT_TRUE(qExtras::instance()->saveProject());
    ASSERT_TRUE(window.openProjectFile(QString::fromStdString(project)));
    auto* opened = dynamic_cast<qCTracker*>(controller->GetCTracker());
    ASSERT_NE(opened, nullptr);
    BatchSummary reopened = window.windowRunSummary();
    EXPECT_EQ(reopened.verdict, tracked.verdict);
    BatchSummary filed = tracked;
    filed.unreadable.clear();
    // The same sentences (a reopen measures the RMSE again over the frames it restores, so
    // the figure in them may differ in its last digits).
    const std::vector<SummarySentence> said = SummarySentences(reopened);
    const std::vector<SummarySentence> before = SummarySentences(filed);
    ASSERT_EQ(said.size(), before.size());
    for (size_t i = 0; i < said.size(); ++i) {
      EXPECT_EQ(said[i].worded.text, before[i].worded.text) << said[i].english;
    }

    // A Refine after the reopen refines the solve it holds: every frame stays solved, as
    // the export holds every frame's camera.
    boxes.texts.clear();
    window.handleRefinementButtonClick();
    ASSERT_TRUE(WaitForTrackerEnd(opened));
    const BatchSummary after = window.windowRunSummary();
    const std::string refined_box = boxes.texts.empty() ? "" : boxes.texts.back();
    EXPECT_EQ(after.solved, tracked.solved) << refined_box;
    EXPECT_EQ(after.other_reconstruction, 0) << refined_box;
    EXPECT_EQ(refined_box.find("partial"), std::string::npos) << refined_box;
    EXPECT_EQ(refined_box.find("split"), std::string::npos) << refined_box;
    EXPECT_EQ(after.verdict, opened->GetSolveVerdict());
    EXPECT_EQ(after.verdict, tracked.verdict) << refined_box;
    const std::string exported = frames.File("refined.txt");
    ExportText(exported, QMessageBox::Ignore);
    EXPECT_EQ(int(TextExportRows(exported).size()), shot.frames);

    boxes.answers.clear();
    tracker = new HoldingTracker;
    controller->SetCTracker(tracker);
    window.connectTrackerSignals();
  }
}

// A fast pan travelling half a unit: with the refinement off its turn leaves an RMSE between
// the limits before and after a refinement (0.35 px), which a reopen used to judge again by
// the other limit, and zooms to explain the travel, so the solve does not vouch for it. A
// pan travelling a twentieth of a unit: no two frames have the parallax to start from, and
// its turn leaves errors that drift alike along neighbouring tracks, which a reopen does not
// measure again until a Refine does.
INSTANTIATE_TEST_SUITE_P(Shots, VerdictRunTest,
                         ::testing::Values(VerdictShot{"FastHalfUnit", 0.5, 3.0},
                                           VerdictShot{"TwentiethOfAUnit", 0.05, 1.0}),
                         [](const ::testing::TestParamInfo<VerdictShot>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
