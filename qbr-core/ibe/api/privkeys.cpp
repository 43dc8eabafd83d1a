// privkeys.cpp - the IBE private key of an identity: key store, age by the
// client policy, key server, store back (the key, then the IBE cache element
// of its parameters); the server step alone; and the
// deletion of an identity's stored private keys and certificates.
//
// A signing key pair (DSA or ECDSA) with its certificate comes from the
// store as well, or is certified by the key server from a PKCS #10 request.
#include <cstdint>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/calendar.h"
#include "qbr-core/ibe/api/ibecache_entries.h"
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
#include "quiblumo/zk_p10.h"
#include "quiblumo/zk_parameter.h"
#include "quiblumo/zk_privkeys.h"
#include "quiblumo/zk_status.h"
#include "quiblumo/zk_storage.h"
#include "quiblumo/zk_symkey.h"

namespace {

constexpr const char kSource[] = "qbr-core/ibe/api/ibeprotocol";

constexpr std::uint32_t kStorageOnly = ZK_OBTAIN_KEY_STORAGE_ONLY;
constexpr std::uint32_t kServerOnly = ZK_OBTAIN_KEY_SERVER_ONLY;
constexpr std::uint32_t kNoStore = ZK_OBTAIN_KEY_NO_STORE;
constexpr std::uint32_t kOptionBits = 0xF0;

using qbr::ErrorSite;

bool emptyKeyWithMath(ZkKeyObject *key) {
    return qbr::isKind(reinterpret_cast<ZkObject *>(key), qbr::ObjectKind::Key) && key->typeWord == 0 &&
           key->mpCtx != nullptr;
}

// The identity's encoding, made when it has none.
int ensureEncoding(const ErrorSite &err, ZkIdentityObject *identity, ZkPolicyCtx *policy, ZkStorageCtx *storage,
                   ZkTransportCtx *transport) {
    if (identity->encoding.data != nullptr)
        return 0;
    ZkU32 length = 0;
    const int status = ZkEncodeIdentity(identity, ZK_ID_VERSION_DEFAULT, policy, storage, transport, nullptr, 0, &length);
    if (status == 0)
        return err.raise(ZK_ERROR_GENERAL, __LINE__, "the encoder answered no length");
    if (status != ZK_ERROR_BUFFER_TOO_SMALL)
        return err.pass(status, __LINE__);
    return 0;
}

struct Contexts {
    ZkPolicyCtx *policy;
    ZkStorageCtx *storage;
    ZkTransportCtx *transport;
    ZkRandomObject *random;
};

// The objects asked for (NULL: not asked), what each holds from the store,
// and that entry's storage time.
struct Objects {
    ZkKeyObject *signingKey;
    ZkCertObject *cert;
    ZkKeyObject *ibeKey;
    bool haveKey = false, haveCert = false, haveIbe = false;
    bool pairChecked = false; // key and certificate shown to belong together
    ZkTime keyTime{}, certTime{}, ibeTime{};

    bool wantKey() const { return signingKey != nullptr && !haveKey; }
    bool wantCert() const { return cert != nullptr && !haveCert; }
    bool wantIbe() const { return ibeKey != nullptr && !haveIbe; }
    void wipeCert() {
        CorxClearCertObject(cert);
        haveCert = false;
        pairChecked = false;
    }
    void wipe() {
        CorxClearKeyObject(signingKey);
        CorxClearKeyObject(ibeKey);
        wipeCert();
        haveKey = haveIbe = false;
    }
};

// Owns what a step makes for itself.
struct Scratch {
    ZkKeyObject *publicKey = nullptr;
    ZkParameterObject *params = nullptr;
    ZkCertRequestObject *request = nullptr;
    ~Scratch() {
        ZkDestroyCertRequestObject(&request);
        ZkDestroyParameterObject(&params);
        ZkDestroyKeyObject(&publicKey);
    }
};

// A retrieval failure that ends the lookup: the user cancelled a password
// prompt, or the memory table ran out.  Any other failure means that the
// link does not hold a usable entry.
bool endsLookup(int status) { return status == ZK_ERROR_PASSWORD_CANCEL || status == ZK_ERROR_MEMORY; }

void dropPartner(ZkKeyObject *key) {
    void *partner = nullptr;
    if (key != nullptr && ZkGetKeyParam(key, ZkKeyParamPartnerCert, &partner) == 0 && partner != nullptr)
        CorxDestroyPartnerCert(key, static_cast<ZkCertObject *>(partner));
}

// CorxGetKeyAndCertFromStorage: the objects still wanted, sought link by
// link along the storage chain.  0 with every object asked for loaded and
// *storedTime the earliest storage time of their entries;
// ZK_ERROR_ENTRY_NOT_FOUND when some object is still wanted after the last
// link (what was found stays loaded); ZK_ERROR_PASSWORD_CANCEL and
// ZK_ERROR_MEMORY from a retrieval; the pair check's failure.
int fromStorage(const ErrorSite &err, ZkIdentityObject *identity, const Contexts &c, Objects &o, ZkTime *storedTime) {
    if (c.storage == nullptr)
        return err.raise(ZK_ERROR_ENTRY_NOT_FOUND, __LINE__);
    if (identity->encoding.data == nullptr)
        return err.raise(ZK_ERROR_INVALID_STORAGE_REF, __LINE__);
    for (ZkStorageCtx *link = c.storage; link != nullptr; link = link->next) {
        if (o.wantKey() && o.wantCert()) {
            int status = CorxCtxRetrieveEntry(link, c.transport, ZK_STORAGE_ENTRY_KEY_AND_CERT, 0, identity,
                                              o.signingKey, &o.keyTime);
            if (status == 0) {
                // A pair whose certificate does not read is as good as none.
                status = CorxLoadPartnerCert(o.signingKey, o.cert);
                if (status == 0) {
                    o.haveKey = o.haveCert = true;
                    o.certTime = o.keyTime;
                } else {
                    CorxClearKeyObject(o.signingKey);
                    CorxClearCertObject(o.cert);
                }
            } else {
                CorxClearKeyObject(o.signingKey);
            }
            if (endsLookup(status))
                return err.pass(status, __LINE__);
        }
        if (o.wantCert()) {
            const int status = CorxCtxRetrieveEntry(link, nullptr, ZK_STORAGE_ENTRY_SIGNING_CERT, 0, identity, o.cert,
                                                    &o.certTime);
            if (status == 0)
                o.haveCert = true;
            else
                CorxClearCertObject(o.cert);
            if (endsLookup(status))
                return err.pass(status, __LINE__);
        }
        bool keyApart = false; // the key came from entry 5 of this link
        if (o.wantKey()) {
            const int status = CorxCtxRetrieveEntry(link, c.transport, ZK_STORAGE_ENTRY_SIGNING_KEY, 0, identity,
                                                    o.signingKey, &o.keyTime);
            if (status == 0)
                o.haveKey = keyApart = true;
            else
                CorxClearKeyObject(o.signingKey);
            if (endsLookup(status))
                return err.pass(status, __LINE__);
        }
        if (o.wantIbe()) {
            const int status = CorxCtxRetrieveEntry(link, c.transport, ZK_STORAGE_ENTRY_IBE_PRIVATE_KEY, 0, identity,
                                                    o.ibeKey, &o.ibeTime);
            if (status == 0)
                o.haveIbe = true;
            else
                CorxClearKeyObject(o.ibeKey);
            if (endsLookup(status))
                return err.pass(status, __LINE__);
        }
        if (o.haveKey && o.haveCert && !o.pairChecked) {
            int match = -1;
            if (int status = CorxCheckKeyAndCert(o.signingKey, o.cert, c.random, &match); status != 0)
                return err.pass(status, __LINE__);
            if (match != 0) {
                // A certificate of another key: sought further down.
                o.wipeCert();
                dropPartner(o.signingKey);
            } else {
                o.pairChecked = true;
                // A key and certificate kept apart are written back as one
                // entry of this link; the pair serves either way.
                if (keyApart && ZkSetKeyParam(o.signingKey, ZkKeyParamPartnerCert, o.cert) == 0)
                    CorxCtxStoreEntry(link, c.transport, ZK_STORAGE_ENTRY_KEY_AND_CERT, identity, o.signingKey);
            }
        }
    }
    if (o.wantKey() || o.wantCert() || o.wantIbe())
        return ZK_ERROR_ENTRY_NOT_FOUND;
    bool first = true;
    auto note = [&](bool had, const ZkTime &time) {
        if (had && (first || qbr::calendar::compareFields(time, *storedTime) < 0)) {
            *storedTime = time;
            first = false;
        }
    };
    note(o.signingKey != nullptr, o.keyTime);
    note(o.cert != nullptr, o.certTime);
    note(o.ibeKey != nullptr, o.ibeTime);
    return 0;
}

// The key-generation options of the flags: ECDSA curve size, or 0 for DSA.
ZkU32 ecdsaSizeOf(ZkU32 flags) {
    switch (flags & ZK_OBTAIN_KEY_GEN_MASK) {
    case ZK_OBTAIN_KEY_ECDSA_P192:
        return ZK_ECDSA_P192;
    case ZK_OBTAIN_KEY_ECDSA_P224:
        return ZK_ECDSA_P224;
    case ZK_OBTAIN_KEY_ECDSA_P256:
        return ZK_ECDSA_P256;
    default:
        return 0;
    }
}

// The public part of a loaded signing key copied to publicKey: 0, or
// ZK_ERROR_GET_INFO_UNAVAILABLE when the key has none.
int copyPublicPart(const ErrorSite &err, ZkKeyObject *key, ZkKeyObject *publicKey, bool *ecdsa) {
    const ZkU32 kind = key->typeWord & ZK_KEY_KIND_MASK;
    if (kind != ZK_KEY_KIND_DSA && kind != ZK_KEY_KIND_ECDSA)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "the signing key is no DSA or ECDSA key");
    *ecdsa = kind == ZK_KEY_KIND_ECDSA;
    const ZkKeyParam param = *ecdsa ? ZkKeyParamECDSAPublic : ZkKeyParamDSAPublic;
    void *info = nullptr;
    if (int status = ZkGetKeyParam(key, param, &info); status != 0)
        return status == ZK_ERROR_GET_INFO_UNAVAILABLE ? status : err.pass(status, __LINE__);
    return err.pass(ZkSetKeyParam(publicKey, param, info), __LINE__);
}

// GetKeyPairAndCertRequest: a PKCS #10 request of the signing key for the
// identity into s.request; an empty signing key (or one without its public
// part) first gets a new pair by the key-generation options of flags.
int keyPairAndRequest(const ErrorSite &err, ZkLibCtx *ctx, ZkIdentityObject *identity, ZkU32 flags,
                      ZkRandomObject *random, ZkKeyObject *key, Scratch &s) {
    if (int status = ZkCreateKeyObject(ctx, ZkKeyImplMpCtx, key->mpCtx, &s.publicKey); status != 0)
        return err.pass(status, __LINE__);
    bool ecdsa = ecdsaSizeOf(flags) != 0;
    bool fresh = key->typeWord == 0;
    if (!fresh) {
        const int status = copyPublicPart(err, key, s.publicKey, &ecdsa);
        if (status == ZK_ERROR_GET_INFO_UNAVAILABLE) {
            CorxClearKeyObject(key);
            CorxClearKeyObject(s.publicKey);
            ecdsa = ecdsaSizeOf(flags) != 0;
            fresh = true;
        } else if (status != 0) {
            return status;
        }
    }
    if (fresh) {
        int generated = 0;
        if (ecdsa) {
            ZkU32 size = ecdsaSizeOf(flags);
            generated = ZkGenerateKeyPair(ZkKeyPairGenECDSA, &size, random, s.publicKey, key);
        } else {
            // The district's DSA parameters; the built-in ones only when the
            // caller allows them, else fresh 1024-bit parameters.
            ZkU32 source = 0;
            if (int status = CorxGetDsaParamsCreate(identity, nullptr, key->mpCtx, &source, &s.params); status != 0)
                return err.pass(status, __LINE__);
            if (source == kDsaParamsFromDistrict || (flags & ZK_OBTAIN_KEY_DSA_BUILTIN_PARAMS) != 0) {
                generated = ZkGenerateKeyPair(ZkKeyPairGenDSA, s.params, random, s.publicKey, key);
            } else {
                ZkU32 bits = 1024;
                generated = ZkGenerateKeyPair(ZkKeyPairGenDSAAndParams, &bits, random, s.publicKey, key);
            }
        }
        if (generated != 0)
            return err.pass(generated, __LINE__);
    }
    if (int status = ZkCreateCertRequestObject(ctx, ZkCertRequestImplMpCtx, key->mpCtx, &s.request); status != 0)
        return err.pass(status, __LINE__);
    return err.pass(ZkGenerateCertRequest(identity, s.publicKey, key,
                                          ecdsa ? ZkCertRequestTypeP10ECDSA : ZkCertRequestTypeP10DSA, random,
                                          s.request),
                    __LINE__);
}

// The stored objects again, after the key server failed to renew objects
// only past their refresh interval: 0 when every one is read back.
int storedAgain(const ErrorSite &err, ZkIdentityObject *identity, const Contexts &c, Objects &o) {
    o.wipe();
    ZkTime storedTime{};
    return fromStorage(err, identity, c, o, &storedTime);
}

int obtain(const ErrorSite &err, ZkLibCtx *ctx, ZkIdentityObject *identity, std::uint32_t flags, std::uint32_t mode,
           const Contexts &c, Objects &o) {
    if (int status = ensureEncoding(err, identity, c.policy, c.storage, c.transport); status != 0)
        return status;
    const std::uint32_t core = mode & ~kNoStore;
    const bool store = (mode & kNoStore) == 0;
    bool refreshOnly = false; // the stored objects are past their refresh interval only
    if (core == 0 || core == kStorageOnly) {
        ZkTime storedTime{};
        const int found = fromStorage(err, identity, c, o, &storedTime);
        if (found == ZK_ERROR_PASSWORD_CANCEL || found == ZK_ERROR_MEMORY)
            return found;
        int pending = found;
        if (found == 0) {
            int needRefresh = 0, usableOnFailure = 0, mustDelete = 0;
            if (int status = CorxCheckKeyRefreshPolicy(ctx, c.policy, &storedTime, &needRefresh, &usableOnFailure,
                                                       &mustDelete);
                status != 0)
                return err.pass(status, __LINE__);
            if (mustDelete != 0) {
                o.wipe();
                if (int status = CorxDeleteKeysAndCert(identity, c.storage, c.transport); status != 0)
                    return err.pass(status, __LINE__);
                ZkIncrementStatistic(ctx, ZK_STAT_KEY_DELETED, 0);
                pending = ZK_ERROR_ENTRY_NOT_FOUND;
            } else if (needRefresh == 0) {
                return 0; // fresh stored objects are not stored again
            } else {
                refreshOnly = true;
            }
        }
        if (core == kStorageOnly) {
            // Stored objects only past their refresh interval serve as they
            // are; they keep their storage time, so their hard expiration
            // still comes.
            if (refreshOnly)
                return 0;
            return err.raise(pending, __LINE__, "no usable stored keys");
        }
    } else if (core != kServerOnly) {
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    }

    // The key server (CorxGetKeyAndCertFromServer).  A certificate found
    // with its key is not asked for again unless it is due; one found
    // without its key goes.  A key found without a certificate keeps its
    // pair and is certified again.
    if (c.transport == nullptr)
        return err.raise(ZK_ERROR_NO_TRANSPORT_CTX, __LINE__);
    Scratch s;
    if (o.cert != nullptr && (refreshOnly || !o.haveKey || !o.haveCert)) {
        o.wipeCert();
        dropPartner(o.signingKey);
        if (int status = keyPairAndRequest(err, ctx, identity, flags, c.random, o.signingKey, s); status != 0)
            return status;
    }
    ZkKeyObject *ibeAsked = nullptr;
    if (o.ibeKey != nullptr && (refreshOnly || !o.haveIbe)) {
        CorxClearKeyObject(o.ibeKey);
        o.haveIbe = false;
        ibeAsked = o.ibeKey;
    }
    if (s.request == nullptr && ibeAsked == nullptr)
        return 0;
    int status = ZkDownloadIBEPrivateKeyAndCert(identity, c.policy, c.storage, c.transport,
                                                reinterpret_cast<ZkObject *>(s.request),
                                                s.request != nullptr ? o.cert : nullptr, ibeAsked);
    // The certificate must be of this key; the key holds it as its partner.
    if (status == 0 && s.request != nullptr)
        status = ZkSetKeyParam(o.signingKey, ZkKeyParamPartnerCert, o.cert);
    if (status != 0) {
        ZkIncrementStatistic(ctx, ZK_STAT_KEY_DOWNLOAD_FAILED, 0);
        if (status == ZK_ERROR_AUTHORIZATION_DENIED && core == 0) {
            o.wipe();
            if (int deleted = CorxDeleteKeysAndCert(identity, c.storage, c.transport); deleted == 0)
                ZkIncrementStatistic(ctx, ZK_STAT_KEY_DELETED, 0);
            return err.pass(status, __LINE__);
        }
        // Stored objects only past their refresh interval serve again.
        if (refreshOnly && storedAgain(err, identity, c, o) == 0)
            return 0;
        return err.pass(status, __LINE__);
    }
    ZkIncrementStatistic(ctx, ZK_STAT_KEY_DOWNLOADED, 0);
    // Store back (CorxStoreKeysAndCert) what the server sent: the signing
    // key with its new certificate as one entry, then the IBE key and the
    // IBE cache elements of its parameters, so that another library
    // context finds both.  Objects that came from the store keep their
    // entries and storage times.  The first failure is returned.
    if (!store || c.storage == nullptr)
        return 0;
    if (s.request != nullptr)
        if (int stored = CorxStoreEntry(ctx, c.transport, ZK_STORAGE_ENTRY_KEY_AND_CERT, identity, o.signingKey,
                                        c.storage);
            stored != 0)
            return err.pass(stored, __LINE__);
    if (ibeAsked != nullptr) {
        if (int stored = CorxStoreEntry(ctx, c.transport, ZK_STORAGE_ENTRY_IBE_PRIVATE_KEY, identity, o.ibeKey,
                                        c.storage);
            stored != 0)
            return err.pass(stored, __LINE__);
        if (int stored = CorxStoreIBECacheEntry(nullptr, c.storage, nullptr, o.ibeKey); stored != 0)
            return err.pass(stored, __LINE__);
    }
    return 0;
}

} // namespace

extern "C" ZK_EXPORT int ZkObtainPrivateKeysAndCert(ZkIdentityObject *identity, ZkRandomObject *random, ZkU32 flags,
                                                    ZkPolicyCtx *policy, ZkStorageCtx *storage,
                                                    ZkTransportCtx *transport, ZkKeyObject *signingKey,
                                                    ZkCertObject *signingCert, ZkKeyObject *ibeKey) {
    return qbr::Entry(kSource, "ZkObtainPrivateKeysAndCert")
        .notNull(identity)
        .object(identity, qbr::ObjectKind::Identity, ZK_ERROR_INVALID_ID_OBJ)
        .run([&](ErrorSite &err) {
            ZkLibCtx *ctx = qbr::header(identity)->libCtx;
            err.setContext(ctx);
            if (int status = CorxCheckSupportObjects(ctx, &policy, &storage, &transport, nullptr, nullptr, &random,
                                                     nullptr, nullptr, nullptr, nullptr);
                status != 0)
                return err.pass(status, __LINE__);
            // The mode without the key-generation options.
            std::uint32_t mode = flags & ~kOptionBits;
            if ((mode & ~(kStorageOnly | kServerOnly | kNoStore)) != 0 ||
                ((mode & kStorageOnly) != 0 && (mode & (kServerOnly | kNoStore)) != 0))
                return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "unknown or contradicting mode flags");
            if ((flags & ZK_OBTAIN_KEY_GEN_MASK) >= 0x80)
                return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "undefined key-generation option");
            if (transport == nullptr) {
                if ((mode & kServerOnly) != 0 || ((mode & kStorageOnly) == 0 && storage == nullptr))
                    return err.raise(ZK_ERROR_NO_TRANSPORT_CTX, __LINE__);
                mode |= kStorageOnly;
            }
            if (storage == nullptr) {
                if ((mode & kStorageOnly) != 0)
                    return err.raise(ZK_ERROR_NO_STORAGE_CTX, __LINE__);
                mode |= kServerOnly | kNoStore;
            }
            // The output objects.
            if (signingKey != nullptr && !emptyKeyWithMath(signingKey))
                return err.raise(ZK_ERROR_INVALID_PRI_KEY_OBJ, __LINE__);
            if (signingCert != nullptr &&
                (!qbr::isKind(reinterpret_cast<ZkObject *>(signingCert), qbr::ObjectKind::Certificate) ||
                 signingCert->der.data != nullptr))
                return err.raise(ZK_ERROR_INVALID_CERT_OBJ, __LINE__);
            if (ibeKey != nullptr && !emptyKeyWithMath(ibeKey))
                return err.raise(ZK_ERROR_INVALID_PRI_KEY_OBJ, __LINE__);
            if ((signingKey == nullptr) != (signingCert == nullptr) || (signingCert == nullptr && ibeKey == nullptr))
                return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "a signing key goes with its certificate");
            Objects objects{signingKey, signingCert, ibeKey};
            const int status =
                obtain(err, ctx, identity, flags, mode, Contexts{policy, storage, transport, random}, objects);
            if (status != 0)
                objects.wipe();
            return status;
        });
}

extern "C" ZK_EXPORT int ZkDownloadIBEPrivateKeyAndCert(ZkIdentityObject *identity, ZkPolicyCtx *policy,
                                                        ZkStorageCtx *storage, ZkTransportCtx *transport,
                                                        ZkObject *certRequest, ZkCertObject *cert,
                                                        ZkKeyObject *ibeKey) {
    return qbr::Entry(kSource, "ZkDownloadIBEPrivateKeyAndCert")
        .notNull(identity)
        .object(identity, qbr::ObjectKind::Identity, ZK_ERROR_INVALID_ID_OBJ)
        .check(certRequest == nullptr || qbr::isKind(certRequest, qbr::ObjectKind::CertRequest),
               ZK_ERROR_INVALID_CERT_REQ_OBJ)
        .check(cert == nullptr || qbr::isKind(reinterpret_cast<ZkObject *>(cert), qbr::ObjectKind::Certificate),
               ZK_ERROR_INVALID_CERT_OBJ)
        .check(ibeKey == nullptr ||
                   (qbr::isKind(reinterpret_cast<ZkObject *>(ibeKey), qbr::ObjectKind::Key) && ibeKey->mpCtx != nullptr),
               ZK_ERROR_INVALID_KEY_OBJ)
        // A request goes with the certificate that answers it.
        .check((certRequest == nullptr) == (cert == nullptr) && (cert != nullptr || ibeKey != nullptr),
               ZK_ERROR_NULL_ARG)
        .run([&](ErrorSite &err) {
            ZkLibCtx *ctx = qbr::header(identity)->libCtx;
            err.setContext(ctx);
            if (int status = CorxCheckSupportObjects(ctx, &policy, &storage, &transport, nullptr, nullptr, nullptr,
                                                     nullptr, nullptr, nullptr, nullptr);
                status != 0)
                return err.pass(status, __LINE__);
            if (transport == nullptr)
                return err.raise(ZK_ERROR_NO_TRANSPORT_CTX, __LINE__);
            if (int status = ensureEncoding(err, identity, policy, storage, transport); status != 0)
                return status;
            if (transport->DownloadKeyAndCert == nullptr)
                return err.raise(ZK_ERROR_UNSUPPORTED, __LINE__, "the transport issues no private keys");
            return err.pass(
                transport->DownloadKeyAndCert(transport, identity, policy, storage, certRequest, cert, ibeKey, 0),
                __LINE__);
        });
}

extern "C" ZK_EXPORT int CorxDeleteKeysAndCert(ZkIdentityObject *identity, ZkStorageCtx *storage,
                                               ZkTransportCtx *transport) {
    return qbr::Entry(kSource, "CorxDeleteKeysAndCert")
        .notNull(identity)
        .object(identity, qbr::ObjectKind::Identity, ZK_ERROR_INVALID_ID_OBJ)
        .run([&](ErrorSite &err) {
            ZkLibCtx *ctx = qbr::header(identity)->libCtx;
            err.setContext(ctx);
            if (int status = CorxCheckSupportObjects(ctx, nullptr, &storage, nullptr, nullptr, nullptr, nullptr,
                                                     nullptr, nullptr, nullptr, nullptr);
                status != 0)
                return err.pass(status, __LINE__);
            if (storage == nullptr)
                return 0;
            const struct {
                std::uint32_t type;
                bool withTransport;
            } order[] = {{ZK_STORAGE_ENTRY_KEY_AND_CERT, true},
                         {ZK_STORAGE_ENTRY_SIGNING_KEY, true},
                         {ZK_STORAGE_ENTRY_SIGNING_CERT, false},
                         {ZK_STORAGE_ENTRY_IBE_PRIVATE_KEY, true}};
            for (const auto &entry : order)
                if (int status = CorxDeleteEntry(ctx, storage, entry.withTransport ? transport : nullptr, entry.type,
                                                 identity, 0);
                    status != 0 && status != ZK_ERROR_ENTRY_NOT_FOUND)
                    return err.pass(status, __LINE__);
            return 0;
        });
}
