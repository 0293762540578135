/*
 * Gives records strict and lenient access to JSON fields. The require functions fetch a value
 * through required, which refuses a missing or null key, and then check its kind, reporting a
 * mismatch through wrongKind. The read functions accept such a key and give a fallback or no
 * value. A date text that cannot be parsed raises AppException in both groups, not JsonTypeError.
 */
#include "models/record_json.h"

namespace pagora::record_json {
namespace {

[[noreturn]] void wrongKind(const char *key, const char *expected, const Json *value) {
    throw JsonTypeError(QStringLiteral("type '%1' is not a subtype of type '%2' for key '%3'")
                            .arg(QLatin1String(value ? value->type_name() : "Null"), QLatin1String(expected),
                                 QLatin1String(key)));
}

// The result refers into object, so object must outlive its use.
const Json &required(const Json &object, const char *key, const char *expected) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        wrongKind(key, expected, nullptr);
    }
    return *it;
}

QString text(const Json &value) {
    QString result = json::toQString(value);
    // QString tells null from empty; a text that is present in the JSON comes back as empty, never
    // null.
    return result.isNull() ? QStringLiteral("") : result;
}

DateTime parseDate(const QString &value, const char *key) {
    const std::optional<DateTime> time = DateTime::tryParse(value);
    if (!time) {
        throw AppException(QStringLiteral("FormatException: Invalid date format for key '%1': %2")
                               .arg(QLatin1String(key), value));
    }
    // Matches date, which also converts to local time, so times are held in one zone whatever zone
    // the text named.
    return time->toLocal();
}

} // namespace

Json date(const DateTime &time) {
    return json::str(time.toLocal().toIso8601String());
}

Json optionalDate(const std::optional<DateTime> &time) {
    return time ? date(*time) : Json();
}

Json color(int64_t argb) {
    // Keeps the low 32 bits as an unsigned number, so a color held as a negative value is written
    // as a positive one: -1 becomes 4294967295.
    return uint32_t(argb & 0xFFFFFFFF);
}

Json tagIds(const std::vector<Tag> &tags) {
    Json ids = Json::array();
    for (const Tag &tag : tags) {
        ids.push_back(tag.id);
    }
    return ids;
}

QString requireString(const Json &object, const char *key) {
    const Json &value = required(object, key, "String");
    if (!value.is_string()) {
        wrongKind(key, "String", &value);
    }
    return text(value);
}

int64_t requireInt(const Json &object, const char *key) {
    const Json &value = required(object, key, "int");
    // A number written with a fraction is refused even when it is whole: 3 passes, 3.0 does not.
    // requireNumber takes both.
    if (!value.is_number_integer()) {
        wrongKind(key, "int", &value);
    }
    return value.get<int64_t>();
}

double requireNumber(const Json &object, const char *key) {
    const Json &value = required(object, key, "num");
    if (!value.is_number()) {
        wrongKind(key, "num", &value);
    }
    return value.get<double>();
}

QStringList requireStringList(const Json &object, const char *key) {
    const Json &value = required(object, key, "List<String>");
    if (!value.is_array()) {
        wrongKind(key, "List<String>", &value);
    }
    QStringList list;
    for (const Json &item : value) {
        if (!item.is_string()) {
            // One bad item rejects the whole list, and the error names the list's key.
            wrongKind(key, "String", &item);
        }
        list << text(item);
    }
    return list;
}

DateTime requireDate(const Json &object, const char *key) {
    return parseDate(requireString(object, key), key);
}

std::vector<Tag> requireTagIds(const Json &object, const char *key) {
    const Json &value = required(object, key, "List<int>");
    if (!value.is_array()) {
        wrongKind(key, "List<int>", &value);
    }
    std::vector<Tag> tags;
    for (const Json &item : value) {
        if (!item.is_number_integer()) {
            wrongKind(key, "int", &item);
        }
        // Only the id is known here; the tag's other fields keep their defaults.
        Tag tag;
        tag.id = item.get<int64_t>();
        tags.push_back(tag);
    }
    return tags;
}

QString readString(const Json &object, const char *key, const QString &fallback) {
    const std::optional<QString> value = json::readOptionalString(object, key);
    // The fallback is for a missing value only; an empty text that is present stays empty.
    return value ? (value->isNull() ? QStringLiteral("") : *value) : fallback;
}

std::optional<DateTime> readOptionalDate(const Json &object, const char *key) {
    const std::optional<QString> value = json::readOptionalString(object, key);
    return value ? std::optional(parseDate(*value, key)) : std::nullopt;
}

} // namespace pagora::record_json
