/*
 * Turns mouse input on a QPdfView into a text selection and paints it as a highlight. An event
 * filter on the viewport maps pointer positions through the page rectangles to points on a page,
 * asks the document for the text there and keeps the result with its page number. The selection is
 * held in page points, so painting only recomputes the rectangles from the current zoom and scroll
 * position. Those rectangles must match the view's own layout, or hit testing and highlight both
 * drift off the text.
 */
#include "screens/readers/pdf_selection_layer.h"

#include "l10n/app_localizations.h"
#include "theme/app_scope.h"

#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfPageNavigator>
#include <QPdfView>
#include <QScreen>
#include <QScrollBar>
#include <QTextBoundaryFinder>

namespace pagora {

// PDF lengths are in points, 72 to the inch: 96 logical dots per inch give 96 / 72 = 1.333 pixels
// per point.
qreal pdfScreenResolution(const QPdfView &view) {
    const QScreen *screen = view.screen() ? view.screen() : QGuiApplication::primaryScreen();
    return screen->logicalDotsPerInch() / 72.0;
}

// The first pass sizes the pages and finds the widest, the second places them, since centring
// needs the full width. An index in the list is the page number in single-page mode too; the list
// is empty until the document is ready.
QList<QRect> pdfPageGeometries(const QPdfView &view) {
    QList<QRect> pages;
    const QPdfDocument *document = view.document();
    if (!document || document->status() != QPdfDocument::Status::Ready) {
        return pages;
    }
    const qreal screenResolution = pdfScreenResolution(view);
    const QSize viewport = view.viewport()->size();
    const QMargins margins = view.documentMargins();
    const bool fitWidth = view.zoomMode() != QPdfView::ZoomMode::Custom;
    pages.resize(document->pageCount());
    const bool onePage = view.pageMode() == QPdfView::PageMode::SinglePage;
    const int first = onePage ? std::clamp(view.pageNavigator()->currentPage(), 0, int(pages.size())) : 0;
    const int end = onePage ? std::min(first + 1, int(pages.size())) : int(pages.size());
    int totalWidth = 0;
    for (int page = first; page < end; ++page) {
        QSize size;
        if (fitWidth) {
            // At 1.333 pixels per point a 612 x 792 page is 816 x 1056; in a viewport 1000 wide
            // with margins of 10 it is scaled by 980 / 816 to 980 x 1268. The width test avoids
            // dividing by zero.
            size = QSizeF(document->pagePointSize(page) * screenResolution).toSize();
            if (size.width() > 0) {
                size *= qreal(viewport.width() - margins.left() - margins.right()) / qreal(size.width());
            }
        } else {
            size = QSizeF(document->pagePointSize(page) * screenResolution * view.zoomFactor()).toSize();
        }
        totalWidth = std::max(totalWidth, size.width());
        pages[page] = QRect(QPoint(0, 0), size);
    }
    totalWidth += margins.left() + margins.right();
    int y = margins.top();
    for (int page = first; page < end; ++page) {
        // Centred in the wider of content and viewport. With margins of 6, a 600 wide page in a
        // viewport of 1000 starts at 200, while a 1400 wide page makes the content 1412 and starts
        // at 6.
        pages[page].moveTopLeft(QPoint((std::max(totalWidth, viewport.width()) - pages[page].width()) / 2, y));
        y += pages[page].height() + view.pageSpacing();
    }
    return pages;
}

// The layer lets mouse events through to the viewport, where the filter sees them first; key
// presses are caught on the view. Scrolling and zooming move the highlight, so their signals
// trigger a repaint.
PdfSelectionLayer::PdfSelectionLayer(QPdfView *view, QPdfDocument *document)
    : QWidget(view->viewport()), _view(view), _document(document) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    view->viewport()->installEventFilter(this);
    view->installEventFilter(this);
    setGeometry(view->viewport()->rect());
    connect(view->verticalScrollBar(), &QScrollBar::valueChanged, this, qOverload<>(&QWidget::update));
    connect(view->horizontalScrollBar(), &QScrollBar::valueChanged, this, qOverload<>(&QWidget::update));
    connect(view, &QPdfView::zoomFactorChanged, this, qOverload<>(&QWidget::update));
    connect(view, &QPdfView::zoomModeChanged, this, qOverload<>(&QWidget::update));
}

// Only the vertical span is tested, so a point beside a page still counts as on it, with an x
// below 0 or past its width, and a drag may start in the side margin. Pages not laid out have no
// height and never match.
std::optional<std::pair<int, QPointF>> PdfSelectionLayer::pagePointAt(const QPoint &viewportPoint) const {
    const QPoint documentPoint =
        viewportPoint + QPoint(_view->horizontalScrollBar()->value(), _view->verticalScrollBar()->value());
    const QList<QRect> pages = pdfPageGeometries(*_view);
    for (int page = 0; page < pages.size(); ++page) {
        if (pages[page].top() <= documentPoint.y() && documentPoint.y() <= pages[page].bottom()) {
            const qreal scale = pages[page].width() / _document->pagePointSize(page).width();
            return std::make_pair(page, QPointF(documentPoint - pages[page].topLeft()) / scale);
        }
    }
    return std::nullopt;
}

QRectF PdfSelectionLayer::viewportRectOf(int page, const QRectF &pageRect) const {
    const QList<QRect> pages = pdfPageGeometries(*_view);
    if (page < 0 || page >= pages.size() || pages[page].isEmpty()) {
        return QRectF();
    }
    const qreal scale = pages[page].width() / _document->pagePointSize(page).width();
    const QPointF origin = QPointF(pages[page].topLeft()) - QPointF(_view->horizontalScrollBar()->value(),
                                                                    _view->verticalScrollBar()->value());
    return QRectF(origin + pageRect.topLeft() * scale, pageRect.size() * scale);
}

void PdfSelectionLayer::copy() {
    if (hasSelection()) {
        _selection->copyToClipboard();
    }
}

void PdfSelectionLayer::clear() {
    _selection.reset();
    _page = -1;
    update();
    emit selectionChanged();
}

void PdfSelectionLayer::_selectWord(int page, const QPointF &point) {
    // The character under the pointer (a span just wide enough for the text layer to answer with
    // one), then the word around it in the page's text.
    QPdfSelection hit = _document->getSelection(page, point, point);
    // Each try widens the span on both sides, to 4, 8 and then 12 points across, until one yields
    // text. If none does, the double click clears the selection.
    for (const qreal reach : {2.0, 4.0, 6.0}) {
        if (hit.isValid() && !hit.text().isEmpty()) {
            break;
        }
        hit = _document->getSelection(page, point - QPointF(reach, 0), point + QPointF(reach, 0));
    }
    if (!hit.isValid() || hit.text().isEmpty()) {
        clear();
        return;
    }
    const QString text = _document->getAllText(page).text();
    const int index = std::clamp(hit.startIndex(), 0, int(text.size()));
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, text);
    finder.setPosition(index);
    // In "one two" an index of 4 already starts a word and is kept, as stepping back would reach
    // the space; an index of 5 steps back to 4. The search moves the finder, so it is set to the
    // index again before looking for the end, 7.
    int start = finder.isAtBoundary() && (finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem)
                    ? index
                    : finder.toPreviousBoundary();
    finder.setPosition(index);
    int end = finder.toNextBoundary();
    // The finder answers -1 when there is no further boundary, as at the end of the text; the
    // single character at the index is taken then.
    if (start < 0 || end <= start) {
        start = index;
        end = index + 1;
    }
    _selection = _document->getSelectionAtIndex(page, start, end - start);
    _page = page;
    update();
    emit selectionChanged();
}

// A press records the anchor, moves select from it and the release forgets it. Returning true
// keeps an event from the viewport; presses and the release of a plain click are passed on.
bool PdfSelectionLayer::eventFilter(QObject *watched, QEvent *event) {
    // The viewport is this layer's parent; the view is not asked for it here, since events (a child
    // removed) also come while the view is being destroyed and is no longer a scroll area.
    if (watched == parentWidget()) {
        switch (event->type()) {
        case QEvent::Resize:
            setGeometry(parentWidget()->rect());
            break;
        case QEvent::MouseButtonPress: {
            auto *mouse = static_cast<QMouseEvent *>(event);
            if (mouse->button() != Qt::LeftButton) {
                break;
            }
            _anchor = pagePointAt(mouse->position().toPoint());
            _dragging = false;
            if (hasSelection()) {
                clear();
            }
            break;
        }
        case QEvent::MouseMove: {
            auto *mouse = static_cast<QMouseEvent *>(event);
            if (!(mouse->buttons() & Qt::LeftButton) || !_anchor) {
                break;
            }
            const auto here = pagePointAt(mouse->position().toPoint());
            // A selection stays within one page: while the pointer is off the anchor's page the
            // last selection is kept, and the move is still consumed.
            if (!here || here->first != _anchor->first) {
                return true;
            }
            _dragging = true;
            _selection = _document->getSelection(_anchor->first, _anchor->second, here->second);
            _page = _anchor->first;
            update();
            emit selectionChanged();
            return true;
        }
        case QEvent::MouseButtonRelease:
            _anchor.reset();
            if (_dragging) {
                _dragging = false;
                return true;
            }
            break;
        case QEvent::MouseButtonDblClick: {
            auto *mouse = static_cast<QMouseEvent *>(event);
            if (mouse->button() != Qt::LeftButton) {
                break;
            }
            // The first click's release has already emptied _anchor, so moving with the button
            // still held after the double click does not replace the word.
            if (const auto here = pagePointAt(mouse->position().toPoint())) {
                _selectWord(here->first, here->second);
            }
            return true;
        }
        case QEvent::ContextMenu: {
            auto *menuEvent = static_cast<QContextMenuEvent *>(event);
            QMenu menu;
            QAction *copyAction = menu.addAction(
                AppLocalizations::of(this).text(QStringLiteral("复制"), QStringLiteral("Copy")));
            copyAction->setShortcut(QKeySequence::Copy);
            copyAction->setEnabled(hasSelection());
            connect(copyAction, &QAction::triggered, this, &PdfSelectionLayer::copy);
            menu.exec(menuEvent->globalPos());
            return true;
        }
        default:
            break;
        }
    } else if (watched == _view && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->matches(QKeySequence::Copy)) {
            copy();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void PdfSelectionLayer::paintEvent(QPaintEvent *) {
    if (!hasSelection()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = AppScope::themeOf(this).scheme.primary;
    fill.setAlpha(70);
    const QList<QRect> pages = pdfPageGeometries(*_view);
    // When the view shows a single page that is not the selection's, the rectangle is empty:
    // nothing is drawn, but the selection is kept.
    if (_page < 0 || _page >= pages.size() || pages[_page].isEmpty()) {
        return;
    }
    const qreal scale = pages[_page].width() / _document->pagePointSize(_page).width();
    const QPointF origin = QPointF(pages[_page].topLeft()) - QPointF(_view->horizontalScrollBar()->value(),
                                                                     _view->verticalScrollBar()->value());
    // Qt applies the later call first, so points are scaled, then moved: with scale 1.6 and origin
    // (200, -300), page point (100, 50) lands at (360, -220).
    QTransform toViewport;
    toViewport.translate(origin.x(), origin.y());
    toViewport.scale(scale, scale);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    for (const QPolygonF &bound : _selection->bounds()) {
        painter.drawPolygon(toViewport.map(bound));
    }
}

} // namespace pagora
