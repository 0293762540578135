#pragma once

#include "epub_v3/selection/layout_range_map.h"
#include "epub_v3/selection/selection_host_controller.h"

#include <QPointer>
#include <QWidget>
#include <optional>

// The selectable region of the reader. Widgets inside it that hold selectable text implement
// SelectableRegion and report each change of their selection; the area reports the selected text of
// all of them (joined by line breaks, trimmed) through selectedTextChanged and to its SelectionHostController, and
// clears them when the controller asks: it is connected to its controller's clearSelectionRequested
// for as long as it lives.
namespace pagora::epub {

class SelectableRegion {
public:
    virtual ~SelectableRegion() = default;
    // The selected text, or none when this region holds no selection.
    virtual std::optional<QString> selectedPlainText() const = 0;
    // Where the selected text lies in its chapter (its first to its last non-blank character), when the
    // region knows it.
    virtual std::optional<SelectionRange> selectedRange() const { return std::nullopt; }
    virtual void clearSelection() = 0;
};

class BoundSelectionArea : public QWidget {
    Q_OBJECT
public:
    // Takes ownership of `child`, which fills the area.
    BoundSelectionArea(QWidget *child, SelectionHostController *controller, QWidget *parent = nullptr);
    ~BoundSelectionArea() override;

    QWidget *child() const { return _child; }
    SelectionHostController *controller() const { return _controller; }
    // Moves the area's connection to another controller; the same controller changes nothing.
    void setController(SelectionHostController *controller);

    // The chapter range of the selection when one region holds it and knows where it lies; none
    // otherwise. Up to date when selectedTextChanged is emitted.
    const std::optional<SelectionRange> &selectedRange() const { return _selectedRange; }

    // A region calls this with itself after its selection changed.
    static void notifySelectionChanged(QWidget *region);

signals:
    // The selected text, trimmed; none when nothing is selected.
    void selectedTextChanged(const std::optional<QString> &selectedText);
    // A context menu was asked for at a global position. Unanswered (nothing connected), the request
    // goes on to the area's parent.
    void contextMenuRequested(const QPoint &globalPos);

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void _onSelectionChanged();
    void _clearSelection();

    QWidget *_child;
    QPointer<SelectionHostController> _controller;
    QMetaObject::Connection _clearConnection;
    std::optional<SelectionRange> _selectedRange;
};

} // namespace pagora::epub
