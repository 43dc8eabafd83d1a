// fpe_values.cpp - one value through the toolkit cipher, with the
// conversions of the formats whose values are no text: packed decimals and
// binary integers become decimal text for the numbers format and back,
// date texts become the toolkit's date record and back.  Every family of
// the Lumo FPE calls (objects, one call, lists, all keys) runs its values
// here.
//
// Clear values pass through scratch buffers of the context's memory table
// that are wiped before release, and nothing reaches the caller's output
// unless the whole result fits.
#include <cstring>

#include "c/src/fpe/fpe_internal.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "quiblumo/qj_errors.h"
#include "quiblumo/qj_utils.h"
#include "quiblumo/qj_error_codes.h"

namespace qx::fpe {

namespace {

// The longest values, -9223372036854775808 and 18446744073709551615, take 20 characters each, 21
// with the terminator.
constexpr ZkU32 kNumericText = 25; // a 64-bit value in decimal with sign and terminator fits
// Nine components of up to 11 characters make 99; eight one-character separators and the
// terminator bring that to 108.
constexpr ZkU32 kDateText = 128;   // nine 32-bit components with separators fit

constexpr char kEncryptFailed[] = "Failed to encrypt while performing an FPE protect operation.";
constexpr char kDecryptFailed[] = "FPE decryption failed.";

// The toolkit call of one direction over text.
int cipherText(ZkFPEObject *fpe, bool protect, const unsigned char *input, ZkU32 inputLen, unsigned char *output,
               ZkU32 outputSize, ZkU32 *outputLen, ZkU32 keyNumber) {
    // The key number matters only when decrypting; on the protect side it is dropped and the
    // object's own key applies.
    return protect ? ZkFPEncrypt(fpe, nullptr, nullptr, 0, input, inputLen, output, outputSize, outputLen)
                   : ZkFPDecrypt_withKeyNum(fpe, nullptr, nullptr, 0, input, inputLen, output, outputSize,
                                            outputLen, keyNumber);
}

// A short buffer goes back unrecorded, since the caller can act on it; any other status is logged
// with the message of its direction.
int passCipher(ZkLibCtx *ctx, int status, bool protect, const char *function, std::uint32_t line) {
    if (status == QJ_ERROR_BUFFER_TOO_SMALL)
        return status;
    return logPass(ctx, status, function, line, protect ? kEncryptFailed : kDecryptFailed);
}

int runText(QjLibCtx *libCtx, ZkFPEObject *fpe, bool protect, const unsigned char *input, ZkU32 inputLen,
            unsigned char *output, ZkU32 outputSize, ZkU32 *outputLen, ZkU32 keyNumber, const char *function) {
    const int status = cipherText(fpe, protect, input, inputLen, output, outputSize, outputLen, keyNumber);
    // A success that reports more bytes than the caller has room for is turned into a short-buffer
    // answer, with *outputLen keeping the reported length.
    if (status == 0 && *outputLen > outputSize)
        return QJ_ERROR_BUFFER_TOO_SMALL;
    return passCipher(toolkitOf(libCtx), status, protect, function, __LINE__);
}

// Packed: L bytes of 2L - 1 digits (object calls) or the "digits" option's
// digits / 2 + 1 bytes (one call, lists), as decimal text through the
// numbers format and packed again with the format's sign.
int runPacked(QjLibCtx *libCtx, ZkFPEObject *fpe, bool protect, const ValueShape &shape, const unsigned char *input,
              ZkU32 inputLen, unsigned char *output, ZkU32 outputSize, ZkU32 *outputLen, const char *function) {
    ZkLibCtx *ctx = toolkitOf(libCtx);
    QxPackedSizes sizes{};
    // With fromDigits set the size follows the option and inputLen is not consulted; otherwise it
    // follows inputLen. Nine digits and a length of 5 describe the same value: 9 / 2 + 1 = 5 and 2
    // * 5 - 1 = 9.
    int status = shape.fromDigits ? QxintPackedSizesFromDigits(libCtx, shape.packedDigits, &sizes)
                                        : QxintPackedSizesFromLength(libCtx, inputLen, &sizes);
    if (status != 0)
        return logPass(ctx, status, function, __LINE__, nullptr);
    qbr::SecureBuffer clear(ctx->memory);
    qbr::SecureBuffer result(ctx->memory);
    qbr::SecureBuffer packed(ctx->memory);
    // The result buffer is one byte larger than the size the cipher is told, so the last byte
    // stays out of the cipher's reach.
    if (!clear.allocate(sizes.clearTextSize, function, __LINE__) ||
        !result.allocate(sizes.resultTextSize + 1, function, __LINE__) ||
        !packed.allocate(sizes.packedLength, function, __LINE__))
        return logNew(ctx, QJ_ERROR_MEMORY, function, __LINE__, nullptr);
    ZkU32 clearLen = 0;
    status = QxintConvertPackedToString(libCtx, input, sizes.digits, clear.chars(), sizes.clearTextSize, &clearLen);
    if (status != 0)
        return logPass(ctx, status, function, __LINE__, nullptr);
    ZkU32 resultLen = 0;
    // Key number 0 is fixed here: packed values take no key number from the caller, in either
    // direction.
    status = cipherText(fpe, protect, clear.data(), clearLen, result.data(), sizes.resultTextSize, &resultLen, 0);
    // Unlike in runText, a short-buffer status is logged here too, because it concerns the scratch
    // buffer and not the caller's output.
    if (status != 0)
        return logPass(ctx, status, function, __LINE__, protect ? kEncryptFailed : kDecryptFailed);
    ZkU32 digitCount = 0;
    const char *message = nullptr;
    status = QxintConvertStringToPacked(libCtx, result.chars(), resultLen, shape.sign, sizes.packedLength,
                                        packed.data(), sizes.packedLength, &digitCount, &message);
    if (status != 0)
        return logPass(ctx, status, function, __LINE__, message);
    // The sign takes a half byte beside the digits: 9 digits and a sign fill 5 bytes, and 8 digits
    // also need 5, with a half byte to spare.
    const ZkU32 length = digitCount / 2 + 1;
    *outputLen = length;
    // *outputLen is set before this check, so a caller with too little room learns the needed
    // length while its buffer stays untouched.
    if (outputSize < length)
        return QJ_ERROR_BUFFER_TOO_SMALL;
    std::memcpy(output, packed.data(), length);
    return 0;
}

// Integer: a binary value of the "bytes" width in the machine's order, as
// decimal text through the numbers format.
int runInteger(QjLibCtx *libCtx, ZkFPEObject *fpe, bool protect, const ValueShape &shape, const unsigned char *input,
               ZkU32 inputLen, unsigned char *output, ZkU32 outputSize, ZkU32 *outputLen, const char *function) {
    ZkLibCtx *ctx = toolkitOf(libCtx);
    // A zero or negative width becomes 0 and is refused by the next check. Only 2, 4 and 8 pass,
    // which keeps the copies within the 8-byte value.
    const ZkU32 width = shape.bytes > 0 ? static_cast<ZkU32>(shape.bytes) : 0;
    if (width != 2 && width != 4 && width != 8)
        return logNew(ctx, QJ_ERROR_LOGIC, function, __LINE__, kInternalError);
    if (inputLen != width)
        return logNew(ctx, QJ_ERROR_INVALID_INPUT_LENGTH, function, __LINE__, kInvalidLength);
    // Too little room counts as an internal error here, not as a short buffer, and *outputLen
    // stays at the 0 set by runValue.
    if (outputSize < width)
        return logNew(ctx, QJ_ERROR_LOGIC, function, __LINE__, kInternalError);
    const int isSigned = shape.sign != 0;
    alignas(8) unsigned char value[8] = {};
    std::memcpy(value, input, width);
    char clear[kNumericText + 1] = {};
    // The cipher may write at most kNumericText bytes, so the extra zeroed byte always terminates
    // the text. The conversion back depends on that, as it is given no length.
    char result[kNumericText + 1] = {};
    ZkU32 clearLen = 0;
    const char *message = nullptr;
    int status = QxintConvertNumericToString(value, width, isSigned, clear, &clearLen, &message);
    // The clear binary value is wiped as soon as its text exists; the same array later receives
    // the converted result.
    OPENSSL_cleanse(value, sizeof value);
    if (status == 0) {
        ZkU32 resultLen = 0;
        status = cipherText(fpe, protect, reinterpret_cast<unsigned char *>(clear), clearLen,
                            reinterpret_cast<unsigned char *>(result), kNumericText, &resultLen, 0);
        if (status != 0) {
            OPENSSL_cleanse(clear, sizeof clear);
            return logPass(ctx, status, function, __LINE__, protect ? kEncryptFailed : kDecryptFailed);
        }
        ZkU32 written = 0;
        status = QxintConvertStringToNumeric(result, value, sizeof value, width, isSigned, &written, &message);
        if (status == 0) {
            // The output is written only after the result has converted back, so a failed
            // conversion leaves the caller's buffer as it was.
            std::memcpy(output, value, width);
            *outputLen = width;
        }
    }
    // Success and both kinds of conversion failure meet here, so the wiping and the logging are
    // done once for all three.
    OPENSSL_cleanse(clear, sizeof clear);
    OPENSSL_cleanse(result, sizeof result);
    OPENSSL_cleanse(value, sizeof value);
    return logPass(ctx, status, function, __LINE__, status != 0 ? message : nullptr);
}

// Date: the nine-component text to the toolkit's record and back.
int runDate(QjLibCtx *libCtx, ZkFPEObject *fpe, bool protect, const unsigned char *input, ZkU32 inputLen,
            unsigned char *output, ZkU32 outputSize, ZkU32 *outputLen, const char *function) {
    ZkLibCtx *ctx = toolkitOf(libCtx);
    // The value is counted: a terminated copy, never a read past it.
    char *text = qbr::tableCopyText(ctx->memory, input, inputLen, function, __LINE__);
    if (text == nullptr)
        return logNew(ctx, QJ_ERROR_MEMORY, function, __LINE__, nullptr);
    ZkFPEDateRecord in{};
    int status = QxintStringToDateInfo(libCtx, text, &in);
    // The copy holds the clear or protected date text and is wiped before it is freed, whether or
    // not it could be parsed.
    OPENSSL_cleanse(text, inputLen);
    qbr::tableFree(ctx->memory, text);
    if (status != 0)
        return logPass(ctx, status, function, __LINE__, nullptr);
    ZkFPEDateRecord out{};
    // Dates have toolkit calls of their own that work on records; neither takes a key number, so
    // runDate has no such parameter.
    status = protect ? ZkFPEncryptDate(fpe, nullptr, nullptr, 0, &in, &out)
                     : ZkFPDecryptDate(fpe, nullptr, nullptr, 0, &in, &out);
    // Wiped ahead of the status check, so that a failed cipher call does not leave the date on the
    // stack.
    OPENSSL_cleanse(&in, sizeof in);
    if (status != 0)
        return logPass(ctx, status, function, __LINE__, nullptr);
    char rendered[kDateText] = {};
    ZkU32 length = 0;
    ZkU32 overflow = 0;
    status = QxintDateInfoToString(libCtx, rendered, kDateText, &length, &overflow, out);
    OPENSSL_cleanse(&out, sizeof out);
    if (status == 0 && overflow != 0)
        status = QJ_ERROR_LOGIC; // nine 32-bit components always fit
    // The length is reported even when the output is too small; the text is copied only when all
    // of it fits. No terminator is added to the output, so the caller must go by *outputLen.
    if (status == 0) {
        *outputLen = length;
        if (outputSize < length)
            status = QJ_ERROR_BUFFER_TOO_SMALL;
        else
            std::memcpy(output, rendered, length);
    }
    OPENSSL_cleanse(rendered, sizeof rendered);
    return logPass(ctx, status, function, __LINE__, nullptr);
}

// Sends one value down the path of its format. *outputLen starts at 0, so a failure before any
// length is known reports none.
int runValue(QjLibCtx *libCtx, ZkFPEObject *fpe, bool protect, const ValueShape &shape, const unsigned char *input,
             ZkU32 inputLen, unsigned char *output, ZkU32 outputSize, ZkU32 *outputLen, ZkU32 keyNumber,
             const char *function) {
    *outputLen = 0;
    switch (shape.format) {
    case QX_FPE_FORMAT_PACKED:
        return runPacked(libCtx, fpe, protect, shape, input, inputLen, output, outputSize, outputLen, function);
    case QX_FPE_FORMAT_INTEGER:
        return runInteger(libCtx, fpe, protect, shape, input, inputLen, output, outputSize, outputLen, function);
    case QX_FPE_FORMAT_DATE:
        return runDate(libCtx, fpe, protect, input, inputLen, output, outputSize, outputLen, function);
    // Every format not named above is treated as text. This is the only branch that passes on the
    // caller's key number.
    default:
        return runText(libCtx, fpe, protect, input, inputLen, output, outputSize, outputLen, keyNumber, function);
    }
}

} // namespace

// Passes key number 0, which cipherText ignores when protecting; the key is settled by the object
// itself.
int protectValue(QjLibCtx *libCtx, ZkFPEObject *fpe, const ValueShape &shape, const unsigned char *input,
                 ZkU32 inputLen, unsigned char *output, ZkU32 outputSize, ZkU32 *outputLen, const char *function) {
    return runValue(libCtx, fpe, true, shape, input, inputLen, output, outputSize, outputLen, 0, function);
}

// The key number takes effect only for text formats; for packed, integer and date values it is
// dropped in runValue.
int accessValue(QjLibCtx *libCtx, ZkFPEObject *fpe, const ValueShape &shape, const unsigned char *input,
                ZkU32 inputLen, unsigned char *output, ZkU32 outputSize, ZkU32 *outputLen, ZkU32 keyNumber,
                const char *function) {
    return runValue(libCtx, fpe, false, shape, input, inputLen, output, outputSize, outputLen, keyNumber, function);
}

// Finds the length of an input that came without one. Packed and integer values may contain zero
// bytes, so their length comes from the shape and the input is not read; all other formats must be
// terminated text. *length is written only on success.
int valueInputLength(QjLibCtx *libCtx, const ValueShape &shape, const void *input, ZkU32 *length,
                     const char *function) {
    ZkLibCtx *ctx = toolkitOf(libCtx);
    if (shape.format == QX_FPE_FORMAT_PACKED) {
        QxPackedSizes sizes{};
        // The digits option decides the size here whatever shape.fromDigits says; 9 digits give 5
        // bytes.
        const int status = QxintPackedSizesFromDigits(libCtx, shape.packedDigits, &sizes);
        if (status != 0)
            return logPass(ctx, status, function, __LINE__, nullptr);
        *length = sizes.packedLength;
        return 0;
    }
    // A width that is not positive becomes length 0 and is not refused here; runInteger rejects it
    // when the value is processed.
    if (shape.format == QX_FPE_FORMAT_INTEGER) {
        *length = shape.bytes > 0 ? static_cast<ZkU32>(shape.bytes) : 0;
        return 0;
    }
    const std::size_t measured = std::strlen(static_cast<const char *>(input));
    // Lengths up to 0xFFFFFFF0 are accepted, so the cast to 32 bits loses nothing and 15 more can
    // still be added without wrapping.
    if (measured > 0xFFFFFFF0u)
        return logNew(ctx, QJ_ERROR_INVALID_INPUT_LENGTH, function, __LINE__, kInvalidLength);
    *length = static_cast<ZkU32>(measured);
    return 0;
}

} // namespace qx::fpe
