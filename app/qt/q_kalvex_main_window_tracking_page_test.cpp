/*
 * Drives the tracking page through its real widgets and checks what arrives at each stage: the
 * controller's stored settings, the configuration a run takes from them, and the viewer's state.
 * The controller is a single instance that outlives each test, so the fixture gives it a new
 * tracker and default settings before every test, and tests undo what that reset does not cover.
 * Widget changes go through the page's slots, while stored values come back through the
 * controller's notification. The last test stands apart from the fixture and compares two complete
 * runs, one started by the batch code and one by the window.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <tuple>

#include "app/batch_run.h"
#include "app/commandline_parser_camera_tracking.h"
#include "app/qt/q_ctracker.h"
#include "app/qt/q_extras.h"
#include "app/qt/q_kalvex_main_window.h"
#include "app/qt/real_run_for_test.h"
#include "features/optical_flow_correlator.h"
#include "interaction/controller.h"
#include "interaction/tracker_job_for_test.h"
#include "testing/log_capture.h"
#include "testing/synthetic_sequence.h"
#include "testing/temp_dir.h"
#include "tracking/maps/feature_map_move.h"

namespace {

// Answers every modal message box with answer and keeps what it asked.
class BoxAnswerer {
 public:
  // Must exist before the click that opens the box. The box's exec() blocks the test in an event
  // loop of its own, and only a timer firing inside that loop can press a button. The answer has
  // to be one of the box's standard buttons, because the result of button() is used unchecked.
  explicit BoxAnswerer(QMessageBox::StandardButton answer) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this, answer] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      ++asked;
      // Title and text are read before the click, since the click ends exec() and the box is a
      // local variable of the handler that showed it.
      title = box->windowTitle();
      text = box->text() + QStringLiteral("|") + box->informativeText();
      box->button(answer)->click();
    });
    timer_.start();
  }

  int asked = 0;
  QString title;
  QString text;

 private:
  // The callback captures this object, and destroying the timer ends the callbacks, so no tick can
  // reach an answerer that is gone.
  QTimer timer_;
};

// The settings the page edits, for comparing whole sets.
auto EditedFields(const TrackingSettings& s) {
  // The key-frame method and the pair are not part of the tuple, so equal tuples say nothing about
  // them. Fractions are compared exactly: 0.374 and 0.37 count as different.
  return std::make_tuple(s.m_max_corners, s.m_density, s.m_sensitivity, s.m_feature_subpel_type,
                         s.m_consistency_check, s.m_camera_motion_constraint,
                         s.m_perform_final_refinement);
}

// Starts from -1, which no test expects, so a combo from which no number can be read fails the
// comparison instead of passing as entry 0.
int ComboInt(const QComboBox* combo) {
  int value = -1;
  currentComboInt(&value, combo);
  return value;
}

// Members are destroyed in reverse order: the job and its directory go before the window. The
// tracker is a plain pointer handed to the controller, and nothing in the fixture deletes it.
class TrackingPageTest : public ::testing::Test {
 protected:
  // Runs once before the first fixture object, hence before any window of this suite is
  // constructed.
  static void SetUpTestSuite() { qExtras::writeAutoCheckForUpdates(false); }

  TrackingPageTest() {
    // The tracker has to be set before the defaults are asked for:
    // handleAutomaticFeatureSetDefaults returns at once without one, and the settings of the
    // previous test would stay in the controller.
    tracker = new qCTracker;
    controller->SetCTracker(tracker);
    // The viewer may still show a frame of the tracker an earlier test left behind.
    window.m_viewer->SetFImage(SharedPtr<FeatureImage>());
    window.handleAutomaticFeatureSetDefaults();
    // The pages' controls take clicks only once a project is there.
    window.enableProjectWidgets();
  }
  // A destructor's body runs before the members are destroyed, so the undo stack is emptied while
  // the window and the job still exist.
  ~TrackingPageTest() override { ClearUndoStack(); }

  // The job's frames and tracks; the features of `manual_tracks` first tracks are manual.
  void FillJob(int manual_tracks) {
    // With manual_tracks at 0 no feature is flagged and all of them count as automatic. The number
    // must not exceed the job's tracks, as the index is not checked.
    job.Fill(*tracker, dir, 16, 12);
    for (int t = 0; t < manual_tracks; ++t) {
      for (const SharedPtr<FeaturePoint2D>& f : job.tracks[size_t(t)]) {
        f->SetFlags(FP2D_FLAG_MANUAL);
      }
    }
  }
  // Counts the manual and the automatic 2D features of every frame.
  std::pair<int, int> CountFeatures() {
    // Counts what the tracker's images still hold, not what the job's tracks refer to, so features
    // the page has cleared drop out. A tracker without images gives {0, 0}.
    int manual = 0, automatic = 0;
    for (const SharedPtr<FeatureImage>& image : tracker->GetImageList()) {
      for (const SharedPtr<FeaturePoint2D>& f : image->GetFPoints2D()) {
        (f->TestFlags(FP2D_FLAG_MANUAL) ? manual : automatic)++;
      }
    }
    return {manual, automatic};
  }
  // Looked up on each call, so it follows a replaced correlator. The result is null when the
  // current correlator is of another kind or there is none.
  FeatureCorrelatorOpticalFlow* OpticalFlow() {
    return dynamic_cast<FeatureCorrelatorOpticalFlow*>(tracker->m_correlator.Get());
  }

  qKalvexMainWindow window;
  uic::Controller* controller = uic::Controller::Instance();
  qCTracker* tracker;
  kxtest::TempDir dir;
  kxtest::TrackerJobData job;
};

TEST_F(TrackingPageTest, EachControlWritesItsSetting) {
  // The field is returned as a double so that whole numbers and fractions fit one table. All cases
  // share one window and their changes add up, but each looks only at its own field.
  struct Case {
    const char* control;
    std::function<void(qKalvexMainWindow&)> change;
    std::function<double(const TrackingSettings&)> field;
    double expected;
  };
  // Each value has to differ from what the control already shows, as a slider set to its present
  // value emits nothing and its slot would not run. The combos are changed with false as the last
  // argument, which leaves their signals on; the page passes true when it only displays a value.
  const Case cases[] = {
      {"max slider", [](auto& w) { w.m_automatic_feature_max_sld->setValue(700); },
       [](auto& s) { return s.m_max_corners; }, 700},
      {"density slider", [](auto& w) { w.m_automatic_feature_density_sld->setValue(37); },
       [](auto& s) { return s.m_density; }, 0.37},
      {"sensitivity slider", [](auto& w) { w.m_automatic_feature_sensitivity_sld->setValue(80); },
       [](auto& s) { return s.m_sensitivity; }, 0.8},
      {"type combo", [](auto& w) { selectComboByInt(w.m_automatic_feature_type_cb, 1, false); },
       [](auto& s) { return s.m_feature_subpel_type; }, 1},
      {"consistency combo", [](auto& w) { selectComboByInt(w.m_consistency_check_cb, 3, false); },
       [](auto& s) { return s.m_consistency_check; }, 3},
      {"camera-motion combo",
       [](auto& w) { selectComboByInt(w.m_camera_motion_constraint_cb, 1, false); },
       [](auto& s) { return s.m_camera_motion_constraint; }, 1},
  };
  for (const Case& c : cases) {
    c.change(window);
    // The slider's 37 is stored as 37 * 0.01, which may differ from 0.37 in the last bits, hence
    // the tolerant comparison.
    EXPECT_DOUBLE_EQ(c.field(*controller->GetTrackingSettings()), c.expected) << c.control;
  }
  // The page writes settings only: the engine sees them when a run starts.
  ASSERT_NE(OpticalFlow(), nullptr);
  // 700 is what the first case stored, so an engine that followed the settings directly would hold
  // exactly this number.
  EXPECT_NE(OpticalFlow()->GetParameter().m_corner_count, 700u);
}

// Every settings control of the page: set it, configure a run from the controller's
// settings as the Track button does, and read the value the engine uses.
TEST_F(TrackingPageTest, EveryControlReachesTheRun) {
  // Both helpers fetch the parameters again on every call, so no reference is kept across a
  // ConfigureTracking.
  const auto flow = [this]() -> const OpticalFlowParameter& {
    return OpticalFlow()->GetParameter();
  };
  const auto keys = [this]() -> const KeyFrameSelect::Parameter& {
    return tracker->GetFreeMotionMap()->GetKeyFrameSelect().GetParameter();
  };
  struct Case {
    const char* control;
    std::function<void(qKalvexMainWindow&)> change;
    std::function<double()> used;
    double expected;
  };
  // The order of the key-frame rows matters. Manual mode must come first, because only then is the
  // second key frame stored. The second is then raised to 9, which lifts the first one's maximum
  // to 8 and leaves room for 3. The camera-motion row shows a change of meaning on the way:
  // setting 1 reaches the engine as m_free_move 0.
  const Case cases[] = {
      {"max slider", [](auto& w) { w.m_automatic_feature_max_sld->setValue(700); },
       [&] { return flow().m_corner_count; }, 700},
      {"density slider", [](auto& w) { w.m_automatic_feature_density_sld->setValue(37); },
       [&] { return flow().m_min_dist; }, 24},  // trunc((1.5 - 0.37) * 21 + 0.5)
      {"sensitivity slider", [](auto& w) { w.m_automatic_feature_sensitivity_sld->setValue(80); },
       [&] { return flow().m_min_eigenvalue; }, 5},  // trunc(100 e^-3 + 0.5)
      {"type combo", [](auto& w) { selectComboByInt(w.m_automatic_feature_type_cb, 1, false); },
       [&] { return flow().m_subpixel; }, 1},
      {"consistency combo: affine",
       [](auto& w) { selectComboByInt(w.m_consistency_check_cb, 3, false); },
       [&] { return flow().m_consistency_check; }, 3},
      {"consistency combo: no check",
       [](auto& w) { selectComboByInt(w.m_consistency_check_cb, 0, false); },
       [&] { return flow().m_consistency_check; }, 0},
      {"camera-motion combo",
       [](auto& w) { selectComboByInt(w.m_camera_motion_constraint_cb, 1, false); },
       [&] { return tracker->GetFreeMotionMap()->m_free_move; }, 0},
      {"key-frame mode combo",
       [](auto& w) { selectComboByInt(w.m_key_frame_selection_mode_cb, 0, false); },
       [&] { return keys().m_method; }, 0},
      {"second key frame", [](auto& w) { w.m_second_key_frame_sb->setValue(9); },
       [&] { return keys().m_second_keyframe; }, 9},
      {"first key frame", [](auto& w) { w.m_first_key_frame_sb->setValue(3); },
       [&] { return keys().m_first_keyframe; }, 3},
  };
  FillJob(0);
  // A spin box cuts a value to its limits, so both maxima are raised before the table asks for 9
  // and 3.
  window.m_first_key_frame_sb->setMaximum(100);
  window.m_second_key_frame_sb->setMaximum(100);
  for (const Case& c : cases) {
    c.change(window);
    // Stops at the first failure, since the values read afterwards would be those of the
    // configuration before.
    ASSERT_TRUE(tracker->ConfigureTracking(*controller->GetTrackingSettings())) << c.control;
    EXPECT_DOUBLE_EQ(c.used(), c.expected) << c.control;
  }
}

TEST_F(TrackingPageTest, StoredSettingsAreShownWithoutBeingWrittenAgain) {
  // Gives the combo and the store the value 1. The last case then stores 2 and expects the combo
  // to stay at 1, which shows that this setting is not displayed on a notification.
  selectComboByInt(window.m_consistency_check_cb, 1, false);
  struct Case {
    const char* field;
    std::function<void(TrackingSettings&)> store;
    std::function<int(qKalvexMainWindow&)> shown;
    int expected;
  };
  const Case cases[] = {
      {"max corners", [](auto& s) { s.m_max_corners = 1200; },
       [](auto& w) { return w.m_automatic_feature_max_sld->value(); }, 1200},
      {"density 0.374", [](auto& s) { s.m_density = 0.374; },
       [](auto& w) { return w.m_automatic_feature_density_sld->value(); }, 37},
      {"density 0.375", [](auto& s) { s.m_density = 0.375; },
       [](auto& w) { return w.m_automatic_feature_density_sld->value(); }, 38},
      {"sensitivity", [](auto& s) { s.m_sensitivity = 0.2; },
       [](auto& w) { return w.m_automatic_feature_sensitivity_sld->value(); }, 20},
      {"type", [](auto& s) { s.m_feature_subpel_type = 1; },
       [](auto& w) { return ComboInt(w.m_automatic_feature_type_cb); }, 1},
      {"camera motion", [](auto& s) { s.m_camera_motion_constraint = 1; },
       [](auto& w) { return ComboInt(w.m_camera_motion_constraint_cb); }, 1},
      {"final refinement", [](auto& s) { s.m_perform_final_refinement = false; },
       [](auto& w) { return int(w.m_final_refinement_cb->isChecked()); }, 0},
      // Not read back: the combo keeps the user's choice.
      {"consistency", [](auto& s) { s.m_consistency_check = 2; },
       [](auto& w) { return ComboInt(w.m_consistency_check_cb); }, 1},
  };
  // Only SetTrackingSettings is called here, so the widgets can follow only through the
  // controller's notification. Had a slider's slot run as well, a stored 0.374 would have come
  // back as 0.37 and the comparison of the whole set would fail.
  for (const Case& c : cases) {
    TrackingSettings settings = *controller->GetTrackingSettings();
    c.store(settings);
    controller->SetTrackingSettings(settings);
    EXPECT_EQ(c.shown(window), c.expected) << c.field;
    // Quiet: showing the value did not round it into the store.
    EXPECT_EQ(EditedFields(*controller->GetTrackingSettings()), EditedFields(settings)) << c.field;
  }
}

TEST_F(TrackingPageTest, DefaultResetsEveryControlAndSetting) {
  // Every setting is first moved off its default, otherwise a control that the reset forgets would
  // go unnoticed.
  window.m_automatic_feature_max_sld->setValue(400);
  window.m_automatic_feature_density_sld->setValue(10);
  window.m_automatic_feature_sensitivity_sld->setValue(90);
  selectComboByInt(window.m_automatic_feature_type_cb, 1, false);
  selectComboByInt(window.m_consistency_check_cb, 2, false);
  selectComboByInt(window.m_camera_motion_constraint_cb, 1, false);
  TrackingSettings changed = *controller->GetTrackingSettings();
  // Final refinement is switched off in the store rather than by its check box; the notification
  // then unchecks the box, so finding it checked at the end proves the reset.
  changed.m_perform_final_refinement = false;
  controller->SetTrackingSettings(changed);

  // Clicking the button also covers its connection to the slot. A disabled button ignores click(),
  // which is why the fixture enables the project widgets.
  window.m_automatic_feature_default_tb->click();

  EXPECT_EQ(EditedFields(*controller->GetTrackingSettings()), EditedFields(TrackingSettings()));
  EXPECT_EQ(window.m_automatic_feature_max_sld->value(), 1000);
  EXPECT_EQ(window.m_automatic_feature_density_sld->value(), 50);
  EXPECT_EQ(window.m_automatic_feature_sensitivity_sld->value(), 50);
  EXPECT_EQ(ComboInt(window.m_automatic_feature_type_cb), 0);
  EXPECT_EQ(ComboInt(window.m_camera_motion_constraint_cb), 0);
  EXPECT_TRUE(window.m_final_refinement_cb->isChecked());
  // The consistency check returns to "No Check" in the settings: the combo says so too.
  EXPECT_EQ(window.m_consistency_check_cb->currentText(), QStringLiteral("No Check"));
}

TEST_F(TrackingPageTest, SliderRefreshKeepsEveryStoredValue) {
  TrackingSettings stored = *controller->GetTrackingSettings();
  stored.m_max_corners = 800;
  stored.m_density = 0.3;
  stored.m_sensitivity = 0.7;
  controller->SetTrackingSettings(stored);
  // As after a project load: the store changed, the sliders show something else.
  for (QSlider* slider :
       {window.m_automatic_feature_max_sld, window.m_automatic_feature_density_sld,
        window.m_automatic_feature_sensitivity_sld}) {
    // Without the blocker the slot would write the slider minimum into the store, and the values
    // to be restored would be lost before the refresh.
    const QSignalBlocker blocker(slider);
    slider->setValue(slider->minimum());
  }

  // The signals are live here. Setting the first slider to 800 stores the other two at their
  // minimum for a moment; the later steps bring back 30 and 70 from the copy taken at the start,
  // and the last one leaves 800, 0.3 and 0.7 in the store.
  window.updateFeatureSliders();

  EXPECT_EQ(window.m_automatic_feature_max_sld->value(), 800);
  EXPECT_EQ(window.m_automatic_feature_density_sld->value(), 30);
  EXPECT_EQ(window.m_automatic_feature_sensitivity_sld->value(), 70);
  const TrackingSettings& now = *controller->GetTrackingSettings();
  EXPECT_EQ(now.m_max_corners, 800);
  EXPECT_DOUBLE_EQ(now.m_density, 0.3);
  EXPECT_DOUBLE_EQ(now.m_sensitivity, 0.7);
}

TEST_F(TrackingPageTest, FeatureModeSwitchAsksBeforeFeaturesAreLost) {
  struct Case {
    const char* what;
    int manual_tracks;  // of kTracks; -1: no job at all
    int from;
    // Whether the tracking page is in front when the button is clicked; the handler discards
    // features only then.
    bool tracking_page;
    QMessageBox::StandardButton answer;
    bool asked;
    int mode_after;
    std::pair<int, int> features_after;  // manual, automatic
  };
  // Each track has one feature in every frame, so one manual track accounts for kFrames features
  // and the rest are automatic.
  constexpr int kAll = kxtest::TrackerJobData::kTracks * kxtest::TrackerJobData::kFrames;
  constexpr int kOne = kxtest::TrackerJobData::kFrames;
  // Whether the user is asked depends on the features alone, not on the page. Going to manual asks
  // if there are 2D features, going to automatic only if there are manual ones. In the last row
  // the question is therefore asked and the mode changes, yet both counts stay.
  const Case cases[] = {
      {"no features to manual", -1, 0, true, QMessageBox::Yes, false, 1, {0, 0}},
      {"automatic to manual, cancelled", 0, 0, true, QMessageBox::Cancel, true, 0, {0, kAll}},
      {"automatic to manual", 1, 0, true, QMessageBox::Yes, true, 1, {kOne, 0}},
      {"manual to automatic", 1, 1, true, QMessageBox::Yes, true, 0, {0, kAll - kOne}},
      {"to automatic, no manual features", 0, 1, true, QMessageBox::Yes, false, 0, {0, kAll}},
      {"another page clears nothing", 1, 0, false, QMessageBox::Yes, true, 1, {kOne, kAll - kOne}},
  };
  // A page counts as visible only when its window is shown. Without this the handler would return
  // before clearing, and the rows that expect lost features would fail.
  window.show();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new tracker and job for each row, so that features cleared or kept by one row do not count
    // in the next.
    tracker = new qCTracker;
    controller->SetCTracker(tracker);
    job = kxtest::TrackerJobData();
    if (c.manual_tracks >= 0) FillJob(c.manual_tracks);
    // Brings another page to the front while the starting mode is set up; rows that want the
    // tracking page switch to it afterwards.
    window.m_toolbox->setCurrentIndex(0);
    (c.from == 0 ? window.m_automatic_features_pb : window.m_manual_features_pb)->setChecked(true);
    window.m_tracking_sw->setCurrentIndex(c.from);
    // Set by hand together with the button and the stacked page: the handler compares the
    // requested mode with this member and asks nothing when they are equal.
    window.m_feature_mode = c.from;
    if (c.tracking_page) window.m_toolbox->setCurrentWidget(window.m_toolbox_tracking_page);

    // Lives for one row only, so its count starts at 0 and its timer stops before the next row.
    BoxAnswerer answerer(c.answer);
    (c.from == 0 ? window.m_manual_features_pb : window.m_automatic_features_pb)->click();

    EXPECT_EQ(answerer.asked, int(c.asked));
    if (c.asked) {
      EXPECT_EQ(answerer.title, QStringLiteral("Warning"));
      EXPECT_EQ(answerer.text,
                QStringLiteral("Current feature points will be lost|Do you want to continue?"));
    }
    // The click has already checked the new button when the question appears. On Cancel the
    // handler checks the old one again and returns before touching the mode or the stacked page,
    // so all three must agree on the old mode.
    EXPECT_EQ(window.m_feature_mode, c.mode_after);
    EXPECT_EQ(window.m_tracking_sw->currentIndex(), c.mode_after);
    EXPECT_TRUE((c.mode_after == 0 ? window.m_automatic_features_pb : window.m_manual_features_pb)
                    ->isChecked());
    EXPECT_EQ(CountFeatures(), c.features_after);
    // The edit mode is checked only where the handler gets past its visibility test: 4 is
    // eEditManualFeatures and 0 is eEditAutoFeatures.
    if (c.tracking_page && c.mode_after != c.from) {
      EXPECT_EQ(window.m_viewer->m_edit_mode, c.mode_after == 1 ? 4 : 0);
    }
  }
  window.hide();
}

TEST_F(TrackingPageTest, PreviewLeavesTheSettingsAlone) {
  FillJob(0);
  // Values other than the defaults, so that a preview which reset the settings would be noticed.
  selectComboByInt(window.m_consistency_check_cb, 2, false);
  window.m_automatic_feature_density_sld->setValue(21);
  const auto before = EditedFields(*controller->GetTrackingSettings());

  window.handleAutomaticFeaturePreview();  // no frame shown: nothing at all
  // The handler returns before it sets up the view. This also shows that the flags were not 0x2F01
  // beforehand, which gives the same check after the click its worth.
  EXPECT_NE(window.m_viewer->GetViewerState().m_flags, 0x2F01);

  window.m_viewer->SetFImage(tracker->GetImageList()[0]);
  window.m_automatic_feature_preview_pb->click();
  EXPECT_EQ(EditedFields(*controller->GetTrackingSettings()), before);
  EXPECT_EQ(window.m_viewer->GetViewerState().m_flags, 0x2F01);  // the tracking page's view

  // This correlator is not an optical-flow one, so the preview takes the branch that only logs a
  // message. The capture has to be in place before the call.
  tracker->m_correlator = tracker->m_correlator_read_ft2d;
  kxtest::LogCapture log(5);
  window.handleAutomaticFeaturePreview();
  EXPECT_TRUE(log.Has("qMainWin::handleAutomaticFeaturePreview: preview only for ofl implemented"));
  EXPECT_EQ(EditedFields(*controller->GetTrackingSettings()), before);
}

TEST_F(TrackingPageTest, SnapToCornerNeedsAShownFrame) {
  FillJob(0);
  uic::FPointTrackEdit* edit = controller;
  // The locator's box can be clicked only inside the checked group.
  window.m_locator_gb->setEnabled(true);
  window.m_locator_gb->setChecked(true);
  // Both boxes drive the same kRefine flag, so each pass must end with the box unchecked and the
  // flag cleared for the next one.
  for (QCheckBox* box : {window.m_manual_feature_snap_checkb, window.m_snap_locator_to_corner_cb}) {
    SCOPED_TRACE(box->objectName().toStdString());
    window.m_viewer->SetFImage(SharedPtr<FeatureImage>());
    box->click();  // checked before any frame is shown
    EXPECT_FALSE(edit->TestFlags(uic::FPointTrackEdit::kRefine));
    // Unchecks the box again. The flag is worked out on a click, not when a frame appears, so the
    // box must be checked anew once the frame is shown.
    box->click();
    window.m_viewer->SetFImage(tracker->GetImageList()[1]);
    box->click();
    EXPECT_TRUE(edit->TestFlags(uic::FPointTrackEdit::kRefine));
    // Shows that the corners were computed for the very frame in the viewer.
    EXPECT_EQ(edit->GetCachedImageIndex(), tracker->GetImageList()[1]->GetImageIndex());
    box->click();
    EXPECT_FALSE(edit->TestFlags(uic::FPointTrackEdit::kRefine));
  }
  // The manual box shows the flag after a settings change.
  edit->SetFlags(uic::FPointTrackEdit::kRefine);
  // The settings do not change; the call only triggers the notification, which copies the flag
  // into the manual box.
  controller->SetTrackingSettings(*controller->GetTrackingSettings());
  EXPECT_TRUE(window.m_manual_feature_snap_checkb->isChecked());
  EXPECT_TRUE(edit->TestFlags(uic::FPointTrackEdit::kRefine));
  // The flag belongs to the shared controller and not to TrackingSettings, so the fixture's reset
  // would not clear it for the next test.
  edit->ClearFlags(uic::FPointTrackEdit::kRefine);
}

TEST_F(TrackingPageTest, KeyFramePairStaysOrdered) {
  FillJob(0);
  struct Keys {
    int m_method, m_first_keyframe, m_second_keyframe;
  };
  const auto key = [&] {
    const TrackingSettings& s = *controller->GetTrackingSettings();
    return Keys{s.m_keyframe_method, s.m_first_keyframe, s.m_second_keyframe};
  };
  window.m_first_key_frame_sb->setValue(3);
  EXPECT_EQ(key().m_first_keyframe, 3);

  // The slot sets the second key frame to 3 + 1 = 4. That change runs the pair's slot, which
  // stores 4 and limits the first key frame to 4 - 1 = 3.
  selectComboByInt(window.m_key_frame_selection_mode_cb, 0, false);  // Manual
  EXPECT_EQ(key().m_method, 0);
  EXPECT_TRUE(window.m_second_key_frame_sb->isEnabled());
  EXPECT_EQ(window.m_second_key_frame_sb->value(), 4);
  EXPECT_EQ(key().m_second_keyframe, 4);
  EXPECT_EQ(window.m_first_key_frame_sb->maximum(), 3);

  // The second one moves first: with the maximum still at 3, a first key frame of 5 would be cut
  // to 3.
  window.m_second_key_frame_sb->setValue(8);
  window.m_first_key_frame_sb->setValue(5);
  EXPECT_EQ(window.m_second_key_frame_sb->minimum(), 6);
  EXPECT_EQ(window.m_first_key_frame_sb->maximum(), 7);
  EXPECT_EQ(std::make_pair(key().m_first_keyframe, key().m_second_keyframe), std::make_pair(5, 8));

  selectComboByInt(window.m_key_frame_selection_mode_cb, 5, false);  // Automatic
  EXPECT_EQ(key().m_method, 5);
  EXPECT_FALSE(window.m_second_key_frame_sb->isEnabled());
  EXPECT_EQ(window.m_first_key_frame_sb->maximum(), kxtest::TrackerJobData::kFrames);
  // Outside manual mode neither the limits nor the stored second key frame are touched, so the 8
  // from before remains.
  window.m_first_key_frame_sb->setValue(1);
  EXPECT_EQ(std::make_pair(key().m_first_keyframe, key().m_second_keyframe), std::make_pair(1, 8));

  // Back to manual after a smaller first key frame: the pair follows it.
  selectComboByInt(window.m_key_frame_selection_mode_cb, 0, false);
  // The second box still had the minimum 6 from the earlier pair (5, 8). The slot lowers it to 1 +
  // 1 = 2 before setting the value, which would otherwise end at 6.
  EXPECT_EQ(window.m_second_key_frame_sb->value(), 2);
  EXPECT_EQ(key().m_second_keyframe, 2);
}

TEST_F(TrackingPageTest, LocatorToolSetsTheViewAndCreationMode) {
  uic::FPointTrackEdit* edit = controller;
  uic::ViewerBase* viewer = window.m_viewer;
  // A known starting state: flag 0x1 has to survive the locator's 0x4800 being set (0x4801) and
  // cleared again (0x1), and mode 1 has to turn into 0.
  viewer->PushViewerState(uic::ViewerState{1, 0x1});
  const size_t states = viewer->m_states.size();

  window.m_locator_gb->setChecked(true);
  // The slot is called by hand after the box is set, just as handleFeatureButtonClick does when it
  // turns the tool off.
  window.handleLocatorGoupBoxChecked(true);
  EXPECT_EQ(viewer->m_states.size(), states + 1);
  EXPECT_EQ(viewer->GetViewerState().m_flags, 0x4801);
  EXPECT_EQ(viewer->GetViewerState().m_mode, 0);
  EXPECT_EQ(edit->GetCreationMode(), uic::FPointTrackEdit::eAnchorTrack);
  EXPECT_EQ(viewer->m_edit_mode, uic::ViewerBase::eEditManualFeatures);

  // Off in automatic mode: edit mode 0, creation mode left.
  window.m_locator_gb->setChecked(false);
  window.handleLocatorGoupBoxChecked(false);
  EXPECT_EQ(viewer->GetViewerState().m_flags, 0x1);
  EXPECT_EQ(viewer->m_edit_mode, uic::ViewerBase::eEditAutoFeatures);
  // Switching off changes the creation mode only when the manual button is checked.
  EXPECT_EQ(edit->GetCreationMode(), uic::FPointTrackEdit::eAnchorTrack);

  // A feature-mode change turns the tool off; in manual mode single features again.
  window.m_locator_gb->setChecked(true);
  window.handleLocatorGoupBoxChecked(true);
  // The job has no features, so no question opens that would block the test. The window is not
  // shown, so the handler stops before its own mode calls; the modes checked below come from
  // turning the locator off, which finds the manual button already checked by the click.
  window.m_manual_features_pb->click();
  EXPECT_FALSE(window.m_locator_gb->isChecked());
  EXPECT_EQ(viewer->GetViewerState().m_flags & 0x4800, 0);
  EXPECT_EQ(edit->GetCreationMode(), uic::FPointTrackEdit::eSingleFeature);
  EXPECT_EQ(viewer->m_edit_mode, uic::ViewerBase::eEditManualFeatures);
}

// A small rendered tripod shot as numbered PGM files; returns their template.
std::string WritePanShot(const kxtest::TempDir& dir) {
  // The files lie in the caller's directory, which must outlive every use of the returned
  // template.
  synthetic::SequenceOptions options = kxtest::SmallShotOptions(12);
  options.shot = synthetic::Shot::kTripodPan;
  kxtest::RenderPgmShot(dir, options);
  return dir.File("img####.pgm");
}

// A text export without its creation time.
std::string ExportText(const std::string& path) {
  // A file that cannot be opened yields an empty text rather than an error, so callers have to
  // check the size as well.
  std::ifstream in(path);
  std::string line, text;
  while (std::getline(in, line)) {
    // rfind with position 0 can match only at the start of the line, so it tests for the prefix.
    if (line.rfind("# Creation date", 0) != 0) text += line + "\n";
  }
  return text;
}

// The same command line, solved by the batch road and by the window's Track button, gives
// the same camera path to the last digit: both runs are configured through one road. The
// tripod shot asked for with --est-method=pan is solved as a pan by both.
TEST(WindowAndBatchTest, SameSettingsGiveTheSameExport) {
  qExtras::writeAutoCheckForUpdates(false);
  kxtest::TempDir dir;
  const std::string frames = WritePanShot(dir);
  // The array keeps a pointer into frames, so that string must stay alive and unchanged until both
  // parsers have run.
  std::vector<const char*> args = {"kalvex", "--est-method=pan", frames.c_str()};

  CommandlineParserCameraTracking batch_parser;
  batch_parser.Parse(int(args.size()), args.data());
  ASSERT_FALSE(batch_parser.HasError());
  {
    // The block ends the batch tracker, with its export written, before the window and its own
    // tracker are created.
    BatchTracker batch(nullptr);
    ASSERT_TRUE(batch_parser.ConfigureCTrackMgr(&batch));
    StartBatchTracking(batch);
    batch.WaitForEnd();
    EXPECT_EQ(batch.GetFreeMotionMap()->m_free_move, 0);
    ASSERT_TRUE(batch.ExportCameraPath(dir.path().c_str(), "batch.txt", 1));
  }

  qKalvexMainWindow window;
  uic::Controller* controller = uic::Controller::Instance();
  auto* tracker = new qCTracker;
  controller->SetCTracker(tracker);
  window.connectTrackerSignals();
  CommandlineParserCameraTracking window_parser;
  window_parser.Parse(int(args.size()), args.data());
  ASSERT_TRUE(window_parser.ConfigureCTrackMgr(tracker));
  window.showSequenceInTimeline();  // as start-up does: the range is the whole sequence
  // The window shows the pan the command line asked for.
  EXPECT_EQ(controller->GetTrackingSettings()->m_camera_motion_constraint, 1);
  QEventLoop loop;
  // Connected before the run starts, so that its end cannot be missed.
  QObject::connect(tracker, &qCTracker::trackingFinishedSignal, &loop, &QEventLoop::quit);
  window.handleTrackButtonClick();
  // A quit() that comes before exec() has no effect, so the loop is entered only while the run is
  // still going; otherwise it would wait for a signal already sent.
  if (tracker->IsTracking()) loop.exec();
  EXPECT_EQ(tracker->GetFreeMotionMap()->m_free_move, 0);
  ASSERT_TRUE(tracker->ExportCameraPath(dir.path().c_str(), "window.txt", 1));

  const std::string batch_text = ExportText(dir.File("batch.txt"));
  // Two missing exports would both read as empty and compare equal; the size rules that out.
  EXPECT_GT(batch_text.size(), 1000u);
  EXPECT_EQ(ExportText(dir.File("window.txt")), batch_text);
  // No fixture resets the shared controller here, so the pan setting is taken back by hand.
  controller->SetTrackingSettings(TrackingSettings());
}

}  // namespace
