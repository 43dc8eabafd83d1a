// encode_drivers.cpp - Init, Update and Final of encoders and decoders
// (Base64 and the like), with the partial-input buffering.
#include <openssl/crypto.h>

#include <cstdint>

#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_algorithm.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/crypto/api/encode_drivers";

using qbr::ErrorSite;

using CodeFunction = int (*)(ZkAlgorithmObject *, ZkRandomObject *, const unsigned char *, ZkU32, unsigned char *,
                             ZkU32 *);
using CodeFinalFunction = int (*)(ZkAlgorithmObject *, ZkRandomObject *, unsigned char *, ZkU32 *);
using CodeInitFunction = int (*)(ZkAlgorithmObject *, ZkU32);

// What differs between encoding and decoding.
struct Direction {
    bool encode;
    std::uint8_t initState;
    std::uint8_t updatedState;
    std::uint8_t finishedState;
    ZkU32 updateMode;
    ZkU32 finalMode;
};

constexpr Direction kEncode{true, ZK_ALG_STATE_ENCODE_INIT, ZK_ALG_STATE_ENCODE_UPDATED,
                            ZK_ALG_STATE_ENCODE_FINISHED, ZK_ENCODE_SIZE_ENCODE_UPDATE, ZK_ENCODE_SIZE_ENCODE_FINAL};
constexpr Direction kDecode{false, ZK_ALG_STATE_DECODE_INIT, ZK_ALG_STATE_DECODE_UPDATED,
                            ZK_ALG_STATE_DECODE_FINISHED, ZK_ENCODE_SIZE_DECODE_UPDATE, ZK_ENCODE_SIZE_DECODE_FINAL};

std::uint32_t blockOf(const CorxEncodeClassCtx *ctx, const Direction &d) {
    return d.encode ? ctx->encodeInputBlock : ctx->decodeInputBlock;
}

std::uint32_t capacityOf(const CorxEncodeClassCtx *ctx) {
    if (ctx->buffer == nullptr)
        return 0;
    return ctx->encodeInputBlock > ctx->decodeInputBlock ? ctx->encodeInputBlock : ctx->decodeInputBlock;
}

void clearBuffer(CorxEncodeClassCtx *ctx) {
    if (ctx->buffer != nullptr && ctx->bufferedLength > 0)
        OPENSSL_cleanse(ctx->buffer, ctx->bufferedLength);
    ctx->bufferedLength = 0;
}

// The checks every driver starts with: the object (ZK_ERROR_NULL_ARG), then
// an algorithm object of the encode class with a class context
// (ZK_ERROR_INVALID_ENCODE_OBJ), which goes into *ctx.  Failures after the
// NULL check are recorded against an algorithm object of another class too;
// another kind names no context.
qbr::Entry &encoderChecks(qbr::Entry &entry, ZkAlgorithmObject *object, CorxEncodeClassCtx **ctx) {
    return entry.notNull(object)
        .recordAgainst(object, qbr::ObjectKind::Algorithm)
        .rule([&] { return qbr::isAlgorithmObject(object) && object->algClass == ZK_ALG_CLASS_ENCODE; },
              ZK_ERROR_INVALID_ENCODE_OBJ)
        .rule(
            [&] {
                *ctx = qbr::encodeCtxOf(object);
                return *ctx != nullptr;
            },
            ZK_ERROR_INVALID_ENCODE_OBJ);
}

int codeInit(const Direction &d, const char *name, ZkAlgorithmObject *object, ZkU32 flag) {
    qbr::Entry entry(kSource, name);
    CorxEncodeClassCtx *ctx = nullptr;
    return encoderChecks(entry, object, &ctx)
        .rule([&] { return object->state != ZK_ALG_STATE_UNUSABLE; }, ZK_ERROR_INVALID_CALL_ORDER)
        .rule([&] { return (d.encode ? ctx->EncodeInit : ctx->DecodeInit) != nullptr; }, ZK_ERROR_UNSUPPORTED)
        .run([&](ErrorSite &err) {
            CodeInitFunction init = d.encode ? ctx->EncodeInit : ctx->DecodeInit;
            clearBuffer(ctx); // a restart drops what an unfinished run kept
            if (int status = init(object, flag); status != 0) {
                object->state = ZK_ALG_STATE_CREATED;
                return err.pass(status, __LINE__);
            }
            object->state = d.initState;
            return 0;
        });
}

// Checks, before anything is consumed, that the buffering can work: a
// block size of at least 1 that the buffer holds, and less than a block
// buffered.
int checkBuffering(const ErrorSite &err, const CorxEncodeClassCtx *ctx, const Direction &d) {
    const std::uint32_t block = blockOf(ctx, d);
    if (block == 0 || block > capacityOf(ctx) || ctx->bufferedLength >= block)
        return err.raise(ZK_ERROR_INVALID_IMPL, __LINE__);
    return 0;
}

// Completes and codes the buffered block when the input reaches it, codes
// the whole blocks of the rest in one call, and keeps the remainder.
int doCodeUpdate(const ErrorSite &err, ZkAlgorithmObject *object, CorxEncodeClassCtx *ctx, const Direction &d,
                 ZkRandomObject *random, const unsigned char *input, std::uint32_t length, unsigned char *output,
                 std::uint32_t *written, bool *touched) {
    ZkMemoryCtx *memory = qbr::memoryOf(object);
    CodeFunction code = d.encode ? ctx->EncodeUpdate : ctx->DecodeUpdate;
    const std::uint32_t block = blockOf(ctx, d);
    *written = 0;
    if (ctx->bufferedLength > 0) {
        const std::uint32_t fill = block - ctx->bufferedLength;
        *touched = true;
        if (length < fill) {
            memory->Memcpy(ctx->buffer + ctx->bufferedLength, input, length, memory);
            ctx->bufferedLength += length;
            return 0;
        }
        memory->Memcpy(ctx->buffer + ctx->bufferedLength, input, fill, memory);
        ctx->bufferedLength = block;
        std::uint32_t count = 0;
        if (int status = code(object, random, ctx->buffer, block, output, &count); status != 0)
            return err.pass(status, __LINE__);
        *written += count;
        clearBuffer(ctx);
        input += fill;
        length -= fill;
    }
    const std::uint32_t whole = length / block * block;
    if (whole > 0) {
        std::uint32_t count = 0;
        if (int status = code(object, random, input, whole, output + *written, &count); status != 0)
            return err.pass(status, __LINE__);
        *written += count;
    }
    if (length > whole) {
        *touched = true;
        memory->Memcpy(ctx->buffer, input + whole, length - whole, memory);
        ctx->bufferedLength = length - whole;
    }
    return 0;
}

// A class context failed after the call consumed input: all of
// the output that the call may have written (the length it asked for) is
// wiped, since a failing operation may have written before it failed, and
// the object needs a new Init.
void abandon(ZkAlgorithmObject *object, CorxEncodeClassCtx *ctx, unsigned char *output, std::uint32_t needed,
             ZkU32 *outputLength) {
    if (output != nullptr && needed > 0)
        OPENSSL_cleanse(output, needed);
    *outputLength = 0;
    clearBuffer(ctx);
    object->state = ZK_ALG_STATE_CREATED;
}

int codeStep(const Direction &d, bool final, const char *name, ZkAlgorithmObject *object, ZkRandomObject *random,
             const unsigned char *input, ZkU32 inputLength, unsigned char *output, ZkU32 bufferSize,
             ZkU32 *outputLength) {
    qbr::Entry entry(kSource, name);
    CorxEncodeClassCtx *ctx = nullptr;
    CodeFinalFunction finish = nullptr;
    return encoderChecks(entry, object, &ctx)
        .notNull(outputLength)
        .rule([&] { return object->state == d.initState || object->state == d.updatedState; },
              ZK_ERROR_INVALID_CALL_ORDER)
        .rule(
            [&] {
                CodeFunction code = d.encode ? ctx->EncodeUpdate : ctx->DecodeUpdate;
                finish = d.encode ? ctx->EncodeFinal : ctx->DecodeFinal;
                return ctx->GetOutputSize != nullptr && code != nullptr && (!final || finish != nullptr);
            },
            ZK_ERROR_UNSUPPORTED)
        .run([&](ErrorSite &err) {
            const std::uint32_t length = input != nullptr ? inputLength : 0;
            std::uint32_t needed = 0;
            if (int status = ctx->GetOutputSize(object, final ? d.finalMode : d.updateMode, input, length, &needed,
                                                random);
                status != 0)
                return err.pass(status, __LINE__);
            const std::uint32_t usable = output != nullptr ? bufferSize : 0;
            if (usable < needed) {
                *outputLength = needed;
                return err.raise(ZK_ERROR_BUFFER_TOO_SMALL, __LINE__);
            }
            if (int status = checkBuffering(err, ctx, d); status != 0)
                return status;

            *outputLength = 0;
            std::uint32_t written = 0;
            bool touched = false;
            int status = doCodeUpdate(err, object, ctx, d, random, input, length, output, &written, &touched);
            if (status == 0 && final) {
                std::uint32_t tail = 0;
                status =
                    err.pass(finish(object, random, output != nullptr ? output + written : nullptr, &tail), __LINE__);
                written += tail;
                clearBuffer(ctx);
            }
            if (status != 0) {
                abandon(object, ctx, output, needed, outputLength);
                return status;
            }
            *outputLength = written;
            object->state = final ? d.finishedState : d.updatedState;
            return 0;
        });
}

} // namespace

int CorxEncodeInitFlag(ZkAlgorithmObject *object, ZkU32 flag) {
    return codeInit(kEncode, "CorxEncodeInitFlag", object, flag);
}

int CorxDecodeInitFlag(ZkAlgorithmObject *object, ZkU32 flag) {
    return codeInit(kDecode, "CorxDecodeInitFlag", object, flag);
}

int CorxEncodeInit(ZkAlgorithmObject *object) {
    return codeInit(kEncode, "CorxEncodeInit", object, ZK_ENCODE_FLAG_TOOLKIT);
}

int CorxDecodeInit(ZkAlgorithmObject *object) {
    return codeInit(kDecode, "CorxDecodeInit", object, ZK_ENCODE_FLAG_TOOLKIT);
}

extern "C" ZK_EXPORT int ZkEncodeInit(ZkAlgorithmObject *object) {
    return codeInit(kEncode, "ZkEncodeInit", object, ZK_ENCODE_FLAG_APPLICATION);
}

extern "C" ZK_EXPORT int ZkDecodeInit(ZkAlgorithmObject *object) {
    return codeInit(kDecode, "ZkDecodeInit", object, ZK_ENCODE_FLAG_APPLICATION);
}

extern "C" ZK_EXPORT int ZkEncodeUpdate(ZkAlgorithmObject *object, ZkRandomObject *random, const unsigned char *input,
                                        ZkU32 inputLength, unsigned char *output, ZkU32 bufferSize,
                                        ZkU32 *outputLength) {
    return codeStep(kEncode, false, "ZkEncodeUpdate", object, random, input, inputLength, output, bufferSize,
                    outputLength);
}

extern "C" ZK_EXPORT int ZkEncodeFinal(ZkAlgorithmObject *object, ZkRandomObject *random, const unsigned char *input,
                                       ZkU32 inputLength, unsigned char *output, ZkU32 bufferSize,
                                       ZkU32 *outputLength) {
    return codeStep(kEncode, true, "ZkEncodeFinal", object, random, input, inputLength, output, bufferSize,
                    outputLength);
}

extern "C" ZK_EXPORT int ZkDecodeUpdate(ZkAlgorithmObject *object, ZkRandomObject *random, const unsigned char *input,
                                        ZkU32 inputLength, unsigned char *output, ZkU32 bufferSize,
                                        ZkU32 *outputLength) {
    return codeStep(kDecode, false, "ZkDecodeUpdate", object, random, input, inputLength, output, bufferSize,
                    outputLength);
}

extern "C" ZK_EXPORT int ZkDecodeFinal(ZkAlgorithmObject *object, ZkRandomObject *random, const unsigned char *input,
                                       ZkU32 inputLength, unsigned char *output, ZkU32 bufferSize,
                                       ZkU32 *outputLength) {
    return codeStep(kDecode, true, "ZkDecodeFinal", object, random, input, inputLength, output, bufferSize,
                    outputLength);
}
