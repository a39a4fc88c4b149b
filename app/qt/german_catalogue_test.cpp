// The German catalogue (resource/kalvex_de.ts) against the window's sources.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QXmlStreamReader>
#include <map>
#include <string>
#include <tuple>

#include "testing/temp_dir.h"

namespace {

// context, source, disambiguating comment -> the entry has a finished translation.
using Catalogue = std::map<std::tuple<QString, QString, QString>, bool>;

Catalogue ReadCatalogue(const QString& path) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  Catalogue entries;
  QXmlStreamReader xml(&file);
  QString context, source, comment;
  bool finished = false;
  while (!xml.atEnd()) {
    xml.readNext();
    if (xml.isStartElement()) {
      const auto name = xml.name();
      if (name == QLatin1String("name")) {
        context = xml.readElementText();
      } else if (name == QLatin1String("message")) {
        source.clear();
        comment.clear();
      } else if (name == QLatin1String("source")) {
        source = xml.readElementText();
      } else if (name == QLatin1String("comment")) {
        comment = xml.readElementText();
      } else if (name == QLatin1String("translation")) {
        const QString type = xml.attributes().value(QLatin1String("type")).toString();
        const QString text = xml.readElementText(QXmlStreamReader::IncludeChildElements);
        finished = type.isEmpty() && !text.isEmpty();
        entries[{context, source, comment}] = finished;
      }
    }
  }
  EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  return entries;
}

// Every text the window's sources and forms pass through the translator, as lupdate
// extracts it, has a finished German translation: one added without it would show English
// to a German user. (Texts the lower layers compose are checked where they are translated.)
TEST(GermanCatalogueTest, EveryTextTheWindowTranslatesHasAGermanTranslation) {
  const QString source_dir = QStringLiteral(KALVEX_SOURCE_DIR);
  // The write problems and the solve's verdict are worded below the window (the batch says
  // them too) and translated here.
  QStringList sources{source_dir + QStringLiteral("/app/main.cpp"),
                      source_dir + QStringLiteral("/app/write_problem.cpp"),
                      source_dir + QStringLiteral("/interaction/solve_verdict_words.cpp")};
  for (QDirIterator it(source_dir + QStringLiteral("/app/qt"),
                       {QStringLiteral("*.cpp"), QStringLiteral("*.h"), QStringLiteral("*.ui")},
                       QDir::Files);
       it.hasNext();) {
    const QString file = it.next();
    if (!file.endsWith(QStringLiteral("_test.cpp"))) sources << file;
  }
  const kxtest::TempDir dir;
  const QString extracted = QString::fromStdString(dir.File("extracted.ts"));
  QProcess lupdate;
  lupdate.start(
      QStringLiteral(KALVEX_LUPDATE),
      QStringList{QStringLiteral("-silent"), QStringLiteral("-locations"), QStringLiteral("none")} +
          sources + QStringList{QStringLiteral("-ts"), extracted});
  ASSERT_TRUE(lupdate.waitForFinished(120000));
  ASSERT_EQ(lupdate.exitCode(), 0) << lupdate.readAllStandardError().toStdString();

  const Catalogue wanted = ReadCatalogue(extracted);
  const Catalogue german =
      ReadCatalogue(source_dir + QStringLiteral("/app/qt/resource/kalvex_de.ts"));
  ASSERT_GT(wanted.size(), 300u);
  for (const auto& [key, unused] : wanted) {
    const auto& [context, source, comment] = key;
    const auto found = german.find(key);
    EXPECT_TRUE(found != german.end() && found->second)
        << (found == german.end() ? "missing: " : "unfinished: ") << context.toStdString() << " \""
        << source.toStdString() << "\"";
  }
}

}  // namespace
