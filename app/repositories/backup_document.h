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

#include <QByteArray>
#include <QSet>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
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

// The records that go into the database, handed over one at a time as the document is read.
class BackupRecordSink {
public:
    virtual ~BackupRecordSink() = default;
    virtual void tag(BackupTag &entry) = 0;
    virtual void book(BackupBook &entry) = 0;
    virtual void note(BackupNote &entry) = 0;
    virtual void scanWatchFolder(ScanWatchFolder &folder) = 0;
    virtual void scanImportRecord(ScanImportRecord &record) = 0;
};

// The backup's data document (version 3), written and read as a stream of text: no more than one
// record's JSON is held at a time, however large the library. Pure: no file or database access, so it
// runs on a worker thread.
class BackupDocument {
public:
    // Writes the document as compact JSON text (UTF-8, nothing escaped that need not be), handing it to
    // `sink` piece by piece.
    static void write(const BackupSnapshot &snapshot, const std::function<void(const QByteArray &)> &sink);
};

// Reads a data document as its text streams in, each record as soon as its object is complete and
// none kept longer than it takes to check or store it: a restore reads the text twice, first to
// check every record, then to hand the records to the database.
class BackupDocumentReader {
public:
    // Gives the next piece of the text; false at the end.
    using Pieces = std::function<bool(QByteArray &piece)>;

    explicit BackupDocumentReader(const DateTime &restoreTime);
    ~BackupDocumentReader();
    BackupDocumentReader(const BackupDocumentReader &) = delete;
    BackupDocumentReader &operator=(const BackupDocumentReader &) = delete;

    // Reads the whole text, checking every record. False when it is not JSON or not a JSON object, or
    // nests containers deeper than any data document (64 levels); what `next` throws passes through.
    // A record that cannot be read does not stop the reading (see check()). White space costs no
    // memory, however much.
    bool read(const Pieces &next);

    // Whether the document says it is encrypted.
    bool isEncrypted() const;

    // Fails as the restore must when a record cannot be restored: a required key that is absent or
    // of another kind throws JsonTypeError, a date that does not parse AppException: the first such
    // failure in the order tags, books, notes, annotations, watched folders, scan records, user memory.
    void check();

    // What the restore needs before it stores any record. Only after check().
    // The annotations, in document order.
    std::vector<ReadingAnnotation> takeAnnotations();
    // None: the backup carries no memory, and the stored one is removed.
    std::optional<MippoUserMemory> takeMippoUserMemory();
    // The stored paths (base names) of the books: their files, pages and covers.
    const QSet<QString> &bookFileNames() const;

    // Reads the checked text again and hands every tag, book, note, watched folder and scan record of
    // it to `sink`: the tags first, then the books, the notes, the watched folders and the scan
    // records. `open` gives the text from its beginning; it is called once, or again for each list
    // that a document of another key order holds before one it depends on. Throws AppException when
    // the text turns out to differ from the checked one.
    void replay(const std::function<Pieces()> &open, BackupRecordSink &sink) const;

private:
    class Handler;
    std::unique_ptr<Handler> _handler;
};

// Checks UTF-8 text as it streams in, or repairs it.
class Utf8Stream {
public:
    enum class Mode {
        // A malformed sequence throws "FormatException: <what> is not valid UTF-8".
        strict,
        // Each maximal malformed part becomes U+FFFD.
        replace,
    };
    Utf8Stream(Mode mode, QString what) : _mode(mode), _what(std::move(what)) {}

    // Appends the checked (or repaired) text to `out`.
    void update(const char *data, qsizetype size, QByteArray &out);
    // Ends the text; a sequence left incomplete is malformed.
    void finish(QByteArray &out);

private:
    void malformed(QByteArray &out);

    Mode _mode;
    QString _what;
    // The sequence being read: its bytes so far, how many more it needs and the range of the next.
    QByteArray _sequence;
    int _needed = 0;
    unsigned char _low = 0x80;
    unsigned char _high = 0xBF;
};

} // namespace pagora
