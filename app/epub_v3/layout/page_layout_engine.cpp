// The page-filling loop, images and dividers, the look-ahead rules, the compaction of sparse pages and
// the chapter-boundary flags.
#include "epub_v3/layout/page_layout_engine.h"

#include "epub_v3/cfi/cfi_errors.h"
#include "epub_v3/layout/page_typography.h"
#include "epub_v3/parser/chapter_text.h"
#include "epub_v3/parser/text_whitespace.h"

#include <QStringList>
#include <algorithm>
#include <limits>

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
// A pull may overrun the target page's capacity by up to this much height.
constexpr double kCompactTolerance = 0.5;

// Null stands for "no next block" and counts as no text.
bool isTextBlock(const ContentBlock *block) {
    return block &&
           (block->kind() == ContentBlockKind::TextParagraph || block->kind() == ContentBlockKind::Heading);
}

} // namespace

const std::shared_ptr<const PageLayoutEngine> &PageLayoutEngine::shared() {
    // Built on the first call and kept until the program ends; initialisation of a local static is
    // thread-safe, and every caller gets the same engine.
    static const std::shared_ptr<const PageLayoutEngine> engine =
        std::make_shared<const PageLayoutEngine>(std::make_shared<const QtTextMeasurer>());
    return engine;
}

PageLayoutEngine::PageLayoutEngine(std::shared_ptr<const TextMeasurer> measurer)
    : _measurer(std::move(measurer)) {}

double PageLayoutEngine::_checkedClamp(double value, double lower, double upper, const char *what) {
    // The negated test also rejects a NaN bound, which a plain lower > upper would let through.
    // std::clamp has undefined behaviour when its bounds are reversed, so this check has to come
    // first.
    if (!(lower <= upper)) {
        throw InvalidArgumentError(
            QStringLiteral("Invalid %1 range: %2 to %3").arg(QLatin1String(what)).arg(lower).arg(upper));
    }
    return std::clamp(value, lower, upper);
}

double PageLayoutEngine::usableHeight(double pageHeight) {
    // The page height itself is the upper bound: a height of 130 gives 90, raised to 120, while a
    // height of 100 makes the range 120 to 100 and throws.
    return _checkedClamp(pageHeight - PageTypography::kPageMargin, PageTypography::kMinUsableHeight,
                         pageHeight, "usable page height");
}

double PageLayoutEngine::_estimateImageHeight(const PageGeometry &geometry) {
    // The floor of 160 keeps the upper bound above 120, so the clamp is valid on any page. With
    // 760 usable the bound is 494: a page 400 wide gives 400, one 600 wide gives 494.
    return std::clamp(geometry.pageWidth, 120.0, std::max(0.65 * geometry.usable, 160.0));
}

// Adds up the height of a text block, the image that follows it and the gaps between them, so that
// _fill can move the text to a new page along with its image. Without such an image there is no
// value and no look-ahead.
std::optional<double>
PageLayoutEngine::_estimateUpcomingImageClusterHeight(const ContentBlock &block, const ContentBlock *next,
                                                      const ContentBlock *afterNext,
                                                      const PageGeometry &geometry) const {
    const auto isImage = [](const ContentBlock *b) { return b && b->kind() == ContentBlockKind::Image; };
    const auto paragraphHeight = [&](const TextParagraph &p) {
        return _estimateTextHeight(runsText(p.runs), geometry.fontSize, geometry.lineHeight,
                                   geometry.pageWidth);
    };
    const auto headingHeight = [&](const HeadingBlock &h) {
        return _estimateTextHeight(runsText(h.runs), PageTypography::headingFontSize(geometry.fontSize),
                                   PageTypography::kHeadingLineHeight, geometry.pageWidth);
    };
    const double image = _estimateImageHeight(geometry) + PageTypography::kBlockGap;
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
        // A heading also reaches over one paragraph to the image behind it, but only a short one;
        // with a long paragraph between them the heading is placed without regard to the image.
        if (between && isImage(afterNext) && _isShortText(runsText(between->runs))) {
            return headingHeight(*heading) + PageTypography::kHeadingGap + paragraphHeight(*between) +
                   PageTypography::kParagraphGap + image;
        }
    }
    return std::nullopt;
}

// Places an image as a single item that is never split. It does not advance the running offset, so
// the block after it starts at the same offset. An image that is the chapter's only block takes
// the whole usable height and no gap.
void PageLayoutEngine::_placeImage(PageBuilder &page, const ImageBlock &image, bool isOnlyBlock,
                                   const ContentBlock *next) const {
    const PageGeometry &geometry = page.geometry();
    double height = isOnlyBlock ? geometry.usable : _estimateImageHeight(geometry);
    const double followerNeed = isTextBlock(next) ? kImageFollowerNeed : 0;
    // The follower's need only decides whether to break here; it is not taken from the room. With
    // 500 left, an estimate of 440 followed by a paragraph asks for at least 512 and moves on if
    // the page has items.
    if (height + (isOnlyBlock ? 0 : PageTypography::kBlockGap) + followerNeed > page.remaining() &&
        page.hasItems()) {
        page.flush();
    }
    // The image is drawn to fit its box: on a small page's opening that box shrinks to the room left.
    if (!isOnlyBlock) {
        // The lower bound of 1 covers a page whose room is used up or below 0. The upper bound is
        // the estimate, at least 120, so the bounds cannot cross.
        height = std::clamp(page.remaining() - PageTypography::kBlockGap, 1.0, height);
    }
    const double need = isOnlyBlock ? height : height + PageTypography::kBlockGap;
    page.place(std::make_shared<LayoutImageItem>(height, page.offset(), image.anchorId, image.src, image.alt,
                                                 isOnlyBlock, image.declaredWidth, image.declaredHeight),
               need);
}

void PageLayoutEngine::_placeDivider(PageBuilder &page) {
    // An empty page takes the divider even when it is too short, because flushing it would change
    // nothing.
    if (page.remaining() < kDividerNeed && page.hasItems()) {
        page.flush();
    }
    page.place(std::make_shared<LayoutDividerItem>(PageTypography::kDividerHeight, page.offset()),
               kDividerNeed);
}

// The order of the steps matters: the flush closes the last page so that compaction sees it, and
// the boundary flags come last because compaction can drop pages and rebuilds the rest with both
// flags false.
std::vector<LayoutPage> PageLayoutEngine::paginate(const BlockList &blocks, int chapterIndex, double fontSize,
                                                   double lineHeight, double pageHeight,
                                                   double pageWidth) const {
    const PageGeometry geometry = PageGeometry::of(fontSize, lineHeight, pageHeight, pageWidth);
    PageBuilder page(chapterIndex, geometry);
    _fill(page, blocks, std::numeric_limits<int>::max());
    page.flush();
    return _markChapterBoundaries(
        _compactSparsePages(page.takePages(), geometry.usable, geometry.firstPageRoom));
}

// Answers without laying out the whole chapter when it can: filling stops once a third page has
// begun. Otherwise the pages are compacted just as in paginate, so that both agree on the count.
bool PageLayoutEngine::spansSeveralPages(const BlockList &blocks, double fontSize, double lineHeight,
                                         double pageHeight, double pageWidth) const {
    // Text pulled back onto sparse pages can empty a second page into the first, never a third into the
    // second (an emptied page takes nothing): a chapter that begins a third page keeps several.
    constexpr int kSurelySeveral = 3;
    const PageGeometry geometry = PageGeometry::of(fontSize, lineHeight, pageHeight, pageWidth);
    PageBuilder page(0, geometry);
    if (_fill(page, blocks, kSurelySeveral)) {
        return true;
    }
    page.flush();
    return _compactSparsePages(page.takePages(), geometry.usable, geometry.firstPageRoom).size() > 1;
}

// Lays out the blocks in order and returns true when it stopped early. The last page stays open,
// so the caller still has to flush it.
bool PageLayoutEngine::_fill(PageBuilder &page, const BlockList &blocks, int stopAtPages) const {
    const PageGeometry &geometry = page.geometry();
    const double fontSize = geometry.fontSize;
    const double lineHeight = geometry.lineHeight;
    const double pageWidth = geometry.pageWidth;
    for (size_t i = 0; i < blocks.size(); ++i) {
        // Tested only between blocks: one long block can run past the limit, and if it is the last
        // one the result is still false. Callers must then count the pages themselves.
        if (page.pagesBegun() >= stopAtPages) {
            return true;
        }
        const ContentBlock &block = *blocks[i];
        const ContentBlock *next = i + 1 < blocks.size() ? blocks[i + 1].get() : nullptr;
        const ContentBlock *afterNext = i + 2 < blocks.size() ? blocks[i + 2].get() : nullptr;
        switch (block.kind()) {
        case ContentBlockKind::Table:
            _paginateTableBlock(page, static_cast<const SimpleTable &>(block));
            break;
        case ContentBlockKind::List:
            _paginateListBlock(page, static_cast<const ListBlock &>(block));
            break;
        case ContentBlockKind::BlockQuote:
            _paginateQuoteBlock(page, static_cast<const BlockQuoteBlock &>(block));
            break;
        case ContentBlockKind::Divider:
            _placeDivider(page);
            break;
        case ContentBlockKind::Image:
            _placeImage(page, static_cast<const ImageBlock &>(block), blocks.size() == 1, next);
            break;
        case ContentBlockKind::Heading: {
            const auto &heading = static_cast<const HeadingBlock &>(block);
            const std::optional<double> cluster =
                _estimateUpcomingImageClusterHeight(block, next, afterNext, geometry);
            // A heading moves whenever its cluster does not fit, however much room is left; a
            // paragraph moves only when the page is also more than half used.
            if (cluster && page.hasItems() && *cluster > page.remaining()) {
                page.flush();
            }
            _paginateTextBlock(page, {runsText(heading.runs), true, heading.anchorId, heading.textAlign, {}});
            page.startFirstPageAtItsFirstItem();
            break;
        }
        case ContentBlockKind::TextParagraph: {
            const auto &paragraph = static_cast<const TextParagraph &>(block);
            const QString text = runsText(paragraph.runs);
            const std::optional<double> cluster =
                _estimateUpcomingImageClusterHeight(block, next, afterNext, geometry);
            // With 760 usable, a paragraph before an image moves only when less than 380 is left.
            // Above that it stays, rather than leaving a large blank, even if the image then lands
            // on the next page.
            if (cluster && page.hasItems() && *cluster > page.remaining() &&
                page.remaining() < kImageLookAheadShare * geometry.usable) {
                page.flush();
            }
            // A short paragraph is kept whole when a page could hold it.
            if (page.hasItems() && _isShortText(text)) {
                const double need = _estimateTextHeight(text, fontSize, lineHeight, pageWidth) +
                                    PageTypography::kParagraphGap;
                // The second condition avoids a useless break: a text that exceeds a whole page
                // would have to be split on the new page as well.
                if (need > page.remaining() && need <= geometry.usable) {
                    page.flush();
                }
            }
            _paginateTextBlock(page,
                               {text,
                                false,
                                paragraph.anchorId,
                                paragraph.textAlign,
                                {paragraph.textIndentEm, paragraph.leftIndentEm, paragraph.rightIndentEm}});
            page.startFirstPageAtItsFirstItem();
            break;
        }
        }
    }
    return false;
}

// Decides whether the first item of a page may move to the end of the page before it. An emptied
// page neither gives nor takes, which is what the limit of three pages in spansSeveralPages relies
// on.
bool PageLayoutEngine::_canPullLeadingItemBackward(const std::vector<LayoutItemPtr> &previous,
                                                   const std::vector<LayoutItemPtr> &next, double usable,
                                                   double capacity) {
    if (previous.empty() || next.empty()) {
        return false;
    }
    // Only body text moves. A heading pulled back alone would be cut off from the text below it.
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
    // Both conditions must hold to keep the page as it is: with 760 usable the share is 494, so
    // twenty lines that take 400 may still be pulled back. Tables, lists and quotes add to the
    // height but not to the line count.
    if (nextLines > kCompactMaxLines && consumedHeight(next) > kCompactFullShare * usable) {
        return false;
    }
    return consumedHeight(previous) + candidate->height + PageTypography::kParagraphGap <=
           capacity + kCompactTolerance;
}

// Pulls leading paragraphs back onto the page before them while they fit, then drops the pages
// this emptied and renumbers the rest.
std::vector<LayoutPage> PageLayoutEngine::_compactSparsePages(std::vector<LayoutPage> pages, double usable,
                                                              double firstPageCapacity) {
    if (pages.size() < 2) {
        return pages;
    }
    std::vector<std::vector<LayoutItemPtr>> edited;
    edited.reserve(pages.size());
    for (const LayoutPage &page : pages) {
        // Copies the item lists, so the input can be returned untouched when nothing moves.
        edited.push_back(page.items);
    }
    bool moved = false;
    // Runs front to back, so a page has already given up its leading items when its own turn comes
    // to take some from the next.
    for (size_t i = 0; i + 1 < edited.size(); ++i) {
        // The first page of a chapter keeps its opening room free.
        const double capacity = pages[i].pageIndexInChapter == 0 ? firstPageCapacity : usable;
        // Tested afresh after each move, since a pull fills one page and thins the other. A page
        // that has become sparse this way can go on to be emptied.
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
        // Numbers follow the rebuilt pages, not the old ones: if page 1 of 0, 1, 2 was emptied,
        // old page 2 becomes 1. A change of chapter starts again at 0.
        const int pageIndex = rebuilt.empty() || rebuilt.back().chapterIndex != chapterIndex
                                  ? 0
                                  : rebuilt.back().pageIndexInChapter + 1;
        // The old range no longer matches once items have moved, so it is read from the first and
        // last item. If a paragraph at 120 to 180 was pulled back, the earlier page now ends at
        // 180.
        const int start = edited[i].front()->startOffset;
        const int end = edited[i].back()->endOffset;
        rebuilt.push_back(
            LayoutPage{chapterIndex, pageIndex, std::move(edited[i]), start, end, false, false});
    }
    return rebuilt;
}

std::vector<LayoutPage> PageLayoutEngine::_markChapterBoundaries(std::vector<LayoutPage> pages) {
    for (size_t i = 0; i < pages.size(); ++i) {
        // Neighbours are compared by chapter, and the ends of the list count as boundaries, so a
        // chapter with a single page gets both flags.
        pages[i].isChapterStart = i == 0 || pages[i - 1].chapterIndex != pages[i].chapterIndex;
        pages[i].isChapterEnd = i + 1 == pages.size() || pages[i + 1].chapterIndex != pages[i].chapterIndex;
    }
    return pages;
}

} // namespace pagora::epub
