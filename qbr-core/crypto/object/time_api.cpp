// time_api.cpp - the ZkTime calls that take a library context: validity,
// conversions to and from seconds, addition, comparison, the day of the
// week, reading the ASN.1 text forms and the test against a DER validity
// period.  The calendar and the readers themselves are the pure code of
// crypto/util (calendar.h); this file checks arguments, knows library
// contexts and records failures.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/object.h"
#include "qbr-core/crypto/util/byte_reader.h"
#include "qbr-core/crypto/util/calendar.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/util/time_values.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/crypto/object/time_api";

using qbr::ErrorSite;
using namespace qbr::calendar;

constexpr std::int64_t kMaxUint32 = 0xFFFFFFFFLL;

// Year limits of the conversions between times and 64-bit seconds.
constexpr std::int64_t kYearLimitToSeconds = 2500;   // years from here are refused
constexpr std::int64_t kYearLimitFromSeconds = 2501; // results from here are refused
constexpr std::int64_t kMaxYearsAfterBase = 500;

constexpr std::uint8_t kTagSequence = 0x30;
constexpr std::uint8_t kTagUtcTime = 0x17;
constexpr std::uint8_t kTagGeneralizedTime = 0x18;

// A NULL context records nothing; anything else must be a library context.
bool contextAccepted(const ZkLibCtx *ctx) { return ctx == nullptr || qbr::isLibCtx(ctx); }

int contextStatus(const ZkLibCtx *ctx) { return contextAccepted(ctx) ? 0 : ZK_ERROR_INVALID_LIB_CTX; }

// The context failures are recorded in: never a pointer that failed the test.
ZkLibCtx *recordingContext(ZkLibCtx *ctx) { return qbr::isLibCtx(ctx) ? ctx : nullptr; }

ErrorSite siteFor(ZkLibCtx *ctx, const char *function) {
    return ErrorSite(recordingContext(ctx), nullptr, kSource, function);
}

// The entry of an exported time call: failures are recorded in ctx when it
// is a library context.
qbr::Entry entryFor(ZkLibCtx *ctx, const char *function) {
    qbr::Entry entry(kSource, function);
    entry.recordInto(ctx);
    return entry;
}

// One end of a validity period: a UTCTime of exactly 13 characters or a
// GeneralizedTime, holding a possible date.
int readPeriodEnd(ZkLibCtx *ctx, const ErrorSite &err, qbr::ByteReader &period, ZkTime &end) {
    std::uint8_t tag = 0;
    qbr::ByteReader content;
    if (int status = readElement(period, tag, content); status != 0)
        return err.raise(status, __LINE__);
    const auto *text = reinterpret_cast<const char *>(content.current());
    if (tag == kTagUtcTime) {
        if (content.remaining() != qbr::kUtcTimeLength)
            return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__);
        if (CorxConvertUTCToZkTime(ctx, text, &end) != 0)
            return err.pass(ZK_ERROR_INVALID_ENCODING, __LINE__);
    } else if (tag == kTagGeneralizedTime) {
        if (CorxConvertGenTimeToZkTime(ctx, text, static_cast<std::uint32_t>(content.remaining()), &end) != 0)
            return err.pass(ZK_ERROR_INVALID_ENCODING, __LINE__);
    } else {
        return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__);
    }
    if (!fieldsValid(end))
        return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__);
    return 0;
}

} // namespace

// ---- validity ----------------------------------------------------------------

int CorxIsValidTime(ZkLibCtx *ctx, const ZkTime *time) {
    ErrorSite err = siteFor(ctx, "CorxIsValidTime");
    if (int status = contextStatus(ctx); status != 0)
        return err.raise(status, __LINE__);
    if (time == nullptr || isValid(*time))
        return 0;
    return err.raise(ZK_ERROR_INVALID_TIME, __LINE__);
}

// ---- seconds ---------------------------------------------------------------

int CorxConvertTimeToSecondsBase(ZkLibCtx *ctx, const ZkTime *time, std::uint32_t baseYear,
                                 std::uint64_t *seconds) {
    ErrorSite err = siteFor(ctx, "CorxConvertTimeToSecondsBase");
    if (time == nullptr || seconds == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    *seconds = 0;
    if (int status = contextStatus(ctx); status != 0)
        return err.raise(status, __LINE__);
    // The empty time names no instant: it has no seconds, whatever the base.
    if (!fieldsValid(*time))
        return err.raise(ZK_ERROR_INVALID_TIME, __LINE__);
    const std::int64_t base = baseYear;
    const std::int64_t year = time->year;
    if (base >= kYearLimitToSeconds || year < base || year >= kYearLimitToSeconds || year - base > kMaxYearsAfterBase)
        return err.raise(ZK_ERROR_INVALID_TIME, __LINE__);
    const std::int64_t days = daysFromCivil(year, time->month, time->day) - daysFromCivil(base, 1, 1);
    *seconds = static_cast<std::uint64_t>(days * kSecondsPerDay + secondsOfDay(*time));
    return 0;
}

int CorxConvertSecondsToZkTimeBase(ZkLibCtx *ctx, std::uint64_t seconds, std::uint32_t baseYear, ZkTime *time) {
    ErrorSite err = siteFor(ctx, "CorxConvertSecondsToZkTimeBase");
    if (time == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (int status = contextStatus(ctx); status != 0)
        return err.raise(status, __LINE__);
    if (baseYear >= kYearLimitFromSeconds)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    const std::int64_t baseDay = daysFromCivil(baseYear, 1, 1);
    const auto daysToLimit = static_cast<std::uint64_t>(daysFromCivil(kYearLimitFromSeconds, 1, 1) - baseDay);
    const std::uint64_t days = seconds / kSecondsPerDay;
    if (days >= daysToLimit)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    const CivilDate date = civilFromDays(baseDay + static_cast<std::int64_t>(days));
    const auto rest = static_cast<std::int32_t>(seconds % kSecondsPerDay);
    *time = {static_cast<std::int32_t>(date.year), date.month, date.day, rest / 3600, rest / 60 % 60, rest % 60};
    return 0;
}

extern "C" ZK_EXPORT int ZkConvertTimeToSeconds(ZkLibCtx *ctx, const ZkTime *time, uint64_t *seconds) {
    return entryFor(ctx, "ZkConvertTimeToSeconds")
        .notNull(time, seconds)
        .rule(
            [&] {
                *seconds = 0;  // answered even when the context is refused
                return contextAccepted(ctx);
            },
            ZK_ERROR_INVALID_LIB_CTX)
        .run([&](ErrorSite &err) {
            return err.pass(CorxConvertTimeToSecondsBase(ctx, time, 1970, seconds), __LINE__);
        });
}

extern "C" ZK_EXPORT int ZkConvertSecondsToZkTime(ZkLibCtx *ctx, uint64_t seconds, ZkTime *time) {
    return entryFor(ctx, "ZkConvertSecondsToZkTime")
        .notNull(time)
        .rule([&] { return contextAccepted(ctx); }, ZK_ERROR_INVALID_LIB_CTX)
        .run([&](ErrorSite &err) {
            return err.pass(CorxConvertSecondsToZkTimeBase(ctx, seconds, 1970, time), __LINE__);
        });
}

int CorxConvertTimeToSeconds(ZkLibCtx *ctx, const ZkTime *time, std::uint32_t *seconds) {
    ErrorSite err = siteFor(ctx, "CorxConvertTimeToSeconds");
    if (time == nullptr || seconds == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    *seconds = 0;
    if (int status = contextStatus(ctx); status != 0)
        return err.raise(status, __LINE__);
    if (time->year < 1970 || time->month == 0)
        return err.raise(ZK_ERROR_INVALID_TIME, __LINE__);
    // Computed directly rather than through mktime() and a local-offset
    // correction: that correction is off by the change of offset for times
    // near a zone's change of standard offset, and mktime() reads the process
    // time zone under a global lock.
    const std::int64_t result = carriedSeconds(*time);
    if (result < 0 || result > kMaxUint32)
        return err.raise(ZK_ERROR_INVALID_TIME, __LINE__);
    *seconds = static_cast<std::uint32_t>(result);
    return 0;
}

int CorxConvertTimeToSecondsOnOSS(ZkLibCtx *ctx, const ZkTime *time, std::uint32_t *seconds) {
    ErrorSite err = siteFor(ctx, "CorxConvertTimeToSecondsOnOSS");
    if (time == nullptr || seconds == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    *seconds = 0;
    if (int status = contextStatus(ctx); status != 0)
        return err.raise(status, __LINE__);
    if (time->year < 1970 || !fieldsValid(*time))
        return err.raise(ZK_ERROR_INVALID_TIME, __LINE__);
    // Days before the month by the 30.6-day rule (counted from March), leap
    // days of the years 1970 to year - 1 by the Gregorian rule.
    const std::int64_t year = time->year;
    const std::int64_t month = time->month;
    const std::int64_t beforeMonth =
        month <= 2 ? (month * 306 - 301) / 10 : (isLeapYear(year) ? 60 : 59) + (month * 306 - 913) / 10;
    const std::int64_t leapDays = (year - 1969) / 4 - (year - 1901) / 100 + (year - 1601) / 400;
    const std::int64_t days = (year - 1970) * 365 + leapDays + beforeMonth + time->day - 1;
    const std::int64_t result = days * kSecondsPerDay + secondsOfDay(*time);
    if (result > kMaxUint32)
        return err.raise(ZK_ERROR_INVALID_TIME, __LINE__);
    *seconds = static_cast<std::uint32_t>(result);
    return 0;
}

// ---- arithmetic and comparison ------------------------------------------------

int CorxAddTime(ZkLibCtx *ctx, ZkTime *time, std::uint32_t unit, int count) {
    ErrorSite err = siteFor(ctx, "CorxAddTime");
    if (time == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (int status = contextStatus(ctx); status != 0)
        return err.raise(status, __LINE__);
    std::int64_t unitSeconds = 0;
    switch (unit) {
    case qbr::kTimeUnitDays: unitSeconds = kSecondsPerDay; break;
    case qbr::kTimeUnitHours:
    case qbr::kTimeUnitHoursToo: unitSeconds = 3600; break;
    case qbr::kTimeUnitSeconds: unitSeconds = 1; break;
    default: return err.raise(ZK_ERROR_INVALID_TIME, __LINE__);
    }
    if (count < 0)
        return err.raise(ZK_ERROR_INVALID_TIME, __LINE__);
    std::uint32_t start = 0;
    if (int status = CorxConvertTimeToSeconds(ctx, time, &start); status != 0)
        return err.pass(status, __LINE__);
    const std::int64_t sum = std::int64_t{start} + std::int64_t{count} * unitSeconds;
    if (sum > kMaxUint32)
        return err.raise(ZK_ERROR_INVALID_TIME, __LINE__);
    const auto result = static_cast<std::uint32_t>(sum);
    CorxConvertTimeToCorvane(&result, time);
    return 0;
}

namespace {

// A copy of time moved by shift seconds through the 32-bit conversion.
int shiftedTime(ZkLibCtx *ctx, const ErrorSite &err, const ZkTime &time, int shift, ZkTime &moved) {
    moved = time;
    if (shift == 0)
        return 0;
    std::uint32_t seconds = 0;
    if (int status = CorxConvertTimeToSeconds(ctx, &time, &seconds); status != 0)
        return err.pass(status, __LINE__);
    const std::int64_t sum = std::int64_t{seconds} + shift;
    if (sum < 0 || sum > kMaxUint32)
        return err.raise(ZK_ERROR_INVALID_TIME, __LINE__);
    const auto result = static_cast<std::uint32_t>(sum);
    CorxConvertTimeToCorvane(&result, &moved);
    return 0;
}

} // namespace

int CorxCompareTime(ZkLibCtx *ctx, const ZkTime *first, int firstShift, const ZkTime *second, int secondShift,
                    int *order) {
    ErrorSite err = siteFor(ctx, "CorxCompareTime");
    if (first == nullptr || second == nullptr || order == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    *order = 0;
    if (int status = contextStatus(ctx); status != 0)
        return err.raise(status, __LINE__);
    ZkTime a{}, b{};
    if (int status = shiftedTime(ctx, err, *first, firstShift, a); status != 0)
        return status;
    if (int status = shiftedTime(ctx, err, *second, secondShift, b); status != 0)
        return status;
    *order = compareFields(a, b);
    return 0;
}

int CorxGetTimeDiff(ZkLibCtx *ctx, const ZkTime *first, const ZkTime *second, int *sign, std::uint32_t *seconds) {
    ErrorSite err = siteFor(ctx, "CorxGetTimeDiff");
    if (first == nullptr || second == nullptr || sign == nullptr || seconds == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    *sign = 0;
    *seconds = 0;
    if (int status = contextStatus(ctx); status != 0)
        return err.raise(status, __LINE__);
    if (!isValid(*first) || !isValid(*second))
        return err.raise(ZK_ERROR_INVALID_TIME, __LINE__);
    std::uint32_t a = 0, b = 0;
    if (int status = CorxConvertTimeToSeconds(ctx, first, &a); status != 0)
        return err.pass(status, __LINE__);
    if (int status = CorxConvertTimeToSeconds(ctx, second, &b); status != 0)
        return err.pass(status, __LINE__);
    if (a < b) {
        *sign = -1;
        *seconds = b - a;
    } else if (a > b) {
        *sign = 1;
        *seconds = a - b;
    }
    return 0;
}

extern "C" ZK_EXPORT int ZkGetDayOfWeek(ZkLibCtx *ctx, const ZkTime *time, int *weekday) {
    return entryFor(ctx, "ZkGetDayOfWeek")
        .notNull(time, weekday)
        .rule([&] { return contextAccepted(ctx); }, ZK_ERROR_INVALID_LIB_CTX)
        .run([&](ErrorSite &err) {
            if (!fieldsValid(*time))
                return err.raise(ZK_ERROR_INVALID_TIME, __LINE__);
            if (time->year <= 1800)
                return err.raise(ZK_ERROR_UNSUPPORTED, __LINE__);
            // 1970-01-01 was a Thursday.
            const std::int64_t days = daysFromCivil(time->year, time->month, time->day);
            *weekday = static_cast<int>(floorMod(days + ZK_WEEKDAY_THURSDAY, 7));
            return 0;
        });
}

// ---- text forms ------------------------------------------------------------

int CorxConvertGenTimeToZkTime(ZkLibCtx *ctx, const char *text, std::uint32_t length, ZkTime *time) {
    ErrorSite err = siteFor(ctx, "CorxConvertGenTimeToZkTime");
    if (text == nullptr || time == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (int status = contextStatus(ctx); status != 0)
        return err.raise(status, __LINE__);
    if (length != qbr::kGeneralizedTimeLength)
        return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__);
    if (!readGeneralizedTime(qbr::ByteReader(text, length), *time))
        return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__);
    return 0;
}

extern "C" ZK_EXPORT int ZkConvertGenTimeToZkTime(ZkLibCtx *ctx, const char *text, ZkTime *time) {
    return entryFor(ctx, "ZkConvertGenTimeToZkTime")
        .notNull(text, time)
        .rule([&] { return contextAccepted(ctx); }, ZK_ERROR_INVALID_LIB_CTX)
        .run([&](ErrorSite &err) {
            // Only the exact length is accepted, so the text is measured no
            // further than one character past it.
            const auto length = static_cast<std::uint32_t>(strnlen(text, qbr::kGeneralizedTimeLength + 1));
            return err.pass(CorxConvertGenTimeToZkTime(ctx, text, length, time), __LINE__);
        });
}

int CorxConvertUTCToZkTime(ZkLibCtx *ctx, const char *text, ZkTime *time) {
    ErrorSite err = siteFor(ctx, "CorxConvertUTCToZkTime");
    if (text == nullptr || time == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (int status = contextStatus(ctx); status != 0)
        return err.raise(status, __LINE__);
    // No more than the form's length is read, and no further than a
    // terminator before it.
    const std::size_t length = strnlen(text, qbr::kUtcTimeLength);
    if (!readUtcTime(qbr::ByteReader(text, length), *time))
        return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__);
    return 0;
}

// ---- validity periods --------------------------------------------------------

int CorxCompareTimeValidity(ZkLibCtx *ctx, const ZkTime *time, const unsigned char *der, std::uint32_t length,
                            int *position) {
    ErrorSite err = siteFor(ctx, "CorxCompareTimeValidity");
    if (time == nullptr || der == nullptr || position == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    *position = 0;
    if (int status = contextStatus(ctx); status != 0)
        return err.raise(status, __LINE__);
    if (!fieldsValid(*time))
        return err.raise(ZK_ERROR_INVALID_TIME, __LINE__);

    qbr::ByteReader outer(der, length);
    std::uint8_t tag = 0;
    qbr::ByteReader period;
    if (int status = readElement(outer, tag, period); status != 0)
        return err.raise(status, __LINE__);
    if (tag != kTagSequence)
        return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__);
    ZkTime notBefore{}, notAfter{};
    if (int status = readPeriodEnd(ctx, err, period, notBefore); status != 0)
        return status;
    if (int status = readPeriodEnd(ctx, err, period, notAfter); status != 0)
        return status;
    if (!period.empty())
        return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__);

    if (compareFields(*time, notBefore) < 0)
        *position = -1;
    if (compareFields(*time, notAfter) > 0)
        *position = 1;
    return 0;
}
