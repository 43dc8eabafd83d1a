// surrender.cpp - the surrender record of an object.
#include "qbr-core/crypto/surrender/surrender.h"

#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/object/object_header.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_status.h"

namespace {
constexpr const char kSource[] = "qbr-core/crypto/surrender/surrender";
}

int CorxSetObjectSurrender(ZkObject *object, const ZkSurrenderCallback *info, std::uint32_t selector,
                           std::uint32_t setSelector, std::uint32_t getSelector) {
    qbr::ErrorSite err(nullptr, object, kSource, "CorxSetObjectSurrender");
    if (getSelector != 0 && getSelector == selector)
        return err.raise(ZK_ERROR_INVALID_GET, __LINE__);
    if (setSelector != 0 && setSelector != selector)
        return err.raise(ZK_ERROR_INVALID_TYPE, __LINE__);
    if (!qbr::isObject(object))
        return err.raise(ZK_ERROR_INVALID_OBJ, __LINE__);
    CorxObjectHeader *h = qbr::header(object);
    if (!qbr::hasFlag(object, qbr::kFlagCreated) || h->surrender != nullptr)
        return err.raise(ZK_ERROR_INVALID_SURRENDER_SET, __LINE__);
    if (info == nullptr || info->surrender == nullptr || (info->copy == nullptr) != (info->free == nullptr))
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);

    ZkLibCtx *ctx = h->libCtx;
    ZkMemoryCtx *memory = ctx->memory;
    auto *record = static_cast<ZkSurrenderCtx *>(
        qbr::tableAlloc(memory, sizeof(ZkSurrenderCtx), ZK_MEM_FLAG_NONE, "CorxSetObjectSurrender", __LINE__));
    if (record == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    *record = ZkSurrenderCtx{};
    if (info->copy == nullptr) {
        record->appData = info->appData;
    } else {
        if (int status = info->copy(ctx, info->appData, &record->appData); status != 0) {
            qbr::tableFree(memory, record);
            return err.raise(status, __LINE__);
        }
        record->copy = info->copy;
        record->free = info->free;
    }
    record->ctx = ctx;
    record->surrender = info->surrender;
    h->surrender = record;
    return 0;
}

int CorxSetObjectSurrenderCtx(ZkObject *object, const ZkSurrenderCtx *record) {
    if (record == nullptr)
        return 0;
    const ZkSurrenderCallback callback{record->surrender, record->appData, nullptr, nullptr};
    qbr::ErrorSite err(nullptr, object, kSource, "CorxSetObjectSurrenderCtx");
    return err.pass(CorxSetObjectSurrender(object, &callback, 0, 0, 0), __LINE__);
}
