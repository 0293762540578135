#pragma once

#include "models/book.h"
#include "models/chat_message_record.h"
#include "models/note.h"
#include "models/scan_import_record.h"
#include "models/scan_watch_folder.h"
#include "models/tag.h"

#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <functional>
#include <optional>
#include <vector>

// How each record maps onto its table. Every table is described once, by its list of columns: each
// names a field of the record (the column has the field's name) and knows how to bind and read it.
// The statements, the values to bind and the reading of a row all come from that list.
namespace pagora::rows {

// One field of a record `R` and its column.
template <class R> struct Column {
    const char *name;
    QVariant (*bind)(const R &record);
    void (*read)(R &record, const QSqlQuery &query, int column);
    // For a field that must be set before the first save: whether it is still unset (null).
    bool (*isUnset)(const R &record) = nullptr;
};

[[noreturn]] void throwUnsetField(const char *record, const char *field);
[[noreturn]] void throwUnknownField(int position);
int64_t readRowId(const QSqlQuery &query, int column);

// The statements of a table, built from fixed names only; every value is bound.
struct TableStatements {
    TableStatements(const QString &name, const QStringList &fields);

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

template <class R> class RecordTable : public TableStatements {
public:
    RecordTable(const QString &name, const char *recordName, std::vector<Column<R>> columns)
        : TableStatements(name, namesOf(columns)), _recordName(recordName), _columns(std::move(columns)) {}

    // Field values in the order of the fields. Throws AppException when a field that must be set
    // before the first save is still unset (null).
    QVariantList values(const R &record) const {
        QVariantList list;
        list.reserve(qsizetype(_columns.size()));
        for (const Column<R> &column : _columns) {
            if (column.isUnset && column.isUnset(record)) {
                throwUnsetField(_recordName, column.name);
            }
        }
        for (const Column<R> &column : _columns) {
            list << column.bind(record);
        }
        return list;
    }

    // The record of the current row of a query that selected `columns`, starting at `first`. Tag links
    // are not loaded.
    R read(const QSqlQuery &query, int first = 0) const {
        R record;
        record.id = readRowId(query, first);
        for (size_t i = 0; i < _columns.size(); ++i) {
            _columns[i].read(record, query, first + 1 + int(i));
        }
        return record;
    }

    // One field of the stored row `id` read alone, by its position in the field list (0 is `id`, then
    // the fields in their order), under the rules of read(): a record holding that field as stored,
    // every other field at its default. Nothing when no row has that id. Throws AppException
    // "Unknown property with id <position>" for a position outside the list.
    std::optional<R> readField(const std::function<QSqlQuery &(const QString &, const QVariantList &)> &run,
                               int64_t id, int position) const {
        if (position < 0 || size_t(position) > _columns.size()) {
            throwUnknownField(position);
        }
        const QString field = position == 0 ? QStringLiteral("id") : fields[position - 1];
        QSqlQuery &query = run(QStringLiteral("SELECT %1 FROM %2 WHERE id = ?").arg(field, name),
                               {QVariant(qlonglong(id))});
        std::optional<R> record;
        if (query.next()) {
            record.emplace();
            if (position == 0) {
                record->id = readRowId(query, 0);
            } else {
                _columns[size_t(position - 1)].read(*record, query, 0);
            }
        }
        query.finish();
        return record;
    }

private:
    static QStringList namesOf(const std::vector<Column<R>> &columns) {
        QStringList names;
        for (const Column<R> &column : columns) {
            names << QString::fromLatin1(column.name);
        }
        return names;
    }
    const char *_recordName;
    std::vector<Column<R>> _columns;
};

extern const RecordTable<Book> books;
extern const RecordTable<Note> notes;
extern const RecordTable<Tag> tags;
extern const RecordTable<ScanWatchFolder> scanWatchFolders;
extern const RecordTable<ScanImportRecord> scanImportRecords;
extern const RecordTable<ChatMessageRecord> chatMessageRecords;

// Inserts a row (any id below 1 lets the engine pick a new one) or updates the row with that id in
// place, through the table's unique indexes' checks. Returns the stored id.
// `run` prepares (or reuses) a statement, binds the values and executes it.
int64_t put(const std::function<QSqlQuery &(const QString &, const QVariantList &)> &run,
            const TableStatements &table, int64_t id, const QVariantList &values);

} // namespace pagora::rows
