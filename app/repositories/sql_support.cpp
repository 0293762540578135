/*
 * Runs parameterised SQL through Qt Sql and converts values between the program's types and column
 * values in both directions. A statement goes through run or exec, and an engine error leaves
 * either one as an exception, so callers hold only queries that have executed. The value overloads
 * make the bound parameters, and the read functions undo them on the row the query stands on, so
 * the caller has to step with next() before reading. Both sides share one encoding: flags are 0 or
 * 1, dates are microsecond counts, text lists are JSON text, and a missing value is NULL. Changing
 * one side means changing its partner and minding rows already stored.
 */
#include "repositories/sql_support.h"

#include "core/app_exception.h"
#include "core/json.h"

#include <QSqlError>
#include <cmath>
#include <limits>

namespace pagora::sql {
namespace {

[[noreturn]] void fail(const QSqlError &error) {
    throw AppException(error.text());
}

} // namespace

QSqlQuery run(const QSqlDatabase &db, const QString &statement, const QVariantList &values) {
    QSqlQuery query(db);
    // Has to be set before the query executes. Rows need not be cached for going back, so callers
    // can only move with next().
    query.setForwardOnly(true);
    if (!query.prepare(statement)) {
        fail(query.lastError());
    }
    for (qsizetype i = 0; i < values.size(); ++i) {
        // Positions count from 0: values[0] fills the first "?".
        query.bindValue(int(i), values[i]);
    }
    if (!query.exec()) {
        fail(query.lastError());
    }
    return query;
}

void exec(const QSqlDatabase &db, const QString &statement) {
    QSqlQuery query(db);
    if (!query.exec(statement)) {
        fail(query.lastError());
    }
}

int64_t scalar(const QSqlDatabase &db, const QString &statement, const QVariantList &values,
               int64_t fallback) {
    QSqlQuery query = run(db, statement, values);
    // The fallback covers only a missing row. A row holding NULL, such as MAX over an empty table,
    // gives 0 whatever the fallback is.
    return query.next() ? query.value(0).toLongLong() : fallback;
}

QString placeholders(qsizetype n) {
    QString text;
    for (qsizetype i = 0; i < n; ++i) {
        text += i == 0 ? QStringLiteral("?") : QStringLiteral(", ?");
    }
    return text;
}

QVariant value(const QString &text) {
    // A null QString would be stored as NULL; required texts are always stored as text.
    return text.isNull() ? QVariant(QStringLiteral("")) : QVariant(text);
}

QVariant value(const std::optional<QString> &text) {
    // Only a disengaged optional becomes NULL; an engaged one holding a null QString goes through
    // the overload above and is stored as empty text.
    return text ? value(*text) : QVariant(QMetaType::fromType<QString>());
}

QVariant value(int64_t number) {
    return QVariant(qlonglong(number));
}

QVariant value(const std::optional<int64_t> &number) {
    return number ? value(*number) : QVariant(QMetaType::fromType<qlonglong>());
}

QVariant value(double number) {
    // The engine stores not-a-number as NULL, which reads back as not-a-number.
    return std::isnan(number) ? QVariant(QMetaType::fromType<double>()) : QVariant(number);
}

QVariant value(const std::optional<double> &number) {
    // An engaged not-a-number also ends up as NULL, so readOptionalReal returns it as absent.
    return number ? value(*number) : QVariant(QMetaType::fromType<double>());
}

QVariant value(bool flag) {
    return QVariant(qlonglong(flag ? 1 : 0));
}

QVariant value(const DateTime &date) {
    return value(date.microsecondsSinceEpoch());
}

QVariant value(const std::optional<DateTime> &date) {
    return date ? value(*date) : QVariant(QMetaType::fromType<qlonglong>());
}

QVariant value(const QStringList &texts) {
    Json list = Json::array();
    for (const QString &text : texts) {
        list.push_back(json::str(text));
    }
    return QVariant(json::dumpString(list));
}

QString readText(const QSqlQuery &query, int column) {
    const QVariant v = query.value(column);
    QString text = v.isNull() ? QString() : v.toString();
    // The result is never a null QString, so binding it again stores text.
    return text.isNull() ? QStringLiteral("") : text;
}

std::optional<QString> readOptionalText(const QSqlQuery &query, int column) {
    const QVariant v = query.value(column);
    if (v.isNull()) {
        return std::nullopt;
    }
    const QString text = v.toString();
    return text.isNull() ? QStringLiteral("") : text;
}

int64_t readInt(const QSqlQuery &query, int column) {
    const QVariant v = query.value(column);
    return v.isNull() ? std::numeric_limits<int64_t>::min() : int64_t(v.toLongLong());
}

std::optional<int64_t> readOptionalInt(const QSqlQuery &query, int column) {
    const int64_t number = readInt(query, column);
    if (number == std::numeric_limits<int64_t>::min()) {
        return std::nullopt;
    }
    return number;
}

double readReal(const QSqlQuery &query, int column) {
    const QVariant v = query.value(column);
    return v.isNull() ? std::numeric_limits<double>::quiet_NaN() : v.toDouble();
}

std::optional<double> readOptionalReal(const QSqlQuery &query, int column) {
    const double number = readReal(query, column);
    if (std::isnan(number)) {
        return std::nullopt;
    }
    return number;
}

bool readFlag(const QSqlQuery &query, int column) {
    const QVariant v = query.value(column);
    // Any non-zero number counts as true, not only the 1 that value(bool) binds.
    return !v.isNull() && v.toLongLong() != 0;
}

DateTime readDate(const QSqlQuery &query, int column) {
    const QVariant v = query.value(column);
    return DateTime::fromMicrosecondsSinceEpoch(v.isNull() ? 0 : v.toLongLong());
}

std::optional<DateTime> readOptionalDate(const QSqlQuery &query, int column) {
    const QVariant v = query.value(column);
    // NULL is tested here rather than through readDate, which would turn it into the epoch; a
    // stored 0 therefore stays a real date.
    if (v.isNull()) {
        return std::nullopt;
    }
    return DateTime::fromMicrosecondsSinceEpoch(v.toLongLong());
}

QStringList readTextList(const QSqlQuery &query, int column) {
    const QVariant v = query.value(column);
    if (v.isNull()) {
        return {};
    }
    const QString text = v.toString();
    // An empty list needs no parsing.
    if (text == QLatin1String("[]")) {
        return {};
    }
    try {
        const Json list = json::parse(text);
        QStringList texts;
        for (const Json &item : list) {
            // Items of another kind are skipped and the rest keep their order: ["a", 1, "b"] reads
            // as a, b.
            if (item.is_string()) {
                texts << json::toQString(item);
            }
        }
        return texts;
    } catch (const std::exception &) {
        // Text that does not parse reads like NULL, so one bad cell does not stop the reading of
        // its row.
        return {};
    }
}

} // namespace pagora::sql
