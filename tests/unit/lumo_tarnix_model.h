// lumo_tarnix_model.h - district downloads played by the model district
// p512q160 (tests/data ibe models), for localtest.qro and other.example:
// for a Lumo secure file written for a recipient of a second district,
// which the local test key server (one district) does not serve.  The Lumo
// secure-file tests, their fuzz target and their benchmark take everything
// else from the local test transport.  No GoogleTest in here.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "qbr-core/ibe/district/district_fill.h"
#include "qbr-core/ibe/identity/identity.h"
#include "qbr-core/providers/der/oids.h"
#include "qbr-core/providers/storage/storage_layout.h"
#include "qbr-core/providers/transport/transport_layout.h"
#include "quiblumo/zk_district.h"
#include "quiblumo/zk_ibe_derive.h"
#include "quiblumo/zk_libctx.h"
#include "quiblumo/zk_storage.h"
#include "unit/ibe_derive_support.h"

namespace lumotarnix {

inline constexpr char kDomain[] = "localtest.qro";
inline constexpr char kOtherDomain[] = "other.example";

// The model district p512q160 (tests/data ibe models) playing a
// district's downloads: its public parameters for the district, private
// keys derived from its master secret as a key server derives them.
class ModelDistrict {
public:
    explicit ModelDistrict(ZkLibCtx *ctx) : ctx_(ctx), d_(ibederive::bfDistrict("p512q160")) {
        ZkBFType1IBEParamsInfo info = d_.info();
        ZkItem secret{d_.secret.data(), static_cast<ZkU32>(d_.secret.size())};
        ok_ = ZkCreateMpIntCtx(ctx, ZkMpIntImplOpenSSL, nullptr, &mp_) == 0 &&
              ZkCreateParameterObject(ctx, ZkParameterImplMpCtx, mp_, &master_) == 0 &&
              ZkSetParameterParam(master_, ZkParameterParamBFType1IBEParams, &info) == 0 &&
              ZkSetParameterParam(master_, ZkParameterParamBFType1IBEMasterSecret, &secret) == 0;
        current() = this;
    }
    ~ModelDistrict() {
        current() = nullptr;
        ZkDestroyParameterObject(&master_);
        ZkDestroyMpIntCtx(&mp_);
    }
    ModelDistrict(const ModelDistrict &) = delete;
    ModelDistrict &operator=(const ModelDistrict &) = delete;
    bool ok() const { return ok_; }

    // The slots of a transport (the context's local test transport).
    void install(ZkTransportCtx *transport) const {
        transport->DownloadParameters = parameters;
        transport->DownloadKeyAndCert = privateKey;
    }
    // The store keeps no district: a stored district is its parameter
    // text, which the model's parameters do not have.  Other entries go to
    // the store's own slots.
    void install(ZkStorageCtx *link) const {
        original() = link->slots;
        link->slots.StoreEntry = store;
        link->slots.RetrieveEntry = retrieve;
    }
    // Parameter downloads and private-key requests seen.
    static std::atomic<int> &downloads() {
        static std::atomic<int> n{0};
        return n;
    }
    static std::atomic<int> &keyRequests() {
        static std::atomic<int> n{0};
        return n;
    }

private:
    static ModelDistrict *&current() {
        static ModelDistrict *held = nullptr;
        return held;
    }
    static ZkStorageProvider &original() {
        static ZkStorageProvider slots{};
        return slots;
    }
    static bool districtEntry(std::uint32_t type) {
        return type == ZK_STORAGE_ENTRY_CURRENT_DISTRICT || type == ZK_STORAGE_ENTRY_DISTRICT_PARAMS ||
               type == ZK_STORAGE_ENTRY_IETF_PARAMS;
    }
    static int store(ZkStorageCtx *link, ZkTransportCtx *transport, std::uint32_t type, void *reference, void *entry,
                     std::uint32_t mode, const ZkTime *time) {
        return districtEntry(type) ? 0 : original().StoreEntry(link, transport, type, reference, entry, mode, time);
    }
    static int retrieve(ZkStorageCtx *link, ZkTransportCtx *transport, std::uint32_t type, std::uint32_t index,
                        void *reference, void *entry, std::uint32_t mode, ZkTime *time) {
        return districtEntry(type) ? ZK_ERROR_ENTRY_NOT_FOUND
                                   : original().RetrieveEntry(link, transport, type, index, reference, entry, mode,
                                                              time);
    }
    static int parameters(ZkTransportCtx *, ZkDistrictObject *district, std::uint32_t *flags, std::uint32_t) {
        *flags = 0;
        ++downloads();
        ModelDistrict *m = current();
        if (m == nullptr)
            return ZK_ERROR_UNKNOWN_DISTRICT;
        // The local test district, and one other the model plays as well.
        std::string domain = kDomain;
        if (district->domainName.data != nullptr)
            domain.assign(reinterpret_cast<const char *>(district->domainName.data), district->domainName.len);
        if (domain != kDomain && domain != kOtherDomain)
            return ZK_ERROR_UNKNOWN_DISTRICT;
        std::string qualified = domain + "#1";
        if (district->qualifiedName.data == nullptr)
            if (int s = ZkSetDistrictParam(district, ZkDistrictParamQualifiedName, qualified.data()); s != 0)
                return s;
        ZkParameterObject *params = nullptr;
        ZkBFType1IBEParamsInfo info = m->d_.info();
        int status = ZkCreateParameterObject(m->ctx_, ZkParameterImplMpCtx, m->mp_, &params);
        if (status == 0)
            status = ZkSetParameterParam(params, ZkParameterParamBFType1IBEParams, &info);
        if (status == 0) {
            CorxDistrictReleaseParamObjects(district);
            status = CorxDistrictAdoptParamObject(district, &params);
        }
        ZkDestroyParameterObject(&params);
        const ZkItem schemas[] = {
            {const_cast<unsigned char *>(qbr::oid::kSchemaEmail.data()), ZkU32(qbr::oid::kSchemaEmail.size())},
            {const_cast<unsigned char *>(qbr::oid::kSchemaAppId.data()), ZkU32(qbr::oid::kSchemaAppId.size())}};
        if (status == 0)
            status = CorxDistrictSetKeySchemas(district, schemas, 2);
        const ZkTime start{2000, 1, 1, 0, 0, 0}, end{2090, 1, 1, 0, 0, 0};
        if (status == 0)
            status = CorxDistrictSetValidity(district, &start, &end);
        if (status == 0)
            *flags = 0x1001;
        return status;
    }
    static int privateKey(ZkTransportCtx *, ZkIdentityObject *identity, ZkPolicyCtx *, ZkStorageCtx *,
                          ZkObject *certRequest, ZkCertObject *cert, ZkKeyObject *key, std::uint32_t) {
        ModelDistrict *m = current();
        if (m == nullptr || certRequest != nullptr || cert != nullptr || key == nullptr)
            return ZK_ERROR_UNIMPLEMENTED;
        ++keyRequests();
        return ZkDeriveIBEKey(ZkIBEKeyDeriveImplBfType1, nullptr, m->master_, nullptr, identity->encoding.data,
                              identity->encoding.len, key);
    }

    ZkLibCtx *ctx_;
    ibederive::BfDistrict d_;
    ZkMpIntCtx *mp_ = nullptr;
    ZkParameterObject *master_ = nullptr;
    bool ok_ = false;
};

// Installs the model district in a context's transport and store; false
// when the context has neither or the model could not be made.
inline bool installModelDistrict(ZkLibCtx *zk, std::unique_ptr<ModelDistrict> &model) {
    model = std::make_unique<ModelDistrict>(zk);
    void *transport = nullptr;
    void *storage = nullptr;
    if (!model->ok() || ZkGetLibCtxParam(zk, ZkLibCtxParamTransportCtx, &transport) != 0 || transport == nullptr ||
        ZkGetLibCtxParam(zk, ZkLibCtxParamStorageCtx, &storage) != 0 || storage == nullptr)
        return false;
    model->install(static_cast<ZkTransportCtx *>(transport));
    model->install(static_cast<ZkStorageCtx *>(storage));
    return true;
}

} // namespace lumotarnix
