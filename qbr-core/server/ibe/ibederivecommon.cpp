// ibederivecommon.cpp - what the BF, BB1 and BBX derive implementations
// share: the info argument, the progress report, the random object and the
// public parameters a derived key keeps.
#include <cstdint>

#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/libctx_info_keys.h"
#include "qbr-core/crypto/object/paramobj.h"
#include "qbr-core/crypto/object/randomobj.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/server/ibe/ibemastersecret.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace qbr::ibe {

// Supplies the steps a key derivation runs around its scheme-specific core. deriveArgs and
// deriveRandom settle the inputs first, deriveProgress then picks the callback record that
// reportDerive calls, and publicParamsCopy builds the parameter object a derived key refers to. A
// missing callback counts as consent, so reportDerive returns 0 for it, while any nonzero answer
// from a callback is handed back for the caller to stop on.
int reportDerive(ZkSurrenderCtx *record, int operation, int stage) {
    if (record == nullptr || record->surrender == nullptr)
        return 0;
    record->progress = ZkSurrenderProgress{operation, 0, stage};
    return record->surrender(record->ctx, record->appData, &record->progress);
}

// The key's record wins, but only if it really has a callback; otherwise the parameter object's is
// tried. The result is either null or a record whose callback can be called.
ZkSurrenderCtx *deriveProgress(ZkKeyObject *key, ZkParameterObject *params) {
    if (key != nullptr && qbr::header(key)->surrender != nullptr && qbr::header(key)->surrender->surrender != nullptr)
        return qbr::header(key)->surrender;
    ZkSurrenderCtx *record = qbr::header(params)->surrender;
    return record != nullptr && record->surrender != nullptr ? record : nullptr;
}

// The meaning of info depends on key: with a key object it is the algorithm info itself, without
// one it is a ZkIBEKeyDeriveOutput that wraps it.
int deriveArgs(const qbr::ErrorSite &err, ZkKeyObject *key, void *info, bool needInfo, DeriveArgs *args) {
    *args = DeriveArgs{};
    if (key != nullptr) {
        // The test works both ways: missing info is refused when needed, and info that is not
        // wanted is refused too.
        if ((info != nullptr) != needInfo)
            return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
        args->algorithmInfo = info;
        return 0;
    }
    const auto *output = static_cast<const ZkIBEKeyDeriveOutput *>(info);
    if (output == nullptr || output->length == nullptr || (output->algorithmInfo != nullptr) != needInfo)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    args->algorithmInfo = output->algorithmInfo;
    args->buffer = output->buffer;
    // A null buffer forces the size to 0, whatever the caller wrote there.
    args->size = output->buffer != nullptr ? output->size : 0;
    args->length = output->length;
    return 0;
}

// The caller's object comes first, then the one registered in the library context. Both go through
// the same validity check, and *use is written only on success.
int deriveRandom(const qbr::ErrorSite &err, ZkLibCtx *ctx, ZkRandomObject *given, ZkRandomObject **use) {
    ZkRandomObject *random = given;
    if (random == nullptr)
        random = static_cast<ZkRandomObject *>(CorxGetLibCtxInfo(ctx, qbr::infoKey(qbr::InfoKey::RandomObject)));
    if (random == nullptr)
        return err.raise(ZK_ERROR_NO_RANDOM_OBJECT, __LINE__);
    if (!qbr::isRandomObject(random))
        return err.raise(ZK_ERROR_INVALID_RANDOM_OBJ, __LINE__);
    *use = random;
    return 0;
}

// On success the caller owns *out and must destroy it; on failure it stays null and the half-made
// object is destroyed here. The new object shares the library context and arithmetic context of
// params.
int publicParamsCopy(const qbr::ErrorSite &err, ZkParameterObject *params, ZkParameterParam fn, void *info,
                     ZkParameterObject **out) {
    *out = nullptr;
    ZkParameterObject *made = nullptr;
    if (int status = ZkCreateParameterObject(qbr::header(params)->libCtx, ZkParameterImplMpCtx, params->mpCtx, &made);
        status != 0)
        return err.pass(status, __LINE__);
    if (int status = fn(made, info, ZK_SEL_PARAMETER_PARAM_SET); status != 0) {
        ZkDestroyParameterObject(&made);
        return err.pass(status, __LINE__);
    }
    *out = made;
    return 0;
}

} // namespace qbr::ibe
