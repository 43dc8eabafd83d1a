/*
 * zk_time.h - calendar times.
 *
 * The toolkit keeps every calendar time as a ZkTime: a broken-down time in
 * UTC in the proleptic Gregorian calendar, without leap seconds (the POSIX
 * model of time, IEEE Std 1003.1 "Seconds Since the Epoch").
 *
 * A ZkTime is valid when all six fields are 0 (the empty time, "no time"),
 * or when month is 1-12, day is 1 to the length of that month (February has
 * 29 days in a Gregorian leap year: divisible by 400, or by 4 and not by 100),
 * hour is 0-23 and minute and second are 0-59.  The year itself is not
 * limited by validity; the conversions below state their own year ranges.
 *
 * Every function here takes an optional library context: when it is a
 * library context, failures are recorded in its error context; NULL records
 * nothing.  A non-NULL pointer that is not a library context answers
 * ZK_ERROR_INVALID_LIB_CTX (23).  ZkGetTime needs a library context.
 *
 * All functions are reentrant and keep no state.
 */
#ifndef QUIBLUMO_ZK_TIME_H
#define QUIBLUMO_ZK_TIME_H

#include <stdint.h>

#include "zk_types.h"

ZK_EXTERN_C_BEGIN

typedef struct ZkTime {
    int32_t year;   /* full year, e.g. 2014 */
    int32_t month;  /* 1-12 */
    int32_t day;    /* 1-31 */
    int32_t hour;   /* 0-23 */
    int32_t minute; /* 0-59 */
    int32_t second; /* 0-59, no leap second */
} ZkTime;

/* Days of the week as ZkGetDayOfWeek reports them. */
#define ZK_WEEKDAY_SUNDAY    0
#define ZK_WEEKDAY_MONDAY    1
#define ZK_WEEKDAY_TUESDAY   2
#define ZK_WEEKDAY_WEDNESDAY 3
#define ZK_WEEKDAY_THURSDAY  4
#define ZK_WEEKDAY_FRIDAY    5
#define ZK_WEEKDAY_SATURDAY  6

/*
 * *seconds = the seconds from 1970-01-01 00:00:00 UTC to *time (POSIX
 * seconds since the epoch, computed in 64 bits).  *seconds is set to 0 first.
 * Returns 0; ZK_ERROR_NULL_ARG (8) for a NULL time or output;
 * ZK_ERROR_INVALID_TIME (529) for an invalid or empty time or a year outside
 * 1970-2470 (at most 500 years after the base year 1970).
 */
ZK_EXPORT int ZkConvertTimeToSeconds(ZkLibCtx *ctx, const ZkTime *time, uint64_t *seconds);

/*
 * *time = the UTC time that many seconds after 1970-01-01 00:00:00 (the
 * inverse of ZkConvertTimeToSeconds).  Returns 0; ZK_ERROR_NULL_ARG (8) for a NULL time;
 * ZK_ERROR_INVALID_INPUT (17) when the result would fall in year 2501 or
 * later.  On failure *time is unchanged.
 */
ZK_EXPORT int ZkConvertSecondsToZkTime(ZkLibCtx *ctx, uint64_t seconds, ZkTime *time);

/*
 * *time = the current UTC time, from POSIX time() broken down by gmtime_r()
 * (the process time zone plays no part).
 * Returns 0; ZK_ERROR_NULL_ARG (8) for a NULL context or time; ZK_ERROR_INVALID_LIB_CTX (23) when ctx is
 * not a library context; ZK_ERROR_GENERAL (1) when the system clock cannot be read (errno
 * recorded).  On failure *time is unchanged.
 */
ZK_EXPORT int ZkGetTime(ZkLibCtx *ctx, ZkTime *time);

/*
 * *weekday = the day of the week of *time, ZK_WEEKDAY_SUNDAY (0) to
 * ZK_WEEKDAY_SATURDAY (6), in the Gregorian calendar.  Returns 0; ZK_ERROR_NULL_ARG (8) for a
 * NULL time or output; ZK_ERROR_INVALID_TIME (529) for an invalid or empty time;
 * ZK_ERROR_UNSUPPORTED (75) for a year of 1800 or earlier.  On failure
 * *weekday is unchanged.
 */
ZK_EXPORT int ZkGetDayOfWeek(ZkLibCtx *ctx, const ZkTime *time, int *weekday);

/*
 * Reads a NUL-terminated GeneralizedTime text of exactly the form
 * YYYYMMDDHHMMSSZ (15 characters, the form RFC 5280 section 4.1.2.5.2 allows
 * in certificates; ITU-T X.680 section 46) into *time.  Forms with fractional
 * seconds, without seconds or minutes, or with a time-zone offset are
 * refused.  The fields are not range-checked: use a validity test.  Returns
 * 0; ZK_ERROR_NULL_ARG (8) for a NULL text or time; ZK_ERROR_INVALID_ENCODING (20) for any other
 * text.  After a failure *time may hold some fields and must not be used.
 */
ZK_EXPORT int ZkConvertGenTimeToZkTime(ZkLibCtx *ctx, const char *text, ZkTime *time);

ZK_EXTERN_C_END

#endif /* QUIBLUMO_ZK_TIME_H */
