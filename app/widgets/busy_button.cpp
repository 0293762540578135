/*
 * Draws a pill button and swaps its icon for a turning arc while busy. setBusy disables the button
 * and starts an animator that drives the phase property, and each new phase repaints. The enabled
 * state is remembered across the busy period, with changeEvent catching an owner that enables the
 * button meanwhile.
 */
#include "widgets/busy_button.h"

#include "theme/app_scope.h"
#include "theme/motion.h"
#include "widgets/kit_paint.h"
#include "widgets/property_animator.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

namespace pagora {

namespace {
constexpr qreal kIcon = 18;
constexpr qreal kGap = 8;
} // namespace

BusyButton::BusyButton(const QString &icon, const QString &label, QWidget *parent)
    : KitAbstractButton(parent), _icon(icon) {
    setText(label);
    setFixedHeight(kHeight);
    _spin = new PropertyAnimator(this, "phase");
}

void BusyButton::setIconName(const QString &icon) {
    _icon = icon;
    update();
}

void BusyButton::setBusy(bool busy) {
    if (busy == _busy) {
        return;
    }
    // Read before anything changes: going busy records the current state, going idle keeps the one
    // recorded earlier.
    const bool enabledWhenIdle = _busy ? _enabledWhenIdle : isEnabled();
    _busy = busy;
    _enabledWhenIdle = enabledWhenIdle;
    // setEnabled calls changeEvent at once, so _busy must already be updated; were it still true
    // when going idle, changeEvent would disable the button again.
    setEnabled(!busy && _enabledWhenIdle);
    if (busy) {
        _spin->loop(motion::kSpinnerTurnMs);
    } else {
        _spin->stop();
    }
    update();
}

void BusyButton::changeEvent(QEvent *event) {
    // An owner that enables the button while it is busy sets what it will be once idle.
    if (event->type() == QEvent::EnabledChange && _busy && isEnabled()) {
        _enabledWhenIdle = true;
        // Sends a nested EnabledChange, which skips this branch because the button is then
        // disabled.
        setEnabled(false);
    }
    KitAbstractButton::changeEvent(event);
}

void BusyButton::setPhase(qreal phase) {
    _phase = phase;
    update();
}

QSize BusyButton::sizeHint() const {
    const ThemeData &theme = AppScope::themeOf(this);
    // 48 is 24 of padding at each end; paintEvent reserves the same amounts.
    return QSize(int(std::ceil(textWidth(theme.style(TextRole::labelLarge), text()) + kIcon + kGap + 48)),
                 kHeight);
}

void BusyButton::paintEvent(QPaintEvent *) {
    const ThemeData &theme = AppScope::themeOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // Half the height of the inset box, so the ends are half circles: height 48 gives a box of 46
    // and a radius of 23.
    const qreal radius = height() / 2.0 - 1;
    shape.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius, radius);
    const bool active = isEnabled();
    painter.fillPath(shape, active ? theme.scheme.primary : withOpacity(theme.scheme.onSurface, 0.12));
    const QColor ink = active ? theme.scheme.onPrimary : withOpacity(theme.scheme.onSurface, 0.5);
    if (active && (isDown() || isHovered())) {
        painter.fillPath(shape, withOpacity(theme.scheme.onPrimary, isDown() ? 0.12 : 0.08));
    }
    if (showsFocusRing(this)) {
        paintFocusRing(painter, shape, theme);
    }
    const TextStyle style = theme.style(TextRole::labelLarge).withColor(ink);
    // One extra unit gives the label slack; a button narrower than its hint caps it instead, at
    // 126 for a width of 200.
    const qreal labelWidth = std::min<qreal>(textWidth(style, text()) + 1, width() - 48 - kIcon - kGap);
    const qreal start = (width() - (kIcon + kGap + labelWidth)) / 2;
    const QRectF icon(start, (height() - kIcon) / 2.0, kIcon, kIcon);
    if (_busy) {
        painter.setPen(QPen(ink, 2, Qt::SolidLine, Qt::RoundCap));
        painter.setBrush(Qt::NoBrush);
        // Angles are in sixteenths of a degree and run counter-clockwise, so the minus sign turns
        // the ring clockwise: phase 0.25 starts the three-quarter arc at -1440, or -90 degrees.
        painter.drawArc(icon.adjusted(1, 1, -1, -1), int(-_phase * 360 * 16), 270 * 16);
    } else if (!_icon.isEmpty()) {
        paintIcon(painter, icon, _icon, ink);
    }
    drawTextLine(painter, QRectF(icon.right() + kGap, 0, labelWidth, height()), style, text());
}

} // namespace pagora
