/*
 * Spreads word of changed data through counters: a part bumps one, and each watcher compares it
 * with the value it saw last. The comparison is put off to the event loop, so a burst of changes
 * costs a screen one reload. The counter must outlive its watchers, which hold it by reference.
 */
#include "providers/refresh_signals.h"

#include <QTimer>

namespace pagora {

void notifyBooksChanged(ProviderContainer &container) {
    container.read(booksRefreshSignalProvider).notifyChanged();
}

void notifyNotesChanged(ProviderContainer &container) {
    container.read(notesRefreshSignalProvider).notifyChanged();
}

void notifyAssistantHomeRefresh(ProviderContainer &container) {
    container.read(assistantHomeRefreshSignalProvider).notifyChanged();
}

void notifyLibraryDataImported(ProviderContainer &container) {
    notifyBooksChanged(container);
    notifyNotesChanged(container);
    notifyAssistantHomeRefresh(container);
}

RefreshWatcher::RefreshWatcher(RefreshCounterNotifier &counter, std::function<void()> reload, QObject *parent)
    : QObject(parent), _counter(counter), _reload(std::move(reload)) {
    connect(&_counter, &NotifierSignals::changed, this, &RefreshWatcher::schedule);
    // A counter bumped before the screen existed still differs from 0: the first check reloads.
    schedule();
}

void RefreshWatcher::schedule() {
    if (_scheduled) {
        return;
    }
    _scheduled = true;
    QTimer::singleShot(0, this, &RefreshWatcher::check);
}

void RefreshWatcher::check() {
    // Cleared before the reload, so a bump made during it can schedule another check.
    _scheduled = false;
    const int value = _counter.state();
    if (value == _lastSeen) {
        return;
    }
    // From 3 to 5 is one reload; the value counts as seen even without a reload function.
    _lastSeen = value;
    if (_reload) {
        _reload();
    }
}

} // namespace pagora
