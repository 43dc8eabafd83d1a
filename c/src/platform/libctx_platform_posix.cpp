// libctx_platform_posix.cpp - the library context on Linux: the POSIX
// providers, the libcurl transports reading the caller's trust store,
// getrandom(2).
#include "c/src/platform/libctx_platform.h"

#include <sys/random.h>

#include "c/src/libctx_record.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "quiblumo/zk_transport_curl.h"

namespace {

constexpr ZkU32 kHttpsServerMode = 5; // kept by the key-server exchange, read by nothing
constexpr ZkU32 kTransportTimeout = 10000;

} // namespace

namespace qx {

ZkMemoryImpl platformMemory() { return ZkMemoryImplDefault; }
ZkThreadImpl platformThreads() { return ZkThreadImplPThread; }
ZkFileImpl platformFiles() { return ZkFileImplPOSIX; }

// The result of getrandom is returned as it stands, so a short count or -1 with errno reaches the
// caller. The flags are honoured here, while the Windows form ignores them.
ssize_t platformRandom(void *buffer, size_t length, unsigned flags) { return ::getrandom(buffer, length, flags); }

int createDefaultTransport(QjLibCtx *libCtx, const char *trustStore, ZkTransportCtx **transport,
                           const char **message) {
    *message = nullptr;
    // The trust-store location goes to the context before the info below reads libCtx->trustStore.
    // A refusal here returns with *message still NULL and no transport made.
    int status = QxSetTrustStoreDirectory(libCtx, trustStore);
    if (status != 0)
        return status;
    ZkHttpsCurlInfo info{nullptr, kHttpsServerMode, nullptr, libCtx->trustStore};
    if ((status = ZkCreateTransportCtx(toolkitOf(libCtx), ZkTransportImplHttpsCurl, &info, transport)) != 0) {
        *message = "Failed to create transport context.";
        return status;
    }
    ZkU32 timeout = kTransportTimeout;
    // Once creation has succeeded *transport is set, so a refused time-out returns a failure
    // together with a live transport that the caller must destroy.
    if ((status = ZkSetTransportParam(*transport, ZkTransportParamTimeout, &timeout)) != 0)
        *message = "Failed to set transport parameter.";
    return status;
}

int createDelegatedTransport(QjLibCtx *libCtx, ZkTransportCtx **transport) {
    // This transport takes the bare trust-store pointer as its info, not a ZkHttpsCurlInfo, so it
    // uses whatever location the context holds at the time of the call.
    return ZkCreateTransportCtx(toolkitOf(libCtx), ZkTransportImplDelegatedCurl, libCtx->trustStore, transport);
}

int createUserPassTransport(QjLibCtx *libCtx, ZkTransportCtx **transport) {
    ZkHttpsCurlInfo https{nullptr, kHttpsServerMode, nullptr, libCtx->trustStore};
    return ZkCreateTransportCtx(toolkitOf(libCtx), ZkTransportImplHttpsCurl, &https, transport);
}

const char *platformOSName() { return "Linux x86_64 64bit"; }
int platformOSNumber() { return 5500; }

} // namespace qx
