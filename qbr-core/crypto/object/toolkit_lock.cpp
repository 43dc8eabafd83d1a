// toolkit_lock.cpp - the process-wide toolkit lock through a library
// context's thread table.
#include "qbr-core/crypto/object/toolkit_lock.h"

#include "qbr-core/crypto/object/libctx_layout.h"
#include "quiblumo/zk_status.h"

int CorxLockToolkit(ZkLibCtx *ctx, ZkLock **lock) {
    if (lock == nullptr)
        return ZK_ERROR_NULL_ARG;
    *lock = nullptr;
    if (ctx == nullptr)
        return ZK_ERROR_NULL_ARG;
    if (!qbr::isLibCtx(ctx))
        return ZK_ERROR_INVALID_LIB_CTX;
    ZkThreadCtx *threads = ctx->threads;
    ZkLock *toolkit = nullptr;
    if (int status = threads->GetToolkitLock(threads, &toolkit); status != 0)
        return status;
    if (int status = threads->AcquireLock(threads, toolkit); status != 0)
        return status;
    *lock = toolkit;
    return 0;
}

void CorxUnlockToolkit(ZkLibCtx *ctx, ZkLock **lock) {
    if (ctx == nullptr || lock == nullptr || *lock == nullptr || !qbr::isLibCtx(ctx))
        return;
    ctx->threads->ReleaseLock(ctx->threads, *lock);
    *lock = nullptr;
}
