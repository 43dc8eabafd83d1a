// ibepubkey.cpp - the IBE public key of an identity (ZkBuildIBEPublicKey):
// the identity's encoding together with the current public parameters of
// its district, set into an empty key object as a BF, BB1 or BBX public
// key that an IBE encryptor takes.
//
// The encoding is made when the identity has none; an identity encoded
// already keeps its encoding, so that the key names exactly the identity a
// recipient info carries.  The district is determined and its parameters
// obtained through policy, storage and transport (the store first, then
// the key server's public parameters).
#include <cstdint>
#include <initializer_list>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/ibe/identity/identity.h"
#include "qbr-core/ibe/libctx/libctx_support.h"
#include "quiblumo/zk_district_protocol.h"
#include "quiblumo/zk_ibe.h"
#include "quiblumo/zk_privkeys.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/ibe/api/ibeprotocol";

using qbr::ErrorSite;

// The public-key parameter an identity algorithm names first: BF for 1,
// BB1 for 2, BBX for every other id.
ZkKeyParam namedParam(std::uint32_t algorithm) {
    if (algorithm == qbr::kIdAlgBfIbe)
        return ZkKeyParamBFType1IBEPublic;
    if (algorithm == qbr::kIdAlgBbIbe)
        return ZkKeyParamBBType1IBEPublic;
    return ZkKeyParamBBXPublic;
}

int build(const ErrorSite &err, ZkIdentityObject *identity, ZkU32 version, ZkPolicyCtx *policy,
          ZkStorageCtx *storage, ZkTransportCtx *transport, ZkKeyObject *key) {
    if (identity->encoding.data == nullptr) {
        ZkU32 length = 0;
        const int encoded = ZkEncodeIdentity(identity, version, policy, storage, transport, nullptr, 0, &length);
        if (encoded == 0)
            return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "the encoder answered no length");
        if (encoded != ZK_ERROR_BUFFER_TOO_SMALL)
            return err.pass(encoded, __LINE__);
    }
    // The district's current parameters; an identity whose district holds
    // them already is not looked up again.
    ZkParameterObject *params = nullptr;
    if (identity->district == nullptr || CorxGetIdAlgParams(identity, &params) != 0 || params == nullptr) {
        ZkU32 length = 0;
        const int determined = ZkDetermineDistrict(identity, policy, storage, transport, nullptr, 0, &length);
        if (determined == 0)
            return err.raise(ZK_ERROR_GENERAL, __LINE__, "the district lookup answered no length");
        if (determined != ZK_ERROR_BUFFER_TOO_SMALL)
            return err.pass(determined, __LINE__);
        if (int status = CorxIdObtainDistrictParams(identity, policy, storage, transport); status != 0)
            return err.pass(status, __LINE__);
        if (int status = CorxGetIdAlgParams(identity, &params); status != 0 || params == nullptr)
            return err.pass(status != 0 ? status : ZK_ERROR_INVALID_INPUT, __LINE__);
    }
    ZkIBEPublicKeyInfo info{params, identity->encoding};
    // The parameter the algorithm names, then the others: parameters of
    // another scheme answer ZK_ERROR_INVALID_ASSOCIATED_INFO and leave the
    // key empty.
    const ZkKeyParam named = namedParam(identity->algorithm);
    int status = ZkSetKeyParam(key, named, &info);
    for (ZkKeyParam param : {ZkKeyParamBFType1IBEPublic, ZkKeyParamBBType1IBEPublic, ZkKeyParamBBXPublic}) {
        if (status != ZK_ERROR_INVALID_ASSOCIATED_INFO)
            break;
        if (param != named)
            status = ZkSetKeyParam(key, param, &info);
    }
    if (status != 0)
        CorxClearKeyObject(key);
    // Parameters that no identity-based public key takes are bad input.
    return err.pass(status == ZK_ERROR_INVALID_ASSOCIATED_INFO ? ZK_ERROR_INVALID_INPUT : status, __LINE__);
}

} // namespace

extern "C" ZK_EXPORT int ZkBuildIBEPublicKey(ZkIdentityObject *identity, int value, ZkPolicyCtx *policy,
                                             ZkStorageCtx *storage, ZkTransportCtx *transport, ZkKeyObject *key) {
    return qbr::Entry(kSource, "ZkBuildIBEPublicKey")
        .notNull(identity, key)
        .object(identity, qbr::ObjectKind::Identity, ZK_ERROR_INVALID_ID_OBJ)
        .rule([&] { return qbr::isKind(reinterpret_cast<ZkObject *>(key), qbr::ObjectKind::Key); },
              ZK_ERROR_INVALID_KEY_OBJ)
        .rule([&] { return key->typeWord == 0; }, ZK_ERROR_INVALID_SET)
        .rule([&] { return key->mpCtx != nullptr; }, ZK_ERROR_INVALID_KEY_OBJ)
        .check(value == 1 || value == 2 || value == static_cast<int>(ZK_ID_VERSION_DEFAULT), ZK_ERROR_INVALID_INPUT)
        .run([&](ErrorSite &err) {
            ZkLibCtx *ctx = qbr::header(identity)->libCtx;
            err.setContext(ctx);
            if (int status = CorxCheckSupportObjects(ctx, &policy, &storage, &transport, nullptr, nullptr, nullptr,
                                                     nullptr, nullptr, nullptr, nullptr);
                status != 0)
                return err.pass(status, __LINE__);
            return build(err, identity, static_cast<ZkU32>(value), policy, storage, transport, key);
        });
}
