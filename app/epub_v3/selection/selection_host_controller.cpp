/*
 * Tracks one selection flag and turns an outside clear request into a signal, sent only when
 * something is connected to receive it.
 */
#include "epub_v3/selection/selection_host_controller.h"

#include <QMetaMethod>

namespace pagora::epub {

void SelectionHostController::setHasActiveSelection(bool value) {
    if (value == _hasActiveSelection) {
        return;
    }
    _hasActiveSelection = value;
    emit hasActiveSelectionChanged(value);
}

bool SelectionHostController::clearSelectionIfActive() {
    static const QMetaMethod clearSignal =
        QMetaMethod::fromSignal(&SelectionHostController::clearSelectionRequested);
    if (!_hasActiveSelection || !isSignalConnected(clearSignal)) {
        return false;
    }
    emit clearSelectionRequested();
    // Does nothing if a connected area already reported false while handling the signal.
    setHasActiveSelection(false);
    return true;
}

} // namespace pagora::epub
