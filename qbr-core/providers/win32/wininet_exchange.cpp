// wininet_exchange.cpp - one HTTPS exchange over WinINet, its blocking
// calls on worker threads.
#include "qbr-core/providers/win32/wininet_exchange.h"

#include <windows.h>
#include <wininet.h>

#include <openssl/crypto.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/providers/win32/winhttp_exchange.h"
#include "quiblumo/zk_status.h"

namespace {

// Carries one HTTPS request through WinINet and hands the answer back as text in the library
// context's memory. Exchange::run drives it on the calling thread: ask opens the handles and
// sends, the loop follows redirects, and readAnswer collects the body once a final status is
// known. The send and the read both block, so runWorker puts each on a thread and waits a bounded
// time. The two sides share a counted WorkerRecord, freed by whichever lets go last. The request
// handle stays owned by Exchange, and closing it is how a late worker is stopped.
constexpr const char kSource[] = "qbr-core/providers/transport/secure/win32district";
constexpr const char kFunction[] = "mDoHTTP";
constexpr const char kUserAgent[] = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";
constexpr const char kFormHeader[] = "Content-Type: application/x-www-form-urlencoded";
// Counts redirects followed, not requests: hops 0 to 5 may each send, so a sixth answer that is
// again a redirect fails.
constexpr int kMaxRedirects = 5;
// The error dialog sends a request again at most this many times.
constexpr int kDialogRounds = 3;
// After the time-out the request handle is closed, which ends the worker's
// call; the worker is waited for this much longer.
constexpr DWORD kWorkerGraceMs = 2000;
// The longest answer read (the key server's answers are far smaller).
constexpr std::size_t kMaxAnswer = 256u << 20;
// CHANGE_OPTIONS lets the dialog store the person's choice in the request handle, which is why ask
// sends that same handle again after a confirmation.
constexpr DWORD kDialogFlags =
    FLAGS_ERROR_UI_FILTER_FOR_ERRORS | FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS | FLAGS_ERROR_UI_FLAGS_GENERATE_DATA;
// NO_AUTO_REDIRECT leaves the 3xx answers to run, which applies its own limit and has ask check
// each target for https; without it WinINet would follow them unseen. NO_UI keeps WinINet from
// raising dialogs itself, so askDialog decides whether one appears.
constexpr DWORD kRequestFlags = INTERNET_FLAG_SECURE | INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_NO_AUTO_REDIRECT |
                                INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_PRAGMA_NOCACHE |
                                INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_UI | INTERNET_FLAG_NO_AUTH;

// Raised by runWorker before the thread exists and lowered by workerMain as its last step, so a
// worker that outlives its exchange is still counted.
std::atomic<long> liveWorkers{0};

using qbr::ErrorSite;

struct ErrorRow {
    std::uint32_t error;
    int status;
};

// WinINet's errors and their statuses; every other error answers
// ZK_ERROR_UNKNOWN_DISTRICT.
constexpr ErrorRow kErrorTable[] = {
    {ERROR_INTERNET_TIMEOUT, ZK_ERROR_TIMEOUT},
    {ERROR_INTERNET_INVALID_URL, ZK_ERROR_URL},
    {ERROR_INTERNET_UNRECOGNIZED_SCHEME, ZK_ERROR_URL},
    {ERROR_INTERNET_NAME_NOT_RESOLVED, ZK_ERROR_URL},
    {ERROR_INTERNET_NO_DIRECT_ACCESS, ZK_ERROR_NETWORK_CONNECT},
    {ERROR_INTERNET_CANNOT_CONNECT, ZK_ERROR_NETWORK_CONNECT},
    {ERROR_INTERNET_CONNECTION_ABORTED, ZK_ERROR_NETWORK_CONNECT},
    {ERROR_INTERNET_CONNECTION_RESET, ZK_ERROR_NETWORK_CONNECT},
    // The certificate errors.
    {ERROR_INTERNET_SEC_CERT_DATE_INVALID, ZK_ERROR_DISTRICT_NOT_VERIFIED},
    {ERROR_INTERNET_SEC_CERT_CN_INVALID, ZK_ERROR_DISTRICT_NOT_VERIFIED},
    {ERROR_INTERNET_INVALID_CA, ZK_ERROR_DISTRICT_NOT_VERIFIED},
    {ERROR_INTERNET_SEC_CERT_ERRORS, ZK_ERROR_DISTRICT_NOT_VERIFIED},
    {ERROR_INTERNET_SEC_CERT_NO_REV, ZK_ERROR_DISTRICT_NOT_VERIFIED},
    {ERROR_INTERNET_SEC_CERT_REV_FAILED, ZK_ERROR_DISTRICT_NOT_VERIFIED},
    {ERROR_INTERNET_SECURITY_CHANNEL_ERROR, ZK_ERROR_DISTRICT_NOT_VERIFIED},
    {ERROR_INTERNET_SEC_INVALID_CERT, ZK_ERROR_DISTRICT_NOT_VERIFIED},
    {ERROR_INTERNET_SEC_CERT_REVOKED, ZK_ERROR_DISTRICT_NOT_VERIFIED},
    {ERROR_NOT_ENOUGH_MEMORY, ZK_ERROR_MEMORY},
    {ERROR_OUTOFMEMORY, ZK_ERROR_MEMORY},
};

// Goes by the status in kErrorTable, so a row added there with ZK_ERROR_DISTRICT_NOT_VERIFIED also
// makes that error eligible for the dialog in ask.
bool isCertificateError(DWORD error) {
    return qbr::winInetErrorToStatus(error) == ZK_ERROR_DISTRICT_NOT_VERIFIED;
}

// A WinINet handle closed when it goes.
struct CloseStackHandle {
    void operator()(HINTERNET handle) const { InternetCloseHandle(handle); }
};
using Handle = CorxWinStackHandle<CloseStackHandle>;

// Bytes from the process heap, wiped whenever they are given up (an answer
// may carry key material; the worker that fills it must not touch the
// library context, which may be gone before it ends).
class WipedBytes {
public:
    WipedBytes() = default;
    WipedBytes(const WipedBytes &) = delete;
    WipedBytes &operator=(const WipedBytes &) = delete;
    ~WipedBytes() { clear(); }
    void clear() {
        if (data_ != nullptr) {
            OPENSSL_cleanse(data_, capacity_);
            std::free(data_);
        }
        data_ = nullptr;
        size_ = capacity_ = 0;
    }
    // Makes room for extra more bytes past size_; false leaves the present contents untouched.
    // Testing extra alone first keeps size_ + extra from wrapping.
    bool reserve(std::size_t extra) {
        if (extra > kMaxAnswer || size_ + extra > kMaxAnswer)
            return false;
        const std::size_t needed = size_ + extra;
        if (needed <= capacity_)
            return true;
        // Grows by half, or to the need if that is more: with 8192 bytes full and 8192 more
        // wanted, half gives 12288, so 16384 is taken. Many small reads then cause few copies.
        std::size_t grown = capacity_ + capacity_ / 2;
        if (grown < needed)
            grown = needed;
        // A new block and a copy instead of realloc, which could move the bytes and leave the old
        // block behind unwiped.
        auto *block = static_cast<char *>(std::malloc(grown));
        if (block == nullptr)
            return false;
        if (data_ != nullptr) {
            std::memcpy(block, data_, size_);
            OPENSSL_cleanse(data_, capacity_);
            std::free(data_);
        }
        data_ = block;
        capacity_ = grown;
        return true;
    }
    char *end() { return data_ + size_; }
    // Counts bytes already written at end(); the caller must have reserved at least that many.
    void grow(std::size_t count) { size_ += count; }
    const char *data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    char *data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// What a worker and its caller share: the caller holds one reference, the
// worker the other; the last to let go frees it.  Nothing of the library
// context is in it.
struct WorkerRecord {
    // Starts at 2 because the record is made for a caller and a worker together. If no thread
    // starts, nobody drops the second reference, so runWorker deletes the record directly.
    std::atomic<int> refs{2};
    bool read = false;          // the read routine, else the send routine
    // Borrowed from Exchange::request_; the record never closes it.
    HINTERNET request = nullptr;
    DWORD timeoutMs = 0;
    std::string headers;        // send: CR LF-separated lines, or empty
    std::string body;           // send: the POST body
    DWORD error = 0;            // the routine's last error; 0 for success
    WipedBytes answer;          // read: the answer's bytes

    // The POST body may hold secrets, so this copy is wiped before the string frees it; the answer
    // wipes itself in its own destructor.
    ~WorkerRecord() {
        if (!body.empty())
            OPENSSL_cleanse(&body[0], body.size());
    }
    // fetch_sub returns the count before the decrement: the first release sees 2 and leaves, the
    // second sees 1 and deletes. The record must not be touched after this call, and acq_rel makes
    // the other side's writes visible to the one that deletes.
    void release() {
        if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }
};

// The result is not looked at: the caller's wait in runWorker bounds the call whether or not
// WinINet takes the option.
void setTimeout(HINTERNET request, DWORD option, DWORD timeoutMs) {
    InternetSetOptionA(request, option, &timeoutMs, sizeof timeoutMs);
}

// The send routine: the time-outs, then the request with its headers and
// body.
void sendRoutine(WorkerRecord &record) {
    setTimeout(record.request, INTERNET_OPTION_CONNECT_TIMEOUT, record.timeoutMs);
    setTimeout(record.request, INTERNET_OPTION_SEND_TIMEOUT, record.timeoutMs);
    setTimeout(record.request, INTERNET_OPTION_RECEIVE_TIMEOUT, record.timeoutMs);
    const BOOL sent = HttpSendRequestA(
        record.request, record.headers.empty() ? nullptr : record.headers.c_str(),
        static_cast<DWORD>(record.headers.size()), record.body.empty() ? nullptr : &record.body[0],
        static_cast<DWORD>(record.body.size()));
    // GetLastError belongs to the calling thread, so the error has to be stored here, on the
    // worker, for the caller to see it.
    record.error = sent ? 0 : GetLastError();
}

// The read routine: everything the answer has.
void readRoutine(WorkerRecord &record) {
    setTimeout(record.request, INTERNET_OPTION_DATA_RECEIVE_TIMEOUT, record.timeoutMs);
    setTimeout(record.request, INTERNET_OPTION_RECEIVE_TIMEOUT, record.timeoutMs);
    for (;;) {
        DWORD available = 0;
        // Blocks until bytes arrive or the answer ends; success with 0 available is the end, and
        // the routine returns with error still 0.
        if (!InternetQueryDataAvailable(record.request, &available, 0, 0)) {
            record.error = GetLastError();
            break;
        }
        if (available == 0)
            return;
        // Passing kMaxAnswer and a failed malloc look alike here; both reach the caller as
        // ZK_ERROR_MEMORY.
        if (!record.answer.reserve(available)) {
            record.error = ERROR_NOT_ENOUGH_MEMORY;
            break;
        }
        DWORD read = 0;
        if (!InternetReadFile(record.request, record.answer.end(), available, &read)) {
            record.error = GetLastError();
            break;
        }
        if (read == 0)
            return;
        record.answer.grow(read);
    }
    // Every break above means failure, yet GetLastError may have given 0, which readAnswer would
    // take for success. The substitute maps to ZK_ERROR_NETWORK_CONNECT.
    if (record.error == 0)
        record.error = ERROR_INTERNET_CONNECTION_ABORTED;
    // A partial answer is dropped and wiped, so bytes are left in the record only after a complete
    // read.
    record.answer.clear();
}

// Thread entry; owns one of the record's two references. The release comes before the count goes
// down, so a worker no longer counted has already let go of its record.
DWORD WINAPI workerMain(void *parameter) {
    auto *record = static_cast<WorkerRecord *>(parameter);
    if (record->read)
        readRoutine(*record);
    else
        sendRoutine(*record);
    record->release();
    liveWorkers.fetch_sub(1, std::memory_order_acq_rel);
    return 0;
}

// State of one exchange: the headers and body are fixed at the start of run and reused for each
// hop, while ask replaces the connection and request handles. It keeps a reference to the caller's
// request, which must outlive it.
class Exchange {
public:
    explicit Exchange(const CorxWinInetExchange &in) : in_(in), err_(in.ctx, nullptr, kSource, kFunction) {}

    int run(char **body, std::uint32_t *httpStatus) {
        const CorxHttpMethod *method = in_.method;
        const char *requestBody = nullptr;
        if (method->kind != kHttpMethodGet && method->pointer != nullptr)
            requestBody = static_cast<const CorxHttpRequest *>(method->pointer)->body;
        // The presence of a body decides the method: a kind other than GET with no body still goes
        // out as a GET.
        post_ = requestBody != nullptr;
        if (post_)
            requestBody_ = requestBody;
        // Each header line ends in CR LF, so the extra header can follow the form header directly
        // or stand alone.
        if (post_) {
            headers_ = kFormHeader;
            headers_ += "\r\n";
        }
        if (in_.header != nullptr) {
            headers_ += in_.header;
            headers_ += "\r\n";
        }

        std::string url = in_.url;
        int status = 0;
        // One pass per request. Leaving with status 0 means the current answer is the final one
        // and request_ is still open for readAnswer.
        for (int hop = 0;; ++hop) {
            status = ask(url, httpStatus);
            if (status != 0)
                break;
            // *httpStatus can be read here because ask returns 0 only after storing a nonzero code
            // in it.
            if (!qbr::isFollowedRedirect(*httpStatus))
                break;
            // Checked before the target is read, so a redirected POST body is never sent to a
            // second address.
            if (post_) {
                status = err_.raise(ZK_ERROR_DOWNLOAD_FAILURE, __LINE__, "redirect of a POST");
                break;
            }
            if (hop == kMaxRedirects) {
                status = err_.raise(ZK_ERROR_DOWNLOAD_FAILURE, __LINE__, "too many redirects");
                break;
            }
            std::string location;
            if (!queryLocation(location))
                break; // a redirect status without a target is the answer
            // Resolved against the URL that just answered, not the first one. The result goes
            // through ask again, so a target that is not https is refused there with ZK_ERROR_URL.
            url = qbr::winHttpRedirectTarget(url, location);
            if (url.empty()) {
                status = err_.raise(ZK_ERROR_URL, __LINE__, "redirect without a usable target");
                break;
            }
        }
        if (status != 0)
            return status;
        // Decided before readAnswer, so the body of a 404 is not read.
        if (*httpStatus == 404)
            return err_.raise(ZK_ERROR_URL, __LINE__, "HTTP status 404");
        WorkerRecord *record = nullptr;
        if (int read = readAnswer(&record); read != 0)
            return read;
        const std::size_t length = record->answer.size();
        // The copy into the context's memory is made on this thread because workers must stay
        // clear of the context. The cast holds: kMaxAnswer is 268435456, and one more for the NUL
        // still fits 32 bits.
        auto *text = static_cast<char *>(qbr::tableAlloc(in_.ctx->memory, static_cast<std::uint32_t>(length + 1),
                                                         ZK_MEM_FLAG_NONE, kFunction, __LINE__));
        if (text == nullptr) {
            record->release();
            return err_.raise(ZK_ERROR_MEMORY, __LINE__);
        }
        if (length > 0)
            std::memcpy(text, record->answer.data(), length);
        text[length] = '\0';
        // The worker has ended and dropped its reference, so this one is the last and the heap
        // copy of the answer is wiped and freed.
        record->release();
        *body = text;
        return 0;
    }

private:
    // Records a failing WinINet call with its error; answers the status.
    int failure(const char *call, DWORD error, std::uint32_t line) {
        // An error of 0 maps to status 0, which callers would read as success; a failed call that
        // left no error therefore becomes ZK_ERROR_UNKNOWN_DISTRICT.
        int status = qbr::winInetErrorToStatus(error);
        if (status == 0)
            status = ZK_ERROR_UNKNOWN_DISTRICT;
        char text[96];
        std::snprintf(text, sizeof text, "System function %s failed", call);
        CorxLogErrorInfo(in_.ctx, nullptr, static_cast<std::uint32_t>(status), error, ZK_ERROR_FLAG_EXTERNAL,
                         kSource, kFunction, line, text);
        return status;
    }
    // Call it directly after the failing function, since another system call in between may
    // replace the thread's last error.
    int systemFailure(const char *call, std::uint32_t line) { return failure(call, GetLastError(), line); }

    // Connection and request for url, the send with its dialog rounds.
    int ask(const std::string &url, std::uint32_t *httpStatus) {
        // Handles of the previous hop go first, the request before the connection it was opened
        // on.
        request_.reset();
        connection_.reset();
        if (url.empty() || url.size() > 0xFFFFu)
            return err_.raise(ZK_ERROR_URL, __LINE__, "URL empty or too long");
        URL_COMPONENTSA parts{};
        parts.dwStructSize = sizeof parts;
        // A null pointer with a nonzero length asks InternetCrackUrlA to point into url instead of
        // copying. The parts are thus not NUL-terminated and must be used with their lengths,
        // while url is alive.
        parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = 1;
        if (!InternetCrackUrlA(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts))
            return failure("InternetCrackUrlA", ERROR_INTERNET_INVALID_URL, __LINE__);
        // https only: anything else is refused before a connection is made.
        if (parts.nScheme != INTERNET_SCHEME_HTTPS || parts.lpszHostName == nullptr || parts.dwHostNameLength == 0)
            return err_.raise(ZK_ERROR_URL, __LINE__, "only https URLs are fetched");
        const std::string host(parts.lpszHostName, parts.dwHostNameLength);
        std::string path(parts.lpszUrlPath != nullptr ? parts.lpszUrlPath : "", parts.dwUrlPathLength);
        // The extra info is the query and fragment. With "/a" and "?x=1#top" the path becomes
        // "/a?x=1#top", and the cut below leaves "/a?x=1", as a fragment is not sent to a server.
        if (parts.lpszExtraInfo != nullptr)
            path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
        const std::size_t fragment = path.find('#');
        if (fragment != std::string::npos)
            path.resize(fragment);
        // A request path must start with a slash: an empty one becomes "/", and "?x=1" becomes
        // "/?x=1".
        if (path.empty() || path[0] != '/')
            path.insert(path.begin(), '/');
        // The URL's own port; 443 when it names none.
        const INTERNET_PORT port = parts.nPort != 0 ? parts.nPort : INTERNET_DEFAULT_HTTPS_PORT;

        // Opened on the first hop and kept for later ones; PRECONFIG takes the proxy settings
        // configured on the system.
        if (session_.get() == nullptr) {
            session_.reset(InternetOpenA(kUserAgent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
            if (session_.get() == nullptr)
                return systemFailure("InternetOpenA", __LINE__);
        }
        connection_.reset(InternetConnectA(session_.get(), host.c_str(), port, nullptr, nullptr,
                                           INTERNET_SERVICE_HTTP, 0, 0));
        if (connection_.get() == nullptr)
            return systemFailure("InternetConnectA", __LINE__);

        int dialogRounds = 0;  // sends again the dialog asked for
        bool reopen = true;
        // Sends until there is an answer or a final error. With kDialogRounds at 3, three
        // certificate errors may each bring up the dialog; a fourth send that fails the same way
        // gets no dialog and ends the loop. The count starts afresh for each redirect hop.
        for (;;) {
            if (reopen) {
                if (int status = openRequest(path); status != 0)
                    return status;
                reopen = false;
            }
            DWORD error = 0;
            // Two results are kept apart: status is nonzero when the worker could not start or ran
            // out of time, and is already recorded; error is what WinINet reported for a send that
            // ended in time.
            if (int status = sendOnWorker(&error); status != 0)
                return status;
            if (error != 0 && isCertificateError(error)) {
                const DWORD answer = dialogRounds < kDialogRounds ? askDialog(error) : ERROR_INVALID_WINDOW_HANDLE;
                if (answer == ERROR_SUCCESS) {
                    ++dialogRounds; // the person accepted: the same request again
                    continue;
                }
                // Asks for a new request, so the handle is opened again and openRequest clears its
                // security flags anew.
                if (answer == ERROR_INTERNET_FORCE_RETRY) {
                    ++dialogRounds;
                    reopen = true;
                    continue;
                }
                // Cancelled, not shown, or asked too often: the error stands.
                return failure("HttpSendRequestA", error, __LINE__);
            }
            if (error != 0)
                return failure("HttpSendRequestA", error, __LINE__);
            DWORD code = 0;
            DWORD size = sizeof code;
            if (!HttpQueryInfoA(request_.get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &code, &size,
                                nullptr))
                return systemFailure("HttpQueryInfoA", __LINE__);
            // A numeric status of 0 is no valid answer, and 0 is also what callers are told when
            // none arrived.
            if (code == 0)
                return failure("HttpQueryInfoA", ERROR_HTTP_INVALID_SERVER_RESPONSE, __LINE__);
            *httpStatus = code;
            return 0;
        }
    }

    // Opens a request on the current connection. Needs connection_ to be set; any earlier request
    // handle is closed first.
    int openRequest(const std::string &path) {
        request_.reset();
        request_.reset(HttpOpenRequestA(connection_.get(), post_ ? "POST" : "GET", path.c_str(), nullptr, nullptr,
                                        nullptr, kRequestFlags, 0));
        if (request_.get() == nullptr)
            return systemFailure("HttpOpenRequestA", __LINE__);
        // Revocation is checked and no certificate error is ignored.
        DWORD flags = 0;
        DWORD size = sizeof flags;
        if (InternetQueryOptionA(request_.get(), INTERNET_OPTION_SECURITY_FLAGS, &flags, &size) &&
            (flags & SECURITY_SET_MASK) != 0) {
            // Clears just the settable bits and keeps the rest of the flags as queried; if they
            // cannot be written back, the request is not sent.
            flags &= ~static_cast<DWORD>(SECURITY_SET_MASK);
            if (!InternetSetOptionA(request_.get(), INTERNET_OPTION_SECURITY_FLAGS, &flags, sizeof flags))
                return systemFailure("InternetSetOptionA", __LINE__);
        }
        return 0;
    }

    // Runs on the calling thread, outside the worker's time-out, so the person may take as long as
    // needed. Without consent to show a window it answers a code that ask treats as neither
    // confirmation nor retry.
    DWORD askDialog(DWORD error) {
        if (in_.interactive != 1 || in_.parentWindow == nullptr)
            return ERROR_INVALID_WINDOW_HANDLE; // no window is chosen for the caller
        if (in_.dialog != nullptr)
            return in_.dialog(in_.parentWindow, request_.get(), error, kDialogFlags, in_.dialogData);
        return InternetErrorDlg(static_cast<HWND>(in_.parentWindow), request_.get(), error, kDialogFlags, nullptr);
    }

    // Runs a routine on a worker: 0 with the worker's record (*record, one
    // reference the caller releases) when it ended in time; ZK_ERROR_TIMEOUT
    // after the request handle was closed under it; ZK_ERROR_MEMORY.
    int runWorker(WorkerRecord *record, WorkerRecord **finished) {
        // Takes over the record in every case. Counting before CreateThread keeps a worker that
        // ends at once from lowering the count below zero.
        liveWorkers.fetch_add(1, std::memory_order_acq_rel);
        HANDLE thread = CreateThread(nullptr, 0, workerMain, record, 0, nullptr);
        if (thread == nullptr) {
            const DWORD error = GetLastError();
            liveWorkers.fetch_sub(1, std::memory_order_acq_rel);
            delete record;
            // Any reason for the missing thread is turned into a memory error, so the status is
            // ZK_ERROR_MEMORY.
            return failure("CreateThread", error == ERROR_NOT_ENOUGH_MEMORY ? error : ERROR_OUTOFMEMORY, __LINE__);
        }
        const DWORD timeout = in_.timeoutMs == 0 ? 1 : in_.timeoutMs;
        // Once the thread has ended, its writes to the record are visible and only the caller's
        // reference is left, so the fields can be read without a lock.
        if (WaitForSingleObject(thread, timeout) == WAIT_OBJECT_0) {
            CloseHandle(thread);
            *finished = record;
            return 0;
        }
        // Closing the request ends the worker's call; it then lets go of the
        // record itself.
        const bool reading = record->read;
        request_.reset();
        // Bounded whether or not the worker ends: with timeoutMs 30000 the two waits add up to at
        // most about 32000 ms.
        WaitForSingleObject(thread, kWorkerGraceMs);
        CloseHandle(thread);
        // Frees the record if the worker ended within the grace; otherwise the worker's own
        // release does so later.
        record->release();
        return failure(reading ? "InternetReadFile" : "HttpSendRequestA", ERROR_INTERNET_TIMEOUT, __LINE__);
    }

    int sendOnWorker(DWORD *error) {
        auto *record = new WorkerRecord;
        record->request = request_.get();
        record->timeoutMs = in_.timeoutMs == 0 ? 1 : in_.timeoutMs;
        // Headers and body are copied into the record, so a worker that outlives this exchange
        // does not read strings that are gone.
        record->headers = headers_;
        if (requestBody_ != nullptr)
            record->body = requestBody_;
        WorkerRecord *finished = nullptr;
        if (int status = runWorker(record, &finished); status != 0)
            return status;
        *error = finished->error;
        // The last reference: the record goes, and its copy of the body is wiped.
        finished->release();
        return 0;
    }

    // The answer on a worker: *record keeps one reference for the caller.
    int readAnswer(WorkerRecord **record) {
        // Reads from the request that ask left open, so it must follow a successful ask with no
        // reset of request_ in between.
        auto *fresh = new WorkerRecord;
        fresh->read = true;
        fresh->request = request_.get();
        fresh->timeoutMs = in_.timeoutMs == 0 ? 1 : in_.timeoutMs;
        WorkerRecord *finished = nullptr;
        if (int status = runWorker(fresh, &finished); status != 0)
            return status;
        if (finished->error != 0) {
            const DWORD error = finished->error;
            finished->release();
            return failure("InternetReadFile", error, __LINE__);
        }
        *record = finished;
        return 0;
    }

    // False when there is no Location or it does not fit the buffer; run then hands out the
    // redirect answer itself. One byte is held back, and on success size counts the characters
    // without the NUL.
    bool queryLocation(std::string &location) {
        char text[4096];
        DWORD size = sizeof text - 1;
        if (!HttpQueryInfoA(request_.get(), HTTP_QUERY_LOCATION, text, &size, nullptr) || size == 0 ||
            size >= sizeof text)
            return false;
        location.assign(text, size);
        return true;
    }

    const CorxWinInetExchange &in_;
    ErrorSite err_;
    bool post_ = false;
    // Points into the caller's request and is not copied until sendOnWorker; NULL for a GET.
    const char *requestBody_ = nullptr;
    std::string headers_;
    // Closed in reverse order: request, connection, session.
    Handle session_;
    Handle connection_;
    Handle request_;
};

} // namespace

int CorxWinInetDoExchange(const CorxWinInetExchange &in, char **body, std::uint32_t *httpStatus) {
    return CorxRunWinExchange<Exchange>(in, kSource, kFunction, body, httpStatus);
}

namespace qbr {

// Linear search, first match wins. ERROR_INTERNET_TIMEOUT gives ZK_ERROR_TIMEOUT, while an error
// without a row falls through to the default.
int winInetErrorToStatus(std::uint32_t error) {
    if (error == 0)
        return 0;
    for (const ErrorRow &row : kErrorTable)
        if (row.error == error)
            return row.status;
    return ZK_ERROR_UNKNOWN_DISTRICT;
}

// A snapshot; the number may change as soon as it is read.
long winInetLiveWorkers() { return liveWorkers.load(std::memory_order_acquire); }

} // namespace qbr
