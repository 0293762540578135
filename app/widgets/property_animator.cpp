/*
 * Moves one property of its target between two values, writing the end value at once when a run
 * has no time or animations are off.
 */
#include "widgets/property_animator.h"

#include "theme/system_appearance.h"

#include <cmath>

namespace pagora {

PropertyAnimator::PropertyAnimator(QObject *target, const QByteArray &property)
    : QPropertyAnimation(target, property, target) {}

qreal PropertyAnimator::value() const {
    return targetObject()->property(propertyName().constData()).toReal();
}

void PropertyAnimator::animateTo(qreal target, int fullMs, qreal fullDistance, const QEasingCurve &curve) {
    // Scales the time to the distance left: from 0.25 to 1 with a full distance of 1 and 200 ms
    // takes 150 ms.
    const int ms = int(std::round(std::abs(target - value()) / fullDistance * fullMs));
    run(value(), target, ms, curve);
}

void PropertyAnimator::run(qreal from, qreal to, int ms, const QEasingCurve &curve) {
    stop();
    // Undoes the endless count an earlier loop() may have left.
    setLoopCount(1);
    if (ms <= 0 || !SystemAppearance::animationsEnabled()) {
        jumpTo(to);
        return;
    }
    setStartValue(from);
    setEndValue(to);
    setDuration(ms);
    setEasingCurve(curve);
    start();
}

void PropertyAnimator::jumpTo(qreal value) {
    stop();
    targetObject()->setProperty(propertyName().constData(), value);
}

void PropertyAnimator::loop(int ms) {
    // A repeated call leaves the running animation undisturbed instead of starting it again from
    // 0.
    if (isRunning() || !SystemAppearance::animationsEnabled()) {
        return;
    }
    setStartValue(0.0);
    setEndValue(1.0);
    setDuration(ms);
    setEasingCurve(QEasingCurve::Linear);
    setLoopCount(-1);
    start();
}

} // namespace pagora
