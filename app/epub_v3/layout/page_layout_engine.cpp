// The page-filling loop, images and dividers, the look-ahead rules, the compaction of sparse pages and
// the chapter-boundary flags.
#include "epub_v3/layout/page_layout_engine.h"

#include "epub_v3/cfi/cfi_errors.h"
#include "epub_v3/layout/page_typography.h"
#include "epub_v3/parser/chapter_text.h"
#include "epub_v3/parser/text_whitespace.h"

#include <QStringList>
#include <algorithm>

namespace pagora::epub {

namespace {

// The room an image wants below the block before it, when a paragraph or heading follows it.
constexpr double kImageFollowerNeed = 72;
// A divider with its gap.
constexpr double kDividerNeed = PageTypography::kDividerHeight + PageTypography::kDividerGap;
// An image moves a paragraph before it to a new page only once less than this share is left.
constexpr double kImageLookAheadShare = 0.5;
// Compaction leaves a page alone that holds more than 3 lines and is more than 65% full.
constexpr int kCompactMaxLines = 3;
constexpr double kCompactFullShare = 0.65;
constexpr double kCompactTolerance = 0.5;

bool isTextBlock(const ContentBlock *block) {
    return block &&
           (block->kind() == ContentBlockKind::TextParagraph || block->kind() == ContentBlockKind::Heading);
}

} // namespace

const std::shared_ptr<const PageLayoutEngine> &PageLayoutEngine::shared() {
    static const std::shared_ptr<const PageLayoutEngine> engine =
        std::make_shared<const PageLayoutEngine>(std::make_shared<const QtTextMeasurer>());
    return engine;
}

PageLayoutEngine::PageLayoutEngine(std::shared_ptr<const TextMeasurer> measurer)
    : _measurer(std::move(measurer)) {}

double PageLayoutEngine::_checkedClamp(double value, double lower, double upper, const char *what) {
    if (!(lower <= upper)) {
        throw InvalidArgumentError(
            QStringLiteral("Invalid %1 range: %2 to %3").arg(QLatin1String(what)).arg(lower).arg(upper));
    }
    return std::clamp(value, lower, upper);
}

double PageLayoutEngine::usableHeight(double pageHeight) {
    return _checkedClamp(pageHeight - PageTypography::kPageMargin, PageTypography::kMinUsableHeight,
                         pageHeight, "usable page height");
}

double PageLayoutEngine::_estimateImageHeight(double usable, double pageWidth) {
    return std::clamp(pageWidth, 120.0, std::max(0.65 * usable, 160.0));
}

std::optional<double> PageLayoutEngine::_estimateUpcomingImageClusterHeight(
    const ContentBlock &block, const ContentBlock *next, const ContentBlock *afterNext, double fontSize,
    double lineHeight, double usable, double pageWidth) const {
    const auto isImage = [](const ContentBlock *b) { return b && b->kind() == ContentBlockKind::Image; };
    const auto paragraphHeight = [&](const TextParagraph &p) {
        return _estimateTextHeight(runsText(p.runs), fontSize, lineHeight, pageWidth);
    };
    const auto headingHeight = [&](const HeadingBlock &h) {
        return _estimateTextHeight(runsText(h.runs), PageTypography::headingFontSize(fontSize),
                                   PageTypography::kHeadingLineHeight, pageWidth);
    };
    const double image = _estimateImageHeight(usable, pageWidth) + PageTypography::kBlockGap;
    if (const auto *paragraph = blockAs<TextParagraph>(block)) {
        if (isImage(next)) {
            return paragraphHeight(*paragraph) + PageTypography::kParagraphGap + image;
        }
        return std::nullopt;
    }
    if (const auto *heading = blockAs<HeadingBlock>(block)) {
        if (isImage(next)) {
            return headingHeight(*heading) + PageTypography::kHeadingGap + image;
        }
        const auto *between = next ? blockAs<TextParagraph>(*next) : nullptr;
        if (between && isImage(afterNext) && _isShortText(runsText(between->runs))) {
            return headingHeight(*heading) + PageTypography::kHeadingGap + paragraphHeight(*between) +
                   PageTypography::kParagraphGap + image;
        }
    }
    return std::nullopt;
}

std::vector<LayoutPage> PageLayoutEngine::paginate(const BlockList &blocks, int chapterIndex, double fontSize,
                                                   double lineHeight, double pageHeight,
                                                   double pageWidth) const {
    const double usable = usableHeight(pageHeight);
    const double firstPageRoom = usable - PageTypography::firstPageReserve(usable);

    std::vector<LayoutPage> pages;
    Items items;
    double remaining = firstPageRoom;
    int pageIndex = 0;
    int pageStart = 0;
    int reached = 0;
    int offset = 0;

    const FlushPage flushPage = [&] {
        if (items.empty()) {
            return;
        }
        // A page closed inside a table, list or quote ends where its last chunk ends.
        for (const LayoutItemPtr &item : items) {
            reached = std::max(reached, item->endOffset);
        }
        pages.push_back(LayoutPage{chapterIndex, pageIndex, items, pageStart, reached, false, false});
        ++pageIndex;
        items.clear();
        remaining = usable;
        pageStart = reached;
    };
    const OnChunk onChunk = [&](double consumed, int endOffset) {
        remaining -= consumed;
        reached = endOffset;
    };
    const auto applyFirstPageStart = [&] {
        if (!items.empty() && pageStart == 0 && pages.empty()) {
            pageStart = items.front()->startOffset;
        }
    };

    for (size_t i = 0; i < blocks.size(); ++i) {
        const ContentBlock &block = *blocks[i];
        const ContentBlock *next = i + 1 < blocks.size() ? blocks[i + 1].get() : nullptr;
        const ContentBlock *afterNext = i + 2 < blocks.size() ? blocks[i + 2].get() : nullptr;
        switch (block.kind()) {
        case ContentBlockKind::Table: {
            const auto &table = static_cast<const SimpleTable &>(block);
            std::vector<TableLayoutRow> rows;
            rows.reserve(table.rows.size());
            for (const TableRowBlock &row : table.rows) {
                TableLayoutRow layoutRow;
                layoutRow.isHeader = row.isHeader;
                for (const TableCellBlock &cell : row.cells) {
                    layoutRow.cells.append(trimWhitespace(runsText(cell.runs)));
                }
                rows.push_back(std::move(layoutRow));
            }
            if (rows.empty()) {
                break;
            }
            const ListPaginationResult result =
                _paginateTableBlock(table.anchorId, items, offset, flushPage, table.hasHeader, fontSize,
                                    lineHeight, usable, pageWidth, remaining, rows);
            offset = result.offset;
            remaining = result.remaining;
            reached = offset;
            break;
        }
        case ContentBlockKind::List: {
            const auto &list = static_cast<const ListBlock &>(block);
            const QStringList entries = listEntryTexts(list);
            if (entries.isEmpty()) {
                break;
            }
            const ListPaginationResult result =
                _paginateListBlock(list.anchorId, items, offset, entries, flushPage, fontSize, lineHeight,
                                   usable, pageWidth, remaining, list.ordered);
            offset = result.offset;
            remaining = result.remaining;
            reached = offset;
            break;
        }
        case ContentBlockKind::BlockQuote: {
            const auto &quote = static_cast<const BlockQuoteBlock &>(block);
            const QString text = quoteLayoutText(quote);
            if (text.isEmpty()) {
                break;
            }
            const ListPaginationResult result =
                _paginateQuoteBlock(quote.anchorId, items, offset, flushPage, text, fontSize, lineHeight,
                                    usable, pageWidth, remaining);
            offset = result.offset;
            remaining = result.remaining;
            reached = offset;
            break;
        }
        case ContentBlockKind::Divider:
            if (remaining < kDividerNeed && !items.empty()) {
                flushPage();
            }
            items.push_back(std::make_shared<LayoutDividerItem>(PageTypography::kDividerHeight, offset));
            remaining -= kDividerNeed;
            break;
        case ContentBlockKind::Image: {
            const auto &image = static_cast<const ImageBlock &>(block);
            const bool isOnlyBlock = blocks.size() == 1;
            const double height = isOnlyBlock ? usable : _estimateImageHeight(usable, pageWidth);
            const double need = isOnlyBlock ? height : height + PageTypography::kBlockGap;
            const double followerNeed = isTextBlock(next) ? kImageFollowerNeed : 0;
            if (need + followerNeed > remaining && !items.empty()) {
                flushPage();
            }
            items.push_back(std::make_shared<LayoutImageItem>(height, offset, image.anchorId, image.src,
                                                              image.alt, isOnlyBlock));
            remaining -= need;
            break;
        }
        case ContentBlockKind::Heading: {
            const auto &heading = static_cast<const HeadingBlock &>(block);
            const std::optional<double> cluster = _estimateUpcomingImageClusterHeight(
                block, next, afterNext, fontSize, lineHeight, usable, pageWidth);
            if (cluster && !items.empty() && *cluster > remaining) {
                flushPage();
            }
            offset = _paginateTextBlock(heading.anchorId, items, offset, true, flushPage,
                                        PageTypography::headingFontSize(fontSize),
                                        PageTypography::kHeadingLineHeight, usable, pageWidth, remaining,
                                        onChunk, runsText(heading.runs), heading.textAlign, {});
            applyFirstPageStart();
            break;
        }
        case ContentBlockKind::TextParagraph: {
            const auto &paragraph = static_cast<const TextParagraph &>(block);
            const QString text = runsText(paragraph.runs);
            const std::optional<double> cluster = _estimateUpcomingImageClusterHeight(
                block, next, afterNext, fontSize, lineHeight, usable, pageWidth);
            if (cluster && !items.empty() && *cluster > remaining &&
                remaining < kImageLookAheadShare * usable) {
                flushPage();
            }
            // A short paragraph is kept whole when a page could hold it.
            if (!items.empty() && _isShortText(text)) {
                const double need = _estimateTextHeight(text, fontSize, lineHeight, pageWidth) +
                                    PageTypography::kParagraphGap;
                if (need > remaining && need <= usable) {
                    flushPage();
                }
            }
            offset =
                _paginateTextBlock(paragraph.anchorId, items, offset, false, flushPage, fontSize, lineHeight,
                                   usable, pageWidth, remaining, onChunk, text, paragraph.textAlign,
                                   {paragraph.textIndentEm, paragraph.leftIndentEm, paragraph.rightIndentEm});
            applyFirstPageStart();
            break;
        }
        }
    }
    flushPage();
    return _markChapterBoundaries(_compactSparsePages(std::move(pages), usable, firstPageRoom));
}

bool PageLayoutEngine::_canPullLeadingItemBackward(const Items &previous, const Items &next, double usable,
                                                   double capacity) {
    if (previous.empty() || next.empty()) {
        return false;
    }
    const auto *candidate = itemAs<LayoutTextItem>(*next.front());
    if (!candidate || candidate->isHeading) {
        return false;
    }
    const LayoutItemKind lastKind = previous.back()->kind();
    if (lastKind == LayoutItemKind::Image || lastKind == LayoutItemKind::Divider) {
        return false;
    }
    int nextLines = 0;
    for (const LayoutItemPtr &item : next) {
        if (const auto *text = itemAs<LayoutTextItem>(*item)) {
            nextLines += text->lineCount;
        }
    }
    if (nextLines > kCompactMaxLines && consumedHeight(next) > kCompactFullShare * usable) {
        return false;
    }
    return consumedHeight(previous) + candidate->height + PageTypography::kParagraphGap <=
           capacity + kCompactTolerance;
}

std::vector<LayoutPage> PageLayoutEngine::_compactSparsePages(std::vector<LayoutPage> pages, double usable,
                                                              double firstPageCapacity) {
    if (pages.size() < 2) {
        return pages;
    }
    std::vector<Items> edited;
    edited.reserve(pages.size());
    for (const LayoutPage &page : pages) {
        edited.push_back(page.items);
    }
    bool moved = false;
    for (size_t i = 0; i + 1 < edited.size(); ++i) {
        // The first page of a chapter keeps its opening room free.
        const double capacity = pages[i].pageIndexInChapter == 0 ? firstPageCapacity : usable;
        while (_canPullLeadingItemBackward(edited[i], edited[i + 1], usable, capacity)) {
            edited[i].push_back(edited[i + 1].front());
            edited[i + 1].erase(edited[i + 1].begin());
            moved = true;
        }
    }
    if (!moved) {
        return pages;
    }
    std::vector<LayoutPage> rebuilt;
    rebuilt.reserve(pages.size());
    for (size_t i = 0; i < edited.size(); ++i) {
        if (edited[i].empty()) {
            continue;
        }
        const int chapterIndex = pages[i].chapterIndex;
        const int pageIndex = rebuilt.empty() || rebuilt.back().chapterIndex != chapterIndex
                                  ? 0
                                  : rebuilt.back().pageIndexInChapter + 1;
        const int start = edited[i].front()->startOffset;
        const int end = edited[i].back()->endOffset;
        rebuilt.push_back(
            LayoutPage{chapterIndex, pageIndex, std::move(edited[i]), start, end, false, false});
    }
    return rebuilt;
}

std::vector<LayoutPage> PageLayoutEngine::_markChapterBoundaries(std::vector<LayoutPage> pages) {
    for (size_t i = 0; i < pages.size(); ++i) {
        pages[i].isChapterStart = i == 0 || pages[i - 1].chapterIndex != pages[i].chapterIndex;
        pages[i].isChapterEnd = i + 1 == pages.size() || pages[i + 1].chapterIndex != pages[i].chapterIndex;
    }
    return pages;
}

} // namespace pagora::epub
