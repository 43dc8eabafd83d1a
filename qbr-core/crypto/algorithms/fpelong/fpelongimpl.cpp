// fpelongimpl.cpp - the EME* transform, its key derivation, and the
// operations of the FPE long cipher: one packed value per Final.
//
// GetOutputSize packs the text into X and the domain's largest value Mx and
// checks the bit length k of Mx; Update derives the keys (they depend on the
// domain with variant 1), runs EME* over X as a k-bit string and repeats it
// while the result lies above Mx.  EME* permutes the k-bit strings, so the
// walk restricts it to a permutation of [0, Mx]; decryption walks the same
// cycle backwards.
#include <openssl/crypto.h>

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#include <tmmintrin.h>
#include <wmmintrin.h>
#define QBR_EME_CLMUL 1
#endif

#include "qbr-core/crypto/algorithms/aes/aes_fetch.h"
#include "qbr-core/crypto/algorithms/fpe_cipher_type.h"
#include "qbr-core/crypto/algorithms/fpelong/fpelong.h"
#include "qbr-core/crypto/algorithms/packers/vector_level.h"
#include "qbr-core/crypto/algorithms/sha/digest_core.h"
#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_block_cipher.h"
#include "quiblumo/zk_key.h"
#include "quiblumo/zk_status.h"

namespace qbr::eme {

namespace {

// Blocks as two 64-bit words (memcpy: no alignment assumed).
void xorBlock(unsigned char *out, const unsigned char *a, const unsigned char *b) {
    std::uint64_t x[2];
    std::uint64_t y[2];
    std::memcpy(x, a, kBlock);
    std::memcpy(y, b, kBlock);
    x[0] ^= y[0];
    x[1] ^= y[1];
    std::memcpy(out, x, kBlock);
}

// length bytes (whole blocks) through the context's own direction, in place
// allowed.  False when OpenSSL fails.
bool aesBlocks(EVP_CIPHER_CTX *evp, const unsigned char *in, unsigned char *out, std::uint32_t length) {
    if (evp == nullptr || length > 0x7FFFFFF0u)
        return false;
    int written = 0;
    return EVP_CipherUpdate(evp, out, &written, in, static_cast<int>(length)) == 1 &&
           written == static_cast<int>(length);
}

bool keyContext(EVP_CIPHER_CTX *&evp, const EVP_CIPHER *cipher, const unsigned char *key, int encrypting) {
    if (evp == nullptr && (evp = EVP_CIPHER_CTX_new()) == nullptr)
        return false;
    return EVP_CipherInit_ex2(evp, cipher, key, nullptr, encrypting, nullptr) == 1 &&
           EVP_CIPHER_CTX_set_padding(evp, 0) == 1;
}

} // namespace

void doubleBlock(const unsigned char *x, unsigned char *y) {
    std::uint64_t words[2];
    std::memcpy(words, x, kBlock);
    std::uint64_t hi = __builtin_bswap64(words[0]); // big-endian blocks
    std::uint64_t lo = __builtin_bswap64(words[1]);
    const std::uint64_t carry = hi >> 63;
    hi = (hi << 1) | (lo >> 63);
    lo = (lo << 1) ^ (0x87u & (0 - carry));
    words[0] = __builtin_bswap64(hi);
    words[1] = __builtin_bswap64(lo);
    std::memcpy(y, words, kBlock);
}

int deriveKeys(Keys &keys, const unsigned char *key, std::uint32_t keyLength, const unsigned char *domainData,
               std::uint32_t domainDataLength, bool wantDecrypt) {
    const qbr::aes::EcbCiphers &ciphers = qbr::aes::ecbCiphers();
    const EVP_CIPHER *cipher = keyLength == 16   ? ciphers.aes128
                               : keyLength == 24 ? ciphers.aes192
                               : keyLength == 32 ? ciphers.aes256
                                                 : nullptr;
    if (keyLength != 16 && keyLength != 24 && keyLength != 32)
        return ZK_ERROR_INVALID_KEY_LENGTH;
    if (cipher == nullptr)
        return ZK_ERROR_GENERAL;
    static const unsigned char kAESKey[] = {'A', 'E', 'S', 'K', 'e', 'y'};
    static const unsigned char kParameterL[] = {'P', 'a', 'r', 'a', 'm', 'e', 't', 'e', 'r', 'L'};
    static const unsigned char kParameterR[] = {'P', 'a', 'r', 'a', 'm', 'e', 't', 'e', 'r', 'R'};
    struct Label {
        const unsigned char *bytes;
        std::uint32_t length;
    };
    const Label labels[3] = {{kAESKey, 6}, {kParameterL, 10}, {kParameterR, 10}};
    unsigned char hashes[3][kDigestLength];
    qbr::digest::Digest digest;
    for (int i = 0; i < 3; ++i) {
        qbr::digest::setup(digest, qbr::digest::sha256Core());
        qbr::digest::init(digest);
        int status = qbr::digest::update(digest, key, keyLength);
        if (status == 0)
            status = qbr::digest::update(digest, labels[i].bytes, labels[i].length);
        if (status == 0 && domainDataLength > 0)
            status = qbr::digest::update(digest, domainData, domainDataLength);
        if (status != 0) {
            qbr::digest::wipe(digest);
            OPENSSL_cleanse(hashes, sizeof hashes);
            return status;
        }
        qbr::digest::final(digest, hashes[i]);
    }
    qbr::digest::wipe(digest);
    std::memcpy(keys.l, hashes[1], kBlock);
    std::memcpy(keys.r, hashes[2], kBlock);
    bool ok = keyContext(keys.encrypt, cipher, hashes[0], 1);
    if (ok && wantDecrypt)
        ok = keyContext(keys.decrypt, cipher, hashes[0], 0);
    OPENSSL_cleanse(hashes, sizeof hashes);
    return ok ? 0 : ZK_ERROR_GENERAL;
}

namespace {

// Blocks per EVP call in the two AES layers: 8 KiB, which the layer's XOR
// passes find still in the first-level cache.
constexpr std::uint32_t kChunkBlocks = 512;
// The middle layer renews its mask from AES every 128 blocks.
constexpr std::uint32_t kRenewal = 128;

// A block of GF(2^128) as its big-endian value in two host words, for the
// mask sequences x, 2x, 4x, ...
struct Element {
    std::uint64_t hi = 0;
    std::uint64_t lo = 0;

    static Element of(const unsigned char *block) {
        std::uint64_t words[2];
        std::memcpy(words, block, kBlock);
        return {__builtin_bswap64(words[0]), __builtin_bswap64(words[1])};
    }
    void twice() {
        const std::uint64_t carry = hi >> 63;
        hi = (hi << 1) | (lo >> 63);
        lo = (lo << 1) ^ (0x87u & (0 - carry));
    }
    // out = in ^ this element's bytes (in may be out).
    void xorInto(const unsigned char *in, unsigned char *out) const {
        std::uint64_t words[2];
        std::memcpy(words, in, kBlock);
        words[0] ^= __builtin_bswap64(hi);
        words[1] ^= __builtin_bswap64(lo);
        std::memcpy(out, words, kBlock);
    }
    void wipe() { OPENSSL_cleanse(this, sizeof *this); }
};

// An XOR sum of blocks, a word at a time.
struct Sum {
    std::uint64_t words[2] = {0, 0};

    void add(const unsigned char *block) {
        std::uint64_t x[2];
        std::memcpy(x, block, kBlock);
        words[0] ^= x[0];
        words[1] ^= x[1];
    }
    void store(unsigned char *block) const { std::memcpy(block, words, kBlock); }
    void wipe() { OPENSSL_cleanse(words, sizeof words); }
};

// The carry-less product of t (at most eight bits) and 0x87 = x^7 + x^2 +
// x + 1: what t * x^128 reduces to.  Shifts and XORs only: the masks are
// secret, so nothing here may depend on them through a table index or a
// branch.
constexpr std::uint64_t reduceCarry(std::uint64_t t) { return t ^ (t << 1) ^ (t << 2) ^ (t << 7); }

// x = x * x^4: the four bits leaving the top come back reduced.
inline void timesSixteen(Element &x) {
    const std::uint64_t t = x.hi >> 60;
    x.hi = (x.hi << 4) | (x.lo >> 60);
    x.lo = (x.lo << 4) ^ reduceCarry(t);
}

#if defined(QBR_EME_CLMUL)
// Where the processor has carry-less multiplication and byte shuffles (chosen
// at run time): the eight masks kept as little-endian numbers, so that x^8
// is a one-byte shift and the byte that falls out comes back as one
// carry-less product with 0x87; a shuffle gives each mask's big-endian bytes.
bool clmulAvailable() {
    static const bool available = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
    return available && qbr::vector::allows(qbr::vector::Level::Sse);
}

// Where the processor also multiplies carry-lessly on 256-bit vectors
// (chosen at run time): sixteen masks in eight registers of two, each
// multiplied by x^16 per step (two bytes out at the top, their product with
// 0x87 in at the bottom), two blocks per instruction.
bool wideClmulAvailable() {
    static const bool available = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("vpclmulqdq");
    return available && qbr::vector::allows(qbr::vector::Level::Avx2);
}

template <bool kSumming>
__attribute__((target("avx2,vpclmulqdq,pclmul"))) std::uint32_t maskRunWide(Element &x, const unsigned char *in,
                                                                          unsigned char *out, std::uint32_t count,
                                                                          Sum &sum) {
    if (count < 32)
        return 0;
    const __m256i reverse = _mm256_broadcastsi128_si256(_mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    const __m256i poly = _mm256_set_epi64x(0, 0x87, 0, 0x87);
    __m256i lane[8];
    Element step = x;
    for (int k = 0; k < 8; ++k) {
        const Element first = step;
        step.twice();
        lane[k] = _mm256_set_epi64x(static_cast<long long>(step.hi), static_cast<long long>(step.lo),
                                    static_cast<long long>(first.hi), static_cast<long long>(first.lo));
        step.twice();
    }
    step.wipe();
    __m256i total = _mm256_setzero_si256();
    std::uint32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const std::size_t at = static_cast<std::size_t>(i) * kBlock;
        for (int k = 0; k < 8; ++k) {
            const __m256i pair =
                _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + at + 2 * k * kBlock)),
                                 _mm256_shuffle_epi8(lane[k], reverse));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + at + 2 * k * kBlock), pair);
            if (kSumming)
                total = _mm256_xor_si256(total, pair);
            const __m256i carry = _mm256_srli_si256(lane[k], 14);
            lane[k] = _mm256_xor_si256(_mm256_slli_si256(lane[k], 2), _mm256_clmulepi64_epi128(carry, poly, 0x00));
        }
    }
    if (kSumming) {
        const __m128i folded = _mm_xor_si128(_mm256_castsi256_si128(total), _mm256_extracti128_si256(total, 1));
        const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i *>(sum.words));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(sum.words), _mm_xor_si128(old, folded));
    }
    std::uint64_t words[2];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(words), _mm256_castsi256_si128(lane[0]));
    x.lo = words[0];
    x.hi = words[1];
    OPENSSL_cleanse(words, sizeof words);
    for (auto &v : lane)
        v = _mm256_setzero_si256();
    total = _mm256_setzero_si256();
    _mm256_zeroupper();
    return i;
}

template <bool kSumming>
__attribute__((target("pclmul,ssse3"))) std::uint32_t maskRunClmul(Element &x, const unsigned char *in,
                                                                   unsigned char *out, std::uint32_t count,
                                                                   Sum &sum) {
    if (count < 16)
        return 0;
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i poly = _mm_set_epi64x(0, 0x87);
    __m128i lane[8];
    Element step = x;
    for (int k = 0; k < 8; ++k) {
        lane[k] = _mm_set_epi64x(static_cast<long long>(step.hi), static_cast<long long>(step.lo));
        step.twice();
    }
    step.wipe();
    __m128i total = _mm_loadu_si128(reinterpret_cast<const __m128i *>(sum.words));
    std::uint32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const std::size_t at = static_cast<std::size_t>(i) * kBlock;
        for (int k = 0; k < 8; ++k) {
            const __m128i block =
                _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + at + k * kBlock)),
                              _mm_shuffle_epi8(lane[k], reverse));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + at + k * kBlock), block);
            if (kSumming)
                total = _mm_xor_si128(total, block);
            const __m128i carry = _mm_srli_si128(lane[k], 15);
            lane[k] = _mm_xor_si128(_mm_slli_si128(lane[k], 1), _mm_clmulepi64_si128(carry, poly, 0x00));
        }
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(sum.words), total);
    std::uint64_t words[2];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(words), lane[0]);
    x.lo = words[0];
    x.hi = words[1];
    OPENSSL_cleanse(words, sizeof words);
    for (auto &v : lane)
        v = _mm_setzero_si128();
    total = _mm_setzero_si128();
    return i;
}
#endif

// out block i of count = in block i ^ x * 2^i (in may be out); with
// summing, the blocks written are also XORed into sum.  Returns x * 2^count.
// Four interleaved sequences, each multiplied by x^4 per step, keep the
// doubling off the critical path; everything stays in locals, so that it
// stays in registers.
template <bool kSumming>
Element maskRun(Element x, const unsigned char *in, unsigned char *out, std::uint32_t count, Sum &sum) {
#if defined(QBR_EME_CLMUL)
    if (wideClmulAvailable()) {
        const std::uint32_t done = maskRunWide<kSumming>(x, in, out, count, sum);
        in += static_cast<std::size_t>(done) * kBlock;
        out += static_cast<std::size_t>(done) * kBlock;
        count -= done;
    }
    if (clmulAvailable()) {
        const std::uint32_t done = maskRunClmul<kSumming>(x, in, out, count, sum);
        in += static_cast<std::size_t>(done) * kBlock;
        out += static_cast<std::size_t>(done) * kBlock;
        count -= done;
    }
#endif
    Sum total = sum;
    std::uint32_t i = 0;
    if (count >= 8) {
        Element l0 = x;
        Element l1 = l0;
        l1.twice();
        Element l2 = l1;
        l2.twice();
        Element l3 = l2;
        l3.twice();
        for (; i + 4 <= count; i += 4) {
            const std::size_t at = static_cast<std::size_t>(i) * kBlock;
            l0.xorInto(in + at, out + at);
            l1.xorInto(in + at + kBlock, out + at + kBlock);
            l2.xorInto(in + at + 2 * kBlock, out + at + 2 * kBlock);
            l3.xorInto(in + at + 3 * kBlock, out + at + 3 * kBlock);
            if (kSumming) {
                total.add(out + at);
                total.add(out + at + kBlock);
                total.add(out + at + 2 * kBlock);
                total.add(out + at + 3 * kBlock);
            }
            timesSixteen(l0);
            timesSixteen(l1);
            timesSixteen(l2);
            timesSixteen(l3);
        }
        x = l0;
        l1.wipe();
        l2.wipe();
        l3.wipe();
    }
    for (; i < count; ++i) {
        const std::size_t at = static_cast<std::size_t>(i) * kBlock;
        x.xorInto(in + at, out + at);
        if (kSumming)
            total.add(out + at);
        x.twice();
    }
    sum = total;
    total.wipe();
    return x;
}

void sumBlocks(Sum &sum, const unsigned char *blocks, std::uint32_t count) {
#if defined(__SSE2__)
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(sum.words));
    __m128i b = _mm_setzero_si128();
    std::uint32_t i = 0;
    for (; i + 2 <= count; i += 2) {
        a = _mm_xor_si128(a, _mm_loadu_si128(reinterpret_cast<const __m128i *>(blocks + i * kBlock)));
        b = _mm_xor_si128(b, _mm_loadu_si128(reinterpret_cast<const __m128i *>(blocks + (i + 1) * kBlock)));
    }
    if (i < count)
        a = _mm_xor_si128(a, _mm_loadu_si128(reinterpret_cast<const __m128i *>(blocks + i * kBlock)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(sum.words), _mm_xor_si128(a, b));
    a = _mm_setzero_si128();
#else
    Sum total = sum;
    for (std::uint32_t i = 0; i < count; ++i)
        total.add(blocks + i * kBlock);
    sum = total;
#endif
}

// Values of at most kShortBlocks full blocks (512 bytes) take the
// construction as it reads, without the long path's fixed costs: each AES
// layer is one EVP call over all the blocks, the masks double one block at a
// time, there are no chunks and no renewals (the first falls on block 129),
// and every value derived from the keys lives in one ShortState, wiped once
// on every way out.  Measured in instructions per transform, this is about
// 25 % cheaper than the long path at one block and 10 % at 32; the two meet
// near 48 blocks, where the vector mask runs take over.
constexpr std::uint32_t kShortBlocks = 32;

// The partial block of r bytes (its string ending s bits above the end of
// byte r) into out, padded with one 1 bit and then 0 bits: PP_N from the
// input, whose bits below the string are 0; CC_N from the output with
// clearLow, which clears them first.  out holds 0s past byte r.
void padPartial(unsigned char *out, const unsigned char *partial, std::uint32_t r, std::uint32_t s, bool clearLow) {
    std::memcpy(out, partial, r);
    if (s == 0) {
        out[r] = 0x80;
    } else {
        const unsigned low = clearLow ? (1u << s) - 1 : 0;
        out[r - 1] = static_cast<unsigned char>((out[r - 1] & ~low) | (1u << (s - 1)));
    }
}

struct ShortState {
    Element mask;                     // L * 2^i, first and last layers
    Element m;                        // M_i, middle layer
    Sum sum;                          // sum of the PPP_i, then of the CCC_i
    unsigned char tstar[kBlock] = {}; // tweak hash T*
    unsigned char r2[kBlock] = {};    // 2R (with a tweak)
    unsigned char mp[kBlock] = {};
    unsigned char mc[kBlock] = {};
    unsigned char padded[kBlock] = {}; // PP_N
    unsigned char lastCC[kBlock] = {}; // CC_N

    ShortState() = default;
    ShortState(const ShortState &) = delete;
    ShortState &operator=(const ShortState &) = delete;
    ~ShortState() { OPENSSL_cleanse(this, sizeof *this); }
};

// What the long path derives from the key: every mask, sum and padded
// block, wiped once on every way out, the rare AES failures included.
struct LongState {
    Element mask;                      // L * 2^i, first layer
    Sum sumPPP;                        // sum of the PPP_i
    unsigned char padded[kBlock] = {}; // PP_N
    unsigned char tstar[kBlock] = {};  // tweak hash T*
    unsigned char mp[kBlock] = {};
    unsigned char mc[kBlock] = {};
    unsigned char lastCC[kBlock] = {}; // CC_N
    unsigned char m1[kBlock] = {};     // M_1 = MP ^ MC
    Element m;                         // M_i, middle layer
    Element last;                      // L * 2^i, last layer
    Sum sum;                           // sum of the CCC_i
    // The renewal blocks of one chunk (at most kChunkBlocks / kRenewal + 1)
    // through AES in one call: MP_i = PPP_i ^ M_1, MC_i = E(MP_i).
    unsigned char renewIn[(kChunkBlocks / kRenewal + 1) * kBlock];
    unsigned char renewOut[(kChunkBlocks / kRenewal + 1) * kBlock];

    LongState() = default;
    LongState(const LongState &) = delete;
    LongState &operator=(const LongState &) = delete;
    ~LongState() { OPENSSL_cleanse(this, sizeof *this); }
};

int shortTransform(const Keys &keys, EVP_CIPHER_CTX *e, const unsigned char *tweak, const unsigned char *in,
                   unsigned char *w, std::uint32_t full, std::uint32_t r, std::uint32_t s) {
    ShortState st;
    unsigned char *partial = w + full * kBlock;

    // First layer: PPP_i = E(P_i ^ L_i).
    st.mask = Element::of(keys.l);
    for (std::uint32_t i = 0; i < full; ++i) {
        st.mask.xorInto(in + i * kBlock, w + i * kBlock);
        st.mask.twice();
    }
    if (!aesBlocks(e, w, w, full * kBlock))
        return ZK_ERROR_GENERAL;
    if (r != 0) {
        if (in != w)
            std::memcpy(partial, in + full * kBlock, r);
        padPartial(st.padded, partial, r, s, false);
    }

    // Tweak hash, always with AES encryption.
    if (tweak == nullptr) {
        if (!aesBlocks(keys.encrypt, keys.r, st.tstar, kBlock))
            return ZK_ERROR_GENERAL;
    } else {
        doubleBlock(keys.r, st.r2);
        xorBlock(st.tstar, tweak, st.r2);
        if (!aesBlocks(keys.encrypt, st.tstar, st.tstar, kBlock))
            return ZK_ERROR_GENERAL;
        xorBlock(st.tstar, st.tstar, st.r2);
    }

    // MP = T* ^ PPP_1 ^ ... ^ PPP_full (^ PP_N); MC = E(MP).
    st.sum.add(st.tstar);
    for (std::uint32_t i = 0; i < full; ++i)
        st.sum.add(w + i * kBlock);
    if (r != 0)
        st.sum.add(st.padded);
    st.sum.store(st.mp);
    if (!aesBlocks(e, st.mp, st.mc, kBlock))
        return ZK_ERROR_GENERAL;

    // C_N = P_N ^ MC (its first r bytes), then MC = E(MC).
    if (r != 0) {
        for (std::uint32_t i = 0; i < r; ++i)
            partial[i] = static_cast<unsigned char>(partial[i] ^ st.mc[i]);
        padPartial(st.lastCC, partial, r, s, true);
        if (s != 0)
            partial[r - 1] = static_cast<unsigned char>(partial[r - 1] & ~((1u << s) - 1));
        if (!aesBlocks(e, st.mc, st.mc, kBlock))
            return ZK_ERROR_GENERAL;
    }

    // Middle layer: CCC_i = PPP_i ^ M_i for blocks 2 on, M_2 = 2 * (MP ^ MC),
    // doubling; CCC_1 = MC ^ T* ^ CCC_2 ^ ... (^ CC_N).
    xorBlock(st.mp, st.mp, st.mc);
    st.m = Element::of(st.mp);
    st.sum = Sum{};
    st.sum.add(st.mc);
    st.sum.add(st.tstar);
    for (std::uint32_t i = 1; i < full; ++i) {
        st.m.twice();
        st.m.xorInto(w + i * kBlock, w + i * kBlock);
        st.sum.add(w + i * kBlock);
    }
    if (r != 0)
        st.sum.add(st.lastCC);
    st.sum.store(w);

    // Last layer: C_i = E(CCC_i) ^ L_i.
    if (!aesBlocks(e, w, w, full * kBlock))
        return ZK_ERROR_GENERAL;
    st.mask = Element::of(keys.l);
    for (std::uint32_t i = 0; i < full; ++i) {
        st.mask.xorInto(w + i * kBlock, w + i * kBlock);
        st.mask.twice();
    }
    return 0;
}

} // namespace

int transform(const Keys &keys, bool encrypting, const unsigned char *tweak, unsigned char *w, std::uint32_t bits) {
    return transform(keys, encrypting, tweak, w, w, bits);
}

int transform(const Keys &keys, bool encrypting, const unsigned char *tweak, const unsigned char *in,
              unsigned char *w, std::uint32_t bits) {
    if (bits < kMinBits)
        return ZK_ERROR_INVALID_INPUT_LENGTH;
    EVP_CIPHER_CTX *e = encrypting ? keys.encrypt : keys.decrypt;
    const std::uint32_t s = (8 - bits % 8) % 8;
    const std::uint32_t n = (bits + 7) / 8;
    std::uint32_t full = n / kBlock;
    std::uint32_t r = n % kBlock;
    // A top-aligned string that ends inside its last byte always gets the
    // padding of a partial block, even when it fills a whole block.
    if (s != 0 && r == 0) {
        --full;
        r = kBlock;
    }
    if (full <= kShortBlocks)
        return shortTransform(keys, e, tweak, in, w, full, r, s);
    unsigned char *partial = w + full * kBlock;
    LongState st;
    Element &mask = st.mask;
    Sum &sumPPP = st.sumPPP;
    unsigned char(&padded)[kBlock] = st.padded;
    unsigned char(&tstar)[kBlock] = st.tstar;
    unsigned char(&mp)[kBlock] = st.mp;
    unsigned char(&mc)[kBlock] = st.mc;
    unsigned char(&lastCC)[kBlock] = st.lastCC;
    unsigned char(&m1)[kBlock] = st.m1;
    Element &m = st.m;
    Element &last = st.last;
    Sum &sum = st.sum;
    unsigned char *renewIn = st.renewIn;
    unsigned char *renewOut = st.renewOut;

    // First layer: PPP_i = E(P_i ^ L_i), a chunk of blocks per EVP call,
    // and their XOR sum while the chunk is at hand.
    mask = Element::of(keys.l);
    for (std::uint32_t start = 0; start < full; start += kChunkBlocks) {
        const std::uint32_t count = full - start < kChunkBlocks ? full - start : kChunkBlocks;
        unsigned char *chunk = w + start * kBlock;
        mask = maskRun<false>(mask, in + start * kBlock, chunk, count, sumPPP);
        if (!aesBlocks(e, chunk, chunk, count * kBlock))
            return ZK_ERROR_GENERAL;
        sumBlocks(sumPPP, chunk, count);
    }
    mask.wipe();
    if (r != 0 && in != w)
        std::memcpy(partial, in + full * kBlock, r);

    // PP_N: the partial block with one 1 bit and then 0 bits behind it.
    if (r != 0) {
        std::memcpy(padded, partial, r);
        if (s == 0)
            padded[r] = 0x80;
        else
            padded[r - 1] = static_cast<unsigned char>(padded[r - 1] | (1u << (s - 1)));
    }

    // Tweak hash, always with AES encryption.
    if (tweak == nullptr) {
        if (!aesBlocks(keys.encrypt, keys.r, tstar, kBlock))
            return ZK_ERROR_GENERAL;
    } else {
        unsigned char r2[kBlock];
        doubleBlock(keys.r, r2);
        xorBlock(tstar, tweak, r2);
        const bool ok = aesBlocks(keys.encrypt, tstar, tstar, kBlock);
        xorBlock(tstar, tstar, r2);
        OPENSSL_cleanse(r2, sizeof r2);
        if (!ok)
            return ZK_ERROR_GENERAL;
    }

    sumPPP.store(mp);
    sumPPP.wipe();
    xorBlock(mp, mp, tstar);
    if (r != 0)
        xorBlock(mp, mp, padded);
    if (!aesBlocks(e, mp, mc, kBlock))
        return ZK_ERROR_GENERAL;

    if (r != 0) {
        for (std::uint32_t i = 0; i < r; ++i)
            partial[i] = static_cast<unsigned char>(partial[i] ^ mc[i]);
        std::memcpy(lastCC, partial, r);
        if (s == 0) {
            lastCC[r] = 0x80;
        } else {
            const unsigned low = (1u << s) - 1;
            lastCC[r - 1] = static_cast<unsigned char>((lastCC[r - 1] & ~low) | (1u << (s - 1)));
            // The bits below the string are not part of it.
            partial[r - 1] = static_cast<unsigned char>(partial[r - 1] & ~low);
        }
        if (!aesBlocks(e, mc, mc, kBlock))
            return ZK_ERROR_GENERAL;
    }

    // Middle layer for blocks 2 to N (indices 1 on): CCC_i = PPP_i ^ M_i
    // with M doubling from M_1 = MP ^ MC, renewed from AES every 128
    // blocks; then the last layer C_i = E(CCC_i) ^ L_i on the same chunk.
    // CCC_1 is the XOR of all the others and goes last.
    xorBlock(m1, mp, mc);
    // m: the mask of the next doubling block.
    m = Element::of(m1);
    m.twice();
    sum.add(mc);
    sum.add(tstar);
    last = Element::of(keys.l);
    last.twice();
    for (std::uint32_t start = 1; start < full; start += kChunkBlocks) {
        const std::uint32_t count = full - start < kChunkBlocks ? full - start : kChunkBlocks;
        unsigned char *chunk = w + start * kBlock;
        const std::uint32_t firstRenewal = (start + kRenewal - 1) / kRenewal * kRenewal;
        std::uint32_t renewals = 0;
        for (std::uint32_t i = firstRenewal; i < start + count; i += kRenewal, ++renewals)
            xorBlock(renewIn + renewals * kBlock, w + i * kBlock, m1);
        if (renewals > 0 && !aesBlocks(e, renewIn, renewOut, renewals * kBlock))
            return ZK_ERROR_GENERAL;
        // Runs of doubling blocks between the renewal blocks.
        std::uint32_t renewal = 0;
        for (std::uint32_t j = 0; j < count;) {
            unsigned char *block = chunk + j * kBlock;
            if ((start + j) % kRenewal == 0) {
                const unsigned char *mpi = renewIn + renewal * kBlock;
                const unsigned char *mci = renewOut + renewal * kBlock;
                ++renewal;
                unsigned char fresh[kBlock];
                xorBlock(fresh, mpi, mci);
                m = Element::of(fresh);
                m.twice();
                OPENSSL_cleanse(fresh, sizeof fresh);
                xorBlock(block, mci, m1);
                sum.add(block);
                ++j;
                continue;
            }
            const std::uint32_t toRenewal = kRenewal - (start + j) % kRenewal;
            const std::uint32_t run = count - j < toRenewal ? count - j : toRenewal;
            m = maskRun<true>(m, block, block, run, sum);
            j += run;
        }
        if (!aesBlocks(e, chunk, chunk, count * kBlock))
            return ZK_ERROR_GENERAL;
        last = maskRun<false>(last, chunk, chunk, count, sum);
    }
    if (r != 0)
        sum.add(lastCC);
    if (full > 0) {
        sum.store(w);
        if (!aesBlocks(e, w, w, kBlock))
            return ZK_ERROR_GENERAL;
        xorBlock(w, w, keys.l);
    }
    return 0;
}

} // namespace qbr::eme

namespace {

constexpr const char *kSource = "qbr-core/crypto/algorithms/fpelong/fpelongimpl";

using qbr::Direction;
using qbr::ErrorSite;

struct Number {
    const unsigned char *bytes;
    std::uint32_t length;
};

Number trimmed(const unsigned char *bytes, std::uint32_t length) {
    while (length > 0 && bytes[0] == 0) {
        ++bytes;
        --length;
    }
    return {bytes, length};
}

int compare(Number a, Number b) {
    if (a.length != b.length)
        return a.length < b.length ? -1 : 1;
    return a.length == 0 ? 0 : std::memcmp(a.bytes, b.bytes, a.length);
}

// Grows the value and domain buffers of own to at least size bytes each
// (contents dropped).  False when memory runs out.
bool reserve(ZkAlgorithmObject *object, CorxEMEOwn *own, std::uint32_t size) {
    if (size <= own->capacity)
        return true;
    ZkMemoryCtx *memory = qbr::memoryOf(object);
    auto *value = static_cast<unsigned char *>(qbr::tableAlloc(memory, size, ZK_MEM_FLAG_NONE, "FPELong", __LINE__));
    auto *domain = static_cast<unsigned char *>(qbr::tableAlloc(memory, size, ZK_MEM_FLAG_NONE, "FPELong", __LINE__));
    if (value == nullptr || domain == nullptr) {
        qbr::tableFree(memory, value);
        qbr::tableFree(memory, domain);
        return false;
    }
    qbr::wipeAndFree(object, own->value);
    qbr::wipeAndFree(object, own->domain);
    own->value = value;
    own->domain = domain;
    own->capacity = size;
    own->valueLength = 0;
    own->domainLength = 0;
    return true;
}

// n bytes of w shifted left by s (< 8) bits in place: the value moves to
// the top of its bytes.
void loadTopAligned(unsigned char *w, std::uint32_t n, std::uint32_t s) {
    if (s == 0)
        return;
    for (std::uint32_t i = 0; i < n; ++i) {
        const unsigned next = i + 1 < n ? w[i + 1] : 0;
        w[i] = static_cast<unsigned char>((w[i] << s) | (next >> (8 - s)));
    }
}

// The inverse: n bytes of w shifted right by s, in place.
void unloadTopAligned(unsigned char *w, std::uint32_t n, std::uint32_t s) {
    if (s == 0)
        return;
    for (std::uint32_t i = n; i-- > 0;) {
        const unsigned prev = i > 0 ? w[i - 1] : 0;
        w[i] = static_cast<unsigned char>((w[i] >> s) | (prev << (8 - s)));
    }
}

int getOutputSize(const ErrorSite &err, ZkAlgorithmObject *object, ZkU32 mode, const unsigned char *input,
                  ZkU32 inputLength, ZkU32 *outputSize, ZkU32 *leftover) {
    CorxCipherClassCtx *classCtx = qbr::cipherCtxOf(object);
    CorxFPECtx *fpe = qbr::fpeCtxOf(classCtx);
    CorxEMEOwn *own = emeOwnOf(classCtx);
    ZkLibCtx *ctx = qbr::header(object)->libCtx;
    own->sized = false;
    const bool ok = own->keyCopy != nullptr &&
                    ((mode == ZK_CIPHER_SIZE_ENCRYPT_FINAL && own->direction == Direction::Encrypt) ||
                     (mode == ZK_CIPHER_SIZE_DECRYPT_FINAL && own->direction == Direction::Decrypt));
    if (!ok)
        return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__);
    if (fpe->PackData == nullptr || fpe->UnpackData == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    const std::uint32_t first = inputLength > 0 ? inputLength : 1;
    if (!reserve(object, own, first))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    std::uint32_t symbols = 0;
    std::uint32_t valueLength = 0;
    std::uint32_t domainLength = 0;
    std::uint32_t bits = 0;
    int status = fpe->PackData(ctx, fpe, mode, kFPETextByFlags, &symbols, input, inputLength, own->value,
                               own->capacity, &valueLength, own->domain, &domainLength, &bits);
    if (status == ZK_ERROR_BUFFER_TOO_SMALL) {
        if (domainLength <= own->capacity)
            return err.raise(ZK_ERROR_INVALID_IMPL, __LINE__);
        if (!reserve(object, own, domainLength))
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        status = fpe->PackData(ctx, fpe, mode, kFPETextByFlags, &symbols, input, inputLength, own->value,
                               own->capacity, &valueLength, own->domain, &domainLength, &bits);
    }
    if (status != 0)
        return err.pass(status, __LINE__);
    if (valueLength > own->capacity || domainLength > own->capacity)
        return err.raise(ZK_ERROR_INVALID_IMPL, __LINE__);
    if (bits < qbr::eme::kMinBits || bits > qbr::eme::kMaxBits)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__, "domain outside 128 .. 131072 bits");
    const Number largest = trimmed(own->domain, domainLength);
    const Number x = trimmed(own->value, valueLength);
    const std::uint32_t n = (bits + 7) / 8;
    // The packer's bit length must describe its own largest value, and the
    // value must lie in the domain: the transform relies on both.
    if (largest.length != n || (largest.bytes[0] >> ((bits - 1) % 8)) != 1 || compare(x, largest) > 0)
        return err.raise(ZK_ERROR_INVALID_IMPL, __LINE__);
    // Keep both trimmed at the front of their buffers, value padded to n.
    std::memmove(own->domain, largest.bytes, largest.length);
    own->domainLength = largest.length;
    std::memmove(own->value + (n - x.length), x.bytes, x.length);
    std::memset(own->value, 0, n - x.length);
    own->valueLength = n;
    own->bitLength = bits;
    std::uint64_t out = symbols != 0 ? symbols : static_cast<std::uint64_t>(inputLength) * fpe->packedUnit;
    if (out < n)
        out = n;
    if (out > 0xFFFFFFFFu)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);
    *outputSize = static_cast<ZkU32>(out);
    *leftover = 0;
    own->sized = true;
    return 0;
}

int update(const ErrorSite &err, ZkAlgorithmObject *object, unsigned char *output, ZkU32 *written) {
    CorxCipherClassCtx *classCtx = qbr::cipherCtxOf(object);
    CorxFPECtx *fpe = qbr::fpeCtxOf(classCtx);
    CorxEMEOwn *own = emeOwnOf(classCtx);
    ZkLibCtx *ctx = qbr::header(object)->libCtx;
    *written = 0;
    if (!own->sized)
        return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__);
    own->sized = false;
    // The tweak of this value: whatever the class context holds now, so that
    // a value without a tweak never runs under the tweak of an earlier one.
    own->tweakLength = classCtx->vectorLength == qbr::eme::kBlock ? qbr::eme::kBlock : 0;
    if (classCtx->vectorLength != 0 && classCtx->vectorLength != qbr::eme::kBlock)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    const unsigned char *tweak = own->tweakLength != 0 ? classCtx->vector : nullptr;
    const bool encrypting = own->direction == Direction::Encrypt;
    // Keys that do not depend on the domain stay as the first value after
    // the Init derived them.
    if (!own->keysCurrent || (own->variant & 1u) != 0)
        if (int status = FPELongKeySetup(object); status != 0)
            return err.pass(status, __LINE__);

    const std::uint32_t bits = own->bitLength;
    const std::uint32_t n = (bits + 7) / 8;
    const std::uint32_t s = (8 - bits % 8) % 8;
    const Number largest{own->domain, own->domainLength};
    unsigned char *w = own->value;
    // In place: w holds X as n bytes; shift to the top, transform, shift back.
    for (;;) {
        loadTopAligned(w, n, s);
        if (int status = qbr::eme::transform(own->keys, encrypting, tweak, w, bits); status != 0)
            return err.raise(status, __LINE__);
        unloadTopAligned(w, n, s);
        if (compare(trimmed(w, n), largest) <= 0)
            break;
    }
    Number y = trimmed(w, n);
    if (y.length == 0)
        y = {w + n - 1, 1};
    int status = fpe->UnpackData(ctx, fpe, qbr::fpecipher::packerCode(own->direction), kFPETextByFlags, y.bytes,
                                 y.length, fpe->symbolCount, output, written);
    OPENSSL_cleanse(w, n);
    return err.pass(status, __LINE__);
}

} // namespace

int FPELongEncDecGetOutputSize(ZkAlgorithmObject *object, ZkU32 mode, const unsigned char *input,
                               ZkU32 inputLength, ZkU32 *outputSize, ZkU32 *leftover, ZkRandomObject *) {
    ErrorSite err(nullptr, object, kSource, "FPELongEncDecGetOutputSize");
    return getOutputSize(err, object, mode, input, inputLength, outputSize, leftover);
}

int FPELongInit(ZkAlgorithmObject *object, ZkKeyObject *key, Direction direction) {
    ErrorSite err(nullptr, object, kSource, "FPELongInit");
    CorxCipherClassCtx *classCtx = qbr::cipherCtxOf(object);
    CorxFPECtx *fpe = qbr::fpeCtxOf(classCtx);
    CorxEMEOwn *own = emeOwnOf(classCtx);
    own->sized = false;
    own->keyed = false;
    own->keysCurrent = false;
    ZkItem *bytes = nullptr;
    if (int status = ZkGetKeyParam(key, ZkKeyParamAES, reinterpret_cast<void **>(&bytes)); status != 0)
        return err.pass(status, __LINE__);
    if (bytes == nullptr || bytes->data == nullptr)
        return err.raise(ZK_ERROR_INVALID_KEY_OBJ, __LINE__);
    if (bytes->len > own->digestLength || (bytes->len != 16 && bytes->len != 24 && bytes->len != 32))
        return err.raise(ZK_ERROR_INVALID_KEY_LENGTH, __LINE__);
    ZkMemoryCtx *memory = qbr::memoryOf(object);
    auto *copy = static_cast<unsigned char *>(
        qbr::tableAlloc(memory, bytes->len, ZK_MEM_FLAG_NONE, "FPELongInit", __LINE__));
    if (copy == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    memory->Memcpy(copy, bytes->data, bytes->len, memory);
    qbr::wipeAndFree(object, own->keyCopy);
    own->keyCopy = copy;
    own->keyLength = bytes->len;
    own->direction = direction;
    fpe->keyNumber = key->keyNumber;
    fpe->secondKeyNumber = key->secondKeyNumber;
    return 0;
}

int FPELongEncryptInit(ZkAlgorithmObject *object, ZkKeyObject *key) {
    return FPELongInit(object, key, Direction::Encrypt);
}

int FPELongDecryptInit(ZkAlgorithmObject *object, ZkKeyObject *key) {
    return FPELongInit(object, key, Direction::Decrypt);
}

int FPELongKeySetup(ZkAlgorithmObject *object) {
    ErrorSite err(nullptr, object, kSource, "FPELongKeySetup");
    CorxEMEOwn *own = emeOwnOf(qbr::cipherCtxOf(object));
    own->keysCurrent = false;
    if (own->keyCopy == nullptr)
        return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__);
    // D = 00 || length (32-bit big-endian) || the domain's octets.
    unsigned char *data = nullptr;
    std::uint32_t dataLength = 0;
    ZkMemoryCtx *memory = qbr::memoryOf(object);
    if ((own->variant & 1u) != 0) {
        dataLength = 5 + own->domainLength;
        data = static_cast<unsigned char *>(
            qbr::tableAlloc(memory, dataLength, ZK_MEM_FLAG_NONE, "FPELongKeySetup", __LINE__));
        if (data == nullptr)
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        data[0] = 0;
        data[1] = static_cast<unsigned char>(own->domainLength >> 24);
        data[2] = static_cast<unsigned char>(own->domainLength >> 16);
        data[3] = static_cast<unsigned char>(own->domainLength >> 8);
        data[4] = static_cast<unsigned char>(own->domainLength);
        if (own->domainLength > 0)
            std::memcpy(data + 5, own->domain, own->domainLength);
    }
    const int status =
        qbr::eme::deriveKeys(own->keys, own->keyCopy, own->keyLength, data, dataLength,
                            own->direction == Direction::Decrypt);
    qbr::wipeAndFree(object, data);
    if (status != 0)
        return err.raise(status, __LINE__);
    own->keysCurrent = true;
    return 0;
}

int FPELongUpdate(ZkAlgorithmObject *object, ZkRandomObject *, const unsigned char *, ZkU32, unsigned char *output,
                  ZkU32 *written) {
    ErrorSite err(nullptr, object, kSource, "FPELongUpdate");
    return update(err, object, output, written);
}
