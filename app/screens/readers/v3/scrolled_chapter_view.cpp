/*
 * Shows one chapter as a single scrolled column: its content blocks are laid out into texts with
 * heights, stacked from top to bottom, and painted shifted by the scroll bar's value. Layout has
 * two steps. Building makes blocks whose texts sit relative to the block's own top, and placing
 * gives each block its top and fills the hit map that painting, selection, clicks and the top-line
 * query read. Wheel, touch and stepping keys share one scrolling routine, which hands the
 * controller whatever goes past either end. Steps that move blocks within a chapter take an anchor
 * first and restore it afterwards, so the reading position holds.
 */
#include "screens/readers/v3/scrolled_chapter_view.h"

#include "epub_v3/layout/page_typography.h"
#include "epub_v3/parser/chapter_text.h"
#include "epub_v3/parser/text_whitespace.h"
#include "screens/readers/v3/controller/epub_v3_reader_controller.h"
#include "screens/readers/v3/paged_view.h"
#include "screens/readers/v3/reader_text_actions.h"
#include "theme/app_scope.h"
#include "theme/motion.h"
#include "theme/system_appearance.h"
#include "widgets/reader/v3_image_block.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTouchEvent>
#include <QVariantAnimation>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace pagora {

using namespace epub;

namespace {

constexpr double kInsetLeft = 20;
constexpr double kInsetTop = 16;
constexpr double kInsetRight = 20;
// Lines longer than this are hard to follow: on a wide window the column stays this wide, centred.
constexpr double kMaxColumnWidth = 760;
constexpr double kInsetBottom = 20;
constexpr double kTitleGap = 14;
// List texts start this far right of the column's edge and are laid out that much narrower; the
// marker is drawn in the space left free.
constexpr double kListMarkerWidth = 24;
// Added after every item, the last one included, so a list's height ends with this gap.
constexpr double kListItemGap = 8;
constexpr double kQuoteInsetH = 14;
constexpr double kQuoteInsetV = 12;
constexpr double kQuoteBar = 4;
// Applied on all four sides of a cell: twice off the width its text may use, and twice onto the
// row's height.
constexpr double kCellInset = 12;
constexpr double kDividerHeight = 20;
constexpr double kHeadingLineHeight = 1.35;
constexpr int kProgressBarHeight = 3;

} // namespace

ScrolledChapterView::ScrolledChapterView(EpubV3ReaderController *controller, V3ImageBlock *images, QWidget *parent)
    : QAbstractScrollArea(parent), _controller(controller), _images(images),
      _actions(new ReaderTextActions(controller, images, this)), _scrollTo(new QVariantAnimation(this)), _progress(new QVariantAnimation(this)) {
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAttribute(Qt::WA_AcceptTouchEvents);
    // Qt no longer clears the viewport before painting, so paintEvent has to fill the whole of it,
    // even when there is no chapter to show.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    // Each new delta restarts this timer, so it fires once, after the last delta, and stands in
    // for a gesture end the device does not report.
    _gestureIdle.setSingleShot(true);
    _gestureIdle.setInterval(kGestureIdleMs);
    connect(&_gestureIdle, &QTimer::timeout, this, &ScrolledChapterView::_endGesture);
    _imageSizing.setSingleShot(true);
    // With no delay the work runs on the next turn of the event loop, so several requests made in
    // one go lead to a single pass over the images.
    _imageSizing.setInterval(0);
    connect(&_imageSizing, &QTimer::timeout, this, &ScrolledChapterView::resolveImageSizes);
    if (_images) {
        connect(_images, &V3ImageBlock::imageReady, this, [this] {
            _imageSizing.start();
            viewport()->update();
        });
    }
    _scrollTo->setDuration(kScrollToMs);
    _scrollTo->setEasingCurve(motion::standardDecelerate());
    // Every step goes through the scroll bar, so an animated scroll reaches the controller by the
    // same route as any other move.
    connect(_scrollTo, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { verticalScrollBar()->setValue(int(std::lround(value.toDouble()))); });
    // Stopping the animation early does not emit this, so the position is reported here only when
    // the scroll has arrived at its target.
    connect(_scrollTo, &QVariantAnimation::finished, this, [this] {
        if (_controller) {
            _controller->updateScrolledVisiblePosition();
        }
    });
    _progress->setStartValue(0.0);
    _progress->setEndValue(1.0);
    _progress->setDuration(motion::kSpinnerTurnMs);
    _progress->setLoopCount(-1);
    // The value is not used here: paintEvent reads it from the animation, and this only asks for
    // the repaint.
    connect(_progress, &QVariantAnimation::valueChanged, viewport(), [this] { viewport()->update(); });
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &ScrolledChapterView::_onScrollValueChanged);
    connect(controller, &EpubV3ReaderController::changed, this, &ScrolledChapterView::_onControllerChanged);
    controller->setScrolledViewport(this);
    _layOut(true);
}

ScrolledChapterView::~ScrolledChapterView() {
    // Another view may have registered itself in the meantime; clearing the pointer without this
    // check would detach that one.
    if (_controller && _controller->scrolledViewport() == this) {
        _controller->setScrolledViewport(nullptr);
    }
}

// Dereferences the controller, so callers need to have one.
PageStyle ScrolledChapterView::_style() const {
    return readerPageStyle(AppScope::themeOf(this), *_controller);
}

double ScrolledChapterView::_columnWidth() const {
    // The insets take 40 off: a viewport of 500 gives 460, one of 1200 gives 1160 and is held at
    // 760, and one of 100 gives 60 and is raised to 80.
    return std::clamp(viewport()->width() - kInsetLeft - kInsetRight, 80.0, kMaxColumnWidth);
}

double ScrolledChapterView::_lineStep() const {
    return _controller ? PageTypography::lineBoxHeight(_controller->layoutFontSize(), _controller->layoutLineHeight()) : 30;
}

int ScrolledChapterView::scrollPosition() const {
    return verticalScrollBar()->value();
}

// The result is in column coordinates, counted from the top of the chapter and not from the
// visible area; blockTopInViewport subtracts the scroll.
std::optional<double> ScrolledChapterView::blockTop(const QString &key) const {
    const auto found = _blockByKey.find(key);
    if (found == _blockByKey.end()) {
        return std::nullopt;
    }
    return _blocks[found->second].top;
}

void ScrolledChapterView::_onControllerChanged(unsigned flags) {
    if (!_controller) {
        return;
    }
    if (flags & readerScrolledSwitchChanged) {
        // With animations off the bar is still painted during a transition; it just does not move.
        if (_controller->isScrolledChapterTransitioning() && SystemAppearance::animationsEnabled()) {
            _progress->start();
        } else {
            _progress->stop();
        }
        viewport()->update();
    }
    // Forced, because the debug setting is not among the values _layOut compares. It also covers
    // the other flags, so one change leads to one layout at most.
    if (flags & readerDebugChanged) {
        _layOut(true);
    } else if (flags & (readerPagesChanged | readerLoadingChanged | readerPrefsChanged)) {
        // Laid out again when the chapter or the type it was laid out with changed.
        _layOut(false);
    }
    if ((flags & readerHighlightsChanged) && _chapterIndex >= 0) {
        // The marks' boxes go into the hit map: placed again (the blocks stay).
        const auto anchor = _viewAnchor();
        _place();
        _restoreViewAnchor(anchor);
    }
}

// Rebuilds even when chapter, column and type size are unchanged, for changes that the comparison
// in _layOut cannot see.
void ScrolledChapterView::invalidate() {
    _layOut(true);
}

void ScrolledChapterView::_layOut(bool force) {
    if (!_controller || _controller->pages().empty()) {
        return;
    }
    const int chapter = _controller->currentChapterIndex();
    const double width = _columnWidth();
    // Centres a column held at its greatest width: a viewport of 1200 gives (1200 - 760) / 2 =
    // 220. On narrow ones the left inset is the lower bound.
    const double left = std::max(kInsetLeft, (viewport()->width() - width) / 2);
    const bool sameChapter = chapter == _chapterIndex;
    // The left edge is compared as well as the width: between viewports of 1000 and 1200 the width
    // stays 760 while the edge moves from 120 to 220, and the texts' origins have the edge built
    // in.
    if (!force && sameChapter && width == _laidOutWidth && left == _left && _controller->layoutFontSize() == _laidOutFontSize &&
        _controller->layoutLineHeight() == _laidOutLineHeight) {
        return;
    }
    // A running scroll aims at a position worked out from the old block tops, and would go on
    // overriding the one set below.
    _scrollTo->stop();
    _chapterIndex = chapter;
    _laidOutWidth = width;
    _laidOutFontSize = _controller->layoutFontSize();
    _laidOutLineHeight = _controller->layoutLineHeight();
    _left = left;
    // Has to be taken before the blocks are rebuilt, since it is read from their present tops and
    // heights. In another chapter it would mean nothing.
    const auto anchor = sameChapter ? _viewAnchor() : std::nullopt;
    _buildBlocks();
    _place();
    if (sameChapter) {
        _restoreViewAnchor(anchor);
    } else {
        // The selection is a pair of offsets into the chapter, so it cannot be carried over to
        // another one.
        _selection.reset();
        _pendingScroll = 0;
        verticalScrollBar()->setValue(0);
    }
    // The rebuild dropped the sizes found so far, so images near the viewport have to be resolved
    // again.
    _imageSizing.start();
}

// Turns the chapter's entries into blocks with texts and heights. Horizontal positions are final,
// with _left included, while vertical ones count from the block's own top until _place adds it. A
// change of the left edge therefore needs a rebuild, and a change of one height only a new
// placing.
void ScrolledChapterView::_buildBlocks() {
    _blocks.clear();
    const ThemeData &theme = AppScope::themeOf(this);
    const double fontSize = _controller->layoutFontSize();
    const double lineHeight = _controller->layoutLineHeight();
    const double width = _columnWidth();
    const auto &parsed = _controller->parsedEpub();
    _title = parsed && !parsed->title.isEmpty() ? parsed->title : _controller->book().title;
    _titleHeight = QFontMetricsF(theme.style(TextRole::labelLarge).font()).height();
    // Gives a run its place within the block and the chapter offset of its first character, which
    // ties it to links, highlights and the selection.
    const auto place = [](PageTextRun run, QPointF origin, int chapterStart, bool withLinks) {
        run.origin = origin;
        run.chapterStart = chapterStart;
        run.withLinks = withLinks;
        return run;
    };
    for (const ChapterBlockEntry &entry : _controller->chapterBlockEntries(_chapterIndex)) {
        Block block;
        block.key = entry.key;
        const ContentBlock &content = *entry.block;
        switch (content.kind()) {
        case ContentBlockKind::TextParagraph: {
            const auto &paragraph = static_cast<const TextParagraph &>(content);
            const PageTypography::ParagraphIndents indents = PageTypography::paragraphIndents(
                paragraph.textIndentEm, paragraph.leftIndentEm, paragraph.rightIndentEm, fontSize);
            // Deep indents in a narrow column cannot squeeze the text below 40: a width of 80 with
            // indents of 30 on both sides would leave 20, and 40 is used instead.
            PageTextRun run = PagePainter::layOutText(
                runsText(paragraph.runs), fontSize, lineHeight,
                std::max(40.0, width - indents.left - indents.right), PagePainter::mapTextAlign(paragraph.textAlign),
                true, indents.firstLine);
            block.kind = Kind::paragraph;
            // Read before the run is moved into the block on the next line; the same order is
            // needed in the other cases.
            block.height = run.rect.height();
            block.texts.push_back(place(std::move(run), QPointF(_left + indents.left, 0), entry.start, true));
            break;
        }
        case ContentBlockKind::Heading: {
            const auto &heading = static_cast<const HeadingBlock &>(content);
            // The size comes from the theme, so headings do not follow the reader's font size as
            // paragraphs do.
            PageTextRun run = PagePainter::layOutText(runsText(heading.runs), theme.style(TextRole::headlineSmall).size,
                                                      kHeadingLineHeight, width,
                                                      PagePainter::mapTextAlign(heading.textAlign));
            block.kind = Kind::heading;
            block.gapBelow = 16;
            block.height = run.rect.height();
            block.texts.push_back(place(std::move(run), QPointF(_left, 0), entry.start, true));
            break;
        }
        case ContentBlockKind::List: {
            const auto &list = static_cast<const ListBlock &>(content);
            block.kind = Kind::list;
            // Items follow one another in chapter offsets with no separator counted: from a start
            // of 100, items of 3 and 5 characters begin at 100 and 103, and a third at 108.
            int offset = entry.start;
            double y = 0;
            // One less than the first number, because the loop counts up before using it: a list
            // starting at 5 is marked 5, 6, 7.
            int number = list.firstNumber - 1;
            for (const QString &text : listEntryTexts(list)) {
                ++number;
                PageTextRun run = PagePainter::layOutText(text, fontSize, lineHeight, width - kListMarkerWidth,
                                                          Qt::AlignLeft);
                // An item takes at least its line box, so one with little or no text still leaves
                // room for its marker.
                const double height = std::max(run.rect.height(), run.lineBox);
                block.markers.emplace_back(list.ordered ? QStringLiteral("%1.").arg(number) : QStringLiteral("•"),
                                           QPointF(_left, y));
                block.texts.push_back(place(std::move(run), QPointF(_left + kListMarkerWidth, y), offset, true));
                offset += int(text.size());
                y += height + kListItemGap;
            }
            block.height = y;
            break;
        }
        case ContentBlockKind::BlockQuote: {
            const auto &quote = static_cast<const BlockQuoteBlock &>(content);
            // The text is narrowed by the inset on both sides here, and the height grows by the
            // vertical inset twice below, so the box painted later surrounds it evenly.
            PageTextRun run = PagePainter::layOutText(quoteLayoutText(quote), fontSize, lineHeight,
                                                      width - 2 * kQuoteInsetH, Qt::AlignLeft);
            block.kind = Kind::quote;
            block.height = run.rect.height() + 2 * kQuoteInsetV;
            block.texts.push_back(
                place(std::move(run), QPointF(_left + kQuoteInsetH, kQuoteInsetV), entry.start, false));
            break;
        }
        case ContentBlockKind::Divider:
            block.kind = Kind::divider;
            block.gapBelow = 12;
            block.height = kDividerHeight;
            break;
        case ContentBlockKind::Image: {
            const auto &image = static_cast<const ImageBlock &>(content);
            block.kind = Kind::image;
            block.image = std::make_shared<const LayoutImageItem>(240, entry.start, image.anchorId, image.src,
                                                                  image.alt, false, image.declaredWidth,
                                                                  image.declaredHeight);
            // No size is known for a new block, so this gives it the placeholder height;
            // resolveImageSizes corrects it later.
            _setImageHeight(block);
            break;
        }
        case ContentBlockKind::Table: {
            const auto &table = static_cast<const SimpleTable &>(content);
            block.kind = Kind::table;
            // The widest row sets the number of columns for the whole table; shorter rows leave
            // their cells on the right empty.
            for (const TableRowBlock &row : table.rows) {
                block.columns = std::max(block.columns, int(row.cells.size()));
            }
            // A table without cells has zero columns, hence the lower bound before dividing. With
            // a width of 760 and 4 columns each gets 190, of which 166 is left for text after the
            // cell insets.
            const double column = width / std::max(1, block.columns);
            const double cellFont = PageTypography::tableFontSize(fontSize);
            int offset = entry.start;
            double y = 0;
            for (const TableRowBlock &row : table.rows) {
                // Starting from one line keeps a row of empty cells from collapsing; the tallest
                // cell then decides.
                double rowHeight = PageTypography::lineBoxHeight(cellFont, lineHeight);
                for (size_t c = 0; c < row.cells.size(); ++c) {
                    // The offset advances by the trimmed length, so whitespace at a cell's ends
                    // takes no part in the chapter offsets.
                    const QString text = trimWhitespace(runsText(row.cells[c].runs));
                    PageTextRun run = PagePainter::layOutText(text, cellFont, lineHeight,
                                                              std::max(8.0, column - 2 * kCellInset), Qt::AlignLeft);
                    rowHeight = std::max(rowHeight, run.rect.height());
                    block.texts.push_back(place(std::move(run),
                                                QPointF(_left + double(c) * column + kCellInset, y + kCellInset),
                                                offset, false));
                    offset += int(text.size());
                }
                rowHeight += 2 * kCellInset;
                block.rows.emplace_back(QRectF(_left, y, width, rowHeight), row.isHeader);
                y += rowHeight;
            }
            block.height = y;
            break;
        }
        }
        _blocks.push_back(std::move(block));
    }
}

void ScrolledChapterView::_setImageHeight(Block &block) {
    // An image that was looked up but has no usable size keeps the placeholder height. The width
    // test also guards the division below.
    if (block.imageSized && block.imageSize && block.imageSize->width() > 0) {
        // As tall as the image is drawn across the column, no larger than its limit.
        const double width = _columnWidth();
        // An image of 400 by 200 in a column of 760 gives a box of 760 by 380; drawnRect then
        // applies the display limit within it.
        const QRectF column(0, 0, width, width * block.imageSize->height() / block.imageSize->width());
        block.height = V3ImageBlock::drawnRect(*block.imageSize, block.imageLimit, column).height();
    } else {
        block.height = kImagePlaceholderHeight;
    }
}

// Stacks the blocks under the title and rebuilds everything that depends on their tops: the key
// index, the hit map, the highlight colours and the scroll range. It has to run after any change
// of a block's height. It does not keep the reading position; callers do that with an anchor.
void ScrolledChapterView::_place() {
    _hits = PageHitMap();
    _blockByKey.clear();
    const PageStyle style = _style();
    _highlights = readerHighlightColors(_controller->highlightsForChapter(_chapterIndex), style);
    const std::vector<LinkRange> &links = _controller->linkRangesOf(_chapterIndex);
    double y = kInsetTop + _titleHeight + kTitleGap;
    for (size_t i = 0; i < _blocks.size(); ++i) {
        Block &block = _blocks[i];
        block.top = y;
        _blockByKey.emplace(block.key, i);
        // With no painter nothing is drawn: the call enters the run in the hit map at its place in
        // the column, from where paintEvent later draws it.
        for (const PageTextRun &run : block.texts) {
            PagePainter::paintText(nullptr, run, run.origin + QPointF(0, y), run.chapterStart, run.withLinks, style,
                                   links, std::nullopt, _hits, _highlights);
        }
        if (block.image) {
            // The whole width of the column answers for the image, even where the picture is drawn
            // narrower.
            _hits.images.push_back({QRectF(_left, y, _columnWidth(), block.height), block.image});
        }
        y += block.height + block.gapBelow;
    }
    _hits.textArea = QRectF(_left, 0, _columnWidth(), y);
    _contentHeight = y + kInsetBottom;
    // The range must be current before a caller restores an anchor, because the restored position
    // is clamped to the bar's maximum.
    _updateRange();
    viewport()->update();
}

// Names the block at the top of the view and how far into it the view begins. With a block at 300
// and a position of 350 the offset is 50; if an image above grows by 120 the block moves to 420,
// and restoring leads to 470. Over the title the offset is negative. Without blocks, or past the
// last one, there is no anchor.
std::optional<std::pair<QString, double>> ScrolledChapterView::_viewAnchor() const {
    const double position = verticalScrollBar()->value() + _pendingScroll;
    for (const Block &block : _blocks) {
        // The gap belongs to the block above it, so a position between two blocks still finds one.
        if (block.top + block.height + block.gapBelow > position) {
            return std::make_pair(block.key, position - block.top);
        }
    }
    return std::nullopt;
}

void ScrolledChapterView::_restoreViewAnchor(const std::optional<std::pair<QString, double>> &anchor) {
    const std::optional<double> top = anchor ? blockTop(anchor->first) : std::nullopt;
    if (top) {
        const double target = std::clamp(*top + anchor->second, 0.0, double(verticalScrollBar()->maximum()));
        const int value = int(std::lround(target));
        // The bar holds whole pixels only; the rest is kept, so a target of 470.4 becomes 470 with
        // 0.4 pending and repeated layouts do not drift.
        _pendingScroll = target - value;
        verticalScrollBar()->setValue(value);
    }
}

void ScrolledChapterView::_updateRange() {
    const int height = viewport()->height();
    QScrollBar *bar = verticalScrollBar();
    // Rounded up so that the last part of a pixel can be reached: content of 1000.3 in a viewport
    // of 600 scrolls to 401. Content that fits gives a range of zero.
    bar->setRange(0, std::max(0, int(std::ceil(_contentHeight - height))));
    bar->setPageStep(std::max(1, height));
    bar->setSingleStep(std::max(1, int(std::lround(_lineStep()))));
}

// Gives images near the viewport their real height once their bytes are there. Each is looked up
// once per layout: imageSized is set whatever naturalSize returns, so an image without a size is
// not tried again on every scroll.
void ScrolledChapterView::resolveImageSizes() {
    if (!_images) {
        return;
    }
    // The margin above and below settles heights before the images come into view, so fewer of
    // them change size before the reader's eyes.
    const double top = verticalScrollBar()->value() - kCacheExtent;
    const double bottom = verticalScrollBar()->value() + viewport()->height() + kCacheExtent;
    // Taken before the loop, which changes the heights the anchor is found by.
    const auto anchor = _viewAnchor();
    bool changed = false;
    for (Block &block : _blocks) {
        if (!block.image || block.imageSized || block.top + block.height < top || block.top > bottom) {
            continue;
        }
        if (!_images->bytesFor(block.image->src)) {
            // Being read on a worker: sized when it is ready.
            continue;
        }
        block.imageSize = _images->naturalSize(block.image->src);
        block.imageLimit = _images->displayLimit(*block.image);
        block.imageSized = true;
        const double before = block.height;
        _setImageHeight(block);
        changed = changed || block.height != before;
    }
    if (changed) {
        _place();
        _restoreViewAnchor(anchor);
    }
}

void ScrolledChapterView::resizeEvent(QResizeEvent *event) {
    QAbstractScrollArea::resizeEvent(event);
    _layOut(false);
    // _layOut returns early when only the height of the window changed, but the range and page
    // step depend on that height.
    _updateRange();
}

void ScrolledChapterView::changeEvent(QEvent *event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        viewport()->update();
    }
    QAbstractScrollArea::changeEvent(event);
}

void ScrolledChapterView::scrollContentsBy(int, int) {
    // Nothing needs shifting, since paintEvent draws everything from the bar's current value.
    viewport()->update();
}

void ScrolledChapterView::_onScrollValueChanged() {
    viewport()->update();
    if (_controller) {
        _controller->handleScrolledScrollMoved();
    }
    if (std::any_of(_blocks.begin(), _blocks.end(), [](const Block &b) { return b.image && !b.imageSized; })) {
        _imageSizing.start();
    }
}

// Moves the column by a distance that may be a fraction of a pixel. From 10, two steps of 0.4 give
// 10.4, shown as 10 with 0.4 pending, and then 10.8, shown as 11 with -0.2 pending, so slow
// movements add up.
void ScrolledChapterView::_scrollBy(double pixels) {
    _scrollTo->stop();
    QScrollBar *bar = verticalScrollBar();
    const double wanted = bar->value() + _pendingScroll + pixels;
    const double reached = std::clamp(wanted, 0.0, double(bar->maximum()));
    const int value = int(std::lround(reached));
    _pendingScroll = reached - value;
    bar->setValue(value);
    // What the column could not follow is a pull past the chapter's start or end.
    const double pulled = wanted - reached;
    // With the bar at 490 of 500, a step of 30 reaches 500 and leaves a pull of 20; a negative
    // pull is one past the start. In a chapter that fits the viewport every step is a pull.
    if (pulled != 0 && _controller) {
        _pendingScroll = 0;
        _controller->handleScrolledOverscroll(pulled);
    }
}

void ScrolledChapterView::_endGesture() {
    // Keeps the timer from reporting the same gesture again when a touch or a scroll phase has
    // already ended it.
    _gestureIdle.stop();
    if (_controller) {
        _controller->handleScrolledScrollEnd();
    }
}

double ScrolledChapterView::viewportExtent() const {
    return viewport()->height();
}

bool ScrolledChapterView::hasExtents() const {
    // After the controller moves to another chapter the tops here still belong to the old one
    // until the next layout, so they must not be used.
    return _controller && _chapterIndex == _controller->currentChapterIndex() && viewport()->height() > 0;
}

std::optional<double> ScrolledChapterView::blockTopInViewport(const QString &key) const {
    const std::optional<double> top = blockTop(key);
    if (!top) {
        return std::nullopt;
    }
    return *top - verticalScrollBar()->value();
}

void ScrolledChapterView::jumpToExtent(bool toEnd) {
    _scrollTo->stop();
    _pendingScroll = 0;
    QScrollBar *bar = verticalScrollBar();
    bar->setValue(toEnd ? bar->maximum() : 0);
}

// Finds the chapter offsets of the highest line that starts at or below the top of the view; a
// line cut off by the top edge is passed over. The line may lie below the visible area, for
// instance under a tall image.
std::optional<std::pair<int, int>> ScrolledChapterView::topLineRange() const {
    const double top = verticalScrollBar()->value() + _pendingScroll;
    std::optional<std::pair<int, int>> first;
    double firstY = 0;
    // All runs are compared, because table cells stand side by side and the order of runs is not
    // strictly the order of heights. At equal heights the earlier run wins.
    for (const PageTextRun &run : _hits.texts) {
        if (!run.chapterStart) {
            continue;
        }
        for (int i = 0; i < run.layout->lineCount() && i < int(run.lineTops.size()); ++i) {
            const double y = run.origin.y() + run.lineTops[size_t(i)];
            // Half a pixel of slack: a line scrolled to the top lands on a whole pixel.
            if (y < top - 0.5 || (first && y >= firstY)) {
                continue;
            }
            const QTextLine line = run.layout->lineAt(i);
            first = std::make_pair(*run.chapterStart + line.textStart(),
                                   *run.chapterStart + line.textStart() + line.textLength());
            firstY = y;
        }
    }
    return first;
}

// Returns false only when the key is not in the laid-out chapter. An offset that lies in none of
// the block's texts falls back to the block's own top.
bool ScrolledChapterView::scrollBlockToTop(const QString &key, bool animated, std::optional<int> charOffset) {
    const auto found = _blockByKey.find(key);
    if (found == _blockByKey.end()) {
        return false;
    }
    _scrollTo->stop();
    _pendingScroll = 0;
    QScrollBar *bar = verticalScrollBar();
    // The first block brings the whole chapter start into view, the book's title above it included.
    double top = found->second == 0 ? 0 : _blocks[found->second].top;
    if (charOffset) {
        // The line of the block's texts holding the offset (past the chapter's first line).
        const Block &block = _blocks[found->second];
        for (const PageTextRun &run : block.texts) {
            const int start = run.chapterStart.value_or(-1);
            if (!run.chapterStart || *charOffset < start || *charOffset >= start + run.length) {
                continue;
            }
            for (int i = 0; i < run.layout->lineCount() && i < int(run.lineTops.size()); ++i) {
                const QTextLine line = run.layout->lineAt(i);
                // With a run starting at 100 and lines of 30 and 20 characters, offset 135 is not
                // below 130 but is below 150, so the second line is taken. The last line takes
                // whatever is left.
                if (*charOffset < start + line.textStart() + line.textLength() || i + 1 == run.layout->lineCount()) {
                    // The very first line of the chapter keeps the target at 0, so the title stays
                    // in view.
                    if (found->second > 0 || i > 0 || run.origin.y() > 0) {
                        top = block.top + run.origin.y() + run.lineTops[size_t(i)];
                    }
                    break;
                }
            }
            break;
        }
    }
    // A block near the end may not reach the top of the view; the scroll then stops at the
    // maximum.
    const int target = std::clamp(int(std::lround(top)), 0, bar->maximum());
    if (!animated || !SystemAppearance::animationsEnabled() || target == bar->value()) {
        bar->setValue(target);
        // A direct jump reports its position here; an animated one does so when the animation
        // finishes.
        if (_controller) {
            _controller->updateScrolledVisiblePosition();
        }
        return true;
    }
    _scrollTo->setStartValue(double(bar->value()));
    _scrollTo->setEndValue(double(target));
    _scrollTo->start();
    return true;
}

void ScrolledChapterView::wheelEvent(QWheelEvent *event) {
    // Accepted even when nothing is done with it, so that a wheel turn with Control held does not
    // go on to a parent widget.
    event->accept();
    if (event->modifiers() & Qt::ControlModifier) {
        return;
    }
    const QPoint pixels = event->pixelDelta();
    if (!pixels.isNull() || event->phase() == Qt::ScrollBegin || event->phase() == Qt::ScrollEnd) {
        // A touchpad: the column follows the fingers pixel for pixel.
        if (event->phase() == Qt::ScrollBegin) {
            _scrollTo->stop();
            return;
        }
        if (!pixels.isNull()) {
            _scrollBy(-pixels.y());
        }
        if (event->phase() == Qt::ScrollEnd) {
            _endGesture();
        } else if (event->phase() == Qt::NoScrollPhase) {
            // Devices without phases: the gesture ends when the deltas stop.
            _gestureIdle.start();
        }
        return;
    }
    // A wheel notch is 120 units. With 3 lines per notch and a line step of 30, one notch away
    // from the user moves the column by -90, which is towards the start; finer wheels send parts
    // of a notch and move in proportion.
    const double notches = event->angleDelta().y() / 120.0;
    _scrollBy(-notches * QApplication::wheelScrollLines() * _lineStep());
    _gestureIdle.start();
}

void ScrolledChapterView::keyPressEvent(QKeyEvent *event) {
    // A screenful is one line short of the viewport, so a line stays visible for orientation: 600
    // with a step of 30 moves by 570. In a very low window it is still one line.
    const double screen = std::max(_lineStep(), viewport()->height() - _lineStep());
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    double step = 0;
    switch (event->key()) {
    case Qt::Key_Down:
        step = _lineStep();
        break;
    case Qt::Key_Up:
        step = -_lineStep();
        break;
    case Qt::Key_PageDown:
        step = screen;
        break;
    case Qt::Key_PageUp:
        step = -screen;
        break;
    case Qt::Key_Space:
        step = shift ? -screen : screen;
        break;
    case Qt::Key_Home:
    case Qt::Key_End:
        jumpToExtent(event->key() == Qt::Key_End);
        return;
    case Qt::Key_Escape:
        _actions->escape(*this, _selection.has_value());
        return;
    default:
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    _scrollBy(step);
    // Keys have no end of gesture, so the timer supplies it; a held key keeps restarting it.
    _gestureIdle.start();
}

bool ScrolledChapterView::viewportEvent(QEvent *event) {
    switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel: {
        auto *touch = static_cast<QTouchEvent *>(event);
        if (touch->points().isEmpty()) {
            return true;
        }
        const double y = touch->points().first().position().y();
        if (event->type() == QEvent::TouchBegin) {
            _scrollTo->stop();
        } else if (event->type() == QEvent::TouchUpdate && _touchY) {
            // The content follows the finger: from 300 up to 280 scrolls forward by 20. Only the
            // first touch point is followed.
            _scrollBy(*_touchY - y);
        }
        _touchY = y;
        if (event->type() == QEvent::TouchEnd || event->type() == QEvent::TouchCancel) {
            _touchY.reset();
            _endGesture();
        }
        event->accept();
        return true;
    }
    default:
        return QAbstractScrollArea::viewportEvent(event);
    }
}

// The hit map is kept in column coordinates, so a press point converted once stays on the same
// text while the view scrolls during a drag.
QPointF ScrolledChapterView::_toColumn(QPointF viewportPoint) const {
    return viewportPoint + QPointF(0, verticalScrollBar()->value());
}

void ScrolledChapterView::mousePressEvent(QMouseEvent *event) {
    setFocus(Qt::MouseFocusReason);
    _pressPoint = _toColumn(event->position());
    _pressMoved = false;
    if (event->button() == Qt::RightButton) {
        _actions->imageActions(&_hits, _pressPoint);
        return;
    }
    _pressed = event->button() == Qt::LeftButton;
}

void ScrolledChapterView::mouseMoveEvent(QMouseEvent *event) {
    const QPointF point = _toColumn(event->position());
    if (!_pressed ||
        (!_pressMoved && (point - _pressPoint).manhattanLength() < QApplication::startDragDistance())) {
        return;
    }
    _pressMoved = true;
    // Both ends are looked up again on each move, from the point pressed and the point reached. If
    // either finds no text, the selection stays as it was.
    const std::optional<int> anchor = _hits.offsetAt(_pressPoint, true);
    const std::optional<int> focus = _hits.offsetAt(point, true);
    if (anchor && focus) {
        // The ends keep the direction of the drag, so the second may be smaller than the first;
        // paintEvent puts them in order.
        _setSelection(std::make_pair(*anchor, *focus));
    }
}

void ScrolledChapterView::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton || !_pressed) {
        return;
    }
    _pressed = false;
    if (_pressMoved || !_controller) {
        return;
    }
    // A click while something is selected only removes the selection; it does not also act on what
    // lies under it.
    if (_selection) {
        clearSelection();
        return;
    }
    _actions->click(&_hits, _toColumn(event->position()));
}

void ScrolledChapterView::mouseDoubleClickEvent(QMouseEvent *event) {
    // Qt sends this in place of the second press, so _pressed is still false and the release that
    // follows does not clear the word again.
    if (const auto word = _hits.wordAt(_toColumn(event->position()))) {
        _setSelection(*word);
        _pressMoved = true;
    }
}

void ScrolledChapterView::_setSelection(std::optional<std::pair<int, int>> selection) {
    // Two equal ends hold no text and count as no selection, so callers never see an empty range.
    if (selection && selection->first == selection->second) {
        selection.reset();
    }
    // Mouse moves within the same characters end here, without a repaint or a notification.
    if (selection == _selection) {
        return;
    }
    _selection = selection;
    viewport()->update();
    BoundSelectionArea::notifySelectionChanged(this);
}

std::optional<QString> ScrolledChapterView::selectedPlainText() const {
    if (!_selection) {
        return std::nullopt;
    }
    return ReaderTextActions::selectedText({&_hits}, _selection->first, _selection->second);
}

std::optional<SelectionRange> ScrolledChapterView::selectedRange() const {
    if (!_selection) {
        return std::nullopt;
    }
    return ReaderTextActions::selectedRange({&_hits}, _chapterIndex, _selection->first, _selection->second);
}

void ScrolledChapterView::clearSelection() {
    _setSelection(std::nullopt);
}

void ScrolledChapterView::paintEvent(QPaintEvent *) {
    QPainter painter(viewport());
    const ThemeData &theme = AppScope::themeOf(this);
    painter.fillRect(viewport()->rect(), theme.scheme.surface);
    if (!_controller || _chapterIndex < 0) {
        return;
    }
    const PageStyle style = _style();
    const double scroll = verticalScrollBar()->value();
    const double height = viewport()->height();
    const double width = _columnWidth();
    painter.save();
    // From here on everything is drawn in column coordinates, the ones used by the blocks and the
    // hit map.
    painter.translate(0, -scroll);
    painter.setRenderHint(QPainter::Antialiasing);
    // The book's title heads the chapter.
    if (kInsetTop + _titleHeight > scroll) {
        QFont font = PageTypography::spacedFor(theme.style(TextRole::labelLarge).font(), _title);
        font.setWeight(QFont::Bold);
        painter.setFont(font);
        painter.setPen(withOpacity(style.text, 0.75));
        painter.drawText(QRectF(_left, kInsetTop, width, _titleHeight), Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetricsF(font).elidedText(_title, Qt::ElideRight, width));
    }
    QFont markerFont = theme.style(TextRole::bodyLarge).font();
    markerFont.setWeight(QFont::DemiBold);
    for (const Block &block : _blocks) {
        // Tops grow from block to block, so nothing after the first one below the view can be
        // visible.
        if (block.top > scroll + height) {
            break;
        }
        if (block.top + block.height < scroll) {
            continue;
        }
        const QRectF box(_left, block.top, width, block.height);
        switch (block.kind) {
        case Kind::quote: {
            QPainterPath path;
            path.addRoundedRect(box, 12, 12);
            painter.fillPath(path, style.raised);
            // The clip makes the bar follow the rounded corners of the box; the inner save and
            // restore keep it off the blocks that come after.
            painter.save();
            painter.setClipPath(path);
            painter.fillRect(QRectF(box.left(), box.top(), kQuoteBar, box.height()), style.primary);
            painter.restore();
            break;
        }
        case Kind::divider:
            painter.setPen(QPen(style.divider, 1));
            painter.drawLine(QPointF(box.left(), box.center().y()), QPointF(box.right(), box.center().y()));
            break;
        case Kind::list:
            painter.setFont(markerFont);
            painter.setPen(style.text);
            for (const auto &[marker, at] : block.markers) {
                painter.drawText(QRectF(at + QPointF(0, block.top), QSizeF(kListMarkerWidth, _lineStep())),
                                 Qt::AlignLeft | Qt::AlignVCenter, marker);
            }
            break;
        case Kind::table: {
            painter.setPen(QPen(style.divider, 1));
            for (const auto &[row, header] : block.rows) {
                const QRectF placed = row.translated(0, block.top);
                if (header) {
                    painter.fillRect(placed, style.raised);
                }
                painter.setBrush(Qt::NoBrush);
                painter.drawRect(placed);
                const double column = width / std::max(1, block.columns);
                for (int c = 1; c < block.columns; ++c) {
                    painter.drawLine(QPointF(placed.left() + c * column, placed.top()),
                                     QPointF(placed.left() + c * column, placed.bottom()));
                }
            }
            break;
        }
        case Kind::image:
            if (block.imageSized && _images) {
                _images->paintImage(painter, *block.image, box, devicePixelRatioF());
            } else {
                QPainterPath path;
                path.addRoundedRect(box, 12, 12);
                painter.fillPath(path, style.raised);
            }
            break;
        default:
            break;
        }
        if (style.debugLayout) {
            painter.setPen(QPen(withOpacity(style.primary, 0.25), 1));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(box.adjusted(-8, -6, 8, 6), 8, 8);
        }
    }
    const std::vector<LinkRange> &links = _controller->linkRangesOf(_chapterIndex);
    // The selection may run backwards after a drag towards the start, and is put in ascending
    // order for drawing.
    std::optional<std::pair<int, int>> selection;
    if (_selection) {
        selection = std::make_pair(std::min(_selection->first, _selection->second),
                                   std::max(_selection->first, _selection->second));
    }
    // The texts come after all the blocks, since the fills of quotes and table headers would
    // otherwise cover them.
    for (const PageTextRun &run : _hits.texts) {
        if (run.rect.bottom() >= scroll && run.rect.top() <= scroll + height) {
            PagePainter::drawPlacedText(painter, run, style, links, selection, _highlights);
        }
    }
    // Takes off the scroll shift, so the bar below stays at the bottom edge of the viewport.
    painter.restore();
    // While the next or previous chapter is being opened: a thin bar running along the bottom.
    if (_controller->isScrolledChapterTransitioning()) {
        // The bar is 0.3 of the width and its left edge runs from -0.3 to 1.0 of it: at 1000 wide,
        // from -300 to 1000. It is outside the viewport at both ends, so the loop restarts without
        // a visible jump.
        const double t = _progress->currentValue().toDouble();
        const double w = viewport()->width();
        painter.fillRect(QRectF((-0.3 + 1.3 * t) * w, height - kProgressBarHeight, 0.3 * w, kProgressBarHeight),
                         style.primary);
    }
}

} // namespace pagora
