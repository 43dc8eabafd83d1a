// qj_protect_access.cpp - QjProtect and QjAccess: the check of the handle,
// the dispatch by object type (FPE and AES objects), and the FPE workers
// (the AES workers are in qj_aes.cpp).
#include "c/src/aes/aes_object_record.h"
#include "c/src/fpe/fpe_object_record.h"
#include "c/src/qjapi/qj_internal.h"
#include "qbr-core/crypto/util/api_guard.h"
#include "quiblumo/qj_error_codes.h"

namespace {

constexpr char kSource[] = "c/src/qjapi/qj_protect_access";

// The head of a handle already known not to be NULL and alive.
const QjObjHeader &headOf(const void *object) { return *static_cast<const QjObjHeader *>(object); }

// 1708 for a library context, recorded in it.
int refuseLibCtx(void *object, const char *function) {
    return qbr::ErrorSite(QxGetZkLibCtx(static_cast<QjLibCtx *>(object)), nullptr, kSource, function)
        .raise(QJ_ERROR_UNSUPPORTED_FOR_LIB_CTX, __LINE__, qj::text::kLibCtxObject);
}

} // namespace

int qj_FPEProtect(QxFPEObject *fpe, QjProtectParams_v1 *params) {
    const qbr::ErrorSite err(qx::toolkitOfObject(fpe), nullptr, kSource, "qj_FPEProtect");
    if (fpe->mode == QX_FPE_MODE_ACCESS)
        return err.raise(QJ_ERROR_INVALID_FPE_MODE, __LINE__,
                         "An FPE object created for access operations cannot be used for a protect operation.");
    const ZkU32 keyNumber =
        params->keyNumber == QJ_KEY_NUMBER_NOT_CHOSEN ? 0u : static_cast<ZkU32>(params->keyNumber);
    ZkU32 length = 0;
    const int status =
        QxintFPEObjectProtectWithLength_withKeyNum(fpe, keyNumber, params->plaintext, params->plaintextLen,
                                                   params->ciphertext, params->ciphertextBufferSize, &length);
    params->ciphertextLen = length;
    if (status == QJ_ERROR_BUFFER_TOO_SMALL)
        return err.raise(QJ_ERROR_INSUFFICIENT_BUFFER_SIZE, __LINE__, "Insufficient buffer size for ciphertext.");
    return err.pass(status, __LINE__);
}

int qj_FPEAccess(QxFPEObject *fpe, QjAccessParams_v1 *params) {
    const qbr::ErrorSite err(qx::toolkitOfObject(fpe), nullptr, kSource, "qj_FPEAccess");
    if (fpe->mode == QX_FPE_MODE_PROTECT)
        return err.raise(QJ_ERROR_INVALID_FPE_MODE, __LINE__,
                         "An FPE object created for protect operations cannot be used for an access operation.");
    ZkU32 length = 0;
    const int status = QxFPEObjectAccessWithLength(fpe, params->ciphertext, params->ciphertextLen, params->plaintext,
                                                   params->plaintextBufferSize, &length);
    params->plaintextLen = length;
    if (status == QJ_ERROR_BUFFER_TOO_SMALL)
        return err.raise(QJ_ERROR_INSUFFICIENT_BUFFER_SIZE, __LINE__, "Insufficient buffer size for plaintext.");
    return err.pass(status, __LINE__);
}

namespace {

// One call on an object of either type: the argument checks, an empty input
// answered with an empty output (the worker not run), the worker, and a
// clean error stack after success.  Failures are recorded in the object's
// toolkit under `function`.
template <typename Object, typename Params, typename Check>
int operate(const char *function, Object *object, Params *params, ZkU32 Params::*input, ZkU32 Params::*output,
            Check check, int (*work)(Object *, Params *)) {
    const qbr::ErrorSite err(qx::toolkitOfObject(object), nullptr, kSource, function);
    return qbr::guarded(err, [&]() -> int {
        if (const int status = check(err, object))
            return status;
        if (params->*input == 0) {
            params->*output = 0;
            return 0;
        }
        if (const int status = work(object, params))
            return err.pass(status, __LINE__);
        qj_clearErrorStack(qx::ownerOf(object));
        return 0;
    });
}

// QjProtect and QjAccess: the handle checked (NULL, then its magic), then
// the call run by the handle's type; a library context is refused.
template <typename Params, typename FpeCheck, typename AesCheck>
int dispatch(const char *function, void *object, Params *params, ZkU32 Params::*input, ZkU32 Params::*output,
             FpeCheck fpeCheck, int (*fpeWork)(QxFPEObject *, Params *), AesCheck aesCheck,
             int (*aesWork)(QxAESObject *, Params *)) {
    if (object == nullptr)
        return QJ_ERROR_NULL_ARG;
    if (const int status = qj_CheckQjObjMagic(object, nullptr))
        return status;
    switch (headOf(object).typeId) {
    case kQjTypeFPEObject:
        return operate(function, static_cast<QxFPEObject *>(object), params, input, output, fpeCheck, fpeWork);
    case kQjTypeAESObject:
        return operate(function, static_cast<QxAESObject *>(object), params, input, output, aesCheck, aesWork);
    case kQjTypeLibCtx: return refuseLibCtx(object, function);
    default: return QJ_ERROR_UNEXPECTED_OBJECT_TYPE;
    }
}

} // namespace

extern "C" ZK_EXPORT int QjProtect(void *object, QjProtectParams_v1 *params) {
    return dispatch(
        "QjProtect", object, params, &QjProtectParams_v1::plaintextLen, &QjProtectParams_v1::ciphertextLen,
        [&](const qbr::ErrorSite &err, QxFPEObject *fpe) { return qj_ValidateFPEProtectArgs(err, fpe, params); },
        qj_FPEProtect, [&](const qbr::ErrorSite &err, QxAESObject *) { return qj_ValidateProtectArgs(err, params); },
        qj_AESProtect);
}

extern "C" ZK_EXPORT int QjAccess(void *object, QjAccessParams_v1 *params) {
    return dispatch(
        "QjAccess", object, params, &QjAccessParams_v1::ciphertextLen, &QjAccessParams_v1::plaintextLen,
        [&](const qbr::ErrorSite &err, QxFPEObject *) { return qj_ValidateFPEAccessArgs(err, params); },
        qj_FPEAccess, [&](const qbr::ErrorSite &err, QxAESObject *) { return qj_ValidateAccessArgs(err, params); },
        qj_AESAccess);
}
