/*
 * Writes an annotation as a JSON object and reads it back under the same keys, so a new field
 * needs a line in both functions. Reading starts from a default-built annotation and replaces its
 * fields one by one. Optional fields have no default to keep: without a value under their key they
 * end up empty.
 */
#include "models/reading_annotation.h"

namespace pagora {

Json ReadingAnnotation::toJson() const {
    Json object = Json::object();
    object["id"] = id;
    object["bookId"] = bookId;
    object["bookTitle"] = json::str(bookTitle);
    object["format"] = json::str(format);
    object["annotationType"] = json::str(annotationType);
    object["textQuote"] = json::optionalText(textQuote);
    object["sourceCfiRange"] = json::str(sourceCfiRange);
    object["sourceStartCfi"] = json::optionalText(sourceStartCfi);
    object["sourceEndCfi"] = json::optionalText(sourceEndCfi);
    object["sourceProgress"] = json::optionalDouble(sourceProgress);
    object["colorValue"] = colorValue;
    object["lineStyle"] = json::str(lineStyle);
    object["lineWeight"] = json::str(lineWeight);
    object["fillStyle"] = json::str(fillStyle);
    object["opacity"] = opacity;
    object["comment"] = json::optionalText(comment);
    object["createdAt"] = json::str(createdAt.toIso8601String());
    object["updatedAt"] = json::str(updatedAt.toIso8601String());
    return object;
}

ReadingAnnotation ReadingAnnotation::fromJson(const Json &object, const DateTime &now) {
    auto cutInt = [&](const char *key, int64_t fallback) {
        return json::readTruncatedInt(object, key).value_or(fallback);
    };
    auto time = [&](const char *key) {
        const auto text = json::readOptionalString(object, key);
        // Text that is present goes to DateTime::parse and does not fall back to `now`. With both
        // time keys missing, the two times come out equal because they share one `now`.
        return text ? DateTime::parse(*text) : now;
    };
    ReadingAnnotation a;
    // The fallback is the field's own value, which at this point is still the default from the
    // header, so the defaults are stated in one place.
    a.id = cutInt("id", a.id);
    a.bookId = cutInt("bookId", a.bookId);
    a.bookTitle = json::readString(object, "bookTitle", a.bookTitle);
    a.format = json::readString(object, "format", a.format);
    a.annotationType = json::readString(object, "annotationType", a.annotationType);
    a.textQuote = json::readOptionalString(object, "textQuote");
    a.sourceCfiRange = json::readString(object, "sourceCfiRange", a.sourceCfiRange);
    a.sourceStartCfi = json::readOptionalString(object, "sourceStartCfi");
    a.sourceEndCfi = json::readOptionalString(object, "sourceEndCfi");
    a.sourceProgress = json::readOptionalDouble(object, "sourceProgress");
    a.colorValue = cutInt("colorValue", a.colorValue);
    a.lineStyle = json::readString(object, "lineStyle", a.lineStyle);
    a.lineWeight = json::readString(object, "lineWeight", a.lineWeight);
    a.fillStyle = json::readString(object, "fillStyle", a.fillStyle);
    a.opacity = json::readDouble(object, "opacity", a.opacity);
    a.comment = json::readOptionalString(object, "comment");
    // The clock times set when the annotation was built are replaced here, so a caller that passes
    // a fixed `now` gets a repeatable result.
    a.createdAt = time("createdAt");
    a.updatedAt = time("updatedAt");
    return a;
}

} // namespace pagora
