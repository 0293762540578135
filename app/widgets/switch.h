#pragma once

#include "widgets/kit_abstract_button.h"

namespace pagora {

class PropertyAnimator;

// An on/off switch: a rounded track with a thumb that slides to the end when on, in the primary
// colour. It is a checkable button: a click, Space or Enter toggles it, and screen readers read it as
// a check box with its accessible name.
class Switch : public KitAbstractButton {
    Q_OBJECT
    // 0 off, 1 on; follows the checked state over a short animation.
    Q_PROPERTY(qreal position READ position WRITE setPosition)
public:
    explicit Switch(QWidget *parent = nullptr);

    qreal position() const { return _position; }
    void setPosition(qreal position);
    QAccessible::Role accessibleRole() const override { return QAccessible::CheckBox; }

    QSize sizeHint() const override { return QSize(52, 32); }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override { return rect().contains(pos); }
    void checkStateSet() override;
    void nextCheckState() override;

private:
    // Plain members first: children are added in the constructor's body.
    qreal _position = 0.0;
    PropertyAnimator *_slide = nullptr;
};

} // namespace pagora
