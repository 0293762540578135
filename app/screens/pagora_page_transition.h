#pragma once

#include <QList>
#include <QWidget>

class QStackedLayout;

namespace pagora {

class PropertyAnimator;
class ScaleEffect;

// The tab body: keeps all tab screens alive in a stack with only the selected one shown, and brings
// a newly selected one in over motion::kPageTransitionMs: the whole stack fades in from transparent
// and grows from 98 % to full size about its centre, eased by the emphasized-decelerate curve. The
// previous screen is not faded out.
class PagoraPageTransition : public QWidget {
    Q_OBJECT
    // The eased progress of the transition: 1 at rest.
    Q_PROPERTY(qreal value READ value WRITE setValue)
public:
    PagoraPageTransition(const QList<QWidget *> &screens, QWidget *parent = nullptr);

    int index() const { return _index; }
    // Shows the screen at the index; a new index starts the transition from the beginning.
    void setIndex(int index);

    QWidget *currentScreen() const;
    const QList<QWidget *> &screens() const { return _screens; }

    qreal value() const { return _value; }
    void setValue(qreal value);
    bool isAnimating() const;
    // The opacity and scale the stack is drawn with now.
    qreal drawnOpacity() const;
    qreal drawnScale() const;

private:
    qreal _value = 1.0;
    int _index = 0;
    QList<QWidget *> _screens;
    QStackedLayout *_stack = nullptr;
    ScaleEffect *_effect = nullptr;
    PropertyAnimator *_controller = nullptr;
};

} // namespace pagora
