// key_district_params.cpp - the parameters of a stored identity-based key
// found through the district of its encoded identity, without reaching any
// host the caller did not hand over (see ibeparamlookup.h).
#include "qbr-core/providers/der/source/ibeparamlookup.h"

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/ibe/district/district_layout.h"
#include "qbr-core/ibe/district/district_protocol.h"
#include "qbr-core/ibe/identity/identity.h"
#include "qbr-core/providers/storage/storage_layout.h"
#include "quiblumo/zk_identity.h"
#include "quiblumo/zk_object.h"
#include "quiblumo/zk_status.h"
#include "quiblumo/zk_storage.h"

namespace {

constexpr const char kSource[] = "qbr-core/ibe/district/key_district_params";

using qbr::ErrorSite;

struct IdentityHolder {
    ZkIdentityObject *identity = nullptr;
    ~IdentityHolder() { ZkDestroyIdentityObject(&identity); }
};

// The district's parameters from the store alone, fresh or not: a key
// already held needs its district's set, not a refreshed one.
bool fromStore(ZkStorageCtx *storage, ZkDistrictObject *district, ZkU32 ietf) {
    const std::uint32_t type = ietf != 0 ? ZK_STORAGE_ENTRY_IETF_PARAMS : ZK_STORAGE_ENTRY_DISTRICT_PARAMS;
    for (ZkStorageCtx *link = storage; link != nullptr; link = link->next) {
        ZkTime stored{};
        if (CorxCtxRetrieveEntry(link, nullptr, type, 0, nullptr, district, &stored) == 0 && district->paramCount != 0)
            return true;
    }
    return false;
}

} // namespace

int CorxIBEParamsFromIdentity(ZkLibCtx *ctx, ZkMpIntCtx *mpCtx, const std::uint8_t *identityDer, ZkU32 identityLen,
                              ZkU32 ietf, const ZkKeyBerInfo *berInfo, ZkParameterObject **params) {
    const ErrorSite err(ctx, nullptr, kSource, "CorxIBEParamsFromIdentity");
    if (params == nullptr || identityDer == nullptr || identityLen == 0)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    *params = nullptr;
    IdentityHolder holder;
    if (int status = ZkCreateIdentityObject(ctx, ZkIdentityImplMpCtx, mpCtx, &holder.identity); status != 0)
        return err.pass(status, __LINE__);
    ZkIdentitySchemaDecode decoders[] = {ZkIdentitySchemaDecodeAppId, ZkIdentitySchemaDecode822Email};
    if (int status = CorxDecodeIdentity(identityDer, identityLen, decoders, 2, nullptr, holder.identity);
        status != 0)
        return err.pass(status, __LINE__);
    ZkDistrictObject *district = holder.identity->district;
    // Only a district the encoding names itself: one worked out from an
    // e-mail domain is outside data choosing a server.
    if (district == nullptr || district->qualifiedName.data == nullptr || district->qualifiedName.len == 0 ||
        district->fromEmailDomain != 0)
        return err.raise(ZK_ERROR_UNKNOWN_DISTRICT, __LINE__, "the key's identity names no district");

    ZkPolicyCtx *policy = berInfo != nullptr ? berInfo->policy : nullptr;
    ZkStorageCtx *storage = berInfo != nullptr ? berInfo->storage : nullptr;
    ZkTransportCtx *transport = berInfo != nullptr ? berInfo->transport : nullptr;
    if (transport == nullptr) {
        // No transport given: the store is all there is (the library
        // context's transport is never used for a key being decoded).
        if (!fromStore(storage, district, ietf))
            return err.raise(ZK_ERROR_UNKNOWN_DISTRICT, __LINE__, "the key's district parameters are not stored");
    } else {
        std::uint32_t source = 0;
        if (int status = CorxObtainIBEParams(district, policy, storage, transport, ietf, &source); status != 0)
            return err.pass(status, __LINE__);
    }
    ZkParameterObject *found = nullptr;
    if (int status = CorxGetIdAlgParams(holder.identity, &found); status != 0)
        return err.pass(status, __LINE__);
    ZkObject *clone = nullptr;
    if (int status = ZkCloneObject(found, &clone); status != 0)
        return err.pass(status, __LINE__);
    *params = static_cast<ZkParameterObject *>(clone);
    return 0;
}
