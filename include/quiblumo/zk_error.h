/*
 * zk_error.h - the error context and the per-thread error records.
 *
 * Every failing toolkit function records its status once on the way up; the
 * records go to the error context loaded in the library context
 * (ZkLibCtxParamErrorCtx).  Each thread has its own record of its latest
 * error: one entry per function, innermost first.  Without an error context
 * nothing is recorded and every function still returns its status.
 */
#ifndef QUIBLUMO_ZK_ERROR_H
#define QUIBLUMO_ZK_ERROR_H

#include "zk_types.h"

ZK_EXTERN_C_BEGIN

typedef struct ZkErrorCtx ZkErrorCtx;

/* Flag word of an entry. */
#define ZK_ERROR_FLAG_NEW          0x001u /* the failure arose in this function */
#define ZK_ERROR_FLAG_NO_TEXT      0x010u /* no message text is looked up */
#define ZK_ERROR_FLAG_NO_TEXT_ALT  0x100u
#define ZK_ERROR_FLAG_EXTERNAL     (ZK_ERROR_FLAG_NEW | ZK_ERROR_FLAG_NO_TEXT_ALT)

/* One function's part of a recorded error.  The strings belong to the entry. */
typedef struct ZkErrorStackEntry {
    ZkU32 status;
    ZkU32 errorType;     /* an external code (errno of the file functions), else 0 */
    ZkU32 flags;         /* ZK_ERROR_FLAG_... */
    ZkU32 location;      /* the failing site within the function */
    char *message;       /* the status name, or NULL */
    char *sourceFile;
    char *functionName;
    char *description;   /* the caller's extra text, or NULL */
} ZkErrorStackEntry;

/* One recorded error of a thread. */
typedef struct ZkErrorStack {
    ZkU32 outOfMemory;            /* ZK_ERROR_MEMORY (3) after an out-of-memory status was recorded */
    ZkU32 entryCount;
    ZkErrorStackEntry *entries;   /* innermost function first */
    struct ZkErrorStack *next;
    ZkU32 errorCount;             /* first record only: records holding an error */
    ZkErrorStackEntry reservedEntry; /* used when recording status ZK_ERROR_MEMORY (3) */
    char reservedName[64];
} ZkErrorStack;

/* Info of ZkErrorCtxParamExcludedErrors. */
typedef struct ZkExcludedErrorsInfo {
    ZkU32 *statuses;
    ZkU32 count;
} ZkExcludedErrorsInfo;

/* An error-context implementation: fills the context being built. */
typedef int (*ZkErrorCtxImpl)(ZkErrorCtx **errorCtx, void *info, ZkU32 selector);
/* An error-context parameter: set 331, get 332. */
typedef int (*ZkErrorCtxParam)(ZkErrorCtx *errorCtx, void *info, ZkU32 selector);

/* The basic implementation: records carry the status name as their text.
 * Selector must be 331 (else ZK_ERROR_INVALID_TYPE (34)) and info NULL (else
 * ZK_ERROR_INVALID_ASSOCIATED_INFO (13)). */
ZK_EXPORT int ZkErrorCtxImplBasic(ZkErrorCtx **errorCtx, void *info, ZkU32 selector);

/* Creates an error context in ctx into *errorCtx (which must be NULL).
 * Returns 0; ZK_ERROR_NO_IMPL (69) without an implementation; the creation's
 * or the implementation's status otherwise, with *errorCtx left NULL.  The
 * caller owns the context; load it with ZkLibCtxParamErrorCtx. */
ZK_EXPORT int ZkCreateErrorCtx(ZkLibCtx *ctx, ZkErrorCtxImpl impl, void *info, ZkErrorCtx **errorCtx);

/* Releases the caller's reference and clears *errorCtx.  NULL answers 0;
 * ZK_ERROR_INVALID_ERROR_CTX (59) for another kind. */
ZK_EXPORT int ZkDestroyErrorCtx(ZkErrorCtx **errorCtx);

ZK_EXPORT int ZkSetErrorCtxParam(ZkErrorCtx *errorCtx, ZkErrorCtxParam param, void *info);
ZK_EXPORT int ZkGetErrorCtxParam(ZkErrorCtx *errorCtx, ZkErrorCtxParam param, void **out);

/* Set: info is a ZkExcludedErrorsInfo; its statuses are appended to the
 * list (ZK_ERROR_INVALID_ASSOCIATED_INFO (13) without a list).  Get: *out receives the context's own
 * ZkExcludedErrorsInfo, valid until the next set.  Set the list before the
 * context is shared between threads. */
ZK_EXPORT int ZkErrorCtxParamExcludedErrors(ZkErrorCtx *errorCtx, void *info, ZkU32 selector);

/* The calling thread's record number index (0 = the first).  15
 * (ZK_ERROR_GET_INFO_UNAVAILABLE) when index is not below the number of
 * errors.  The record stays owned by the context: read it in place and do
 * not keep it past the next toolkit call on this thread. */
ZK_EXPORT int ZkGetErrorStack(ZkErrorCtx *errorCtx, ZkU32 index, ZkErrorStack **record);

/* The calling thread's number of recorded errors. */
ZK_EXPORT int ZkGetErrorCtxCount(ZkErrorCtx *errorCtx, ZkU32 *count);

/* Clears the calling thread's records.  NULL or another kind: 0, nothing. */
ZK_EXPORT int ZkClearErrorCtx(ZkErrorCtx *errorCtx);

ZK_EXTERN_C_END

#endif /* QUIBLUMO_ZK_ERROR_H */
