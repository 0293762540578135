/*
 * Lays out and paints the shelf's books as a grid of covers or a list of cards, and turns mouse
 * and keyboard input into requests to open or manage a book. The delegates keep no state of their
 * own: while painting they read the entrance, the press and the focus flag back from the view.
 * Animators drive the first two through the view's setters, which store the value and repaint.
 * _tapPossible ties a press together, and whatever claims or spoils the gesture clears it, so one
 * press ends in an open, a manage request or nothing.
 */
#include "screens/library/book_shelf_view.h"

#include "l10n/app_localizations.h"
#include "screens/library/book_cover.h"
#include "screens/library/controller/shelf_state.h"
#include "services/cover_generator.h"
#include "theme/app_scope.h"
#include "theme/motion.h"
#include "utils/progress_utils.h"
#include "widgets/haptics.h"
#include "widgets/kit_paint.h"
#include "widgets/pagora_pressable.h"
#include "widgets/property_animator.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTimer>

namespace pagora {
namespace {

constexpr int kGridTitleGap = 8;
constexpr qreal kGridCoverRadius = 8;
constexpr int kListCardGap = 12;

TextStyle gridTitleStyle(const ThemeData &theme) {
    TextStyle style = theme.style(TextRole::bodySmall);
    style.size = 12;
    style.weight = 700;
    style.lineHeight = 1.35;
    style.color = theme.scheme.onSurface;
    return style;
}

// Room for two lines, each at least as high as the font itself. GridDelegate uses it both to
// shrink the cover and to place the title, which keeps the two from overlapping.
qreal gridTitleHeight(const ThemeData &theme) {
    const TextStyle style = gridTitleStyle(theme);
    return 2 * std::max(style.lineBox(), QFontMetricsF(style.font()).height());
}

// A rounded bar: the track, then the filled part from the start.
void paintProgressBar(QPainter &painter, const QRectF &bar, qreal progress, const QColor &fill,
                      const QColor &track) {
    const qreal radius = bar.height() / 2;
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(track);
    painter.drawRoundedRect(bar, radius, radius);
    painter.setBrush(fill);
    // At least as wide as the bar is high, so a tiny progress still shows as a round dot: 1% of a
    // bar 200 wide and 4 high would be 2 and is drawn as 4.
    const qreal width = std::max(bar.height(), bar.width() * std::clamp(progress, 0.0, 1.0));
    painter.drawRoundedRect(QRectF(bar.topLeft(), QSizeF(width, bar.height())), radius, radius);
    painter.restore();
}

class GridDelegate : public QStyledItemDelegate {
public:
    explicit GridDelegate(BookShelfView *view) : QStyledItemDelegate(view), _view(view) {}

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override {
        return _view->gridSize();
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override {
        const ThemeData &theme = AppScope::themeOf(_view);
        const Book &book = _view->books()->bookAt(index.row());
        const qreal t = GridEntryAnimation::compute(_view->entranceValue(), _view->entranceCompleted(),
                                                    _view->reducedMotion(), index.row());
        // The entrance value starts at 0, so before startEntrance runs the first kAnimatedItems
        // books take up their cells but are not drawn.
        if (t <= 0.0) {
            return;
        }
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setOpacity(t);
        // Half the spacing comes off every side, 8 each, so two neighbours stand 16 apart. The
        // shift starts 8 pixels low and reaches 0 as t reaches 1.
        const QRectF cell = QRectF(option.rect)
                                .adjusted(BookShelfView::kSpacing / 2.0, BookShelfView::kSpacing / 2.0,
                                          -BookShelfView::kSpacing / 2.0, -BookShelfView::kSpacing / 2.0)
                                .translated(0, GridEntryAnimation::offsetFor(t));
        if (index.row() == _view->pressedRow()) {
            // A press value of 0 gives scale 1, a value of 1 gives kPressedScale. The translations
            // around the scaling make the item shrink towards its own centre.
            const qreal scale = 1.0 - (1.0 - PagoraPressable::kPressedScale) * _view->pressValue();
            painter->translate(cell.center());
            painter->scale(scale, scale);
            painter->translate(-cell.center());
        }
        const QRectF cover(cell.left(), cell.top(), cell.width(),
                           std::max(0.0, cell.height() - kGridTitleGap - gridTitleHeight(theme)));
        CoverImageCache::Look look;
        look.radius = kGridCoverRadius;
        look.shadow = true;
        look.dark = theme.dark;
        look.progressColor = theme.scheme.primary;
        paintBookCover(*painter, cover, book, _view->covers(), look);
        QPainterPath shape;
        shape.addRoundedRect(cover, kGridCoverRadius, kGridCoverRadius);
        if (option.state & QStyle::State_MouseOver) {
            painter->fillPath(shape, withOpacity(theme.scheme.onSurface, 0.06));
        }
        if ((option.state & QStyle::State_HasFocus) && _view->showsFocusRing()) {
            QPainterPath ring;
            ring.addRoundedRect(cover.adjusted(-3, -3, 3, 3), kGridCoverRadius + 3, kGridCoverRadius + 3);
            paintFocusRing(*painter, ring, theme);
        }
        drawParagraphElided(
            *painter,
            QRectF(cell.left(), cover.bottom() + kGridTitleGap, cell.width(), gridTitleHeight(theme)),
            gridTitleStyle(theme), CoverGenerator::cleanTitle(book.title), 2);
        painter->restore();
    }

private:
    BookShelfView *_view;
};

class ListDelegate : public QStyledItemDelegate {
public:
    explicit ListDelegate(BookShelfView *view) : QStyledItemDelegate(view), _view(view) {}

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override {
        // 88 for the card plus the gap of 12 below it, so 100 per row. The gap belongs to the
        // item, so a click in it counts for the card above.
        return QSize(_view->viewport()->width(), BookShelfView::kListRowHeight + kListCardGap);
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override {
        const ThemeData &theme = AppScope::themeOf(_view);
        const AppLocalizations &l = AppLocalizations::of(_view);
        const Book &book = _view->books()->bookAt(index.row());
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRectF card = QRectF(option.rect).adjusted(0, 0, 0, -kListCardGap);
        if (index.row() == _view->pressedRow()) {
            const qreal scale = 1.0 - (1.0 - PagoraPressable::kPressedScale) * _view->pressValue();
            painter->translate(card.center());
            painter->scale(scale, scale);
            painter->translate(-card.center());
        }
        constexpr qreal radius = 12;
        // Elevation 1: a faint shadow, then the card.
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(0, 0, 0, theme.dark ? 50 : 16));
        painter->drawRoundedRect(card.translated(0, 1), radius, radius);
        painter->setBrush(theme.card);
        painter->setPen(QPen(theme.cardBorder, ThemeData::kCardBorderWidth));
        painter->drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
        if (option.state & QStyle::State_MouseOver) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(withOpacity(theme.scheme.onSurface, 0.04));
            painter->drawRoundedRect(card, radius, radius);
        }
        if ((option.state & QStyle::State_HasFocus) && _view->showsFocusRing()) {
            QPainterPath ring;
            // Drawn inside the card, unlike the grid's ring: the card spans the full viewport
            // width, and a ring outside it would be clipped at both sides.
            ring.addRoundedRect(card.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
            paintFocusRing(*painter, ring, theme);
        }
        const QRectF cover(card.left() + 12, card.top() + 12, 48, 64);
        CoverImageCache::Look look;
        look.radius = 6;
        paintBookCover(*painter, cover, book, _view->covers(), look);

        const qreal chevron = 24;
        const qreal left = cover.right() + 16;
        const qreal right = card.right() - 12 - chevron - 8;
        const qreal width = std::max(0.0, right - left);
        TextStyle title = theme.style(TextRole::titleMedium);
        title.size = 16;
        title.weight = 700;
        title.lineHeight = 1.3;
        title.color = theme.scheme.onSurface;
        TextStyle meta = theme.style(TextRole::bodySmall).withColor(theme.scheme.onSurfaceVariant);
        const bool hasProgress = book.progress > 0;
        // Height of the whole text block, so that it can be centred in the card. Progress adds 22,
        // a gap of 8 and a line of 14; these numbers must match the steps of y below.
        const qreal block = title.lineBox() + 4 + meta.lineBox() + (hasProgress ? 8 + 14 : 0);
        qreal y = card.top() + (card.height() - block) / 2;
        drawTextLine(*painter, QRectF(left, y, width, title.lineBox()), title,
                     CoverGenerator::cleanTitle(book.title));
        y += title.lineBox() + 4;
        drawTextLine(*painter, QRectF(left, y, width, meta.lineBox()), meta,
                     l.text(QStringLiteral("上次阅读："), QStringLiteral("Last read: ")) +
                         formatShelfDate(book.lastReadAt, DateTime::now()));
        y += meta.lineBox();
        if (hasProgress) {
            y += 8;
            const QString percent = formatReadingProgressPercent(book.progress);
            // Measured on "100%" rather than on this book's own text, so the bars end at the same
            // place on every card.
            const qreal percentWidth = textWidth(meta, QStringLiteral("100%")) + 4;
            const QRectF bar(left, y + 5, std::max(0.0, width - percentWidth - 8), 4);
            paintProgressBar(*painter, bar, book.progress, theme.scheme.primary,
                             withOpacity(theme.scheme.onSurface, 0.12));
            drawTextLine(*painter, QRectF(bar.right() + 8, y, percentWidth, 14), meta, percent,
                         Qt::AlignRight | Qt::AlignVCenter);
        }
        paintIcon(*painter,
                  QRectF(card.right() - 12 - chevron, card.center().y() - chevron / 2, chevron, chevron),
                  QStringLiteral("chevron_right"), theme.scheme.onSurfaceVariant);
        painter->restore();
    }

private:
    BookShelfView *_view;
};

} // namespace

// The reset signals bracket the swap: the view notes the current book while the old list is still
// in place and looks it up again once the new one is.
void BookListModel::setBooks(QList<Book> books) {
    beginResetModel();
    _books = std::move(books);
    endResetModel();
}

int BookListModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(_books.size());
}

QVariant BookListModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= _books.size()) {
        return QVariant();
    }
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole || role == Qt::ToolTipRole) {
        return CoverGenerator::cleanTitle(_books[index.row()].title);
    }
    return QVariant();
}

BookShelfView::BookShelfView(CoverImageCache &covers, QWidget *parent)
    : QListView(parent), _covers(covers), _model(new BookListModel(this)),
      _gridDelegate(new GridDelegate(this)), _listDelegate(new ListDelegate(this)),
      _entrance(new PropertyAnimator(this, "entranceValue")),
      _press(new PropertyAnimator(this, "pressValue")), _longPress(new QTimer(this)) {
    // Comes before the modelReset connection below. Slots run in the order they were connected,
    // and the view's own reset slot clears the current index, so the handler that restores it has
    // to run after that.
    setModel(_model);
    setFrameShape(QFrame::NoFrame);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setUniformItemSizes(true);
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    setDragEnabled(false);
    setFocusPolicy(Qt::StrongFocus);
    verticalScrollBar()->setSingleStep(48);
    _longPress->setSingleShot(true);
    _longPress->setInterval(motion::kLongPressMs);
    connect(_longPress, &QTimer::timeout, this, [this] {
        if (!_tapPossible || _pressedRow < 0 || _pressedRow >= _model->rowCount()) {
            return;
        }
        _tapPossible = false; // the release after a long press is not a tap
        const Book book = _model->bookAt(_pressedRow);
        Haptics::feedback(PagoraHaptic::medium);
        cancelPress();
        emit manageRequested(book);
    });
    connect(&_covers, &CoverImageCache::ready, viewport(), qOverload<>(&QWidget::update));
    // A reload (a book closed, a sort changed) keeps the keyboard on the same book, wherever it went.
    connect(_model, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        const QModelIndex current = currentIndex();
        // The id is kept rather than the row, since a new sort order can put the same book
        // elsewhere.
        _currentBookId = current.isValid() ? std::optional(_model->bookAt(current.row()).id) : std::nullopt;
    });
    connect(_model, &QAbstractItemModel::modelReset, this, [this] {
        for (int row = 0; _currentBookId && row < _model->rowCount(); ++row) {
            if (_model->bookAt(row).id == *_currentBookId) {
                setCurrentIndex(_model->index(row));
                break;
            }
        }
        _currentBookId.reset();
    });
    setGridMode(true);
}

void BookShelfView::setGridMode(bool grid) {
    _grid = grid;
    setItemDelegate(_grid ? _gridDelegate : _listDelegate);
    setViewMode(_grid ? QListView::IconMode : QListView::ListMode);
    setMovement(QListView::Static);
    if (_grid) {
        setFlow(QListView::LeftToRight);
        setWrapping(true);
        // Half a spacing here plus the half inside each cell makes 16 at the edges, the same as
        // between covers.
        setViewportMargins(kSpacing / 2, kSpacing / 2, kSpacing / 2, kSpacing / 2);
    } else {
        setFlow(QListView::TopToBottom);
        setWrapping(false);
        setGridSize(QSize());
        setViewportMargins(kSpacing, kSpacing, kSpacing, 0);
    }
    // Last, because relayout measures the viewport, and the margins set above change its width.
    relayout();
}

void BookShelfView::setLandscape(bool landscape) {
    if (_landscape == landscape) {
        return;
    }
    _landscape = landscape;
    relayout();
}

QSize BookShelfView::cellSize() const {
    const QSize grid = gridSize();
    return QSize(grid.width() - kSpacing, grid.height() - kSpacing);
}

// Derives the grid from the viewport's width. With 400 pixels and 3 columns a column is 399 / 3 =
// 133, the cell 133 - 16 = 117 wide and 117 / 0.65 = 180 high, so the grid size becomes 133 by
// 196. The lower limits of 1 keep a tiny view from getting an empty grid size.
void BookShelfView::relayout() {
    if (_grid) {
        const int width = viewport()->width();
        // The view wraps an item that would reach the last pixel column, so the row keeps one spare.
        const int column = std::max(1, (width - 1) / columns());
        const int cellWidth = std::max(1, column - kSpacing);
        const int cellHeight = int(std::round(cellWidth / kCellRatio));
        setGridSize(QSize(column, cellHeight + kSpacing));
    }
    doItemsLayout();
    viewport()->update();
}

void BookShelfView::startEntrance(bool reducedMotion) {
    _reducedMotion = reducedMotion;
    if (reducedMotion) {
        _entrance->jumpTo(1.0);
        _entranceCompleted = true;
        viewport()->update();
        return;
    }
    _entrance->run(0.0, 1.0, GridEntryAnimation::kDurationMs);
}

void BookShelfView::setEntranceValue(qreal value) {
    _entranceValue = value;
    // Completion is latched: nothing clears it, so starting the entrance again would not hide or
    // move the books.
    if (value >= 1.0) {
        _entranceCompleted = true;
    }
    viewport()->update();
}

void BookShelfView::setPressValue(qreal value) {
    _pressValue = value;
    if (_pressedRow >= 0) {
        viewport()->update(visualRect(_model->index(_pressedRow)));
    }
}

void BookShelfView::resizeEvent(QResizeEvent *event) {
    QListView::resizeEvent(event);
    relayout();
}

// Ends the hold without forgetting the row: _pressedRow stays set, so the row can be painted
// growing back while the value runs down to 0.
void BookShelfView::cancelPress() {
    _longPress->stop();
    _tapPossible = false;
    _press->animateTo(0.0, motion::kPressMs);
}

// Handles the press without the base class, so focus and current item are set here. Other buttons
// are swallowed; the right button acts through contextMenuEvent.
void BookShelfView::mousePressEvent(QMouseEvent *event) {
    _keyboardFocus = false;
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!hasFocus()) {
        setFocus(Qt::MouseFocusReason);
    }
    if (event->button() != Qt::LeftButton || !index.isValid()) {
        event->accept();
        return;
    }
    setCurrentIndex(index);
    // The row pressed before may still be growing back. From here on setPressValue repaints the
    // new row alone, so the old one needs a last repaint at full size.
    if (_pressedRow >= 0 && _pressedRow != index.row()) {
        viewport()->update(visualRect(_model->index(_pressedRow)));
    }
    _pressedRow = index.row();
    _pressPos = event->position().toPoint();
    _tapPossible = true;
    _press->animateTo(1.0, motion::kPressMs);
    _longPress->start();
    event->accept();
}

void BookShelfView::mouseMoveEvent(QMouseEvent *event) {
    // The distance is the sum of both axes, so 3 across and 4 down count as 7. Past the slop the
    // press is dropped for good, even if the pointer returns.
    if (_tapPossible &&
        (event->position().toPoint() - _pressPos).manhattanLength() > PagoraPressable::kSlop) {
        cancelPress();
    }
    QListView::mouseMoveEvent(event);
}

void BookShelfView::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    // Read before cancelPress clears _tapPossible. Off any item indexAt answers row -1, which
    // cannot equal a pressed row.
    const bool tap =
        _tapPossible && _pressedRow >= 0 && indexAt(event->position().toPoint()).row() == _pressedRow;
    const int row = _pressedRow;
    cancelPress();
    if (tap && row < _model->rowCount()) {
        const Book book = _model->bookAt(row);
        if (_grid) {
            Haptics::feedback(PagoraHaptic::light);
        }
        emit openRequested(book);
    }
    event->accept();
}

// The second release opens nothing either, because the first one cleared _tapPossible and this
// event does not set it.
void BookShelfView::mouseDoubleClickEvent(QMouseEvent *event) {
    // The first click of the pair already opened the book.
    event->accept();
}

void BookShelfView::keyPressEvent(QKeyEvent *event) {
    _keyboardFocus = true;
    const QModelIndex current = currentIndex();
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (current.isValid()) {
            emit openRequested(_model->bookAt(current.row()));
        }
        event->accept();
        return;
    default:
        break;
    }
    // Arrows and other keys are left to the base class. The full repaint follows because
    // _keyboardFocus may just have turned the focus ring on.
    QListView::keyPressEvent(event);
    viewport()->update();
}

void BookShelfView::contextMenuEvent(QContextMenuEvent *event) {
    const QModelIndex index =
        event->reason() == QContextMenuEvent::Mouse ? indexAt(event->pos()) : currentIndex();
    event->accept();
    if (!index.isValid()) {
        return;
    }
    setCurrentIndex(index);
    // Stops the long press timer, so a hold that also raised this event does not ask a second
    // time.
    cancelPress();
    Haptics::feedback(PagoraHaptic::medium);
    emit manageRequested(_model->bookAt(index.row()));
}

// Focus from the keyboard or from code turns the ring on. Other reasons, such as the window
// becoming active again, leave the flag as it was.
void BookShelfView::focusInEvent(QFocusEvent *event) {
    if (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason ||
        event->reason() == Qt::ShortcutFocusReason || event->reason() == Qt::OtherFocusReason) {
        _keyboardFocus = true;
    }
    QListView::focusInEvent(event);
}

void BookShelfView::focusOutEvent(QFocusEvent *event) {
    cancelPress();
    QListView::focusOutEvent(event);
}

// Leave is delivered to the viewport, not to the view, so it is caught here; a pointer gone from
// the shelf drops the press.
bool BookShelfView::viewportEvent(QEvent *event) {
    if (event->type() == QEvent::Leave) {
        cancelPress();
    }
    return QListView::viewportEvent(event);
}

// Each animated item gets a window of 0.4 that starts 0.05 later than the one before. For index 4
// it runs from 0.2 to 0.6, so a value of 0.5 gives 0.75 before the easing curve. The last one,
// index 11, runs from 0.55 to 0.95 and is in place before the value reaches 1.
qreal GridEntryAnimation::compute(qreal value, bool completed, bool reducedMotion, int index) {
    if (reducedMotion || index >= kAnimatedItems || completed) {
        return 1.0;
    }
    const qreal start = std::clamp(0.05 * index, 0.0, 1.0);
    const qreal end = std::clamp(start + 0.4, 0.0, 1.0);
    if (end - start <= 0.0) {
        return 1.0;
    }
    const qreal t = std::clamp((value - start) / (end - start), 0.0, 1.0);
    return motion::standardDecelerate().valueForProgress(t);
}

} // namespace pagora
