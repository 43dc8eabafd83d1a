// g_function.h - the G function of FIPS 186-2 (with change notice 1),
// appendix 3.3: G(t, c) is one SHA-1 compression (FIPS 180-4 section
// 6.1.2, steps 1 to 4 for a single block) of c, zero-padded to 512 bits,
// starting from the chaining value t.  No 0x80 byte and no length block are
// added, so G is not SHA-1 of c: it is the raw compression function.
//
// The compression is the digests' SHA-1 (qbr::sha::sha1CompressBlock,
// sha1.h), so the generator and SHA-1 share one implementation and its
// engines.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qbr::fips186 {

inline constexpr std::size_t kGOutputBytes = 20; // five 32-bit words
inline constexpr std::size_t kGBlockBytes = 64;  // one SHA-1 block

// A SHA-1 chaining value: H0 to H4 of FIPS 180-4.
using GState = std::array<std::uint32_t, 5>;

// t of FIPS 186-2 appendix 3.1 (private keys and general values): the
// SHA-1 initial value.
inline constexpr GState kTGeneral = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
// t of appendix 3.2 (per-message values k): the same words rotated by one.
inline constexpr GState kTPerMessage = {0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u, 0x67452301u};

// G(t, c) for c of at most 64 bytes, written big-endian to out.  Returns
// false, writing nothing, for a longer c (FIPS 186-2 defines G only on one
// block).  The padded block is wiped before returning.
bool computeG(const GState &t, const unsigned char *c, std::size_t length,
              unsigned char out[kGOutputBytes]) noexcept;

// The chaining value of 20 big-endian bytes (how t is written in FIPS 186-2).
GState stateFromBytes(const unsigned char bytes[kGOutputBytes]) noexcept;

} // namespace qbr::fips186
