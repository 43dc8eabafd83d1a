// dsa_common.h - what the DSA parameter, key and signature files share: the
// allowed sizes, the random object and progress callback in use, and
// integers to and from octets.
#pragma once

#include <cstdint>

#include "qbr-core/crypto/algorithms/primes/mp_scratch.h"
#include "qbr-core/crypto/object/object.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_dsa.h"
#include "quiblumo/zk_memory.h"
#include "quiblumo/zk_mpint.h"
#include "quiblumo/zk_random.h"
#include "quiblumo/zk_surrender.h"

namespace qbr::dsa {

// Progress operation codes.
inline constexpr std::int32_t kOpParamGen = 256;
inline constexpr std::int32_t kOpKeyGen = 257;
inline constexpr std::int32_t kOpSign = 258;
inline constexpr std::int32_t kOpVerify = 259;

// (p, q) byte lengths: 128/20, 256/28, 256/32, 384/32.
bool allowedByteSizes(std::uint32_t pBytes, std::uint32_t qBytes);
// (L, N) bits: (1024, 160), (2048, 224), (2048, 256), (3072, 256).
bool allowedBitSizes(std::uint32_t L, std::uint32_t N);

// Calls the record's function with (operation, detail, stage); 0 without a
// record.
int report(const ZkSurrenderCtx *record, std::int32_t operation, std::int32_t detail, std::int32_t stage);

// The surrender record of an object, or NULL.
inline const ZkSurrenderCtx *surrenderOf(const ZkObject *object) {
    return object != nullptr ? header(object)->surrender : nullptr;
}

// The random object to use: `given`, else ctx's default.  NULL: ZK_ERROR_NO_RANDOM_OBJECT;
// another kind or an unusable object: ZK_ERROR_INVALID_RANDOM_OBJ.  Not recorded.
int resolveRandom(ZkLibCtx *ctx, ZkRandomObject *given, ZkRandomObject **random);

// value = the unsigned big-endian octets of item.  ZK_ERROR_NULL_ARG for NULL data,
// ZK_ERROR_INVALID_INPUT_LENGTH for an empty item.
int fromItem(const ZkItem &item, ZkMpInt *value);

// The minimal big-endian length of a non-negative integer (1 for zero).
int octetLength(const ZkMpInt *a, std::uint32_t *length);
// Writes a right-aligned into exactly `length` bytes (leading zeros).
int toFixed(const ZkMpInt *a, unsigned char *out, std::uint32_t length);

// A new integer of ctx with the value of item (the caller destroys it).
int newFromItem(ZkMpIntCtx *ctx, const ZkItem &item, ZkMpInt **value);

// c mod (q - 1) + 1 for the |q| + 8 bytes c: the FIPS 186-4 B.1.1 / B.2.1
// way of drawing x and k in 1..q - 1.  t1 is scratch.
int reduceDraw(const unsigned char *c, std::uint32_t length, const ZkMpInt *q, ZkMpInt *t1, ZkMpInt *out);

} // namespace qbr::dsa
