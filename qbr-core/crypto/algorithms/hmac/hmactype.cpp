// hmactype.cpp - the HMAC algorithm object (RFC 2104) and the HMAC key
// parameter.
//
// The MAC class context holds one qbr::hmac::HmacState.  At creation a
// temporary digest object is built from the caller's digest implementation
// only to learn which of the toolkit's digests (and which initial value, for
// a general SHA-1) it makes; the HMAC core then runs that digest itself.
#include <new>

#include "qbr-core/crypto/algorithms/hmac/hmac.h"
#include "qbr-core/crypto/algorithms/sha/shatype.h"
#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_algorithms.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/crypto/algorithms/hmac/hmactype";

using qbr::ErrorSite;

struct HmacObjectCtx {
    CorxMACClassCtx base;
    qbr::hmac::HmacState state;
};

qbr::hmac::HmacState &stateOf(ZkAlgorithmObject *object) {
    return static_cast<HmacObjectCtx *>(object->classCtx)->state;
}

int hmacInit(ZkAlgorithmObject *object, ZkKeyObject *key) {
    ErrorSite err(nullptr, object, kSource, "HMACInit");
    ZkItem *bytes = nullptr;
    int status = CorxGetSymmetricKey(key, &bytes, ZK_SYM_KEY_HMAC);
    // Another key type, or a key with no bytes to be had: not an HMAC key.
    if (status == ZK_ERROR_INVALID_GET || status == ZK_ERROR_GET_INFO_UNAVAILABLE)
        return err.raise(ZK_ERROR_INVALID_KEY_OBJ, __LINE__);
    if (status != 0)
        return err.pass(status, __LINE__);
    if (bytes == nullptr || (bytes->data == nullptr && bytes->len != 0))
        return err.raise(ZK_ERROR_INVALID_KEY_OBJ, __LINE__);
    if (int s = qbr::hmac::init(stateOf(object), bytes->data, bytes->len); s != 0)
        return err.raise(s, __LINE__);
    return 0;
}

int hmacUpdate(ZkAlgorithmObject *object, const unsigned char *data, ZkU32 length) {
    if (int status = qbr::hmac::update(stateOf(object), data, length); status != 0)
        return ErrorSite(nullptr, object, kSource, "HMACUpdate").raise(status, __LINE__);
    return 0;
}

int hmacFinal(ZkAlgorithmObject *object, unsigned char *output) {
    if (int status = qbr::hmac::final(stateOf(object), output); status != 0)
        return ErrorSite(nullptr, object, kSource, "HMACFinal").raise(status, __LINE__);
    return 0;
}

// The own context is the HMAC state inside the class context: wiping it is
// all its destroy has to do.
int hmacStateDestroy(ZkObject *, void *own) {
    if (own != nullptr)
        qbr::hmac::wipe(*static_cast<qbr::hmac::HmacState *>(own));
    return 0;
}

int hmacCtxDestroy(ZkObject *object, void *classCtx) {
    auto *ctx = static_cast<CorxMACClassCtx *>(classCtx);
    if (ctx != nullptr && ctx->OwnDestroy != nullptr)
        ctx->OwnDestroy(object, ctx->own);
    return CorxPlainClassCtxDestroy(object, classCtx);
}

// The digest the implementation makes, as a prototype for the HMAC core.
int digestPrototype(const ErrorSite &err, ZkAlgorithmObject *object, const ZkHMACInfo &info,
                    qbr::digest::Digest &prototype) {
    ZkAlgorithmObject *digest = nullptr;
    if (int status = ZkCreateAlgorithmObject(qbr::header(object)->libCtx, info.digestImpl, info.digestInfo, &digest);
        status != 0)
        return err.pass(status, __LINE__);
    const qbr::digest::Digest *core = qbr::digest::digestOfObject(digest);
    int status = 0;
    if (core == nullptr)
        status = err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    else
        prototype = *core;
    ZkDestroyAlgorithmObject(&digest);
    return status;
}

} // namespace

extern "C" ZK_EXPORT int ZkAlgorithmImplHMAC(ZkAlgorithmObject **object, void *info, ZkU32 selector) {
    ZkAlgorithmObject *target = object != nullptr ? *object : nullptr;
    const auto *hmacInfo = static_cast<const ZkHMACInfo *>(info);
    return qbr::Entry(kSource, "ZkAlgorithmImplHMAC")
        .notNull(target)
        .recordAgainst(target)
        .check(selector == ZK_SEL_ALGORITHM_PARAM_SET, ZK_ERROR_INVALID_TYPE)
        .check(hmacInfo != nullptr && hmacInfo->digestImpl != nullptr, ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .run([&](ErrorSite &err) {
            qbr::digest::Digest prototype{};
            if (int status = digestPrototype(err, *object, *hmacInfo, prototype); status != 0) {
                CorxMarkAlgorithmUnusable(*object);
                return status;
            }
            qbr::hmac::HmacState state{};
            int status = qbr::hmac::setup(state, prototype);
            qbr::digest::wipe(prototype);
            if (status != 0) {
                CorxMarkAlgorithmUnusable(*object);
                return err.raise(status, __LINE__);
            }

            ZkMemoryCtx *memory = qbr::memoryOf(*object);
            void *block = qbr::tableAlloc(memory, sizeof(HmacObjectCtx), ZK_MEM_FLAG_OWNED_COPY,
                                          "ZkAlgorithmImplHMAC", __LINE__);
            if (block == nullptr) {
                qbr::hmac::wipe(state);
                CorxMarkAlgorithmUnusable(*object);
                return err.raise(ZK_ERROR_MEMORY, __LINE__);
            }
            auto *ctx = new (block) HmacObjectCtx{};
            ctx->state = state;
            qbr::hmac::wipe(state);
            ctx->base.Init = hmacInit;
            ctx->base.Update = hmacUpdate;
            ctx->base.Final = hmacFinal;
            ctx->base.macLength = qbr::hmac::length(ctx->state);
            ctx->base.own = &ctx->state;
            ctx->base.OwnDestroy = hmacStateDestroy;
            if (status = CorxInstallClassCtx(*object, ZK_ALG_CLASS_MAC, ctx, hmacCtxDestroy); status != 0) {
                hmacCtxDestroy(*object, ctx);
                CorxMarkAlgorithmUnusable(*object);
                return err.pass(status, __LINE__);
            }
            (*object)->keyParam = ZkKeyParamHMAC;
            return 0;
        });
}

extern "C" ZK_EXPORT int ZkKeyParamHMAC(ZkKeyObject *key, void *info, ZkU32 selector) {
    return qbr::Entry(kSource, "ZkKeyParamHMAC").recordAgainst(key).notNull(key).run([&](ErrorSite &err) {
        if (selector == ZK_SEL_KEY_PARAM_SET)
            return err.pass(CorxSetSymmetricKey(key, static_cast<const ZkItem *>(info), selector, nullptr,
                                                ZK_SYM_KEY_HMAC),
                            __LINE__);
        if (selector == ZK_SEL_KEY_PARAM_GET) {
            if (info == nullptr)
                return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
            ZkItem *item = nullptr;
            if (int status = CorxGetSymmetricKey(key, &item, ZK_SYM_KEY_HMAC); status != 0)
                return err.pass(status, __LINE__);
            *static_cast<ZkItem **>(info) = item;
            return 0;
        }
        return err.raise(ZK_ERROR_INVALID_TYPE, __LINE__);
    });
}
