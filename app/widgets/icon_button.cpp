/*
 * A button drawn entirely from its stored state: each repaint lays the hover or press tint first,
 * then the focus ring, then the icon on top. The colour and icon setters only store a value and
 * ask for a repaint.
 */
#include "widgets/icon_button.h"

#include "theme/app_scope.h"
#include "widgets/kit_paint.h"

#include <QPainter>
#include <QPainterPath>

namespace pagora {

IconButton::IconButton(const QString &icon, const QString &toolTip, QWidget *parent, int size, int iconSize)
    : KitAbstractButton(parent), _icon(icon), _size(size), _iconSize(iconSize) {
    // Reached by Tab; a click leaves the focus where it was, as tool buttons do.
    setFocusPolicy(Qt::TabFocus);
    // Fixed both ways, so layouts keep the button at its sizeHint, which is the size given here.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setLabel(toolTip);
}

void IconButton::setIconName(const QString &icon) {
    _icon = icon;
    update();
}

void IconButton::setLabel(const QString &label) {
    setToolTip(label);
    setAccessibleName(label);
}

void IconButton::setColorRole(ColorRole role) {
    _role = role;
    update();
}

void IconButton::setColor(const QColor &color) {
    _color = color;
    update();
}

void IconButton::paintEvent(QPaintEvent *) {
    const ThemeData &theme = AppScope::themeOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A default QColor is invalid, which means "use the role"; passing one to setColor goes back
    // to the role's colour. The theme is read on each paint, so no colour of it is kept here.
    const QColor fg = _color.isValid() ? _color : theme.color(_role);
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    // A press wins over a hover, since a pressed button is usually hovered too.
    const qreal layer = isDown() ? 0.12 : isHovered() ? 0.08 : 0.0;
    if (layer > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(fg, layer));
        painter.drawEllipse(box);
    }
    if (showsFocusRing(this)) {
        QPainterPath ring;
        ring.addEllipse(box.adjusted(1, 1, -1, -1));
        paintFocusRing(painter, ring, theme);
    }
    const QSizeF icon(_iconSize, _iconSize);
    // Centred on the box: with the default sizes the box runs from 1 to 39, its centre is 20, and
    // a 22 px icon spans 9 to 31.
    paintIcon(painter, QRectF(box.center() - QPointF(icon.width() / 2, icon.height() / 2), icon), _icon, fg);
}

} // namespace pagora
