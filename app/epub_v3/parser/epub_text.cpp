#include "epub_v3/parser/epub_text.h"

namespace pagora::epub::package_text {

namespace {

bool isTrimmedSpace(QChar c) { return c.unicode() == 0x85 || isSeparatorSpace(c); }

} // namespace

bool isSeparatorSpace(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x09 && u <= 0x0D) || u == 0x20 || u == 0xA0 || u == 0x1680 || (u >= 0x2000 && u <= 0x200A) ||
           u == 0x2028 || u == 0x2029 || u == 0x202F || u == 0x205F || u == 0x3000 || u == 0xFEFF;
}

QString trim(const QString &text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimmedSpace(text[begin])) {
        ++begin;
    }
    while (end > begin && isTrimmedSpace(text[end - 1])) {
        --end;
    }
    return text.mid(begin, end - begin);
}

QString normalize(const QString &text) {
    QString collapsed;
    collapsed.reserve(text.size());
    bool inRun = false;
    for (QChar c : text) {
        if (isSeparatorSpace(c)) {
            if (!inRun) {
                collapsed += u' ';
            }
            inRun = true;
        } else {
            collapsed += c;
            inRun = false;
        }
    }
    return trim(collapsed);
}

QStringList tokens(const QString &text) {
    QStringList result;
    qsizetype start = -1;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool space = i == text.size() || isSeparatorSpace(text[i]);
        if (space && start >= 0) {
            result << text.mid(start, i - start);
            start = -1;
        } else if (!space && start < 0) {
            start = i;
        }
    }
    return result;
}

} // namespace pagora::epub::package_text
