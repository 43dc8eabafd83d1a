// libctx_seams.h - the points where tests replace what a library context
// takes from the platform: its memory provider, the automatic seeding of
// its generator, the system random source of the fallback generator
// (getrandom(2) on Linux, OpenSSL's RAND_bytes on Windows) and the clock of
// the time seed.  Process-wide;
// change them only while no context is being created.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "quiblumo/zk_memory.h"
#include "quiblumo/zk_random.h"
#include "quiblumo/zk_time.h"

namespace qx {

struct LibCtxSeams {
    ZkMemoryImpl memory;                                   // the platform's memory provider
    ZkRandomImpl autoSeed;                                 // ZkRandomImplAutoSeed
    ssize_t (*getRandom)(void *buffer, size_t length, unsigned flags); // as getrandom(2)
    int (*getTime)(ZkLibCtx *ctx, ZkTime *time);           // ZkGetTime
};

LibCtxSeams &libCtxSeams();
// Puts every seam back to the platform's function.
void resetLibCtxSeams();

} // namespace qx
