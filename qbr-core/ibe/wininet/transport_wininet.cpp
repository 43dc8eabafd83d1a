// transport_wininet.cpp - the HTTP engine with domain mappings, and the
// delegated transport implementation over WinINet.
#include "qbr-core/ibe/wininet/transport_wininet.h"

#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/ibe/api/symkey.h"
#include "qbr-core/ibe/cert/certdownload.h"
#include "qbr-core/ibe/district/district_download.h"
#include "qbr-core/ibe/libctx/mapped_exchange.h"
#include "qbr-core/ibe/policy/netpolicy.h"
#include "qbr-core/providers/win32/wininet_exchange.h"
#include "quiblumo/zk_object.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"
#include "quiblumo/zk_transport_wininet.h"

namespace {

constexpr const char kEngineSource[] = "qbr-core/providers/transport/secure/win32district";
constexpr const char kTokenSource[] = "qbr-core/providers/transport/secure/tokentransport";
constexpr std::uint32_t kDelegatedFlags = ZK_TRANSPORT_FLAG_DELEGATED;
constexpr std::uint32_t kDefaultTimeoutMs = 10000;

using qbr::ErrorSite;

ZkLibCtx *transportCtx(ZkTransportCtx *transport) { return transport->header.libCtx; }

// One WinINet exchange (CorxEngineExchange), without a dialog.
int exchange(void *timeout, ZkLibCtx *ctx, CorxHttpMethod *method, const char *url, const char *givenUrl,
             const char *header, char **body, std::uint32_t *httpStatus) {
    const std::uint32_t timeoutMs = *static_cast<const std::uint32_t *>(timeout);
    const CorxWinInetExchange in{ctx, method->transport, method, url, givenUrl, header, 0, timeoutMs,
                                 nullptr, nullptr, nullptr};
    return CorxWinInetDoExchange(in, body, httpStatus);
}

// The trace gets each try's answer and HTTP status 0 after a failure, and
// may refuse a result (as with WinHTTP).
constexpr CorxMappedTraceForm kTraceForm{true, true, true};

} // namespace

int winInetDoHTTP(CorxHttpMethod *method, char **body, std::uint32_t *httpStatus, const char *url, void *,
                  const char *, std::uint32_t timeoutMs, const char *extraHeader) {
    ErrorSite err(nullptr, nullptr, kEngineSource, "mDoHTTP");
    if (method == nullptr || body == nullptr || httpStatus == nullptr || url == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    *body = nullptr;
    *httpStatus = 0;
    ZkLibCtx *ctx = method->kind == kHttpMethodGet ? static_cast<ZkLibCtx *>(method->pointer)
                    : method->transport != nullptr ? transportCtx(method->transport)
                                                   : nullptr;
    if (ctx == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (!qbr::isLibCtx(ctx))
        return err.raise(ZK_ERROR_INVALID_LIB_CTX, __LINE__);
    return CorxDoMappedExchange(ctx, method, url, extraHeader, kTraceForm, exchange, &timeoutMs, body, httpStatus);
}

extern "C" ZK_EXPORT int ZkTransportImplDelegatedWinINet(ZkTransportCtx **place, void *info, ZkU32 selector) {
    ZkTransportCtx *transport = place != nullptr ? *place : nullptr;
    ErrorSite err(transport != nullptr ? transportCtx(transport) : nullptr, transport, kTokenSource,
                  "ZkTransportImplDelegatedWinINet");
    if (transport == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (selector != ZK_SEL_PARAM_SET)
        return err.raise(ZK_ERROR_INVALID_TYPE, __LINE__);
    if (info != nullptr)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    ZkDelegatedProviderCtx *record = nullptr;
    if (int status = CorxNewDelegatedProviderCtx(transport, nullptr, &record); status != 0)
        return err.pass(status, __LINE__);
    record->https.doHttp = winInetDoHTTP;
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
