#pragma once

#include "epub_v3/layout/layout_page.h"

#include <vector>

namespace pagora::epub {

// What stays fixed while one chapter is paginated: the type, the page's width and the heights derived
// from the page's height.
struct PageGeometry {
    double fontSize = 0;
    // Multiplies the font size.
    double lineHeight = 0;
    double pageWidth = 0;
    // The page's usable height: its height less 40, at least 120.
    double usable = 0;
    // The room on a chapter's first page, below the space kept free at its top.
    double firstPageRoom = 0;

    // Throws InvalidArgumentError for a page height below 120.
    static PageGeometry of(double fontSize, double lineHeight, double pageHeight, double pageWidth);
};

// The pages of one chapter as they are filled: the pages closed so far, the items of the current page,
// the room left on it, and the layout offsets (the running offset of the blocks laid out, and how far
// the current page's items reach). The first page starts with the first page's room, every later page
// with the whole usable height.
class PageBuilder {
public:
    PageBuilder(int chapterIndex, const PageGeometry &geometry);

    const PageGeometry &geometry() const { return _geometry; }
    bool hasItems() const { return !_items.empty(); }
    // The pages closed so far and the current one when it has items.
    int pagesBegun() const { return int(_pages.size()) + (_items.empty() ? 0 : 1); }
    // Height still free on the current page; below 0 once a gap ran past its end.
    double remaining() const { return _remaining; }
    // The layout offset at which the next block starts.
    int offset() const { return _offset; }

    // Adds an item at the bottom of the current page, taking `consumed` (its height and the gap below
    // it) from the room left.
    void place(LayoutItemPtr item, double consumed);
    // Moves the running offset past `length` characters of laid-out text.
    void advance(int length) { _offset += length; }
    // The current page reaches the running offset (a table, list or quote laid out whole).
    void reachOffset() { _reached = _offset; }
    // Closes the current page, unless it has no items; the next page has the whole usable height.
    void flush();
    // Before any page is closed, the first page starts at its first item.
    void startFirstPageAtItsFirstItem();
    // The pages closed so far (flush first to close the last one).
    std::vector<LayoutPage> takePages() { return std::move(_pages); }

private:
    const int _chapterIndex;
    const PageGeometry _geometry;
    std::vector<LayoutPage> _pages;
    std::vector<LayoutItemPtr> _items;
    double _remaining;
    int _pageIndex = 0;
    int _pageStart = 0;
    int _reached = 0;
    int _offset = 0;
};

} // namespace pagora::epub
