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

QSize KitButton::sizeHint() const {
    const TextStyle &style = AppScope::themeOf(this).style(TextRole::labelLarge);
    const int padding = _kind == Kind::filled ? 24 : 12;
    return QSize(std::max(64, int(std::ceil(textWidth(style, text()))) + 2 * padding), 40);
}

void KitButton::paintEvent(QPaintEvent *) {
    const ThemeData &theme = AppScope::themeOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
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
    }
    const qreal layer = isDown() ? 0.12 : isHovered() ? 0.08 : 0.0;
    if (layer > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(fg, layer));
        painter.drawRoundedRect(box, radius, radius);
    }
    drawTextLine(painter, box, theme.style(TextRole::labelLarge).withColor(fg), text(), Qt::AlignCenter);
    if (showsFocusRing(this)) {
        QPainterPath ring;
        ring.addRoundedRect(box.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
        paintFocusRing(painter, ring, theme);
    }
}

} // namespace pagora
