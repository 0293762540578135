#include "services/epub_search_result.h"

#include "core/text.h"

#include <algorithm>

namespace pagora {

void appendSearchHits(std::vector<EpubSearchResult> &results, const QString &text,
                      const QString &lowerCaseQuery, int64_t chapterIndex, const QString &chapterTitle) {
    constexpr qsizetype kContext = 30;
    if (lowerCaseQuery.isEmpty()) {
        return;
    }
    // Lower-casing keeps lengths, so positions in the copy are positions in the text.
    const QString lowerText = toLowerSameLength(text);
    for (qsizetype at = lowerText.indexOf(lowerCaseQuery); at >= 0;
         at = lowerText.indexOf(lowerCaseQuery, at + 1)) {
        const qsizetype end = at + lowerCaseQuery.size();
        const qsizetype windowStart = std::clamp<qsizetype>(at - kContext, 0, text.size());
        const qsizetype windowEnd = std::clamp<qsizetype>(end + kContext, 0, text.size());
        results.push_back({chapterIndex, at, end, chapterTitle,
                           text.mid(windowStart, windowEnd - windowStart), at - windowStart,
                           end - windowStart});
    }
}

} // namespace pagora
