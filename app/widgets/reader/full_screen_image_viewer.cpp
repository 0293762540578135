/*
 * Shows one picture, decoded or parsed once in the constructor, with zoom and pan kept as plain
 * numbers. Each paint fits the picture to the current window, multiplies that size by the scale
 * and adds the pan; wheel and drag events change those two and ask for a repaint. Closing is only
 * requested through a signal, which the owner has to act on.
 */
#include "widgets/reader/full_screen_image_viewer.h"

#include "l10n/app_localizations.h"
#include "l10n/app_texts.h"
#include "widgets/reader/v3_image_block.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace pagora {

FullScreenImageViewer::FullScreenImageViewer(const QByteArray &bytes, bool isSvg, QWidget *parent)
    : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAccessibleName(QStringLiteral("image"));
    if (isSvg) {
        _svg = std::make_unique<QSvgRenderer>(bytes);
        // A renderer that could not load is dropped, so canShow() can take a non-null one as
        // drawable.
        if (!_svg->isValid()) {
            _svg.reset();
        }
    } else {
        DecodeError error;
        _image = decodeForViewer(bytes, &error);
        _tooLarge = error.tooLarge;
    }
}

// Defined here, where QSvgRenderer is a complete type, because the unique_ptr has to delete it.
FullScreenImageViewer::~FullScreenImageViewer() = default;

bool FullScreenImageViewer::canShow() const {
    return _svg || !_image.isNull();
}

QRectF FullScreenImageViewer::_backButton() const {
    return QRectF(8, 8, 40, 40);
}

// Small pictures are enlarged as well: 100 by 50 in a window of 800 by 600 gives 800 by 400.
QSizeF FullScreenImageViewer::_naturalSize() const {
    const QSizeF source = _svg ? QSizeF(_svg->defaultSize()) : QSizeF(_image.deviceIndependentSize());
    if (source.isEmpty()) {
        return {};
    }
    // Centred and fitted to the window at scale 1.
    return source.scaled(QSizeF(size()).boundedTo(source.expandedTo(QSizeF(size()))), Qt::KeepAspectRatio)
        .boundedTo(QSizeF(size()));
}

void FullScreenImageViewer::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (canShow()) {
        // The pan is added after scaling, so it is in window pixels and zooming grows the picture
        // about its own centre.
        const QSizeF natural = _naturalSize() * _scale;
        const QRectF target(QPointF(width() / 2.0 - natural.width() / 2 + _pan.x(),
                                    height() / 2.0 - natural.height() / 2 + _pan.y()),
                            natural);
        if (_svg) {
            _svg->render(&painter, target);
        } else {
            painter.drawImage(target, _image);
        }
    } else {
        painter.setPen(Qt::white);
        painter.drawText(rect(), Qt::AlignCenter,
                         AppLocalizations::of(this).text(_tooLarge ? texts::pictureTooLarge
                                                                   : texts::pictureDecodeFailed));
    }
    // The back button: a white arrow.
    const QRectF button = _backButton();
    painter.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QPointF c = button.center();
    QPainterPath arrow;
    arrow.moveTo(c + QPointF(8, 0));
    arrow.lineTo(c + QPointF(-8, 0));
    arrow.moveTo(c + QPointF(-2, -6));
    arrow.lineTo(c + QPointF(-8, 0));
    arrow.lineTo(c + QPointF(-2, 6));
    painter.drawPath(arrow);
}

void FullScreenImageViewer::wheelEvent(QWheelEvent *event) {
    // A common wheel notch is 120 units and zooms by 1.25; finer devices give fractions, 60 units
    // a factor of about 1.118.
    const double steps = event->angleDelta().y() / 120.0;
    if (steps == 0) {
        return;
    }
    _scale = std::clamp(_scale * std::pow(1.25, steps), kMinScale, kMaxScale);
    update();
    event->accept();
}

void FullScreenImageViewer::mousePressEvent(QMouseEvent *event) {
    if (_backButton().contains(event->position())) {
        emit closeRequested();
        return;
    }
    _lastDrag = event->position();
}

void FullScreenImageViewer::mouseMoveEvent(QMouseEvent *event) {
    if (event->buttons() & Qt::LeftButton) {
        // Adds the movement since the last event, so _lastDrag must advance each time or the
        // earlier distance would count again.
        _pan += event->position() - _lastDrag;
        _lastDrag = event->position();
        update();
    }
}

void FullScreenImageViewer::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Back) {
        emit closeRequested();
        return;
    }
    // The base class ignores the key, which lets the parent widget handle it.
    QWidget::keyPressEvent(event);
}

} // namespace pagora
