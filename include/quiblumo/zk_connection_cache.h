/*
 * zk_connection_cache.h - the connection cache: open connections kept
 * between requests so that later requests reuse them.
 *
 * A connection cache (ZkConnectionCacheCtx) is a list of entries, each an
 * opaque connection of a kind (the HTTPS engine keeps its libcurl easy
 * handles under ZK_CONNECTION_KIND_CURL_EASY), its destroy callback, whether
 * it is handed out, and the time it was last added or handed out.  An entry
 * is handed to one user at a time: AcquireConnection marks it in use,
 * ReleaseConnection frees it again.  There is no limit on the number of
 * entries and no eviction: an entry leaves only through DeleteCacheEntry or
 * the cache's destruction.  The library context keeps one cache
 * (ZkLibCtxParamConnectionCacheCtx).
 *
 * The operations are slots of the object, called through it:
 *     cache->AcquireConnection(cache, kind, &connection)
 * Every slot answers ZK_ERROR_INVALID_CONNECTION_CACHE_CTX (670) for a NULL
 * cache.
 *
 * Threads: a cache is shared between threads.  Add, acquire and release run
 * under the cache's own recursive lock, so one connection is never handed
 * to two users.  Count, get and delete take no lock: a caller that walks or
 * prunes the cache while other threads use it brackets its calls with the
 * Lock and Unlock slots.  Failures are recorded in the calling thread's
 * error record (zk_error.h).
 */
#ifndef QUIBLUMO_ZK_CONNECTION_CACHE_H
#define QUIBLUMO_ZK_CONNECTION_CACHE_H

#include "zk_libctx.h"
#include "zk_selectors.h"
#include "zk_time.h"
#include "zk_types.h"

ZK_EXTERN_C_BEGIN

typedef struct ZkConnectionCacheCtx ZkConnectionCacheCtx;

/* The kind under which the HTTPS engine keeps its handles. */
#define ZK_CONNECTION_KIND_CURL_EASY 0x10000u

/* Destroys a connection the cache holds. */
typedef void (*ZkConnectionDestroy)(void *connection, ZkLibCtx *ctx);

/* A cache implementation: called once by ZkCreateConnectionCacheCtx with
 * (&cache, info, 913) to install its record and slots. */
typedef int (*ZkConnectionCacheImpl)(ZkConnectionCacheCtx **cache, void *info, ZkU32 selector);

/* Creates a cache and runs impl on it.  0; ZK_ERROR_NULL_ARG (8) for a NULL
 * ctx or out pointer; ZK_ERROR_NON_NULL_ARG (9) when *cache is not NULL;
 * ZK_ERROR_NO_IMPL (69) for a NULL impl; ZK_ERROR_INVALID_LIB_CTX (23);
 * ZK_ERROR_MEMORY (3); the implementation's status.  On failure *cache
 * stays NULL and nothing is left.  The caller owns the cache. */
ZK_EXPORT int ZkCreateConnectionCacheCtx(ZkLibCtx *ctx, ZkConnectionCacheImpl impl, void *info,
                                         ZkConnectionCacheCtx **cache);

/* Releases one reference and sets *cache to NULL; the last release destroys
 * every connection still held (in use or not) through its callback.  NULL
 * or *cache NULL: 0.  ZK_ERROR_INVALID_CONNECTION_CACHE_CTX (670) for
 * another object, which is left alone. */
ZK_EXPORT int ZkDestroyConnectionCacheCtx(ZkConnectionCacheCtx **cache);

/* The basic implementation: a linked list under a recursive lock of the
 * library context's thread table.  Selector other than 913: 34; info other
 * than NULL: ZK_ERROR_INVALID_ASSOCIATED_INFO (13); 3; the thread table's
 * status.
 *
 * Its slots:
 * Lock / Unlock: the cache's lock (recursive); the thread table's status.
 * AddConnection(cache, kind, connection, destroy, inUse): a new entry at the
 *   head, stamped with the current time.  NULL connection
 *   ZK_ERROR_INVALID_CONNECTION (671); 3; the clock's status.  A failed add
 *   leaves the list unchanged and the connection the caller's.
 * AcquireConnection(cache, kind, &connection): the most recently added free
 *   entry of the kind is marked in use, restamped and handed out.  NULL out
 *   pointer 8; none free ZK_ERROR_ALL_CONNECTIONS_IN_USE (672), *connection
 *   NULL.
 * ReleaseConnection(cache, kind, &connection): the entry of the kind holding
 *   exactly that connection is marked free and *connection set to NULL.
 *   NULL pointer 8; a connection the cache does not hold (or one not handed
 *   out) 671.
 * GetCacheEntryCount(cache, kind, &count): entries of the kind, all for kind
 *   0.  NULL count 8.
 * GetCacheEntry(cache, kind, index, &kind, &connection, &inUse, &time): the
 *   index-th entry of the kind (0 all) from the head.  NULL connection output
 *   8; no such entry ZK_ERROR_NO_ELEMENT_AT_INDEX (70).
 * DeleteCacheEntry(cache, kind, index): unlinks and frees the entry; its
 *   connection is destroyed when it is not in use (a connection in use stays
 *   its user's).  70 for no such entry. */
ZK_EXPORT int ZkConnectionCacheCtxImplBasic(ZkConnectionCacheCtx **cache, void *info, ZkU32 selector);

ZK_EXTERN_C_END

#endif /* QUIBLUMO_ZK_CONNECTION_CACHE_H */
