/*
 * Shows image files one per page, with panning, zooming and sliding turns. The pager owns one page
 * widget per path and places them all by a single, possibly fractional position, which a running
 * slide moves. A page decodes its own file and keeps its pan as scroll bar values and its zoom as
 * a factor. Gestures that mean a turn leave the page as signals, and the pager answers by sliding
 * to a neighbour; a move to an index outside the list is ignored.
 */
#include "screens/readers/image_pager.h"

#include "theme/motion.h"
#include "utils/image_format.h"

#include <QImageReader>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QScrollBar>
#include <QVariantAnimation>
#include <QWheelEvent>
#include <cmath>

namespace pagora {

// The scroll bars are hidden, yet their values hold the pan offset. The viewport is marked opaque,
// so Qt clears nothing behind it and paintEvent must cover every pixel.
ImagePage::ImagePage(QString path, QWidget *parent) : QAbstractScrollArea(parent), _path(std::move(path)) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::NoFocus);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setAttribute(Qt::WA_AcceptTouchEvents);
}

void ImagePage::setFailureText(const QString &text) {
    _failureText = text;
    viewport()->update();
}

// Reads the file at most once, whether showEvent or the pager's _place asks first. _loaded is set
// before the read, so a file that fails is not tried again.
void ImagePage::ensureLoaded() {
    if (_loaded) {
        return;
    }
    _loaded = true;
    QImageReader reader(_path);
    readAsOwnFormat(reader);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // The scaled size must be set before read(): 8000×6000 comes out as 4096×3072. Both sides
    // share one limit, so a quarter turn by the auto transform stays within it.
    if (size.isValid() && (size.width() > kMaxDecodeSide || size.height() > kMaxDecodeSide)) {
        reader.setScaledSize(size.scaled(kMaxDecodeSide, kMaxDecodeSide, Qt::KeepAspectRatio));
    }
    _image = reader.read();
    _updateScrollBars();
    viewport()->update();
}

void ImagePage::showEvent(QShowEvent *event) {
    QAbstractScrollArea::showEvent(event);
    ensureLoaded();
}

// The content size at zoom 1, never smaller than the view. In an 800×600 view a 1600×900 image
// needs 450 px of height, so the result stays 800×600; a 1000×3000 image needs 2400, which gives
// 800×2400.
QSizeF ImagePage::_baseContentSize() const {
    const QSizeF view = viewport()->size();
    if (_image.isNull() || _image.width() == 0) {
        return view;
    }
    const qreal imageHeight = view.width() * _image.height() / _image.width();
    return QSizeF(view.width(), std::max(view.height(), imageHeight));
}

void ImagePage::_updateScrollBars() {
    const QSizeF content = _baseContentSize() * _zoom;
    const QSize view = viewport()->size();
    horizontalScrollBar()->setRange(0, std::max(0, int(std::ceil(content.width())) - view.width()));
    horizontalScrollBar()->setPageStep(view.width());
    verticalScrollBar()->setRange(0, std::max(0, int(std::ceil(content.height())) - view.height()));
    verticalScrollBar()->setPageStep(view.height());
    verticalScrollBar()->setSingleStep(48);
}

void ImagePage::setZoom(qreal zoom, const QPointF &anchor) {
    zoom = std::clamp(zoom, 1.0, kMaxZoom);
    if (qFuzzyCompare(zoom, _zoom)) {
        return;
    }
    // The content point under the anchor stays under it.
    const QPointF scroll(horizontalScrollBar()->value(), verticalScrollBar()->value());
    // Going from zoom 1 to 2 around (400, 300) with no scroll, the content point is (400, 300) and
    // the new scroll is (800 - 400, 600 - 300) = (400, 300).
    const QPointF content = (scroll + anchor) / _zoom;
    _zoom = zoom;
    // The ranges must change before the values are set: a scroll bar clamps a value to its present
    // range, which would move the point away from the anchor.
    _updateScrollBars();
    const QPointF next = content * _zoom - anchor;
    horizontalScrollBar()->setValue(int(std::round(next.x())));
    verticalScrollBar()->setValue(int(std::round(next.y())));
    viewport()->update();
}

void ImagePage::resizeEvent(QResizeEvent *event) {
    QAbstractScrollArea::resizeEvent(event);
    _updateScrollBars();
}

void ImagePage::paintEvent(QPaintEvent *) {
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), Qt::black);
    if (_image.isNull()) {
        if (_loaded) {
            painter.setPen(QColor(255, 255, 255, 160));
            painter.drawText(viewport()->rect(), Qt::AlignCenter | Qt::TextWordWrap, _failureText);
        }
        return;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSizeF base = _baseContentSize();
    const qreal imageHeight = base.width() * _image.height() / _image.width();
    const QRectF target(0, (base.height() - imageHeight) / 2, base.width(), imageHeight);
    // Scroll values count zoomed pixels, so the shift comes before the scale; the other way round
    // it would be multiplied by the zoom.
    painter.translate(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
    painter.scale(_zoom, _zoom);
    painter.drawImage(target, _image);
}

void ImagePage::wheelEvent(QWheelEvent *event) {
    if (event->modifiers() & Qt::ControlModifier) {
        const qreal steps = event->angleDelta().y() / 120.0;
        setZoom(_zoom * std::pow(1.2, steps), event->position());
        event->accept();
        return;
    }
    // A mostly horizontal wheel turns the page (the pager takes it); a zoomed
    // image pans instead.
    if (std::abs(event->angleDelta().x()) > std::abs(event->angleDelta().y()) && _zoom <= 1.0) {
        emit horizontalWheel(event->angleDelta().x());
        event->accept();
        return;
    }
    QAbstractScrollArea::wheelEvent(event);
}

bool ImagePage::viewportEvent(QEvent *event) {
    if (event->type() == QEvent::NativeGesture) {
        auto *gesture = static_cast<QNativeGestureEvent *>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            setZoom(_zoom * (1.0 + gesture->value()), gesture->position());
            return true;
        }
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void ImagePage::mousePressEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton) {
        _pressAt = _lastDrag = event->position().toPoint();
        _dragging = true;
        viewport()->setCursor(Qt::ClosedHandCursor);
    }
}

void ImagePage::mouseMoveEvent(QMouseEvent *event) {
    if (!_dragging) {
        return;
    }
    const QPoint delta = event->position().toPoint() - _lastDrag;
    _lastDrag = event->position().toPoint();
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() - delta.x());
    verticalScrollBar()->setValue(verticalScrollBar()->value() - delta.y());
    viewport()->update();
}

void ImagePage::mouseReleaseEvent(QMouseEvent *event) {
    if (!_dragging || event->button() != Qt::LeftButton) {
        return;
    }
    _dragging = false;
    viewport()->unsetCursor();
    const QPoint moved = event->position().toPoint() - _pressAt;
    // An unzoomed image swipes: a drag mostly across, a sixth of the page or
    // more.
    if (_zoom <= 1.0 && std::abs(moved.x()) > std::abs(moved.y()) && std::abs(moved.x()) >= width() / 6) {
        // Dragging left asks for the next image. On an 800 px wide page the drag must cover at
        // least 133 px.
        emit swipe(moved.x() < 0 ? 1 : -1);
    }
}

ImagePager::ImagePager(QWidget *parent) : QWidget(parent), _slide(new QVariantAnimation(this)) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(true);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    _slide->setEasingCurve(motion::slide());
    connect(_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        _offset = value.toDouble();
        _place();
    });
}

void ImagePager::setFailureText(const QString &text) {
    _failureText = text;
    for (ImagePage *page : _pages) {
        page->setFailureText(text);
    }
}

void ImagePager::setPages(const QStringList &paths) {
    qDeleteAll(_pages);
    _pages.clear();
    appendPages(paths);
}

void ImagePager::appendPages(const QStringList &paths) {
    for (const QString &path : paths) {
        auto *page = new ImagePage(path, this);
        page->setFailureText(_failureText);
        connect(page, &ImagePage::swipe, this, [this](int direction) { animateTo(_current + direction); });
        connect(page, &ImagePage::horizontalWheel, this, &ImagePager::_turnByWheel);
        _pages.append(page);
    }
    // The inner max keeps the upper bound at 0 for an empty list, since std::clamp needs one not
    // below the lower bound. Index 5 becomes 2 when setPages leaves three pages.
    _current = std::clamp(_current, 0, std::max(0, count() - 1));
    _offset = _current;
    _place();
}

void ImagePager::jumpTo(int index) {
    if (index < 0 || index >= count()) {
        return;
    }
    _slide->stop();
    _offset = index;
    _settle(index);
}

void ImagePager::animateTo(int index) {
    if (index < 0 || index >= count() ||
        (index == _current && _slide->state() != QAbstractAnimation::Running)) {
        return;
    }
    if (_slideMs <= 0) {
        jumpTo(index);
        return;
    }
    _slide->stop();
    _slide->setStartValue(_offset);
    _slide->setEndValue(qreal(index));
    _slide->setDuration(_slideMs);
    // Each finished handler holds its own target index, so the previous one is removed first;
    // otherwise earlier targets would be settled as well. The valueChanged connection stays.
    disconnect(_slide, &QVariantAnimation::finished, this, nullptr);
    connect(_slide, &QVariantAnimation::finished, this, [this, index] { _settle(index); });
    // The new page counts as current from the start of the slide (titles and
    // saves follow at once).
    _current = index;
    emit currentChanged(index);
    _slide->start();
}

// After a slide, animateTo has already set _current and told the listeners, so this only lands the
// offset. After jumpTo, the change is announced here.
void ImagePager::_settle(int index) {
    _offset = index;
    const bool changed = index != _current;
    _current = index;
    _place();
    if (changed) {
        emit currentChanged(index);
    }
}

void ImagePager::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    _place();
}

void ImagePager::_turnByWheel(int delta) {
    // One page per notch's worth of horizontal wheel or touchpad movement.
    _wheelTurnAccumulator += delta;
    if (std::abs(_wheelTurnAccumulator) >= 120) {
        // A positive delta goes back a page. Three deltas of 40 turn once, and anything beyond 120
        // is dropped with the reset.
        const int direction = _wheelTurnAccumulator > 0 ? -1 : 1;
        _wheelTurnAccumulator = 0;
        animateTo(_current + direction);
    }
}

// Page i sits (i - _offset) widths from the left: at offset 2.25 and 800 px, page 2 is at -200,
// page 3 at 600, and page 1 at -1000 is hidden. The current page's neighbours are decoded before
// they come into view.
void ImagePager::_place() {
    for (int i = 0; i < _pages.size(); ++i) {
        const qreal x = (i - _offset) * width();
        const bool visible = std::abs(i - _offset) < 1.0;
        _pages[i]->setGeometry(int(std::round(x)), 0, width(), height());
        _pages[i]->setVisible(visible);
        if (std::abs(i - _current) <= 1) {
            _pages[i]->ensureLoaded();
        }
    }
}

} // namespace pagora
