// prefixcachectx.h - the prefix cache context: the object, its operation
// slots and the library-context calls that reach it.
//
// The object is an interface: three operation slots, the number of table
// sets it lists, and an opaque table store with its destroy function.  An
// implementation fills them while the object is being made, before anyone
// else can see it; they never change afterwards, so a slot is read without
// a lock.  The basic implementation (ZkPrefixCacheCtxImplBasic) is the
// prefix cipher's table cache, which defines the store and the sets
// (crypto/algorithms/prefix/prefixcache.h); this layer knows neither.
// Another implementation may leave a slot empty: its library-context call
// then answers ZK_ERROR_GET_INFO_UNAVAILABLE, and a prefix cipher finding no
// acquire slot keeps tables of its own.
#pragma once

#include <atomic>
#include <cstdint>

#include "qbr-core/crypto/object/object.h"
#include "quiblumo/zk_cache.h"

struct ZkAlgorithmObject;
struct CorxFPECtx;
struct CorxPrefixCacheElement;  // one table set, defined by the implementation
struct CorxLocalPrefixCacheCtx; // the table store, defined by the implementation

// Finds or builds the set for (key, largest value) and takes one use on it.
using CorxPrefixCacheAcquireSlot = int (*)(ZkPrefixCacheCtx *cache, ZkAlgorithmObject *object,
                                           const unsigned char *key, std::uint32_t keyLength, std::uint32_t largest,
                                           CorxPrefixCacheElement **element);
// Gives back one use; a set already delisted goes with its last use.
using CorxPrefixCacheReleaseSlot = int (*)(CorxPrefixCacheElement *element, ZkAlgorithmObject *object,
                                           CorxFPECtx *fpe);
// Delists element, or without one the set at index
// (ZK_ERROR_NO_ELEMENT_AT_INDEX when there is none).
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
