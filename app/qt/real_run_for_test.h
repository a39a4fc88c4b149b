// Test helpers for window tests on real tracking runs: boxes answered by script, a short
// rendered shot, starting Track and pressing the 3D export's Save in the window, waiting
// for a run's end, and the camera rows of a text export.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QEventLoop>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>
#include <deque>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/qt/q_ctracker.h"
#include "app/qt/q_extras.h"
#include "app/qt/q_kalvex_main_window.h"
#include "image/packed_string_list.h"
#include "interaction/controller.h"
#include "testing/synthetic_sequence.h"
#include "testing/temp_dir.h"

namespace kxtest {

// Answers each box with the next scripted button (No when the script is out) and keeps
// its text, title and button texts; each file dialog gets the next scripted name (none
// cancels).
class ScriptedBoxes : public qDialogRunner {
 public:
  std::deque<int> answers;
  std::vector<std::string> texts;
  std::vector<std::string> titles;
  std::vector<std::vector<std::string>> buttons;  // each box's button texts
  std::vector<QMessageBox::Icon> icons;           // NoIcon where a picture stands instead
  std::deque<QString> names;
  QString runFileDialog(QFileDialog&) override {
    if (names.empty()) return QString();
    const QString name = names.front();
    names.pop_front();
    return name;
  }
  int runMessageBox(QMessageBox& box) override {
    texts.push_back(box.text().toStdString());
    titles.push_back(box.windowTitle().toStdString());
    icons.push_back(box.icon());
    buttons.emplace_back();
    for (QAbstractButton* button : box.buttons()) {
      buttons.back().push_back(button->text().toStdString());
    }
    if (answers.empty()) return QMessageBox::No;
    const int answer = answers.front();
    answers.pop_front();
    return answer;
  }
};

// The short rendered shots' options: `frames` free-motion frames of 320 x 180 at a focal
// length of 250 pixels, all three times `scale`.
inline synthetic::SequenceOptions SmallShotOptions(int frames, int scale = 1) {
  synthetic::SequenceOptions options;
  options.width = 320 * scale;
  options.height = 180 * scale;
  options.frames = frames;
  options.focal = 250.0 * scale;
  return options;
}

// The frames of `shot` as PGM files "img1000.pgm" on, numbered from 0: from frame `cut` (if
// any) on, the frames of `after` instead (a cut in the shot, another render); frame
// `broken` (if any) cut short.
inline SharedPtr<PackedStringList> RenderPgmShot(const TempDir& dir,
                                                 const synthetic::SequenceOptions& shot,
                                                 int broken = -1, int cut = -1,
                                                 const synthetic::SequenceOptions& after = {}) {
  const synthetic::Sequence sequence(shot);
  const auto other = cut >= 0 ? std::make_unique<synthetic::Sequence>(after) : nullptr;
  auto list = SharedPtr<PackedStringList>::Make();
  for (int k = 0; k < shot.frames; ++k) {
    const synthetic::Image image = cut >= 0 && k >= cut ? other->Render(k) : sequence.Render(k);
    std::string pgm = "P5\n" + std::to_string(image.width) + " " + std::to_string(image.height) +
                      "\n255\n" + std::string(image.pixels.begin(), image.pixels.end());
    if (k == broken) pgm.resize(pgm.size() / 3);
    const std::string path = dir.File("img" + std::to_string(1000 + k) + ".pgm");
    WriteFile(path, pgm);
    list->Append(path.c_str(), k);
  }
  return list;
}

// A short free-motion shot (SmallShotOptions) as above.
inline SharedPtr<PackedStringList> RenderPgmShot(const TempDir& dir, int frames, int broken = -1) {
  return RenderPgmShot(dir, SmallShotOptions(frames), broken);
}

// Presses Track with the page's settings and the final refinement off (so that a Refine
// after it is a step of its own); the run goes on after the return.
inline void StartTrackWithoutFinalRefinement(qKalvexMainWindow& window) {
  uic::Controller* controller = uic::Controller::Instance();
  TrackingSettings settings = *controller->GetTrackingSettings();
  settings.m_perform_final_refinement = false;
  controller->SetTrackingSettings(settings);
  window.m_final_refinement_cb->setChecked(false);
  window.handleTrackButtonClick();
}

// Presses the 3D export's Save in the format of `type`; the export's box (if it asks) gets
// `answer` after the boxes' scripted answers, the file dialog `name`.
inline void PressExportSave(qKalvexMainWindow& window, ScriptedBoxes& boxes, int type,
                            const std::string& name, int answer) {
  window.enableProjectWidgets();
  ASSERT_TRUE(selectComboByInt(window.m_export_format_cb, type, false));
  boxes.answers.push_back(answer);
  boxes.names.push_back(QString::fromStdString(name));
  window.m_export_save_pb->click();
  boxes.answers.clear();
  boxes.names.clear();
}

// Runs the event loop until the tracker's run has ended (the window's end, if connected,
// ran first); false after `seconds` without it.
inline bool WaitForTrackerEnd(qCTracker* tracker, int seconds = 300) {
  QEventLoop loop;
  bool ended = false;
  QObject::connect(tracker, &qCTracker::trackingFinishedSignal, &loop, [&] {
    ended = true;
    loop.quit();
  });
  QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
  loop.exec();
  return ended;
}

// The camera rows of a text export: "#timeindex n" and the values of the row after it.
inline std::vector<std::pair<int, std::vector<double>>> TextExportRows(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::pair<int, std::vector<double>>> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("#timeindex ", 0) != 0) continue;
    const int frame = std::stoi(line.substr(11));
    std::getline(in, line);
    std::istringstream values(line);
    std::vector<double> row;
    for (double v = 0.0; values >> v;) row.push_back(v);
    rows.emplace_back(frame, row);
  }
  return rows;
}

}  // namespace kxtest
