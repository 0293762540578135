#pragma once

#include "core/date_time.h"
#include "models/record_id.h"

#include <QString>
#include <cstdint>
#include <optional>

namespace pagora {

// A folder that automatic scanning imports from. `displayName` and `platformUri` must be set (not
// null) before the first save.
struct ScanWatchFolder {
    int64_t id = autoAssignId;
    // The folder's last path component.
    QString displayName;
    // The folder's absolute path as the folder picker returned it.
    QString platformUri;
    bool isEnabled = true;
    std::optional<DateTime> lastScannedAt;
    DateTime createdAt = DateTime::now();

    bool operator==(const ScanWatchFolder &) const = default;
};

} // namespace pagora
