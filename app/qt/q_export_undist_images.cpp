/*
 * Builds the export dialog and runs one export at a time. startSaving works out the output names,
 * checks them, fills a job and hands it to a worker thread; Progress, called by the export, counts
 * images and emits a signal that setProgressStatus receives on the interface thread. A value above
 * 100 leads to finishExport, which joins the worker, takes the outcome out of the job and shows
 * it. m_worker doubles as the running flag. The worker uses m_stop and m_job, so both have to stay
 * valid until it is joined.
 */
#include "app/qt/q_export_undist_images.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <system_error>
#include <vector>

#include "app/qt/q_extras.h"
#include "app/qt/q_file_problem.h"
#include "export/undistorted_image_export.h"
#include "foundation/runtime/notify.h"
#include "image/image_cache.h"
#include "image/image_file_io.h"
#include "image/image_list.h"
#include "interaction/controller.h"
#include "interaction/meta_ctracker.h"
#include "platform/thread.h"
#include "tracking/job/camera_tracking_manager.h"

namespace {

qDialogRunner default_runner;

// Names are kept as bytes in the system's file name encoding, as QFile::encodeName gives them;
// this is the way back to a QString for Qt calls and messages.
QString FromLocal(const std::string& name) {
  return QFile::decodeName(QByteArray::fromStdString(name));
}

// Makes folder with the folders above it that are missing. False when one cannot be made:
// *failed names the first folder on the way that is not there, *error the system's reason.
bool MakeFolder(const std::string& folder, std::string* failed, int* error) {
  // The error_code overloads report a failure through code instead of throwing.
  std::error_code code;
  std::filesystem::create_directories(folder, code);
  // A folder that is there already is no error. The second test catches a path that exists as
  // something else, such as a plain file; when the system gives no code for it, the reason becomes
  // ENOTDIR.
  if (!code && std::filesystem::is_directory(folder, code)) return true;
  *error = code ? code.value() : ENOTDIR;
  // The reason is stored before this line because code is reused from here on. The path is made
  // absolute so that the climb below can reach the root even from a relative name.
  std::filesystem::path missing = std::filesystem::absolute(folder, code).lexically_normal();
  // Climbs until the parent exists. With only /a present, /a/b/c moves up to /a/b and stops there,
  // so /a/b is named. The root is its own parent, which the second test uses to end the loop.
  while (missing.has_parent_path() && missing.parent_path() != missing &&
         !std::filesystem::exists(missing.parent_path(), code)) {
    missing = missing.parent_path();
  }
  *failed = missing.string();
  return false;
}

}  // namespace

qExportUndistImages::qExportUndistImages(QWidget* window)
    : QDialog(window), m_runner(&default_runner) {
  setObjectName(QStringLiteral("ExportUndistImages"));
  setWindowTitle(tr("Export Undistorted Images"));
  resize(417, 205);
  auto* outer = new QGridLayout(this);
  outer->setObjectName(QStringLiteral("gridLayout_2"));
  auto* group = new QGroupBox(tr("Options"), this);
  group->setObjectName(QStringLiteral("groupBox"));
  auto* grid = new QGridLayout(group);
  grid->setObjectName(QStringLiteral("gridLayout"));
  // Captions go in column 0 of the options grid; rows 0 to 2 are right-aligned against their
  // fields, while row 3, the file mask, keeps the default alignment.
  auto label = [&](const char* name, const QString& text, int row) {
    auto* l = new QLabel(text, group);
    l->setObjectName(QLatin1String(name));
    if (row < 3) l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(l, row, 0);
  };
  label("label_4", tr("Directory:"), 0);
  m_directory_le = new QLineEdit(group);
  m_directory_le->setObjectName(QStringLiteral("m_directory_le"));
  m_directory_le->setToolTip(tr("Output directory"));
  grid->addWidget(m_directory_le, 0, 1);
  m_browse_pb = new QPushButton(tr("Browse"), group);
  m_browse_pb->setObjectName(QStringLiteral("m_browse_pb"));
  m_browse_pb->setToolTip(tr("Browse directory tree"));
  grid->addWidget(m_browse_pb, 0, 2);
  label("label", tr("Base Name:"), 1);
  m_base_name_le = new QLineEdit(group);
  m_base_name_le->setObjectName(QStringLiteral("m_base_name_le"));
  m_base_name_le->setToolTip(tr("Base filename (number of frame will be appended as suffix)"));
  grid->addWidget(m_base_name_le, 1, 1, 1, 2);
  label("label_3", tr("Format:"), 2);
  m_exportformat_cb = new QComboBox(group);
  m_exportformat_cb->setObjectName(QStringLiteral("m_exportformat_cb"));
  m_exportformat_cb->setToolTip(tr("Choose export format"));
  grid->addWidget(m_exportformat_cb, 2, 1, 1, 2);
  label("label_2", tr("Resulting file mask:"), 3);
  m_filemask_le = new QLineEdit(group);
  m_filemask_le->setObjectName(QStringLiteral("m_filemask_le"));
  m_filemask_le->setReadOnly(true);
  m_filemask_le->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  grid->addWidget(m_filemask_le, 3, 1, 1, 2);
  outer->addWidget(group, 0, 0, 1, 3);
  // No range is set, so QProgressBar's default of 0 to 100 holds, which is the scale of the values
  // setProgressStatus passes on.
  m_progress_prog = new QProgressBar(this);
  m_progress_prog->setObjectName(QStringLiteral("m_progress_prog"));
  m_progress_prog->setValue(0);
  m_progress_prog->setTextVisible(false);
  m_progress_prog->setToolTip(tr("Export progress"));
  m_progress_prog->setStyleSheet(qExtras::platformStyleSheet());
  outer->addWidget(m_progress_prog, 1, 0);
  m_export_pb = new QPushButton(tr("Export"), this);
  m_export_pb->setObjectName(QStringLiteral("m_export_pb"));
  m_export_pb->setEnabled(false);
  m_export_pb->setToolTip(tr("Start exporting the image sequence"));
  outer->addWidget(m_export_pb, 1, 1);
  m_close_pb = new QPushButton(tr("Close"), this);
  m_close_pb->setObjectName(QStringLiteral("m_close_pb"));
  m_close_pb->setToolTip(tr("Close export window"));
  outer->addWidget(m_close_pb, 1, 2);

  m_exportformat_cb->clear();
  // The number stored with each item is the index into kFormats in updateFilemaskLabel, so the two
  // lists must keep the same order.
  m_exportformat_cb->addItem(QIcon(), tr("TGA"), 0);
  m_exportformat_cb->addItem(QIcon(), tr("PPM"), 1);
  m_exportformat_cb->addItem(QIcon(), tr("PNG"), 2);

  connect(m_browse_pb, &QPushButton::pressed, this, &qExportUndistImages::browseButtonPressed);
  connect(m_close_pb, &QPushButton::pressed, this, &QWidget::close);
  connect(m_export_pb, &QPushButton::pressed, this, &qExportUndistImages::exportButtonPressed);
  connect(m_directory_le, &QLineEdit::textChanged, this, &qExportUndistImages::updateFilemaskLabel);
  // textEdited fires for typing but not for setText, unlike textChanged above. The folder filled
  // in by showEvent therefore does not count as the user's choice.
  connect(m_directory_le, &QLineEdit::textEdited, this, [this] { m_directory_chosen = true; });
  connect(m_base_name_le, &QLineEdit::textChanged, this, &qExportUndistImages::updateFilemaskLabel);
  connect(m_exportformat_cb, &QComboBox::currentIndexChanged, this,
          &qExportUndistImages::updateFilemaskLabel);
  // The signal is emitted on the worker thread while the dialog lives on the interface thread, so
  // the automatic connection queues the call and the slot can touch widgets.
  connect(this, &qExportUndistImages::progressStatusChanged, this,
          &qExportUndistImages::setProgressStatus);

  // Set after the connections, so these texts also reach m_directory and m_base_name through
  // updateFilemaskLabel.
  m_directory_le->setText(QStringLiteral("."));
  m_base_name_le->setText(QStringLiteral("undist"));
  updateFilemaskLabel();
}

// The worker uses m_job, m_stop and the dialog itself, so it is joined before any member goes. No
// message is shown on this path. The destructor is defined here because the header only
// forward-declares the types that m_job and m_worker own.
qExportUndistImages::~qExportUndistImages() {
  if (m_worker) {
    m_stop.store(1);
    m_worker->Join();
  }
}

// Stays true after the thread has done its work, until finishExport has joined it and cleared
// m_worker.
bool qExportUndistImages::isExporting() const {
  return m_worker != nullptr;
}

void qExportUndistImages::setDialogRunner(qDialogRunner* runner) {
  m_runner = runner != nullptr ? runner : &default_runner;
}

std::string qExportUndistImages::outputName(int number) const {
  char digits[32];
  // The width comes from m_digits: with 5, number 42 gives 00042 and the name ./undist00042.tga
  // under the initial texts. A number with more digits is written in full, not cut.
  std::snprintf(digits, sizeof digits, "%0*d", m_digits, number);
  return m_directory + "/" + m_base_name + digits + "." + m_extension;
}

// Copies the widget texts into the members that outputName reads, so names follow the fields as
// they change. startSaving puts its names and format into the job, so edits during an export do
// not alter the one running.
void qExportUndistImages::updateFilemaskLabel() {
  m_directory = QFile::encodeName(m_directory_le->text()).toStdString();
  m_base_name = QFile::encodeName(m_base_name_le->text()).toStdString();
  int choice = 0;
  // When no number can be read from the box, or it is outside 0 to 2, the previous extension and
  // format stay in force.
  if (currentComboInt(&choice, m_exportformat_cb)) {
    static const struct {
      const char* extension;
      int format;
    } kFormats[] = {{"tga", ImageFileIO::kWriteTGA},
                    {"ppm", ImageFileIO::kWritePNM},
                    {"png", ImageFileIO::kWritePNG}};
    if (choice >= 0 && choice < 3) {
      m_extension = kFormats[choice].extension;
      m_format = kFormats[choice].format;
    }
  }
  // The mask shows one # for each padded digit, for example undist#####.tga.
  m_filemask_le->setText(m_base_name_le->text() + QString(m_digits, QLatin1Char('#')) +
                         QLatin1Char('.') + QString::fromLatin1(m_extension.c_str()));
  m_export_pb->setEnabled(!m_directory_le->text().isEmpty() && m_format != 0 &&
                          !m_base_name_le->text().isEmpty());
}

void qExportUndistImages::browseButtonPressed() {
  QFileDialog dialog(this);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
  dialog.setStyleSheet(qExtras::platformStyleSheet());
  const QString chosen = m_runner->runFileDialog(dialog);
  // An empty answer leaves the folder and m_directory_chosen as they were.
  if (chosen.isEmpty()) return;
  const QString path = QFileInfo(chosen).absoluteFilePath();
  if (path.isEmpty()) return;
  // setText below does not emit textEdited, so the choice is recorded by hand; otherwise the next
  // showEvent would replace the folder.
  m_directory_chosen = true;
  m_directory_le->setText(path);
  m_directory_le->setCursorPosition(0);
}

void qExportUndistImages::exportButtonPressed() {
  uic::MetaCTracker* tracker = uic::Controller::Instance()->GetCTracker();
  if (tracker == nullptr) {
    Notify(2, "qExportUndistImages::exportButtonPressed: camera tracking manager not set");
    return;
  }
  startSaving(tracker);
}

// Icon and buttons travel as ints, so the header needs no QMessageBox. fallback is the button that
// the Enter key takes, which is why the overwrite question passes No.
int qExportUndistImages::showBox(int icon, const QString& title, const QString& text, int buttons,
                                 int fallback) {
  QMessageBox box(QMessageBox::Icon(icon), title, text,
                  QMessageBox::StandardButtons(QMessageBox::StandardButton(buttons)), this);
  box.setDefaultButton(QMessageBox::StandardButton(fallback));
  qExtras::styleMessageBox(box);
  return m_runner->runMessageBox(box);
}

void qExportUndistImages::startSaving(CameraTrackingManager* manager) {
  // A second start would replace the job and the thread object that the running worker still
  // depends on.
  if (m_worker) {
    Notify(3, "qExportUndistImages::startSaving: thread already started");
    return;
  }
  m_manager = manager;
  if (manager == nullptr) return;
  ImageCache* cache = manager->GetImageCache();
  PackedStringListPtr input = cache->GetFileList();
  if (!input) return;
  const int first = manager->GetFrameStart();
  const int last = manager->GetFrameEnd();
  // Interlaced sequences of two frames per file, and ranges past the list's end, would give
  // several frames the same number: refused, so that no frame silently overwrites another.
  auto names = PackedStringListPtr::Make();
  // Maps each name to the position that claimed it first, so a clash can name both frames. All
  // names are checked before a folder is made or a file is written.
  std::map<std::string, int> frame_of_name;
  QString existing;
  // Both ends of the range are included: 10 to 14 gives five names. A position outside the list
  // gets number 0, so two such positions clash and the export is refused.
  for (int i = 0; i <= last - first; ++i) {
    const int position = first + i;
    const int number =
        position >= 0 && position < input->Count() ? input->GetEntryNumber(position) : 0;
    const std::string name = outputName(number);
    const auto [it, fresh] = frame_of_name.emplace(name, position);
    if (!fresh) {
      showBox(QMessageBox::Warning, tr("Export refused"),
              tr("The frames %1 and %2 would both be written to \"%3\".\nNothing was written.")
                  .arg(it->second)
                  .arg(position)
                  .arg(FromLocal(name)),
              QMessageBox::Ok, QMessageBox::Ok);
      return;
    }
    // Only the first file found is kept, since the question below names one example but its answer
    // covers the whole range.
    if (existing.isEmpty() && QFileInfo::exists(FromLocal(name))) existing = FromLocal(name);
    names->Append(name.c_str(), number);
  }
  // The folder the user named is made when it is not there yet; one that cannot be made is
  // named, and nothing is written.
  std::string failed_folder;
  int folder_error = 0;
  // Runs after the clash check, so a refused range leaves no new folder behind. If the folder is
  // created here, existing is empty and the question below is skipped.
  if (!MakeFolder(m_directory, &failed_folder, &folder_error)) {
    showBox(QMessageBox::Warning, tr("Export refused"),
            tr("The folder \"%1\" could not be made: %2.\nNothing was written.")
                .arg(QDir::toNativeSeparators(FromLocal(failed_folder)),
                     qSystemErrorText(folder_error)),
            QMessageBox::Ok, QMessageBox::Ok);
    return;
  }

  if (!existing.isEmpty() &&
      showBox(QMessageBox::Question, tr("Overwrite"),
              tr("File already \"%1\" exists\nContinue?").arg(existing),
              QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes) {
    return;
  }

  m_input_list = input;
  m_output_names = names;
  m_first_frame = first;
  m_last_frame = last;
  // The records are read here, on the interface thread, so the worker never touches the
  // tracker's images.
  auto parameters =
      std::make_unique<std::vector<RadialDistortionParameters>>(manager->GetImageList().size());
  // One record for each image of the manager, not just for the range, with k as the image's index.
  for (size_t k = 0; k < parameters->size(); ++k) {
    manager->GetRadialDistortionParameter(&(*parameters)[k], unsigned(k));
  }
  m_job = std::make_unique<UndistortJob>();
  m_job->source_cache = cache;
  m_job->output_names = m_output_names;
  m_job->image_list = m_input_list;
  m_job->first = m_first_frame;
  m_job->last = m_last_frame;
  m_job->parameters = std::move(parameters);
  m_job->format = m_format;
  m_job->direct = 0;
  // The job holds plain pointers to m_stop and to the dialog; joining before either goes away
  // keeps them valid.
  m_job->stop = &m_stop;
  m_job->progress = &qExportUndistImages::Progress;
  m_job->context = this;

  // Must come before Start: m_stop is still 1 after a stopped export and would end the new one at
  // once. The count restarts here for the same export.
  m_stop.store(0);
  m_written = 0;
  m_worker = std::make_unique<platform::Thread>();
  // If no thread starts, no end report will arrive, so worker and job are cleared here; otherwise
  // isExporting would stay true and block later attempts.
  if (!m_worker->Start(&qExportUndistImages::Work, this)) {
    Notify(2, "qExportUndistImages::startSaving: the export thread could not be started");
    m_worker.reset();
    m_job.reset();
  }
}

// Thread entry. The outcome is left in m_job, where finishExport reads it after the join.
void qExportUndistImages::Work(void* dialog) {
  ExportUndistortedImages(*static_cast<qExportUndistImages*>(dialog)->m_job);
}

void qExportUndistImages::Progress(void* dialog, int value) {
  auto* self = static_cast<qExportUndistImages*>(dialog);
  // Values up to 100 each stand for one image written; larger ones mark the end and are not
  // counted. The count is raised before the signal, so it already includes the image when the
  // report is handled.
  if (value <= 100) self->m_written.fetch_add(1);
  Q_EMIT self->progressStatusChanged(unsigned(value));
}

void qExportUndistImages::setProgressStatus(unsigned value) {
  if (value > 100) {
    // A report of an export already ended (stopped by closing) finds no worker.
    if (m_worker) finishExport(value, false);
    // The end value is a code, not a percentage, so the bar goes back to 0 once the closing
    // message has been dismissed.
    value = 0;
  }
  m_progress_prog->setValue(int(value));
}

// Needs a worker, which both callers check. end_value is 0 when the dialog is closed, since no end
// report was received then.
void qExportUndistImages::finishExport(unsigned end_value, bool stopped) {
  if (stopped) m_stop.store(1);
  m_worker->Join();
  m_worker.reset();
  // Read after the join, when the worker can no longer write to the job, and copied because the
  // job is released before a message box opens.
  const std::string failed_file = m_job->failed_file;
  const bool failed_reading = m_job->failed_reading;
  const int failed_error = m_job->failed_error;
  const platform::InPlaceRefusal failed_refusal = m_job->failed_refusal;
  m_job.reset();
  // Left in the queue, these reports would move the bar again, and an end value among them could
  // be taken for the end of a later export. The call drops all queued signal deliveries to this
  // dialog.
  if (stopped) {
    // Its reports still queued belong to the export just ended.
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
    m_progress_prog->setValue(0);
  }
  // The range includes both ends, so frames 10 to 14 make 5.
  const int frames = m_last_frame - m_first_frame + 1;
  const int written = m_written.load();
  // Tested before the stop flag, so a failure reported after requestStop is still shown as a
  // failure.
  if (end_value == unsigned(kUndistortFailed)) {
    // Which file, and why, in the user's words: the frame that could not be read, or the
    // image that could not be written.
    const QString file = FromLocal(failed_file);
    QString what;
    if (file.isEmpty()) {
      what = tr("the frames of the sequence could not be read.");
    } else if (failed_reading) {
      // The reason for a failed read is looked up now from the file's name, while a failed write
      // uses the error and refusal recorded in the job.
      what = tr("the frame \"%1\" could not be read: it %2.")
                 .arg(QDir::toNativeSeparators(file),
                      qFileReasonText(WhyNotOpened(failed_file.c_str())));
    } else {
      what = tr("\"%1\" could not be written.\n%2")
                 .arg(QDir::toNativeSeparators(file),
                      qWriteProblem(file, failed_error, failed_refusal));
    }
    // The frame named is the one after those written: with a first frame of 10 and 3 images
    // written out of 5, the text says frame 13 and 3 of 5.
    showBox(QMessageBox::Warning, tr("Export failed"),
            tr("Exporting of undistorted images failed at frame %1: %2\n%3 of %4 images were "
               "written.")
                .arg(m_first_frame + written)
                .arg(what)
                .arg(written)
                .arg(frames),
            QMessageBox::Ok, QMessageBox::Ok);
  } else if (stopped || m_stop.load() != 0) {
    // After requestStop the end arrives as a normal report with stopped false, so the flag itself
    // is tested too; it keeps its 1 until the next start.
    showBox(QMessageBox::Information, tr("Stopped"),
            tr("Exporting of undistorted images stopped.\n%1 of %2 images were written.")
                .arg(written)
                .arg(frames),
            QMessageBox::Ok, QMessageBox::Ok);
  } else {
    showBox(QMessageBox::Information, tr("Finished"),
            tr("Exporting of undistorted images successful"), QMessageBox::Ok, QMessageBox::Ok);
  }
}

void qExportUndistImages::showEvent(QShowEvent* event) {
  // The working folder is rarely where undistorted frames belong; beside the frames is.
  uic::MetaCTracker* tracker = uic::Controller::Instance()->GetCTracker();
  ImageCache* cache = tracker != nullptr ? tracker->GetImageCache() : nullptr;
  const PackedStringListPtr files = cache != nullptr ? cache->GetFileList() : nullptr;
  if (!m_directory_chosen && !m_worker && files && files->Count() > 0) {
    // Happens each time the dialog is shown until the user picks a folder, so it follows a newly
    // loaded sequence. While an export runs the text is left alone.
    m_directory_le->setText(QFileInfo(QFile::decodeName(files->GetEntryName(0))).absolutePath());
    m_directory_le->setCursorPosition(0);
  }
  QDialog::showEvent(event);
}

void qExportUndistImages::closeEvent(QCloseEvent* event) {
  // Joining blocks the interface thread until the worker returns, and the message is shown before
  // the base class handles the close.
  if (m_worker) finishExport(0, true);
  QDialog::closeEvent(event);
}
