// prefixcachectx.cpp - the prefix cache context: creation and destruction of
// the object, and the library-context calls that reach the loaded cache
// through its slots.  The basic implementation is the prefix cipher's table
// cache (crypto/algorithms/prefix/prefixcacheimpl.cpp).
#include "qbr-core/crypto/object/prefixcachectx.h"

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/object_create.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/crypto/object/prefixcachectx";

using qbr::ErrorSite;

// The prefix cache loaded under its info key, or NULL.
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

// Creation and destruction run the shared object helpers, which enter
// through the one checked entry path themselves.
extern "C" ZK_EXPORT int ZkCreatePrefixCacheCtx(ZkLibCtx *ctx, ZkPrefixCacheCtxImpl impl, void *info,
                                                ZkPrefixCacheCtx **cache) {
    return qbr::createObjectWithImpl(kSource, "ZkCreatePrefixCacheCtx", ctx, impl, info, cache,
                                     qbr::ObjectKind::PrefixCacheCtx, qbr::kFlagShared, CorxDestroyPrefixCacheCtx,
                                     ZK_SEL_PREFIX_CACHE_IMPL);
}

extern "C" ZK_EXPORT int ZkDestroyPrefixCacheCtx(ZkPrefixCacheCtx **cache) {
    return qbr::destroyObjectOfKind(kSource, "ZkDestroyPrefixCacheCtx", cache, qbr::ObjectKind::PrefixCacheCtx,
                                    ZK_ERROR_INVALID_IBE_CACHE_CTX);
}

// ---------------------------------------------------------------------------
// Library-context calls.

extern "C" ZK_EXPORT int ZkDeletePrefixCacheElement(ZkLibCtx *ctx, ZkU32 index) {
    return qbr::Entry(kSource, "ZkDeletePrefixCacheElement").context(ctx).run([&](ErrorSite &err) {
        ZkPrefixCacheCtx *cache = loadedCache(ctx);
        if (cache == nullptr)
            return err.raise(ZK_ERROR_NO_ELEMENT_AT_INDEX, __LINE__);
        if (cache->deleteEntry == nullptr)
            return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__);
        return err.pass(cache->deleteEntry(cache, nullptr, index), __LINE__);
    });
}

extern "C" ZK_EXPORT int ZkGetPrefixCacheElementCount(ZkLibCtx *ctx, ZkU32 *count) {
    return qbr::Entry(kSource, "ZkGetPrefixCacheElementCount").context(ctx).notNull(count).run([&](ErrorSite &err) {
        ZkPrefixCacheCtx *cache = loadedCache(ctx);
        if (cache == nullptr)
            return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__);
        *count = cache->listed.load(std::memory_order_acquire);
        return 0;
    });
}
