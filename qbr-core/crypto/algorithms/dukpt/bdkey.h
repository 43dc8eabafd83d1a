// bdkey.h - the length check of DUKPT base derivation keys.
#pragma once

#include <cstdint>

#include "quiblumo/zk_types.h"

// 0 for a length of 16 bytes; otherwise ZK_ERROR_INVALID_KEY_LENGTH,
// recorded as a new error in ctx (which may be NULL: then nothing is
// recorded).  The selector is not used.
int BDKCheckKeyLen(ZkLibCtx *ctx, std::uint32_t length, std::uint32_t selector);
