/*
 * Converts a shelf book to its JSON object and back, with the record_json helpers handling dates,
 * tags and required keys. The two directions are not exact mirrors: toJson writes lastReadAt and a
 * normalised progress, while fromJson skips the first and takes the second as given. A book that
 * comes out of fromJson is therefore not ready to save until its lastReadAt has been set.
 */
#include "models/book.h"

#include "models/record_json.h"
#include "utils/progress_utils.h"

namespace pagora {

Json Book::toJson() const {
    using namespace record_json;
    Json o = Json::object();
    o["id"] = id;
    o["title"] = json::str(title);
    o["author"] = json::str(author);
    o["format"] = json::str(format);
    o["filePath"] = json::str(filePath);
    o["filePaths"] = json::texts(filePaths);
    o["coverPath"] = json::optionalText(coverPath);
    // A stored not-a-number would not survive as JSON.
    o["progress"] = normalizeReadingProgress(progress);
    o["epubCfi"] = json::optionalText(epubCfi);
    o["currentPage"] = currentPage;
    o["totalPages"] = totalPages;
    o["lastReadAt"] = date(lastReadAt);
    o["createdAt"] = date(createdAt);
    o["importSourceType"] = json::str(importSourceType);
    o["sourceFingerprint"] = json::optionalText(sourceFingerprint);
    o["sourceOriginalPath"] = json::optionalText(sourceOriginalPath);
    o["importedAt"] = optionalDate(importedAt);
    // Built from tags alone, so a book whose links were never loaded writes the same empty list as
    // one without tags.
    o["tagIds"] = record_json::tagIds(tags);
    return o;
}

Book Book::fromJson(const Json &o) {
    using namespace record_json;
    Book book;
    // Without an id the book gets autoAssignId, the value a freshly made Book carries.
    book.id = json::readOptionalInt(o, "id").value_or(autoAssignId);
    book.title = requireString(o, "title");
    book.author = requireString(o, "author");
    book.format = requireString(o, "format");
    book.filePath = requireString(o, "filePath");
    book.filePaths = requireStringList(o, "filePaths");
    book.coverPath = json::readOptionalString(o, "coverPath");
    book.progress = requireNumber(o, "progress");
    book.epubCfi = json::readOptionalString(o, "epubCfi");
    book.currentPage = requireInt(o, "currentPage");
    book.totalPages = requireInt(o, "totalPages");
    book.createdAt = requireDate(o, "createdAt");
    book.importSourceType = readString(o, "importSourceType", QStringLiteral("manual"));
    book.sourceFingerprint = json::readOptionalString(o, "sourceFingerprint");
    book.sourceOriginalPath = json::readOptionalString(o, "sourceOriginalPath");
    book.importedAt = readOptionalDate(o, "importedAt");
    book.tags = requireTagIds(o, "tagIds");
    return book;
}

} // namespace pagora
