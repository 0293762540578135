#pragma once

#include <QString>
#include <cstdint>
#include <vector>

namespace pagora {

// One hit of in-book search, over chapter texts or over the recognised text of image pages. Offsets
// count UTF-16 code units of the searched text; [start, end) is the hit.
struct EpubSearchResult {
    // The chapter's spine index; for an OCR hit, the page index of the image page.
    int64_t chapterIndex = 0;
    qsizetype start = 0;
    // `start` plus the length of the trimmed query.
    qsizetype end = 0;
    QString chapterTitle;
    // The searched text, in its own letter case, from up to 30 code units before the hit to up to 30
    // after it; line breaks kept, a line feed where two texts the book keeps apart meet, no ellipsis.
    QString snippet;
    qsizetype snippetMatchStart = 0;
    qsizetype snippetMatchEnd = 0;
};

// Appends every occurrence of the query in the text, overlapping ones included ("aa" in "aaaa" is
// found at 0, 1 and 2), in text order. `lowerCaseQuery` is the trimmed query lower-cased with
// toLowerSameLength; the text is compared lower-cased the same way. `breaks` (ascending) are the places
// where the text runs two separate texts together (blocks, list entries, table cells): a snippet shows a
// line feed there, and an occurrence across one is no occurrence.
void appendSearchHits(std::vector<EpubSearchResult> &results, const QString &text,
                      const QString &lowerCaseQuery, int64_t chapterIndex, const QString &chapterTitle,
                      const std::vector<int> &breaks = {});

} // namespace pagora
