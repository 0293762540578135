#pragma once

#include <QString>
#include <optional>

// The engine's two whitespace sets and its strict number readers. Qt's trimmed(), QChar::isSpace(),
// PCRE2's \s and strtod each disagree with them somewhere (U+FEFF, U+0085, locale, hex floats, "inf"),
// so every rule of the engine that speaks of whitespace or of reading a number goes through here.
namespace pagora::epub {

// The set a regular expression's \s matches in the engine's text rules: tab, line feed, vertical tab,
// form feed, carriage return, space, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F,
// U+3000 and U+FEFF. Unlike the Unicode set below it leaves out U+0085.
inline bool isPatternWhitespace(char16_t c) {
    if ((c >= 0x09 && c <= 0x0D) || c == 0x20) {
        return true;
    }
    if (c < 0xA0) {
        return false;
    }
    return c == 0x00A0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// The ASCII characters of both sets (tab, line feed, vertical tab, form feed, carriage return, space) as
// bytes, for stepping over them in UTF-8 text with strspn.
inline constexpr const char *kAsciiWhitespaceBytes = "\t\n\v\f\r ";

// The Unicode White_Space characters (U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000) plus U+FEFF. Trimming removes these.
inline bool isUnicodeWhitespace(char16_t c) {
    return c == 0x0085 || isPatternWhitespace(c);
}

// The pattern set as a regular-expression character class, for patterns that need \s.
inline constexpr const char16_t *kPatternWhitespaceClass =
    u"[\\t\\n\\x{000B}\\f\\r \\x{00A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}"
    u"\\x{3000}\\x{FEFF}]";

// Removes leading and trailing Unicode whitespace.
QString trimWhitespace(const QString &text);

// Whether the text is empty after trimming.
inline bool isBlank(const QString &text) {
    return trimWhitespace(text).isEmpty();
}

// Every run of pattern whitespace becomes one space, then the text is trimmed. Line breaks do not
// survive.
QString collapseWhitespace(const QString &text);

// A decimal number: surrounding Unicode whitespace, an optional sign, ASCII digits with an optional
// fraction ("1.5", ".5", "1."), an optional exponent ("2e-3"). Nothing else: no "inf", "nan", hex,
// thousands separators or trailing units. A value too large for a finite double does not read.
std::optional<double> readDecimal(const QString &text);

// A whole number: surrounding Unicode whitespace, an optional sign, one or more ASCII digits. A value
// outside 64 bits does not read.
std::optional<qint64> readWholeNumber(const QString &text);

} // namespace pagora::epub
