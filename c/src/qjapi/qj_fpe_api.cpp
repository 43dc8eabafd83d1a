// qj_fpe_api.cpp - QjCreateFPE and QjDestroyFPE: a Lumo FPE object from a
// QjFPEParams_v1.
#include <cstring>

#include "c/src/libctx_record.h"
#include "c/src/qjapi/qj_internal.h"
#include "qbr-core/crypto/util/api_guard.h"
#include "quiblumo/qj_error_codes.h"
#include "quiblumo/qx_fpe.h"

namespace {

constexpr char kSource[] = "c/src/qjapi/qj_fpe_api";
constexpr char kFunction[] = "QjCreateFPE";

// QjFPEParams_v1.encoding to the character set the Lumo object takes.
ZkU32 charsetOf(ZkU32 encoding) {
    // checkParams has already refused values above QJ_ENCODING_EBCDIC_1047, so the default branch
    // serves only the accepted values other than the two named here.
    switch (encoding) {
    case QJ_ENCODING_ASCII: return CHARACTER_SET_ASCII;
    case QJ_ENCODING_EBCDIC_1047: return CHARACTER_SET_EBCDIC_1047;
    default: return CHARACTER_SET_STORED;
    }
}

// The first failed check is recorded through err and ends the run, so one call reports one
// problem. NULL, magic and version come first because the other members mean nothing in a
// structure that is absent, uninitialised or of another version.
int checkParams(const qbr::ErrorSite &err, const QjFPEParams_v1 *p) {
    if (p == nullptr)
        return err.raise(QJ_ERROR_NULL_ARG, __LINE__, qj::text::kNullParams);
    if (p->magic != QJ_FPE_PARAMS_MAGIC)
        return err.raise(QJ_ERROR_MISSING_DEFAULTS, __LINE__, qj::text::kUninitialised);
    if (p->version != QJ_PARAMS_VERSION_1)
        return err.raise(QJ_ERROR_UNEXPECTED_PARAMS_VERSION, __LINE__, qj::text::kBadVersion);
    if (p->protect > 1)
        return err.raise(QJ_ERROR_INVALID_BOOLEAN_ARG, __LINE__,
                         "Invalid Boolean value for \"protect\" parameters structure member; it must be either 0 "
                         "or 1.");
    if (p->access > 1)
        return err.raise(QJ_ERROR_INVALID_BOOLEAN_ARG, __LINE__,
                         "Invalid Boolean value for \"access\" parameters structure member; it must be either 0 or "
                         "1.");
    // Both members are known to be 0 or 1 by now, so equality catches 0/0 (no mode) and 1/1 (both
    // modes) in one test.
    if (p->protect == p->access)
        return err.raise(QJ_ERROR_INVALID_ARG, __LINE__,
                         "Protect mode or Access mode, but not both, must be specified.");
    if (p->format == nullptr)
        return err.raise(QJ_ERROR_INVALID_ARG, __LINE__, "Encountered NULL when a format name was expected.");
    if (const int status = qj_Validate_AuthInfo(err, p->sharedSecret, p->userName, p->password))
        return status;
    if (p->encoding > QJ_ENCODING_EBCDIC_1047)
        return err.raise(qj::kStatusInvalidEncodingValue, __LINE__,
                         "Invalid value for \"encoding\" parameters structure member; it must be a valid constant "
                         "value.");
    return 0;
}

} // namespace

extern "C" ZK_EXPORT int QjCreateFPE(QjLibCtx *libCtx, const QjFPEParams_v1 *params, QxFPEObject **fpe) {
    if (libCtx == nullptr)
        return QJ_ERROR_NULL_ARG;
    // A handle that is no live context has no error record to write into.
    if (const int status = qj_CheckQjObjMagic(libCtx, nullptr))
        return status;
    if (reinterpret_cast<const QjObjHeader *>(libCtx)->typeId != kQjTypeLibCtx)
        return QJ_ERROR_UNEXPECTED_OBJECT_TYPE;
    // The error site needs the context's toolkit, so it is built only after the handle has proved
    // to be a live library context; the refusals above return a bare status.
    const qbr::ErrorSite err(QxGetZkLibCtx(libCtx), nullptr, kSource, kFunction);
    return qbr::guarded(err, [&]() -> int {
        if (fpe == nullptr)
            return err.raise(QJ_ERROR_NULL_ARG, __LINE__, "Expected non-NULL pointer address to return FPE object.");
        // A handle already in use is refused, so that the object it refers to is not overwritten
        // and lost.
        if (*fpe != nullptr)
            return err.raise(QJ_ERROR_NON_NULL_ARG, __LINE__,
                             "Expected NULL pointer at address used to return FPE object.");
        if (const int status = checkParams(err, params))
            return status;

        QjFormatText format;
        // checkParams has ruled out a NULL format, so its length can be taken. For example
        // "pre4FormatType=alnum@x:y" gives the name "alnum" with options "x:y", while "card" gives
        // "custom" with "formatName=card".
        if (!qj_ParseFormatText(params->format, std::strlen(params->format), format))
            return err.raise(QJ_ERROR_LOGIC, __LINE__, qj::text::kInternal);
        QxAuthParams auth{};
        // auth only points at the caller's texts, and which method it gets relies on the
        // credentials having passed qj_Validate_AuthInfo in checkParams.
        qj_Convert_AuthInfo(params->sharedSecret, params->userName, params->password, &auth);

        QxFPEObject *made = nullptr;
        const ZkU32 mode = params->protect == 1 ? QX_FPE_MODE_PROTECT : QX_FPE_MODE_ACCESS;
        // The object is made in a local, so *fpe stays NULL when creation fails. Options are
        // passed as NULL, not as an empty text, when nothing follows the "@".
        const int status = qxAuth_CreateFPEObject(libCtx, charsetOf(params->encoding), params->identity,
                                                  format.formatName.c_str(),
                                                  format.hasOptions ? format.options.c_str() : nullptr, &auth, mode,
                                                  &made);
        if (status != 0)
            return err.pass(status, __LINE__);
        *fpe = made;
        // Errors are cleared only on success; after a failure the record stays for
        // QjGetErrorDetails on the context.
        qj_clearErrorStack(libCtx);
        return 0;
    });
}

extern "C" ZK_EXPORT int QjDestroyFPE(QxFPEObject **fpe) {
    if (fpe == nullptr || *fpe == nullptr)
        return 0;
    // The handle is set to NULL whatever the status, so a failed destroy cannot be retried through
    // it and a second call returns 0.
    const int status = QxDestroyFPEObject(fpe);
    *fpe = nullptr;
    return status;
}
