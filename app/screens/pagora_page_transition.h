#pragma once

#include <QList>
#include <QWidget>

class QStackedLayout;

namespace pagora {

class ScaleEffect;
class ValueAnimator;

// The tab body: keeps all tab screens alive in a stack with only the selected one shown, and brings
// a newly selected one in over 250 ms: the whole stack fades in from transparent and grows from 98 %
// to full size about its centre, eased by the emphasized-decelerate curve. The previous screen is
// not faded out.
class PagoraPageTransition : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDurationMs = 250;

    PagoraPageTransition(const QList<QWidget *> &screens, QWidget *parent = nullptr);

    int index() const { return _index; }
    // Shows the screen at the index; a new index starts the transition from the beginning.
    void setIndex(int index);

    QWidget *currentScreen() const;
    const QList<QWidget *> &screens() const { return _screens; }

    // The eased controller value: 1 at rest.
    qreal value() const;
    bool isAnimating() const;
    // The opacity and scale the stack is drawn with now.
    qreal drawnOpacity() const;
    qreal drawnScale() const;

private:
    void apply(qreal v);

    QList<QWidget *> _screens;
    QStackedLayout *_stack;
    ScaleEffect *_effect;
    ValueAnimator *_controller;
    int _index = 0;
};

} // namespace pagora
