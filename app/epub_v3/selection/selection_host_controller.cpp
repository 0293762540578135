#include "epub_v3/selection/selection_host_controller.h"

#include <algorithm>

namespace pagora::epub {

void SelectionHostController::registerClearSelection(const ClearSelectionHandler &callback) {
    if (!callback || std::find(_clearSelectionCallbacks.begin(), _clearSelectionCallbacks.end(), callback) !=
                         _clearSelectionCallbacks.end()) {
        return;
    }
    _clearSelectionCallbacks.push_back(callback);
}

void SelectionHostController::unregisterClearSelection(const ClearSelectionHandler &callback) {
    std::erase(_clearSelectionCallbacks, callback);
}

void SelectionHostController::setHasActiveSelection(bool value) {
    if (value == _hasActiveSelection) {
        return;
    }
    _hasActiveSelection = value;
    emit hasActiveSelectionChanged(value);
}

bool SelectionHostController::clearSelectionIfActive() {
    if (!_hasActiveSelection || _clearSelectionCallbacks.empty()) {
        return false;
    }
    // A handler may unregister its area while we go through them.
    const std::vector<ClearSelectionHandler> callbacks = _clearSelectionCallbacks;
    for (const ClearSelectionHandler &callback : callbacks) {
        (*callback)();
    }
    setHasActiveSelection(false);
    return true;
}

} // namespace pagora::epub
