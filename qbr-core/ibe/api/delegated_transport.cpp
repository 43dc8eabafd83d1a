// delegated_transport.cpp - the Windows delegated transports' common set-up.
#include "qbr-core/ibe/api/delegated_transport.h"

#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/ibe/api/symkey.h"
#include "qbr-core/ibe/cert/certdownload.h"
#include "qbr-core/ibe/district/district_download.h"
#include "qbr-core/ibe/policy/netpolicy.h"
#include "quiblumo/zk_object.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kTokenSource[] = "qbr-core/providers/transport/secure/tokentransport";
constexpr std::uint32_t kDelegatedFlags = ZK_TRANSPORT_FLAG_DELEGATED;
constexpr std::uint32_t kDefaultTimeoutMs = 10000;

} // namespace

int CorxSetUpDelegatedTransport(ZkTransportCtx **place, void *info, ZkU32 selector, const char *function,
                                CorxDoHttpFunction doHttp) {
    ZkTransportCtx *transport = place != nullptr ? *place : nullptr;
    qbr::ErrorSite err(transport != nullptr ? transport->header.libCtx : nullptr, transport, kTokenSource, function);
    if (transport == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (selector != ZK_SEL_PARAM_SET)
        return err.raise(ZK_ERROR_INVALID_TYPE, __LINE__);
    if (info != nullptr)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    ZkDelegatedProviderCtx *record = nullptr;
    if (int status = CorxNewDelegatedProviderCtx(transport, nullptr, &record); status != 0)
        return err.pass(status, __LINE__);
    record->https.doHttp = doHttp;
    transport->providerCtx = record;
    transport->providerCtxDestroy = LocalTokenTransCtxDestroy;
    transport->flags.store(kDelegatedFlags, std::memory_order_relaxed);
    transport->timeoutMs = kDefaultTimeoutMs;
    transport->DownloadParameters = CorxDefaultDownloadParameters;
    transport->DownloadKeyAndCert = CorxDefaultDownloadKeyAndCert;
    transport->DownloadSymmetricKey = CorxTokenDownloadSymmetricKey;
    transport->DownloadPolicy = CorxDefaultDownloadPolicy;
    return 0;
}
