#include "widgets/scale_effect.h"

#include <QPainter>
#include <QPainterPath>
#include <QWidget>

namespace pagora {

ScaleEffect::ScaleEffect(QWidget *source) : QGraphicsEffect(source), _source(source) {
    source->setGraphicsEffect(this);
    connect(this, &QGraphicsEffect::enabledChanged, this, &ScaleEffect::_repaint);
}

void ScaleEffect::setScale(qreal scale) {
    if (scale != _scale) {
        _scale = scale;
        _repaint();
    }
}

void ScaleEffect::setOpacity(qreal opacity) {
    if (opacity != _opacity) {
        _opacity = opacity;
        _repaint();
    }
}

void ScaleEffect::setCornerRadius(qreal radius) {
    if (radius != _radius) {
        _radius = radius;
        _repaint();
    }
}

// The window repaints a widget without the children that fill their own background (a scroll area's
// page, a text box): it takes them to keep their own picture. Drawn through the effect they do not,
// so each of them is repainted too; else it would keep the picture of the first frame, or of
// whatever was shown there before.
void ScaleEffect::_repaint() {
    update();
    for (QWidget *child : _source->findChildren<QWidget *>()) {
        if (child->isVisible() && (child->autoFillBackground() || child->testAttribute(Qt::WA_OpaquePaintEvent))) {
            child->update();
        }
    }
}

void ScaleEffect::draw(QPainter *painter) {
    if (_scale == 1.0 && _opacity >= 1.0 && _radius <= 0.0) {
        drawSource(painter);
        return;
    }
    if (_opacity <= 0.0) {
        return;
    }
    QPoint offset;
    const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
    if (pixmap.isNull()) {
        return;
    }
    const QRectF rect(offset, pixmap.deviceIndependentSize());
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setOpacity(painter->opacity() * _opacity);
    const QPointF centre = rect.center();
    painter->translate(centre);
    painter->scale(_scale, _scale);
    painter->translate(-centre);
    if (_radius > 0.0) {
        QBrush brush(pixmap);
        const qreal dpr = pixmap.devicePixelRatio();
        brush.setTransform(QTransform::fromScale(1.0 / dpr, 1.0 / dpr) *
                           QTransform::fromTranslate(offset.x(), offset.y()));
        QPainterPath path;
        path.addRoundedRect(rect, _radius, _radius);
        painter->fillPath(path, brush);
    } else {
        painter->drawPixmap(rect.topLeft(), pixmap);
    }
    painter->restore();
}

} // namespace pagora
