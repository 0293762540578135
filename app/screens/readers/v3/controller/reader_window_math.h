#pragma once

#include "epub_v3/cfi/reading_position.h"
#include "epub_v3/layout/layout_page.h"

#include <QSizeF>
#include <QString>
#include <optional>
#include <vector>

// The arithmetic of the reader's page window and reading position, apart from any state: which page
// holds an offset, where a fraction of the book lies, how far through the book a page is.
namespace pagora {

using LayoutPage = epub::LayoutPage;
using ReadingPosition = epub::ReadingPosition;

// The page width and height with one decimal, the font size with one decimal and the line height with
// two, joined by "|": 700 × 916 at the defaults gives "700.0|916.0|17.0|1.75".
QString layoutSignature(QSizeF pageSize, double fontSize, double lineHeight);

// Whether a new page size should replace the accepted one: always when none was accepted, otherwise
// only when the width or the height moved by more than 1.
bool pageSizeChangeMatters(const std::optional<QSizeF> &accepted, QSizeF next);

// In one chapter's pages: the page showing the character at `offset` (start ≤ offset < end, or an empty
// page standing at it), else the first reaching it (its end: the chapter's last offset), else the first
// starting at or after it, else the last page; 0 for no pages. A page ends where the next begins, so a
// page's own start finds that page, not the one before.
int findBestPageIndexForPosition(const std::vector<LayoutPage> &pages, int offset);

// The first position in `pages` of the page with that chapter and page index in the chapter; −1.
int globalPageIndexFor(int chapterIndex, int pageIndexInChapter, const std::vector<LayoutPage> &pages);

// The first page of `chapterIndex` in `pages` holding `offset` (start ≤ offset ≤ end); −1.
int findGlobalPageIndexForCharOffset(const std::vector<LayoutPage> &pages, int chapterIndex, int offset);

// The pages a selected text is looked for on, most likely first, each once: the current page; when
// paginated, the right page of a spread; when scrolled, the pages around `positionPage` (the page
// holding the reading position, −1 for none) by distance up to 3, then the current page's chapter by
// distance, then every other page by distance.
std::vector<int> selectionCandidatePageIndexes(const std::vector<LayoutPage> &pages, int currentPageIndex,
                                               bool scrolled, bool spread, int positionPage);

// The page of `chapterIndex` in `pages` showing the character at `offset` (start ≤ offset < end), else
// the first holding it as its end; −1.
int pageIndexShowingCharOffset(const std::vector<LayoutPage> &pages, int chapterIndex, int offset);

// Display items, by the index of their first page: one page each, or with spreads two pages of one
// chapter side by side. A chapter's pairs start at its first page, so a page is shown in the same item
// whichever way the reader comes to it (a chapter of one page, or the last of an odd count, stands
// alone).
std::vector<int> displayItemStarts(const std::vector<LayoutPage> &pages, bool spread);

// The place a fraction (clamped to 0..1) of the book's text stands at: the first chapter whose running
// total reaches round(fraction × total) (halves away from zero), at the rest as its offset; chapter 0
// offset 0 for an empty book; the end of the last chapter when nothing reaches it.
ReadingPosition positionForProgress(double fraction, const std::vector<int> &chapterLengths);

// The characters of the chapters before `chapterIndex`.
int charsBefore(const std::vector<int> &chapterLengths, int chapterIndex);

// How far through the book the reader is, 0..1. While a book is still being read, only the lengths of
// its first `knownChapters` chapters are known: each later chapter counts as long as the mean of those.
struct ProgressInput {
    bool scrolled = false;
    bool spread = false;
    const std::vector<LayoutPage> *pages = nullptr;
    int currentPageIndex = 0;
    int currentChapterIndex = 0;
    int currentCharOffset = 0;
    int spineLength = 0;
    const std::vector<int> *chapterLengths = nullptr;
    int totalChars = 0;
    int knownChapters = -1; // every chapter when negative
};
double computeProgress(const ProgressInput &in);

// The neighbours a page asks for: the next chapter from the chapter's last two pages, the previous
// chapter from its first two.
struct AdjacentChapters {
    std::optional<int> next;
    std::optional<int> previous;
    bool operator==(const AdjacentChapters &) const = default;
};
AdjacentChapters adjacentChaptersToLoad(const LayoutPage &page, int chapterPageCount, int spineLength);

} // namespace pagora
