// prefixcache.h - the prefix cipher's table cache: table sets shared by
// every prefix cipher object of a library context.
//
// This is the basic implementation of the prefix cache context
// (crypto/object/prefixcachectx.h): ZkPrefixCacheCtxImplBasic fills the
// object's slots with the functions below and hangs a table store on it.
// The store has a lock of its own and a reference on the library context,
// because a table set still used by a cipher object outlives the cache
// object: the store goes with the last of its sets.
#pragma once

#include <cstdint>

#include "qbr-core/crypto/algorithms/prefix/prefixtables.h"
#include "qbr-core/crypto/object/prefixcachectx.h"
#include "quiblumo/zk_thread.h"

// One table set of the cache.  It is found again by a fingerprint of its key
// (SHA-256 over a domain-separated encoding of key and M), so the cache keeps
// no copy of any key.
struct CorxPrefixCacheElement {
    unsigned char fingerprint[qbr::prefix::kDigestLength];
    std::uint32_t keyLength;
    std::uint32_t largest;         // M
    std::uint32_t *decryptTable;   // pi^-1, M + 1 entries
    std::uint32_t *encryptTable;   // pi, built on first encryption under the lock
    std::uint32_t referenceCount;  // cipher objects holding the element
    std::uint32_t removed;         // 1 once unlinked from the list
    CorxLocalPrefixCacheCtx *owner;
    CorxPrefixCacheElement *previous;
    CorxPrefixCacheElement *next;
};

// The table store behind a prefix cache.
struct CorxLocalPrefixCacheCtx {
    ZkLock *lock;                  // guards the list and every set's count and tables
    std::uint32_t elementCount;    // sets allocated and not yet freed (listed or still used)
    std::uint32_t closed;          // 1 once the cache object is gone
    ZkLibCtx *ctx;                 // reference held
    CorxPrefixCacheElement *first; // head of the list of sets
};

// The slots ZkPrefixCacheCtxImplBasic installs.
//
// Acquire: finds the set of (key, largest) by a fingerprint of the key, or
// lists a new one and builds its decrypt table under the lock; takes one
// use.  ZK_ERROR_INVALID_INPUT without key, key length or largest;
// ZK_ERROR_GET_INFO_UNAVAILABLE once the store is closed.
int CorxAcquirePrefixCacheEntry(ZkPrefixCacheCtx *cache, ZkAlgorithmObject *object, const unsigned char *key,
                                std::uint32_t keyLength, std::uint32_t largest, CorxPrefixCacheElement **element);
// Release: gives back one use; a delisted set goes with its last use, and
// a closed store with its last set.  NULL is accepted.
int CorxReleasePrefixCacheEntry(CorxPrefixCacheElement *element, ZkAlgorithmObject *object, CorxFPECtx *fpe);
// Delete: delists element, a set of this cache that the caller holds a use
// of (ZK_ERROR_INVALID_INPUT for a set of another cache), or without one the
// set at index, counted from the head (ZK_ERROR_NO_ELEMENT_AT_INDEX when
// there is none); it is freed now when nobody uses it, else at its last
// release.  ZK_ERROR_NULL_ARG without the cache.
int CorxDeletePrefixCacheEntry(ZkPrefixCacheCtx *cache, CorxPrefixCacheElement *element, std::uint32_t index);
// The store's destroy function: delists every set, freeing those nobody
// uses, and closes the store.  The store goes now when no set remains
// allocated, else with the last release.  Also cleans up a store that was
// only partly made.
void CorxLocalPrefixCacheCtxDestroy(ZkPrefixCacheCtx *cache, CorxLocalPrefixCacheCtx *local);

// Takes and releases the store's lock; a NULL store does nothing.
int CorxLockPrefixCache(CorxLocalPrefixCacheCtx *local);
int CorxUnlockPrefixCache(CorxLocalPrefixCacheCtx *local);

// Builds an element's encrypt table under the lock when it is missing.
int CorxBuildPrefixCacheEncryptTable(ZkLibCtx *ctx, CorxPrefixCacheElement *element);
