/*
 * Fixes the widget's size across the line to whole pixels, then fills the line with its exact
 * thickness in the divider colour, read from the theme at each paint.
 */
#include "widgets/divider.h"

#include "theme/app_scope.h"

#include <QPainter>
#include <cmath>

namespace pagora {

Divider::Divider(QWidget *parent, Qt::Orientation orientation, QMargins inset, qreal thickness)
    : QWidget(parent), _orientation(orientation), _inset(inset), _thickness(thickness) {
    // Widget sizes are whole numbers: a thickness of 0.5 takes 1 pixel, so insets of 8 and 8 give
    // 17.
    const int line = int(std::ceil(thickness));
    if (orientation == Qt::Horizontal) {
        setFixedHeight(inset.top() + line + inset.bottom());
    } else {
        setFixedWidth(inset.left() + line + inset.right());
    }
}

void Divider::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    const QRectF area = QRectF(rect()).marginsRemoved(QMarginsF(_inset));
    const QRectF line = _orientation == Qt::Horizontal ? QRectF(area.left(), area.top(), area.width(), _thickness)
                                                       : QRectF(area.left(), area.top(), _thickness, area.height());
    painter.fillRect(line, AppScope::themeOf(this).divider);
}

} // namespace pagora
