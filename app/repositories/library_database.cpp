/*
 * Runs the library's SQL over a single SQLite connection, with one prepared query kept per
 * statement text. Reads pass the live query to readAll or readFirst, which copy the rows out and
 * finish it; puts hand a runner to rows::put and store the id it returns in the caller's record.
 * The cached queries are shared, so a result must be read to its end before the same text runs
 * again. Methods made of several statements open no transaction themselves: a caller that needs
 * them to succeed or fail as a whole wraps them in writeTransaction.
 */
#include "repositories/library_database.h"

#include "core/app_exception.h"
#include "repositories/library_schema.h"
#include "repositories/record_rows.h"
#include "repositories/sql_support.h"

#include <QSqlError>
#include <QSqlQuery>
#include <algorithm>
#include <atomic>
#include <unordered_set>

namespace pagora {
namespace {

// Qt registers connections by name for the whole process, and adding one under a used name
// replaces the earlier one. The counter therefore gives each database object its own name,
// starting with "pagora-library-1"; being atomic, it stays unique across threads.
QString newConnectionName() {
    static std::atomic<int> counter{0};
    return QStringLiteral("pagora-library-%1").arg(++counter);
}

// Copies the remaining rows, then finishes the query. The query lives on in the statement cache,
// so without finish() the SELECT could stay active and hold its read lock after the caller is
// done.
template <class Record>
std::vector<Record> readAll(QSqlQuery &query, const rows::RecordTable<Record> &table) {
    std::vector<Record> records;
    while (query.next()) {
        records.push_back(table.read(query));
    }
    query.finish();
    return records;
}

// Reads at most one row, and gives nullopt when there is none. finish() matters more here than in
// readAll, because the SELECT may not have been stepped to its end.
template <class Record>
std::optional<Record> readFirst(QSqlQuery &query, const rows::RecordTable<Record> &table) {
    std::optional<Record> record;
    if (query.next()) {
        record = table.read(query);
    }
    query.finish();
    return record;
}

struct LinkTable {
    QString name;
    QString ownerColumn;
};

// SQL placeholders can stand for values but not for table or column names, so these names are put
// into the statement text itself. They come from the fixed literals here, never from input.
LinkTable linkTable(LibraryDatabase::Links links) {
    return links == LibraryDatabase::Links::book
               ? LinkTable{QStringLiteral("bookTagLinks"), QStringLiteral("bookId")}
               : LinkTable{QStringLiteral("noteTagLinks"), QStringLiteral("noteId")};
}

} // namespace

// The name is declared before _db in the class and so is initialised first; opening the connection
// needs it. Swapping the two members would pass on a string that is not yet constructed.
LibraryDatabase::LibraryDatabase(const QString &filePath)
    : _connectionName(newConnectionName()), _db(openLibraryDatabase(_connectionName, filePath)) {}

LibraryDatabase::~LibraryDatabase() {
    // The order matters: the queries use the connection, so they go first, and _db must let go of
    // its handle before removeDatabase, which warns and leaves users of the connection broken when
    // one is still held. Copies obtained from connection() must be gone by then as well.
    _statements.clear();
    _db.close();
    _db = QSqlDatabase();
    QSqlDatabase::removeDatabase(_connectionName);
}

QSqlQuery &LibraryDatabase::_run(const QString &statement, const QVariantList &values) {
    // A new text gets an empty entry, filled only once prepare has succeeded; the failure path
    // erases it again. The query is held by pointer, so references to it stay valid when the map
    // grows.
    std::unique_ptr<QSqlQuery> &cached = _statements[statement];
    if (!cached) {
        auto query = std::make_unique<QSqlQuery>(_db);
        // Rows are read once, front to back, so Qt need not keep the earlier ones in memory. This
        // has to be set before the query is executed.
        query->setForwardOnly(true);
        if (!query->prepare(statement)) {
            const QString error = query->lastError().text();
            _statements.erase(statement);
            throw AppException(error);
        }
        cached = std::move(query);
    }
    QSqlQuery &query = *cached;
    // Values go to the "?" marks by position, counted from 0, so their order must match the
    // statement's.
    for (qsizetype i = 0; i < values.size(); ++i) {
        query.bindValue(int(i), values[i]);
    }
    if (!query.exec()) {
        // The text is taken before finish(), which may reset the query's last error.
        const QString error = query.lastError().text();
        query.finish();
        throw AppException(error);
    }
    return query;
}

// The value is copied out before finish(), so the same counting statement can run again at once. A
// COUNT(*) always yields a row, so its 0 is a real count.
int64_t LibraryDatabase::_scalar(const QString &statement, const QVariantList &values) {
    QSqlQuery &query = _run(statement, values);
    const int64_t value = query.next() ? int64_t(query.value(0).toLongLong()) : 0;
    query.finish();
    return value;
}

// Lets rows::put use the private statement cache. The function captures this, so it must not
// outlive the database object; the puts below pass it on as a temporary.
std::function<QSqlQuery &(const QString &, const QVariantList &)> LibraryDatabase::_runner() {
    return [this](const QString &statement, const QVariantList &values) -> QSqlQuery & {
        return _run(statement, values);
    };
}

// A nested call has no savepoint of its own. Its exception undoes everything only if it reaches
// the outermost call; if the outer work catches it, the statements already run are committed with
// the rest.
void LibraryDatabase::writeTransaction(const std::function<void()> &work) {
    if (_inTransaction) {
        work();
        return;
    }
    // Takes the write lock at once (waiting while another connection holds it): a transaction that
    // began by reading could otherwise fail halfway when another connection wrote meanwhile.
    sql::exec(_db, QStringLiteral("BEGIN IMMEDIATE"));
    // Set only after BEGIN has succeeded, so a failure to get the lock leaves the flag false and
    // the next call starts afresh.
    _inTransaction = true;
    try {
        work();
        // A failed commit is thrown inside the try block, so it takes the same path as a failure
        // in the work: flag cleared, transaction rolled back, exception passed on.
        if (!_db.commit()) {
            throw AppException(_db.lastError().text());
        }
    } catch (...) {
        _inTransaction = false;
        _db.rollback();
        throw;
    }
    _inTransaction = false;
}

// --- books

void LibraryDatabase::putBook(Book &book) {
    // The returned id is assigned for updates too. When the put throws, the assignment is skipped.
    // The other puts work the same way.
    book.id = rows::put(_runner(), rows::books, book.id, rows::books.values(book));
}

std::optional<Book> LibraryDatabase::getBook(int64_t id) {
    return readFirst<Book>(_run(rows::books.select + " WHERE id = ?", {sql::value(id)}), rows::books);
}

// Ties go to the higher id, unlike in the notes queries: books 4 and 9 with one creation time come
// as 9, 4, while such notes come as 4, 9.
std::vector<Book> LibraryDatabase::booksByCreatedAtDesc() {
    return readAll<Book>(_run(rows::books.select + " ORDER BY createdAt DESC, id DESC"), rows::books);
}

// Several books may carry the same fingerprint; ordering by id makes the lowest one the answer
// each time.
std::optional<Book> LibraryDatabase::firstBookBySourceFingerprint(const QString &fingerprint) {
    return readFirst<Book>(_run(rows::books.select + " WHERE sourceFingerprint = ? ORDER BY id LIMIT 1",
                                {sql::value(fingerprint)}),
                           rows::books);
}

// An id that is not stored matches no row, which is not an error. The other deletes by id behave
// alike.
void LibraryDatabase::deleteBook(int64_t id) {
    _run(QStringLiteral("DELETE FROM books WHERE id = ?"), {sql::value(id)});
}

void LibraryDatabase::clearBooks() {
    _run(QStringLiteral("DELETE FROM books"));
}

// --- notes

void LibraryDatabase::putNote(Note &note) {
    note.id = rows::put(_runner(), rows::notes, note.id, rows::notes.values(note));
}

std::optional<Note> LibraryDatabase::getNote(int64_t id) {
    return readFirst<Note>(_run(rows::notes.select + " WHERE id = ?", {sql::value(id)}), rows::notes);
}

std::vector<Note> LibraryDatabase::allNotes() {
    return readAll<Note>(_run(rows::notes.select + " ORDER BY id"), rows::notes);
}

// The order is given twice: the inner one decides which ids are taken, the outer one sorts the
// rows, since IN keeps no order. In SQLite a limit of 0 gives no notes and a negative one gives
// them all.
std::vector<Note> LibraryDatabase::newestNotes(int64_t limit) {
    // The ids are chosen from the index alone: ordering whole rows would read every note of a large
    // library that shares one creation time (a restored one does).
    return readAll<Note>(_run(rows::notes.select +
                                  " WHERE id IN (SELECT id FROM notes ORDER BY createdAt DESC, id LIMIT ?) "
                                  "ORDER BY createdAt DESC, id",
                              {sql::value(limit)}),
                         rows::notes);
}

int64_t LibraryDatabase::countNotes() {
    return _scalar(QStringLiteral("SELECT COUNT(*) FROM notes"));
}

// The query stays open while visit runs, so visit must not start another scan with the same
// withText: that would re-run the same cached query and lose this scan's place.
void LibraryDatabase::scanNotesNewestFirst(bool withText,
                                           const std::function<void(const NoteListRow &)> &visit) {
    QSqlQuery &query = _run(
        withText ? QStringLiteral("SELECT id, bookId, bookTitle, title, plainText, summary FROM notes "
                                  "ORDER BY createdAt DESC, id")
                 : QStringLiteral("SELECT id, bookId, bookTitle FROM notes ORDER BY createdAt DESC, id"));
    // One object is refilled for each note, so a visitor must copy what it wants to keep. Without
    // text, the last three fields are never assigned and stay empty.
    NoteListRow row;
    while (query.next()) {
        row.id = query.value(0).toLongLong();
        row.bookId = query.value(1).toLongLong();
        row.bookTitle = query.value(2).toString();
        // Columns 3 to 5 exist only in the longer SELECT.
        if (withText) {
            row.title = query.value(3).toString();
            row.plainText = query.value(4).toString();
            row.summary = query.value(5).toString();
        }
        visit(row);
    }
    query.finish();
}

void LibraryDatabase::deleteNote(int64_t id) {
    _run(QStringLiteral("DELETE FROM notes WHERE id = ?"), {sql::value(id)});
}

void LibraryDatabase::clearNotes() {
    _run(QStringLiteral("DELETE FROM notes"));
}

// --- tags

void LibraryDatabase::putTag(Tag &tag) {
    tag.id = rows::put(_runner(), rows::tags, tag.id, rows::tags.values(tag));
}

std::optional<Tag> LibraryDatabase::getTag(int64_t id) {
    return readFirst<Tag>(_run(rows::tags.select + " WHERE id = ?", {sql::value(id)}), rows::tags);
}

std::vector<Tag> LibraryDatabase::allTags() {
    return readAll<Tag>(_run(rows::tags.select + " ORDER BY id"), rows::tags);
}

std::optional<Tag> LibraryDatabase::firstTagByName(const QString &name) {
    return readFirst<Tag>(_run(rows::tags.select + " WHERE name = ? ORDER BY id LIMIT 1", {sql::value(name)}),
                          rows::tags);
}

std::vector<Tag> LibraryDatabase::tagsByCategories(const QStringList &categories) {
    // No categories would leave an empty condition after WHERE, which is a syntax error.
    if (categories.isEmpty()) {
        return {};
    }
    QVariantList values;
    QStringList conditions;
    // Two categories give "category = ? OR category = ?" with two bound values. The text depends
    // on the number of categories, so each number has its own cached statement.
    for (const QString &category : categories) {
        conditions << QStringLiteral("category = ?");
        values << sql::value(category);
    }
    return readAll<Tag>(
        _run(rows::tags.select + " WHERE " + conditions.join(" OR ") + " ORDER BY id", values), rows::tags);
}

int64_t LibraryDatabase::countTagsByCategory(const QString &category) {
    return _scalar(QStringLiteral("SELECT COUNT(*) FROM tags WHERE category = ?"), {sql::value(category)});
}

void LibraryDatabase::deleteTags(const std::vector<int64_t> &ids) {
    // One prepared statement serves all the ids, however many there are. Outside a transaction, a
    // failure partway leaves the earlier tags deleted.
    for (int64_t id : ids) {
        _run(QStringLiteral("DELETE FROM tags WHERE id = ?"), {sql::value(id)});
    }
}

// --- tag links

std::vector<Tag> LibraryDatabase::loadTags(Links links, int64_t ownerId) {
    const LinkTable table = linkTable(links);
    const QString statement = QStringLiteral("SELECT %1 FROM %2 JOIN tags ON tags.id = %2.tagId "
                                             "WHERE %2.%3 = ? ORDER BY %2.position")
                                  .arg(rows::tags.columns, table.name, table.ownerColumn);
    return readAll<Tag>(_run(statement, {sql::value(ownerId)}), rows::tags);
}

// Uses two statements for the whole library, where loadTags would need one per owner. An owner
// without links has no entry in the result, so look it up with find and treat a miss as no tags.
std::unordered_map<int64_t, std::vector<Tag>> LibraryDatabase::loadAllTags(Links links) {
    std::unordered_map<int64_t, Tag> tagsById;
    for (Tag &tag : allTags()) {
        tagsById.emplace(tag.id, std::move(tag));
    }
    const LinkTable table = linkTable(links);
    QSqlQuery &query = _run(
        QStringLiteral("SELECT %2, tagId FROM %1 ORDER BY %2, position").arg(table.name, table.ownerColumn));
    std::unordered_map<int64_t, std::vector<Tag>> byOwner;
    while (query.next()) {
        // Link rows go with their tag, so every linked id is a stored tag.
        if (auto tag = tagsById.find(query.value(1).toLongLong()); tag != tagsById.end()) {
            // Copied, not moved, because several owners may share the tag. Rows arrive by position
            // within each owner, so push_back keeps the saved order.
            byOwner[query.value(0).toLongLong()].push_back(tag->second);
        }
    }
    query.finish();
    return byOwner;
}

// Both checks come before the DELETE, so a refused call leaves the old links as they were. The
// DELETE and the INSERTs are separate statements and need a surrounding writeTransaction to take
// effect together.
std::vector<Tag> LibraryDatabase::saveTags(Links links, int64_t ownerId, const std::vector<Tag> &tags) {
    const LinkTable table = linkTable(links);
    const QString owners = links == Links::book ? QStringLiteral("books") : QStringLiteral("notes");
    if (!isStoredId(ownerId) || _scalar(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE id = ?").arg(owners),
                                        {sql::value(ownerId)}) == 0) {
        throw AppException(QStringLiteral("Cannot link tags to a record that is not stored"));
    }
    std::vector<Tag> linked;
    std::unordered_set<int64_t> seen;
    for (const Tag &tag : tags) {
        if (!isStoredId(tag.id)) {
            throw AppException(QStringLiteral("Cannot link the tag \"%1\": it is not stored").arg(tag.name));
        }
        // insert reports true only for an id not seen before, so the first occurrence sets the
        // place: tags 5, 3, 5 become 5, 3 at positions 0 and 1.
        if (seen.insert(tag.id).second) {
            linked.push_back(tag);
        }
    }
    // All old links go first, so a reordered or shortened list leaves no stale rows and positions
    // start again at 0.
    _run(QStringLiteral("DELETE FROM %1 WHERE %2 = ?").arg(table.name, table.ownerColumn),
         {sql::value(ownerId)});
    const QString insert = QStringLiteral("INSERT INTO %1 (%2, tagId, position) VALUES (?, ?, ?)")
                               .arg(table.name, table.ownerColumn);
    for (size_t i = 0; i < linked.size(); ++i) {
        _run(insert, {sql::value(ownerId), sql::value(linked[i].id), sql::value(int64_t(i))});
    }
    return linked;
}

// --- scanWatchFolders

void LibraryDatabase::putScanWatchFolder(ScanWatchFolder &folder) {
    folder.id =
        rows::put(_runner(), rows::scanWatchFolders, folder.id, rows::scanWatchFolders.values(folder));
}

std::optional<ScanWatchFolder> LibraryDatabase::getScanWatchFolder(int64_t id) {
    return readFirst<ScanWatchFolder>(_run(rows::scanWatchFolders.select + " WHERE id = ?", {sql::value(id)}),
                                      rows::scanWatchFolders);
}

std::vector<ScanWatchFolder> LibraryDatabase::allScanWatchFolders() {
    return readAll<ScanWatchFolder>(_run(rows::scanWatchFolders.select + " ORDER BY id"),
                                    rows::scanWatchFolders);
}

std::vector<ScanWatchFolder> LibraryDatabase::enabledScanWatchFolders() {
    return readAll<ScanWatchFolder>(
        _run(rows::scanWatchFolders.select + " WHERE isEnabled = ? ORDER BY id", {sql::value(true)}),
        rows::scanWatchFolders);
}

void LibraryDatabase::deleteScanWatchFolder(int64_t id) {
    _run(QStringLiteral("DELETE FROM scanWatchFolders WHERE id = ?"), {sql::value(id)});
}

// --- scanImportRecords

void LibraryDatabase::putScanImportRecord(ScanImportRecord &record) {
    record.id =
        rows::put(_runner(), rows::scanImportRecords, record.id, rows::scanImportRecords.values(record));
}

// A stored match overrides the record's own id, which turns the put into an update: a record with
// id 0 whose fingerprint is stored under id 12 rewrites row 12 and comes back with id 12. Without
// a match its own id decides. Lookup and put are two statements, so only a transaction keeps
// another connection from writing between them.
void LibraryDatabase::putScanImportRecordBySourceFingerprint(ScanImportRecord &record) {
    const QVariantList values = rows::scanImportRecords.values(record);
    int64_t id = record.id;
    if (auto stored = firstScanImportRecordBySourceFingerprint(record.sourceFingerprint)) {
        id = stored->id;
    }
    record.id = rows::put(_runner(), rows::scanImportRecords, id, values);
}

std::optional<ScanImportRecord>
LibraryDatabase::firstScanImportRecordBySourceFingerprint(const QString &fingerprint) {
    return readFirst<ScanImportRecord>(
        _run(rows::scanImportRecords.select + " WHERE sourceFingerprint = ? ORDER BY id LIMIT 1",
             {sql::value(fingerprint)}),
        rows::scanImportRecords);
}

// If several records point at the book, the one with the lowest id is returned.
std::optional<ScanImportRecord> LibraryDatabase::firstScanImportRecordByBookId(int64_t bookId) {
    return readFirst<ScanImportRecord>(
        _run(rows::scanImportRecords.select + " WHERE bookId = ? ORDER BY id LIMIT 1", {sql::value(bookId)}),
        rows::scanImportRecords);
}

std::vector<ScanImportRecord> LibraryDatabase::allScanImportRecords() {
    return readAll<ScanImportRecord>(_run(rows::scanImportRecords.select + " ORDER BY id"),
                                     rows::scanImportRecords);
}

void LibraryDatabase::deleteScanImportRecord(int64_t id) {
    _run(QStringLiteral("DELETE FROM scanImportRecords WHERE id = ?"), {sql::value(id)});
}

// --- chatMessageRecords

void LibraryDatabase::putChatMessageRecord(ChatMessageRecord &record) {
    record.id =
        rows::put(_runner(), rows::chatMessageRecords, record.id, rows::chatMessageRecords.values(record));
}

int64_t LibraryDatabase::countChatMessageRecords() {
    return _scalar(QStringLiteral("SELECT COUNT(*) FROM chatMessageRecords"));
}

// Time and id sort in the same direction, so one order is the exact reverse of the other. The
// limit applies after sorting: of 203 records, ascending with a limit of 3 gives the three oldest,
// descending the three newest, latest first.
std::vector<ChatMessageRecord> LibraryDatabase::chatMessageRecordsByCreatedAt(bool descending,
                                                                              std::optional<int64_t> limit) {
    QString statement = rows::chatMessageRecords.select +
                        (descending ? " ORDER BY createdAt DESC, id DESC" : " ORDER BY createdAt, id");
    QVariantList values;
    if (limit) {
        statement += QStringLiteral(" LIMIT ?");
        values << sql::value(*limit);
    }
    return readAll<ChatMessageRecord>(_run(statement, values), rows::chatMessageRecords);
}

// Works like deleteTags: an empty list does nothing, and ids already gone are passed over.
void LibraryDatabase::deleteChatMessageRecords(const std::vector<int64_t> &ids) {
    for (int64_t id : ids) {
        _run(QStringLiteral("DELETE FROM chatMessageRecords WHERE id = ?"), {sql::value(id)});
    }
}

void LibraryDatabase::clearChatMessageRecords() {
    _run(QStringLiteral("DELETE FROM chatMessageRecords"));
}

} // namespace pagora
