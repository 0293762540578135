#pragma once

#include <QString>
#include <map>
#include <vector>

namespace pagora {

// One occurrence of the query in a chapter.
struct EpubSearchResult {
    int chapterIndex = 0;
    // The match in the chapter text.
    qsizetype start = 0;
    qsizetype end = 0;
    // "" when the chapter has no title.
    QString chapterTitle;
    // Up to 30 characters either side of the match, within the chapter.
    QString snippet;
    // The match in the snippet.
    qsizetype matchStartInSnippet = 0;
    qsizetype matchEndInSnippet = 0;

    bool operator==(const EpubSearchResult &) const = default;
};

// Text search over a book's chapters.
class EpubSearchService {
public:
    static constexpr qsizetype kSnippetContext = 30;

    // The trimmed query, case-insensitively, in every chapter in ascending index order; every
    // occurrence, each search starting one character after the previous match's start. Results in
    // chapter order, then text order. An empty query gives none.
    static std::vector<EpubSearchResult> search(const std::map<int, QString> &chapterTexts,
                                                const std::map<int, QString> &chapterTitles,
                                                const QString &query);
};

} // namespace pagora
