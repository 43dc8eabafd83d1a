// toolkit_lock.h - the process-wide toolkit lock, taken through a library
// context's thread table.
#pragma once

#include "quiblumo/zk_libctx.h"
#include "quiblumo/zk_thread.h"

// Takes and releases the process-wide toolkit lock through ctx's thread table.
int CorxLockToolkit(ZkLibCtx *ctx, ZkLock **lock);
void CorxUnlockToolkit(ZkLibCtx *ctx, ZkLock **lock);
