/*
 * zk_surrender.h - progress (surrender) callbacks.
 *
 * Long operations report progress to a callback installed on their object;
 * a non-zero answer makes the operation stop with that value as its status.
 */
#ifndef QUIBLUMO_ZK_SURRENDER_H
#define QUIBLUMO_ZK_SURRENDER_H

#include "zk_types.h"

ZK_EXTERN_C_BEGIN

/* Written by the reporting operation before each call of the callback. */
typedef struct ZkSurrenderProgress {
    int32_t operation;
    int32_t detail;
    int32_t stage;
} ZkSurrenderProgress;

typedef int (*ZkSurrenderFunction)(ZkLibCtx *ctx, void *appData, ZkSurrenderProgress *progress);
typedef int (*ZkSurrenderCopyFunction)(ZkLibCtx *ctx, void *appData, void **copy);
typedef void (*ZkSurrenderFreeFunction)(ZkLibCtx *ctx, void **copy);

/* What the application hands to a surrender parameter.  Copy and free
 * functions come together or not at all. */
typedef struct ZkSurrenderCallback {
    ZkSurrenderFunction surrender;
    void *appData;
    ZkSurrenderCopyFunction copy;
    ZkSurrenderFreeFunction free;
} ZkSurrenderCallback;

/* The record an object keeps (at most one).  surrender to free have the
 * layout of ZkSurrenderCallback so that a record can be passed on. */
typedef struct ZkSurrenderCtx {
    ZkLibCtx *ctx;
    ZkSurrenderFunction surrender;
    void *appData; /* the application's data, or the copy made of it */
    ZkSurrenderCopyFunction copy;
    ZkSurrenderFreeFunction free;
    ZkSurrenderProgress progress;
} ZkSurrenderCtx;

/*
 * Surrender parameters install a callback on an object of their kind, e.g.
 * ZkSetKeyParam(key, ZkKeyParamSurrenderCallback, &callback); they are
 * declared with their kinds (ZkAlgorithmParamSurrenderCallback in
 * zk_algorithm.h, ZkKeyParamSurrenderCallback in zk_key.h,
 * ZkParameterParamSurrenderCallback in zk_parameter.h).  info is a
 * ZkSurrenderCallback.  Without a copy function the object keeps appData
 * itself, which stays the application's and must outlive the object; with
 * one, the object keeps the copy it makes and frees it with the free
 * function, once, when the object is destroyed.  A clone of the object gets
 * the same callback (and a copy of its own).  Only set is valid: a get
 * answers ZK_ERROR_INVALID_GET (14), any selector other than the kind's set
 * selector ZK_ERROR_INVALID_TYPE (34).  A second installation on the same
 * object answers ZK_ERROR_INVALID_SURRENDER_SET (54) and keeps the first; a
 * NULL info or surrender function, or a copy function without a free
 * function or the reverse, ZK_ERROR_INVALID_ASSOCIATED_INFO (13); ZK_ERROR_MEMORY (3) when the
 * record cannot be allocated; a failing copy function's status.  Nothing is
 * installed after a failure.
 */

ZK_EXTERN_C_END

#endif /* QUIBLUMO_ZK_SURRENDER_H */
