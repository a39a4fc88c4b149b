/*
 * Drives the undistorted image export dialog through its own widgets and checks the files it
 * writes and the message boxes it shows. A test writes numbered grey frames into a temporary
 * folder, hands them to a tracker as a sequence, fills in the dialog's fields and starts the
 * export. The export reports back through the event loop, so a test must pump events until the
 * export has ended before it looks at the results. Recorded boxes pile up over a test, so they are
 * cleared before a further export whose boxes are counted.
 */
#include "app/qt/q_export_undist_images.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <atomic>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/qt/q_extras.h"
#include "export/undistorted_image_export.h"
#include "image/image_cache.h"
#include "interaction/controller.h"
#include "interaction/meta_ctracker.h"
#include "interaction/undo_stack.h"
#include "testing/immutable_folder.h"
#include "testing/temp_dir.h"

namespace {

// Answers the message boxes from a script and records them.
class ScriptedBoxes : public qDialogRunner {
 public:
  struct Seen {
    QString title, text;
  };
  // Used up from the front, one per box. Once it is empty each box gets Ok, so only a question
  // that needs another answer has to be scripted.
  std::deque<int> answers;
  std::vector<Seen> seen;
  QString folder;  // what the browse dialog gives
  QString runFileDialog(QFileDialog&) override { return folder; }
  int runMessageBox(QMessageBox& box) override {
    // Recorded before the answer is chosen, so a box nobody scripted still shows up in the counts.
    seen.push_back({box.windowTitle(), box.text()});
    if (answers.empty()) return QMessageBox::Ok;
    const int answer = answers.front();
    answers.pop_front();
    return answer;
  }
};

// A file that cannot be opened reads as an empty string, so check that it exists before comparing.
std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path) {
  return std::filesystem::exists(std::filesystem::path(path));
}

// Counts direct entries only, subfolders included, and throws when the folder does not exist.
int CountFiles(const std::string& folder) {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

// A tracker holding count grey frames of 32 x 24 numbered from first_number on.
class ExportDialogTest : public ::testing::Test {
 protected:
  // A null tracker means the fixture's own. File names depend only on the number, so loading the
  // same numbers again rewrites the files, including one deleted in between.
  void Load(int count, int first_number, int width = 32, int height = 24,
            uic::MetaCTracker* tracker = nullptr) {
    auto list = SharedPtr<PackedStringList>::Make();
    for (int k = 0; k < count; ++k) {
      const std::string path = frames_.File("frame" + std::to_string(first_number + k) + ".pgm");
      std::string pixels(size_t(width * height), char(0));
      // The frame index shifts the pattern, so a mixed-up frame shows in a byte comparison: pixel
      // 40 is 280 & 255 = 24 in frame 0 and 293 & 255 = 37 in frame 1.
      for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = char((i * 7 + size_t(k) * 13) & 255);
      kxtest::WriteFile(
          path, "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n" + pixels);
      list->Append(path.c_str(), first_number + k);
    }
    ASSERT_EQ((tracker != nullptr ? tracker : &tracker_)->SetSequence(list), 0);
  }
  // The undo stack is not part of the fixture, so it is emptied by hand to keep entries from
  // reaching the next test.
  void TearDown() override { ClearUndoStack(); }

  // Sets the dialog's fields; folder and base are UTF-8.
  void Fill(const std::string& folder, const std::string& base, int format_index) {
    dialog_.m_directory_le->setText(QString::fromUtf8(folder.c_str()));
    dialog_.m_base_name_le->setText(QString::fromUtf8(base.c_str()));
    // This is the row in the combo box, not the export's format code: 0 is TGA, 1 PPM and 2 PNG.
    dialog_.m_exportformat_cb->setCurrentIndex(format_index);
  }
  // Lets the export's queued reports arrive until it has ended.
  void WaitForEnd() {
    QElapsedTimer timer;
    timer.start();
    // Merely sleeping would not deliver events queued for this thread. The limit of 120 seconds
    // turns a hung export into a failed test.
    while (dialog_.isExporting() && timer.elapsed() < 120000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    ASSERT_FALSE(dialog_.isExporting());
    // One more pass delivers what was still queued when the export ended, so its boxes are
    // recorded before the test looks.
    QCoreApplication::processEvents();
  }

  // Members are destroyed in reverse order: the dialog goes first, while its box runner, the
  // tracker and both folders still exist. Keep the dialog last.
  kxtest::TempDir frames_, out_;
  uic::MetaCTracker tracker_;
  ScriptedBoxes boxes_;
  qExportUndistImages dialog_{nullptr};
  // Without this runner the boxes would not reach the script, and the recorded answers and texts
  // would stay empty.
  void SetUp() override { dialog_.setDialogRunner(&boxes_); }
};

// The mask is the base name, five # for the digits and the format's extension. An empty directory
// or an empty base name alone disables the button.
TEST_F(ExportDialogTest, MaskAndExportButtonFollowTheFields) {
  EXPECT_EQ(dialog_.m_directory_le->text(), QStringLiteral("."));
  EXPECT_EQ(dialog_.m_base_name_le->text(), QStringLiteral("undist"));
  EXPECT_EQ(dialog_.m_exportformat_cb->currentText(), QStringLiteral("TGA"));
  EXPECT_EQ(dialog_.m_filemask_le->text(), QStringLiteral("undist#####.tga"));
  EXPECT_TRUE(dialog_.m_export_pb->isEnabled());
  dialog_.m_exportformat_cb->setCurrentIndex(2);
  EXPECT_EQ(dialog_.m_filemask_le->text(), QStringLiteral("undist#####.png"));
  dialog_.m_directory_le->clear();
  EXPECT_FALSE(dialog_.m_export_pb->isEnabled());
  // The directory is filled again first, so the next check depends on the base name alone.
  dialog_.m_directory_le->setText(QStringLiteral("."));
  dialog_.m_base_name_le->clear();
  EXPECT_FALSE(dialog_.m_export_pb->isEnabled());
}

// The directory follows the loaded sequence's folder each time the dialog is shown, until
// the user types or browses one; without a sequence it stays the working folder.
TEST_F(ExportDialogTest, DirectoryDefaultsToTheSequenceFolder) {
  auto* tracker = new uic::MetaCTracker();
  uic::Controller::Instance()->SetCTracker(tracker);
  dialog_.show();
  EXPECT_EQ(dialog_.m_directory_le->text(), QStringLiteral("."));
  dialog_.hide();

  Load(2, 0, 32, 24, tracker);
  const QString frames = QFileInfo(QString::fromStdString(frames_.path())).absoluteFilePath();
  dialog_.show();
  EXPECT_EQ(dialog_.m_directory_le->text(), frames);
  dialog_.hide();

  for (bool browse : {false, true}) {
    SCOPED_TRACE(browse);
    if (browse) {
      boxes_.folder = QString::fromStdString(out_.path());
      dialog_.m_browse_pb->click();
    } else {
      dialog_.m_directory_le->clear();
      // A real key press is sent because QLineEdit emits textEdited only for user edits; setText
      // and clear emit just textChanged.
      QKeyEvent key(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
      QCoreApplication::sendEvent(dialog_.m_directory_le, &key);
    }
    const QString chosen = dialog_.m_directory_le->text();
    EXPECT_NE(chosen, frames);
    dialog_.show();
    EXPECT_EQ(dialog_.m_directory_le->text(), chosen);
    dialog_.hide();
  }
}

// The range's frames are named after their files' numbers; '%' and non-ASCII characters in
// the folder and base name are plain characters; every format's files equal those of the
// export called directly with the same inputs.
TEST_F(ExportDialogTest, WritesTheRangeLikeTheDirectExport) {
  Load(30, 100);
  // The range counts positions in the list from 0, so 10 to 19 are the files numbered 110 to 119.
  tracker_.SetFrameRange(10, 19, 1);
  const std::string folder = out_.File("Aufnahmen-Müller %s%n");
  std::filesystem::create_directories(std::filesystem::path(folder));
  const std::string base = "un%ddist%n";
  const char* extensions[] = {"tga", "ppm", "png"};
  // Format codes of the export job, in the same order as the extensions and the combo box rows.
  const int formats[] = {2, 1, 4};
  for (int f = 0; f < 3; ++f) {
    SCOPED_TRACE(extensions[f]);
    boxes_.seen.clear();
    Fill(folder, base, f);
    dialog_.startSaving(&tracker_);
    WaitForEnd();
    // Exactly one box also shows that nothing asked about overwriting: each pass has its own
    // extension, so no file of that name exists yet.
    ASSERT_EQ(boxes_.seen.size(), 1u);
    EXPECT_EQ(boxes_.seen[0].title, QStringLiteral("Finished"));
    EXPECT_EQ(boxes_.seen[0].text, QStringLiteral("Exporting of undistorted images successful"));

    // The same job, run directly.
    const std::string direct = out_.File(std::string("direct_") + extensions[f]);
    std::filesystem::create_directories(std::filesystem::path(direct));
    UndistortJob job;
    job.source_cache = tracker_.GetImageCache();
    job.image_list = tracker_.GetImageCache()->GetFileList();
    job.output_names = PackedStringListPtr::Make();
    for (int number = 110; number <= 119; ++number) {
      // The names carry no extension; the file is written under the name given, and the format
      // field sets the encoding.
      job.output_names->Append((direct + "/" + std::to_string(number)).c_str(), number);
    }
    job.first = 10;
    job.last = 19;
    // One entry for each of the 30 loaded frames, indexed by position in the list and not by
    // position within the range.
    job.parameters = std::make_unique<std::vector<RadialDistortionParameters>>(30);
    for (unsigned k = 0; k < 30; ++k)
      tracker_.GetRadialDistortionParameter(&(*job.parameters)[k], k);
    job.format = formats[f];
    ASSERT_EQ(ExportUndistortedImages(job), 0);
    for (int number = 110; number <= 119; ++number) {
      const std::string name =
          folder + "/" + base + "00" + std::to_string(number) + "." + extensions[f];
      EXPECT_EQ(dialog_.outputName(number), name);
      ASSERT_TRUE(Exists(name)) << name;
      EXPECT_EQ(Bytes(name), Bytes(direct + "/" + std::to_string(number)));
    }
  }
  // Three formats of ten frames each, with nothing else left behind. The direct exports lie in
  // sibling folders and are not counted.
  EXPECT_EQ(CountFiles(folder), 30);
}

// A second start during an export changes nothing; declining to overwrite writes nothing.
TEST_F(ExportDialogTest, SecondStartAndDeclinedOverwrite) {
  Load(6, 0, 320, 240);
  tracker_.SetFrameRange(0, 5, 1);
  Fill(out_.path(), "a", 0);
  dialog_.startSaving(&tracker_);
  ASSERT_TRUE(dialog_.isExporting());
  Fill(out_.path(), "b", 0);
  dialog_.startSaving(&tracker_);
  WaitForEnd();
  // Had the second start run as well, there would be 12 files.
  EXPECT_EQ(CountFiles(out_.path()), 6);
  EXPECT_TRUE(Exists(out_.File("a00005.tga")));

  Fill(out_.path(), "a", 0);
  // Taken before the declined start; an unchanged time afterwards shows that the file was not
  // rewritten.
  const auto before = std::filesystem::last_write_time(out_.File("a00000.tga"));
  boxes_.seen.clear();
  boxes_.answers = {QMessageBox::No};
  dialog_.startSaving(&tracker_);
  EXPECT_FALSE(dialog_.isExporting());
  ASSERT_EQ(boxes_.seen.size(), 1u);
  EXPECT_EQ(
      boxes_.seen[0].text,
      QString::fromStdString("File already \"" + out_.File("a00000.tga") + "\" exists\nContinue?"));
  EXPECT_EQ(std::filesystem::last_write_time(out_.File("a00000.tga")), before);
}

// Frames past the list's end would share the number 0: refused before anything is written.
TEST_F(ExportDialogTest, CollidingNamesAreRefused) {
  Load(4, 1);
  // The list has positions 0 to 3, numbered 1 to 4. Positions 2 and 3 give the numbers 3 and 4,
  // while 4, 5 and 6 all give 0 and so the same file name.
  tracker_.SetFrameRange(2, 6, 1);
  Fill(out_.path(), "undist", 0);
  dialog_.startSaving(&tracker_);
  EXPECT_FALSE(dialog_.isExporting());
  ASSERT_EQ(boxes_.seen.size(), 1u);
  EXPECT_EQ(boxes_.seen[0].title, QStringLiteral("Export refused"));
  EXPECT_TRUE(boxes_.seen[0].text.contains(QStringLiteral("undist00000.tga")));
  EXPECT_EQ(CountFiles(out_.path()), 0);
}

// A stop after the first frame: one file, and the end says stopped.
TEST_F(ExportDialogTest, StopHalfWaySaysStopped) {
  Load(8, 0);
  tracker_.SetFrameRange(0, 7, 1);
  Fill(out_.path(), "s", 0);
  // The direct connection runs the stop request inside the emit itself, so it is in place before
  // the emitter goes on. A queued one could let further frames be written first.
  QObject::connect(
      &dialog_, &qExportUndistImages::progressStatusChanged, &dialog_,
      [this](unsigned) { dialog_.requestStop(); }, Qt::DirectConnection);
  dialog_.startSaving(&tracker_);
  WaitForEnd();
  EXPECT_EQ(CountFiles(out_.path()), 1);
  ASSERT_EQ(boxes_.seen.size(), 1u);
  EXPECT_EQ(boxes_.seen[0].title, QStringLiteral("Stopped"));
  EXPECT_TRUE(boxes_.seen[0].text.contains(QStringLiteral("1 of 8")));
}

// Closing during an export stops it and waits for the worker; no success report follows.
TEST_F(ExportDialogTest, CloseDuringExportStopsAndJoins) {
  Load(20, 0, 320, 240);
  tracker_.SetFrameRange(0, 19, 1);
  Fill(out_.path(), "c", 0);
  dialog_.show();
  dialog_.startSaving(&tracker_);
  dialog_.close();
  EXPECT_FALSE(dialog_.isExporting());
  EXPECT_FALSE(dialog_.isVisible());
  // Delivers any report still queued; a late success report would add a second box and fail the
  // count below.
  QCoreApplication::processEvents();
  ASSERT_EQ(boxes_.seen.size(), 1u);
  EXPECT_EQ(boxes_.seen[0].title, QStringLiteral("Stopped"));
  // How many frames get written before the stop depends on timing, so only an upper bound is
  // checked.
  EXPECT_LT(CountFiles(out_.path()), 20);
}

// Uses a dialog of its own, so that it can be destroyed in mid-export while the tracker and the
// box runner live on. No box may appear, neither during destruction nor from events handled
// afterwards.
TEST_F(ExportDialogTest, DestroyingDuringExportJoins) {
  Load(20, 0, 320, 240);
  tracker_.SetFrameRange(0, 19, 1);
  auto dialog = std::make_unique<qExportUndistImages>(nullptr);
  dialog->setDialogRunner(&boxes_);
  dialog->m_directory_le->setText(QString::fromStdString(out_.path()));
  dialog->startSaving(&tracker_);
  dialog.reset();
  QCoreApplication::processEvents();
  EXPECT_TRUE(boxes_.seen.empty());
}

// A missing output folder is made; a folder that takes no file, one that cannot be made,
// and a frame that cannot be read end the export with a box naming the file and why, never
// success.
TEST_F(ExportDialogTest, AFailureSaysWhichFileAndWhy) {
  const kxtest::ImmutableFolder locked(out_.File("locked"));
  struct Case {
    const char* what;
    std::string folder;
    bool locked;  // needs the locked folder
    int gone;     // a frame file deleted before the export; -1 none
    // Output files expected afterwards. With frame 2 gone, frames 0 and 1 are written before the
    // export fails, hence 2.
    int written;
    QString title;
    std::string says;
  };
  const Case cases[] = {
      {"missing folder", out_.File("new/deeper"), false, -1, 3, QStringLiteral("Finished"),
       "Exporting of undistorted images successful"},
      {"locked folder", locked.path(), true, -1, 0, QStringLiteral("Export failed"),
       "failed at frame 0: \"" + locked.path() +
           "/f00000.tga\" could not be written.\nNo file can be made in the folder \"" +
           locked.path() + "\": Operation not permitted"},
      {"folder in a locked folder", locked.path() + "/sub", true, -1, 0,
       QStringLiteral("Export refused"),
       "The folder \"" + locked.path() + "/sub\" could not be made: Operation not permitted"},
      {"frame gone", out_.File("read"), false, 2, 2, QStringLiteral("Export failed"),
       "failed at frame 2: the frame \"" + frames_.File("frame2.pgm") +
           "\" could not be read: it cannot be opened: No such file or directory.\n2 of 3 images "
           "were written."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Where the folder could not be locked, only the cases that need it are passed over, with the
    // reason printed; the others still run.
    if (c.locked && !locked.skip().empty()) {
      std::printf("skipped %s: %s\n", c.what, locked.skip().c_str());
      continue;
    }
    uic::MetaCTracker tracker;
    Load(3, 0, 32, 24, &tracker);
    tracker.SetFrameRange(0, 2, 1);
    // Deleted only after loading, so the tracker's list still names the file and the failure comes
    // while exporting.
    if (c.gone >= 0) std::remove(frames_.File("frame" + std::to_string(c.gone) + ".pgm").c_str());
    Fill(c.folder, "f", 0);
    boxes_.seen.clear();
    dialog_.startSaving(&tracker);
    // Returns at once for a refused export. For a running one it keeps this case's tracker alive
    // until the export has ended.
    WaitForEnd();
    ASSERT_EQ(boxes_.seen.size(), 1u);
    EXPECT_EQ(boxes_.seen[0].title, c.title);
    EXPECT_TRUE(boxes_.seen[0].text.contains(QString::fromStdString(c.says)))
        << boxes_.seen[0].text.toStdString();
    EXPECT_FALSE(boxes_.seen[0].text.contains(QStringLiteral("log"))) << "the box says it all";
    int files = 0;
    // Looks for the expected names instead of counting entries, because the folder may not exist
    // and listing it would then throw.
    for (int k = 0; k < 3; ++k) files += Exists(c.folder + "/f0000" + std::to_string(k) + ".tga");
    EXPECT_EQ(files, c.written);
  }
}

}  // namespace
