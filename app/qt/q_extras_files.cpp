// The project and sequence file actions of qExtras.
#include <QAbstractButton>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <memory>
#include <set>
#include <vector>

#include "app/batch_run.h"
#include "app/qt/q_ctracker.h"
#include "app/qt/q_extras.h"
#include "app/qt/q_file_problem.h"
#include "foundation/runtime/notify.h"
#include "foundation/runtime/product_info.h"
#include "image/image_cache.h"
#include "image/image_list.h"
#include "image/packed_string_list.h"
#include "interaction/controller.h"
#include "interaction/undo_stack.h"
#include "platform/held_lock.h"
#include "platform/replace_file.h"
#include "tracking/job/frame_size_change.h"

namespace {

constexpr int kStatusMilliseconds = 2000;
// Another program's lock on a project file written in place: said after a second, and
// given up at the writers' own limit (platform/replace_file.h).
// The writers' own figures: the box says the wait when a writer would, and gives up when
// the writer would.
constexpr int kLockWaitSaidAfterMs = platform::kWaitSaidAfterSeconds * 1000;
constexpr int kLockWaitLimitMs = platform::kLockWaitLimitSeconds * 1000;

qDialogRunner default_runner;
qDialogRunner* runner = &default_runner;

// The title of the boxes about a locked file.
QString ProductTitle() {
  const std::string& product = ProductInfo::GetProductName();
  return product.empty() ? QStringLiteral("unknown") : QString::fromStdString(product);
}

std::string Utf8(const QString& text) {
  return text.toUtf8().toStdString();
}

// The box of a project that could not be opened: the file, and why.
void ShowOpenFailure(const QString& file, const QString& why) {
  QMessageBox box(QMessageBox::Warning, qExtras::tr("Kalvex"), qExtras::tr("Open project failed\n"),
                  QMessageBox::Ok);
  box.setInformativeText(qExtras::tr("\"%1\" %2.").arg(QDir::toNativeSeparators(file), why));
  qExtras::runMessageBox(box);
}

// Whether a frame of tracker has its number in list: relocation finds frames by number.
bool SharesAFrameNumber(uic::MetaCTracker& tracker, const PackedStringList& list) {
  for (const SharedPtr<FeatureImage>& image : tracker.GetImageList()) {
    if (image && list.FindNumber(image->GetFileIndex()) >= 0) return true;
  }
  return false;
}

// The frame size of list as tracker reads its frames (its field mode and order); false when
// no frame of list can be read.
bool ChosenFrameSize(uic::MetaCTracker& tracker, const SharedPtr<PackedStringList>& list,
                     int* width, int* height) {
  ImageCache probe;
  probe.SetFieldMode(tracker.GetImageCache()->GetFieldMode());
  probe.SetTopFieldFirst(tracker.GetImageCache()->TopFieldFirst());
  if (!list || list->Count() == 0 || probe.SetImageList(list, -1, -1) != 0) return false;
  CameraTrackingManager::CameraFrameSize(probe, width, height);
  return true;
}

// The project's frames at the chosen place: each of its files by its number, the chosen
// file where there is one, else its own name in the chosen folder, so that the start check
// names it as a missing frame instead of reading it from the old place (another shot may
// still be there). The chosen frames the project has no frame for stay out.
SharedPtr<PackedStringList> RelocatedFrames(uic::MetaCTracker& tracker,
                                            const SharedPtr<PackedStringList>& chosen_list,
                                            const QString& folder) {
  const PackedStringList& chosen = *chosen_list;
  const PackedStringListPtr own = tracker.ImageFileList();
  bool same = own->Count() == chosen.Count();
  for (int32_t i = 0; same && i < own->Count(); ++i) {
    same = chosen.FindNumber(own->GetEntryNumber(i)) >= 0;
  }
  // The same frames: the chosen list as it is (a list file stays a list file).
  if (same) return chosen_list;
  auto list = SharedPtr<PackedStringList>::Make();
  for (int32_t i = 0; i < own->Count(); ++i) {
    const int32_t number = own->GetEntryNumber(i);
    const int32_t found = chosen.FindNumber(number);
    const QString name =
        found >= 0
            ? QFile::decodeName(chosen.GetEntryName(found))
            : QDir(folder).filePath(QFileInfo(QFile::decodeName(own->GetEntryName(i))).fileName());
    list->Append(QFile::encodeName(name).constData(), number);
  }
  return list;
}

}  // namespace

QString qDialogRunner::runFileDialog(QFileDialog& dialog) {
  if (dialog.exec() != QDialog::Accepted) return QString();
  return dialog.selectedFiles().value(0);
}

int qDialogRunner::runMessageBox(QMessageBox& box) {
  return box.exec();
}

void qExtras::setDialogRunner(qDialogRunner* dialog_runner) {
  runner = dialog_runner != nullptr ? dialog_runner : &default_runner;
}

qExtras::qExtras() : QObject(nullptr), m_controller(uic::Controller::Instance()) {}

qExtras* qExtras::instance() {
  static qExtras* const extras = new qExtras();
  return extras;
}

void qExtras::prepareFileDialog(QFileDialog& dialog, const QString& caption, const QString& filter,
                                bool remembered) {
  dialog.setWindowTitle(caption);
  dialog.setNameFilter(filter);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setStyleSheet(platformStyleSheet());
  if (!remembered) return;
  // Nothing remembered yet, or the folder has gone: the home folder, not the list of drives.
  QString directory = readFileDialogDirectory();
  if (directory.isEmpty() || !QFileInfo(directory).isDir()) directory = QDir::homePath();
  dialog.setDirectory(directory);
  const QList<QUrl> places = readFileDialogSidebarUrls();
  if (!places.isEmpty()) dialog.setSidebarUrls(places);
}

QString qExtras::runFileDialog(QFileDialog& dialog, bool remembered) {
  const QString file = runner->runFileDialog(dialog);
  if (remembered) writeFileDialogSettings(dialog.directory().absolutePath(), dialog.sidebarUrls());
  return file;
}

QString qExtras::runRememberedFileDialog(QFileDialog& dialog, const QString& caption,
                                         const QString& filter) {
  prepareFileDialog(dialog, caption, filter, true);
  return runFileDialog(dialog, false);
}

int qExtras::runMessageBox(QMessageBox& box) {
  styleMessageBox(box);
  return runner->runMessageBox(box);
}

QString qExtras::chooseSequenceFile(bool remembered, const QString& start_folder) {
  QFileDialog dialog;
  prepareFileDialog(
      dialog, QFileDialog::tr("Select Input Files"),
      QFileDialog::tr("Images (*.jpg *.jpeg *.png *.gif *.cin *.dpx *.ppm *.pgm *.pnm *.tga "
                      "*.tiff *.tif *.bmp);;Video (*.avi *.mov *.mkv *.mpg *.mpeg *.wmv *.m1v "
                      "*.m2v *.mp4 *.ts *.mts);;All Files (*)"),
      remembered);
  if (!remembered) {
    dialog.setDirectory(start_folder.isEmpty() ? QStringLiteral(".") : start_folder);
  }
  return runFileDialog(dialog, remembered);
}

void qExtras::setProjectPath(const QString& path) {
  if (path == m_project_path) return;
  m_project_path = path;
  Q_EMIT projectPathChanged();
}

QString qExtras::firstMissingFrame(uic::MetaCTracker& tracker) {
  for (const auto& image : tracker.GetImageList()) {
    if (!image) continue;
    const QString file = QFile::decodeName(image->GetFileName());
    if (!QFileInfo::exists(file)) return file;
  }
  return QString();
}

QString qExtras::relocationDifferences(uic::MetaCTracker& tracker,
                                       const SharedPtr<PackedStringList>& list) {
  QStringList lines;
  // Read as the project reads its frames: in its field mode and order.
  int width = 0, height = 0;
  if (!ChosenFrameSize(tracker, list, &width, &height)) return unreadableSequenceReason(list);
  const std::vector<SharedPtr<FeatureImage>>& images = tracker.GetImageList();
  const FeatureImage* first = images.empty() ? nullptr : images.front().Get();
  if (first != nullptr && (int(first->GetWidth()) != width || int(first->GetHeight()) != height)) {
    lines << tr("The chosen frames are %1 x %2 pixels; this project's frames are %3 x %4.")
                 .arg(width)
                 .arg(height)
                 .arg(first->GetWidth())
                 .arg(first->GetHeight());
  }
  std::set<int> project;
  for (const SharedPtr<FeatureImage>& image : images) {
    if (image) project.insert(image->GetFileIndex());
  }
  std::set<int> chosen;
  for (int32_t i = 0; i < list->Count(); ++i) chosen.insert(list->GetEntryNumber(i));
  std::vector<int> lacking;
  std::set_difference(project.begin(), project.end(), chosen.begin(), chosen.end(),
                      std::back_inserter(lacking));
  if (!lacking.empty() && lacking.size() == project.size()) {
    lines << tr("None of this project's frames (%1) is among the chosen frames (%2).")
                 .arg(QString::fromStdString(NumberRangesText(lacking)),
                      QString::fromStdString(
                          NumberRangesText(std::vector<int>(chosen.begin(), chosen.end()))));
  } else if (!lacking.empty()) {
    lines << (lacking.size() == 1
                  ? tr("Frame %1 of this project is not among the chosen frames.")
                  : tr("Frames %1 of this project are not among the chosen frames."))
                 .arg(QString::fromStdString(NumberRangesText(lacking)));
  }
  if (chosen.size() != project.size()) {
    lines << tr("There are %1 chosen frames; this project has %2.")
                 .arg(int(chosen.size()))
                 .arg(int(project.size()));
  }
  return lines.join(QLatin1Char('\n'));
}

QString qExtras::nearestExistingFolder(const QString& path) {
  QFileInfo place(path);
  // Walks up by the path's text: a folder that was renamed has no entry to ask for its parent.
  QString folder = place.isDir() ? place.absoluteFilePath() : place.absolutePath();
  while (!QFileInfo(folder).isDir()) {
    const QString parent = QFileInfo(folder).absolutePath();
    if (parent == folder) return QDir::currentPath();
    folder = parent;
  }
  return folder;
}

QString qExtras::unreadableSequenceReason(const SharedPtr<PackedStringList>& list) {
  if (!list || list->Count() == 0) return tr("There is no frame to load.");
  // A cache of its own: the shot now loaded keeps its frames whatever this one says.
  ImageCache probe;
  const int code = probe.SetImageList(list, -1, -1);
  if (code == 0) return QString();
  const std::string& problem = probe.ListProblem();
  const QString why = !problem.empty() ? qFileReasonText(problem)
                      : code == 3 ? tr("it is not a picture, movie or list file this program reads")
                                  : qFileReasonText(WhyNotOpened(list->GetEntryName(0)));
  const QString first = QFileInfo(QFile::decodeName(list->GetEntryName(0))).fileName();
  return tr("\"%1\" gives no frame that can be read:\n%2").arg(first, why);
}

uic::MetaCTracker* qExtras::trackerToReplace() {
  uic::MetaCTracker* tracker = m_controller->GetCTracker();
  if (tracker == nullptr) return nullptr;
  // Without images there is nothing worth asking about.
  if (!tracker->GetImageList().empty() && askToSaveProject() == QMessageBox::Cancel) {
    return nullptr;
  }
  return tracker;
}

int qExtras::askToSaveProject() {
  if (!m_controller->IsModified()) return 0;
  QMessageBox box;
  box.setWindowTitle(tr("Warning"));
  box.setText(tr("Current project data will be lost."));
  box.setInformativeText(tr("Do you want to save your project?"));
  box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
  box.setDefaultButton(QMessageBox::Yes);
  box.setIcon(QMessageBox::Question);
  const int answer = runMessageBox(box);
  // Going on after a save that did not happen would lose the work the user meant to keep.
  if (answer == QMessageBox::Yes && !saveProject()) return QMessageBox::Cancel;
  return answer;
}

bool qExtras::saveProject() {
  if (m_project_path.isEmpty()) return saveProjectAs();
  return saveProjectTo(m_project_path);
}

qExtras::LockWait qExtras::waitForLockOn(const QString& path, LockedWrite what) {
  const std::string name = QFile::encodeName(path).toStdString();
  const bool project = what == LockedWrite::kProject;
  // The log names who waited, as each road always has.
  const char* who = project ? "qExtras::saveProject" : "qKalvexMainWindow::export";
  QElapsedTimer waited;
  waited.start();
  // A moment's wait is not worth a box.
  while (platform::WriteWaitsForLock(name)) {
    if (waited.elapsed() >= kLockWaitSaidAfterMs) break;
    QThread::msleep(20);
  }
  if (waited.elapsed() < kLockWaitSaidAfterMs) return LockWait::kNone;
  const QString file = QDir::toNativeSeparators(path);
  Notify(2, "%s: waiting for \"%s\": another program holds a lock on it", who, name.c_str());
  QMessageBox box(QMessageBox::Information, ProductTitle(), tr("Waiting for \"%1\"").arg(file),
                  QMessageBox::Cancel);
  box.setInformativeText(
      (project ? tr("Another program holds a lock on the project file. The project is saved once "
                    "the lock is released, or not at all after %1 s; the file stays as it was "
                    "until then.")
               : tr("Another program holds a lock on the file. The export is written once the "
                    "lock is released, or not at all after %1 s; the file stays as it was until "
                    "then."))
          .arg(platform::kLockWaitLimitSeconds));
  constexpr int kReleased = 0x7101, kOver = 0x7102;
  QTimer poll(&box);
  QObject::connect(&poll, &QTimer::timeout, &box, [&] {
    if (!platform::WriteWaitsForLock(name)) {
      box.done(kReleased);
    } else if (waited.elapsed() >= kLockWaitLimitMs) {
      box.done(kOver);
    }
  });
  poll.start(100);
  const int answer = runMessageBox(box);
  poll.stop();
  if (answer == kReleased) return LockWait::kReleased;
  Notify(2, "%s: \"%s\" not %s: %s", who, name.c_str(), project ? "saved" : "written",
         answer == kOver ? "still locked by another process" : "the wait was cancelled");
  QMessageBox outcome(QMessageBox::Warning, box.windowTitle(),
                      project ? tr("Project not saved") : tr("Export not written"),
                      QMessageBox::Ok);
  outcome.setInformativeText(
      answer == kOver
          ? tr("\"%1\" is left as it was: another program still holds a lock on it after %2 s.")
                .arg(file)
                .arg(platform::kLockWaitLimitSeconds)
          : tr("\"%1\" is left as it was: another program holds a lock on it.").arg(file));
  runMessageBox(outcome);
  return answer == kOver ? LockWait::kOver : LockWait::kCancelled;
}

void qExtras::sayWrittenAfterWait(const QString& path, LockedWrite what) {
  const QString file = QDir::toNativeSeparators(path);
  const bool project = what == LockedWrite::kProject;
  QMessageBox box(QMessageBox::Information, ProductTitle(),
                  project ? tr("Project saved") : tr("Export written"), QMessageBox::Ok);
  box.setInformativeText(
      project ? tr("\"%1\" was saved once the other program released it.").arg(file)
              : tr("\"%1\" was written once the other program released it.").arg(file));
  runMessageBox(box);
}

bool qExtras::saveProjectTo(const QString& path) {
  uic::MetaCTracker* tracker = m_controller->GetCTracker();
  if (tracker == nullptr) {
    Notify(2, "qExtras::saveProject: tracking manager not set!");
    return false;
  }
  const QByteArray name = QFile::encodeName(path);
  Notify(5, "qMainWin::saveProject: save %s project file \"%s\"!", "ascii", name.constData());
  // The save itself would wait without a word, the window frozen.
  const LockWait wait = waitForLockOn(path);
  if (wait == LockWait::kCancelled || wait == LockWait::kOver) return false;
  const char* error = "the file could not be written";
  int system_error = 0;
  try {
    errno = 0;
    if (tracker->SaveProject(name.constData(), true)) {
      m_controller->SetStatusText(Utf8(tr("Save project: ") + path), kStatusMilliseconds);
      m_controller->SetModified(false);
      // The user saw the wait: the end of it is said where it was.
      if (wait == LockWait::kReleased) sayWrittenAfterWait(path, LockedWrite::kProject);
      return true;
    }
    system_error = errno;
  } catch (const char* text) {
    error = text;
  }
  Notify(2, "qMainWin::saveProject: \"%s\"\nfailed with error: %s", name.constData(), error);
  const std::string& product = ProductInfo::GetProductName();
  QMessageBox box(QMessageBox::Warning,
                  product.empty() ? QStringLiteral("unknown") : QString::fromStdString(product),
                  tr("Saving project failed\n"), QMessageBox::Ok);
  box.setInformativeText(QStringLiteral("\"%1\"\n").arg(QDir::toNativeSeparators(path)) +
                         qWriteProblem(path, system_error));
  runMessageBox(box);
  return false;
}

bool qExtras::saveProjectAs() {
  QFileDialog dialog;
  prepareFileDialog(dialog, QFileDialog::tr("Save As..."),
                    QFileDialog::tr("Project Files (*.kpz);;All Files (*)"), true);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix(QStringLiteral("kpz"));
  QString file = runFileDialog(dialog, true);
  if (file.isEmpty()) return false;
  appendMissingSuffix(QStringLiteral("kpz"), file);
  // The project keeps its old file until the new one was written.
  if (!saveProjectTo(file)) return false;
  setProjectPath(file);
  return true;
}

bool qExtras::openProject() {
  if (trackerToReplace() == nullptr) return false;
  QFileDialog dialog;
  prepareFileDialog(dialog, QFileDialog::tr("Open Project..."),
                    QFileDialog::tr("Project (*.kpz);;All Files (*)"), true);
  const QString file = runFileDialog(dialog, true);
  if (file.isEmpty()) {
    Notify(2, "qExtras::openProject: failed, empty filename");
    return false;
  }
  return openProjectFile(file);
}

bool qExtras::openProjectFile(const QString& file) {
  uic::MetaCTracker* current = m_controller->GetCTracker();
  if (current == nullptr) return false;
  const QByteArray name = QFile::encodeName(file);
  if (name.isEmpty()) {
    Notify(2, "qExtras::openProject: failed, empty project name");
    return false;
  }
  Notify(5, "qExtras::openProject: open project \"%s\"!", name.constData());

  std::unique_ptr<qCTracker> tracker;
  try {
    tracker = std::make_unique<qCTracker>();
    tracker->CopyParameter(*current);
    tracker->m_num_threads = current->m_num_threads;
    const bool loaded = tracker->LoadProject(name.constData());
    const QString missing = firstMissingFrame(*tracker);
    bool relocated = false;
    // A job whose images moved is opened so that they can be relocated; any other failure
    // keeps the current project.
    if (!loaded && missing.isEmpty()) {
      ShowOpenFailure(
          file, qProjectOpenProblem(file, tracker->GetLoadError(), tracker->GetLoadErrorLine()));
      return false;
    }
    if (tracker->GetImageList().empty()) {
      Notify(2, "qExtras::openProject: no feature image loaded!");
    } else if (!QFileInfo::exists(
                   QFile::decodeName(tracker->GetImageList().front()->GetFileName()))) {
      // The first frame is gone (and so it is the first missing one): the shot moved.
      Notify(2, "qExtras::openProject: unable to load images");
      // Where the frames were looked for, so the user knows what to find again.
      const QString folder = QFileInfo(missing).absolutePath();
      const QString where = QFileInfo(folder).isDir()
                                ? tr("Folder: %1").arg(QDir::toNativeSeparators(folder))
                                : tr("Missing folder: %1").arg(QDir::toNativeSeparators(folder));
      QMessageBox box(QMessageBox::NoIcon, tr("Error"),
                      tr("Unable to load images!\n\nPlease set new file location!") +
                          QStringLiteral("\n\n") + where + QLatin1Char('\n') +
                          tr("First missing frame: %1").arg(QFileInfo(missing).fileName()),
                      QMessageBox::Ok | QMessageBox::Cancel);
      box.setTextFormat(Qt::PlainText);
      const int answer = runMessageBox(box);
      if (answer == QMessageBox::Ok) relocated = relocateSequenceImages(tracker.get(), folder);
      if (answer == QMessageBox::Cancel) return false;
    }

    ClearUndoStack();
    m_controller->SetCTracker(tracker.release());
    setProjectPath(file);
    // The project as it is in its file: nothing to save (the old project's unsaved state
    // was dealt with before). Relocated frames are a change the file does not hold yet.
    m_controller->SetModified(false);
    if (relocated) m_controller->SetModifiedWithoutUndo();
    m_controller->SetStatusText(Utf8(tr("Open project: ") + file), kStatusMilliseconds);
    m_controller->EmitSequenceChanged();
    m_controller->SetCurrentFrame(0, false);
    m_controller->EmitCurrentFrameChanged();
    return true;
  } catch (const char* text) {
    Notify(2, "qExtras::openProject: \"%s\"\nfailed with error: %s", name.constData(), text);
    ShowOpenFailure(file, qProjectOpenProblem(file, text != nullptr ? text : "", 0));
    return false;
  }
}

bool qExtras::relocateSequenceImages(uic::MetaCTracker* tracker, const QString& old_folder) {
  if (tracker == nullptr) return false;
  // The new place is most likely near the old one: start at what is left of it.
  const QString file = chooseSequenceFile(
      false, old_folder.isEmpty() ? QString() : nearestExistingFolder(old_folder));
  if (file.isEmpty()) return false;
  const QByteArray name = QFile::encodeName(file);
  m_relocation_list = FindSequenceFiles(name.constData(), -1, -1);
  if (m_relocation_list && m_relocation_list->Count() > 0) {
    const auto refuse = [](const QString& why) {
      QMessageBox box(QMessageBox::Warning, tr("Find Frames"),
                      why + QStringLiteral("\n\n") + tr("The project keeps its frames."),
                      QMessageBox::Ok);
      runMessageBox(box);
      return false;
    };
    // The solve belongs to the frames it was made on: other frames under it are named
    // before they are taken.
    if (const QString unreadable = unreadableSequenceReason(m_relocation_list);
        !unreadable.isEmpty()) {
      return refuse(unreadable);
    }
    const QString differences = relocationDifferences(*tracker, m_relocation_list);
    // The frames are found again by their numbers: with none shared none of them would change.
    if (!SharesAFrameNumber(*tracker, *m_relocation_list)) return refuse(differences);
    int width = 0, height = 0;
    ChosenFrameSize(*tracker, m_relocation_list, &width, &height);
    const std::vector<SharedPtr<FeatureImage>>& images = tracker->GetImageList();
    const bool resized =
        !images.empty() && images.front() &&
        (int(images.front()->GetWidth()) != width || int(images.front()->GetHeight()) != height);
    const bool scaled = resized && FrameScaleProblem(*tracker, width, height).empty();
    const SharedPtr<PackedStringList> frames =
        RelocatedFrames(*tracker, m_relocation_list, QFileInfo(file).absolutePath());
    if (!differences.isEmpty()) {
      // What taking them does to the project, before the user takes them.
      QStringList consequences;
      if (scaled) {
        consequences << tr(
            "The project's tracks, masks and camera path are scaled to the "
            "chosen frames' size; its 3D scene stays as it is.");
      } else if (resized) {
        consequences << tr(
            "The project's tracks and camera path do not fit frames of this "
            "shape and stay as they are; the sequence takes the chosen frames' "
            "aspect and film back, as a new project on them would, and keeps its "
            "frame rate; the next Track tracks the chosen frames anew and solves "
            "a new camera path.");
      }
      for (int32_t i = 0; i < frames->Count(); ++i) {
        if (m_relocation_list->FindNumber(frames->GetEntryNumber(i)) < 0) {
          consequences << tr(
              "Track names the frames the chosen frames lack as missing before "
              "it starts, and leaves them out if you agree.");
          break;
        }
      }
      const QString said = consequences.isEmpty() ? differences
                                                  : differences + QStringLiteral("\n\n") +
                                                        consequences.join(QLatin1Char('\n'));
      QMessageBox box(QMessageBox::Warning, tr("Find Frames"),
                      tr("The chosen frames are not the frames this project was tracked "
                         "on:\n\n%1\n\nThe project's camera path fits its own frames only. "
                         "Use the chosen frames anyway?")
                          .arg(said),
                      QMessageBox::Yes | QMessageBox::Cancel);
      box.button(QMessageBox::Yes)->setText(tr("Use These Frames"));
      box.setDefaultButton(QMessageBox::Cancel);
      if (runMessageBox(box) != QMessageBox::Yes) return false;
    }
    const bool changed = tracker->ChangeFilePath(frames) == 0;
    if (!changed) {
      Notify(2, "qExtras::relocateSequenceImages: the images of \"%s\" were refused",
             name.constData());
    } else if (resized) {
      // The same pictures at another size: the 2D data follows them. The sequence's size
      // is the frames' from now on, whatever the solve.
      if (scaled) ScaleJobFrames(*tracker, width, height, nullptr);
      // Undo steps hold positions of the old size.
      ClearUndoStack();
      tracker->m_width = width;
      tracker->m_height = height;
      // Frames of another shape: the sequence is described by them from now on (page 1,
      // the next Track), as a new project on them would be.
      if (!scaled) tracker->DescribeFramesOfAnotherShape(width, height);
      tracker->GetScene().SetData(tracker);
    }
    m_controller->EmitSequenceChanged();
    return changed;
  }
  Notify(2, "qExtras::loadSequence: can't get image file listof file \"%s\"\n", name.constData());
  return false;
}

bool qExtras::loadSequence(SharedPtr<PackedStringList>& list) {
  // The open project stays the project (its file included) until a new sequence was found
  // and the user saved or dismissed the changes: Yes saves to the project's own file, and a
  // cancelled load leaves Save writing there. The load-sequence dialog forgets the file once
  // the new sequence has replaced the project.
  m_sequence_problem.clear();
  if (m_controller->GetCTracker() == nullptr) return false;
  const QString file = chooseSequenceFile(true);
  if (file.isEmpty()) {
    Notify(2, "qExtras::loadSequence: failed, empty filename");
    return false;
  }
  return takeSequenceFile(file, list);
}

bool qExtras::loadSequenceFrom(const QString& path, SharedPtr<PackedStringList>& list) {
  m_sequence_problem.clear();
  if (m_controller->GetCTracker() == nullptr) return false;
  const QFileInfo named(path);
  if (!named.exists()) {
    m_sequence_problem =
        tr("There is no file or folder of this name:\n%1").arg(QDir::toNativeSeparators(path));
    return false;
  }
  if (!named.isDir()) return takeSequenceFile(named.absoluteFilePath(), list);
  // A folder: the sequence of its first picture, in name order.
  const QStringList pictures =
      QDir(named.absoluteFilePath())
          .entryList({QStringLiteral("*.jpg"), QStringLiteral("*.jpeg"), QStringLiteral("*.png"),
                      QStringLiteral("*.gif"), QStringLiteral("*.cin"), QStringLiteral("*.dpx"),
                      QStringLiteral("*.ppm"), QStringLiteral("*.pgm"), QStringLiteral("*.pnm"),
                      QStringLiteral("*.tga"), QStringLiteral("*.tiff"), QStringLiteral("*.tif"),
                      QStringLiteral("*.bmp")},
                     QDir::Files, QDir::Name | QDir::IgnoreCase);
  if (pictures.isEmpty()) return takeSequenceFile(named.absoluteFilePath(), list);
  return takeSequenceFile(QDir(named.absoluteFilePath()).filePath(pictures.front()), list);
}

bool qExtras::takeSequenceFile(const QString& file, SharedPtr<PackedStringList>& list) {
  const QByteArray name = QFile::encodeName(file);
  if (name.isEmpty()) {
    Notify(2, "qExtras::loadSequence: failed, empty name");
    return false;
  }
  Notify(5, "qExtras::loadSequence: image file list of file \"%s\"\n", name.constData());
  // A chosen folder is no frame of a sequence, whatever its name: a digit in it would
  // otherwise make it the one frame of a sequence of folders.
  const QFileInfo chosen(file);
  m_sequence_list =
      chosen.isDir() ? SharedPtr<PackedStringList>() : FindSequenceFiles(name.constData(), -1, -1);
  if (!m_sequence_list || m_sequence_list->Count() == 0) {
    Notify(2, "qExtras::loadSequence: can't get image file list of file \"%s\"\n",
           name.constData());
    // A chosen folder stands for itself; a chosen file for the folder it lies in.
    m_sequence_problem =
        tr("No image sequence was found in this folder:\n%1")
            .arg(QDir::toNativeSeparators(chosen.isDir() ? chosen.absoluteFilePath()
                                                         : chosen.absolutePath()));
    return false;
  }
  // Refused before the question to save: a file that gives no frame (a text file is read
  // as a list of frame names) must not cost the user the shot now loaded.
  m_sequence_problem = unreadableSequenceReason(m_sequence_list);
  if (!m_sequence_problem.isEmpty()) {
    Notify(2, "qExtras::loadSequence: \"%s\" gives no readable frame", name.constData());
    m_sequence_list = SharedPtr<PackedStringList>();
    return false;
  }
  if (trackerToReplace() == nullptr) return false;
  list = m_sequence_list;
  return true;
}

void appendMissingSuffix(const QString& suffix, QString& name) {
  if (QFileInfo(name).suffix() == suffix) return;
  name += QLatin1Char('.') + suffix;
  std::printf("%s\n", QFile::encodeName(name).constData());
  std::fflush(stdout);
}
