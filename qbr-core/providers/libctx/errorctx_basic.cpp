// errorctx_basic.cpp - the basic error-context implementation.
//
// It has no state of its own: it only installs the new-error function that
// resets the calling thread's records and the status-to-text function that
// gives each entry its status name.
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/errorctx.h"
#include "quiblumo/zk_error.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/providers/libctx/errorctx_basic";

} // namespace

extern "C" ZK_EXPORT int ZkErrorCtxImplBasic(ZkErrorCtx **errorCtx, void *info, ZkU32 selector) {
    // Normally reached only from ZkCreateErrorCtx, but it is exported, so a
    // direct caller's slot is checked before it is written.  No failure is
    // recorded: no library context is known yet.
    ZkErrorCtx *target = errorCtx != nullptr ? *errorCtx : nullptr;
    return qbr::Entry(kSource, "ZkErrorCtxImplBasic")
        .check(selector == ZK_SEL_ERROR_CTX_PARAM_SET, ZK_ERROR_INVALID_TYPE)
        .check(info == nullptr, ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .notNull(target)
        .check(qbr::isKind(target, qbr::ObjectKind::ErrorCtx), ZK_ERROR_INVALID_ERROR_CTX)
        .run([&](qbr::ErrorSite &) {
            target->newError = CorxBasicErrorCtxNewError;
            target->statusText = CorxGetErrorAsASCIIString;
            return 0;
        });
}
