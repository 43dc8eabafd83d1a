// libctx_seams.cpp - the platform functions a library context uses.
#include "c/src/libctx_seams.h"

#include "c/src/platform/libctx_platform.h"

namespace {

qx::LibCtxSeams platform() {
    return qx::LibCtxSeams{qx::platformMemory(), ZkRandomImplAutoSeed, qx::platformRandom, ZkGetTime};
}

} // namespace

namespace qx {

LibCtxSeams &libCtxSeams() {
    static LibCtxSeams seams = platform();
    return seams;
}

void resetLibCtxSeams() { libCtxSeams() = platform(); }

} // namespace qx
