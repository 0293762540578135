#pragma once

#include "core/date_time.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <cstdint>
#include <optional>

// Small helpers over Qt Sql for the library store: statements that throw AppException on failure,
// values always bound as parameters, and the read rules for values a stored row lacks (NULL).
namespace pagora::sql {

// Prepares, binds the values in order and runs a statement; throws AppException with the engine's
// text on failure. Results are read forward only.
QSqlQuery run(const QSqlDatabase &db, const QString &statement, const QVariantList &values = {});
// Runs a statement that takes no parameters (schema, pragmas).
void exec(const QSqlDatabase &db, const QString &statement);
// The integer in the first column of the first row, or `fallback` when there is no row.
int64_t scalar(const QSqlDatabase &db, const QString &statement, const QVariantList &values = {},
               int64_t fallback = 0);
// "?, ?, ?" for n parameters.
QString placeholders(qsizetype n);

// Values to bind. Absent values are NULL; dates are microseconds since the epoch.
QVariant value(const QString &text);
QVariant value(const std::optional<QString> &text);
QVariant value(int64_t number);
QVariant value(const std::optional<int64_t> &number);
QVariant value(double number);
QVariant value(const std::optional<double> &number);
QVariant value(bool flag);
QVariant value(const DateTime &date);
QVariant value(const std::optional<DateTime> &date);
QVariant value(const QStringList &texts);

// Readers of one column of the current row. A NULL (a value the row lacks) reads as: empty text,
// absent optional, the smallest integer, not-a-number, the epoch, false, an empty list. An optional
// integer holding the smallest integer also reads as absent. Dates come back in local time.
QString readText(const QSqlQuery &query, int column);
std::optional<QString> readOptionalText(const QSqlQuery &query, int column);
int64_t readInt(const QSqlQuery &query, int column);
std::optional<int64_t> readOptionalInt(const QSqlQuery &query, int column);
double readReal(const QSqlQuery &query, int column);
std::optional<double> readOptionalReal(const QSqlQuery &query, int column);
bool readFlag(const QSqlQuery &query, int column);
DateTime readDate(const QSqlQuery &query, int column);
std::optional<DateTime> readOptionalDate(const QSqlQuery &query, int column);
QStringList readTextList(const QSqlQuery &query, int column);

} // namespace pagora::sql
