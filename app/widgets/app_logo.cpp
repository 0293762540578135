/*
 * Renders the SVG resource, scaled to the widget and clipped to a rounded square or a circle.
 */
#include "widgets/app_logo.h"

#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

namespace pagora {

AppLogo::AppLogo(int size, QWidget *parent, Shape shape) : QWidget(parent), _shape(shape) {
    setFixedSize(size, size);
}

void AppLogo::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    QRectF target(rect());
    if (_shape == Shape::circle) {
        clip.addEllipse(target);
        // The picture's square (6..58 of its 64) fills the circle.
        const qreal margin = width() * 6.0 / 52.0;
        target.adjust(-margin, -margin, margin, margin);
    } else {
        clip.addRoundedRect(target, width() / 4.0, height() / 4.0);
    }
    painter.setClipPath(clip);
    QSvgRenderer(QStringLiteral(":/icons/app.svg")).render(&painter, target);
}

} // namespace pagora
