/*
 * Turns JSON text into values and back, and picks typed values out of objects. The readers that
 * take a key go through find, which folds an absent key and a JSON null into one null pointer;
 * what is left for them is to give the default or to check the kind and convert. A wrong kind ends
 * in JsonTypeError and text that does not parse in JsonFormatError, so callers can tell the two
 * apart. The writers go the other way and put null where an optional is empty.
 */
#include "core/json.h"

#include "core/json_format_error.h"

#include <cmath>
#include <limits>

namespace pagora::json {
namespace {

// The returned pointer leads into `object` and is valid only while that object lives unchanged. A
// value that is not an object throws here instead of counting as empty.
const Json *find(const Json &object, const char *key) {
    if (!object.is_object()) {
        throw JsonTypeError(QStringLiteral("Expected a JSON object when reading '%1'").arg(key));
    }
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

// Never returns, so readers use the value right after their check. The three-argument arg() fills
// all places in one pass: a key that itself contains "%1" is not expanded again.
[[noreturn]] void wrongKind(const char *key, const char *expected, const Json &value) {
    throw JsonTypeError(
        QStringLiteral("type '%1' is not a subtype of type '%2' for key '%3'")
            .arg(QString::fromLatin1(value.type_name()), QLatin1String(expected), QLatin1String(key)));
}

} // namespace

Json parse(const QByteArray &text) {
    try {
        // The end comes from the size, so a zero byte inside the text does not cut it short.
        return Json::parse(text.constData(), text.constData() + text.size());
    } catch (const Json::exception &e) {
        throw JsonFormatError(QStringLiteral("FormatException: ") + QString::fromUtf8(e.what()));
    }
}

QByteArray dump(const Json &value) {
    // -1 gives a single line and false keeps non-ASCII characters as UTF-8. With replace, invalid
    // UTF-8 in a string becomes U+FFFD; the default handler would throw.
    const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    return QByteArray(text.data(), qsizetype(text.size()));
}

QString readString(const Json &object, const char *key, const QString &fallback) {
    // The fallback covers an absent key or null only; a wrong kind still throws.
    return readOptionalString(object, key).value_or(fallback);
}

std::optional<QString> readOptionalString(const Json &object, const char *key) {
    const Json *value = find(object, key);
    if (!value) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        wrongKind(key, "String", *value);
    }
    return toQString(*value);
}

int64_t readInt(const Json &object, const char *key, int64_t fallback) {
    return readOptionalInt(object, key).value_or(fallback);
}

std::optional<int64_t> readOptionalInt(const Json &object, const char *key) {
    const Json *value = find(object, key);
    if (!value) {
        return std::nullopt;
    }
    // True for signed and unsigned integers, but not for a real, even a whole one: 3 passes, 3.0
    // throws.
    if (!value->is_number_integer()) {
        wrongKind(key, "int", *value);
    }
    return value->get<int64_t>();
}

double readDouble(const Json &object, const char *key, double fallback) {
    return readOptionalDouble(object, key).value_or(fallback);
}

std::optional<double> readOptionalDouble(const Json &object, const char *key) {
    const Json *value = find(object, key);
    if (!value) {
        return std::nullopt;
    }
    // Integers are accepted as well: 3 reads as 3.0.
    if (!value->is_number()) {
        wrongKind(key, "num", *value);
    }
    return value->get<double>();
}

bool readBool(const Json &object, const char *key, bool fallback) {
    const Json *value = find(object, key);
    if (!value) {
        return fallback;
    }
    if (!value->is_boolean()) {
        wrongKind(key, "bool", *value);
    }
    return value->get<bool>();
}

QStringList readStringList(const Json &object, const char *key) {
    const Json *value = find(object, key);
    QStringList list;
    if (!value) {
        return list;
    }
    if (!value->is_array()) {
        wrongKind(key, "List", *value);
    }
    for (const Json &item : *value) {
        // One wrong item fails the whole list. That includes a null item, since find excuses a
        // null only as the value of the key.
        if (!item.is_string()) {
            wrongKind(key, "String", item);
        }
        list << toQString(item);
    }
    return list;
}

Json readObject(const Json &object, const char *key) {
    const Json *value = find(object, key);
    if (!value) {
        return Json::object();
    }
    if (!value->is_object()) {
        wrongKind(key, "Map", *value);
    }
    // A copy, so the caller may change it or keep it after `object` is gone.
    return *value;
}

Json readArray(const Json &object, const char *key) {
    const Json *value = find(object, key);
    if (!value) {
        return Json::array();
    }
    if (!value->is_array()) {
        wrongKind(key, "List", *value);
    }
    return *value;
}

// Hands back the reference it was given, so the result must not outlive `value`.
const Json &expectObject(const Json &value, const char *what) {
    if (!value.is_object()) {
        throw JsonTypeError(QStringLiteral("type '%1' is not a subtype of type 'Map' in %2")
                                .arg(QString::fromLatin1(value.type_name()), QLatin1String(what)));
    }
    return value;
}

Json optionalText(const std::optional<QString> &value) {
    return value ? str(*value) : Json(nullptr);
}

Json optionalInt(const std::optional<int64_t> &value) {
    return value ? Json(*value) : Json(nullptr);
}

Json optionalDouble(const std::optional<double> &value) {
    return value ? Json(*value) : Json(nullptr);
}

Json texts(const QStringList &list) {
    // Made an array explicitly: a default Json is null, so an empty list would otherwise be
    // written as null instead of [].
    Json array = Json::array();
    for (const QString &text : list) {
        array.push_back(str(text));
    }
    return array;
}

int64_t truncatedNumber(const Json &value, const char *what) {
    constexpr int64_t highest = std::numeric_limits<int64_t>::max();
    constexpr int64_t lowest = std::numeric_limits<int64_t>::min();
    // Must come before the next check, which is also true for unsigned values: one above the int64
    // maximum would wrap to a negative number there instead of stopping at `highest`.
    if (value.is_number_unsigned()) {
        return value.get<uint64_t>() > uint64_t(highest) ? highest : int64_t(value.get<uint64_t>());
    }
    if (value.is_number_integer()) {
        return value.get<int64_t>();
    }
    if (!value.is_number()) {
        throw JsonTypeError(QStringLiteral("type '%1' is not a subtype of type 'num' in '%2'")
                                .arg(QString::fromLatin1(value.type_name()), QLatin1String(what)));
    }
    // Drops the fraction toward zero: 2.9 gives 2 and -2.9 gives -2.
    const double whole = std::trunc(value.get<double>());
    if (std::isnan(whole)) {
        return 0;
    }
    // As a double this literal is 2^63, one more than `highest`, so >= is needed. Values that pass
    // both limits fit, and the cast below cannot overflow, which would be undefined behaviour.
    if (whole >= 9223372036854775807.0) {
        return highest;
    }
    if (whole <= -9223372036854775808.0) {
        return lowest;
    }
    return int64_t(whole);
}

std::optional<int64_t> readTruncatedInt(const Json &object, const char *key) {
    const Json *value = find(object, key);
    if (!value) {
        return std::nullopt;
    }
    return truncatedNumber(*value, key);
}

QString textForm(const Json &value) {
    // A string skips dump(), which would add quotes and escapes: the string "3" and the number 3
    // both give 3.
    return value.is_string() ? toQString(value) : QString::fromUtf8(dump(value));
}

QStringList readTextFormList(const Json &object, const char *key) {
    QStringList list;
    // A null item is kept as the text "null"; a value that is not an array throws.
    for (const Json &item : readArray(object, key)) {
        list << textForm(item);
    }
    return list;
}

} // namespace pagora::json
