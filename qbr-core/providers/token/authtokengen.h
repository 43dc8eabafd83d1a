// authtokengen.h - the authentication token a client shows a key server in
// place of a password: proof that it knows the secret it shares with the
// key server's district, bound to one common name, one district and one
// minute of time.
//
//   text  = lower-case(common name ":" qualified district name ":" time)
//   token = text ":" Base64(HMAC-SHA1(secret, text))
//
// time is the UTC time as 14 digits YYYYMMDDHHMMSS; lower-case changes only
// the ASCII letters A-Z; HMAC-SHA1 is RFC 2104 over FIPS 180-4 SHA-1; Base64
// is RFC 4648 section 4 with padding and no line break (28 characters for
// the 20-byte MAC, the last one "=").
#pragma once

#include <cstdint>

#include "quiblumo/zk_time.h"
#include "quiblumo/zk_types.h"

inline constexpr std::uint32_t kAuthTokenTimeLength = 14;
inline constexpr std::uint32_t kAuthTokenMacLength = 20;
inline constexpr std::uint32_t kAuthTokenMacTextLength = 28;

// The size of a token with its NUL for parts of these lengths:
// parts + 2 separators + ":" + 28 + NUL.  0 when it does not fit 32 bits.
std::uint32_t CorxAuthTokenSize(std::uint32_t commonNameLength, std::uint32_t districtLength);

// The time text of a UTC time (YYYYMMDDHHMMSS and a NUL) into text[15].
// ZK_ERROR_INVALID_TIME for a field outside its range or a year outside
// 0-9999.
int CorxAuthTokenTimeText(const ZkTime &time, char text[kAuthTokenTimeLength + 1]);

// Writes the token of the common name, qualified district name and time
// text under secret into buffer, NUL-terminated.  *length always receives
// the token's size with its NUL; a NULL buffer or bufferSize below it
// answers ZK_ERROR_BUFFER_TOO_SMALL with nothing written.  The joined text
// is written into buffer itself; the MAC and the keyed digest states live on
// the stack and are wiped before the call returns.
// ZK_ERROR_INVALID_ASSOCIATED_INFO for a secret that is NULL or empty (a MAC
// under no key proves nothing); ZK_ERROR_INVALID_INPUT_LENGTH for parts
// whose token would not fit 32 bits; ZK_ERROR_MEMORY.  Failures are
// recorded under CorxBuildAuthToken (the MAC's under DoHmacWithSha1).
int CorxBuildAuthToken(ZkLibCtx *ctx, const std::uint8_t *commonName, std::uint32_t commonNameLength,
                       const std::uint8_t *district, std::uint32_t districtLength, const char *timeText,
                       const std::uint8_t *secret, std::uint32_t secretLength, char *buffer, std::uint32_t bufferSize,
                       std::uint32_t *length);
