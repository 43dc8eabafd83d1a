// cipher_params.cpp - the vector (IV) of a cipher and the tweak of a
// format-preserving cipher.
#include <openssl/crypto.h>

#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_algorithm.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/crypto/api/cipher_params";

using qbr::ErrorSite;

void clearVector(CorxCipherClassCtx *ctx) {
    if (ctx->vector != nullptr && ctx->vectorLength > 0)
        OPENSSL_cleanse(ctx->vector, ctx->vectorLength);
    ctx->vectorLength = 0;
}

// Copies a vector of exactly the required length; ZK_ERROR_INVALID_ASSOCIATED_INFO for NULL data or
// another length.
int copyVector(const ErrorSite &err, ZkAlgorithmObject *object, CorxCipherClassCtx *ctx, const ZkItem *item) {
    if (item->data == nullptr || item->len != ctx->requiredVectorLength)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    if (ctx->vector == nullptr && item->len > 0)
        return err.raise(ZK_ERROR_INVALID_ALG_OBJ, __LINE__);
    ZkMemoryCtx *memory = qbr::memoryOf(object);
    memory->Memcpy(ctx->vector, item->data, item->len, memory);
    ctx->vectorLength = item->len;
    return 0;
}

bool acceptsVector(std::uint8_t state) {
    return state == ZK_ALG_STATE_ENCRYPT_INIT || state == ZK_ALG_STATE_DECRYPT_INIT ||
           state == ZK_ALG_STATE_ENCRYPT_FINISHED || state == ZK_ALG_STATE_DECRYPT_FINISHED;
}

} // namespace

extern "C" ZK_EXPORT int ZkAlgorithmParamVector(ZkAlgorithmObject *object, void *info, ZkU32 selector) {
    CorxCipherClassCtx *ctx = nullptr;
    return qbr::Entry(kSource, "ZkAlgorithmParamVector")
        .recordAgainst(object, qbr::ObjectKind::Algorithm)
        .check(selector != ZK_SEL_ALGORITHM_PARAM_GET, ZK_ERROR_INVALID_GET)
        .check(selector == ZK_SEL_ALGORITHM_PARAM_SET, ZK_ERROR_INVALID_TYPE)
        .rule(
            [&] {
                ctx = qbr::cipherCtxOf(object);
                return ctx != nullptr;
            },
            ZK_ERROR_INVALID_ALG_OBJ)
        .run([&](ErrorSite &err) {
            if (qbr::isWrapperSubtype(object->subtype)) {
                ZkAlgorithmObject *inner =
                    ctx->inner != nullptr ? *static_cast<ZkAlgorithmObject **>(ctx->inner) : nullptr;
                if (inner == nullptr)
                    return err.raise(ZK_ERROR_INVALID_ALG_OBJ, __LINE__);
                if (int status = ZkAlgorithmParamVector(inner, info, selector); status != 0)
                    return err.pass(status, __LINE__);
            }
            if (!acceptsVector(object->state))
                return err.raise(ZK_ERROR_INVALID_ALG_OBJ, __LINE__);
            const std::uint32_t feedback = object->variant & ZK_VARIANT_FEEDBACK_MASK;
            if (feedback == ZK_FEEDBACK_NONE)
                return err.raise(ZK_ERROR_INVALID_ALG_OBJ, __LINE__);
            const auto *item = static_cast<const ZkItem *>(info);
            if (item == nullptr) {
                if (feedback == ZK_FEEDBACK_CBC || feedback == ZK_FEEDBACK_CFB || feedback == ZK_FEEDBACK_OFB)
                    return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
                clearVector(ctx);
                return 0;
            }
            return copyVector(err, object, ctx, item);
        });
}

int CorxAlgorithmParamNewTweakVector(ZkAlgorithmObject *object, void *info, ZkU32 selector) {
    ErrorSite err(nullptr, nullptr, kSource, "CorxAlgorithmParamNewTweakVector");
    if (qbr::isAlgorithmObject(object))
        err.setObject(object);
    if (selector == ZK_SEL_ALGORITHM_PARAM_GET)
        return err.raise(ZK_ERROR_INVALID_GET, __LINE__);
    if (selector != ZK_SEL_ALGORITHM_PARAM_SET)
        return err.raise(ZK_ERROR_INVALID_TYPE, __LINE__);
    CorxCipherClassCtx *ctx = qbr::cipherCtxOf(object);
    if (ctx == nullptr)
        return err.raise(ZK_ERROR_INVALID_ALG_OBJ, __LINE__);
    if (ctx->vector == nullptr || (ctx->setupStage & ZK_CIPHER_SETUP_COMPLETE) == 0)
        return err.raise(ZK_ERROR_INVALID_SET, __LINE__);
    const auto *item = static_cast<const ZkItem *>(info);
    if (item == nullptr || item->len == 0) {
        clearVector(ctx);
        return 0;
    }
    return copyVector(err, object, ctx, item);
}
