// cipher_drivers.cpp - Init, Update and Final of encryption and decryption.
//
// The drivers own the partial-block buffer, the output-size negotiation and
// the state machine; the class context only transforms whole blocks.  Every
// call first works out what it will do (the class context's GetOutputSize
// and a plan of which bytes are processed and which are buffered) and checks
// the plan against the caller's buffer and the one-block buffer before it
// touches anything, so that a refused call has consumed nothing.
#include <openssl/crypto.h>

#include <cstdint>

#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_algorithm.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/crypto/api/cipher_drivers";

using qbr::ErrorSite;

using TransformFunction = int (*)(ZkAlgorithmObject *, ZkRandomObject *, const unsigned char *, ZkU32,
                                  unsigned char *, ZkU32 *);
using DriverFunction = int (*)(ZkAlgorithmObject *, ZkRandomObject *, const unsigned char *, ZkU32,
                               unsigned char *, ZkU32, ZkU32 *);

// What differs between the encryption and the decryption drivers.
struct Direction {
    bool encrypt;
    std::uint8_t initState;
    std::uint8_t updatedState;
    std::uint8_t finishedState;
    ZkU32 updateMode;
    ZkU32 finalMode;
};

constexpr Direction kEncrypt{true, ZK_ALG_STATE_ENCRYPT_INIT, ZK_ALG_STATE_ENCRYPT_UPDATED,
                             ZK_ALG_STATE_ENCRYPT_FINISHED, ZK_CIPHER_SIZE_ENCRYPT_UPDATE,
                             ZK_CIPHER_SIZE_ENCRYPT_FINAL};
constexpr Direction kDecrypt{false, ZK_ALG_STATE_DECRYPT_INIT, ZK_ALG_STATE_DECRYPT_UPDATED,
                             ZK_ALG_STATE_DECRYPT_FINISHED, ZK_CIPHER_SIZE_DECRYPT_UPDATE,
                             ZK_CIPHER_SIZE_DECRYPT_FINAL};

TransformFunction transformOf(const CorxCipherClassCtx *ctx, const Direction &d) {
    return d.encrypt ? ctx->EncryptUpdate : ctx->DecryptUpdate;
}

// The block the driver buffers by: plaintext blocks on the way in to an
// encryption, ciphertext blocks to a decryption.  0 (no blocks) counts as 1.
std::uint32_t inputBlockOf(const CorxCipherClassCtx *ctx, const Direction &d) {
    const std::uint32_t block = d.encrypt ? ctx->plaintextBlockSize : ctx->ciphertextBlockSize;
    return block == 0 ? 1 : block;
}

std::uint32_t capacityOf(const CorxCipherClassCtx *ctx) {
    if (ctx->buffer == nullptr)
        return 0;
    return ctx->plaintextBlockSize > ctx->ciphertextBlockSize ? ctx->plaintextBlockSize : ctx->ciphertextBlockSize;
}

ZkAlgorithmObject *innerOf(const CorxCipherClassCtx *ctx) {
    if (ctx->inner == nullptr)
        return nullptr;
    return *static_cast<ZkAlgorithmObject **>(ctx->inner);
}

void clearBuffer(CorxCipherClassCtx *ctx) {
    if (ctx->buffer != nullptr && ctx->bufferedLength > 0)
        OPENSSL_cleanse(ctx->buffer, ctx->bufferedLength);
    ctx->bufferedLength = 0;
}

// Which bytes one call processes and which it keeps.  The call processes the
// buffered bytes (when flush) and then `processed` input bytes, and appends
// the remaining `leftover` input bytes to the buffer.
struct Plan {
    std::uint32_t processed = 0;
    std::uint32_t leftover = 0;
    bool flush = false;
    std::uint32_t bufferedAfter = 0;
};

// The buffered bytes are processed when input follows to complete their
// block, and also when they already form a whole block (held back by a
// decryption that strips padding) and more input comes after them: that
// block is then no longer the last one.  Without the second rule a held-back
// block followed by a few bytes would overflow the one-block buffer.
int makePlan(const ErrorSite &err, const CorxCipherClassCtx *ctx, const Direction &d, std::uint32_t length,
             std::uint32_t leftover, Plan *plan) {
    if (leftover > length)
        return err.raise(ZK_ERROR_INVALID_IMPL, __LINE__);
    const std::uint32_t block = inputBlockOf(ctx, d);
    const std::uint32_t buffered = ctx->bufferedLength;
    plan->processed = length - leftover;
    plan->leftover = leftover;
    plan->flush = false;
    if (buffered > 0 && plan->processed > 0) {
        if (buffered > block || plan->processed < block - buffered)
            return err.raise(ZK_ERROR_INVALID_IMPL, __LINE__);
        plan->flush = true;
    } else if (buffered > 0 && buffered == block && leftover > 0) {
        plan->flush = true;
    }
    const std::uint64_t after = static_cast<std::uint64_t>(plan->flush ? 0 : buffered) + leftover;
    if (after > capacityOf(ctx))
        return err.raise(ZK_ERROR_INVALID_IMPL, __LINE__);
    plan->bufferedAfter = static_cast<std::uint32_t>(after);
    return 0;
}

// Runs a plan: the completed buffer block, then the whole blocks of the
// input straight from the caller's input to the caller's output, then the
// leftover into the buffer.  *touched tells whether the buffer changed.
int runPlan(const ErrorSite &err, ZkAlgorithmObject *object, CorxCipherClassCtx *ctx, const Direction &d,
            ZkRandomObject *random, const unsigned char *input, const Plan &plan, unsigned char *output,
            std::uint32_t *written, bool *touched) {
    ZkMemoryCtx *memory = qbr::memoryOf(object);
    TransformFunction transform = transformOf(ctx, d);
    const unsigned char *next = input;
    std::uint32_t remaining = plan.processed;
    *written = 0;
    if (plan.flush) {
        const std::uint32_t block = inputBlockOf(ctx, d);
        const std::uint32_t fill = block - ctx->bufferedLength;
        *touched = true;
        memory->Memcpy(ctx->buffer + ctx->bufferedLength, next, fill, memory);
        ctx->bufferedLength = block;
        std::uint32_t count = 0;
        if (int status = transform(object, random, ctx->buffer, block, output, &count); status != 0)
            return err.pass(status, __LINE__);
        *written += count;
        clearBuffer(ctx);
        next += fill;
        remaining -= fill;
    }
    if (remaining > 0) {
        std::uint32_t count = 0;
        if (int status = transform(object, random, next, remaining, output + *written, &count); status != 0)
            return err.pass(status, __LINE__);
        *written += count;
        next += remaining;
    }
    if (plan.leftover > 0) {
        *touched = true;
        memory->Memcpy(ctx->buffer + ctx->bufferedLength, next, plan.leftover, memory);
        ctx->bufferedLength += plan.leftover;
    }
    return 0;
}

// A class context failed after the call consumed input.  All of
// the output the call may have written (the length it asked for) is wiped,
// since a failing operation may have written before it failed; and when the
// buffered data or a chaining state may have moved, the object needs a new
// Init, so that a stream with a gap in it is never continued.
void abandon(ZkAlgorithmObject *object, CorxCipherClassCtx *ctx, unsigned char *output, std::uint32_t needed,
             ZkU32 *outputLength, bool touched) {
    if (output != nullptr && needed > 0)
        OPENSSL_cleanse(output, needed);
    *outputLength = 0;
    if (touched || qbr::isBufferingClass(object->algClass)) {
        clearBuffer(ctx);
        object->state = ZK_ALG_STATE_CREATED;
    }
}

// The object every driver starts with: NULL, then an algorithm object of a
// cipher class (ZK_ERROR_INVALID_CIPHER_OBJ).  Failures after the NULL check
// are recorded against an algorithm object of another class too; another
// kind names no context.
qbr::Entry &cipherObject(qbr::Entry &entry, ZkAlgorithmObject *object) {
    return entry.notNull(object)
        .recordAgainst(object, qbr::ObjectKind::Algorithm)
        .rule([&] { return qbr::isAlgorithmObject(object) && qbr::isCipherClass(object->algClass); },
              ZK_ERROR_INVALID_CIPHER_OBJ);
}

// The class context of a checked cipher object, into *ctx: none answers
// ZK_ERROR_INVALID_CIPHER_OBJ.
qbr::Entry &cipherContext(qbr::Entry &entry, ZkAlgorithmObject *object, CorxCipherClassCtx **ctx) {
    return entry.rule(
        [&] {
            *ctx = qbr::cipherCtxOf(object);
            return *ctx != nullptr;
        },
        ZK_ERROR_INVALID_CIPHER_OBJ);
}

int cipherInit(const Direction &d, const char *name, ZkAlgorithmObject *object, ZkKeyObject *key) {
    qbr::Entry entry(kSource, name);
    CorxCipherClassCtx *ctx = nullptr;
    cipherObject(entry, object)
        .rule([&] { return !qbr::isWrapperSubtype(object->subtype); }, ZK_ERROR_INVALID_ALG_OBJ)
        .notNull(key)
        .check(qbr::isKind(key, qbr::ObjectKind::Key), ZK_ERROR_INVALID_KEY_OBJ);
    return cipherContext(entry, object, &ctx)
        .rule([&] { return object->state != ZK_ALG_STATE_UNUSABLE; }, ZK_ERROR_INVALID_CALL_ORDER)
        .rule([&] { return (d.encrypt ? ctx->EncryptInit : ctx->DecryptInit) != nullptr; }, ZK_ERROR_UNSUPPORTED)
        .run([&](ErrorSite &err) {
            auto init = d.encrypt ? ctx->EncryptInit : ctx->DecryptInit;
            if (ctx->Finalize != nullptr)
                ctx->Finalize(object, ZK_CIPHER_EVENT_BEFORE_INIT);
            // A restart drops whatever an unfinished stream left buffered.
            clearBuffer(ctx);
            if (int status = init(object, key); status != 0) {
                object->state = ZK_ALG_STATE_CREATED;
                return err.pass(status, __LINE__);
            }
            object->state = d.initState;
            return 0;
        });
}

// A wrapper object hands the call on to the object it wraps, whose own
// driver checks and records everything.
int forwardToInner(const ErrorSite &err, const CorxCipherClassCtx *ctx, DriverFunction forward,
                   ZkRandomObject *random, const unsigned char *input, ZkU32 inputLength, unsigned char *output,
                   ZkU32 bufferSize, ZkU32 *outputLength) {
    ZkAlgorithmObject *inner = innerOf(ctx);
    if (inner == nullptr)
        return err.raise(ZK_ERROR_INVALID_CIPHER_OBJ, __LINE__);
    return err.pass(forward(inner, random, input, inputLength, output, bufferSize, outputLength), __LINE__);
}

// The part of an Update or Final that comes before any byte is touched: the
// state, the class context's answer on the output size (mode tells which
// call), the caller's buffer and the plan.  A refusal of a short buffer
// reports the size needed in *outputLength.
int planCall(const ErrorSite &err, ZkAlgorithmObject *object, CorxCipherClassCtx *ctx, const Direction &d,
             ZkU32 mode, ZkRandomObject *random, const unsigned char *input, ZkU32 inputLength,
             unsigned char *output, ZkU32 bufferSize, ZkU32 *outputLength, std::uint32_t *needed, Plan *plan) {
    if (outputLength == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (object->state != d.initState && object->state != d.updatedState)
        return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__);
    if (ctx->GetOutputSize == nullptr || transformOf(ctx, d) == nullptr)
        return err.raise(ZK_ERROR_UNSUPPORTED, __LINE__);

    const std::uint32_t length = input != nullptr ? inputLength : 0;
    std::uint32_t leftover = 0;
    if (int status = ctx->GetOutputSize(object, mode, input, length, needed, &leftover, random); status != 0)
        return err.pass(status, __LINE__);
    const std::uint32_t usable = output != nullptr ? bufferSize : 0;
    if (usable < *needed) {
        *outputLength = *needed;
        return err.raise(ZK_ERROR_BUFFER_TOO_SMALL, __LINE__);
    }
    return makePlan(err, ctx, d, length, leftover, plan);
}

int cipherUpdate(const Direction &d, const char *name, ZkAlgorithmObject *object, ZkRandomObject *random,
                 const unsigned char *input, ZkU32 inputLength, unsigned char *output, ZkU32 bufferSize,
                 ZkU32 *outputLength) {
    qbr::Entry entry(kSource, name);
    CorxCipherClassCtx *ctx = nullptr;
    return cipherContext(cipherObject(entry, object), object, &ctx).run([&](ErrorSite &err) {
        if (qbr::isWrapperSubtype(object->subtype)) {
            if (int status = forwardToInner(err, ctx, d.encrypt ? ZkEncryptUpdate : ZkDecryptUpdate, random, input,
                                            inputLength, output, bufferSize, outputLength);
                status != 0)
                return status;
            object->state = d.updatedState;
            return 0;
        }
        std::uint32_t needed = 0;
        Plan plan;
        if (int status = planCall(err, object, ctx, d, d.updateMode, random, input, inputLength, output, bufferSize,
                                  outputLength, &needed, &plan);
            status != 0)
            return status;

        *outputLength = 0;
        std::uint32_t written = 0;
        bool touched = false;
        if (int status = runPlan(err, object, ctx, d, random, input, plan, output, &written, &touched);
            status != 0) {
            abandon(object, ctx, output, needed, outputLength, touched);
            return status;
        }
        *outputLength = written;
        object->state = d.updatedState;
        return 0;
    });
}

// The padding step of an encryption Final: the buffered bytes (fewer than a
// block) are padded to one block and encrypted behind what was written.
int padAndEncrypt(const ErrorSite &err, ZkAlgorithmObject *object, CorxCipherClassCtx *ctx, ZkRandomObject *random,
                  unsigned char *output, std::uint32_t *written) {
    const std::uint32_t block = ctx->plaintextBlockSize;
    if (int status = ctx->Pad(object, random, ctx->paddingInfo, ctx->buffer, ctx->bufferedLength, block);
        status != 0)
        return err.pass(status, __LINE__);
    ctx->bufferedLength = block;
    std::uint32_t count = 0;
    if (int status = ctx->EncryptUpdate(object, random, ctx->buffer, block, output + *written, &count);
        status != 0)
        return err.pass(status, __LINE__);
    *written += count;
    clearBuffer(ctx);
    return 0;
}

// The unpadding step of a decryption Final: the held-back block is
// decrypted in place, its padding stripped, and the rest copied out.
int decryptAndUnpad(const ErrorSite &err, ZkAlgorithmObject *object, CorxCipherClassCtx *ctx,
                    ZkRandomObject *random, unsigned char *output, std::uint32_t *written) {
    const std::uint32_t block = ctx->ciphertextBlockSize;
    std::uint32_t count = 0;
    if (int status = ctx->DecryptUpdate(object, random, ctx->buffer, block, ctx->buffer, &count); status != 0)
        return err.pass(status, __LINE__);
    if (count > capacityOf(ctx))
        return err.raise(ZK_ERROR_INVALID_IMPL, __LINE__);
    ctx->bufferedLength = count; // now plaintext, wiped by clearBuffer whatever happens
    std::uint32_t unpadded = 0;
    if (int status = ctx->Unpad(object, ctx->paddingInfo, ctx->buffer, count, &unpadded); status != 0)
        return err.pass(status, __LINE__);
    if (unpadded > count)
        return err.raise(ZK_ERROR_INVALID_IMPL, __LINE__);
    ZkMemoryCtx *memory = qbr::memoryOf(object);
    memory->Memcpy(output + *written, ctx->buffer, unpadded, memory);
    *written += unpadded;
    clearBuffer(ctx);
    return 0;
}

int cipherFinal(const Direction &d, const char *name, ZkAlgorithmObject *object, ZkRandomObject *random,
                const unsigned char *input, ZkU32 inputLength, unsigned char *output, ZkU32 bufferSize,
                ZkU32 *outputLength) {
    qbr::Entry entry(kSource, name);
    CorxCipherClassCtx *ctx = nullptr;
    return cipherContext(cipherObject(entry, object), object, &ctx).run([&](ErrorSite &err) {
        if (qbr::isWrapperSubtype(object->subtype)) {
            if (int status = forwardToInner(err, ctx, d.encrypt ? ZkEncryptFinal : ZkDecryptFinal, random, input,
                                            inputLength, output, bufferSize, outputLength);
                status != 0)
                return status;
            if (ctx->Finalize != nullptr)
                ctx->Finalize(object, ZK_CIPHER_EVENT_AFTER_FINAL);
            object->state = d.finishedState;
            return 0;
        }
        std::uint32_t needed = 0;
        Plan plan;
        if (int status = planCall(err, object, ctx, d, d.finalMode, random, input, inputLength, output, bufferSize,
                                  outputLength, &needed, &plan);
            status != 0)
            return status;

        // What stays in the buffer after the whole blocks must be exactly
        // what the padding step takes: less than a block to pad, one block
        // to unpad, and nothing at all without padding, so that no byte is
        // ever dropped while the call reports success.
        const bool padding = d.encrypt ? ctx->Pad != nullptr : ctx->Unpad != nullptr;
        if (d.encrypt && padding && plan.bufferedAfter >= ctx->plaintextBlockSize)
            return err.raise(ZK_ERROR_INVALID_IMPL, __LINE__);
        if (!d.encrypt && padding && plan.bufferedAfter != ctx->ciphertextBlockSize)
            return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);
        if (!padding && plan.bufferedAfter != 0)
            return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);

        *outputLength = 0;
        std::uint32_t written = 0;
        bool touched = false;
        int status = runPlan(err, object, ctx, d, random, input, plan, output, &written, &touched);
        if (status == 0 && padding) {
            touched = true;
            status = d.encrypt ? padAndEncrypt(err, object, ctx, random, output, &written)
                               : decryptAndUnpad(err, object, ctx, random, output, &written);
        }
        if (status != 0) {
            abandon(object, ctx, output, needed, outputLength, touched);
            return status;
        }
        if (ctx->Finalize != nullptr)
            ctx->Finalize(object, ZK_CIPHER_EVENT_AFTER_FINAL);
        *outputLength = written;
        object->state = d.finishedState;
        return 0;
    });
}

} // namespace

extern "C" ZK_EXPORT int ZkEncryptInit(ZkAlgorithmObject *object, ZkKeyObject *key) {
    return cipherInit(kEncrypt, "ZkEncryptInit", object, key);
}

extern "C" ZK_EXPORT int ZkDecryptInit(ZkAlgorithmObject *object, ZkKeyObject *key) {
    return cipherInit(kDecrypt, "ZkDecryptInit", object, key);
}

extern "C" ZK_EXPORT int ZkEncryptUpdate(ZkAlgorithmObject *object, ZkRandomObject *random,
                                         const unsigned char *input, ZkU32 inputLength, unsigned char *output,
                                         ZkU32 bufferSize, ZkU32 *outputLength) {
    return cipherUpdate(kEncrypt, "ZkEncryptUpdate", object, random, input, inputLength, output, bufferSize,
                        outputLength);
}

extern "C" ZK_EXPORT int ZkDecryptUpdate(ZkAlgorithmObject *object, ZkRandomObject *random,
                                         const unsigned char *input, ZkU32 inputLength, unsigned char *output,
                                         ZkU32 bufferSize, ZkU32 *outputLength) {
    return cipherUpdate(kDecrypt, "ZkDecryptUpdate", object, random, input, inputLength, output, bufferSize,
                        outputLength);
}

extern "C" ZK_EXPORT int ZkEncryptFinal(ZkAlgorithmObject *object, ZkRandomObject *random,
                                        const unsigned char *input, ZkU32 inputLength, unsigned char *output,
                                        ZkU32 bufferSize, ZkU32 *outputLength) {
    return cipherFinal(kEncrypt, "ZkEncryptFinal", object, random, input, inputLength, output, bufferSize,
                       outputLength);
}

extern "C" ZK_EXPORT int ZkDecryptFinal(ZkAlgorithmObject *object, ZkRandomObject *random,
                                        const unsigned char *input, ZkU32 inputLength, unsigned char *output,
                                        ZkU32 bufferSize, ZkU32 *outputLength) {
    return cipherFinal(kDecrypt, "ZkDecryptFinal", object, random, input, inputLength, output, bufferSize,
                       outputLength);
}

extern "C" ZK_EXPORT int ZkRetrieveKeyNum(ZkAlgorithmObject *object, const unsigned char *ciphertext,
                                          ZkU32 length, ZkU32 *keyNumber) {
    qbr::Entry entry(kSource, "ZkRetrieveKeyNum");
    CorxCipherClassCtx *ctx = nullptr;
    return cipherContext(cipherObject(entry, object), object, &ctx)
        .check(ciphertext != nullptr && length != 0 && keyNumber != nullptr, ZK_ERROR_NULL_ARG)
        .rule([&] { return ctx->RetrieveKeyNum != nullptr; }, ZK_ERROR_INVALID_CIPHER_OBJ)
        .run([&](ErrorSite &err) {
            return err.pass(ctx->RetrieveKeyNum(object, ciphertext, length, keyNumber), __LINE__);
        });
}

int CorxCipherReInit(ZkAlgorithmObject *object) {
    ErrorSite err(nullptr, nullptr, kSource, "CorxCipherReInit");
    if (object == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (!qbr::isAlgorithmObject(object))
        return err.raise(ZK_ERROR_INVALID_ALG_OBJ, __LINE__);
    err.setObject(object);
    if (object->algClass != ZK_ALG_CLASS_CIPHER || object->subtype < ZK_CIPHER_SUBTYPE_FPE_FIRST ||
        object->subtype > ZK_CIPHER_SUBTYPE_FPE_LAST)
        return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__);
    switch (object->state) {
    case ZK_ALG_STATE_ENCRYPT_INIT:
    case ZK_ALG_STATE_ENCRYPT_FINISHED:
        object->state = ZK_ALG_STATE_ENCRYPT_INIT;
        return 0;
    case ZK_ALG_STATE_DECRYPT_INIT:
    case ZK_ALG_STATE_DECRYPT_FINISHED:
        object->state = ZK_ALG_STATE_DECRYPT_INIT;
        return 0;
    default:
        return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__);
    }
}

std::uint32_t CorxGetSymBlockSize(const ZkObject *object) {
    if (!qbr::isAlgorithmObject(object))
        return 0;
    auto *algorithm = static_cast<const ZkAlgorithmObject *>(object);
    const auto *ctx = static_cast<const CorxCipherClassCtx *>(algorithm->classCtx);
    if (algorithm->algClass == ZK_ALG_CLASS_STREAM_CIPHER)
        return 1;
    if (algorithm->algClass == ZK_ALG_CLASS_BLOCK_CIPHER && ctx != nullptr)
        return ctx->plaintextBlockSize;
    return 0;
}

std::uint32_t CorxGetSymUnprocessedDataLen(const ZkObject *object) {
    if (!qbr::isAlgorithmObject(object))
        return 0;
    auto *algorithm = static_cast<const ZkAlgorithmObject *>(object);
    const auto *ctx = static_cast<const CorxCipherClassCtx *>(algorithm->classCtx);
    if (algorithm->algClass == ZK_ALG_CLASS_BLOCK_CIPHER && ctx != nullptr)
        return ctx->bufferedLength;
    return 0;
}
