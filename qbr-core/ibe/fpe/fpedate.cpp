// fpedate.cpp - the date format: a date, a time of day or both, given as a
// record of nine numeric fields (each -1 when absent), is protected into
// another record of the same granularity between 1 January of a start year
// and the end of an end year.
//
// Distill classifies the present fields into one granularity (the finest
// present field is the unit: months, days, hours, ..., nanoseconds), turns
// the record into its place within the range counted in that unit and
// writes a 56-byte distilled record: the nine fields, the granularity
// flags, the largest value of the range in that unit and the value.  The
// date-time packer hands the value to the cipher under the largest value as
// its domain, so every protected value maps back to an instant of the
// range.  Reformat turns the (protected) value back into the fields that
// were present; absent fields stay -1.
//
// Calendar arithmetic is done by the toolkit's time conversions
// (proleptic Gregorian calendar, UTC, no leap seconds).
#include <openssl/crypto.h>

#include <cstdint>
#include <cstring>

#include "qbr-core/crypto/algorithms/packers/numberspack.h"
#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/object.h"
#include "qbr-core/crypto/util/api_guard.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/util/time_values.h"
#include "qbr-core/ibe/api/fpe_object.h"
#include "qbr-core/ibe/fpe/format_support.h"
#include "qbr-core/ibe/fpe/fpeascii.h"
#include "quiblumo/zk_fpe_packing.h"
#include "quiblumo/zk_memory.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

// The date format's slots (see fpe_object.h for the contract).  Distill writes
// the 56-byte distilled record the date-time packer reads; Reformat turns one
// back into the fields of a date record.
int CorxFPEDateDistillAlloc(ZkLibCtx *ctx, ZkFPEObject *object, std::uint32_t mode, std::uint32_t keyNumberFlag,
                            const unsigned char *text, std::uint32_t textLength, unsigned char **distilled,
                            std::uint32_t *count, std::uint32_t *capacity);
int CorxFPEDateReformat(ZkLibCtx *ctx, ZkFPEObject *object, std::uint32_t flags, unsigned char fill,
                        const unsigned char *distilled, std::uint32_t size, unsigned char *output,
                        std::uint32_t outputSize, std::uint32_t *outputLength);

namespace {

constexpr const char kSource[] = "qbr-core/ibe/fpe/fpedate";

using qbr::ErrorSite;

// The format's context: the range and its length in seconds, from 1 January
// of the start year 00:00:00 to 31 December of the end year 23:59:59.
struct DateCtx {
    std::uint32_t startYear;
    std::uint32_t endYear;
    std::uint64_t span;
};

// Year limits of the range: the time conversions count seconds from a base
// year below 2500 for at most 500 years.
constexpr std::uint32_t kLastYear = 2499;
constexpr std::uint32_t kMaxYears = 500;
// A year-and-month needs more than ten years: with fewer months the cipher's
// domain is too small to protect anything.
constexpr std::uint32_t kMinYearMonthYears = 11;

// The record of the date calls: nine 32-bit fields.
constexpr std::uint32_t kFieldCount = 9;
constexpr std::uint32_t kRecordLength = kFieldCount * sizeof(std::int32_t);
static_assert(sizeof(ZkFPEDateRecord) == kRecordLength);
enum Field : std::uint32_t { kYear, kMonth, kDay, kHour, kMinute, kSecond, kMilli, kMicro, kNano };
constexpr std::int32_t kAbsent = -1;

// The distilled record: the nine fields, the granularity flags, then the
// largest value and the value where the date-time packer reads them.
constexpr std::uint32_t kFlagsOffset = kRecordLength;
static_assert(kFlagsOffset + sizeof(std::uint32_t) == kFPEDateRecordLargestOffset);
static_assert(kFPEDateRecordLargestOffset + sizeof(std::uint64_t) == kFPEDateRecordValueOffset);
static_assert(kFPEDateRecordValueOffset + sizeof(std::uint64_t) == kFPEDateRecordLength);

// Granularity flags.
constexpr std::uint32_t kDatePart = 0x01;
constexpr std::uint32_t kTimePart = 0x02;
constexpr std::uint32_t kYearMonth = 0x04;
constexpr std::uint32_t kDayUnit = 0x08;
constexpr std::uint32_t kHourUnit = 0x10; // then 0x20 minutes ... 0x200 nanoseconds

constexpr std::uint64_t kSecondsPerDay = 86400;
constexpr std::uint64_t kLastSecondOfDay = kSecondsPerDay - 1;
constexpr std::uint32_t kSubSecondLimit = 1000;
// A time of day is counted from midnight of any day; this one is inside the
// range of the time conversions.
constexpr std::uint32_t kTimeOfDayYear = 2000;

// The fields of a record; a clear date is the caller's data, so the copy is
// wiped when it goes out of scope.
struct Fields {
    std::int32_t f[kFieldCount];
    bool present(std::uint32_t i) const { return f[i] != kAbsent; }
    Fields() : f{} {}
    ~Fields() { OPENSSL_cleanse(f, sizeof f); }
    Fields(const Fields &) = delete;
    Fields &operator=(const Fields &) = delete;
};

// The granularity of a field pattern, described by its flags.
struct Granularity {
    std::uint32_t flags = 0;     // 0: a pattern that is not accepted
    std::uint32_t timeCount = 0; // present time fields: 1 hours ... 6 nanoseconds
};

// One code per accepted pattern: a full date, a year and month alone, or
// none of the three; within the time part no field follows an absent one; a
// time of day needs at least hours and minutes.
Granularity classify(const Fields &in) {
    std::uint32_t timeCount = 0;
    while (timeCount < 6 && in.present(kHour + timeCount))
        ++timeCount;
    for (std::uint32_t i = kHour + timeCount; i < kFieldCount; ++i)
        if (in.present(i))
            return {};
    const bool year = in.present(kYear), month = in.present(kMonth), day = in.present(kDay);
    const std::uint32_t unit = timeCount == 0 ? 0 : kHourUnit << (timeCount - 1);
    if (year && month && day)
        return {timeCount == 0 ? kDatePart | kDayUnit : kDatePart | kTimePart | unit, timeCount};
    if (year && month && !day)
        return timeCount == 0 ? Granularity{kDatePart | kYearMonth, 0} : Granularity{};
    if (!year && !month && !day && timeCount >= 2)
        return {kTimePart | unit, timeCount};
    return {};
}

// Divisor of the seconds for the coarse units: days, hours, minutes.
std::uint64_t unitSeconds(const Granularity &g) {
    if ((g.flags & kYearMonth) != 0)
        return 1;
    switch (g.timeCount) {
    case 0: return kSecondsPerDay;
    case 1: return 3600;
    case 2: return 60;
    default: return 1;
    }
}

std::uint32_t subSecondCount(const Granularity &g) { return g.timeCount > 3 ? g.timeCount - 3 : 0; }

// The last instant of the range in the granularity's unit.  The span of the
// largest range in nanoseconds (about 1.6e19) still fits 64 bits.
std::uint64_t largestValue(const DateCtx &date, const Granularity &g) {
    if ((g.flags & kYearMonth) != 0)
        return (static_cast<std::uint64_t>(date.endYear - date.startYear) + 1) * 12 - 1;
    std::uint64_t largest = (g.flags & kDatePart) != 0 ? date.span : kLastSecondOfDay;
    for (std::uint32_t i = 0; i < subSecondCount(g); ++i)
        largest = largest * kSubSecondLimit + (kSubSecondLimit - 1);
    return largest / unitSeconds(g);
}

DateCtx *contextOf(ZkFPEObject *object) { return static_cast<DateCtx *>(object->formatCtx); }

int checkObject(const ErrorSite &err, ZkFPEObject *object) {
    if (!qbr::isFPEObject(object) || object->formatCtx == nullptr || object->Distill != CorxFPEDateDistillAlloc)
        return err.raise(ZK_ERROR_INVALID_FPE_OBJ, __LINE__);
    return 0;
}

// The place of a record in the range, in the granularity's unit.  The time
// conversions check the calendar: a month, day, hour, minute or second that
// does not exist answers their ZK_ERROR_INVALID_TIME.
int valueOf(const ErrorSite &err, ZkLibCtx *ctx, const DateCtx &date, const Fields &in, const Granularity &g,
            std::uint64_t *value) {
    const auto orZero = [&](std::uint32_t i) { return in.present(i) ? in.f[i] : 0; };
    std::uint64_t seconds = 0;
    if ((g.flags & kDatePart) != 0) {
        const ZkTime time{in.f[kYear], in.f[kMonth], in.present(kDay) ? in.f[kDay] : 1,
                          orZero(kHour), orZero(kMinute), orZero(kSecond)};
        if (int status = CorxConvertTimeToSecondsBase(ctx, &time, date.startYear, &seconds); status != 0)
            return err.pass(status, __LINE__);
    } else {
        const ZkTime time{static_cast<std::int32_t>(kTimeOfDayYear), 1, 1, in.f[kHour], in.f[kMinute],
                          orZero(kSecond)};
        if (int status = CorxConvertTimeToSecondsBase(ctx, &time, kTimeOfDayYear, &seconds); status != 0)
            return err.pass(status, __LINE__);
    }
    if ((g.flags & kYearMonth) != 0) {
        // The month was checked by the conversion above.
        *value = static_cast<std::uint64_t>(in.f[kYear] - static_cast<std::int32_t>(date.startYear)) * 12 +
                 static_cast<std::uint64_t>(in.f[kMonth] - 1);
        return 0;
    }
    for (std::uint32_t i = 0; i < subSecondCount(g); ++i)
        seconds = seconds * kSubSecondLimit + static_cast<std::uint32_t>(in.f[kMilli + i]);
    *value = seconds / unitSeconds(g);
    return 0;
}

int distill(const ErrorSite &err, ZkFPEObject *object, std::uint32_t mode,
            std::uint32_t keyNumberFlag, const unsigned char *text, std::uint32_t textLength,
            unsigned char **distilled, std::uint32_t *count, std::uint32_t *capacity) {
    if (object == nullptr || text == nullptr || distilled == nullptr || count == nullptr || capacity == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (int status = checkObject(err, object); status != 0)
        return status;
    if ((mode & (kFPEDistillEncrypt | kFPEDistillDecrypt)) == 0)
        return err.raise(ZK_ERROR_GENERAL, __LINE__, "no direction in the mode");
    if (keyNumberFlag != 0)
        return err.raise(ZK_ERROR_UNIMPLEMENTED, __LINE__, "dates carry no key number");
    // Anything but one whole record would be read past its end or cut.
    if (textLength != kRecordLength)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__, "not a date record");

    ZkLibCtx *ctx = qbr::header(object)->libCtx;
    const DateCtx &date = *contextOf(object);
    Fields in;
    std::memcpy(in.f, text, kRecordLength);
    const Granularity g = classify(in);
    if (g.flags == 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "fields not of an accepted pattern");
    if (in.present(kYear) && (in.f[kYear] < static_cast<std::int32_t>(date.startYear) ||
                              in.f[kYear] > static_cast<std::int32_t>(date.endYear)))
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "year outside the range");
    // Compared as unsigned: a negative sub-second field is as wrong as 1000.
    for (std::uint32_t i = 0; i < subSecondCount(g); ++i)
        if (static_cast<std::uint32_t>(in.f[kMilli + i]) >= kSubSecondLimit)
            return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "sub-second field above 999");
    if ((g.flags & kYearMonth) != 0 && date.endYear - date.startYear + 1 < kMinYearMonthYears)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "year and month need more than ten years");

    std::uint64_t value = 0;
    if (int status = valueOf(err, ctx, date, in, g, &value); status != 0)
        return status;
    const std::uint64_t largest = largestValue(date, g);
    if (value > largest)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "date outside the range");

    unsigned char *block = qbr::fpe::scratchBlock(object, object->distillScratch, kFPEDateRecordLength,
                                                  "CorxFPEDateDistillAlloc", __LINE__);
    if (block == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    std::memcpy(block, in.f, kRecordLength);
    std::memcpy(block + kFlagsOffset, &g.flags, sizeof g.flags);
    std::memcpy(block + kFPEDateRecordLargestOffset, &largest, sizeof largest);
    std::memcpy(block + kFPEDateRecordValueOffset, &value, sizeof value);
    *distilled = block;
    *count = kFPEDateRecordLength;
    *capacity = kFPEDateRecordLength;
    return 0;
}

int reformat(const ErrorSite &err, ZkFPEObject *object, unsigned char fill,
             const unsigned char *distilled, std::uint32_t size, unsigned char *output, std::uint32_t outputSize,
             std::uint32_t *outputLength) {
    if (object == nullptr || outputLength == nullptr || distilled == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (int status = checkObject(err, object); status != 0)
        return status;
    // A date has no text layout to fill: masks never apply to dates.
    if (size < kFPEDateRecordLength || fill != 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "not a distilled date");
    *outputLength = kRecordLength;
    if (output == nullptr || outputSize < kRecordLength)
        return err.raise(ZK_ERROR_BUFFER_TOO_SMALL, __LINE__);

    ZkLibCtx *ctx = qbr::header(object)->libCtx;
    const DateCtx &date = *contextOf(object);
    Fields out;
    std::uint32_t flags = 0;
    std::uint64_t largest = 0;
    std::uint64_t value = 0;
    std::memcpy(out.f, distilled, kRecordLength);
    std::memcpy(&flags, distilled + kFlagsOffset, sizeof flags);
    std::memcpy(&largest, distilled + kFPEDateRecordLargestOffset, sizeof largest);
    std::memcpy(&value, distilled + kFPEDateRecordValueOffset, sizeof value);
    // The record must be one this object distilled: its fields, flags and
    // bounds agree, so the value names an instant of the range.
    const Granularity g = classify(out);
    if (g.flags == 0 || g.flags != flags || largest != largestValue(date, g) || value > largest)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "not a distilled date of this object");

    if ((g.flags & kYearMonth) != 0) {
        out.f[kYear] = static_cast<std::int32_t>(date.startYear + value / 12);
        out.f[kMonth] = static_cast<std::int32_t>(value % 12 + 1);
    } else {
        std::uint64_t seconds = value * unitSeconds(g);
        for (std::uint32_t i = subSecondCount(g); i > 0; --i) {
            out.f[kMilli + i - 1] = static_cast<std::int32_t>(seconds % kSubSecondLimit);
            seconds /= kSubSecondLimit;
        }
        const std::uint32_t base = (g.flags & kDatePart) != 0 ? date.startYear : kTimeOfDayYear;
        ZkTime time{};
        if (int status = CorxConvertSecondsToZkTimeBase(ctx, seconds, base, &time); status != 0)
            return err.pass(status, __LINE__);
        const std::int32_t replaced[] = {time.year, time.month, time.day, time.hour, time.minute, time.second};
        for (std::uint32_t i = kYear; i <= kSecond; ++i)
            if (out.present(i))
                out.f[i] = replaced[i];
        OPENSSL_cleanse(&time, sizeof time);
    }
    std::memcpy(output, out.f, kRecordLength);
    return 0;
}

int destroyDateCtx(ZkFPEObject *object, void *formatCtx) { return CorxSimpleCtxDestroy(object, formatCtx); }

// The install after its entry checks.
int installDate(const ErrorSite &err, ZkFPEObject *self, void *info) {
    // A format is installed once, when the object is made.
    if (self->formatCtx != nullptr)
        return err.raise(ZK_ERROR_INVALID_SET, __LINE__, "the object already has a format");
    ZkLibCtx *ctx = qbr::header(self)->libCtx;

    DateCtx range{0, 0, 0};
    if (info != nullptr) {
        const auto *years = static_cast<const ZkFPEDateInfo *>(info);
        if (years->startYear > kLastYear || years->endYear > kLastYear || years->endYear < years->startYear ||
            years->endYear - years->startYear > kMaxYears)
            return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "bad year range");
        range.startYear = years->startYear;
        range.endYear = years->endYear;
        const ZkTime last{static_cast<std::int32_t>(range.endYear), 12, 31, 23, 59, 59};
        if (int status = CorxConvertTimeToSecondsBase(ctx, &last, range.startYear, &range.span); status != 0)
            return err.pass(status, __LINE__);
    }

    auto *date = static_cast<DateCtx *>(
        qbr::tableAlloc(qbr::memoryOf(self), sizeof(DateCtx), ZK_MEM_FLAG_WIPE, "ZkFPEImplDate", __LINE__));
    if (date == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    *date = range;

    self->formatCtx = date;
    self->formatCtxDestroy = destroyDateCtx;
    self->packingScheme = ZkFPEPackingDateTime;
    self->packingInfo = nullptr;
    self->formatWord = qbr::fpe::kDateFormat;
    self->Distill = CorxFPEDateDistillAlloc;
    self->Reformat = CorxFPEDateReformat;
    self->DeriveTweak = CorxSimpleDeriveTweakAlloc;
    return 0;
}

} // namespace

int CorxFPEDateDistillAlloc(ZkLibCtx *ctx, ZkFPEObject *object, std::uint32_t mode, std::uint32_t keyNumberFlag,
                            const unsigned char *text, std::uint32_t textLength, unsigned char **distilled,
                            std::uint32_t *count, std::uint32_t *capacity) {
    ErrorSite err(ctx, qbr::isFPEObject(object) ? object : nullptr, kSource, "CorxFPEDateDistillAlloc");
    return qbr::guarded(err, [&] {
        return distill(err, object, mode, keyNumberFlag, text, textLength, distilled, count, capacity);
    });
}

int CorxFPEDateReformat(ZkLibCtx *ctx, ZkFPEObject *object, std::uint32_t /*flags*/, unsigned char fill,
                        const unsigned char *distilled, std::uint32_t size, unsigned char *output,
                        std::uint32_t outputSize, std::uint32_t *outputLength) {
    ErrorSite err(ctx, qbr::isFPEObject(object) ? object : nullptr, kSource, "CorxFPEDateReformat");
    return qbr::guarded(err, [&] {
        return reformat(err, object, fill, distilled, size, output, outputSize, outputLength);
    });
}

extern "C" ZK_EXPORT int ZkFPEImplDate(ZkFPEObject **object, void *info, ZkU32 selector) {
    return qbr::fpe::installEntry(kSource, "ZkFPEImplDate", object, selector).run([&](ErrorSite &err) {
        return installDate(err, *object, info);
    });
}
