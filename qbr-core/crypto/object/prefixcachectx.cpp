// prefixcachectx.cpp - the prefix cache context: creation and destruction,
// the basic implementation (its store's set-up and lock; the slots and the
// store's destroy function are the prefix cipher's cache,
// prefixcacheimpl.cpp), and the library-context calls that reach the
// loaded cache.
#include "qbr-core/crypto/object/prefixcachectx.h"

#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/object_create.h"
#include "qbr-core/crypto/util/api_guard.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/crypto/object/prefixcachectx";

using qbr::ErrorSite;

int checkLibCtx(ErrorSite &err, ZkLibCtx *ctx) {
    if (ctx == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (!qbr::isLibCtx(ctx)) {
        err.setContext(nullptr);
        return err.raise(ZK_ERROR_INVALID_LIB_CTX, __LINE__);
    }
    return 0;
}

// The prefix cache loaded under key 3, or NULL.
ZkPrefixCacheCtx *loadedCache(ZkLibCtx *ctx) {
    auto *cache =
        static_cast<ZkPrefixCacheCtx *>(CorxGetLibCtxInfo(ctx, qbr::infoKey(qbr::InfoKey::PrefixCacheCtx)));
    return qbr::isPrefixCacheCtx(cache) ? cache : nullptr;
}

} // namespace

// ---------------------------------------------------------------------------
// The object.

int CorxDestroyPrefixCacheCtx(ZkObject **object) {
    if (object == nullptr || *object == nullptr)
        return 0;
    auto *cache = static_cast<ZkPrefixCacheCtx *>(*object);
    if (cache->localDestroy != nullptr && cache->local != nullptr)
        cache->localDestroy(cache, cache->local);
    cache->local = nullptr;
    cache->localDestroy = nullptr;
    return CorxDestroyObject(object);
}

extern "C" ZK_EXPORT int ZkCreatePrefixCacheCtx(ZkLibCtx *ctx, ZkPrefixCacheCtxImpl impl, void *info,
                                                ZkPrefixCacheCtx **cache) {
    ErrorSite err(ctx, nullptr, kSource, "ZkCreatePrefixCacheCtx");
    return qbr::createObjectWithImpl(err, ctx, impl, info, cache, qbr::ObjectKind::PrefixCacheCtx,
                                     qbr::kFlagShared, CorxDestroyPrefixCacheCtx, ZK_SEL_PREFIX_CACHE_IMPL);
}

extern "C" ZK_EXPORT int ZkDestroyPrefixCacheCtx(ZkPrefixCacheCtx **cache) {
    ErrorSite err(nullptr, cache != nullptr ? *cache : nullptr, kSource, "ZkDestroyPrefixCacheCtx");
    return qbr::destroyObjectOfKind(err, cache, qbr::ObjectKind::PrefixCacheCtx, ZK_ERROR_INVALID_IBE_CACHE_CTX);
}

// ---------------------------------------------------------------------------
// The basic implementation.

extern "C" ZK_EXPORT int ZkPrefixCacheCtxImplBasic(ZkPrefixCacheCtx **cache, void *info, ZkU32 selector) {
    ErrorSite err(nullptr, cache != nullptr ? *cache : nullptr, kSource, "ZkPrefixCacheCtxImplBasic");
    if (selector != ZK_SEL_PREFIX_CACHE_IMPL)
        return err.raise(ZK_ERROR_INVALID_TYPE, __LINE__);
    if (info != nullptr)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    if (cache == nullptr || *cache == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    ZkPrefixCacheCtx *target = *cache;
    if (!qbr::isPrefixCacheCtx(target))
        return err.raise(ZK_ERROR_INVALID_IBE_CACHE_CTX, __LINE__);
    if (target->local != nullptr || target->localDestroy != nullptr || target->acquire != nullptr ||
        target->release != nullptr || target->deleteEntry != nullptr)
        return err.raise(ZK_ERROR_INVALID_SET, __LINE__);

    return qbr::guarded(err, [&] {
        ZkLibCtx *ctx = qbr::header(target)->libCtx;
        ZkMemoryCtx *memory = ctx->memory;
        auto *local = static_cast<CorxLocalPrefixCacheCtx *>(qbr::tableAlloc(
            memory, sizeof(CorxLocalPrefixCacheCtx), ZK_MEM_FLAG_NONE, "ZkPrefixCacheCtxImplBasic", __LINE__));
        if (local == nullptr)
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        memory->Memset(local, 0, sizeof(CorxLocalPrefixCacheCtx), memory);

        ZkThreadCtx *threads = ctx->threads;
        int status = threads->CreateLock(threads, &local->lock);
        if (status == 0) {
            status = CorxAddObjectReference(ctx);
            if (status == 0)
                local->ctx = ctx;
        }
        if (status != 0) {
            CorxLocalPrefixCacheCtxDestroy(target, local);
            return err.pass(status, __LINE__);
        }

        // Everything is in place before the object is handed out, so the
        // slots never change while another thread may read them.
        target->local = local;
        target->localDestroy = CorxLocalPrefixCacheCtxDestroy;
        target->acquire = CorxAcquirePrefixCacheEntry;
        target->release = CorxReleasePrefixCacheEntry;
        target->deleteEntry = CorxDeletePrefixCacheEntry;
        return 0;
    });
}

int CorxLockPrefixCache(CorxLocalPrefixCacheCtx *local) {
    if (local == nullptr)
        return 0;
    ZkThreadCtx *threads = local->ctx->threads;
    return ErrorSite(local->ctx, nullptr, kSource, "CorxLockPrefixCache")
        .pass(threads->AcquireLock(threads, local->lock), __LINE__);
}

int CorxUnlockPrefixCache(CorxLocalPrefixCacheCtx *local) {
    if (local == nullptr)
        return 0;
    ZkThreadCtx *threads = local->ctx->threads;
    return ErrorSite(local->ctx, nullptr, kSource, "CorxUnlockPrefixCache")
        .pass(threads->ReleaseLock(threads, local->lock), __LINE__);
}

// ---------------------------------------------------------------------------
// Library-context calls.

extern "C" ZK_EXPORT int ZkDeletePrefixCacheElement(ZkLibCtx *ctx, ZkU32 index) {
    ErrorSite err(ctx, nullptr, kSource, "ZkDeletePrefixCacheElement");
    if (int status = checkLibCtx(err, ctx); status != 0)
        return status;
    return qbr::guarded(err, [&] {
        ZkPrefixCacheCtx *cache = loadedCache(ctx);
        if (cache == nullptr)
            return err.raise(ZK_ERROR_NO_ELEMENT_AT_INDEX, __LINE__);
        if (cache->deleteEntry == nullptr)
            return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__);
        return err.pass(cache->deleteEntry(cache, nullptr, index), __LINE__);
    });
}

extern "C" ZK_EXPORT int ZkGetPrefixCacheElementCount(ZkLibCtx *ctx, ZkU32 *count) {
    ErrorSite err(ctx, nullptr, kSource, "ZkGetPrefixCacheElementCount");
    if (int status = checkLibCtx(err, ctx); status != 0)
        return status;
    if (count == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    ZkPrefixCacheCtx *cache = loadedCache(ctx);
    if (cache == nullptr)
        return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__);
    *count = cache->listed.load(std::memory_order_acquire);
    return 0;
}
