#pragma once

#include "epub_v3/layout/layout_page.h"
#include "epub_v3/parser/chapter_model.h"
#include "epub_v3/parser/epub_package.h"

#include <QString>
#include <optional>
#include <vector>

// The book's contents as the reader lists them, and where a contents entry or a link in the text leads.
// Pure functions of the parsed book and the laid-out pages.
namespace pagora {

// One line of the contents list: an entry and how deep it stands (0 for the top level).
struct TocRow {
    int depth = 0;
    epub::TocEntry entry;

    bool operator==(const TocRow &) const = default;
};

// The entries in reading order, each followed at once by its children (and theirs); no depth limit.
std::vector<TocRow> flattenToc(const std::vector<epub::TocEntry> &toc);

// The left inset of a contents row: 16, and 18 more for every level below the top.
inline int tocRowIndent(int depth) {
    return 16 + 18 * depth;
}

// An href split at its first "#": the file, and the rest (later "#" kept) trimmed of white space.
struct HrefParts {
    QString path;
    QString fragment;
};
HrefParts splitHref(const QString &href);

// Where a contents entry leads: the first spine item whose href is the entry's file exactly (no decoding,
// no case folding), and the fragment. None for an href without a file or a file that is not in the spine.
struct TocTarget {
    int chapterIndex = 0;
    QString fragment;
};
std::optional<TocTarget> tocTargetFor(const QString &href, const std::vector<epub::SpineChapter> &spine);

// The href a link names, resolved against the href of the chapter it is in: ".." drops a segment, "."
// is skipped. An empty href and one starting with "/" are returned as they are.
QString resolveRelativeHref(const QString &href, const QString &base);

// The page of a chapter (its index among the chapter's pages) that shows an anchor: the first page holding
// an item that carries the id, else the page showing the first character of an id given inside a block
// (a note's mark, a span). None when the chapter has no such id.
std::optional<int> anchorPageInChapter(const std::vector<epub::LayoutPage> &chapterPages,
                                       const std::vector<epub::AnchorRange> &anchors,
                                       const QString &anchorId);

} // namespace pagora
