// A project read back is the project that was written: after save and reopen in the window,
// Refine, page 1, the Status tab and the exports give what they gave before the save.
#include <gtest/gtest.h>

#include <QMessageBox>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/qt/q_ctracker.h"
#include "app/qt/q_extras.h"
#include "app/qt/q_kalvex_main_window.h"
#include "app/qt/real_run_for_test.h"
#include "interaction/controller.h"
#include "interaction/undo_stack.h"
#include "tracking/maps/feature_map.h"

namespace {

using kxtest::TextExportRows;
using kxtest::WaitForTrackerEnd;

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The lines of a text that begin with prefix.
std::vector<std::string> LinesWith(const std::string& text, const std::string& prefix) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const size_t start = line.find_first_not_of(" \t");
    if (start != std::string::npos && line.compare(start, prefix.size(), prefix) == 0) {
      lines.push_back(line.substr(start));
    }
  }
  return lines;
}

// The largest difference between two text exports' camera values, relative to the values'
// size; infinite when the frames differ.
double LargestDifference(const std::string& a, const std::string& b) {
  const auto rows_a = TextExportRows(a);
  const auto rows_b = TextExportRows(b);
  if (rows_a.size() != rows_b.size() || rows_a.empty()) return INFINITY;
  double largest = 0.0;
  for (size_t i = 0; i < rows_a.size(); ++i) {
    if (rows_a[i].first != rows_b[i].first || rows_a[i].second.size() != rows_b[i].second.size()) {
      return INFINITY;
    }
    for (size_t k = 0; k < rows_a[i].second.size(); ++k) {
      const double x = rows_a[i].second[k], y = rows_b[i].second[k];
      largest = std::max(largest, std::abs(x - y) / std::max(1.0, std::abs(x)));
    }
  }
  return largest;
}

class ReopenTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { qExtras::writeAutoCheckForUpdates(false); }
  ReopenTest() {
    controller->SetCTracker(new qCTracker);
    window.connectTrackerSignals();
    qExtras::setDialogRunner(&boxes);
    window.show();
  }
  ~ReopenTest() override {
    qExtras::setDialogRunner(nullptr);
    qExtras::instance()->setProjectPath(QString());
    window.hide();
  }

  qCTracker* Tracker() { return dynamic_cast<qCTracker*>(controller->GetCTracker()); }

  // Track with the page's settings, the final refinement off (Refine is the step compared).
  void Track() {
    kxtest::StartTrackWithoutFinalRefinement(window);
    ASSERT_TRUE(WaitForTrackerEnd(Tracker()));
  }

  // Refine; the result box's text.
  std::string Refine() {
    boxes.texts.clear();
    window.handleRefinementButtonClick();
    EXPECT_TRUE(WaitForTrackerEnd(Tracker()));
    return boxes.texts.empty() ? std::string() : boxes.texts.back();
  }

  // The 3D export's Save in the format of `type`, every frame written.
  void Export(int type, const std::string& name) {
    boxes.answers.clear();
    // All frames, should the export ask.
    kxtest::PressExportSave(window, boxes, type, name, QMessageBox::Ignore);
    ASSERT_TRUE(std::filesystem::exists(name)) << name;
  }

  void Save(const std::string& project) {
    qExtras::instance()->setProjectPath(QString::fromStdString(project));
    ASSERT_TRUE(qExtras::instance()->saveProject());
  }

  // The Status tab's focal length on the first solved frame.
  double StatusFocalLength() {
    const std::vector<SharedPtr<FeatureImage>>& images = Tracker()->GetImageList();
    for (size_t k = 0; k < images.size(); ++k) {
      if (!images[k] || images[k]->GetMeanSquaredError() < 0.0) continue;
      controller->SetCurrentFrame(int(k), true);
      window.updateStatusInfo();
      return window.m_status_focal_length_dsb->value();
    }
    return -1.0;
  }

  int PageOneInterlacing() {
    int mode = -1;
    currentComboInt(&mode, window.m_deinterlacing_cb);
    return mode;
  }

  kxtest::TempDir dir;
  qKalvexMainWindow window;
  uic::Controller* controller = uic::Controller::Instance();
  kxtest::ScriptedBoxes boxes;
};

// Refine on the project as the run left it and on the same project saved and reopened: the
// same words, the same RMSE and the same cameras (the file's precision: the window saves
// binary projects, single precision), for a free-motion shot, one with a damaged frame
// left out before the run, one tracked as upper fields, and one whose frames were moved
// away before the reopen (Refine reads only the tracks; what it made survives another save
// and reopen).
TEST_F(ReopenTest, RefineAfterReopenIsRefineBeforeTheSave) {
  struct Case {
    const char* what;
    int frames;
    int broken;       // a frame cut short, left out after "Track anyway?"
    int interlacing;  // page 1's mode
    bool gone;        // the frames moved away after the save
  };
  const Case cases[] = {
      {"free motion", 12, -1, 0, false},
      {"damaged frame", 12, 6, 0, false},
      {"interlaced", 12, -1, 1, false},
      {"frames gone", 12, -1, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const kxtest::TempDir shot, frames, moved;
    ASSERT_EQ(controller->SetSequence(kxtest::RenderPgmShot(frames, c.frames, c.broken)), 0);
    window.updateSequenceWidgets();
    // Chosen every time: a new sequence keeps the field mode of the shot before.
    ASSERT_TRUE(selectComboByInt(window.m_deinterlacing_cb, c.interlacing, false));
    ASSERT_EQ(controller->GetSequenceProperty().m_interlacing, c.interlacing);
    if (c.broken >= 0) boxes.answers = {QMessageBox::Yes};  // "Track anyway?"
    Track();
    boxes.answers.clear();
    const std::string project = shot.File("shot.kpz");
    Save(project);
    const double focal = StatusFocalLength();
    ASSERT_GT(focal, 0.0);

    const std::string words = Refine();
    ASSERT_FALSE(words.empty());
    if (c.broken >= 0) {
      EXPECT_NE(words.find("frame 6 cannot be read"), std::string::npos) << words;
    }
    const double rmse = Tracker()->GetFeatureMap()->GetRMSE();
    Export(1, shot.File("before.txt"));

    if (c.gone) {
      for (const auto& entry : std::filesystem::directory_iterator(frames.path())) {
        std::filesystem::rename(entry.path(),
                                moved.path() + "/" + entry.path().filename().string());
      }
      boxes.answers = {QMessageBox::Ok};  // "Unable to load images!"; the file dialog cancelled
    }
    ASSERT_TRUE(window.openProjectFile(QString::fromStdString(project)));
    boxes.answers.clear();
    EXPECT_EQ(PageOneInterlacing(), c.interlacing);
    EXPECT_EQ(StatusFocalLength(), focal);
    EXPECT_EQ(Refine(), words);
    const double refined = Tracker()->GetFeatureMap()->GetRMSE();
    EXPECT_NEAR(refined, rmse, 1e-5 * rmse);
    Export(1, shot.File("after.txt"));
    EXPECT_LT(LargestDifference(shot.File("before.txt"), shot.File("after.txt")), 1e-5);
    if (!c.gone) continue;
    // What Refine made on the frameless project is saved and read back as it was.
    EXPECT_TRUE(window.isWindowModified());
    const std::string again = shot.File("again.kpz");
    Save(again);
    boxes.answers = {QMessageBox::Ok};
    ASSERT_TRUE(window.openProjectFile(QString::fromStdString(again)));
    boxes.answers.clear();
    EXPECT_EQ(StatusFocalLength(), focal);
    EXPECT_NEAR(Tracker()->GetFeatureMap()->GetRMSE(), refined, 1e-5 * refined);
    Export(1, shot.File("again.txt"));
    EXPECT_LT(LargestDifference(shot.File("after.txt"), shot.File("again.txt")), 1e-5);
    EXPECT_EQ(Refine(), words);
  }
}

// The interlacing, the focal length in mm and the frame rate are the project's: page 1, the
// Status tab and the exports read the same after save and reopen, and after a second save
// and reopen. Typing another rate is a change to save.
TEST_F(ReopenTest, TheSequenceSettingsReachTheExportsAfterAReopen) {
  ASSERT_EQ(controller->SetSequence(kxtest::RenderPgmShot(dir, 12)), 0);
  window.updateSequenceWidgets();
  const std::string project = dir.File("shot.kpz");
  Save(project);
  ASSERT_FALSE(window.isWindowModified());
  window.m_framerate_dsb->setValue(30.0);
  EXPECT_EQ(controller->GetSequenceProperty().m_frame_rate, 30.0);
  EXPECT_TRUE(window.isWindowModified());
  EXPECT_TRUE(window.m_save_project_tb->isEnabled());
  // Upper Field: the frames' film back stays (square pixels of a 16 mm diagonal), as the
  // batch road's --deinterlacing keeps it.
  const double pixel_size = Tracker()->GetImageList()[0]->GetPixelSizeX();
  ASSERT_TRUE(selectComboByInt(window.m_deinterlacing_cb, 1, false));
  for (const SharedPtr<FeatureImage>& image : Tracker()->GetImageList()) {
    EXPECT_EQ(image->GetPixelSizeX(), pixel_size);
    EXPECT_EQ(image->GetPixelSizeY(), pixel_size);
  }
  Track();
  Save(project);
  const double focal = StatusFocalLength();
  ASSERT_GT(focal, 0.0);
  Export(19, dir.File("before.clip"));
  Export(1, dir.File("before.txt"));
  const std::string clip = ReadText(dir.File("before.clip"));
  EXPECT_EQ(LinesWith(clip, "rate ="), std::vector<std::string>{"rate = 30"}) << clip;

  for (int reopen = 1; reopen <= 2; ++reopen) {
    SCOPED_TRACE(reopen);
    ASSERT_TRUE(window.openProjectFile(QString::fromStdString(project)));
    EXPECT_FALSE(window.isWindowModified());
    EXPECT_EQ(PageOneInterlacing(), 1);
    EXPECT_EQ(window.m_framerate_dsb->value(), 30.0);
    EXPECT_EQ(controller->GetSequenceProperty().m_frame_rate, 30.0);
    EXPECT_EQ(StatusFocalLength(), focal);
    const std::string again = dir.File("after" + std::to_string(reopen));
    Export(19, again + ".clip");
    Export(1, again + ".txt");
    EXPECT_EQ(ReadText(again + ".clip"), clip);
    EXPECT_LT(LargestDifference(again + ".txt", dir.File("before.txt")), 1e-6);
    // A save of the reopened project keeps the film back as it was.
    Save(project);
  }
}

// Undo back to the saved state leaves nothing to save: Save follows the title's mark.
TEST_F(ReopenTest, SaveFollowsTheModifiedStateThroughUndoAndRedo) {
  ASSERT_EQ(controller->SetSequence(kxtest::RenderPgmShot(dir, 4)), 0);
  Save(dir.File("shot.kpz"));
  EXPECT_FALSE(window.m_save_project_tb->isEnabled());
  controller->DeleteAllReferenceLines();  // an undoable edit
  ASSERT_TRUE(controller->IsModified());
  EXPECT_TRUE(window.m_save_project_tb->isEnabled());
  EXPECT_TRUE(window.isWindowModified());
  UndoLastCommand();
  EXPECT_FALSE(controller->IsModified());
  EXPECT_FALSE(window.isWindowModified());
  EXPECT_FALSE(window.m_save_project_tb->isEnabled());
  RedoLastCommand();
  EXPECT_TRUE(window.isWindowModified());
  EXPECT_TRUE(window.m_save_project_tb->isEnabled());
}

}  // namespace
