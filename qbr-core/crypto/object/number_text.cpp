// number_text.cpp - conversions between numbers and text, hexadecimal text
// and bytes, and string duplication.
//
// Every conversion validates its whole input and the room of its output
// before it writes anything, so a failure leaves the caller's outputs as they
// were: a caller that ignores the status never sees a truncated value or a
// half-written buffer.
#include <cstdint>
#include <cstring>

#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/object.h"
#include "qbr-core/crypto/util/byte_reader.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/object/strings.h"
#include "qbr-core/crypto/object/text_ops.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/ibe/util/strings";

using qbr::ErrorSite;
using qbr::TextOps;

constexpr std::uint64_t kMaxValue = UINT64_MAX;

constexpr const char kMonthCodes[12][4] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                           "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
constexpr std::uint32_t kMonthCodeSize = 4; // three letters and the terminator

constexpr const char kUpperHexDigits[] = "0123456789ABCDEF";

// The value of a hexadecimal digit of either case, or -1.
int hexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// 0 when ctx can take a recorded failure, else the status for it.
int contextStatus(const ZkLibCtx *ctx) {
    if (ctx == nullptr)
        return ZK_ERROR_NULL_ARG;
    return qbr::isLibCtx(ctx) ? 0 : ZK_ERROR_INVALID_LIB_CTX;
}

// The characters of a NUL-terminated text, the terminator not included.
qbr::ByteReader textReader(const char *text) { return qbr::ByteReader(text, std::strlen(text)); }

std::uint32_t decimalDigits(std::uint64_t value) {
    std::uint32_t digits = 1;
    while (value >= 10) {
        value /= 10;
        ++digits;
    }
    return digits;
}

} // namespace

int CorxDecimalStringToNum(const char *text, std::uint64_t *value, ZkLibCtx *ctx) {
    const ErrorSite err(ctx, nullptr, kSource, "CorxDecimalStringToNum");
    if (text == nullptr || value == nullptr || ctx == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (int status = contextStatus(ctx); status != 0)
        return err.raise(status, __LINE__);

    std::uint64_t result = 0;
    for (qbr::ByteReader in = textReader(text); !in.empty();) {
        std::uint8_t c = 0;
        in.readU8(c);
        if (c < '0' || c > '9')
            return err.raise(ZK_ERROR_NUMERIC_CONVERSION, __LINE__, "not a decimal digit");
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (result > (kMaxValue - digit) / 10)
            return err.raise(ZK_ERROR_NUMERIC_CONVERSION, __LINE__, "value above 2^64 - 1");
        result = result * 10 + digit;
    }
    *value = result;
    return 0;
}

int CorxNumToDecimalString(std::int64_t value, char *buffer, std::uint32_t bufferLength, ZkLibCtx *ctx,
                           std::uint32_t *needed) {
    const ErrorSite err(ctx, nullptr, kSource, "CorxNumToDecimalString");
    if (buffer == nullptr || ctx == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (int status = contextStatus(ctx); status != 0)
        return err.raise(status, __LINE__);

    const bool negative = value < 0;
    // The magnitude in unsigned arithmetic: -INT64_MIN does not fit 64 bits
    // signed.
    const std::uint64_t magnitude =
        negative ? std::uint64_t{0} - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    const std::uint32_t digits = decimalDigits(magnitude);
    const std::uint32_t required = digits + (negative ? 1u : 0u) + 1u;
    if (needed != nullptr)
        *needed = required;
    if (bufferLength < required)
        return err.raise(ZK_ERROR_BUFFER_TOO_SMALL, __LINE__);

    std::uint64_t rest = magnitude;
    buffer[required - 1] = '\0';
    for (std::uint32_t i = required - 1; i > (negative ? 1u : 0u); --i) {
        buffer[i - 1] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    }
    if (negative)
        buffer[0] = '-';
    return 0;
}

int CorxHexStringToNum(const char *text, std::uint64_t *value, ZkLibCtx *ctx) {
    const ErrorSite err(ctx, nullptr, kSource, "CorxHexStringToNum");
    if (text == nullptr || value == nullptr || ctx == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (int status = contextStatus(ctx); status != 0)
        return err.raise(status, __LINE__);

    const TextOps ops(ctx);
    std::uint64_t result = 0;
    for (qbr::ByteReader in = textReader(text); !in.empty();) {
        std::uint8_t c = 0;
        in.readU8(c);
        const int digit = hexDigitValue(static_cast<char>(ops.lower(c)));
        if (digit < 0)
            return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "not a hexadecimal digit");
        if (result > (kMaxValue >> 4))
            return err.raise(ZK_ERROR_NUMERIC_CONVERSION, __LINE__, "value above 2^64 - 1");
        result = (result << 4) | static_cast<std::uint64_t>(digit);
    }
    *value = result;
    return 0;
}

int CorxMonthCodeToNum(const char *text, std::uint64_t *month, ZkLibCtx *ctx) {
    const ErrorSite err(ctx, nullptr, kSource, "CorxMonthCodeToNum");
    if (text == nullptr || month == nullptr || ctx == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (int status = contextStatus(ctx); status != 0)
        return err.raise(status, __LINE__);

    // The first three characters decide; a shorter text is never read past
    // its terminator.
    const qbr::ByteReader in(text, strnlen(text, kMonthCodeSize - 1));
    for (std::uint64_t index = 0; index < 12; ++index) {
        if (qbr::ByteReader probe = in; probe.expect(kMonthCodes[index], kMonthCodeSize - 1)) {
            *month = index + 1;
            return 0;
        }
    }
    return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "not a month code");
}

int CorxNumToMonthCode(std::uint64_t month, char *buffer, std::uint32_t bufferLength, ZkLibCtx *ctx,
                       std::uint32_t *needed) {
    const ErrorSite err(ctx, nullptr, kSource, "CorxNumToMonthCode");
    if (buffer == nullptr || ctx == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (int status = contextStatus(ctx); status != 0)
        return err.raise(status, __LINE__);
    if (needed != nullptr)
        *needed = kMonthCodeSize;
    if (bufferLength < kMonthCodeSize)
        return err.raise(ZK_ERROR_BUFFER_TOO_SMALL, __LINE__);
    if (month < 1 || month > 12)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "month outside 1 to 12");
    TextOps(ctx).move(buffer, kMonthCodes[month - 1], kMonthCodeSize);
    return 0;
}

int CorxConvertHexStringToBinaryAlloc(ZkLibCtx *ctx, const char *hex, std::uint32_t length, unsigned char **bytes,
                                      std::uint32_t *count) {
    const ErrorSite err(ctx, nullptr, kSource, "CorxConvertHexStringToBinaryAlloc");
    if (ctx == nullptr || bytes == nullptr || count == nullptr || (hex == nullptr && length != 0))
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (int status = contextStatus(ctx); status != 0)
        return err.raise(status, __LINE__);
    if (length % 2 != 0)
        return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "odd number of hexadecimal digits");
    const qbr::ByteReader digits(hex, length);
    for (qbr::ByteReader in = digits; !in.empty();) {
        std::uint8_t c = 0;
        in.readU8(c);
        if (hexDigitValue(static_cast<char>(c)) < 0)
            return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "not a hexadecimal digit");
    }
    if (length == 0) {
        *bytes = nullptr;
        *count = 0;
        return 0;
    }

    ZkMemoryCtx *memory = ctx->memory;
    const std::uint32_t size = length / 2;
    auto *decoded = static_cast<unsigned char *>(
        qbr::tableAlloc(memory, size, ZK_MEM_FLAG_OWNED_COPY, "CorxConvertHexStringToBinaryAlloc", __LINE__));
    if (decoded == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    qbr::ByteReader in = digits;
    for (std::uint32_t i = 0; i < size; ++i) {
        std::uint8_t high = 0, low = 0;
        in.readU8(high);
        in.readU8(low);
        decoded[i] = static_cast<unsigned char>((hexDigitValue(static_cast<char>(high)) << 4) |
                                                hexDigitValue(static_cast<char>(low)));
    }
    *bytes = decoded;
    *count = size;
    return 0;
}

int CorxConvertBinaryToHexStringAlloc(ZkLibCtx *ctx, const unsigned char *bytes, std::uint32_t length, char **text,
                                      std::uint32_t *textLength) {
    const ErrorSite err(ctx, nullptr, kSource, "CorxConvertBinaryToHexStringAlloc");
    if (ctx == nullptr || text == nullptr || textLength == nullptr || (bytes == nullptr && length != 0))
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (int status = contextStatus(ctx); status != 0)
        return err.raise(status, __LINE__);
    if (length > (UINT32_MAX - 1) / 2)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);

    // The terminator is not counted in the text's length; it is there so that a
    // caller who treats the text as a C string stays inside the block.
    ZkMemoryCtx *memory = ctx->memory;
    const std::uint32_t digits = 2 * length;
    auto *encoded = static_cast<char *>(
        qbr::tableAlloc(memory, digits + 1, ZK_MEM_FLAG_OWNED_COPY, "CorxConvertBinaryToHexStringAlloc", __LINE__));
    if (encoded == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    qbr::ByteReader in(bytes, length);
    qbr::ByteBuilder out(reinterpret_cast<std::uint8_t *>(encoded), digits + 1);
    for (std::uint8_t octet = 0; in.readU8(octet);) {
        out.putU8(static_cast<std::uint8_t>(kUpperHexDigits[octet >> 4]));
        out.putU8(static_cast<std::uint8_t>(kUpperHexDigits[octet & 0x0F]));
    }
    out.putU8('\0');
    *text = encoded;
    *textLength = digits;
    return 0;
}

int CorxStrdup(const char *string, char **copy, ZkLibCtx *ctx) {
    const ErrorSite err(ctx, nullptr, kSource, "CorxStrdup");
    return err.pass(StrdupConvert(string, copy, ctx), __LINE__);
}
