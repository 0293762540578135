/*
 * Draws a 270-degree arc that a looping 0 to 1 animation rotates, each new value requesting a
 * repaint.
 */
#include "widgets/progress_spinner.h"

#include "theme/app_scope.h"
#include "theme/motion.h"
#include "theme/system_appearance.h"

#include <QPainter>
#include <QVariantAnimation>

namespace pagora {

ProgressSpinner::ProgressSpinner(int size, qreal stroke, QWidget *parent)
    : QWidget(parent), _size(size), _stroke(stroke), _spin(new QVariantAnimation(this)) {
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    _spin->setStartValue(0.0);
    _spin->setEndValue(1.0);
    _spin->setDuration(motion::kSpinnerTurnMs);
    _spin->setLoopCount(-1);
    connect(_spin, &QVariantAnimation::valueChanged, this, [this] { update(); });
    // If the animation is not started its value stays at 0, so the arc is still painted but stands
    // still.
    if (SystemAppearance::animationsEnabled()) {
        _spin->start();
    }
}

void ProgressSpinner::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal inset = _stroke / 2 + 1;
    const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    painter.setPen(QPen(AppScope::themeOf(this).scheme.primary, _stroke, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock, so the
    // minus sign turns clockwise: value 0 starts at the top, 0.25 at three o'clock.
    const int start = int(-_spin->currentValue().toDouble() * 360 * 16) + 90 * 16;
    painter.drawArc(box, start, 270 * 16);
}

} // namespace pagora
