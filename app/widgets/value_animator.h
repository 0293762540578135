#pragma once

#include <QEasingCurve>
#include <QObject>
#include <functional>

class QVariantAnimation;

namespace pagora {

// A value that runs to a target over time and reports every frame; jumps when the desktop asks for
// no animations.
class ValueAnimator : public QObject {
    Q_OBJECT
public:
    ValueAnimator(qreal initial, std::function<void(qreal)> onChange, QObject *parent = nullptr);

    qreal value() const { return _value; }
    bool isRunning() const;

    // From the current value to the target; the full distance `fullDistance` takes `fullMs`.
    void animateTo(qreal target, int fullMs, qreal fullDistance = 1.0,
                   const QEasingCurve &curve = QEasingCurve::Linear);
    // From `from` to `to` over `ms`, restarting a run in progress.
    void run(qreal from, qreal to, int ms, const QEasingCurve &curve = QEasingCurve::Linear);
    void jumpTo(qreal value);
    // Repeats from 0 to 1 every `ms` until stopped (stays put when animations are off).
    void loop(int ms);
    void stop();

private:
    void set(qreal value);

    QVariantAnimation *_animation;
    std::function<void(qreal)> _onChange;
    qreal _value;
};

} // namespace pagora
