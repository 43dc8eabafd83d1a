// aes_object.cpp - life of the Lumo AES object: allocation with its
// copies, initialisation for protection or access, tear-down, release.
#include <cstring>

#include "c/src/aes/aes_internal.h"
#include "c/src/fpe/fpe_clock.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "quiblumo/qj_errors.h"
#include "quiblumo/zk_status.h"

namespace {

// Builds and releases the long-lived object that keeps a PKCS #7 writer or reader, a transport and
// an identity ready for many messages. Allocation copies the inputs into the record,
// initialisation builds the toolkit parts from those copies, tear-down releases these parts, and
// freeing releases the copies and the record. The split lets a refresh build again without the
// caller's original arguments. Initialisation overwrites the toolkit pointers without releasing
// them, so tear-down must come before a second initialisation, and also before freeing.
constexpr char kSource[] = "c/src/aes/aes_object";
constexpr char kAllocate[] = "qx_AllocateAESObj";
constexpr char kInitEnc[] = "qx_InitAESEncObj";
constexpr char kInitDec[] = "qx_InitAESDecObj";
constexpr char kBuild[] = "qxAuth_BuildAESObject";
constexpr char kBuildEnc[] = "QxBuildAESEncryptor";
constexpr char kBuildDec[] = "QxBuildAESDecryptor";
// The access object's identity only gives its transport the default
// district; the key comes from each message.
constexpr char kAccessIdentity[] = "dummy";

// Both fields take one clock reading, so they are equal. The clock is the one qj_AESRefresh
// compares against. This runs as the last step of an initialisation, so a failed one leaves the
// old time in place.
void stamp(QxAESObject *obj) {
    const std::time_t now = qx::fpeClock()();
    obj->initialisedAt = now;
    obj->initialisedAtCopy = now;
}

// Joins allocation with the initialisation for the chosen direction. The object stays in a local
// until both succeed, so *out is not written on failure.
int build(QjLibCtx *libCtx, const char *identity, const QxAuthParams *auth, ZkU32 algorithm, const unsigned char *iv,
          bool protect, QxAESObject **out, const char *function) {
    ZkLibCtx *ctx = qx::toolkitOf(libCtx);
    QxAESObject *obj = nullptr;
    int status = qx_AllocateAESObj(&obj, libCtx, identity, auth, algorithm, iv);
    if (status == 0)
        status = protect ? qx_InitAESEncObj(obj) : qx_InitAESDecObj(obj);
    if (status != 0) {
        // After a failed allocation obj is still null and this does nothing; after a failed
        // initialisation it releases the record and its copies. The result of the destroy call is
        // not kept, so the first error is the one returned.
        QxDestroyAESObject(&obj);
        return qx::logPass(ctx, status, function, __LINE__, nullptr);
    }
    *out = obj;
    return 0;
}

} // namespace

extern "C" ZK_EXPORT int qx_AllocateAESObj(QxAESObject **out, QjLibCtx *libCtx, const char *identity,
                                           const QxAuthParams *auth, ZkU32 algorithm, const unsigned char *iv) {
    if (libCtx == nullptr)
        return QJ_ERROR_NULL_ARG;
    ZkLibCtx *ctx = qx::toolkitOf(libCtx);
    const qbr::ErrorSite site(ctx, nullptr, kSource, kAllocate);
    return qbr::guarded(site, [&] {
        if (out == nullptr)
            return site.raise(QJ_ERROR_NULL_ARG, __LINE__);
        // A filled slot is refused, because overwriting it would lose an object the caller may
        // still own.
        if (*out != nullptr)
            return site.raise(QJ_ERROR_LOGIC, __LINE__, qx::aes::kInternalError);
        auto *obj = static_cast<QxAESObject *>(qbr::tableAlloc(ctx->memory, sizeof(QxAESObject), 0, kAllocate, __LINE__));
        if (obj == nullptr)
            return site.raise(QJ_ERROR_MEMORY, __LINE__);
        // The failure path below depends on the zeros: qx_FreeAESObj may run on a half-filled
        // record, where copies not yet made must be null. Zero cached lengths also tell
        // QxAESObjectProtect that no message has been sized yet.
        std::memset(obj, 0, sizeof *obj);
        // The header is filled before the copies, because qx_FreeAESObj finds the toolkit context
        // through owner when one of them fails.
        obj->header.magic = kQjMagicAlive;
        obj->header.typeId = kQjTypeAESObject;
        obj->header.owner = libCtx;
        obj->algorithm = algorithm;
        // Each copy is tried only while status is 0, so the first error is the one reported. A
        // null iv leaves vector null, which qx_InitAESEncObj later judges by algorithm; a non-null
        // iv must have kVectorLength readable bytes.
        int status = qx::copyText(ctx, identity, &obj->identityText);
        if (status == 0 && iv != nullptr)
            status = qx::copyBytes(ctx, iv, qx::aes::kVectorLength, &obj->vector);
        if (status == 0 && auth != nullptr)
            status = qx_AuthParamsdup(libCtx, &obj->auth, auth);
        if (status != 0) {
            qx_FreeAESObj(&obj);
            return site.raise(status, __LINE__);
        }
        *out = obj;
        return 0;
    });
}

extern "C" ZK_EXPORT int qx_InitAESEncObj(QxAESObject *obj) {
    if (obj == nullptr || !qx::isLiveAESObject(obj))
        return QJ_ERROR_NULL_ARG;
    QjLibCtx *libCtx = qx::ownerOf(obj);
    ZkLibCtx *ctx = qx::toolkitOf(libCtx);
    const qbr::ErrorSite site(ctx, nullptr, kSource, kInitEnc);
    return qbr::guarded(site, [&] {
        if (!qx::aes::knownAlgorithm(obj->algorithm))
            return site.raise(QJ_ERROR_INVALID_ARG, __LINE__, qx::aes::kBadAlgorithm);
        if (obj->identityText == nullptr)
            return site.raise(QJ_ERROR_NULL_ARG, __LINE__);
        // The new parts stay in these holders until the end, so an error return hands nothing to
        // obj.
        qx::aes::IdentityHolder identity;
        qx::aes::TransportHolder transport;
        qx::aes::Pkcs7Holder writer;
        if (int s = QxConstructIBSEIdentityFromString(libCtx, obj->identityText, obj->algorithm, &identity.p); s != 0)
            return site.pass(s, __LINE__);
        if (int s = QxintCreateTransportCtxWithAuth(libCtx, identity.p, &obj->auth, &transport.p); s != 0)
            return site.pass(s, __LINE__);
        // 1002: a placeholder the first protect replaces with fresh bytes.
        static const unsigned char placeholder[qx::aes::kVectorLength] = {};
        // The vector rule depends on the algorithm: QX_IBSE_AES_EMES takes one or none,
        // QX_IBSE_AES_CBC demands one, and the remaining cases refuse one. For QX_QJ_IBSE_AES_EMES
        // this pointer stays null and goes to createWriter that way.
        const unsigned char *vector = nullptr;
        switch (obj->algorithm) {
        case QX_IBSE_AES_EMES:
            vector = obj->vector;
            break;
        case QX_IBSE_AES_CBC:
            if (obj->vector == nullptr)
                return site.raise(QJ_ERROR_NULL_ARG, __LINE__, qx::aes::kNoVector);
            vector = obj->vector;
            break;
        case QX_QJ_IBSE_AES_EMES:
            if (obj->vector != nullptr)
                return site.raise(QJ_ERROR_NON_NULL_ARG, __LINE__, qx::aes::kEmesNoVector);
            break;
        default:
            if (obj->vector != nullptr)
                return site.raise(QJ_ERROR_NON_NULL_ARG, __LINE__, qx::aes::kCbcNoVector);
            vector = placeholder;
            break;
        }
        if (int s = qx::aes::createWriter(libCtx, identity.p, vector, &writer.p, kInitEnc); s != 0)
            return s;
        // No step that returns a status follows, so obj receives all three parts together or none
        // of them.
        obj->pkcs7 = writer.release();
        obj->transport = transport.release();
        obj->identity = identity.release();
        obj->mode = QX_AES_MODE_PROTECT;
        stamp(obj);
        return 0;
    });
}

extern "C" ZK_EXPORT int qx_InitAESDecObj(QxAESObject *obj) {
    if (obj == nullptr || !qx::isLiveAESObject(obj))
        return QJ_ERROR_NULL_ARG;
    QjLibCtx *libCtx = qx::ownerOf(obj);
    ZkLibCtx *ctx = qx::toolkitOf(libCtx);
    const qbr::ErrorSite site(ctx, nullptr, kSource, kInitDec);
    return qbr::guarded(site, [&] {
        qx::aes::IdentityHolder identity;
        qx::aes::TransportHolder transport;
        qx::aes::Pkcs7Holder reader;
        if (!qx::aes::knownAlgorithm(obj->algorithm))
            return site.raise(QJ_ERROR_INVALID_ARG, __LINE__, qx::aes::kBadAlgorithm);
        // Neither obj->identityText nor obj->vector is read for access, so the vector rules of
        // qx_InitAESEncObj have no counterpart here.
        if (int s = QxConstructIBSEIdentityFromString(libCtx, kAccessIdentity, obj->algorithm, &identity.p); s != 0)
            return site.pass(s, __LINE__);
        if (int s = QxintCreateTransportCtxWithAuth(libCtx, identity.p, &obj->auth, &transport.p); s != 0)
            return site.pass(s, __LINE__);
        if (int s = qx::aes::createReader(libCtx, &reader.p, kInitDec); s != 0)
            return s;
        obj->pkcs7 = reader.release();
        obj->transport = transport.release();
        obj->identity = identity.release();
        obj->mode = QX_AES_MODE_ACCESS;
        stamp(obj);
        return 0;
    });
}

// Leaves the copies, the mode and the time stamp alone, so qj_AESRefresh can still choose the
// right initialisation afterwards. It recognises a torn-down object by its null pkcs7.
extern "C" ZK_EXPORT int qx_TearDownAESObj(QxAESObject *obj) {
    if (obj == nullptr)
        return QJ_ERROR_NULL_ARG;
    ZkDestroyPkcs7Object(&obj->pkcs7);
    ZkDestroyIdentityObject(&obj->identity);
    ZkDestroyTransportCtx(&obj->transport);
    return 0;
}

// Releases the copies and the record, but not the toolkit parts, which qx_TearDownAESObj must have
// released before. A null slot counts as success, so a second call through the same variable does
// nothing.
extern "C" ZK_EXPORT int qx_FreeAESObj(QxAESObject **obj) {
    if (obj == nullptr || *obj == nullptr)
        return 0;
    QxAESObject *o = *obj;
    ZkLibCtx *ctx = qx::toolkitOfObject(o);
    qx::freeText(ctx, &o->identityText, true);
    QxintFreeAuth(qx::ownerOf(o), &o->auth);
    qx::freeBytes(ctx, &o->vector, qx::aes::kVectorLength);
    // The mark changes before the memory is given back, so isLiveAESObject no longer takes this
    // record for a live one.
    o->header.magic = kQjMagicDead;
    qbr::tableFree(ctx->memory, o);
    *obj = nullptr;
    return 0;
}

extern "C" ZK_EXPORT int QxDestroyAESObject(QxAESObject **obj) {
    if (obj == nullptr || *obj == nullptr)
        return 0;
    // Tested before anything is released: a record that is not marked alive, or has another type
    // id, is left untouched.
    if (!qx::isLiveAESObject(*obj))
        return QJ_ERROR_INVALID_OBJ;
    qx_TearDownAESObj(*obj);
    return qx_FreeAESObj(obj);
}

extern "C" ZK_EXPORT int QxBuildAESEncryptor(QjLibCtx *libCtx, const char *identity, const QxAuthParams *auth,
                                             ZkU32 algorithm, const unsigned char *iv, QxAESObject **out) {
    if (libCtx == nullptr)
        return QJ_ERROR_NULL_ARG;
    const qbr::ErrorSite site(qx::toolkitOf(libCtx), nullptr, kSource, kBuildEnc);
    return qbr::guarded(site, [&] { return build(libCtx, identity, auth, algorithm, iv, true, out, kBuildEnc); });
}

extern "C" ZK_EXPORT int QxBuildAESDecryptor(QjLibCtx *libCtx, const char *identity, const QxAuthParams *auth,
                                             ZkU32 algorithm, const unsigned char *iv, QxAESObject **out) {
    if (libCtx == nullptr)
        return QJ_ERROR_NULL_ARG;
    const qbr::ErrorSite site(qx::toolkitOf(libCtx), nullptr, kSource, kBuildDec);
    return qbr::guarded(site, [&] { return build(libCtx, identity, auth, algorithm, iv, false, out, kBuildDec); });
}

extern "C" ZK_EXPORT int qxAuth_BuildAESObject(QjLibCtx *libCtx, const char *identity, const QxAuthParams *auth,
                                               ZkU32 algorithm, const unsigned char *iv, ZkU32 mode,
                                               QxAESObject **out) {
    if (libCtx == nullptr)
        return QJ_ERROR_NULL_ARG;
    ZkLibCtx *ctx = qx::toolkitOf(libCtx);
    const qbr::ErrorSite site(ctx, nullptr, kSource, kBuild);
    return qbr::guarded(site, [&] {
        if (out == nullptr || auth == nullptr)
            return site.raise(QJ_ERROR_NULL_ARG, __LINE__);
        // Tested here because the choice below treats every mode other than protect as access.
        if (mode != QX_AES_MODE_PROTECT && mode != QX_AES_MODE_ACCESS)
            return site.raise(QJ_ERROR_INVALID_INPUT, __LINE__);
        if (*out != nullptr)
            return site.raise(QJ_ERROR_LOGIC, __LINE__, qx::aes::kInternalError);
        QxAESObject *obj = nullptr;
        const int status = mode == QX_AES_MODE_PROTECT
                               ? QxBuildAESEncryptor(libCtx, identity, auth, algorithm, iv, &obj)
                               : QxBuildAESDecryptor(libCtx, identity, auth, algorithm, iv, &obj);
        if (status != 0)
            return site.pass(status, __LINE__);
        *out = obj;
        qj_clearErrorStack(libCtx);
        return 0;
    });
}

extern "C" ZK_EXPORT int QxBuildAESObject(QjLibCtx *libCtx, const char *identity, const char *authMethod,
                                          const char *authInfo, ZkU32 algorithm, const unsigned char *iv, ZkU32 mode,
                                          QxAESObject **out) {
    // The caller's slot is passed straight on, so the rule that *out must be null on entry holds
    // for this form too.
    return qx::aes::withConvertedAuth(libCtx, authMethod, authInfo, [&](const QxAuthParams *auth) {
        return qxAuth_BuildAESObject(libCtx, identity, auth, algorithm, iv, mode, out);
    });
}
