// hmac.h - HMAC (RFC 2104) over any digest of sha/digest_core.h.
//
// Keying hashes the two pad blocks once and keeps the two resulting digest
// states; every message then starts from a copy of the inner one, so a new
// message under the same key costs no pad blocks.  The key, the key block
// and the pads exist only inside init() and are wiped there; the keyed
// states stay, and are as secret as the key: wipe() the state before its
// memory is released.  The state is trivially copyable and holds no
// pointers besides the digest table's, so it may live in any allocation.
// Nothing is recorded here; callers record the statuses returned.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qbr-core/crypto/algorithms/sha/digest_core.h"

namespace qbr::hmac {

struct HmacState {
    digest::Digest inner;   // after the inner pad block (K xor ipad)
    digest::Digest outer;   // after the outer pad block (K xor opad)
    digest::Digest running; // the message under way
    std::uint32_t keyed;    // 1 once init() has taken a key
    std::uint32_t open;     // 1 from init() or restart() until final()
};

// Prepares state over the digest given as prototype: its core and initial
// value (a general SHA-1's own initial value included) are the ones HMAC
// uses; whatever the prototype has been fed is ignored.  Returns 0, or ZK_ERROR_INVALID_ASSOCIATED_INFO
// when the prototype has no core or is
// not a padded hash (the G function variant of SHA-1).
int setup(HmacState &state, const digest::Digest &prototype) noexcept;

// Takes a key of any length (longer than the digest's block: its digest is
// the key, RFC 2104 section 2) and starts a message.  key may be NULL only
// with keyLength 0; otherwise ZK_ERROR_NULL_ARG.  ZK_ERROR_INVALID_CALL_ORDER
// without setup().
int init(HmacState &state, const unsigned char *key, std::size_t keyLength) noexcept;

// Starts a new message under the key init() took (ZK_ERROR_INVALID_CALL_ORDER without one).
int restart(HmacState &state) noexcept;

// Adds length bytes of message; NULL data counts as no data.  ZK_ERROR_INVALID_CALL_ORDER outside a
// message (before init() or restart(), after final()).
int update(HmacState &state, const unsigned char *data, std::size_t length) noexcept;

// Writes the MAC (the digest's length, see length()) and ends the message;
// restart() or init() starts the next one.  ZK_ERROR_INVALID_CALL_ORDER outside a message.
int final(HmacState &state, unsigned char *out) noexcept;

// The MAC length: the digest's length.
std::uint32_t length(const HmacState &state) noexcept;

// Wipes the state, keyed digests included.
void wipe(HmacState &state) noexcept;

} // namespace qbr::hmac
