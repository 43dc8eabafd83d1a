// winhttp_exchange.cpp - one HTTPS exchange over WinHTTP.
#include "qbr-core/providers/win32/winhttp_exchange.h"

#include <windows.h>
#include <winhttp.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "quiblumo/zk_status.h"

namespace {

// Both strings label every error record made here, and neither matches this file's path or one of
// its functions. To find the place behind a record, use the recorded line number together with
// these constants.
constexpr const char kSource[] = "qbr-core/providers/transport/secure/winhttpdohttp";
constexpr const char kFunction[] = "winHttpDoHTTP";
constexpr const wchar_t kUserAgent[] = L"Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";
constexpr const char kFormHeader[] = "Content-Type: application/x-www-form-urlencoded";
// Bounds only the joined headers of a POST in buildHeaders. A GET's single extra line is taken at
// any length.
constexpr std::size_t kHeaderLimit = 512;
// Counts followed redirects, not requests: with 5, up to six requests go out, and a sixth redirect
// answer is an error.
constexpr int kMaxRedirects = 5;
// A collector's credentials are refused at most this many times.
constexpr int kCollectorAttempts = 3;
constexpr std::uint32_t kWsaTimedOut = 10060; // WSAETIMEDOUT

using qbr::ErrorSite;

// Rows are searched front to back and the first match wins, so the order would matter only if a
// code were listed twice.
struct ErrorRow {
    std::uint32_t error;
    int status;
};

// WinHTTP's errors that have a status of their own; the rest take the
// failing step's default.
constexpr ErrorRow kErrorTable[] = {
    {ERROR_WINHTTP_SECURE_CERT_DATE_INVALID, ZK_ERROR_CANNOT_VERIFY_CERT},
    {ERROR_WINHTTP_SECURE_CERT_CN_INVALID, ZK_ERROR_CANNOT_VERIFY_CERT},
    {ERROR_WINHTTP_SECURE_INVALID_CA, ZK_ERROR_CANNOT_VERIFY_CERT},
    {ERROR_WINHTTP_SECURE_CERT_REV_FAILED, ZK_ERROR_CANNOT_VERIFY_CERT},
    {ERROR_WINHTTP_SECURE_CHANNEL_ERROR, ZK_ERROR_CANNOT_VERIFY_CERT},
    {ERROR_WINHTTP_SECURE_INVALID_CERT, ZK_ERROR_CANNOT_VERIFY_CERT},
    {ERROR_WINHTTP_SECURE_CERT_REVOKED, ZK_ERROR_CANNOT_VERIFY_CERT},
    {ERROR_WINHTTP_SECURE_FAILURE, ZK_ERROR_CANNOT_VERIFY_CERT},
    {ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE, ZK_ERROR_CANNOT_VERIFY_CERT},
    {ERROR_WINHTTP_TIMEOUT, ZK_ERROR_TIMEOUT},
    {kWsaTimedOut, ZK_ERROR_TIMEOUT},
    {ERROR_NOT_ENOUGH_MEMORY, ZK_ERROR_MEMORY},
    {ERROR_OUTOFMEMORY, ZK_ERROR_MEMORY},
};

// A WinHTTP handle closed when it goes.
struct CloseStackHandle {
    void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using Handle = CorxWinStackHandle<CloseStackHandle>;

// Records a failing system call with its Win32 error; answers the status.
int systemFailure(ZkLibCtx *ctx, const char *call, int defaultStatus, std::uint32_t line) {
    // Read before anything else, because later library or system calls may overwrite the thread's
    // last error. For the same reason callers must come here straight after the failing call, with
    // no cleanup in between.
    const DWORD error = GetLastError();
    // The status is both logged and returned, so the record and the caller's result agree. The raw
    // Win32 code goes into the record beside it.
    const int status = qbr::winHttpErrorToStatus(error, defaultStatus);
    char text[96];
    std::snprintf(text, sizeof text, "System function %s failed", call);
    CorxLogErrorInfo(ctx, nullptr, static_cast<std::uint32_t>(status), error, ZK_ERROR_FLAG_EXTERNAL, kSource,
                     kFunction, line, text);
    return status;
}

// UTF-8 to UTF-16; false for malformed UTF-8.
bool widen(const char *text, std::size_t length, std::wstring &out) {
    out.clear();
    // The conversion function reports a length of 0 as an error, so empty text is answered here as
    // a valid empty result.
    if (length == 0)
        return true;
    if (length > INT_MAX)
        return false;
    // The first call only counts UTF-16 units and the second fills the string.
    // MB_ERR_INVALID_CHARS makes malformed input fail instead of being replaced by substitute
    // characters.
    const int needed = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, static_cast<int>(length), nullptr, 0);
    if (needed <= 0)
        return false;
    out.resize(static_cast<std::size_t>(needed));
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, static_cast<int>(length), out.data(), needed) ==
           needed;
}

std::string narrow(const wchar_t *text, std::size_t length) {
    // Here an empty result stands for empty input, oversized input and a failed conversion alike,
    // so a caller can't tell them apart. queryLocation treats each as having no target.
    if (length == 0 || length > INT_MAX)
        return {};
    const int needed =
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    if (needed <= 0)
        return {};
    std::string out(static_cast<std::size_t>(needed), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), needed, nullptr, nullptr);
    return out;
}

// A secret widened into a self-wiping block (NUL-terminated UTF-16): 0,
// ZK_ERROR_UNICODE_TRANSLATION for malformed UTF-8, ZK_ERROR_MEMORY.
int widenSecret(const char *text, std::uint32_t length, qbr::SecureBuffer &out) {
    int needed = 0;
    if (length > 0) {
        // UTF-16 never needs more units than UTF-8 has bytes, so this bound keeps the byte count
        // below within 32 bits: at most 536870912 units with the NUL, or 1073741824 bytes.
        if (length > INT_MAX / 4)
            return ZK_ERROR_MEMORY;
        needed = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, static_cast<int>(length), nullptr, 0);
        if (needed <= 0)
            return ZK_ERROR_UNICODE_TRANSLATION;
    }
    // One unit is added for the NUL. For example, a 3-byte input of one ASCII letter and one
    // two-byte letter gives needed = 2 and a block of 6 bytes; an empty secret still gets 2 bytes
    // holding just the NUL.
    const auto bytes = static_cast<std::uint32_t>((needed + 1) * sizeof(wchar_t));
    if (!out.allocate(bytes, kFunction, __LINE__))
        return ZK_ERROR_MEMORY;
    auto *wide = reinterpret_cast<wchar_t *>(out.data());
    if (needed > 0 && MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, static_cast<int>(length), wide,
                                          needed) != needed)
        return ZK_ERROR_UNICODE_TRANSLATION;
    wide[needed] = L'\0';
    return 0;
}

// The answer's body, grown in blocks of the context's table; blocks given
// up are wiped.
struct Body {
    ZkMemoryCtx *memory;
    char *data = nullptr;
    // Bytes received so far, without the NUL. While data is set, length + 1 <= capacity holds,
    // which is what lets readBody write the terminator without another check.
    std::uint32_t length = 0;
    // Size of the block, with the NUL's byte counted.
    std::uint32_t capacity = 0;

    explicit Body(ZkMemoryCtx *table) : memory(table) {}
    ~Body() { drop(); }
    void drop() {
        qbr::wipeFree(memory, data);
        data = nullptr;
        length = capacity = 0;
    }
    // Room for extra more bytes and the NUL.
    bool reserve(std::uint32_t extra) {
        // Summed in 64 bits so that a length near the 32-bit limit can't wrap round to a small
        // number and pass the capacity test.
        const std::uint64_t needed = std::uint64_t{length} + extra + 1;
        if (needed > UINT32_MAX)
            return false;
        if (data != nullptr && needed <= capacity)
            return true;
        // Grows by half to keep the number of copies low, but at least to what is needed. With
        // length 8000 and capacity 8001, asking for 1000 needs 9001 and gets 12001; from an empty
        // start, capacity 0 gives exactly the needed size.
        std::uint64_t grown = std::uint64_t{capacity} + capacity / 2;
        if (grown < needed)
            grown = needed;
        // Growing by half may pass the 32-bit limit although the needed size still fits: a
        // capacity of 3000000000 would grow to 4500000000. The exact need is used then.
        if (grown > UINT32_MAX)
            grown = needed;
        auto *block = static_cast<char *>(
            qbr::tableAlloc(memory, static_cast<std::uint32_t>(grown), ZK_MEM_FLAG_NONE, kFunction, __LINE__));
        // The old block and its counts are untouched at this point, so a failed growth leaves the
        // body as it was and the destructor still frees it.
        if (block == nullptr)
            return false;
        if (data != nullptr)
            std::memcpy(block, data, length);
        block[length] = '\0';
        // Freed only after the copy. Pointers into the old block are dead from here on, so callers
        // must take data afresh after each reserve.
        qbr::wipeFree(memory, data);
        data = block;
        capacity = static_cast<std::uint32_t>(grown);
        return true;
    }
};

// The user name and password for one sign-in. The pointers are borrowed, either from the
// transport's stored pair or from the collector, and are never freed here; only the collector
// takes its own strings back, through release.
struct Credentials {
    ZkUserPassCollector collector = nullptr;
    void *data = nullptr;
    ZkIdentityObject *identity = nullptr;
    // True from a collector call until its release. It stays false for the stored pair, so those
    // strings are never handed to a collector that did not supply them.
    bool fromCollector = false;
    char *user = nullptr;
    ZkU32 userLength = 0;
    char *password = nullptr;
    ZkU32 passwordLength = 0;

    ~Credentials() = default;
    void release(ZkLibCtx *ctx) {
        // Makes release harmless when nothing was collected and when it is called twice, so run
        // can call it on every way out of its loop.
        if (!fromCollector)
            return;
        collector(ctx, data, identity, ZK_COLLECT_RELEASE, &user, &userLength, &password, &passwordLength);
        fromCollector = false;
        user = password = nullptr;
        userLength = passwordLength = 0;
    }
};

// Runs one exchange and is used once. run picks GET or POST, builds the headers and calls ask for
// each hop; ask opens the handles, calls send and answers 401s with credentials. The final
// answer's body is then read from the request handle the last ask left open. The session lasts for
// all hops, while connection and request are replaced at each one. The context must not be null,
// since its memory table is taken in the constructor.
class Exchange {
public:
    Exchange(const CorxWinHttpExchange &in) : in_(in), err_(in.ctx, nullptr, kSource, kFunction), body_(in.ctx->memory) {}

    int run(char **body, std::uint32_t *httpStatus) {
        const CorxHttpMethod *method = in_.method;
        const char *requestBody = nullptr;
        // Only for a method other than GET is pointer read as a CorxHttpRequest. The body and
        // identity stay owned by the caller and must live until the exchange ends.
        if (method->kind != kHttpMethodGet && method->pointer != nullptr) {
            const auto *request = static_cast<const CorxHttpRequest *>(method->pointer);
            requestBody = request->body;
            cred_.identity = request->identity;
        }
        if (in_.transport != nullptr) {
            cred_.collector = in_.transport->collector;
            cred_.data = in_.transport->collectorData;
        }
        // The presence of a body decides the verb, not the method's kind: without a body the
        // request goes out as GET, while an empty but non-null body is still a POST of length 0.
        post_ = requestBody != nullptr;
        if (int status = buildHeaders(); status != 0)
            return status;

        std::string url = in_.url;
        int status = 0;
        // Every way out of this loop is a break, so that the release after it runs. A return
        // inside would leave collected credentials with this object.
        for (int hop = 0;; ++hop) {
            // Only hop 0 may authenticate, so a server reached through a redirect is never sent
            // the credentials; its 401 becomes the answer.
            status = ask(url, hop == 0, requestBody, httpStatus);
            if (status != 0)
                break;
            if (!qbr::isFollowedRedirect(*httpStatus))
                break;
            // The form data was meant for the first address, so it is neither repeated at the new
            // one nor dropped by turning the request into a GET.
            if (post_) {
                status = err_.raise(ZK_ERROR_DOWNLOAD_FAILURE, __LINE__, "redirect of a POST");
                break;
            }
            // Checked before the next request is made: hops 0 to 4 may each lead on, and a
            // redirect answered at hop 5 ends with an error.
            if (hop == kMaxRedirects) {
                status = err_.raise(ZK_ERROR_DOWNLOAD_FAILURE, __LINE__, "too many redirects");
                break;
            }
            std::string location;
            if (!queryLocation(location)) {
                break; // a redirect status without a target is the answer
            }
            // The result is relative to the URL just asked, not to the first one, so a chain of
            // relative redirects resolves step by step. Its scheme is checked by the next ask.
            url = qbr::winHttpRedirectTarget(url, location);
            if (url.empty()) {
                status = err_.raise(ZK_ERROR_URL, __LINE__, "redirect without a usable target");
                break;
            }
        }
        // Runs on success and failure alike, before the body is read, as no later step needs the
        // credentials.
        cred_.release(in_.ctx);
        if (status != 0)
            return status;
        // 404 is the one status turned into an error here. Others, such as 500 or a final 401,
        // return 0 with their body, so callers must look at httpStatus as well as the result.
        if (*httpStatus == 404)
            return err_.raise(ZK_ERROR_URL, __LINE__, "HTTP status 404");
        if (int read = readBody(); read != 0)
            return read;
        *body = body_.data;
        // The block now belongs to the caller, who must free it through the context's memory
        // table. Without this line the destructor would wipe and free the block just handed out.
        body_.data = nullptr;
        body_.length = body_.capacity = 0;
        return 0;
    }

private:
    int buildHeaders() {
        std::string text;
        if (post_) {
            text = kFormHeader;
            // The form header has 47 bytes, so with the line break an extra line of up to 462
            // bytes fits below the limit of 512. A longer one is left out and the form header goes
            // alone.
            if (in_.header != nullptr && text.size() + 2 + std::strlen(in_.header) < kHeaderLimit) {
                text += "\r\n";
                text += in_.header;
            }
        } else if (in_.header != nullptr) {
            text = in_.header;
        }
        if (!widen(text.data(), text.size(), headers_))
            return err_.raise(ZK_ERROR_UNICODE_TRANSLATION, __LINE__, "header is not UTF-8");
        return 0;
    }

    // Session (once), connection and request for url, then the send loop.
    int ask(const std::string &url, bool mayAuthenticate, const char *requestBody, std::uint32_t *httpStatus) {
        // The request is closed before the connection it was opened on. Both are closed before the
        // URL is looked at, so no handle of the last hop survives a refused redirect.
        request_.reset();
        connection_.reset();
        std::wstring wideUrl;
        if (!widen(url.data(), url.size(), wideUrl) || wideUrl.empty())
            return err_.raise(ZK_ERROR_URL, __LINE__, "URL is not UTF-8");
        URL_COMPONENTS parts{};
        parts.dwStructSize = sizeof parts;
        // A length of -1 with a null pointer asks for a pointer into wideUrl instead of a copy.
        // The parts are therefore not NUL-terminated and must be used with their lengths while
        // wideUrl lives.
        parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength =
            static_cast<DWORD>(-1);
        if (!WinHttpCrackUrl(wideUrl.c_str(), static_cast<DWORD>(wideUrl.size()), 0, &parts))
            return systemFailure(in_.ctx, "WinHttpCrackUrl", ZK_ERROR_URL, __LINE__);
        // https only: anything else is refused before a connection is made.
        if (parts.nScheme != INTERNET_SCHEME_HTTPS || parts.dwHostNameLength == 0)
            return err_.raise(ZK_ERROR_URL, __LINE__, "only https URLs are fetched");
        const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
        std::wstring path(parts.lpszUrlPath != nullptr ? parts.lpszUrlPath : L"", parts.dwUrlPathLength);
        // The extra part holds the query and the fragment, as in ?q=1#top, and the query has to
        // travel with the path.
        if (parts.lpszExtraInfo != nullptr)
            path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
        // A fragment is meant for the client and is not sent: /a?q=1#top becomes /a?q=1.
        const std::size_t fragment = path.find(L'#');
        if (fragment != std::wstring::npos)
            path.resize(fragment);
        // The request line needs a path starting with a slash. A URL with only a host gives /, and
        // one with a query straight after the host gives /?q=1.
        if (path.empty() || path[0] != L'/')
            path.insert(path.begin(), L'/');

        const int timeout = qbr::winHttpTimeout(in_.timeoutMs);
        // Made at the first hop and kept for later ones. The timeout goes to name lookup,
        // connecting, sending and receiving separately, so a whole exchange may take longer than
        // timeoutMs.
        if (session_.get() == nullptr) {
            session_.reset(WinHttpOpen(kUserAgent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                       WINHTTP_NO_PROXY_BYPASS, 0));
            if (session_.get() == nullptr)
                return systemFailure(in_.ctx, "WinHttpOpen", ZK_ERROR_NETWORK_CONNECT, __LINE__);
            if (!WinHttpSetTimeouts(session_.get(), timeout, timeout, timeout, timeout))
                return systemFailure(in_.ctx, "WinHttpSetTimeouts", ZK_ERROR_NETWORK_CONNECT, __LINE__);
        }
        connection_.reset(WinHttpConnect(session_.get(), host.c_str(), parts.nPort, 0));
        if (connection_.get() == nullptr)
            return systemFailure(in_.ctx, "WinHttpConnect", ZK_ERROR_NETWORK_CONNECT, __LINE__);
        request_.reset(WinHttpOpenRequest(connection_.get(), post_ ? L"POST" : L"GET", path.c_str(), nullptr,
                                          WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
        if (request_.get() == nullptr)
            return systemFailure(in_.ctx, "WinHttpOpenRequest", ZK_ERROR_NETWORK_CONNECT, __LINE__);
        // WinHTTP checks certificates for revocation only when asked per request, and this must be
        // set before the request is sent.
        DWORD revocation = WINHTTP_ENABLE_SSL_REVOCATION;
        if (!WinHttpSetOption(request_.get(), WINHTTP_OPTION_ENABLE_FEATURE, &revocation, sizeof revocation))
            return systemFailure(in_.ctx, "WinHttpSetOption", ZK_ERROR_NETWORK_CONNECT, __LINE__);
        // WinHttpSetTimeouts does not bound the wait for the answer everywhere.
        DWORD answerTimeout = static_cast<DWORD>(timeout);
        if (!WinHttpSetOption(request_.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &answerTimeout,
                              sizeof answerTimeout))
            return systemFailure(in_.ctx, "WinHttpSetOption", ZK_ERROR_NETWORK_CONNECT, __LINE__);
        // Redirects are followed here, where their scheme, count and
        // credentials are decided.
        DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
        if (!WinHttpSetOption(request_.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never))
            return systemFailure(in_.ctx, "WinHttpSetOption", ZK_ERROR_NETWORK_CONNECT, __LINE__);

        // The check gets both the URL asked and the one before domain mapping. Without a transport
        // there are no credentials, and the null test also guards the call.
        const bool allowed = mayAuthenticate && in_.transport != nullptr &&
                             CorxTransportMayAuthenticate(in_.transport, in_.method, url.c_str(), in_.givenUrl) != 0;
        const bool stored = in_.transport != nullptr && in_.transport->userPass.userName != nullptr;
        int sent = 0;     // credential sends so far
        DWORD scheme = 0; // chosen at the first 401
        for (;;) {
            if (int status = send(requestBody, httpStatus); status != 0)
                return status;
            if (*httpStatus != 401 || !allowed)
                return 0;
            // With a collector, the requests run: no credentials, first answer, two retries; the
            // fourth 401 is returned with sent = 3. A stored pair would be refused again
            // unchanged, so it is tried once, making two requests.
            if (sent == (stored ? 1 : kCollectorAttempts))
                return 0; // refused often enough: the 401 is the answer
            // The server's schemes can be queried only after its 401 has arrived. The choice is
            // kept for further rounds on this request.
            if (scheme == 0) {
                DWORD supported = 0;
                DWORD first = 0;
                DWORD target = 0;
                if (!WinHttpQueryAuthSchemes(request_.get(), &supported, &first, &target))
                    return systemFailure(in_.ctx, "WinHttpQueryAuthSchemes", ZK_ERROR_DOWNLOAD_FAILURE, __LINE__);
                // NTLM goes first because Basic hands the password itself to the server. A server
                // offering neither ends the exchange with an error, before the collector is asked
                // for anything.
                if ((supported & WINHTTP_AUTH_SCHEME_NTLM) != 0)
                    scheme = WINHTTP_AUTH_SCHEME_NTLM;
                else if ((supported & WINHTTP_AUTH_SCHEME_BASIC) != 0)
                    scheme = WINHTTP_AUTH_SCHEME_BASIC;
                else
                    return err_.raise(ZK_ERROR_UNKNOWN_AUTH_SCHEME, __LINE__);
            }
            if (int status = obtainCredentials(stored, sent); status != 0)
                return status;
            // Set on the same request handle, which the next round sends again.
            if (int status = setCredentials(scheme); status != 0)
                return status;
            ++sent;
            body_.drop();
        }
    }

    int send(const char *requestBody, std::uint32_t *httpStatus) {
        const DWORD length = requestBody != nullptr ? static_cast<DWORD>(std::strlen(requestBody)) : 0;
        // A header length of -1 lets WinHTTP count up to the NUL. The body is passed whole with
        // its total length, so each authentication round sends it again from the start; the cast
        // is needed only for the parameter's type.
        if (!WinHttpSendRequest(request_.get(), headers_.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers_.c_str(),
                                headers_.empty() ? 0 : static_cast<DWORD>(-1L),
                                const_cast<char *>(requestBody != nullptr ? requestBody : ""), length, length, 0))
            return systemFailure(in_.ctx, "WinHttpSendRequest", ZK_ERROR_NETWORK_CONNECT, __LINE__);
        if (!WinHttpReceiveResponse(request_.get(), nullptr))
            return systemFailure(in_.ctx, "WinHttpReceiveResponse", ZK_ERROR_NETWORK_CONNECT, __LINE__);
        DWORD code = 0;
        DWORD size = sizeof code;
        if (!WinHttpQueryHeaders(request_.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX))
            return systemFailure(in_.ctx, "WinHttpQueryHeaders", ZK_ERROR_DOWNLOAD_FAILURE, __LINE__);
        *httpStatus = code;
        return 0;
    }

    // The stored pair, or the collector's (asked with code 4 the first
    // time, then, after releasing the last answer, with 0x4004).
    int obtainCredentials(bool stored, int sent) {
        if (stored) {
            // Points into the transport without copying. fromCollector stays false, so release
            // leaves these strings alone.
            cred_.user = in_.transport->userPass.userName;
            cred_.userLength = static_cast<ZkU32>(std::strlen(cred_.user));
            cred_.password = in_.transport->userPass.password;
            cred_.passwordLength = cred_.password != nullptr ? static_cast<ZkU32>(std::strlen(cred_.password)) : 0;
            return 0;
        }
        if (cred_.collector == nullptr)
            return err_.raise(ZK_ERROR_NEED_USERNAME_PASSWORD, __LINE__);
        ZkU32 operation = ZK_COLLECT_CREDENTIALS;
        if (sent > 0) {
            // The refused strings go back before new ones are requested, because the collector
            // call overwrites the pointers that release has to pass.
            cred_.release(in_.ctx);
            operation = ZK_COLLECT_RETRY;
        }
        const int status = cred_.collector(in_.ctx, cred_.data, cred_.identity, operation, &cred_.user,
                                           &cred_.userLength, &cred_.password, &cred_.passwordLength);
        // Whatever it answered, it may have handed strings out.
        cred_.fromCollector = true;
        return err_.pass(status, __LINE__);
    }

    // The wide copies live only for this call and wipe themselves on return. A missing name or
    // password is passed as an empty string, not as null.
    int setCredentials(DWORD scheme) {
        ZkMemoryCtx *memory = in_.ctx->memory;
        qbr::SecureBuffer user(memory);
        qbr::SecureBuffer password(memory);
        int status = widenSecret(cred_.user != nullptr ? cred_.user : "",
                                 cred_.user != nullptr ? cred_.userLength : 0, user);
        if (status == 0)
            status = widenSecret(cred_.password != nullptr ? cred_.password : "",
                                 cred_.password != nullptr ? cred_.passwordLength : 0, password);
        if (status != 0)
            return err_.raise(status, __LINE__);
        if (!WinHttpSetCredentials(request_.get(), WINHTTP_AUTH_TARGET_SERVER, scheme,
                                   reinterpret_cast<const wchar_t *>(user.data()),
                                   reinterpret_cast<const wchar_t *>(password.data()), nullptr))
            return systemFailure(in_.ctx, "WinHttpSetCredentials", ZK_ERROR_DOWNLOAD_FAILURE, __LINE__);
        return 0;
    }

    bool queryLocation(std::string &location) {
        DWORD size = 0;
        WinHttpQueryHeaders(request_.get(), WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                            WINHTTP_NO_HEADER_INDEX);
        // Asking without a buffer is expected to fail with this error and to put the needed bytes
        // in size. Anything else, such as an absent header, means there is no target.
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0)
            return false;
        std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
        if (!WinHttpQueryHeaders(request_.get(), WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, text.data(),
                                 &size, WINHTTP_NO_HEADER_INDEX))
            return false;
        // After the successful call size holds the bytes written without the NUL, so halving it
        // gives the text's length in units.
        location = narrow(text.c_str(), size / sizeof(wchar_t));
        return !location.empty();
    }

    int readBody() {
        body_.drop();
        // Allocates the terminator's byte up front, so an answer without content yields an empty
        // string and not a null body.
        if (!body_.reserve(0))
            return err_.raise(ZK_ERROR_MEMORY, __LINE__);
        for (;;) {
            DWORD available = 0;
            if (!WinHttpQueryDataAvailable(request_.get(), &available))
                return systemFailure(in_.ctx, "WinHttpQueryDataAvailable", ZK_ERROR_DOWNLOAD_FAILURE, __LINE__);
            // The call waits until data arrives; zero available bytes mark the end of the answer.
            if (available == 0)
                return 0;
            if (!body_.reserve(available))
                return err_.raise(ZK_ERROR_MEMORY, __LINE__);
            DWORD read = 0;
            // The target address is worked out after reserve, which may have moved the block. New
            // bytes go over the old NUL, which is then written again behind them.
            if (!WinHttpReadData(request_.get(), body_.data + body_.length, available, &read))
                return systemFailure(in_.ctx, "WinHttpReadData", ZK_ERROR_DOWNLOAD_FAILURE, __LINE__);
            if (read == 0)
                return 0;
            body_.length += read;
            body_.data[body_.length] = '\0';
        }
    }

    // A reference, not a copy: the request description must outlive this object.
    const CorxWinHttpExchange &in_;
    ErrorSite err_;
    Body body_;
    Credentials cred_;
    bool post_ = false;
    std::wstring headers_;
    // Closed in reverse order: request, connection, session.
    Handle session_;
    Handle connection_;
    Handle request_;
};

} // namespace

// Returns 0 once an answer was received, whatever its HTTP status except 404. On failure body
// stays null, while httpStatus may still hold the code of the last answer that did arrive.
int CorxWinHttpDoExchange(const CorxWinHttpExchange &in, char **body, std::uint32_t *httpStatus) {
    return CorxRunWinExchange<Exchange>(in, kSource, kFunction, body, httpStatus);
}

namespace qbr {

// The default comes from the failing step, so the same unlisted error can be a URL error while
// parsing and a connection error while sending.
int winHttpErrorToStatus(std::uint32_t error, int defaultStatus) {
    for (const ErrorRow &row : kErrorTable)
        if (row.error == error)
            return row.status;
    return defaultStatus;
}

int winHttpTimeout(std::uint32_t timeoutMs) {
    // WinHTTP takes 0 as no limit at all, so a zero timeout becomes the shortest one, 1 ms.
    if (timeoutMs == 0)
        return 1;
    // The API takes a signed int. 3000000000 would turn negative, so it is cut to 2147483647.
    return timeoutMs > INT_MAX ? INT_MAX : static_cast<int>(timeoutMs);
}

std::string winHttpRedirectTarget(const std::string &base, const std::string &location) {
    const std::size_t colon = location.find(':');
    const std::size_t slash = location.find('/');
    // A colon ahead of the first slash ends a scheme, so the target is taken as it stands, even
    // with a scheme other than https, which ask then refuses. A slash that comes first marks a
    // path or a host.
    if (colon != std::string::npos && colon > 0 && (slash == std::string::npos || colon < slash))
        return location; // absolute: scheme://...
    // A base without a scheme separator can't be resolved against. The empty result makes run
    // report an unusable target.
    const std::size_t schemeEnd = base.find("://");
    if (schemeEnd == std::string::npos)
        return {};
    // Two leading slashes name a new host and keep the base's scheme, with substr taking in its
    // colon. This has to be tested before the single slash below, which would keep the old host.
    if (location.compare(0, 2, "//") == 0)
        return base.substr(0, schemeEnd + 1) + location;
    // The search starts behind the scheme's own slashes. If nothing is found, pathStart is npos
    // and substr takes the whole base as the origin.
    const std::size_t pathStart = base.find_first_of("/?#", schemeEnd + 3);
    const std::string origin = base.substr(0, pathStart);
    if (!location.empty() && location[0] == '/')
        return origin + location;
    std::string path = pathStart != std::string::npos ? base.substr(pathStart) : "/";
    // The query is cut before the last slash is looked for, since it may contain slashes too:
    // /a/b?x=/c/d must give the directory /a/, not /a/b?x=/c/.
    path = path.substr(0, path.find_first_of("?#"));
    if (path.empty() || path[0] != '/')
        path = "/";
    // Replaces what follows the last slash: base path /a/b with location c gives /a/c. The path
    // starts with a slash by now, so rfind always finds one.
    return origin + path.substr(0, path.rfind('/') + 1) + location;
}

} // namespace qbr
