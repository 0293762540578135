/*
 * Changes a QPdfView's zoom while holding one spot of a page still on screen. Keys, Ctrl+wheel and
 * pinches are turned into a factor and an anchor in the viewport; zoomBy limits the result, and
 * _apply measures the page before the change, switches the view and scrolls to match. No zoom
 * value is stored here: the view holds it, and in fitted mode it is worked out from the page's
 * laid-out width.
 */
#include "screens/readers/pdf_zoom.h"

#include "screens/readers/pdf_selection_layer.h"

#include <QKeyEvent>
#include <QNativeGestureEvent>
#include <QPdfDocument>
#include <QPdfPageNavigator>
#include <QPdfView>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace pagora {

PdfZoom::PdfZoom(QPdfView *view) : QObject(view), _view(view), _viewport(view->viewport()) {
    _viewport->installEventFilter(this);
}

bool PdfZoom::handleKey(const QKeyEvent &event) {
    // Shift is part of "+" on most layouts; the keypad's keys count as the main ones.
    const Qt::KeyboardModifiers modifiers = event.modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
    if (modifiers != Qt::ControlModifier) {
        return false;
    }
    switch (event.key()) {
    case Qt::Key_Equal:
    case Qt::Key_Plus:
        zoomIn();
        return true;
    case Qt::Key_Minus:
        zoomOut();
        return true;
    case Qt::Key_0:
        fitWidth();
        return true;
    default:
        return false;
    }
}

// Outside custom zoom the view's factor does not tell the size shown, so it is derived: a 612
// point page drawn 980 pixels wide at 1.333 pixels per point gives about 1.2. A page without a
// layout answers 1.0.
qreal PdfZoom::zoom() const {
    if (_view->zoomMode() == QPdfView::ZoomMode::Custom) {
        return _view->zoomFactor();
    }
    const QList<QRect> pages = pdfPageGeometries(*_view);
    const int page = std::clamp(_view->pageNavigator()->currentPage(), 0, int(pages.size()) - 1);
    if (page < 0 || pages[page].isEmpty()) {
        return 1.0;
    }
    const qreal points = _view->document()->pagePointSize(page).width();
    return points > 0 ? pages[page].width() / (points * pdfScreenResolution(*_view)) : 1.0;
}

void PdfZoom::zoomBy(qreal factor, QPointF viewportAnchor) {
    // From 3.8 one key step asks for 4.75 and gets 4.0. A further step changes nothing and returns
    // before any signal is sent.
    const qreal target = std::clamp(zoom() * factor, kMinimum, kMaximum);
    if (!std::isfinite(target) || std::abs(target - zoom()) < 1e-4) {
        return;
    }
    _apply(target, viewportAnchor);
}

void PdfZoom::zoomIn() {
    zoomBy(kKeyStep, _readingLine());
}

void PdfZoom::zoomOut() {
    zoomBy(1.0 / kKeyStep, _readingLine());
}

void PdfZoom::fitWidth() {
    if (_view->zoomMode() != QPdfView::ZoomMode::FitToWidth) {
        _apply(std::nullopt, _readingLine());
    }
}

QPointF PdfZoom::_readingLine() const {
    const QSize size = _view->viewport()->size();
    return QPointF(size.width() / 2.0, size.height() * 0.4);
}

void PdfZoom::_apply(std::optional<qreal> zoom, QPointF anchor) {
    const QList<QRect> before = pdfPageGeometries(*_view);
    QScrollBar *across = _view->horizontalScrollBar();
    QScrollBar *down = _view->verticalScrollBar();
    const QPointF spot = anchor + QPointF(across->value(), down->value());
    // The page under the anchor: the last laid-out page that starts above it (the gap below a page
    // counts as that page's).
    int page = -1;
    for (int i = 0; i < before.size(); ++i) {
        if (!before[i].isEmpty() && (page < 0 || before[i].top() <= spot.y())) {
            page = i;
        }
    }
    // The spot is kept as a share of the page, as margins and page gaps do not scale. A spot at
    // 1209 on a page with top 809 and height 800 has share 0.5; if the page then has top 1209 and
    // height 1200, the spot is at 1809, and an anchor at 400 needs a scroll position of 1409.
    QPointF share(0.5, 0.0);
    if (page >= 0) {
        const QRectF shown = before[page];
        share = QPointF((spot.x() - shown.left()) / shown.width(), (spot.y() - shown.top()) / shown.height());
    }

    emit aboutToChange();
    if (zoom) {
        // The factor is set before the mode, so the switch to custom zoom does not lay the pages
        // out with the old factor.
        _view->setZoomFactor(*zoom);
        _view->setZoomMode(QPdfView::ZoomMode::Custom);
    } else {
        _view->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    }
    const QList<QRect> after = pdfPageGeometries(*_view);
    if (page >= 0 && page < after.size() && !after[page].isEmpty()) {
        const QRectF shown = after[page];
        const QPointF moved =
            shown.topLeft() + QPointF(share.x() * shown.width(), share.y() * shown.height()) - anchor;
        across->setValue(qRound(moved.x()));
        down->setValue(qRound(moved.y()));
    }
    emit changed();
}

bool PdfZoom::eventFilter(QObject *watched, QEvent *event) {
    // Compared with the viewport kept at the start: events also come while the view is being destroyed,
    // when it can no longer be asked for its viewport.
    if (watched == _viewport) {
        if (event->type() == QEvent::Wheel) {
            const auto *wheel = static_cast<QWheelEvent *>(event);
            if (wheel->modifiers() & Qt::ControlModifier) {
                const int steps = wheel->angleDelta().y();
                if (steps != 0) {
                    // The exponent makes small steps add up: two half notches of 60 zoom by 1.072
                    // each, together 1.15 like one full notch. The event is consumed even without
                    // a vertical step, so it does not scroll.
                    zoomBy(std::pow(kWheelStep, steps / 120.0), wheel->position());
                }
                return true;
            }
        } else if (event->type() == QEvent::NativeGesture) {
            const auto *gesture = static_cast<QNativeGestureEvent *>(event);
            if (gesture->gestureType() == Qt::ZoomNativeGesture) {
                zoomBy(1.0 + gesture->value(), gesture->position());
                return true;
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace pagora
