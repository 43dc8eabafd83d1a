// p7getkeys.cpp - the signing key and certificate of a signer named by its
// identity: served from the key store when it holds them, else a new key
// pair is certified by the identity's key server (a PKCS#10 request sent
// through the transport) and kept in the store.
#include "qbr-core/ibe/pkcs7/p7getkeys.h"

#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/object/mpintctx.h"
#include "qbr-core/crypto/util/calendar.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/ibe/api/symkey.h"
#include "qbr-core/ibe/cert/partner_cert.h"
#include "qbr-core/ibe/cert/x509der.h"
#include "qbr-core/ibe/district/getdsaparams.h"
#include "qbr-core/ibe/identity/identity.h"
#include "qbr-core/ibe/libctx/libctx_support.h"
#include "qbr-core/providers/storage/storage_layout.h"
#include "qbr-core/providers/transport/transport_layout.h"
#include "quiblumo/zk_dsa.h"
#include "quiblumo/zk_ecdsa.h"
#include "quiblumo/zk_mpint.h"
#include "quiblumo/zk_p10.h"
#include "quiblumo/zk_parameter.h"
#include "quiblumo/zk_privkeys.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/ibe/pkcs7/common/p7getkeys";

// Store entry types of a signer.
constexpr std::uint32_t kEntrySigningKey = 5;
constexpr std::uint32_t kEntrySigningCert = 6;
constexpr std::uint32_t kEntryKeyWithCert = 10;

// The identity encoding flags: the default version, completed with its
// district and parameters.
constexpr ZkU32 kEncodeFlags = ZK_ID_VERSION_DEFAULT | ZK_ID_FLAG_LOCAL_DOMAIN;

using qbr::ErrorSite;

// What the call makes; everything left here is destroyed on return.
struct Made {
    ZkMpIntCtx *mp = nullptr;
    ZkKeyObject *key = nullptr;
    ZkCertObject *cert = nullptr;
    ZkKeyObject *publicKey = nullptr;
    ZkParameterObject *params = nullptr;
    ZkCertRequestObject *request = nullptr;
    ~Made() {
        ZkDestroyCertRequestObject(&request);
        ZkDestroyParameterObject(&params);
        ZkDestroyKeyObject(&publicKey);
        ZkDestroyCertObject(&cert);
        ZkDestroyKeyObject(&key);
        ZkDestroyMpIntCtx(&mp);
    }
};

// The store's key and certificate: 0 with both filled and *stored the
// earlier storage time of the entries they came from,
// ZK_ERROR_ENTRY_NOT_FOUND (both empty) when the store holds no pair that
// belongs together, ZK_ERROR_NO_STORAGE_CTX without a store,
// ZK_ERROR_PASSWORD_CANCEL, or a failure that ends the call.
int fromStore(ZkLibCtx *ctx, ZkStorageCtx *storage, ZkTransportCtx *transport, ZkIdentityObject *identity,
              ZkKeyObject *key, ZkCertObject *cert, ZkTime *stored) {
    auto notFound = [&](int status) {
        CorxClearKeyObject(key);
        CorxClearCertObject(cert);
        return status == ZK_ERROR_PASSWORD_CANCEL || status == ZK_ERROR_NO_STORAGE_CTX ||
                       status == ZK_ERROR_INVALID_STORAGE_CTX || status == ZK_ERROR_MEMORY
                   ? status
                   : ZK_ERROR_ENTRY_NOT_FOUND;
    };
    int status = CorxRetrieveEntry(ctx, storage, transport, kEntryKeyWithCert, 0, identity, key, stored);
    if (status == 0) {
        // A pair that does not read is as good as none; running out of
        // memory reading it ends the call.
        const int loaded = CorxLoadPartnerCert(key, cert);
        if (loaded == 0)
            return 0;
        return notFound(loaded == ZK_ERROR_MEMORY ? loaded : ZK_ERROR_ENTRY_NOT_FOUND);
    }
    if (status != ZK_ERROR_ENTRY_NOT_FOUND)
        return notFound(status);
    CorxClearKeyObject(key);
    // A key and a certificate kept apart.
    status = CorxRetrieveEntry(ctx, storage, transport, kEntrySigningKey, 0, identity, key, stored);
    if (status != 0)
        return notFound(status);
    ZkTime certStored{};
    status = CorxRetrieveEntry(ctx, storage, nullptr, kEntrySigningCert, 0, identity, cert, &certStored);
    if (status != 0)
        return notFound(status);
    if (qbr::calendar::compareFields(certStored, *stored) < 0)
        *stored = certStored;
    // Attaching checks that the two belong together; a certificate of
    // another key is as good as none.
    if (const int attached = ZkSetKeyParam(key, ZkKeyParamPartnerCert, cert); attached != 0)
        return notFound(attached == ZK_ERROR_MEMORY ? attached : ZK_ERROR_ENTRY_NOT_FOUND);
    // Kept as one entry from now on; the pair is served either way.
    CorxStoreEntry(ctx, transport, kEntryKeyWithCert, identity, key, storage);
    return 0;
}

// A new key pair into made.key and made.publicKey, and its request.
int newPairAndRequest(const ErrorSite &err, ZkLibCtx *ctx, Made &made, const ZkSurrenderCallback *surrender,
                      ZkIdentityObject *identity, ZkU32 ecdsaSize, ZkRandomObject *random) {
    if (ecdsaSize != 0 && ecdsaSize != ZK_ECDSA_P192 && ecdsaSize != ZK_ECDSA_P224 && ecdsaSize != ZK_ECDSA_P256)
        return err.raise(ZK_ERROR_UNSUPPORTED, __LINE__, "no curve of this size");
    if (ecdsaSize == 0) {
        ZkU32 source = 0;
        if (int status = CorxGetDsaParamsCreate(identity, nullptr, made.mp, &source, &made.params); status != 0)
            return err.pass(status, __LINE__);
    }
    if (surrender != nullptr)
        if (int status = ZkSetKeyParam(made.key, ZkKeyParamSurrenderCallback, const_cast<ZkSurrenderCallback *>(surrender));
            status != 0)
            return err.pass(status, __LINE__);
    if (int status = ZkCreateKeyObject(ctx, ZkKeyImplMpCtx, made.mp, &made.publicKey); status != 0)
        return err.pass(status, __LINE__);
    ZkU32 size = ecdsaSize;
    const int generated = ecdsaSize == 0
                              ? ZkGenerateKeyPair(ZkKeyPairGenDSA, made.params, random, made.publicKey, made.key)
                              : ZkGenerateKeyPair(ZkKeyPairGenECDSA, &size, random, made.publicKey, made.key);
    if (generated != 0)
        return err.pass(generated, __LINE__);
    if (int status = ZkCreateCertRequestObject(ctx, ZkCertRequestImplMpCtx, made.mp, &made.request); status != 0)
        return err.pass(status, __LINE__);
    if (surrender != nullptr)
        if (int status = ZkSetCertRequestParam(made.request, ZkCertRequestParamSurrenderCallback,
                                               const_cast<ZkSurrenderCallback *>(surrender));
            status != 0)
            return err.pass(status, __LINE__);
    const ZkCertRequestType type = ecdsaSize == 0 ? ZkCertRequestTypeP10DSA : ZkCertRequestTypeP10ECDSA;
    return err.pass(ZkGenerateCertRequest(identity, made.publicKey, made.key, type, random, made.request), __LINE__);
}

} // namespace

int CorxP7GetKeysAndCert(const ZkSurrenderCallback *surrender, ZkIdentityObject *identity, ZkU32 ecdsaSize,
                         ZkRandomObject *random, ZkPolicyCtx *policy, ZkStorageCtx *storage,
                         ZkTransportCtx *transport, ZkCertObject **cert, ZkKeyObject **signingKey) {
    ZkLibCtx *ctx = identity->header.libCtx;
    ErrorSite err(ctx, nullptr, kSource, "CorxP7GetKeysAndCert");
    *cert = nullptr;
    *signingKey = nullptr;

    // 1. The identity with its district and parameters.
    ZkU32 length = 0;
    const int encoded = ZkEncodeIdentity(identity, kEncodeFlags, policy, storage, transport, nullptr, 0, &length);
    if (encoded == 0)
        return err.raise(ZK_ERROR_GENERAL, __LINE__, "the identity encoding query answered 0");
    if (encoded != ZK_ERROR_BUFFER_TOO_SMALL)
        return err.pass(encoded, __LINE__);

    // 2, 3. The multiple-precision context and the objects.
    Made made;
    made.mp = identity->mpCtx;
    if (made.mp != nullptr) {
        if (int status = ZkAcquireObjectReference(made.mp); status != 0) {
            made.mp = nullptr;
            return err.pass(status, __LINE__);
        }
    } else if (CorxGetMpCtxCloneFromLibCtx(ctx, &made.mp) != 0 || made.mp == nullptr) {
        made.mp = nullptr;
        if (int status = ZkCreateMpIntCtx(ctx, ZkMpIntImplOpenSSL, nullptr, &made.mp); status != 0)
            return err.pass(status, __LINE__);
    }
    if (int status = ZkCreateKeyObject(ctx, ZkKeyImplMpCtx, made.mp, &made.key); status != 0)
        return err.pass(status, __LINE__);
    if (int status = ZkCreateCertObject(ctx, ZkCertImplMpCtx, made.mp, &made.cert); status != 0)
        return err.pass(status, __LINE__);

    // 4. The store, and the age of what it holds by the client policy (the
    // given one, else the library context's): a pair past its hard
    // expiration is deleted (the identity's entries 10, 5, 6 and 4) and
    // replaced by a new one; a pair only past its refresh interval serves
    // as it is and keeps its storage time, so that its hard expiration
    // still comes.
    ZkTime storedTime{};
    int stored = fromStore(ctx, storage, transport, identity, made.key, made.cert, &storedTime);
    if (stored == 0) {
        ZkPolicyCtx *rules = policy;
        if (int status = CorxCheckSupportObjects(ctx, &rules, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
            status != 0)
            return err.pass(status, __LINE__);
        int needRefresh = 0, usableOnFailure = 0, mustDelete = 0;
        if (int status =
                CorxCheckKeyRefreshPolicy(ctx, rules, &storedTime, &needRefresh, &usableOnFailure, &mustDelete);
            status != 0)
            return err.pass(status, __LINE__);
        if (mustDelete == 0) {
            *cert = made.cert;
            *signingKey = made.key;
            made.cert = nullptr;
            made.key = nullptr;
            return 0;
        }
        CorxClearKeyObject(made.key);
        CorxClearCertObject(made.cert);
        if (int status = CorxDeleteKeysAndCert(identity, storage, transport); status != 0)
            return err.pass(status, __LINE__);
        ZkIncrementStatistic(ctx, ZK_STAT_KEY_DELETED, 0);
        stored = ZK_ERROR_ENTRY_NOT_FOUND;
    }
    if (stored != ZK_ERROR_ENTRY_NOT_FOUND && stored != ZK_ERROR_NO_STORAGE_CTX)
        return err.pass(stored, __LINE__);
    const bool keep = stored == ZK_ERROR_ENTRY_NOT_FOUND;

    // 5-8. A new key pair and its request.
    if (int status = newPairAndRequest(err, ctx, made, surrender, identity, ecdsaSize, random); status != 0)
        return status;

    // 9. The certificate from the key server.
    ZkTransportCtx *through = transport;
    if (int status = CorxCheckSupportObjects(ctx, nullptr, nullptr, &through, nullptr, nullptr, nullptr, nullptr,
                                             nullptr, nullptr, nullptr);
        status != 0)
        return err.pass(status, __LINE__);
    if (through == nullptr)
        return err.raise(ZK_ERROR_NO_TRANSPORT_CTX, __LINE__);
    if (through->DownloadKeyAndCert == nullptr)
        return err.raise(ZK_ERROR_UNSUPPORTED, __LINE__, "the transport downloads no certificates");
    if (int status = through->DownloadKeyAndCert(through, identity, policy, storage,
                                                 reinterpret_cast<ZkObject *>(made.request), made.cert, nullptr, 0);
        status != 0)
        return err.pass(status, __LINE__);

    // 10. The certificate must be of this key; the pair is kept.
    if (int status = ZkSetKeyParam(made.key, ZkKeyParamPartnerCert, made.cert); status != 0)
        return err.pass(status, __LINE__);
    if (keep)
        if (int status = CorxStoreEntry(ctx, transport, kEntryKeyWithCert, identity, made.key, storage);
            status != 0)
            return err.pass(status, __LINE__);

    // 11. Hand out.
    *cert = made.cert;
    *signingKey = made.key;
    made.cert = nullptr;
    made.key = nullptr;
    return 0;
}
