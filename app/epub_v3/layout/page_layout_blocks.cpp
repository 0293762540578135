// Splitting tables, lists and quotes across pages.
#include "epub_v3/layout/page_layout_engine.h"
#include "epub_v3/layout/page_typography.h"
#include "epub_v3/parser/chapter_text.h"
#include "epub_v3/parser/text_whitespace.h"

#include <algorithm>

namespace pagora::epub {

namespace {

constexpr double kMinTableHeight = 44;
constexpr double kMaxTableHeight = 1200;

int joinedLength(const QStringList &cells) {
    int length = 0;
    for (const QString &cell : cells) {
        length += int(cell.size());
    }
    return length;
}

} // namespace

double PageLayoutEngine::_estimateTableHeight(const std::vector<QStringList> &rows, double fontSize,
                                              double lineHeight, double pageWidth) const {
    double total = 0;
    for (const QStringList &cells : rows) {
        const int columns = std::max(1, int(cells.size()));
        const double columnWidth =
            _checkedClamp((pageWidth - PageTypography::kTableCellPadding) / columns,
                          PageTypography::kMinTableColumnWidth, pageWidth, "table column width");
        double rowHeight = PageTypography::kTableRowMinHeight;
        for (const QString &cell : cells) {
            const double cellHeight = _estimateTextHeight(cell.isEmpty() ? QStringLiteral(" ") : cell,
                                                          PageTypography::tableFontSize(fontSize), lineHeight,
                                                          columnWidth - PageTypography::kTableCellPadding) +
                                      PageTypography::kTableCellPadding;
            rowHeight = std::max(rowHeight, cellHeight);
        }
        total += rowHeight;
    }
    return std::clamp(total, kMinTableHeight, kMaxTableHeight);
}

void PageLayoutEngine::_paginateTableBlock(PageBuilder &page, const SimpleTable &table) const {
    if (table.rows.empty()) {
        return;
    }
    const PageGeometry &geometry = page.geometry();
    std::vector<QStringList> rows;
    rows.reserve(table.rows.size());
    for (const TableRowBlock &row : table.rows) {
        QStringList cells;
        for (const TableCellBlock &cell : row.cells) {
            cells.append(trimWhitespace(runsText(cell.runs)));
        }
        rows.push_back(std::move(cells));
    }
    const double gap = PageTypography::kBlockGap;
    // The header rows are those at the table's top that hold a header cell; a continuation repeats the
    // ones already shown above it.
    size_t headerCount = 0;
    while (table.hasHeader && headerCount < rows.size() && table.rows[headerCount].isHeader) {
        ++headerCount;
    }
    const auto estimate = [&](const std::vector<QStringList> &some) {
        return _estimateTableHeight(some, geometry.fontSize, geometry.lineHeight, geometry.pageWidth);
    };
    const auto rowHeight = [&](size_t i) { return estimate({rows[i]}); };
    bool firstChunk = true;
    size_t i = 0;
    while (i < rows.size()) {
        std::vector<QStringList> chunkRows;
        int repeated = 0;
        double chunkHeight = 0;
        int chunkLength = 0;
        // A continuation repeats the header rows at its top, when they fit with the next row.
        if (const size_t shown = std::min(i, headerCount); shown > 0) {
            std::vector<QStringList> headerRows(rows.begin(), rows.begin() + qsizetype(shown));
            const double headerHeight = estimate(headerRows);
            const double need = rowHeight(i) + headerHeight + gap;
            if (need > page.remaining() && page.hasItems()) {
                page.flush();
                continue;
            }
            if (need <= page.remaining()) {
                chunkRows = std::move(headerRows);
                repeated = int(shown);
                chunkHeight = headerHeight;
            }
        }
        while (i < rows.size()) {
            const double height = rowHeight(i) + chunkHeight;
            const double need = height + gap;
            const bool hasRows = int(chunkRows.size()) > repeated;
            if (need > page.remaining() && page.hasItems() && !hasRows) {
                page.flush();
                continue;
            }
            if (need > page.remaining() && hasRows) {
                break;
            }
            chunkRows.push_back(rows[i]);
            chunkLength += joinedLength(rows[i]);
            ++i;
            chunkHeight = height;
            if (need > page.remaining()) {
                break; // a row taller than an empty page stands alone
            }
        }
        const int offset = page.offset();
        page.place(std::make_shared<LayoutTableItem>(chunkHeight, offset, offset + chunkLength,
                                                     firstChunk ? table.anchorId : std::nullopt,
                                                     std::move(chunkRows), repeated),
                   chunkHeight + gap);
        firstChunk = false;
        page.advance(chunkLength);
        if (i < rows.size()) {
            page.flush();
        }
    }
    page.reachOffset();
}

void PageLayoutEngine::_paginateListBlock(PageBuilder &page, const ListBlock &list) const {
    const QStringList entries = listEntryTexts(list);
    if (entries.isEmpty()) {
        return;
    }
    const PageGeometry &geometry = page.geometry();
    const double gap = PageTypography::kBlockGap;
    const double entryWidth = PageTypography::listEntryWidth(geometry.pageWidth);
    bool firstChunk = true;
    qsizetype i = 0;
    while (i < entries.size()) {
        QStringList chunkEntries;
        double chunkHeight = 0;
        int chunkLength = 0;
        while (i < entries.size()) {
            const QString &entry = entries.at(i);
            const double entryHeight =
                _estimateTextHeight(entry, geometry.fontSize, geometry.lineHeight, entryWidth) +
                PageTypography::kListEntryPadding;
            const double height = entryHeight + (chunkEntries.isEmpty() ? 0 : chunkHeight);
            const double need = height + gap;
            if (need > page.remaining() && page.hasItems() && chunkEntries.isEmpty()) {
                page.flush();
                continue;
            }
            if (need > page.remaining() && !chunkEntries.isEmpty()) {
                break;
            }
            chunkEntries.append(entry);
            chunkLength += int(entry.size());
            ++i;
            chunkHeight = height;
            if (need > page.remaining()) {
                break; // an entry taller than an empty page stands alone
            }
        }
        const int offset = page.offset();
        page.place(std::make_shared<LayoutListItem>(chunkHeight, offset, offset + chunkLength,
                                                    firstChunk ? list.anchorId : std::nullopt, list.ordered,
                                                    std::move(chunkEntries)),
                   chunkHeight + gap);
        firstChunk = false;
        page.advance(chunkLength);
        if (i < entries.size()) {
            page.flush();
        }
    }
    page.reachOffset();
}

void PageLayoutEngine::_paginateQuoteBlock(PageBuilder &page, const BlockQuoteBlock &quote) const {
    QString rest = quoteLayoutText(quote);
    if (rest.isEmpty()) {
        return;
    }
    const PageGeometry &geometry = page.geometry();
    const double gap = PageTypography::kBlockGap;
    const double quoteWidth = PageTypography::quoteWidth(geometry.pageWidth);
    bool firstChunk = true;
    while (!rest.isEmpty()) {
        const double available = page.remaining() > 0 ? page.remaining() : geometry.usable;
        const FitResult fit = _fitText(rest, geometry.fontSize, available, geometry.lineHeight, quoteWidth);
        if (fit.text.isEmpty() || (fit.height + gap > page.remaining() && page.hasItems())) {
            if (!page.hasItems()) {
                // Only a measurer that lays out no line at all gets here: count the text and stop.
                page.advance(int(rest.size()));
                break;
            }
            page.flush();
            continue;
        }
        const int fitted = int(fit.text.size());
        const int offset = page.offset();
        page.place(std::make_shared<LayoutQuoteItem>(fit.height, offset, offset + fitted,
                                                     firstChunk ? quote.anchorId : std::nullopt, fit.text),
                   fit.height + gap);
        firstChunk = false;
        // The whitespace between two chunks belongs to neither, but it is still part of the quote's
        // text: count it, so that offsets after the quote do not depend on where it was split.
        int next = fitted;
        while (next < rest.size() && isUnicodeWhitespace(rest.at(next).unicode())) {
            ++next;
        }
        page.advance(next);
        rest = rest.mid(next);
        if (!rest.isEmpty()) {
            page.flush();
        }
    }
    page.reachOffset();
}

} // namespace pagora::epub
