#pragma once

#include "core/date_time.h"
#include "core/json.h"

#include <QString>
#include <cstdint>
#include <optional>

namespace pagora {

// One app event ("book.opened", "note.created", ...), recorded through AssistantEventLogger::log.
struct AssistantEvent {
    QString eventType;
    std::optional<int64_t> bookId;
    std::optional<int64_t> noteId;
    // Event details by name (a JSON object).
    Json metadata = Json::object();
    DateTime createdAt = DateTime::now();

    // The stored form: "created_at" in UTC with "Z", absent ids as null.
    Json toJson() const;
    // Throws JsonTypeError for a value of the wrong kind.
    static AssistantEvent fromJson(const Json &object);

    bool operator==(const AssistantEvent &) const = default;
};

} // namespace pagora
