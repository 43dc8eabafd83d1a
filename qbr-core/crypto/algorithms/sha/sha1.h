// sha1.h - SHA-1 (FIPS 180-4 section 6.1) and the G function of FIPS 186-2
// (appendix 3.3), as streaming cores with a settable initial value.
//
// The cores work on a caller-owned Sha1State (trivially copyable, no
// pointers: it may live inside any allocation and be copied to fork a
// running digest).  They record nothing; the algorithm-object glue records
// the statuses they return.  A state holds message bytes and, for HMAC or
// the random generator, key-equivalent chaining values: wipe it with
// OPENSSL_cleanse before its memory is released.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qbr::sha {

inline constexpr std::size_t kSha1Length = 20;
inline constexpr std::size_t kSha1BlockLength = 64;

// Variants of the general SHA-1: the hash of FIPS 180, and the G function of
// FIPS 186-2 (one compression of the zero-padded input, no length block).
inline constexpr std::uint32_t kSha1VariantHash = 180;
inline constexpr std::uint32_t kSha1VariantG = 186;

// The FIPS 180-4 initial hash value H(0), as the 20 big-endian bytes a
// general SHA-1 takes: 67452301 EFCDAB89 98BADCFE 10325476 C3D2E1F0.
extern const unsigned char kSha1InitialValue[kSha1Length];

struct Sha1State {
    std::uint32_t initial[5]; // reloaded by every Init
    std::uint32_t h[5];       // working chaining value
    std::uint64_t byteCount;  // bytes given since Init (the length block counts bits mod 2^64)
    std::uint32_t variant;    // kSha1VariantHash or kSha1VariantG
    std::uint32_t buffered;   // bytes held in buffer
    unsigned char buffer[kSha1BlockLength];
};

// Sets up a state: variant 180 or 186 and the initial value, exactly 20
// bytes read as five big-endian words.  Returns 0, or ZK_ERROR_INVALID_ASSOCIATED_INFO
// (ZK_ERROR_INVALID_ASSOCIATED_INFO) for another variant or an initial
// value that is NULL or not 20 bytes long; the state is then unchanged.
// Init must follow before the first Update.
int sha1Setup(Sha1State &state, std::uint32_t variant, const unsigned char *initialValue,
              std::size_t initialLength) noexcept;

// The plain SHA-1: variant 180 with the FIPS 180-4 initial value.
void sha1SetupStandard(Sha1State &state) noexcept;

// Starts a message: loads the initial value, clears the counts.
void sha1Init(Sha1State &state) noexcept;

// Adds length bytes; NULL data counts as no data.  Returns 0, or for
// variant 186 ZK_ERROR_INVALID_INPUT_LENGTH when the bytes given since
// Init would pass one 64-byte block: FIPS 186-2 defines G only for inputs of
// at most 512 bits, so nothing is taken and the state stays as it was.
int sha1Update(Sha1State &state, const unsigned char *data, std::size_t length) noexcept;

// Writes the 20-byte result (variant 180: the padded hash; variant 186: G of
// the bytes given) and clears the buffered bytes.  Init starts the next
// message; the initial value survives.
void sha1Final(Sha1State &state, unsigned char out[kSha1Length]) noexcept;

// One SHA-1 compression (FIPS 180-4 section 6.1.2, steps 1 to 4) of the
// 64-byte block into the chaining value h, in place, by the active engine
// (sha_engine.h): the step that sha1Update and sha1Final run per block, with
// no padding and no length added.  The G function of FIPS 186-2 appendix 3.3
// is exactly one such call on the zero-padded input.
void sha1CompressBlock(std::uint32_t h[5], const unsigned char block[kSha1BlockLength]) noexcept;

// SHA-1 of length bytes at data (NULL with length 0 is the empty message).
void sha1(const unsigned char *data, std::size_t length, unsigned char out[20]);

} // namespace qbr::sha
