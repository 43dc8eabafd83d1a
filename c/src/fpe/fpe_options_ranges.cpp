// fpe_options_ranges.cpp - the bounds of the packed and integer formats.
//
// Both become a numbers format over decimal text.  A packed format of n
// digits covers -(10^n - 1) .. 10^n - 1 (0 .. 10^n - 1 unsigned); an
// integer format covers its two's-complement or unsigned type of 2, 4 or 8
// bytes.  Bounds the caller gives must be the exact decimal text of a value
// of the type ("+5" and "007" are refused), so that what the numbers format
// produces always converts back into the type.
#include <cstdint>
#include <limits>
#include <string>

#include "c/src/fpe/fpe_format.h"
#include "c/src/fpe/fpe_options_ranges.h"
#include "quiblumo/qj_utils.h"

namespace qx::fpe {
namespace {

constexpr const char kDigitsBelowOne[] = "Digits member of FPE Object is less than 1";
constexpr const char kDigitsTooMany[] = "Digits member of FPE Object is above what the numbers format takes.";
constexpr const char kBytesUnset[] = "Bytes value not initialized.";
constexpr const char kBytesKind[] = "Unable to determine specifics of bytes data type.";
constexpr const char kRange[] = "Min and max range checking failed.";

// The decimal text of a value of the type, in the context's character set.
int printValue(const qbr::ErrorSite &err, QjLibCtx *ctx, Scratch &scratch, std::uint64_t bits, int bytes,
               bool isSigned, const char **text) {
    char printed[25] = {};
    ZkU32 length = 0;
    const char *why = nullptr;
    if (int status = QxintConvertNumericToString(&bits, static_cast<ZkU32>(bytes), isSigned ? 1 : 0, printed,
                                                 &length, &why);
        status != 0)
        return err.raise(status, __LINE__, why);
    char **place = scratch.slot();
    ZkU32 convertedLength = 0;
    if (int status = QxConvertStringUTF8(ctx, 1, printed, place, &convertedLength); status != 0)
        return err.pass(status, __LINE__);
    *text = *place;
    return 0;
}

// A given bound: it must parse into the type and print back unchanged.
int checkBound(const qbr::ErrorSite &err, QjLibCtx *ctx, Scratch &scratch, const char *given, int bytes,
               bool isSigned) {
    std::uint64_t bits = 0;
    ZkU32 width = 0;
    const char *why = nullptr;
    const int status = QxintConvertStringToNumeric(given, &bits, sizeof bits, static_cast<ZkU32>(bytes),
                                                   isSigned ? 1 : 0, &width, &why);
    if (status == QJ_ERROR_NUMERIC_CONVERSION) // beyond the type: refused, never wrapped
        return err.raise(QJ_ERROR_INVALID_INPUT, __LINE__, kRange);
    if (status != 0)
        return err.raise(status, __LINE__, why);
    const char *printed = nullptr;
    if (int printStatus = printValue(err, ctx, scratch, bits, bytes, isSigned, &printed); printStatus != 0)
        return printStatus;
    if (std::string(printed) != std::string(given))
        return err.raise(QJ_ERROR_INVALID_INPUT, __LINE__, kRange);
    return 0;
}

} // namespace

int packedBounds(const qbr::ErrorSite &err, QjLibCtx *ctx, Scratch &scratch, const RangeOptions &options,
                 const char **minimum, const char **maximum) {
    if (options.digits > static_cast<int>(QX_FPE_PACKED_MAX_DIGITS))
        return err.raise(QJ_ERROR_INVALID_INPUT_LENGTH, __LINE__, kDigitsTooMany);
    const auto nines = [&] {
        return std::string(options.digits > 0 ? static_cast<std::size_t>(options.digits) : 0u,
                           static_cast<char>(QxintDigitToChar(ctx, 9)));
    };
    *maximum = options.maximum;
    if (*maximum == nullptr) {
        if (options.digits < 1)
            return err.raise(QJ_ERROR_INVALID_INPUT, __LINE__, kDigitsBelowOne);
        char *text = nullptr;
        if (int status = scratch.copy(nines(), &text); status != 0)
            return err.pass(status, __LINE__);
        *maximum = text;
    }
    *minimum = options.minimum;
    if (*minimum == nullptr) {
        const std::string text = options.sign == 0
                                     ? std::string(1, static_cast<char>(QxintGetCharNumber(ctx, 0)))
                                     : std::string(1, static_cast<char>(QxintGetCharNumber(ctx, 2))) + nines();
        char *copy = nullptr;
        if (int status = scratch.copy(text, &copy); status != 0)
            return err.pass(status, __LINE__);
        *minimum = copy;
    }
    return 0;
}

int integerBounds(const qbr::ErrorSite &err, QjLibCtx *ctx, Scratch &scratch, const RangeOptions &options,
                  const char **minimum, const char **maximum) {
    if (options.bytes < 1)
        return err.raise(QJ_ERROR_INVALID_INPUT, __LINE__, kBytesUnset);
    if (options.bytes != 2 && options.bytes != 4 && options.bytes != 8)
        return err.raise(QJ_ERROR_INVALID_INPUT, __LINE__, kBytesKind);
    const bool isSigned = options.sign != 0;
    const unsigned bits = 8u * static_cast<unsigned>(options.bytes);
    const std::uint64_t unsignedMax =
        bits == 64 ? std::numeric_limits<std::uint64_t>::max() : (std::uint64_t{1} << bits) - 1;
    const std::uint64_t signedMax = unsignedMax >> 1;

    if (options.maximum == nullptr) {
        if (int status = printValue(err, ctx, scratch, isSigned ? signedMax : unsignedMax, options.bytes, isSigned,
                                    maximum);
            status != 0)
            return status;
    } else {
        if (int status = checkBound(err, ctx, scratch, options.maximum, options.bytes, isSigned); status != 0)
            return status;
        *maximum = options.maximum;
    }

    if (options.minimum == nullptr) {
        // The smallest signed value's two's complement: signedMax + 1.
        if (int status =
                printValue(err, ctx, scratch, isSigned ? signedMax + 1 : 0, options.bytes, isSigned, minimum);
            status != 0)
            return status;
    } else {
        if (int status = checkBound(err, ctx, scratch, options.minimum, options.bytes, isSigned); status != 0)
            return status;
        *minimum = options.minimum;
    }
    return 0;
}

} // namespace qx::fpe
