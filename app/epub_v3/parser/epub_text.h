#pragma once

#include <QString>
#include <QStringList>

// Whitespace handling of the package documents.
namespace pagora::epub::package_text {

// Tab, line feed, vertical tab, form feed, carriage return, space, U+00A0, U+1680, U+2000 to U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000 and U+FEFF.
bool isSeparatorSpace(QChar c);

// Removes leading and trailing characters with the Unicode White_Space property, and U+FEFF.
QString trim(const QString &text);

// Every run of separator spaces becomes one space; then trimmed.
QString normalize(const QString &text);

// Splits on runs of separator spaces; empty tokens are dropped.
QStringList tokens(const QString &text);

} // namespace pagora::epub::package_text
