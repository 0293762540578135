/*
 * Drives one number over time with a QVariantAnimation. Animation frames, jumps and the start of a
 * run all pass through set(), which stores the value and calls the callback only when it differs
 * from the last.
 */
#include "widgets/value_animator.h"

#include "theme/system_appearance.h"

#include <QVariantAnimation>
#include <cmath>

namespace pagora {

ValueAnimator::ValueAnimator(qreal initial, std::function<void(qreal)> onChange, QObject *parent)
    : QObject(parent), _animation(new QVariantAnimation(this)), _onChange(std::move(onChange)),
      _value(initial) {
    connect(_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &v) { set(v.toReal()); });
}

bool ValueAnimator::isRunning() const {
    return _animation->state() == QAbstractAnimation::Running;
}

void ValueAnimator::animateTo(qreal target, int fullMs, qreal fullDistance, const QEasingCurve &curve) {
    // The time is in proportion to the way left: from 0.25 to 1, with a full distance of 1 in 200
    // ms, takes 150 ms. fullDistance must not be zero.
    const int ms = int(std::round(std::abs(target - _value) / fullDistance * fullMs));
    run(_value, target, ms, curve);
}

void ValueAnimator::run(qreal from, qreal to, int ms, const QEasingCurve &curve) {
    _animation->stop();
    // Undoes the endless repeat that loop() may have set.
    _animation->setLoopCount(1);
    if (ms <= 0 || !SystemAppearance::animationsEnabled()) {
        set(to);
        return;
    }
    _animation->setStartValue(from);
    _animation->setEndValue(to);
    _animation->setDuration(ms);
    _animation->setEasingCurve(curve);
    set(from);
    _animation->start();
}

void ValueAnimator::jumpTo(qreal value) {
    _animation->stop();
    set(value);
}

void ValueAnimator::loop(int ms) {
    // A run in progress is left alone, so calling this repeatedly does not restart the loop.
    if (isRunning() || !SystemAppearance::animationsEnabled()) {
        return;
    }
    _animation->setStartValue(0.0);
    _animation->setEndValue(1.0);
    _animation->setDuration(ms);
    _animation->setEasingCurve(QEasingCurve::Linear);
    _animation->setLoopCount(-1);
    _animation->start();
}

void ValueAnimator::stop() {
    _animation->stop();
}

void ValueAnimator::set(qreal value) {
    if (value == _value) {
        return;
    }
    // Stored before the callback runs, so value() read inside it is already the new one.
    _value = value;
    if (_onChange) {
        _onChange(value);
    }
}

} // namespace pagora
