// sha1.cpp - the SHA-1 streaming core and its portable compression.
#include "qbr-core/crypto/algorithms/sha/sha1.h"

#include <openssl/crypto.h>

#include <cstring>
#include <utility>

#include "qbr-core/crypto/algorithms/sha/byte_order.h"
#include "qbr-core/crypto/algorithms/sha/sha_engine.h"
#include "quiblumo/zk_status.h"

namespace qbr::sha {

const unsigned char kSha1InitialValue[kSha1Length] = {
    0x67, 0x45, 0x23, 0x01, 0xEF, 0xCD, 0xAB, 0x89, 0x98, 0xBA,
    0xDC, 0xFE, 0x10, 0x32, 0x54, 0x76, 0xC3, 0xD2, 0xE1, 0xF0,
};

namespace {

// Round T of FIPS 180-4 section 6.1.2 step 3.  The five working variables
// stay in v and are renamed instead of shifted (a is v[-T mod 5], b is
// v[1-T mod 5], ...), so only e and b are written; W(t) lives in a 16-word
// ring, computed on the way from t = 16.  f(t) and K(t) of section 4.1.1 by
// group of 20 rounds: Ch, Parity, Maj, Parity.
template <int T>
[[gnu::always_inline]] inline void round(std::uint32_t (&v)[5], std::uint32_t (&w)[16]) noexcept {
    constexpr int a = (0 - T % 5 + 5) % 5, b = (1 - T % 5 + 5) % 5, c = (2 - T % 5 + 5) % 5;
    constexpr int d = (3 - T % 5 + 5) % 5, e = (4 - T % 5 + 5) % 5;
    if constexpr (T >= 16)
        w[T & 15] = rotl32(w[(T - 3) & 15] ^ w[(T - 8) & 15] ^ w[(T - 14) & 15] ^ w[T & 15], 1);
    std::uint32_t f, k;
    if constexpr (T < 20) {
        f = v[d] ^ (v[b] & (v[c] ^ v[d]));
        k = 0x5a827999u;
    } else if constexpr (T < 40) {
        f = v[b] ^ v[c] ^ v[d];
        k = 0x6ed9eba1u;
    } else if constexpr (T < 60) {
        f = (v[b] & v[c]) | (v[d] & (v[b] | v[c]));
        k = 0x8f1bbcdcu;
    } else {
        f = v[b] ^ v[c] ^ v[d];
        k = 0xca62c1d6u;
    }
    v[e] += rotl32(v[a], 5) + f + k + w[T & 15];
    v[b] = rotl32(v[b], 30);
}

template <std::size_t... T>
[[gnu::always_inline]] inline void rounds(std::uint32_t (&v)[5], std::uint32_t (&w)[16],
                                          std::index_sequence<T...>) noexcept {
    (round<static_cast<int>(T)>(v, w), ...);
}

} // namespace

void sha1BlocksPortable(std::uint32_t h[5], const unsigned char *data, std::size_t blocks) noexcept {
    // The schedule and working variables hold key material when SHA-1 runs
    // under HMAC or the FIPS 186 G function: wiped once after the last block.
    std::uint32_t w[16];
    std::uint32_t v[5];
    for (; blocks != 0; --blocks, data += kSha1BlockLength) {
        for (int i = 0; i < 16; ++i)
            w[i] = loadBe32(data + 4 * i);
        for (int i = 0; i < 5; ++i)
            v[i] = h[i];
        rounds(v, w, std::make_index_sequence<80>());
        // 80 renamings are sixteen full turns: v[i] is again variable i.
        for (int i = 0; i < 5; ++i)
            h[i] += v[i];
    }
    OPENSSL_cleanse(w, sizeof w);
    OPENSSL_cleanse(v, sizeof v);
}

int sha1Setup(Sha1State &state, std::uint32_t variant, const unsigned char *initialValue,
              std::size_t initialLength) noexcept {
    if (initialValue == nullptr || initialLength != kSha1Length)
        return ZK_ERROR_INVALID_ASSOCIATED_INFO;
    if (variant != kSha1VariantHash && variant != kSha1VariantG)
        return ZK_ERROR_INVALID_ASSOCIATED_INFO;
    std::memset(&state, 0, sizeof state);
    for (int i = 0; i < 5; ++i)
        state.initial[i] = loadBe32(initialValue + 4 * i);
    state.variant = variant;
    sha1Init(state);
    return 0;
}

void sha1SetupStandard(Sha1State &state) noexcept {
    sha1Setup(state, kSha1VariantHash, kSha1InitialValue, kSha1Length);
}

void sha1Init(Sha1State &state) noexcept {
    std::memcpy(state.h, state.initial, sizeof state.h);
    state.byteCount = 0;
    state.buffered = 0;
}

int sha1Update(Sha1State &state, const unsigned char *data, std::size_t length) noexcept {
    if (data == nullptr || length == 0)
        return 0;
    if (state.variant == kSha1VariantG) {
        // G takes one block at most, and that block stays in the buffer until
        // Final even when full: it is compressed without padding there.
        if (length > kSha1BlockLength - state.buffered)
            return ZK_ERROR_INVALID_INPUT_LENGTH;
        std::memcpy(state.buffer + state.buffered, data, length);
        state.buffered += static_cast<std::uint32_t>(length);
        state.byteCount += length;
        return 0;
    }
    state.byteCount += length;
    const Sha1Blocks compress = sha1Blocks();
    absorb(state.buffer, state.buffered, data, length,
           [&](const unsigned char *blocks, std::size_t count) { compress(state.h, blocks, count); });
    return 0;
}

void sha1Final(Sha1State &state, unsigned char out[kSha1Length]) noexcept {
    const Sha1Blocks compress = sha1Blocks();
    unsigned char *block = state.buffer;
    std::uint32_t used = state.buffered;
    if (state.variant == kSha1VariantG) {
        std::memset(block + used, 0, kSha1BlockLength - used);
    } else {
        block[used++] = 0x80;
        if (used > kSha1BlockLength - 8) {
            std::memset(block + used, 0, kSha1BlockLength - used);
            compress(state.h, block, 1);
            used = 0;
        }
        std::memset(block + used, 0, kSha1BlockLength - 8 - used);
        storeBe64(block + kSha1BlockLength - 8, state.byteCount << 3);
    }
    compress(state.h, block, 1);
    for (int i = 0; i < 5; ++i)
        storeBe32(out + 4 * i, state.h[i]);
    OPENSSL_cleanse(state.buffer, sizeof state.buffer);
    state.buffered = 0;
}

void sha1CompressBlock(std::uint32_t h[5], const unsigned char block[kSha1BlockLength]) noexcept {
    sha1Blocks()(h, block, 1);
}

void sha1(const unsigned char *data, std::size_t length, unsigned char out[20]) {
    Sha1State state;
    sha1SetupStandard(state);
    sha1Update(state, data, length);
    sha1Final(state, out);
    OPENSSL_cleanse(&state, sizeof state);
}

} // namespace qbr::sha
