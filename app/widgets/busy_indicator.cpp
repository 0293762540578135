/*
 * Draws a three-quarter arc whose start angle follows the phase property. The show and hide events
 * start and stop the animator that drives it, so a hidden indicator causes no repaints.
 */
#include "widgets/busy_indicator.h"

#include "theme/app_scope.h"
#include "theme/motion.h"
#include "widgets/property_animator.h"

#include <QPainter>

namespace pagora {

BusyIndicator::BusyIndicator(int size, QWidget *parent) : QWidget(parent), _size(size) {
    setFixedSize(size, size);
    _spin = new PropertyAnimator(this, "phase");
}

void BusyIndicator::setPhase(qreal phase) {
    _phase = phase;
    update();
}

void BusyIndicator::showEvent(QShowEvent *event) {
    _spin->loop(motion::kSpinnerTurnMs);
    QWidget::showEvent(event);
}

void BusyIndicator::hideEvent(QHideEvent *event) {
    _spin->stop();
    QWidget::hideEvent(event);
}

void BusyIndicator::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Sizes up to 18 keep a stroke of 2; a size of 36 gets 4.
    const qreal stroke = std::max(2.0, _size / 9.0);
    painter.setPen(QPen(AppScope::themeOf(this).scheme.primary, stroke, Qt::SolidLine, Qt::RoundCap));
    // The pen is centred on the path, so a full stroke of inset keeps the ring's outer edge and
    // round caps inside the widget.
    const QRectF ring = QRectF(rect()).adjusted(stroke, stroke, -stroke, -stroke);
    painter.drawArc(ring, int(-_phase * 360 * 16), 270 * 16);
}

} // namespace pagora
