#pragma once

#include "core/date_time.h"
#include "core/json.h"
#include "models/record_id.h"

#include <QString>
#include <cstdint>

namespace pagora {

// A label that books and notes carry. `name` is unique among tags (case matters) and must be set
// (not null) before the first save.
struct Tag {
    int64_t id = autoAssignId;
    QString name;
    QString category = QStringLiteral("未分组");
    // ARGB in the low 32 bits.
    int64_t colorCode = 0xFF9E9E9E;
    DateTime createdAt = DateTime::now();

    // The JSON form: "id", "name", "category", "colorCode" (unsigned ARGB), "createdAt".
    Json toJson() const;
    // Reads every key of the form; each is required (JsonTypeError, or AppException for a bad date).
    static Tag fromJson(const Json &object);

    bool operator==(const Tag &) const = default;
};

} // namespace pagora
