// recipinfo_keys.cpp - the key-server steps of recipient infos: the IBE
// public key of an identity (ZkBuildIBEPublicKey, from the identity's
// encoding and its district's parameters) and its IBE private key
// (ZkObtainPrivateKeysAndCert, IBE key only: from the store, else from the
// key server).
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/ibe/identity/identity.h"
#include "qbr-core/ibe/pkcs7/recipinfo_object.h"
#include "quiblumo/zk_ibe.h"
#include "quiblumo/zk_privkeys.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/ibe/api/recipinfo";
// The identity's encoding version with which its public key is built: the
// district's default.
constexpr int kPublicKeyVersion = 255;
// Mode of ZkObtainPrivateKeysAndCert: the store, then the key server.
constexpr ZkU32 kObtainMode = 0;

} // namespace

int CorxRecipInfoPublicKey(ZkIdentityObject *identity, ZkPolicyCtx *policy, ZkStorageCtx *storage,
                           ZkTransportCtx *transport, ZkKeyObject *key) {
    const qbr::ErrorSite err(nullptr, identity, kSource, "CorxRecipInfoPublicKey");
    return err.pass(ZkBuildIBEPublicKey(identity, kPublicKeyVersion, policy, storage, transport, key), __LINE__);
}

int CorxRecipInfoPrivateKey(ZkIdentityObject *identity, ZkPolicyCtx *policy, ZkStorageCtx *storage,
                            ZkTransportCtx *transport, ZkKeyObject *key) {
    const qbr::ErrorSite err(nullptr, identity, kSource, "CorxRecipInfoPrivateKey");
    return err.pass(ZkObtainPrivateKeysAndCert(identity, nullptr, kObtainMode, policy, storage, transport, nullptr,
                                               nullptr, key),
                    __LINE__);
}
