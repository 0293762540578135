/*
 * Converts an app event to and from its JSON form. Both directions use the same keys, and the time
 * passes through the date helpers shared with chat messages.
 */
#include "models/assistant_event.h"

#include "models/assistant_message.h"

namespace pagora {

Json AssistantEvent::toJson() const {
    Json object = Json::object();
    object["event_type"] = json::str(eventType);
    object["book_id"] = json::optionalInt(bookId);
    object["note_id"] = json::optionalInt(noteId);
    object["metadata"] = metadata;
    object["created_at"] = json::optionalText(_apiDateTime(createdAt));
    return object;
}

AssistantEvent AssistantEvent::fromJson(const Json &object) {
    json::expectObject(object, "AssistantEvent");
    AssistantEvent event;
    event.eventType = json::readString(object, "event_type");
    event.bookId = json::readTruncatedInt(object, "book_id");
    event.noteId = json::readTruncatedInt(object, "note_id");
    event.metadata = json::readObject(object, "metadata");
    const auto created = object.find("created_at");
    // A missing, non-text or unparsable time becomes the moment of reading, so reading such an
    // object twice can give two unequal events.
    event.createdAt =
        (created != object.end() ? _parseDateTime(*created) : std::nullopt).value_or(DateTime::now());
    return event;
}

} // namespace pagora
