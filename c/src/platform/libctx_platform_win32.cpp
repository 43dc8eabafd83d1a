// libctx_platform_win32.cpp - the library context in quiblumojava.dll: the
// Windows providers, the WinHTTP transports (which trust the Windows
// certificate store, so no trust-store location is kept) bounded by the
// context's transport time-out, and OpenSSL's generator as the system
// random source.
#include "c/src/platform/libctx_platform.h"

#include <openssl/rand.h>

#include <cerrno>
#include <climits>

#include "c/src/libctx_record.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "quiblumo/zk_transport_winhttp.h"
#include "quiblumo/zk_win32.h"

namespace {

constexpr ZkU32 kHttpsServerMode = 5; // kept by the key-server exchange, read by nothing

int httpsTransport(QjLibCtx *libCtx, ZkTransportCtx **transport) {
    ZkHttpsWinHttpInfo info{nullptr, kHttpsServerMode, nullptr, libCtx->transportTimeout};
    return ZkCreateTransportCtx(qx::toolkitOf(libCtx), ZkTransportImplHttpsWinHttp, &info, transport);
}

} // namespace

namespace qx {

ZkMemoryImpl platformMemory() { return ZkMemoryImplWin32; }
ZkThreadImpl platformThreads() { return ZkThreadImplWin32Multi; }
ZkFileImpl platformFiles() { return ZkFileImplWin32; }

ssize_t platformRandom(void *buffer, size_t length, unsigned) {
    // RAND_bytes takes an int: a longer request is answered in part, as
    // getrandom(2) may.
    const int ask = length > INT_MAX ? INT_MAX : static_cast<int>(length);
    if (RAND_bytes(static_cast<unsigned char *>(buffer), ask) != 1) {
        errno = EIO;
        return -1;
    }
    return ask;
}

int createDefaultTransport(QjLibCtx *libCtx, const char *, ZkTransportCtx **transport, const char **message) {
    const int status = httpsTransport(libCtx, transport);
    *message = status != 0 ? "Failed to create transport context." : nullptr;
    return status;
}

int createDelegatedTransport(QjLibCtx *libCtx, ZkTransportCtx **transport) {
    return ZkCreateTransportCtx(toolkitOf(libCtx), ZkTransportImplDelegatedWinHttp, nullptr, transport);
}

int createUserPassTransport(QjLibCtx *libCtx, ZkTransportCtx **transport) { return httpsTransport(libCtx, transport); }

const char *platformOSName() { return "Windows AMD64 64bit"; }
int platformOSNumber() { return 5000; }

} // namespace qx
