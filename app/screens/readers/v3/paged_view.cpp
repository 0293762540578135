/*
 * Shows a paginated book as a row of display items, each a single page or a two-page spread,
 * painted once into a pixmap and slid sideways during a turn. The shared state is _position, a
 * fractional display index that input and the animation move and paintEvent turns into offsets.
 * Drags run through _startDrag, _dragBy and _endDrag, keys and wheel notches through _turn and
 * _settle, and both end in _onMotionFinished, which reports the new page to the controller. With
 * physical page turns a child host takes over painting and turning. Pictures and hit maps live in
 * _cache, so whatever alters a page's look must drop its entry.
 */
#include "screens/readers/v3/paged_view.h"

#include "epub_v3/layout/page_layout_engine.h"
#include "epub_v3/layout/reader_layout_policy.h"
#include "screens/readers/v3/controller/epub_v3_reader_controller.h"
#include "screens/readers/v3/reader_text_actions.h"
#include "theme/app_scope.h"
#include "theme/motion.h"
#include "theme/system_appearance.h"
#include "utils/logger.h"
#include "widgets/reader/page_turn.h"
#include "widgets/reader/physical_turn_page_host.h"
#include "widgets/reader/v3_image_block.h"

#include <QApplication>
#include <QDateTime>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QSet>
#include <QTouchEvent>
#include <QVariantAnimation>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <utility>

namespace pagora {

using namespace epub;

namespace {

// Measures of a two-page spread in logical pixels. pageSlots takes them off the view's size to
// place the pages, and _item reuses the gutter values for the shading between them, so the two
// stay aligned.
constexpr double kSpreadInsetH = 18;
constexpr double kSpreadInsetTop = 16;
constexpr double kSpreadInsetBottom = 18;
constexpr double kGutterWidth = 18;
constexpr double kGutterMargin = 2;
// A drag that moves a fifth of an item turns the page.
constexpr double kTurnThreshold = 0.2;
// How far past the book's first or last page a drag may pull.
constexpr double kMaxOverscroll = 0.25;
// Silence in milliseconds after which a touchpad gesture without phases counts as ended.
constexpr int kWheelIdleMs = 120;
// Sum of angle deltas that turns one page; Qt reports 120 for a usual wheel notch.
constexpr int kWheelNotch = 120;
// Pictures are kept for the display items this close to the one in view.
constexpr int kCachedItemReach = 1;
// How far the lifted sheet's shadow reaches beyond it.
constexpr double kTurnShadowSpread = 15;

} // namespace

// The controller must exist, since it is connected and read here without a check; images may be
// null, and then no picture updates are listened for.
PagedView::PagedView(EpubV3ReaderController *controller, V3ImageBlock *images, QWidget *parent)
    : QWidget(parent), _controller(controller), _images(images), _actions(new ReaderTextActions(controller, images, this)),
      _motion(new QVariantAnimation(this)) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_AcceptTouchEvents);
    // Qt clears no background for an opaque widget, so paintEvent has to fill the whole area
    // itself, or the host has to cover it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(false);
    _motion->setDuration(kMoveMs);
    _motion->setEasingCurve(motion::standardDecelerate());
    connect(_motion, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        // A value that arrives once the move has been called off must not shift the page.
        if (_moving) {
            _setPosition(value.toDouble());
        }
    });
    connect(_motion, &QVariantAnimation::finished, this, &PagedView::_onMotionFinished);
    _wheelIdle.setSingleShot(true);
    _wheelIdle.setInterval(kWheelIdleMs);
    connect(&_wheelIdle, &QTimer::timeout, this, [this] { _endDrag(); });
    _hold.setSingleShot(true);
    _hold.setInterval(kHoldMs);
    connect(&_hold, &QTimer::timeout, this, [this] {
        // Set before the actions run, so that the release ending this press is not taken for a
        // click.
        _holdFired = true;
        const auto page = _pageAt(_pressPoint);
        _actions->imageActions(page ? page->second : nullptr, _pressPoint);
    });
    _prefetch.setSingleShot(true);
    // With a zero interval the work waits until pending events are handled, and several starts in
    // a row melt into one round.
    _prefetch.setInterval(0);
    connect(&_prefetch, &QTimer::timeout, this, [this] {
        const int count = _itemCount();
        const int center = _shownIndex();
        // Nothing to prepare while the scrolled chapter takes this view's place.
        if (_moving || _dragging || count < 1 || width() < 1 ||
            _controller->mode() == ReaderMode::scrolled) {
            return;
        }
        // The page shown comes first, and its neighbours on the next round: a page just laid out is
        // painted without waiting for them.
        if (center >= 0 && center < count && _cache.count(center) == 0) {
            _item(center);
            _prefetch.start();
            return;
        }
        // With five items and item 2 shown, the first round paints 2 and the second paints 3, then
        // 1. These neighbours lie within kCachedItemReach, so painting one does not evict the
        // other.
        for (const int index : {center + 1, center - 1}) {
            if (index >= 0 && index < count) {
                _item(index);
            }
        }
    });
    connect(controller, &EpubV3ReaderController::changed, this, &PagedView::_onControllerChanged);
    if (images) {
        connect(images, &V3ImageBlock::imageReady, this, &PagedView::_onImageReady);
    }
    connect(controller, &EpubV3ReaderController::viewSyncRequested, this, &PagedView::showDisplayItem);
    _position = controller->currentDisplayIndex();
    // Taken from the controller now, so that its first change signal is not mistaken for a switch
    // between single pages and spreads.
    _spread = controller->isPaginatedSpread();
    _syncPhysicalHost();
}

PagedView::~PagedView() = default;

// A missing controller counts as an empty book, which lets callers test the count alone.
int PagedView::_itemCount() const {
    return _controller ? _controller->displayItemCount() : 0;
}

// Pages cannot be turned while text is selected: a turn would carry the selection out of view.
// _turn and _startDrag ask here, and the physical host is handed the answer whenever it is made or
// reconfigured.
bool PagedView::_interactive() const {
    return _controller && !_controller->selectionController()->hasActiveSelection() && _itemCount() > 0;
}

// Works out how much of the cache survives a change. New preferences, debug drawing or highlights
// alter the pictures themselves, so all are dropped; changed pages alone only move them to other
// indices, which _rekeyCache handles.
void PagedView::_onControllerChanged(unsigned flags) {
    // Pages paired into spreads, or parted again, make other display items.
    const bool spread = _controller->isPaginatedSpread();
    // The exchange stores the new mode and compares the old one in one step. The cache is emptied
    // because an index now stands for other pages: item 3 as a single page is not item 3 as a
    // spread.
    if (std::exchange(_spread, spread) != spread) {
        flags |= readerPagesChanged;
        _cache.clear();
    }
    if (flags & (readerPrefsChanged | readerDebugChanged | readerHighlightsChanged)) {
        invalidate();
        if (_host && (flags & readerHighlightsChanged)) {
            _host->reloadItems();
        }
    } else if (flags & readerPagesChanged) {
        // Chapters laid out beside the window (as the reader moves on) leave the pages painted so far as
        // they were: only their places change.
        _rekeyCache();
    }
    // During a drag or a move the finger or the animation owns the position, and taking the
    // controller's index here would make the page jump. Otherwise the index is clamped to the
    // items there are, or to 0 for an empty book.
    if ((flags & readerPagesChanged) && !_moving && !_dragging) {
        _position = std::clamp(double(_controller->currentDisplayIndex()), 0.0, std::max(0.0, _itemCount() - 1.0));
    }
    _syncPhysicalHost();
    update();
}

// Drops all the pictures and hit maps and asks for new ones. Pointers obtained from _pageAt or
// hitMapsOf end with the entries they point into.
void PagedView::invalidate() {
    _cache.clear();
    if (_host) {
        _host->setPaperColor(_style().paper);
    }
    update();
    _prefetch.start();
}

void PagedView::_onImageReady(const QString &src) {
    // The pictures of pages showing the image are painted again.
    bool dropped = false;
    // Only items whose hit maps name this image are dropped. erase returns the next iterator,
    // which keeps the loop valid while entries disappear.
    for (auto it = _cache.begin(); it != _cache.end();) {
        const bool shows = std::any_of(it->second.hits.begin(), it->second.hits.end(), [&](const PageHitMap &hits) {
            return std::any_of(hits.images.begin(), hits.images.end(),
                               [&](const PageHitMap::Image &image) { return image.item->src == src; });
        });
        dropped = dropped || shows;
        it = shows ? _cache.erase(it) : std::next(it);
    }
    if (dropped) {
        if (_host) {
            _host->reloadItems();
        }
        update();
    }
}

// Gives the page in a slot of a display item, or -1 if the slot is empty. If an item covers pages
// 6 to 6, slot 0 gives 6 and slot 1 gives -1, the blank right side of a spread.
int PagedView::_pageOf(int index, int slot) const {
    const auto [first, last] = _controller->displayItemPages(index);
    return first >= 0 && first + slot <= last ? first + slot : -1;
}

// Identifies a display item by the first layout item of each of its pages, with null for a blank
// slot or an empty page. _rekeyCache compares these pointers to tell whether a picture still shows
// the same pages, whatever their numbers have become.
std::vector<LayoutItemPtr> PagedView::_pagesOf(int index) const {
    const auto &pages = _controller->pages();
    const bool spread = _controller->isPaginatedSpread();
    std::vector<LayoutItemPtr> first;
    for (int s = 0; s < (spread ? 2 : 1); ++s) {
        const int page = _pageOf(index, s);
        const bool present = page >= 0 && !pages[size_t(page)].items.empty();
        first.push_back(present ? pages[size_t(page)].items.front() : nullptr);
    }
    return first;
}

// Moves the painted pictures to their items' new indices. If ten single pages are added in front,
// the picture kept under 2 is found again by its first layout item and stored under 12. Entries
// whose pages are gone, or are paired differently, are not carried over.
void PagedView::_rekeyCache() {
    // A selection is held by display index: its picture is painted again.
    if (_selection) {
        invalidate();
        return;
    }
    // Looking up the first layout item avoids comparing each picture with each display item.
    std::map<const LayoutItem *, int> indexOfFirstItem;
    if (!_cache.empty()) {
        const auto &pages = _controller->pages();
        for (int index = 0; index < _itemCount(); ++index) {
            const int page = _pageOf(index, 0);
            if (!pages[size_t(page)].items.empty()) {
                indexOfFirstItem.emplace(pages[size_t(page)].items.front().get(), index);
            }
        }
    }
    std::map<int, CachedItem> kept;
    for (auto &[index, item] : _cache) {
        const auto found = item.pages.empty() || !item.pages.front()
                               ? indexOfFirstItem.end()
                               : indexOfFirstItem.find(item.pages.front().get());
        // The first page alone is not enough: the right page of a spread may have changed beside
        // an unchanged left one.
        if (found != indexOfFirstItem.end() && _pagesOf(found->second) == item.pages) {
            kept.emplace(found->second, std::move(item));
        }
    }
    _cache = std::move(kept);
    update();
    _prefetch.start();
}

// Makes, updates or removes the physical page-turn host to match the controller. It runs after
// each controller change and after a selection change, as both can alter the item count, the
// current index or whether turning is allowed.
void PagedView::_syncPhysicalHost() {
    const int count = _itemCount();
    if (!_controller || !_controller->usePhysicalPageTurn() || count < 1) {
        delete _host;
        _host = nullptr;
        return;
    }
    const int current = std::clamp(_controller->currentDisplayIndex(), 0, count - 1);
    if (_host) {
        _host->reconfigure(count, current, _interactive());
        return;
    }
    // The host takes over from rest, so a slide or drag still under way here is abandoned and the
    // position set to a whole item.
    _motion->stop();
    _moving = false;
    _dragging = false;
    _position = current;
    _host = new PhysicalTurnPageHost(count, current, _interactive(), _style().paper, this, this);
    _host->setGeometry(rect());
    // A child made after its parent is already visible stays hidden until it is shown.
    _host->show();
    connect(_host, &PhysicalTurnPageHost::pageChanged, this, [this](int displayIndex) {
        // The position follows the host, so that this view stands on the right item if the host is
        // removed later. The controller is told the first page of the item, not the item's index.
        _position = displayIndex;
        _controller->handlePageChanged(_pageOf(displayIndex, 0));
    });
}

// Index of the item that mostly fills the view: the host's when there is one, else the rounded
// position, so 2.4 gives 2 and 2.6 gives 3. Clamping covers a pull beyond either end, and an empty
// book gives 0, which callers must still check against the count.
int PagedView::_shownIndex() const {
    const int shown = _host ? _host->shownIndex() : int(std::lround(_position));
    return std::clamp(shown, 0, std::max(0, _itemCount() - 1));
}

QPixmap PagedView::curlItemPixmap(int index) {
    return _item(index).pixmap;
}

PageStyle readerPageStyle(const ThemeData &theme, double fontSize, double lineHeight) {
    PageStyle style;
    style.fontSize = fontSize;
    style.lineHeight = lineHeight;
    style.dark = theme.dark;
    style.paper = theme.scheme.surface;
    style.text = theme.scheme.onSurface;
    style.primary = theme.scheme.primary;
    style.divider = theme.divider;
    style.raised = theme.scheme.surfaceContainerHigh;
    style.link = theme.scheme.primary;
    // Translucent, so that the paper's colour shows through the marking.
    style.selection = withOpacity(theme.scheme.primary, 0.28);
    return style;
}

PageStyle readerPageStyle(const ThemeData &theme, const EpubV3ReaderController &controller) {
    // The pages are drawn with the type they were measured with: a line height being dragged shows only
    // once they are laid out again.
    PageStyle style = readerPageStyle(theme, controller.layoutFontSize(), controller.layoutLineHeight());
    style.debugLayout = controller.debugLayout();
    return style;
}

// Works on its own copy and sets only the listening colour; the other highlight values pass
// through as they came.
TextHighlights readerHighlightColors(TextHighlights highlights, const PageStyle &style) {
    highlights.listenColor = withOpacity(style.primary, 0.18);
    return highlights;
}

namespace {

// One letter of every script written in the texts other than Latin and Chinese, a space between each.
QString scriptLetters(const QStringList &texts) {
    // Seeded with the scripts to leave out. Common and inherited characters, such as digits and
    // combining marks, belong to no single script.
    QSet<QChar::Script> seen{QChar::Script_Common, QChar::Script_Inherited, QChar::Script_Latin,
                             QChar::Script_Han};
    QString letters;
    for (const QString &text : texts) {
        // Whole code points are read, not UTF-16 units, so that letters stored as surrogate pairs
        // get their proper script. A text in Cyrillic adds one space and its first letter, however
        // long it is.
        for (const char32_t c : text.toUcs4()) {
            const QChar::Script script = QChar::script(c);
            if (!seen.contains(script) && QChar::isLetter(c)) {
                seen.insert(script);
                letters += QStringLiteral(" ") + QString::fromUcs4(&c, 1);
            }
        }
    }
    return letters;
}

} // namespace

// Lays out and paints a small sample page into a picture that is then thrown away. What remains is
// the work Qt has done by then in finding faces and preparing glyphs, which later pages with the
// same type can draw on.
void warmReaderType(const ThemeData &theme, double fontSize, double lineHeight, double devicePixelRatio,
                    const QStringList &samples) {
    // A heading and a paragraph in Latin, Chinese and the samples' scripts: the chapter's opening (its
    // ordinal and title in the serif faces) and body text in the reader's faces and their fallbacks.
    const auto run = [](const QString &text) {
        TextRun textRun;
        textRun.text = text;
        return RunList{textRun};
    };
    const QString letters = scriptLetters(samples);
    const BlockList blocks{
        std::make_shared<HeadingBlock>(run(QStringLiteral("Chapter 一") + letters), std::nullopt, std::nullopt),
        std::make_shared<TextParagraph>(run(QStringLiteral("The reader's type, 书帆。") + letters), std::nullopt,
                                        std::nullopt, std::nullopt, std::nullopt, std::nullopt)};
    const QSizeF pageSize(480, 640);
    const std::vector<LayoutPage> pages = PageLayoutEngine::shared()->paginate(
        blocks, 0, fontSize, lineHeight, pageSize.height(), pageSize.width());
    if (pages.empty()) {
        return;
    }
    const PageStyle style = readerPageStyle(theme, fontSize, lineHeight);
    // Sized by the screen's pixel ratio, because glyphs are rendered for the size they have on the
    // device.
    QPixmap picture((pageSize * devicePixelRatio).toSize());
    picture.setDevicePixelRatio(devicePixelRatio);
    picture.fill(style.paper);
    QPainter painter(&picture);
    const PageFrame frame =
        PagePainter::frameFor(QRectF(QPointF(0, 0), pageSize), pageSize, PageSide::single);
    PagePainter::paint(&painter, pages.front(), frame, PageSide::single, style, {}, nullptr);
}

PageStyle PagedView::_style() const {
    return readerPageStyle(AppScope::themeOf(this), *_controller);
}

// Rectangles of the page slots in view coordinates, left to right; slot numbers elsewhere index
// this list. On a spread in a 1000 by 700 view each half is (1000 - 36 - 18 - 4) / 2 = 471 wide
// and 666 high. The left page runs from 18 to 489 and the right one from 511 to 982.
std::vector<std::pair<QRectF, PageSide>> PagedView::pageSlots() const {
    const QRectF area(QPointF(0, 0), QSizeF(size()));
    if (!_controller || !_controller->isPaginatedSpread()) {
        return {{area, PageSide::single}};
    }
    const double half = (area.width() - 2 * kSpreadInsetH - kGutterWidth - 2 * kGutterMargin) / 2;
    const double height = area.height() - kSpreadInsetTop - kSpreadInsetBottom;
    return {{QRectF(kSpreadInsetH, kSpreadInsetTop, half, height), PageSide::left},
            {QRectF(kSpreadInsetH + half + kGutterWidth + 2 * kGutterMargin, kSpreadInsetTop, half, height),
             PageSide::right}};
}

// Returns the picture and hit maps of an item, painting them on first use. The reference points
// into _cache and holds until that entry is dropped; asking for another item can do that to
// entries far from the one shown. The index must be a valid display index.
const PagedView::CachedItem &PagedView::_item(int index) {
    auto found = _cache.find(index);
    if (found != _cache.end()) {
        return found->second;
    }
    // Only the pictures near the view are kept.
    const int center = _shownIndex();
    // Entries are trimmed before the new one is added, measured from the item shown and not from
    // the one requested.
    for (auto it = _cache.begin(); it != _cache.end();) {
        it = std::abs(it->first - center) > kCachedItemReach ? _cache.erase(it) : std::next(it);
    }
    const double dpr = devicePixelRatioF();
    CachedItem item;
    item.pages = _pagesOf(index);
    // Rounded up so that a fractional scale leaves no bare edge: 801 logical pixels at 1.25 are
    // 1001.25, which becomes 1002.
    item.pixmap = QPixmap(QSize(int(std::ceil(width() * dpr)), int(std::ceil(height() * dpr))));
    item.pixmap.setDevicePixelRatio(dpr);
    const PageStyle style = _style();
    item.pixmap.fill(style.paper);
    const auto &pages = _controller->pages();
    // Pages are scaled from the size they were laid out for; until the layout has one, a size
    // derived from the view is used.
    const QSizeF pageSize = _controller->layoutPageSize().value_or(QSizeF(width() - 84, height() - 84));
    const bool spread = _controller->isPaginatedSpread();
    QPainter painter(&item.pixmap);
    const auto pageRects = pageSlots();
    if (spread) {
        const QRectF left = pageRects[0].first;
        const QRectF gutter(left.right() + kGutterMargin, left.top(), kGutterWidth, left.height());
        QLinearGradient shade(gutter.topLeft(), gutter.topRight());
        shade.setColorAt(0, QColor(0, 0, 0, int(255 * 0.03)));
        shade.setColorAt(0.5, QColor(0, 0, 0, int(255 * 0.09)));
        shade.setColorAt(1, QColor(0, 0, 0, int(255 * 0.03)));
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(shade);
        painter.drawRoundedRect(gutter, 9, 9);
        painter.restore();
    }
    for (size_t s = 0; s < pageRects.size(); ++s) {
        const int pageIndex = _pageOf(index, int(s));
        if (pageIndex < 0) {
            // An empty hit map holds the place of a blank page, so that hits and slots keep the
            // same numbering for _pageAt.
            item.hits.emplace_back();
            continue;
        }
        const LayoutPage &page = pages[size_t(pageIndex)];
        std::optional<std::pair<int, int>> selection;
        if (_selection && _selection->displayIndex == index) {
            // A selection dragged backwards has its focus before its anchor; the painter gets them
            // in order, so anchor 40 and focus 12 become 12 to 40.
            selection = std::make_pair(std::min(_selection->anchor, _selection->focus),
                                       std::max(_selection->anchor, _selection->focus));
        }
        const PageFrame frame = PagePainter::frameFor(pageRects[s].first, pageSize, pageRects[s].second);
        item.hits.push_back(PagePainter::paint(&painter, page, frame, pageRects[s].second, style,
                                               _controller->linkRangesOf(page.chapterIndex), _images, selection,
                                               readerHighlightColors(_controller->highlightsForPage(pageIndex), style)));
    }
    // Painting has to end before the pixmap is moved into the cache.
    painter.end();
    return _cache.emplace(index, std::move(item)).first->second;
}

QPixmap PagedView::cachedItem(int index) {
    return _item(index).pixmap;
}

const std::vector<PageHitMap> *PagedView::hitMapsOf(int index) const {
    const auto found = _cache.find(index);
    return found == _cache.end() ? nullptr : &found->second.hits;
}

// Draws the one or two items that the position touches. Missing pictures are painted here through
// _item, so an item that was not prefetched delays this frame.
void PagedView::paintEvent(QPaintEvent *) {
    if (_host) {
        return;
    }
    QPainter painter(this);
    const PageStyle style = _style();
    painter.fillRect(rect(), style.paper);
    const int count = _itemCount();
    if (!_controller || count < 1 || width() < 1 || height() < 1) {
        return;
    }
    const bool turnEffect = _controller->pageTurn() != PageTurnAnimation::off;
    const double w = width();
    // At position 2.3 in a view 1000 wide, items 1, 2 and 3 are tried: their offsets are -1300,
    // -300 and 700, so item 1 is skipped. At rest on 2 the neighbours lie at exactly -1000 and
    // 1000 and are skipped too.
    const int first = int(std::floor(_position));
    // Pictures are moved, scaled and shaded without smoothing: the raster engine then does each in one
    // pass on this thread. (Smoothed, it splits every fill over the global thread pool and waits for it,
    // and on a busy machine a frame waits for those threads to be scheduled.)
    for (int i = first - 1; i <= first + 1; ++i) {
        if (i < 0 || i >= count) {
            continue;
        }
        const double dx = (i - _position) * w;
        if (dx <= -w || dx >= w) {
            continue;
        }
        const QPixmap &pixmap = _item(i).pixmap;
        if (!turnEffect) {
            painter.drawPixmap(QPointF(dx, 0), pixmap);
            continue;
        }
        const StandardTurnLook look = standardTurnLook(i - _position, _controller->isFastPageTurn());
        painter.save();
        // Moving the origin to the middle of the sheet and back makes the scaling shrink or grow
        // it about its centre, not its corner.
        painter.translate(dx + look.translateX + w / 2, height() / 2.0);
        painter.scale(look.scale, look.scale);
        painter.translate(-w / 2, -height() / 2.0);
        // The lifted sheet's shadow, where it reaches out from under the sheet (the paper lies on it).
        painter.setOpacity(look.shadowOpacity);
        // The shadow is 15 px larger than the sheet on each side and 16 px lower. Its top edge
        // therefore lies 1 px below the sheet's top, which is why strips are drawn only at the
        // left, right and bottom.
        const QRectF shadow(QPointF(look.shadowOffsetX - kTurnShadowSpread, 16 - kTurnShadowSpread),
                            QSizeF(w, height()) + QSizeF(2 * kTurnShadowSpread, 2 * kTurnShadowSpread));
        const QRectF sheet(0, 0, w, height());
        for (const QRectF &part : {QRectF(QPointF(shadow.left(), shadow.top()), QPointF(sheet.left(), shadow.bottom())),
                                   QRectF(QPointF(sheet.right(), shadow.top()), QPointF(shadow.right(), shadow.bottom())),
                                   QRectF(QPointF(std::max(shadow.left(), sheet.left()), sheet.bottom()),
                                          QPointF(std::min(shadow.right(), sheet.right()), shadow.bottom()))}) {
            // At rest the shadow lies wholly outside the view: it is made only once some of it shows.
            if (part.width() > 0 && part.height() > 0 &&
                painter.worldTransform().mapRect(part).intersects(QRectF(rect()))) {
                _prepareTurnDecor();
                // The source rectangle is the same strip measured from the shadow's own corner, so
                // the three pieces fit together as one image.
                painter.drawImage(part, _turnShadow, part.translated(-shadow.topLeft()));
            }
        }
        // The picture is opaque and copied as it is; its fading into the paper and its shading are one
        // fill over it.
        painter.setOpacity(1);
        painter.drawPixmap(QPointF(0, 0), pixmap);
        painter.fillRect(sheet, standardTurnVeil(look, style.paper, w));
        painter.restore();
    }
    if (!_pagePainted) {
        // The moment the book is first on screen (the window puts this frame out as the paint ends),
        // to the millisecond, for timing an opening against the click that asked for it.
        _pagePainted = true;
        Logger::log(QStringLiteral("[EpubV3][Paint] First page painted: bookId=%1, epochMs=%2")
                        .arg(_controller->book().id)
                        .arg(QDateTime::currentMSecsSinceEpoch()));
    }
}

// Builds the shadow image for the present view size and keeps it until the size changes, so that
// the frames of a turn only copy it.
void PagedView::_prepareTurnDecor() {
    if (_turnDecorSize == size()) {
        return;
    }
    _turnDecorSize = size();
    const int w = std::max(1, width());
    const int h = std::max(1, height());
    // The shadow, softened over about 30 px: two layers of half strength, the inner one 8 px inside the
    // outer one.
    const int spread = int(kTurnShadowSpread);
    QImage shadow(w + 2 * spread, h + 2 * spread, QImage::Format_ARGB32_Premultiplied);
    shadow.fill(Qt::transparent);
    QPainter p(&shadow);
    // One layer covers the rim at about half black. Where the second lies over it, half of what
    // was left is covered as well, giving about three quarters.
    const QColor half(0, 0, 0, 128);
    p.fillRect(shadow.rect(), half);
    p.fillRect(shadow.rect().adjusted(8, 8, -8, -8), half);
    p.end();
    _turnShadow = std::move(shadow);
}

void PagedView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    if (_host) {
        _host->setGeometry(rect());
    }
    // Pictures are made for one exact view size; kept ones would be drawn at the old size.
    invalidate();
}

void PagedView::changeEvent(QEvent *event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        invalidate();
    }
    QWidget::changeEvent(event);
}

// Moves the pages and reports the offset in pixels, along with whether it lies beyond either end.
// Position 2.5 in a view 800 wide is reported as 2000.
void PagedView::_setPosition(double position) {
    _position = position;
    if (_controller) {
        const double max = std::max(0.0, _itemCount() - 1.0);
        _controller->handleScrollUpdate(position * width(), position < 0 || position > max);
    }
    update();
}

// Goes to a display item on request, with indices out of range clamped to the first or last. The
// direct path does not report a page change; the animated one does, through _onMotionFinished, if
// the controller is not there yet.
void PagedView::showDisplayItem(int index, bool animated) {
    const int count = _itemCount();
    if (count < 1) {
        return;
    }
    const int target = std::clamp(index, 0, count - 1);
    if (_host) {
        if (animated) {
            _host->jumpToPage(target);
        } else {
            _host->reconfigure(count, target, _interactive());
        }
        return;
    }
    if (!animated) {
        // Cleared before stop(), so that signals from the stopping animation find no move to act
        // on.
        _moving = false;
        _motion->stop();
        _position = target;
        update();
        _prefetch.start();
        return;
    }
    _settle(target);
}

// Slides from the present position, whole or fractional, to a target item. Called during a slide
// it only redirects it: the start was already announced, and _onMotionFinished announces the end
// once.
void PagedView::_settle(int target) {
    if (!_moving && _controller) {
        _controller->handleScrollStart(_position * width());
    }
    _moving = true;
    _motion->stop();
    // Without animations the same steps run at once, so the controller still hears of the start,
    // the update, the new page and the end in that order.
    if (!SystemAppearance::animationsEnabled()) {
        _setPosition(target);
        _onMotionFinished();
        return;
    }
    _motion->setStartValue(_position);
    _motion->setEndValue(double(target));
    _motion->start();
}

// Brings a running turn to its end at once. Setting the animation's time to its full duration
// makes it emit finished, so _onMotionFinished does its usual work before this returns.
void PagedView::finishMotion() {
    if (_host) {
        _host->curlView()->finishTurn();
    }
    if (_motion->state() == QAbstractAnimation::Running) {
        _motion->setCurrentTime(_motion->duration());
    }
}

// Ends a slide: the position becomes a whole number, the neighbours are prepared and the
// controller is told. The check at the top makes a finish without a move do nothing.
void PagedView::_onMotionFinished() {
    if (!_moving) {
        return;
    }
    // Cleared before the controller is told, because _onControllerChanged and the prefetch round
    // both hold back while a move is under way.
    _moving = false;
    const int count = _itemCount();
    const int index = std::clamp(int(std::lround(_position)), 0, std::max(0, count - 1));
    _position = index;
    update();
    _prefetch.start();
    if (!_controller) {
        return;
    }
    // A drag that fell back to the same item, or a slide to the item already current, reports no
    // page change, only the end of scrolling.
    if (count > 0 && index != _controller->currentDisplayIndex()) {
        _controller->handlePageChanged(_pageOf(index, 0));
    }
    _controller->handleScrollEnd();
}

void PagedView::_turn(int delta) {
    if (!_interactive()) {
        return;
    }
    if (_host) {
        _host->curlView()->turn(delta);
        return;
    }
    // Quick key presses add up because a running slide is counted from its target. On the way from
    // 3 to 4, at 3.4, another press goes to 5; counting from the rounded position would give 4
    // again.
    const int base = _moving ? int(std::lround(_motion->endValue().toDouble())) : int(std::lround(_position));
    const int target = base + delta;
    if (target < 0 || target >= _itemCount()) {
        return;
    }
    _settle(target);
}

// May be called again during the same gesture, as the wheel and touchpad handling does for each
// update: once _dragging is set, further calls return at once. With a host each call is passed on
// to it.
void PagedView::_startDrag() {
    if (!_interactive() || _dragging) {
        return;
    }
    if (_host) {
        _host->curlView()->beginDrag();
        return;
    }
    _motion->stop();
    // Catching a sliding page continues that scroll from where it is, so its start is not
    // announced a second time.
    if (!_moving && _controller) {
        _controller->handleScrollStart(_position * width());
    }
    _moving = false;
    _dragging = true;
}

// Moves the pages by a distance in pixels, positive towards later items. The physics object first
// says how much of the step it refuses at the book's real ends; the rest is limited and slowed
// beyond the items at hand.
void PagedView::_dragBy(double pixels) {
    if (_host) {
        _host->curlView()->dragBy(pixels);
        return;
    }
    if (!_dragging || width() < 1) {
        return;
    }
    const double w = width();
    const double max = std::max(0.0, _itemCount() - 1.0) * w;
    const ReaderPaperScrollPhysics physics(_controller->isAtTrueFirstPage(), _controller->isAtTrueLastPage());
    const double value = _position * w + pixels;
    const double refused = physics.applyBoundaryConditions({_position * w, 0, max}, value);
    double next = value - refused;
    // With five items in a view 1000 wide the end lies at 4000, and a pull can reach 4250 at most.
    // From 4000, a step to 4100 is halved to 4050, which is position 4.05.
    next = std::clamp(next, -kMaxOverscroll * w, max + kMaxOverscroll * w);
    // Past an end the sheet follows the finger at half speed.
    if (next < 0 || next > max) {
        next = _position * w + (next - _position * w) * 0.5;
    }
    _position = next / w;
    _controller->handleScrollUpdate(next, refused != 0 || next < 0 || next > max);
    update();
}

// Picks the item a released drag settles on and slides there. The scroll start was announced by
// the drag or by the slide it caught, so it is not repeated here.
void PagedView::_endDrag(double) {
    if (_host) {
        _wheelIdle.stop();
        _host->curlView()->endDrag();
        return;
    }
    if (!_dragging) {
        return;
    }
    _dragging = false;
    _wheelIdle.stop();
    const int count = _itemCount();
    // Measured from the controller's current item. From item 3, letting go at 3.15 falls back to 3
    // and at 3.25 goes on to 4; a longer pull to 4.6 also ends on 4, as one drag turns at most one
    // item.
    const int start = _controller->currentDisplayIndex();
    int target = start;
    if (_position - start >= kTurnThreshold) {
        target = start + 1;
    } else if (start - _position >= kTurnThreshold) {
        target = start - 1;
    }
    // A pull beyond the last item can pass the threshold as well, and is brought back to that item
    // here.
    target = std::clamp(target, 0, std::max(0, count - 1));
    _moving = true;
    _motion->stop();
    if (!SystemAppearance::animationsEnabled()) {
        _position = target;
        _onMotionFinished();
        return;
    }
    _motion->setStartValue(_position);
    _motion->setEndValue(double(target));
    _motion->start();
}

void PagedView::keyPressEvent(QKeyEvent *event) {
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    switch (event->key()) {
    case Qt::Key_Right:
    case Qt::Key_PageDown:
        _turn(1);
        return;
    case Qt::Key_Left:
    case Qt::Key_PageUp:
        _turn(-1);
        return;
    case Qt::Key_Space:
        _turn(shift ? -1 : 1);
        return;
    case Qt::Key_Escape:
        // The actions are told whether text is selected, since Escape then has something in this
        // view to act on.
        _actions->escape(*this, _selection.has_value());
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

// Splits wheel input in two: pixel deltas or gesture phases drag the page along, while plain angle
// deltas are added up into whole page turns.
void PagedView::wheelEvent(QWheelEvent *event) {
    event->accept();
    if (event->modifiers() & Qt::ControlModifier) {
        // Already accepted above, so a Ctrl+wheel event turns no page and is not passed to the
        // parent widget.
        return;
    }
    const QPoint pixels = event->pixelDelta();
    if (!pixels.isNull() || event->phase() == Qt::ScrollBegin || event->phase() == Qt::ScrollEnd) {
        // A touchpad: the pager follows the fingers.
        const double delta = -(std::abs(pixels.x()) > std::abs(pixels.y()) ? pixels.x() : pixels.y());
        switch (event->phase()) {
        case Qt::ScrollBegin:
            _startDrag();
            break;
        case Qt::ScrollUpdate:
            // Begins the drag here too if no begin event did so; otherwise the call changes
            // nothing.
            _startDrag();
            _dragBy(delta);
            break;
        case Qt::ScrollEnd:
            _endDrag();
            break;
        // Momentum follows after the fingers have lifted. The page is already settling by then,
        // and these deltas would pull it off its course.
        case Qt::ScrollMomentum:
            break;
        case Qt::NoScrollPhase:
            // Devices without phases: the gesture ends when the deltas stop.
            _startDrag();
            _dragBy(delta);
            _wheelIdle.start();
            break;
        }
        return;
    }
    const QPoint angle = event->angleDelta();
    // Fine wheels send fractions of a notch, which are kept until they add up. Three deltas of -50
    // make -150: one page forward, with -30 left over. A single delta of -240 turns two pages,
    // which _turn chains together.
    _wheelAngle += std::abs(angle.x()) > std::abs(angle.y()) ? angle.x() : angle.y();
    while (_wheelAngle >= kWheelNotch) {
        _wheelAngle -= kWheelNotch;
        _turn(-1);
    }
    while (_wheelAngle <= -kWheelNotch) {
        _wheelAngle += kWheelNotch;
        _turn(1);
    }
}

// Turns touches into drags by following the first touch point only. The begin event must be
// accepted, or Qt sends no further events for that touch.
bool PagedView::event(QEvent *event) {
    switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel: {
        auto *touch = static_cast<QTouchEvent *>(event);
        if (touch->points().isEmpty()) {
            return true;
        }
        const double x = touch->points().first().position().x();
        if (event->type() == QEvent::TouchBegin) {
            _touchX = x;
            _startDrag();
        } else if (event->type() == QEvent::TouchUpdate) {
            if (_touchX) {
                // The distance is the last x minus the new one: a finger moving left from 300 to
                // 260 drags 40 px forward.
                _dragBy(*_touchX - x);
            }
            _touchX = x;
        } else {
            _touchX.reset();
            _endDrag();
        }
        event->accept();
        return true;
    }
    default:
        return QWidget::event(event);
    }
}

// Finds the page slot under a point of the item shown, painting that item if needed. It gives
// nothing in the margins or gutter of a spread. The hit map pointer belongs to the cache and must
// not be kept beyond the event being handled.
std::optional<std::pair<int, const PageHitMap *>> PagedView::_pageAt(QPointF point) {
    if (_itemCount() < 1) {
        return std::nullopt;
    }
    const int index = _shownIndex();
    const CachedItem &item = _item(index);
    const auto pageRects = pageSlots();
    for (size_t s = 0; s < pageRects.size() && s < item.hits.size(); ++s) {
        if (pageRects[s].first.contains(point)) {
            return std::make_pair(int(s), &item.hits[s]);
        }
    }
    return std::nullopt;
}

void PagedView::mousePressEvent(QMouseEvent *event) {
    setFocus(Qt::MouseFocusReason);
    _pressPoint = event->position();
    // Both flags describe the present press only; mouseReleaseEvent reads them to tell a click
    // from a drag or a long hold.
    _pressMoved = false;
    _holdFired = false;
    const auto page = _pageAt(_pressPoint);
    if (page && _controller) {
        // A press on the right page of a spread makes it the current page.
        const int index = _shownIndex();
        _controller->activatePage(_pageOf(index, page->first));
    }
    if (event->button() == Qt::RightButton) {
        _actions->imageActions(page ? page->second : nullptr, _pressPoint);
        return;
    }
    if (event->button() != Qt::LeftButton) {
        return;
    }
    _pressed = true;
    // A long hold has a meaning only on an image, so the timer is not started for presses
    // elsewhere.
    if (page && page->second->imageAt(_pressPoint)) {
        _hold.start();
    }
}

void PagedView::mouseMoveEvent(QMouseEvent *event) {
    if (!_pressed) {
        return;
    }
    // Small jitters below the system's drag distance still count as a click. Once the distance is
    // passed, the press remains a drag even if the pointer comes back.
    if (!_pressMoved && (event->position() - _pressPoint).manhattanLength() < QApplication::startDragDistance()) {
        return;
    }
    _pressMoved = true;
    _hold.stop();
    const auto page = _pageAt(_pressPoint);
    if (!page || _moving || _dragging || (_host && _host->curlView()->isTurning())) {
        return;
    }
    // Recomputed from the press point on each move, so the anchor stays fixed while the focus
    // follows the pointer.
    const std::optional<int> anchor = page->second->offsetAt(_pressPoint, true);
    if (!anchor) {
        return;
    }
    // The selection stays in the display item it began in; on a spread it may reach the other page when
    // both belong to one chapter.
    const auto under = _pageAt(event->position());
    const PageHitMap *focusMap = under ? under->second : page->second;
    std::optional<int> focus = focusMap->offsetAt(event->position(), true);
    const auto &pages = _controller->pages();
    const int index = _shownIndex();
    if (under && under->first != page->first && _controller->isPaginatedSpread()) {
        const int a = _pageOf(index, page->first);
        const int b = _pageOf(index, under->first);
        if (a < 0 || b < 0 || pages[size_t(a)].chapterIndex != pages[size_t(b)].chapterIndex) {
            // Character offsets are compared within one chapter. If the other page belongs to a
            // different one, the focus is taken from the page the press began on.
            focus = page->second->offsetAt(event->position(), true);
        }
    }
    if (!focus) {
        return;
    }
    _setSelection(Selection{index, page->first, *anchor, *focus});
}

void PagedView::mouseReleaseEvent(QMouseEvent *event) {
    _hold.stop();
    if (event->button() != Qt::LeftButton || !_pressed) {
        return;
    }
    _pressed = false;
    if (_pressMoved || _holdFired) {
        return;
    }
    // With text selected, a click only removes the selection; it does not reach links or other
    // click actions.
    if (_selection) {
        clearSelection();
        return;
    }
    const auto page = _pageAt(event->position());
    _actions->click(page ? page->second : nullptr, event->position());
}

void PagedView::mouseDoubleClickEvent(QMouseEvent *event) {
    const auto page = _pageAt(event->position());
    if (!page) {
        return;
    }
    if (const auto word = page->second->wordAt(event->position())) {
        const int index = _shownIndex();
        // The word's two ends serve as anchor and focus, as if it had been dragged over.
        _setSelection(Selection{index, page->first, word->first, word->second});
        _pressMoved = true;
    }
}

// The one place where the selection changes. It keeps the cached pictures, the selection listeners
// and the host in step with it. A range whose ends meet holds no text and counts as no selection.
void PagedView::_setSelection(std::optional<Selection> selection) {
    if (selection && selection->anchor == selection->focus) {
        selection.reset();
    }
    // Mouse moves within one character give the same range again; returning here spares a repaint
    // for each.
    if (selection == _selection) {
        return;
    }
    const std::optional<Selection> old = _selection;
    _selection = selection;
    // The old item may differ from the new one, and its picture would go on showing the old
    // marking.
    if (old) {
        _cache.erase(old->displayIndex);
    }
    if (_selection) {
        // Dropped first, because _item would otherwise hand back the picture without the new
        // marking.
        _cache.erase(_selection->displayIndex);
        // Painted again now: the selected text is read from its hit map.
        _item(_selection->displayIndex);
    }
    update();
    BoundSelectionArea::notifySelectionChanged(this);
    if (_host) {
        _host->reloadItems();
        // Passes the host a fresh answer on whether turning is allowed, which depends on whether a
        // selection is active.
        _syncPhysicalHost();
    }
}

// Hit maps of the selected item, in slot order. It reads the cache without painting, which is why
// _setSelection paints the item straight away. The pointers last only as long as that cache entry.
std::vector<const PageHitMap *> PagedView::_selectionHits() const {
    std::vector<const PageHitMap *> hits;
    if (!_selection) {
        return hits;
    }
    if (const auto found = _cache.find(_selection->displayIndex); found != _cache.end()) {
        for (const PageHitMap &map : found->second.hits) {
            hits.push_back(&map);
        }
    }
    return hits;
}

std::optional<QString> PagedView::selectedPlainText() const {
    if (!_selection) {
        return std::nullopt;
    }
    return ReaderTextActions::selectedText(_selectionHits(), _selection->anchor, _selection->focus);
}

std::optional<SelectionRange> PagedView::selectedRange() const {
    if (!_selection || !_controller) {
        return std::nullopt;
    }
    // The page the selection began on names its chapter (a selection reaching the other page of a
    // spread stays in that chapter).
    const int page = _pageOf(_selection->displayIndex, _selection->pageSlot);
    if (page < 0) {
        return std::nullopt;
    }
    return ReaderTextActions::selectedRange(_selectionHits(), _controller->pages()[size_t(page)].chapterIndex,
                                            _selection->anchor, _selection->focus);
}

void PagedView::clearSelection() {
    _setSelection(std::nullopt);
}

} // namespace pagora
