#pragma once

#include "core/date_time.h"
#include "core/json.h"
#include "models/tag.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

// Shared pieces of the library records' JSON forms (the forms the full backup writes).
namespace pagora::record_json {

// The date form: local time, ISO 8601 with milliseconds (and microseconds when not zero), no zone.
Json date(const DateTime &time);
Json optionalDate(const std::optional<DateTime> &time);
// Colours as one unsigned 32-bit ARGB value.
Json color(int64_t argb);
// "tagIds": the ids of the linked tags.
Json tagIds(const std::vector<Tag> &tags);

// Readers of a key that must be present, not null and of the kind named; anything else throws
// JsonTypeError ("type 'int' is not a subtype of type 'String' for key 'title'").
QString requireString(const Json &object, const char *key);
int64_t requireInt(const Json &object, const char *key);
// Any number.
double requireNumber(const Json &object, const char *key);
QStringList requireStringList(const Json &object, const char *key);
// A date in any ISO 8601 form, given back in local time; one that does not parse throws
// AppException ("FormatException: Invalid date format for key ...").
DateTime requireDate(const Json &object, const char *key);
// The linked tags as the form gives them: by id only.
std::vector<Tag> requireTagIds(const Json &object, const char *key);

// Readers of a key that may be absent or null.
// A text; never a null QString (a null text would count as unset when the record is saved).
QString readString(const Json &object, const char *key, const QString &fallback);
std::optional<DateTime> readOptionalDate(const Json &object, const char *key);

} // namespace pagora::record_json
