// fpeascii.cpp - the letters-and-numbers format: every ASCII letter and digit
// of a text is protected, every other byte stays where it is.  Also the
// Reformat that the formats with letters-and-numbers contexts share, and the
// simple tweak derivation most formats use.
//
// Distill records the text position of each kept character (16-bit, so texts
// are at most 65535 bytes) and a copy of the text itself; Reformat copies
// that text and puts the processed characters back at the recorded
// positions.  The
// ciphers keep the ASCII packer of their identifiers, which maps digits to
// digits and letters to letters of the same case.
#include "qbr-core/ibe/fpe/fpeascii.h"

#include <openssl/crypto.h>

#include <cstdint>
#include <cstring>

#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/object.h"
#include "qbr-core/crypto/util/api_guard.h"
#include "qbr-core/crypto/util/byte_reader.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/ibe/fpe/format_support.h"
#include "quiblumo/zk_memory.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/ibe/fpe/fpeascii";

using qbr::ErrorSite;
using qbr::SecureBuffer;
using qbr::fpe::forgetValue;
using qbr::fpe::isFPE;
using qbr::fpe::memoryOf;

// Tweak lengths taken from the SHA-256 of the caller's tweak: BRCW takes a
// 64-bit tweak, the other ciphers 128 bits.
constexpr std::uint32_t kBRCWTweakLength = 8;
constexpr std::uint32_t kTweakLength = 16;

bool isKept(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

int distill(const ErrorSite &err, ZkFPEObject *object, std::uint32_t mode, std::uint32_t keyNumberFlag,
            const unsigned char *text, std::uint32_t textLength, unsigned char **distilled, std::uint32_t *count,
            std::uint32_t *capacity) {
    if (object == nullptr || text == nullptr || distilled == nullptr || count == nullptr || capacity == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (!isFPE(object) || object->formatCtx == nullptr)
        return err.raise(ZK_ERROR_INVALID_FPE_OBJ, __LINE__);
    auto *ascii = static_cast<CorxFPEASCIICtx *>(object->formatCtx);
    ZkMemoryCtx *memory = memoryOf(object);
    forgetValue(memory, ascii);

    if ((mode & (kFPEDistillEncrypt | kFPEDistillDecrypt)) == 0)
        return err.raise(ZK_ERROR_GENERAL, __LINE__, "no direction in the mode");
    if (keyNumberFlag != 0)
        return err.raise(ZK_ERROR_UNIMPLEMENTED, __LINE__, "letters and numbers carry no key number");
    // Positions are 16-bit: a longer text would wrap them and put characters
    // back in the wrong place.
    if (textLength > kFPEMaxTextLength)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__, "text longer than 65535 bytes");

    const std::uint32_t blockSize = textLength == 0 ? 1 : textLength;
    qbr::fpe::FormatBlock kept(object);
    kept.adopt(
        qbr::fpe::scratchBlock(object, object->distillScratch, blockSize, "CorxFPEASCIIDistillAlloc", __LINE__),
        blockSize);
    if (kept.data() == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    SecureBuffer record(memory);
    if (!qbr::fpe::allocateValueRecord(ascii, record, blockSize, textLength, "CorxFPEASCIIDistillAlloc", __LINE__))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    unsigned char *characters = kept.data();
    std::uint16_t *positions = qbr::fpe::recordPositions(record);

    std::uint32_t n = 0;
    qbr::ByteReader in(text, textLength);
    for (std::uint8_t c = 0; in.readU8(c);) {
        const auto at = static_cast<std::uint16_t>(in.position() - 1);
        if (!isKept(c))
            continue;
        if (n == kFPEASCIIMaxKept)
            return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__, "more than 39456 letters and digits");
        characters[n] = c;
        positions[n] = at;
        ++n;
    }

    qbr::fpe::keepValue(ascii, record, blockSize, n, text, textLength);
    *distilled = kept.release();
    *count = n;
    *capacity = textLength;
    return 0;
}

int reformat(const ErrorSite &err, ZkFPEObject *object, unsigned char fill, const unsigned char *distilled,
             std::uint32_t count, unsigned char *output, std::uint32_t outputSize, std::uint32_t *outputLength) {
    if (object == nullptr || outputLength == nullptr || (distilled == nullptr && count != 0))
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (!isFPE(object) || object->formatCtx == nullptr)
        return err.raise(ZK_ERROR_INVALID_FPE_OBJ, __LINE__);
    const auto *ascii = static_cast<const CorxFPEASCIICtx *>(object->formatCtx);
    if (ascii->text == nullptr)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__, "no distilled text");

    *outputLength = ascii->textLength;
    const std::uint32_t usable = output == nullptr ? 0 : outputSize;
    if (usable < ascii->textLength)
        return err.raise(ZK_ERROR_BUFFER_TOO_SMALL, __LINE__);
    if (count != ascii->count)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__, "count differs from the distilled text");
    // Contexts of other formats fill the positions themselves: a position
    // outside the text is refused before anything is written.
    for (std::uint32_t i = 0; i < count; ++i) {
        if (ascii->positions[i] >= ascii->textLength)
            return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__, "position outside the text");
    }

    ZkMemoryCtx *memory = memoryOf(object);
    if (fill != 0)
        memory->Memset(output, fill, ascii->textLength, memory);
    else
        memory->Memcpy(output, ascii->text, ascii->textLength, memory);
    for (std::uint32_t i = 0; i < count; ++i)
        output[ascii->positions[i]] = distilled[i];
    return 0;
}

int deriveTweak(const ErrorSite &err, ZkFPEObject *object, std::uint32_t which, const unsigned char *digest,
                std::uint32_t digestLength, unsigned char **tweak, std::uint32_t *tweakLength) {
    if (object == nullptr || tweak == nullptr || tweakLength == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    *tweak = nullptr;
    *tweakLength = 0;
    if (digest == nullptr || digestLength == 0)
        return 0;
    if (!isFPE(object))
        return err.raise(ZK_ERROR_INVALID_FPE_OBJ, __LINE__);
    if (which != 1 && which != 2)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "cipher 1 or 2");

    const ZkAlgorithmObject *cipher = which == 1 ? object->cipher1 : object->cipher2;
    const bool brcw = qbr::isAlgorithmObject(cipher) && cipher->subtype == ZK_CIPHER_SUBTYPE_BRCW;
    const std::uint32_t length = brcw ? kBRCWTweakLength : kTweakLength;
    if (digestLength < length)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__, "digest shorter than the tweak");

    ZkMemoryCtx *memory = memoryOf(object);
    unsigned char *block =
        qbr::fpe::scratchBlock(object, object->tweakScratch, length, "CorxSimpleDeriveTweakAlloc", __LINE__);
    if (block == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    memory->Memcpy(block, digest, length, memory);
    *tweak = block;
    *tweakLength = length;
    return 0;
}

// The install after its entry checks.
int installLettersNumbers(const ErrorSite &err, ZkFPEObject *self, void *info) {
    if (info != nullptr)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "info must be NULL");
    // A format is installed once, when the object is made.
    if (self->formatCtx != nullptr)
        return err.raise(ZK_ERROR_INVALID_SET, __LINE__, "the object already has a format");

    SecureBuffer context(memoryOf(self));
    if (!context.allocate(sizeof(CorxFPEASCIICtx), "ZkFPEImplASCII", __LINE__, ZK_MEM_FLAG_WIPE))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    *reinterpret_cast<CorxFPEASCIICtx *>(context.data()) = CorxFPEASCIICtx{};

    self->formatCtx = context.release();
    self->formatCtxDestroy = CorxFPEASCIICtxDestroy;
    self->Distill = CorxFPEASCIIDistillAlloc;
    self->Reformat = CorxFPEASCIIReformat;
    self->DeriveTweak = CorxSimpleDeriveTweakAlloc;
    return 0;
}

} // namespace

int CorxFPEASCIICtxDestroy(ZkFPEObject *object, void *formatCtx) {
    if (object == nullptr || formatCtx == nullptr)
        return 0;
    ZkMemoryCtx *memory = memoryOf(object);
    auto *ascii = static_cast<CorxFPEASCIICtx *>(formatCtx);
    qbr::fpe::dropValue(memory, ascii);
    qbr::wipeFree(memory, ascii);
    return 0;
}

bool qbr::fpe::allocateValueRecord(SecureBuffer &record, std::uint32_t slots, std::uint32_t textLength,
                                   const char *function, std::uint32_t line) {
    return record.allocate(slots * static_cast<std::uint32_t>(sizeof(std::uint16_t)) + textLength, function, line,
                           ZK_MEM_FLAG_WIPE);
}

bool qbr::fpe::allocateValueRecord(CorxFPEASCIICtx *ascii, SecureBuffer &record, std::uint32_t slots,
                                   std::uint32_t textLength, const char *function, std::uint32_t line) {
    ZkMemoryCtx *memory = record.memory();
    const std::uint32_t size = slots * static_cast<std::uint32_t>(sizeof(std::uint16_t)) + textLength;
    if (ascii->positions != nullptr && ascii->text == nullptr) {
        ZkU32 held = 0;
        ZkU32 flags = 0;
        memory->GetBufferInfo(ascii->positions, &held, &flags);
        if (held >= size && size != 0) {
            memory->Memset(ascii->positions, 0, held, memory);
            record.adopt(ascii->positions, held);
            ascii->positions = nullptr;
            return true;
        }
    }
    return allocateValueRecord(record, slots, textLength, function, line);
}

void qbr::fpe::keepValue(CorxFPEASCIICtx *ascii, SecureBuffer &record, std::uint32_t slots, std::uint32_t count,
                         const unsigned char *text, std::uint32_t textLength) {
    // A block kept from the last value that this record did not take.
    qbr::wipeFree(record.memory(), ascii->positions);
    unsigned char *copy = record.data() + slots * sizeof(std::uint16_t);
    if (textLength != 0)
        std::memcpy(copy, text, textLength);
    ascii->count = count;
    ascii->positions = static_cast<std::uint16_t *>(record.release());
    ascii->text = copy;
    ascii->textLength = textLength;
}

void qbr::fpe::forgetValue(ZkMemoryCtx *memory, CorxFPEASCIICtx *ascii) {
    if (ascii->positions != nullptr && ascii->text != nullptr) {
        ZkU32 size = 0;
        ZkU32 flags = 0;
        memory->GetBufferInfo(ascii->positions, &size, &flags);
        OPENSSL_cleanse(ascii->positions, size);
    }
    ascii->count = 0;
    ascii->text = nullptr;
    ascii->textLength = 0;
}

void qbr::fpe::dropValue(ZkMemoryCtx *memory, CorxFPEASCIICtx *ascii) {
    forgetValue(memory, ascii);
    qbr::wipeFree(memory, ascii->positions);
    ascii->positions = nullptr;
}

int CorxFPEASCIIDistillAlloc(ZkLibCtx *ctx, ZkFPEObject *object, std::uint32_t mode, std::uint32_t keyNumberFlag,
                             const unsigned char *text, std::uint32_t textLength, unsigned char **distilled,
                             std::uint32_t *count, std::uint32_t *capacity) {
    ErrorSite err(ctx, object, kSource, "CorxFPEASCIIDistillAlloc");
    return qbr::guarded(err, [&] {
        return distill(err, object, mode, keyNumberFlag, text, textLength, distilled, count, capacity);
    });
}

int CorxFPEASCIIReformat(ZkLibCtx *ctx, ZkFPEObject *object, std::uint32_t /*flags*/, unsigned char fill,
                         const unsigned char *distilled, std::uint32_t count, unsigned char *output,
                         std::uint32_t outputSize, std::uint32_t *outputLength) {
    ErrorSite err(ctx, object, kSource, "CorxFPEASCIIReformat");
    return qbr::guarded(
        err, [&] { return reformat(err, object, fill, distilled, count, output, outputSize, outputLength); });
}

int CorxSimpleDeriveTweakAlloc(ZkLibCtx *ctx, ZkFPEObject *object, std::uint32_t which, const unsigned char *digest,
                               std::uint32_t digestLength, const unsigned char * /*distilled*/,
                               std::uint32_t /*distilledLength*/, unsigned char **tweak,
                               std::uint32_t *tweakLength) {
    ErrorSite err(ctx, object, kSource, "CorxSimpleDeriveTweakAlloc");
    return qbr::guarded(err,
                        [&] { return deriveTweak(err, object, which, digest, digestLength, tweak, tweakLength); });
}

extern "C" ZK_EXPORT int ZkFPEImplLettersNumbers(ZkFPEObject **object, void *info, ZkU32 selector) {
    return qbr::fpe::installEntry(kSource, "ZkFPEImplASCII", object, selector).run([&](ErrorSite &err) {
        return installLettersNumbers(err, *object, info);
    });
}
