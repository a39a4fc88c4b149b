// The export page, driven by its buttons with the save dialogs answered by a script.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <QTranslator>
#include <algorithm>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/batch_run.h"
#include "app/qt/q_ctracker.h"
#include "app/qt/q_extras.h"
#include "app/qt/q_kalvex_main_window.h"
#include "export/file_io.h"
#include "export/writer_support.h"
#include "foundation/camera/camera_geometry.h"
#include "foundation/runtime/uid_registry.h"
#include "foundation/tracks/feature_flags.h"
#include "interaction/controller.h"
#include "interaction/solved_frames.h"
#include "interaction/tracker_job_for_test.h"
#include "interaction/undo_stack.h"
#include "testing/immutable_folder.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace {

// Answers the page's dialogs: each file dialog takes the next name ("" cancels), each
// message box is recorded and closed with OK.
class ScriptedExportDialogs : public qDialogRunner {
 public:
  struct DialogSeen {
    QString title;
    QStringList filters;
    QString default_suffix;
    bool save = false;
    QString directory;
  };

  std::deque<QString> names;
  QString walk_to;  // where the user goes before closing a file dialog
  std::vector<DialogSeen> dialogs;
  std::vector<std::string> boxes;  // "title: text"

  QString runFileDialog(QFileDialog& dialog) override {
    dialogs.push_back({dialog.windowTitle(), dialog.nameFilters(), dialog.defaultSuffix(),
                       dialog.acceptMode() == QFileDialog::AcceptSave,
                       dialog.directory().absolutePath()});
    if (!walk_to.isEmpty()) dialog.setDirectory(walk_to);
    EXPECT_FALSE(names.empty()) << "unexpected file dialog " << dialog.windowTitle().toStdString();
    if (names.empty()) return QString();
    const QString name = names.front();
    names.pop_front();
    return name;
  }
  int runMessageBox(QMessageBox& box) override {
    boxes.push_back((box.windowTitle() + QStringLiteral(": ") + box.text()).toStdString());
    return QMessageBox::Ok;
  }
};

// A finished job: the frames, tracks and points of TrackerJobData, each frame with a
// camera of its own along a path, all of them part of the solved reconstruction.
class SolvedTracker : public qCTracker {
 public:
  explicit SolvedTracker(const kxtest::TempDir& dir) {
    data.Fill(*this, dir, 16, 12);
    FeatureMap::ImageList solved;
    for (const SharedPtr<FeatureImage>& image : GetImageList()) {
      const double k = image->GetImageIndex();
      image->Set({100.0 + 20.0 * k, -50.0 + 3.0 * k, 2000.0 - 10.0 * k}, {0, 0, 1}, {700, 0, 0},
                 {0, 636.3636363636364, 0}, 16, 12, 0.0, 0.05, 0.055, 0.0, 0, nullptr);
      SetCameraPTRF(*image, 0.5 + 0.02 * k, -0.3 + 0.01 * k, 0.08, 35.0 + k);
      image->SetMeanSquaredError(0.04);
      solved.push_back(image);
    }
    m_fmap->SetImageList(solved);
  }

  kxtest::TrackerJobData data;
};

// Every file of a folder with its bytes; the folder is emptied.
std::map<std::string, std::string> TakeFiles(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    files[entry.path().filename().string()] = bytes.str();
  }
  for (const auto& file : files) std::filesystem::remove(folder + "/" + file.first);
  return files;
}

QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

// The points the next export writes: not excluded from it.
int ExportedPoints(uic::MetaCTracker& tracker) {
  int n = 0;
  for (const SharedPtr<FeaturePoint3D>& p : tracker.GetFeatureMap()->GetFPoint3DList()) {
    if (p && !p->TestFlags(FP3D_FLAG_NO_EXPORT)) ++n;
  }
  return n;
}

// A format offered and the save dialog it must ask with.
struct Format {
  int code;
  const char* title;
  const char* filter;
  const char* suffix;
};

class ExportPageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qExtras::writeAutoCheckForUpdates(false);
    // Both roads stamp the same moment into their headers.
    SetCreationTimeForTest(1700000000);
  }
  static void TearDownTestSuite() { SetCreationTimeForTest(0); }

  ExportPageTest() {
    qExtras::setDialogRunner(&dialogs);
    tracker = new SolvedTracker(job_dir);
    controller->SetCTracker(tracker);
    window.enableProjectWidgets();
    std::filesystem::create_directory(out);
  }
  ~ExportPageTest() override {
    qExtras::setDialogRunner(nullptr);
    UIDRegistry::Instance().SelectTypeRange(false, 0, 0xFFFF);
    ClearUndoStack();
  }

  // Chooses the format, answers the save dialog with name and presses Save.
  void Export(bool three_d, int code, const std::string& name) {
    ASSERT_TRUE(selectComboByInt(three_d ? window.m_export_format_cb : window.m_export_format_2d_cb,
                                 code, false));
    dialogs.names.push_back(Q(name));
    QAbstractButton* save = three_d ? window.m_export_save_pb : window.m_export_save_2d_pb;
    ASSERT_TRUE(save->isEnabled());
    save->click();
    EXPECT_TRUE(dialogs.names.empty()) << "no dialog for code " << code;
  }

  // Exports f, the combo's item at index, to name through the page, checks the dialog
  // it asked with and takes the files written.
  std::map<std::string, std::string> ExportFormatAt(bool three_d, int index, const Format& f,
                                                    const std::string& name) {
    const QComboBox* combo = three_d ? window.m_export_format_cb : window.m_export_format_2d_cb;
    EXPECT_EQ(combo->itemData(index).toInt(), f.code) << "combo order";
    const size_t asked = dialogs.dialogs.size();
    Export(three_d, f.code, name);
    EXPECT_EQ(dialogs.dialogs.size(), asked + 1);
    if (dialogs.dialogs.size() == asked + 1) {
      const ScriptedExportDialogs::DialogSeen& seen = dialogs.dialogs.back();
      EXPECT_EQ(seen.title.toStdString(), f.title);
      EXPECT_EQ(seen.filters, QStringList({QString::fromUtf8(f.filter), "All Files (*)"}));
      EXPECT_EQ(seen.default_suffix.toStdString(), f.suffix);
      EXPECT_TRUE(seen.save);
    }
    return TakeFiles(out);
  }

  kxtest::TempDir job_dir;
  kxtest::TempDir out_dir;
  const std::string out = out_dir.File("out");
  ScriptedExportDialogs dialogs;
  qKalvexMainWindow window;
  uic::Controller* controller = uic::Controller::Instance();
  SolvedTracker* tracker;
};

TEST_F(ExportPageTest, EveryFormatWritesWhatTheBatchRoadWrites) {
  const Format formats_3d[] = {
      {1, "Save Text File", "Text Files (*.txt)", "txt"},
      {2, "Save 3ds MAXScript File", "3ds MAXScript Files (*.ms)", "ms"},
      {4, "Save Maya Script File", "Maya Script Files (*.ma)", "ma"},
      {5, "Save Blender Python File 2.4x", "Blender Python Files (*.py)", "py"},
      {6, "Save Blender Python File 2.5x", "Blender Python Files (*.py)", "py"},
      {7, "Save Blender Python File 2.61", "Blender Python Files (*.py)", "py"},
      {8, "Save LightWave File", "LightWave Files (*.lws)", "lws"},
      {3, "Save Softimage XSI File", "Softimage XSI Files (*.xsi)", "xsi"},
      {15, "Save Collada File", "Collada Files (*.dae)", "dae"},
      {19, "Save Houdini Clip File", "Houdini Clip Files (*.clip)", "clip"},
      {20, "Save Houdini Script File", "Houdini Script Files (*.cmd)", "cmd"},
      {24, "Save Modo Script File", "Modo Script Files (*.pl)", "pl"},
  };
  ASSERT_EQ(window.m_export_format_cb->count(), int(std::size(formats_3d)));
  for (int i = 0; i < int(std::size(formats_3d)); ++i) {
    const Format& f = formats_3d[i];
    SCOPED_TRACE(f.code);
    const std::string path = out + "/cams." + f.suffix;
    const auto page = ExportFormatAt(true, i, f, path);

    tracker->m_export_list = {{path, f.code}};
    std::FILE* err = std::tmpfile();
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(FinishBatchRun(*tracker, err), kExitOk);
    std::fclose(err);
    const auto batch = TakeFiles(out);
    ASSERT_EQ(page.size(), 1u);
    EXPECT_EQ(page, batch);
  }
  EXPECT_TRUE(dialogs.boxes.empty()) << dialogs.boxes.front();

  // The 2D formats against the export service's own call with the same code: the batch
  // road has none of its own. The After Effects track is the selected feature's, also
  // when a 3D point is selected as well.
  FeaturePoint2D* feature = tracker->data.tracks[2][1].Get();
  UIDRegistry::Instance().SetSelected(tracker->data.points[3]->GetUID(), true);
  UIDRegistry::Instance().SetSelected(feature->GetUID(), true);
  const Format formats_2d[] = {
      {23, "Save After Effects 2D File", "After Effects 2D Files (*.txt)", "txt"},
      // The per-image files propose their own suffix under the ft2d filter.
      {13, "Save Pelmar FPoint2D File", "Kalvex ft2d Files (*.ft2d)", "q2d"},
      {14, "Save Kalvex ft2d File", "Kalvex ft2d Files (*.ft2d)", "ft2d"},
  };
  ASSERT_EQ(window.m_export_format_2d_cb->count(), int(std::size(formats_2d)));
  for (int i = 0; i < int(std::size(formats_2d)); ++i) {
    const Format& f = formats_2d[i];
    SCOPED_TRACE(f.code);
    // No suffix is completed: the name is the file (a template for the per-image files).
    const std::string name = f.code == 13 ? "points####" : "track";
    const auto page = ExportFormatAt(false, i, f, out + "/" + name);

    EXPECT_TRUE(FileIO::Save2DTrack(tracker, out.c_str(), name.c_str(), f.code,
                                    f.code == 23 ? feature : nullptr));
    const auto service = TakeFiles(out);
    ASSERT_EQ(page.size(), f.code == 13 ? size_t(kxtest::TrackerJobData::kFrames) : 1u);
    EXPECT_EQ(page, service);
  }
  EXPECT_TRUE(dialogs.boxes.empty()) << dialogs.boxes.front();
}

TEST_F(ExportPageTest, NamesGetTheFormatsSuffixCaseSensitively) {
  std::filesystem::create_directory(out + "/dir");
  struct Case {
    std::string name;
    std::string file;     // written
    std::string printed;  // on the standard output
  };
  const Case cases[] = {
      {out + "/export", out + "/export.ma", out + "/export.ma\n"},
      {out + "/cam.MA", out + "/cam.MA.ma", out + "/cam.MA.ma\n"},
      {out + "/dir/shot.ma", out + "/dir/shot.ma", ""},
      // No directory part: the service gets none and writes in the working directory.
      {"plain.ma", out + "/plain.ma", ""},
  };
  const QString previous = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(Q(out)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStdout();
    Export(true, 4, c.name);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    EXPECT_TRUE(std::filesystem::exists(c.file));
  }
  QDir::setCurrent(previous);
  EXPECT_TRUE(dialogs.boxes.empty()) << dialogs.boxes.front();
}

TEST_F(ExportPageTest, SaveDialogStartsWhereTheLastExportWent) {
  const std::string elsewhere = out_dir.File("elsewhere");
  std::filesystem::create_directory(elsewhere);
  qExtras::writeFileDialogSettings(Q(out), {});

  // A cancelled dialog logs the missing name, writes nothing and remembers nothing.
  dialogs.walk_to = Q(elsewhere);
  Export(true, 1, "");
  EXPECT_EQ(dialogs.dialogs.back().directory.toStdString(), out);
  EXPECT_EQ(qExtras::readFileDialogDirectory().toStdString(), out);
  EXPECT_TRUE(TakeFiles(out).empty());

  Export(true, 1, elsewhere + "/cams.txt");
  EXPECT_EQ(qExtras::readFileDialogDirectory().toStdString(), elsewhere);
  Export(false, 14, elsewhere + "/tracks.ft2d");
  EXPECT_EQ(dialogs.dialogs.back().directory.toStdString(), elsewhere);
  EXPECT_EQ(TakeFiles(elsewhere).size(), 2u);
}

// Qt's own dialog, run as the program runs it: a name typed into it and Return pressed,
// as a script driving the window under X does.
class TypingUser : public qDialogRunner {
 public:
  explicit TypingUser(QString typed) : typed_(std::move(typed)) {}
  QString runFileDialog(QFileDialog& dialog) override {
    QTimer::singleShot(0, &dialog, [&] {
      auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      ASSERT_NE(edit, nullptr);
      edit->setText(typed_);
      QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
      QCoreApplication::sendEvent(edit, &press);
    });
    return qDialogRunner::runFileDialog(dialog);
  }

 private:
  QString typed_;
};

TEST_F(ExportPageTest, ARealDialogTakesATypedNameAndAddsTheSuffix) {
  TypingUser user(Q(out + "/typed"));
  qExtras::setDialogRunner(&user);
  for (int code : {1, 15}) {
    ASSERT_TRUE(selectComboByInt(window.m_export_format_cb, code, false));
    testing::internal::CaptureStdout();
    window.m_export_save_pb->click();
    // The dialog completed the name itself: nothing was left to complete or print.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  }
  const auto files = TakeFiles(out);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files.begin()->first, "typed.dae");
  EXPECT_NE(files.begin()->second.find("<COLLADA"), std::string::npos);
  EXPECT_EQ(files.rbegin()->first, "typed.txt");
}

TEST_F(ExportPageTest, WithoutImagesThe3DSaveDoesNothingButThe2DDialogOpens) {
  controller->SetCTracker(new qCTracker);
  window.m_export_save_pb->click();
  EXPECT_TRUE(dialogs.dialogs.empty());

  Export(false, 14, "");  // cancelled
  ASSERT_EQ(dialogs.dialogs.size(), 1u);
  EXPECT_EQ(dialogs.dialogs[0].title.toStdString(), "Save Kalvex ft2d File");
  EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(ExportPageTest, ACodeWithoutASaveDialogIsRefused) {
  struct Case {
    QComboBox* combo;
    QAbstractButton* save;
    int code;
    const char* logged;
  };
  const Case cases[] = {
      {window.m_export_format_cb, window.m_export_save_pb, 17,
       "qKalvexMainWindow::exportCameraTrack3D: unkown format 17"},
      {window.m_export_format_2d_cb, window.m_export_save_2d_pb, 22,
       "qKalvexMainWindow::exportFeatureTrack2D: unkown format 22"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    c.combo->addItem(QStringLiteral("other"), c.code);
    c.combo->setCurrentIndex(c.combo->count() - 1);
    kxtest::LogCapture log(5);
    c.save->click();
    EXPECT_TRUE(log.Has(c.logged)) << log.text;
  }
  EXPECT_TRUE(dialogs.dialogs.empty());
  EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(ExportPageTest, AfterEffectsNeedsASelectedFeature) {
  // A selected 3D point is no feature.
  UIDRegistry::Instance().SetSelected(tracker->data.points[0]->GetUID(), true);
  ASSERT_TRUE(selectComboByInt(window.m_export_format_2d_cb, 23, false));
  window.m_export_save_2d_pb->click();
  EXPECT_TRUE(dialogs.dialogs.empty());
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0], "Error: Please select any FeaturePoint you want to export!");
}

// A target that cannot be written is named in a box with the place that refused and the
// system's reason, in the user's words and language, never the program's inner names; the
// slot contains the failure.
TEST_F(ExportPageTest, AFailedWriteSaysWhichFileFailedAndWhy) {
  const kxtest::ImmutableFolder locked(out_dir.File("locked"));
  ::symlink((locked.path() + "/cams.txt").c_str(), (out + "/dangling.txt").c_str());
  ::symlink((out + "/loop.txt").c_str(), (out + "/loop.txt").c_str());
  struct Case {
    const char* what;
    bool three_d;
    int code;
    std::string name;
    bool locked;  // needs the locked folder
    std::string says;
  };
  const Case cases[] = {
      {"missing folder", true, 1, out + "/missing/cams.txt", false,
       "No file can be made in the folder \"" + out + "/missing\": No such file or directory."},
      {"missing folder, 2D", false, 14, out + "/missing/tracks.ft2d", false,
       "No file can be made in the folder \"" + out + "/missing\": No such file or directory."},
      {"locked folder", true, 15, locked.path() + "/scene.dae", true,
       "No file can be made in the folder \"" + locked.path() + "\": Operation not permitted"},
      {"dangling link into a locked folder", true, 1, out + "/dangling.txt", true,
       "\"" + out + "/dangling.txt\" is a link into the folder \"" + locked.path() +
           "\", where no file can be made: Operation not permitted"},
      {"link loop", true, 1, out + "/loop.txt", false,
       "The file cannot be written: Too many levels of symbolic links (the links lead round in "
       "a circle)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.locked && !locked.skip().empty()) {
      std::printf("skipped %s: %s\n", c.what, locked.skip().c_str());
      continue;
    }
    dialogs.boxes.clear();
    Export(c.three_d, c.code, c.name);  // nothing thrown out of the slot
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    const std::string& box = dialogs.boxes[0];
    EXPECT_EQ(box.rfind("Error: Export failed: \"" + c.name + "\"\n\n", 0), 0u) << box;
    EXPECT_NE(box.find(c.says), std::string::npos) << box;
    EXPECT_EQ(box.find("::"), std::string::npos) << box;
  }
  // In German, title, sentence and the system's reason.
  QTranslator german;
  ASSERT_TRUE(german.load(QStringLiteral(KALVEX_GERMAN_CATALOG)));
  QCoreApplication::installTranslator(&german);
  dialogs.boxes.clear();
  Export(true, 1, out + "/missing/cams.txt");
  QCoreApplication::removeTranslator(&german);
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0], "Fehler: Export fehlgeschlagen: „" + out +
                                  "/missing/cams.txt“\n\nIm Ordner „" + out +
                                  "/missing“ kann keine Datei angelegt werden: Datei oder "
                                  "Verzeichnis nicht gefunden.");
}

// An export onto a file written in place (it has a second name) that another program holds
// a lock on, as a reader that locks what it reads: the wait is said after a second in a box
// with Cancel, in the interface language. Cancel leaves the file as it was and says that the
// export was not written; a lock released while the box shows lets the export go on, and
// that is said too.
TEST_F(ExportPageTest, AnExportOntoALockedFileSaysTheWaitAndMayBeGivenUp) {
  const std::string target = out + "/cams.ma";
  const std::string second = out + "/second.ma";
  const std::string earlier = "the earlier export, locked by its reader\n";
  const QString shown = QDir::toNativeSeparators(Q(target));
  // Answers the wait box as the case says: Cancel, or waits while the reader lets go.
  class Waiting : public ScriptedExportDialogs {
   public:
    int holder = -1;
    bool release = false;
    std::vector<QString> texts, informative;
    int runMessageBox(QMessageBox& box) override {
      texts.push_back(box.text());
      informative.push_back(box.informativeText());
      if (box.standardButtons() != QMessageBox::Cancel) return QMessageBox::Ok;
      if (!release) return QMessageBox::Cancel;
      QTimer::singleShot(300, [this] {
        ::close(holder);
        holder = -1;
      });
      return box.exec();
    }
  };
  QTranslator german;
  ASSERT_TRUE(german.load(QStringLiteral(KALVEX_GERMAN_CATALOG)));
  const struct {
    const char* what;
    bool german;
    bool release;
    QStringList texts;
    QString said;  // the last box's informative text
  } cases[] = {
      {"Cancel",
       false,
       false,
       {QStringLiteral("Waiting for \"%1\"").arg(shown), QStringLiteral("Export not written")},
       QStringLiteral("\"%1\" is left as it was: another program holds a lock on it.").arg(shown)},
      {"Cancel, in German",
       true,
       false,
       {QStringLiteral("Warten auf \"%1\"").arg(shown), QStringLiteral("Export nicht geschrieben")},
       QStringLiteral("\"%1\" bleibt, wie sie war: Ein anderes Programm hält eine Sperre darauf.")
           .arg(shown)},
      {"the lock released",
       false,
       true,
       {QStringLiteral("Waiting for \"%1\"").arg(shown), QStringLiteral("Export written")},
       QStringLiteral("\"%1\" was written once the other program released it.").arg(shown)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kxtest::WriteFile(target, earlier);
    ASSERT_EQ(::link(target.c_str(), second.c_str()), 0);
    Waiting waiting;
    waiting.release = c.release;
    waiting.holder = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(waiting.holder, LOCK_SH), 0);
    qExtras::setDialogRunner(&waiting);
    if (c.german) QCoreApplication::installTranslator(&german);
    ASSERT_TRUE(selectComboByInt(window.m_export_format_cb, 4, false));
    waiting.names.push_back(Q(target));
    QElapsedTimer clock;
    clock.start();
    window.m_export_save_pb->click();
    EXPECT_GE(clock.elapsed(), 1000);
    if (c.german) QCoreApplication::removeTranslator(&german);
    qExtras::setDialogRunner(&dialogs);
    EXPECT_EQ(QStringList(waiting.texts.begin(), waiting.texts.end()), c.texts);
    ASSERT_FALSE(waiting.informative.empty());
    EXPECT_EQ(waiting.informative.back(), c.said);
    if (c.release) {
      EXPECT_NE(kxtest::ReadText(second).find("//Maya ASCII"), std::string::npos);
    } else {
      EXPECT_EQ(kxtest::ReadText(target), earlier);
      EXPECT_EQ(kxtest::ReadText(second), earlier);
      ::close(waiting.holder);
    }
    EXPECT_EQ(TakeFiles(out).size(), 2u);  // no temporary file left
  }
}

TEST_F(ExportPageTest, UncheckingTheLimitExportsEveryPoint) {
  // More points than the slider's maximum: an unchecked limit must not drop any.
  FeatureMap& map = *tracker->GetFeatureMap();
  while (map.GetFPoint3DList().size() < 2500) {
    auto point = SharedPtr<FeaturePoint3D>::Make(1.0, 2.0, 3.0, FeaturePoint3D::eCartesian);
    map.AddFPoint3D(point);
  }
  const int all = int(map.GetFPoint3DList().size());
  ClearUndoStack();
  UndoStack& undo = UndoStack::Instance();
  QSlider* slider = window.m_limit_points_num_sld;

  window.m_limit_points_group->setChecked(true);
  window.handleExportLimitGroupClick(true);
  EXPECT_EQ(undo.NumUndo(), 1);
  slider->setValue(500);
  EXPECT_EQ(window.m_limit_points_num_sb->value(), 500);
  EXPECT_EQ(undo.NumUndo(), 2);
  const int limited = ExportedPoints(*tracker);
  EXPECT_LE(limited, 500);

  // Away from 200: the slider's return applies 200, then the group applies no limit.
  window.m_limit_points_group->setChecked(false);
  window.handleExportLimitGroupClick(false);
  EXPECT_EQ(slider->value(), 200);
  EXPECT_EQ(undo.NumUndo(), 4);
  EXPECT_EQ(ExportedPoints(*tracker), all);
  UndoLastCommand();
  EXPECT_LE(ExportedPoints(*tracker), 200);
  UndoLastCommand();
  EXPECT_EQ(ExportedPoints(*tracker), limited);
  RedoLastCommand();
  RedoLastCommand();
  EXPECT_EQ(ExportedPoints(*tracker), all);

  // At 200 only the no-limit step is taken.
  window.m_limit_points_group->setChecked(true);
  window.handleExportLimitGroupClick(true);
  EXPECT_EQ(undo.NumUndo(), 5);
  window.m_limit_points_group->setChecked(false);
  window.handleExportLimitGroupClick(false);
  EXPECT_EQ(undo.NumUndo(), 6);
  EXPECT_EQ(ExportedPoints(*tracker), all);

  // Locators only: the group is unchecked and disabled, no limit is applied.
  window.m_limit_points_group->setChecked(true);
  window.handleExportLimitGroupClick(true);
  ASSERT_TRUE(selectComboByInt(window.m_export_options_cb, 4, false));
  EXPECT_FALSE(window.m_limit_points_group->isChecked());
  EXPECT_FALSE(window.m_limit_points_group->isEnabled());
  EXPECT_EQ(undo.NumUndo(), 7);
  ASSERT_TRUE(selectComboByInt(window.m_export_options_cb, 0, false));
  EXPECT_TRUE(window.m_limit_points_group->isEnabled());
}

TEST_F(ExportPageTest, SubPagesPushTheirViewAndTheUndistortedDialogOpens) {
  uic::ViewerBase* viewer = window.mainViewer();
  ASSERT_NE(viewer, nullptr);
  const size_t states = viewer->m_states.size();
  window.m_2d_export_page_pb->click();
  EXPECT_EQ(window.m_export_sw->currentIndex(), 1);
  EXPECT_EQ(viewer->GetViewerState().m_flags & 0x620, 0x600);
  window.m_3d_export_page_pb->click();
  EXPECT_EQ(window.m_export_sw->currentIndex(), 0);
  EXPECT_EQ(viewer->GetViewerState().m_flags & 0x620, 0x20);
  window.m_3d_export_page_pb->click();
  EXPECT_EQ(viewer->m_states.size(), states + 3);

  window.m_save_undistorted_pb->click();
  EXPECT_TRUE(window.m_export_undist_dialog.isVisible());
  window.m_export_undist_dialog.close();
}

}  // namespace

namespace {

// The camera rows ("#timeindex n") of a text export.
std::vector<int> ExportedFrames(const std::string& text) {
  std::vector<int> frames;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("#timeindex ", 0) == 0) frames.push_back(std::stoi(line.substr(11)));
  }
  return frames;
}

// Without a solve the camera path cannot be exported: a box says so and no file dialog
// opens; the 2D exports need no solve.
TEST_F(ExportPageTest, ACameraPathExportNeedsASolve) {
  for (const SharedPtr<FeatureImage>& image : tracker->GetImageList()) {
    image->SetMeanSquaredError(-1.0);
  }
  tracker->GetFeatureMap()->SetImageList({});
  ASSERT_TRUE(selectComboByInt(window.m_export_format_cb, 1, false));
  window.m_export_save_pb->click();
  EXPECT_TRUE(dialogs.dialogs.empty());
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_NE(dialogs.boxes[0].find("There is no solved camera path to export"), std::string::npos)
      << dialogs.boxes[0];
  EXPECT_TRUE(TakeFiles(out).empty());

  Export(false, 14, out + "/tracks.ft2d");
  EXPECT_EQ(TakeFiles(out).size(), 1u);
}

// Frames without a solved camera are named before anything is written; the user chooses
// the run of solved frames (when they are one run), all frames, or nothing.
TEST_F(ExportPageTest, UnsolvedFramesAreNamedAndTheUserChooses) {
  // The answering runner: its next message-box answer, then the file dialog's name.
  class Answering : public ScriptedExportDialogs {
   public:
    int answer = QMessageBox::Cancel;
    std::vector<bool> offered_run;  // whether the box offered the solved frames alone
    int runMessageBox(QMessageBox& box) override {
      ScriptedExportDialogs::runMessageBox(box);
      offered_run.push_back(box.button(QMessageBox::Yes) != nullptr);
      return answer;
    }
  } answering;
  qExtras::setDialogRunner(&answering);
  struct Case {
    const char* what;
    std::vector<int> unsolved;  // image indices (file numbers are the same here)
    int answer;
    bool run_offered;
    std::vector<int> written;  // empty: no file
    const char* says;
  };
  const Case cases[] = {
      {"last unsolved, solved run",
       {3},
       QMessageBox::Yes,
       true,
       {0, 1, 2},
       "1 of 4 frames has no solved camera: frame 3.\n\nIn a file of all frames, frame 3 holds "
       "a camera from an earlier reconstruction that is not aligned with the solved path; it is "
       "not part of the camera path."},
      {"last unsolved, all", {3}, QMessageBox::Ignore, true, {0, 1, 2, 3}, "frame 3."},
      {"last unsolved, cancel", {3}, QMessageBox::Cancel, true, {}, "frame 3."},
      {"a hole: no run to offer", {1}, QMessageBox::Yes, false, {}, "frame 1."},
      {"first two unsolved", {0, 1}, QMessageBox::Yes, true, {2, 3}, "frames 0-1."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FeatureMap::ImageList solved;
    for (const SharedPtr<FeatureImage>& image : tracker->GetImageList()) {
      const bool unsolved =
          std::count(c.unsolved.begin(), c.unsolved.end(), image->GetImageIndex()) != 0;
      image->SetMeanSquaredError(unsolved ? -1.0 : 0.04);
      if (!unsolved) solved.push_back(image);
    }
    tracker->GetFeatureMap()->SetImageList(solved);
    uic::SolvedFrames::Record(*tracker);  // as the end of a run does
    answering.boxes.clear();
    answering.offered_run.clear();
    answering.answer = c.answer;
    ASSERT_TRUE(selectComboByInt(window.m_export_format_cb, 1, false));
    answering.names.push_back(Q(out + "/cams.txt"));
    window.m_export_save_pb->click();
    answering.names.clear();
    ASSERT_EQ(answering.boxes.size(), 1u);
    EXPECT_NE(answering.boxes[0].find(c.says), std::string::npos) << answering.boxes[0];
    EXPECT_EQ(answering.offered_run[0], c.run_offered);
    const auto files = TakeFiles(out);
    if (c.written.empty()) {
      EXPECT_TRUE(files.empty());
    } else {
      ASSERT_EQ(files.size(), 1u);
      EXPECT_EQ(ExportedFrames(files.begin()->second), c.written);
    }
    EXPECT_EQ(tracker->GetFrameStart(), 0);
    EXPECT_EQ(tracker->GetFrameEnd(), kxtest::TrackerJobData::kFrames - 1);
  }
  qExtras::setDialogRunner(nullptr);
}

}  // namespace
