// sha512.cpp - the SHA-512 / SHA-384 streaming core and its compression.
#include "qbr-core/crypto/algorithms/sha/sha512.h"

#include <openssl/crypto.h>

#include <cstring>
#include <utility>

#include "qbr-core/crypto/algorithms/sha/byte_order.h"
#include "qbr-core/crypto/algorithms/sha/sha_engine.h"
#include "quiblumo/zk_status.h"

namespace qbr::sha {

const unsigned char kSha512InitialState[64] = {
    0x6a, 0x09, 0xe6, 0x67, 0xf3, 0xbc, 0xc9, 0x08, 0xbb, 0x67, 0xae, 0x85, 0x84, 0xca, 0xa7, 0x3b,
    0x3c, 0x6e, 0xf3, 0x72, 0xfe, 0x94, 0xf8, 0x2b, 0xa5, 0x4f, 0xf5, 0x3a, 0x5f, 0x1d, 0x36, 0xf1,
    0x51, 0x0e, 0x52, 0x7f, 0xad, 0xe6, 0x82, 0xd1, 0x9b, 0x05, 0x68, 0x8c, 0x2b, 0x3e, 0x6c, 0x1f,
    0x1f, 0x83, 0xd9, 0xab, 0xfb, 0x41, 0xbd, 0x6b, 0x5b, 0xe0, 0xcd, 0x19, 0x13, 0x7e, 0x21, 0x79,
};

const unsigned char kSha384InitialState[64] = {
    0xcb, 0xbb, 0x9d, 0x5d, 0xc1, 0x05, 0x9e, 0xd8, 0x62, 0x9a, 0x29, 0x2a, 0x36, 0x7c, 0xd5, 0x07,
    0x91, 0x59, 0x01, 0x5a, 0x30, 0x70, 0xdd, 0x17, 0x15, 0x2f, 0xec, 0xd8, 0xf7, 0x0e, 0x59, 0x39,
    0x67, 0x33, 0x26, 0x67, 0xff, 0xc0, 0x0b, 0x31, 0x8e, 0xb4, 0x4a, 0x87, 0x68, 0x58, 0x15, 0x11,
    0xdb, 0x0c, 0x2e, 0x0d, 0x64, 0xf9, 0x8f, 0xa7, 0x47, 0xb5, 0x48, 0x1d, 0xbe, 0xfa, 0x4f, 0xa4,
};

// FIPS 180-4 section 4.2.3.
alignas(16) const std::uint64_t kSha512RoundConstants[80] = {
    0x428a2f98d728ae22ull, 0x7137449123ef65cdull, 0xb5c0fbcfec4d3b2full, 0xe9b5dba58189dbbcull,
    0x3956c25bf348b538ull, 0x59f111f1b605d019ull, 0x923f82a4af194f9bull, 0xab1c5ed5da6d8118ull,
    0xd807aa98a3030242ull, 0x12835b0145706fbeull, 0x243185be4ee4b28cull, 0x550c7dc3d5ffb4e2ull,
    0x72be5d74f27b896full, 0x80deb1fe3b1696b1ull, 0x9bdc06a725c71235ull, 0xc19bf174cf692694ull,
    0xe49b69c19ef14ad2ull, 0xefbe4786384f25e3ull, 0x0fc19dc68b8cd5b5ull, 0x240ca1cc77ac9c65ull,
    0x2de92c6f592b0275ull, 0x4a7484aa6ea6e483ull, 0x5cb0a9dcbd41fbd4ull, 0x76f988da831153b5ull,
    0x983e5152ee66dfabull, 0xa831c66d2db43210ull, 0xb00327c898fb213full, 0xbf597fc7beef0ee4ull,
    0xc6e00bf33da88fc2ull, 0xd5a79147930aa725ull, 0x06ca6351e003826full, 0x142929670a0e6e70ull,
    0x27b70a8546d22ffcull, 0x2e1b21385c26c926ull, 0x4d2c6dfc5ac42aedull, 0x53380d139d95b3dfull,
    0x650a73548baf63deull, 0x766a0abb3c77b2a8ull, 0x81c2c92e47edaee6ull, 0x92722c851482353bull,
    0xa2bfe8a14cf10364ull, 0xa81a664bbc423001ull, 0xc24b8b70d0f89791ull, 0xc76c51a30654be30ull,
    0xd192e819d6ef5218ull, 0xd69906245565a910ull, 0xf40e35855771202aull, 0x106aa07032bbd1b8ull,
    0x19a4c116b8d2d0c8ull, 0x1e376c085141ab53ull, 0x2748774cdf8eeb99ull, 0x34b0bcb5e19b48a8ull,
    0x391c0cb3c5c95a63ull, 0x4ed8aa4ae3418acbull, 0x5b9cca4f7763e373ull, 0x682e6ff3d6b2b8a3ull,
    0x748f82ee5defb2fcull, 0x78a5636f43172f60ull, 0x84c87814a1f0ab72ull, 0x8cc702081a6439ecull,
    0x90befffa23631e28ull, 0xa4506cebde82bde9ull, 0xbef9a3f7b2c67915ull, 0xc67178f2e372532bull,
    0xca273eceea26619cull, 0xd186b8c721c0c207ull, 0xeada7dd6cde0eb1eull, 0xf57d4f7fee6ed178ull,
    0x06f067aa72176fbaull, 0x0a637dc5a2c898a6ull, 0x113f9804bef90daeull, 0x1b710b35131c471bull,
    0x28db77f523047d84ull, 0x32caab7b40c72493ull, 0x3c9ebe0a15c9bebcull, 0x431d67c49c100d4cull,
    0x4cc5d4becb3e42b6ull, 0x597f299cfc657e2aull, 0x5fcb6fab3ad6faecull, 0x6c44198c4a475817ull,
};

namespace {

// Round T of FIPS 180-4 section 6.4.2 step 3.  The eight working variables
// stay in v and are renamed instead of shifted: in round T, a is v[-T mod 8],
// b is v[1-T mod 8] and so on, so only d and h are written.  W(t) lives in a
// 16-word ring, W(t) at w[t mod 16], computed on the way from t = 16.  With
// T a template argument every index is a constant and the compiler keeps v
// and most of w in registers.  Maj(a, b, c) is b ^ ((a ^ b) & (b ^ c)), and
// b ^ c of this round is a ^ b of the last one, carried in bc.
template <int T>
[[gnu::always_inline]] inline void round(std::uint64_t (&v)[8], std::uint64_t (&w)[16], std::uint64_t &bc) noexcept {
    constexpr int a = (0 - T) & 7, b = (1 - T) & 7, d = (3 - T) & 7;
    constexpr int e = (4 - T) & 7, f = (5 - T) & 7, g = (6 - T) & 7, h = (7 - T) & 7;
    if constexpr (T >= 16) {
        const std::uint64_t w15 = w[(T - 15) & 15], w2 = w[(T - 2) & 15];
        w[T & 15] += (rotr64(w15, 1) ^ rotr64(w15, 8) ^ (w15 >> 7)) + w[(T - 7) & 15] +
                     (rotr64(w2, 19) ^ rotr64(w2, 61) ^ (w2 >> 6));
    }
    const std::uint64_t t1 = v[h] + (rotr64(v[e], 14) ^ rotr64(v[e], 18) ^ rotr64(v[e], 41)) +
                             (v[g] ^ (v[e] & (v[f] ^ v[g]))) + kSha512RoundConstants[T] + w[T & 15];
    const std::uint64_t ab = v[a] ^ v[b];
    const std::uint64_t t2 = (rotr64(v[a], 28) ^ rotr64(v[a], 34) ^ rotr64(v[a], 39)) + (v[b] ^ (ab & bc));
    bc = ab;
    v[d] += t1;
    v[h] = t1 + t2;
}

template <std::size_t... T>
[[gnu::always_inline]] inline void rounds(std::uint64_t (&v)[8], std::uint64_t (&w)[16], std::uint64_t &bc,
                                          std::index_sequence<T...>) noexcept {
    (round<static_cast<int>(T)>(v, w, bc), ...);
}

void loadInitial(std::uint64_t (&initial)[8], const unsigned char *value) noexcept {
    for (int i = 0; i < 8; ++i)
        initial[i] = loadBe64(value + 8 * i);
}

} // namespace

void sha512BlocksPortable(std::uint64_t h[8], const unsigned char *data, std::size_t blocks) noexcept {
    for (; blocks != 0; --blocks, data += kSha512BlockLength) {
        std::uint64_t w[16];
        for (int i = 0; i < 16; ++i)
            w[i] = loadBe64(data + 8 * i);
        std::uint64_t v[8];
        for (int i = 0; i < 8; ++i)
            v[i] = h[i];
        std::uint64_t bc = v[1] ^ v[2];
        rounds(v, w, bc, std::make_index_sequence<80>());
        // 80 renamings are ten full turns: v[i] is again variable i.
        for (int i = 0; i < 8; ++i)
            h[i] += v[i];
    }
}

void sha512Setup(Sha512State &state) noexcept {
    std::memset(&state, 0, sizeof state);
    loadInitial(state.initial, kSha512InitialState);
    sha512Init(state);
}

void sha384Setup(Sha512State &state) noexcept {
    std::memset(&state, 0, sizeof state);
    loadInitial(state.initial, kSha384InitialState);
    sha512Init(state);
}

int sha512SetInitialState(Sha512State &state, const unsigned char *value, std::size_t length) noexcept {
    if (value == nullptr || length != sizeof kSha512InitialState)
        return ZK_ERROR_INVALID_ASSOCIATED_INFO;
    loadInitial(state.initial, value);
    return 0;
}

void sha512Init(Sha512State &state) noexcept {
    std::memcpy(state.h, state.initial, sizeof state.h);
    state.byteCountLow = 0;
    state.byteCountHigh = 0;
    state.buffered = 0;
}

void sha512Update(Sha512State &state, const unsigned char *data, std::size_t length) noexcept {
    if (data == nullptr || length == 0)
        return;
    const std::uint64_t before = state.byteCountLow;
    state.byteCountLow += length;
    if (state.byteCountLow < before)
        ++state.byteCountHigh;
    const Sha512Blocks compress = sha512Blocks();
    absorb(state.buffer, state.buffered, data, length,
           [&](const unsigned char *blocks, std::size_t count) { compress(state.h, blocks, count); });
}

void sha512Final(Sha512State &state, unsigned char out[kSha512Length]) noexcept {
    const Sha512Blocks compress = sha512Blocks();
    unsigned char *block = state.buffer;
    std::uint32_t used = state.buffered;
    block[used++] = 0x80;
    if (used > kSha512BlockLength - 16) {
        std::memset(block + used, 0, kSha512BlockLength - used);
        compress(state.h, block, 1);
        used = 0;
    }
    std::memset(block + used, 0, kSha512BlockLength - 16 - used);
    // The 128-bit bit length: the byte count shifted left by three.
    storeBe64(block + kSha512BlockLength - 16, (state.byteCountHigh << 3) | (state.byteCountLow >> 61));
    storeBe64(block + kSha512BlockLength - 8, state.byteCountLow << 3);
    compress(state.h, block, 1);
    for (int i = 0; i < 8; ++i)
        storeBe64(out + 8 * i, state.h[i]);
    OPENSSL_cleanse(state.buffer, sizeof state.buffer);
    state.buffered = 0;
}

void sha384Final(Sha512State &state, unsigned char out[kSha384Length]) noexcept {
    unsigned char full[kSha512Length];
    sha512Final(state, full);
    std::memcpy(out, full, kSha384Length);
    OPENSSL_cleanse(full, sizeof full);
}

void sha512(const unsigned char *data, std::size_t length, unsigned char out[kSha512Length]) noexcept {
    Sha512State state;
    sha512Setup(state);
    sha512Update(state, data, length);
    sha512Final(state, out);
    OPENSSL_cleanse(&state, sizeof state);
}

void sha384(const unsigned char *data, std::size_t length, unsigned char out[kSha384Length]) noexcept {
    Sha512State state;
    sha384Setup(state);
    sha512Update(state, data, length);
    sha384Final(state, out);
    OPENSSL_cleanse(&state, sizeof state);
}

} // namespace qbr::sha
