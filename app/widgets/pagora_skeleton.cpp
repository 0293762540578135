/*
 * Paints a rounded box with a band of another colour moving over it. An animator writes the phase
 * property by its name, each write asks for a repaint, and the paint derives the band's place from
 * the phase alone. The sweep starts with the show event and stops with the hide event.
 */
#include "widgets/pagora_skeleton.h"

#include "theme/app_scope.h"
#include "theme/motion.h"
#include "widgets/property_animator.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace pagora {

PagoraSkeleton::PagoraSkeleton(int width, int height, qreal cornerRadius, QWidget *parent)
    : QWidget(parent), _radius(cornerRadius), _sweep(new PropertyAnimator(this, "phase")) {
    setFixedSize(width, height);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

PagoraSkeleton *PagoraSkeleton::bookCard(QWidget *parent) {
    return new PagoraSkeleton(120, 168, 12, parent);
}

void PagoraSkeleton::setPhase(qreal phase) {
    _phase = phase;
    update();
}

bool PagoraSkeleton::isSweeping() const {
    return _sweep->isRunning();
}

QColor PagoraSkeleton::fillColor() const {
    const ThemeData &theme = AppScope::themeOf(this);
    const QColor fill = theme.scheme.surfaceContainerHighest;
    // A theme that leaves this role unset gives an invalid colour.
    return fill.isValid() ? fill : theme.scheme.surface;
}

QColor PagoraSkeleton::highlightColor() const {
    return lerpColor(fillColor(), AppScope::themeOf(this).scheme.onSurface, 0.08);
}

void PagoraSkeleton::showEvent(QShowEvent *event) {
    _sweep->loop(motion::kSkeletonSweepMs);
    QWidget::showEvent(event);
}

void PagoraSkeleton::hideEvent(QHideEvent *event) {
    _sweep->stop();
    QWidget::hideEvent(event);
}

void PagoraSkeleton::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = rect();
    const QColor fill = fillColor();
    const QColor highlight = highlightColor();
    // The band is as wide as the box and travels from fully left of it to fully right of it.
    const qreal band = box.width();
    // In a box 120 wide the centre goes from -60 at phase 0 through 60 at 0.5 to 180 at 1. Both
    // ends show plain fill, so the restart is not seen as a jump.
    const qreal centre = -band / 2.0 + (box.width() + band) * phase();
    QLinearGradient gradient(QPointF(centre - band / 2.0, 0), QPointF(centre + band / 2.0, 0));
    gradient.setColorAt(0.0, fill);
    gradient.setColorAt(0.5, highlight);
    gradient.setColorAt(1.0, fill);
    gradient.setSpread(QGradient::PadSpread);
    QPainterPath path;
    path.addRoundedRect(box, _radius, _radius);
    painter.fillPath(path, gradient);
}

} // namespace pagora
