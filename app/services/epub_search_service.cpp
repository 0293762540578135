#include "services/epub_search_service.h"

#include "core/text.h"

#include <algorithm>

namespace pagora {
namespace {

// Lower case code point by code point, so offsets in the result are offsets in the original
// (QString::toLower can lengthen a text: "İ" becomes two code units).
QString lowerKeepingOffsets(const QString &text) {
    QString lower = text;
    for (qsizetype i = 0; i < lower.size(); ++i) {
        const QChar c = lower.at(i);
        if (c.isHighSurrogate() && i + 1 < lower.size() && lower.at(i + 1).isLowSurrogate()) {
            const char32_t folded = QChar::toLower(QChar::surrogateToUcs4(c, lower.at(i + 1)));
            if (QChar::requiresSurrogates(folded)) {
                lower[i] = QChar(QChar::highSurrogate(folded));
                lower[i + 1] = QChar(QChar::lowSurrogate(folded));
            }
            ++i;
        } else if (!c.isSurrogate()) {
            const char32_t folded = QChar::toLower(char32_t(c.unicode()));
            if (!QChar::requiresSurrogates(folded)) {
                lower[i] = QChar(char16_t(folded));
            }
        }
    }
    return lower;
}

} // namespace

std::vector<EpubSearchResult> EpubSearchService::search(const std::map<int, QString> &chapterTexts,
                                                        const std::map<int, QString> &chapterTitles,
                                                        const QString &query) {
    std::vector<EpubSearchResult> results;
    const QString needle = lowerKeepingOffsets(trimUnicode(query));
    if (needle.isEmpty()) {
        return results;
    }
    for (const auto &[index, text] : chapterTexts) {
        const QString haystack = lowerKeepingOffsets(text);
        const auto title = chapterTitles.find(index);
        for (qsizetype at = haystack.indexOf(needle); at >= 0; at = haystack.indexOf(needle, at + 1)) {
            EpubSearchResult result;
            result.chapterIndex = index;
            result.start = at;
            result.end = at + needle.size();
            result.chapterTitle = title != chapterTitles.end() ? title->second : QString();
            const qsizetype from = std::max<qsizetype>(0, at - kSnippetContext);
            const qsizetype to = std::min<qsizetype>(text.size(), result.end + kSnippetContext);
            result.snippet = text.mid(from, to - from);
            result.matchStartInSnippet = at - from;
            result.matchEndInSnippet = result.end - from;
            results.push_back(std::move(result));
        }
    }
    return results;
}

} // namespace pagora
