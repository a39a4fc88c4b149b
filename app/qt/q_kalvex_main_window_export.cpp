// The export page of the main window: the solved camera path with its 3D points, or 2D
// feature data, written through the export service in the chosen format; which 3D points
// go out and how many; the two sub-pages; the undistorted-image dialog.
//
// Only solved cameras are a camera path (uic::SolvedFrames, as the batch end counts them):
// without a solve the 3D export is refused with a message; with frames of the range
// unsolved the user is told which and chooses before anything is written, so placeholder
// cameras never reach a file unasked. The 2D exports need no solve.
//
// The export service reports a file it cannot write by throwing (after logging the
// reason). Nothing of it reaches the event loop: every export call is contained here, and
// the user is told which file was not written and why.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "app/batch_run.h"
#include "app/qt/q_extras.h"
#include "app/qt/q_file_problem.h"
#include "app/qt/q_kalvex_main_window.h"
#include "export/file_io.h"
#include "foundation/runtime/notify.h"
#include "foundation/runtime/split_path.h"
#include "foundation/runtime/uid_registry.h"
#include "foundation/tracks/feature_point.h"
#include "interaction/controller.h"
#include "interaction/meta_ctracker.h"
#include "interaction/solved_frames.h"

namespace {

// One export code and the save dialog it asks with.
struct ExportFormat {
  int code;
  const char* title;
  const char* filter;
  const char* suffix;  // the dialog's default suffix; the 3D export also completes names
};

// The 3D formats of the format combo (its item data is the code).
constexpr ExportFormat k3DFormats[] = {
    {1, QT_TRANSLATE_NOOP("qKalvexMainWindow", "Save Text File"),
     QT_TRANSLATE_NOOP("qKalvexMainWindow", "Text Files (*.txt);;All Files (*)"), "txt"},
    {2, QT_TRANSLATE_NOOP("qKalvexMainWindow", "Save 3ds MAXScript File"),
     QT_TRANSLATE_NOOP("qKalvexMainWindow", "3ds MAXScript Files (*.ms);;All Files (*)"), "ms"},
    {4, QT_TRANSLATE_NOOP("qKalvexMainWindow", "Save Maya Script File"),
     QT_TRANSLATE_NOOP("qKalvexMainWindow", "Maya Script Files (*.ma);;All Files (*)"), "ma"},
    {5, QT_TRANSLATE_NOOP("qKalvexMainWindow", "Save Blender Python File 2.4x"),
     QT_TRANSLATE_NOOP("qKalvexMainWindow", "Blender Python Files (*.py);;All Files (*)"), "py"},
    {6, QT_TRANSLATE_NOOP("qKalvexMainWindow", "Save Blender Python File 2.5x"),
     QT_TRANSLATE_NOOP("qKalvexMainWindow", "Blender Python Files (*.py);;All Files (*)"), "py"},
    {7, QT_TRANSLATE_NOOP("qKalvexMainWindow", "Save Blender Python File 2.61"),
     QT_TRANSLATE_NOOP("qKalvexMainWindow", "Blender Python Files (*.py);;All Files (*)"), "py"},
    {8, QT_TRANSLATE_NOOP("qKalvexMainWindow", "Save LightWave File"),
     QT_TRANSLATE_NOOP("qKalvexMainWindow", "LightWave Files (*.lws);;All Files (*)"), "lws"},
    {3, QT_TRANSLATE_NOOP("qKalvexMainWindow", "Save Softimage XSI File"),
     QT_TRANSLATE_NOOP("qKalvexMainWindow", "Softimage XSI Files (*.xsi);;All Files (*)"), "xsi"},
    {15, QT_TRANSLATE_NOOP("qKalvexMainWindow", "Save Collada File"),
     QT_TRANSLATE_NOOP("qKalvexMainWindow", "Collada Files (*.dae);;All Files (*)"), "dae"},
    {19, QT_TRANSLATE_NOOP("qKalvexMainWindow", "Save Houdini Clip File"),
     QT_TRANSLATE_NOOP("qKalvexMainWindow", "Houdini Clip Files (*.clip);;All Files (*)"), "clip"},
    {20, QT_TRANSLATE_NOOP("qKalvexMainWindow", "Save Houdini Script File"),
     QT_TRANSLATE_NOOP("qKalvexMainWindow", "Houdini Script Files (*.cmd);;All Files (*)"), "cmd"},
    {24, QT_TRANSLATE_NOOP("qKalvexMainWindow", "Save Modo Script File"),
     QT_TRANSLATE_NOOP("qKalvexMainWindow", "Modo Script Files (*.pl);;All Files (*)"), "pl"},
};

// The 2D formats. The per-image point files propose their own suffix under the ft2d
// filter, as they always have.
constexpr int kAfterEffects2D = 23;
constexpr ExportFormat k2DFormats[] = {
    {kAfterEffects2D, QT_TRANSLATE_NOOP("qKalvexMainWindow", "Save After Effects 2D File"),
     QT_TRANSLATE_NOOP("qKalvexMainWindow", "After Effects 2D Files (*.txt);;All Files (*)"),
     "txt"},
    {13, QT_TRANSLATE_NOOP("qKalvexMainWindow", "Save Pelmar FPoint2D File"),
     QT_TRANSLATE_NOOP("qKalvexMainWindow", "Kalvex ft2d Files (*.ft2d);;All Files (*)"), "q2d"},
    {14, QT_TRANSLATE_NOOP("qKalvexMainWindow", "Save Kalvex ft2d File"),
     QT_TRANSLATE_NOOP("qKalvexMainWindow", "Kalvex ft2d Files (*.ft2d);;All Files (*)"), "ft2d"},
};

// The point-choice mode that exports the locators only; the limit does not apply to it.
constexpr int kExportLocatorsOnly = 4;

// Display flags of the two sub-pages: the 3D page colours the points by their export
// state, the 2D page shows the features.
constexpr int kShowExportView = 0x20;
constexpr int kShowFeatures =
    uic::ViewerBase::eShowAutoFeatures | uic::ViewerBase::eShowUserFeatures;

// Unchecking the limit exports every point, however many the map holds.
constexpr int kNoPointLimit = std::numeric_limits<int>::max();

QString Tr(const char* text) {
  return QCoreApplication::translate("qKalvexMainWindow", text);
}

// Who logs that an export cannot start (the 2D export names another method for an
// unknown code, as it always has).
struct StartTexts {
  const char* method;
  const char* unknown_code_method;
};

// The format chosen in combo, when there is a tracker to export and the combo's code is
// one of table's; null (logged) otherwise.
const ExportFormat* ChosenFormat(const uic::MetaCTracker* tracker, const QComboBox* combo,
                                 std::span<const ExportFormat> table, const StartTexts& texts) {
  if (tracker == nullptr) {
    Notify(2, "%s: ctrack mgr not set", texts.method);
    return nullptr;
  }
  int code = 0;
  if (!currentComboInt(&code, combo)) {
    Notify(2, "%s: can't get current save type from combo box.", texts.method);
    return nullptr;
  }
  for (const ExportFormat& format : table) {
    if (format.code == code) return &format;
  }
  Notify(2, "%s: unkown format %d", texts.unknown_code_method, code);
  return nullptr;
}

void ShowError(QWidget* parent, const QString& text) {
  QMessageBox box(QMessageBox::Critical, qKalvexMainWindow::tr("Error"), text, QMessageBox::Ok,
                  parent);
  qExtras::runMessageBox(box);
}

// The save dialog of format: the chosen name, or empty (logged). The dialog's place is
// remembered only when a name was chosen.
QString AskForExportFile(QWidget* parent, const ExportFormat& format) {
  QFileDialog dialog(parent);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix(QString::fromLatin1(format.suffix));
  const QString name =
      qExtras::runRememberedFileDialog(dialog, Tr(format.title), Tr(format.filter));
  if (name.isEmpty()) {
    // The 2D export has always reported a cancel with the same words.
    Notify(2, "qKalvexMainWindow::exportCameraTrack3D: file name not set");
    return QString();
  }
  qExtras::writeFileDialogSettings(dialog.directory().absolutePath(), dialog.sidebarUrls());
  return name;
}

// A chosen name as the export service takes it: directory and file, an empty part null.
struct ExportPath {
  explicit ExportPath(const QString& name) {
    SplitPath(QFile::encodeName(name).constData(), &directory, &file);
    Notify(5, "qKalvexMainWindow::exportCameraTrack3D: path \"%s\" file \"%s\"",
           directory.empty() ? "(null)" : directory.c_str(),
           file.empty() ? "(null)" : file.c_str());
  }
  const char* Directory() const { return directory.empty() ? nullptr : directory.c_str(); }
  const char* File() const { return file.empty() ? nullptr : file.c_str(); }

  std::string directory, file;
};

// Runs one export. Whatever it throws stays here: the failure is logged and shown with
// the file's name; a format the service does not write is shown as not supported. A target
// another program holds a lock on is waited for first, where the user sees the wait and may
// give it up (the write itself would wait with the window frozen).
void RunExport(QWidget* parent, const QString& name, int code, const std::function<bool()>& write) {
  const qExtras::LockWait wait = qExtras::waitForLockOn(name, qExtras::LockedWrite::kExport);
  if (wait == qExtras::LockWait::kCancelled || wait == qExtras::LockWait::kOver) return;
  std::string failure;
  bool unsupported = false;
  int error = 0;
  errno = 0;
  try {
    if (write()) {
      if (wait == qExtras::LockWait::kReleased) {
        qExtras::sayWrittenAfterWait(name, qExtras::LockedWrite::kExport);
      }
      return;
    }
    unsupported = true;
  } catch (const char* text) {
    error = errno;
    failure = text != nullptr ? text : "unknown failure";
  } catch (const std::exception& thrown) {
    error = errno;
    failure = thrown.what();
  } catch (...) {
    error = errno;
    failure = "unknown failure";
  }
  QString reason;
  if (unsupported) {
    failure = "not supported";
    reason = qKalvexMainWindow::tr("The format (export type %1) is not supported.").arg(code);
  } else {
    // The service says only that it failed; the system's reason is still in errno, and the
    // target proven again names the place that refused.
    if (error != 0) failure += std::string(" (") + std::strerror(error) + ")";
    reason = qWriteProblem(name, error);
  }
  Notify(2, "qKalvexMainWindow: export of \"%s\" (type %d) failed: %s",
         QFile::encodeName(name).constData(), code, failure.c_str());
  ShowError(parent, qKalvexMainWindow::tr("Export failed: \"%1\"\n\n%2")
                        .arg(QDir::toNativeSeparators(name), reason));
}

// The frames a camera-path export writes (every image of the tracking range) against the
// solved path. Only solved cameras are a camera path: without a solve the export is
// refused; with frames unsolved the user chooses between the one run of solved frames
// (when they are one run), all frames (their placeholders included) and nothing. first
// and last become the range to write; false when nothing is to be written.
bool ConfirmCameraPathExport(QWidget* parent, uic::MetaCTracker& tracker, int* first, int* last) {
  if (!SummariseRun(tracker).HasResult()) {
    Notify(2, "qKalvexMainWindow::exportCameraTrack3D: no solved camera path to export");
    QMessageBox box(
        QMessageBox::Information, qKalvexMainWindow::tr("Export"),
        qKalvexMainWindow::tr("There is no solved camera path to export: track the sequence first "
                              "(page \"4. Tracking\").\n\nThe 2D exports do not need one."),
        QMessageBox::Ok, parent);
    qExtras::runMessageBox(box);
    return false;
  }
  // The very images, and so the very cameras, a file of all frames holds.
  std::vector<SharedPtr<FeatureImage>> images;
  FileIO::CollectImagesInRange(&images, &tracker);
  // Each frame by the window's number for it (its place in the sequence, as on the time
  // bar), by what it holds.
  const uic::SolvedFrames::Split split =
      uic::SolvedFrames(tracker).Classify(images, uic::SolvedFrames::kPlaces);
  const std::vector<int>& solved_frames = split.solved;
  const std::vector<int>& earlier = split.other_reconstruction;
  const std::vector<int>& placeholders = split.placeholder;
  if (earlier.empty() && placeholders.empty()) return true;
  std::vector<int> unsolved = earlier;
  unsolved.insert(unsolved.end(), placeholders.begin(), placeholders.end());
  // The solved frames are one run when no unsolved frame lies between them (in range order,
  // so the first and the last are the run's ends).
  const int solved_first = solved_frames.empty() ? 0 : solved_frames.front();
  const int solved_last = solved_frames.empty() ? -1 : solved_frames.back();
  const bool one_run =
      !solved_frames.empty() && std::none_of(unsolved.begin(), unsolved.end(), [&](int frame) {
        return frame >= solved_first && frame <= solved_last;
      });
  auto ranges = [](const std::vector<int>& numbers) {
    return QString::fromStdString(NumberRangesText(numbers));
  };
  const QString missing = ranges(unsolved);
  Notify(2, "qKalvexMainWindow::exportCameraTrack3D: frames %s have no solved camera",
         missing.toUtf8().constData());
  // What the file holds for them, by the same count the result box gives.
  QStringList holds;
  if (earlier.size() == 1) {
    holds << qKalvexMainWindow::tr(
                 "frame %1 holds a camera from an earlier reconstruction that "
                 "is not aligned with the solved path")
                 .arg(ranges(earlier));
  } else if (!earlier.empty()) {
    holds << qKalvexMainWindow::tr(
                 "frames %1 hold cameras from an earlier reconstruction that "
                 "is not aligned with the solved path")
                 .arg(ranges(earlier));
  }
  if (placeholders.size() == 1) {
    holds << qKalvexMainWindow::tr("frame %1 holds only the initial placeholder camera")
                 .arg(ranges(placeholders));
  } else if (!placeholders.empty()) {
    holds << qKalvexMainWindow::tr("frames %1 hold only the initial placeholder camera")
                 .arg(ranges(placeholders));
  }
  QString question = unsolved.size() == 1
                         ? qKalvexMainWindow::tr(
                               "1 of %1 frames has no solved camera: frame %2.\n\nIn a file "
                               "of all frames, %3; it is not part of the camera path.")
                               .arg(int(images.size()))
                               .arg(missing, holds.join(qKalvexMainWindow::tr("; ")))
                         : qKalvexMainWindow::tr(
                               "%1 of %2 frames have no solved camera: frames %3.\n\nIn a "
                               "file of all frames, %4; they are not part of the camera path.")
                               .arg(int(unsolved.size()))
                               .arg(int(images.size()))
                               .arg(missing, holds.join(qKalvexMainWindow::tr("; ")));
  const QString numbering = qKalvexMainWindow::frameNumberingNote(tracker);
  if (!numbering.isEmpty()) question += QStringLiteral("\n\n") + numbering;
  QMessageBox box(QMessageBox::Warning, qKalvexMainWindow::tr("Export"), question,
                  QMessageBox::Ignore | QMessageBox::Cancel, parent);
  box.button(QMessageBox::Ignore)->setText(qKalvexMainWindow::tr("Export All Frames"));
  box.setDefaultButton(QMessageBox::Cancel);
  if (one_run) {
    box.addButton(QMessageBox::Yes);
    box.button(QMessageBox::Yes)
        ->setText(qKalvexMainWindow::tr("Export Frames %1 Only").arg(ranges(solved_frames)));
    box.setDefaultButton(QMessageBox::Yes);
  }
  switch (qExtras::runMessageBox(box)) {
    case QMessageBox::Yes:
      if (!one_run) return false;
      *first = solved_first;
      *last = solved_last;
      return true;
    case QMessageBox::Ignore:
      return true;
    default:
      Notify(4, "qKalvexMainWindow::exportCameraTrack3D: not exported");
      return false;
  }
}

// The tracking range narrowed for one export and put back after it.
class ExportRange {
 public:
  ExportRange(uic::MetaCTracker& tracker, int first, int last)
      : tracker_(tracker),
        first_(tracker.GetFrameStart()),
        last_(tracker.GetFrameEnd()),
        step_(tracker.GetFrameStep()) {
    tracker.SetFrameRange(first, last, step_);
  }
  ~ExportRange() { tracker_.SetFrameRange(first_, last_, step_); }
  ExportRange(const ExportRange&) = delete;
  ExportRange& operator=(const ExportRange&) = delete;

 private:
  uic::MetaCTracker& tracker_;
  const int first_, last_, step_;
};

// Keeps at most n 3D points for export (one undoable step) and shows the result.
void LimitExportedPoints(uic::Controller* controller, int n) {
  uic::MetaCTracker* tracker = controller->GetCTracker();
  if (tracker == nullptr) return;
  tracker->LimitNumFPoint3DExport(n);
  if (uic::ViewerBase* viewer = controller->GetMainViewer()) viewer->Redraw();
}

}  // namespace

void qKalvexMainWindow::handleExportButtonClick() {
  if (m_controller->GetNumberOfImages() > 0) exportCameraTrack3D();
}

void qKalvexMainWindow::exportCameraTrack3D() {
  uic::MetaCTracker* tracker = m_controller->GetCTracker();
  const ExportFormat* format = ChosenFormat(
      tracker, m_export_format_cb, k3DFormats,
      {"qKalvexMainWindow::exportCameraTrack3D", "qKalvexMainWindow::exportCameraTrack3D"});
  if (format == nullptr) return;
  const int code = format->code;
  int first = tracker->GetFrameStart(), last = tracker->GetFrameEnd();
  if (!ConfirmCameraPathExport(this, *tracker, &first, &last)) return;
  QString name = AskForExportFile(this, *format);
  if (name.isEmpty()) return;
  appendMissingSuffix(QString::fromLatin1(format->suffix), name);
  const ExportPath path(name);
  RunExport(this, name, code, [&] {
    const ExportRange range(*tracker, first, last);
    return tracker->ExportCameraPath(path.Directory(), path.File(), code);
  });
}

void qKalvexMainWindow::handleExportButton2dClick() {
  uic::MetaCTracker* tracker = m_controller->GetCTracker();
  const ExportFormat* format = ChosenFormat(
      tracker, m_export_format_2d_cb, k2DFormats,
      {"qKalvexMainWindow::exportCameraTrack2D", "qKalvexMainWindow::exportFeatureTrack2D"});
  if (format == nullptr) return;
  const int code = format->code;
  // The After Effects track is the selected feature's; the others export every track.
  SharedPtr<FeaturePoint2D> feature;
  if (code == kAfterEffects2D) {
    std::vector<UIDBase*> selected;
    if (UIDRegistry::Instance().CollectSelected(selected, UID_TYPE_FEATURE_POINT_2D,
                                                UID_TYPE_FEATURE_POINT_2D) == 0) {
      ShowError(this, tr("Please select any FeaturePoint you want to export!"));
      return;
    }
    // Held while the dialog is open.
    feature = SharedPtr<FeaturePoint2D>::FromPlainPointer(
        dynamic_cast<FeaturePoint2D*>(selected.front()));
    if (!feature) return;
  }
  const QString name = AskForExportFile(this, *format);
  if (name.isEmpty()) return;
  const ExportPath path(name);
  RunExport(this, name, code, [&] {
    return FileIO::Save2DTrack(tracker, path.Directory(), path.File(), code, feature.Get());
  });
}

void qKalvexMainWindow::handleExportOptionsChange() {
  int mode = 0;
  if (!currentComboInt(&mode, m_export_options_cb)) return;
  m_controller->SetFPoint3DExportMode(mode, 0);
  if (uic::ViewerBase* viewer = mainViewer()) viewer->Redraw();
  const bool locators = mode == kExportLocatorsOnly;
  if (locators) {
    // The last limit stays applied; only the group shows that it no longer counts.
    const QSignalBlocker quiet(m_limit_points_group);
    m_limit_points_group->setChecked(false);
  }
  m_limit_points_group->setEnabled(!locators);
}

void qKalvexMainWindow::handleExportLimitGroupClick(bool checked) {
  if (checked) {
    handleExportPointLimitSliderChange();
    return;
  }
  // The slider returns to its minimum (its change applies that limit when it moved); then
  // every point goes out again, one undoable step.
  m_limit_points_num_sld->setValue(m_limit_points_num_sld->minimum());
  LimitExportedPoints(m_controller, kNoPointLimit);
}

void qKalvexMainWindow::handleExportPointLimitSliderChange() {
  LimitExportedPoints(m_controller, m_limit_points_num_sld->value());
}

void qKalvexMainWindow::handleExportUndistortedButtonClick() {
  m_export_undist_dialog.show();
  m_export_undist_dialog.raise();
}

void qKalvexMainWindow::handleExportPageButtonClicked(int page) {
  uic::ViewerBase* viewer = mainViewer();
  m_export_sw->setCurrentIndex(page);
  if (viewer == nullptr) return;
  uic::ViewerState state = viewer->GetViewerState();
  if (page == 0) {
    state.m_flags = (state.m_flags & ~kShowFeatures) | kShowExportView;
  } else if (page == 1) {
    state.m_flags = (state.m_flags & ~kShowExportView) | kShowFeatures;
  }
  viewer->PushViewerState(state);
}
