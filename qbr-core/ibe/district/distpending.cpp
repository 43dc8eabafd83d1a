// distpending.cpp - the entries that answer ZK_ERROR_UNIMPLEMENTED for now.
#include "qbr-core/ibe/district/distpending.h"

#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_status.h"

namespace {
constexpr const char kSource[] = "qbr-core/ibe/district/distpending";
} // namespace

int CorxSetDistFromParamsText(const char *, std::uint32_t, ZkDistrictObject *district, ZkMpIntCtx *, void *,
                              ZkLibCtx *ctx) {
    return qbr::ErrorSite(ctx, district, kSource, "CorxSetDistFromParamsText").raise(ZK_ERROR_UNIMPLEMENTED, __LINE__);
}

int CorxDistrictObjectFromCert(ZkLibCtx *ctx, ZkObject *, ZkObject *, ZkObject *, ZkObject *, void *, std::uint32_t,
                               ZkCertIdentityInfo *info, ZkDistrictObject **district) {
    if (info != nullptr)
        *info = ZkCertIdentityInfo{};
    (void)district;
    return qbr::ErrorSite(ctx, nullptr, kSource, "CorxDistrictObjectFromCert").raise(ZK_ERROR_UNIMPLEMENTED, __LINE__);
}
