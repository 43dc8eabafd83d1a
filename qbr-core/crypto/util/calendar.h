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

std::int64_t floorDiv(std::int64_t a, std::int64_t b);
std::int64_t floorMod(std::int64_t a, std::int64_t b);
bool isLeapYear(std::int64_t year);

// Days from 1970-01-01 to year-month-day (month 1-12, day taken as given).
std::int64_t daysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day);

struct CivilDate {
    std::int64_t year;
    std::int32_t month;
    std::int32_t day;
};

// The inverse of daysFromCivil.
CivilDate civilFromDays(std::int64_t days);

// All six fields zero.
bool isEmpty(const ZkTime &t);
// The field test of a non-empty time (negative fields fail).
bool fieldsValid(const ZkTime &t);
// Empty or fieldsValid.
bool isValid(const ZkTime &t);

std::int64_t secondsOfDay(const ZkTime &t);

// POSIX seconds of any field values, carried the way mktime() carries them.
std::int64_t carriedSeconds(const ZkTime &t);

// -1, 0 or 1, field by field in order of significance.
int compareFields(const ZkTime &a, const ZkTime &b);

// GeneralizedTime text YYYYMMDDHHMMSSZ filling the whole of in.  Fields are
// stored as they are read, so a failure may leave some of them set.
bool readGeneralizedTime(ByteReader in, ZkTime &time);

// UTCTime text YYMMDDHHMMSSZ filling the whole of in: years 50-99 are
// 1950-1999, 00-49 are 2000-2049.  Fields are stored as they are read.
bool readUtcTime(ByteReader in, ZkTime &time);

// One element of a one-octet tag and a definite length of at most four
// octets: its tag and a reader over exactly its content.  0;
// ZK_ERROR_INVALID_INPUT_LENGTH when in ends inside the header or the
// content; ZK_ERROR_INVALID_ENCODING for the indefinite form, more than four
// length octets, or a multi-octet tag.  On failure in does not move.
int readElement(ByteReader &in, std::uint8_t &tag, ByteReader &content);

} // namespace qbr::calendar
