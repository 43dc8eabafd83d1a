// qj_identity_keys.cpp - QjGetFullIdentity and QjGetKeyNumbers: what an
// FPE object can tell about its identity and its key numbers.
#include <cstring>

#include "c/src/fpe/fpe_object_record.h"
#include "c/src/qjapi/qj_internal.h"
#include "qbr-core/crypto/util/api_guard.h"
#include "quiblumo/qj_error_codes.h"

namespace {

constexpr char kSource[] = "c/src/qjapi/qj_identity_keys";

// Each handle type begins with a QjObjHeader, which lets the type be read before the object is
// cast. Call it only after qj_CheckQjObjMagic has accepted the pointer.
const QjObjHeader &headOf(const void *object) { return *static_cast<const QjObjHeader *>(object); }

} // namespace

int qj_GetFullIdentityFromFpeObj(QxFPEObject *fpe, char *buffer, ZkU32 bufferSize) {
    const qbr::ErrorSite err(qx::toolkitOfObject(fpe), nullptr, kSource, "qj_GetFullIdentityFromFpeObj");
    // The refresh comes first so that the identity is read from the object as it is bound now; if
    // it fails, the buffer is not touched.
    if (const int status = qj_FPERefresh(fpe))
        return err.pass(status, __LINE__);
    // The object call wants somewhere to put the needed size, but this function has no output for
    // it: a caller with a short buffer gets 1606 and must choose a larger size itself.
    ZkU32 needed = 0;
    const int status = QxintFPEObjectGetFullIdentity(fpe, buffer, bufferSize, &needed);
    if (status == QJ_ERROR_BUFFER_TOO_SMALL)
        return err.raise(QJ_ERROR_INSUFFICIENT_BUFFER_SIZE, __LINE__, "Insufficient buffer size for identity.");
    return err.pass(status, __LINE__);
}

extern "C" ZK_EXPORT int QjGetFullIdentity(void *object, char *buffer, ZkU32 bufferSize) {
    if (object == nullptr)
        return QJ_ERROR_NULL_ARG;
    if (const int status = qj_CheckQjObjMagic(object, nullptr))
        return status;
    // The type decides where a refusal can be recorded: an FPE or AES object uses its owner
    // context, a library context uses itself, and an unknown type has no record, so only the
    // status is returned.
    switch (headOf(object).typeId) {
    case kQjTypeFPEObject: {
        auto *fpe = static_cast<QxFPEObject *>(object);
        const qbr::ErrorSite err(qx::toolkitOfObject(fpe), nullptr, kSource, "QjGetFullIdentity");
        return qbr::guarded(err, [&]() -> int {
            if (buffer == nullptr)
                return err.raise(QJ_ERROR_NULL_ARG, __LINE__, "Encountered NULL when identity string expected.");
            if (bufferSize == 0)
                return err.raise(QJ_ERROR_INVALID_BUFFER_SIZE, __LINE__,
                                 "Expected \"identityBufferSize\" parameters structure member to be set to a "
                                 "non-zero value.");
            if (const int status = qj_GetFullIdentityFromFpeObj(fpe, buffer, bufferSize))
                return err.pass(status, __LINE__);
            // The owner context is shared by its objects, so this success also clears errors left
            // there by calls on other handles.
            qj_clearErrorStack(qx::ownerOf(fpe));
            return 0;
        });
    }
    case kQjTypeAESObject: {
        // An AES object has no identity text to give: refused by its type,
        // its owner's record takes the text.
        auto *owner = static_cast<QjLibCtx *>(headOf(object).owner);
        return qbr::ErrorSite(QxGetZkLibCtx(owner), nullptr, kSource, "QjGetFullIdentity")
            .raise(QJ_ERROR_UNSUPPORTED_FOR_AES, __LINE__, qj::text::kAesObject);
    }
    case kQjTypeLibCtx:
        return qbr::ErrorSite(QxGetZkLibCtx(static_cast<QjLibCtx *>(object)), nullptr, kSource, "QjGetFullIdentity")
            .raise(QJ_ERROR_UNSUPPORTED_FOR_LIB_CTX, __LINE__, qj::text::kLibCtxObject);
    default: return QJ_ERROR_UNEXPECTED_OBJECT_TYPE;
    }
}

extern "C" ZK_EXPORT int QjGetKeyNumbers(QxFPEObject *fpe, QjGetKeyNumbersParams_v1 *params) {
    if (fpe == nullptr || params == nullptr)
        return QJ_ERROR_NULL_ARG;
    // The handle is read only once it is known to be a live FPE object.
    if (const int status = qj_CheckQjObjMagic(fpe, nullptr))
        return status;
    // A caller may have cast a library context to the FPE type. It is recognised by its head and
    // cast back, so that its own record can take the text; the object is not used as an FPE object
    // before the type is settled.
    if (headOf(fpe).typeId == kQjTypeLibCtx)
        return qbr::ErrorSite(QxGetZkLibCtx(reinterpret_cast<QjLibCtx *>(fpe)), nullptr, kSource, "QjGetKeyNumbers")
            .raise(QJ_ERROR_UNSUPPORTED_FOR_LIB_CTX, __LINE__, qj::text::kLibCtxObject);
    // An AES object ends here with a bare status, without a recorded text.
    if (headOf(fpe).typeId != kQjTypeFPEObject)
        return QJ_ERROR_UNEXPECTED_OBJECT_TYPE;
    const qbr::ErrorSite err(qx::toolkitOfObject(fpe), nullptr, kSource, "QjGetKeyNumbers");
    return qbr::guarded(err, [&]() -> int {
        // Magic and version are checked before the remaining members are trusted to hold what this
        // version of the structure defines.
        if (params->magic != QJ_GET_KEY_NUMBERS_MAGIC)
            return err.raise(QJ_ERROR_MISSING_DEFAULTS, __LINE__, qj::text::kUninitialised);
        if (params->version != QJ_PARAMS_VERSION_1)
            return err.raise(QJ_ERROR_UNEXPECTED_PARAMS_VERSION, __LINE__, qj::text::kBadVersion);
        if (params->keyNumbers == nullptr)
            return err.raise(QJ_ERROR_NULL_ARG, __LINE__, "Encountered unexpected NULL \"keyNumbers\" parameter.");
        if (params->keyNumbersBufferSize == 0)
            return err.raise(QJ_ERROR_NULL_ARG, __LINE__,
                             "Encountered unexpected \"keyNumbersBufferSize\" parameter value of zero.");
        // An access object is turned away before the refresh, so the refusal costs no rebuild.
        if (fpe->mode == QX_FPE_MODE_ACCESS)
            return err.raise(QJ_ERROR_INVALID_FPE_MODE, __LINE__,
                             "An FPE object created for access operations cannot be used for a protect operation.");
        // A rebuild is due (or an earlier one failed): the list is read
        // from the object as it is bound now.
        if (const int status = qj_FPERefresh(fpe))
            return err.pass(status, __LINE__);
        // The table name is tested after the refresh, since a rebuild may change what the object
        // holds; NULL means that the format is not an eFPE one.
        if (fpe->tableName == nullptr)
            return err.raise(QJ_ERROR_EFPE_FORMAT_REQUIRED, __LINE__,
                             "Function QjGetKeyNumbers may only be used with eFPE formats.");
        // An eFPE object must have a non-empty list and a current key number other than 0, so a
        // gap here is reported as an internal error and not as a caller mistake.
        if (fpe->keyNumbers == nullptr || fpe->keyNumberCount == 0 || fpe->currentKeyNumber == 0)
            return err.raise(QJ_ERROR_LOGIC, __LINE__, qj::text::kInternal);
        // The buffer size counts entries, not bytes. With 5 key numbers and room for 3,
        // keyNumbersCount becomes 5, nothing is copied and currentKeyNumber is left alone; the
        // caller can retry with 5 entries.
        if (params->keyNumbersBufferSize < fpe->keyNumberCount) {
            params->keyNumbersCount = fpe->keyNumberCount;
            return err.raise(QJ_ERROR_INSUFFICIENT_BUFFER_SIZE, __LINE__, "Insufficient buffer size for key numbers.");
        }
        // The size check above bounds this copy: 5 entries of ZkU32 are 20 bytes, and entries
        // beyond the count keep their old contents.
        std::memcpy(params->keyNumbers, fpe->keyNumbers, fpe->keyNumberCount * sizeof(ZkU32));
        params->keyNumbersCount = fpe->keyNumberCount;
        params->currentKeyNumber = fpe->currentKeyNumber;
        qj_clearErrorStack(qx::ownerOf(fpe));
        return 0;
    });
}
