#pragma once

#include "core/json.h"
#include "core/preferences.h"
#include "models/assistant_event.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace pagora {

class AssistantRepository;

// The newest app events, kept as a JSON array (oldest first) under a preferences key.
class AssistantEventStore {
public:
    static constexpr const char *kPreferencesKey = "assistant_recent_events_v1";
    static constexpr int kMaxEvents = 50;

    explicit AssistantEventStore(Preferences &preferences) : _preferences(preferences) {}

    // Adds the event and keeps the newest 50. Failures of the preferences store propagate.
    void append(const AssistantEvent &event);
    // The newest `limit` events, oldest first. Damaged stored content reads as no events.
    std::vector<AssistantEvent> loadRecentEvents(int limit) const;

private:
    Preferences &_preferences;
};

// The one entry point for app events: stores each event locally and hands it to the backend
// repository without waiting for the post.
class AssistantEventLogger {
public:
    using RepositoryFactory = std::function<std::shared_ptr<AssistantRepository>()>;

    // The repository is made by the factory when the first event is logged and kept from then on.
    AssistantEventLogger(Preferences &preferences, RepositoryFactory makeRepository);

    // Ids below 1 are passed on as none. Returns once the event is stored.
    void log(const QString &eventType, const Json &metadata = Json::object(),
             std::optional<int64_t> bookId = std::nullopt, std::optional<int64_t> noteId = std::nullopt);

    AssistantEventStore &store() { return _store; }

private:
    AssistantEventStore _store;
    RepositoryFactory _makeRepository;
    std::shared_ptr<AssistantRepository> _repository;
};

} // namespace pagora
