/*
 * Sizes and paints the pill button from the theme found through AppScope. The size hint and the
 * painting measure the label with the same textWidth and the same icon constants, so a button at
 * its hinted width has room for its content. Painting goes from back to front: fill or outline,
 * press or hover tint, icon and label, and the focus ring last.
 */
#include "widgets/kit_button.h"

#include "theme/app_scope.h"
#include "widgets/kit_paint.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace pagora {

KitButton::KitButton(Kind kind, const QString &label, QWidget *parent)
    : KitAbstractButton(parent), _kind(kind) {
    setText(label);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void KitButton::setLabelColor(const QColor &color) {
    _labelColor = color;
    update();
}

void KitButton::setIconName(const QString &icon) {
    _icon = icon;
    updateGeometry();
    update();
}

QSize KitButton::sizeHint() const {
    const TextStyle &style = AppScope::themeOf(this).style(TextRole::labelLarge);
    const int padding = _kind == Kind::text ? 12 : 24;
    const int icon = _icon.isEmpty() ? 0 : kIconSize + kIconGap;
    // A 30.2 wide label on a text button gives 31 + 24 = 55, raised to 64; with an icon it is 31 +
    // 26 + 24 = 81.
    return QSize(std::max(64, int(std::ceil(textWidth(style, text()))) + icon + 2 * padding), 40);
}

void KitButton::paintEvent(QPaintEvent *) {
    const ThemeData &theme = AppScope::themeOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) {
        painter.setOpacity(0.38);
    }
    const QRectF box = rect();
    const qreal radius = box.height() / 2.0;
    QColor fg = _kind == Kind::filled ? theme.scheme.onPrimary : theme.scheme.primary;
    if (_labelColor.isValid()) {
        fg = _labelColor;
    }
    if (_kind == Kind::filled) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(theme.scheme.primary);
        painter.drawRoundedRect(box, radius, radius);
    } else if (_kind == Kind::outlined) {
        painter.setPen(QPen(theme.scheme.outline, 1));
        painter.setBrush(Qt::NoBrush);
        // Moved in by half the pen's width, so the 1-wide line lies inside the widget instead of
        // being half cut off at its edge.
        painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
    }
    const qreal layer = isDown() ? 0.12 : isHovered() ? 0.08 : 0.0;
    if (layer > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(fg, layer));
        painter.drawRoundedRect(box, radius, radius);
    }
    const TextStyle label = theme.style(TextRole::labelLarge).withColor(fg);
    if (_icon.isEmpty()) {
        drawTextLine(painter, box, label, text(), Qt::AlignCenter);
    } else {
        // Icon and label centred together.
        const qreal width = std::min(box.width(), kIconSize + kIconGap + textWidth(label, text()));
        // On a 100 wide button a 40 wide label makes a 66 wide pair: the icon starts at 17, the
        // label at 43. A pair wider than the button starts at the left edge and has its label
        // elided.
        const qreal left = box.left() + (box.width() - width) / 2.0;
        paintIcon(painter, QRectF(left, box.center().y() - kIconSize / 2.0, kIconSize, kIconSize), _icon, fg);
        drawTextLine(painter, QRectF(left + kIconSize + kIconGap, box.top(), width - kIconSize - kIconGap, box.height()),
                     label, text());
    }
    if (showsFocusRing(this)) {
        QPainterPath ring;
        ring.addRoundedRect(box.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
        paintFocusRing(painter, ring, theme);
    }
}

} // namespace pagora
