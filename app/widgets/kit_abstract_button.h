#pragma once

#include <QAbstractButton>
#include <QAccessible>

namespace pagora {

// The base of the kit's clickable controls: a QAbstractButton (click, focus, Space, accessibility
// from Qt) that also clicks on Enter and Return, tracks hovering, and points the cursor at itself.
// Subclasses paint themselves. Screen readers get the role the subclass gives, the accessible name
// set or else the text, the checked state of a checkable one, and the press action.
class KitAbstractButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit KitAbstractButton(QWidget *parent = nullptr);

    // The pointer is over it.
    bool isHovered() const { return underMouse(); }

    virtual QAccessible::Role accessibleRole() const { return QAccessible::Button; }

protected:
    void keyPressEvent(QKeyEvent *event) override;
};

} // namespace pagora
