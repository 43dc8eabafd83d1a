// curl_global.h - libcurl's process-wide initialisation with the library's
// memory table, and the easy handles that hold it.
//
// libcurl is initialised when the first transport (or easy handle) of the
// library takes a reference and cleaned up when the last one gives it back,
// unless the application initialises libcurl itself (ZkDoNotInitCurl) or
// the process-level calls (ZkCurlGlobalInit) hold it.  When the library
// initialises it, libcurl allocates through the memory table of the library
// context that took the first reference; that context is kept alive (one
// object reference) until libcurl is cleaned up, so the allocator callbacks
// stay valid whichever context goes first.  Blocks libcurl frees are wiped
// (they may hold "user:password" copies).
#pragma once

#include <cstdint>

#include "quiblumo/zk_libctx.h"

typedef void CURL;

// Takes a libcurl reference for ctx.  Nothing when the application
// initialises libcurl.  ZK_ERROR_CURL_NOT_INITIALIZED when libcurl's
// initialisation fails; ZK_ERROR_ACQUIRE_REFERENCE when ctx is being torn
// down.  Recorded.
int CorxCurlGlobalInit(ZkLibCtx *ctx);
// Gives one back; the last one cleans libcurl up (unless the process-level
// init holds it).  Never fails.
int CorxCurlGlobalCleanup(ZkLibCtx *ctx);

// A new easy handle holding a libcurl reference of its own, so that a
// handle kept in a connection cache never outlives libcurl.
// ZK_ERROR_CANNOT_LOAD_THIRD_PARTY_SW when libcurl makes none; the status of
// CorxCurlGlobalInit.  Recorded.
int CorxCurlNewHandle(ZkLibCtx *ctx, CURL **handle);
// Cleans a handle of CorxCurlNewHandle up and gives its reference back; the
// destroy callback of the cache entries (ZkConnectionDestroy).  NULL
// accepted.
void CorxCurlHandleDestroy(void *handle, ZkLibCtx *ctx);

namespace qbr {

enum class CurlInitState : int {
    NotInitialised = 0,
    ByApplication = 1, // ZkDoNotInitCurl: never initialised or cleaned up here
    ByLibrary = 2,
};

struct CurlGlobalView {
    CurlInitState state;
    bool processInit;        // ZkCurlGlobalInit initialised it
    std::uint32_t refCount;  // references of transports and handles
    ZkLibCtx *allocatorCtx;  // whose memory table libcurl allocates from, or NULL
    std::uint64_t inits;     // curl_global_init calls so far
    std::uint64_t cleanups;  // curl_global_cleanup calls so far
};

// A consistent copy of the state.
CurlGlobalView viewCurlGlobal();

// TEST ONLY: returns the state to "not initialised" when no reference is
// held (ZK_ERROR_INVALID_INPUT otherwise).  Never called by the library.
int resetCurlGlobalForTest();

} // namespace qbr
