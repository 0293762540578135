#pragma once

#include "core/date_time.h"
#include "core/json.h"
#include "models/book.h"
#include "models/mippo_user_memory.h"
#include "models/note.h"
#include "models/reading_annotation.h"
#include "models/scan_import_record.h"
#include "models/scan_watch_folder.h"
#include "models/tag.h"

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace pagora {

// Everything an export writes into the backup's "data.json".
struct BackupSnapshot {
    DateTime exportedAt;
    bool isEncrypted = false;
    // Database records in ascending id, books and notes with their tag links loaded.
    std::vector<Tag> tags;
    std::vector<Book> books;
    std::vector<Note> notes;
    // In file order.
    std::vector<ReadingAnnotation> annotations;
    std::vector<ScanWatchFolder> scanWatchFolders;
    std::vector<ScanImportRecord> scanImportRecords;
    std::optional<MippoUserMemory> mippoUserMemory;
};

// The records of a backup, read and checked but not stored. Ids that point at books and tags are
// still the backup's own.
struct BackupTag {
    int64_t backupId = 0;
    Tag tag;
};

struct BackupBook {
    std::optional<int64_t> backupId;
    // Stored paths reduced to their base names; lastReadAt is the time of the restore.
    Book book;
    std::vector<int64_t> tagIds;
};

struct BackupNote {
    // Derived text already refreshed.
    Note note;
    std::vector<int64_t> tagIds;
};

struct BackupContents {
    std::vector<BackupTag> tags;
    std::vector<BackupBook> books;
    std::vector<BackupNote> notes;
    std::vector<ReadingAnnotation> annotations;
    std::vector<ScanWatchFolder> scanWatchFolders;
    std::vector<ScanImportRecord> scanImportRecords;
    // None: the backup carries no memory, and the stored one is removed.
    std::optional<MippoUserMemory> mippoUserMemory;
};

// The backup's data document (version 3): built from the library on export, read back whole on
// restore. Pure: no file or database access, so it runs on a worker thread.
class BackupDocument {
public:
    static Json build(const BackupSnapshot &snapshot);

    // Reads every record of the document. A required key that is absent or of another kind throws
    // JsonTypeError, a date that does not parse AppException; either way before anything is stored.
    static BackupContents read(const Json &document, const DateTime &restoreTime);

    // The body of a note from an older backup that carries no "bodyJson": an image block, a text
    // block and a comment block, each only when its value is given (and, for texts, not blank).
    static QString _legacyBodyJson(const std::optional<QString> &comment,
                                   const std::optional<QString> &content,
                                   const std::optional<QString> &imageData);
};

} // namespace pagora
