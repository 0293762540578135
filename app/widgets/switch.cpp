/*
 * Draws the whole switch from one number, the position between 0 and 1, which sets the colours,
 * the outline and the thumb's size and place. A user's toggle animates that number, while a state
 * set by the program jumps to its end value.
 */
#include "widgets/switch.h"

#include "theme/app_scope.h"
#include "theme/motion.h"
#include "widgets/kit_paint.h"
#include "widgets/property_animator.h"

#include <QPainter>
#include <QPainterPath>

namespace pagora {

Switch::Switch(QWidget *parent) : KitAbstractButton(parent) {
    setCheckable(true);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    _slide = new PropertyAnimator(this, "position");
}

void Switch::setPosition(qreal position) {
    _position = position;
    update();
}

// Qt calls this for setChecked(), but not when that happens inside nextCheckState(), so a user's
// toggle does not cancel its own slide. Stopping first keeps a running slide from overwriting the
// new position.
void Switch::checkStateSet() {
    // Set from outside (the stored value): no slide.
    _slide->stop();
    setPosition(isChecked() ? 1.0 : 0.0);
}

void Switch::nextCheckState() {
    KitAbstractButton::nextCheckState();
    _slide->animateTo(isChecked() ? 1.0 : 0.0, motion::kPressMs * 2);
}

void Switch::paintEvent(QPaintEvent *) {
    const ThemeData &theme = AppScope::themeOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    const qreal radius = track.height() / 2;
    const qreal dim = isEnabled() ? 1.0 : 0.38;
    const QColor on = theme.scheme.primary;
    const QColor off = theme.scheme.surfaceContainerHighest;
    QPainterPath shape;
    shape.addRoundedRect(track, radius, radius);
    painter.fillPath(shape, withOpacity(lerpColor(off, on, _position), dim));
    if (_position < 1.0) {
        // The outline fades out as the track fills. Its pen is 2 wide, so an inset of 1 keeps the
        // stroke inside the track.
        painter.setPen(QPen(withOpacity(theme.scheme.outline, (1.0 - _position) * dim), 2));
        painter.drawRoundedRect(track.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
    }
    // The thumb grows from 16 to 24 as it moves to the on end.
    const qreal thumb = 16 + 8 * _position;
    const qreal left = track.left() + radius;
    const qreal right = track.right() - radius;
    // At 52 by 32 the thumb's centre travels from x = 16 to x = 36; halfway it is at 26 with a
    // diameter of 20.
    const QPointF centre(left + (right - left) * _position, track.center().y());
    const QColor thumbColor = lerpColor(theme.scheme.outline, theme.scheme.onPrimary, _position);
    painter.setPen(Qt::NoPen);
    if (isHovered() || isDown()) {
        painter.fillPath(shape, withOpacity(theme.scheme.onSurface, isDown() ? 0.12 : 0.06));
    }
    painter.setBrush(withOpacity(thumbColor, dim));
    painter.drawEllipse(centre, thumb / 2, thumb / 2);
    if (showsFocusRing(this)) {
        paintFocusRing(painter, shape, theme);
    }
}

} // namespace pagora
