// curl_global.cpp - libcurl's process-wide initialisation: reference count,
// state, the allocator callbacks over a library context's memory table, and
// the exported process-level calls.
//
// The state is guarded by a mutex of its own rather than the toolkit lock:
// the process-level calls have no library context to take that lock
// through.  No object reference is released while the mutex is held (the
// last one may tear a library context down, whose teardown can come back
// here through a transport's destroy function).
#include "qbr-core/providers/transport/secure/curl/curl_global.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/object.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "quiblumo/zk_object.h"
#include "quiblumo/zk_status.h"
#include "quiblumo/zk_transport_curl.h"

namespace {

constexpr const char kSource[] = "qbr-core/providers/transport/secure/curl/curl_global";

using qbr::CurlInitState;
using qbr::ErrorSite;

struct CurlGlobal {
    CurlInitState state = CurlInitState::NotInitialised;
    bool processInit = false;
    std::uint32_t refCount = 0;
    ZkLibCtx *allocatorCtx = nullptr; // holds one object reference while set
    std::uint64_t inits = 0;
    std::uint64_t cleanups = 0;
};

std::mutex g_mutex;
CurlGlobal g_curl;
// The memory table the allocator callbacks use; set before libcurl is
// initialised with them and cleared after it is cleaned up, so it is fixed
// whenever libcurl can call them.
std::atomic<ZkMemoryCtx *> g_memory{nullptr};

ZkMemoryCtx *memory() { return g_memory.load(std::memory_order_acquire); }

bool fits(std::size_t size) { return size > 0 && size <= UINT32_MAX; }

void *curlMalloc(std::size_t size) {
    ZkMemoryCtx *table = memory();
    if (table == nullptr || !fits(size == 0 ? 1 : size))
        return nullptr;
    return table->Malloc(static_cast<ZkU32>(size == 0 ? 1 : size), table, ZK_MEM_FLAG_OWNED_COPY, "curlMalloc",
                         __LINE__);
}

// Every block libcurl gives back is wiped: it may have held credentials.
void curlFree(void *block) {
    if (block == nullptr)
        return;
    if (ZkMemoryCtx *table = memory())
        qbr::wipeFree(table, block);
}

void *curlRealloc(void *block, std::size_t size) {
    if (block == nullptr)
        return curlMalloc(size);
    ZkMemoryCtx *table = memory();
    if (table == nullptr || !fits(size == 0 ? 1 : size))
        return nullptr;
    // A new block, the old one wiped: realloc must not leave a copy behind.
    ZkU32 oldSize = 0;
    ZkU32 flags = 0;
    table->GetBufferInfo(block, &oldSize, &flags);
    void *grown = curlMalloc(size);
    if (grown == nullptr)
        return nullptr;
    const ZkU32 keep = static_cast<ZkU32>(size) < oldSize ? static_cast<ZkU32>(size) : oldSize;
    table->Memcpy(grown, block, keep, table);
    qbr::wipeFree(table, block);
    return grown;
}

void *curlCalloc(std::size_t count, std::size_t size) {
    std::size_t total = 0;
    if (__builtin_mul_overflow(count, size, &total))
        return nullptr;
    void *block = curlMalloc(total);
    if (block != nullptr)
        memory()->Memset(block, 0, static_cast<ZkU32>(total == 0 ? 1 : total), memory());
    return block;
}

char *curlStrdup(const char *text) {
    if (text == nullptr)
        return nullptr;
    const std::size_t length = std::strlen(text);
    auto *copy = static_cast<char *>(curlMalloc(length + 1));
    if (copy != nullptr)
        std::memcpy(copy, text, length + 1);
    return copy;
}

// With the mutex held: initialises libcurl.  ctx NULL (the process level)
// uses libcurl's own allocators.
int initialiseLocked(ZkLibCtx *ctx) {
    CURLcode code;
    if (ctx != nullptr) {
        g_memory.store(ctx->memory, std::memory_order_release);
        code = curl_global_init_mem(CURL_GLOBAL_DEFAULT, curlMalloc, curlFree, curlRealloc, curlStrdup, curlCalloc);
        if (code != CURLE_OK) {
            g_memory.store(nullptr, std::memory_order_release);
            return ZK_ERROR_CURL_NOT_INITIALIZED;
        }
    } else {
        code = curl_global_init(CURL_GLOBAL_DEFAULT);
        if (code != CURLE_OK)
            return ZK_ERROR_CURL_NOT_INITIALIZED;
    }
    ++g_curl.inits;
    g_curl.state = CurlInitState::ByLibrary;
    return 0;
}

// With the mutex held: cleans libcurl up; *release receives the context
// whose reference the caller gives back after unlocking.
void cleanupLocked(ZkLibCtx **release) {
    curl_global_cleanup();
    ++g_curl.cleanups;
    g_memory.store(nullptr, std::memory_order_release);
    *release = g_curl.allocatorCtx;
    g_curl.allocatorCtx = nullptr;
    g_curl.state = CurlInitState::NotInitialised;
    g_curl.processInit = false;
}

void releaseContext(ZkLibCtx *ctx) {
    if (ctx != nullptr) {
        ZkObject *object = ctx;
        ZkReleaseObjectReference(&object);
    }
}

} // namespace

int CorxCurlGlobalInit(ZkLibCtx *ctx) {
    ErrorSite err(ctx, nullptr, kSource, "CorxCurlGlobalInit");
    int status = 0;
    {
        std::lock_guard<std::mutex> hold(g_mutex);
        if (g_curl.state == CurlInitState::ByApplication)
            return 0;
        if (g_curl.state == CurlInitState::ByLibrary) {
            ++g_curl.refCount;
            return 0;
        }
        // The context whose table libcurl allocates from stays alive until
        // libcurl is cleaned up.
        if (CorxAddObjectReference(ctx) != 0)
            return err.raise(ZK_ERROR_ACQUIRE_REFERENCE, __LINE__);
        status = initialiseLocked(ctx);
        if (status == 0) {
            g_curl.allocatorCtx = ctx;
            g_curl.refCount = 1;
        }
    }
    if (status != 0) {
        releaseContext(ctx);
        return err.raise(status, __LINE__);
    }
    OPENSSL_init_ssl(0, nullptr);
    return 0;
}

int CorxCurlGlobalCleanup(ZkLibCtx *) {
    ZkLibCtx *release = nullptr;
    {
        std::lock_guard<std::mutex> hold(g_mutex);
        if (g_curl.state != CurlInitState::ByLibrary || g_curl.refCount == 0)
            return 0;
        if (--g_curl.refCount == 0 && !g_curl.processInit)
            cleanupLocked(&release);
    }
    releaseContext(release);
    return 0;
}

int CorxCurlNewHandle(ZkLibCtx *ctx, CURL **handle) {
    ErrorSite err(ctx, nullptr, kSource, "CorxCurlNewHandle");
    *handle = nullptr;
    if (int status = CorxCurlGlobalInit(ctx); status != 0)
        return err.pass(status, __LINE__);
    CURL *made = curl_easy_init();
    if (made == nullptr) {
        CorxCurlGlobalCleanup(ctx);
        return err.raise(ZK_ERROR_CANNOT_LOAD_THIRD_PARTY_SW, __LINE__);
    }
    *handle = made;
    return 0;
}

void CorxCurlHandleDestroy(void *handle, ZkLibCtx *ctx) {
    if (handle == nullptr)
        return;
    curl_easy_cleanup(static_cast<CURL *>(handle));
    CorxCurlGlobalCleanup(ctx);
}

namespace qbr {

CurlGlobalView viewCurlGlobal() {
    std::lock_guard<std::mutex> hold(g_mutex);
    return CurlGlobalView{g_curl.state, g_curl.processInit, g_curl.refCount, g_curl.allocatorCtx, g_curl.inits,
                          g_curl.cleanups};
}

int resetCurlGlobalForTest() {
    std::lock_guard<std::mutex> hold(g_mutex);
    if (g_curl.refCount != 0 || g_curl.processInit || g_curl.allocatorCtx != nullptr)
        return ZK_ERROR_INVALID_INPUT;
    g_curl.state = CurlInitState::NotInitialised;
    return 0;
}

} // namespace qbr

// ---------------------------------------------------------------------------
// Exported process-level calls.

extern "C" ZK_EXPORT int ZkCurlGlobalInit(void) {
    ErrorSite err(nullptr, nullptr, kSource, "ZkCurlGlobalInit");
    std::lock_guard<std::mutex> hold(g_mutex);
    if (g_curl.state == CurlInitState::ByApplication)
        return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__);
    if (g_curl.state == CurlInitState::ByLibrary)
        return 0;
    if (int status = initialiseLocked(nullptr); status != 0)
        return err.raise(status, __LINE__);
    g_curl.processInit = true;
    return 0;
}

extern "C" ZK_EXPORT int ZkCurlGlobalCleanup(void) {
    ZkLibCtx *release = nullptr;
    {
        std::lock_guard<std::mutex> hold(g_mutex);
        if (g_curl.state != CurlInitState::ByLibrary || !g_curl.processInit)
            return 0;
        if (g_curl.refCount != 0) {
            // The library's references hold libcurl on: the last of them
            // cleans it up.
            g_curl.processInit = false;
            return 0;
        }
        cleanupLocked(&release);
    }
    releaseContext(release);
    return 0;
}

extern "C" ZK_EXPORT int ZkDoNotInitCurl(ZkLibCtx *ctx) {
    return qbr::Entry(kSource, "ZkDoNotInitCurl").context(ctx).run([&](ErrorSite &err) {
        std::lock_guard<std::mutex> hold(g_mutex);
        if (g_curl.state == CurlInitState::ByLibrary)
            return err.raise(ZK_ERROR_CURL_ALREADY_INITIALIZED, __LINE__);
        g_curl.state = CurlInitState::ByApplication;
        return 0;
    });
}
