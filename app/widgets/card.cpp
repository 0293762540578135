/*
 * Paints a themed rounded box with its border wholly inside the widget. The pen is centred on the
 * path, so both box and radius shrink by half the border, which leaves the outer edge at
 * kCardRadius.
 */
#include "widgets/card.h"

#include "theme/app_scope.h"

#include <QPainter>

namespace pagora {

Card::Card(QWidget *parent) : QWidget(parent) {
    setAttribute(Qt::WA_StyledBackground, false);
}

void Card::paintEvent(QPaintEvent *) {
    const ThemeData &theme = AppScope::themeOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal border = ThemeData::kCardBorderWidth;
    const QRectF box = QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2);
    painter.setPen(QPen(theme.cardBorder, border));
    painter.setBrush(theme.card);
    const qreal radius = ThemeData::kCardRadius - border / 2;
    painter.drawRoundedRect(box, radius, radius);
}

} // namespace pagora
