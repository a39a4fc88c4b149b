// Tracking run control of the main window: Track, Stop and Refine, the running state,
// progress and remaining time, following the processed frame, and the end of a run with
// its result, quality bar and, in batch mode, the exports.
#include <QAbstractButton>
#include <QApplication>
#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMessageBox>
#include <QPainter>
#include <QStringList>
#include <QThread>
#include <QTime>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/batch_frame_check.h"
#include "app/batch_progress.h"
#include "app/batch_run.h"
#include "app/qt/q_ctracker.h"
#include "app/qt/q_extras.h"
#include "app/qt/q_file_problem.h"
#include "app/qt/q_kalvex_main_window.h"
#include "app/qt/q_translated_text.h"
#include "foundation/runtime/notify.h"
#include "foundation/runtime/split_path.h"
#include "image/image_cache.h"
#include "interaction/controller.h"
#include "interaction/failed_run_reason.h"
#include "interaction/solved_frames.h"
#include "interaction/tracking_quality.h"
#include "interaction/undo_stack.h"
#include "tracking/maps/feature_map.h"

namespace {

constexpr qint64 kDayMs = 24LL * 60 * 60 * 1000;

// Display flags of the view after a run: the scene over the undistorted frame and the
// point cloud shown; reference lines and bit 0x10 hidden.
constexpr int kResultViewShown = 0x14E;
constexpr int kResultViewHidden = 0x8010;

// A run's result box: no parent, the platform style sheet, modal.
void ShowResultBox(QMessageBox::Icon icon, const QString& text, const QPixmap& pixmap) {
  QMessageBox box;
  // Without a title of its own a box without parent is titled with the executable's name.
  box.setWindowTitle(QCoreApplication::translate("qKalvexMainWindow", "Tracking finished"));
  box.setIcon(icon);
  if (!pixmap.isNull()) box.setIconPixmap(pixmap);
  box.setText(text);
  qExtras::runMessageBox(box);
}

// The batch road's sentence on frames left out because they cannot be read or tracked, in
// the user's language: composed from its parts, since its file name and reason are no
// numbers that qTranslatedText could carry over.
QString UnreadableFramesText(const UnreadableFramesNote& note, LeftOut kind) {
  const bool one = note.frames.size() == 1;
  const QString frames = QString::fromStdString(NumberRangesText(note.frames));
  if (kind == LeftOut::kUntracked) {
    return one ? QCoreApplication::translate(
                     "qKalvexMainWindow",
                     "frame %1 could not be tracked (no feature of the frames around it is found "
                     "in it); it was left out of the run, and the exports hold no camera for it")
                     .arg(frames)
               : QCoreApplication::translate(
                     "qKalvexMainWindow",
                     "frames %1 could not be tracked (no feature of the frames around them is "
                     "found in them); they were left out of the run, and the exports hold no "
                     "camera for them")
                     .arg(frames);
  }
  const QString file = QString::fromStdString(note.file);
  const QString why = qFileReasonText(note.why);
  const char* text =
      kind == LeftOut::kUnreadDuringRun
          ? (one ? QT_TRANSLATE_NOOP("qKalvexMainWindow",
                                     "frame %1 could not be read during the run (\"%2\" %3); it "
                                     "was left out of the run, and the exports hold no camera "
                                     "for it")
                 : QT_TRANSLATE_NOOP("qKalvexMainWindow",
                                     "frames %1 could not be read during the run (\"%2\" %3); "
                                     "they were left out of the run, and the exports hold no "
                                     "camera for them"))
          : (one ? QT_TRANSLATE_NOOP("qKalvexMainWindow",
                                     "frame %1 cannot be read (\"%2\" %3); it was left out of "
                                     "the run, and the exports hold no camera for it")
                 : QT_TRANSLATE_NOOP("qKalvexMainWindow",
                                     "frames %1 cannot be read (\"%2\" %3); they were left out "
                                     "of the run, and the exports hold no camera for them"));
  return QCoreApplication::translate("qKalvexMainWindow", text).arg(frames, file, why);
}

// A figure in the digits the batch writes, as the two arguments of a "%1.%2" text: the
// translation puts its own decimal sign between them.
QStringList DecimalArguments(double value, int decimals) {
  const QString digits = QString::number(value, 'f', decimals);
  const qsizetype point = digits.indexOf(QLatin1Char('.'));
  return {digits.left(point), digits.mid(point + 1)};
}

// One of the verdict's sentences (uic::WordedSentence) in the user's language, its
// arguments in place.
QString VerdictSentenceText(const uic::WordedSentence& sentence) {
  QString text = QCoreApplication::translate(uic::kVerdictWordsContext, sentence.text);
  for (const std::string& argument : sentence.arguments) {
    text = text.arg(QString::fromStdString(argument));
  }
  return text;
}

// Each file number of the tracker's frames with the window's numbers of those frames: their
// places in the loaded sequence (two when each field is a frame).
std::map<int, std::vector<int>> FramesByNumber(const uic::MetaCTracker& tracker) {
  std::map<int, std::vector<int>> frames;
  for (const SharedPtr<FeatureImage>& image : tracker.GetImageList()) {
    if (image) frames[image->GetFileIndex()].push_back(image->GetImageIndex());
  }
  return frames;
}

// The window's numbers of the frames of file numbers, as ranges; a number without a frame
// in the tracker stays as it is.
QString WindowFrames(const std::vector<int>& numbers,
                     const std::map<int, std::vector<int>>& frames_of) {
  std::vector<int> frames;
  for (const int number : numbers) {
    const auto found = frames_of.find(number);
    if (found == frames_of.end()) {
      frames.push_back(number);
    } else {
      frames.insert(frames.end(), found->second.begin(), found->second.end());
    }
  }
  return QString::fromStdString(NumberRangesText(frames));
}

// "69 of 200 frames", with the solved frames' ranges when not all are solved.
QString SolvedFramesText(const BatchSummary& summary) {
  QString text = QCoreApplication::translate("qKalvexMainWindow", "%1 of %2 frames")
                     .arg(summary.solved)
                     .arg(summary.frames);
  if (!summary.Complete()) {
    text += QStringLiteral(": ") + QString::fromStdString(NumberRangesText(summary.solved_numbers));
  }
  return text;
}

}  // namespace

QString qKalvexMainWindow::clockText(qint64 milliseconds) {
  const qint64 of_day = ((milliseconds % kDayMs) + kDayMs) % kDayMs;
  return QTime(0, 0).addMSecs(int(of_day)).toString(QStringLiteral("hh:mm:ss"));
}

QString qKalvexMainWindow::remainingTimeText(int percent, qint64 elapsed_ms) {
  if (percent <= 0) return tr("N/A");
  const qint64 per_percent = elapsed_ms / percent;
  return tr("Time remaining: ") +
         clockText(BatchProgress::RemainingMilliseconds(percent, elapsed_ms)) + tr(" (Total: ") +
         clockText(100 * per_percent) + tr(")");
}

int qKalvexMainWindow::qualityPercent(double quality) {
  return int(quality * 100 + 0.5);
}

QString qKalvexMainWindow::runResultText(const BatchSummary& summary, bool stopped) {
  if (!summary.HasResult()) {
    return stopped ? tr("Tracking result:\n\nstopped before a camera path was solved")
                   : tr("Tracking result:\n\nfailed to construct scene");
  }
  // The rounded percentage the bar shows, not the number with its stray half.
  const QString quality =
      QString::number(qualityPercent(uic::GetTrackQuality(summary.rmse))) + QStringLiteral("%");
  QString text = stopped ? tr("Tracking result:\n\nstopped with quality ") + quality
                 : summary.Complete()
                     ? tr("Tracking result:\n\nfinished with quality ") + quality
                     : tr("Tracking result:\n\nfinished with a partial result, quality ") + quality;
  // No figure under a verdict that is no solve the frames determine: the warnings say why.
  if (!summary.CarriesQuality()) {
    text = stopped              ? tr("Tracking result:\n\nstopped without a quality figure")
           : summary.Complete() ? tr("Tracking result:\n\nfinished without a quality figure")
                                : tr("Tracking result:\n\nfinished with a partial result, "
                                     "without a quality figure");
  }
  const QStringList rmse = DecimalArguments(summary.rmse, 3);
  text += tr(" (RMSE %1.%2 px)").arg(rmse[0], rmse[1]);
  text +=
      QStringLiteral("\n\n") + tr("solved %1 of %2 frames").arg(summary.solved).arg(summary.frames);
  if (!summary.Complete()) {
    text += QStringLiteral(": ") + QString::fromStdString(NumberRangesText(summary.solved_numbers));
  }
  // The batch road's own sentences, so both roads say the same of one result: the verdict's
  // from their one worded form, which carries figures and frames into the user's language;
  // the others through the catalogue whole, their counts carried over.
  for (const SummarySentence& sentence : SummarySentences(summary)) {
    if (!sentence.worded.Empty()) {
      text += QStringLiteral("\n\n") + VerdictSentenceText(sentence.worded);
      continue;
    }
    QString said = qTranslatedText("qKalvexMainWindow", sentence.english);
    for (const LeftOut kind : kLeftOutKinds) {
      const UnreadableFramesNote note = UnreadableFramesOf(summary, kind);
      if (sentence.english == UnreadableFramesWarning(note, kind)) {
        said = UnreadableFramesText(note, kind);
      }
    }
    text += QStringLiteral("\n\n") + said;
  }
  return text;
}

BatchSummary qKalvexMainWindow::windowRunSummary() const {
  uic::MetaCTracker* tracker = m_controller->GetCTracker();
  if (tracker == nullptr) return BatchSummary();
  BatchSummary summary = SummariseRun(*tracker);
  summary.solved_numbers = summary.solved_positions;
  summary.unsolved = summary.unsolved_positions;
  for (BatchSummary::Break& at : summary.breaks) at.number = at.position;
  // Each frame the run could not read, once per frame of its file; one the start check
  // named is said with the start check's reason, which is what the user was asked about.
  const std::map<int, std::vector<int>> frames_of = FramesByNumber(*tracker);
  std::vector<uic::UnreadableFrame> unreadable;
  for (const uic::UnreadableFrame& frame : summary.unreadable) {
    const auto frames = frames_of.find(frame.number);
    if (!frame.in_list || frames == frames_of.end()) {
      unreadable.push_back(frame);
      continue;
    }
    const auto named = m_checked_frame_faults.find(frame.file);
    for (const int number : frames->second) {
      uic::UnreadableFrame said = frame;
      said.number = number;
      if (named != m_checked_frame_faults.end()) {
        said.why = named->second;
        said.in_list = false;  // told as found before the run
      }
      unreadable.push_back(said);
    }
  }
  summary.unreadable = unreadable;
  return summary;
}

QString qKalvexMainWindow::frameNumberingNote(const uic::MetaCTracker& tracker) {
  const auto& images = tracker.GetImageList();
  const auto numbered_otherwise =
      std::find_if(images.begin(), images.end(), [](const SharedPtr<FeatureImage>& image) {
        return image && image->GetFileIndex() != image->GetImageIndex();
      });
  // Frames without files (a test scene) have no other numbers to tell apart.
  if (numbered_otherwise == images.end() || !images.front() ||
      *images.front()->GetFileName() == '\0') {
    return QString();
  }
  return tr("Frames are numbered as on the time bar, from 0 in the order the files were "
            "loaded: frame 0 is the file \"%1\".")
      .arg(QFileInfo(QFile::decodeName(images.front()->GetFileName())).fileName());
}

QImage qKalvexMainWindow::drawQualityBar(int start, int end, double scale,
                                         const std::function<double(int)>& mean_squared_error) {
  if (end < start) return QImage();
  const int step = (end - start) / 200 + 1;
  // One column per step, the last frame's included.
  const int width = (end - start) / step + 1;
  QImage image(width, 32, QImage::Format_RGB32);
  image.fill(QColor(80, 80, 80));
  for (int frame = start, x = 0; frame <= end; frame += step, ++x) {
    const double mse = mean_squared_error(frame);
    // Frames without a solved camera store a negative error.
    if (!(mse > 0.0)) continue;
    const double v = scale > 0.0 ? std::clamp(std::sqrt(mse) / scale, 0.0, 1.0) : 1.0;
    const int g = int(v * 255);
    const QRgb colour = qRgb(g, 255 - g, 0);
    for (int y = int(v * 32); y < 32; ++y) image.setPixel(x, y, colour);
  }
  QPainter painter(&image);
  painter.setPen(QColor(50, 50, 50));
  painter.drawLine(0, 0, width - 1, 0);
  return image;
}

void qKalvexMainWindow::setupTrackingPageView() {
  uic::ViewerBase* viewer = mainViewer();
  if (viewer == nullptr) return;
  uic::ViewerState state = viewer->GetViewerState();
  state.m_mode = 0;
  state.m_flags = 0x2F01;
  viewer->SetViewerState(state);
  viewer->SetEditMode(m_automatic_features_pb->isChecked() ? uic::ViewerBase::eEditAutoFeatures
                                                           : uic::ViewerBase::eEditManualFeatures);
  m_controller->EmitViewerModeChanged();
}

namespace {

// At most ten frames by name, then how many more; each frame by the window's number
// (frames_of) with its file.
QString FrameFaultList(const std::vector<FrameFault>& faults,
                       const std::map<int, std::vector<int>>& frames_of) {
  QStringList lines;
  for (size_t k = 0; k < faults.size() && k < 10; ++k) {
    const FrameFault& fault = faults[k];
    const QString file = QDir::toNativeSeparators(QString::fromStdString(fault.file));
    lines << qKalvexMainWindow::tr("Frame %1 \"%2\": %3")
                 .arg(WindowFrames({fault.number}, frames_of), file, qFileReasonText(fault.what));
  }
  if (faults.size() > 10) {
    lines << qKalvexMainWindow::tr("... and %1 more.").arg(int(faults.size()) - 10);
  }
  return lines.join(QLatin1Char('\n'));
}

// Each size of a sequence of mixed sizes with the frames (by the window's numbers) that
// have it, at most ten sizes.
QString FrameSizeList(const std::vector<FrameSize>& sizes,
                      const std::map<int, std::vector<int>>& frames_of) {
  QStringList lines;
  for (size_t k = 0; k < sizes.size() && k < 10; ++k) {
    const FrameSize& size = sizes[k];
    const QString numbers =
        WindowFrames(std::vector<int>(size.numbers.begin(), size.numbers.end()), frames_of);
    lines << (size.numbers.size() == 1 ? qKalvexMainWindow::tr("%1 x %2: frame %3")
                                       : qKalvexMainWindow::tr("%1 x %2: frames %3"))
                 .arg(size.width)
                 .arg(size.height)
                 .arg(numbers);
  }
  if (sizes.size() > 10) {
    lines << qKalvexMainWindow::tr("... and %1 more.").arg(int(sizes.size()) - 10);
  }
  return lines.join(QLatin1Char('\n'));
}

}  // namespace

bool qKalvexMainWindow::checkSequenceFrames() {
  uic::MetaCTracker* tracker = m_controller->GetCTracker();
  ImageCache* cache = tracker ? tracker->GetImageCache() : nullptr;
  if (cache == nullptr) return true;
  PackedStringListPtr files = cache->GetFileList();
  // A movie file checks its own frames as it reads them.
  if (files && (cache->GetSourceKind() != 0 || files == m_checked_frames)) return true;
  // A project opened without its frames has no list in the cache: the frames it names are
  // checked, and refused as the deleted frames of a loaded sequence are.
  const bool listed = bool(files);
  if (!listed) {
    files = PackedStringListPtr::Make();
    const PackedStringListPtr named = tracker->ImageFileList();
    for (int32_t i = 0; i < named->Count(); ++i) {
      const char* name = named->GetEntryName(i);
      if (name != nullptr && name[0] != '\0') files->Append(name, named->GetEntryNumber(i));
    }
  }
  // Frames that name no file have nothing to check.
  if (files->Count() == 0) return true;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const SequenceFrameCheck check = CheckSequenceFrames(*files);
  QApplication::restoreOverrideCursor();
  for (const FrameFault& fault : check.left_out) {
    Notify(2, "frame %d \"%s\" %s", int(fault.number), fault.file.c_str(), fault.what.c_str());
  }
  // The run leaves a frame of another size out as the cache finds it: the cache must hold
  // the shot's size. The window keeps its frames in the list (masks and tracks are keyed by
  // frame), so a sequence loaded at an odd frame's size cannot be mended here.
  const int loaded_width = cache->GetFieldMode() == 2 ? check.width / 2 : check.width;
  // (A project opened without its frames has no size in the cache to compare.)
  const bool loaded_odd =
      listed && check.size_clear &&
      (cache->GetFrameWidth() != loaded_width || cache->GetFrameHeight() != check.height);
  const bool refused = check.width == 0 || check.MixedSizes() || loaded_odd;
  if (refused) {
    Notify(2, check.MixedSizes() ? "the sequence has frames of different sizes and no size that "
                                   "more than half of its readable frames have; not tracked"
              : loaded_odd       ? "the sequence was loaded at the size of a frame of another "
                                   "size than most; not tracked"
                                 : "no frame of the sequence can be read; not tracked");
  }
  // The run's words about a frame are the check's: one reason per frame.
  m_checked_frame_faults.clear();
  for (const FrameFault& fault : check.left_out) m_checked_frame_faults[fault.file] = fault.what;
  const std::map<int, std::vector<int>> frames_of = FramesByNumber(*tracker);
  if (m_batch_mode) {
    // No one to ask: refused frames end the batch; the frames left out, logged above, the
    // run leaves out.
    if (!refused) m_checked_frames = files;
    return !refused;
  }
  if (refused) {
    const QString text =
        check.width == 0 ? tr("No frame of the sequence can be read. Not tracked.\n\n%1")
                               .arg(FrameFaultList(check.unreadable, frames_of))
        : check.MixedSizes()
            ? tr("The sequence has frames of different sizes and no size that more than half "
                 "of its readable frames have: one camera cannot have shot them. Not "
                 "tracked.\n\n%1")
                  .arg(FrameSizeList(check.sizes, frames_of))
            : tr("More than half of the frames are %1 x %2, but the sequence was loaded at the "
                 "size of a frame of another size. Not tracked: load the sequence again from a "
                 "frame of %1 x %2.\n\n%3")
                  .arg(check.width)
                  .arg(check.height)
                  .arg(FrameFaultList(check.left_out, frames_of));
    QMessageBox box(QMessageBox::Critical, tr("Tracking"), text, QMessageBox::Ok, this);
    // The frames may have moved: the project is pointed at their new place from here.
    if (check.width == 0) offerFindFrames(box);
    if (qExtras::runMessageBox(box) == QMessageBox::Open && relocateFrames()) {
      return checkSequenceFrames();
    }
    return false;
  }
  if (!listed && cache->SetImageList(files, -1, -1) != 0) {
    // Some frames of the project are readable, but the cache takes none of its list.
    QMessageBox box(QMessageBox::Critical, tr("Tracking"),
                    tr("No frame of the sequence can be read. Not tracked.\n\n%1")
                        .arg(qFileReasonText(cache->ListProblem())),
                    QMessageBox::Ok, this);
    qExtras::runMessageBox(box);
    return false;
  }
  if (!check.left_out.empty()) {
    const QString frames = FrameFaultList(check.left_out, frames_of);
    const QString question =
        check.left_out.size() == 1
            ? tr("1 frame of the sequence cannot be read; it is left out of the run, and the "
                 "frames around it are tracked across the gap.\n\n%1\n\nTrack anyway?")
                  .arg(frames)
            : tr("%1 frames of the sequence cannot be read; they are left out of the run, and "
                 "the frames around them are tracked across the gap.\n\n%2\n\nTrack anyway?")
                  .arg(int(check.left_out.size()))
                  .arg(frames);
    QMessageBox box(QMessageBox::Warning, tr("Tracking"), question,
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
    if (qExtras::runMessageBox(box) != QMessageBox::Yes) return false;
  }
  m_checked_frames = cache->GetFileList();
  return true;
}

void qKalvexMainWindow::offerFindFrames(QMessageBox& box) {
  box.setText(box.text() + QStringLiteral("\n\n") +
              tr("If the frames were moved, choose \"Find Frames...\" and pick one of them in "
                 "their new folder."));
  box.addButton(QMessageBox::Open);
  box.button(QMessageBox::Open)->setText(tr("Find Frames..."));
}

bool qKalvexMainWindow::relocateFrames() {
  uic::MetaCTracker* tracker = m_controller->GetCTracker();
  if (tracker == nullptr) return false;
  const QString missing = qExtras::firstMissingFrame(*tracker);
  if (!m_extras->relocateSequenceImages(
          tracker, missing.isEmpty() ? QString() : QFileInfo(missing).absolutePath())) {
    return false;
  }
  // The new place is a change the project's file does not hold yet.
  m_controller->SetModifiedWithoutUndo();
  m_controller->SetCurrentFrame(m_controller->GetCurrentFrame(), true);
  // The view was fitted to frames it could not read.
  if (uic::ViewerBase* viewer = mainViewer()) {
    viewer->ResetView();
    viewer->Redraw();
  }
  updateStatusInfo();
  return true;
}

void qKalvexMainWindow::handleTrackButtonClick() {
  if (refuseWhileRunEnds()) return;
  setupTrackingPageView();
  uic::MetaCTracker* tracker = m_controller->GetCTracker();
  if (tracker == nullptr) return;
  if (!checkSequenceFrames()) {
    if (m_batch_mode) QTimer::singleShot(0, this, &qKalvexMainWindow::finishBatchRun);
    return;
  }
  Notify(5, "qMainWin::startTracking: tracking STARTED");
  disableGuiWhileTracking(true);
  m_tracking_running = true;
  m_run_stopped = false;
  m_modified_before_run = m_controller->IsModified();
  m_refinement_undo.reset();
  // What the run may replace: a result of fewer frames, or a stopped run, offers it back.
  const BatchSummary before = hasSolvedCameraPath() ? windowRunSummary() : BatchSummary();
  m_solved_before_run = before.HasResult() ? before.solved : 0;
  m_solve_before_run = SolvedFramesText(before);
  // The run gets its own copy; the check box is not a stored setting.
  TrackingSettings settings = *m_controller->GetTrackingSettings();
  settings.m_perform_final_refinement = m_final_refinement_cb->isChecked();
  if (m_tracking_sw->currentIndex() == 1) {
    tracker->StartManualTracking(settings);
  } else {
    tracker->StartAutomaticTracking(settings);
  }
  m_controller->SetModified(true);
}

void qKalvexMainWindow::handleTrackStopButtonClick() {
  uic::MetaCTracker* tracker = m_controller->GetCTracker();
  if (tracker == nullptr || !tracker->IsTracking()) return;
  Notify(5, "qMainWin::startTracking: tracking STOPPED");
  stopRun(*tracker);
}

void qKalvexMainWindow::stopRun(uic::MetaCTracker& tracker) {
  tracker.StopTracking();
  m_run_stopped = true;
  // The run ends after the step it is in; until finishTracking the window says so rather
  // than look idle, and the map stays the tracking thread's.
  m_run_ending = true;
  m_stop_tracking_pb->setEnabled(false);
  m_stop_tracking_pb->setText(tr("Stopping..."));
  m_time_remaining_l->setText(tr("Stopping: the run ends after its current step."));
}

bool qKalvexMainWindow::refuseWhileRunEnds() {
  if (!m_run_ending) return false;
  // The viewer's menu offers Track and Refine again once the tracker stopped running.
  Notify(2, "qKalvexMainWindow: the stopped run has not ended yet; nothing started");
  m_time_remaining_l->setText(
      tr("The stopped run has not ended yet: start again once it has ended."));
  return true;
}

void qKalvexMainWindow::handleRefinementButtonClick() {
  uic::MetaCTracker* tracker = m_controller->GetCTracker();
  if (tracker == nullptr) return;
  if (tracker->IsTracking()) {
    stopRun(*tracker);
    return;
  }
  if (refuseWhileRunEnds()) return;
  // The viewer's menu reaches here too: without a solved path there is nothing to refine.
  if (!hasSolvedCameraPath()) {
    Notify(2, "qKalvexMainWindow: nothing to refine: no solved camera path");
    return;
  }
  disableGuiWhileTracking(true);
  m_tracking_running = true;
  m_run_stopped = false;
  m_modified_before_run = m_controller->IsModified();
  // What the refinement changes, recorded before it runs: the end of the run makes it the
  // project's undo step.
  m_refinement_undo = std::make_unique<uic::RefinementCmd>(tracker);
  tracker->StartRefinement(*m_controller->GetTrackingSettings());
}

void qKalvexMainWindow::startBatchTracking(const std::string& project_template) {
  m_batch_mode = true;
  m_batch_project_template = project_template;
  if (m_controller->GetCTracker() == nullptr) {
    // No run would ever end this batch: end it as soon as the event loop runs.
    QTimer::singleShot(0, this, &qKalvexMainWindow::finishBatchRun);
    return;
  }
  handleTrackButtonClick();
}

void qKalvexMainWindow::disableGuiWhileTracking(bool running) {
  for (QWidget* page : {m_toolbox_distortion_page, m_toolbox_export_page, m_toolbox_mask_page,
                        m_toolbox_scene_page, m_toolbox_sequence_page}) {
    setToolboxPageEnabled(page, !running);
  }
  for (QWidget* widget :
       {static_cast<QWidget*>(m_feature_tracking_gb), static_cast<QWidget*>(m_camera_tracking_gb),
        static_cast<QWidget*>(m_visualization_cb), static_cast<QWidget*>(m_final_refinement_cb)}) {
    widget->setEnabled(!running);
  }
  m_run_ending = false;
  m_stop_tracking_pb->setEnabled(true);
  // The form's own text, in the form's translation.
  m_stop_tracking_pb->setText(QCoreApplication::translate("KalvexMainWindow", "Stop"));
  if (running) {
    m_tracking_buttons_sw->setCurrentWidget(m_stop_tracking_page);
    m_run_clock.start();
  } else {
    m_tracking_buttons_sw->setCurrentWidget(m_start_tracking_page);
    m_time_remaining_l->setText(QString());
  }
}

bool qKalvexMainWindow::hasSolvedCameraPath() const {
  uic::MetaCTracker* tracker = m_controller->GetCTracker();
  // A running run's map is the tracking thread's until it ends.
  return tracker != nullptr && !tracker->IsTracking() && !m_run_ending &&
         SummariseRun(*tracker).HasResult();
}

void qKalvexMainWindow::updateRefineAvailability() {
  m_refinement_pb->setEnabled(hasSolvedCameraPath());
}

void qKalvexMainWindow::updateTrackingProgress(int percent) {
  m_tracking_progress->setValue(percent);
  // A stopped run's last reports: the label keeps saying that it is ending.
  if (m_run_ending) return;
  m_time_remaining_l->setText(
      remainingTimeText(percent, m_run_clock.isValid() ? m_run_clock.elapsed() : 0));
}

void qKalvexMainWindow::showQualityOnBar(const BatchSummary& summary) {
  if (summary.HasResult() && summary.CarriesQuality()) {
    m_tracking_progress->setValue(qualityPercent(uic::GetTrackQuality(summary.rmse)));
  } else {
    // An empty bar without text: a figure there would contradict the box.
    m_tracking_progress->reset();
  }
}

void qKalvexMainWindow::handleTrackingFrameChange(int frame) {
  if (!m_visualization_cb->isChecked()) m_controller->SetCurrentFrame(frame, false);
}

void qKalvexMainWindow::showTrayMessage(const QString& title, const QString& text) {
  if (m_tray_icon != nullptr && QSystemTrayIcon::isSystemTrayAvailable()) {
    m_tray_icon->showMessage(title, text, QSystemTrayIcon::Information, 10000);
  } else {
    // No tray to tell it: the log keeps the result.
    Notify(3, "%s: %s", title.toUtf8().constData(),
           QString(text).replace('\n', ' ').toUtf8().constData());
  }
}

void qKalvexMainWindow::finishTracking() {
  uic::MetaCTracker* tracker = m_controller->GetCTracker();
  if (tracker == nullptr) return;
  uic::ViewerBase* viewer = mainViewer();
  // The batch end's own summary: a frame counts as solved only when the final
  // reconstruction holds its camera, whatever the road.
  BatchSummary summary = windowRunSummary();
  // Stopped here, or by the tracker's own account (a stop the window did not ask for).
  const bool stopped = m_run_stopped || tracker->WasStopped();
  m_run_stopped = false;
  bool kept = tracker->RestoredEarlierSolve();
  // A run that failed says why, from what it tracked, and what the user can do.
  const QString why = !stopped && (kept || !summary.HasResult())
                          ? failedRunReason(tracker->GetLastRunFeatures())
                          : QString();
  QString text = kept ? keptSolveText(stopped, why) : runResultText(summary, stopped);
  if (!kept && !summary.HasResult()) {
    for (const LeftOut kind : kLeftOutKinds) {
      const UnreadableFramesNote note = UnreadableFramesOf(summary, kind);
      if (!note.frames.empty()) text += QStringLiteral("\n\n") + UnreadableFramesText(note, kind);
    }
    if (!why.isEmpty()) text += QStringLiteral("\n\n") + why;
  }
  if (!kept && summary.HasResult() && !summary.Complete()) {
    const QString numbering = frameNumberingNote(*tracker);
    if (!numbering.isEmpty()) text += QStringLiteral("\n\n") + numbering;
  }
  const bool track = !m_refinement_undo;
  // The page asked for the refinement: a result without it is not the one asked for.
  if (track && !kept && summary.HasResult() && tracker->RefinementSkipped()) {
    text += QStringLiteral("\n\n") + refinementSkippedText();
  }
  // A Track's result of fewer frames than the solve it replaced, or of a stopped Track,
  // does not take that solve without a way back: the box offers to keep it. Unattended,
  // the run's result stands; a Refine is an undo step of its own.
  const bool fewer = summary.HasResult() && summary.solved < m_solved_before_run;
  bool answered = false;
  QString not_put_back;
  if (track && !kept && summary.HasResult() && (stopped || fewer) &&
      tracker->HoldsReplacedSolve() && isVisible() && !m_batch_mode) {
    text += QStringLiteral("\n\n") + replacedSolveQuestion(m_solve_before_run, fewer);
    QMessageBox box;
    box.setWindowTitle(tr("Tracking finished"));
    box.setIcon(QMessageBox::Warning);
    box.setText(text);
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.button(QMessageBox::No)->setText(tr("Keep Earlier Path"));
    box.button(QMessageBox::Yes)->setText(tr("Use This Result"));
    box.setDefaultButton(fewer ? QMessageBox::No : QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::No);
    answered = true;
    if (qExtras::runMessageBox(box) != QMessageBox::Yes) {
      std::string error;
      kept = tracker->PutBackReplacedSolve(&error);
      summary = windowRunSummary();
      if (!kept) not_put_back = putBackFailedText(QString::fromStdString(error));
    }
  }
  tracker->DropReplacedSolve();
  takeRunIntoProject(kept);
  if (kept) {
    // Nothing of the earlier result changed: its view, bar and quality stay as they were.
    if (answered) {
      // Said by the box's button.
    } else if (isVisible() && !m_batch_mode) {
      ShowResultBox(QMessageBox::Warning, text, QPixmap());
    } else {
      showTrayMessage(tr("Tracking finished"),
                      QString(text).replace(QStringLiteral("\n\n"), QStringLiteral("\n")));
    }
    showQualityOnBar(summary);
  } else if (summary.HasResult()) {
    showQualityOnBar(summary);
    if (viewer != nullptr) {
      // The undistorted frame with the solved scene over the tracks and the mask the run
      // was shown with, so the view is whole at once; reference lines belong to the lens
      // page.
      uic::ViewerState state = viewer->GetViewerState();
      state.m_flags = (state.m_flags & ~kResultViewHidden) | kResultViewShown;
      viewer->SetViewerState(state);
      viewer->Redraw();
    }
    if (!m_batch_mode) {
      createQualityPixmap();
      if (isVisible() && !answered) {
        // The exit code's rule: only a full success goes without a warning.
        const bool good = summary.Success() && !stopped;
        ShowResultBox(good ? QMessageBox::NoIcon : QMessageBox::Warning, text,
                      good ? m_quality_pixmap : QPixmap());
      }
    } else {
      showTrayMessage(tr("Tracking finished"),
                      QString(text).replace(QStringLiteral("\n\n"), QStringLiteral("\n")));
    }
    m_locator_gb->setEnabled(true);
  } else {
    showQualityOnBar(summary);
    // An unattended batch run never waits for a click.
    if (answered) {
      // Keep Earlier Path was chosen, and the earlier path could not be read back.
      ShowResultBox(QMessageBox::Warning, not_put_back, QPixmap());
    } else if (isVisible() && !m_batch_mode) {
      ShowResultBox(QMessageBox::Warning, text, QPixmap());
    } else {
      showTrayMessage(tr("Tracking finished"),
                      QString(text).replace(QStringLiteral("\n\n"), QStringLiteral("\n")));
    }
  }
  disableGuiWhileTracking(false);
  m_tracking_running = false;
  updateRefineAvailability();
  updateStatusInfo();
  Notify(5, "qKalvexMainWindow::finishTracking: finishTracking() called");
  // A solve put back holds new image objects: the views take them.
  m_controller->SetCurrentFrame(m_controller->GetStartFrame(), kept);
  if (viewer != nullptr) viewer->Redraw();
  m_timeline->update();
  if (m_batch_mode) finishBatchRun();
}

QString qKalvexMainWindow::refinementSkippedText() {
  return tr(
      "The refinement (\"Perform Refinement After Tracking\") did not run: the run was "
      "stopped before it. Press Refine to refine this result.");
}

QString qKalvexMainWindow::keptSolveText(bool stopped, const QString& why) {
  QString text = stopped ? tr("Tracking result:\n\nstopped before a camera path was solved")
                         : tr("Tracking result:\n\nfailed to construct scene");
  if (!why.isEmpty()) text += QStringLiteral("\n\n") + why;
  return text + QStringLiteral("\n\n") +
         tr("The camera path solved before this run is kept as it was.");
}

QString qKalvexMainWindow::failedRunReason(const uic::RunFeatureCounts& counts) {
  const std::optional<uic::FailedRunReason> reason = uic::ExplainFailedRun(counts);
  if (!reason) return QString();
  const QString plain =
      tr("The frames may be too plain, too dark or too blurred, or the mask may cover too much "
         "of them.\n\nWhat you can do: raise \"Max.\", \"Density\" or \"Sensitivity\" under "
         "Feature Tracking on this page and check them with \"Preview\", make the mask smaller, "
         "or place feature points by hand in manual tracking; then track again.");
  switch (reason->kind) {
    case uic::FailedRunReason::kNoFeatures:
      return tr("No feature point was found in the frames.") + QLatin1Char(' ') + plain;
    case uic::FailedRunReason::kFewFeatures:
      return tr("Too few feature points were found to follow from frame to frame and solve a "
                "camera path (at most %1 in a frame, %2 needed).")
                 .arg(reason->most_features)
                 .arg(reason->needed) +
             QLatin1Char(' ') + plain;
    case uic::FailedRunReason::kNotFollowed:
      return tr("Feature points were found (up to %1 in a frame), but too few could be followed "
                "from frame to frame to solve a camera path (at most %2 in a frame, %3 needed). "
                "The picture may change too much from one frame to the next: noise or grain, "
                "flicker, a cut or very fast motion.\n\nWhat you can do: remove the noise or "
                "flicker from the frames before tracking, track the part of the shot before or "
                "after a cut, or place feature points by hand in manual tracking; then track "
                "again.")
          .arg(reason->most_features)
          .arg(reason->most_followed)
          .arg(reason->needed);
    case uic::FailedRunReason::kNoCameraPath:
      break;
  }
  return tr("Feature points were followed from frame to frame (up to %1 in a frame), but no "
            "camera path could be solved from them: the camera may move too little, or only "
            "turn.\n\nWhat you can do: if the camera only turns on its tripod, choose \"Pure "
            "Rotation\" under Camera Motion on this page; otherwise choose the key frames by "
            "hand (Keyframe selection mode \"Manual\") where the camera has moved most, or "
            "track a part of the shot where it travels; then track again.")
      .arg(reason->most_followed);
}

QString qKalvexMainWindow::putBackFailedText(const QString& why) {
  return tr("The camera path solved before this run could not be put back: %1\n\nThe project "
            "now holds neither that path nor this run's. Its file, if it was saved, still holds "
            "the earlier path: open it again to go on from there.")
      .arg(why);
}

QString qKalvexMainWindow::replacedSolveQuestion(const QString& before, bool fewer) {
  return (fewer ? tr("This run solved fewer frames than the camera path it replaces, which "
                     "solved %1.")
                : tr("This run was stopped; the camera path it replaces solved %1."))
             .arg(before) +
         QLatin1Char(' ') +
         tr("\"Keep Earlier Path\" puts that camera path back into the project; \"Use This "
            "Result\" keeps this run's.");
}

void qKalvexMainWindow::takeRunIntoProject(bool kept) {
  std::unique_ptr<uic::RefinementCmd> refinement = std::move(m_refinement_undo);
  if (kept) {
    // The job is what it was before the run, with the undo steps of its path that could
    // follow it back (the tracker gave them back): an unmodified project is again what its
    // file holds, and a modified one stays modified since the run's start, its history's
    // saved state where it was.
    if (!m_modified_before_run) m_controller->SetModified(false);
    return;
  }
  if (!refinement) return;  // a Track: marked modified when it started
  if (!refinement->Changed()) return;
  // The refinement is an undo step of the project: undone, the project is what it was
  // before it (saved or not).
  if (PushCommand(refinement.release())) {
    m_controller->SetModified(true);
  } else {
    // Too large for the undo memory: not undoable, but still a change to save.
    m_controller->SetModifiedWithoutUndo();
  }
}

void qKalvexMainWindow::finishBatchRun() {
  uic::MetaCTracker* tracker = m_controller->GetCTracker();
  int code = kExitFailed;
  if (tracker == nullptr) {
    Notify(2, "qKalvexMainWindow::finishTracking: camera tracking manager not set");
  } else {
    bool project_saved = true;
    if (!m_batch_project_template.empty()) {
      // "%path%" stands for the folder of the sequence's first image.
      std::string name = m_batch_project_template;
      if (name.compare(0, 6, "%path%") == 0) {
        std::string directory, file;
        const char* first = tracker->GetImageCache()->GetImageFileName(0);
        SplitPath(first != nullptr ? first : "", &directory, &file);
        name = (directory.empty() ? std::string(".") : directory) + "/" + name.substr(6);
      }
      m_extras->setProjectPath(QFile::decodeName(name.c_str()));
      // Saved here, not through the file actions: those ask the user when a save fails.
      project_saved = tracker->SaveProject(name.c_str(), true);
      if (project_saved) {
        m_controller->SetModified(false);
        std::fprintf(stderr, "kalvex: saved the project \"%s\"\n", name.c_str());
      } else {
        std::fprintf(stderr, "kalvex: the project \"%s\" could not be saved\n", name.c_str());
      }
    }
    // The summary, every export (each failure contained and named) and the exit code.
    code = FinishBatchRun(*tracker, stderr);
    if (!project_saved) code = kExitFailed;
  }
  m_batch_exit_code = code;
  // The tracking thread is joined by now (the end of the run joins it before the finished
  // signal): the event loop returns the code and main tears down in order. Outside an event
  // loop (a test) there is nothing to end, and ending one would end the next one at once.
  if (QThread::currentThread()->loopLevel() > 0) QCoreApplication::exit(code);
}

void qKalvexMainWindow::createQualityPixmap() {
  auto* tracker = dynamic_cast<qCTracker*>(m_controller->GetCTracker());
  if (tracker == nullptr) return;
  const int start = m_controller->GetStartFrame();
  const int end = m_controller->GetEndFrame();
  const int images = m_controller->GetNumberOfImages();
  const SharedPtr<FeatureImage> first =
      images > 0 ? tracker->GetFImage(0) : SharedPtr<FeatureImage>();
  const double scale = uic::GetErrorScaleForImageWidth(first ? int(first->GetWidth()) : 0);
  const uic::SolvedFrames solved(*tracker);
  const QImage bar = drawQualityBar(start, end, scale, [&](int frame) {
    if (frame < 0 || frame >= images) return -1.0;
    const SharedPtr<FeatureImage>& image = tracker->GetFImage(unsigned(frame));
    // A camera outside the final reconstruction has an error of its own, but no place on
    // the solved path: its column stays grey.
    return image && solved.IsSolved(*image) ? image->GetMeanSquaredError() : -1.0;
  });
  if (!bar.isNull()) m_quality_pixmap = QPixmap::fromImage(bar);
}
