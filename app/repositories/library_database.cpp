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

QString newConnectionName() {
    static std::atomic<int> counter{0};
    return QStringLiteral("pagora-library-%1").arg(++counter);
}

template <class Record, class Reader>
std::vector<Record> readAll(QSqlQuery query, Reader read) {
    std::vector<Record> records;
    while (query.next()) {
        records.push_back(read(query, 0));
    }
    return records;
}

template <class Record, class Reader>
std::optional<Record> readFirst(QSqlQuery query, Reader read) {
    if (!query.next()) {
        return std::nullopt;
    }
    return read(query, 0);
}

struct LinkTable {
    QString name;
    QString ownerColumn;
};

LinkTable linkTable(LibraryDatabase::Links links) {
    return links == LibraryDatabase::Links::book
               ? LinkTable{QStringLiteral("bookTagLinks"), QStringLiteral("bookId")}
               : LinkTable{QStringLiteral("noteTagLinks"), QStringLiteral("noteId")};
}

// Deletes rows by id, a bounded number of bound ids per statement.
void deleteIds(const QSqlDatabase &db, const QString &table, const std::vector<int64_t> &ids) {
    constexpr size_t chunk = 500;
    for (size_t start = 0; start < ids.size(); start += chunk) {
        const size_t end = std::min(ids.size(), start + chunk);
        QVariantList values;
        for (size_t i = start; i < end; ++i) {
            values << sql::value(ids[i]);
        }
        sql::run(db, QStringLiteral("DELETE FROM %1 WHERE id IN (%2)").arg(table, sql::placeholders(values.size())),
                 values);
    }
}

} // namespace

LibraryDatabase::LibraryDatabase(const QString &filePath)
    : _connectionName(newConnectionName()), _db(openLibraryDatabase(_connectionName, filePath)) {}

LibraryDatabase::~LibraryDatabase() {
    _db.close();
    _db = QSqlDatabase();
    QSqlDatabase::removeDatabase(_connectionName);
}

void LibraryDatabase::writeTransaction(const std::function<void()> &work) {
    if (_inTransaction) {
        work();
        return;
    }
    if (!_db.transaction()) {
        throw AppException(_db.lastError().text());
    }
    _inTransaction = true;
    try {
        work();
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
    book.id = rows::put(_db, rows::books, book.id, rows::values(book));
}

std::optional<Book> LibraryDatabase::getBook(int64_t id) {
    return readFirst<Book>(sql::run(_db, rows::books.select() + " WHERE id = ?", {sql::value(id)}),
                           rows::readBook);
}

std::vector<Book> LibraryDatabase::booksByCreatedAtDesc() {
    return readAll<Book>(sql::run(_db, rows::books.select() + " ORDER BY createdAt DESC, id DESC"),
                         rows::readBook);
}

std::optional<Book> LibraryDatabase::firstBookBySourceFingerprint(const QString &fingerprint) {
    return readFirst<Book>(sql::run(_db, rows::books.select() + " WHERE sourceFingerprint = ? ORDER BY id LIMIT 1",
                                    {sql::value(fingerprint)}),
                           rows::readBook);
}

void LibraryDatabase::deleteBook(int64_t id) {
    sql::run(_db, QStringLiteral("DELETE FROM books WHERE id = ?"), {sql::value(id)});
}

void LibraryDatabase::clearBooks() {
    sql::run(_db, QStringLiteral("DELETE FROM books"));
}

// --- notes

void LibraryDatabase::putNote(Note &note) {
    note.id = rows::put(_db, rows::notes, note.id, rows::values(note));
}

std::optional<Note> LibraryDatabase::getNote(int64_t id) {
    return readFirst<Note>(sql::run(_db, rows::notes.select() + " WHERE id = ?", {sql::value(id)}),
                           rows::readNote);
}

std::vector<Note> LibraryDatabase::allNotes() {
    return readAll<Note>(sql::run(_db, rows::notes.select() + " ORDER BY id"), rows::readNote);
}

void LibraryDatabase::deleteNote(int64_t id) {
    sql::run(_db, QStringLiteral("DELETE FROM notes WHERE id = ?"), {sql::value(id)});
}

void LibraryDatabase::clearNotes() {
    sql::run(_db, QStringLiteral("DELETE FROM notes"));
}

// --- tags

void LibraryDatabase::putTag(Tag &tag) {
    tag.id = rows::put(_db, rows::tags, tag.id, rows::values(tag));
}

std::optional<Tag> LibraryDatabase::getTag(int64_t id) {
    return readFirst<Tag>(sql::run(_db, rows::tags.select() + " WHERE id = ?", {sql::value(id)}), rows::readTag);
}

std::vector<Tag> LibraryDatabase::allTags() {
    return readAll<Tag>(sql::run(_db, rows::tags.select() + " ORDER BY id"), rows::readTag);
}

std::optional<Tag> LibraryDatabase::firstTagByName(const QString &name) {
    return readFirst<Tag>(
        sql::run(_db, rows::tags.select() + " WHERE name = ? ORDER BY id LIMIT 1", {sql::value(name)}),
        rows::readTag);
}

std::vector<Tag> LibraryDatabase::tagsByCategories(const QStringList &categories) {
    if (categories.isEmpty()) {
        return {};
    }
    QVariantList values;
    QStringList conditions;
    for (const QString &category : categories) {
        conditions << QStringLiteral("category = ?");
        values << sql::value(category);
    }
    return readAll<Tag>(sql::run(_db, rows::tags.select() + " WHERE " + conditions.join(" OR ") + " ORDER BY id",
                                 values),
                        rows::readTag);
}

int64_t LibraryDatabase::countTagsByCategory(const QString &category) {
    return sql::scalar(_db, QStringLiteral("SELECT COUNT(*) FROM tags WHERE category = ?"),
                       {sql::value(category)});
}

void LibraryDatabase::deleteTags(const std::vector<int64_t> &ids) {
    deleteIds(_db, rows::tags.name, ids);
}

// --- tag links

std::vector<Tag> LibraryDatabase::loadTags(Links links, int64_t ownerId) {
    const LinkTable table = linkTable(links);
    const QString statement = QStringLiteral("SELECT %1 FROM %2 JOIN tags ON tags.id = %2.tagId "
                                             "WHERE %2.%3 = ? ORDER BY %2.position")
                                  .arg(rows::tags.columns(), table.name, table.ownerColumn);
    return readAll<Tag>(sql::run(_db, statement, {sql::value(ownerId)}), rows::readTag);
}

std::unordered_map<int64_t, std::vector<Tag>> LibraryDatabase::loadAllTags(Links links) {
    const LinkTable table = linkTable(links);
    const QString statement = QStringLiteral("SELECT %2.%3, %1 FROM %2 JOIN tags ON tags.id = %2.tagId "
                                             "ORDER BY %2.%3, %2.position")
                                  .arg(rows::tags.columns(), table.name, table.ownerColumn);
    QSqlQuery query = sql::run(_db, statement);
    std::unordered_map<int64_t, std::vector<Tag>> byOwner;
    while (query.next()) {
        byOwner[sql::readInt(query, 0)].push_back(rows::readTag(query, 1));
    }
    return byOwner;
}

std::vector<Tag> LibraryDatabase::saveTags(Links links, int64_t ownerId, const std::vector<Tag> &tags) {
    const LinkTable table = linkTable(links);
    const QString owners = links == Links::book ? QStringLiteral("books") : QStringLiteral("notes");
    if (!isStoredId(ownerId) ||
        sql::scalar(_db, QStringLiteral("SELECT COUNT(*) FROM %1 WHERE id = ?").arg(owners),
                    {sql::value(ownerId)}) == 0) {
        throw AppException(QStringLiteral("Cannot link tags to a record that is not stored"));
    }
    std::vector<Tag> linked;
    std::unordered_set<int64_t> seen;
    for (const Tag &tag : tags) {
        if (!isStoredId(tag.id)) {
            throw AppException(QStringLiteral("Cannot link the tag \"%1\": it is not stored").arg(tag.name));
        }
        if (seen.insert(tag.id).second) {
            linked.push_back(tag);
        }
    }
    sql::run(_db, QStringLiteral("DELETE FROM %1 WHERE %2 = ?").arg(table.name, table.ownerColumn),
             {sql::value(ownerId)});
    const QString insert =
        QStringLiteral("INSERT INTO %1 (%2, tagId, position) VALUES (?, ?, ?)").arg(table.name, table.ownerColumn);
    for (size_t i = 0; i < linked.size(); ++i) {
        sql::run(_db, insert, {sql::value(ownerId), sql::value(linked[i].id), sql::value(int64_t(i))});
    }
    return linked;
}

// --- scanWatchFolders

void LibraryDatabase::putScanWatchFolder(ScanWatchFolder &folder) {
    folder.id = rows::put(_db, rows::scanWatchFolders, folder.id, rows::values(folder));
}

std::optional<ScanWatchFolder> LibraryDatabase::getScanWatchFolder(int64_t id) {
    return readFirst<ScanWatchFolder>(
        sql::run(_db, rows::scanWatchFolders.select() + " WHERE id = ?", {sql::value(id)}),
        rows::readScanWatchFolder);
}

std::vector<ScanWatchFolder> LibraryDatabase::allScanWatchFolders() {
    return readAll<ScanWatchFolder>(sql::run(_db, rows::scanWatchFolders.select() + " ORDER BY id"),
                                    rows::readScanWatchFolder);
}

std::vector<ScanWatchFolder> LibraryDatabase::enabledScanWatchFolders() {
    return readAll<ScanWatchFolder>(
        sql::run(_db, rows::scanWatchFolders.select() + " WHERE isEnabled = ? ORDER BY id", {sql::value(true)}),
        rows::readScanWatchFolder);
}

void LibraryDatabase::deleteScanWatchFolder(int64_t id) {
    sql::run(_db, QStringLiteral("DELETE FROM scanWatchFolders WHERE id = ?"), {sql::value(id)});
}

// --- scanImportRecords

void LibraryDatabase::putScanImportRecord(ScanImportRecord &record) {
    record.id = rows::put(_db, rows::scanImportRecords, record.id, rows::values(record));
}

void LibraryDatabase::putScanImportRecordBySourceFingerprint(ScanImportRecord &record) {
    const QVariantList values = rows::values(record);
    int64_t id = record.id;
    if (auto stored = firstScanImportRecordBySourceFingerprint(record.sourceFingerprint)) {
        id = stored->id;
    }
    record.id = rows::put(_db, rows::scanImportRecords, id, values);
}

std::optional<ScanImportRecord>
LibraryDatabase::firstScanImportRecordBySourceFingerprint(const QString &fingerprint) {
    return readFirst<ScanImportRecord>(
        sql::run(_db, rows::scanImportRecords.select() + " WHERE sourceFingerprint = ? ORDER BY id LIMIT 1",
                 {sql::value(fingerprint)}),
        rows::readScanImportRecord);
}

std::optional<ScanImportRecord> LibraryDatabase::firstScanImportRecordByBookId(int64_t bookId) {
    return readFirst<ScanImportRecord>(
        sql::run(_db, rows::scanImportRecords.select() + " WHERE bookId = ? ORDER BY id LIMIT 1",
                 {sql::value(bookId)}),
        rows::readScanImportRecord);
}

std::vector<ScanImportRecord> LibraryDatabase::allScanImportRecords() {
    return readAll<ScanImportRecord>(sql::run(_db, rows::scanImportRecords.select() + " ORDER BY id"),
                                     rows::readScanImportRecord);
}

void LibraryDatabase::deleteScanImportRecord(int64_t id) {
    sql::run(_db, QStringLiteral("DELETE FROM scanImportRecords WHERE id = ?"), {sql::value(id)});
}

// --- chatMessageRecords

void LibraryDatabase::putChatMessageRecord(ChatMessageRecord &record) {
    record.id = rows::put(_db, rows::chatMessageRecords, record.id, rows::values(record));
}

int64_t LibraryDatabase::countChatMessageRecords() {
    return sql::scalar(_db, QStringLiteral("SELECT COUNT(*) FROM chatMessageRecords"));
}

std::vector<ChatMessageRecord> LibraryDatabase::chatMessageRecordsByCreatedAt(bool descending,
                                                                              std::optional<int64_t> limit) {
    QString statement = rows::chatMessageRecords.select() +
                        (descending ? " ORDER BY createdAt DESC, id DESC" : " ORDER BY createdAt, id");
    QVariantList values;
    if (limit) {
        statement += QStringLiteral(" LIMIT ?");
        values << sql::value(*limit);
    }
    return readAll<ChatMessageRecord>(sql::run(_db, statement, values), rows::readChatMessageRecord);
}

void LibraryDatabase::deleteChatMessageRecords(const std::vector<int64_t> &ids) {
    deleteIds(_db, rows::chatMessageRecords.name, ids);
}

void LibraryDatabase::clearChatMessageRecords() {
    sql::run(_db, QStringLiteral("DELETE FROM chatMessageRecords"));
}

} // namespace pagora
