// copycoder.cpp - the copy encoder: an encoder-class algorithm object whose
// output is its input, in both directions.  The version-1 secure file runs
// its envelope through it where the mail runs Base64, so that one writer
// and one reader serve both.
#include <cstring>
#include <new>

#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/ibe/pellisk/write/pellisk_write.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"
#include "quiblumo/zk_tarnix.h"

namespace {

// Supplies an encode/decode algorithm whose update hands its input through unchanged and whose
// final adds nothing. The creation call passes the impl to ZkCreateAlgorithmObject; the impl
// checks the blank object, fills a function table with the same copy functions for both directions
// and installs it as the object's class context. No bytes are kept between calls, so output length
// equals input length at each step.
constexpr const char kSource[] = "qbr-core/ibe/pellisk/write/copycoder";

struct CopyCtx {
    CorxEncodeClassCtx base;
    unsigned char buffer[1]; // the drivers' block buffer: blocks of one byte never wait in it
};

int copyGetOutputSize(ZkAlgorithmObject *, ZkU32, const unsigned char *, ZkU32 length, ZkU32 *outputLength,
                      ZkRandomObject *) {
    *outputLength = length;
    return 0;
}

int copyInit(ZkAlgorithmObject *, ZkU32) { return 0; }

int copyUpdate(ZkAlgorithmObject *, ZkRandomObject *, const unsigned char *input, ZkU32 length,
               unsigned char *output, ZkU32 *written) {
    // memmove rather than memcpy, because input and output may overlap; an in-place call has
    // nothing to move. The slot receives no output size, so the caller must have provided length
    // bytes of room, the number copyGetOutputSize gives.
    if (length != 0 && output != input)
        std::memmove(output, input, length);
    *written = length;
    return 0;
}

// Update holds nothing back, so there is no remainder to flush or padding to add.
int copyFinal(ZkAlgorithmObject *, ZkRandomObject *, unsigned char *, ZkU32 *written) {
    *written = 0;
    return 0;
}

} // namespace

extern "C" ZK_EXPORT int ZkAlgorithmImplCopy(ZkAlgorithmObject **object, void *info, ZkU32 selector) {
    ZkAlgorithmObject *target = object != nullptr ? *object : nullptr;
    return qbr::Entry(kSource, "ZkAlgorithmImplCopy")
        .notNull(object, target)
        .recordAgainst(target, qbr::ObjectKind::Algorithm)
        .check(selector == ZK_SEL_ALGORITHM_PARAM_SET, ZK_ERROR_INVALID_TYPE)
        .check(info == nullptr, ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .rule([&] { return target->algClass == 0 && target->classCtx == nullptr; }, ZK_ERROR_INVALID_TYPE)
        .run([&](qbr::ErrorSite &err) {
            void *block = qbr::tableAlloc(qbr::memoryOf(target), sizeof(CopyCtx), 0, "ZkAlgorithmImplCopy", __LINE__);
            if (block == nullptr) {
                CorxMarkAlgorithmUnusable(target);
                return err.raise(ZK_ERROR_MEMORY, __LINE__);
            }
            std::memset(block, 0, sizeof(CopyCtx));
            auto *ctx = new (block) CopyCtx{};
            ctx->base.GetOutputSize = copyGetOutputSize;
            ctx->base.EncodeInit = copyInit;
            ctx->base.EncodeUpdate = copyUpdate;
            ctx->base.EncodeFinal = copyFinal;
            ctx->base.DecodeInit = copyInit;
            ctx->base.DecodeUpdate = copyUpdate;
            ctx->base.DecodeFinal = copyFinal;
            // The table points into its own block, so the context must stay at this address; a
            // byte-wise copy would still refer to the old buffer.
            ctx->base.buffer = ctx->buffer;
            ctx->base.encodeInputBlock = 1;
            ctx->base.decodeInputBlock = 1;
            if (int status = CorxInstallClassCtx(target, ZK_ALG_CLASS_ENCODE, ctx, CorxPlainClassCtxDestroy);
                status != 0) {
                // Until the install succeeds the block belongs to this function, so the failure
                // path releases it here; afterwards the object releases it through the destroy
                // function given above.
                CorxPlainClassCtxDestroy(target, ctx);
                CorxMarkAlgorithmUnusable(target);
                return err.pass(status, __LINE__);
            }
            return 0;
        });
}

int CreateEncodeDecodeCopyObject(ZkLibCtx *ctx, ZkAlgorithmImpl impl, void *info, ZkAlgorithmObject **object) {
    return ZkCreateAlgorithmObject(ctx, impl, info, object);
}
