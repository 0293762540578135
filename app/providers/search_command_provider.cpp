/*
 * Delivers search commands to a screen from the event loop, comparing sequence numbers so that the
 * same query can be sent again.
 */
#include "providers/search_command_provider.h"

#include <QTimer>

namespace pagora {

SearchCommandWatcher::SearchCommandWatcher(SearchCommandNotifier &channel,
                                           std::function<void(const QString &)> apply, QObject *parent)
    : QObject(parent), _channel(channel), _apply(std::move(apply)) {
    connect(&_channel, &NotifierSignals::changed, this, &SearchCommandWatcher::schedule);
    schedule();
}

void SearchCommandWatcher::schedule() {
    if (_scheduled) {
        return;
    }
    _scheduled = true;
    // Parented to the watcher: a screen destroyed in the meantime drops the command.
    QTimer::singleShot(0, this, &SearchCommandWatcher::check);
}

void SearchCommandWatcher::check() {
    _scheduled = false;
    // A copy, so a command issued inside apply cannot change the query being applied. If 4 and 5
    // arrive before this check, only 5 is applied.
    const SearchCommand command = _channel.state();
    if (command.sequence == _lastSequence) {
        return;
    }
    _lastSequence = command.sequence;
    _apply(command.query);
}

} // namespace pagora
