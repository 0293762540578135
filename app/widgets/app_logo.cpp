#include "widgets/app_logo.h"

#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

namespace pagora {

AppLogo::AppLogo(int size, QWidget *parent) : QWidget(parent) {
    setFixedSize(size, size);
}

void AppLogo::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), width() / 4.0, height() / 4.0);
    painter.setClipPath(clip);
    QSvgRenderer(QStringLiteral(":/icons/app.svg")).render(&painter, QRectF(rect()));
}

} // namespace pagora
