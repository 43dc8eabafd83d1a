// digest_core.h - one table over the library's own digests, so that HMAC,
// PBKDF2 and the digest algorithm objects drive any of them the same way.
//
// A DigestCore describes one digest: its identifier, lengths and streaming
// operations on a DigestState.  A Digest pairs a core with a state; being
// trivially copyable, a set-up (or keyed, or half-fed) Digest can be copied
// to start several messages from the same point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "qbr-core/crypto/algorithms/md5/md5.h"
#include "qbr-core/crypto/algorithms/sha/sha1.h"
#include "qbr-core/crypto/algorithms/sha/sha256.h"
#include "qbr-core/crypto/algorithms/sha/sha512.h"

namespace qbr::digest {

// The digest identifiers every digest object carries.
enum class DigestId : std::uint32_t {
    Sha1 = 1,
    Md5 = 5,
    Sha224 = 224,
    Sha256 = 256,
    Sha384 = 384,
    Sha512 = 512,
};

inline constexpr std::size_t kMaxDigestLength = 64;
inline constexpr std::size_t kMaxBlockLength = 128;

union DigestState {
    sha::Sha1State sha1;
    sha::Sha256State sha256;
    sha::Sha512State sha512;
    md5::Md5State md5;
};

struct DigestCore {
    DigestId id;
    std::uint32_t length;      // bytes of output
    std::uint32_t blockLength; // bytes per compressed block
    std::uint32_t stateSize;   // bytes of DigestState in use, for copies
    // A fresh state with the standard initial value, ready for update.
    void (*setup)(DigestState &state) noexcept;
    // Replaces the initial value (effective at the next init); ZK_ERROR_INVALID_ASSOCIATED_INFO for a
    // value of the wrong length.  NULL for digests without one (SHA-1, whose
    // initial value is given at set-up; SHA-224, SHA-384; MD5).
    int (*setInitialState)(DigestState &state, const unsigned char *value, std::size_t length) noexcept;
    void (*init)(DigestState &state) noexcept;
    // 0, or the status of a digest that refuses the input (SHA-1 G variant).
    int (*update)(DigestState &state, const unsigned char *data, std::size_t length) noexcept;
    // Writes exactly length bytes.
    void (*final)(DigestState &state, unsigned char *out) noexcept;
};

const DigestCore &sha1Core() noexcept;
const DigestCore &sha224Core() noexcept;
const DigestCore &sha256Core() noexcept;
const DigestCore &sha384Core() noexcept;
const DigestCore &sha512Core() noexcept;
const DigestCore &md5Core() noexcept;

// The core of an identifier (1, 5, 224, 256, 384, 512), else NULL.
const DigestCore *findCore(std::uint32_t id) noexcept;

struct Digest {
    const DigestCore *core;
    DigestState state;
};
static_assert(std::is_trivially_copyable_v<Digest>);

// A digest of core with its standard initial value, ready for update.
void setup(Digest &digest, const DigestCore &core) noexcept;

// A SHA-1 with the variant and initial value of the general SHA-1 (see
// sha::sha1Setup); ZK_ERROR_INVALID_ASSOCIATED_INFO for a variant or initial value it refuses, digest
// unchanged.
int setupGeneralSha1(Digest &digest, std::uint32_t variant, const unsigned char *initialValue,
                     std::size_t initialLength) noexcept;

// True for a padded hash of arbitrary input: every digest except the G
// function variant of SHA-1, which takes one block at most and no padding.
bool isHash(const Digest &digest) noexcept;

inline void init(Digest &d) noexcept { d.core->init(d.state); }
inline int update(Digest &d, const unsigned char *data, std::size_t length) noexcept {
    return d.core->update(d.state, data, length);
}
inline void final(Digest &d, unsigned char *out) noexcept { d.core->final(d.state, out); }

// Copies the bytes of from's state that its core uses into to.
void copyState(Digest &to, const Digest &from) noexcept;

// Wipes the whole digest, core pointer included.
void wipe(Digest &digest) noexcept;

} // namespace qbr::digest
