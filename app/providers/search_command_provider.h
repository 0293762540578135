#pragma once

#include "core/notifier.h"
#include "core/provider.h"

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>

namespace pagora {

// A request from elsewhere in the app to show the results of a search in a screen, as if the user had
// typed the query into its search field. Commands are told apart by their sequence alone: the same
// query issued twice is two commands.
struct SearchCommand {
    QString query;
    int64_t sequence = 0;

    bool operator==(const SearchCommand &) const = default;
};

// One channel of search commands; it keeps only the last command issued.
class SearchCommandNotifier : public Notifier<SearchCommand> {
public:
    SearchCommandNotifier() : Notifier<SearchCommand>(SearchCommand{}) {}

    // Replaces the command with `query` (as given, not trimmed) and the next sequence number.
    void issue(const QString &query) { setState(SearchCommand{query, state().sequence + 1}); }
};

// The shelf's channel and the notes screen's channel; each has its own sequence.
inline const Provider<SearchCommandNotifier> librarySearchCommandProvider{
    [](ProviderContainer &) { return std::make_shared<SearchCommandNotifier>(); }};
inline const Provider<SearchCommandNotifier> notesSearchCommandProvider{
    [](ProviderContainer &) { return std::make_shared<SearchCommandNotifier>(); }};

// How a screen takes commands from its channel: it remembers the sequence of the last command taken
// (0 at creation) and, after the current event has been handled, applies the channel's command once
// when its sequence differs. Several commands issued in between are applied once, with the last
// query; a command issued before the screen existed is applied after its creation.
class SearchCommandWatcher : public QObject {
    Q_OBJECT
public:
    SearchCommandWatcher(SearchCommandNotifier &channel, std::function<void(const QString &query)> apply,
                         QObject *parent = nullptr);

    int64_t lastSequence() const { return _lastSequence; }

private:
    void schedule();
    void check();

    SearchCommandNotifier &_channel;
    std::function<void(const QString &)> _apply;
    int64_t _lastSequence = 0;
    bool _scheduled = false;
};

} // namespace pagora
