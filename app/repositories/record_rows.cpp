#include "repositories/record_rows.h"

#include "core/app_exception.h"
#include "repositories/sql_support.h"

namespace pagora::rows {
namespace {

void requireSet(const QString &value, const char *field) {
    if (value.isNull()) {
        throw AppException(
            QStringLiteral("%1 must be set before the record is saved").arg(QLatin1String(field)));
    }
}

} // namespace

const RecordTable books{QStringLiteral("books"),
                        {"title", "author", "format", "filePath", "filePaths", "coverPath", "progress",
                         "epubCfi", "currentPage", "totalPages", "lastReadAt", "createdAt",
                         "importSourceType", "sourceFingerprint", "sourceOriginalPath", "importedAt"}};
const RecordTable notes{QStringLiteral("notes"),
                        {"bookId", "bookTitle", "title", "documentType", "templateId", "metadataJson",
                         "sectionTreeJson", "bodyJson", "plainText", "summary", "sourceProgress", "sourceCfi",
                         "sourceType", "createdAt", "updatedAt"}};
const RecordTable tags{QStringLiteral("tags"), {"name", "category", "colorCode", "createdAt"}};
const RecordTable scanWatchFolders{QStringLiteral("scanWatchFolders"),
                                   {"displayName", "platformUri", "isEnabled", "lastScannedAt", "createdAt"}};
const RecordTable scanImportRecords{QStringLiteral("scanImportRecords"),
                                    {"sourceFingerprint", "sourceFileName", "sourceExt", "bookId",
                                     "importStatus", "failReason", "lastSeenAt", "createdAt"}};
const RecordTable chatMessageRecords{QStringLiteral("chatMessageRecords"),
                                     {"createdAt", "role", "content", "messageType", "reasoningContent",
                                      "llmRequestId", "modelName", "promptTokens", "completionTokens",
                                      "totalTokens", "finishReason", "llmSource", "backendSessionId"}};

RecordTable::RecordTable(const QString &tableName, const QStringList &tableFields)
    : name(tableName), fields(tableFields) {
    // Statements are built from these fixed descriptions only; every value is bound.
    QStringList qualified{name + QStringLiteral(".id")};
    QStringList updates;
    for (const QString &field : fields) {
        qualified << name + QLatin1Char('.') + field;
        updates << field + QStringLiteral(" = excluded.") + field;
    }
    columns = qualified.join(QStringLiteral(", "));
    select = QStringLiteral("SELECT ") + columns + QStringLiteral(" FROM ") + name;
    upsert = QStringLiteral("INSERT INTO %1 (id, %2) VALUES (%3) ON CONFLICT(id) DO UPDATE SET %4")
                 .arg(name, fields.join(QStringLiteral(", ")), sql::placeholders(fields.size() + 1),
                      updates.join(QStringLiteral(", ")));
}

int64_t put(const std::function<QSqlQuery &(const QString &, const QVariantList &)> &run,
            const RecordTable &table, int64_t id, const QVariantList &values) {
    const bool isNew = !isStoredId(id);
    QVariantList all{isNew ? QVariant(QMetaType::fromType<qlonglong>()) : sql::value(id)};
    all += values;
    QSqlQuery &query = run(table.upsert, all);
    return isNew ? int64_t(query.lastInsertId().toLongLong()) : id;
}

QVariantList values(const Book &book) {
    requireSet(book.title, "Book.title");
    requireSet(book.author, "Book.author");
    requireSet(book.filePath, "Book.filePath");
    using sql::value;
    return {value(book.title),
            value(book.author),
            value(book.format),
            value(book.filePath),
            value(book.filePaths),
            value(book.coverPath),
            value(book.progress),
            value(book.epubCfi),
            value(book.currentPage),
            value(book.totalPages),
            value(book.lastReadAt),
            value(book.createdAt),
            value(book.importSourceType),
            value(book.sourceFingerprint),
            value(book.sourceOriginalPath),
            value(book.importedAt)};
}

QVariantList values(const Note &note) {
    using sql::value;
    return {value(note.bookId),          value(note.bookTitle),      value(note.title),
            value(note.documentType),    value(note.templateId),     value(note.metadataJson),
            value(note.sectionTreeJson), value(note.bodyJson),       value(note.plainText),
            value(note.summary),         value(note.sourceProgress), value(note.sourceCfi),
            value(note.sourceType),      value(note.createdAt),      value(note.updatedAt)};
}

QVariantList values(const Tag &tag) {
    requireSet(tag.name, "Tag.name");
    using sql::value;
    return {value(tag.name), value(tag.category), value(tag.colorCode), value(tag.createdAt)};
}

QVariantList values(const ScanWatchFolder &folder) {
    requireSet(folder.displayName, "ScanWatchFolder.displayName");
    requireSet(folder.platformUri, "ScanWatchFolder.platformUri");
    using sql::value;
    return {value(folder.displayName), value(folder.platformUri), value(folder.isEnabled),
            value(folder.lastScannedAt), value(folder.createdAt)};
}

QVariantList values(const ScanImportRecord &record) {
    requireSet(record.sourceFingerprint, "ScanImportRecord.sourceFingerprint");
    requireSet(record.sourceFileName, "ScanImportRecord.sourceFileName");
    requireSet(record.sourceExt, "ScanImportRecord.sourceExt");
    using sql::value;
    return {value(record.sourceFingerprint), value(record.sourceFileName),
            value(record.sourceExt),         value(record.bookId),
            value(record.importStatus),      value(record.failReason),
            value(record.lastSeenAt),        value(record.createdAt)};
}

QVariantList values(const ChatMessageRecord &record) {
    using sql::value;
    return {value(record.createdAt),        value(record.role),
            value(record.content),          value(record.messageType),
            value(record.reasoningContent), value(record.llmRequestId),
            value(record.modelName),        value(record.promptTokens),
            value(record.completionTokens), value(record.totalTokens),
            value(record.finishReason),     value(record.llmSource),
            value(record.backendSessionId)};
}

Book readBook(const QSqlQuery &q, int c) {
    using namespace sql;
    Book book;
    book.id = readInt(q, c);
    book.title = readText(q, c + 1);
    book.author = readText(q, c + 2);
    book.format = readText(q, c + 3);
    book.filePath = readText(q, c + 4);
    book.filePaths = readTextList(q, c + 5);
    book.coverPath = readOptionalText(q, c + 6);
    book.progress = readReal(q, c + 7);
    book.epubCfi = readOptionalText(q, c + 8);
    book.currentPage = readInt(q, c + 9);
    book.totalPages = readInt(q, c + 10);
    book.lastReadAt = readDate(q, c + 11);
    book.createdAt = readDate(q, c + 12);
    book.importSourceType = readText(q, c + 13);
    book.sourceFingerprint = readOptionalText(q, c + 14);
    book.sourceOriginalPath = readOptionalText(q, c + 15);
    book.importedAt = readOptionalDate(q, c + 16);
    return book;
}

Note readNote(const QSqlQuery &q, int c) {
    using namespace sql;
    Note note;
    note.id = readInt(q, c);
    note.bookId = readInt(q, c + 1);
    note.bookTitle = readText(q, c + 2);
    note.title = readText(q, c + 3);
    note.documentType = readText(q, c + 4);
    note.templateId = readText(q, c + 5);
    note.metadataJson = readText(q, c + 6);
    note.sectionTreeJson = readText(q, c + 7);
    note.bodyJson = readText(q, c + 8);
    note.plainText = readText(q, c + 9);
    note.summary = readText(q, c + 10);
    note.sourceProgress = readOptionalReal(q, c + 11);
    note.sourceCfi = readOptionalText(q, c + 12);
    note.sourceType = readText(q, c + 13);
    note.createdAt = readDate(q, c + 14);
    note.updatedAt = readDate(q, c + 15);
    return note;
}

Tag readTag(const QSqlQuery &q, int c) {
    using namespace sql;
    Tag tag;
    tag.id = readInt(q, c);
    tag.name = readText(q, c + 1);
    tag.category = readText(q, c + 2);
    tag.colorCode = readInt(q, c + 3);
    tag.createdAt = readDate(q, c + 4);
    return tag;
}

ScanWatchFolder readScanWatchFolder(const QSqlQuery &q, int c) {
    using namespace sql;
    ScanWatchFolder folder;
    folder.id = readInt(q, c);
    folder.displayName = readText(q, c + 1);
    folder.platformUri = readText(q, c + 2);
    folder.isEnabled = readFlag(q, c + 3);
    folder.lastScannedAt = readOptionalDate(q, c + 4);
    folder.createdAt = readDate(q, c + 5);
    return folder;
}

ScanImportRecord readScanImportRecord(const QSqlQuery &q, int c) {
    using namespace sql;
    ScanImportRecord record;
    record.id = readInt(q, c);
    record.sourceFingerprint = readText(q, c + 1);
    record.sourceFileName = readText(q, c + 2);
    record.sourceExt = readText(q, c + 3);
    record.bookId = readOptionalInt(q, c + 4);
    record.importStatus = readText(q, c + 5);
    record.failReason = readOptionalText(q, c + 6);
    record.lastSeenAt = readDate(q, c + 7);
    record.createdAt = readDate(q, c + 8);
    return record;
}

ChatMessageRecord readChatMessageRecord(const QSqlQuery &q, int c) {
    using namespace sql;
    ChatMessageRecord record;
    record.id = readInt(q, c);
    record.createdAt = readDate(q, c + 1);
    record.role = readText(q, c + 2);
    record.content = readText(q, c + 3);
    record.messageType = readText(q, c + 4);
    record.reasoningContent = readText(q, c + 5);
    record.llmRequestId = readOptionalText(q, c + 6);
    record.modelName = readOptionalText(q, c + 7);
    record.promptTokens = readOptionalInt(q, c + 8);
    record.completionTokens = readOptionalInt(q, c + 9);
    record.totalTokens = readOptionalInt(q, c + 10);
    record.finishReason = readOptionalText(q, c + 11);
    record.llmSource = readOptionalText(q, c + 12);
    record.backendSessionId = readOptionalInt(q, c + 13);
    return record;
}

} // namespace pagora::rows
