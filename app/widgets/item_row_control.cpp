/*
 * Turns mouse events into a hovered index, a pressed index and a click, with -1 for no item, by
 * testing the pointer against the subclass's item rectangles.
 */
#include "widgets/item_row_control.h"

#include <QMouseEvent>

namespace pagora {

ItemRowControl::ItemRowControl(QWidget *parent) : QWidget(parent) { setMouseTracking(true); }

int ItemRowControl::itemAt(QPointF pos) const {
    for (int i = 0; i < itemCount(); ++i) {
        if (itemRect(i).contains(pos.toPoint())) {
            return i;
        }
    }
    return -1;
}

void ItemRowControl::mouseMoveEvent(QMouseEvent *event) {
    const int index = itemAt(event->position());
    if (index != _hovered) {
        _hovered = index;
        update();
    }
}

void ItemRowControl::leaveEvent(QEvent *event) {
    _hovered = -1;
    update();
    QWidget::leaveEvent(event);
}

void ItemRowControl::mousePressEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton) {
        _pressed = itemAt(event->position());
        update();
    }
}

void ItemRowControl::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    // Cleared before itemClicked runs, so the handler finds no pressed item; pressing item 1 and
    // releasing on item 2 also clears it, but reports nothing.
    const int pressed = _pressed;
    _pressed = -1;
    update();
    if (pressed >= 0 && pressed == itemAt(event->position())) {
        itemClicked(pressed);
    }
}

} // namespace pagora
