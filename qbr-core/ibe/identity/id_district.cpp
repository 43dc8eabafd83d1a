// id_district.cpp - the identity's calls into its district object, over the
// district's own parameters and internal setters.
#include "qbr-core/ibe/identity/id_district.h"

#include "qbr-core/ibe/district/distobj.h"
#include "qbr-core/ibe/district/district_fill.h"
#include "qbr-core/ibe/district/district_layout.h"
#include "qbr-core/ibe/district/distparams.h"
#include "quiblumo/zk_district.h"
#include "quiblumo/zk_object.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

int CorxIdDistrictCreate(ZkLibCtx *ctx, ZkMpIntCtx *mpCtx, ZkDistrictObject **district) {
    return ZkCreateDistrictObject(ctx, ZkDistrictImplMpCtx, mpCtx, district);
}

void CorxIdDistrictDestroy(ZkDistrictObject **district) {
    if (district != nullptr && *district != nullptr)
        ZkDestroyDistrictObject(district);
}

int CorxIdDistrictClone(ZkDistrictObject *district, ZkDistrictObject **copy) {
    ZkObject *made = nullptr;
    if (int status = ZkCloneObject(district, &made); status != 0)
        return status;
    *copy = static_cast<ZkDistrictObject *>(made);
    return 0;
}

bool CorxIdIsDistrict(const void *object) { return qbr::district::isDistrict(object); }

int CorxIdDistrictSetQualifiedName(ZkDistrictObject *district, const char *name) {
    return CorxDistrictParamQualifiedName(district, const_cast<char *>(name), ZK_SEL_DISTRICT_PARAM_SET);
}

const char *CorxIdDistrictQualifiedName(ZkDistrictObject *district) {
    return reinterpret_cast<const char *>(district->qualifiedName.data);
}

const char *CorxIdDistrictDomainName(ZkDistrictObject *district) {
    if (district->domainName.data == nullptr && district->qualifiedName.data != nullptr)
        CorxUnqualFromQual(district);
    return reinterpret_cast<const char *>(district->domainName.data);
}

int CorxIdDistrictSerialFull(ZkDistrictObject *district, std::uint64_t *serial) {
    void *out = nullptr;
    if (int status = ZkDistrictParamSerialNumberFull(district, &out, ZK_SEL_DISTRICT_PARAM_GET); status != 0)
        return status;
    const auto *full = static_cast<const ZkDistrictSerialNumber *>(out);
    *serial = (std::uint64_t{full->high} << 32) | full->low;
    return 0;
}

void CorxIdDistrictSetSymmetric(ZkDistrictObject *district, std::uint32_t symmetric) {
    CorxDistrictSetSymmetric(district, symmetric);
}

void CorxIdDistrictSchemas(ZkDistrictObject *district, const ZkItem **schemas, std::uint32_t *count) {
    *schemas = district->keySchemas.oids;
    *count = district->keySchemas.count;
}

bool CorxIdDistrictHasCurrent(ZkDistrictObject *district) { return district->currentParams != nullptr; }

int CorxIdDistrictAlgParams(ZkDistrictObject *district, std::uint32_t algorithm, std::uint32_t keySize,
                            ZkParameterObject **params) {
    return CorxGetDistrictAlgParams(district, algorithm, keySize, params);
}
