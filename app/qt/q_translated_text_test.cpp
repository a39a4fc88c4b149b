/*
 * Runs one table of sentences through qTranslatedText twice, first without a translator and then
 * with the German catalogue installed. The first pass expects the English back unchanged, the
 * second the German text with the same figures in place. The sentences are composed ones with
 * their numbers filled in, so the test covers both the making of the key and the refilling. A row
 * passes only if the catalogue holds exactly the key that the function derives from it, except for
 * the last row, which is meant to be missing.
 */
#include "app/qt/q_translated_text.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTranslator>

#include "interaction/solve_verdict_words.h"

namespace {

// The numbers of a composed text go through the catalogue as arguments and come back in
// place; a text the catalogue lacks, or no catalogue, leaves the English as it was.
TEST(TranslatedTextTest, NumbersCarryOverIntoTheTranslation) {
  // One sentence with its expected translation. Rows that name no context use the main window's;
  // the verdict rows override it, since a lookup under the wrong context would find nothing and
  // return the English.
  struct Case {
    std::string english;
    QString german;
    // The verdict's sentences have a context of their own.
    const char* context = "qKalvexMainWindow";
  };
  // "frames 0-12, 15 are ..." is looked up as "frames %1 are ...", with the whole list as one
  // argument, while "row 74 of 360" needs %1 and %2. A decimal takes two markers: "0.4 px" becomes
  // "%1.%2 px", and the German entry writes the comma between them. The last row expects its own
  // English text in both passes.
  const Case cases[] = {
      {"frames 0-12, 15 are not part of the solved camera path",
       QStringLiteral("Bilder 0-12, 15 gehören nicht zum berechneten Kamerapfad")},
      {"frame 7 is not part of the solved camera path",
       QStringLiteral("Bild 7 gehört nicht zum berechneten Kamerapfad")},
      {"the result is split: 12 of those frames belong to an earlier reconstruction that is "
       "not aligned with the solved path; the exports hold their cameras as they were, and "
       "the initial placeholder camera for the other 1",
       QStringLiteral("das Ergebnis ist geteilt: 12 dieser Bilder gehören zu einer früheren "
                      "Rekonstruktion, die nicht am berechneten Pfad ausgerichtet ist; die "
                      "Exporte enthalten ihre Kameras unverändert und für die übrigen 1 die "
                      "anfängliche Platzhalter-Kamera")},
      {"frames 25-39 are rotation-only: no two of them had enough parallax for a free-motion "
       "solve, so the exports hold the pure-rotation (tripod) solve for them: their cameras "
       "stay at one position and only turn and zoom",
       QStringLiteral("Bilder 25-39 sind eine reine Rotation: keine zwei von ihnen hatten genug "
                      "Parallaxe für eine Lösung mit freier Bewegung, daher enthalten die "
                      "Exporte für diese Bilder die Lösung für reine Rotation (Stativ): ihre "
                      "Kameras bleiben an einer Position und drehen und zoomen nur"),
       uic::kVerdictWordsContext},
      // A figure with a decimal point gets the decimal comma.
      {"the camera hardly moved (its tracks move 0.4 px over the shot, less than the 1.0 px a "
       "solve of its kind needs to tell the focal length and the path from the frames): the "
       "frames determine neither the focal length nor the camera's path, and the RMSE says "
       "nothing of them: the exports hold a guess",
       QStringLiteral("die Kamera hat sich kaum bewegt (ihre Spuren bewegen sich über die "
                      "Aufnahme um 0,4 Pixel, weniger als die 1,0 Pixel, die eine Lösung ihrer "
                      "Art braucht, um die Brennweite und den Pfad aus den Bildern zu "
                      "bestimmen): die Bilder bestimmen weder die Brennweite noch den "
                      "Kamerapfad, und der RMSE sagt nichts über sie aus: die Exporte enthalten "
                      "eine Schätzung"),
       uic::kVerdictWordsContext},
      {"the camera hardly moved (its tracks move 5.2 px over the shot, less than the 6.0 px a "
       "solve of its kind needs to tell the path from the frames): the frames do not determine "
       "the camera's path; the focal length is the one given",
       QStringLiteral("die Kamera hat sich kaum bewegt (ihre Spuren bewegen sich über die "
                      "Aufnahme um 5,2 Pixel, weniger als die 6,0 Pixel, die eine Lösung ihrer "
                      "Art braucht, um den Pfad aus den Bildern zu bestimmen): die Bilder "
                      "bestimmen den Kamerapfad nicht; die Brennweite ist die vorgegebene"),
       uic::kVerdictWordsContext},
      // A doubt's figure and its limit, each with its decimal comma.
      {"the exports hold a camera path, but the solve cannot vouch for it: the tracks fix the "
       "focal length only to 1.8 %, more than the 1.5 % the solve vouches for, so another focal "
       "length with another path fits them nearly as well",
       QStringLiteral("die Exporte enthalten einen Kamerapfad, aber die Lösung kann nicht für "
                      "ihn einstehen: die Spuren legen die Brennweite nur auf 1,8 % genau fest, "
                      "mehr als die 1,5 %, für die die Lösung einsteht, daher passt eine andere "
                      "Brennweite mit einem anderen Pfad fast ebenso gut zu ihnen"),
       uic::kVerdictWordsContext},
      {"ends at row 74 of 360", QStringLiteral("endet bei Zeile 74 von 360")},
      {"is an empty file (0 bytes)", QStringLiteral("ist eine leere Datei (0 Byte)")},
      {"words no catalogue holds, 3-4", QStringLiteral("words no catalogue holds, 3-4")},
  };
  // Must run before the translator is installed: without a catalogue the lookup gives the key
  // back, and the function then returns the original text, not the key with its markers.
  for (const Case& c : cases) {
    EXPECT_EQ(qTranslatedText(c.context, c.english), QString::fromStdString(c.english));
  }
  QTranslator german;
  // An assertion that ends the test, because without the catalogue the rows below would fail for a
  // reason that has nothing to do with their sentences.
  ASSERT_TRUE(german.load(QStringLiteral(KALVEX_GERMAN_CATALOG)));
  QCoreApplication::installTranslator(&german);
  for (const Case& c : cases) {
    // The English sentence is printed on failure to tell which row broke.
    EXPECT_EQ(qTranslatedText(c.context, c.english), c.german) << c.english;
  }
  // The application keeps just a pointer to the translator, which is local to this test. Taking it
  // out also gives later tests in the same process the English texts again.
  QCoreApplication::removeTranslator(&german);
}

}  // namespace
