#pragma once

#include "epub_v3/selection/selection_host_controller.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QMenu;

// The selectable region of the reader. Widgets inside it that hold selectable text implement
// SelectableRegion and report each change of their selection; the area reports the selected text of
// all of them (joined by line breaks, trimmed) to its owner and to its SelectionHostController, and
// clears them when the controller asks: it is connected to its controller's clearSelectionRequested
// for as long as it lives.
namespace pagora::epub {

class SelectableRegion {
public:
    virtual ~SelectableRegion() = default;
    // The selected text, or none when this region holds no selection.
    virtual std::optional<QString> selectedPlainText() const = 0;
    virtual void clearSelection() = 0;
};

class BoundSelectionArea : public QWidget {
    Q_OBJECT
public:
    // Builds the menu shown for a context-menu request at a global position; null shows nothing. The
    // menu is deleted when it closes.
    using ContextMenuBuilder = std::function<QMenu *(BoundSelectionArea &area, const QPoint &globalPos)>;
    // The selected text, trimmed; none when nothing is selected.
    using SelectedTextChanged = std::function<void(const std::optional<QString> &selectedText)>;

    // Takes ownership of `child`, which fills the area.
    BoundSelectionArea(QWidget *child, SelectionHostController *controller,
                       ContextMenuBuilder contextMenuBuilder, SelectedTextChanged onSelectedTextChanged,
                       QWidget *parent = nullptr);
    ~BoundSelectionArea() override;

    QWidget *child() const { return _child; }
    SelectionHostController *controller() const { return _controller; }
    // Moves the area's connection to another controller; the same controller changes nothing.
    void setController(SelectionHostController *controller);

    // A region calls this with itself after its selection changed.
    static void notifySelectionChanged(QWidget *region);

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void _onSelectionChanged();
    void _clearSelection();

    QWidget *_child;
    QPointer<SelectionHostController> _controller;
    ContextMenuBuilder _contextMenuBuilder;
    SelectedTextChanged _onSelectedTextChanged;
    QMetaObject::Connection _clearConnection;
};

} // namespace pagora::epub
