/*
 * Turns a composed sentence into a catalogue key with numbered markers and refills the translation
 * with its figures; the interface's locale name comes from the same catalogue.
 */
#include "app/qt/q_translated_text.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QStringList>

QString qTranslatedText(const char* context, const std::string& english) {
  // A list such as "0-12, 15" is one match, but "0.4" is two, so a translation can put a comma
  // between %1 and %2.
  static const QRegularExpression kNumbers(QStringLiteral("\\d+(?:-\\d+)?(?:, \\d+(?:-\\d+)?)*"));
  const QString text = QString::fromStdString(english);
  QString pattern;
  QStringList numbers;
  qsizetype at = 0;
  for (QRegularExpressionMatchIterator it = kNumbers.globalMatch(text); it.hasNext();) {
    const QRegularExpressionMatch match = it.next();
    pattern += text.mid(at, match.capturedStart() - at);
    numbers << match.captured();
    pattern += QLatin1Char('%') + QString::number(numbers.size());
    at = match.capturedEnd();
  }
  pattern += text.mid(at);
  const QByteArray key = pattern.toUtf8();
  QString translated = QCoreApplication::translate(context, key.constData());
  if (translated == pattern) return text;
  // Each arg() fills the lowest marker left, which keeps the order.
  for (const QString& number : numbers) translated = translated.arg(number);
  return translated;
}

QLocale qInterfaceLocale() {
  QLocale locale(QCoreApplication::translate(
      "qInterfaceLocale", "en_US", "the locale whose decimal sign the interface's numbers use"));
  locale.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
  return locale;
}
