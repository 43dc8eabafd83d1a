// sha512.h - SHA-512 and SHA-384 (FIPS 180-4 sections 6.4 and 6.5) as
// streaming cores with a settable initial hash value.
//
// SHA-384 is SHA-512 started from the SHA-384 initial value and cut to 48
// bytes, so both share Sha512State.  The state rules of sha1.h apply: caller
// owned, trivially copyable, records nothing, wipe before release.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qbr::sha {

inline constexpr std::size_t kSha512Length = 64;
inline constexpr std::size_t kSha384Length = 48;
inline constexpr std::size_t kSha512BlockLength = 128;

// The initial hash values of FIPS 180-4 sections 5.3.5 and 5.3.4 as the 64
// big-endian bytes that sha512SetInitialState takes.
extern const unsigned char kSha512InitialState[64];
extern const unsigned char kSha384InitialState[64];

struct Sha512State {
    std::uint64_t initial[8];  // reloaded by every Init
    std::uint64_t h[8];        // working chaining value
    std::uint64_t byteCountLow; // bytes given since Init: a 128-bit count,
    std::uint64_t byteCountHigh; // low word carrying into the high one
    std::uint32_t buffered;    // bytes held in buffer
    unsigned char buffer[kSha512BlockLength];
};

// Sets up a state with the SHA-512 (or SHA-384) initial value, ready for
// Update.
void sha512Setup(Sha512State &state) noexcept;
void sha384Setup(Sha512State &state) noexcept;

// Replaces the initial value with exactly 64 bytes read as eight big-endian
// 64-bit words, effective at the next Init.  Returns 0, or ZK_ERROR_INVALID_ASSOCIATED_INFO
// for NULL or another length, the state
// unchanged.
int sha512SetInitialState(Sha512State &state, const unsigned char *value, std::size_t length) noexcept;

void sha512Init(Sha512State &state) noexcept;

// Adds length bytes; NULL data counts as no data.
void sha512Update(Sha512State &state, const unsigned char *data, std::size_t length) noexcept;

// Pads, writes the 64-byte (SHA-384: the first 48 bytes of the) result and
// clears the buffered bytes.  Init starts the next message.
void sha512Final(Sha512State &state, unsigned char out[kSha512Length]) noexcept;
void sha384Final(Sha512State &state, unsigned char out[kSha384Length]) noexcept;

void sha512(const unsigned char *data, std::size_t length, unsigned char out[kSha512Length]) noexcept;
void sha384(const unsigned char *data, std::size_t length, unsigned char out[kSha384Length]) noexcept;

} // namespace qbr::sha
