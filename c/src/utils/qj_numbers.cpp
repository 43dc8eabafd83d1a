// qj_numbers.cpp - decimal texts to integers of 2, 4 and 8 bytes and back.
//
// The conversions check their range: a value beyond the width is refused
// (QJ_ERROR_NUMERIC_CONVERSION) instead of wrapping.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "c/src/errors/qj_record.h"
#include "quiblumo/qj_utils.h"
#include "quiblumo/zk_libctx.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "c/src/utils/qj_numbers";
constexpr const char kNonDigit[] = "Found a non-digit character when expecting a digit.";
constexpr const char kTooLarge[] = "The number does not fit in 32 bits.";
constexpr const char kInternal[] = "Internal error. Please report all details to Corvane Support.";
constexpr const char kNoNumber[] =
    "Failed to convert input string to numeric equivalent, such as if non-numeric characters are encountered.";
constexpr const char kOutOfRange[] = "The number is outside the range of the requested width.";
constexpr const char kNotInteger[] = "Expected a numeric string and found something else.";

// Digits of the context's set from text on; magnitude up to limit.
int readDigits(QjLibCtx *ctx, ZkLibCtx *zk, const char *text, std::uint64_t limit, std::uint64_t &magnitude,
               const char *function) {
    const int zero = QxintGetCharNumber(ctx, 0);
    magnitude = 0;
    for (const char *c = text; *c != '\0'; ++c) {
        const int digit = static_cast<unsigned char>(*c) - zero;
        if (digit < 0 || digit > 9)
            return qj::record(zk, ZK_ERROR_GENERAL, true, kSource, function, __LINE__, kNonDigit);
        magnitude = magnitude * 10 + static_cast<std::uint64_t>(digit);
        if (magnitude > limit)
            return qj::record(zk, ZK_ERROR_NUMERIC_CONVERSION, true, kSource, function, __LINE__, kTooLarge);
    }
    return 0;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

} // namespace

extern "C" ZK_EXPORT int QxStringToUnsignedInt(QjLibCtx *ctx, const char *text, ZkU32 *value) {
    ZkLibCtx *zk = qj::toolkitOf(ctx);
    if (value == nullptr)
        return qj::record(zk, ZK_ERROR_NULL_ARG, true, kSource, "QxStringToUnsignedInt", __LINE__, nullptr);
    if (text == nullptr) {
        *value = 0;
        return qj::record(zk, ZK_ERROR_NULL_ARG, true, kSource, "QxStringToUnsignedInt", __LINE__, nullptr);
    }
    std::uint64_t magnitude = 0;
    const int status = readDigits(ctx, zk, text, 0xFFFFFFFFu, magnitude, "QxStringToUnsignedInt");
    if (status == 0)
        *value = static_cast<ZkU32>(magnitude);
    return status;
}

extern "C" ZK_EXPORT int QxStringToInt(QjLibCtx *ctx, const char *text, int *value) {
    ZkLibCtx *zk = qj::toolkitOf(ctx);
    if (value == nullptr)
        return qj::record(zk, ZK_ERROR_NULL_ARG, true, kSource, "QxStringToInt", __LINE__, nullptr);
    if (text == nullptr) {
        *value = 0;
        return qj::record(zk, ZK_ERROR_NULL_ARG, true, kSource, "QxStringToInt", __LINE__, nullptr);
    }
    const bool negative = static_cast<unsigned char>(*text) == QxintGetCharNumber(ctx, 2);
    std::uint64_t magnitude = 0;
    const std::uint64_t limit = negative ? 0x80000000u : 0x7FFFFFFFu;
    const int status = readDigits(ctx, zk, negative ? text + 1 : text, limit, magnitude, "QxStringToInt");
    if (status == 0) {
        const std::int64_t signedValue = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
        *value = static_cast<int>(signedValue);
    }
    return status;
}

extern "C" ZK_EXPORT int QxCheckInteger(const char *text, const char **message) {
    if (text == nullptr)
        return ZK_ERROR_NULL_ARG;
    for (const char *c = text; *c != '\0'; ++c)
        if (!(*c == '+' || *c == '-' || (*c >= '0' && *c <= '9'))) {
            if (message != nullptr)
                *message = kNotInteger;
            return ZK_ERROR_MIN_OR_MAX_NOT_INTEGER;
        }
    return 0;
}

extern "C" ZK_EXPORT int QxintConvertStringToNumeric(const char *text, void *destination, ZkU32 destinationSize,
                                                     ZkU32 width, int isSigned, ZkU32 *outWidth,
                                                     const char **message) {
    auto fail = [&](int status, const char *why) {
        if (message != nullptr)
            *message = why;
        return status;
    };
    if ((width != 2 && width != 4 && width != 8) || width > destinationSize)
        return fail(QJ_ERROR_LOGIC, kInternal);
    if (text == nullptr || destination == nullptr)
        return fail(ZK_ERROR_NULL_ARG, kNoNumber);

    // As the formatted-input conversions read a decimal: white space, an
    // optional sign, then the digits up to the first other character.
    const char *c = text;
    while (isSpace(*c))
        ++c;
    bool negative = false;
    if (*c == '+' || *c == '-')
        negative = *c++ == '-';
    if (*c < '0' || *c > '9')
        return fail(ZK_ERROR_GENERAL, kNoNumber);
    const std::uint64_t unsignedMax = width == 8 ? std::numeric_limits<std::uint64_t>::max()
                                                 : (std::uint64_t{1} << (8 * width)) - 1;
    const std::uint64_t signedMax = unsignedMax >> 1;
    const std::uint64_t limit = !isSigned ? unsignedMax : negative ? signedMax + 1 : signedMax;
    std::uint64_t magnitude = 0;
    for (; *c >= '0' && *c <= '9'; ++c) {
        const auto digit = static_cast<std::uint64_t>(*c - '0');
        if (magnitude > (limit - digit) / 10)
            return fail(ZK_ERROR_NUMERIC_CONVERSION, kOutOfRange);
        magnitude = magnitude * 10 + digit;
    }
    if (!isSigned && negative && magnitude != 0)
        return fail(ZK_ERROR_NUMERIC_CONVERSION, kOutOfRange);

    // Two's complement of the magnitude for a negative value, cut to width.
    const std::uint64_t bits = negative ? ~magnitude + 1 : magnitude;
    if (width == 2) {
        const auto v = static_cast<std::uint16_t>(bits);
        std::memcpy(destination, &v, sizeof v);
    } else if (width == 4) {
        const auto v = static_cast<std::uint32_t>(bits);
        std::memcpy(destination, &v, sizeof v);
    } else {
        std::memcpy(destination, &bits, sizeof bits);
    }
    if (outWidth != nullptr)
        *outWidth = width;
    return 0;
}

extern "C" ZK_EXPORT int QxintConvertNumericToString(const void *value, ZkU32 width, int isSigned, char *text,
                                                     ZkU32 *length, const char **message) {
    if (width != 2 && width != 4 && width != 8) {
        if (message != nullptr)
            *message = kInternal;
        return QJ_ERROR_LOGIC;
    }
    if (value == nullptr || text == nullptr || length == nullptr)
        return ZK_ERROR_NULL_ARG;
    int written = 0;
    if (width == 2) {
        std::uint16_t v = 0;
        std::memcpy(&v, value, sizeof v);
        written = isSigned ? std::snprintf(text, 21, "%hd", static_cast<short>(v))
                           : std::snprintf(text, 21, "%hu", static_cast<unsigned short>(v));
    } else if (width == 4) {
        std::uint32_t v = 0;
        std::memcpy(&v, value, sizeof v);
        written = isSigned ? std::snprintf(text, 21, "%d", static_cast<int>(v)) : std::snprintf(text, 21, "%u", v);
    } else {
        std::uint64_t v = 0;
        std::memcpy(&v, value, sizeof v);
        written = isSigned ? std::snprintf(text, 21, "%lld", static_cast<long long>(v))
                           : std::snprintf(text, 21, "%llu", static_cast<unsigned long long>(v));
    }
    *length = static_cast<ZkU32>(written);
    return 0;
}
