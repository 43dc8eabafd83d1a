// async_download.cpp - the asynchronous key downloads: the identity's async
// record, its state changes, the request-information entries of the
// transport's store, and the continuation that opens the activation
// address or finds what arrived after it.
#include "qbr-core/ibe/api/async_download.h"

#include <cstring>
#include <new>

#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/ibe/cert/x509der.h"
#include "qbr-core/ibe/district/distparams.h"
#include "qbr-core/ibe/district/district_layout.h"
#include "qbr-core/ibe/identity/identity.h"
#include "qbr-core/ibe/keyrequest/qyserver.h"
#include "qbr-core/providers/storage/arbitrary/arbitrarystore.h"
#include "qbr-core/providers/storage/storage_layout.h"
#include "qbr-core/providers/transport/keyrequest/qyrequest.h"
#include "qbr-core/providers/transport/secure/defaulttrans_url.h"
#include "qbr-core/providers/transport/secure/urlutil.h"
#include "qbr-core/providers/transport/transport_layout.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/providers/transport/secure/defaulttransprov";
constexpr const char kContinueSource[] = "gotourl";

using qbr::ErrorSite;

ZkLibCtx *ctxOf(ZkTransportCtx *transport) { return transport->header.libCtx; }

// The key of the identity's request-information entry: its encoding.
ZkItem entryKey(ZkIdentityObject *identity) { return identity->encoding; }

// Opens the entry of the identity's encoding; *handle NULL when there is
// no store.
int openEntry(const ErrorSite &err, CorxArbitraryStorageObject *store, ZkIdentityObject *identity,
              CorxArbitraryHandle **handle) {
    *handle = nullptr;
    if (store == nullptr)
        return 0;
    ZkItem key = entryKey(identity);
    return err.pass(CorxArbitraryGetEntryHandle(store, &key, handle), __LINE__);
}

// Releases a handle; the first failure wins.
int closeEntry(const ErrorSite &err, CorxArbitraryStorageObject *store, CorxArbitraryHandle **handle, int status) {
    const int released = CorxArbitraryReleaseHandle(store, handle);
    return status != 0 ? status : err.pass(released, __LINE__);
}

// The entry's requests are done with: each is deleted (last first).
int releaseRequests(const ErrorSite &err, CorxArbitraryStorageObject *store, ZkIdentityObject *identity) {
    CorxArbitraryHandle *handle = nullptr;
    if (int status = openEntry(err, store, identity, &handle); status != 0 || handle == nullptr)
        return status;
    int status = 0;
    while (status == 0 && handle->entryCount > 0)
        status = err.pass(CorxArbitraryDeleteEntry(store, handle, handle->entryCount - 1), __LINE__);
    return closeEntry(err, store, &handle, status);
}

// The store's authentication tokens of the identity's district added to
// list; *added counts the new ones.  A store without tokens (75) has none.
int storedTokens(const ErrorSite &err, ZkStorageCtx *storage, ZkIdentityObject *identity, CorxAuthTokenList *list,
                 std::uint32_t *added) {
    *added = 0;
    ZkStorageCtx *link = nullptr;
    CorxChooseStorageProvider(storage, -1, &link);
    if (link == nullptr || link->providerId == qbr::storage::kProviderEmpty ||
        link->providerId == qbr::storage::kProviderNull || link->slots.RetrieveNewAuthTokens == nullptr ||
        identity->district == nullptr)
        return 0;
    const int status = link->slots.RetrieveNewAuthTokens(link, identity->district, list, added);
    if (status == ZK_ERROR_UNSUPPORTED) {
        *added = 0;
        return 0;
    }
    return err.pass(status, __LINE__);
}

// Reads the first stored entry of type for identity into entry: true when
// found; a failure other than ZK_ERROR_ENTRY_NOT_FOUND goes to *status.
bool fromStore(const ErrorSite &err, ZkTransportCtx *transport, ZkStorageCtx *storage, ZkIdentityObject *identity,
               ZkU32 type, void *entry, int *status) {
    // As the key protocols read the store: keys bound to the transport's
    // credentials, the certificate as it is.
    ZkTransportCtx *binding = type == ZK_STORAGE_ENTRY_SIGNING_CERT ? nullptr : transport;
    const int got = CorxRetrieveEntry(ctxOf(transport), storage, binding, type, 0, identity, entry, nullptr);
    if (got == 0)
        return true;
    if (got != ZK_ERROR_ENTRY_NOT_FOUND)
        *status = err.pass(got, __LINE__);
    return false;
}

} // namespace

int CorxKeyRequestTokens(std::vector<const char *> &tokens, const char *madeToken, bool credentials,
                         const ZkTransportCtx *transport, const CorxAuthTokenList *list) {
    tokens.clear();
    try {
        if (madeToken != nullptr)
            tokens.push_back(madeToken);
        if (credentials) {
            if (transport->token != nullptr && transport->tokenLength != 0)
                tokens.push_back(reinterpret_cast<const char *>(transport->token));
            for (std::uint32_t i = 0; list != nullptr && i < list->count; ++i)
                tokens.push_back(list->tokens[i]);
        }
    } catch (const std::bad_alloc &) {
        tokens.clear();
        return ZK_ERROR_MEMORY;
    }
    return 0;
}

int CorxCredentialsMayGo(ZkTransportCtx *transport, ZkIdentityObject *identity, const char *host, bool *may) {
    if (may != nullptr)
        *may = false;
    if (transport == nullptr || identity == nullptr || host == nullptr || may == nullptr)
        return ZK_ERROR_NULL_ARG;
    const ErrorSite err(ctxOf(transport), transport, kSource, "CorxCredentialsMayGo");
    static constexpr char kScheme[] = "https://";
    const std::size_t hostLength = std::strlen(host);
    if (hostLength > kActivationUrlMaxLength)
        return 0; // no key server of a district has such a name
    qbr::SecureBuffer url(ctxOf(transport)->memory);
    if (!url.allocate(static_cast<std::uint32_t>(sizeof kScheme - 1 + hostLength + sizeof kQyEnrollPath),
                      err.function(), __LINE__))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    std::memcpy(url.chars(), kScheme, sizeof kScheme - 1);
    std::memcpy(url.chars() + sizeof kScheme - 1, host, hostLength);
    std::memcpy(url.chars() + sizeof kScheme - 1 + hostLength, kQyEnrollPath, sizeof kQyEnrollPath);
    CorxHttpRequest probe{identity, nullptr};
    const CorxHttpMethod method{kHttpMethodKeyRequest, kHttpUseKeyRequest, &probe, transport};
    *may = CorxTransportMayAuthenticate(transport, &method, url.chars(), url.chars()) != 0;
    return 0;
}

CorxKeyRequestExchange::~CorxKeyRequestExchange() { mQyServerDestroyObject(&object); }

int CorxOpenKeyRequest(const ErrorSite &err, ZkTransportCtx *transport, ZkIdentityObject *identity,
                       CorxKeyRequestExchange &exchange) {
    const auto *record = static_cast<const ZkHttpsProviderCtx *>(transport->providerCtx);
    if (record == nullptr || record->doHttp == nullptr)
        return err.raise(ZK_ERROR_UNSUPPORTED, __LINE__);
    if (identity == nullptr || identity->encoding.data == nullptr || identity->district == nullptr ||
        identity->district->qualifiedName.data == nullptr)
        return err.raise(ZK_ERROR_INVALID_ID_OBJ, __LINE__, "the identity has no encoding or no district");
    exchange.transport = transport;
    exchange.identity = identity;
    exchange.record = record;
    exchange.qualified = reinterpret_cast<const char *>(identity->district->qualifiedName.data);
    exchange.function = err.function();
    return 0;
}

int CorxPrepareKeyRequest(const ErrorSite &err, CorxKeyRequestExchange &exchange) {
    void *hostText = nullptr;
    if (int status = CorxDistrictParamKeyServer(exchange.identity->district, &hostText, ZK_SEL_DISTRICT_PARAM_GET);
        status != 0)
        return err.pass(status, __LINE__);
    const char *host = static_cast<const char *>(hostText);
    if (host == nullptr || CorxIsServerAddress(host) == 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "the key-server address is no host name");
    exchange.host = host;
    return err.pass(CorxCredentialsMayGo(exchange.transport, exchange.identity, host, &exchange.credentials),
                    __LINE__);
}

int CorxStartKeyRequest(void *self, const CorxAuthTokenList *list, const char **location) {
    auto &x = *static_cast<CorxKeyRequestExchange *>(self);
    ZkLibCtx *ctx = ctxOf(x.transport);
    const ErrorSite err(ctx, x.transport, kSource, x.function);
    mQyServerDestroyObject(&x.object);
    if (int status = mQyServerCreateObject(ctx, x.record->doHttp, x.record->extraHeader, x.record->trustStore,
                                           x.transport->timeoutMs, &x.object);
        status != 0)
        return err.pass(status, __LINE__);
    std::uint32_t keyForm = kQyKeyFormPlain;
    x.entryIndex = 0;
    mQyServerIsEncryptedKey(x.transport, x.qualified, &keyForm, &x.entryIndex);
    if (CorxKeyRequestTokens(x.tokens, x.madeToken, x.credentials, x.transport, list) != 0)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    qyServerObject *object = x.object;
    object->serverMode = x.record->serverMode;
    object->request.keyServerHost = x.host;
    object->request.clientVersion = x.transport->componentVersion;
    object->request.tokens = x.tokens.empty() ? nullptr : x.tokens.data();
    object->request.tokenCount = static_cast<std::uint32_t>(x.tokens.size());
    object->request.keyForm = keyForm;
    object->request.encryptedKeyIndex = x.entryIndex;
    object->request.identity = x.identity->encoding.data;
    object->request.identityLength = x.identity->encoding.len;
    object->request.pkcs10 = x.pkcs10;
    const int status = mQyServerRequest(object, x.identity, x.policy, x.transport, x.wanted);
    *location = object->answer.location;
    return status;
}

void AsyncInfoDestroy(ZkLibCtx *ctx, void *info) {
    auto *record = static_cast<CorxAsyncInfo *>(info);
    if (record == nullptr)
        return;
    qbr::tableFree(ctx->memory, record->location);
    CorxDestroyAuthTokenListObject(&record->tokens);
    qbr::tableFree(ctx->memory, record);
}

CorxAsyncInfo *CorxAsyncInfoOf(ZkIdentityObject *identity) {
    if (identity == nullptr || identity->asyncDestroy != AsyncInfoDestroy)
        return nullptr;
    return static_cast<CorxAsyncInfo *>(identity->asyncInfo);
}

int CorxSetTransportAsync(ZkTransportCtx *transport, ZkIdentityObject *identity, CorxArbitraryStorageObject *reqStore,
                          const CorxReqInfoRecord *record, int status, std::uint32_t wanted, const char *location) {
    ZkLibCtx *ctx = ctxOf(transport);
    const ErrorSite err(ctx, transport, kSource, "CorxSetTransportAsync");
    if (status == 0) {
        auto *made = static_cast<CorxAsyncInfo *>(
            qbr::tableAlloc(ctx->memory, sizeof(CorxAsyncInfo), ZK_MEM_FLAG_NONE, err.function(), __LINE__));
        if (made == nullptr)
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        made->state = kAsyncStateNew;
        made->location = nullptr;
        made->tokens = nullptr;
        if (int created = CorxCreateAuthTokenListObject(ctx, &made->tokens); created != 0) {
            qbr::tableFree(ctx->memory, made);
            return err.pass(created, __LINE__);
        }
        if (identity->asyncInfo != nullptr && identity->asyncDestroy != nullptr)
            identity->asyncDestroy(ctx, identity->asyncInfo);
        identity->asyncInfo = made;
        identity->asyncDestroy = AsyncInfoDestroy;
        identity->asyncStatus = 0;
        return 0;
    }
    CorxAsyncInfo *info = CorxAsyncInfoOf(identity);
    if (info == nullptr && (status == ZK_ERROR_ASYNC_DOWNLOAD || status == ZK_ERROR_DOWNLOAD_PENDING ||
                            status == ZK_ERROR_DOWNLOAD_PREVIOUS))
        return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__, "the identity has no async record");
    switch (status) {
    case ZK_ERROR_ASYNC_DOWNLOAD: {
        if (location == nullptr || location[0] == '\0')
            return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "the activation answer has no location");
        char *copy = qbr::tableCopyText(ctx->memory, location, static_cast<std::uint32_t>(std::strlen(location)),
                                        err.function(), __LINE__);
        if (copy == nullptr)
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        qbr::tableFree(ctx->memory, info->location);
        info->location = copy;
        info->state = kAsyncStateActivate;
        identity->asyncStatus = ZK_ERROR_ASYNC_DOWNLOAD;
        CorxArbitraryHandle *handle = nullptr;
        if (int opened = openEntry(err, reqStore, identity, &handle); opened != 0)
            return opened;
        if (handle != nullptr) {
            if (handle->entryCount > 0 && (wanted & kAsyncWantSymmetricKey) != 0) {
                identity->asyncStatus = ZK_ERROR_DOWNLOAD_PREVIOUS;
                return closeEntry(err, reqStore, &handle,
                                  err.raise(ZK_ERROR_DOWNLOAD_PREVIOUS, __LINE__,
                                            "a symmetric-key request of this identity is already pending"));
            }
            ZkItem data{reinterpret_cast<unsigned char *>(const_cast<CorxReqInfoRecord *>(record)),
                        static_cast<ZkU32>(sizeof(CorxReqInfoRecord))};
            if (int stored = closeEntry(err, reqStore, &handle,
                                        err.pass(CorxArbitraryStoreEntry(reqStore, handle, &data), __LINE__));
                stored != 0)
                return stored;
        }
        if ((wanted & kAsyncWantIBEKey) != 0)
            return err.raise(ZK_ERROR_ASYNC_DOWNLOAD, __LINE__, "the request must be activated");
        identity->asyncStatus = ZK_ERROR_DOWNLOAD_PENDING;
        info->state = kAsyncStateOpenUrl;
        return 0;
    }
    case ZK_ERROR_DOWNLOAD_PENDING:
        identity->asyncStatus = ZK_ERROR_DOWNLOAD_PENDING;
        info->state = kAsyncStateWaiting;
        return 0;
    case ZK_ERROR_DOWNLOAD_PREVIOUS: {
        info->state = kAsyncStateOpenUrl;
        identity->asyncStatus = ZK_ERROR_DOWNLOAD_PENDING;
        CorxArbitraryHandle *handle = nullptr;
        if (int opened = openEntry(err, reqStore, identity, &handle); opened != 0 || handle == nullptr)
            return opened;
        return closeEntry(err, reqStore, &handle, 0);
    }
    default:
        return err.raise(status, __LINE__);
    }
}

int CorxContinueDownloadKeyAndCert(ZkTransportCtx *transport, ZkIdentityObject *identity, void * /*reserved*/,
                                   ZkStorageCtx *storage, ZkCertObject *cert, ZkKeyObject *ibeKey,
                                   ZkKeyObject *symKey, std::uint32_t *found) {
    ZkLibCtx *ctx = ctxOf(transport);
    const ErrorSite err(ctx, transport, kContinueSource, "CorxContinueDownloadKeyAndCert");
    if (found != nullptr)
        *found = 0;
    CorxAsyncInfo *info = CorxAsyncInfoOf(identity);
    if (info == nullptr)
        return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__, "the identity has no async record");
    if (storage == nullptr)
        return err.raise(ZK_ERROR_INVALID_STORAGE_ASYNC, __LINE__);
    if (info->state == kAsyncStateOpenUrl) {
        if (CorxMayOpenActivationUrl(transport, identity, info->location) == 0)
            return err.raise(ZK_ERROR_NETWORK_CONNECT, __LINE__,
                             "the activation address is not on the district's key server");
        if (int opened = mDoActivateURL(ctx, info->location); opened != 0)
            return err.pass(opened, __LINE__);
        info->state = kAsyncStateWaiting;
        identity->asyncStatus = ZK_ERROR_DOWNLOAD_PENDING;
        return ZK_ERROR_DOWNLOAD_PENDING;
    }
    if (info->state != kAsyncStateWaiting)
        return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__, "no activation is under way");

    std::uint32_t wanted = 0;
    std::uint32_t have = 0;
    int status = 0;
    if (cert != nullptr) {
        wanted |= kAsyncWantCertificate;
        if (fromStore(err, transport, storage, identity, ZK_STORAGE_ENTRY_SIGNING_CERT, cert, &status))
            have |= kAsyncWantCertificate;
    }
    if (status == 0 && ibeKey != nullptr) {
        wanted |= kAsyncWantIBEKey;
        if (fromStore(err, transport, storage, identity, ZK_STORAGE_ENTRY_IBE_PRIVATE_KEY, ibeKey, &status))
            have |= kAsyncWantIBEKey;
    }
    if (status == 0 && symKey != nullptr) {
        wanted |= kAsyncWantSymmetricKey;
        if (fromStore(err, transport, storage, identity, ZK_STORAGE_ENTRY_SYMMETRIC_KEY, symKey, &status))
            have |= kAsyncWantSymmetricKey;
    }
    if (status != 0 || (have != 0 && have != wanted)) {
        // Not everything is there yet: what was found goes back, so that
        // the objects stay empty as after any failure.
        if (cert != nullptr)
            CorxClearCertObject(cert);
        if (ibeKey != nullptr)
            CorxClearKeyObject(ibeKey);
        if (symKey != nullptr)
            CorxClearKeyObject(symKey);
        return status != 0 ? status : ZK_ERROR_DOWNLOAD_PENDING;
    }
    if (have == 0) {
        std::uint32_t added = 0;
        if (int tokens = storedTokens(err, storage, identity, info->tokens, &added); tokens != 0)
            return tokens;
        if (added == 0)
            return ZK_ERROR_DOWNLOAD_PENDING;
        info->state = kAsyncStateNewTokens;
        return 0;
    }
    if (found != nullptr)
        *found = have;
    return 0;
}

int CorxAsyncKeyDownload(const CorxAsyncDownload &download, std::uint32_t *found) {
    ZkTransportCtx *transport = download.transport;
    ZkIdentityObject *identity = download.identity;
    ZkLibCtx *ctx = ctxOf(transport);
    const ErrorSite err(ctx, transport, kSource, download.function);
    *found = 0;
    if (CorxAsyncInfoOf(identity) == nullptr)
        if (int status = CorxSetTransportAsync(transport, identity, nullptr, nullptr, 0, 0, nullptr); status != 0)
            return err.pass(status, __LINE__);
    CorxAsyncInfo *info = CorxAsyncInfoOf(identity);

    // The request as the request-information store keeps it.
    CorxReqInfoRecord record{};
    record.encodedId = identity->encoding.data;
    record.encodedIdLength = identity->encoding.len;
    record.ibeKeyRequest = (download.wanted & (kAsyncWantIBEKey | kAsyncWantSymmetricKey)) != 0 ? 1 : 0;
    record.certRequestDer = download.certRequestDer;
    record.certRequestDerLength = download.certRequestDerLength;
    record.storageType = download.storage != nullptr ? (download.storage->header.typeWord & 0xF0FFu) : 0;
    record.location = nullptr; // only stores of the kinds up to 3 have one; a storage context is none of them
    const auto *provider = static_cast<const ZkHttpsProviderCtx *>(transport->providerCtx);
    CorxArbitraryStorageObject *reqStore = nullptr;
    if (provider != nullptr && provider->requestInfoStore != nullptr)
        if (int status = CorxCreateArbitraryStorageObject(ctx, provider->requestInfoStore, nullptr, &reqStore);
            status != 0)
            return err.pass(status, __LINE__);
    struct Release {
        CorxArbitraryStorageObject *&store;
        ~Release() { CorxDestroyArbitraryStorageObject(&store); }
    } release{reqStore};

    const auto continueDownload = [&]() {
        return CorxContinueDownloadKeyAndCert(transport, identity, nullptr, download.storage, download.cert,
                                              download.ibeKey, download.symKey, found);
    };
    for (;;) {
        int status = 0;
        switch (info->state) {
        case kAsyncStateNew:
        case kAsyncStateNewTokens: {
            const std::uint32_t state = info->state;
            if (info->tokens->count == 0 && download.storage != nullptr) {
                std::uint32_t added = 0;
                if (int tokens = storedTokens(err, download.storage, identity, info->tokens, &added); tokens != 0)
                    return tokens;
            }
            const char *location = nullptr;
            status = download.exchange(download.self, info->tokens, &location);
            if (status == 0) {
                // Done: the pending requests of the entry go, the record is
                // ready for a new request (its tokens kept).
                info->state = kAsyncStateNew;
                identity->asyncStatus = 0;
                return releaseRequests(err, reqStore, identity);
            }
            if (state == kAsyncStateNewTokens) {
                info->state = kAsyncStateWaiting;
                identity->asyncStatus = ZK_ERROR_DOWNLOAD_PENDING;
                return status == ZK_ERROR_ASYNC_DOWNLOAD
                           ? err.raise(ZK_ERROR_DOWNLOAD_PENDING, __LINE__, "the request is not activated yet")
                           : err.pass(status, __LINE__);
            }
            if (status != ZK_ERROR_ASYNC_DOWNLOAD)
                return err.pass(status, __LINE__);
            if (int set = CorxSetTransportAsync(transport, identity, reqStore, &record, status, download.wanted,
                                                location);
                set != 0)
                return err.pass(set, __LINE__);
            if (download.storage == nullptr)
                return err.raise(ZK_ERROR_INVALID_STORAGE_ASYNC, __LINE__, "no storage to wait for the keys in");
            status = continueDownload();
            break;
        }
        case kAsyncStateActivate:
            if (int set = CorxSetTransportAsync(transport, identity, reqStore, &record, ZK_ERROR_DOWNLOAD_PREVIOUS,
                                                download.wanted, nullptr);
                set != 0)
                return err.pass(set, __LINE__);
            status = continueDownload();
            break;
        case kAsyncStateOpenUrl:
        case kAsyncStateWaiting:
            status = continueDownload();
            break;
        default:
            return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__, "the identity's async state is unknown");
        }
        if (status != 0)
            return err.pass(status, __LINE__);
        if (info->state == kAsyncStateNewTokens)
            continue; // new tokens: request again
        // Everything came from the store.
        info->state = kAsyncStateNew;
        identity->asyncStatus = 0;
        return releaseRequests(err, reqStore, identity);
    }
}
