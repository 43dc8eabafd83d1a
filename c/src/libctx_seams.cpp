// libctx_seams.cpp - the platform functions a library context uses.
#include "c/src/libctx_seams.h"

#include <sys/random.h>

namespace {

qx::LibCtxSeams platform() {
    return qx::LibCtxSeams{ZkMemoryImplDefault, ZkRandomImplAutoSeed, ::getrandom, ZkGetTime};
}

} // namespace

namespace qx {

LibCtxSeams &libCtxSeams() {
    static LibCtxSeams seams = platform();
    return seams;
}

void resetLibCtxSeams() { libCtxSeams() = platform(); }

} // namespace qx
