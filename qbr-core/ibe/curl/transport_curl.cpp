// transport_curl.cpp - the HTTP engine with domain mappings, and the two
// transport implementations over libcurl.
#include "qbr-core/ibe/curl/transport_curl.h"

#include <cstring>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/charset_hook.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/ibe/cert/certdownload.h"
#include "qbr-core/ibe/district/district_download.h"
#include "qbr-core/ibe/api/symkey.h"
#include "qbr-core/ibe/libctx/engine_entry.h"
#include "qbr-core/ibe/libctx/libctx_support.h"
#include "qbr-core/ibe/policy/netpolicy.h"
#include "qbr-core/providers/transport/secure/curl/curl_exchange.h"
#include "qbr-core/providers/transport/secure/curl/curl_global.h"
#include "quiblumo/zk_object.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"
#include "quiblumo/zk_transport_curl.h"

namespace {

constexpr const char kEngineSource[] = "qbr-core/providers/transport/secure/defaultdistrictcurl";
constexpr const char kImplSource[] = "qbr-core/providers/transport/secure/defaulttranscurl";
constexpr const char kTokenSource[] = "qbr-core/providers/transport/secure/tokentransportcurl";

constexpr std::uint32_t kHttpsFlags =
    ZK_TRANSPORT_FLAG_HTTPS | ZK_TRANSPORT_FLAG_USER_PASS | ZK_TRANSPORT_FLAG_RESTRICTABLE;
constexpr std::uint32_t kDelegatedFlags = ZK_TRANSPORT_FLAG_DELEGATED | ZK_TRANSPORT_FLAG_RESTRICTABLE;

using qbr::ErrorSite;

ZkLibCtx *transportCtx(ZkTransportCtx *transport) { return transport->header.libCtx; }

// What a libcurl exchange needs beside the request.
struct CurlEngine {
    const char *trustStore;
    std::uint32_t timeoutMs;
};

// One libcurl exchange (CorxEngineExchange).
int exchange(void *engine, ZkLibCtx *ctx, CorxHttpMethod *method, const char *url, const char *givenUrl,
             const char *header, char **body, std::uint32_t *httpStatus) {
    const auto *curl = static_cast<const CurlEngine *>(engine);
    const CorxCurlExchange in{ctx, method->transport, method, url, givenUrl, header, curl->trustStore,
                              curl->timeoutMs};
    return CorxCurlDoExchange(in, body, httpStatus);
}

// The trace gets no answer text and the last HTTP status read; it cannot
// refuse a result.
constexpr CorxMappedTraceForm kTraceForm{false, false, false};

// The download slots of the HTTPS transports; the symmetric-key slot is the
// transport's own (plain, or with the delegated secrets' tokens).
void installSlots(ZkTransportCtx *transport, CorxDownloadSymmetricKeySlot symmetricKey) {
    transport->DownloadParameters = CorxDefaultDownloadParameters;
    transport->DownloadKeyAndCert = CorxDefaultDownloadKeyAndCert;
    transport->DownloadSymmetricKey = symmetricKey;
    transport->DownloadPolicy = CorxDefaultDownloadPolicy;
}

// A NUL-terminated copy in a block of its own; NULL for NULL.
int copyText(ZkMemoryCtx *memory, const char *text, std::uint32_t length, char **copy) {
    *copy = nullptr;
    if (text == nullptr)
        return 0;
    auto *block = static_cast<char *>(qbr::tableAlloc(memory, length + 1, ZK_MEM_FLAG_NONE, "copyText", __LINE__));
    if (block == nullptr)
        return ZK_ERROR_MEMORY;
    std::memcpy(block, text, length);
    block[length] = '\0';
    *copy = block;
    return 0;
}

void freeHttpsRecord(ZkMemoryCtx *memory, ZkHttpsProviderCtx *record) {
    if (record == nullptr)
        return;
    CorxFreeEncryptedKeyDistricts(memory, record);
    qbr::tableFree(memory, record->extraHeader);
    qbr::tableFree(memory, record->trustStore);
    qbr::tableFree(memory, record);
}

// The HTTPS record's destroy: the record, then the libcurl reference.
void CurlLocalTransCtxDestroy(ZkTransportCtx *transport, void *providerCtx) {
    ZkLibCtx *ctx = transportCtx(transport);
    freeHttpsRecord(ctx->memory, static_cast<ZkHttpsProviderCtx *>(providerCtx));
    CorxCurlGlobalCleanup(ctx);
}

// The delegated record's destroy: the record, then the libcurl reference.
void CurlTokenTransCtxDestroy(ZkTransportCtx *transport, void *providerCtx) {
    LocalTokenTransCtxDestroy(transport, providerCtx);
    CorxCurlGlobalCleanup(transportCtx(transport));
}

// The UTF-8 form of a caller's text: *text points at it; *allocated is the
// block to free (NULL when the caller's text serves as it is).
class Utf8Text {
public:
    Utf8Text(ZkLibCtx *ctx) : ctx_(ctx) {}
    ~Utf8Text() {
        if (allocated_ != nullptr)
            qbr::tableFree(ctx_->memory, allocated_);
    }
    int convert(const void *object, const char *input) {
        if (input == nullptr)
            return 0;
        return CorxUTF8ConvertAlloc(object, nullptr, 0, 0, input, -1, &allocated_, &text_, &length_);
    }
    const char *text() const { return text_; }
    std::uint32_t length() const { return length_; }

private:
    ZkLibCtx *ctx_;
    char *allocated_ = nullptr;
    const char *text_ = nullptr;
    std::uint32_t length_ = 0;
};

int implHttpsCurl(ZkTransportCtx **place, void *info, ZkU32 selector, const char *function) {
    ZkTransportCtx *transport = place != nullptr ? *place : nullptr;
    ErrorSite err(transport != nullptr ? transportCtx(transport) : nullptr, transport, kImplSource, function);
    if (transport == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (selector != ZK_SEL_PARAM_SET)
        return err.raise(ZK_ERROR_INVALID_TYPE, __LINE__);
    if (info == nullptr)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    ZkLibCtx *ctx = transportCtx(transport);
    ZkMemoryCtx *memory = ctx->memory;
    const auto *given = static_cast<const ZkHttpsCurlInfo *>(info);
    Utf8Text trustStore(ctx);
    if (int status = trustStore.convert(transport, given->trustStore); status != 0)
        return err.pass(status, __LINE__);

    auto *record = static_cast<ZkHttpsProviderCtx *>(
        qbr::tableAlloc(memory, sizeof(ZkHttpsProviderCtx), ZK_MEM_FLAG_NONE, function, __LINE__));
    if (record == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    memory->Memset(record, 0, sizeof(ZkHttpsProviderCtx), memory);
    if (copyText(memory, trustStore.text(), trustStore.length(), &record->trustStore) != 0 ||
        copyText(memory, given->extraHeader,
                 given->extraHeader != nullptr ? static_cast<std::uint32_t>(std::strlen(given->extraHeader)) : 0,
                 &record->extraHeader) != 0) {
        freeHttpsRecord(memory, record);
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    }
    record->serverMode = given->serverMode;
    record->doHttp = curlDoHTTP;
    // The libcurl reference goes with the record (its destroy gives it back).
    if (int status = CorxCurlGlobalInit(ctx); status != 0) {
        freeHttpsRecord(memory, record);
        return err.pass(status, __LINE__);
    }
    transport->providerCtx = record;
    transport->providerCtxDestroy = CurlLocalTransCtxDestroy;
    transport->flags.store(kHttpsFlags, std::memory_order_relaxed);
    transport->timeoutMs = kTransportTimeoutHttpsMs;
    installSlots(transport, CorxDefaultDownloadSymmetricKey);
    return 0;
}

} // namespace

int curlDoHTTP(CorxHttpMethod *method, char **body, std::uint32_t *httpStatus, const char *url, void *,
               const char *trustStore, std::uint32_t timeoutMs, const char *extraHeader) {
    CurlEngine engine{trustStore, timeoutMs};
    return CorxEngineDoHttp(kEngineSource, "curlDoHTTP", method, body, httpStatus, url, extraHeader, kTraceForm,
                            exchange, &engine);
}

int mDoActivateURL(ZkLibCtx *ctx, const char *) {
    return ErrorSite(ctx, nullptr, kEngineSource, "mDoActivateURL").raise(ZK_ERROR_UNIMPLEMENTED, __LINE__);
}

int mQyRegisterWithBrowser(ZkLibCtx *ctx) {
    return ErrorSite(ctx, nullptr, kEngineSource, "mQyRegisterWithBrowser").raise(ZK_ERROR_UNIMPLEMENTED, __LINE__);
}

extern "C" ZK_EXPORT int ZkTransportImplHttpsCurl(ZkTransportCtx **transport, void *info, ZkU32 selector) {
    return implHttpsCurl(transport, info, selector, "ZkTransportImplHttpsCurl");
}

extern "C" ZK_EXPORT int ZkTransportImplHttpsZssl(ZkTransportCtx **transport, void *info, ZkU32 selector) {
    return implHttpsCurl(transport, info, selector, "ZkTransportImplHttpsZssl");
}

extern "C" ZK_EXPORT int ZkTransportImplDelegatedCurl(ZkTransportCtx **place, void *info, ZkU32 selector) {
    ZkTransportCtx *transport = place != nullptr ? *place : nullptr;
    ErrorSite err(transport != nullptr ? transportCtx(transport) : nullptr, transport, kTokenSource,
                  "ZkTransportImplDelegatedCurl");
    if (transport == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (selector != ZK_SEL_PARAM_SET)
        return err.raise(ZK_ERROR_INVALID_TYPE, __LINE__);
    ZkLibCtx *ctx = transportCtx(transport);
    Utf8Text trustStore(ctx);
    if (int status = trustStore.convert(transport, static_cast<const char *>(info)); status != 0)
        return err.pass(status, __LINE__);
    ZkDelegatedProviderCtx *record = nullptr;
    if (int status = CorxNewDelegatedProviderCtx(transport, trustStore.text(), &record); status != 0)
        return err.pass(status, __LINE__);
    record->https.doHttp = curlDoHTTP;
    if (int status = CorxCurlGlobalInit(ctx); status != 0) {
        LocalTokenTransCtxDestroy(transport, record);
        return err.pass(status, __LINE__);
    }
    transport->providerCtx = record;
    transport->providerCtxDestroy = CurlTokenTransCtxDestroy;
    transport->flags.store(kDelegatedFlags, std::memory_order_relaxed);
    transport->timeoutMs = kTransportTimeoutDelegatedMs;
    installSlots(transport, CorxTokenDownloadSymmetricKey);
    return 0;
}
