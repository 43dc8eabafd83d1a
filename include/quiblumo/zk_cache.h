/*
 * zk_cache.h - the IBE cache and the prefix cache.
 *
 * Two caches speed up repeated work and are shared by all threads of a
 * library context:
 * - the IBE cache (ZkIBECacheCtx) keeps prepared identity-based-encryption
 *   contexts keyed by the public points of a district's parameters, and
 *   exchanges its entries with the application as portable elements;
 * - the prefix cache (ZkPrefixCacheCtx) keeps the permutation tables of the
 *   prefix cipher.
 *
 * Each is an object whose operations an implementation installs
 * (ZkIBECacheCtxImplBasic, ZkPrefixCacheCtxImplBasic).  The application
 * creates it, loads it as its library context's default
 * (ZkLibCtxParamIBECacheCtx, ZkLibCtxParamPrefixCacheCtx, zk_libctx.h) and
 * may then drop its own reference: the context keeps the cache until it is
 * unloaded or the context is destroyed.  The library-context calls below
 * reach the loaded cache.  Every failure is recorded in the calling thread's
 * error record (zk_error.h).
 */
#ifndef QUIBLUMO_ZK_CACHE_H
#define QUIBLUMO_ZK_CACHE_H

#include "zk_mpint.h"
#include "zk_types.h"

ZK_EXTERN_C_BEGIN

typedef struct ZkIBECacheCtx ZkIBECacheCtx;
typedef struct ZkPrefixCacheCtx ZkPrefixCacheCtx;

/* An IBE cache implementation: fills the cache being made.  Runs with the
 * selector ZK_SEL_IBE_CACHE_IMPL (329). */
typedef int (*ZkIBECacheCtxImpl)(ZkIBECacheCtx **cache, void *info, ZkU32 selector);
/* A prefix cache implementation, run with ZK_SEL_PREFIX_CACHE_IMPL (330). */
typedef int (*ZkPrefixCacheCtxImpl)(ZkPrefixCacheCtx **cache, void *info, ZkU32 selector);

/* ---------------------------------------------------------------------
 * IBE cache.
 */

/*
 * Creates an IBE cache in ctx into *cache (which must be NULL) and runs impl
 * with (&new cache, info, 329), e.g.
 * ZkCreateIBECacheCtx(ctx, ZkIBECacheCtxImplBasic, NULL, &cache).  Returns
 * 0; ZK_ERROR_NO_IMPL (69) without impl; ZK_ERROR_NULL_ARG (8) for a NULL
 * out pointer or context; ZK_ERROR_NON_NULL_ARG (9) when *cache is set;
 * ZK_ERROR_INVALID_LIB_CTX (23); ZK_ERROR_MEMORY (3); or the
 * implementation's status.  After a failure *cache stays NULL and nothing is
 * left allocated.  The caller owns the cache.
 */
ZK_EXPORT int ZkCreateIBECacheCtx(ZkLibCtx *ctx, ZkIBECacheCtxImpl impl, void *info, ZkIBECacheCtx **cache);

/*
 * The basic implementation: gives the cache its lock (a recursive lock of
 * the thread provider, zk_thread.h) and a BBX row count of 4, and installs
 * its operations.  Selector other than 329: ZK_ERROR_INVALID_TYPE (34);
 * non-NULL info: ZK_ERROR_INVALID_ASSOCIATED_INFO (13); a cache that is
 * already filled: ZK_ERROR_INVALID_SET (12); ZK_ERROR_MEMORY (3); or the thread provider's
 * status.  The cache is unchanged after a failure.
 */
ZK_EXPORT int ZkIBECacheCtxImplBasic(ZkIBECacheCtx **cache, void *info, ZkU32 selector);

/* Releases the caller's reference and clears *cache.  A NULL pointer or NULL
 * cache answers 0; ZK_ERROR_INVALID_IBE_CACHE_CTX (58) for another kind (the
 * pointer is kept). */
ZK_EXPORT int ZkDestroyIBECacheCtx(ZkIBECacheCtx **cache);

/*
 * Library-context calls on the loaded IBE cache.  Each answers ZK_ERROR_NULL_ARG (8) for a NULL
 * context or out pointer, ZK_ERROR_INVALID_LIB_CTX (23) for something that is not a library context,
 * and ZK_ERROR_GET_INFO_UNAVAILABLE (15) when no IBE cache is loaded or the
 * loaded one lacks the operation; otherwise the operation's status.
 */

/* *count receives the number of entries. */
ZK_EXPORT int ZkGetIBECacheElementCount(ZkLibCtx *ctx, ZkU32 *count);

/* Writes entry number index (from 0) as a portable element into buffer
 * (a NULL buffer counts as size 0); *length receives its length.
 * ZK_ERROR_BUFFER_TOO_SMALL (22) with the needed length in *length;
 * ZK_ERROR_NO_ELEMENT_AT_INDEX (70) past the last entry. */
ZK_EXPORT int ZkGetIBECacheElement(ZkLibCtx *ctx, ZkU32 index, unsigned char *buffer, ZkU32 bufferSize,
                                   ZkU32 *length);

/* Rebuilds an entry from a portable element with the multiple-precision
 * context mpCtx (NULL: the library context's default) and adds it; *index
 * receives the position of the entry that holds it.  An element whose
 * parameters are cached already builds nothing and answers that entry's
 * index.  ZK_ERROR_NULL_ARG (8) for a NULL element or index pointer;
 * ZK_ERROR_INVALID_MP_INT_CTX (33) when mpCtx is not a multiple-precision
 * context, or when it is NULL and no default is loaded;
 * ZK_ERROR_INVALID_SET (12) for an element of an unknown kind or not exactly
 * as long as its header says; ZK_ERROR_INVALID_INPUT (17) for an element
 * whose points or table do not stand for its parameters (points of order q,
 * each table entry the double of the one before), or whose reference is
 * cached with other parameters.  The cache is unchanged after a failure. */
ZK_EXPORT int ZkSetIBECacheElement(ZkLibCtx *ctx, ZkMpIntCtx *mpCtx, const unsigned char *element, ZkU32 length,
                                   int *index);

/* Reads a portable element's header: *kind receives its kind, *reference a
 * pointer into element to its reference part (valid while element is) and
 * *referenceLength that part's length.  ZK_ERROR_NULL_ARG (8) for any NULL pointer. */
ZK_EXPORT int ZkGetIBECacheElementReference(ZkLibCtx *ctx, const unsigned char *element, ZkU32 length, int *kind,
                                            const unsigned char **reference, ZkU32 *referenceLength);

/* Removes entry number index.  ZK_ERROR_NO_ELEMENT_AT_INDEX (70) when there is none;
 * ZK_ERROR_INVALID_DELETE (71) while the entry is in use. */
ZK_EXPORT int ZkDeleteIBECacheElement(ZkLibCtx *ctx, ZkU32 index);

/* The number of precomputed rows kept for BBX: 0, 2 or 4 (4 in a new
 * cache).  Any other count: ZK_ERROR_INVALID_INPUT (17), nothing changed. */
ZK_EXPORT int ZkSetIBECacheBBXNrow(ZkLibCtx *ctx, ZkU32 count);
ZK_EXPORT int ZkGetIBECacheBBXNrow(ZkLibCtx *ctx, ZkU32 *count);

/* ---------------------------------------------------------------------
 * Prefix cache.
 */

/*
 * Creates a prefix cache in ctx into *cache (which must be NULL) and runs
 * impl with (&new cache, info, 330).  Returns 0, ZK_ERROR_NO_IMPL (69), ZK_ERROR_NULL_ARG (8),
 * ZK_ERROR_NON_NULL_ARG (9), ZK_ERROR_INVALID_LIB_CTX (23), ZK_ERROR_MEMORY (3) or the implementation's
 * status; after a failure *cache stays NULL and nothing is left allocated.  The caller owns the cache.
 */
ZK_EXPORT int ZkCreatePrefixCacheCtx(ZkLibCtx *ctx, ZkPrefixCacheCtxImpl impl, void *info,
                                     ZkPrefixCacheCtx **cache);

/* The basic implementation: gives the cache its table store with a lock of
 * its own and a reference on the library context, and installs the
 * operations that acquire, release and delete table sets and the store's
 * close (tables may outlive the cache object: the store goes with the last
 * of them).  ZK_ERROR_INVALID_TYPE (34) for a selector other than 330,
 * ZK_ERROR_INVALID_ASSOCIATED_INFO (13) for non-NULL info, ZK_ERROR_INVALID_SET (12) for a cache already
 * filled (store or any operation present), ZK_ERROR_MEMORY (3), or the thread provider's status; the cache
 * is unchanged after a failure. */
ZK_EXPORT int ZkPrefixCacheCtxImplBasic(ZkPrefixCacheCtx **cache, void *info, ZkU32 selector);

/* Releases the caller's reference and clears *cache.  NULL or an empty
 * pointer answers 0; ZK_ERROR_INVALID_IBE_CACHE_CTX (58) for another kind (the pointer is kept).  The last
 * release delists every table set: sets no cipher object uses are freed at
 * once, a set still in use goes with its last release. */
ZK_EXPORT int ZkDestroyPrefixCacheCtx(ZkPrefixCacheCtx **cache);

/* Removes table set number index (from 0) from the loaded prefix cache.  ZK_ERROR_NULL_ARG (8)
 * for a NULL context, ZK_ERROR_INVALID_LIB_CTX (23), ZK_ERROR_NO_ELEMENT_AT_INDEX (70) when no prefix
 * cache is loaded or there is no such set, ZK_ERROR_GET_INFO_UNAVAILABLE (15) when the loaded cache lacks
 * the operation. */
ZK_EXPORT int ZkDeletePrefixCacheElement(ZkLibCtx *ctx, ZkU32 index);

/* *count receives the number of table sets listed in the loaded prefix
 * cache.  ZK_ERROR_NULL_ARG (8), ZK_ERROR_INVALID_LIB_CTX (23), or ZK_ERROR_GET_INFO_UNAVAILABLE (15) when
 * no prefix cache is loaded. */
ZK_EXPORT int ZkGetPrefixCacheElementCount(ZkLibCtx *ctx, ZkU32 *count);

ZK_EXTERN_C_END

#endif /* QUIBLUMO_ZK_CACHE_H */
