#include "app/qt/q_file_problem.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/qt/q_translated_text.h"
#include "platform/regular_file.h"
#include "platform/replace_file.h"

namespace {

class qFileProblem {
  Q_DECLARE_TR_FUNCTIONS(qFileProblem)
};

// The errors a file action meets, in the system's words; the catalogue holds them in the
// user's language. Where the system's words leave the user guessing, a few follow in
// brackets.
struct SystemError {
  int error;
  const char* text;
};
constexpr SystemError kSystemErrors[] = {
    {ENOENT, QT_TRANSLATE_NOOP("qFileProblem", "No such file or directory")},
    {EACCES, QT_TRANSLATE_NOOP("qFileProblem", "Permission denied")},
    {EPERM, QT_TRANSLATE_NOOP("qFileProblem",
                              "Operation not permitted (the file or folder may be locked "
                              "against changes)")},
    {ELOOP, QT_TRANSLATE_NOOP("qFileProblem",
                              "Too many levels of symbolic links (the links lead round in a "
                              "circle)")},
    {ENOSPC, QT_TRANSLATE_NOOP("qFileProblem", "No space left on device")},
    {EDQUOT, QT_TRANSLATE_NOOP("qFileProblem", "Disk quota exceeded")},
    {EROFS, QT_TRANSLATE_NOOP("qFileProblem", "Read-only file system")},
    {EISDIR, QT_TRANSLATE_NOOP("qFileProblem", "Is a directory")},
    {ENOTDIR, QT_TRANSLATE_NOOP("qFileProblem", "Not a directory")},
    {ENAMETOOLONG, QT_TRANSLATE_NOOP("qFileProblem", "File name too long")},
    {EFBIG, QT_TRANSLATE_NOOP("qFileProblem", "File too large")},
    {EIO, QT_TRANSLATE_NOOP("qFileProblem", "Input/output error")},
    {EEXIST, QT_TRANSLATE_NOOP("qFileProblem", "File exists")},
    {EBUSY, QT_TRANSLATE_NOOP("qFileProblem", "Device or resource busy")},
    {EMFILE, QT_TRANSLATE_NOOP("qFileProblem", "Too many open files")},
    {ENFILE, QT_TRANSLATE_NOOP("qFileProblem", "Too many open files in system")},
    {ENXIO, QT_TRANSLATE_NOOP("qFileProblem", "No such device or address")},
    {ENODEV, QT_TRANSLATE_NOOP("qFileProblem", "No such device")},
    {EINVAL, QT_TRANSLATE_NOOP("qFileProblem", "Invalid argument")},
    {ENOMEM, QT_TRANSLATE_NOOP("qFileProblem", "Cannot allocate memory")},
    {ETXTBSY, QT_TRANSLATE_NOOP("qFileProblem", "Text file busy")},
    {EXDEV, QT_TRANSLATE_NOOP("qFileProblem", "Invalid cross-device link")},
};

// The error whose system text is text; 0 when none of the table's is.
int ErrorOfSystemText(const std::string& text) {
  for (const SystemError& known : kSystemErrors) {
    if (text == std::strerror(known.error)) return known.error;
  }
  return 0;
}

// The system's part of a reason ("cannot be opened: " and its text) in the user's language.
QString SystemPart(const std::string& system_text) {
  const int error = ErrorOfSystemText(system_text);
  return error != 0 ? qSystemErrorText(error) : QString::fromLocal8Bit(system_text.c_str());
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// The absolute, cleaned form of a path, for telling whether two names are one folder.
QString Absolute(const QString& path) {
  return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// Whether the file ends on line `line` (the project reader counts lines from 1).
bool EndsAtLine(const QString& path, long line) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  long newlines = 0;
  char buffer[1 << 16];
  for (qint64 n; (n = file.read(buffer, sizeof buffer)) > 0;) {
    newlines += std::count(buffer, buffer + n, '\n');
  }
  return line >= newlines + 1;
}

}  // namespace

QString qSystemErrorText(int error) {
  for (const SystemError& known : kSystemErrors) {
    if (known.error == error) return qFileProblem::tr(known.text);
  }
  return QString::fromLocal8Bit(std::strerror(error));
}

QString qFileReasonText(const std::string& why) {
  for (const char* prefix : {"cannot be opened: ", "cannot be read: "}) {
    if (!StartsWith(why, prefix)) continue;
    const QString system = SystemPart(why.substr(std::strlen(prefix)));
    return std::strcmp(prefix, "cannot be opened: ") == 0
               ? QCoreApplication::translate("qKalvexMainWindow", "cannot be opened: %1")
                     .arg(system)
               : qFileProblem::tr("cannot be read: %1").arg(system);
  }
  const std::string list_file = "the list file ";
  if (StartsWith(why, list_file)) {
    return qFileProblem::tr("the list file %1").arg(qFileReasonText(why.substr(list_file.size())));
  }
  // The image cache's sentence on a sequence of which no frame opens, naming one of them.
  static const QRegularExpression kNoneOpens(
      QStringLiteral("^none of the (\\d+) frames can be opened as a picture \\(\"(.*)\" (.*)\\)$"));
  const QRegularExpressionMatch none = kNoneOpens.match(QString::fromStdString(why));
  if (none.hasMatch()) {
    return qFileProblem::tr("none of the %1 frames can be opened as a picture (\"%2\" %3)")
        .arg(none.captured(1), none.captured(2), qFileReasonText(none.captured(3).toStdString()));
  }
  static const QRegularExpression kSeveralFrames(QStringLiteral(
      "^\"(.*)\" holds (\\d+) frames, but it is one entry of a list of (\\d+); .*$"));
  const QRegularExpressionMatch several = kSeveralFrames.match(QString::fromStdString(why));
  if (several.hasMatch()) {
    return qFileProblem::tr(
               "\"%1\" holds %2 frames, but it is one entry of a list of %3; a list names one "
               "picture per entry (\"%1:000000\" names one frame of it), or one file of frames "
               "alone")
        .arg(several.captured(1), several.captured(2), several.captured(3));
  }
  return qTranslatedText("qKalvexMainWindow", why);
}

QString qWriteProblem(const QString& path, int writer_error) {
  // Proven again, the way the writers write: the failure names the place that refused.
  platform::PendingFile probe;
  if (probe.Create(QFile::encodeName(path).toStdString())) {
    probe.Discard();
    return writer_error != 0 ? qFileProblem::tr("Writing the file failed: %1.")
                                   .arg(qSystemErrorText(writer_error))
                             : qFileProblem::tr("Writing the file failed.");
  }
  const int error = errno;
  const QString where = QFile::decodeName(QByteArray::fromStdString(probe.failed_path()));
  const QString reason = qSystemErrorText(error);
  if (probe.failed_folder()) {
    if (Absolute(where) == Absolute(QFileInfo(path).absolutePath())) {
      return qFileProblem::tr("No file can be made in the folder \"%1\": %2.")
          .arg(QDir::toNativeSeparators(where), reason);
    }
    return qFileProblem::tr(
               "\"%1\" is a link into the folder \"%2\", where no file can be made: %3.")
        .arg(QDir::toNativeSeparators(path), QDir::toNativeSeparators(where), reason);
  }
  if (!where.isEmpty() && Absolute(where) != Absolute(path)) {
    return qFileProblem::tr("\"%1\" is a link to \"%2\", which cannot be written: %3.")
        .arg(QDir::toNativeSeparators(path), QDir::toNativeSeparators(where), reason);
  }
  return qFileProblem::tr("The file cannot be written: %1.").arg(reason);
}

QString qProjectOpenProblem(const QString& path, const std::string& error, long line) {
  if (error == "open: could not open file") {
    // The reader keeps no more than that; the system says why when asked again.
    std::string why;
    const int fd = platform::OpenRegularFile(QFile::encodeName(path).constData(), &why);
    if (fd >= 0) ::close(fd);
    return why.empty() ? qFileProblem::tr("cannot be opened") : qFileReasonText(why);
  }
  if (error == "open: is a folder, not a file") {
    return qFileProblem::tr("is a folder, not a project file");
  }
  if (error == "open: not a regular file (a device, pipe or socket)") {
    return QCoreApplication::translate("qKalvexMainWindow",
                                       "is not a regular file (a device, pipe or socket)");
  }
  if (StartsWith(error, "open: larger than")) {
    return qFileProblem::tr("is larger than 4 GB, and no project file is that large");
  }
  if (error == "DataBaseIn::Open: wrong magic number") {
    return qFileProblem::tr("is not a Kalvex project: a project file begins with \"KLXP\"");
  }
  if (error == "DataBaseIn::Open: wrong version") {
    return qFileProblem::tr("is a project of a version this program does not read");
  }
  if (StartsWith(error, "DataBaseIn::Open: ")) {
    return qFileProblem::tr("has a damaged project header");
  }
  // The reader stopped at the file's end (a number or a word cut off there reads as one
  // the format does not hold): the file was cut short.
  if (error == "unexpected end of file" || (line > 0 && EndsAtLine(path, line))) {
    return qFileProblem::tr(
               "ends at line %1, before the project is complete: the file was cut "
               "short")
        .arg(line);
  }
  if (error == "unable to load image(s)") {
    return qFileProblem::tr("names frames that cannot be loaded");
  }
  return line > 0
             ? qFileProblem::tr("is damaged at line %1 and cannot be read as a project").arg(line)
             : qFileProblem::tr("cannot be read as a project");
}
