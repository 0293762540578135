#pragma once

#include <QWidget>

namespace pagora {

// A control made of several clickable items (destinations, segments): tracks the item under the
// pointer and the pressed item, and reports a click when press and release hit the same item.
class ItemRowControl : public QWidget {
    Q_OBJECT
protected:
    explicit ItemRowControl(QWidget *parent);

    virtual int itemCount() const = 0;
    // The area that takes the pointer for an item.
    virtual QRect itemRect(int index) const = 0;
    // Press and release both landed on this item.
    virtual void itemClicked(int index) = 0;

    int itemAt(QPointF pos) const;
    int hoveredItem() const { return _hovered; }
    int pressedItem() const { return _pressed; }

    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    int _hovered = -1;
    int _pressed = -1;
};

} // namespace pagora
