// connectioncache.cpp - the connection cache object: creation with an
// implementation, destruction.
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/object.h"
#include "qbr-core/crypto/object/object_create.h"
#include "qbr-core/providers/transport/connection_cache_layout.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/ibe/api/connectioncache";

using qbr::ErrorSite;
using qbr::ObjectKind;

} // namespace

extern "C" ZK_EXPORT int ZkCreateConnectionCacheCtx(ZkLibCtx *ctx, ZkConnectionCacheImpl impl, void *info,
                                                    ZkConnectionCacheCtx **cache) {
    return qbr::Entry(kSource, "ZkCreateConnectionCacheCtx")
        .recordInto(ctx)
        .check(impl != nullptr, ZK_ERROR_NO_IMPL)
        .emptyPlace(cache)
        .context(ctx)
        .run([&](ErrorSite &err) {
            ZkObject *object = nullptr;
            if (int status = CorxCreateObject(ctx, &object, sizeof(ZkConnectionCacheCtx),
                                              qbr::kindWord(ObjectKind::ConnectionCacheCtx),
                                              CorxDestroyConnectionCacheCtx);
                status != 0)
                return err.pass(status, __LINE__);
            qbr::header(object)->typeWord |= qbr::kFlagShared;
            auto *made = static_cast<ZkConnectionCacheCtx *>(object);
            ZkConnectionCacheCtx *filling = made;
            if (int status = impl(&filling, info, ZK_SEL_CONNECTION_CACHE_IMPL); status != 0) {
                ZkReleaseObjectReference(&object);
                return err.pass(status, __LINE__);
            }
            *cache = made;
            return 0;
        });
}

int CorxDestroyConnectionCacheCtx(ZkObject **object) {
    auto *cache = static_cast<ZkConnectionCacheCtx *>(*object);
    if (cache->implDestroy != nullptr)
        cache->implDestroy(cache, cache->implCtx);
    cache->implCtx = nullptr;
    return CorxDestroyObject(object);
}

extern "C" ZK_EXPORT int ZkDestroyConnectionCacheCtx(ZkConnectionCacheCtx **cache) {
    return qbr::destroyObjectOfKind(kSource, "ZkDestroyConnectionCacheCtx", cache, ObjectKind::ConnectionCacheCtx,
                                    ZK_ERROR_INVALID_CONNECTION_CACHE_CTX);
}
