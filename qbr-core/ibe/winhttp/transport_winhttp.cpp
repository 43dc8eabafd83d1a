// transport_winhttp.cpp - the HTTP engine with domain mappings, and the two
// transport implementations over WinHTTP.
#include "qbr-core/ibe/winhttp/transport_winhttp.h"

#include <cstring>

#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/ibe/api/delegated_transport.h"
#include "qbr-core/ibe/api/symkey.h"
#include "qbr-core/ibe/cert/certdownload.h"
#include "qbr-core/ibe/district/district_download.h"
#include "qbr-core/ibe/libctx/libctx_support.h"
#include "qbr-core/ibe/libctx/engine_entry.h"
#include "qbr-core/ibe/libctx/mapped_exchange.h"
#include "qbr-core/ibe/policy/netpolicy.h"
#include "qbr-core/providers/win32/winhttp_exchange.h"
#include "quiblumo/zk_filestore.h"
#include "quiblumo/zk_object.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"
#include "quiblumo/zk_transport_winhttp.h"

namespace {

constexpr const char kEngineSource[] = "qbr-core/providers/transport/secure/winhttpdohttp";
constexpr const char kImplSource[] = "qbr-core/providers/transport/secure/winhttptrans";

constexpr std::uint32_t kHttpsFlags = ZK_TRANSPORT_FLAG_HTTPS | ZK_TRANSPORT_FLAG_USER_PASS;
constexpr std::uint32_t kDefaultTimeoutMs = 10000;

using qbr::ErrorSite;

ZkLibCtx *transportCtx(ZkTransportCtx *transport) { return transport->header.libCtx; }

// One WinHTTP exchange (CorxEngineExchange).
int exchange(void *timeout, ZkLibCtx *ctx, CorxHttpMethod *method, const char *url, const char *givenUrl,
             const char *header, char **body, std::uint32_t *httpStatus) {
    const std::uint32_t timeoutMs = *static_cast<const std::uint32_t *>(timeout);
    const CorxWinHttpExchange in{ctx, method->transport, method, url, givenUrl, header, timeoutMs};
    return CorxWinHttpDoExchange(in, body, httpStatus);
}

// The trace gets each try's answer and HTTP status 0 after a failure, and
// may refuse a result.
constexpr CorxMappedTraceForm kTraceForm{true, true, true};

void installSlots(ZkTransportCtx *transport, CorxDownloadSymmetricKeySlot symmetricKey) {
    transport->DownloadParameters = CorxDefaultDownloadParameters;
    transport->DownloadKeyAndCert = CorxDefaultDownloadKeyAndCert;
    transport->DownloadSymmetricKey = symmetricKey;
    transport->DownloadPolicy = CorxDefaultDownloadPolicy;
}

void freeHttpsRecord(ZkMemoryCtx *memory, ZkHttpsProviderCtx *record) {
    if (record == nullptr)
        return;
    CorxFreeEncryptedKeyDistricts(memory, record);
    qbr::tableFree(memory, record->extraHeader);
    qbr::tableFree(memory, record->trustStore);
    qbr::tableFree(memory, record);
}

void WinHttpTransCtxDestroy(ZkTransportCtx *transport, void *providerCtx) {
    freeHttpsRecord(transportCtx(transport)->memory, static_cast<ZkHttpsProviderCtx *>(providerCtx));
}

} // namespace

int winHttpDoHTTP(CorxHttpMethod *method, char **body, std::uint32_t *httpStatus, const char *url, void *,
                  const char *, std::uint32_t timeoutMs, const char *extraHeader) {
    return CorxEngineDoHttp(kEngineSource, "winHttpDoHTTP", method, body, httpStatus, url, extraHeader, kTraceForm,
                            exchange, &timeoutMs);
}

namespace qbr {

bool winHttpOptionBitsAllowed(std::uint32_t bits) {
    if ((bits & ~0xFu) != 0)
        return false;
    constexpr std::uint32_t kExclusive[] = {0x3, 0x6, 0x9, 0xC};
    for (std::uint32_t pair : kExclusive)
        if ((bits & pair) == pair)
            return false;
    return true;
}

} // namespace qbr

extern "C" ZK_EXPORT int ZkTransportImplHttpsWinHttp(ZkTransportCtx **place, void *info, ZkU32 selector) {
    ZkTransportCtx *transport = place != nullptr ? *place : nullptr;
    ErrorSite err(transport != nullptr ? transportCtx(transport) : nullptr, transport, kImplSource,
                  "ZkTransportImplHttpsWinHttp");
    if (transport == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (selector != ZK_SEL_PARAM_SET)
        return err.raise(ZK_ERROR_INVALID_TYPE, __LINE__);
    if (info == nullptr)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    const auto *given = static_cast<const ZkHttpsWinHttpInfo *>(info);
    if (!qbr::winHttpOptionBitsAllowed(given->optionBits))
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    ZkMemoryCtx *memory = transportCtx(transport)->memory;
    auto *record = static_cast<ZkHttpsProviderCtx *>(qbr::tableAlloc(
        memory, sizeof(ZkHttpsProviderCtx), ZK_MEM_FLAG_NONE, "ZkTransportImplHttpsWinHttp", __LINE__));
    if (record == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    memory->Memset(record, 0, sizeof(ZkHttpsProviderCtx), memory);
    if (given->extraHeader != nullptr) {
        const std::size_t length = std::strlen(given->extraHeader);
        record->extraHeader = static_cast<char *>(qbr::tableAlloc(memory, static_cast<std::uint32_t>(length + 1),
                                                                  ZK_MEM_FLAG_NONE, "ZkTransportImplHttpsWinHttp",
                                                                  __LINE__));
        if (length >= UINT32_MAX || record->extraHeader == nullptr) {
            freeHttpsRecord(memory, record);
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        }
        std::memcpy(record->extraHeader, given->extraHeader, length + 1);
    }
    record->serverMode = given->optionBits;
    record->doHttp = winHttpDoHTTP;
    // Asynchronous requests are recorded in the protected request store.
    record->requestInfoStore = ZkArbitraryStorageImplRequestInfo;
    transport->providerCtx = record;
    transport->providerCtxDestroy = WinHttpTransCtxDestroy;
    transport->flags.store(kHttpsFlags, std::memory_order_relaxed);
    transport->timeoutMs = given->timeoutMs != 0 ? given->timeoutMs : kDefaultTimeoutMs;
    installSlots(transport, CorxDefaultDownloadSymmetricKey);
    return 0;
}

extern "C" ZK_EXPORT int ZkTransportImplDelegatedWinHttp(ZkTransportCtx **place, void *info, ZkU32 selector) {
    return CorxSetUpDelegatedTransport(place, info, selector, "ZkTransportImplDelegatedWinHttp", winHttpDoHTTP);
}
