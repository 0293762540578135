/*
 * Shows a searchable, sortable and filterable catalog of books as a scrolling list of self-drawn
 * tiles. User actions go to the controller, which announces changes; render() then reads its whole
 * state and brings the search field, sort, suggestions, chips, book list and visible content view
 * into line with it. The list is a model with a count row first and a footer row last around the
 * books, a delegate that paints them, and a view that handles hover, keys and clicks and turns
 * them into signals. Painting and hit testing take their geometry from the same two methods,
 * columnPart and downloadButtonRect, so they must stay the single source for it. The screen must
 * be built and connected before the controller is started.
 */
#include "screens/library/remote_epub/remote_epub_catalog_screen.h"

#include "assistant/memory/assistant_event_logger.h"
#include "core/task.h"
#include "l10n/app_localizations.h"
#include "l10n/app_texts.h"
#include "providers/assistant_providers.h"
#include "providers/refresh_signals.h"
#include "repositories/data_repository_provider.h"
#include "screens/library/remote_epub/remote_epub_book_detail_screen.h"
#include "screens/library/remote_epub/remote_epub_filter_sheet.h"
#include "screens/library/remote_epub/remote_epub_paint.h"
#include "theme/app_scope.h"
#include "theme/motion.h"
#include "widgets/busy_button.h"
#include "widgets/card.h"
#include "widgets/chip.h"
#include "widgets/chip_row.h"
#include "widgets/icon_button.h"
#include "widgets/kit_paint.h"
#include "widgets/list_entry.h"
#include "widgets/navigator.h"
#include "widgets/progress_spinner.h"
#include "widgets/search_field.h"
#include "widgets/segmented_control.h"
#include "widgets/snack_bar.h"
#include "widgets/text_label.h"

#include <QAction>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QVariantAnimation>

namespace pagora {

namespace {

constexpr int kCountRowHeight = 32;
constexpr int kFooterHeight = 56;
constexpr int kButtonSize = 40;
// Shared by the drawn cover and text and by the button's rectangle, so changing it moves both ends
// of a tile together.
constexpr int kTilePadding = 12;
// An upper bound on the labels of a tile; fewer are drawn when the width runs out first.
constexpr int kShownLabels = 5;

// The query's sort values in the order of the segments that retranslate() sets. The position is
// the only link between the two: a chosen segment is looked up here by index, and render() finds
// the segment from the value the same way. Reordering one list without the other would sort by
// something other than the label says.
const QStringList &sortValues() {
    static const QStringList values{QStringLiteral("default"), QStringLiteral("title"),
                                    QStringLiteral("audience")};
    return values;
}

TextStyle tileTitleStyle(const ThemeData &theme) {
    TextStyle style = theme.style(TextRole::titleMedium).withColor(theme.scheme.onSurface);
    style.size = 16;
    style.weight = 700;
    style.lineHeight = 1.35;
    return style;
}

TextStyle tileSubtitleStyle(const ThemeData &theme) {
    TextStyle style = theme.style(TextRole::bodyMedium).withColor(theme.scheme.onSurfaceVariant);
    style.size = 13;
    style.lineHeight = 1.35;
    return style;
}

// The outline of a tile: its rectangle with rounded corners, inside the border's half pixel.
QPainterPath tileShape(const QRectF &tile) {
    QPainterPath shape;
    shape.addRoundedRect(tile.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    return shape;
}

// Paints the rows of the book list: the count line, the tiles and the footer.
class BookTileDelegate final : public QStyledItemDelegate {
public:
    explicit BookTileDelegate(RemoteEpubBookList *list) : QStyledItemDelegate(list), _list(list) {}

    // The width of 320 is nominal, as the painting takes its width from the row's real rectangle.
    // A book row is the tile plus the gap below it, because the view itself sets no spacing;
    // whoever needs the bare tile has to take kTileGap off the bottom again.
    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const override {
        switch (_list->books()->rowKind(index.row())) {
        case RemoteEpubBookListModel::Row::count:
            return QSize(320, kCountRowHeight);
        case RemoteEpubBookListModel::Row::book:
            return QSize(320, RemoteEpubBookList::kTileHeight + RemoteEpubBookList::kTileGap);
        case RemoteEpubBookListModel::Row::footer:
            return QSize(320, kFooterHeight);
        }
        return QSize();
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override {
        _list->notePainted();
        const ThemeData &theme = AppScope::themeOf(_list);
        const AppLocalizations &l = AppLocalizations::of(_list);
        RemoteEpubBookListModel *books = _list->books();
        const QRectF row =
            QRectF(_list->columnPart(option.rect));
        switch (books->rowKind(index.row())) {
        case RemoteEpubBookListModel::Row::count: {
            const TextStyle style = theme.style(TextRole::bodySmall).withColor(theme.scheme.onSurfaceVariant);
            drawTextLine(*painter, row, style, _list->countText());
            return;
        }
        // With Footer::none nothing is drawn, but the row keeps its height, so the list does not
        // change length when the ring or the closing text appears.
        case RemoteEpubBookListModel::Row::footer:
            if (books->footer() == RemoteEpubBookListModel::Footer::loadingMore) {
                remote_epub_paint::paintRing(*painter, row, theme.scheme.primary, _list->ringTurn());
            } else if (books->footer() == RemoteEpubBookListModel::Footer::end) {
                drawTextLine(
                    *painter, row, theme.style(TextRole::bodySmall).withColor(theme.scheme.onSurfaceVariant),
                    l.text(QStringLiteral("已经到底了"), QStringLiteral("No more books")), Qt::AlignCenter);
            }
            return;
        case RemoteEpubBookListModel::Row::book:
            paintTile(*painter, theme, option, index.row());
            return;
        }
    }

private:
    // Draws from back to front: ground, focus ring, cover, text, labels and button. The text block
    // is measured before any of it is drawn, since its height decides where the first line starts.
    void paintTile(QPainter &painter, const ThemeData &theme, const QStyleOptionViewItem &option,
                   int rowIndex) const {
        const RemoteEpubBookCard &card = _list->books()->cardAt(rowIndex);
        const bool downloading = _list->books()->isDownloading(card.id);
        const QRectF tile =
            QRectF(_list->columnPart(option.rect)).adjusted(0, 0, 0, -RemoteEpubBookList::kTileGap);
        // Cached pictures are made for the device's pixel ratio, so they stay sharp on scaled
        // displays; without a device the ratio is taken as 1.
        const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        const QRect button = _list->downloadButtonRect(rowIndex);
        const bool overButton = button.contains(_list->hoverPoint());
        // Over the button just the button lights up, so the tile's own highlight is held back
        // there. The view's state covers the whole row and cannot tell the two apart.
        const bool hovered = (option.state & QStyle::State_MouseOver) && !overButton;
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        // Every tile has the same ground, drawn once: a thin antialiased border stroked anew for each
        // tile would cost more than all of a frame's text.
        const QSize groundSize = tile.size().toSize();
        const QColor hoverColor = withOpacity(theme.scheme.onSurface, 0.05);
        // The key names whatever changes the picture's look apart from size and pixel ratio, which
        // are handed over separately. With the colours in it, a theme change asks for a new
        // picture instead of finding the old one. A colour newly used in the drawing below has to
        // be added here too.
        const QString groundKey = QStringLiteral("remote-epub-tile|") + QString::number(theme.card.rgba(), 16) +
                                  QLatin1Char('|') + QString::number(theme.cardBorder.rgba(), 16) +
                                  (hovered ? QLatin1Char('h') : QLatin1Char('-')) +
                                  QString::number(hoverColor.rgba(), 16);
        painter.drawPixmap(tile.topLeft().toPoint(),
                           remote_epub_paint::cachedPicture(groundKey, groundSize, dpr, [&](QPainter &p) {
                               p.setRenderHint(QPainter::Antialiasing);
                               const QPainterPath shape = tileShape(QRectF(QPointF(0, 0), QSizeF(groundSize)));
                               p.setPen(QPen(theme.cardBorder, ThemeData::kCardBorderWidth));
                               p.setBrush(theme.card);
                               p.drawPath(shape);
                               if (hovered) {
                                   p.fillPath(shape, hoverColor);
                               }
                           }));
        // A tile has two places for the focus, itself and its download button, so the ring is
        // drawn at one of them: here around the tile, or at the end around the button.
        const bool focused = (option.state & QStyle::State_HasFocus) && _list->showsFocusRing();
        if (focused && !_list->downloadFocused()) {
            paintFocusRing(painter, tileShape(tile), theme);
        }

        const QRectF cover(tile.left() + kTilePadding,
                           tile.center().y() - remote_epub_paint::kCoverHeight / 2,
                           remote_epub_paint::kCoverWidth, remote_epub_paint::kCoverHeight);
        remote_epub_paint::paintCover(painter, cover, card.title,
                                      RemoteEpubCatalogController::_coverColor(card));

        const qreal left = cover.right() + kTilePadding;
        // The text gets what lies between cover and button, less 8 px of air before the button.
        const qreal width = button.left() - 8 - left;
        // The text block is centred beside the cover: the title and subtitle take up to two lines each.
        const TextStyle titleStyle = tileTitleStyle(theme);
        const TextStyle subtitleStyle = tileSubtitleStyle(theme);
        const QString subtitle = card.subtitle.value_or(QString());
        const QStringList labels = RemoteEpubCatalogController::_metaLabels(card).mid(0, kShownLabels);
        // Measures with the same two-line limit as the drawing below: a title that would need
        // three lines counts as two. Measuring it in full would push the block too far up.
        const auto linesHeight = [width](const TextStyle &style, const QString &text) {
            return std::min(paragraphHeight(style, text, width), 2 * style.lineBox());
        };
        // The gaps of 2 px above the subtitle and 6 px above the labels are repeated in the
        // drawing steps that follow. Both places must change together, or the block is no longer
        // centred.
        const qreal block = linesHeight(titleStyle, card.title) +
                            (subtitle.isEmpty() ? 0 : 2 + linesHeight(subtitleStyle, subtitle)) +
                            (labels.isEmpty() ? 0 : 6 + remote_epub_paint::metaChipHeight());
        // A block too tall to be centred starts at the tile's padding, so that it never begins
        // above the tile's edge.
        qreal y = std::max(tile.top() + kTilePadding, tile.center().y() - block / 2);
        // The height of 1000 is merely ample room; the limit of two lines is what ends the text.
        // The returned height moves y to the bottom of what was really drawn.
        y += drawParagraphElided(painter, QRectF(left, y, width, 1000), titleStyle, card.title, 2);
        if (!subtitle.isEmpty()) {
            // The rectangle needs its own y + 2 because y is advanced only after the call has
            // returned.
            y += 2 +
                 drawParagraphElided(painter, QRectF(left, y + 2, width, 1000), subtitleStyle, subtitle, 2);
        }
        y += 6;
        qreal x = left;
        for (const QString &label : labels) {
            // Stops when 16 px or less are left, too little for a readable chip. With left at 100
            // and a width of 200, a chip is still begun at x = 283 but not at 284.
            if (x >= left + width - 16) {
                break;
            }
            // The last argument is the width still free, which keeps a long label from running
            // into the button. The returned width plus a gap of 6 px gives the next chip's start.
            x += remote_epub_paint::paintMetaChip(painter, theme, x, y, label, left + width - x) + 6;
        }

        // The tonal download button, or the ring of its running download, on a disc drawn once.
        const QColor disc = downloading ? withOpacity(theme.scheme.onSurface, 0.12) : theme.scheme.secondaryContainer;
        const QColor discHover = withOpacity(theme.scheme.onSecondaryContainer, 0.08);
        const QColor arrow = theme.scheme.onSecondaryContainer;
        const bool lit = overButton && !downloading;
        // Colours that are not drawn in a state stay out of the key: no arrow during a download,
        // no hover colour unless lit. Tiles in the same state thus share one picture.
        const QString buttonKey = QStringLiteral("remote-epub-download|") + QString::number(disc.rgba(), 16) +
                                  QLatin1Char('|') +
                                  (downloading ? QString() : QString::number(arrow.rgba(), 16)) +
                                  (lit ? QLatin1Char('h') + QString::number(discHover.rgba(), 16) : QString());
        painter.drawPixmap(button.topLeft(),
                           remote_epub_paint::cachedPicture(buttonKey, button.size(), dpr, [&](QPainter &p) {
                               p.setRenderHint(QPainter::Antialiasing);
                               p.setPen(Qt::NoPen);
                               const QRectF round(QPointF(0, 0), QSizeF(button.size()));
                               p.setBrush(disc);
                               p.drawEllipse(round);
                               if (lit) {
                                   p.setBrush(discHover);
                                   p.drawEllipse(round);
                               }
                               if (!downloading) {
                                   paintIcon(p, round.adjusted(10, 10, -10, -10), QStringLiteral("download"), arrow);
                               }
                           }));
        // The ring turns with each frame and is therefore drawn over the cached disc; inside the
        // picture it would stand still.
        if (downloading) {
            remote_epub_paint::paintRing(painter, button, theme.scheme.primary, _list->ringTurn());
        }
        if (focused && _list->downloadFocused()) {
            QPainterPath ring;
            // The button's focus ring lies 2 px outside the disc, so it stays visible against the
            // disc's own colour.
            ring.addEllipse(QRectF(button).adjusted(-2, -2, 2, 2));
            paintFocusRing(painter, ring, theme);
        }
        painter.restore();
    }

    RemoteEpubBookList *_list;
};

} // namespace

// Takes over a page of the controller's state with as little disturbance as possible. A longer run
// of the same books is inserted at the end, which keeps the scroll position and the current row;
// anything else is a full reset, which gives up the current row. Without a page the list becomes
// empty with a total of 0.
void RemoteEpubBookListModel::setPage(const std::optional<RemoteEpubCatalogPage> &page, bool loadingMore) {
    // Stands in for the items of an absent page. It must live as long as the reference below,
    // which would otherwise point at a temporary or force a copy of the books.
    const std::vector<RemoteEpubBookCard> empty;
    const std::vector<RemoteEpubBookCard> &items = page ? page->items : empty;
    // The order of the cases matters: loading wins over the page position. Page 2 of 3 at rest
    // gives none, since more can follow; page 3 of 3 gives end, as does a result with no pages at
    // all.
    const Footer footer = !page                           ? Footer::none
                          : loadingMore                   ? Footer::loadingMore
                          : page->page < page->totalPages ? Footer::none
                                                          : Footer::end;
    const int64_t total = page ? page->total : 0;
    // A further page continues the shown books: the same first and last book at the same places.
    const bool continues = !_cards.empty() && items.size() >= _cards.size() &&
                           items.front().id == _cards.front().id &&
                           items[_cards.size() - 1].id == _cards.back().id;
    if (continues) {
        if (items.size() > _cards.size()) {
            // Book i sits in row i + 1, after the count row. With 20 books held and 40 given, the
            // new rows are 21 to 40 and the footer moves from row 21 to row 41. Qt needs these
            // numbers before the cards are added, hence the insert between begin and end.
            const int first = int(_cards.size()) + 1;
            beginInsertRows(QModelIndex(), first, first + int(items.size() - _cards.size()) - 1);
            _cards.insert(_cards.end(), items.begin() + qsizetype(_cards.size()), items.end());
            endInsertRows();
        }
        // The count row and the footer show these two values. The signals also have a second task:
        // the view starts or stops its ring on dataChanged, and it does not listen for inserted
        // rows.
        if (_total != total || _footer != footer) {
            _total = total;
            _footer = footer;
            emit dataChanged(index(0), index(0));
            emit dataChanged(index(rowCount() - 1), index(rowCount() - 1));
        }
        return;
    }
    // render() calls this on every change of state, so an empty list that stays the same must not
    // be reset again and again.
    if (_cards.empty() && items.empty() && _total == total && _footer == footer) {
        return;
    }
    beginResetModel();
    _cards = items;
    _total = total;
    _footer = footer;
    endResetModel();
}

// Reports the whole run of book rows instead of working out which ids came or went; the view
// paints just those in sight. The same signal lets the view start or stop its ring.
void RemoteEpubBookListModel::setDownloadingIds(const QSet<QString> &ids) {
    if (ids == _downloading) {
        return;
    }
    _downloading = ids;
    if (!_cards.empty()) {
        emit dataChanged(index(1), index(int(_cards.size())));
    }
}

// With two books, row 0 is the count, rows 1 and 2 are books and row 3 is the footer. Without
// books, row 1 is already the footer. The row is not checked against the end, so callers pass one
// that exists.
RemoteEpubBookListModel::Row RemoteEpubBookListModel::rowKind(int row) const {
    if (row == 0) {
        return Row::count;
    }
    return row <= int(_cards.size()) ? Row::book : Row::footer;
}

// The count and footer rows exist even with no books, hence the 2. A valid parent has no children,
// as Qt expects of a flat list.
int RemoteEpubBookListModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(_cards.size()) + 2;
}

// The delegate draws straight from the cards, so this serves Qt's own readers, such as
// accessibility tools. The count and footer rows yield nothing here.
QVariant RemoteEpubBookListModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || rowKind(index.row()) != Row::book) {
        return QVariant();
    }
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
        return cardAt(index.row()).title;
    }
    return QVariant();
}

// Without flags the count and footer rows are neither enabled nor selectable, which keeps Qt's own
// navigation from treating them as books.
Qt::ItemFlags RemoteEpubBookListModel::flags(const QModelIndex &index) const {
    if (!index.isValid() || rowKind(index.row()) != Row::book) {
        return Qt::NoItemFlags;
    }
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

// Takes the total that came with the page, not the number of books loaded so far: with 20 of 300
// loaded it says 300.
QString RemoteEpubBookList::countText() const {
    const int64_t total = _model->total();
    return AppLocalizations::of(this).text(
        QStringLiteral("共 ") + QString::number(total) + QStringLiteral(" 本"),
        AppLocalizations::englishCount(total, QStringLiteral("book"), QStringLiteral("books")));
}

RemoteEpubBookList::RemoteEpubBookList(QWidget *parent)
    : QListView(parent), _model(new RemoteEpubBookListModel(this)), _ring(new QVariantAnimation(this)) {
    setModel(_model);
    setItemDelegate(new BookTileDelegate(this));
    setFrameShape(QFrame::NoFrame);
    // Scrolling by pixel also makes the scroll bar's values pixels, which remainingBelow() relies
    // on.
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::NoSelection);
    // Hover must be followed with no button held down, since a tile lights its button or its
    // remaining area by the pointer's place.
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(24);
    _ring->setStartValue(0.0);
    _ring->setEndValue(1.0);
    _ring->setDuration(motion::kSpinnerTurnMs);
    _ring->setLoopCount(-1);
    // One turn value serves the footer and the download buttons, so their rings move in step. Each
    // tick repaints the viewport, which is affordable because the grounds and discs come from the
    // cache.
    connect(_ring, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        _ringTurn = value.toReal();
        viewport()->update();
    });
    // The animation runs just while a ring is on show: during a download or while a further page
    // loads. Left running, it would repaint an idle list without end.
    const auto ringWanted = [this] {
        const bool wanted = !_model->downloadingIds().isEmpty() ||
                            _model->footer() == RemoteEpubBookListModel::Footer::loadingMore;
        if (wanted && _ring->state() != QAbstractAnimation::Running) {
            _ring->start();
        } else if (!wanted) {
            _ring->stop();
        }
    };
    connect(_model, &QAbstractItemModel::dataChanged, this, ringWanted);
    connect(_model, &QAbstractItemModel::modelReset, this, ringWanted);
    const auto report = [this] { emit scrolled(remainingBelow()); };
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, report);
    // The range counts as well as the value: when rows arrive or the window is resized, the
    // distance to the end changes although nobody scrolled. A list that fits the window entirely
    // reports 0 and so can still ask for more.
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, report);
}

// In pixels, and 0 both at the very end and when everything fits without scrolling.
int RemoteEpubBookList::remainingBelow() const {
    return verticalScrollBar()->maximum() - verticalScrollBar()->value();
}

// If kSide were 10 and kMaxColumnWidth 600, a 1000 px list with rows of 985 px would get a column
// of 600 px at 200. At 400 px with rows of 385 px, the column is 365 px wide; centring would put
// it at 17, but the limit on the right pulls it back to 10.
QRect RemoteEpubBookList::columnPart(const QRect &row) const {
    const int width = std::min(row.width() - 2 * kSide, kMaxColumnWidth);
    // Centred on the whole list, its scroll bar included, as the search panel above is centred on the
    // page; never nearer than kSide to the viewport's edges.
    const int left = std::max(kSide, std::min((this->width() - width) / 2, row.width() - kSide - width));
    return QRect(row.left() + left, row.top(), width, row.height());
}

// In viewport coordinates, so it moves with scrolling and must be asked for anew rather than kept.
// The + 1 makes up for QRect::right(), which is the last pixel inside: a column from 0 to 399
// gives 399 - 12 - 40 + 1 = 348, and the button covers 348 to 387 with 12 px left over. The height
// is centred on kTileHeight, without the gap below the tile.
QRect RemoteEpubBookList::downloadButtonRect(int row) const {
    const QRect rect = columnPart(visualRect(_model->index(row)));
    return QRect(rect.right() - kTilePadding - kButtonSize + 1, rect.top() + (kTileHeight - kButtonSize) / 2,
                 kButtonSize, kButtonSize);
}

// Focus gained by a click shows no ring; it appears once the list is reached or used by keyboard.
bool RemoteEpubBookList::showsFocusRing() const {
    return _keyboardFocus && hasFocus();
}

void RemoteEpubBookList::paintEvent(QPaintEvent *event) {
    // Reset before the base class runs the delegate, so the value belongs to this paint alone.
    _paintedRows = 0;
    QListView::paintEvent(event);
}

bool RemoteEpubBookList::viewportEvent(QEvent *event) {
    if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverMove ||
        event->type() == QEvent::HoverLeave) {
        // Leaving is stored as a point outside the viewport, which no button's rectangle in sight
        // contains.
        const QPoint point = event->type() == QEvent::HoverLeave
                                 ? QPoint(-1, -1)
                                 : static_cast<QHoverEvent *>(event)->position().toPoint();
        // The tile under the pointer shows whether its download button or the rest of it is lit.
        const QModelIndex index = indexAt(point);
        // A repaint is needed only when the pointer crosses the button's edge within a tile; moves
        // on one side of it change nothing. Passing from row to row is left to the base class. The
        // old point is needed for the comparison, so it is overwritten last.
        if (index.isValid() && _model->rowKind(index.row()) == RemoteEpubBookListModel::Row::book &&
            downloadButtonRect(index.row()).contains(point) !=
                downloadButtonRect(index.row()).contains(_hoverPoint)) {
            viewport()->update(visualRect(index));
        }
        _hoverPoint = point;
    }
    return QListView::viewportEvent(event);
}

void RemoteEpubBookList::focusInEvent(QFocusEvent *event) {
    _keyboardFocus = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason ||
                     event->reason() == Qt::ShortcutFocusReason;
    // The first book is row 1, as row 0 is the count. Arriving by keyboard with no current row
    // picks it, so that the ring has somewhere to show.
    if (_keyboardFocus && !currentIndex().isValid() && _model->cardCount() > 0) {
        setCurrentIndex(_model->index(1));
    }
    QListView::focusInEvent(event);
}

void RemoteEpubBookList::focusOutEvent(QFocusEvent *event) {
    _keyboardFocus = false;
    QListView::focusOutEvent(event);
}

// Brings a wished row into the range of the books: with three books, 9 becomes 3 and 0 becomes 1.
// Callers can therefore pass row + 1 or a whole page's step unchecked. The empty list has to
// return first, because std::clamp is undefined when its upper bound is below its lower one.
void RemoteEpubBookList::moveTo(int row) {
    if (_model->cardCount() == 0) {
        return;
    }
    const QModelIndex index = _model->index(std::clamp(row, 1, _model->cardCount()));
    setCurrentIndex(index);
    scrollTo(index);
    // The ring vanishes from one tile and appears on another, so the viewport is repainted as a
    // whole.
    viewport()->update();
}

void RemoteEpubBookList::keyPressEvent(QKeyEvent *event) {
    _keyboardFocus = true;
    // With no current row, 0 stands for the count row: Down then leads to the first book, and
    // Enter finds no book there and does nothing.
    const int row = currentIndex().isValid() ? currentIndex().row() : 0;
    switch (event->key()) {
    case Qt::Key_Down:
        moveTo(row + 1);
        return;
    case Qt::Key_Up:
        moveTo(row - 1);
        return;
    case Qt::Key_PageDown:
    case Qt::Key_PageUp: {
        // As many whole tiles as fit: with 500 px of height and 120 px per tile and gap, 4. A
        // viewport lower than one tile still moves by 1.
        const int step = std::max(1, viewport()->height() / (kTileHeight + kTileGap));
        moveTo(row + (event->key() == Qt::Key_PageDown ? step : -step));
        return;
    }
    case Qt::Key_Home:
        moveTo(1);
        return;
    case Qt::Key_End:
        moveTo(_model->cardCount());
        return;
    case Qt::Key_Right:
    case Qt::Key_Left:
        // Right puts the focus on the download button within the tile, Left back on the tile. The
        // choice is kept while moving up and down, so several downloads can be started in a row.
        _downloadFocus = event->key() == Qt::Key_Right;
        viewport()->update();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (_model->rowKind(row) == RemoteEpubBookListModel::Row::book) {
            activate(row, _downloadFocus);
        }
        return;
    default:
        QListView::keyPressEvent(event);
    }
}

void RemoteEpubBookList::mouseReleaseEvent(QMouseEvent *event) {
    QListView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton) {
        return;
    }
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid() || _model->rowKind(index.row()) != RemoteEpubBookListModel::Row::book) {
        return;
    }
    // A row spans the list's full width and includes the gap below, so being in a row is not
    // enough: clicks beside or between the tiles are dropped here.
    const QRectF tile = QRectF(columnPart(visualRect(index))).adjusted(0, 0, 0, -kTileGap);
    if (!tile.contains(event->position())) {
        return;
    }
    // Using the mouse hides the focus ring until the next key press.
    _keyboardFocus = false;
    activate(index.row(), downloadButtonRect(index.row()).contains(event->position().toPoint()));
}

void RemoteEpubBookList::activate(int row, bool download) {
    // Copied on purpose: a receiver that leads to setPage() replaces the model's cards while the
    // signal is still being handled, and a reference would then dangle.
    const RemoteEpubBookCard card = _model->cardAt(row);
    if (download) {
        // A click on the button of a running download is swallowed: it neither starts a second one
        // nor falls through to opening the book.
        if (!_model->isDownloading(card.id)) {
            emit downloadRequested(card);
        }
        return;
    }
    emit openRequested(card);
}

const Provider<RemoteEpubRunningDownloads> remoteEpubRunningDownloadsProvider{
    [](ProviderContainer &) { return std::make_shared<RemoteEpubRunningDownloads>(); }};

// Collects what the controller works with, so that the controller itself is handed plain services
// and not the container.
RemoteEpubCatalogServices remoteEpubCatalogServices(ProviderContainer &container) {
    return RemoteEpubCatalogServices{container.read(dataRepositoryProvider),
                                     container.read(assistantEventLoggerProvider),
                                     container.read(booksRefreshSignalProvider),
                                     container.read(remoteEpubRunningDownloadsProvider)};
}

// The order is binding. build() and its connections use the controller, so that comes first. The
// controller's signals are connected once the widgets exist, because render() touches them. Texts
// and a first render follow, and start() is last, so that no change or notice it brings about is
// missed.
RemoteEpubCatalogScreen::RemoteEpubCatalogScreen(ProviderContainer &container, ShelfRouter &router,
                                                 RemoteEpubCatalogOptions options, QWidget *parent)
    : SettingsPage(parent), _container(container) {
    _controller = new RemoteEpubCatalogController(remoteEpubCatalogServices(container), router, std::move(options), this);
    build();
    connect(_controller, &NotifierSignals::changed, this, &RemoteEpubCatalogScreen::render);
    connect(_controller, &RemoteEpubCatalogController::notice, this, &RemoteEpubCatalogScreen::showNotice);
    retranslate();
    render();
    _controller->start();
}

RemoteEpubCatalogScreen::~RemoteEpubCatalogScreen() = default;

// Creates the widgets without texts; retranslate() fills those in, as it must be able to do so
// again later. Parents own the widgets, so nothing here is deleted by hand.
void RemoteEpubCatalogScreen::build() {
    QVBoxLayout *layout = body();
    _filter = addAction(QStringLiteral("tune"), QString());
    connect(_filter, &QAbstractButton::clicked, this, [this] { detach(openFilterSheet()); });

    // The search panel: the bar, its suggestions, the sort.
    // It keeps to the tiles' column (see resizeEvent).
    _header = new QWidget(this);
    auto *headerLayout = new QVBoxLayout(_header);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    headerLayout->setSpacing(0);
    auto *panel = new QWidget(_header);
    auto *panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(16, 4, 16, 8);
    panelLayout->setSpacing(8);
    _search = new SearchField(panel);
    // The filter sees the arrow keys and Escape before the line edit does; see eventFilter.
    _search->lineEdit()->installEventFilter(this);
    // Opening the page puts the caret in the search bar.
    setFocusProxy(_search->lineEdit());
    panelLayout->addWidget(_search);
    _suggestionBox = new Card(panel);
    auto *suggestionLayout = new QVBoxLayout(_suggestionBox);
    suggestionLayout->setContentsMargins(0, 6, 0, 6);
    suggestionLayout->setSpacing(0);
    _suggestionBox->hide();
    _suggestionBox->installEventFilter(this);
    panelLayout->addWidget(_suggestionBox);
    _sort = new SegmentedControl(panel);
    panelLayout->addWidget(_sort);
    _chips = new ChipRow(_header);
    _chips->setToggleThreshold(100);
    _chips->hide();
    headerLayout->addWidget(panel);
    // The chip row keeps its own 16 px sides.
    headerLayout->addWidget(_chips);
    layout->addWidget(_header);

    // textEdited fires for typing but not for setText(), so the text that render() writes into the
    // field does not come back to the controller as a new search.
    connect(_search->lineEdit(), &QLineEdit::textEdited, this,
            [this](const QString &text) { _controller->searchEdited(text); });
    connect(_search, &TextField::submitted, this, [this] {
        // A suggestion marked with the arrow keys takes precedence over the typed text on Enter;
        // -1 means that none is marked.
        if (_currentSuggestion >= 0 && _currentSuggestion < int(_shownSuggestions.size())) {
            detach(_controller->submitSearch(_shownSuggestions[size_t(_currentSuggestion)].title));
        } else {
            detach(_controller->submitSearch());
        }
    });
    connect(_search->clearButton(), &QAbstractButton::clicked, this,
            [this] { detach(_controller->clearSearch()); });
    connect(_sort, &SegmentedControl::segmentChosen, this,
            [this](int index) { detach(_controller->setSort(sortValues()[index])); });

    _content = new QStackedWidget(this);
    _loadingView = new QWidget(_content);
    auto *loadingLayout = new QVBoxLayout(_loadingView);
    loadingLayout->addWidget(new ProgressSpinner(36, 3.5, _loadingView), 0, Qt::AlignCenter);

    _errorView = new QWidget(_content);
    auto *errorLayout = new QVBoxLayout(_errorView);
    errorLayout->setContentsMargins(32, 32, 32, 32);
    errorLayout->setSpacing(16);
    errorLayout->addStretch(1);
    // Used as a plain picture: it takes no focus and lets the mouse through, so it does not behave
    // like a button.
    auto *cloud = new IconButton(QStringLiteral("cloud_off"), QString(), _errorView, 56, 48);
    cloud->setFocusPolicy(Qt::NoFocus);
    cloud->setAttribute(Qt::WA_TransparentForMouseEvents);
    errorLayout->addWidget(cloud, 0, Qt::AlignHCenter);
    _errorText = new TextLabel(TextRole::bodyLarge, ColorRole::onSurfaceVariant, _errorView);
    _errorText->setWordWrap(true);
    _errorText->setAlignment(Qt::AlignCenter);
    errorLayout->addWidget(_errorText);
    _retry = new BusyButton(QStringLiteral("refresh"), QString(), _errorView);
    errorLayout->addWidget(_retry, 0, Qt::AlignHCenter);
    errorLayout->addStretch(2);
    connect(_retry, &QAbstractButton::clicked, this, &RemoteEpubCatalogScreen::reload);

    _emptyView = new QWidget(_content);
    auto *emptyLayout = new QVBoxLayout(_emptyView);
    _emptyText = new TextLabel(TextRole::bodyLarge, ColorRole::onSurfaceVariant, _emptyView);
    _emptyText->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(_emptyText, 0, Qt::AlignCenter);

    _list = new RemoteEpubBookList(_content);
    connect(_list, &RemoteEpubBookList::openRequested, this,
            [this](const RemoteEpubBookCard &card) { detach(openDetail(card)); });
    connect(_list, &RemoteEpubBookList::downloadRequested, this,
            [this](const RemoteEpubBookCard &card) { detach(_controller->downloadBook(card)); });
    connect(_list, &RemoteEpubBookList::scrolled, this,
            [this](int remaining) { detach(_controller->handleScroll(remaining)); });
    // The cast gives the list's entry the same type as the others, without which the braces would
    // have no common element type.
    for (QWidget *view : {_loadingView, _errorView, _emptyView, static_cast<QWidget *>(_list)}) {
        _content->addWidget(view);
    }
    layout->addWidget(_content, 1);
    // The ring of a reload while books are shown.
    _refreshRing = new ProgressSpinner(28, 3, _list);
    _refreshRing->hide();

    auto *reloadAction = new QAction(this);
    reloadAction->setShortcut(QKeySequence(Qt::Key_F5));
    // F5 works wherever the focus is within this page, but not from pages elsewhere.
    reloadAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(reloadAction, &QAction::triggered, this, &RemoteEpubCatalogScreen::reload);
    // Named with its class because the page's own addAction, used above for the filter button, is
    // a different one.
    QWidget::addAction(reloadAction);
}

void RemoteEpubCatalogScreen::retranslate() {
    const AppLocalizations &l = AppLocalizations::of(this);
    setTitle(l.text(texts::remoteCatalogTitle));
    _filter->setLabel(l.text(QStringLiteral("筛选"), QStringLiteral("Filters")));
    _search->setPlaceholderText(
        l.text(QStringLiteral("搜索书名、作者、标签"), QStringLiteral("Search title, author, or tag")));
    _search->setClearLabel(l.text(QStringLiteral("关闭"), QStringLiteral("Close")));
    // In the order of sortValues(), to which the indices are mapped.
    _sort->setSegments({{QString(), l.text(QStringLiteral("推荐"), QStringLiteral("Recommended"))},
                        {QString(), l.text(QStringLiteral("书名"), QStringLiteral("Title"))},
                        {QString(), l.text(QStringLiteral("阶段"), QStringLiteral("Audience"))}});
    _errorText->setText(l.text(QStringLiteral("资源库加载失败，请稍后重试"),
                               QStringLiteral("Failed to load the catalog. Please try again later.")));
    _retry->setText(l.text(QStringLiteral("重试"), QStringLiteral("Retry")));
    _emptyText->setText(
        l.text(QStringLiteral("没有找到匹配的书籍"), QStringLiteral("No matching books found")));
    // The text of the clearing chip is set when the chips are built. Forgetting the last query
    // makes renderChips() build them again in the new language, even though the filters are the
    // same.
    _shownChipQuery.reset();
    render();
}

void RemoteEpubCatalogScreen::changeEvent(QEvent *event) {
    SettingsPage::changeEvent(event);
    // The page is built before it is pushed: its texts follow the language of where it lands.
    if (event->type() == QEvent::ParentChange && _filter) {
        retranslate();
    }
}

// Runs after every change of state, whatever changed, and must therefore be harmless to repeat.
// The parts compare before they write and leave alone what already fits.
void RemoteEpubCatalogScreen::render() {
    const RemoteEpubCatalogState &state = _controller->state();
    // Writing the same text again during typing could disturb the caret, so the field is touched
    // only when it differs, as after a cleared search or a chosen suggestion.
    if (_search->text() != state.searchText) {
        _search->setText(state.searchText);
    }
    // A sort value missing from the list gives -1, which is passed on as the selected index.
    const int sortIndex = int(sortValues().indexOf(state.query.sort));
    if (_sort->selectedIndex() != sortIndex) {
        _sort->setSelectedIndex(sortIndex);
    }
    renderSuggestions();
    renderChips();
    _list->books()->setPage(state.page, state.loadingMore);
    _list->books()->setDownloadingIds(state.downloadingIds);

    // The first case that applies wins. Loading comes before error, so a retry shows the spinner
    // even if the old error is still set. Both need the page to be absent: once a page is there, a
    // reload or a failure leaves its books in view. A page without books shows the empty view.
    QWidget *content = _list;
    if (state.loading && !state.page) {
        content = _loadingView;
    } else if (state.error && !state.page) {
        content = _errorView;
    } else if (!state.page || state.page->items.empty()) {
        content = _emptyView;
    }
    if (_content->currentWidget() != content) {
        // Has to be asked before the switch, because hiding the list takes its focus away. The
        // search field then receives it, so keyboard use goes on from a visible place.
        const bool listHadFocus = _list->hasFocus();
        _content->setCurrentWidget(content);
        if (listHadFocus && content != _list) {
            _search->lineEdit()->setFocus();
        }
    }
    const bool refreshing = state.loading && state.page;
    _refreshRing->setVisible(refreshing);
    if (refreshing) {
        // Placed anew at each render while it shows, centred 8 px below the list's top, and raised
        // so that the viewport does not cover it.
        _refreshRing->move((_list->width() - _refreshRing->width()) / 2, 8);
        _refreshRing->raise();
    }
}

void RemoteEpubCatalogScreen::renderSuggestions() {
    const std::vector<RemoteEpubSuggestion> &suggestions = _controller->state().suggestions;
    // Rebuilding the rows drops the marked suggestion, so that happens only when the suggestions
    // have really changed and not at each render.
    if (suggestions == _shownSuggestions) {
        return;
    }
    _shownSuggestions = suggestions;
    qDeleteAll(_suggestionRows);
    _suggestionRows.clear();
    _currentSuggestion = -1;
    auto *layout = static_cast<QVBoxLayout *>(_suggestionBox->layout());
    for (const RemoteEpubSuggestion &suggestion : suggestions) {
        auto *row =
            new ListEntry(QStringLiteral("search"), suggestion.title, suggestion.subtitle, _suggestionBox);
        // The focus stays in the search field while the suggestions are open, since the arrow keys
        // are handled there.
        row->setFocusPolicy(Qt::NoFocus);
        // A copy for the click handler, which runs long after this loop's reference has ended.
        const QString title = suggestion.title;
        connect(row, &QAbstractButton::clicked, this,
                [this, title] { detach(_controller->submitSearch(title)); });
        layout->addWidget(row);
        _suggestionRows.append(row);
    }
    _suggestionBox->setVisible(!suggestions.empty());
}

// The mark does not wrap round. With three rows, Down on the last one stays at 2, and Up from 0
// gives -1: no row is marked and Enter submits the typed text again.
void RemoteEpubCatalogScreen::selectSuggestion(int index) {
    if (_suggestionRows.isEmpty()) {
        return;
    }
    _currentSuggestion = std::clamp(index, -1, int(_suggestionRows.size()) - 1);
    for (int i = 0; i < _suggestionRows.size(); ++i) {
        _suggestionRows[i]->setSelected(i == _currentSuggestion);
    }
}

void RemoteEpubCatalogScreen::renderChips() {
    const RemoteEpubCatalogQuery &query = _controller->state().query;
    // Only the filters matter here; the rest of the query changes with every page.
    RemoteEpubCatalogQuery filters = query;
    // These three get fixed values so that they cannot make two queries differ. Going from page 1
    // to page 2 or choosing another sort thus leaves the chips alone, while a new tag rebuilds
    // them.
    filters.q.reset();
    filters.page = 1;
    filters.sort = QStringLiteral("default");
    if (filters == _shownChipQuery) {
        return;
    }
    _shownChipQuery = filters;
    if (!query.hasFilters()) {
        _chips->setChips({});
        _chips->hide();
        return;
    }
    const AppLocalizations &l = AppLocalizations::of(this);
    QList<Chip *> chips;
    // Pointers spare a copy of each value. Values that are absent or hold nothing but spaces get
    // no chip.
    for (const std::optional<QString> *value : {&query.category, &query.language, &query.audienceStage,
                                                &query.readingLevel, &query.gradeBand, &query.tag}) {
        if (*value && !value->value().trimmed().isEmpty()) {
            auto *chip = new Chip(**value);
            // The value chips merely show what is set and have no click handler; the filters are
            // removed together by the last chip.
            chip->setFocusPolicy(Qt::NoFocus);
            chips.append(chip);
        }
    }
    auto *clear = new Chip(l.text(QStringLiteral("清除筛选"), QStringLiteral("Clear filters")));
    clear->setIconName(QStringLiteral("close"));
    connect(clear, &QAbstractButton::clicked, this, [this] { detach(_controller->clearFilters()); });
    chips.append(clear);
    _chips->setChips(chips);
    _chips->show();
}

QWidget *RemoteEpubCatalogScreen::currentContent() const {
    return _content->currentWidget();
}

void RemoteEpubCatalogScreen::reload() {
    detach(_controller->loadBooks(true));
}

void RemoteEpubCatalogScreen::showNotice(RemoteEpubCatalogController::Notice notice, const QString &title) {
    const AppLocalizations &l = AppLocalizations::of(this);
    QString text;
    // No default case, so a compiler can point out a notice added later without a text.
    switch (notice) {
    case RemoteEpubCatalogController::Notice::downloadStarted:
        text = l.text(QStringLiteral("正在下载《") + title + QStringLiteral("》…"),
                      QStringLiteral("Downloading \"") + title + QStringLiteral("\"…"));
        break;
    case RemoteEpubCatalogController::Notice::alreadyOnShelf:
        text = l.text(QStringLiteral("这本书已经在书架中"),
                      QStringLiteral("This book is already on your shelf"));
        break;
    case RemoteEpubCatalogController::Notice::downloaded:
        text = l.text(QStringLiteral("已下载到书架"), QStringLiteral("Downloaded to shelf"));
        break;
    case RemoteEpubCatalogController::Notice::downloadFailed:
        text = l.text(QStringLiteral("下载或导入失败，请稍后重试"),
                      QStringLiteral("Download or import failed. Please try again later."));
        break;
    case RemoteEpubCatalogController::Notice::downloadUnreadable:
        text = l.text(QStringLiteral("下载的《") + title +
                          QStringLiteral("》文件已损坏，无法作为 EPUB 打开，未加入书架"),
                      QStringLiteral("The downloaded \"") + title +
                          QStringLiteral("\" is damaged and cannot be opened as an EPUB; it was not added"));
        break;
    }
    // Over the topmost page: the detail page when the download started there.
    QWidget *top = Navigator::of(this).top();
    detach(SnackBar::show(top ? top : this, text).then([](bool) {}));
}

// The sheet can stay open for long, and the page may be gone by the time it closes. The guarded
// pointer is therefore tested before a member is touched again. An empty result changes nothing.
QCoro::Task<> RemoteEpubCatalogScreen::openFilterSheet() {
    QPointer<RemoteEpubCatalogScreen> self(this);
    const std::optional<RemoteEpubCatalogQuery> chosen = co_await RemoteEpubFilterSheet::show(
        this, _controller->state().query, _controller->filterSheetFacets());
    if (self && chosen) {
        co_await _controller->applyFilterQuery(*chosen);
    }
}

// The card is taken by value because the coroutine outlives the signal that started it; a
// reference parameter would not survive the first suspension.
QCoro::Task<> RemoteEpubCatalogScreen::openDetail(RemoteEpubBookCard card) {
    QPointer<RemoteEpubCatalogController> controller(_controller);
    // Whether the book is being downloaded is handed over as it stands now; the flag passed here
    // does not follow later changes.
    auto *detail = new RemoteEpubBookDetailScreen(
        card, _controller->sharedClient(), _controller->state().downloadingIds.contains(card.id), this);
    // With the controller as the receiving object, Qt drops the connection when the controller is
    // destroyed.
    connect(detail, &RemoteEpubBookDetailScreen::downloadRequested, _controller, [controller, card] {
        if (controller) {
            detach(controller->downloadBook(card));
        }
    });
    co_await Navigator::of(this).push(detail);
}

void RemoteEpubCatalogScreen::resizeEvent(QResizeEvent *event) {
    // Beyond the column's width, the search panel and the chips stand over the centred tiles.
    const int side = std::max(0, (width() - RemoteEpubBookList::kMaxColumnWidth) / 2 - RemoteEpubBookList::kSide);
    _header->layout()->setContentsMargins(side, 0, side, 0);
    SettingsPage::resizeEvent(event);
}

// Lets the keyboard control suggestions and list while the caret stays in the search field.
// Returning true consumes the key, so the line edit never sees it; the rest goes on as usual.
bool RemoteEpubCatalogScreen::eventFilter(QObject *watched, QEvent *event) {
    if (watched == _search->lineEdit() && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Down || key->key() == Qt::Key_Up) {
            // Open suggestions claim both arrows. Only when there are none does Down lead into the
            // list.
            if (!_suggestionRows.isEmpty()) {
                selectSuggestion(_currentSuggestion + (key->key() == Qt::Key_Down ? 1 : -1));
                return true;
            }
            if (key->key() == Qt::Key_Down && _content->currentWidget() == _list) {
                // The reason given is Tab, although Down was pressed: focusInEvent() takes it as
                // arrival by keyboard, shows the ring and picks the first book if none is current.
                _list->setFocus(Qt::TabFocusReason);
                return true;
            }
        }
        // Escape clears the search only if there is text. With an empty field it is passed on, so
        // it stays free for other uses.
        if (key->key() == Qt::Key_Escape && !_search->text().isEmpty()) {
            detach(_controller->clearSearch());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace pagora
