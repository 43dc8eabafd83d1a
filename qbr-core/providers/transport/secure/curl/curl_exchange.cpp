// curl_exchange.cpp - one HTTPS exchange over a libcurl easy handle.
#include "qbr-core/providers/transport/secure/curl/curl_exchange.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <cstring>

#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/object.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/providers/transport/connection_cache_layout.h"
#include "qbr-core/providers/transport/secure/curl/curl_global.h"
#include "quiblumo/zk_connection_cache.h"
#include "quiblumo/zk_object.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/providers/transport/secure/defaultdistrictcurl";
constexpr const char kFunction[] = "curlDoHTTP";

// Typed long because curl_easy_setopt is variadic and reads this option as a long.
constexpr long kMaxRedirects = 5;
// A collector's credentials are refused at most this many times.
constexpr int kCollectorAttempts = 3;

using qbr::CurlWriteData;
using qbr::ErrorSite;

// One pair for curlCodeToStatus, which scans the table from the top and returns the first row that
// matches.
struct CodeRow {
    int code;
    int status;
};

// libcurl's results that have a status of their own; the rest give
// ZK_ERROR_DOWNLOAD_FAILURE.
constexpr CodeRow kCodeTable[] = {
    {CURLE_UNSUPPORTED_PROTOCOL, ZK_ERROR_URL},
    {CURLE_URL_MALFORMAT, ZK_ERROR_URL},
    {CURLE_NOT_BUILT_IN, ZK_ERROR_URL},
    {CURLE_COULDNT_RESOLVE_PROXY, ZK_ERROR_URL},
    {CURLE_COULDNT_RESOLVE_HOST, ZK_ERROR_URL},
    {CURLE_COULDNT_CONNECT, ZK_ERROR_NETWORK_CONNECT},
    {CURLE_SSL_CONNECT_ERROR, ZK_ERROR_NETWORK_CONNECT},
    {CURLE_SEND_ERROR, ZK_ERROR_NETWORK_CONNECT},
    {CURLE_RECV_ERROR, ZK_ERROR_NETWORK_CONNECT},
    {CURLE_OUT_OF_MEMORY, ZK_ERROR_MEMORY},
    {CURLE_OPERATION_TIMEDOUT, ZK_ERROR_TIMEOUT},
    // libcurl 7.62 folded its old code 60 (CA certificate) into 60
    // CURLE_PEER_FAILED_VERIFICATION; 51 is the old peer-verification code.
    {51, ZK_ERROR_DISTRICT_NOT_VERIFIED},
    {60, ZK_ERROR_CANNOT_VERIFY_CERT},
};

// Records a failure of the exchange with libcurl's code and error text.
int recordFailure(ZkLibCtx *ctx, int status, int code, const char *text, std::uint32_t line) {
    // A nonzero code marks the error as external, so code 0 is for failures found here, such as a
    // redirected POST. An empty text is recorded as null.
    CorxLogErrorInfo(ctx, nullptr, static_cast<std::uint32_t>(status), static_cast<std::uint32_t>(code),
                     code != 0 ? ZK_ERROR_FLAG_EXTERNAL : ZK_ERROR_FLAG_NEW, kSource, kFunction, line,
                     text != nullptr && text[0] != '\0' ? text : nullptr);
    return status;
}

// What the exchange sends and keeps while it runs; released on every path.
struct Exchange {
    // Borrowed, so the caller's exchange and the strings it points to must outlive this object.
    const CorxCurlExchange &in;
    ZkConnectionCacheCtx *cache = nullptr; // one reference held while set
    CURL *handle = nullptr;
    // Decides how returnHandle gives the handle back: ReleaseConnection for one the cache lent,
    // AddConnection for one made here.
    bool fromCache = false;
    curl_slist *headers = nullptr;
    CurlWriteData write{};
    // libcurl holds the addresses of this buffer, of write and of tlsOptions while the handle is
    // set up, so an Exchange must not be copied or moved during that time.
    char errorText[CURL_ERROR_SIZE] = {};
    std::uint32_t tlsOptions = 0;

    explicit Exchange(const CorxCurlExchange &exchange) : in(exchange) { write.ctx = exchange.ctx; }
    // The order matters: returnHandle still calls the cache and resets the handle that points into
    // this object, so the body and the cache reference go only afterwards.
    ~Exchange() {
        returnHandle();
        qbr::curlDropBody(write);
        if (cache != nullptr) {
            ZkObject *object = cache;
            ZkReleaseObjectReference(&object);
        }
    }

    // The handle goes back to the cache (reset), or to the cache as a new
    // entry, or is cleaned up when nobody keeps it.
    void returnHandle() {
        // libcurl does not copy a header list, so it is freed only here, when no further transfer
        // will run on the handle.
        if (headers != nullptr) {
            curl_slist_free_all(headers);
            headers = nullptr;
        }
        if (handle == nullptr)
            return;
        CURL *h = handle;
        // Cleared first, so that a second call finds nothing to give back.
        handle = nullptr;
        if (cache == nullptr) {
            // Destroying also gives back the count on libcurl's global state that
            // CorxCurlNewHandle took; a bare curl_easy_cleanup would leave that count too high.
            CorxCurlHandleDestroy(h, in.ctx);
            return;
        }
        // The reset must come before the cache gets the handle: it removes the pointers into this
        // Exchange and the credentials, which the next user would otherwise inherit. Live
        // connections survive a reset, so reuse still pays off.
        curl_easy_reset(h);
        if (fromCache) {
            void *connection = h;
            // A handle the cache no longer knows is nobody's but ours.
            if (cache->ReleaseConnection(cache, ZK_CONNECTION_KIND_CURL_EASY, &connection) != 0)
                CorxCurlHandleDestroy(h, in.ctx);
            return;
        }
        // The cache receives the destroy function along with the handle. If it declines the entry,
        // the handle is still ours and is destroyed at once.
        if (cache->AddConnection(cache, ZK_CONNECTION_KIND_CURL_EASY, h, CorxCurlHandleDestroy, 0) != 0)
            CorxCurlHandleDestroy(h, in.ctx);
    }
};

int obtainHandle(Exchange &x) {
    ZkLibCtx *ctx = x.in.ctx;
    // Read without the parameter call, which would record "none loaded".
    if (void *loaded = CorxGetLibCtxInfo(ctx, qbr::infoKey(qbr::InfoKey::ConnectionCacheCtx))) {
        // The cache stays while this exchange uses it, even when the context
        // lets it go meanwhile.
        auto *cache = static_cast<ZkConnectionCacheCtx *>(loaded);
        // If no reference can be taken, x.cache stays null and the exchange goes on with a handle
        // of its own, which returnHandle then destroys.
        if (CorxAddObjectReference(cache) == 0)
            x.cache = cache;
    }
    int status = 0;
    if (x.cache != nullptr) {
        void *connection = nullptr;
        status = x.cache->AcquireConnection(x.cache, ZK_CONNECTION_KIND_CURL_EASY, &connection);
        if (status == 0) {
            x.handle = static_cast<CURL *>(connection);
            x.fromCache = true;
            return 0;
        }
        // A cache with every connection in use is not a failure: a new handle is made below, and
        // returnHandle offers it to the cache later. Any other status ends the exchange.
        if (status != ZK_ERROR_ALL_CONNECTIONS_IN_USE)
            return ErrorSite(ctx, nullptr, kSource, kFunction).pass(status, __LINE__);
    }
    CURL *made = nullptr;
    if (status = CorxCurlNewHandle(ctx, &made); status != 0)
        return ErrorSite(ctx, nullptr, kSource, kFunction).pass(status, __LINE__);
    x.handle = made;
    return 0;
}

// Both a body and a kind other than GET are needed. A non-GET method without a body sets no
// POSTFIELDS and follows redirects as a GET does.
bool isPost(const Exchange &x, const char *body) { return body != nullptr && x.in.method->kind != kHttpMethodGet; }

// The options, in order; the first failure stops with its libcurl code.
CURLcode setOptions(Exchange &x, const char *body) {
    CURL *h = x.handle;
    CURLcode code = CURLE_OK;
    // Once a call has failed, the later ones do nothing, so code keeps the first error. The value
    // goes into a variadic function with its type unchanged, which is why numbers are written as
    // long and pointers are cast to the exact type the option expects.
    auto set = [&](CURLoption option, auto value) {
        if (code == CURLE_OK)
            code = curl_easy_setopt(h, option, value);
    };
    set(CURLOPT_WRITEFUNCTION, qbr::WriteMemoryCallback);
    // The hook is installed only when an option bit is set, since CorxCurlSslCtxCallback fails the
    // handshake for a zero word.
    if (x.tlsOptions != 0) {
        set(CURLOPT_SSL_CTX_DATA, static_cast<void *>(&x.tlsOptions));
        set(CURLOPT_SSL_CTX_FUNCTION, reinterpret_cast<curl_ssl_ctx_callback>(qbr::CorxCurlSslCtxCallback));
    }
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
    set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_DEFAULT));
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_NOPROGRESS, 1L);
    set(CURLOPT_NOSIGNAL, 1L);
    // A POST is never sent on: its redirect is the caller's failure.
    set(CURLOPT_FOLLOWLOCATION, isPost(x, body) ? 0L : 1L);
    set(CURLOPT_MAXREDIRS, kMaxRedirects);
    set(CURLOPT_UNRESTRICTED_AUTH, 0L);
    x.errorText[0] = '\0';
    set(CURLOPT_ERRORBUFFER, x.errorText);
    set(CURLOPT_URL, x.in.url);
    set(CURLOPT_WRITEDATA, static_cast<void *>(&x.write));
    // libcurl keeps only the pointer and measures the text with strlen, so the body must be
    // NUL-terminated and stay valid until the last transfer, including the repeats after a 401.
    if (isPost(x, body))
        set(CURLOPT_POSTFIELDS, body);
    set(CURLOPT_TIMEOUT, qbr::curlTimeoutSeconds(x.in.timeoutMs));
    // Both options are set, one of them to null, so the kind of store that was not named does not
    // stay at its default.
    if (x.in.trustStore != nullptr) {
        const qbr::CurlTrustStore store = qbr::curlTrustStore(x.in.trustStore);
        set(CURLOPT_CAINFO, store.caInfo);
        set(CURLOPT_CAPATH, store.caPath);
    }
    // The test of code avoids building a list after an earlier option has failed.
    if (code == CURLE_OK && x.in.header != nullptr) {
        // Kept in x because the handle refers to the list until returnHandle frees it.
        x.headers = curl_slist_append(nullptr, x.in.header);
        if (x.headers == nullptr)
            return CURLE_OUT_OF_MEMORY;
        set(CURLOPT_HTTPHEADER, x.headers);
    }
    return code;
}

// One transfer; a receive error is tried once more.  *httpStatus the
// answer's status.
CURLcode perform(Exchange &x, std::uint32_t *httpStatus) {
    CURLcode code = curl_easy_perform(x.handle);
    // A shortage in the write callback is not retried. Otherwise the whole request is sent again,
    // a POST body included, and the bytes of the broken answer are dropped first so that the
    // second answer does not follow them in the buffer.
    if (code == CURLE_RECV_ERROR && !x.write.memoryFailed) {
        qbr::curlDropBody(x.write);
        code = curl_easy_perform(x.handle);
    }
    // Stays 0 when no status line arrived. It is read after a failed transfer too, so the caller
    // can see a status next to an error.
    long response = 0;
    curl_easy_getinfo(x.handle, CURLINFO_RESPONSE_CODE, &response);
    *httpStatus = static_cast<std::uint32_t>(response);
    return code;
}

// Whether the 401 came from the host that was asked (not a redirect target).
bool answeredByRequestedHost(const Exchange &x) {
    // The string belongs to the handle and is not freed here. When it can't be had, the answer is
    // false and no credentials are sent.
    char *effective = nullptr;
    if (curl_easy_getinfo(x.handle, CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK || effective == nullptr)
        return false;
    // Room for a host of 255 characters and its NUL. A longer one makes urlHost fail, which counts
    // as a different host.
    char asked[256];
    char answered[256];
    return qbr::urlHost(x.in.url, asked, sizeof asked) && qbr::urlHost(effective, answered, sizeof answered) &&
           std::strcmp(asked, answered) == 0;
}

struct Credentials {
    // CorxUserPassCollectorError unless the caller installs another, so it can be called without a
    // null check.
    ZkUserPassCollector collector;
    void *data;
    ZkIdentityObject *identity;
    // Set once the collector has delivered; the exchange then owes it one ZK_COLLECT_RELEASE call.
    bool fromCollector = false;
    // Borrowed from the transport or from the collector. Nothing here frees it, and the length
    // counts rather than a NUL.
    char *user = nullptr;
    ZkU32 userLength = 0;
    char *password = nullptr;
    ZkU32 passwordLength = 0;
};

// "user:password", NUL-terminated, in a self-wiping block.
bool joinPair(const char *user, std::uint32_t userLength, const char *password,
              std::uint32_t passwordLength, qbr::SecureBuffer &pair) {
    // The 2 covers the colon and the NUL, and the sum is taken in 64 bits so that two large
    // lengths can't wrap. User "ab" and password "xyz" need 2 + 3 + 2 = 7 bytes, with the NUL at
    // index 6.
    const std::uint64_t total = std::uint64_t{userLength} + passwordLength + 2;
    if (total > UINT32_MAX || !pair.allocate(static_cast<std::uint32_t>(total), kFunction, __LINE__))
        return false;
    char *out = pair.chars();
    std::memcpy(out, user, userLength);
    out[userLength] = ':';
    std::memcpy(out + userLength + 1, password, passwordLength);
    out[userLength + 1 + passwordLength] = '\0';
    return true;
}

// After a 401: credentials, where they may go, until the answer is another
// status.  *code receives libcurl's result of the last transfer.
int authenticate(Exchange &x, Credentials &cred, std::uint32_t *httpStatus, CURLcode *code) {
    ZkLibCtx *ctx = x.in.ctx;
    ErrorSite err(ctx, nullptr, kSource, kFunction);
    ZkTransportCtx *transport = x.in.transport;
    // Two separate conditions: the transport's binding must allow this URL, and the 401 must come
    // from the host that was asked, since the first transfer may have followed redirects
    // elsewhere.
    if (!CorxTransportMayAuthenticate(transport, x.in.method, x.in.url, x.in.givenUrl) ||
        !answeredByRequestedHost(x))
        return err.raise(ZK_ERROR_AUTHORIZATION_DENIED, __LINE__);
    // Credentials stored in the transport take precedence; the collector is then not called at
    // all.
    const bool stored = transport != nullptr && transport->userPass.userName != nullptr;
    if (stored) {
        cred.user = transport->userPass.userName;
        cred.userLength = static_cast<ZkU32>(std::strlen(cred.user));
        // A missing password is sent as an empty one. The cast only fits the field's type, as the
        // text is just read.
        cred.password = transport->userPass.password != nullptr ? transport->userPass.password : const_cast<char *>("");
        cred.passwordLength = static_cast<ZkU32>(std::strlen(cred.password));
    } else {
        // A refusal here returns before fromCollector is set, so no release call follows for
        // credentials that were never delivered.
        if (int status = cred.collector(ctx, cred.data, cred.identity, ZK_COLLECT_CREDENTIALS, &cred.user,
                                        &cred.userLength, &cred.password, &cred.passwordLength);
            status != 0)
            return err.pass(status, __LINE__);
        cred.fromCollector = true;
    }
    // Set only now, so the first request goes out without credentials.
    if (CURLcode set = curl_easy_setopt(x.handle, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
        set != CURLE_OK) {
        *code = set;
        // A libcurl failure travels in *code with a return of 0, and CorxCurlDoExchange turns it
        // into a status and records it. A nonzero return means the error is already recorded.
        return 0;
    }
    // With a collector that keeps being refused: collect, 401 (refused 1), retry, 401 (2), retry,
    // 401 (3), denied. That makes three tries with credentials after the first request without
    // any.
    for (int refused = 0;;) {
        qbr::SecureBuffer pair(ctx->memory);
        // A null user or password becomes an empty text of length 0, whatever length the collector
        // left, so joinPair never copies from null.
        if (!joinPair(cred.user != nullptr ? cred.user : "", cred.user != nullptr ? cred.userLength : 0,
                      cred.password != nullptr ? cred.password : "", cred.password != nullptr ? cred.passwordLength : 0,
                      pair))
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        if (CURLcode set = curl_easy_setopt(x.handle, CURLOPT_USERPWD, pair.chars()); set != CURLE_OK) {
            *code = set;
            return 0;
        }
        // libcurl has made its own copy of the string, so ours need not stay in memory during the
        // transfer.
        pair.reset();
        // Removes the body of the refused answer; the next one would be appended to it.
        qbr::curlDropBody(x.write);
        *code = perform(x, httpStatus);
        if (*code != CURLE_OK || *httpStatus != 401)
            return 0;
        // Stored credentials get a single try, as a second would send the same pair again.
        if (stored || ++refused == kCollectorAttempts)
            return err.raise(ZK_ERROR_AUTHORIZATION_DENIED, __LINE__);
        // The collector may replace the pointers and lengths, and the pair is rebuilt from them on
        // the next pass. If it fails here, the release call is still made, since fromCollector is
        // set.
        if (int status = cred.collector(ctx, cred.data, cred.identity, ZK_COLLECT_RETRY, &cred.user, &cred.userLength,
                                        &cred.password, &cred.passwordLength);
            status != 0)
            return err.pass(status, __LINE__);
    }
}

} // namespace

int CorxUserPassCollectorError(ZkLibCtx *ctx, void *, ZkIdentityObject *, ZkU32, char **, ZkU32 *, char **, ZkU32 *) {
    return ErrorSite(ctx, nullptr, kSource, "CorxUserPassCollectorError").raise(ZK_ERROR_NEED_USERNAME_PASSWORD, __LINE__);
}

// Control runs from obtainHandle through setOptions and perform to authenticate, the last only
// after a 401. The checks that follow then decide in a fixed order which failure is reported, and
// Exchange's destructor gives everything back on each return.
int CorxCurlDoExchange(const CorxCurlExchange &in, char **body, std::uint32_t *httpStatus) {
    *body = nullptr;
    *httpStatus = 0;
    Exchange x(in);
    const CorxHttpMethod *method = in.method;
    ZkTransportCtx *transport = in.transport;

    // This default remains for a GET, even when the transport has a collector. A GET answered with
    // 401 therefore needs stored credentials, or ends in ZK_ERROR_NEED_USERNAME_PASSWORD once the
    // host checks have passed.
    Credentials cred{CorxUserPassCollectorError, nullptr, nullptr};
    const char *requestBody = nullptr;
    if (method->kind != kHttpMethodGet) {
        // For every kind other than GET, method->pointer must be null or point to a
        // CorxHttpRequest.
        const auto *request = static_cast<const CorxHttpRequest *>(method->pointer);
        if (transport != nullptr && transport->collector != nullptr) {
            cred.collector = transport->collector;
            cred.data = transport->collectorData;
        }
        if (request != nullptr) {
            cred.identity = request->identity;
            requestBody = request->body;
        }
    }
    // Read once, so the callback sees the same options in every handshake of this exchange even if
    // the flags change meanwhile.
    if (transport != nullptr)
        x.tlsOptions = transport->flags.load(std::memory_order_relaxed) & ZK_TRANSPORT_TLS_OPTIONS_MASK;

    if (int status = obtainHandle(x); status != 0)
        return status;
    CURLcode code = setOptions(x, requestBody);
    int status = 0;
    if (code == CURLE_OK) {
        code = perform(x, httpStatus);
        if (code == CURLE_OK && *httpStatus == 401)
            status = authenticate(x, cred, httpStatus, &code);
        // Runs after the last transfer and also when authenticate failed, so the collector can let
        // go of what it delivered.
        if (cred.fromCollector)
            cred.collector(in.ctx, cred.data, cred.identity, ZK_COLLECT_RELEASE, &cred.user, &cred.userLength,
                           &cred.password, &cred.passwordLength);
    }
    // The callback recorded the shortage; the exchange hands it on.
    if (x.write.memoryFailed)
        return ErrorSite(in.ctx, nullptr, kSource, kFunction).pass(ZK_ERROR_MEMORY, __LINE__);
    // Comes after the memory check, because a transfer aborted by the callback also ends with a
    // libcurl error that would be reported as a download failure. It comes before the status check
    // because authenticate returns 0 when it leaves an error in code.
    if (code != CURLE_OK)
        return recordFailure(in.ctx, qbr::curlCodeToStatus(code), code, x.errorText, __LINE__);
    if (status != 0)
        return status;
    // Redirects are not followed for a POST, so a 302 arrives here as a finished transfer and must
    // be turned into an error.
    if (isPost(x, requestBody) && *httpStatus >= 300 && *httpStatus < 400)
        return recordFailure(in.ctx, ZK_ERROR_DOWNLOAD_FAILURE, 0, "redirect of a POST", __LINE__);
    if (x.write.body == nullptr) {
        // An empty answer still hands the caller a NUL-terminated body.
        static const char empty = '\0';
        // A call with zero bytes allocates a block of one byte and writes the NUL. It returns 0 on
        // success and on shortage alike, so memoryFailed tells them apart.
        if (qbr::WriteMemoryCallback(const_cast<char *>(&empty), 0, 0, &x.write) != 0 || x.write.memoryFailed)
            return recordFailure(in.ctx, ZK_ERROR_MEMORY, 0, nullptr, __LINE__);
    }
    *body = x.write.body;
    // The caller owns the block now. Without this, the destructor's curlDropBody would free what
    // *body points to.
    x.write.body = nullptr;
    x.write.length = x.write.capacity = 0;
    // Zero means that an answer arrived, not that the server agreed: a 404 is returned with its
    // body, and the caller must look at *httpStatus.
    return 0;
}

namespace qbr {

int curlCodeToStatus(int code) {
    if (code == CURLE_OK)
        return 0;
    for (const CodeRow &row : kCodeTable)
        if (row.code == code)
            return row.status;
    return ZK_ERROR_DOWNLOAD_FAILURE;
}

long curlTimeoutSeconds(std::uint32_t timeoutMs) {
    // Whole seconds, rounded down: 2999 gives 2, and 500 gives 0, which is raised to 1. The
    // minimum matters because libcurl takes 0 as no time limit at all.
    const long seconds = static_cast<long>(timeoutMs / 1000);
    return seconds < 1 ? 1 : seconds;
}

CurlTrustStore curlTrustStore(const char *text) {
    // "file:/a/ca.pem" gives caInfo "/a/ca.pem", and "dir:/certs" gives caPath "/certs". The bare
    // text "dir:" has only 4 characters and is taken as a directory of that name.
    if (std::strlen(text) > 4) {
        if (std::strncmp(text, "file:", 5) == 0)
            return CurlTrustStore{text + 5, nullptr};
        if (std::strncmp(text, "dir:", 4) == 0)
            return CurlTrustStore{nullptr, text + 4};
    }
    return CurlTrustStore{nullptr, text};
}

std::size_t WriteMemoryCallback(void *contents, std::size_t size, std::size_t count, void *data) {
    auto *write = static_cast<CurlWriteData *>(data);
    std::size_t added = 0;
    ZkMemoryCtx *memory = write->ctx->memory;
    // The length with its NUL must fit 32 bits, the width of the length and capacity fields and of
    // the allocator's size.
    if (__builtin_mul_overflow(size, count, &added) || std::uint64_t{write->length} + added + 1 > UINT32_MAX) {
        write->memoryFailed = true;
        ErrorSite(write->ctx, nullptr, kSource, "WriteMemoryCallback").raise(ZK_ERROR_MEMORY, __LINE__);
        // A count other than the bytes offered tells libcurl to stop, and the flag lets perform
        // and CorxCurlDoExchange recognise the cause.
        return 0;
    }
    const std::uint32_t needed = static_cast<std::uint32_t>(write->length + added + 1);
    if (needed > write->capacity || write->body == nullptr) {
        // Grows by half again at least, so that a long answer is copied a
        // few times only.
        std::uint64_t capacity = std::uint64_t{write->capacity} + write->capacity / 2;
        // A block of 1000 bytes that needs 1200 grows to 1500, while one that needs 4000 gets
        // exactly 4000. The first chunk starts from capacity 0 and so gets just what it needs.
        if (capacity < needed)
            capacity = needed;
        // Near the 32-bit limit the extra half no longer fits, but needed itself was checked
        // above.
        if (capacity > UINT32_MAX)
            capacity = needed;
        auto *grown = static_cast<char *>(
            qbr::tableAlloc(memory, static_cast<std::uint32_t>(capacity), ZK_MEM_FLAG_NONE, "WriteMemoryCallback",
                            __LINE__));
        // The old block stays in place with its content; curlDropBody frees it later.
        if (grown == nullptr) {
            write->memoryFailed = true;
            ErrorSite(write->ctx, nullptr, kSource, "WriteMemoryCallback").raise(ZK_ERROR_MEMORY, __LINE__);
            return 0;
        }
        // Copied without its NUL, which is written again after the new bytes are added.
        if (write->body != nullptr)
            std::memcpy(grown, write->body, write->length);
        qbr::wipeFree(memory, write->body);
        write->body = grown;
        write->capacity = static_cast<std::uint32_t>(capacity);
    }
    if (added != 0)
        std::memcpy(write->body + write->length, contents, added);
    write->length += static_cast<std::uint32_t>(added);
    write->body[write->length] = '\0';
    return added;
}

// Leaves ctx and memoryFailed alone: the buffer can take the next answer, while a shortage stays
// visible until the exchange ends.
void curlDropBody(CurlWriteData &data) {
    if (data.body != nullptr)
        qbr::wipeFree(data.ctx->memory, data.body);
    data.body = nullptr;
    data.length = 0;
    data.capacity = 0;
}

int CorxCurlSslCtxCallback(CURL *, void *sslCtx, void *data) {
    const std::uint32_t options = *static_cast<const std::uint32_t *>(data);
    // The whole word is compared, not one bit, so a combination with another option is refused as
    // well.
    if (options != ZK_TRANSPORT_FLAG_RESTRICT_CIPHERS)
        return CURLE_SSL_CIPHER;
    auto *context = static_cast<SSL_CTX *>(sslCtx);
    if (SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_cipher_list(context, kRestrictedCipherList) != 1)
        return CURLE_SSL_CIPHER;
    return CURLE_OK;
}

bool urlHost(const char *url, char *host, std::size_t size) {
    const char *start = std::strstr(url, "://");
    // A text without "://" is read from its beginning.
    start = start != nullptr ? start + 3 : url;
    const char *end = start;
    while (*end != '\0' && *end != '/' && *end != '?' && *end != '#')
        ++end;
    // User information ends at the last '@' of the authority.
    for (const char *p = start; p < end; ++p)
        if (*p == '@')
            start = p + 1;
    const char *stop = start;
    // An IPv6 literal has colons of its own, so it is read up to the bracket: "[::1]:443" gives
    // "[::1]", brackets included.
    if (*stop == '[') {
        while (stop < end && *stop != ']')
            ++stop;
        if (stop < end)
            ++stop;
    } else {
        while (stop < end && *stop != ':')
            ++stop;
    }
    const std::size_t length = static_cast<std::size_t>(stop - start);
    // size counts the NUL, so a host of exactly size characters is refused. On false, host is left
    // unwritten and must not be read.
    if (length == 0 || length >= size)
        return false;
    for (std::size_t i = 0; i < length; ++i) {
        // Only ASCII letters are folded, independent of the locale, so that strcmp can compare two
        // hosts.
        const char c = start[i];
        host[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    host[length] = '\0';
    return true;
}

} // namespace qbr
