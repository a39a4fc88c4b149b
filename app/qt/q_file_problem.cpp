/*
 * Turns the lower layers' error numbers and English reasons into sentences in the user's language.
 * Reasons are recognized by their exact wording or prefix, taken apart into fixed text and
 * variable parts, and rebuilt from a translated pattern; a reason can hold another one, so
 * qFileReasonText calls itself on the inner part. Write problems arrive already split into a
 * sentence and its arguments, and only need translating and filling in. The wording matched here
 * must therefore change together with the code that produces it, or the text falls through to a
 * more general answer.
 */
#include "app/qt/q_file_problem.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/qt/q_translated_text.h"
#include "app/write_problem.h"
#include "platform/regular_file.h"

namespace {

// Never instantiated: it only supplies a static tr() with its own catalogue context. Sentences
// filed under "qKalvexMainWindow" are looked up there instead, because a translation is found by
// context and text together.
class qFileProblem {
  Q_DECLARE_TR_FUNCTIONS(qFileProblem)
};

// The system's part of a reason ("cannot be opened: " and its text) in the user's language.
QString SystemPart(const std::string& system_text) {
  const int error = ErrorOfSystemText(system_text);
  return error != 0 ? qSystemErrorText(error) : QString::fromLocal8Bit(system_text.c_str());
}

// A text shorter than the prefix compares unequal, so it gives false without a length check.
bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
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
  if (const char* sentence = SystemErrorSentence(error)) return qFileProblem::tr(sentence);
  return QString::fromLocal8Bit(std::strerror(error));
}

QString qFileReasonText(const std::string& why) {
  for (const char* prefix : {"cannot be opened: ", "cannot be read: "}) {
    if (!StartsWith(why, prefix)) continue;
    const QString system = SystemPart(why.substr(std::strlen(prefix)));
    // The two sentences live in different catalogue contexts, so one shared lookup would not find
    // both.
    return std::strcmp(prefix, "cannot be opened: ") == 0
               ? QCoreApplication::translate("qKalvexMainWindow", "cannot be opened: %1")
                     .arg(system)
               : qFileProblem::tr("cannot be read: %1").arg(system);
  }
  const std::string list_file = "the list file ";
  if (StartsWith(why, list_file)) {
    // The rest is a reason of its own: "the list file cannot be opened: ..." is translated from
    // "cannot be opened: ..." on and then put into %1.
    return qFileProblem::tr("the list file %1").arg(qFileReasonText(why.substr(list_file.size())));
  }
  // The image cache's sentence on a sequence of which no frame opens, naming one of them.
  static const QRegularExpression kNoneOpens(
      QStringLiteral("^none of the (\\d+) frames can be opened as a picture \\(\"(.*)\" (.*)\\)$"));
  // For 'none of the 2 frames can be opened as a picture ("f7.png" is an empty file (0 bytes))'
  // the captures are 2, f7.png and "is an empty file (0 bytes)". The last is translated by a
  // further call.
  const QRegularExpressionMatch none = kNoneOpens.match(QString::fromStdString(why));
  if (none.hasMatch()) {
    return qFileProblem::tr("none of the %1 frames can be opened as a picture (\"%2\" %3)")
        .arg(none.captured(1), none.captured(2), qFileReasonText(none.captured(3).toStdString()));
  }
  static const QRegularExpression kSeveralFrames(QStringLiteral(
      "^\"(.*)\" holds (\\d+) frames, but it is one entry of a list of (\\d+); .*$"));
  // The part after the semicolon is matched but not captured, since the translated sentence brings
  // its own advice. The file name fills both places of %1.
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
  return qWriteProblemText(FindWriteProblem(QFile::encodeName(path).toStdString(), writer_error));
}

QString qWriteProblem(const QString& path, int writer_error,
                      const platform::InPlaceRefusal& refusal) {
  return qWriteProblemText(
      FindWriteProblem(QFile::encodeName(path).toStdString(), writer_error, refusal));
}

// Arguments fill the placeholders in order, and the system's reason, if there is one, comes last.
// With a folder and an error, %1 is the folder and %2 the reason; with error 0 the sentence must
// have no place for a reason.
QString qWriteProblemText(const WriteProblem& problem) {
  QStringList arguments;
  for (const std::string& argument : problem.arguments) {
    arguments << QDir::toNativeSeparators(QFile::decodeName(QByteArray::fromStdString(argument)));
  }
  if (problem.error != 0) arguments << qSystemErrorText(problem.error);
  const QString sentence = qFileProblem::tr(problem.sentence);
  // All arguments go into a single arg() call. Chained calls would search text already inserted,
  // so a path containing "%2" would be altered by the next one.
  switch (arguments.size()) {
    case 0:
      return sentence;
    case 1:
      return sentence.arg(arguments[0]);
    case 2:
      return sentence.arg(arguments[0], arguments[1]);
    case 3:
      return sentence.arg(arguments[0], arguments[1], arguments[2]);
    default:
      return sentence.arg(arguments[0], arguments[1], arguments[2], arguments[3]);
  }
}

QString qProjectOpenProblem(const QString& path, const std::string& error, long line) {
  if (error == "open: could not open file") {
    // The reader keeps no more than that; the system says why when asked again.
    std::string why;
    // Opened only to learn the reason, so a descriptor that does come back is closed at once. If
    // the file opens this time, why stays empty and the general sentence is used.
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
  // Catches the remaining header errors, so it must come after the two exact messages with the
  // same prefix above.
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
  // Reached by reader errors that match nothing above; a line of 0 or less means there is no
  // position to name.
  return line > 0
             ? qFileProblem::tr("is damaged at line %1 and cannot be read as a project").arg(line)
             : qFileProblem::tr("cannot be read as a project");
}
