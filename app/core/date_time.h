#pragma once

#include <QString>
#include <compare>
#include <cstdint>
#include <optional>

namespace pagora {

// An instant with microsecond precision and a flag telling whether it is shown in UTC or local time.
class DateTime {
public:
    DateTime() = default;

    static DateTime now();
    static DateTime nowUtc();
    static DateTime fromMicrosecondsSinceEpoch(int64_t us, bool isUtc = false);
    static DateTime fromMillisecondsSinceEpoch(int64_t ms, bool isUtc = false);
    // A local date-time from its fields (month 1-12); microseconds within the second.
    static DateTime local(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                          int millisecond = 0, int microsecond = 0);
    static DateTime utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                        int millisecond = 0, int microsecond = 0);

    // ISO 8601: "2025-03-04T07:15:02.123" (local) or "...Z" (UTC); three more digits of
    // microseconds only when they are not zero.
    QString toIso8601String() const;

    // Reads "YYYY-MM-DD", optionally followed by "T" or " " and "HH:MM[:SS[.fraction]]" and a zone
    // ("Z", "+HH:MM", "+HHMM", "+HH"). With a zone the result is UTC, without one local.
    static std::optional<DateTime> tryParse(const QString &text);
    // As tryParse; throws AppException ("Invalid date format") when the text is not a date.
    static DateTime parse(const QString &text);

    int64_t microsecondsSinceEpoch() const { return _us; }
    int64_t millisecondsSinceEpoch() const;
    bool isUtc() const { return _utc; }
    DateTime toUtc() const { return fromMicrosecondsSinceEpoch(_us, true); }
    DateTime toLocal() const { return fromMicrosecondsSinceEpoch(_us, false); }

    DateTime addMicroseconds(int64_t us) const { return fromMicrosecondsSinceEpoch(_us + us, _utc); }

    // Same instant, regardless of how it is shown.
    bool operator==(const DateTime &other) const { return _us == other._us; }
    std::strong_ordering operator<=>(const DateTime &other) const { return _us <=> other._us; }

private:
    DateTime(int64_t us, bool utc) : _us(us), _utc(utc) {}
    static DateTime fromFields(bool utc, int year, int month, int day, int hour, int minute, int second,
                               int64_t microsecond);

    int64_t _us = 0;
    bool _utc = false;
};

} // namespace pagora
