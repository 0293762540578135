// Splitting tables, lists and quotes across pages.
#include "epub_v3/layout/page_layout_engine.h"
#include "epub_v3/layout/page_typography.h"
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

PageLayoutEngine::ListPaginationResult
PageLayoutEngine::_paginateTableBlock(const std::optional<QString> &anchorId, Items &items, int offset,
                                      const FlushPage &flushPage, bool hasHeader, double fontSize,
                                      double lineHeight, double usable, double pageWidth, double remaining,
                                      const std::vector<TableLayoutRow> &rows) const {
    const double gap = PageTypography::kBlockGap;
    // The header rows are those at the table's top that hold a header cell; a continuation repeats the
    // ones already shown above it.
    size_t headerCount = 0;
    while (hasHeader && headerCount < rows.size() && rows[headerCount].isHeader) {
        ++headerCount;
    }
    const auto rowHeight = [&](size_t i) {
        return _estimateTableHeight({rows[i].cells}, fontSize, lineHeight, pageWidth);
    };
    const auto closePage = [&] {
        flushPage();
        remaining = usable;
    };
    bool firstChunk = true;
    size_t i = 0;
    while (i < rows.size()) {
        std::vector<QStringList> chunkRows;
        int repeated = 0;
        double chunkHeight = 0;
        int chunkLength = 0;
        // A continuation repeats the header rows at its top, when they fit with the next row.
        if (const size_t shown = std::min(i, headerCount); shown > 0) {
            std::vector<QStringList> headerRows;
            for (size_t k = 0; k < shown; ++k) {
                headerRows.push_back(rows[k].cells);
            }
            const double headerHeight = _estimateTableHeight(headerRows, fontSize, lineHeight, pageWidth);
            const double need = rowHeight(i) + headerHeight + gap;
            if (need > remaining && !items.empty()) {
                closePage();
                continue;
            }
            if (need <= remaining) {
                chunkRows = std::move(headerRows);
                repeated = int(shown);
                chunkHeight = headerHeight;
            }
        }
        while (i < rows.size()) {
            const double height = rowHeight(i) + chunkHeight;
            const double need = height + gap;
            const bool hasRows = int(chunkRows.size()) > repeated;
            if (need > remaining && !items.empty() && !hasRows) {
                closePage();
                continue;
            }
            if (need > remaining && hasRows) {
                break;
            }
            chunkRows.push_back(rows[i].cells);
            chunkLength += joinedLength(rows[i].cells);
            ++i;
            chunkHeight = height;
            if (need > remaining) {
                break; // a row taller than an empty page stands alone
            }
        }
        items.push_back(std::make_shared<LayoutTableItem>(chunkHeight, offset, offset + chunkLength,
                                                          firstChunk ? anchorId : std::nullopt,
                                                          std::move(chunkRows), repeated));
        firstChunk = false;
        offset += chunkLength;
        if (i < rows.size()) {
            closePage();
        } else {
            remaining -= chunkHeight + gap;
        }
    }
    return {offset, remaining};
}

PageLayoutEngine::ListPaginationResult
PageLayoutEngine::_paginateListBlock(const std::optional<QString> &anchorId, Items &items, int offset,
                                     const QStringList &entries, const FlushPage &flushPage, double fontSize,
                                     double lineHeight, double usable, double pageWidth, double remaining,
                                     bool ordered) const {
    const double gap = PageTypography::kBlockGap;
    const double entryWidth = PageTypography::listEntryWidth(pageWidth);
    const auto closePage = [&] {
        flushPage();
        remaining = usable;
    };
    bool firstChunk = true;
    qsizetype i = 0;
    while (i < entries.size()) {
        QStringList chunkEntries;
        double chunkHeight = 0;
        int chunkLength = 0;
        while (i < entries.size()) {
            const QString &entry = entries.at(i);
            const double entryHeight = _estimateTextHeight(entry, fontSize, lineHeight, entryWidth) +
                                       PageTypography::kListEntryPadding;
            const double height = entryHeight + (chunkEntries.isEmpty() ? 0 : chunkHeight);
            const double need = height + gap;
            if (need > remaining && !items.empty() && chunkEntries.isEmpty()) {
                closePage();
                continue;
            }
            if (need > remaining && !chunkEntries.isEmpty()) {
                break;
            }
            chunkEntries.append(entry);
            chunkLength += int(entry.size());
            ++i;
            chunkHeight = height;
            if (need > remaining) {
                break; // an entry taller than an empty page stands alone
            }
        }
        items.push_back(std::make_shared<LayoutListItem>(chunkHeight, offset, offset + chunkLength,
                                                         firstChunk ? anchorId : std::nullopt, ordered,
                                                         std::move(chunkEntries)));
        firstChunk = false;
        offset += chunkLength;
        if (i < entries.size()) {
            closePage();
        } else {
            remaining -= chunkHeight + gap;
        }
    }
    return {offset, remaining};
}

PageLayoutEngine::ListPaginationResult
PageLayoutEngine::_paginateQuoteBlock(const std::optional<QString> &anchorId, Items &items, int offset,
                                      const FlushPage &flushPage, const QString &text, double fontSize,
                                      double lineHeight, double usable, double pageWidth,
                                      double remaining) const {
    const double gap = PageTypography::kBlockGap;
    const double quoteWidth = PageTypography::quoteWidth(pageWidth);
    const auto closePage = [&] {
        flushPage();
        remaining = usable;
    };
    bool firstChunk = true;
    QString rest = text;
    while (!rest.isEmpty()) {
        const double available = remaining > 0 ? remaining : usable;
        const FitResult fit = _fitText(rest, fontSize, available, lineHeight, quoteWidth);
        if (fit.text.isEmpty() || (fit.height + gap > remaining && !items.empty())) {
            if (items.empty()) {
                // Only a measurer that lays out no line at all gets here: count the text and stop.
                offset += int(rest.size());
                break;
            }
            closePage();
            continue;
        }
        const int fitted = int(fit.text.size());
        items.push_back(std::make_shared<LayoutQuoteItem>(fit.height, offset, offset + fitted,
                                                          firstChunk ? anchorId : std::nullopt, fit.text));
        firstChunk = false;
        // The whitespace between two chunks belongs to neither, but it is still part of the quote's
        // text: count it, so that offsets after the quote do not depend on where it was split.
        int next = fitted;
        while (next < rest.size() && isUnicodeWhitespace(rest.at(next).unicode())) {
            ++next;
        }
        offset += next;
        rest = rest.mid(next);
        if (!rest.isEmpty()) {
            closePage();
        } else {
            remaining -= fit.height + gap;
        }
    }
    return {offset, remaining};
}

} // namespace pagora::epub
