/*
 * Finds the occurrences of a lower-cased query in one chapter's text and appends each with its
 * offsets and a snippet of up to 30 characters on either side. `breaks` holds the offsets where
 * separate texts meet.
 */
#include "services/epub_search_result.h"

#include "core/text.h"

#include <algorithm>

namespace pagora {

void appendSearchHits(std::vector<EpubSearchResult> &results, const QString &text,
                      const QString &lowerCaseQuery, int64_t chapterIndex, const QString &chapterTitle,
                      const std::vector<int> &breaks) {
    constexpr qsizetype kContext = 30;
    if (lowerCaseQuery.isEmpty()) {
        return;
    }
    // The first break after `position`.
    const auto breakAfter = [&breaks](qsizetype position) {
        // The binary search needs `breaks` in ascending order.
        return std::upper_bound(breaks.begin(), breaks.end(), position);
    };
    // Lower-casing keeps lengths, so positions in the copy are positions in the text.
    const QString lowerText = toLowerSameLength(text);
    // Advancing by one also finds overlapping matches: "aa" occurs in "aaa" at 0 and 1.
    for (qsizetype at = lowerText.indexOf(lowerCaseQuery); at >= 0;
         at = lowerText.indexOf(lowerCaseQuery, at + 1)) {
        const qsizetype end = at + lowerCaseQuery.size();
        if (const auto next = breakAfter(at); next != breaks.end() && *next < end) {
            continue; // the end of one text and the start of the next
        }
        const qsizetype windowStart = std::clamp<qsizetype>(at - kContext, 0, text.size());
        const qsizetype windowEnd = std::clamp<qsizetype>(end + kContext, 0, text.size());
        QString snippet;
        qsizetype matchStart = at - windowStart;
        qsizetype from = windowStart;
        for (auto b = breakAfter(windowStart); b != breaks.end() && *b < windowEnd; ++b) {
            snippet += QStringView(text).sliced(from, *b - from);
            from = *b;
            // A line feed separates texts that no whitespace parts. One inserted at or before the
            // match moves it by one; none falls inside, as such matches were skipped above.
            if (!text.at(*b - 1).isSpace() && !text.at(*b).isSpace()) {
                snippet += u'\n';
                matchStart += *b <= at ? 1 : 0;
            }
        }
        snippet += QStringView(text).sliced(from, windowEnd - from);
        results.push_back({chapterIndex, at, end, chapterTitle, snippet, matchStart, matchStart + (end - at)});
    }
}

} // namespace pagora
