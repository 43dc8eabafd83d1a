// prefixtables.h - the permutation tables of the prefix cipher.
//
// The permutation pi of [0, M] is the order of the AES outputs AES_K(i), i
// as a 16-byte big-endian counter.  It is kept twice: the decrypt table
// (entry k = the value of rank k, pi^-1) and the encrypt table (pi).  The
// tables are keyed material: every table is wiped before it is freed.
#pragma once

#include <cstdint>

#include "quiblumo/zk_libctx.h"
#include "quiblumo/zk_memory.h"

namespace qbr::prefix {

constexpr std::uint32_t kDigestLength = 32;
constexpr std::uint32_t kBlockLength = 16;
constexpr std::uint32_t kTweakLength = 16;
constexpr std::uint32_t kMaxBits = 20;
constexpr std::uint32_t kMinBits = 8;

// Wipes and frees a table of count entries; *table becomes NULL.
void freeTable(ZkMemoryCtx *memory, std::uint32_t **table, std::uint32_t count);

} // namespace qbr::prefix

// Builds pi^-1 of [0, largest] under the AES key (16, 24 or 32 bytes) into
// *storage, (re)allocated from memory to largest + 1 entries.  Returns 0;
// ZK_ERROR_MEMORY; ZK_ERROR_INVALID_INPUT for a bad key length or a largest
// value of 20 bits or more; ZK_ERROR_GENERAL when AES fails.  On failure
// *storage is freed and NULL.  Not recorded.
int CorxBuildPrefixDecryptTable(ZkMemoryCtx *memory, const unsigned char *key, std::uint32_t keyLength,
                                std::uint32_t largest, std::uint32_t **storage);

// (Re)allocates *storage to largest + 1 entries and sets enc[dec[i]] = i.
// 0, or ZK_ERROR_MEMORY (recorded in ctx).
int CorxBuildPrefixEncryptTableRealloc(ZkLibCtx *ctx, std::uint32_t largest, const std::uint32_t *decryptTable,
                                       std::uint32_t **storage);
