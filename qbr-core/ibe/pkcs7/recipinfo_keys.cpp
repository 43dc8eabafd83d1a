// recipinfo_keys.cpp - the key-server steps of recipient infos: the IBE
// public key of an identity (ZkBuildIBEPublicKey) and its IBE private key
// (ZkObtainPrivateKeysAndCert, IBE key only).
//
// Both come from the key protocol of the key-server client.  They are
// referred to weakly: a build without the key protocol links, and these
// steps then answer ZK_ERROR_UNIMPLEMENTED; recipient infos still encode
// and decrypt with keys the caller gives (CorxEncodeRecipientInfoWithKey,
// CorxDecryptRecipientInfoWithKey).
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/ibe/pkcs7/recipinfo_object.h"
#include "quiblumo/zk_status.h"

extern "C" {
int ZkBuildIBEPublicKey(ZkIdentityObject *identity, int version, struct ZkPolicyCtx *policy,
                        struct ZkStorageCtx *storage, struct ZkTransportCtx *transport, ZkKeyObject *key)
    __attribute__((weak));
int ZkObtainPrivateKeysAndCert(ZkIdentityObject *identity, ZkRandomObject *random, ZkU32 flags,
                               struct ZkPolicyCtx *policy, struct ZkStorageCtx *storage,
                               struct ZkTransportCtx *transport, ZkKeyObject *signingKey, void *signingCert,
                               ZkKeyObject *ibePrivateKey) __attribute__((weak));
}

namespace {

constexpr const char kSource[] = "qbr-core/ibe/api/recipinfo";
// The identity's encoding version with which its public key is built: the
// district's default.
constexpr int kPublicKeyVersion = 255;
// Mode of ZkObtainPrivateKeysAndCert: from the store, else from the server.
constexpr ZkU32 kObtainMode = 0;

} // namespace

int CorxRecipInfoPublicKey(ZkIdentityObject *identity, ZkPolicyCtx *policy, ZkStorageCtx *storage,
                           ZkTransportCtx *transport, ZkKeyObject *key) {
    const qbr::ErrorSite err(nullptr, identity, kSource, "CorxRecipInfoPublicKey");
    if (ZkBuildIBEPublicKey == nullptr)
        return err.raise(ZK_ERROR_UNIMPLEMENTED, __LINE__, "no key protocol in this build");
    return err.pass(ZkBuildIBEPublicKey(identity, kPublicKeyVersion, policy, storage, transport, key), __LINE__);
}

int CorxRecipInfoPrivateKey(ZkIdentityObject *identity, ZkPolicyCtx *policy, ZkStorageCtx *storage,
                            ZkTransportCtx *transport, ZkKeyObject *key) {
    const qbr::ErrorSite err(nullptr, identity, kSource, "CorxRecipInfoPrivateKey");
    if (ZkObtainPrivateKeysAndCert == nullptr)
        return err.raise(ZK_ERROR_UNIMPLEMENTED, __LINE__, "no key protocol in this build");
    return err.pass(ZkObtainPrivateKeysAndCert(identity, nullptr, kObtainMode, policy, storage, transport, nullptr,
                                               nullptr, key),
                    __LINE__);
}
