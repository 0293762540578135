#pragma once

#include "core/date_time.h"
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

    bool operator==(const Tag &) const = default;
};

} // namespace pagora
