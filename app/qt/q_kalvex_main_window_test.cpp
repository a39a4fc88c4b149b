/*
 * Builds real main windows and checks their state after construction, their layout at given sizes,
 * the wiring of widgets, menus and mappers, and when the update server is contacted; the last test
 * takes a viewer on its own. Fixture tests get a finished window, while the plain ones build
 * theirs after preparing stored heights, images or a server. Automatic update checks are set in
 * the settings before a window exists, because building one may start a check. Sizes are read
 * after processEvents(), which lets pending layout work finish. Settings, selection and product
 * version outlive a window, so tests that change them put values back.
 */
#include "app/qt/q_kalvex_main_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QHostAddress>
#include <QMessageBox>
#include <QSignalMapper>
#include <QSplitter>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QVariant>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/qt/q_ctracker.h"
#include "app/qt/q_extras.h"
#include "app/qt/q_timeline.h"
#include "foundation/runtime/product_info.h"
#include "foundation/runtime/uid_registry.h"
#include "interaction/controller.h"
#include "interaction/controller_job_for_test.h"
#include "interaction/viewer.h"
#include "scene/display_settings.h"
#include "testing/temp_dir.h"

namespace {

// googletest creates a new fixture, and with it a new window, for each test, after the suite's
// set-up has run once.
class MainWindowTest : public ::testing::Test {
 protected:
  // Before the window exists: no test may ask the network.
  static void SetUpTestSuite() { qExtras::writeAutoCheckForUpdates(false); }

  qKalvexMainWindow window;
};

TEST_F(MainWindowTest, TitleCarriesTheVersion) {
  // Kept because the version is shared by the whole process.
  const int major = ProductInfo::GetMajorVersion(), minor = ProductInfo::GetMinorVersion(),
            patch = ProductInfo::GetPatchVersion(), kind = ProductInfo::GetReleaseKind();
  // As start-up sets it.
  ProductInfo::SetVersion(1, 6, 0);
  ProductInfo::SetReleaseKind(ProductInfo::kFinal);
  // A second window is needed: the fixture's own was built before the version was set.
  const qKalvexMainWindow released;
  // Put back before the title is read. The title was composed during construction, so it still
  // says 1.6.0.
  ProductInfo::SetVersion(major, minor, patch);
  ProductInfo::SetReleaseKind(kind);
  EXPECT_EQ(released.windowTitle(), QStringLiteral("Kalvex 1.6.0"));
}

TEST(MainWindowTimebarTest, TheTimeBarIsEnlargedInItsSplitterUntilItsCurvesShow) {
  qExtras::writeAutoCheckForUpdates(false);
  qExtras::writeTimebarHeight(180);  // as a user left it in an earlier session
  qKalvexMainWindow window;
  kxtest::ControllerJob job{64, 48};
  window.resize(1280, 800);
  window.show();
  QCoreApplication::processEvents();
  // Index 1 makes the time bar the splitter's second pane, so its height is a matter of the
  // splitter's sizes.
  ASSERT_EQ(window.m_viewer_splitter->indexOf(window.m_timeline), 1);

  window.showSequenceInTimeline();
  QCoreApplication::processEvents();
  EXPECT_EQ(window.m_timeline->height(), 180);
  // Redrawn by hand so that IsCompact() answers for the height just laid out.
  window.m_timeline->m_timeline->Redraw();
  EXPECT_FALSE(window.m_timeline->m_timeline->IsCompact());

  // The form's 60-pixel strip is the least, the time bar's own form allows 250 at most.
  for (auto [asked, got] : {std::pair{10, 60}, std::pair{5000, 250}, std::pair{60, 60}}) {
    window.setTimebarHeight(asked);
    QCoreApplication::processEvents();
    EXPECT_EQ(window.m_timeline->height(), got) << asked;
  }
  window.m_timeline->m_timeline->Redraw();
  EXPECT_TRUE(window.m_timeline->m_timeline->IsCompact());

  // A track selected while the bar is a strip: enlarged, the bar has the track's curves.
  UIDRegistry::Instance().SetSelected(job.tracks[2][1]->GetUID(), true);
  window.m_timeline->m_timeline->HandleSelectionChanged();  // as the controller signals it
  // No further selection signal is sent after this, so the curves have to come from the selection
  // made while the bar was a strip.
  window.setTimebarHeight(180);
  QCoreApplication::processEvents();
  const std::vector<uic::TimelineCurve>& curves = window.m_timeline->m_timeline->GetCurves();
  // Stops the test here if the count is wrong, since the next lines index both curves.
  ASSERT_EQ(curves.size(), 2u);
  EXPECT_EQ(curves[0].ident, uic::eCurveFeatureX);
  EXPECT_EQ(curves[1].ident, uic::eCurveFeatureY);
  // The registry and the stored height outlast this test, so both are put back.
  UIDRegistry::Instance().SetSelected(job.tracks[2][1]->GetUID(), false);
  qExtras::writeTimebarHeight(60);
}

// However a sequence comes, Load Sequence or Open, a hidden time bar comes back at the
// height the user left it at.
TEST(MainWindowTimebarTest, TheRememberedHeightComesBackAfterLoadSequenceAndOpen) {
  // Answers each file dialog with the path that "file" holds at that moment and each message box
  // with No, so nothing waits for a user.
  struct Runner : qDialogRunner {
    QString file;
    QString runFileDialog(QFileDialog&) override { return file; }
    int runMessageBox(QMessageBox&) override { return QMessageBox::No; }
  } runner;
  // Kept by pointer to a local object, so it is cleared at the end, after the window's block has
  // closed.
  qExtras::setDialogRunner(&runner);
  qExtras::writeAutoCheckForUpdates(false);
  qExtras::writeTimebarHeight(170);
  kxtest::TempDir shots;
  // Writes take0.pgm to take2.pgm. The header announces 8 x 6 pixels of one byte each, which makes
  // the 48 bytes after it, all holding the frame's number as their grey value.
  for (int k = 0; k < 3; ++k) {
    kxtest::WriteFile(shots.File("take" + std::to_string(k) + ".pgm"),
                      "P5\n8 6\n255\n" + std::string(48, char(k)));
  }
  {
    qKalvexMainWindow window;
    window.resize(1280, 800);
    window.show();
    QCoreApplication::processEvents();

    runner.file = QString::fromStdString(shots.File("take0.pgm"));
    qLoadSequenceDialog& dialog = window.m_load_sequence_dialog;
    // Queued before the button is clicked, because the click returns only when the dialog has
    // closed. The steps then run in the dialog's own event loop: the load button gets its file
    // from the runner, and accept() closes the dialog.
    QTimer::singleShot(0, &dialog, [&] {
      dialog.m_load_sequence_pb->click();
      dialog.accept();
    });
    window.m_load_images_pb->click();
    QCoreApplication::processEvents();
    ASSERT_FALSE(window.m_timeline->isHidden());
    EXPECT_EQ(window.m_timeline->height(), 170) << "after Load Sequence";

    const QString project = QString::fromStdString(shots.File("take.kpz"));
    // Set first so that saveProject() has a file to write to.
    qExtras::instance()->setProjectPath(project);
    ASSERT_TRUE(qExtras::instance()->saveProject());
    // Starting a new project hides the bar, so its return below is the work of opening the file.
    window.m_new_project_tb->click();
    ASSERT_TRUE(window.m_timeline->isHidden());
    ASSERT_TRUE(window.openProjectFile(project));
    QCoreApplication::processEvents();
    ASSERT_FALSE(window.m_timeline->isHidden());
    EXPECT_EQ(window.m_timeline->height(), 170) << "after Open";
  }
  // The project path and the height are shared with later tests.
  qExtras::instance()->setProjectPath(QString());
  qExtras::writeTimebarHeight(60);
  qExtras::setDialogRunner(nullptr);
}

TEST(MainWindowLayoutTest, RunControlsAndSettingsFitA1280By800Screen) {
  qExtras::writeAutoCheckForUpdates(false);
  qKalvexMainWindow window;
  kxtest::ControllerJob job{64, 48};
  window.resize(1280, 800);
  window.show();
  // Pages after the first start out disabled, so they are enabled here before one of them is
  // opened.
  for (int page = 0; page < window.m_toolbox->count(); ++page) {
    window.m_toolbox->setItemEnabled(page, true);
  }
  window.m_toolbox->setCurrentIndex(3);
  QCoreApplication::processEvents();
  // The run controls and the progress lie inside the page's visible part.
  QWidget* page = window.m_toolbox->currentWidget();
  // The visible region is clipped by the page's ancestors, so a control that can be reached only
  // by scrolling falls outside it although it has a valid geometry.
  const QRect shown = page->visibleRegion().boundingRect();
  for (QWidget* control : {static_cast<QWidget*>(window.m_track_pb),
                           static_cast<QWidget*>(window.m_tracking_progress)}) {
    // Moves the control's rectangle into the page's coordinates, the ones the visible region uses.
    // contains() then asks for the whole control, not just a part.
    const QRect at(control->mapTo(page, QPoint(0, 0)), control->size());
    EXPECT_TRUE(shown.contains(at)) << control->objectName().toStdString();
  }

  // The settings' widgets are not drawn over each other.
  window.m_info_tw->setCurrentIndex(1);
  QCoreApplication::processEvents();
  const QWidget* box = window.m_automatically_check_for_updates_cb;
  const QWidget* button = window.m_manually_check_for_updates_pb;
  // Both rectangles are taken in window coordinates, so they can be compared whatever parents the
  // two widgets have.
  const QRect box_at(box->mapTo(&window, QPoint(0, 0)), box->size());
  const QRect button_at(button->mapTo(&window, QPoint(0, 0)), button->size());
  EXPECT_FALSE(box_at.intersects(button_at));
}

// Shows the window (at its own size when size is empty) with every page open in turn and
// checks each visible combo box against the width its longest item needs.
void ExpectCombosWhole(QSize size) {
  qExtras::writeAutoCheckForUpdates(false);
  qKalvexMainWindow window;
  kxtest::ControllerJob job{64, 48};
  // A default QSize is -1 by -1 and so not valid, which leaves the window at its own size.
  if (size.isValid()) window.resize(size);
  window.show();
  for (int page = 0; page < window.m_toolbox->count(); ++page) {
    window.m_toolbox->setItemEnabled(page, true);
  }
  for (int page = 0; page < window.m_toolbox->count(); ++page) {
    window.m_toolbox->setCurrentIndex(page);
    QCoreApplication::processEvents();
    // The list is taken once, before a helper box is added to the page, so the loop does not come
    // across its own helpers.
    for (QComboBox* combo : window.m_toolbox->currentWidget()->findChildren<QComboBox*>()) {
      // A hidden box need not have its final width, and an empty one has no item to measure.
      if (!combo->isVisible() || combo->count() == 0) continue;
      // A box beside it (the window's style sheet and font) holding its items, sized to
      // them: the width the longest item needs.
      QComboBox needed(combo->parentWidget());
      needed.hide();
      needed.setSizeAdjustPolicy(QComboBox::AdjustToContents);
      for (int i = 0; i < combo->count(); ++i) needed.addItem(combo->itemText(i));
      // The helper is never shown, so the style sheet and font have to be applied by hand before
      // its size hint counts.
      needed.ensurePolished();
      EXPECT_GE(combo->width(), needed.sizeHint().width())
          << "page " << page << ": " << combo->objectName().toStdString();
    }
  }
}

// At the window's own size and on a 1280 x 800 screen every choice of every page's combo
// boxes shows whole ("Pure Rotation", not "Pure Rotatio"): each box is as wide as its
// longest item needs.
TEST(MainWindowLayoutTest, EveryComboShowsItsLongestItemWhole) {
  for (const QSize size : {QSize(), QSize(1280, 800)}) {
    // A trace of -1 marks the run at the window's own size, 1280 the other.
    SCOPED_TRACE(size.width());
    ExpectCombosWhole(size);
  }
}

TEST_F(MainWindowTest, ConstructionLeavesTheDocumentedInitialState) {
  EXPECT_EQ(window.m_toolbox->currentIndex(), 0);
  EXPECT_TRUE(window.m_toolbox->isItemEnabled(0));
  // Checks the toolbox's entry and the page widget separately, so that neither the tab nor the
  // controls on the page can be used yet.
  for (int page = 1; page < 6; ++page) {
    EXPECT_FALSE(window.m_toolbox->isItemEnabled(page)) << page;
    EXPECT_FALSE(window.m_toolbox->widget(page)->isEnabled()) << page;
  }
  // The window is not shown in this test, so isVisible() would be false for its widgets in any
  // case. isHidden() tells which were hidden explicitly.
  EXPECT_TRUE(window.m_timeline->isHidden());
  EXPECT_FALSE(window.m_undo_tb->isEnabled());
  EXPECT_FALSE(window.m_redo_tb->isEnabled());
  EXPECT_FALSE(window.m_save_project_as_tb->isEnabled());
  EXPECT_TRUE(window.m_automatic_features_pb->isChecked());
  EXPECT_EQ(window.m_export_sw->currentIndex(), 0);
  EXPECT_EQ(window.m_tracking_buttons_sw->currentWidget(), window.m_start_tracking_page);
  for (QWidget* hidden : {static_cast<QWidget*>(window.m_import_object_pb),
                          static_cast<QWidget*>(window.m_export_object_pb),
                          static_cast<QWidget*>(window.m_sequence_camera_gb),
                          static_cast<QWidget*>(window.m_show_locator_tool_help_tb)}) {
    EXPECT_TRUE(hidden->isHidden()) << hidden->objectName().toStdString();
  }

  uic::Controller* controller = uic::Controller::Instance();
  EXPECT_NE(dynamic_cast<qCTracker*>(controller->GetCTracker()), nullptr);
  ASSERT_EQ(controller->GetMainViewer(), static_cast<uic::ViewerBase*>(window.m_viewer));
  EXPECT_EQ(window.m_viewer->m_edit_mode, uic::ViewerBase::eEditSequence);
  EXPECT_FALSE(window.m_tracking_running);
  EXPECT_FALSE(window.m_batch_mode);
  EXPECT_EQ(window.batchExitCode(), -1);

  const uic::ViewerOverlayOptions& overlay = window.m_viewer->m_overlay_options;
  EXPECT_TRUE(overlay.m_widget_text && overlay.m_corner_boxes && overlay.m_tool_indicator);
  EXPECT_EQ(overlay.m_box_color, 0xFF505050u);
  EXPECT_EQ(qExtras::buttonColor(window.m_mask_color_pb), QColor(Qt::black));
  // The transport row reads as one segmented control: first, four middles, last.
  const int kinds[] = {2, 3, 3, 3, 3, 4};
  const QWidget* transport[] = {
      window.m_timeline->m_goto_start_frame_pb, window.m_timeline->m_goto_prev_frame_pb,
      window.m_timeline->m_play_backward_pb,    window.m_timeline->m_play_forward_pb,
      window.m_timeline->m_goto_next_frame_pb,  window.m_timeline->m_goto_end_frame_pb};
  // The arrays are paired by index: the go-to-start button takes kind 2, the go-to-end button kind
  // 4.
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(transport[i]->styleSheet(), qExtras::progressBarStyleSheet(kinds[i], false)) << i;
  }
}

TEST_F(MainWindowTest, CombosCarryTheirValuesAsItemData) {
  // Reads the values in row order. An item without data would read as 0.
  const auto ints = [](const QComboBox* combo) {
    std::vector<int> values;
    for (int i = 0; i < combo->count(); ++i) values.push_back(combo->itemData(i).toInt());
    return values;
  };
  struct Case {
    const QComboBox* combo;
    std::vector<int> values;
  };
  // The order counts as well as the values: the first row of the key frame selection, for
  // instance, carries 5 and the second 0.
  const Case cases[] = {
      {window.m_deinterlacing_cb, {0, 1, 2, 3, 4}},
      {window.m_camera_motion_constraint_cb, {0, 1}},
      {window.m_key_frame_selection_mode_cb, {5, 0}},
      {window.m_move_mode_cb, {0, 1, 2}},
      {window.m_automatic_feature_type_cb, {0, 1}},
      {window.m_consistency_check_cb, {0, 1, 2, 3}},
      {window.m_export_format_cb, {1, 2, 4, 5, 6, 7, 8, 3, 15, 19, 20, 24}},
      {window.m_export_options_cb, {0, 2, 5, 4}},
      {window.m_ui_language_cb, {1, 2}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ints(c.combo), c.values) << c.combo->objectName().toStdString();
  }
  // Appended to what the form holds.
  const std::vector<int> formats_2d = ints(window.m_export_format_2d_cb);
  // Guards the step back by three from end(), which would be undefined on a shorter list.
  ASSERT_GE(formats_2d.size(), 3u);
  EXPECT_EQ(std::vector<int>(formats_2d.end() - 3, formats_2d.end()),
            (std::vector<int>{23, 13, 14}));

  const double aspects[] = {4.0 / 3.0, 16.0 / 9.0, 2.0, 2.35, 2.4, 1.5, 1.0, 0.5};
  ASSERT_EQ(window.m_aspect_ratio_cb->count(), 8);
  for (int i = 0; i < 8; ++i) {
    EXPECT_DOUBLE_EQ(window.m_aspect_ratio_cb->itemData(i).toDouble(), aspects[i]) << i;
  }
  // Row 7 is the one that carries 3 in the export format list above.
  EXPECT_EQ(window.m_export_format_cb->itemText(7), QStringLiteral("Softimage 3D|XSI"));

  // 16:9 is 1.77778 and the value asked for 1.7777, so the item is found only if the comparison
  // allows a small difference.
  qExtras::selectComboByValue(window.m_aspect_ratio_cb, 1.7777, true);
  EXPECT_EQ(window.m_aspect_ratio_cb->currentText(), QStringLiteral("16:9"));
}

TEST_F(MainWindowTest, MenusListTheirActionsInMapperOrder) {
  // Both lists give the order expected in the menu and, by position, the number expected in the
  // mapper.
  const std::vector<QAction*> add_objects = {window.actionAddCone, window.actionAddBox,
                                             window.actionAddPlane, window.actionAddMesh,
                                             window.actionAddTexturedMesh};
  const std::vector<QAction*> tools = {window.actionSelectionToolRectangle,
                                       window.actionSelectionToolCircle,
                                       window.actionSelectionToolLasso};
  const QList<QAction*> menu = window.m_add_object_menu.actions();
  EXPECT_EQ(std::vector<QAction*>(menu.begin(), menu.end()), add_objects);
  const QList<QAction*> tool_menu = window.m_selection_tool_menu.actions();
  EXPECT_EQ(std::vector<QAction*>(tool_menu.begin(), tool_menu.end()), tools);
  // The number each action sends is its place in the menu.
  ASSERT_NE(window.m_add_object_mapper, nullptr);
  ASSERT_NE(window.m_selection_tool_mapper, nullptr);
  // mapping(i) returns the object registered under i, so 2 has to give the action for adding a
  // plane. An action inserted in the menu without renumbering the mapper would fail here.
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(window.m_add_object_mapper->mapping(i), add_objects[size_t(i)]);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(window.m_selection_tool_mapper->mapping(i), tools[size_t(i)]);
  EXPECT_EQ(window.m_add_object_tb->menu(), &window.m_add_object_menu);
  EXPECT_EQ(window.m_toggle_selection_mode_tb->menu(), &window.m_selection_tool_menu);
}

TEST_F(MainWindowTest, WiredWidgetsReachEachOther) {
  // The read-only limit box follows its slider.
  window.m_limit_points_num_sld->setValue(700);
  EXPECT_EQ(window.m_limit_points_num_sb->value(), 700);
  // Feature-mode buttons reach the mode handler through their mapper.
  window.enableProjectWidgets();
  window.m_manual_features_pb->click();
  EXPECT_EQ(window.m_feature_mode, 1);
  EXPECT_EQ(window.m_tracking_sw->currentIndex(), 1);
  window.m_automatic_features_pb->click();
  EXPECT_EQ(window.m_feature_mode, 0);
}

TEST_F(MainWindowTest, ResetPushesOneViewStateAndRestoresTheDisplaySettings) {
  uic::ViewerBase* viewer = window.m_viewer;
  // Only the difference counts, as the viewer may already hold states. A reset that pushed twice
  // would end at two more.
  const size_t states = viewer->m_states.size();
  // This slot and the progress of 40 give the reset something to undo.
  DisplaySettings::Get().color_slots[DS_SLOT_NEW_OBJECT] = 3;
  window.m_tracking_progress->setValue(40);
  window.refreshMainWindowFromController();
  EXPECT_EQ(viewer->m_states.size(), states + 1);
  // A newly constructed object supplies the default, so the test needs no copy of its value.
  DisplaySettings defaults;
  EXPECT_EQ(DisplaySettings::Get().color_slots[DS_SLOT_NEW_OBJECT],
            defaults.color_slots[DS_SLOT_NEW_OBJECT]);
  EXPECT_EQ(window.m_tracking_progress->value(), 0);
  EXPECT_EQ(window.m_toolbox->currentIndex(), 0);
}

TEST_F(MainWindowTest, DestroyedWindowLeavesNoMainViewerBehind) {
  // A window of its own, because the fixture's lives until the test body has ended.
  auto second = std::make_unique<qKalvexMainWindow>();
  // The viewer goes with its window, so after the reset this pointer is compared but not
  // dereferenced.
  uic::ViewerBase* viewer = second->m_viewer;
  second.reset();
  const auto& viewers = uic::Controller::Instance()->GetViewers();
  EXPECT_EQ(std::count(viewers.begin(), viewers.end(), viewer), 0);
  EXPECT_NE(uic::Controller::Instance()->GetMainViewer(), viewer);
}

TEST(MainWindowUpdateCheck, AsksTheServerOnlyWhenAutomaticChecksAreOn) {
  QTcpServer server;
  // Without a port given the system picks a free one, which serverPort() then supplies for the
  // address.
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
  const QString server_before = qExtras::readUpdateServer();
  qExtras::writeUpdateServer(QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()));
  // Whether building a window makes the server hear from it within wait_ms.
  const auto asked = [&server](bool automatic, int wait_ms) {
    qExtras::writeAutoCheckForUpdates(automatic);
    const qKalvexMainWindow window;
    QElapsedTimer clock;
    clock.start();
    // Runs the event loop in slices of at most 20 ms, so the wait ends soon after a connection
    // arrives and at the latest shortly after wait_ms.
    while (!server.hasPendingConnections() && clock.elapsed() < wait_ms) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // Noted before the queue is emptied. The connections are deleted so that a later call does not
    // mistake them for its own.
    const bool heard = server.hasPendingConnections();
    while (server.hasPendingConnections()) delete server.nextPendingConnection();
    return heard;
  };
  // Silence can be shown only by waiting the full 500 ms, whereas the 10 seconds below are a limit
  // that ends with the first connection.
  EXPECT_FALSE(asked(false, 500));
  // The same set-up does reach the server when checks are on.
  EXPECT_TRUE(asked(true, 10000));
  qExtras::writeUpdateServer(server_before);
  qExtras::writeAutoCheckForUpdates(false);
}

// The view-state access of the viewer logic that the window's pages use.
TEST(ViewerStateAccess, EmptyStackReadsTheDefaultAndIgnoresWrites) {
  uic::Viewer viewer;
  // Emptied to reach the case in which there is no state to read or overwrite.
  viewer.m_states.clear();
  const uic::ViewerState& state = viewer.GetViewerState();
  EXPECT_EQ(state.m_mode, 0);
  EXPECT_EQ(state.m_flags, 0x1F026CF);
  EXPECT_EQ(state.m_history_before, 30);
  EXPECT_EQ(state.m_history_after, 30);
  viewer.SetViewerState(uic::ViewerState{1, 0x2F01, 5, 6});
  // The write must not add a state either.
  EXPECT_TRUE(viewer.m_states.empty());

  // Two equal states, so that a write to the top can be told from one that reaches the bottom.
  viewer.PushViewerState(uic::ViewerState{});
  viewer.PushViewerState(uic::ViewerState{});
  // Cleared after the pushes, so that the check at the end speaks for the write alone.
  viewer.m_view_changed = false;
  viewer.SetViewerState(uic::ViewerState{1, 0x2F01, 5, 6});
  ASSERT_EQ(viewer.m_states.size(), 2u);
  EXPECT_EQ(viewer.GetViewerState().m_flags, 0x2F01);
  EXPECT_EQ(viewer.m_states.front().m_flags, 0x1F026CF);
  EXPECT_TRUE(viewer.m_view_changed);
}

}  // namespace
