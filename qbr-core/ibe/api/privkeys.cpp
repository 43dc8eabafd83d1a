// privkeys.cpp - the IBE private key of an identity: key store, age by the
// client policy, key server, store back (the key, then the IBE cache element
// of its parameters); the server step alone; and the
// deletion of an identity's stored private keys and certificates.
//
// Signing keys with certificates (PKCS #10 requests answered by the key
// server) are refused with ZK_ERROR_UNIMPLEMENTED after the argument checks.
#include <cstdint>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/ibe/api/ibecache_entries.h"
#include "qbr-core/ibe/api/symkey.h"
#include "qbr-core/ibe/cert/x509der.h"
#include "qbr-core/ibe/identity/identity.h"
#include "qbr-core/ibe/libctx/libctx_support.h"
#include "qbr-core/providers/storage/storage_layout.h"
#include "qbr-core/providers/transport/transport_layout.h"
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
};

// CorxGetKeyAndCertFromStorage for the IBE key: 0 with the key loaded and
// its storage time, ZK_ERROR_ENTRY_NOT_FOUND when no link holds it,
// ZK_ERROR_PASSWORD_CANCEL when the user cancelled a password prompt,
// ZK_ERROR_MEMORY when the memory table ran out.
int fromStorage(const ErrorSite &err, ZkLibCtx *ctx, ZkIdentityObject *identity, const Contexts &c, ZkKeyObject *key,
                ZkTime *storedTime) {
    if (c.storage == nullptr)
        return err.raise(ZK_ERROR_ENTRY_NOT_FOUND, __LINE__);
    if (identity->encoding.data == nullptr)
        return err.raise(ZK_ERROR_INVALID_STORAGE_REF, __LINE__);
    const int status =
        CorxRetrieveEntry(ctx, c.storage, c.transport, ZK_STORAGE_ENTRY_IBE_PRIVATE_KEY, 0, identity, key, storedTime);
    if (status == 0)
        return 0;
    CorxClearKeyObject(key);
    // A cancelled password prompt and an exhausted memory table end the
    // call; any other failure means that no link holds a usable entry.
    if (status == ZK_ERROR_PASSWORD_CANCEL || status == ZK_ERROR_MEMORY)
        return err.pass(status, __LINE__);
    return ZK_ERROR_ENTRY_NOT_FOUND;
}

int obtain(const ErrorSite &err, ZkLibCtx *ctx, ZkIdentityObject *identity, std::uint32_t mode, const Contexts &c,
           ZkKeyObject *key) {
    if (int status = ensureEncoding(err, identity, c.policy, c.storage, c.transport); status != 0)
        return status;
    const std::uint32_t core = mode & ~kNoStore;
    bool store = (mode & kNoStore) == 0;
    bool refreshOnly = false; // the stored key is past its refresh interval only
    if (core == 0 || core == kStorageOnly) {
        ZkTime storedTime{};
        const int found = fromStorage(err, ctx, identity, c, key, &storedTime);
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
                CorxClearKeyObject(key);
                if (int status = CorxDeleteKeysAndCert(identity, c.storage, c.transport); status != 0)
                    return err.pass(status, __LINE__);
                ZkIncrementStatistic(ctx, ZK_STAT_KEY_DELETED, 0);
                pending = ZK_ERROR_ENTRY_NOT_FOUND;
            } else if (needRefresh == 0) {
                return 0; // a fresh stored key is not stored again
            } else {
                refreshOnly = true;
            }
        }
        if (core == kStorageOnly) {
            // A stored key only past its refresh interval serves as it is;
            // it keeps its stored time, so its hard expiration stays.
            if (refreshOnly)
                return 0;
            return err.raise(pending, __LINE__, "no usable stored key");
        }
    } else if (core != kServerOnly) {
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    }

    // The key server (CorxGetKeyAndCertFromServer).
    if (refreshOnly)
        CorxClearKeyObject(key);
    const int status = ZkDownloadIBEPrivateKeyAndCert(identity, c.policy, c.storage, c.transport, nullptr, nullptr, key);
    if (status != 0) {
        ZkIncrementStatistic(ctx, ZK_STAT_KEY_DOWNLOAD_FAILED, 0);
        CorxClearKeyObject(key);
        if (status == ZK_ERROR_AUTHORIZATION_DENIED && core == 0) {
            if (int deleted = CorxDeleteKeysAndCert(identity, c.storage, c.transport); deleted == 0)
                ZkIncrementStatistic(ctx, ZK_STAT_KEY_DELETED, 0);
            return err.pass(status, __LINE__);
        }
        if (!refreshOnly)
            return err.pass(status, __LINE__);
        // The stored key, only past its refresh interval, serves again.
        ZkTime storedTime{};
        if (int again = fromStorage(err, ctx, identity, c, key, &storedTime); again != 0)
            return err.pass(status, __LINE__);
        return 0;
    }
    ZkIncrementStatistic(ctx, ZK_STAT_KEY_DOWNLOADED, 0);
    // Store back (CorxStoreKeysAndCert): the key, then the IBE cache
    // elements of its parameters, so that another library context finds
    // both; the first failure is returned.
    if (store && c.storage != nullptr) {
        if (int stored = CorxStoreEntry(ctx, c.transport, ZK_STORAGE_ENTRY_IBE_PRIVATE_KEY, identity, key, c.storage);
            stored != 0)
            return err.pass(stored, __LINE__);
        if (int stored = CorxStoreIBECacheEntry(nullptr, c.storage, nullptr, key); stored != 0)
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
            if (signingKey != nullptr)
                return err.raise(ZK_ERROR_UNIMPLEMENTED, __LINE__, "signing keys and certificates are not issued");
            const int status = obtain(err, ctx, identity, mode, Contexts{policy, storage, transport}, ibeKey);
            if (status != 0)
                CorxClearKeyObject(ibeKey);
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
        .check(certRequest == nullptr && cert == nullptr, ZK_ERROR_UNIMPLEMENTED)
        .notNull(ibeKey)
        .check(qbr::isKind(reinterpret_cast<ZkObject *>(ibeKey), qbr::ObjectKind::Key) && ibeKey->mpCtx != nullptr,
               ZK_ERROR_INVALID_KEY_OBJ)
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
                transport->DownloadKeyAndCert(transport, identity, policy, storage, nullptr, nullptr, ibeKey, 0),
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
