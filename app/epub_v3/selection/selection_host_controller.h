#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <vector>

// Knows whether the reader has an active text selection and clears it from outside (after a selection
// action). Selection areas register a handler that clears their selection; one controller serves a
// screen. UI thread only.
namespace pagora::epub {

// A clear-selection callback; registered and unregistered by identity.
using ClearSelectionHandler = std::shared_ptr<const std::function<void()>>;

class SelectionHostController : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Adds the handler (once; again is a no-op). Handlers are called in registration order.
    void registerClearSelection(const ClearSelectionHandler &callback);
    void unregisterClearSelection(const ClearSelectionHandler &callback);

    bool hasActiveSelection() const { return _hasActiveSelection; }
    // Emits hasActiveSelectionChanged only when the value changes.
    void setHasActiveSelection(bool value);

    // With an active selection and at least one handler: calls every handler, drops the flag and
    // answers true. Otherwise answers false and changes nothing.
    bool clearSelectionIfActive();

signals:
    void hasActiveSelectionChanged(bool hasActiveSelection);

private:
    bool _hasActiveSelection = false;
    std::vector<ClearSelectionHandler> _clearSelectionCallbacks;
};

} // namespace pagora::epub
