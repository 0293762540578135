/*
 * Both measuring and placing run through one private pass, arrange: heightForWidth runs it without
 * touching the items, and setGeometry runs it again to move them, so both break lines at the same
 * places. The size hints don't use that pass; they work from the items' own hints. The list owns
 * its items until takeAt hands one back to the caller.
 */
#include "widgets/flow_layout.h"

#include <QWidget>

namespace pagora {

FlowLayout::FlowLayout(QWidget *parent, int hSpacing, int vSpacing)
    : QLayout(parent), _hSpacing(hSpacing), _vSpacing(vSpacing) {
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
    // takeAt gives null once the list is empty, which ends the loop. Deleting a layout item leaves
    // its widget alone; that belongs to its parent widget.
    while (QLayoutItem *item = takeAt(0)) {
        delete item;
    }
}

void FlowLayout::setWrapping(bool wrapping) {
    if (_wrapping == wrapping) {
        return;
    }
    _wrapping = wrapping;
    // The minimum size and hasHeightForWidth both depend on the mode, so sizes cached by parent
    // layouts must be dropped.
    invalidate();
}

void FlowLayout::addItem(QLayoutItem *item) {
    _items.append(item);
}

QLayoutItem *FlowLayout::itemAt(int index) const {
    return index >= 0 && index < _items.size() ? _items[index] : nullptr;
}

QLayoutItem *FlowLayout::takeAt(int index) {
    return index >= 0 && index < _items.size() ? _items.takeAt(index) : nullptr;
}

int FlowLayout::heightForWidth(int width) const {
    return arrange(QRect(0, 0, width, 0), false);
}

QSize FlowLayout::minimumSize() const {
    if (!_wrapping) {
        // Without wrapping nothing can move to another line, so the whole line is the least width.
        return sizeHint();
    }
    QSize size;
    for (const QLayoutItem *item : _items) {
        size = size.expandedTo(item->minimumSize());
    }
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const {
    // One line of everything.
    int width = 0;
    int height = 0;
    for (const QLayoutItem *item : _items) {
        if (item->isEmpty()) {
            continue;
        }
        const QSize hint = item->sizeHint();
        width += (width > 0 ? _hSpacing : 0) + hint.width();
        height = std::max(height, hint.height());
    }
    const QMargins m = contentsMargins();
    return QSize(width + m.left() + m.right(), height + m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect &rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int FlowLayout::arrange(const QRect &rect, bool apply) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    int x = area.x();
    int y = area.y();
    int lineHeight = 0;
    for (QLayoutItem *item : _items) {
        if (item->isEmpty()) {
            continue;
        }
        const QSize hint = item->sizeHint();
        // QRect::right() is one less than the real edge, hence the + 1: in an area 100 wide from
        // 0, an item 40 wide at x = 60 still fits, one 41 wide wraps. The first item of a line
        // stays there even when it is too wide, or it would leave an empty line above it.
        if (_wrapping && x > area.x() && x + hint.width() > area.right() + 1) {
            x = area.x();
            y += lineHeight + _vSpacing;
            lineHeight = 0;
        }
        if (apply) {
            item->setGeometry(QRect(QPoint(x, y), hint));
        }
        x += hint.width() + _hSpacing;
        lineHeight = std::max(lineHeight, hint.height());
    }
    const QMargins m = contentsMargins();
    // y started below the top margin, so measuring from rect.y() already counts that margin and
    // only the bottom one is added.
    return y + lineHeight - rect.y() + m.bottom();
}

} // namespace pagora
