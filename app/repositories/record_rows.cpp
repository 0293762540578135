/*
 * Maps the library's record types to database rows. Each table lists its columns, and each column
 * carries functions that turn a field into an SQL value and read it back. TableStatements derives
 * the SQL text from a table name and its field names, and put runs the upsert and reports the
 * row's id. Field order ties these together: values must be bound in the order in which the
 * statement names the columns.
 */
#include "repositories/record_rows.h"

#include "core/app_exception.h"
#include "repositories/sql_support.h"

namespace pagora::rows {
namespace {

// Readers of one column into a field, by the field's type.
void readColumn(const QSqlQuery &q, int c, QString &field) {
    field = sql::readText(q, c);
}
void readColumn(const QSqlQuery &q, int c, std::optional<QString> &field) {
    field = sql::readOptionalText(q, c);
}
void readColumn(const QSqlQuery &q, int c, QStringList &field) {
    field = sql::readTextList(q, c);
}
// The fields are bound as non-const references, so no conversion happens: a field of type int
// matches none of these overloads and fails to compile until one is added.
void readColumn(const QSqlQuery &q, int c, int64_t &field) {
    field = sql::readInt(q, c);
}
void readColumn(const QSqlQuery &q, int c, std::optional<int64_t> &field) {
    field = sql::readOptionalInt(q, c);
}
void readColumn(const QSqlQuery &q, int c, double &field) {
    field = sql::readReal(q, c);
}
void readColumn(const QSqlQuery &q, int c, std::optional<double> &field) {
    field = sql::readOptionalReal(q, c);
}
void readColumn(const QSqlQuery &q, int c, bool &field) {
    field = sql::readFlag(q, c);
}
void readColumn(const QSqlQuery &q, int c, DateTime &field) {
    field = sql::readDate(q, c);
}
void readColumn(const QSqlQuery &q, int c, std::optional<DateTime> &field) {
    field = sql::readOptionalDate(q, c);
}

// Only a null string counts as unset. QString() is unset, while an empty string such as
// QStringLiteral("") is a value and passes.
bool isUnset(const QString &text) {
    return text.isNull();
}

template <auto Member> struct MemberOf;
// Splits a member pointer into its record and field types, so column needs only the pointer:
// &Book::title gives Book as the record.
template <class R, class T, T R::*Member> struct MemberOf<Member> { using Record = R; };

// The column of the field `Member`, named `name`.
template <auto Member, bool Required> Column<typename MemberOf<Member>::Record> column(const char *name) {
    using R = typename MemberOf<Member>::Record;
    // The lambdas capture nothing, because Member is a template argument and each field gets its
    // own pair. The caller supplies the position to read from.
    Column<R> c{name, [](const R &record) { return sql::value(record.*Member); },
                [](R &record, const QSqlQuery &query, int at) { readColumn(query, at, record.*Member); }};
    // Compiled only for required columns. The check takes a QString, so fields of other types,
    // such as numbers or dates, can be listed only as plain columns.
    if constexpr (Required) {
        c.isUnset = [](const R &record) { return isUnset(record.*Member); };
    }
    return c;
}

} // namespace

// Columns named as their fields; a required one must be set before the first save.
#define PAGORA_COLUMN(Record, field) column<&Record::field, false>(#field)
// The column name is the spelling of the field, so renaming a field in the record also changes the
// column name used here.
#define PAGORA_REQUIRED(Record, field) column<&Record::field, true>(#field)

// The id is not listed, since TableStatements puts it in front itself. Tags are not listed either:
// the repository loads them through the links.
const RecordTable<Book> books{
    QStringLiteral("books"),
    "Book",
    {PAGORA_REQUIRED(Book, title), PAGORA_REQUIRED(Book, author), PAGORA_COLUMN(Book, format),
     PAGORA_REQUIRED(Book, filePath), PAGORA_COLUMN(Book, filePaths), PAGORA_COLUMN(Book, coverPath),
     PAGORA_COLUMN(Book, progress), PAGORA_COLUMN(Book, epubCfi), PAGORA_COLUMN(Book, currentPage),
     PAGORA_COLUMN(Book, totalPages), PAGORA_COLUMN(Book, lastReadAt), PAGORA_COLUMN(Book, createdAt),
     PAGORA_COLUMN(Book, importSourceType), PAGORA_COLUMN(Book, sourceFingerprint),
     PAGORA_COLUMN(Book, sourceOriginalPath), PAGORA_COLUMN(Book, importedAt)}};

// Nothing is required here, so a note can be saved with a null title.
const RecordTable<Note> notes{
    QStringLiteral("notes"),
    "Note",
    {PAGORA_COLUMN(Note, bookId), PAGORA_COLUMN(Note, bookTitle), PAGORA_COLUMN(Note, title),
     PAGORA_COLUMN(Note, documentType), PAGORA_COLUMN(Note, templateId), PAGORA_COLUMN(Note, metadataJson),
     PAGORA_COLUMN(Note, sectionTreeJson), PAGORA_COLUMN(Note, bodyJson), PAGORA_COLUMN(Note, plainText),
     PAGORA_COLUMN(Note, summary), PAGORA_COLUMN(Note, sourceProgress), PAGORA_COLUMN(Note, sourceCfi),
     PAGORA_COLUMN(Note, sourceType), PAGORA_COLUMN(Note, createdAt), PAGORA_COLUMN(Note, updatedAt)}};

const RecordTable<Tag> tags{QStringLiteral("tags"),
                            "Tag",
                            {PAGORA_REQUIRED(Tag, name), PAGORA_COLUMN(Tag, category),
                             PAGORA_COLUMN(Tag, colorCode), PAGORA_COLUMN(Tag, createdAt)}};

const RecordTable<ScanWatchFolder> scanWatchFolders{
    QStringLiteral("scanWatchFolders"),
    "ScanWatchFolder",
    {PAGORA_REQUIRED(ScanWatchFolder, displayName), PAGORA_REQUIRED(ScanWatchFolder, platformUri),
     PAGORA_COLUMN(ScanWatchFolder, isEnabled), PAGORA_COLUMN(ScanWatchFolder, lastScannedAt),
     PAGORA_COLUMN(ScanWatchFolder, createdAt)}};

const RecordTable<ScanImportRecord> scanImportRecords{
    QStringLiteral("scanImportRecords"),
    "ScanImportRecord",
    {PAGORA_REQUIRED(ScanImportRecord, sourceFingerprint), PAGORA_REQUIRED(ScanImportRecord, sourceFileName),
     PAGORA_REQUIRED(ScanImportRecord, sourceExt), PAGORA_COLUMN(ScanImportRecord, bookId),
     PAGORA_COLUMN(ScanImportRecord, importStatus), PAGORA_COLUMN(ScanImportRecord, failReason),
     PAGORA_COLUMN(ScanImportRecord, lastSeenAt), PAGORA_COLUMN(ScanImportRecord, createdAt)}};

const RecordTable<ChatMessageRecord> chatMessageRecords{
    QStringLiteral("chatMessageRecords"),
    "ChatMessageRecord",
    {PAGORA_COLUMN(ChatMessageRecord, createdAt), PAGORA_COLUMN(ChatMessageRecord, role),
     PAGORA_COLUMN(ChatMessageRecord, content), PAGORA_COLUMN(ChatMessageRecord, messageType),
     PAGORA_COLUMN(ChatMessageRecord, reasoningContent), PAGORA_COLUMN(ChatMessageRecord, llmRequestId),
     PAGORA_COLUMN(ChatMessageRecord, modelName), PAGORA_COLUMN(ChatMessageRecord, promptTokens),
     PAGORA_COLUMN(ChatMessageRecord, completionTokens), PAGORA_COLUMN(ChatMessageRecord, totalTokens),
     PAGORA_COLUMN(ChatMessageRecord, finishReason), PAGORA_COLUMN(ChatMessageRecord, llmSource),
     PAGORA_COLUMN(ChatMessageRecord, backendSessionId)}};

#undef PAGORA_COLUMN
#undef PAGORA_REQUIRED

// For a Book without a title the message reads "Book.title must be set before the record is
// saved".
void throwUnsetField(const char *record, const char *field) {
    throw AppException(QStringLiteral("%1.%2 must be set before the record is saved")
                           .arg(QLatin1String(record), QLatin1String(field)));
}

void throwUnknownField(int position) {
    throw AppException(QStringLiteral("Unknown property with id %1").arg(position));
}

int64_t readRowId(const QSqlQuery &query, int column) {
    return sql::readInt(query, column);
}

// For table tags with the fields name and category, select becomes "SELECT tags.id, tags.name,
// tags.category FROM tags". The id is at position 0 and the fields start at 1. Names enter the SQL
// unquoted, so they must be plain identifiers, and at least one field is needed for a valid
// upsert.
TableStatements::TableStatements(const QString &tableName, const QStringList &tableFields)
    : name(tableName), fields(tableFields) {
    QStringList qualified{name + QStringLiteral(".id")};
    QStringList updates;
    for (const QString &field : fields) {
        qualified << name + QLatin1Char('.') + field;
        // In the upsert, excluded is the row that the insert tried to add, so each field takes its
        // new value. The id is left out because it is what the two rows share.
        updates << field + QStringLiteral(" = excluded.") + field;
    }
    columns = qualified.join(QStringLiteral(", "));
    select = QStringLiteral("SELECT ") + columns + QStringLiteral(" FROM ") + name;
    // The extra placeholder is for the id: two fields need three. On a conflict the existing row
    // is updated in place, not deleted and inserted again as a replace would do.
    upsert = QStringLiteral("INSERT INTO %1 (id, %2) VALUES (%3) ON CONFLICT(id) DO UPDATE SET %4")
                 .arg(name, fields.join(QStringLiteral(", ")), sql::placeholders(fields.size() + 1),
                      updates.join(QStringLiteral(", ")));
}

// Inserts or updates one row and returns its id. The values must follow the order of table.fields,
// without the id.
int64_t put(const std::function<QSqlQuery &(const QString &, const QVariantList &)> &run,
            const TableStatements &table, int64_t id, const QVariantList &values) {
    const bool isNew = !isStoredId(id);
    // A new record binds a null id, leaving the database to assign one. A stored id is bound as it
    // is, so its row is updated, or inserted under that id if it is not there.
    QVariantList all{isNew ? QVariant(QMetaType::fromType<qlonglong>()) : sql::value(id)};
    all += values;
    QSqlQuery &query = run(table.upsert, all);
    // The last insert id is read only for a new row, since an upsert that ends in an update does
    // not set it. The query behind the reference must therefore still be alive here.
    return isNew ? int64_t(query.lastInsertId().toLongLong()) : id;
}

} // namespace pagora::rows
