/*
 * zk_storage.h - the storage context, its chain of providers, the entry
 * calls, the memory store, the special purge and the event counters.
 *
 * A storage context is a chain of links; each link carries one storage
 * provider (the memory store of this header, or the file stores of
 * zk_filestore.h).  A new context holds the null provider: every entry call
 * then answers ZK_ERROR_NO_STORAGE_PROVIDER_LOADED (560) until
 * ZkAddStorageProvider installs a real one.  The first provider added
 * replaces the null provider in the head link; each further one is appended
 * as a new link at the tail.  A chain never gets shorter; links die with the
 * whole context.
 *
 * Entries are named by an entry type (ZK_STORAGE_ENTRY_...), a reference
 * (what the entry belongs to: an identity, a district, a text or a byte
 * string) and an entry (the object to store, or the empty object to fill).
 * Stores go to the head link only; counts add up over every link; a
 * retrieve or delete by index walks the links in chain order, index 0 being
 * the head's first entry.
 *
 * Calls taking a storage context accept NULL for the library context's own
 * (ZkLibCtxParamStorageCtx); without one they answer ZK_ERROR_NO_STORAGE_CTX
 * (610).  An object of another kind answers ZK_ERROR_INVALID_STORAGE_CTX
 * (617).  Failures are recorded in the calling thread's error record
 * (zk_error.h).
 *
 * Threads: the context has no lock of its own and may be shared once its
 * providers are added; each provider locks its own state (the memory store
 * holds one recursive lock per link).  The event counters are process-wide
 * and not locked: a count may be lost under concurrent increments.
 */
#ifndef QUIBLUMO_ZK_STORAGE_H
#define QUIBLUMO_ZK_STORAGE_H

#include "zk_libctx.h"
#include "zk_time.h"
#include "zk_types.h"

ZK_EXTERN_C_BEGIN

typedef struct ZkStorageCtx ZkStorageCtx;
typedef struct ZkSpecialPurgeCtx ZkSpecialPurgeCtx;
struct ZkTransportCtx;
struct ZkMpIntCtx;

/* Selectors of storage implementations and parameters. */
#define ZK_SEL_STORAGE_PARAM_SET 656u /* also every storage and provider implementation */
#define ZK_SEL_STORAGE_PARAM_GET 657u

/* The storage-context implementation: ZkStorageImplBasic is the only one. */
typedef int (*ZkStorageImpl)(ZkStorageCtx **ctx, void *info, ZkU32 selector);
/* A provider implementation: fills one link of a chain; id is the provider
 * id the link takes (ZkAddStorageProvider passes -1). */
typedef int (*ZkStorageProviderImpl)(ZkStorageCtx *link, void *info, ZkU32 selector, int id);
/* A parameter function: selector 656 sets from info, 657 gets into info. */
typedef int (*ZkStorageParam)(ZkStorageCtx *ctx, void *info, ZkU32 selector);

/* Entry types (ZkStorageEntryType). */
#define ZK_STORAGE_ENTRY_CURRENT_DISTRICT 1u  /* reference: domain name text; entry: district object */
#define ZK_STORAGE_ENTRY_DISTRICT_PARAMS  2u  /* store, retrieve: entry is the district; count, delete: reference */
#define ZK_STORAGE_ENTRY_AUTH_TOKEN       3u  /* reference: district; store entry: token text; retrieve entry: ZkStorageTokenEntry */
#define ZK_STORAGE_ENTRY_IBE_PRIVATE_KEY  4u  /* reference: identity; entry: key object */
#define ZK_STORAGE_ENTRY_SIGNING_KEY      5u  /* reference: identity; entry: key object */
#define ZK_STORAGE_ENTRY_SIGNING_CERT     6u  /* reference: identity; entry: certificate object */
#define ZK_STORAGE_ENTRY_POLICY_XML       7u  /* reference: policy name text; entry: policy context */
#define ZK_STORAGE_ENTRY_IBE_CACHE        8u  /* reference: ZkItem (retrieve: ZkStorageIBECacheRef); entry: IBE cache */
#define ZK_STORAGE_ENTRY_SYMMETRIC_KEY    9u  /* reference: identity; entry: key object */
#define ZK_STORAGE_ENTRY_KEY_AND_CERT     10u /* reference: identity; entry: key object with its certificate */
#define ZK_STORAGE_ENTRY_IETF_PARAMS      11u /* as type 2 */
#define ZK_STORAGE_ENTRY_KTB_CACHE        12u /* reference: ZkItem; entry: ZkItem */
#define ZK_STORAGE_ENTRY_MERCHANT_CACHE   13u /* reference: ZkItem; entry: ZkItem */
#define ZK_STORAGE_ENTRY_IBE_CACHE_ALL    88u /* every IBE cache element of the library context */

/* The entry of a type-3 retrieve: token receives a pointer to the copy that
 * the district's token list keeps (owned by the district). */
typedef struct ZkStorageTokenEntry {
    const char *token;
} ZkStorageTokenEntry;

/* The reference of a type-8 retrieve: the cache reference bytes and the
 * multiple-precision context the element is loaded with (NULL: the library
 * context's). */
typedef struct ZkStorageIBECacheRef {
    unsigned char *data;
    ZkU32 len;
    struct ZkMpIntCtx *mpCtx;
} ZkStorageIBECacheRef;

/* The caller's record of ZkStartSpecialPurge. */
typedef struct ZkSpecialPurgeInfo {
    ZkU32 kinds;          /* bit 1: KTB cache entries; bit 2: merchant-key cache entries; 1 to 3 */
    ZkTime firstPurgeTime; /* a month of 0: now plus the interval */
    ZkU32 interval;       /* seconds between purges; 0 starts no purge thread */
    ZkU32 sampleSize;     /* directory entries one pass may select; 0 means 1000 */
    ZkU32 maxAge;         /* seconds; 0 switches the age rule off */
    ZkU32 maxFileCount;   /* 0 switches the count rule off */
} ZkSpecialPurgeInfo;

/* The password manager of a password-protected file store
 * (ZkStorageParamPasswordManager, zk_filestore.h), kept in its link.
 * callback(ctx, data, reason, &old, &oldLength, &password, &length) asks
 * for passwords; copy (optional) makes the link's own copy of data, which
 * destroy(ctx, &data) releases with the link. */
typedef int (*ZkPasswordCallback)(ZkLibCtx *ctx, void *data, ZkU32 reason, unsigned char **oldPassword,
                                  ZkU32 *oldLength, unsigned char **password, ZkU32 *length);
typedef struct ZkPasswordManagerInfo {
    ZkPasswordCallback callback;
    void *data;
    int (*copy)(ZkLibCtx *ctx, void *data, void **copy);
    void (*destroy)(ZkLibCtx *ctx, void **data);
} ZkPasswordManagerInfo;

/* The process-wide event counters (ZkStatisticIndex), 1 to 15. */
#define ZK_STAT_POLICY_DOWNLOADED       1u
#define ZK_STAT_POLICY_DOWNLOAD_FAILED  2u
#define ZK_STAT_KEY_DOWNLOADED          3u
#define ZK_STAT_KEY_DOWNLOAD_FAILED     4u
#define ZK_STAT_UNUSED_5                5u
#define ZK_STAT_POLICY_PAST_HARD_LIMIT  6u
#define ZK_STAT_KEY_PAST_REFRESH        7u
#define ZK_STAT_KEY_PAST_HARD_EXPIRY    8u
#define ZK_STAT_KEY_DELETED             9u
#define ZK_STAT_FILE_WRITTEN            10u
#define ZK_STAT_TEMP_FILE_FAILED        11u
#define ZK_STAT_OLD_FILE_NOT_REMOVED    12u
#define ZK_STAT_RENAME_FAILED           13u
#define ZK_STAT_UNUSED_14               14u
#define ZK_STAT_UNUSED_15               15u

/* ---------------------------------------------------------------------------
 * The context and its chain. */

/* Creates a storage context in ctx with impl (ZkStorageImplBasic) and the
 * null provider in its head.  On success *storage owns one reference;
 * release it with ZkDestroyStorageCtx.  ZK_ERROR_NO_IMPL (69) for a NULL
 * impl; ZK_ERROR_NULL_ARG (8) for a NULL storage pointer or ctx;
 * ZK_ERROR_NON_NULL_ARG (9) when *storage is not NULL;
 * ZK_ERROR_INVALID_LIB_CTX (23); the status of impl.  On failure nothing is
 * made and *storage is left as it was. */
ZK_EXPORT int ZkCreateStorageCtx(ZkLibCtx *ctx, ZkStorageImpl impl, void *info, ZkStorageCtx **storage);

/* The storage-context implementation: selector 656 with NULL info installs
 * nothing and answers 0; info given: ZK_ERROR_INVALID_ASSOCIATED_INFO (13);
 * another selector: ZK_ERROR_INVALID_TYPE (34). */
ZK_EXPORT int ZkStorageImplBasic(ZkStorageCtx **storage, void *info, ZkU32 selector);

/* Adds a provider: the first one replaces the null provider in the head,
 * each later one goes into a new link at the tail.  impl is called as
 * impl(link, info, 656, -1).  When impl fails the chain is left as it was
 * before the call (an appended link is removed again, the head keeps the
 * null provider) and impl's status is returned.  ZK_ERROR_NULL_ARG for a
 * NULL storage or impl; ZK_ERROR_INVALID_STORAGE_CTX (617);
 * ZK_ERROR_MEMORY (3). */
ZK_EXPORT int ZkAddStorageProvider(ZkStorageCtx *storage, ZkStorageProviderImpl impl, void *info);

/* Releases one reference to *storage and sets *storage to NULL; the last
 * release destroys every link with its provider state.  A NULL pointer or a
 * pointer to NULL: 0.  ZK_ERROR_INVALID_STORAGE_CTX for another kind (left
 * as is). */
ZK_EXPORT int ZkDestroyStorageCtx(ZkStorageCtx **storage);

/* Run param(storage, info, 656) or param(storage, info, 657).
 * ZK_ERROR_NULL_ARG for a NULL storage or param;
 * ZK_ERROR_INVALID_STORAGE_CTX. */
ZK_EXPORT int ZkSetStorageParam(ZkStorageCtx *storage, ZkStorageParam param, void *info);
ZK_EXPORT int ZkGetStorageParam(ZkStorageCtx *storage, ZkStorageParam param, void *info);

/* Access words: whether a link keeps IBE cache entries (type 8), KTB cache
 * entries (type 12) or merchant-key cache entries (type 13).  Set: info
 * points to a ZkU32 of 0 or 1, written into this link and every link after
 * it.  Get: info is a (ZkU32 **) that receives the address of this link's
 * word.  NULL info or another value: ZK_ERROR_INVALID_ASSOCIATED_INFO (13);
 * another selector: ZK_ERROR_INVALID_TYPE (34). */
ZK_EXPORT int ZkStorageParamIBECacheAccess(ZkStorageCtx *storage, void *info, ZkU32 selector);
ZK_EXPORT int ZkStorageParamKTBAccess(ZkStorageCtx *storage, void *info, ZkU32 selector);
ZK_EXPORT int ZkStorageParamMerchantKeyCacheAccess(ZkStorageCtx *storage, void *info, ZkU32 selector);

/* The memory store: a provider keeping entries in process memory only,
 * under one recursive lock.  It keeps no IBE cache, KTB or merchant-key
 * cache entries (stores succeed without effect, retrieves answer
 * ZK_ERROR_ENTRY_NOT_FOUND, 561), has no password and no special purge
 * (ZK_ERROR_UNSUPPORTED, 75).  Storing an entry whose name is held already
 * replaces it; the replacement is built before the old entry goes, so a
 * failing store keeps the old entry.  A key entry (types 4, 5, 9, 10) given
 * with a local test transport that holds no credentials (no user name and
 * password, collector or token) is kept as in the plain form: such a
 * transport has nothing to bind it to, and the entry never leaves the
 * process.  info must be NULL (13); selector 656 (else 34);
 * ZK_ERROR_MEMORY; the status of the lock's creation. */
ZK_EXPORT int ZkStorageMemory(ZkStorageCtx *link, void *info, ZkU32 selector, int id);

/* ---------------------------------------------------------------------------
 * Entries.  The Authenticated forms take a transport context whose
 * credentials protect key entries (types 4, 5, 9, 10) in the providers that
 * support it; NULL is the plain form. */

/* Stores entry under (type, reference) into the head link.  0 also when the
 * head does not keep the type (cache types with their access word 0).
 * ZK_ERROR_INVALID_STORAGE_REF (564) and ZK_ERROR_INVALID_STORAGE_ENTRY
 * (565) for a reference or entry that does not fit the type;
 * ZK_ERROR_UNSUPPORTED (75) for an unknown type; the provider's status. */
ZK_EXPORT int ZkStoreEntry(ZkLibCtx *ctx, ZkU32 type, void *reference, void *entry, ZkStorageCtx *storage);
ZK_EXPORT int ZkStoreEntryAuthenticated(ZkLibCtx *ctx, struct ZkTransportCtx *transport, ZkU32 type,
                                        void *reference, void *entry, ZkStorageCtx *storage);

/* Fills entry with the index-th entry of (type, reference), counting over
 * the links in chain order; *time (optional) receives when it was stored
 * (zeroed first).  ZK_ERROR_ENTRY_NOT_FOUND (561) when there is none; on
 * failure the entry object is left empty. */
ZK_EXPORT int ZkRetrieveEntry(ZkLibCtx *ctx, ZkStorageCtx *storage, ZkU32 type, ZkU32 index, void *reference,
                              void *entry, ZkTime *time);
ZK_EXPORT int ZkRetrieveEntryAuthenticated(ZkLibCtx *ctx, ZkStorageCtx *storage, struct ZkTransportCtx *transport,
                                           ZkU32 type, ZkU32 index, void *reference, void *entry, ZkTime *time);

/* *count receives the number of entries of (type, reference) summed over
 * the links (set to 0 first).  ZK_ERROR_NULL_ARG for a NULL count;
 * ZK_ERROR_INVALID_ENTRY_TYPE (697) for type 88. */
ZK_EXPORT int ZkGetEntryCount(ZkLibCtx *ctx, ZkStorageCtx *storage, ZkU32 type, void *reference, ZkU32 *count);
ZK_EXPORT int ZkGetEntryCountAuthenticated(ZkLibCtx *ctx, ZkStorageCtx *storage, struct ZkTransportCtx *transport,
                                           ZkU32 type, void *reference, ZkU32 *count);

/* Deletes the index-th entry of (type, reference); an index beyond every
 * entry answers 0 and deletes nothing.  ZK_ERROR_INVALID_ENTRY_TYPE for
 * type 88. */
ZK_EXPORT int ZkDeleteEntry(ZkLibCtx *ctx, ZkStorageCtx *storage, ZkU32 type, void *reference, ZkU32 index);
ZK_EXPORT int ZkDeleteEntryAuthenticated(ZkLibCtx *ctx, ZkStorageCtx *storage, struct ZkTransportCtx *transport,
                                         ZkU32 type, void *reference, ZkU32 index);

/* ---------------------------------------------------------------------------
 * Special purge of the cache directories of a file store. */

/* Starts a special purge on the head link of storage: *handle receives a
 * new handle holding references on ctx and storage.  With interval 0 no
 * thread starts and the provider is not asked.  ZK_ERROR_NULL_ARG (ctx,
 * info, handle); ZK_ERROR_INVALID_LIB_CTX (23); ZK_ERROR_NON_NULL_ARG (9)
 * when *handle is set; kinds other than 1, 2, 3:
 * ZK_ERROR_INVALID_ASSOCIATED_INFO (13); an invalid first purge time:
 * ZK_ERROR_INVALID_TIME (529); the provider's status (the memory store and
 * the null provider answer 75 and 560).  On failure *handle stays NULL. */
ZK_EXPORT int ZkStartSpecialPurge(ZkLibCtx *ctx, ZkStorageCtx *storage, const ZkSpecialPurgeInfo *info,
                                  ZkSpecialPurgeCtx **handle);

/* Stops the purge thread (if one was started), releases the references and
 * frees the handle; *handle becomes NULL.  A NULL pointer or handle: 0.  A
 * failure of the provider is returned and the handle stays. */
ZK_EXPORT int ZkEndSpecialPurge(ZkSpecialPurgeCtx **handle);

/* The purge thread's status of its latest pass, its latest failure status
 * and its success streak.  ZK_ERROR_NULL_ARG; ZK_ERROR_INVALID_ASSOCIATED_INFO
 * for a block that is no handle. */
ZK_EXPORT int ZkGetSpecialPurgeError(ZkSpecialPurgeCtx *handle, int *latest, int *latestFailure, ZkU32 *streak);

/* ---------------------------------------------------------------------------
 * Event counters (ctx is ignored).  Index outside 1..15:
 * ZK_ERROR_INPUT_OUT_OF_RANGE (680).  Nothing is recorded. */

ZK_EXPORT int ZkGetStatistic(ZkLibCtx *ctx, ZkU32 index, ZkU32 *out);
ZK_EXPORT int ZkIncrementStatistic(ZkLibCtx *ctx, ZkU32 index, ZkU32 unused);
ZK_EXPORT int ZkResetStatistic(ZkLibCtx *ctx, ZkU32 index);

ZK_EXTERN_C_END

#endif /* QUIBLUMO_ZK_STORAGE_H */
