// libctx_seed.h - the fallback generator of a library context whose
// automatic seeding failed.
#pragma once

#include "quiblumo/zk_random.h"

namespace qx {

// The size of a fallback seed: 32 bytes of XKEY and 128 of seed.
inline constexpr unsigned kFallbackSeedLength = 160;

// Which source gave the last fallback seed (what tests read back).
enum class SeedSource { None, GetRandom, Time };
SeedSource lastFallbackSeedSource();

// A FIPS 186-2 generator from 160 bytes of the system random source
// (getrandom(2); OpenSSL's RAND_bytes on Windows), or, only when that
// fails, from QxGetSeedFromTime.  The seed is wiped on every path.
int buildFallbackRandom(ZkLibCtx *ctx, ZkRandomObject **random);

} // namespace qx
