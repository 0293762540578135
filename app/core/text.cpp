#include "core/text.h"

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

QString toLowerSameLength(const QString &text) {
    QString lower = text;
    for (qsizetype i = 0; i < lower.size(); ++i) {
        const QChar c = lower.at(i);
        if (c.isHighSurrogate() && i + 1 < lower.size() && lower.at(i + 1).isLowSurrogate()) {
            const char32_t mapped = QChar::toLower(QChar::surrogateToUcs4(c, lower.at(i + 1)));
            if (QChar::requiresSurrogates(mapped)) {
                lower[i] = QChar(QChar::highSurrogate(mapped));
                lower[i + 1] = QChar(QChar::lowSurrogate(mapped));
            }
            ++i;
        } else if (!c.isSurrogate()) {
            const char32_t mapped = QChar::toLower(char32_t(c.unicode()));
            if (!QChar::requiresSurrogates(mapped)) {
                lower[i] = QChar(char16_t(mapped));
            }
        }
    }
    return lower;
}

} // namespace pagora
