/*
 * Writes a scan result to its JSON form and reads it back. The key names are spelled out in both
 * methods, so a key changed in one must change in the other.
 */
#include "models/scan_import_record.h"

#include "models/record_json.h"

namespace pagora {

Json ScanImportRecord::toJson() const {
    using namespace record_json;
    Json o = Json::object();
    o["sourceFingerprint"] = json::str(sourceFingerprint);
    o["sourceFileName"] = json::str(sourceFileName);
    o["sourceExt"] = json::str(sourceExt);
    o["bookId"] = json::optionalInt(bookId);
    o["importStatus"] = json::str(importStatus);
    o["failReason"] = json::optionalText(failReason);
    o["lastSeenAt"] = date(lastSeenAt);
    o["createdAt"] = date(createdAt);
    return o;
}

ScanImportRecord ScanImportRecord::fromJson(const Json &o, const DateTime &now) {
    using namespace record_json;
    ScanImportRecord record;
    record.sourceFingerprint = requireString(o, "sourceFingerprint");
    record.sourceFileName = requireString(o, "sourceFileName");
    record.sourceExt = requireString(o, "sourceExt");
    record.bookId = json::readOptionalInt(o, "bookId");
    // Any text is accepted as the status; only an absent or null one becomes "success".
    record.importStatus = readString(o, "importStatus", QStringLiteral("success"));
    record.failReason = json::readOptionalString(o, "failReason");
    // Both times fall back to the same `now`, so a form without them gives two equal times.
    record.lastSeenAt = readOptionalDate(o, "lastSeenAt").value_or(now);
    record.createdAt = readOptionalDate(o, "createdAt").value_or(now);
    return record;
}

} // namespace pagora
