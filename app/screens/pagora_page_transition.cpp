/*
 * Shows a newly selected tab at once, then animates the whole stack in. setIndex switches the
 * stack and starts the animator, which drives the "value" property; its setter turns the progress
 * into the opacity and scale of one effect. At rest that effect is disabled, and the drawn getters
 * then answer 1.
 */
#include "screens/pagora_page_transition.h"

#include "theme/motion.h"
#include "widgets/property_animator.h"
#include "widgets/scale_effect.h"

#include <QStackedLayout>

namespace pagora {

PagoraPageTransition::PagoraPageTransition(const QList<QWidget *> &screens, QWidget *parent)
    : QWidget(parent), _screens(screens) {
    _stack = new QStackedLayout(this);
    _controller = new PropertyAnimator(this, "value");
    _stack->setContentsMargins(0, 0, 0, 0);
    for (QWidget *screen : screens) {
        _stack->addWidget(screen);
    }
    _stack->setCurrentIndex(0);
    _effect = new ScaleEffect(this);
    _effect->setEnabled(false);
}

void PagoraPageTransition::setIndex(int index) {
    // Selecting the tab already shown ends here, so it does not replay the transition.
    if (index == _index || index < 0 || index >= _screens.size()) {
        return;
    }
    _index = index;
    _stack->setCurrentIndex(index);
    _controller->run(0.0, 1.0, motion::kPageTransitionMs, motion::emphasizedDecelerate());
}

QWidget *PagoraPageTransition::currentScreen() const {
    return _stack->currentWidget();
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

void PagoraPageTransition::setValue(qreal v) {
    _value = v;
    _effect->setOpacity(v);
    // At a progress of 0.5 the scale is 0.98 + 0.01 = 0.99.
    _effect->setScale(0.98 + 0.02 * v);
    _effect->setEnabled(v < 1.0);
}

} // namespace pagora
