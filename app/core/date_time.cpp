/*
 * Converts between a count of microseconds since the epoch, calendar fields and ISO 8601 text. The
 * count alone fixes the instant; the UTC flag chooses the zone in which its fields are shown.
 * local, utc and tryParse build their values through fromFields, and toIso8601String goes the
 * other way, from the count back to fields.
 */
#include "core/date_time.h"

#include "core/app_exception.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>
#include <chrono>

namespace pagora {
namespace {

// Rounds towards negative infinity, where C++ division truncates towards zero. For -1 and 1000 the
// quotient 0 is lowered to -1, so times before the epoch fall in the millisecond that contains
// them.
int64_t floorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) {
        --q;
    }
    return q;
}

QString pad(int64_t value, int width) { return QString::number(value).rightJustified(width, QLatin1Char('0')); }

QString fourDigitYear(int year) {
    if (year >= 0 && year <= 9999) {
        return pad(year, 4);
    }
    // The sign and six digits mark a year outside the four-digit range: 12345 becomes +012345.
    return (year < 0 ? QStringLiteral("-") : QStringLiteral("+")) + pad(std::abs(year), 6);
}

} // namespace

DateTime DateTime::now() {
    using namespace std::chrono;
    const auto us = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    return DateTime(us, false);
}

DateTime DateTime::nowUtc() { return now().toUtc(); }

DateTime DateTime::fromMicrosecondsSinceEpoch(int64_t us, bool isUtc) { return DateTime(us, isUtc); }

DateTime DateTime::fromMillisecondsSinceEpoch(int64_t ms, bool isUtc) { return DateTime(ms * 1000, isUtc); }

int64_t DateTime::millisecondsSinceEpoch() const { return floorDiv(_us, 1000); }

DateTime DateTime::fromFields(bool utc, int year, int month, int day, int hour, int minute, int second,
                              int64_t microsecond) {
    // Out-of-range fields roll over the way calendars do (month 13 is next January, 24:00 the next day).
    const QDate date = QDate(year, 1, 1).addMonths(month - 1).addDays(day - 1);
    const QTimeZone zone = utc ? QTimeZone::utc() : QTimeZone::systemTimeZone();
    // Ordinary times are set as wall-clock fields, so 12:00 stays 12:00 on a day when the clocks
    // change. Others, such as 24:00, are added to midnight as elapsed time, here 86,400,000 ms.
    const bool plainTime = hour >= 0 && hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second < 60;
    const QDateTime base =
        plainTime ? QDateTime(date, QTime(hour, minute, second), zone)
                  : QDateTime(date, QTime(0, 0), zone).addMSecs(((int64_t(hour) * 60 + minute) * 60 + second) * 1000);
    // QDateTime stops at milliseconds, so the fraction of the second is added to the count
    // afterwards.
    return DateTime(base.toMSecsSinceEpoch() * 1000 + microsecond, utc);
}

DateTime DateTime::local(int year, int month, int day, int hour, int minute, int second, int millisecond,
                         int microsecond) {
    return fromFields(false, year, month, day, hour, minute, second, int64_t(millisecond) * 1000 + microsecond);
}

DateTime DateTime::utc(int year, int month, int day, int hour, int minute, int second, int millisecond,
                       int microsecond) {
    return fromFields(true, year, month, day, hour, minute, second, int64_t(millisecond) * 1000 + microsecond);
}

QString DateTime::toIso8601String() const {
    const int64_t ms = millisecondsSinceEpoch();
    // Lies in 0 to 999 even before the epoch: a count of -1 gives ms -1 and us 999.
    const int64_t us = _us - ms * 1000;
    const QDateTime dt =
        QDateTime::fromMSecsSinceEpoch(ms, _utc ? QTimeZone::utc() : QTimeZone::systemTimeZone());
    const QDate d = dt.date();
    const QTime t = dt.time();
    QString text = fourDigitYear(d.year()) + '-' + pad(d.month(), 2) + '-' + pad(d.day(), 2) + 'T' +
                   pad(t.hour(), 2) + ':' + pad(t.minute(), 2) + ':' + pad(t.second(), 2) + '.' +
                   pad(t.msec(), 3);
    if (us != 0) {
        text += pad(us, 3);
    }
    if (_utc) {
        text += 'Z';
    }
    return text;
}

std::optional<DateTime> DateTime::tryParse(const QString &text) {
    // Groups 1 to 3 are the date, 4 to 7 the time and fraction, 8 the whole zone, 9 to 11 its
    // sign, hours and minutes. The zone sits inside the optional time, so a bare date cannot carry
    // one.
    static const QRegularExpression re(QStringLiteral(
        R"(^([+-]?\d{4,6})-?(\d\d)-?(\d\d)(?:[T ](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?)"
        R"(( ?[zZ]| ?([+-])(\d\d)(?::?(\d\d))?)?)?$)"));
    const auto m = re.match(text);
    if (!m.hasMatch()) {
        return std::nullopt;
    }
    const int year = m.captured(1).toInt();
    const int month = m.captured(2).toInt();
    const int day = m.captured(3).toInt();
    const int hour = m.captured(4).isEmpty() ? 0 : m.captured(4).toInt();
    const int minute = m.captured(5).isEmpty() ? 0 : m.captured(5).toInt();
    const int second = m.captured(6).isEmpty() ? 0 : m.captured(6).toInt();
    int64_t micro = 0;
    if (!m.captured(7).isEmpty()) {
        // Up to six digits count; further digits are dropped, shorter fractions are scaled.
        QString fraction = m.captured(7).left(6);
        micro = fraction.leftJustified(6, QLatin1Char('0')).toLongLong();
    }
    // The day is checked only against 31, so 2025-02-30 passes and rolls over to 2 March in
    // fromFields.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 24 || minute > 59 || second > 59) {
        return std::nullopt;
    }
    if (m.captured(8).isEmpty()) {
        return fromFields(false, year, month, day, hour, minute, second, micro);
    }
    DateTime utcValue = fromFields(true, year, month, day, hour, minute, second, micro);
    // The fields were first read as UTC, so the offset is taken off: 08:00+08:00 becomes 00:00Z,
    // while a minus sign adds it. Z leaves group 9 empty and needs no shift.
    if (!m.captured(9).isEmpty()) {
        const int sign = m.captured(9) == QLatin1String("-") ? -1 : 1;
        const int64_t offsetMinutes = m.captured(10).toInt() * 60 + m.captured(11).toInt();
        utcValue._us -= sign * offsetMinutes * 60 * 1000000;
    }
    return utcValue;
}

DateTime DateTime::parse(const QString &text) {
    if (auto value = tryParse(text)) {
        return *value;
    }
    throw AppException(QStringLiteral("Invalid date format: ") + text);
}

} // namespace pagora
