// prefixcachectx.h - the prefix cache context's layout, its operation slots
// and the table store behind it.
//
// The cache object holds three operation slots, the number of table sets it
// lists, and a table store (CorxLocalPrefixCacheCtx) with a destroy
// function.  The store has a lock of its own and a reference on the library
// context, because a table set still used by a cipher object outlives the
// cache object: the store goes with the last of its sets.
//
// ZkPrefixCacheCtxImplBasic installs every slot and the store's destroy
// function while the object is being made, before anyone else can see it;
// they never change afterwards, so a slot is read without a lock.  Another
// implementation may leave a slot empty: its library-context call then
// answers ZK_ERROR_GET_INFO_UNAVAILABLE, and a prefix cipher finding no
// acquire slot keeps tables of its own.
#pragma once

#include <atomic>
#include <cstdint>

#include "qbr-core/crypto/object/object.h"
#include "quiblumo/zk_cache.h"
#include "quiblumo/zk_thread.h"

struct ZkAlgorithmObject;
struct CorxFPECtx;
struct CorxPrefixCacheElement; // one table set, kept by the prefix cipher

// The table store behind a prefix cache.
struct CorxLocalPrefixCacheCtx {
    ZkLock *lock;                  // guards the list and every set's count and tables
    std::uint32_t elementCount;    // sets allocated and not yet freed (listed or still used)
    std::uint32_t closed;          // 1 once the cache object is gone
    ZkLibCtx *ctx;                 // reference held
    CorxPrefixCacheElement *first; // head of the list of sets
};

// Finds or builds the set for (key, largest value) and takes one use on it.
using CorxPrefixCacheAcquireSlot = int (*)(ZkPrefixCacheCtx *cache, ZkAlgorithmObject *object,
                                           const unsigned char *key, std::uint32_t keyLength, std::uint32_t largest,
                                           CorxPrefixCacheElement **element);
// Gives back one use; a set already delisted goes with its last use.
using CorxPrefixCacheReleaseSlot = int (*)(CorxPrefixCacheElement *element, ZkAlgorithmObject *object,
                                           CorxFPECtx *fpe);
// Delists element, or without one the set at index (70 when there is none).
using CorxPrefixCacheDeleteSlot = int (*)(ZkPrefixCacheCtx *cache, CorxPrefixCacheElement *element,
                                          std::uint32_t index);
// Runs when the cache object goes (also on a failed creation): closes the
// store.
using CorxLocalPrefixCacheDestroy = void (*)(ZkPrefixCacheCtx *cache, CorxLocalPrefixCacheCtx *local);

struct ZkPrefixCacheCtx {
    CorxObjectHeader header;
    CorxPrefixCacheAcquireSlot acquire;
    CorxPrefixCacheReleaseSlot release;
    CorxPrefixCacheDeleteSlot deleteEntry;
    std::atomic<std::uint32_t> listed; // sets in the list; changed under the store's lock
    CorxLocalPrefixCacheCtx *local;
    CorxLocalPrefixCacheDestroy localDestroy;
};

static_assert(qbr::hasObjectLayout<ZkPrefixCacheCtx>());

namespace qbr {

inline bool isPrefixCacheCtx(const ZkPrefixCacheCtx *cache) { return isKind(cache, ObjectKind::PrefixCacheCtx); }

} // namespace qbr

// The header's destroy function: runs the store's destroy function, then
// frees the object.
int CorxDestroyPrefixCacheCtx(ZkObject **object);

// The basic implementation's slots (the table sets themselves are kept by
// the prefix cipher's cache, prefixcacheimpl.cpp).
//
// Acquire: finds the set of (key, largest) by a fingerprint of the key, or
// lists a new one and builds its decrypt table under the lock; takes one
// use.  17 without key, key length or largest; 15 once the store is closed.
int CorxAcquirePrefixCacheEntry(ZkPrefixCacheCtx *cache, ZkAlgorithmObject *object, const unsigned char *key,
                                std::uint32_t keyLength, std::uint32_t largest, CorxPrefixCacheElement **element);
// Release: gives back one use; a delisted set goes with its last use, and
// a closed store with its last set.  NULL is accepted.
int CorxReleasePrefixCacheEntry(CorxPrefixCacheElement *element, ZkAlgorithmObject *object, CorxFPECtx *fpe);
// Delete: delists element, a set of this cache that the caller holds a use
// of (17 for a set of another cache), or without one the set at index,
// counted from the head (70 when there is none); it is freed now when
// nobody uses it, else at its last release.  8 without the cache.
int CorxDeletePrefixCacheEntry(ZkPrefixCacheCtx *cache, CorxPrefixCacheElement *element, std::uint32_t index);
// The store's destroy function: delists every set, freeing those nobody
// uses, and closes the store.  The store goes now when no set remains
// allocated, else with the last release.  Also cleans up a store that was
// only partly made.
void CorxLocalPrefixCacheCtxDestroy(ZkPrefixCacheCtx *cache, CorxLocalPrefixCacheCtx *local);

// Takes and releases the store's lock; a NULL store does nothing.
int CorxLockPrefixCache(CorxLocalPrefixCacheCtx *local);
int CorxUnlockPrefixCache(CorxLocalPrefixCacheCtx *local);
