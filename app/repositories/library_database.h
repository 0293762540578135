#pragma once

#include "models/book.h"
#include "models/chat_message_record.h"
#include "models/note.h"
#include "models/scan_import_record.h"
#include "models/scan_watch_folder.h"
#include "models/tag.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace pagora {

// The library's SQLite database: the six collections, their queries and the tag links. It knows
// nothing of the store's rules (progress normalisation, derived note text, seeding); LocalDataRepository
// builds those on top. Every call throws AppException with the engine's text on failure.
//
// Records are written whole and compared exactly (case-sensitively). A put of a record whose id is
// below 1 inserts it under a new id (never one given before, even after a delete) and writes that id
// into the record; a put of a stored id updates that row in place, leaving its tag links alone.
class LibraryDatabase {
public:
    // Which of the two tag link sets.
    enum class Links { book, note };

    // Opens (creating when missing) the database file and brings its schema up to date.
    explicit LibraryDatabase(const QString &filePath);
    ~LibraryDatabase();
    LibraryDatabase(const LibraryDatabase &) = delete;
    LibraryDatabase &operator=(const LibraryDatabase &) = delete;

    QSqlDatabase connection() const { return _db; }

    // Runs `work` as one write transaction: committed when it returns, rolled back when it throws
    // (the exception goes on). A call inside a running transaction joins it.
    void writeTransaction(const std::function<void()> &work);

    // books
    void putBook(Book &book);
    std::optional<Book> getBook(int64_t id);
    // Newest createdAt first.
    std::vector<Book> booksByCreatedAtDesc();
    std::optional<Book> firstBookBySourceFingerprint(const QString &fingerprint);
    void deleteBook(int64_t id);
    void clearBooks();

    // notes
    void putNote(Note &note);
    std::optional<Note> getNote(int64_t id);
    // In id order.
    std::vector<Note> allNotes();
    // The newest `limit` notes: newest createdAt first, ties in id order.
    std::vector<Note> newestNotes(int64_t limit);
    int64_t countNotes();
    // What the notes list scans of one note.
    struct NoteListRow {
        int64_t id = 0;
        int64_t bookId = 0;
        QString bookTitle;
        QString title;
        QString plainText;
        QString summary;
    };
    // Hands every note to `visit`, newest createdAt first (ties in id order), one row at a time; the
    // title, plain text and summary only `withText` (empty otherwise).
    void scanNotesNewestFirst(bool withText, const std::function<void(const NoteListRow &)> &visit);
    void deleteNote(int64_t id);
    void clearNotes();

    // tags; the name is unique: a put that would repeat a stored name fails.
    void putTag(Tag &tag);
    std::optional<Tag> getTag(int64_t id);
    // In id order.
    std::vector<Tag> allTags();
    std::optional<Tag> firstTagByName(const QString &name);
    // Tags whose category is any of the given ones, in id order.
    std::vector<Tag> tagsByCategories(const QStringList &categories);
    int64_t countTagsByCategory(const QString &category);
    // Deleting a tag removes it from every book and note that carried it.
    void deleteTags(const std::vector<int64_t> &ids);

    // tag links, kept in the order they were given
    std::vector<Tag> loadTags(Links links, int64_t ownerId);
    // The links of every owner at once.
    std::unordered_map<int64_t, std::vector<Tag>> loadAllTags(Links links);
    // Replaces the owner's links by `tags` (repeats dropped) and returns what was linked. The owner and
    // every tag must be stored.
    std::vector<Tag> saveTags(Links links, int64_t ownerId, const std::vector<Tag> &tags);

    // scanWatchFolders
    void putScanWatchFolder(ScanWatchFolder &folder);
    std::optional<ScanWatchFolder> getScanWatchFolder(int64_t id);
    // In id order.
    std::vector<ScanWatchFolder> allScanWatchFolders();
    std::vector<ScanWatchFolder> enabledScanWatchFolders();
    void deleteScanWatchFolder(int64_t id);

    // scanImportRecords; the fingerprint is unique: a put that would repeat one fails.
    void putScanImportRecord(ScanImportRecord &record);
    // Replaces the stored record with the same fingerprint, keeping its id, or adds the record.
    void putScanImportRecordBySourceFingerprint(ScanImportRecord &record);
    std::optional<ScanImportRecord> firstScanImportRecordBySourceFingerprint(const QString &fingerprint);
    std::optional<ScanImportRecord> firstScanImportRecordByBookId(int64_t bookId);
    // In id order.
    std::vector<ScanImportRecord> allScanImportRecords();
    void deleteScanImportRecord(int64_t id);

    // chatMessageRecords
    void putChatMessageRecord(ChatMessageRecord &record);
    int64_t countChatMessageRecords();
    // By createdAt (ties by id), at most `limit` records when given.
    std::vector<ChatMessageRecord> chatMessageRecordsByCreatedAt(bool descending,
                                                                 std::optional<int64_t> limit = std::nullopt);
    void deleteChatMessageRecords(const std::vector<int64_t> &ids);
    void clearChatMessageRecords();

private:
    // Runs a statement, prepared once per connection and reused: read the returned query before
    // running the same statement again, then finish() it.
    QSqlQuery &_run(const QString &statement, const QVariantList &values = {});
    // The integer in the first column of the first row, 0 when there is no row.
    int64_t _scalar(const QString &statement, const QVariantList &values = {});
    std::function<QSqlQuery &(const QString &, const QVariantList &)> _runner();

    QString _connectionName;
    QSqlDatabase _db;
    std::unordered_map<QString, std::unique_ptr<QSqlQuery>> _statements;
    bool _inTransaction = false;
};

} // namespace pagora
