#pragma once

#include "core/date_time.h"
#include "core/json.h"
#include "models/record_id.h"

#include <QString>
#include <cstdint>
#include <optional>

namespace pagora {

// What happened to one file a scan found. `sourceFingerprint` (unique among records),
// `sourceFileName` and `sourceExt` must be set (not null) before the first save.
struct ScanImportRecord {
    int64_t id = autoAssignId;
    QString sourceFingerprint;
    // The file's name with its extension.
    QString sourceFileName;
    // Lower case, without the dot: "txt", "epub" or "pdf".
    QString sourceExt;
    // The book the file became or duplicates.
    std::optional<int64_t> bookId;
    // "success" or "failed".
    QString importStatus = QStringLiteral("success");
    std::optional<QString> failReason;
    DateTime lastSeenAt = DateTime::now();
    DateTime createdAt = DateTime::now();

    // The JSON form: every field but the id, in order.
    Json toJson() const;
    // Reads the form: the fingerprint, file name and extension are required; "bookId" is none,
    // "importStatus" "success", "failReason" none and the times `now` when absent. A new record.
    static ScanImportRecord fromJson(const Json &object, const DateTime &now = DateTime::now());

    bool operator==(const ScanImportRecord &) const = default;
};

} // namespace pagora
