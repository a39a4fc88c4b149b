#include "app/qt/q_file_problem.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTranslator>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "app/batch_frame_check.h"
#include "image/image_cache.h"
#include "image/image_list.h"
#include "image/packed_string_list.h"
#include "platform/regular_file.h"
#include "platform/replace_file.h"
#include "testing/temp_dir.h"

namespace {

// The reason the lower layers give for a file, as they give it.
struct ReasonCase {
  const char* what;
  std::function<std::string(const kxtest::TempDir&)> reason;
  const char* english;  // a part of the reason
  const char* german;   // a part of its German
};

std::string CacheProblem(const std::string& first_entry, int entries) {
  auto list = SharedPtr<PackedStringList>::Make();
  for (int k = 0; k < entries; ++k) list->Append(first_entry.c_str(), k);
  ImageCache cache;
  cache.SetImageList(list, -1, -1);
  return cache.ListProblem();
}

// Every reason a frame or sequence file is refused with reaches the German user in German,
// file names and numbers in place; without a catalogue it stays as the lower layer said.
TEST(FileProblemTest, TheLowerLayersReasonsAreSaidInTheUsersLanguage) {
  const ReasonCase cases[] = {
      {"missing file",
       [](const kxtest::TempDir& d) { return WhyNotOpened(d.File("gone.png").c_str()); },
       "cannot be opened: No such file or directory",
       "kann nicht geöffnet werden: Datei oder Verzeichnis nicht gefunden"},
      {"empty file",
       [](const kxtest::TempDir& d) {
         kxtest::WriteFile(d.File("empty.png"), "");
         return WhyNotOpened(d.File("empty.png").c_str());
       },
       "is an empty file (0 bytes)", "ist eine leere Datei (0 Byte)"},
      {"folder", [](const kxtest::TempDir& d) { return WhyNotOpened(d.path().c_str()); },
       "is a folder, not a picture", "ist ein Ordner, kein Bild"},
      {"pipe",
       [](const kxtest::TempDir& d) {
         ::mkfifo(d.File("pipe.png").c_str(), 0600);
         return WhyNotOpened(d.File("pipe.png").c_str());
       },
       "is not a regular file (a device, pipe or socket)",
       "ist keine gewöhnliche Datei (ein Gerät, eine Pipe oder ein Socket)"},
      {"frame cut short",
       [](const kxtest::TempDir& d) {
         kxtest::WriteFile(d.File("cut.pgm"), "P5\n64 48\n255\n" + std::string(1000, 'x'));
         auto list = SharedPtr<PackedStringList>::Make();
         list->Append(d.File("cut.pgm").c_str(), 0);
         const SequenceFrameCheck check = CheckSequenceFrames(*list);
         return check.unreadable.empty() ? std::string() : check.unreadable[0].what;
       },
       "ends at row 15 of 48", "endet bei Zeile 15 von 48"},
      {"text file as a list",
       [](const kxtest::TempDir& d) {
         kxtest::WriteFile(d.File("readme.txt"), "hello\n");
         return CacheProblem(d.File("readme.txt"), 1);
       },
       "no entry of the list file can be opened as a picture",
       "kein Eintrag der Listendatei lässt sich als Bild öffnen"},
      {"list of comments",
       [](const kxtest::TempDir& d) {
         kxtest::WriteFile(d.File("notes.txt"), "# nothing\n\n");
         return CacheProblem(d.File("notes.txt"), 1);
       },
       "the list file names no frame (only comments and blank lines)",
       "die Listendatei nennt kein Bild (nur Kommentare und Leerzeilen)"},
      {"sequence of empty frames",
       [](const kxtest::TempDir& d) {
         kxtest::WriteFile(d.File("f7.png"), "");
         return CacheProblem(d.File("f7.png"), 2);
       },
       "none of the 2 frames can be opened as a picture (", "keines der 2 Bilder lässt sich als "},
      {"folder opened as a file",
       [](const kxtest::TempDir& d) {
         std::string why;
         platform::OpenRegularFile(d.path().c_str(), &why);
         return why;
       },
       "is a folder", "ist ein Ordner"},
  };
  QTranslator german;
  ASSERT_TRUE(german.load(QStringLiteral(KALVEX_GERMAN_CATALOG)));
  for (const ReasonCase& c : cases) {
    SCOPED_TRACE(c.what);
    const kxtest::TempDir dir;
    const std::string reason = c.reason(dir);
    ASSERT_NE(reason.find(c.english), std::string::npos) << reason;
    EXPECT_EQ(qFileReasonText(reason).toStdString(), reason);
    QCoreApplication::installTranslator(&german);
    const std::string said = qFileReasonText(reason).toStdString();
    QCoreApplication::removeTranslator(&german);
    EXPECT_NE(said.find(c.german), std::string::npos) << said;
    EXPECT_EQ(said.find(c.english), std::string::npos) << said;
  }
  // The file named inside a reason stays as it is.
  const kxtest::TempDir dir;
  kxtest::WriteFile(dir.File("take 12.png"), "");
  QCoreApplication::installTranslator(&german);
  const QString said = qFileReasonText(CacheProblem(dir.File("take 12.png"), 3));
  QCoreApplication::removeTranslator(&german);
  EXPECT_TRUE(said.contains(
      QString::fromStdString("(„" + dir.File("take 12.png") + "“ ist eine leere Datei (0 Byte))")))
      << said.toStdString();
}

// The system's words for the errors of file actions are German with the catalogue; an
// error the catalogue does not hold keeps the system's text rather than a gap.
TEST(FileProblemTest, SystemErrorsAreTranslatedOrKeptAsTheSystemSaysThem) {
  EXPECT_EQ(qSystemErrorText(ENOENT), QStringLiteral("No such file or directory"));
  QTranslator german;
  ASSERT_TRUE(german.load(QStringLiteral(KALVEX_GERMAN_CATALOG)));
  QCoreApplication::installTranslator(&german);
  EXPECT_EQ(qSystemErrorText(EACCES), QStringLiteral("Keine Berechtigung"));
  EXPECT_TRUE(qSystemErrorText(EPERM).startsWith(QStringLiteral("Vorgang nicht zulässig")));
  EXPECT_EQ(qSystemErrorText(EHOSTDOWN), QString::fromLocal8Bit(std::strerror(EHOSTDOWN)));
  QCoreApplication::removeTranslator(&german);
}

// A write problem is told once, below the window: the batch prints the very sentence the
// window shows in English, and the window shows it in German with the catalogue, the paths
// as they are and the system's reason translated too.
TEST(FileProblemTest, WriteProblemsAreTheBatchSentencesInTheUsersLanguage) {
  const kxtest::TempDir dir;
  ASSERT_EQ(::symlink("gone/cams.txt", dir.File("dangling.txt").c_str()), 0);
  ASSERT_EQ(::symlink("loop.txt", dir.File("loop.txt").c_str()), 0);
  const struct {
    std::string path;
    int writer_error;
    std::string english;
    std::string german;
  } cases[] = {
      {dir.File("missing/cams.txt"), 0,
       "No file can be made in the folder \"" + dir.File("missing") +
           "\": No such file or directory.",
       "Im Ordner „" + dir.File("missing") + "“ kann keine Datei angelegt werden: "},
      {dir.File("dangling.txt"), 0,
       "\"" + dir.File("dangling.txt") + "\" is a link into the folder \"" + dir.File("gone") +
           "\", where no file can be made: No such file or directory.",
       "„" + dir.File("dangling.txt") + "“ ist ein Link in den Ordner „" + dir.File("gone")},
      {dir.File("loop.txt"), 0,
       "The file cannot be written: Too many levels of symbolic links (the links lead round "
       "in a circle).",
       "Die Datei kann nicht geschrieben werden: "},
      {"/dev/full", ENOSPC, "Writing the file failed: No space left on device.",
       "Das Schreiben der Datei ist fehlgeschlagen: "},
      {"/dev/full", 0, "Writing the file failed.", "Das Schreiben der Datei ist fehlgeschlagen."},
  };
  QTranslator german;
  ASSERT_TRUE(german.load(QStringLiteral(KALVEX_GERMAN_CATALOG)));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.english);
    EXPECT_EQ(WriteProblemText(FindWriteProblem(c.path, c.writer_error)), c.english);
    EXPECT_EQ(qWriteProblem(QString::fromStdString(c.path), c.writer_error).toStdString(),
              c.english);
    QCoreApplication::installTranslator(&german);
    const std::string said =
        qWriteProblem(QString::fromStdString(c.path), c.writer_error).toStdString();
    QCoreApplication::removeTranslator(&german);
    EXPECT_EQ(said.rfind(c.german, 0), 0u) << said;
    EXPECT_EQ(said.find("No such file"), std::string::npos) << said;
    EXPECT_EQ(said.find("No space left"), std::string::npos) << said;
  }
}

// The fault a row below injects before the target of an in-place write is changed.
platform::InPlaceStep refused_step;
int refused_error = 0;
int InjectRefusal(platform::InPlaceStep step) {
  return step == refused_step ? refused_error : 0;
}

// An in-place write given up before it changed its target (the earlier file could not be
// read or kept in memory, no room reserved) is not said as a failed write: each has its
// sentence, in both languages, also when the export named the file through a link; a
// later failure of another file is the writer's again.
TEST(FileProblemTest, AnInPlaceWriteGivenUpIsSaidAsWhatStoppedIt) {
  const kxtest::TempDir dir;
  const std::string target = dir.File("cams.ma");
  kxtest::WriteFile(target, std::string(3000000, 'e'));
  ASSERT_EQ(::link(target.c_str(), dir.File("other.ma").c_str()), 0);
  ASSERT_EQ(::symlink("cams.ma", dir.File("link.ma").c_str()), 0);
  const struct {
    const char* what;
    std::string path;
    long long free_memory;
    platform::InPlaceStep step;
    int error;
    std::string english;
    std::string german;
  } cases[] = {
      {"too little memory", target, 2 << 20, platform::InPlaceStep::kTail, 0,
       "The earlier file is kept in memory while it is overwritten, and its 3 MB are more "
       "than the 1 MB that can be spared now (2 MB are free, of which 1 MB are left to the "
       "rest of the program), so it is left as it was.",
       "Die frühere Datei wird während des Überschreibens im Speicher gehalten, und ihre 3 MB "
       "sind mehr"},
      {"too little memory, through a link", dir.File("link.ma"), 2 << 20,
       platform::InPlaceStep::kTail, 0,
       "The earlier file is kept in memory while it is overwritten, and its 3 MB are more "
       "than the 1 MB that can be spared now (2 MB are free, of which 1 MB are left to the "
       "rest of the program), so it is left as it was.",
       "Die frühere Datei wird während des Überschreibens im Speicher gehalten"},
      {"unreadable", target, -1, platform::InPlaceStep::kKeepAside, EIO,
       "The earlier file could not be read, to be kept aside while it is overwritten, so it "
       "is left as it was: Input/output error.",
       "Die frühere Datei ließ sich nicht lesen"},
      {"no room", target, -1, platform::InPlaceStep::kReserve, ENOSPC,
       "No room could be reserved for the new file, so the earlier file is left as it was: "
       "No space left on device.",
       "Für die neue Datei ließ sich kein Platz reservieren; die frühere Datei bleibt daher, "
       "wie sie war: "},
  };
  QTranslator german;
  ASSERT_TRUE(german.load(QStringLiteral(KALVEX_GERMAN_CATALOG)));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    platform::SetFreeMemoryForTest(c.free_memory);
    refused_step = c.step;
    refused_error = c.error;
    platform::SetInPlaceFaultForTest(InjectRefusal);
    platform::PendingFile file;
    ASSERT_TRUE(file.Create(c.path) && file.in_place());
    kxtest::WriteFile(file.path(), "the new export\n");
    const bool committed = file.Commit();
    const int error = errno;
    platform::SetInPlaceFaultForTest(nullptr);
    platform::SetFreeMemoryForTest(-1);
    ASSERT_FALSE(committed);
    EXPECT_EQ(WriteProblemText(FindWriteProblem(c.path, error)), c.english);
    // The same where the caller holds the refusal itself.
    EXPECT_EQ(WriteProblemText(FindWriteProblem(c.path, error, file.refusal())), c.english);
    EXPECT_EQ(qWriteProblem(QString::fromStdString(c.path), error).toStdString(), c.english);
    QCoreApplication::installTranslator(&german);
    const std::string said = qWriteProblem(QString::fromStdString(c.path), error).toStdString();
    QCoreApplication::removeTranslator(&german);
    EXPECT_EQ(said.rfind(c.german, 0), 0u) << said;
    EXPECT_EQ(said.find("No space left"), std::string::npos) << said;
    EXPECT_EQ(WriteProblemText(FindWriteProblem("/dev/full", ENOSPC)),
              "Writing the file failed: No space left on device.");
  }
  EXPECT_EQ(kxtest::ReadText(dir.File("other.ma")), std::string(3000000, 'e'));
}

}  // namespace
