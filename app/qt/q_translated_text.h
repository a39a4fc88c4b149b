// Translation of the texts the lower layers compose in English with numbers in them (the
// batch summary's warnings, the reasons a frame cannot be read), so that the window shows
// the very words the batch road prints, in the user's language.
//
// Every run of numbers in the text ("74", "0-12, 15") stands for one argument: the text
// with %1, %2, ... in their place is looked up in the catalogue under context and, when
// translated, gets the numbers back in the same order. A text the catalogue does not hold
// is returned as it came.
#pragma once

#include <QLocale>
#include <QString>
#include <string>

QString qTranslatedText(const char* context, const std::string& english);

// The locale of the language the interface speaks, as the installed catalogue names it
// (English without one): the numbers the window's boxes show and take are written in it,
// with its decimal sign and without thousands separators. The system's locale may be
// another language's.
QLocale qInterfaceLocale();
