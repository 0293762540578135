#pragma once

#include <QEasingCurve>
#include <QPropertyAnimation>

namespace pagora {

// Runs a qreal Q_PROPERTY of its target (also its parent) to a value over time; jumps when the
// desktop asks for no animations. Tests drive it by setting its current time.
class PropertyAnimator : public QPropertyAnimation {
    Q_OBJECT
public:
    PropertyAnimator(QObject *target, const QByteArray &property);

    qreal value() const;
    bool isRunning() const { return state() == QAbstractAnimation::Running; }

    // From the current value to the target; the full distance `fullDistance` takes `fullMs`.
    void animateTo(qreal target, int fullMs, qreal fullDistance = 1.0,
                   const QEasingCurve &curve = QEasingCurve::Linear);
    // From `from` to `to` over `ms`, restarting a run in progress.
    void run(qreal from, qreal to, int ms, const QEasingCurve &curve = QEasingCurve::Linear);
    void jumpTo(qreal value);
    // Repeats from 0 to 1 every `ms` until stopped (stays put when animations are off).
    void loop(int ms);
};

} // namespace pagora
