/*
 * Supplies the vertical gap below each kind of item, the height a list of items takes up with
 * those gaps, and the layout offset at which a table cell's text begins.
 */
#include "epub_v3/layout/layout_page.h"

#include "epub_v3/layout/page_typography.h"

namespace pagora::epub {

double gapBelow(const LayoutItem &item) {
    switch (item.kind()) {
    case LayoutItemKind::Text:
        return static_cast<const LayoutTextItem &>(item).isHeading ? PageTypography::kHeadingGap
                                                                   : PageTypography::kParagraphGap;
    case LayoutItemKind::Divider:
        return PageTypography::kDividerGap;
    case LayoutItemKind::Image:
    case LayoutItemKind::Quote:
    case LayoutItemKind::List:
    case LayoutItemKind::Table:
        return PageTypography::kBlockGap;
    }
    return PageTypography::kBlockGap;
}

std::optional<int> LayoutTableItem::cellOffset(int row, int column) const {
    if (row < repeatedHeaderRows || row >= int(rows.size()) || column < 0 ||
        column >= int(rows[size_t(row)].size())) {
        return std::nullopt;
    }
    // With startOffset 100, one repeated header row and then the rows "ab", "cde" and "f", "gh",
    // cell (2, 1) is at 100 + 5 + 1 = 106.
    int offset = startOffset;
    for (int r = repeatedHeaderRows; r < row; ++r) {
        for (const QString &cell : rows[size_t(r)]) {
            offset += int(cell.size());
        }
    }
    for (int c = 0; c < column; ++c) {
        offset += int(rows[size_t(row)][c].size());
    }
    return offset;
}

double consumedHeight(const std::vector<LayoutItemPtr> &items) {
    double total = 0;
    for (const LayoutItemPtr &item : items) {
        // The last item's gap counts too: an image of 100 above a divider of 50 takes 100 + 16 +
        // 50 + 24 = 190.
        total += item->height + gapBelow(*item);
    }
    return total;
}

} // namespace pagora::epub
