/*
 * zk_libctx.h - the library context.
 *
 * The library context is the root of the toolkit: it is created first, from a
 * memory provider and a thread provider, and every other object is created in
 * it and holds a reference on it.  It keeps the default support objects
 * (error context, caches, random object, ...) that an operation uses when it
 * is given none.
 *
 * Teardown comes in two stages: ZkDestroyLibCtx releases every support object
 * at once and drops the application's reference; the providers and the
 * context itself live until the last object created in it is destroyed.
 */
#ifndef QUIBLUMO_ZK_LIBCTX_H
#define QUIBLUMO_ZK_LIBCTX_H

#include "zk_memory.h"
#include "zk_thread.h"
#include "zk_types.h"

ZK_EXTERN_C_BEGIN

/* Flags of a library context. */
#define ZK_LIBCTX_FLAG_NO_NETWORK      0x01u
#define ZK_LIBCTX_FLAG_NO_UI           0x02u
#define ZK_LIBCTX_FLAG_ALT_CHARSET     0x08u
#define ZK_LIBCTX_FLAG_FPE_ALL_BITS    0x10u
#define ZK_LIBCTX_FLAG_SSL_TRACE       0x20u
#define ZK_LIBCTX_FLAG_OPENSSL_BOUND   0x40u

/*
 * Creates a library context into *ctx (which must be NULL) over the given
 * providers, e.g. ZkCreateLibCtx(ZkMemoryImplDefault, NULL,
 * ZkThreadImplPThread, NULL, &ctx).  Returns 0; ZK_ERROR_NULL_ARG (8) for a NULL provider or out
 * pointer; ZK_ERROR_NON_NULL_ARG (9) when *ctx is set; ZK_ERROR_UNSUPPORTED_MEMORY_TYPE (44) /
 * ZK_ERROR_UNSUPPORTED_THREAD_TYPE (45) when a provider builds no table; a
 * provider's own status; ZK_ERROR_MEMORY (3) when the context cannot be allocated.  After a
 * failure *ctx stays NULL and nothing of the providers is left behind.
 * Nothing is recorded (no error context exists yet).
 */
ZK_EXPORT int ZkCreateLibCtx(ZkMemoryImpl memoryImpl, void *memoryInfo,
                             ZkThreadImpl threadImpl, void *threadInfo, ZkLibCtx **ctx);

/* Releases every support object at once, then the caller's reference, and
 * clears *ctx.  NULL answers 0; ZK_ERROR_INVALID_LIB_CTX (23) for something
 * that is not a library context. */
ZK_EXPORT int ZkDestroyLibCtx(ZkLibCtx **ctx);

/* Releases every support object; the context stays usable.  ZK_ERROR_NULL_ARG (8),
 * ZK_ERROR_INVALID_LIB_CTX (23). */
ZK_EXPORT int ZkUnloadAllSupportObjects(ZkLibCtx *ctx);

/* A library-context parameter: (context, info, 320 set / 325 get). */
typedef int (*ZkLibCtxParam)(ZkLibCtx *ctx, void *info, ZkU32 selector);

/* Runs param with (ctx, info, 320).  ZK_ERROR_NULL_ARG (8), ZK_ERROR_INVALID_LIB_CTX (23), or the
 * parameter's status. */
ZK_EXPORT int ZkSetLibCtxParam(ZkLibCtx *ctx, ZkLibCtxParam param, void *info);
/* Clears *out, then runs param with (ctx, out, 325).  ZK_ERROR_NULL_ARG (8),
 * ZK_ERROR_INVALID_LIB_CTX (23), or the parameter's status.  Object-valued gets hand out the object without a
 * reference: it stays owned by the context. */
ZK_EXPORT int ZkGetLibCtxParam(ZkLibCtx *ctx, ZkLibCtxParam param, void **out);

/*
 * Object-valued parameters.  Set with an object of the right kind created in
 * this context: the context takes a reference and keeps the object as its
 * default (ZK_ERROR_INVALID_LIB_CTX_PARAM (24) when one is loaded already,
 * ZK_ERROR_INVALID_ASSOCIATED_INFO (13) for the same object again, for an object of another kind or of
 * another context).  Set with NULL: the object is released (0 even when none was loaded).  Get: the loaded
 * object, ZK_ERROR_GET_INFO_UNAVAILABLE (15) when none.
 */
ZK_EXPORT int ZkLibCtxParamErrorCtx(ZkLibCtx *ctx, void *info, ZkU32 selector);
ZK_EXPORT int ZkLibCtxParamIBECacheCtx(ZkLibCtx *ctx, void *info, ZkU32 selector);
ZK_EXPORT int ZkLibCtxParamPrefixCacheCtx(ZkLibCtx *ctx, void *info, ZkU32 selector);
ZK_EXPORT int ZkLibCtxParamPolicyCtx(ZkLibCtx *ctx, void *info, ZkU32 selector);
ZK_EXPORT int ZkLibCtxParamTransportCtx(ZkLibCtx *ctx, void *info, ZkU32 selector);
ZK_EXPORT int ZkLibCtxParamStorageCtx(ZkLibCtx *ctx, void *info, ZkU32 selector);
ZK_EXPORT int ZkLibCtxParamMpCtx(ZkLibCtx *ctx, void *info, ZkU32 selector);
ZK_EXPORT int ZkLibCtxParamFileCtx(ZkLibCtx *ctx, void *info, ZkU32 selector);
ZK_EXPORT int ZkLibCtxParamCertVerifyCtx(ZkLibCtx *ctx, void *info, ZkU32 selector);
ZK_EXPORT int ZkLibCtxParamVerifyFailureList(ZkLibCtx *ctx, void *info, ZkU32 selector);
ZK_EXPORT int ZkLibCtxParamRandomObj(ZkLibCtx *ctx, void *info, ZkU32 selector);
ZK_EXPORT int ZkLibCtxParamConnectionCacheCtx(ZkLibCtx *ctx, void *info, ZkU32 selector);

/*
 * Flag parameters: set only (a get answers ZK_ERROR_INVALID_GET, 14; any
 * selector other than 320 or 325 ZK_ERROR_INVALID_TYPE (34)).  Settings
 * change while no other thread uses the context.
 *
 * ZkLibCtxParamNetAccess and ZkLibCtxParamUIAccess take a pointer to a ZkU32
 * 0 or 1: 1 allows network (user-interface) access and clears
 * ZK_LIBCTX_FLAG_NO_NETWORK (ZK_LIBCTX_FLAG_NO_UI), 0 forbids it and sets the
 * flag.
 * ZkLibCtxParamSSLTrace and ZkLibCtxParamFPEAllBitsizes take the value 1
 * itself in place of a pointer, (void *)1, and set ZK_LIBCTX_FLAG_SSL_TRACE
 * (ZK_LIBCTX_FLAG_FPE_ALL_BITS); they cannot be turned off.
 * A NULL info or any other value: ZK_ERROR_INVALID_ASSOCIATED_INFO (13), the
 * flags unchanged.
 */
ZK_EXPORT int ZkLibCtxParamNetAccess(ZkLibCtx *ctx, void *info, ZkU32 selector);
ZK_EXPORT int ZkLibCtxParamUIAccess(ZkLibCtx *ctx, void *info, ZkU32 selector);
ZK_EXPORT int ZkLibCtxParamSSLTrace(ZkLibCtx *ctx, void *info, ZkU32 selector);
ZK_EXPORT int ZkLibCtxParamFPEAllBitsizes(ZkLibCtx *ctx, void *info, ZkU32 selector);

/*
 * A list of functions handed to an array parameter: count entries at
 * functions.  The DER coder array (ZkDerCoderArray) and the identity-schema
 * decoder array (ZkSchemaDecodeArray) have this layout, and either may be
 * passed as the info of its parameter.  The context never calls or frees the
 * functions themselves.
 */
typedef void (*ZkLibCtxListFunction)(void);
typedef struct ZkLibCtxFunctionList {
    ZkU32 count;
    ZkLibCtxListFunction *functions;
} ZkLibCtxFunctionList;

/* The largest count an array parameter takes. */
#define ZK_LIBCTX_LIST_MAX 0x10000u

/*
 * Array parameters: ZkLibCtxParamDERCoderArray keeps the default DER coders,
 * ZkLibCtxParamSchemaDecodeArray the default identity-schema decoders; each
 * holds a copy of the list it is given.
 * Set with a ZkLibCtxFunctionList: the copy is kept (ZK_ERROR_INVALID_LIB_CTX_PARAM (24) when a list is kept
 * already: unload it first; ZK_ERROR_MEMORY (3) when the copy cannot be allocated).  A list
 * with a NULL array, a NULL entry or more than ZK_LIBCTX_LIST_MAX entries
 * answers ZK_ERROR_INVALID_ASSOCIATED_INFO (13); an empty list ZK_ERROR_INVALID_ASSOCIATED_INFO (13) for
 * the coders and ZK_ERROR_INVALID_TYPE (34) for the decoders.
 * Set with NULL: the copy is freed (0 even when none was kept).
 * Get: *out receives the context's copy as a ZkLibCtxFunctionList, owned by
 * the context and valid until the list is unloaded; ZK_ERROR_GET_INFO_UNAVAILABLE (15) when none is kept.
 * Other selectors: ZK_ERROR_INVALID_TYPE (34).
 */
ZK_EXPORT int ZkLibCtxParamDERCoderArray(ZkLibCtx *ctx, void *info, ZkU32 selector);
ZK_EXPORT int ZkLibCtxParamSchemaDecodeArray(ZkLibCtx *ctx, void *info, ZkU32 selector);

/*
 * Domain mappings: pairs of key-server domains (source, target) through
 * which the HTTP transport sends the requests for a source domain to its
 * target.  A context keeps up to ZK_DOMAIN_MAPPING_MAX pairs, each with a tag
 * that names the source domain: the Base64 text (RFC 4648, with padding) of
 * bytes 5 to 14 of the SHA-1 digest (FIPS 180-4) of the source domain as
 * given, always 16 characters.  Domains compare without regard to letter
 * case (ASCII).  Mappings change while no other thread uses the context; the
 * list lives until the context is destroyed.
 */
#define ZK_DOMAIN_MAPPING_MAX        16u
#define ZK_DOMAIN_MAPPING_NAME_MAX   255u /* longest domain accepted, in bytes */

/* Adds the pair (source, target).  Returns 0; ZK_ERROR_NULL_ARG (8) for a NULL argument;
 * ZK_ERROR_INVALID_LIB_CTX (23); ZK_ERROR_INVALID_INPUT_LENGTH (18) for an empty domain or one longer than
 * ZK_DOMAIN_MAPPING_NAME_MAX bytes; ZK_ERROR_INVALID_SET (12) when 16 pairs are
 * kept or the pair is kept already (in any letter case); ZK_ERROR_MEMORY (3).  Nothing changes
 * after a failure. */
ZK_EXPORT int ZkAddDomainMapping(ZkLibCtx *ctx, const char *source, const char *target);

/* Removes the first pair equal to (source, target) in any letter case; the
 * last pair takes its place.  0; ZK_ERROR_NULL_ARG (8); ZK_ERROR_INVALID_LIB_CTX (23);
 * ZK_ERROR_INVALID_ASSOCIATED_INFO (13) when there is no such pair (not
 * recorded). */
ZK_EXPORT int ZkRemoveDomainMapping(ZkLibCtx *ctx, const char *source, const char *target);

/* 1 when the pair (source, target) is kept, in any letter case; else 0 (also
 * for NULL arguments or something that is not a library context). */
ZK_EXPORT int ZkExistsDomainMapping(ZkLibCtx *ctx, const char *source, const char *target);

/* An alternate character-set record; its fourth word is its destroy
 * function.  Built by a character-set implementation for selector 1281. */
typedef struct ZkAltCharSetRecord {
    void *implData[3];
    void (*destroy)(ZkLibCtx *ctx, struct ZkAltCharSetRecord *record);
} ZkAltCharSetRecord;
typedef int (*ZkAltCharSetImpl)(ZkLibCtx *ctx, ZkAltCharSetRecord **record, ZkU32 selector);

/* Set only (get answers ZK_ERROR_INVALID_GET (14)).  With an implementation: its record replaces the
 * loaded one and flag ZK_LIBCTX_FLAG_ALT_CHARSET is set; with NULL: the loaded
 * record is destroyed and the flag cleared (ZK_ERROR_INVALID_TYPE (34) when none is loaded).  The
 * implementation's failure is returned and nothing changes. */
ZK_EXPORT int ZkLibCtxParamAlternateCharSet(ZkLibCtx *ctx, ZkAltCharSetImpl impl, ZkU32 selector);
ZK_EXPORT int ZkLibCtxParamAlternateCharSetNew(ZkLibCtx *ctx, ZkAltCharSetImpl *impl, ZkU32 selector);

/*
 * Memory and string wrappers over the context's memory table.  Each returns 0,
 * ZK_ERROR_NULL_ARG (8) for a NULL argument, ZK_ERROR_INVALID_LIB_CTX (23) for something that is not a
 * library context, or (allocations) ZK_ERROR_MEMORY (3).  Blocks from ZkMalloc and ZkRealloc, and
 * every block a ...Alloc function returns, are freed with ZkFree.
 */
/* *block receives a new block of size bytes (cleared first). */
ZK_EXPORT int ZkMalloc(ZkLibCtx *ctx, ZkU32 size, ZkU32 flags, void **block);
/* Grows *block to at least size bytes (0 counts as 1), keeping its contents;
 * a block already large enough is kept.  On failure *block is unchanged and
 * still valid. */
ZK_EXPORT int ZkRealloc(ZkLibCtx *ctx, ZkU32 size, ZkU32 flags, void **block);
/* Frees *block and clears it; NULL pointers are ignored. */
ZK_EXPORT void ZkFree(ZkLibCtx *ctx, void **block);
ZK_EXPORT int ZkMemcpy(ZkLibCtx *ctx, void *destination, const void *source, ZkU32 length);
ZK_EXPORT int ZkMemmove(ZkLibCtx *ctx, void *destination, const void *source, ZkU32 length);
ZK_EXPORT int ZkMemset(ZkLibCtx *ctx, void *buffer, int value, ZkU32 length);
/* *result: -1, 0 or 1 (0 for length 0, no byte read). */
ZK_EXPORT int ZkMemcmp(ZkLibCtx *ctx, const void *first, const void *second, ZkU32 length, int *result);
ZK_EXPORT int ZkStrlen(ZkLibCtx *ctx, const char *string, ZkU32 *length);

/* A version function: (context, query number, &text). */
typedef int (*ZkVersionFunction)(ZkLibCtx *ctx, int *number, const char **text);

/* Sets *number to the query value 256 and runs the version function, whose
 * status is the result.  ZK_ERROR_NULL_ARG (8) and ZK_ERROR_INVALID_LIB_CTX (23) are not recorded. */
ZK_EXPORT int ZkGetVersionNumber(ZkLibCtx *ctx, ZkVersionFunction version, int *number, const char **text);
/* This library's version function: *number must be 256 (else ZK_ERROR_INVALID_TYPE (34), *text
 * untouched); then *number = 502524 and *text (when given) the static string
 * "quibcrypto version 5.2.4". */
ZK_EXPORT int ZkLibraryVersionCrypto(ZkLibCtx *ctx, int *number, const char **text);
/* Always 0: no self-test failure is ever recorded. */
ZK_EXPORT int ZkGetFipsError(void);

ZK_EXTERN_C_END

#endif /* QUIBLUMO_ZK_LIBCTX_H */
