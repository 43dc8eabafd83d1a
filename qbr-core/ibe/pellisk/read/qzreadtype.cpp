// qzreadtype.cpp - the version-1 secure-file reader implementation: its
// context, its EnvelopedData reader and its slots.
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/ibe/pellisk/read/read_pellisk.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {
constexpr const char kSource[] = "qbr-core/ibe/pellisk/read/qzreadtype";
} // namespace

extern "C" ZK_EXPORT int ZkTarnixImplRead(ZkTarnixObject **object, void *info, ZkU32 selector) {
    using namespace qbr::tarnix;
    return qbr::Entry(kSource, "ZkTarnixImplRead")
        .check(selector == ZK_SEL_TARNIX_PARAM_SET, ZK_ERROR_INVALID_TYPE)
        .check(object != nullptr && *object != nullptr, ZK_ERROR_INVALID_TARNIX_OBJ)
        .object(object != nullptr ? reinterpret_cast<ZkObject *>(*object) : nullptr, qbr::ObjectKind::Tarnix,
                ZK_ERROR_INVALID_TARNIX_OBJ)
        .rule([&] { return isFresh(*object); }, ZK_ERROR_INVALID_TARNIX_OBJ)
        .run([&](qbr::ErrorSite &err) {
            ZkTarnixObject *tarnix = *object;
            err.setObject(tarnix);
            CorxReadPelliskCtx *context = nullptr;
            if (int status = CorxBuildReadPelliskCtx(tarnix, info, &context, err); status != 0)
                return status;
            CorxTarnixSlots slots{};
            slots.readInit = CorxTarnixReadInit;
            slots.readUpdate = CorxTarnixReadUpdate;
            slots.readFinal = CorxTarnixReadFinal;
            slots.verify = CorxPelliskVerify;
            slots.encodeSize = CorxCopyGetEncodeDecodeSize;
            install(tarnix, kKindV1, kReaderCreated, slots, context, CorxReadPelliskCtxDestroy);
            return 0;
        });
}
