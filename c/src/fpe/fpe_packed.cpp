// fpe_packed.cpp - packed decimals to decimal text and back.
//
// A packed decimal of L bytes holds 2L nibbles, high nibble first: 2L - 1
// decimal digits, most significant first, then a sign nibble (A, C, E, F
// positive; B, D negative; C or D written for signed formats, F for
// unsigned ones), as in mainframe COMP-3 fields.  The numbers format works
// on the decimal text; these converters sit on either side of it.  Every
// size is computed in 64 bits and held to what the numbers format takes, so
// that no buffer size wraps.
#include <cstdint>

#include "c/src/errors/qj_header_view.h"
#include "c/src/fpe/fpe_format.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/qj_utils.h"

namespace {

constexpr const char kSource[] = "c/src/fpe/fpe_packed";
constexpr const char kPackedInvalid[] = "Encountered invalid input when converting packed to string.";
constexpr const char kTextInvalid[] = "Encountered invalid input when converting string to packed.";
constexpr const char kTooSmall[] = "Buffer too small when converting string to packed.";
constexpr const char kNullArgument[] = "A required argument is NULL.";
constexpr const char kEmpty[] = "A packed value holds at least one byte.";
constexpr const char kTooLong[] = "The packed value has more digits than the numbers format takes.";
constexpr const char kDigitsBelowOne[] = "Digits member of FPE Object is less than 1";

bool isNegativeSign(unsigned nibble) { return nibble == 0xB || nibble == 0xD; }
bool isPositiveSign(unsigned nibble) { return nibble == 0xA || nibble == 0xC || nibble == 0xE || nibble == 0xF; }

QxPackedSizes sizesFor(std::uint64_t digits, std::uint64_t packedLength) {
    return QxPackedSizes{static_cast<ZkU32>(digits), static_cast<ZkU32>(packedLength),
                         static_cast<ZkU32>(digits + 2), static_cast<ZkU32>(digits + 4)};
}

} // namespace

extern "C" ZK_EXPORT int QxintPackedSizesFromLength(QjLibCtx *ctx, ZkU32 packedLength, QxPackedSizes *sizes) {
    const qbr::ErrorSite err(qj::toolkitOf(ctx), nullptr, kSource, "QxintPackedSizesFromLength");
    if (sizes == nullptr)
        return err.raise(QJ_ERROR_NULL_ARG, __LINE__);
    if (packedLength == 0)
        return err.raise(QJ_ERROR_INVALID_INPUT_LENGTH, __LINE__, kEmpty);
    const std::uint64_t digits = 2 * std::uint64_t{packedLength} - 1;
    if (digits > QX_FPE_PACKED_MAX_DIGITS)
        return err.raise(QJ_ERROR_INVALID_INPUT_LENGTH, __LINE__, kTooLong);
    *sizes = sizesFor(digits, packedLength);
    return 0;
}

extern "C" ZK_EXPORT int QxintPackedSizesFromDigits(QjLibCtx *ctx, int32_t digits, QxPackedSizes *sizes) {
    const qbr::ErrorSite err(qj::toolkitOf(ctx), nullptr, kSource, "QxintPackedSizesFromDigits");
    if (sizes == nullptr)
        return err.raise(QJ_ERROR_NULL_ARG, __LINE__);
    if (digits < 1)
        return err.raise(QJ_ERROR_INVALID_INPUT, __LINE__, kDigitsBelowOne);
    if (static_cast<std::uint64_t>(digits) > QX_FPE_PACKED_MAX_DIGITS)
        return err.raise(QJ_ERROR_INVALID_INPUT_LENGTH, __LINE__, kTooLong);
    const auto d = static_cast<std::uint64_t>(digits);
    *sizes = sizesFor(d, d / 2 + 1);
    return 0;
}

extern "C" ZK_EXPORT int QxintConvertPackedToString(QjLibCtx *ctx, const unsigned char *packed, ZkU32 digits,
                                                    char *text, ZkU32 textSize, ZkU32 *textLen) {
    const qbr::ErrorSite err(qj::toolkitOf(ctx), nullptr, kSource, "QxintConvertPackedToString");
    if (packed == nullptr || textLen == nullptr || (text == nullptr && textSize != 0))
        return err.raise(QJ_ERROR_NULL_ARG, __LINE__, kNullArgument);
    if (digits == 0 || digits > QX_FPE_PACKED_MAX_DIGITS)
        return err.raise(QJ_ERROR_INVALID_INPUT_LENGTH, __LINE__, kTooLong);
    const ZkU32 last = digits / 2; // the byte whose low nibble is the sign
    const unsigned signNibble = packed[last] & 0x0Fu;
    if (!isNegativeSign(signNibble) && !isPositiveSign(signNibble)) {
        *textLen = 0;
        return err.raise(QJ_ERROR_INVALID_INPUT, __LINE__, kPackedInvalid);
    }
    const bool negative = isNegativeSign(signNibble);
    const ZkU32 length = digits + (negative ? 1u : 0u); // at most QX_FPE_PACKED_MAX_TEXT
    *textLen = length;
    if (textSize < length + 1)
        return QJ_ERROR_BUFFER_TOO_SMALL; // not recorded; nothing written

    ZkU32 at = 0;
    if (negative)
        text[at++] = static_cast<char>(QxintGetCharNumber(ctx, 2));
    // Digit nibbles above 9 are passed on as the characters after "9": the
    // numbers format refuses them.
    const auto put = [&](unsigned nibble) { text[at++] = static_cast<char>(QxintDigitToChar(ctx, static_cast<int>(nibble))); };
    for (ZkU32 i = 0; i <= last; ++i) {
        const unsigned high = packed[i] >> 4;
        const unsigned low = packed[i] & 0x0Fu;
        if (i == last) {
            put(high);
        } else if (i == 0 && digits % 2 == 0) {
            put(low); // an even digit count leaves the first high nibble as padding
        } else {
            put(high);
            put(low);
        }
    }
    text[at] = '\0';
    return 0;
}

extern "C" ZK_EXPORT int QxintConvertStringToPacked(QjLibCtx *ctx, const char *text, ZkU32 textLen, int sign,
                                                    ZkU32 packedLen, unsigned char *packed, ZkU32 packedSize,
                                                    ZkU32 *digitCount, const char **message) {
    const auto fail = [&](int status, const char *why) {
        if (message != nullptr)
            *message = why;
        return status;
    };
    if (text == nullptr || digitCount == nullptr || (packed == nullptr && packedSize != 0))
        return fail(QJ_ERROR_NULL_ARG, kNullArgument);
    const unsigned char minus = static_cast<unsigned char>(QxintGetCharNumber(ctx, 2));
    const unsigned char zero = static_cast<unsigned char>(QxintGetCharNumber(ctx, 0));
    ZkU32 at = 0;
    const bool negative = textLen > 0 && static_cast<unsigned char>(text[0]) == minus;
    if (negative) {
        if (sign == 0)
            return fail(QJ_ERROR_INVALID_INPUT, kTextInvalid);
        ++at;
    }
    const std::uint64_t digits = std::uint64_t{textLen} - at;
    if (digits == 0)
        return fail(QJ_ERROR_INVALID_INPUT, kTextInvalid);
    for (ZkU32 i = at; i < textLen; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < zero || c > zero + 9)
            return fail(QJ_ERROR_INVALID_INPUT, kTextInvalid);
    }
    const std::uint64_t needed = (digits + 2) / 2; // digits and the sign nibble, two per byte
    if (needed > packedSize)
        return fail(QJ_ERROR_BUFFER_TOO_SMALL, kTooSmall);
    const std::uint64_t padBytes = needed < packedLen ? packedLen - needed : 0;
    if (padBytes != 0 && packedSize < packedLen)
        return fail(QJ_ERROR_BUFFER_TOO_SMALL, kTooSmall);

    // Nibbles from the right: the sign, then the digits from the last one;
    // what remains of the field is zero.
    const unsigned signNibble = sign == 0 ? 0xFu : negative ? 0xDu : 0xCu;
    const std::uint64_t total = needed + padBytes;
    for (std::uint64_t i = 0; i < total; ++i)
        packed[i] = 0;
    std::uint64_t nibble = 2 * total - 1; // index of the sign nibble
    const auto put = [&](unsigned value) {
        unsigned char &byte = packed[nibble / 2];
        byte = static_cast<unsigned char>(nibble % 2 == 1 ? (byte & 0xF0u) | value : (byte & 0x0Fu) | (value << 4));
        --nibble;
    };
    put(signNibble);
    for (ZkU32 i = textLen; i > at; --i)
        put(static_cast<unsigned>(static_cast<unsigned char>(text[i - 1]) - zero));
    *digitCount = static_cast<ZkU32>(digits + 2 * padBytes);
    return 0;
}
