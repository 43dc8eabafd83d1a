// time_values.h - the toolkit's internal calls on ZkTime.
//
// Conventions shared by every call that takes a library context: NULL is
// allowed (nothing recorded), a non-NULL pointer that is not a library
// context answers ZK_ERROR_INVALID_LIB_CTX, and failures are recorded where
// they arise.  All arithmetic is done in 64 bits; a result that does not fit
// its output answers ZK_ERROR_INVALID_TIME instead of wrapping.
//
// The calls that take a library context are defined in
// crypto/object/time_api.cpp, the pure ones in crypto/util/time.cpp (over
// calendar.h) and the clock readings in providers/time.
#pragma once

#include <cstdint>

#include <openssl/asn1.h>

#include "quiblumo/zk_time.h"

namespace qbr {

// Sizes of the fixed forms.
inline constexpr std::uint32_t kTimeArrayLength = 9;           // stored form
inline constexpr std::uint32_t kGeneralizedTimeLength = 15;    // YYYYMMDDHHMMSSZ
inline constexpr std::uint32_t kUtcTimeLength = 13;            // YYMMDDHHMMSSZ

// Units of CorxAddTime.  Unit 4 adds hours as unit 2 does: callers that
// pass it get 3600 seconds per count.
inline constexpr std::uint32_t kTimeUnitDays = 1;
inline constexpr std::uint32_t kTimeUnitHours = 2;
inline constexpr std::uint32_t kTimeUnitHoursToo = 4;
inline constexpr std::uint32_t kTimeUnitSeconds = 8;

// The default base of e-mail identities: 2002-01-06 00:00:00 UTC (a Sunday),
// one-week periods, seven of them.
inline constexpr std::uint32_t kEmailBaseSeconds = 1010275200u;
inline constexpr std::uint32_t kEmailPeriodSeconds = 604800u;
inline constexpr std::uint32_t kEmailPeriodCount = 7u;

} // namespace qbr

// 0 when time is NULL, empty or a valid time (see zk_time.h); otherwise
// ZK_ERROR_INVALID_TIME.
int CorxIsValidTime(ZkLibCtx *ctx, const ZkTime *time);

// The 9-byte stored form: year as 32-bit little-endian, then month, day,
// hour, minute and second as one byte each (the low byte of each field).
// A NULL argument does nothing.  Reading makes no validity test.
void CorxConvertTimeToArray(const ZkTime *time, unsigned char *array);
void CorxConvertArrayToTime(const unsigned char *array, ZkTime *time);

// Seconds from 1 January 00:00:00 of baseYear to time.  *seconds is set to 0
// first.  ZK_ERROR_INVALID_TIME for an invalid or empty time, a base year of 2500 or more, a
// year before the base year, of 2500 or more, or more than 500 years after
// the base year.
int CorxConvertTimeToSecondsBase(ZkLibCtx *ctx, const ZkTime *time, std::uint32_t baseYear,
                                 std::uint64_t *seconds);

// The time that many seconds after 1 January 00:00:00 of baseYear.
// ZK_ERROR_INVALID_INPUT for a
// base year of 2501 or more, or a result in year 2501 or later; *time is
// unchanged then.
int CorxConvertSecondsToZkTimeBase(ZkLibCtx *ctx, std::uint64_t seconds, std::uint32_t baseYear, ZkTime *time);

// POSIX seconds since 1970 in 32 bits.  *seconds is set to 0 first.  Needs a
// year of 1970 or later and a non-zero month (ZK_ERROR_INVALID_TIME); other fields out of range
// carry over as mktime() carries them (day 32 of January is 1 February,
// hour -1 is the last hour of the day before).  A result outside 0 to
// 2^32 - 1 answers ZK_ERROR_INVALID_TIME.  The result does not depend on the process time zone.
int CorxConvertTimeToSeconds(ZkLibCtx *ctx, const ZkTime *time, std::uint32_t *seconds);

// The same value by direct day arithmetic, for valid times only
// (ZK_ERROR_INVALID_TIME for an
// invalid or empty time, a year before 1970, or a result past 2^32 - 1).
int CorxConvertTimeToSecondsOnOSS(ZkLibCtx *ctx, const ZkTime *time, std::uint32_t *seconds);

// The UTC time of 32-bit POSIX seconds (gmtime_r).  A NULL argument does
// nothing.
void CorxConvertTimeToCorvane(const std::uint32_t *seconds, ZkTime *time);

// Adds count units to *time: unit 1 days, 2 and 4 hours, 8 seconds.
// ZK_ERROR_INVALID_TIME for
// another unit, a negative count, a time CorxConvertTimeToSeconds refuses or a
// sum past 2^32 - 1 seconds since 1970; CorxConvertTimeToSeconds's status is
// passed on.  On failure *time is unchanged.
int CorxAddTime(ZkLibCtx *ctx, ZkTime *time, std::uint32_t unit, int count);

// *order = -1, 0 or 1 as first is before, equal to or after second, after
// moving each time by its shift in seconds (0: not moved; a non-zero shift
// goes through CorxConvertTimeToSeconds and back, and its failure is
// returned with *order left 0).  Without shifts the fields are compared in
// order year, month, day, hour, minute, second.  ZK_ERROR_NULL_ARG for a
// NULL argument.
int CorxCompareTime(ZkLibCtx *ctx, const ZkTime *first, int firstShift, const ZkTime *second, int secondShift,
                    int *order);

// *sign = -1, 0 or 1 as first is before, equal to or after second, and
// *seconds = the distance between them.  Both are set to 0 first.
// ZK_ERROR_INVALID_TIME for an
// invalid time; CorxConvertTimeToSeconds's status for a time it refuses.
int CorxGetTimeDiff(ZkLibCtx *ctx, const ZkTime *first, const ZkTime *second, int *sign, std::uint32_t *seconds);

// The current local time of the process time zone (time, localtime_r).
// ZK_ERROR_NULL_ARG for a NULL context or time, ZK_ERROR_INVALID_LIB_CTX for
// something that is not a library context.
int CorxGetLocalTime(ZkLibCtx *ctx, ZkTime *time);

// Writers of the text forms, without terminator.  They return the number of
// characters written: 15 / 13, or 0 (nothing written) when time is NULL or
// output is NULL or a field has no place in the form: a year outside
// 0-9999 (GeneralizedTime) or outside 1950-2049 (UTCTime, whose two-digit
// year reads back in that window, RFC 5280 section 4.1.2.5.1), or another
// field outside 0-99.  The two reserved pointers of the UTCTime writer are
// not used; callers pass NULL.
std::uint32_t CorxConvertZkTimeToGen(const ZkTime *time, char *output);
std::uint32_t CorxConvertZkTimeToUTC(const ZkTime *time, char *output, void *reserved1, void *reserved2);
// UTCTime text of 32-bit POSIX seconds: 13, or 0 for NULL arguments and
// seconds from 2050 on.
std::uint32_t CorxConvertTimeToUTC(const std::uint32_t *seconds, char *output);

// Reads GeneralizedTime text of exactly length 15 (YYYYMMDDHHMMSSZ).
// ZK_ERROR_NULL_ARG for a NULL argument, ZK_ERROR_INVALID_ENCODING for any
// other text.  No range test on the values.
int CorxConvertGenTimeToZkTime(ZkLibCtx *ctx, const char *text, std::uint32_t length, ZkTime *time);

// Reads UTCTime text YYMMDDHHMMSSZ: years 50-99 are 1950-1999, 00-49 are
// 2000-2049.  At most 13 characters are read and none past a terminator
// (so a shorter NUL-terminated text is not read past its end).
// ZK_ERROR_NULL_ARG for a NULL argument, ZK_ERROR_INVALID_ENCODING for bad
// text.  No range test on the values.
int CorxConvertUTCToZkTime(ZkLibCtx *ctx, const char *text, ZkTime *time);

// Places time against a DER validity period (RFC 5280 section 4.1.2.5:
// SEQUENCE { notBefore Time, notAfter Time }, each a UTCTime or a
// GeneralizedTime).  *position = -1 before notBefore, 1 after notAfter,
// otherwise 0 (both ends inclusive); it is set to 0 first.  Statuses:
// ZK_ERROR_NULL_ARG for a NULL argument; ZK_ERROR_INVALID_TIME for an
// invalid or empty time; ZK_ERROR_INVALID_INPUT_LENGTH for DER that ends
// before its lengths say; ZK_ERROR_INVALID_ENCODING for anything else
// malformed (another outer tag,
// an element that is neither UTCTime nor GeneralizedTime, an indefinite or
// over-long length, bad time text, an impossible date, content left over in
// the SEQUENCE).  Bytes after the SEQUENCE are not examined.
int CorxCompareTimeValidity(ZkLibCtx *ctx, const ZkTime *time, const unsigned char *der, std::uint32_t length,
                            int *position);

// ASN1_GENERALIZEDTIME_set(target, *seconds): OpenSSL's result (target, or a
// new object when target is NULL; NULL on failure).  NULL seconds: NULL.
ASN1_GENERALIZEDTIME *CorxOpenSslSetGenTime(ASN1_GENERALIZEDTIME *target, const std::uint32_t *seconds);

// The default e-mail base: 2002-01-06 00:00:00, 1010275200, 604800, 7.  NULL
// outputs are skipped.
void CorxGetDefaultEmailBaseTime(ZkTime *time, std::uint32_t *baseSeconds, std::uint32_t *period,
                                 std::uint32_t *count);
