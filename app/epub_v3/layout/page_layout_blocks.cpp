// Splitting tables, lists and quotes across pages.
#include "epub_v3/layout/page_layout_engine.h"
#include "epub_v3/layout/page_typography.h"
#include "epub_v3/parser/chapter_text.h"
#include "epub_v3/parser/text_whitespace.h"

#include <algorithm>
#include <unordered_map>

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

double PageLayoutEngine::_tableCellTextWidth(double pageWidth, int columns) {
    const double columnWidth =
        _checkedClamp((pageWidth - PageTypography::kTableCellPadding) / std::max(1, columns),
                      PageTypography::kMinTableColumnWidth, pageWidth, "table column width");
    return columnWidth - PageTypography::kTableCellPadding;
}

class PageLayoutEngine::TableCells {
public:
    TableCells(const TextMeasurer &measurer, const PageGeometry &geometry)
        : _measurer(measurer), _fontSize(PageTypography::tableFontSize(geometry.fontSize)),
          _lineHeight(geometry.lineHeight), _pageWidth(geometry.pageWidth) {}

    // The lines of a text in a cell of a row of `columns` cells. The reference stays valid for the
    // table's life.
    const TextMetrics &metrics(const QString &text, int columns) {
        auto found = _measured.find({columns, text});
        if (found == _measured.end()) {
            const double width = _tableCellTextWidth(_pageWidth, columns);
            found = _measured.emplace(std::make_pair(columns, text),
                                      _measurer.measure(text, _fontSize, _lineHeight, std::max(width, 0.0)))
                        .first;
        }
        return found->second;
    }
    // A cell's height with its padding; an empty cell is as tall as a space.
    double height(const QString &text, int columns) {
        return metrics(text.isEmpty() ? QStringLiteral(" ") : text, columns).height +
               PageTypography::kTableCellPadding;
    }

private:
    const TextMeasurer &_measurer;
    const double _fontSize;
    const double _lineHeight;
    const double _pageWidth;
    struct Hash {
        size_t operator()(const std::pair<int, QString> &key) const { return qHash(key.second, size_t(key.first)); }
    };
    // Node-based: references handed out stay valid while more cells are measured. Hashed: long cell texts
    // and their parts share long beginnings.
    std::unordered_map<std::pair<int, QString>, TextMetrics, Hash> _measured;
};

double PageLayoutEngine::_tableRowHeight(const QStringList &cells, TableCells &measured) {
    double rowHeight = PageTypography::kTableRowMinHeight;
    for (const QString &cell : cells) {
        rowHeight = std::max(rowHeight, measured.height(cell, int(cells.size())));
    }
    return rowHeight;
}

double PageLayoutEngine::_estimateTableHeight(const std::vector<QStringList> &rows, TableCells &measured) {
    double total = 0;
    for (const QStringList &cells : rows) {
        total += _tableRowHeight(cells, measured);
    }
    return std::clamp(total, kMinTableHeight, kMaxTableHeight);
}

std::optional<std::pair<QStringList, QStringList>>
PageLayoutEngine::_splitTableRow(const QStringList &cells, TableCells &measured, double room) {
    const double padding = PageTypography::kTableCellPadding;
    const auto fits = [&](const QStringList &row) { return _tableRowHeight(row, measured) <= room; };
    // The cells are taken in reading order: whole while they fit, then as many lines of the first one
    // that does not as fit; the cells after it wait for the next part.
    QStringList part(cells.size(), QString());
    QStringList rest = cells;
    for (qsizetype c = 0; c < cells.size(); ++c) {
        part[c] = cells[c];
        rest[c].clear();
        if (fits(part)) {
            continue;
        }
        const QString &text = cells[c];
        const TextMetrics &metrics = measured.metrics(text, int(cells.size()));
        int count = 0;
        double sum = padding;
        while (count < int(metrics.lines.size()) && sum + metrics.lines[size_t(count)].height <= room) {
            sum += metrics.lines[size_t(count)].height;
            ++count;
        }
        // The lines laid out alone may break differently: take fewer until the part fits.
        for (; count > 0; --count) {
            const int cut = count < int(metrics.lines.size())
                                ? std::clamp(metrics.lines[size_t(count)].start, 0, int(text.size()))
                                : int(text.size());
            part[c] = text.left(cut);
            rest[c] = text.mid(cut);
            if (cut > 0 && fits(part)) {
                break;
            }
        }
        if (count == 0) {
            part[c].clear();
            rest[c] = text;
        }
        break;
    }
    if (joinedLength(part) == 0 || joinedLength(rest) == 0) {
        return std::nullopt;
    }
    return std::make_pair(std::move(part), std::move(rest));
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
    const std::vector<QStringList> headers(rows.begin(), rows.begin() + qsizetype(headerCount));
    TableCells measured(*_measurer, geometry);
    const auto estimate = [&](const std::vector<QStringList> &some) { return _estimateTableHeight(some, measured); };
    // A row's own height, not held to the bound of a table's estimate: what it takes on the page. Kept
    // until the row is cut.
    std::vector<std::optional<double>> rowHeights(rows.size());
    const auto rowHeight = [&](size_t i) {
        if (!rowHeights[i]) {
            rowHeights[i] = std::max(estimate({rows[i]}), _tableRowHeight(rows[i], measured));
        }
        return *rowHeights[i];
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
            std::vector<QStringList> headerRows(headers.begin(), headers.begin() + qsizetype(shown));
            const double headerHeight = estimate(headerRows);
            // A row taller than a page goes on under them with as little as one line.
            const double rowNeed = rowHeight(i) + gap <= geometry.usable
                                       ? rowHeight(i)
                                       : PageTypography::lineBoxHeight(PageTypography::tableFontSize(geometry.fontSize),
                                                                       geometry.lineHeight) +
                                             PageTypography::kTableCellPadding;
            const double need = rowNeed + headerHeight + gap;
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
            if (need <= page.remaining()) {
                chunkRows.push_back(rows[i]);
                chunkLength += joinedLength(rows[i]);
                ++i;
                chunkHeight = height;
                continue;
            }
            // A row that a page can hold starts one when something stands above it here.
            const bool pageInUse = hasRows || page.hasItems();
            if (rowHeight(i) + gap <= geometry.usable && pageInUse) {
                if (hasRows) {
                    break;
                }
                page.flush();
                continue;
            }
            // Taller than a page, or than the room on a chapter's first page: the row is split between
            // lines of its cells, as much as fits going on this page.
            const double room = page.remaining() - chunkHeight - gap;
            std::optional<std::pair<QStringList, QStringList>> split = _splitTableRow(rows[i], measured, room);
            if (!split && pageInUse) {
                if (hasRows) {
                    break;
                }
                page.flush();
                continue;
            }
            if (!split) {
                // Not even one line fits an empty page: the row goes whole on a page of its own.
                split = std::make_pair(rows[i], QStringList());
            }
            chunkRows.push_back(split->first);
            chunkLength += joinedLength(split->first);
            chunkHeight += _tableRowHeight(split->first, measured);
            if (joinedLength(split->second) == 0) {
                ++i;
            } else {
                rows[i] = std::move(split->second);
                rowHeights[i].reset();
            }
            break;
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
    const double padding = PageTypography::kListEntryPadding;
    const double entryWidth = std::max(0.0, PageTypography::listEntryWidth(geometry.pageWidth));
    const auto measure = [&](const QString &text) {
        return _measurer->measure(text, geometry.fontSize, geometry.lineHeight, entryWidth);
    };
    // What is left to lay out of entry i: all of it, or the rest of an entry split at a page's end.
    qsizetype i = 0;
    QString piece = entries.first();
    bool pieceContinues = false;
    std::optional<TextMetrics> metrics;
    const auto nextEntry = [&] {
        ++i;
        piece = i < entries.size() ? entries.at(i) : QString();
        pieceContinues = false;
        metrics.reset();
    };
    bool firstChunk = true;
    while (i < entries.size()) {
        QStringList chunkEntries;
        const int firstNumber = list.firstNumber + int(i);
        const bool continuesEntry = pieceContinues;
        double chunkHeight = 0;
        int chunkLength = 0;
        while (i < entries.size()) {
            if (!metrics) {
                metrics = measure(piece);
            }
            const double entryHeight = metrics->height + padding;
            if (chunkHeight + entryHeight + gap <= page.remaining()) {
                chunkEntries.append(piece);
                chunkLength += int(piece.size());
                chunkHeight += entryHeight;
                nextEntry();
                continue;
            }
            // An entry that a page can hold starts one when something stands above it here.
            const bool pageInUse = !chunkEntries.isEmpty() || page.hasItems();
            if (entryHeight + gap <= geometry.usable && pageInUse) {
                if (!chunkEntries.isEmpty()) {
                    break;
                }
                page.flush();
                continue;
            }
            // Taller than a page, or than the room on a chapter's first page: the entry is split between
            // its lines, as many as fit here going on this page.
            const double room = page.remaining() - chunkHeight - gap - padding;
            const int lineCount = int(metrics->lines.size());
            int count = 0;
            double sum = 0;
            while (count < lineCount && sum + metrics->lines[size_t(count)].height <= room) {
                sum += metrics->lines[size_t(count)].height;
                ++count;
            }
            if (count == 0 && pageInUse) {
                if (!chunkEntries.isEmpty()) {
                    break;
                }
                page.flush();
                continue;
            }
            // A line taller than a whole page still goes on a page of its own.
            count = std::max(count, 1);
            const auto cutAfter = [&](int lines) {
                return lines < lineCount ? std::clamp(metrics->lines[size_t(lines)].start, 0, int(piece.size()))
                                         : int(piece.size());
            };
            // The lines laid out alone may break differently: take fewer until the part fits.
            QString part;
            double partHeight = 0;
            for (; count >= 1; --count) {
                const int cut = cutAfter(count);
                part = cut > 0 ? piece.left(cut) : piece;
                partHeight = measure(part).height + padding;
                if (count == 1 || partHeight + chunkHeight + gap <= page.remaining()) {
                    break;
                }
            }
            chunkEntries.append(part);
            chunkLength += int(part.size());
            chunkHeight += partHeight;
            if (part.size() >= piece.size()) {
                nextEntry();
            } else {
                piece = piece.mid(part.size());
                pieceContinues = true;
                metrics.reset();
            }
            break;
        }
        const int offset = page.offset();
        page.place(std::make_shared<LayoutListItem>(chunkHeight, offset, offset + chunkLength,
                                                    firstChunk ? list.anchorId : std::nullopt, list.ordered,
                                                    std::move(chunkEntries), firstNumber, continuesEntry),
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
