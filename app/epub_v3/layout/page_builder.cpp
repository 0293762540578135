/*
 * Gathers the laid-out items of one chapter and closes them into pages. Placing an item lowers the
 * room left but does not break the page, so callers check the room and flush themselves. A closed
 * page hands its end offset to the next one as its start, which keeps the ranges joined.
 */
#include "epub_v3/layout/page_builder.h"

#include "epub_v3/layout/page_layout_engine.h"
#include "epub_v3/layout/page_typography.h"

#include <algorithm>

namespace pagora::epub {

PageGeometry PageGeometry::of(double fontSize, double lineHeight, double pageHeight, double pageWidth) {
    const double usable = PageLayoutEngine::usableHeight(pageHeight);
    return {fontSize, lineHeight, pageWidth, usable, usable - PageTypography::firstPageReserve(usable)};
}

PageBuilder::PageBuilder(int chapterIndex, const PageGeometry &geometry)
    : _chapterIndex(chapterIndex), _geometry(geometry), _remaining(geometry.firstPageRoom) {}

void PageBuilder::place(LayoutItemPtr item, double consumed) {
    // A page closed inside a table, list or quote ends where its last chunk ends.
    _reached = std::max(_reached, item->endOffset);
    _remaining -= consumed;
    _items.push_back(std::move(item));
}

void PageBuilder::flush() {
    if (_items.empty()) {
        return;
    }
    _pages.push_back(
        LayoutPage{_chapterIndex, _pageIndex, std::move(_items), _pageStart, _reached, false, false});
    ++_pageIndex;
    // A moved-from vector has no promised contents, so it is emptied explicitly before reuse.
    _items.clear();
    _remaining = _geometry.usable;
    _pageStart = _reached;
}

void PageBuilder::startFirstPageAtItsFirstItem() {
    // An empty page is left as it is, since front() needs an item.
    if (!_items.empty() && _pageStart == 0 && _pages.empty()) {
        _pageStart = _items.front()->startOffset;
    }
}

} // namespace pagora::epub
