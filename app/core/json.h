#pragma once

#include "core/app_exception.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>

namespace pagora {

// Keeps key order and tells integers from reals, as the stored and sent JSON forms need.
using Json = nlohmann::ordered_json;

// A JSON value that does not have the kind its reader expects.
class JsonTypeError : public AppException {
public:
    using AppException::AppException;
};

namespace json {

inline Json str(const QString &text) {
    return Json(text.toStdString());
}
inline QString toQString(const Json &value) {
    return QString::fromStdString(value.get<std::string>());
}

// Parses JSON text; throws AppException with the parser's message when the text is not JSON.
Json parse(const QByteArray &text);
inline Json parse(const QString &text) {
    return parse(text.toUtf8());
}

// Compact JSON text (no spaces), UTF-8.
QByteArray dump(const Json &value);
inline QString dumpString(const Json &value) {
    return QString::fromUtf8(dump(value));
}

// Strict readers of one key of an object. An absent key or null gives the default (or nullopt);
// a value of another kind throws JsonTypeError naming the key.
QString readString(const Json &object, const char *key, const QString &fallback = {});
std::optional<QString> readOptionalString(const Json &object, const char *key);
int64_t readInt(const Json &object, const char *key, int64_t fallback = 0);
std::optional<int64_t> readOptionalInt(const Json &object, const char *key);
double readDouble(const Json &object, const char *key, double fallback = 0);
std::optional<double> readOptionalDouble(const Json &object, const char *key);
bool readBool(const Json &object, const char *key, bool fallback = false);
QStringList readStringList(const Json &object, const char *key);
// The object or array under the key; an empty one when absent or null.
Json readObject(const Json &object, const char *key);
Json readArray(const Json &object, const char *key);

// The value itself must be an object (throws JsonTypeError otherwise).
const Json &expectObject(const Json &value, const char *what);

// Writers: an absent value as null; a list of texts as an array of strings.
Json optionalText(const std::optional<QString> &value);
Json optionalInt(const std::optional<int64_t> &value);
Json optionalDouble(const std::optional<double> &value);
Json texts(const QStringList &list);

// A number turned into an integer, a real truncated toward zero and kept within the 64-bit range;
// anything else throws JsonTypeError naming `what`.
int64_t truncatedNumber(const Json &value, const char *what);
// The number under the key turned into an integer, as above; nothing when absent or null.
std::optional<int64_t> readTruncatedInt(const Json &object, const char *key);
// The text form of any JSON value: a string as it is, other values as they print ("3", "true").
QString textForm(const Json &value);
// An array (absent: empty) whose items are each turned into their text form.
QStringList readTextFormList(const Json &object, const char *key);

} // namespace json
} // namespace pagora
