#pragma once

#include "core/date_time.h"
#include "core/json.h"
#include "models/record_id.h"
#include "models/tag.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

namespace pagora {

// One entry of the shelf. `title`, `author` and `filePath` must be set (not null) and `lastReadAt`
// given a real time before the first save. Paths are stored paths (absolute, "covers/..." or relative
// to the library directory).
struct Book {
    int64_t id = autoAssignId;
    // Linked tags; filled by the store when it loads the links, written only by updateBookTags.
    std::vector<Tag> tags;
    QString title;
    QString author;
    // "epub", "pdf", "png", "jpg", "jpeg", "gallery" or "txt".
    QString format = QStringLiteral("txt");
    QString filePath;
    // The images of an image book in page order; empty for other books.
    QStringList filePaths;
    std::optional<QString> coverPath;
    // 0 to 1; normalised by the store on every save and on getBookById / getAllBooks.
    double progress = 0;
    std::optional<QString> epubCfi;
    int64_t currentPage = 0;
    int64_t totalPages = 0;
    DateTime lastReadAt;
    DateTime createdAt = DateTime::now();
    // "manual", "auto_scan" or "remote_catalog".
    QString importSourceType = QStringLiteral("manual");
    std::optional<QString> sourceFingerprint;
    std::optional<QString> sourceOriginalPath;
    std::optional<DateTime> importedAt;

    // The JSON form: "id", every field in order (the progress as a fraction from 0 to 1), then
    // "tagIds" from the loaded tags.
    Json toJson() const;
    // Reads the form: "id" may be absent (a new book); "coverPath", "epubCfi", "importSourceType"
    // ("manual"), "sourceFingerprint", "sourceOriginalPath" and "importedAt" may be absent or null;
    // every other key is required (JsonTypeError, or AppException for a bad date). "lastReadAt" is
    // not read: when a book was last read is the reader's to say. The tags are given by id only.
    static Book fromJson(const Json &object);

    bool operator==(const Book &) const = default;
};

} // namespace pagora
