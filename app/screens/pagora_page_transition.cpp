#include "screens/pagora_page_transition.h"

#include "widgets/scale_effect.h"
#include "widgets/value_animator.h"

#include <QEasingCurve>
#include <QStackedLayout>

namespace pagora {
namespace {

QEasingCurve emphasizedDecelerate() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.05, 0.7), QPointF(0.1, 1.0), QPointF(1.0, 1.0));
    return curve;
}

} // namespace

PagoraPageTransition::PagoraPageTransition(const QList<QWidget *> &screens, QWidget *parent)
    : QWidget(parent), _screens(screens), _stack(new QStackedLayout(this)), _effect(new ScaleEffect(this)),
      _controller(new ValueAnimator(
          1.0, [this](qreal v) { apply(v); }, this)) {
    _stack->setContentsMargins(0, 0, 0, 0);
    for (QWidget *screen : screens) {
        _stack->addWidget(screen);
    }
    _stack->setCurrentIndex(0);
    setGraphicsEffect(_effect);
    _effect->setEnabled(false);
}

void PagoraPageTransition::setIndex(int index) {
    if (index == _index || index < 0 || index >= _screens.size()) {
        return;
    }
    _index = index;
    _stack->setCurrentIndex(index);
    _controller->run(0.0, 1.0, kDurationMs, emphasizedDecelerate());
}

QWidget *PagoraPageTransition::currentScreen() const {
    return _stack->currentWidget();
}

qreal PagoraPageTransition::value() const {
    return _controller->value();
}

bool PagoraPageTransition::isAnimating() const {
    return _controller->isRunning();
}

qreal PagoraPageTransition::drawnOpacity() const {
    return _effect->isEnabled() ? _effect->opacity() : 1.0;
}

qreal PagoraPageTransition::drawnScale() const {
    return _effect->isEnabled() ? _effect->scale() : 1.0;
}

void PagoraPageTransition::apply(qreal v) {
    _effect->setOpacity(v);
    _effect->setScale(0.98 + 0.02 * v);
    _effect->setEnabled(v < 1.0);
}

} // namespace pagora
