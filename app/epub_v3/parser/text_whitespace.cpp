/*
 * Trims and collapses text, and reads numbers by a fixed grammar that the process locale cannot
 * change. Both readers trim first, then step through the characters with one index and give none
 * if anything does not fit, so "12px" never reads as 12. Collapsing also ends in the trim, which
 * uses the wider whitespace set. Nothing is kept between calls except a C locale object made on
 * first use.
 */
#include "epub_v3/parser/text_whitespace.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>

namespace pagora::epub {

namespace {

bool isAsciiDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

} // namespace

QString trimWhitespace(const QString &text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isUnicodeWhitespace(text.at(begin).unicode())) {
        ++begin;
    }
    while (end > begin && isUnicodeWhitespace(text.at(end - 1).unicode())) {
        --end;
    }
    if (begin == 0 && end == text.size()) {
        return text;
    }
    return text.mid(begin, end - begin);
}

// A run at either end first becomes one space, which the final trim removes. U+0085 is outside the
// pattern set, so it stays as it is between words and goes only at the ends.
QString collapseWhitespace(const QString &text) {
    QString out;
    out.reserve(text.size());
    bool inRun = false;
    for (const QChar ch : text) {
        if (isPatternWhitespace(ch.unicode())) {
            if (!inRun) {
                out.append(u' ');
                inRun = true;
            }
        } else {
            out.append(ch);
            inRun = false;
        }
    }
    return trimWhitespace(out);
}

std::optional<double> readDecimal(const QString &text) {
    const QString t = trimWhitespace(text);
    const qsizetype n = t.size();
    qsizetype i = 0;
    if (i < n && (t[i] == u'+' || t[i] == u'-')) {
        ++i;
    }
    qsizetype digits = 0;
    while (i < n && isAsciiDigit(t[i].unicode())) {
        ++i;
        ++digits;
    }
    if (i < n && t[i] == u'.') {
        ++i;
        while (i < n && isAsciiDigit(t[i].unicode())) {
            ++i;
            ++digits;
        }
    }
    // Digits on both sides of the point share one count, so ".5" and "1." pass while "." or a lone
    // sign does not.
    if (digits == 0) {
        return std::nullopt;
    }
    if (i < n && (t[i] == u'e' || t[i] == u'E')) {
        ++i;
        if (i < n && (t[i] == u'+' || t[i] == u'-')) {
            ++i;
        }
        qsizetype expDigits = 0;
        while (i < n && isAsciiDigit(t[i].unicode())) {
            ++i;
            ++expDigits;
        }
        if (expDigits == 0) {
            return std::nullopt;
        }
    }
    if (i != n) {
        return std::nullopt;
    }
    // The text is plain ASCII in the C grammar by now. The process locale may use a decimal comma
    // (the application sets it from the environment), so the conversion runs in the C locale.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    const QByteArray ascii = t.toLatin1();
    const double value = strtod_l(ascii.constData(), nullptr, cLocale);
    // An exponent such as "1e999" fits the grammar but overflows to infinity, so it is turned away
    // here.
    if (!std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<qint64> readWholeNumber(const QString &text) {
    const QString t = trimWhitespace(text);
    const qsizetype n = t.size();
    qsizetype i = 0;
    bool negative = false;
    if (i < n && (t[i] == u'+' || t[i] == u'-')) {
        negative = t[i] == u'-';
        ++i;
    }
    if (i == n) {
        return std::nullopt;
    }
    // Accumulate as a negative number so that the most negative 64-bit value reads too.
    qint64 value = 0;
    constexpr qint64 kMin = std::numeric_limits<qint64>::min();
    for (; i < n; ++i) {
        const char16_t c = t[i].unicode();
        if (!isAsciiDigit(c)) {
            return std::nullopt;
        }
        const int digit = c - u'0';
        // Tests before multiplying, because signed overflow is undefined. The division rounds
        // toward zero: with value -922337203685477580, digit 8 gives the limit -922337203685477580
        // and passes, while digit 9 gives -922337203685477579 and is refused.
        if (value < (kMin + digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 - digit;
    }
    if (!negative) {
        // The minimum has no positive counterpart in 64 bits, so negating it would overflow.
        if (value == kMin) {
            return std::nullopt;
        }
        value = -value;
    }
    return value;
}

} // namespace pagora::epub
