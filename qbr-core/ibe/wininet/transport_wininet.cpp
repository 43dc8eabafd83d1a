// transport_wininet.cpp - the HTTP engine with domain mappings, and the
// delegated transport implementation over WinINet.
#include "qbr-core/ibe/wininet/transport_wininet.h"

#include "qbr-core/ibe/api/delegated_transport.h"
#include "qbr-core/ibe/libctx/engine_entry.h"
#include "qbr-core/ibe/libctx/mapped_exchange.h"
#include "qbr-core/providers/win32/wininet_exchange.h"
#include "quiblumo/zk_transport_wininet.h"

namespace {

constexpr const char kEngineSource[] = "qbr-core/providers/transport/secure/win32district";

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
    return CorxEngineDoHttp(kEngineSource, "mDoHTTP", method, body, httpStatus, url, extraHeader, kTraceForm, exchange,
                            &timeoutMs);
}

extern "C" ZK_EXPORT int ZkTransportImplDelegatedWinINet(ZkTransportCtx **place, void *info, ZkU32 selector) {
    return CorxSetUpDelegatedTransport(place, info, selector, "ZkTransportImplDelegatedWinINet", winInetDoHTTP);
}
