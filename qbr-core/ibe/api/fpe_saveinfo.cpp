// fpe_saveinfo.cpp - clearing and freeing the key-number save info.
#include "qbr-core/ibe/api/fpe_saveinfo.h"

#include "qbr-core/crypto/object/libctx.h"
#include "quiblumo/zk_object.h"

namespace {

void releaseHeld(ZkObject **held) {
    if (*held != nullptr)
        ZkReleaseObjectReference(held);
    *held = nullptr;
}

} // namespace

void CorxClearKeyNumSaveInfo(ZkLibCtx *ctx, CorxKeyNumSaveInfo *info) {
    if (ctx == nullptr || info == nullptr)
        return;
    ZkMemoryCtx *memory = ctx->memory;
    qbr::tableFree(memory, info->commonName1);
    qbr::tableFree(memory, info->commonName2);
    qbr::tableFree(memory, info->keyNum1.tableName);
    qbr::tableFree(memory, info->keyNum2.tableName);
    qbr::tableFree(memory, reinterpret_cast<void *>(info->coders));
    ZkObject *held[] = {info->random, info->mpCtx, info->policy, info->storage, info->transport};
    for (ZkObject *&object : held)
        releaseHeld(&object);
    memory->Memset(info, 0, sizeof *info, memory);
}

void CorxFreeKeyNumSaveInfo(ZkLibCtx *ctx, CorxKeyNumSaveInfo *info) {
    if (ctx == nullptr || info == nullptr)
        return;
    CorxClearKeyNumSaveInfo(ctx, info);
    qbr::tableFree(ctx->memory, info);
}
