#pragma once

#include "services/epub_search_result.h"

#include <QString>
#include <map>
#include <vector>

namespace pagora {

// Text search over a book's chapters.
class EpubSearchService {
public:
    // The trimmed query, case-insensitively, in every chapter in ascending index order; every
    // occurrence, each search starting one character after the previous match's start. Results in
    // chapter order, then text order; a chapter without a title has "". An empty query gives none.
    // `chapterBreaks` gives, by chapter, where its text runs separate texts together (appendSearchHits).
    static std::vector<EpubSearchResult> search(const std::map<int, QString> &chapterTexts,
                                                const std::map<int, QString> &chapterTitles,
                                                const QString &query,
                                                const std::map<int, std::vector<int>> &chapterBreaks = {});
};

} // namespace pagora
