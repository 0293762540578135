/*
 * Gathers the selections of the widgets inside one area into a single text and range. A region's
 * change climbs the parent chain to its area, which then asks all its regions again instead of
 * tracking differences. The result goes out as a signal first and to the controller second. A
 * clear request runs the other way, from the controller down to the regions, and ends in the same
 * report.
 */
#include "epub_v3/render/bound_selection_area.h"

#include "epub_v3/parser/text_whitespace.h"

#include <QContextMenuEvent>
#include <QMetaMethod>
#include <QStringList>
#include <QVBoxLayout>

namespace pagora::epub {

BoundSelectionArea::BoundSelectionArea(QWidget *child, SelectionHostController *controller, QWidget *parent)
    : QWidget(parent), _child(child), _controller(controller) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The child and the controller may each be null; the area then stays empty or unconnected.
    if (_child) {
        layout->addWidget(_child);
    }
    if (_controller) {
        _clearConnection = connect(_controller, &SelectionHostController::clearSelectionRequested, this,
                                   &BoundSelectionArea::_clearSelection);
    }
}

// Qt drops the connection with either end.
BoundSelectionArea::~BoundSelectionArea() = default;

void BoundSelectionArea::setController(SelectionHostController *controller) {
    if (controller == _controller) {
        return;
    }
    // Must come before the new connection overwrites the handle, or the old controller could still
    // clear this area. Disconnecting an unset handle does nothing.
    disconnect(_clearConnection);
    _controller = controller;
    if (_controller) {
        _clearConnection = connect(_controller, &SelectionHostController::clearSelectionRequested, this,
                                   &BoundSelectionArea::_clearSelection);
    }
}

void BoundSelectionArea::notifySelectionChanged(QWidget *region) {
    // Starts at the region itself and stops at the nearest enclosing area, so with nested areas
    // only the innermost is told. A region outside any area has no effect.
    for (QWidget *w = region; w; w = w->parentWidget()) {
        if (auto *area = qobject_cast<BoundSelectionArea *>(w)) {
            area->_onSelectionChanged();
            return;
        }
    }
}

void BoundSelectionArea::contextMenuEvent(QContextMenuEvent *event) {
    if (!isSignalConnected(QMetaMethod::fromSignal(&BoundSelectionArea::contextMenuRequested))) {
        QWidget::contextMenuEvent(event);
        return;
    }
    emit contextMenuRequested(event->globalPos());
    event->accept();
}

void BoundSelectionArea::_onSelectionChanged() {
    // The selection's text is that of every region holding a selection, in tree order.
    QStringList parts;
    bool any = false;
    _selectedRange.reset();
    // SelectableRegion is not a QObject type, so findChildren cannot look for it; every widget is
    // listed and cast instead.
    for (QWidget *widget : findChildren<QWidget *>()) {
        if (const auto *region = dynamic_cast<const SelectableRegion *>(widget)) {
            if (const std::optional<QString> text = region->selectedPlainText()) {
                // A selection spread over several regions has no single range.
                _selectedRange = any ? std::nullopt : region->selectedRange();
                parts << *text;
                any = true;
            }
        }
    }
    // A selection of blanks alone gives an empty string rather than none, yet the controller is
    // told that nothing is active.
    const std::optional<QString> selected =
        any ? std::optional<QString>(trimWhitespace(parts.join(u'\n'))) : std::nullopt;
    emit selectedTextChanged(selected);
    if (_controller) {
        _controller->setHasActiveSelection(selected && !selected->isEmpty());
    }
}

void BoundSelectionArea::_clearSelection() {
    for (QWidget *widget : findChildren<QWidget *>()) {
        if (auto *region = dynamic_cast<SelectableRegion *>(widget)) {
            region->clearSelection();
        }
    }
    // Reports once after the last region is cleared, whether or not the regions announce the
    // change themselves.
    _onSelectionChanged();
}

} // namespace pagora::epub
