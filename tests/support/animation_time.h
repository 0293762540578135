#pragma once

#include <QObject>
#include <QPropertyAnimation>

namespace pagora::test {

// Drives the animation that runs `property` of `target` to `ms` from its start, as if that much
// time had passed; an animation set to its whole duration finishes. Gives false when no animation
// of that property is running. Animations driven this way never depend on the machine's speed.
inline bool setAnimationTime(QObject *target, const char *property, int ms) {
    for (auto *animation : target->findChildren<QPropertyAnimation *>()) {
        if (animation->targetObject() == target && animation->propertyName() == property &&
            animation->state() == QAbstractAnimation::Running) {
            animation->setCurrentTime(ms);
            return true;
        }
    }
    return false;
}

} // namespace pagora::test
