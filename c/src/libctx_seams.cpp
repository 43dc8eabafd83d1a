// libctx_seams.cpp - the platform functions a library context uses.
#include "c/src/libctx_seams.h"

#ifdef _WIN32
#include <windows.h>
#include <ntsecapi.h> // RtlGenRandom (SystemFunction036 of ADVAPI32)

#include <climits>
#else
#include <sys/random.h>
#endif

namespace {

#ifdef _WIN32
// The system generator in getrandom(2)'s shape: the whole request or -1.
ssize_t systemRandom(void *buffer, size_t length, unsigned) {
    if (length > ULONG_MAX)
        return -1;
    return RtlGenRandom(buffer, static_cast<ULONG>(length)) ? static_cast<ssize_t>(length) : -1;
}
#else
constexpr auto systemRandom = ::getrandom;
#endif

qx::LibCtxSeams platform() {
    return qx::LibCtxSeams{ZkMemoryImplDefault, ZkRandomImplAutoSeed, systemRandom, ZkGetTime};
}

} // namespace

namespace qx {

LibCtxSeams &libCtxSeams() {
    static LibCtxSeams seams = platform();
    return seams;
}

void resetLibCtxSeams() { libCtxSeams() = platform(); }

} // namespace qx
