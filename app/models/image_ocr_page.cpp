/*
 * Maps one page's recognition record to its JSON object and back under the same camel-case keys.
 * Reading starts from a default-constructed page and overwrites it field by field, so a partial
 * object still gives a complete record.
 */
#include "models/image_ocr_page.h"

namespace pagora {

Json ImageOcrPage::toJson() const {
    Json object = Json::object();
    object["id"] = id;
    object["bookId"] = bookId;
    object["pageIndex"] = pageIndex;
    object["contentKey"] = json::str(contentKey);
    object["imageRelativePath"] = json::str(imageRelativePath);
    object["imageFingerprint"] = json::str(imageFingerprint);
    object["status"] = json::str(status);
    object["engine"] = json::str(engine);
    object["engineVersion"] = json::str(engineVersion);
    // This field and blocksJson already hold JSON text and are written as strings, so a reader has
    // to parse them a second time: "[]" is stored as a two-character string, not as an array.
    object["languageHintsJson"] = json::str(languageHintsJson);
    object["text"] = json::str(text);
    object["blocksJson"] = json::str(blocksJson);
    object["averageConfidence"] = averageConfidence;
    object["lowConfidenceLineCount"] = lowConfidenceLineCount;
    object["errorCode"] = json::optionalText(errorCode);
    object["errorMessage"] = json::optionalText(errorMessage);
    object["createdAt"] = json::str(createdAt.toIso8601String());
    object["updatedAt"] = json::str(updatedAt.toIso8601String());
    return object;
}

ImageOcrPage ImageOcrPage::fromJson(const Json &object, const DateTime &now) {
    // Only an absent or null time falls back to now. Text that is present goes through
    // DateTime::parse rather than tryParse, so a malformed time is not silently replaced.
    auto time = [&](const char *key) {
        const auto text = json::readOptionalString(object, key);
        return text ? DateTime::parse(*text) : now;
    };
    ImageOcrPage p;
    // The field's current value is passed as the fallback, which keeps the defaults in the struct
    // alone: without an id the page keeps -1 and counts as unsaved.
    p.id = json::readInt(object, "id", p.id);
    p.bookId = json::readInt(object, "bookId", p.bookId);
    p.pageIndex = json::readInt(object, "pageIndex", p.pageIndex);
    p.contentKey = json::readString(object, "contentKey", p.contentKey);
    p.imageRelativePath = json::readString(object, "imageRelativePath", p.imageRelativePath);
    p.imageFingerprint = json::readString(object, "imageFingerprint", p.imageFingerprint);
    p.status = json::readString(object, "status", p.status);
    p.engine = json::readString(object, "engine", p.engine);
    p.engineVersion = json::readString(object, "engineVersion", p.engineVersion);
    p.languageHintsJson = json::readString(object, "languageHintsJson", p.languageHintsJson);
    p.text = json::readString(object, "text", p.text);
    p.blocksJson = json::readString(object, "blocksJson", p.blocksJson);
    p.averageConfidence = json::readDouble(object, "averageConfidence", p.averageConfidence);
    p.lowConfidenceLineCount = json::readInt(object, "lowConfidenceLineCount", p.lowConfidenceLineCount);
    p.errorCode = json::readOptionalString(object, "errorCode");
    p.errorMessage = json::readOptionalString(object, "errorMessage");
    // Both times share one now, so a page stored without either gets equal creation and update
    // times.
    p.createdAt = time("createdAt");
    p.updatedAt = time("updatedAt");
    return p;
}

} // namespace pagora
