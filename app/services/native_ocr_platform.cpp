/*
 * Turns the loosely typed replies of the host's OCR channel into typed values, and recognised
 * blocks and lines back into JSON. Both calls await the channel, look for an error, check that the
 * reply is a map and hand it to a fromJson, which reads its keys through the helpers below. A page
 * result builds its blocks, and these their lines, through one template, so a wrong kind deep
 * inside ends the whole read. The calls part on errors: asking for availability turns one into an
 * answer, recognition throws it.
 */
#include "services/native_ocr_platform.h"

namespace pagora {
namespace {

bool isAbsent(const QVariant &value) {
    return !value.isValid() || value.isNull();
}

// Goes by the stored type alone. A bool or a text such as "0.9" is refused, although QVariant
// could convert either to a double.
bool isNumber(const QVariant &value) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

// A QStringList counts too, since toList turns it into a list of variants, one for each string.
bool isList(const QVariant &value) {
    return value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList;
}

// Never returns, so callers go straight on to convert the value after their check. The key goes
// into the message, as in: "confidence" is not a number.
[[noreturn]] void wrongKind(const QString &key, const char *kind) {
    throw JsonTypeError(
        QStringLiteral("Invalid native OCR reply: \"%1\" is not %2").arg(key, QLatin1String(kind)));
}

// A missing key and an explicit null both give nullopt; an empty text is a value and is kept as
// one.
std::optional<QString> optionalText(const QVariantMap &map, const QString &key) {
    const QVariant value = map.value(key);
    if (isAbsent(value)) {
        return std::nullopt;
    }
    if (value.typeId() != QMetaType::QString) {
        wrongKind(key, "a text");
    }
    return value.toString();
}

// Any value in its text form ("3", "true"); empty when absent.
QString textForm(const QVariant &value) {
    return isAbsent(value) ? QString() : value.toString();
}

// An absent number reads as 0, so a caller cannot tell it from a 0 that was sent. The range is not
// checked here.
double number(const QVariantMap &map, const QString &key) {
    const QVariant value = map.value(key);
    if (isAbsent(value)) {
        return 0;
    }
    if (!isNumber(value)) {
        wrongKind(key, "a number");
    }
    return value.toDouble();
}

QVariantList list(const QVariantMap &map, const QString &key) {
    const QVariant value = map.value(key);
    if (isAbsent(value)) {
        return {};
    }
    if (!isList(value)) {
        wrongKind(key, "a list");
    }
    return value.toList();
}

// The map entries of a list; other entries are skipped.
template <class T> std::vector<T> mapEntries(const QVariantMap &map, const QString &key) {
    std::vector<T> items;
    for (const QVariant &entry : list(map, key)) {
        // An entry that is not a map is passed over, so the result can be shorter than the list
        // and positions may shift. A map entry with a value of the wrong kind still throws from
        // T::fromJson.
        if (entry.typeId() == QMetaType::QVariantMap) {
            items.push_back(T::fromJson(entry.toMap()));
        }
    }
    return items;
}

// Takes the map that encloses the box, not the box itself. Without a box, toMap gives an empty map
// and the four numbers read as 0, so the result is an empty rectangle at the origin.
QRectF readBox(const QVariantMap &map) {
    const QString key = QStringLiteral("boundingBox");
    const QVariant value = map.value(key);
    if (!isAbsent(value) && value.typeId() != QMetaType::QVariantMap) {
        wrongKind(key, "a map");
    }
    const QVariantMap box = value.toMap();
    return {number(box, QStringLiteral("x")), number(box, QStringLiteral("y")),
            number(box, QStringLiteral("width")), number(box, QStringLiteral("height"))};
}

// Writes the four keys that readBox reads; the two must change together.
Json boxJson(const QRectF &box) {
    return Json{{"x", box.x()}, {"y", box.y()}, {"width", box.width()}, {"height", box.height()}};
}

} // namespace

NativeOcrAvailability NativeOcrAvailability::unsupported() {
    NativeOcrAvailability availability;
    availability.unavailableReason = QStringLiteral("unsupported_platform");
    return availability;
}

NativeOcrAvailability NativeOcrAvailability::fromJson(const QVariantMap &map) {
    NativeOcrAvailability availability;
    const QVariant available = map.value(QStringLiteral("available"));
    // Only a real true counts. A 1 or the text "true" means unavailable and does not throw, unlike
    // a wrong kind under the other keys.
    availability.available = available.typeId() == QMetaType::Bool && available.toBool();
    availability.engine = optionalText(map, QStringLiteral("engine"));
    availability.engineVersion = optionalText(map, QStringLiteral("engineVersion"));
    for (const QVariant &language : list(map, QStringLiteral("supportedLanguages"))) {
        // Entries are turned into text whatever their kind: a 3 becomes "3", and a null entry
        // stays in the list as an empty string.
        availability.supportedLanguages.append(textForm(language));
    }
    availability.unavailableReason = optionalText(map, QStringLiteral("unavailableReason"));
    return availability;
}

NativeOcrTextLine NativeOcrTextLine::fromJson(const QVariantMap &map) {
    // The values follow the order in which the struct declares its members, so reordering those
    // means reordering these.
    return {textForm(map.value(QStringLiteral("text"))), number(map, QStringLiteral("confidence")),
            readBox(map)};
}

Json NativeOcrTextLine::toJson() const {
    return Json{{"text", json::str(text)}, {"confidence", confidence}, {"boundingBox", boxJson(boundingBox)}};
}

NativeOcrTextBlock NativeOcrTextBlock::fromJson(const QVariantMap &map) {
    return {textForm(map.value(QStringLiteral("text"))), number(map, QStringLiteral("confidence")),
            readBox(map), mapEntries<NativeOcrTextLine>(map, QStringLiteral("lines"))};
}

Json NativeOcrTextBlock::toJson() const {
    // The three keys shared with a line come from the line's own toJson, which keeps both forms
    // alike.
    Json json = NativeOcrTextLine{text, confidence, boundingBox}.toJson();
    // Started as an array, so that a block without lines writes [] rather than null.
    Json array = Json::array();
    for (const NativeOcrTextLine &line : lines) {
        array.push_back(line.toJson());
    }
    json["lines"] = std::move(array);
    return json;
}

NativeOcrPageResult NativeOcrPageResult::fromJson(const QVariantMap &map) {
    NativeOcrPageResult result;
    result.text = textForm(map.value(QStringLiteral("text")));
    result.blocks = mapEntries<NativeOcrTextBlock>(map, QStringLiteral("blocks"));
    result.averageConfidence = number(map, QStringLiteral("averageConfidence"));
    const QVariant count = map.value(QStringLiteral("lowConfidenceLineCount"));
    if (!isAbsent(count)) {
        if (!isNumber(count)) {
            wrongKind(QStringLiteral("lowConfidenceLineCount"), "a number");
        }
        // A count sent as a floating-point value goes through json::truncatedNumber to become
        // whole. An integer is taken directly, because a detour through double is exact only up to
        // 2^53.
        result.lowConfidenceLineCount =
            count.typeId() == QMetaType::Double || count.typeId() == QMetaType::Float
                ? json::truncatedNumber(Json(count.toDouble()), "lowConfidenceLineCount")
                : count.toLongLong();
    }
    return result;
}

QCoro::Task<NativeOcrAvailability> NativeOcrPlatform::getAvailability() {
    const ChannelResult reply =
        co_await _channels.invoke(QString::fromLatin1(kChannel), QStringLiteral("getAvailability"));
    if (const auto *error = std::get_if<ChannelError>(&reply)) {
        // Tested before the general error branch, which would set fromErrorReply and so mark a
        // host without the channel as worth asking again.
        if (error->code == QLatin1String(MethodChannelRegistry::kUnimplemented)) {
            co_return NativeOcrAvailability::unsupported();
        }
        NativeOcrAvailability availability;
        availability.unavailableReason = error->code;
        availability.fromErrorReply = true;
        co_return availability;
    }
    // The error case has returned above, so the variant holds a QVariant here. The reference
    // points into `reply`, which lives in the coroutine's frame.
    const QVariant &value = std::get<QVariant>(reply);
    if (value.typeId() != QMetaType::QVariantMap) {
        co_return NativeOcrAvailability::unsupported();
    }
    co_return NativeOcrAvailability::fromJson(value.toMap());
}

// The parameters are taken by value because the coroutine can outlive the caller's arguments while
// it waits for the host.
QCoro::Task<NativeOcrPageResult> NativeOcrPlatform::recognizeImage(QString absolutePath,
                                                                   QStringList languageHints) {
    QVariantList hints;
    for (const QString &hint : languageHints) {
        hints.append(hint);
    }
    const QVariantMap arguments{{QStringLiteral("absolutePath"), absolutePath},
                                {QStringLiteral("languageHints"), hints}};
    const ChannelResult reply =
        co_await _channels.invoke(QString::fromLatin1(kChannel), QStringLiteral("recognizeImage"), arguments);
    if (const auto *error = std::get_if<ChannelError>(&reply)) {
        throw PlatformException(*error);
    }
    const QVariant &value = std::get<QVariant>(reply);
    if (value.typeId() != QMetaType::QVariantMap) {
        throw PlatformException(QStringLiteral("invalid_result"),
                                QStringLiteral("Native OCR returned an invalid result"));
    }
    // A map with a value of the wrong kind leaves here as JsonTypeError, not as PlatformException.
    co_return NativeOcrPageResult::fromJson(value.toMap());
}

} // namespace pagora
