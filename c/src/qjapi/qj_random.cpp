// qj_random.cpp - random bytes from a context's random object.
#include "c/src/qjapi/qj_internal.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "quiblumo/qj_error_codes.h"
#include "quiblumo/zk_libctx.h"
#include "quiblumo/zk_random.h"

// Fetches the context's random object as a parameter and draws the bytes from it; a failed lookup
// ends in QJ_ERROR_LOGIC before output is touched.
int qj_GenerateRandomBytes(QjLibCtx *libCtx, unsigned char *output, ZkU32 length) {
    ZkLibCtx *ctx = QxGetZkLibCtx(libCtx);
    const qbr::ErrorSite err(ctx, nullptr, "c/src/qjapi/qj_random", "qj_GenerateRandomBytes");
    void *random = nullptr;
    // The pointer arrives untyped, so its kind is established here before the cast to
    // ZkRandomObject below.
    if (ZkGetLibCtxParam(ctx, ZkLibCtxParamRandomObj, &random) != 0 || random == nullptr ||
        !qbr::isKind(static_cast<const ZkObject *>(random), qbr::ObjectKind::Random))
        return err.raise(QJ_ERROR_LOGIC, __LINE__, qj::text::kInternal);
    return err.pass(ZkGenerateRandomBytes(static_cast<ZkRandomObject *>(random), output, length), __LINE__);
}
