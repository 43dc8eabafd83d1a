// ruxkdfkey.h - the length check of RUX-KDF keys, shared with code that
// builds such keys outside the key parameter.
#pragma once

#include <cstdint>

#include "quiblumo/zk_types.h"

// 0 for a length of 32 bytes; otherwise ZK_ERROR_INVALID_KEY_LENGTH,
// recorded as a new error in ctx (which may be NULL: then nothing is
// recorded).  The selector is not used.
int RUXKDFCheckKeyLen(ZkLibCtx *ctx, std::uint32_t length, std::uint32_t selector);
