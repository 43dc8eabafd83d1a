// connection_cache_layout.h - the connection cache object and its slots.
//
// The exported calls and the basic implementation are in
// qbr-core/ibe/api/connectioncache; the layout lives here so that the HTTPS
// engine of this layer calls the slots.
#pragma once

#include <cstdint>

#include "qbr-core/crypto/object/object_header.h"
#include "quiblumo/zk_connection_cache.h"
#include "quiblumo/zk_time.h"

using CorxConnectionCacheLockSlot = int (*)(ZkConnectionCacheCtx *cache);
using CorxConnectionCacheAddSlot = int (*)(ZkConnectionCacheCtx *cache, std::uint32_t kind, void *connection,
                                           ZkConnectionDestroy destroy, std::uint32_t inUse);
using CorxConnectionCacheAcquireSlot = int (*)(ZkConnectionCacheCtx *cache, std::uint32_t kind, void **connection);
using CorxConnectionCacheReleaseSlot = int (*)(ZkConnectionCacheCtx *cache, std::uint32_t kind, void **connection);
using CorxConnectionCacheCountSlot = int (*)(ZkConnectionCacheCtx *cache, std::uint32_t kind, std::uint32_t *count);
using CorxConnectionCacheGetSlot = int (*)(ZkConnectionCacheCtx *cache, std::uint32_t kind, std::uint32_t index,
                                           std::uint32_t *entryKind, void **connection, std::uint32_t *inUse,
                                           ZkTime *time);
using CorxConnectionCacheDeleteSlot = int (*)(ZkConnectionCacheCtx *cache, std::uint32_t kind, std::uint32_t index);
using CorxConnectionCacheImplDestroy = void (*)(ZkConnectionCacheCtx *cache, void *record);

struct ZkConnectionCacheCtx {
    CorxObjectHeader header;
    CorxConnectionCacheLockSlot Lock;
    CorxConnectionCacheLockSlot Unlock;
    CorxConnectionCacheAddSlot AddConnection;
    CorxConnectionCacheAcquireSlot AcquireConnection;
    CorxConnectionCacheReleaseSlot ReleaseConnection;
    CorxConnectionCacheCountSlot GetCacheEntryCount;
    CorxConnectionCacheGetSlot GetCacheEntry;
    CorxConnectionCacheDeleteSlot DeleteCacheEntry;
    void *implCtx;
    CorxConnectionCacheImplDestroy implDestroy;
};

static_assert(qbr::hasObjectLayout<ZkConnectionCacheCtx>());

// The destroy function of the cache object.
int CorxDestroyConnectionCacheCtx(ZkObject **object);
