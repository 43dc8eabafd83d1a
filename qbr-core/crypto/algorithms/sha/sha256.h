// sha256.h - SHA-256 and SHA-224 (FIPS 180-4 sections 6.2 and 6.3) as
// streaming cores with a settable initial hash value.
//
// SHA-224 is SHA-256 started from the SHA-224 initial value and cut to 28
// bytes, so both share Sha256State.  The state rules of sha1.h apply: caller
// owned, trivially copyable, records nothing, wipe before release.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qbr::sha {

inline constexpr std::size_t kSha256Length = 32;
inline constexpr std::size_t kSha224Length = 28;
inline constexpr std::size_t kSha256BlockLength = 64;

// The initial hash values of FIPS 180-4 sections 5.3.3 and 5.3.2 as the 32
// big-endian bytes that sha256SetInitialState takes.
extern const unsigned char kSha256InitialState[32];
extern const unsigned char kSha224InitialState[32];

struct Sha256State {
    std::uint32_t initial[8]; // reloaded by every Init
    std::uint32_t h[8];       // working chaining value
    std::uint64_t byteCount;  // bytes given since Init
    std::uint32_t buffered;   // bytes held in buffer
    unsigned char buffer[kSha256BlockLength];
};

// Sets up a state with the SHA-256 (or SHA-224) initial value, ready for
// Update.
void sha256Setup(Sha256State &state) noexcept;
void sha224Setup(Sha256State &state) noexcept;

// Replaces the initial value with exactly 32 bytes read as eight big-endian
// words.  It takes effect at the next Init: a message under way keeps its
// chaining value.  Returns 0, or ZK_ERROR_INVALID_ASSOCIATED_INFO for
// NULL or another length, the state unchanged.
int sha256SetInitialState(Sha256State &state, const unsigned char *value, std::size_t length) noexcept;

// Starts a message from the initial value.
void sha256Init(Sha256State &state) noexcept;

// Adds length bytes; NULL data counts as no data.
void sha256Update(Sha256State &state, const unsigned char *data, std::size_t length) noexcept;

// Pads, writes the 32-byte (SHA-224: the first 28 bytes of the) result and
// clears the buffered bytes.  Init starts the next message.
void sha256Final(Sha256State &state, unsigned char out[kSha256Length]) noexcept;
void sha224Final(Sha256State &state, unsigned char out[kSha224Length]) noexcept;

// One-shot digests (NULL data with length 0 is the empty message).
void sha256(const unsigned char *data, std::size_t length, unsigned char out[kSha256Length]) noexcept;
void sha224(const unsigned char *data, std::size_t length, unsigned char out[kSha224Length]) noexcept;

} // namespace qbr::sha
