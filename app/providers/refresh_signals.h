#pragma once

#include "core/notifier.h"
#include "core/provider.h"

#include <QObject>
#include <functional>

namespace pagora {

// A counter that a part bumps when it changed some data; watchers reload when it differs from the
// value they saw last. The values carry no meaning beyond that.
class RefreshCounterNotifier : public Notifier<int> {
public:
    RefreshCounterNotifier() : Notifier<int>(0) {}
    void notifyChanged() { setState(state() + 1); }
};

class BooksRefreshNotifier final : public RefreshCounterNotifier {};
class NotesRefreshNotifier final : public RefreshCounterNotifier {};
class AssistantHomeRefreshNotifier final : public RefreshCounterNotifier {};

inline const Provider<BooksRefreshNotifier> booksRefreshSignalProvider{
    [](ProviderContainer &) { return std::make_shared<BooksRefreshNotifier>(); }};
inline const Provider<NotesRefreshNotifier> notesRefreshSignalProvider{
    [](ProviderContainer &) { return std::make_shared<NotesRefreshNotifier>(); }};
inline const Provider<AssistantHomeRefreshNotifier> assistantHomeRefreshSignalProvider{
    [](ProviderContainer &) { return std::make_shared<AssistantHomeRefreshNotifier>(); }};

void notifyBooksChanged(ProviderContainer &container);
void notifyNotesChanged(ProviderContainer &container);
void notifyAssistantHomeRefresh(ProviderContainer &container);
// After a restore: books, then notes, then the assistant's home.
void notifyLibraryDataImported(ProviderContainer &container);

// What a screen uses to watch one counter: it remembers the last value seen (0 at creation) and,
// after the current event has been handled, runs the reload once when the value differs. Several
// bumps in between cause one reload.
class RefreshWatcher : public QObject {
    Q_OBJECT
public:
    RefreshWatcher(RefreshCounterNotifier &counter, std::function<void()> reload, QObject *parent = nullptr);

    int lastSeen() const { return _lastSeen; }

private:
    void schedule();
    void check();

    RefreshCounterNotifier &_counter;
    std::function<void()> _reload;
    int _lastSeen = 0;
    bool _scheduled = false;
};

} // namespace pagora
