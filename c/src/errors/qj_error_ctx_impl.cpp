// qj_error_ctx_impl.cpp - the error context of Lumo library contexts.
//
// The toolkit's basic error context starts a thread's records afresh at each
// new failure.  The Lumo API promises more: the records of consecutive
// failing calls stay until a call succeeds (which clears them), so that the
// error text explains every failure since the last success.  This
// implementation differs from the basic one only there: a new failure adds
// its entries behind the ones already recorded.
#include "c/src/errors/qj_error_text.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/errorctx.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "c/src/errors/qj_error_ctx_impl";

int keepEarlierRecords(ZkErrorCtx *errorCtx) {
    ZkErrorStack *first = nullptr;
    const int status = CorxGetErrorCtxThreadLocalData(errorCtx, &first);
    if (status != 0)
        return status;
    if (first->errorCount == 0)
        first->errorCount = 1;
    return 0;
}

} // namespace

int qj_ErrorCtxImplLumo(ZkErrorCtx **errorCtx, void *info, ZkU32 selector) {
    ZkErrorCtx *target = errorCtx != nullptr ? *errorCtx : nullptr;
    return qbr::Entry(kSource, "qj_ErrorCtxImplLumo")
        .check(selector == ZK_SEL_ERROR_CTX_PARAM_SET, ZK_ERROR_INVALID_TYPE)
        .check(info == nullptr, ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .notNull(target)
        .check(qbr::isKind(target, qbr::ObjectKind::ErrorCtx), ZK_ERROR_INVALID_ERROR_CTX)
        .run([&](qbr::ErrorSite &) {
            target->newError = keepEarlierRecords;
            target->statusText = CorxGetErrorAsASCIIString;
            return 0;
        });
}
