// auth_transport.cpp - the transport of one operation or object, carrying
// the caller's credentials.
//
// A shared secret becomes a delegated-secret transport with the secret
// registered for the identity's district (so tokens are made only for that
// district's key server); a user name and password become an HTTPS
// transport whose Basic credentials the transport sends only to the hosts
// its credential rule allows (zk_transport_curl.h, zk_transport_winhttp.h).
#include <cstdint>

#include "c/src/clientid.h"
#include "c/src/libctx_record.h"
#include "c/src/platform/libctx_platform.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/api_guard.h"
#include "quiblumo/qx_auth.h"
#include "quiblumo/zk_object.h"
#include "quiblumo/zk_status.h"
#include "quiblumo/zk_transport.h"

namespace {

constexpr char kName[] = "QxintCreateTransportCtxWithAuth";
constexpr char kEncodeFailed[] = "Failed to encode the identity.";
constexpr char kInternal[] = "Internal error. Please report all details to Corvane Support.";
constexpr int kLogicError = 1500; // QJ_ERROR_LOGIC
constexpr ZkU32 kEncodeAll = 255;

// A block of the context's memory, freed at the end of the scope.
struct Owned {
    ZkLibCtx *ctx;
    unsigned char *bytes = nullptr;
    explicit Owned(ZkLibCtx *c) : ctx(c) {}
    ~Owned() { qbr::tableFree(ctx->memory, bytes); }
    // Meant for one call per object: a second would overwrite bytes and lose the first block,
    // since the destructor frees just the pointer held last.
    bool allocate(std::uint32_t size) {
        bytes = static_cast<unsigned char *>(qbr::tableAlloc(ctx->memory, size, 0, kName, __LINE__));
        return bytes != nullptr;
    }
};

// The identity's DER, probed for its length and then written.
int encodeIdentity(ZkLibCtx *ctx, ZkIdentityObject *identity, Owned &der, ZkU32 &length) {
    length = 0;
    // The probe passes no buffer and size 0, so "buffer too small" is the expected answer and
    // brings the length. A status of 0 would mean an encoding that fits in no bytes, which is
    // reported as an internal error.
    int status = ZkEncodeIdentity(identity, kEncodeAll, nullptr, nullptr, nullptr, nullptr, 0, &length);
    if (status == 0)
        return qx::logNew(ctx, kLogicError, kName, __LINE__, kInternal);
    if (status != ZK_ERROR_BUFFER_TOO_SMALL)
        return qx::logPass(ctx, status, kName, __LINE__, kEncodeFailed);
    if (!der.allocate(length))
        return qx::logNew(ctx, ZK_ERROR_MEMORY, kName, __LINE__, kEncodeFailed);
    // length goes in as the capacity of the block and comes back as the number of bytes written,
    // which is what the callers read afterwards.
    status = ZkEncodeIdentity(identity, kEncodeAll, nullptr, nullptr, nullptr, der.bytes, length, &length);
    return qx::logPass(ctx, status, kName, __LINE__, kEncodeFailed);
}

// Creates the transport, puts the client identifier on it, then derives the district by encoding
// the identity and decoding the district from that DER. The secret is registered last, so it is
// not set on the transport unless the district was found. No error path here destroys a transport
// already created, so the caller has to release *transport after a failure too.
int sharedSecretTransport(QjLibCtx *libCtx, ZkIdentityObject *identity, const QxAuthParams *auth,
                          ZkTransportCtx **transport) {
    ZkLibCtx *ctx = qx::toolkitOf(libCtx);
    ZkU32 secretLength = 0;
    // Measured before anything is created, so a failure here leaves *transport null.
    int status = ZkStrlen(ctx, auth->sharedSecret, &secretLength);
    if (status != 0)
        return qx::logPass(ctx, status, kName, __LINE__, "Failed to determine length of shared secret.");
    if ((status = qx::createDelegatedTransport(libCtx, transport)) != 0)
        return qx::logPass(ctx, status, kName, __LINE__, "Failed to create transport context.");
    if ((status = QxintUpdateClientIdFromFieldsDirectlyIntoTransportCtx(libCtx, *transport)) != 0)
        return qx::logPass(ctx, status, kName, __LINE__, nullptr);
    Owned der(ctx);
    ZkU32 derLength = 0;
    if ((status = encodeIdentity(ctx, identity, der, derLength)) != 0)
        return status;
    ZkU32 districtLength = 0;
    // The same probe as in encodeIdentity: without a buffer the call has to fail with "buffer too
    // small" and report the length, and success counts as an internal error.
    status = ZkDecodeIdentityDistrict(ctx, der.bytes, derLength, nullptr, 0, &districtLength);
    if (status == 0)
        return qx::logNew(ctx, kLogicError, kName, __LINE__, kInternal);
    if (status != ZK_ERROR_BUFFER_TOO_SMALL)
        return qx::logPass(ctx, status, kName, __LINE__, "Failed to decode the identity district.");
    Owned district(ctx);
    // One byte more than the probe reported, for the terminator: a district of 11 characters gets
    // 12 bytes, and the zero goes to index 11.
    if (!district.allocate(districtLength + 1))
        return qx::logNew(ctx, ZK_ERROR_MEMORY, kName, __LINE__, nullptr);
    status = ZkDecodeIdentityDistrict(ctx, der.bytes, derLength, reinterpret_cast<char *>(district.bytes),
                                      districtLength + 1, &districtLength);
    if (status != 0)
        return qx::logPass(ctx, status, kName, __LINE__, "Failed to decode the identity district.");
    district.bytes[districtLength] = 0;
    // Every identity of the district ("*"); the context's character set is
    // ASCII in every context this build can make.
    ZkDelegatedSecretInfo info{reinterpret_cast<const char *>(district.bytes), "*",
                               reinterpret_cast<const unsigned char *>(auth->sharedSecret), secretLength};
    status = ZkSetTransportParam(*transport, ZkTransportParamDelegatedSecret, &info);
    return qx::logPass(ctx, status, kName, __LINE__, "Failed to set transport parameter.");
}

// Unlike the shared secret, the name and password are set without naming a district. The identity
// plays no part in the transport itself; it is encoded at the end as a check, and a failure there
// is returned although the transport is already complete. As above, the caller releases *transport
// after an error.
int userPasswordTransport(QjLibCtx *libCtx, ZkIdentityObject *identity, const QxAuthParams *auth,
                          ZkTransportCtx **transport) {
    ZkLibCtx *ctx = qx::toolkitOf(libCtx);
    int status = qx::createUserPassTransport(libCtx, transport);
    if (status != 0)
        return qx::logPass(ctx, status, kName, __LINE__, "Failed to create transport context.");
    if ((status = QxintUpdateClientIdFromFieldsDirectlyIntoTransportCtx(libCtx, *transport)) != 0)
        return qx::logPass(ctx, status, kName, __LINE__, nullptr);
    ZkUserPassInfo pair{auth->userName, auth->password};
    if ((status = ZkSetTransportParam(*transport, ZkTransportParamUserPass, &pair)) != 0)
        return qx::logPass(ctx, status, kName, __LINE__, "Failed to set transport parameter.");
    // Only to prove the identity encodes before any key request.
    Owned der(ctx);
    ZkU32 derLength = 0;
    return encodeIdentity(ctx, identity, der, derLength);
}

} // namespace

// Gives the caller one reference to a transport in *transport: a new one built for auth->method,
// or the context's own in local test mode. The internal helpers rely on the checks made here for
// non-null arguments and an empty *transport.
extern "C" ZK_EXPORT int QxintCreateTransportCtxWithAuth(QjLibCtx *libCtx, ZkIdentityObject *identity,
                                                         const QxAuthParams *auth, ZkTransportCtx **transport) {
    if (libCtx == nullptr || auth == nullptr || transport == nullptr)
        return ZK_ERROR_NULL_ARG;
    ZkLibCtx *ctx = qx::toolkitOf(libCtx);
    // A handle already stored here would be overwritten and its reference lost, so the caller has
    // to start from null.
    if (*transport != nullptr)
        return qx::logNew(ctx, ZK_ERROR_NON_NULL_ARG, kName, __LINE__, nullptr);
    const qbr::ErrorSite site(ctx, nullptr, "c/src/auth_transport", kName);
    return qbr::guarded(site, [&] {
        // In this mode neither the identity nor the method is looked at, so both may be unset.
        // That matches QxintConvertAuth, which under the same flag returns success without storing
        // credentials.
        if ((libCtx->flags & LIB_CTX_LOCAL_TEST_TRANSPORT) != 0) {
            void *own = nullptr;
            int status = ZkGetLibCtxParam(ctx, ZkLibCtxParamTransportCtx, &own);
            if (status != 0)
                return qx::logPass(ctx, status, kName, __LINE__, "Failed to get a lib context parameter.");
            // The context keeps its own reference, so the caller needs another one to release like
            // that of a new transport. It is taken before *transport is written, which leaves the
            // output null if it fails.
            if ((status = ZkAcquireObjectReference(static_cast<ZkObject *>(own))) != 0)
                return qx::logPass(ctx, status, kName, __LINE__, nullptr);
            *transport = static_cast<ZkTransportCtx *>(own);
            return 0;
        }
        if (identity == nullptr)
            return qx::logNew(ctx, ZK_ERROR_NULL_ARG, kName, __LINE__, nullptr);
        switch (auth->method) {
        case QX_AUTH_METHOD_SHARED_SECRET:
            return sharedSecretTransport(libCtx, identity, auth, transport);
        case QX_AUTH_METHOD_USER_PASSWORD:
            return userPasswordTransport(libCtx, identity, auth, transport);
        default:
            return qx::logNew(ctx, ZK_ERROR_INVALID_INPUT, kName, __LINE__, nullptr);
        }
    });
}

extern "C" ZK_EXPORT int QxCreateTransportCtxWithAuth(QjLibCtx *libCtx, ZkIdentityObject *identity,
                                                      const char *methodName, const char *info,
                                                      ZkTransportCtx **transport) {
    // Starts with null pointers because QxintConvertAuth can return before it clears the record,
    // and QxintFreeAuth below runs whatever the outcome.
    QxAuthParams auth{nullptr, nullptr, nullptr, 0};
    int status = QxintConvertAuth(libCtx, methodName, info, &auth);
    if (status == 0)
        status = QxintCreateTransportCtxWithAuth(libCtx, identity, &auth, transport);
    // Frees the credential copies after success and failure alike; the transport is left to the
    // caller. With a null context the conversion has already failed before storing anything.
    if (libCtx != nullptr)
        QxintFreeAuth(libCtx, &auth);
    return status;
}
