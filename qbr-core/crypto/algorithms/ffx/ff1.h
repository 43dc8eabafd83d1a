// ff1.h - the FF1 mode of NIST SP 800-38G (section 6) over AES, on a numeral
// string carried as one integer.
//
// The numeral string X of n numerals in radix r is never spread into
// digits: it is the integer NUM_r(X), and its halves are A = X div r^v and
// B = X mod r^v with u = floor(n/2), v = n - u, which are NUM_r of FF1's two
// halves.  The ten Feistel rounds keep the halves in place (A is updated in
// the even rounds with m = u, B in the odd rounds with m = v), which is
// FF1's round sequence without the swaps.
//
// Two paths: when r^v fits 64 bits every half, modulus and round value is a
// machine integer and a value costs no allocation; otherwise the halves are
// OpenSSL BIGNUMs.  Both produce the same results.
//
// The core keeps one AES encryption context per key (FF1 uses the forward
// cipher in both directions).  It is used by one thread at a time.
#pragma once

#include <cstdint>

#include "qbr-core/crypto/util/direction.h"
#include "quiblumo/zk_memory.h"
#include "quiblumo/zk_types.h"

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace qbr::ff1 {

// Radices FF1's P block can name: three bytes.
inline constexpr std::uint32_t kMaxRadix = 0xFFFFFFu;

// One AES key.  Zero-initialised means "no key"; lives inside zeroed blocks.
struct Key {
    EVP_CIPHER_CTX *evp;
};

// Loads a 16-, 24- or 32-byte AES key (replacing any earlier one, whose
// context it reuses).  0; ZK_ERROR_INVALID_KEY_LENGTH; ZK_ERROR_MEMORY;
// ZK_ERROR_GENERAL when OpenSSL cannot provide or set up AES-ECB (the key is
// then cleared).  Not recorded.
int setKey(Key *key, const unsigned char *bytes, std::uint32_t length);

// Frees the context (OpenSSL wipes the schedule).  NULL or empty accepted.
void clearKey(Key *key);

// True once setKey succeeded.
inline bool hasKey(const Key *key) { return key != nullptr && key->evp != nullptr; }

// The direction of a value.
using Direction = qbr::Direction;

// What one value needs besides its key.
struct Domain {
    std::uint32_t radix;           // 2 .. kMaxRadix
    std::uint32_t n;               // numerals, at least 1
    const unsigned char *tweak;    // t bytes (may be NULL when t is 0)
    std::uint32_t tweakLength;
};

// True when r^v, the larger half's modulus, is below 2^64: the value then
// runs on the 64-bit path.
bool fits64(std::uint32_t radix, std::uint32_t n);

// FF1 on the halves of a value on the 64-bit path: *a < r^u, *b < r^v, both
// replaced by the result's halves.  0; ZK_ERROR_INVALID_INPUT for a domain
// off the path (radix outside 2 .. kMaxRadix, n of 0, r^v of 64 bits or
// more) or a half out of range; ZK_ERROR_NO_KEY without a key;
// ZK_ERROR_GENERAL when AES fails.  Allocates nothing.  Not recorded.
int runHalves64(const Key &key, const Domain &domain, Direction direction, std::uint64_t *a, std::uint64_t *b);

// FF1 on a whole value X < r^n given as big-endian bytes (leading zero bytes
// allowed); the result goes into output (outputSize bytes) as minimal
// big-endian bytes (one 0 byte for zero) with its length in *outputLength.
// Takes the 64-bit path when fits64, else BIGNUMs, whose scratch comes from
// memory (needed only then; may be NULL otherwise).  0;
// ZK_ERROR_INVALID_INPUT for a radix outside 2 .. kMaxRadix, n of 0 or
// X >= r^n; ZK_ERROR_BUFFER_TOO_SMALL with the needed length;
// ZK_ERROR_NO_KEY; ZK_ERROR_MEMORY; ZK_ERROR_GENERAL when AES or BIGNUM
// arithmetic fails.  Output may be the input.  Not recorded.
int runValue(const Key &key, const Domain &domain, Direction direction, ZkMemoryCtx *memory,
             const unsigned char *x, std::uint32_t xLength, unsigned char *output, std::uint32_t outputSize,
             std::uint32_t *outputLength);

} // namespace qbr::ff1
