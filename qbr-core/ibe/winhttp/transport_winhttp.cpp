// transport_winhttp.cpp - the HTTP engine with domain mappings, and the two
// transport implementations over WinHTTP.
#include "qbr-core/ibe/winhttp/transport_winhttp.h"

#include <cstring>

#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/ibe/api/symkey.h"
#include "qbr-core/ibe/cert/certdownload.h"
#include "qbr-core/ibe/curl/transport_curl.h"
#include "qbr-core/ibe/district/district_download.h"
#include "qbr-core/ibe/libctx/libctx_support.h"
#include "qbr-core/ibe/policy/netpolicy.h"
#include "qbr-core/providers/win32/winhttp_exchange.h"
#include "quiblumo/zk_object.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"
#include "quiblumo/zk_transport_winhttp.h"

namespace {

constexpr const char kEngineSource[] = "qbr-core/providers/transport/secure/winhttpdohttp";
constexpr const char kImplSource[] = "qbr-core/providers/transport/secure/winhttptrans";
constexpr const char kTokenSource[] = "qbr-core/providers/transport/secure/tokentransport";

constexpr std::uint32_t kRewriteBufferSize = 4096;
constexpr std::uint32_t kHttpsFlags = ZK_TRANSPORT_FLAG_HTTPS | ZK_TRANSPORT_FLAG_USER_PASS;
constexpr std::uint32_t kDelegatedFlags = ZK_TRANSPORT_FLAG_DELEGATED;
constexpr std::uint32_t kDefaultTimeoutMs = 10000;

using qbr::ErrorSite;

ZkLibCtx *transportCtx(ZkTransportCtx *transport) { return transport->header.libCtx; }

int exchange(ZkLibCtx *ctx, CorxHttpMethod *method, const char *url, const char *givenUrl, const char *header,
             std::uint32_t timeoutMs, char **body, std::uint32_t *httpStatus) {
    const CorxWinHttpExchange in{ctx, method->transport, method, url, givenUrl, header, timeoutMs};
    return CorxWinHttpDoExchange(in, body, httpStatus);
}

// The identity of a key request, for the trace; NULL for a GET.
ZkIdentityObject *requestIdentity(const CorxHttpMethod *method) {
    if (method->kind == kHttpMethodGet || method->pointer == nullptr)
        return nullptr;
    return static_cast<const CorxHttpRequest *>(method->pointer)->identity;
}

// Tries the targets of the URL's domain mapping.  1 when one answered and
// its answer stands (*body, *httpStatus and *status are its result), else 0.
int tryMappedDomains(ZkLibCtx *ctx, CorxHttpMethod *method, const char *url, std::uint32_t timeoutMs, char **body,
                     std::uint32_t *httpStatus, int *status) {
    ZkMemoryCtx *memory = ctx->memory;
    auto *set = static_cast<CorxDomainMappingSet *>(
        qbr::tableAlloc(memory, sizeof(CorxDomainMappingSet), ZK_MEM_FLAG_NONE, "winHttpDoHTTP", __LINE__));
    auto *rewritten = static_cast<char *>(
        qbr::tableAlloc(memory, kRewriteBufferSize, ZK_MEM_FLAG_NONE, "winHttpDoHTTP", __LINE__));
    char header[sizeof kTenantHeaderPrefix + kDomainFieldSize];
    int answered = 0;
    if (set != nullptr && rewritten != nullptr && CorxLibCtxGetDomainMappingSet(ctx, url, set) == 0) {
        std::memcpy(header, kTenantHeaderPrefix, sizeof kTenantHeaderPrefix - 1);
        std::memcpy(header + sizeof kTenantHeaderPrefix - 1, set->tag, std::strlen(set->tag) + 1);
        ZkTransportCtx *transport = method->transport;
        for (std::uint32_t i = 0; i < set->count && i < ZK_DOMAIN_MAPPING_MAX; ++i) {
            if (CorxLibCtxSubstituteDomainMapping(ctx, url, set->source, set->targets[i], rewritten,
                                                  kRewriteBufferSize) != 0)
                continue;
            char *attemptBody = nullptr;
            std::uint32_t attemptStatus = 0;
            const int result =
                exchange(ctx, method, rewritten, url, header, timeoutMs, &attemptBody, &attemptStatus);
            int refused = 0;
            if (transport != nullptr && transport->traceAdd != nullptr)
                refused = transport->traceAdd(transport, attemptBody, kTraceKindMappedDomain, rewritten, set->tag, url,
                                              requestIdentity(method), result == 0 ? attemptStatus : 0,
                                              static_cast<std::uint32_t>(result));
            if (result == 0 && refused == 0) {
                *body = attemptBody;
                *httpStatus = attemptStatus;
                *status = 0;
                answered = 1;
                break;
            }
            qbr::wipeFree(memory, attemptBody);
            if (result == 0)
                break; // the trace refused a result: the URL as given decides
        }
    }
    qbr::tableFree(memory, rewritten);
    qbr::tableFree(memory, set);
    return answered;
}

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
    ErrorSite err(nullptr, nullptr, kEngineSource, "winHttpDoHTTP");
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
    if (CorxLibCtxHasDomainMapping(ctx, url) == 1) {
        int status = 0;
        if (tryMappedDomains(ctx, method, url, timeoutMs, body, httpStatus, &status) == 1)
            return status;
    }
    return exchange(ctx, method, url, url, extraHeader, timeoutMs, body, httpStatus);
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
    transport->providerCtx = record;
    transport->providerCtxDestroy = WinHttpTransCtxDestroy;
    transport->flags.store(kHttpsFlags, std::memory_order_relaxed);
    transport->timeoutMs = given->timeoutMs != 0 ? given->timeoutMs : kDefaultTimeoutMs;
    installSlots(transport, CorxDefaultDownloadSymmetricKey);
    return 0;
}

extern "C" ZK_EXPORT int ZkTransportImplDelegatedWinHttp(ZkTransportCtx **place, void *info, ZkU32 selector) {
    ZkTransportCtx *transport = place != nullptr ? *place : nullptr;
    ErrorSite err(transport != nullptr ? transportCtx(transport) : nullptr, transport, kTokenSource,
                  "ZkTransportImplDelegatedWinHttp");
    if (transport == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (selector != ZK_SEL_PARAM_SET)
        return err.raise(ZK_ERROR_INVALID_TYPE, __LINE__);
    if (info != nullptr)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    ZkDelegatedProviderCtx *record = nullptr;
    if (int status = CorxNewDelegatedProviderCtx(transport, nullptr, &record); status != 0)
        return err.pass(status, __LINE__);
    record->https.doHttp = winHttpDoHTTP;
    transport->providerCtx = record;
    transport->providerCtxDestroy = LocalTokenTransCtxDestroy;
    transport->flags.store(kDelegatedFlags, std::memory_order_relaxed);
    transport->timeoutMs = kDefaultTimeoutMs;
    installSlots(transport, CorxTokenDownloadSymmetricKey);
    return 0;
}
