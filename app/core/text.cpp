#include "core/text.h"

#include <array>

namespace pagora {

bool isUnicodeSpace(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x09 && u <= 0x0D) || u == 0x20 || u == 0x85 || u == 0xA0 || u == 0x1680 ||
           (u >= 0x2000 && u <= 0x200A) || u == 0x2028 || u == 0x2029 || u == 0x202F || u == 0x205F ||
           u == 0x3000 || u == 0xFEFF;
}

QString trimUnicode(const QString &text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isUnicodeSpace(text.at(start))) {
        ++start;
    }
    while (end > start && isUnicodeSpace(text.at(end - 1))) {
        --end;
    }
    return text.mid(start, end - start);
}

QString withoutLoneSurrogates(const QString &text) {
    QString result = text;
    for (qsizetype i = 0; i < result.size(); ++i) {
        const QChar c = result.at(i);
        if (c.isHighSurrogate() && i + 1 < result.size() && result.at(i + 1).isLowSurrogate()) {
            ++i;
        } else if (c.isSurrogate()) {
            result[i] = QChar::ReplacementCharacter;
        }
    }
    return result;
}

namespace {

// The lower case of every code unit of the Basic Multilingual Plane that maps to one code unit (itself
// otherwise): a whole book is lower-cased by lookups, not by a call into the Unicode tables per letter.
const std::array<char16_t, 0x10000> &lowerUnits() {
    static const std::array<char16_t, 0x10000> table = [] {
        std::array<char16_t, 0x10000> units{};
        for (char32_t unit = 0; unit < 0x10000; ++unit) {
            const char32_t mapped = QChar::isSurrogate(unit) ? unit : QChar::toLower(unit);
            units[unit] = QChar::requiresSurrogates(mapped) ? char16_t(unit) : char16_t(mapped);
        }
        return units;
    }();
    return table;
}

} // namespace

QString toLowerSameLength(const QString &text) {
    // Whole books go through here on every search: the text is copied only when a character actually
    // changes (a text without capitals, as most non-Latin ones are, is not).
    const std::array<char16_t, 0x10000> &units = lowerUnits();
    const auto *source = reinterpret_cast<const char16_t *>(text.constData());
    const qsizetype size = text.size();
    QString lower;
    char16_t *target = nullptr;
    const auto put = [&](qsizetype at, char16_t unit) {
        if (!target) {
            lower = text;
            target = reinterpret_cast<char16_t *>(lower.data());
        }
        target[at] = unit;
    };
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = source[i];
        if (QChar::isHighSurrogate(unit) && i + 1 < size && QChar::isLowSurrogate(source[i + 1])) {
            const char32_t code = QChar::surrogateToUcs4(unit, source[i + 1]);
            const char32_t mapped = QChar::toLower(code);
            if (mapped != code && QChar::requiresSurrogates(mapped)) {
                put(i, QChar::highSurrogate(mapped));
                put(i + 1, QChar::lowSurrogate(mapped));
            }
            ++i;
        } else if (const char16_t mapped = units[unit]; mapped != unit) {
            put(i, mapped);
        }
    }
    return target ? lower : text;
}

} // namespace pagora
