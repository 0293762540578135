/*
 * Writes a watched folder to its JSON form and reads it back; both methods must keep to the same
 * keys.
 */
#include "models/scan_watch_folder.h"

#include "models/record_json.h"

namespace pagora {

Json ScanWatchFolder::toJson() const {
    using namespace record_json;
    Json o = Json::object();
    o["displayName"] = json::str(displayName);
    o["platformUri"] = json::str(platformUri);
    o["isEnabled"] = isEnabled;
    o["lastScannedAt"] = optionalDate(lastScannedAt);
    o["createdAt"] = date(createdAt);
    return o;
}

ScanWatchFolder ScanWatchFolder::fromJson(const Json &o, const DateTime &now) {
    using namespace record_json;
    ScanWatchFolder folder;
    folder.displayName = requireString(o, "displayName");
    folder.platformUri = requireString(o, "platformUri");
    folder.isEnabled = json::readBool(o, "isEnabled", true);
    // Has no fallback to `now`, unlike the creation time: a folder without a scan time must not
    // look as if it had just been scanned.
    folder.lastScannedAt = readOptionalDate(o, "lastScannedAt");
    folder.createdAt = readOptionalDate(o, "createdAt").value_or(now);
    return folder;
}

} // namespace pagora
