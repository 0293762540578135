#pragma once

#include "core/date_time.h"
#include "core/json.h"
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

    // The JSON form: every field but the id, in order.
    Json toJson() const;
    // Reads the form: "displayName" and "platformUri" are required; "isEnabled" is true, "lastScannedAt"
    // none and "createdAt" `now` when absent. Always a new folder.
    static ScanWatchFolder fromJson(const Json &object, const DateTime &now = DateTime::now());

    bool operator==(const ScanWatchFolder &) const = default;
};

} // namespace pagora
