// Test helpers for window tests on real tracking runs: boxes answered by script, a short
// rendered shot, waiting for a run's end, and the camera rows of a text export.
#pragma once

#include <QAbstractButton>
#include <QEventLoop>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/qt/q_ctracker.h"
#include "app/qt/q_extras.h"
#include "image/packed_string_list.h"
#include "testing/synthetic_sequence.h"
#include "testing/temp_dir.h"

namespace kxtest {

// Answers each box with the next scripted button (No when the script is out) and keeps
// its text; each file dialog gets the next scripted name (none cancels).
class ScriptedBoxes : public qDialogRunner {
 public:
  std::deque<int> answers;
  std::vector<std::string> texts;
  std::deque<QString> names;
  QString runFileDialog(QFileDialog&) override {
    if (names.empty()) return QString();
    const QString name = names.front();
    names.pop_front();
    return name;
  }
  int runMessageBox(QMessageBox& box) override {
    texts.push_back(box.text().toStdString());
    if (answers.empty()) return QMessageBox::No;
    const int answer = answers.front();
    answers.pop_front();
    return answer;
  }
};

// A short rendered free-motion shot (320 x 180) as PGM files "img1000.pgm" on, numbered
// from 0; frame `broken` (if any) cut short.
inline SharedPtr<PackedStringList> RenderPgmShot(const TempDir& dir, int frames, int broken = -1) {
  synthetic::SequenceOptions options;
  options.width = 320;
  options.height = 180;
  options.frames = frames;
  options.focal = 250.0;
  const synthetic::Sequence sequence(options);
  auto list = SharedPtr<PackedStringList>::Make();
  for (int k = 0; k < frames; ++k) {
    const synthetic::Image image = sequence.Render(k);
    std::string pgm = "P5\n" + std::to_string(image.width) + " " + std::to_string(image.height) +
                      "\n255\n" + std::string(image.pixels.begin(), image.pixels.end());
    if (k == broken) pgm.resize(pgm.size() / 3);
    const std::string path = dir.File("img" + std::to_string(1000 + k) + ".pgm");
    WriteFile(path, pgm);
    list->Append(path.c_str(), k);
  }
  return list;
}

// Runs the event loop until the tracker's run has ended (the window's end ran first).
inline bool WaitForTrackerEnd(qCTracker* tracker) {
  QEventLoop loop;
  bool ended = false;
  QObject::connect(tracker, &qCTracker::trackingFinishedSignal, &loop, [&] {
    ended = true;
    loop.quit();
  });
  QTimer::singleShot(300000, &loop, &QEventLoop::quit);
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
