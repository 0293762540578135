#pragma once

#include <QString>

namespace pagora {

// The whitespace of ECMAScript's \s (and of Dart's trim): ASCII spaces plus the Unicode space
// separators, line and paragraph separators, U+0085 and U+FEFF. QRegularExpression's \s is
// ASCII-only, so patterns use this class instead.
inline constexpr const char16_t *kUnicodeSpaceClass =
    u"[\\t\\n\\x{0B}\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}"
    u"\\x{3000}\\x{FEFF}]";

bool isUnicodeSpace(QChar c);

// Removes leading and trailing characters of the set above.
QString trimUnicode(const QString &text);

// The pattern engine refuses malformed UTF-16 outright (nothing matches). A lone surrogate becomes
// U+FFFD, which to a masking pattern is just a non-word, non-space unit.
QString withoutLoneSurrogates(const QString &text);

// Lower case by simple case mapping, one code point at a time, so the result has the text's length
// and every offset in it is an offset in the text (QString::toLower may change lengths).
QString toLowerSameLength(const QString &text);

} // namespace pagora
