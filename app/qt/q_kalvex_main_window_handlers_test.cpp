#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>
#include <QToolBox>
#include <QToolButton>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/qt/q_ctracker.h"
#include "app/qt/q_extras.h"
#include "app/qt/q_kalvex_main_window.h"
#include "app/qt/q_timebar.h"
#include "foundation/runtime/product_info.h"
#include "foundation/runtime/uid_registry.h"
#include "interaction/controller.h"
#include "interaction/meta_ctracker.h"
#include "interaction/tracker_job_for_test.h"
#include "interaction/undo_stack.h"
#include "scene/scene.h"
#include "testing/temp_dir.h"
#include "tracking/maps/feature_map.h"
#include "tracking/objects/vertex_object.h"

namespace {

// Answers message boxes from a script and records their texts.
class ScriptedBoxes : public qDialogRunner {
 public:
  std::deque<int> answers;
  std::vector<QString> texts;
  int runMessageBox(QMessageBox& box) override {
    texts.push_back(box.text());
    if (answers.empty()) return QMessageBox::No;
    const int answer = answers.front();
    answers.pop_front();
    return answer;
  }
};

// Answers file dialogs and message boxes from a script (Cancel once the answers run out)
// and records what came, in order: "file" or the box's text.
struct ScriptedDialogs : qDialogRunner {
  std::vector<std::string> seen;
  std::deque<QString> files;
  std::deque<int> answers;
  QString runFileDialog(QFileDialog&) override {
    seen.push_back("file");
    if (files.empty()) return QString();
    const QString file = files.front();
    files.pop_front();
    return file;
  }
  int runMessageBox(QMessageBox& box) override {
    seen.push_back(box.text().toStdString());
    if (answers.empty()) return QMessageBox::Cancel;
    const int answer = answers.front();
    answers.pop_front();
    return answer;
  }
};

// A main window whose tracker holds count grey 32 x 24 frames.
class WindowHandlersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qExtras::setDialogRunner(&boxes_);
    window_ = std::make_unique<qKalvexMainWindow>();
    controller_ = uic::Controller::Instance();
  }
  void TearDown() override {
    window_.reset();
    qExtras::setDialogRunner(nullptr);
    ClearUndoStack();
  }
  // Through the controller as the window loads, or into the tracker alone, as start-up
  // loads the sequence of the command line.
  void Load(int count, bool through_controller = true) {
    auto list = SharedPtr<PackedStringList>::Make();
    for (int k = 0; k < count; ++k) {
      const std::string path = frames_.File("frame" + std::to_string(k) + ".pgm");
      kxtest::WriteFile(path, "P5\n32 24\n255\n" + std::string(32 * 24, char(40 + k)));
      list->Append(path.c_str(), k);
    }
    if (through_controller) {
      ASSERT_EQ(controller_->SetSequence(list), 0);
    } else {
      ASSERT_EQ(controller_->GetCTracker()->SetSequence(list), 0);
    }
  }

  kxtest::TempDir frames_;
  ScriptedBoxes boxes_;
  std::unique_ptr<qKalvexMainWindow> window_;
  uic::Controller* controller_ = nullptr;
};

TEST_F(WindowHandlersTest, ALoadedSequenceFillsTheSequenceWidgetsAndOpensThePages) {
  Load(5);
  window_->updateSequenceWidgets();
  for (int page = 1; page < 6; ++page) EXPECT_TRUE(window_->m_toolbox->isItemEnabled(page)) << page;
  EXPECT_TRUE(window_->m_save_project_as_tb->isEnabled());
  EXPECT_EQ(window_->m_resolution_x_le->text(), "32");
  EXPECT_EQ(window_->m_resolution_y_le->text(), "24");
  EXPECT_EQ(window_->m_format_le->text(), "unknown");
  EXPECT_EQ(window_->m_first_key_frame_sb->maximum(), 5);
  EXPECT_FALSE(window_->m_second_key_frame_sb->isEnabled());

  // The frame-rate box follows the tracker, so a later change of another property can
  // never write a stale rate back.
  uic::SequenceProperty property = controller_->GetSequenceProperty();
  property.m_frame_rate = 30.0;
  controller_->SetSequenceProperty(property);
  window_->updateSequenceWidgets();
  EXPECT_DOUBLE_EQ(window_->m_framerate_dsb->value(), 30.0);
}

TEST_F(WindowHandlersTest, FrameStepsWrapAroundTheTrackingRange) {
  Load(5);
  controller_->SetStartFrame(1);
  controller_->SetEndFrame(3);
  struct Case {
    int from;
    bool next;
    int to;
  };
  for (const Case& c : {Case{1, true, 2}, Case{3, true, 1}, Case{2, false, 1}, Case{1, false, 3}}) {
    controller_->SetCurrentFrame(c.from, true);
    if (c.next) {
      window_->handleNextFrameShortcutTriggered();
    } else {
      window_->handlePreviousFrameShortcutTriggered();
    }
    EXPECT_EQ(controller_->GetCurrentFrame(), c.to) << c.from << (c.next ? " next" : " previous");
  }
}

TEST_F(WindowHandlersTest, NewProjectAsksOnlyWithUnsavedChanges) {
  Load(3);
  controller_->SetModified(true);
  boxes_.answers = {QMessageBox::No};
  window_->handleNewProjectButtonClick();
  ASSERT_EQ(boxes_.texts.size(), 1u);
  EXPECT_EQ(boxes_.texts[0], "Project data will be lost, do you want to continue?");
  EXPECT_EQ(controller_->GetNumberOfImages(), 3) << "No keeps everything";

  // Yes: a new project, which has no file of its own yet.
  qExtras::instance()->setProjectPath(QStringLiteral("/somewhere/old.kpz"));
  boxes_.answers = {QMessageBox::Yes};
  window_->handleNewProjectButtonClick();
  EXPECT_EQ(controller_->GetNumberOfImages(), 0);
  EXPECT_TRUE(qExtras::instance()->projectPath().isEmpty());
  EXPECT_FALSE(controller_->IsModified());
  EXPECT_FALSE(window_->m_toolbox->isItemEnabled(1));
  EXPECT_FALSE(window_->m_undo_tb->isEnabled());
  EXPECT_FALSE(window_->m_redo_tb->isEnabled());
  // The empty window has nothing to save.
  EXPECT_FALSE(window_->m_save_project_tb->isEnabled());
  EXPECT_FALSE(window_->isWindowModified());

  // Nothing to lose: no question at all.
  Load(2);
  controller_->SetModified(false);
  boxes_.texts.clear();
  window_->handleNewProjectButtonClick();
  EXPECT_TRUE(boxes_.texts.empty());
  EXPECT_EQ(controller_->GetNumberOfImages(), 0);
  EXPECT_FALSE(window_->m_save_project_tb->isEnabled());
}

// Ctrl+L opens Load Sequence whichever page is open, and only while loading is allowed.
TEST_F(WindowHandlersTest, CtrlLLoadsASequenceFromAnyPage) {
  Load(3);
  window_->updateSequenceWidgets();
  window_->show();
  qLoadSequenceDialog& dialog = window_->m_load_sequence_dialog;
  int shown = 0;
  const auto press = [&] {
    // The window has the focus again after each dialog, as on a desktop.
    QApplication::setActiveWindow(window_.get());
    QTimer::singleShot(0, &dialog, [&] {
      if (dialog.isVisible()) ++shown;
      dialog.reject();
    });
    QKeyEvent key(QEvent::KeyPress, Qt::Key_L, Qt::ControlModifier);
    QCoreApplication::sendEvent(window_->m_viewer, &key);
    QCoreApplication::processEvents();
  };
  for (int page : {0, 3}) {
    SCOPED_TRACE(page);
    window_->m_toolbox->setCurrentIndex(page);
    shown = 0;
    press();
    EXPECT_EQ(shown, 1);
  }
  // While the button is off (a run tracks), so is the shortcut.
  window_->m_load_images_pb->setEnabled(false);
  shown = 0;
  press();
  EXPECT_EQ(shown, 0);
  window_->hide();
}

TEST_F(WindowHandlersTest, SaveButtonFollowsTheNeedSaveNotification) {
  EXPECT_FALSE(window_->m_save_project_tb->isEnabled());
  uic::Controller::Instance()->SetModifiedWithoutUndo();
  EXPECT_TRUE(window_->m_save_project_tb->isEnabled());
  uic::Controller::Instance()->SetModified(false);
  EXPECT_FALSE(window_->m_save_project_tb->isEnabled());
}

TEST_F(WindowHandlersTest, OneSelectedMaskFillsTheMaskProperties) {
  UIDRegistry& registry = UIDRegistry::Instance();
  registry.SelectTypeRange(false, 0, 0xFFFF);
  // A click selects a mask with its vertices, whose ids may be lower: ids are reused, so
  // masks are made until one gets a higher id than the vertex.
  Vertex corner;
  std::vector<std::unique_ptr<PolygonMask>> masks;
  do {
    masks.push_back(std::make_unique<PolygonMask>());
  } while (masks.back()->GetUID() < corner.GetUID());
  PolygonMask& named = *masks.back();
  named.SetName("caf\xe9");
  named.SetColor(ColorRGBA{1.0, 0.5, 0.0, 0.42});
  PolygonMask unnamed;

  registry.SetSelected(corner.GetUID(), true);
  registry.SetSelected(named.GetUID(), true);
  window_->handleSelectionChange();
  EXPECT_FALSE(window_->m_mask_properties_gb->isHidden());
  EXPECT_EQ(window_->m_mask_name_le->text(), QString::fromLatin1("caf\xe9"));
  EXPECT_EQ(window_->m_mask_transparency_sld->value(), 42);
  EXPECT_EQ(qExtras::buttonColor(window_->m_mask_color_pb), QColor(255, 127, 0));

  // The next mask has no name: its field is empty, not the name seen before.
  registry.SetSelected(named.GetUID(), false);
  registry.SetSelected(unnamed.GetUID(), true);
  window_->handleSelectionChange();
  EXPECT_EQ(window_->m_mask_name_le->text(), "");

  // Two masks are not one mask.
  registry.SetSelected(named.GetUID(), true);
  window_->handleSelectionChange();
  EXPECT_TRUE(window_->m_mask_properties_gb->isHidden());
  registry.SelectTypeRange(false, 0, 0xFFFF);
}

TEST_F(WindowHandlersTest, StatusWithoutAResultShowsTheFrameOnly) {
  // As start-up shows a sequence of the command line: the Status tab fills at once.
  Load(4, false);
  controller_->EmitSequenceChanged();
  window_->showSequenceInTimeline();
  EXPECT_TRUE(window_->m_status_numimages_sb->isEnabled());
  EXPECT_EQ(window_->m_status_numimages_sb->value(), 4);
  controller_->SetCurrentFrame(2, true);
  window_->updateStatusInfo();
  EXPECT_TRUE(window_->m_status_fileindex_sb->isEnabled());
  EXPECT_EQ(window_->m_status_fileindex_sb->value(), 2);
  EXPECT_EQ(window_->m_status_numimages_sb->value(), 4);
  EXPECT_FALSE(window_->m_status_focal_length_dsb->isEnabled());
  EXPECT_FALSE(window_->m_status_track_quality_dsb->isEnabled());
}

// A tracker whose run never gets a thread: Track configures it and it stays running until
// stopped.
class IdleTracker : public qCTracker {
 protected:
  bool CreateTrackingThread() override { return true; }
};

std::vector<NHSObject*> UserObjects(const Scene& scene) {
  std::vector<NHSObject*> objects;
  for (NHSObject* c = scene.GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
    if (c->IsSceneObject()) objects.push_back(c);
  }
  return objects;
}

// A new run replaces the tracker's result only: the box of the test-scene page stays.
TEST_F(WindowHandlersTest, TrackAgainKeepsTheUsersTestSceneObjects) {
  auto* tracker = new IdleTracker;
  controller_->SetCTracker(tracker);
  window_->connectTrackerSignals();
  Load(4);
  window_->actionAddBox->trigger();
  const std::vector<NHSObject*> added = UserObjects(tracker->GetScene());
  ASSERT_EQ(added.size(), 1u);
  for (int run = 0; run < 2; ++run) {
    window_->handleTrackButtonClick();
    ASSERT_TRUE(tracker->IsTracking()) << run;
    window_->handleTrackStopButtonClick();
    window_->finishTracking();  // the stopped run's end
    EXPECT_EQ(UserObjects(tracker->GetScene()), added) << run;
  }
  EXPECT_TRUE(boxes_.texts.empty());
  controller_->SetCTracker(new qCTracker);
}

// Ctrl+L with an open, changed project: the question comes after the sequence was chosen,
// Yes saves to the project's file, and a cancelled load leaves Save writing there. A load
// that goes through makes a new project, which Save asks a name for.
TEST_F(WindowHandlersTest, SaveAfterACancelledLoadWritesToTheOpenProject) {
  ScriptedDialogs runner;
  qExtras::setDialogRunner(&runner);
  qExtras* extras = qExtras::instance();
  kxtest::TempDir other;
  for (int k = 0; k < 3; ++k) {
    kxtest::WriteFile(other.File("take" + std::to_string(k) + ".pgm"),
                      "P5\n8 6\n255\n" + std::string(48, char(k)));
  }
  Load(3);
  const std::string project = frames_.File("open.kpz");
  extras->setProjectPath(QString::fromStdString(project));
  ASSERT_TRUE(extras->saveProject());
  const std::string saved_before = kxtest::ReadText(project);
  window_->actionAddBox->trigger();
  ASSERT_TRUE(controller_->IsModified());

  // Browse, answer Yes, then close the dialog with accept (true) or Cancel (false).
  qLoadSequenceDialog& dialog = window_->m_load_sequence_dialog;
  auto load_images = [&](bool accept) {
    runner.seen.clear();
    runner.files = {QString::fromStdString(other.File("take0.pgm"))};
    runner.answers = {QMessageBox::Yes};
    QTimer::singleShot(0, &dialog, [&] {
      dialog.m_load_sequence_pb->click();
      if (accept) {
        dialog.accept();
      } else {
        dialog.reject();
      }
    });
    window_->m_load_images_pb->click();
  };

  load_images(false);
  EXPECT_EQ(runner.seen, (std::vector<std::string>{"file", "Current project data will be lost."}));
  EXPECT_NE(kxtest::ReadText(project), saved_before) << "Yes saved the box to the open project";
  EXPECT_EQ(controller_->GetNumberOfImages(), 3);
  window_->actionAddBox->trigger();
  runner.seen.clear();
  window_->m_save_project_tb->click();
  EXPECT_TRUE(runner.seen.empty()) << "Save asked for a name";
  EXPECT_FALSE(controller_->IsModified());
  EXPECT_EQ(extras->projectPath().toStdString(), project);

  window_->actionAddBox->trigger();
  load_images(true);
  EXPECT_EQ(controller_->GetNumberOfImages(), 3);
  EXPECT_EQ(std::string(controller_->GetCTracker()->GetImageList()[0]->GetFileName()),
            other.File("take0.pgm"));
  EXPECT_TRUE(extras->projectPath().isEmpty());
  runner.seen.clear();
  window_->m_save_project_tb->setEnabled(true);
  window_->m_save_project_tb->click();
  EXPECT_EQ(runner.seen, std::vector<std::string>{"file"});
  qExtras::setDialogRunner(&boxes_);
}

// The title names the project's file (or "Untitled" once there are frames) and marks
// unsaved changes after every file action, the undo back to the saved state included.
TEST_F(WindowHandlersTest, TheTitleFollowsEveryFileAction) {
  ScriptedDialogs runner;
  qExtras::setDialogRunner(&runner);
  qExtras* extras = qExtras::instance();
  extras->setProjectPath(QString());
  kxtest::TempDir shots;
  for (const char* take : {"a", "b"}) {
    for (int k = 0; k < 3; ++k) {
      kxtest::WriteFile(shots.File(std::string(take) + std::to_string(k) + ".pgm"),
                        "P5\n8 6\n255\n" + std::string(48, char(k)));
    }
  }
  const QString mask = QString::fromStdString(shots.File("mask"));
  const std::string sample = shots.File("sample_a.kpz");
  qLoadSequenceDialog& dialog = window_->m_load_sequence_dialog;
  const auto load = [&](const char* first_frame, int answer) {
    runner.files = {QString::fromStdString(shots.File(first_frame))};
    runner.answers = {answer};
    dialog.m_load_sequence_pb->click();
    dialog.accept();
  };
  const auto edit = [&] { window_->actionAddBox->trigger(); };
  const QString base =
      QStringLiteral("Kalvex ") + QString::fromStdString(ProductInfo::GetVersionString());
  struct Step {
    const char* what;
    std::function<void()> action;
    const char* name;  // before " - Kalvex ..."; null: the title is the base alone
    bool modified;
  };
  const Step steps[] = {
      {"start", [] {}, nullptr, false},
      {"sequence load", [&] { load("a0.pgm", QMessageBox::No); }, "Untitled", false},
      {"save as",
       [&] {
         runner.files = {mask};
         window_->m_save_project_as_tb->click();
       },
       "mask.kpz", false},
      {"edit", edit, "mask.kpz", true},
      {"undo to the saved state", [&] { window_->m_undo_tb->click(); }, "mask.kpz", false},
      {"redo", [&] { window_->m_redo_tb->click(); }, "mask.kpz", true},
      {"save",
       [&] {
         window_->m_save_project_tb->click();
         std::filesystem::copy_file(shots.File("mask.kpz"), sample);
       },
       "mask.kpz", false},
      {"edit after the save", edit, "mask.kpz", true},
      {"sequence load into the project (No to saving)", [&] { load("b0.pgm", QMessageBox::No); },
       "Untitled", false},
      {"edit", edit, "Untitled", true},
      {"open (No to saving)",
       [&] {
         runner.answers = {QMessageBox::No};
         runner.files = {QString::fromStdString(sample)};
         window_->m_load_project_tb->click();
       },
       "sample_a.kpz", false},
      {"open with its frames moved, relocated",
       [&] {
         const std::string moved = shots.File("moved");
         std::filesystem::create_directory(moved);
         for (int k = 0; k < 3; ++k) {
           const std::string frame = "a" + std::to_string(k) + ".pgm";
           std::filesystem::rename(shots.File(frame), moved + "/" + frame);
         }
         runner.answers = {QMessageBox::Ok};
         runner.files = {QString::fromStdString(sample), QString::fromStdString(moved + "/a0.pgm")};
         window_->m_load_project_tb->click();
         EXPECT_TRUE(window_->m_save_project_tb->isEnabled());
       },
       "sample_a.kpz", true},
      {"new project",
       [&] {
         runner.answers = {QMessageBox::Yes};
         window_->m_new_project_tb->click();
       },
       nullptr, false},
  };
  for (const Step& step : steps) {
    step.action();
    const QString expected = step.name == nullptr
                                 ? base
                                 : QString::fromUtf8(step.name) + QStringLiteral("[*] - ") + base;
    EXPECT_EQ(window_->windowTitle(), expected) << step.what;
    EXPECT_EQ(window_->isWindowModified(), step.modified) << step.what;
    EXPECT_EQ(controller_->IsModified(), step.modified) << step.what;
  }
  qExtras::setDialogRunner(&boxes_);
}

// The Status tab: a new sequence shows nothing of the last shot's result; an edit shows in
// the counts at once, and so does its undo.
TEST_F(WindowHandlersTest, StatusFollowsANewSequenceAndEveryEdit) {
  kxtest::TempDir dir;
  kxtest::TrackerJobData job;
  uic::MetaCTracker& tracker = *controller_->GetCTracker();
  job.Fill(tracker, dir, 32, 24);
  // Every frame solved: the map holds it with a measured error.
  for (const SharedPtr<FeatureImage>& image : tracker.GetImageList()) {
    image->SetMeanSquaredError(0.01);
  }
  tracker.GetFeatureMap()->SetImageList(tracker.GetImageList());
  controller_->SetCurrentFrame(1, true);
  window_->updateStatusInfo();
  ASSERT_TRUE(window_->m_status_num2dpoints_sb->isEnabled());
  EXPECT_EQ(window_->m_status_num2dpoints_sb->value(), job.kTracks);
  EXPECT_GT(window_->m_status_focal_length_dsb->value(), 0.0);
  EXPECT_TRUE(window_->m_status_focal_length_dsb->isEnabled());

  UIDRegistry::Instance().SelectTypeRange(false, 0, 0xFFFF);
  UIDRegistry::Instance().SetSelected(job.tracks[0][1]->GetUID(), true);
  controller_->DeleteSelection();
  EXPECT_EQ(window_->m_status_num2dpoints_sb->value(), job.kTracks - 1);
  window_->m_undo_tb->click();
  EXPECT_EQ(window_->m_status_num2dpoints_sb->value(), job.kTracks);

  Load(2);
  controller_->SetCurrentFrame(0, true);
  EXPECT_EQ(window_->m_status_numimages_sb->value(), 2);
  for (QAbstractSpinBox* box :
       {static_cast<QAbstractSpinBox*>(window_->m_status_num2dpoints_sb),
        static_cast<QAbstractSpinBox*>(window_->m_status_num3dpoints_sb),
        static_cast<QAbstractSpinBox*>(window_->m_status_focal_length_dsb),
        static_cast<QAbstractSpinBox*>(window_->m_status_fov_hor_dsb),
        static_cast<QAbstractSpinBox*>(window_->m_status_fov_ver_dsb),
        static_cast<QAbstractSpinBox*>(window_->m_status_rmse_dsb),
        static_cast<QAbstractSpinBox*>(window_->m_status_track_quality_dsb)}) {
    EXPECT_FALSE(box->isEnabled()) << box->objectName().toStdString();
    // No number left; the unit may stay.
    const auto* spin = qobject_cast<QSpinBox*>(box);
    const auto* real = qobject_cast<QDoubleSpinBox*>(box);
    EXPECT_TRUE((spin ? spin->cleanText() : real->cleanText()).isEmpty())
        << box->objectName().toStdString();
  }
}

}  // namespace
