// calendar.h - the pure calendar and text code under the ZkTime calls:
// day numbers of the proleptic Gregorian calendar, field tests, the ASN.1
// time texts and the DER elements of a validity period, read through
// qbr::ByteReader.  Nothing here records a failure or knows a library
// context; the calls of time_values.h that take one are built on these.
#pragma once

#include <cstdint>

#include "qbr-core/crypto/util/byte_reader.h"
#include "quiblumo/zk_time.h"

namespace qbr::calendar {

inline constexpr std::int64_t kSecondsPerDay = 86400;

// The small calendar pieces are defined here, inline: the time calls of the
// object layer run them once per call, and a call across files for each
// would cost more than the work itself.

inline std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

inline std::int64_t floorMod(std::int64_t a, std::int64_t b) { return a - floorDiv(a, b) * b; }

inline bool isLeapYear(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// UTC breakdown of a POSIX second count by the proleptic Gregorian
// calendar.  Not through gmtime_r(): glibc's gmtime_r() goes through the
// process time-zone state (under an internal lock the thread sanitizer
// cannot see, racing with tzset() on another thread), and UTC needs no zone.
inline ZkTime utcOfSeconds(std::int64_t seconds);

// Days in month 1-12 of year.
inline std::uint32_t daysInMonth(std::int64_t year, std::uint32_t month) {
    constexpr std::uint8_t kLength[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29u : kLength[month - 1];
}

// Days from 1970-01-01 to year-month-day (month 1-12, day taken as given).
// The calendar repeats every 400 years (146097 days); counting years from
// March puts the leap day at the end of the counted year.
inline std::int64_t daysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day) {
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = floorDiv(year, 400);
    const std::int64_t yearOfEra = year - era * 400;                                             // 0-399
    const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1; // from 1 March
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

struct CivilDate {
    std::int64_t year;
    std::int32_t month;
    std::int32_t day;
};

// The inverse of daysFromCivil.
inline CivilDate civilFromDays(std::int64_t days) {
    days += 719468;
    const std::int64_t era = floorDiv(days, 146097);
    const std::int64_t dayOfEra = days - era * 146097; // 0-146096
    const std::int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;        // 0-399
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100); // from 1 March
    const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;                                   // 0 = March
    const auto day = static_cast<std::int32_t>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    const auto month = static_cast<std::int32_t>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// All six fields zero.
inline bool isEmpty(const ZkTime &t) {
    return t.year == 0 && t.month == 0 && t.day == 0 && t.hour == 0 && t.minute == 0 && t.second == 0;
}

// The field test of a non-empty time.  Fields are compared as unsigned so
// that a negative value fails with the too-large ones.
inline bool fieldsValid(const ZkTime &t) {
    const auto month = static_cast<std::uint32_t>(t.month);
    if (month < 1 || month > 12)
        return false;
    const auto day = static_cast<std::uint32_t>(t.day);
    return day >= 1 && day <= daysInMonth(t.year, month) && static_cast<std::uint32_t>(t.hour) <= 23 &&
           static_cast<std::uint32_t>(t.minute) <= 59 && static_cast<std::uint32_t>(t.second) <= 59;
}

// Empty or fieldsValid.
inline bool isValid(const ZkTime &t) { return isEmpty(t) || fieldsValid(t); }

inline std::int64_t secondsOfDay(const ZkTime &t) {
    return std::int64_t{t.hour} * 3600 + std::int64_t{t.minute} * 60 + t.second;
}

// POSIX seconds of any field values, carried the way mktime() carries them.
std::int64_t carriedSeconds(const ZkTime &t);

// -1, 0 or 1, field by field in order of significance.
int compareFields(const ZkTime &a, const ZkTime &b);

// Reads count decimal digits; false (without moving) when one of them is
// missing or not a digit.
inline bool readDigits(ByteReader &in, std::uint32_t count, std::int32_t &value) {
    ByteReader probe = in;
    std::int32_t result = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint8_t c = 0;
        if (!probe.readU8(c) || c < '0' || c > '9')
            return false;
        result = result * 10 + (c - '0');
    }
    in = probe;
    value = result;
    return true;
}

// The five two-digit groups after the year, then 'Z', and nothing after it.
inline bool readRestAndZone(ByteReader &in, ZkTime &time) {
    return readDigits(in, 2, time.month) && readDigits(in, 2, time.day) && readDigits(in, 2, time.hour) &&
           readDigits(in, 2, time.minute) && readDigits(in, 2, time.second) && in.expectU8('Z') && in.empty();
}

// GeneralizedTime text YYYYMMDDHHMMSSZ filling the whole of in.  Fields are
// stored as they are read, so a failure may leave some of them set.
inline bool readGeneralizedTime(ByteReader in, ZkTime &time) {
    return readDigits(in, 4, time.year) && readRestAndZone(in, time);
}

// UTCTime text YYMMDDHHMMSSZ filling the whole of in: years 50-99 are
// 1950-1999, 00-49 are 2000-2049.  Fields are stored as they are read.
inline bool readUtcTime(ByteReader in, ZkTime &time) {
    std::int32_t shortYear = 0;
    if (!readDigits(in, 2, shortYear) || !readRestAndZone(in, time))
        return false;
    time.year = shortYear >= 50 ? 1900 + shortYear : 2000 + shortYear;
    return true;
}

// One element of a one-octet tag and a definite length of at most four
// octets: its tag and a reader over exactly its content.  0;
// ZK_ERROR_INVALID_INPUT_LENGTH when in ends inside the header or the
// content; ZK_ERROR_INVALID_ENCODING for the indefinite form, more than four
// length octets, or a multi-octet tag.  On failure in does not move.
int readElement(ByteReader &in, std::uint8_t &tag, ByteReader &content);

inline ZkTime utcOfSeconds(std::int64_t seconds) {
    const std::int64_t days = floorDiv(seconds, kSecondsPerDay);
    const std::int64_t ofDay = seconds - days * kSecondsPerDay;
    const CivilDate date = civilFromDays(days);
    return ZkTime{static_cast<std::int32_t>(date.year), date.month, date.day, static_cast<std::int32_t>(ofDay / 3600),
                  static_cast<std::int32_t>(ofDay / 60 % 60), static_cast<std::int32_t>(ofDay % 60)};
}

} // namespace qbr::calendar
