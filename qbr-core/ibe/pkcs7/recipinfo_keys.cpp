// recipinfo_keys.cpp - the key-server steps of recipient infos: the IBE
// public key of an identity and its IBE private key (ZkObtainPrivateKeysAndCert,
// IBE key only: from the store, else from the key server).
//
// The public key is made here from the identity's encoding and the
// district parameters of its algorithm, which ZkEncodeIdentity obtains
// through policy, storage and transport: the first of the BF, BB1 and BBX
// public-key parameters that takes them (the key protocol has no
// ZkBuildIBEPublicKey yet; this is its step for recipient infos).
#include <initializer_list>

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

int publicKeyFromDistrict(const qbr::ErrorSite &err, ZkIdentityObject *identity, ZkPolicyCtx *policy,
                          ZkStorageCtx *storage, ZkTransportCtx *transport, ZkKeyObject *key) {
    // An identity encoded already (with the version of the recipient info
    // being written) keeps that encoding: the key must name the identity
    // the recipient info carries.
    if (identity->encoding.data == nullptr) {
        ZkU32 length = 0;
        const int encoded = ZkEncodeIdentity(identity, static_cast<ZkU32>(kPublicKeyVersion), policy, storage,
                                             transport, nullptr, 0, &length);
        if (encoded == 0)
            return err.raise(ZK_ERROR_GENERAL, __LINE__);
        if (encoded != ZK_ERROR_BUFFER_TOO_SMALL)
            return err.pass(encoded, __LINE__);
    }
    ZkParameterObject *params = nullptr;
    if (int status = CorxGetIdAlgParams(identity, &params); status != 0 || params == nullptr)
        return err.pass(status != 0 ? status : ZK_ERROR_INVALID_INPUT, __LINE__);
    ZkIBEPublicKeyInfo info{params, identity->encoding};
    int status = ZK_ERROR_INVALID_ASSOCIATED_INFO;
    for (ZkKeyParam param : {ZkKeyParamBFType1IBEPublic, ZkKeyParamBBType1IBEPublic, ZkKeyParamBBXPublic}) {
        status = ZkSetKeyParam(key, param, &info);
        if (status != ZK_ERROR_INVALID_ASSOCIATED_INFO)
            break;
    }
    // Parameters that no identity-based public key takes are bad input.
    return err.pass(status == ZK_ERROR_INVALID_ASSOCIATED_INFO ? ZK_ERROR_INVALID_INPUT : status, __LINE__);
}

} // namespace

int CorxRecipInfoPublicKey(ZkIdentityObject *identity, ZkPolicyCtx *policy, ZkStorageCtx *storage,
                           ZkTransportCtx *transport, ZkKeyObject *key) {
    const qbr::ErrorSite err(nullptr, identity, kSource, "CorxRecipInfoPublicKey");
    return publicKeyFromDistrict(err, identity, policy, storage, transport, key);
}

int CorxRecipInfoPrivateKey(ZkIdentityObject *identity, ZkPolicyCtx *policy, ZkStorageCtx *storage,
                            ZkTransportCtx *transport, ZkKeyObject *key) {
    const qbr::ErrorSite err(nullptr, identity, kSource, "CorxRecipInfoPrivateKey");
    return err.pass(ZkObtainPrivateKeysAndCert(identity, nullptr, kObtainMode, policy, storage, transport, nullptr,
                                               nullptr, key),
                    __LINE__);
}
