// time_text_fuzz.cpp - the time texts from outside: GeneralizedTime
// (YYYYMMDDHHMMSSZ), UTCTime (YYMMDDHHMMSSZ) and the DER validity period
// (RFC 5280, section 4.1.2.5) that holds them.
//
// Input: one control octet (which of four times to place against the
// period), then the text, which every reader gets: as a NUL-terminated
// string, with its exact length, and as DER.
//
// Each reader is held against a model written here from the forms alone:
// same status, same fields.  What a reader accepts is written back by the
// matching writer to the same text, and a valid time in the POSIX range
// goes to seconds and back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "qbr-core/crypto/util/time_values.h"
#include "quiblumo/zk_time.h"

namespace time_text_fuzz {

namespace {

using namespace qbr::fuzz;

bool sameTime(const ZkTime &a, const ZkTime &b) {
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
           a.second == b.second;
}

bool digits(const std::uint8_t *p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] < '0' || p[i] > '9')
            return false;
    return true;
}

int number(const std::uint8_t *p, std::size_t n) {
    int v = 0;
    for (std::size_t i = 0; i < n; ++i)
        v = v * 10 + (p[i] - '0');
    return v;
}

// YYYYMMDDHHMMSSZ of exactly 15 octets; no range test.
bool modelGen(const std::uint8_t *p, std::size_t n, ZkTime *t) {
    if (n != 15 || !digits(p, 14) || p[14] != 'Z')
        return false;
    *t = ZkTime{number(p, 4), number(p + 4, 2), number(p + 6, 2), number(p + 8, 2), number(p + 10, 2),
                number(p + 12, 2)};
    return true;
}

// YYMMDDHHMMSSZ in the first 13 octets (nothing after them is read); years
// 50-99 are 1950-1999, 00-49 are 2000-2049.
bool modelUtc(const std::uint8_t *p, std::size_t n, ZkTime *t) {
    if (n < 13 || !digits(p, 12) || p[12] != 'Z')
        return false;
    const int yy = number(p, 2);
    *t = ZkTime{yy >= 50 ? 1900 + yy : 2000 + yy, number(p + 2, 2), number(p + 4, 2), number(p + 6, 2),
                number(p + 8, 2), number(p + 10, 2)};
    return true;
}

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

bool possible(const ZkTime &t) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (t.month < 1 || t.month > 12 || t.day < 1)
        return false;
    const int days = kDays[t.month - 1] + (t.month == 2 && leap(t.year) ? 1 : 0);
    return t.day <= days && t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59 && t.second >= 0 &&
           t.second <= 59;
}

int order(const ZkTime &a, const ZkTime &b) {
    const std::int32_t x[] = {a.year, a.month, a.day, a.hour, a.minute, a.second};
    const std::int32_t y[] = {b.year, b.month, b.day, b.hour, b.minute, b.second};
    for (int i = 0; i < 6; ++i)
        if (x[i] != y[i])
            return x[i] < y[i] ? -1 : 1;
    return 0;
}

// One DER element of a span with one-octet tags and definite lengths of at
// most four octets: 18 when the span ends inside it, 20 for a malformed
// header.
struct Span {
    const std::uint8_t *p;
    std::size_t n;
};

int element(Span &span, std::uint8_t *tag, Span *content) {
    if (span.n < 2)
        return ZK_ERROR_INVALID_INPUT_LENGTH;
    if ((span.p[0] & 0x1F) == 0x1F)
        return ZK_ERROR_INVALID_ENCODING;
    std::size_t header = 2;
    std::uint64_t length = span.p[1];
    if (span.p[1] & 0x80) {
        const std::size_t octets = span.p[1] & 0x7F;
        if (octets == 0 || octets > 4)
            return ZK_ERROR_INVALID_ENCODING;
        if (span.n < 2 + octets)
            return ZK_ERROR_INVALID_INPUT_LENGTH;
        length = 0;
        for (std::size_t i = 0; i < octets; ++i)
            length = length << 8 | span.p[2 + i];
        header += octets;
    }
    if (length > span.n - header)
        return ZK_ERROR_INVALID_INPUT_LENGTH;
    *tag = span.p[0];
    *content = Span{span.p + header, static_cast<std::size_t>(length)};
    span.p += header + length;
    span.n -= header + length;
    return 0;
}

int periodEnd(Span &span, ZkTime *end) {
    std::uint8_t tag = 0;
    Span text{nullptr, 0};
    if (int status = element(span, &tag, &text); status != 0)
        return status;
    const bool read = tag == 0x17   ? text.n == 13 && modelUtc(text.p, text.n, end)
                      : tag == 0x18 ? modelGen(text.p, text.n, end)
                                    : false;
    return read && possible(*end) ? 0 : ZK_ERROR_INVALID_ENCODING;
}

// The status of a validity check, with the two ends when it succeeds.
int modelPeriod(const std::uint8_t *p, std::size_t n, ZkTime *notBefore, ZkTime *notAfter) {
    Span outer{p, n};
    std::uint8_t tag = 0;
    Span inner{nullptr, 0};
    if (int status = element(outer, &tag, &inner); status != 0)
        return status;
    if (tag != 0x30)
        return ZK_ERROR_INVALID_ENCODING;
    if (int status = periodEnd(inner, notBefore); status != 0)
        return status;
    if (int status = periodEnd(inner, notAfter); status != 0)
        return status;
    return inner.n == 0 ? 0 : ZK_ERROR_INVALID_ENCODING;
}

const ZkTime kTimes[] = {
    {2014, 1, 1, 12, 0, 0},
    {1999, 12, 31, 23, 59, 59},
    {2049, 12, 31, 23, 59, 59},
    {2000, 2, 29, 0, 0, 0},
};

void checkGeneralized(ZkLibCtx *ctx, const std::uint8_t *p, std::size_t n, const char *terminated) {
    ZkTime expected{};
    const bool ok = modelGen(p, n, &expected);

    ZkTime t{};
    const Exact exact(p, n);
    const int status = CorxConvertGenTimeToZkTime(ctx, reinterpret_cast<const char *>(exact.data()), exact.size(), &t);
    FUZZ_CHECK(status == (ok ? 0 : ZK_ERROR_INVALID_ENCODING));
    if (ok) {
        FUZZ_CHECK(sameTime(t, expected));
        char written[16] = {};
        FUZZ_CHECK(CorxConvertZkTimeToGen(&t, written) == 15);
        FUZZ_CHECK(std::memcmp(written, p, 15) == 0);
    }

    // The exported reader stops at the terminator.
    ZkTime u{};
    const std::size_t length = std::strlen(terminated);
    const bool okTerminated = modelGen(reinterpret_cast<const std::uint8_t *>(terminated), length, &expected);
    const int exported = ZkConvertGenTimeToZkTime(ctx, terminated, &u);
    FUZZ_CHECK(exported == (okTerminated ? 0 : ZK_ERROR_INVALID_ENCODING));
    if (okTerminated)
        FUZZ_CHECK(sameTime(u, expected));
}

void checkUtc(ZkLibCtx *ctx, const char *terminated) {
    const auto *p = reinterpret_cast<const std::uint8_t *>(terminated);
    ZkTime expected{};
    const bool ok = modelUtc(p, std::strlen(terminated), &expected);
    ZkTime t{};
    const int status = CorxConvertUTCToZkTime(ctx, terminated, &t);
    FUZZ_CHECK(status == (ok ? 0 : ZK_ERROR_INVALID_ENCODING));
    if (!ok)
        return;
    FUZZ_CHECK(sameTime(t, expected));
    char written[14] = {};
    FUZZ_CHECK(CorxConvertZkTimeToUTC(&t, written, nullptr, nullptr) == 13);
    FUZZ_CHECK(std::memcmp(written, p, 13) == 0);

    // A possible time goes to POSIX seconds and back unchanged.
    if (possible(t) && t.year >= 1970) {
        std::uint64_t seconds = 1;
        FUZZ_CHECK(ZkConvertTimeToSeconds(ctx, &t, &seconds) == 0);
        ZkTime back{};
        FUZZ_CHECK(ZkConvertSecondsToZkTime(ctx, seconds, &back) == 0);
        FUZZ_CHECK(sameTime(back, t));
        std::uint32_t seconds32 = 0;
        FUZZ_CHECK(CorxConvertTimeToSecondsOnOSS(ctx, &t, &seconds32) == 0);
        FUZZ_CHECK(seconds32 == seconds);
    }
}

void checkPeriod(ZkLibCtx *ctx, const ZkTime &time, const std::uint8_t *p, std::size_t n) {
    const Exact der(p, n);
    int position = 7;
    const int status = CorxCompareTimeValidity(ctx, &time, der.data(), der.size(), &position);
    ZkTime notBefore{}, notAfter{};
    const int expected = modelPeriod(p, n, &notBefore, &notAfter);
    FUZZ_CHECK(status == expected);
    if (status != 0) {
        FUZZ_CHECK(position == 0);
        return;
    }
    const bool before = order(time, notBefore) < 0;
    const bool after = order(time, notAfter) > 0;
    if (before && after) // an inverted period: either answer names a true side
        FUZZ_CHECK(position == -1 || position == 1);
    else
        FUZZ_CHECK(position == (before ? -1 : after ? 1 : 0));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size > 512)
        return 0;
    ZkLibCtx *ctx = context();
    Input input(data, size);
    const ZkTime &time = kTimes[input.byte() & 3];
    const std::uint8_t *p = input.rest();
    const std::size_t n = input.restSize();
    // The string readers get an exactly sized copy with its terminator.
    std::vector<std::uint8_t> withNul(p, p + n);
    withNul.push_back(0);
    const Exact terminatedCopy(withNul);
    const char *terminated = reinterpret_cast<const char *>(terminatedCopy.data());

    checkGeneralized(ctx, p, n, terminated);
    checkUtc(ctx, terminated);
    checkPeriod(ctx, time, p, n);
    return 0;
}

} // namespace time_text_fuzz
