// ibecachectx.h - the IBE cache context's layout, its operation slots and
// the basic implementation's cache data.
//
// The cache object is a table of twelve operation slots over cache data that
// its implementation owns.  The library-context calls of zk_cache.h look the
// loaded cache up and call one slot.  The slots that keep, search and
// exchange prepared identity-based-encryption contexts come with the
// public-key schemes; a slot left empty makes its library-context call
// answer ZK_ERROR_GET_INFO_UNAVAILABLE.
//
// Every slot that reads or changes the cache takes the cache's lock (the
// lock and unlock slots) for the time of its work, and records its own
// failures.
#pragma once

#include <cstdint>

#include "qbr-core/crypto/object/object.h"
#include "quiblumo/zk_cache.h"
#include "quiblumo/zk_mpint.h"
#include "quiblumo/zk_thread.h"

// Stores a prepared context of an entry kind (1 BF, 4 BB, otherwise BBX)
// under the reference built from its parameters' public points.
using CorxIBECacheAddSlot = int (*)(ZkIBECacheCtx *cache, int kind, void *prepared);
// Clears *prepared, then hands out the entry stored under reference with one
// use taken on it.
using CorxIBECacheSearchSlot = int (*)(ZkIBECacheCtx *cache, const unsigned char *reference,
                                       std::uint32_t referenceLength, int *kind, void **prepared);
using CorxIBECacheCountSlot = int (*)(ZkIBECacheCtx *cache, std::uint32_t *count);
// Gives back a use taken by the add or search slot.
using CorxIBECacheReleaseSlot = int (*)(ZkIBECacheCtx *cache, void **prepared);
// Entry index as a portable element; ZK_ERROR_BUFFER_TOO_SMALL with the needed length,
// ZK_ERROR_NO_ELEMENT_AT_INDEX past the last entry.
using CorxIBECacheGetEntrySlot = int (*)(ZkIBECacheCtx *cache, std::uint32_t index, unsigned char *buffer,
                                         std::uint32_t bufferSize, std::uint32_t *length);
using CorxIBECacheParseEntrySlot = int (*)(ZkLibCtx *ctx, ZkIBECacheCtx *cache, const unsigned char *element,
                                           std::uint32_t length, int *kind, const unsigned char **reference,
                                           std::uint32_t *referenceLength);
using CorxIBECacheSetEntrySlot = int (*)(ZkIBECacheCtx *cache, ZkMpIntCtx *mpCtx, const unsigned char *element,
                                         std::uint32_t length, int *kind);
using CorxIBECacheSetRowsSlot = int (*)(ZkIBECacheCtx *cache, std::uint32_t count);
using CorxIBECacheGetRowsSlot = int (*)(ZkIBECacheCtx *cache, std::uint32_t *count);
// ZK_ERROR_NO_ELEMENT_AT_INDEX when there is no entry at index, ZK_ERROR_INVALID_DELETE while it is in use.
using CorxIBECacheDeleteSlot = int (*)(ZkIBECacheCtx *cache, std::uint32_t index);
using CorxIBECacheLockSlot = int (*)(ZkIBECacheCtx *cache);
// Frees the cache data when the cache object goes.
using CorxIBECacheDataDestroy = void (*)(ZkIBECacheCtx *cache, void *data);

struct ZkIBECacheCtx {
    CorxObjectHeader header;
    CorxIBECacheAddSlot add;
    CorxIBECacheSearchSlot search;
    CorxIBECacheCountSlot entryCount;
    CorxIBECacheReleaseSlot release;
    CorxIBECacheGetEntrySlot getEntry;
    CorxIBECacheParseEntrySlot parseEntry;
    CorxIBECacheSetEntrySlot setEntry;
    CorxIBECacheSetRowsSlot setBBXRows;
    CorxIBECacheGetRowsSlot getBBXRows;
    CorxIBECacheDeleteSlot deleteEntry;
    CorxIBECacheLockSlot lock;
    CorxIBECacheLockSlot unlock;
    void *data; // owned; freed by dataDestroy
    CorxIBECacheDataDestroy dataDestroy;
    std::uint32_t bbxRows; // rows of BBX precomputation kept: 0, 2 or 4; under the cache's lock
};

static_assert(qbr::hasObjectLayout<ZkIBECacheCtx>());

// The cache data of the basic implementation.  Its first word is the lock.
struct CorxIBECacheData {
    ZkLock *lock;
    void *entries; // the entry list, kept by the entry slots
};

namespace qbr {

inline constexpr std::uint32_t kIBECacheDefaultBBXRows = 4;

inline bool isIBECacheCtx(const ZkIBECacheCtx *cache) { return isKind(cache, ObjectKind::IBECacheCtx); }

// 0, 2 and 4 rows are the counts BBX can keep.
constexpr bool isValidBBXRowCount(std::uint32_t count) { return count == 0 || count == 2 || count == 4; }

} // namespace qbr

// The header's destroy function: runs the data destroy function, then frees
// the object.
int CorxDestroyIBECacheCtx(ZkObject **object);

// The slots of the basic implementation that do not concern entries.
int CorxLockIBECache(ZkIBECacheCtx *cache);
int CorxUnlockIBECache(ZkIBECacheCtx *cache);
int CorxSetIBECacheBBXNrow(ZkIBECacheCtx *cache, std::uint32_t count);
int CorxGetIBECacheBBXNrow(ZkIBECacheCtx *cache, std::uint32_t *count);
void CorxIBECacheCtxDestroy(ZkIBECacheCtx *cache, void *data);
