// pbkdf2.h - PBKDF2 of PKCS #5 v2.0 (RFC 8018 section 5.2, formerly RFC
// 2898) with HMAC-SHA-1 as the pseudo-random function.
//
// The password-protected key store derives its keys here.  Only HMAC-SHA-1
// is accepted and at least two iterations: a single iteration adds no work
// for a password guesser.  Nothing is recorded here; callers record the
// statuses returned.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qbr-core/crypto/algorithms/sha/digest_core.h"

namespace qbr::pbkdf2 {

inline constexpr std::uint32_t kMinIterations = 2;

// Fills out[0..outLength) with PBKDF2(password, salt, iterations) under HMAC
// over prf, which must be a plain SHA-1 (digest identifier 1): a general
// SHA-1 with its own initial value is used as given.
//
// Returns 0, or
//   ZK_ERROR_INVALID_ASSOCIATED_INFO: salt NULL or empty, fewer than 2
//      iterations, prf NULL, a digest HMAC refuses, or a digest other than
//      SHA-1 (checked in that order);
//   ZK_ERROR_NULL_ARG: password NULL with a length, or out NULL with a
//      length.
// Every failure is found before out is written.  An outLength of 0 derives nothing.  The
// intermediate blocks T and U and the keyed HMAC state are wiped before
// returning.
int derive(const digest::Digest *prf, const unsigned char *password, std::uint32_t passwordLength,
           const unsigned char *salt, std::uint32_t saltLength, std::uint32_t iterations, unsigned char *out,
           std::uint32_t outLength) noexcept;

} // namespace qbr::pbkdf2
