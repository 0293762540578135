#include "widgets/kit_button.h"

#include "theme/app_scope.h"
#include "widgets/kit_paint.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <cmath>

namespace pagora {

KitButton::KitButton(Kind kind, const QString &label, QWidget *parent)
    : QWidget(parent), _kind(kind), _label(label) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void KitButton::setLabel(const QString &label) {
    _label = label;
    updateGeometry();
    update();
}

void KitButton::setLabelColor(const QColor &color) {
    _labelColor = color;
    update();
}

QSize KitButton::sizeHint() const {
    const TextStyle &style = AppScope::themeOf(this).style(TextRole::labelLarge);
    const int padding = _kind == Kind::filled ? 24 : 12;
    return QSize(std::max(64, int(std::ceil(textWidth(style, _label))) + 2 * padding), 40);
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
    const qreal layer = _pressed ? 0.12 : (_hovered || _keyboardFocus) ? 0.08 : 0.0;
    if (layer > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(fg, layer));
        painter.drawRoundedRect(box, radius, radius);
    }
    drawTextLine(painter, box, theme.style(TextRole::labelLarge).withColor(fg), _label, Qt::AlignCenter);
}

void KitButton::enterEvent(QEnterEvent *event) {
    _hovered = true;
    update();
    QWidget::enterEvent(event);
}

void KitButton::leaveEvent(QEvent *event) {
    _hovered = false;
    update();
    QWidget::leaveEvent(event);
}

void KitButton::mousePressEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton) {
        _pressed = true;
        update();
    }
}

void KitButton::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton || !_pressed) {
        return;
    }
    _pressed = false;
    update();
    if (rect().contains(event->position().toPoint())) {
        emit clicked();
    }
}

void KitButton::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        emit clicked();
        return;
    }
    QWidget::keyPressEvent(event);
}

void KitButton::focusInEvent(QFocusEvent *event) {
    _keyboardFocus = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    update();
    QWidget::focusInEvent(event);
}

void KitButton::focusOutEvent(QFocusEvent *event) {
    _keyboardFocus = false;
    update();
    QWidget::focusOutEvent(event);
}

} // namespace pagora
