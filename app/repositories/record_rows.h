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
#include <QVariantList>
#include <functional>

// How each record maps onto its table: the columns after `id`, the values to bind and the reading
// of a row selected with columns().
namespace pagora::rows {

struct RecordTable {
    RecordTable(const QString &name, const QStringList &fields);

    QString name;
    // Every column but `id`, in the record's field order.
    QStringList fields;
    // "name.id, name.field1, ...", for SELECT.
    QString columns;
    // "SELECT <columns> FROM <name>".
    QString select;
    // The insert-or-update-in-place statement: id, then the fields.
    QString upsert;
};

extern const RecordTable books;
extern const RecordTable notes;
extern const RecordTable tags;
extern const RecordTable scanWatchFolders;
extern const RecordTable scanImportRecords;
extern const RecordTable chatMessageRecords;

// Inserts a row (any id below 1 lets the engine pick a new one) or updates the row with that id in
// place, through the table's unique indexes' checks. Returns the stored id.
// `run` prepares (or reuses) a statement, binds the values and executes it.
int64_t put(const std::function<QSqlQuery &(const QString &, const QVariantList &)> &run,
            const RecordTable &table, int64_t id, const QVariantList &values);

// Field values in the order of the table's fields. Throw AppException when a field that must be set
// before the first save is still unset (null).
QVariantList values(const Book &book);
QVariantList values(const Note &note);
QVariantList values(const Tag &tag);
QVariantList values(const ScanWatchFolder &folder);
QVariantList values(const ScanImportRecord &record);
QVariantList values(const ChatMessageRecord &record);

// The record of the current row; its columns start at `first`. Tag links are not loaded.
Book readBook(const QSqlQuery &query, int first = 0);
Note readNote(const QSqlQuery &query, int first = 0);
Tag readTag(const QSqlQuery &query, int first = 0);
ScanWatchFolder readScanWatchFolder(const QSqlQuery &query, int first = 0);
ScanImportRecord readScanImportRecord(const QSqlQuery &query, int first = 0);
ChatMessageRecord readChatMessageRecord(const QSqlQuery &query, int first = 0);

} // namespace pagora::rows
