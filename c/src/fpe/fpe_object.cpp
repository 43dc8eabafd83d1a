// fpe_object.cpp - life of the Lumo FPE object: creation for protection or
// access, tear-down, release, the full identity and a fresh key request.
#include <cstring>

#include <openssl/crypto.h>

#include "c/src/fpe/fpe_internal.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/api_guard.h"
#include "quiblumo/qj_errors.h"
#include "quiblumo/zk_key.h"
#include "quiblumo/qj_error_codes.h"
#include "quiblumo/zk_symkey.h"

namespace {

// Creates and destroys the FPE object and answers two requests on a live one: fetching a fresh key
// and reading the full identity. Creation allocates a zeroed record, copies the creation
// parameters into it, then initialises it for protection or access; a failure on the way destroys
// the partial object, and the caller's pointer is set only on success. Destruction has two halves
// that must run in order: tear-down releases the toolkit objects, siblings and key-number state,
// then the free step releases the copied parameters and the record itself. Tear-down alone keeps
// those parameters, so an object can be initialised from them again.
constexpr char kSource[] = "c/src/fpe/fpe_object";

// Frees a text copy of the object, wiping it (identities and mask
// identities are personal data).
void dropText(ZkLibCtx *ctx, char **text) { qx::freeText(ctx, text, true); }

} // namespace

extern "C" ZK_EXPORT int qx_AllocateFPEObj(QxFPEObject **out, QjLibCtx *libCtx, const char *identity,
                                           const char *formatName, const char *options, const QxAuthParams *auth,
                                           const void *charsetDescriptor) {
    constexpr char kName[] = "qx_AllocateFPEObj";
    if (libCtx == nullptr)
        return QJ_ERROR_NULL_ARG;
    ZkLibCtx *ctx = qx::toolkitOf(libCtx);
    const qbr::ErrorSite site(ctx, nullptr, kSource, kName);
    return qbr::guarded(site, [&] {
        if (out == nullptr || formatName == nullptr)
            return site.raise(QJ_ERROR_NULL_ARG, __LINE__);
        // The caller must start with a NULL pointer, so an existing object is not overwritten and
        // lost. The creation calls in this file pass a local pointer for this reason.
        if (*out != nullptr)
            return site.raise(QJ_ERROR_NULL_ARG, __LINE__, "Encountered unexpected non-NULL FPE object pointer.");
        auto *obj = static_cast<QxFPEObject *>(qbr::tableAlloc(ctx->memory, sizeof(QxFPEObject), 0, kName, __LINE__));
        if (obj == nullptr)
            return site.raise(QJ_ERROR_MEMORY, __LINE__);
        // Zeroing first means that a copy which fails halfway leaves the remaining pointers NULL,
        // and the clean-up below can run over the whole record.
        std::memset(obj, 0, sizeof *obj);
        obj->header.magic = kQjMagicAlive;
        obj->header.typeId = kQjTypeFPEObject;
        obj->header.owner = libCtx;
        // digits and sign start at -1, unlike the other fields, for which the zero from memset is
        // the starting value.
        obj->digits = -1;
        obj->sign = -1;
        // Only the pointer is kept, unlike the texts below, so the descriptor must outlive the
        // object and the siblings later built from it.
        obj->charsetDescriptor = charsetDescriptor;
        int status = qx::copyText(ctx, formatName, &obj->formatName);
        // Identity, options and credentials are optional, and their fields stay as zeroed when
        // they are not given. Each step runs only while status is 0, so the first failure is the
        // one reported.
        if (status == 0 && identity != nullptr)
            status = qx::copyText(ctx, identity, &obj->identity);
        if (status == 0 && options != nullptr)
            status = qx::copyText(ctx, options, &obj->options);
        // The object holds its own duplicate of the credentials, which lets QxCreateFPEObject free
        // its converted set as soon as creation returns.
        if (status == 0 && auth != nullptr)
            status = qx_AuthParamsdup(libCtx, &obj->auth, auth);
        if (status != 0) {
            // The free step is enough here without a tear-down, because no toolkit object or
            // sibling exists yet.
            qx_FreeFPEObj(&obj);
            return site.raise(status, __LINE__);
        }
        *out = obj;
        return 0;
    });
}

// Returns the object to its uninitialised state without freeing it. The identity, format name,
// options and credentials given at creation are left in place, and the released fields are reset
// so that nothing stale is used or released again when QxDestroyFPEObject later runs this step.
extern "C" ZK_EXPORT int qx_TearDownFPEObj(QxFPEObject *obj) {
    if (obj == nullptr)
        return QJ_ERROR_NULL_ARG;
    ZkLibCtx *ctx = qx::toolkitOfObject(obj);
    ZkDestroyFPEObject(&obj->fpe);
    ZkDestroyIdentityObject(&obj->identityObject);
    ZkDestroyTransportCtx(&obj->transport);
    QxintFreeAuth(qx::ownerOf(obj), &obj->deferredAuth);
    dropText(ctx, &obj->deferredIdentity);
    dropText(ctx, &obj->deferredMaskIdentity);
    obj->deferredIdentityLength = 0;
    obj->deferredMaskIdentityLength = 0;
    obj->deferredFirstFiveOnly = 0;
    // The siblings go with the object, one at a time (no recursion over a
    // long chain).
    QxFPEObject *sibling = obj->nextSibling;
    // The object is unlinked from its chain before any sibling is destroyed. Each sibling's own
    // link is cleared as well, after its successor has been read, since destroying it frees the
    // record that holds the link.
    obj->nextSibling = nullptr;
    while (sibling != nullptr) {
        QxFPEObject *next = sibling->nextSibling;
        sibling->nextSibling = nullptr;
        QxDestroyFPEObject(&sibling);
        sibling = next;
    }
    // ZkFree takes the address of a void pointer, so it works on a local copy and the field itself
    // has to be cleared by hand.
    void *table = obj->tableName;
    ZkFree(ctx, &table);
    obj->tableName = nullptr;
    // The count is reset together with the array, so that no loop bounded by keyNumberCount can
    // run over a freed table.
    qbr::tableFree(ctx->memory, obj->keyNumbers);
    obj->keyNumbers = nullptr;
    obj->keyNumberCount = 0;
    obj->keyNumber = 0;
    obj->currentKeyNumber = 0;
    obj->initialised = 0;
    return 0;
}

// Releases the copied texts, both credential sets and the record, but no toolkit object, sibling
// or key-number table. An object that was initialised must therefore go through qx_TearDownFPEObj
// first, as QxDestroyFPEObject does. A NULL pointer is accepted and does nothing.
extern "C" ZK_EXPORT int qx_FreeFPEObj(QxFPEObject **obj) {
    if (obj == nullptr || *obj == nullptr)
        return 0;
    QxFPEObject *o = *obj;
    ZkLibCtx *ctx = qx::toolkitOfObject(o);
    dropText(ctx, &o->identity);
    dropText(ctx, &o->formatName);
    dropText(ctx, &o->options);
    dropText(ctx, &o->deferredIdentity);
    dropText(ctx, &o->deferredMaskIdentity);
    QxintFreeAuth(qx::ownerOf(o), &o->auth);
    QxintFreeAuth(qx::ownerOf(o), &o->deferredAuth);
    // The mark changes only after the last use of the owner and just before the memory goes back,
    // so the record does not return to the allocator still marked as alive.
    o->header.magic = kQjMagicDead;
    qbr::tableFree(ctx->memory, o);
    *obj = nullptr;
    return 0;
}

extern "C" ZK_EXPORT int QxDestroyFPEObject(QxFPEObject **obj) {
    if (obj == nullptr || *obj == nullptr)
        return 0;
    // An object that does not carry the live mark is refused with an error, and the caller's
    // pointer is left unchanged.
    if (!qx::isLiveFPEObject(*obj))
        return QJ_ERROR_INVALID_OBJ;
    qx_TearDownFPEObj(*obj);
    return qx_FreeFPEObj(obj);
}

extern "C" ZK_EXPORT ZkFPEObject *QxGetZkFPEObject(QxFPEObject *obj) { return obj == nullptr ? nullptr : obj->fpe; }

extern "C" ZK_EXPORT int qxAuth_CreateFPEObject(QjLibCtx *libCtx, ZkU32 charset, const char *identity,
                                                const char *formatName, const char *options, const QxAuthParams *auth,
                                                ZkU32 mode, QxFPEObject **out) {
    constexpr char kName[] = "qxAuth_CreateFPEObject";
    if (libCtx == nullptr)
        return QJ_ERROR_NULL_ARG;
    ZkLibCtx *ctx = qx::toolkitOf(libCtx);
    const qbr::ErrorSite site(ctx, nullptr, kSource, kName);
    return qbr::guarded(site, [&] {
        if (formatName == nullptr || out == nullptr)
            return site.raise(QJ_ERROR_NULL_ARG, __LINE__, qx::fpe::kNullParams);
        QxClearErrorCtx(libCtx);
        // The mode and the character set are settled before anything is allocated, so these
        // failures have nothing to release.
        if (mode != QX_FPE_MODE_PROTECT && mode != QX_FPE_MODE_ACCESS)
            return site.raise(QJ_ERROR_INVALID_INPUT, __LINE__);
        const void *descriptor = nullptr;
        if (!qx::fpe::charsetDescriptorOf(charset, &descriptor))
            return site.raise(QJ_ERROR_UNSUPPORTED, __LINE__,
                              "The EBCDIC character sets are not supported by this build.");
        QxFPEObject *obj = nullptr;
        int status = 0;
        if (mode == QX_FPE_MODE_PROTECT) {
            status = qx_AllocateFPEObj(&obj, libCtx, identity, formatName, options, auth, descriptor);
            if (status == 0)
                status = qx_InitFPEEncObj(obj, 0);
            if (status != 0) {
                // When the allocation itself failed, obj is still NULL and this call does nothing;
                // when the initialisation failed, it removes the partial object. The status is
                // then logged under the builder's name rather than that of this call.
                QxDestroyFPEObject(&obj);
                return qx::logPass(ctx, status, "QxBuildFPEncryptor", __LINE__, nullptr);
            }
        } else {
            // The builder cleans up and records its own failures, so its status is returned as it
            // is. For an eFPE format the object may still be unbound at this point, waiting for
            // its first value to supply the key number.
            status = QxBuildFPDecryptor(libCtx, descriptor, identity, formatName, options, auth, &obj);
            if (status != 0)
                return status;
        }
        *out = obj;
        qj_clearErrorStack(libCtx);
        return 0;
    });
}

extern "C" ZK_EXPORT int QxCreateFPEObject(QjLibCtx *libCtx, ZkU32 charset, const char *identity,
                                           const char *formatName, const char *options, const char *authMethod,
                                           const char *authInfo, ZkU32 mode, QxFPEObject **out) {
    if (libCtx == nullptr)
        return QJ_ERROR_NULL_ARG;
    const qbr::ErrorSite site(qx::toolkitOf(libCtx), nullptr, kSource, "QxCreateFPEObject");
    return qbr::guarded(site, [&] {
        // Starts out zeroed because QxintFreeAuth below also runs when the conversion has failed.
        QxAuthParams auth{};
        int status = QxintConvertAuth(libCtx, authMethod, authInfo, &auth);
        if (status == 0)
            status = qxAuth_CreateFPEObject(libCtx, charset, identity, formatName, options, &auth, mode, out);
        QxintFreeAuth(libCtx, &auth);
        return status;
    });
}

extern "C" ZK_EXPORT int QxBuildFPDecryptor(QjLibCtx *libCtx, const void *charsetDescriptor, const char *identity,
                                            const char *formatName, const char *options, const QxAuthParams *auth,
                                            QxFPEObject **out) {
    if (libCtx == nullptr || out == nullptr)
        return QJ_ERROR_NULL_ARG;
    const qbr::ErrorSite site(qx::toolkitOf(libCtx), nullptr, kSource, "QxBuildFPDecryptor");
    return qbr::guarded(site, [&] {
        // Building into a local pointer keeps *out untouched on failure and meets the allocator's
        // demand for a NULL start, whatever *out held before.
        QxFPEObject *obj = nullptr;
        int status = qx_AllocateFPEObj(&obj, libCtx, identity, formatName, options, auth, charsetDescriptor);
        if (status == 0)
            status = qx_InitFPEDecObj(obj);
        if (status != 0) {
            QxDestroyFPEObject(&obj);
            return site.pass(status, __LINE__);
        }
        *out = obj;
        return 0;
    });
}

// Requests the key for the object's identity over its existing transport and then discards it:
// only the success of the request matters, and the object's own cipher state is not changed here.
// The object must already have an identity object and a transport.
extern "C" ZK_EXPORT int QxFPEObjectReauth_STOPGAP(QxFPEObject *obj) {
    constexpr char kName[] = "QxFPEObjectReauth_STOPGAP";
    if (obj == nullptr || !qx::isLiveFPEObject(obj))
        return QJ_ERROR_NULL_ARG;
    ZkLibCtx *ctx = qx::toolkitOfObject(obj);
    const qbr::ErrorSite site(ctx, nullptr, kSource, kName);
    return qbr::guarded(site, [&] {
        if (obj->identityObject == nullptr)
            return site.raise(QJ_ERROR_NO_IDENTITY_OBJECT, __LINE__);
        if (obj->transport == nullptr)
            return site.raise(QJ_ERROR_LOGIC, __LINE__);
        ZkKeyObject *key = nullptr;
        int status = ZkCreateKeyObject(ctx, ZkKeyImplMpCtx, nullptr, &key);
        if (status != 0)
            return qx::logPass(ctx, status, kName, __LINE__, "Failed to create a cryptographic key object.");
        // The server-only flag keeps the request from being answered by a locally held key, which
        // would prove nothing about the credentials.
        status = ZkObtainSymmetricKey(obj->identityObject, nullptr, ZK_OBTAIN_KEY_SERVER_ONLY, nullptr, 0, nullptr,
                                      nullptr, obj->transport, key);
        // Destroyed before the status is looked at, so that the key is released on both paths.
        ZkDestroyKeyObject(&key);
        if (status != 0)
            return qx::logPass(ctx, status, kName, __LINE__, "Failed to obtain a symmetric key.");
        qj_clearErrorStack(qx::ownerOf(obj));
        return 0;
    });
}

extern "C" ZK_EXPORT int QxintFPEObjectGetFullIdentity(QxFPEObject *obj, char *buf, ZkU32 bufSize, ZkU32 *needed) {
    constexpr char kName[] = "QxintFPEObjectGetFullIdentity";
    if (obj == nullptr || needed == nullptr || !qx::isLiveFPEObject(obj))
        return QJ_ERROR_NULL_ARG;
    ZkLibCtx *ctx = qx::toolkitOfObject(obj);
    const qbr::ErrorSite site(ctx, nullptr, kSource, kName);
    return qbr::guarded(site, [&] {
        *needed = 0;
        // An eFPE object is bound to a key number of a table, so it is turned away before the mode
        // and the identity object are considered.
        if (obj->tableName != nullptr)
            return site.raise(QJ_ERROR_UNSUPPORTED_FOR_EFPE, __LINE__,
                              "Cannot get the full identity when the FPE object specifies an eFPE format.");
        if (obj->mode != QX_FPE_MODE_PROTECT)
            return site.raise(QJ_ERROR_UNSUPPORTED_FOR_ACCESS_OBJ, __LINE__,
                              "GetFullIdentity supported only for protection objects.");
        if (obj->identityObject == nullptr)
            return site.raise(QJ_ERROR_NO_IDENTITY_OBJECT, __LINE__, "Missing internal identity object.");
        void *text = nullptr;
        const int status = ZkGetIdentityParam(obj->identityObject, ZkIdentityParamFullAppIdString, &text);
        if (status != 0)
            return qx::logPass(ctx, status, kName, __LINE__, "Failed to get identity parameter.");
        const std::size_t length = std::strlen(static_cast<const char *>(text));
        *needed = static_cast<ZkU32>(length + 1);
        if (buf == nullptr || length >= bufSize)
            return static_cast<int>(QJ_ERROR_BUFFER_TOO_SMALL);
        std::memcpy(buf, text, length + 1);
        qj_clearErrorStack(qx::ownerOf(obj));
        return 0;
    });
}
