/*
 * Keeps a short local history of app events in preferences and passes each new event on to the
 * backend repository. Logging cleans the ids, stamps the time, stores the event and only then
 * starts the post, so a failed store write means no post. The history is one JSON array, read and
 * rewritten whole on each append.
 */
#include "assistant/memory/assistant_event_logger.h"

#include "assistant/sources/assistant_repository.h"
#include "core/task.h"
#include "repositories/access_token_source.h"

namespace pagora {
namespace {

// Holds the repository, so that a post in flight outlives the logger.
QCoro::Task<> postEvent(std::shared_ptr<AssistantRepository> repository, AssistantEvent event) {
    co_await repository->logEvent(std::move(event));
}

} // namespace

void AssistantEventStore::append(const AssistantEvent &event) {
    std::vector<AssistantEvent> events = loadRecentEvents(kMaxEvents);
    events.push_back(event);
    if (events.size() > size_t(kMaxEvents)) {
        // The list is oldest first, so the cut is at the front: 51 events lose the first one.
        events.erase(events.begin(), events.end() - kMaxEvents);
    }
    Json array = Json::array();
    for (const AssistantEvent &e : events) {
        array.push_back(e.toJson());
    }
    _preferences.setString(QLatin1String(kPreferencesKey), json::dumpString(array));
}

std::vector<AssistantEvent> AssistantEventStore::loadRecentEvents(int limit) const {
    const std::optional<QString> text = _preferences.getString(QLatin1String(kPreferencesKey));
    if (!text || text->isEmpty()) {
        return {};
    }
    std::vector<AssistantEvent> events;
    try {
        const Json value = json::parse(*text);
        if (!value.is_array()) {
            return {};
        }
        for (const Json &item : value) {
            if (item.is_object()) {
                events.push_back(AssistantEvent::fromJson(item));
            }
        }
    } catch (const std::exception &) {
        // One element that throws while being read discards the whole list, not just itself.
        return {};
    }
    // A negative limit would turn into a huge size_t below, so it counts as zero.
    if (limit < 0) {
        limit = 0;
    }
    if (events.size() > size_t(limit)) {
        events.erase(events.begin(), events.end() - limit);
    }
    return events;
}

AssistantEventLogger::AssistantEventLogger(Preferences &preferences, RepositoryFactory makeRepository)
    : _store(preferences), _makeRepository(std::move(makeRepository)) {}

void AssistantEventLogger::log(const QString &eventType, const Json &metadata, std::optional<int64_t> bookId,
                               std::optional<int64_t> noteId) {
    AssistantEvent event;
    event.eventType = eventType;
    event.bookId = bookId && *bookId >= 1 ? bookId : std::nullopt;
    event.noteId = noteId && *noteId >= 1 ? noteId : std::nullopt;
    event.metadata = metadata;
    event.createdAt = DateTime::now();
    _store.append(event);

    if (!_repository) {
        _repository = _makeRepository();
    }
    // The move empties the local event, so this must stay after the append.
    detach(postEvent(_repository, std::move(event)));
}

} // namespace pagora
