#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTranslator>

#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "app/qt/q_ctracker.h"
#include "app/qt/q_extras.h"
#include "app/qt/settings_location_for_test.h"
#include "image/packed_string_list.h"
#include "interaction/controller.h"
#include "interaction/tracker_job_for_test.h"
#include "interaction/undo_stack.h"
#include "testing/child_process.h"
#include "testing/write_targets.h"

namespace {

// Answers the dialogs from a script and records what each one showed.
class ScriptedDialogs : public qDialogRunner {
 public:
  struct FileDialogSeen {
    QString title;
    QStringList filters;
    QString directory;
    QList<QUrl> places;
    bool save = false;
    QString default_suffix;
    bool own_dialog = false;
    bool styled = false;
  };
  struct BoxSeen {
    QString title, text, informative, detailed;
    QMessageBox::StandardButtons buttons;
    int default_button = 0;
  };

  std::deque<QString> files;  // the files chosen, in order ("" cancels)
  std::deque<int> answers;    // the buttons pressed, in order
  // Where the user walks to, and the side bar left, before closing a file dialog.
  QString walk_to;
  QList<QUrl> places_left;
  std::vector<FileDialogSeen> file_dialogs;
  std::vector<BoxSeen> boxes;

  QString runFileDialog(QFileDialog& dialog) override {
    FileDialogSeen seen;
    seen.title = dialog.windowTitle();
    seen.filters = dialog.nameFilters();
    seen.directory = dialog.directory().absolutePath();
    seen.places = dialog.sidebarUrls();
    seen.save = dialog.acceptMode() == QFileDialog::AcceptSave;
    seen.default_suffix = dialog.defaultSuffix();
    seen.own_dialog = dialog.testOption(QFileDialog::DontUseNativeDialog);
    seen.styled = !dialog.styleSheet().isEmpty();
    file_dialogs.push_back(seen);
    if (!walk_to.isEmpty()) dialog.setDirectory(walk_to);
    if (!places_left.isEmpty()) dialog.setSidebarUrls(places_left);
    EXPECT_FALSE(files.empty()) << "unexpected file dialog " << seen.title.toStdString();
    if (files.empty()) return QString();
    const QString file = files.front();
    files.pop_front();
    return file;
  }
  int runMessageBox(QMessageBox& box) override {
    EXPECT_FALSE(box.styleSheet().isEmpty());
    BoxSeen seen{box.windowTitle(),     box.text(), box.informativeText(), box.detailedText(),
                 box.standardButtons(), 0};
    if (box.defaultButton() != nullptr)
      seen.default_button = box.standardButton(box.defaultButton());
    boxes.push_back(seen);
    EXPECT_FALSE(answers.empty()) << "unexpected message box " << seen.text.toStdString();
    if (answers.empty()) return QMessageBox::Cancel;
    const int answer = answers.front();
    answers.pop_front();
    return answer;
  }
};

QString Q(const std::string& utf8) {
  return QString::fromUtf8(utf8.c_str());
}

// A folder whose name is not ASCII, inside dir.
std::string NonAsciiFolder(const kxtest::TempDir& dir) {
  const std::string path = dir.File("Aufnahmen-Müller/日本");
  std::filesystem::create_directories(std::filesystem::path(path));
  return path;
}

class FileActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qExtras::setDialogRunner(&dialogs);
    extras->setProjectPath(QString());
    ReplaceTracker(new qCTracker());
    controller->SetModified(false);
  }
  void TearDown() override {
    qExtras::setDialogRunner(nullptr);
    ClearUndoStack();
  }

  void ReplaceTracker(uic::MetaCTracker* tracker) {
    ClearUndoStack();
    controller->SetCTracker(tracker);
  }
  // The current tracker gets a job of four frames in frames_.
  void GiveCurrentTrackerAJob() {
    job_.Fill(*controller->GetCTracker(), frames_, 16, 12);
    ASSERT_EQ(controller->GetCTracker()->GetImageList().size(), 4u);
  }
  // A project file of a job of four frames in frames_.
  std::string WriteProject(const std::string& path) {
    kxtest::TrackerJobData data;
    uic::MetaCTracker tracker;
    data.Fill(tracker, frames_, 16, 12);
    EXPECT_TRUE(tracker.SaveProject(path.c_str(), true));
    ClearUndoStack();
    return path;
  }

  uic::Controller* controller = uic::Controller::Instance();
  qExtras* extras = qExtras::instance();
  kxtest::TempSettingsLocation settings_;
  kxtest::TempDir dir_;
  kxtest::TempDir frames_;
  kxtest::TrackerJobData job_;
  ScriptedDialogs dialogs;
};

TEST_F(FileActionsTest, SaveWithoutAPathAsksForOneAndCancelChangesNothing) {
  controller->SetModified(true);
  dialogs.files = {""};
  EXPECT_FALSE(extras->saveProject());
  ASSERT_EQ(dialogs.file_dialogs.size(), 1u);
  const auto& seen = dialogs.file_dialogs[0];
  EXPECT_EQ(seen.title, QStringLiteral("Save As..."));
  EXPECT_EQ(seen.filters, (QStringList{QStringLiteral("Project Files (*.kpz)"),
                                       QStringLiteral("All Files (*)")}));
  EXPECT_TRUE(seen.save);
  EXPECT_EQ(seen.default_suffix, QStringLiteral("kpz"));
  EXPECT_TRUE(seen.own_dialog);
  EXPECT_TRUE(seen.styled);
  EXPECT_TRUE(controller->IsModified());
  EXPECT_TRUE(extras->projectPath().isEmpty());
}

// The suffix test is case-sensitive; the project is written (in a folder named outside
// ASCII), becomes the project path and is no longer modified.
TEST_F(FileActionsTest, SaveAsAppendsTheSuffixAndWrites) {
  GiveCurrentTrackerAJob();
  const std::string folder = NonAsciiFolder(dir_);
  struct Case {
    std::string chosen, written;
  };
  for (const Case& c :
       {Case{"shot", "shot.kpz"}, Case{"shot.KPZ", "shot.KPZ.kpz"}, Case{"take.kpz", "take.kpz"}}) {
    SCOPED_TRACE(c.chosen);
    controller->SetModified(true);
    dialogs.files = {Q(folder + "/" + c.chosen)};
    EXPECT_TRUE(extras->saveProjectAs());
    const std::string written = folder + "/" + c.written;
    EXPECT_EQ(extras->projectPath(), Q(written));
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(written)));
    EXPECT_FALSE(controller->IsModified());
  }
  uic::MetaCTracker reread;
  EXPECT_TRUE(reread.LoadProject(QFile::encodeName(extras->projectPath()).constData()));
  EXPECT_EQ(reread.GetImageList().size(), 4u);
}

TEST_F(FileActionsTest, FailedSaveKeepsTheFlagAndTheOldPath) {
  GiveCurrentTrackerAJob();
  const QString old_path = Q(dir_.File("old.kpz"));
  extras->setProjectPath(old_path);
  controller->SetModified(true);
  dialogs.files = {Q(dir_.File("missing-folder/new.kpz"))};
  dialogs.answers = {QMessageBox::Ok};
  EXPECT_FALSE(extras->saveProjectAs());
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].title, QStringLiteral("Kalvex"));
  EXPECT_EQ(dialogs.boxes[0].text, QStringLiteral("Saving project failed\n"));
  // Which file, and why.
  EXPECT_EQ(
      dialogs.boxes[0].informative,
      Q("\"" + dir_.File("missing-folder/new.kpz") + "\"\nNo file can be made in the folder \"" +
        dir_.File("missing-folder") + "\": No such file or directory."));
  EXPECT_TRUE(controller->IsModified());
  EXPECT_EQ(extras->projectPath(), old_path);
}

// The project save on every kind of target, by an unprivileged user: the earlier project
// byte for byte or the new one whole, the failure told in a box, no temporary file left.
TEST_F(FileActionsTest, SaveKeepsTheEarlierProjectOrWritesTheNewOneWhole) {
  // A long sequence: a project larger than the pages the earlier file holds.
  ASSERT_EQ(controller->GetCTracker()->SetSequence(kxtest::WritePgmFrames(frames_, 60, 16, 12)), 0);
  const std::string reference = dir_.File("reference.kpz");
  ASSERT_TRUE(controller->GetCTracker()->SaveProject(reference.c_str(), true));
  const std::string whole = kxtest::ReadText(reference);
  ASSERT_GT(whole.size(), 8192u);  // more than the earlier file's pages: a full disk bites
  const std::string earlier(2031, 'e');
  for (const kxtest::TargetCase& target_case : kxtest::kTargetCases) {
    for (const bool full : {false, true}) {
      SCOPED_TRACE(std::string(target_case.what) + (full ? ", full disk" : ""));
      kxtest::WriteTarget target(target_case.kind, earlier, full);
      if (!target.skip().empty()) {
        std::printf("skipped %s: %s\n", target_case.what, target.skip().c_str());
        continue;
      }
      dialogs.answers = {QMessageBox::Ok};
      dialogs.boxes.clear();
      extras->setProjectPath(Q(target.target()));
      const int status = kxtest::RunInChild([&] {
        if (!kxtest::BecomeWriter()) return 9;
        if (full) kxtest::FillDisk(target.disk());
        const bool saved = extras->saveProject();
        if (saved == dialogs.boxes.empty()) return saved ? 0 : 1;
        return 2;  // a failure without its box, or a box after success
      });
      ASSERT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(WEXITSTATUS(status), full ? 1 : 0);
      EXPECT_TRUE(full ? target.Holds(earlier, target_case.kind == kxtest::TargetKind::kNew)
                       : target.Holds(whole));
      EXPECT_EQ(target.Leftovers(), "");
    }
  }
}

// Save Project under a file-size limit (ulimit -f; the program ignores its signal, as the
// child here): a limit below the earlier project, which has a second name and so is written
// in place, does not stop the save; one below the new project fails it with a box that says
// why, the earlier project byte for byte, the project still unsaved and the window alive.
TEST_F(FileActionsTest, SaveUnderAFileSizeLimitSaysWhyOrSaves) {
  ASSERT_EQ(controller->GetCTracker()->SetSequence(kxtest::WritePgmFrames(frames_, 60, 16, 12)), 0);
  const std::string reference = dir_.File("reference.kpz");
  ASSERT_TRUE(controller->GetCTracker()->SaveProject(reference.c_str(), true));
  const std::string whole = kxtest::ReadText(reference);
  ASSERT_GT(whole.size(), 8192u);
  const std::string earlier(3000000, 'e');
  const struct {
    const char* what;
    rlim_t limit;
    bool saved;
  } cases[] = {{"limit below the earlier project", 1 << 20, true},
               {"limit below the new project", 4096, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kxtest::WriteTarget target(kxtest::TargetKind::kHardLink, earlier, false);
    dialogs.answers = {QMessageBox::Ok};
    dialogs.boxes.clear();
    extras->setProjectPath(Q(target.target()));
    controller->SetModified(true);
    // 0 saved without a box, 1 refused with the box that says why and still unsaved.
    const int status = kxtest::RunInChild(
        [&] {
          const bool saved = extras->saveProject();
          if (saved) return dialogs.boxes.empty() && !controller->IsModified() ? 0 : 2;
          if (dialogs.boxes.size() != 1 || !controller->IsModified()) return 3;
          const ScriptedDialogs::BoxSeen& box = dialogs.boxes[0];
          return box.text.startsWith(QStringLiteral("Saving project failed")) &&
                         box.informative.endsWith(
                             QStringLiteral("Writing the file failed: File too large."))
                     ? 1
                     : 4;
        },
        c.limit);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), c.saved ? 0 : 1);
    EXPECT_TRUE(target.Holds(c.saved ? whole : earlier));
    EXPECT_EQ(target.Leftovers(), "");
  }
}

// A project file written in place (it has a second name) that another program holds a lock
// on, as a reader that locks what it reads: the wait is said after a second in a box with
// Cancel. Cancel leaves the file as it was, the project modified, and says so; a lock
// released while the box shows lets the save go on, and that is said too.
TEST_F(FileActionsTest, SaveOntoALockedProjectSaysTheWaitAndMayBeGivenUp) {
  GiveCurrentTrackerAJob();
  const std::string target = dir_.File("locked.kpz");
  const std::string earlier = "the earlier project, locked by its reader\n";
  kxtest::WriteFile(target, earlier);
  ASSERT_EQ(::link(target.c_str(), dir_.File("second.kpz").c_str()), 0);
  extras->setProjectPath(Q(target));
  const QString shown = QDir::toNativeSeparators(Q(target));

  // Answers the wait box as a user who waits: the reader lets go while the box shows.
  class Releasing : public ScriptedDialogs {
   public:
    int holder = -1;
    bool holder_released_by_box = true;
    int runMessageBox(QMessageBox& box) override {
      if (!holder_released_by_box || box.standardButtons() != QMessageBox::Cancel) {
        return ScriptedDialogs::runMessageBox(box);
      }
      boxes.push_back({box.windowTitle(), box.text(), box.informativeText(), QString(),
                       box.standardButtons(), 0});
      QTimer::singleShot(300, [this] {
        ::close(holder);
        holder = -1;
      });
      return box.exec();
    }
  };
  for (const bool gives_up : {true, false}) {
    SCOPED_TRACE(gives_up ? "Cancel" : "the lock released");
    Releasing runner;
    qExtras::setDialogRunner(&runner);
    runner.holder = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(runner.holder, LOCK_SH), 0);
    // Giving up: the holder keeps its lock throughout, and Cancel ends the wait.
    if (gives_up) runner.holder_released_by_box = false;
    runner.answers = gives_up ? std::deque<int>{QMessageBox::Cancel, QMessageBox::Ok}
                              : std::deque<int>{QMessageBox::Ok};
    controller->SetModified(true);
    QElapsedTimer clock;
    clock.start();
    const bool saved = extras->saveProject();
    EXPECT_GE(clock.elapsed(), 1000);
    EXPECT_EQ(saved, !gives_up);
    ASSERT_EQ(runner.boxes.size(), 2u);
    EXPECT_EQ(runner.boxes[0].text, QStringLiteral("Waiting for \"%1\"").arg(shown));
    EXPECT_EQ(runner.boxes[0].buttons, QMessageBox::StandardButtons(QMessageBox::Cancel));
    EXPECT_TRUE(runner.boxes[0].informative.contains(QStringLiteral("holds a lock")));
    if (gives_up) {
      EXPECT_EQ(runner.boxes[1].text, QStringLiteral("Project not saved"));
      EXPECT_EQ(runner.boxes[1].informative,
                QStringLiteral("\"%1\" is left as it was: another program holds a lock on it.")
                    .arg(shown));
      EXPECT_EQ(kxtest::ReadText(target), earlier);
      EXPECT_EQ(kxtest::ReadText(dir_.File("second.kpz")), earlier);
      EXPECT_TRUE(controller->IsModified());
      ::close(runner.holder);
    } else {
      EXPECT_EQ(runner.boxes[1].text, QStringLiteral("Project saved"));
      uic::MetaCTracker reread;
      EXPECT_TRUE(reread.LoadProject(dir_.File("second.kpz").c_str()));
      EXPECT_EQ(reread.GetImageList().size(), 4u);
      EXPECT_FALSE(controller->IsModified());
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                            std::filesystem::directory_iterator()),
              2);
    qExtras::setDialogRunner(&dialogs);
  }
}

// The answer to the question decides; a Yes whose save fails or is cancelled counts as
// Cancel, so the caller does not go on and lose the work.
TEST_F(FileActionsTest, AskToSaveAnswers) {
  GiveCurrentTrackerAJob();
  const std::string good = dir_.File("good.kpz");
  const std::string bad = dir_.File("missing-folder/bad.kpz");
  struct Case {
    const char* name;
    bool modified;
    std::string path;  // project path; "" asks for a name (cancelled)
    int answer;
    int result;
    bool saved;
  };
  const std::vector<Case> cases = {
      {"unmodified", false, good, 0, 0, false},
      {"no", true, good, QMessageBox::No, QMessageBox::No, false},
      {"cancel", true, good, QMessageBox::Cancel, QMessageBox::Cancel, false},
      {"yes", true, good, QMessageBox::Yes, QMessageBox::Yes, true},
      {"yes_save_fails", true, bad, QMessageBox::Yes, QMessageBox::Cancel, false},
      {"yes_save_as_cancelled", true, "", QMessageBox::Yes, QMessageBox::Cancel, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(good);
    dialogs.boxes.clear();
    extras->setProjectPath(Q(c.path));
    controller->SetModified(c.modified);
    if (c.answer != 0) dialogs.answers = {c.answer};
    if (c.path == bad) dialogs.answers.push_back(QMessageBox::Ok);  // the failure box
    if (c.path.empty()) dialogs.files = {""};
    EXPECT_EQ(extras->askToSaveProject(), c.result);
    EXPECT_EQ(std::filesystem::exists(good), c.saved);
    EXPECT_EQ(controller->IsModified(), c.modified && !c.saved);
    EXPECT_TRUE(dialogs.answers.empty());
    EXPECT_TRUE(dialogs.files.empty());
    if (!c.modified) continue;
    const auto& box = dialogs.boxes.at(0);
    EXPECT_EQ(box.title, QStringLiteral("Warning"));
    EXPECT_EQ(box.text, QStringLiteral("Current project data will be lost."));
    EXPECT_EQ(box.informative, QStringLiteral("Do you want to save your project?"));
    EXPECT_EQ(box.buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    EXPECT_EQ(box.default_button, int(QMessageBox::Yes));
  }
}

TEST_F(FileActionsTest, OpenReplacesTheTrackerAndTakesThePath) {
  const std::string folder = NonAsciiFolder(dir_);
  const std::string project = WriteProject(folder + "/shot.kpz");
  controller->SetModified(true);  // an imageless project is not asked about
  uic::MetaCTracker* before = controller->GetCTracker();
  dialogs.files = {Q(project)};
  EXPECT_TRUE(extras->openProject());
  EXPECT_TRUE(dialogs.boxes.empty());
  ASSERT_EQ(dialogs.file_dialogs.size(), 1u);
  EXPECT_EQ(dialogs.file_dialogs[0].title, QStringLiteral("Open Project..."));
  EXPECT_EQ(dialogs.file_dialogs[0].filters,
            (QStringList{QStringLiteral("Project (*.kpz)"), QStringLiteral("All Files (*)")}));
  EXPECT_NE(controller->GetCTracker(), before);
  EXPECT_NE(dynamic_cast<qCTracker*>(controller->GetCTracker()), nullptr);
  EXPECT_EQ(controller->GetCTracker()->GetImageList().size(), 4u);
  EXPECT_EQ(extras->projectPath(), Q(project));
  EXPECT_EQ(controller->GetCurrentFrame(), 0);
  // The status shows the frame made current after the open message.
  EXPECT_EQ(controller->GetStatusText(), frames_.File("img0000.pgm"));
}

TEST_F(FileActionsTest, OpenStopsBeforeTheDialogOnCancel) {
  GiveCurrentTrackerAJob();
  controller->SetModified(true);
  uic::MetaCTracker* before = controller->GetCTracker();
  dialogs.answers = {QMessageBox::Cancel};
  EXPECT_FALSE(extras->openProject());
  EXPECT_TRUE(dialogs.file_dialogs.empty());
  EXPECT_EQ(controller->GetCTracker(), before);
}

// A file that cannot be read leaves the current project and its path as they were and
// tells the user, in the box itself, which file and why, in the user's words.
TEST_F(FileActionsTest, FailedOpenKeepsTheCurrentProjectAndSaysWhy) {
  GiveCurrentTrackerAJob();
  const QString path = Q(dir_.File("current.kpz"));
  extras->setProjectPath(path);
  uic::MetaCTracker* before = controller->GetCTracker();
  const std::string whole = kxtest::ReadText(WriteProject(dir_.File("whole.kpz")));
  struct Case {
    const char* what;
    std::string file;
    std::string contents;  // none: the file is not made
    const char* says;
  };
  const Case cases[] = {
      {"text file", "bogus.kpz", "this is not a project\n",
       "is not a Kalvex project: a project file begins with \"KLXP\"."},
      {"half a project", "half.kpz", whole.substr(0, whole.size() / 2),
       ", before the project is complete: the file was cut short."},
      {"empty file", "empty.kpz", "", "is not a Kalvex project"},
      {"missing file", "missing.kpz", "\x01", "cannot be opened: No such file or directory."},
      {"folder", "folder.kpz", "\x02", "is a folder, not a project file."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = dir_.File(c.file);
    if (c.contents == "\x02") {
      std::filesystem::create_directory(file);
    } else if (c.contents != "\x01") {
      kxtest::WriteFile(file, c.contents);
    }
    dialogs.boxes.clear();
    dialogs.files = {Q(file)};
    dialogs.answers = {QMessageBox::Ok};
    EXPECT_FALSE(extras->openProject());
    EXPECT_EQ(controller->GetCTracker(), before);
    EXPECT_EQ(extras->projectPath(), path);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    const auto& box = dialogs.boxes[0];
    EXPECT_EQ(box.text, QStringLiteral("Open project failed\n"));
    EXPECT_TRUE(box.informative.startsWith(Q("\"" + file + "\" ")))
        << box.informative.toStdString();
    EXPECT_TRUE(box.informative.contains(Q(c.says))) << box.informative.toStdString();
    EXPECT_FALSE(box.informative.contains(QStringLiteral("::")));
    // All of it in the box: no details button to find it behind.
    EXPECT_TRUE(box.detailed.isEmpty()) << box.detailed.toStdString();
  }
  // In German.
  QTranslator german;
  ASSERT_TRUE(german.load(QStringLiteral(KALVEX_GERMAN_CATALOG)));
  QCoreApplication::installTranslator(&german);
  dialogs.boxes.clear();
  dialogs.files = {Q(dir_.File("bogus.kpz"))};
  dialogs.answers = {QMessageBox::Ok};
  EXPECT_FALSE(extras->openProject());
  QCoreApplication::removeTranslator(&german);
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].text, QStringLiteral("Öffnen des Projekts fehlgeschlagen\n"));
  EXPECT_EQ(dialogs.boxes[0].informative,
            Q("„" + dir_.File("bogus.kpz") +
              "“ ist kein Kalvex-Projekt: eine Projektdatei beginnt mit „KLXP“."));
}

// A project whose frames moved: Cancel keeps the current project; OK lets the user pick a
// frame in the new place, and the job opens with its images renamed there, modified until
// saved: the saved file opens at the new place without asking.
TEST_F(FileActionsTest, MovedImagesAreRelocatedOrTheOpenCancelled) {
  const std::string project = WriteProject(dir_.File("moved.kpz"));
  const std::string moved = NonAsciiFolder(dir_);
  for (const auto& entry : std::filesystem::directory_iterator(frames_.path())) {
    std::filesystem::rename(entry.path(), std::filesystem::path(moved) / entry.path().filename());
  }
  uic::MetaCTracker* before = controller->GetCTracker();

  dialogs.files = {Q(project)};
  dialogs.answers = {QMessageBox::Cancel};
  EXPECT_FALSE(extras->openProject());
  EXPECT_EQ(controller->GetCTracker(), before);
  EXPECT_TRUE(extras->projectPath().isEmpty());
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].title, QStringLiteral("Error"));
  EXPECT_EQ(dialogs.boxes[0].text,
            QStringLiteral("Unable to load images!\n\nPlease set new file location!\n\nFolder: ") +
                QDir::toNativeSeparators(Q(frames_.path())) +
                QStringLiteral("\nFirst missing frame: img0000.pgm"));
  EXPECT_EQ(dialogs.boxes[0].buttons, QMessageBox::Ok | QMessageBox::Cancel);

  dialogs.files = {Q(project), Q(moved + "/img0002.pgm")};
  dialogs.answers = {QMessageBox::Ok};
  EXPECT_TRUE(extras->openProject());
  ASSERT_EQ(dialogs.file_dialogs.size(), 3u);
  EXPECT_EQ(dialogs.file_dialogs[2].title, QStringLiteral("Select Input Files"));
  // Where the frames were.
  EXPECT_EQ(dialogs.file_dialogs[2].directory, Q(frames_.path()));
  uic::MetaCTracker* opened = controller->GetCTracker();
  ASSERT_NE(opened, before);
  ASSERT_EQ(opened->GetImageList().size(), 4u);
  EXPECT_EQ(std::string(opened->GetImageList()[0]->GetFileName()), moved + "/img0000.pgm");
  EXPECT_EQ(extras->projectPath(), Q(project));
  EXPECT_TRUE(controller->IsModified());

  ASSERT_TRUE(extras->saveProject());
  EXPECT_FALSE(controller->IsModified());
  dialogs.boxes.clear();
  dialogs.files = {Q(project)};
  EXPECT_TRUE(extras->openProject());
  EXPECT_TRUE(dialogs.boxes.empty());
  EXPECT_EQ(std::string(controller->GetCTracker()->GetImageList()[0]->GetFileName()),
            moved + "/img0000.pgm");
  EXPECT_FALSE(controller->IsModified());
}

// Relocation checks what it is pointed at: frames of another size or another count are
// named before the user takes them (Cancel keeps the old names), and frames that cannot be
// read are refused with the reason. Frames that match are taken without a question.
TEST_F(FileActionsTest, RelocationNamesWhatDiffersBeforeItTakesOtherFrames) {
  GiveCurrentTrackerAJob();  // four 16 x 12 frames
  uic::MetaCTracker& tracker = *controller->GetCTracker();
  std::vector<std::string> old_names;
  for (const auto& image : tracker.GetImageList()) old_names.emplace_back(image->GetFileName());
  const std::string& old_name = old_names[0];
  struct Case {
    const char* what;
    int frames, width, height;
    bool readable;
    std::vector<const char*> said;  // in the question (or the refusal)
    int answer;                     // to the question; 0: none expected
    bool relocated;
    int first_number = 0;  // the chosen frames' numbers start here
  };
  const Case cases[] = {
      {"the same frames elsewhere", 4, 16, 12, true, {}, 0, true},
      {"another size, cancelled",
       4,
       32,
       24,
       true,
       {"The chosen frames are 32 x 24 pixels; this project's frames are 16 x 12."},
       QMessageBox::Cancel,
       false},
      {"fewer frames, taken anyway",
       2,
       16,
       12,
       true,
       {"Frames 2-3 of this project are not among the chosen frames.",
        "There are 2 chosen frames; this project has 4.", "Use the chosen frames anyway?"},
       QMessageBox::Yes,
       true},
      {"no readable frame", 4, 16, 12, false, {"gives no frame that can be read"}, 0, false},
      // Found again by number: other numbers would rename nothing.
      {"other numbers",
       4,
       16,
       12,
       true,
       {"None of this project's frames (0-3) is among the chosen frames (10-13).",
        "The project keeps its frames."},
       0,
       false,
       10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kxtest::TempDir elsewhere;
    for (int k = 0; k < c.frames; ++k) {
      kxtest::WriteFile(
          elsewhere.File("img" + std::to_string(10000 + c.first_number + k).substr(1) + ".pgm"),
          "P5\n" + std::to_string(c.width) + " " + std::to_string(c.height) + "\n255\n" +
              std::string(size_t(c.width * c.height), char(40 * k)));
    }
    if (!c.readable) {
      for (int k = 0; k < c.frames; ++k) {
        kxtest::WriteFile(elsewhere.File("img000" + std::to_string(k) + ".pgm"), "not a picture");
      }
    }
    for (size_t i = 0; i < old_names.size(); ++i) {
      tracker.GetImageList()[i]->SetFileName(old_names[i].c_str());
    }
    dialogs.boxes.clear();
    const std::string first =
        elsewhere.File("img" + std::to_string(10000 + c.first_number).substr(1) + ".pgm");
    dialogs.files = {Q(first)};
    dialogs.answers.clear();
    if (!c.said.empty()) dialogs.answers = {c.answer != 0 ? c.answer : int(QMessageBox::Ok)};
    EXPECT_EQ(extras->relocateSequenceImages(&tracker), c.relocated);
    EXPECT_EQ(std::string(tracker.GetImageList()[0]->GetFileName()),
              c.relocated ? first : old_name);
    if (c.said.empty()) {
      EXPECT_TRUE(dialogs.boxes.empty());
      continue;
    }
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    for (const char* words : c.said) {
      EXPECT_TRUE(dialogs.boxes[0].text.contains(QString::fromUtf8(words)))
          << dialogs.boxes[0].text.toStdString();
    }
    if (c.answer != 0) {
      EXPECT_EQ(dialogs.boxes[0].default_button, int(QMessageBox::Cancel));
    }
  }
}

// A project whose frame folder was renamed: the box names the missing folder and the first
// frame, and the relocation starts at what is left of the old place.
TEST_F(FileActionsTest, ARenamedFrameFolderIsNamedAndTheSearchStartsNearIt) {
  kxtest::TempDir shots;
  const std::string folder = shots.File("take 1/frames");
  std::filesystem::create_directories(std::filesystem::path(folder));
  for (int k = 0; k < 3; ++k) {
    kxtest::WriteFile(folder + "/shot_" + std::to_string(10 + k) + ".pgm",
                      "P5\n8 6\n255\n" + std::string(48, char(k)));
  }
  auto list = SharedPtr<PackedStringList>::Make();
  for (int k = 0; k < 3; ++k) {
    list->Append((folder + "/shot_" + std::to_string(10 + k) + ".pgm").c_str(), 10 + k);
  }
  ASSERT_EQ(controller->SetSequence(list), 0);
  const std::string project = dir_.File("renamed.kpz");
  ASSERT_TRUE(controller->GetCTracker()->SaveProject(project.c_str(), true));
  ReplaceTracker(new qCTracker());
  std::filesystem::rename(shots.File("take 1"), shots.File("take 1 final"));

  dialogs.files = {Q(project), QString()};
  dialogs.answers = {QMessageBox::Ok};
  EXPECT_TRUE(extras->openProject());
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].text,
            QStringLiteral("Unable to load images!\n\nPlease set new file location!\n\n"
                           "Missing folder: ") +
                QDir::toNativeSeparators(Q(folder)) +
                QStringLiteral("\nFirst missing frame: shot_10.pgm"));
  ASSERT_EQ(dialogs.file_dialogs.size(), 2u);
  EXPECT_EQ(dialogs.file_dialogs[1].directory, Q(shots.path()));
  // No new place chosen: nothing changed that the file does not hold.
  EXPECT_FALSE(controller->IsModified());
  EXPECT_EQ(qExtras::nearestExistingFolder(QStringLiteral("/no/such/place/at/all")),
            QStringLiteral("/"));
}

// The first dialog of a fresh installation, or one whose remembered folder has gone,
// opens in the home folder.
TEST_F(FileActionsTest, DialogsStartInTheHomeFolderWithoutAUsableRememberedOne) {
  for (const QString& remembered : {QString(), Q(dir_.path() + "/gone")}) {
    qExtras::writeFileDialogSettings(remembered, {});
    dialogs.files = {""};
    EXPECT_FALSE(extras->openProject());
    ASSERT_FALSE(dialogs.file_dialogs.empty());
    EXPECT_EQ(dialogs.file_dialogs.back().directory, QDir::homePath()) << remembered.toStdString();
  }
}

// The directory the user walked to and the side bar are stored also when the dialog was
// cancelled, and the next remembered dialog starts there.
TEST_F(FileActionsTest, DialogStateIsRememberedOnCancel) {
  const std::string folder = NonAsciiFolder(dir_);
  const QList<QUrl> places{QUrl::fromLocalFile(Q(dir_.path())), QUrl::fromLocalFile(Q(folder))};
  dialogs.walk_to = Q(folder);
  dialogs.places_left = places;
  dialogs.files = {""};
  EXPECT_FALSE(extras->openProject());
  EXPECT_EQ(qExtras::readFileDialogDirectory(), Q(folder));
  EXPECT_EQ(qExtras::readFileDialogSidebarUrls(), places);

  dialogs.walk_to.clear();
  dialogs.places_left.clear();
  dialogs.files = {""};
  SharedPtr<PackedStringList> list;
  EXPECT_FALSE(extras->loadSequence(list));
  ASSERT_EQ(dialogs.file_dialogs.size(), 2u);
  EXPECT_EQ(dialogs.file_dialogs[1].title, QStringLiteral("Select Input Files"));
  EXPECT_EQ(dialogs.file_dialogs[1].directory, Q(folder));
  EXPECT_EQ(dialogs.file_dialogs[1].places, places);
}

// The question to save comes once a sequence was found, and the project keeps its file
// meanwhile: Yes saves there, and nothing else forgets it. The whole numbered sequence of
// the chosen file is returned.
TEST_F(FileActionsTest, LoadSequenceAsksOnlyForAFoundSequenceAndKeepsTheProjectFile) {
  GiveCurrentTrackerAJob();
  const std::string folder = NonAsciiFolder(dir_);
  for (int k = 0; k < 3; ++k) {
    kxtest::WriteFile(folder + "/take" + std::to_string(k) + ".pgm",
                      "P5\n8 6\n255\n" + std::string(48, char(k)));
  }
  const std::string project = dir_.File("open.kpz");
  extras->setProjectPath(Q(project));
  controller->SetModified(true);
  SharedPtr<PackedStringList> list;

  // No file, or no sequence: nothing asked, nothing saved, the project file kept.
  for (const std::string& chosen : {std::string(), folder + "/none7.pgm"}) {
    dialogs.files = {Q(chosen)};
    EXPECT_FALSE(extras->loadSequence(list));
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(extras->projectPath(), Q(project));
  }
  EXPECT_FALSE(list);

  // Cancel: no list.
  dialogs.files = {Q(folder + "/take1.pgm")};
  dialogs.answers = {QMessageBox::Cancel};
  EXPECT_FALSE(extras->loadSequence(list));
  EXPECT_FALSE(list);
  EXPECT_FALSE(std::filesystem::exists(project));

  // Yes: saved to the open project's file, without a Save As dialog.
  dialogs.files = {Q(folder + "/take1.pgm")};
  dialogs.answers = {QMessageBox::Yes};
  EXPECT_TRUE(extras->loadSequence(list));
  EXPECT_EQ(dialogs.file_dialogs.size(), 4u);
  EXPECT_TRUE(std::filesystem::exists(project));
  EXPECT_FALSE(controller->IsModified());
  EXPECT_EQ(extras->projectPath(), Q(project));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->Count(), 3);
  EXPECT_EQ(std::string(list->GetEntryName(0)), folder + "/take0.pgm");
}

TEST(AppendMissingSuffixTest, CaseSensitiveSuffixOfTheFilePart) {
  struct Case {
    const char* name;
    const char* result;
  };
  for (const Case& c :
       {Case{"shot", "shot.kpz"}, Case{"shot.kpz", "shot.kpz"}, Case{"shot.KPZ", "shot.KPZ.kpz"},
        Case{"dir.kpz/shot", "dir.kpz/shot.kpz"}, Case{"shot.kpz.bak", "shot.kpz.bak.kpz"}}) {
    QString name = QString::fromUtf8(c.name);
    appendMissingSuffix(QStringLiteral("kpz"), name);
    EXPECT_EQ(name.toStdString(), c.result);
  }
}

}  // namespace
