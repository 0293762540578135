#include "widgets/scale_effect.h"

#include <QPainter>
#include <QPainterPath>

namespace pagora {

ScaleEffect::ScaleEffect(QObject *parent) : QGraphicsEffect(parent) {}

void ScaleEffect::setScale(qreal scale) {
    if (scale != _scale) {
        _scale = scale;
        update();
    }
}

void ScaleEffect::setOpacity(qreal opacity) {
    if (opacity != _opacity) {
        _opacity = opacity;
        update();
    }
}

void ScaleEffect::setCornerRadius(qreal radius) {
    if (radius != _radius) {
        _radius = radius;
        update();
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
