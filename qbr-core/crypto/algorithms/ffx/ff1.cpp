// ff1.cpp - FF1 (NIST SP 800-38G, algorithms 7 and 8) on integer halves.
//
// The round function PRF is a CBC-MAC whose first block is P and whose
// message Q = T || 0^pad || [i] || [NUM(B)]^b.  P, T and the zero pad are
// the same in all ten rounds of a value, so the chaining value after P and
// after every block of Q that holds only tweak and pad bytes is computed
// once per value; each round then runs only the block(s) holding [i] and B.
// The results are FF1's: the MAC is the same CBC chain, merely not
// recomputed.
#include "qbr-core/crypto/algorithms/ffx/ff1.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>
#include <initializer_list>

#include "qbr-core/crypto/algorithms/aes/aes_fetch.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "quiblumo/zk_status.h"

namespace qbr::ff1 {
namespace {

// Encrypts and decrypts integers below radix^n with a ten-round Feistel network whose round
// function is built on AES. setKey must succeed first, because the AES calls go through the
// context it leaves in Key. runValue checks its arguments, then hands the value to value64 when
// r^v fits a machine word and to BigValue::run otherwise; runHalves64 enters the word path with
// the value already split. On either path prfSetup fills a Prf once per value. Each round then
// writes its number and one half behind the constant tail bytes, calls prfRound, and adds the
// result to the other half or subtracts it.
constexpr std::uint32_t kBlock = 16;

using qbr::aes::EcbCiphers;
using qbr::aes::ecbCiphers;

// AES on whole blocks, in place allowed.  Anything but exactly length bytes
// out is a failure.
int aes(const Key &key, const unsigned char *input, std::uint32_t length, unsigned char *output) {
    int written = 0;
    // Lengths are multiples of 16, so ECB returns the blocks of a call at once and the context
    // carries no partial block into the next call. A short count would mean input is still held
    // back, which would shift later output.
    if (EVP_EncryptUpdate(key.evp, output, &written, input, static_cast<int>(length)) != 1 ||
        written != static_cast<int>(length))
        return ZK_ERROR_GENERAL;
    return 0;
}

// r^e when it fits 64 bits.
bool power64(std::uint32_t radix, std::uint32_t exponent, std::uint64_t *result) {
    std::uint64_t value = 1;
    // With a radix of 2 or more this stops after at most 64 multiplications, however large the
    // exponent. A radix of 1 would never overflow and would run through the whole exponent, so
    // callers check the radix first. On false, *result is left as it was.
    for (std::uint32_t i = 0; i < exponent; ++i)
        if (__builtin_mul_overflow(value, static_cast<std::uint64_t>(radix), &value))
            return false;
    *result = value;
    return true;
}

// Zero counts as one byte. The length < 8 test comes first because shifting a 64-bit value by 64
// is undefined.
std::uint32_t byteLength64(std::uint64_t value) {
    std::uint32_t length = 1;
    while (length < 8 && (value >> (8 * length)) != 0)
        ++length;
    return length;
}

// n of 1 is accepted: then u is 0, r^u is 1 and half A stays 0, while r^v is at least 2.
bool validDomain(const Domain &domain) {
    return domain.radix >= 2 && domain.radix <= kMaxRadix && domain.n >= 1 &&
           (domain.tweak != nullptr || domain.tweakLength == 0);
}

// The per-value state of the round function.
struct Prf {
    unsigned char chain[kBlock];    // CBC-MAC state after P and Q's constant blocks
    unsigned char tailHead[kBlock]; // Q's constant bytes that share a block with [i]
    // Between 0 and 15; also the offset of [i] in the round tail, with B starting one byte later.
    std::uint32_t tailHeadLength;
    std::uint32_t b;                // bytes of [NUM(B)]^b
    std::uint32_t d;                // 4 * ceil(b / 4) + 4
    std::uint32_t tailLength;       // tailHeadLength + 1 + b, a multiple of 16
    std::uint32_t extraBlocks;      // ceil(d / 16) - 1
};

// Absorbs everything that does not change between rounds. The caller picks b so that either half
// fits in b bytes, and must not use *prf after a nonzero status.
int prfSetup(const Key &key, const Domain &domain, std::uint32_t u, std::uint32_t b, Prf *prf) {
    const std::uint32_t radix = domain.radix;
    const std::uint32_t n = domain.n;
    const std::uint32_t t = domain.tweakLength;
    // Bytes in order: 1, 2, 1, radix in three bytes, 10 rounds, u mod 256, then n and t in four
    // bytes each. The CBC chain starts from zero, so encrypting P directly gives the first
    // chaining value.
    unsigned char p[kBlock] = {1,
                               2,
                               1,
                               static_cast<unsigned char>(radix >> 16),
                               static_cast<unsigned char>(radix >> 8),
                               static_cast<unsigned char>(radix),
                               10,
                               static_cast<unsigned char>(u & 0xFF),
                               static_cast<unsigned char>(n >> 24),
                               static_cast<unsigned char>(n >> 16),
                               static_cast<unsigned char>(n >> 8),
                               static_cast<unsigned char>(n),
                               static_cast<unsigned char>(t >> 24),
                               static_cast<unsigned char>(t >> 16),
                               static_cast<unsigned char>(t >> 8),
                               static_cast<unsigned char>(t)};
    if (int status = aes(key, p, kBlock, prf->chain); status != 0)
        return status;
    // Fills t + pad + 1 + b up to a multiple of 16; reducing t and b first keeps the sum from
    // overflowing. With t = 20 and b = 4 the sum is 4 + 4 + 1 = 9, so pad is 7. The 27 constant
    // bytes give one full block and a tail head of 11: tweak bytes 16 to 19, then seven zeros. The
    // tail is 11 + 1 + 4 = 16 bytes.
    const std::uint32_t pad = (kBlock - (t % kBlock + b % kBlock + 1) % kBlock) % kBlock;
    const std::uint64_t constant = static_cast<std::uint64_t>(t) + pad; // T || 0^pad
    const std::uint64_t fullBlocks = constant / kBlock;
    for (std::uint64_t k = 0; k < fullBlocks; ++k) {
        const std::uint64_t start = k * kBlock;
        for (std::uint32_t j = 0; j < kBlock; ++j) {
            // Positions from t onward are padding. This test also keeps a null tweak from being
            // read when t is 0.
            const std::uint64_t at = start + j;
            prf->chain[j] ^= at < t ? domain.tweak[at] : 0;
        }
        if (int status = aes(key, prf->chain, kBlock, prf->chain); status != 0)
            return status;
    }
    prf->tailHeadLength = static_cast<std::uint32_t>(constant - fullBlocks * kBlock);
    for (std::uint32_t j = 0; j < prf->tailHeadLength; ++j) {
        const std::uint64_t at = fullBlocks * kBlock + j;
        prf->tailHead[j] = at < t ? domain.tweak[at] : 0;
    }
    prf->b = b;
    // b = 4 gives d = 8, b = 8 gives 12, both within one block of S; b = 13 gives 20 and so one
    // extra block.
    prf->d = 4 * ((b + 3) / 4) + 4;
    prf->tailLength = prf->tailHeadLength + 1 + b;
    prf->extraBlocks = (prf->d + kBlock - 1) / kBlock - 1;
    return 0;
}

// Copying through words with memcpy puts no alignment demand on either pointer, and the tail and S
// are plain byte buffers.
void xorBlock(unsigned char *into, const unsigned char *from) {
    std::uint64_t x[2];
    std::uint64_t y[2];
    std::memcpy(x, into, kBlock);
    std::memcpy(y, from, kBlock);
    x[0] ^= y[0];
    x[1] ^= y[1];
    std::memcpy(into, x, kBlock);
}

// y's bytes S (at least d, in whole blocks: (extraBlocks + 1) * 16 bytes)
// from the tail of Q, which the caller filled with the tail head, [i] and B.
// The caller wipes S.
int prfRound(const Key &key, const Prf &prf, const unsigned char *tail, unsigned char *s) {
    // Works on a copy, so prf.chain stays the common starting point for all ten rounds.
    std::memcpy(s, prf.chain, kBlock);
    for (std::uint32_t offset = 0; offset < prf.tailLength; offset += kBlock) {
        xorBlock(s, tail + offset);
        if (int status = aes(key, s, kBlock, s); status != 0)
            return status;
    }
    // S = R || CIPH(R xor [1]^16) || CIPH(R xor [2]^16) ..., in one call.
    for (std::uint32_t j = 1; j <= prf.extraBlocks; ++j) {
        unsigned char *block = s + j * kBlock;
        std::memcpy(block, s, kBlock);
        block[12] ^= static_cast<unsigned char>(j >> 24);
        block[13] ^= static_cast<unsigned char>(j >> 16);
        block[14] ^= static_cast<unsigned char>(j >> 8);
        block[15] ^= static_cast<unsigned char>(j);
    }
    // The extra blocks were all derived from R before this call. Encryption starts behind the
    // first block, so R itself stays in place as the first 16 bytes of S.
    if (prf.extraBlocks > 0)
        return aes(key, s + kBlock, prf.extraBlocks * kBlock, s + kBlock);
    return 0;
}

// ---------------------------------------------------------------------------
// The 64-bit path.

using U128 = unsigned __int128;

struct Moduli64 {
    std::uint32_t u;
    std::uint64_t mu; // r^u
    std::uint64_t mv; // r^v
};

bool moduli64(const Domain &domain, Moduli64 *m) {
    if (!validDomain(domain))
        return false;
    m->u = domain.n / 2;
    // v is u or u + 1, so once r^v fits, r^u does too. Both being below 2^64 also keeps their
    // product r^n within 128 bits, which value64 relies on.
    return power64(domain.radix, domain.n - m->u, &m->mv) && power64(domain.radix, m->u, &m->mu);
}

// Left-pads with zeros to exactly count bytes; higher bytes of a larger value would be dropped, so
// the value must fit.
void putBigEndian(std::uint64_t value, unsigned char *out, std::uint32_t count) {
    for (std::uint32_t i = count; i > 0; --i) {
        out[i - 1] = static_cast<unsigned char>(value);
        value >>= 8;
    }
}

// The round on half x: y mod modulus.  s is the caller's, wiped by it.
int round64(const Key &key, const Prf &prf, unsigned char *tail, unsigned char *s, std::uint8_t i, std::uint64_t x,
            std::uint64_t modulus, std::uint64_t *y) {
    // Only [i] and B are rewritten; the tail head in front of them was copied in once by halves64
    // and must survive from round to round.
    tail[prf.tailHeadLength] = i;
    putBigEndian(x, tail + prf.tailHeadLength + 1, prf.b);
    if (int status = prfRound(key, prf, tail, s); status != 0)
        return status;
    // Here b is at most 8, so d is 8 or 12. Twelve bytes are 96 bits and need the wider type
    // before the reduction.
    if (prf.d <= 8) { // b <= 4: y fits 64 bits
        std::uint64_t value = 0;
        for (std::uint32_t j = 0; j < prf.d; ++j)
            value = (value << 8) | s[j];
        *y = value % modulus;
    } else {
        U128 value = 0;
        for (std::uint32_t j = 0; j < prf.d; ++j)
            value = (value << 8) | s[j];
        *y = static_cast<std::uint64_t>(value % modulus);
    }
    return 0;
}

// (a + y) mod m and (a - y) mod m for a, y < m, without division.
std::uint64_t addMod(std::uint64_t a, std::uint64_t y, std::uint64_t m) {
    const std::uint64_t sum = a + y;
    // The true sum is below 2m, so one subtraction is enough. If the sum wrapped past 2^64,
    // subtracting m wraps it back. In 8 bits with m = 250, 200 + 100 wraps to 44, and 44 - 250
    // wraps to 50, which is 300 - 250.
    return (sum < a || sum >= m) ? sum - m : sum;
}

// Taking m - y first keeps the result below m without overflow: 3 - 5 mod 10 is 3 + 5 = 8.
std::uint64_t subMod(std::uint64_t a, std::uint64_t y, std::uint64_t m) { return a >= y ? a - y : a + (m - y); }

int halves64(const Key &key, const Domain &domain, const Moduli64 &m, Direction direction, std::uint64_t *a,
             std::uint64_t *b) {
    Prf prf;
    // d is at most 12 here, so S is one block and Q's tail at most two.
    unsigned char tail[2 * kBlock];
    unsigned char s[kBlock];
    // b comes from the largest half, r^v - 1, not from r^v: for radix 2 and v = 8 that is 255, one
    // byte, where 256 would take two. Half A is below r^u, so it fits as well.
    int status = prfSetup(key, domain, m.u, byteLength64(m.mv - 1), &prf);
    if (status == 0) {
        std::memcpy(tail, prf.tailHead, prf.tailHeadLength);
        std::uint64_t y = 0;
        // Even rounds change A using B, odd rounds change B using A. A failure part way leaves the
        // halves in an intermediate state, so they are usable only with status 0.
        if (direction == Direction::Encrypt) {
            for (std::uint8_t i = 0; i < 10; i += 2) {
                if ((status = round64(key, prf, tail, s, i, *b, m.mu, &y)) != 0)
                    break;
                *a = addMod(*a, y, m.mu);
                if ((status = round64(key, prf, tail, s, static_cast<std::uint8_t>(i + 1), *a, m.mv, &y)) != 0)
                    break;
                *b = addMod(*b, y, m.mv);
            }
        } else {
            // Undoes the rounds from 9 down to 0. Each step sees the same other half as in
            // encryption, so it gets the same y and subtracts it. The counter is signed because an
            // unsigned one could never fall below 0 and end the loop.
            for (int i = 8; i >= 0; i -= 2) {
                if ((status = round64(key, prf, tail, s, static_cast<std::uint8_t>(i + 1), *a, m.mv, &y)) != 0)
                    break;
                *b = subMod(*b, y, m.mv);
                if ((status = round64(key, prf, tail, s, static_cast<std::uint8_t>(i), *b, m.mu, &y)) != 0)
                    break;
                *a = subMod(*a, y, m.mu);
            }
        }
        y = 0;
    }
    // The tail held the halves and S the round output; OPENSSL_cleanse is used because a plain
    // memset of dying locals may be optimised away.
    OPENSSL_cleanse(tail, sizeof tail);
    OPENSSL_cleanse(s, sizeof s);
    OPENSSL_cleanse(&prf, sizeof prf);
    return status;
}

int writeMinimal(const unsigned char *bytes, std::uint32_t length, unsigned char *output, std::uint32_t outputSize,
                 std::uint32_t *outputLength) {
    std::uint32_t skip = 0;
    // Stops before the last byte, so an all-zero value still yields one 0 byte.
    while (skip + 1 < length && bytes[skip] == 0)
        ++skip;
    const std::uint32_t needed = length - skip;
    *outputLength = needed;
    // The needed length is already stored, so a call with a null output serves as a size query, at
    // the cost of a full run.
    if (output == nullptr || outputSize < needed)
        return ZK_ERROR_BUFFER_TOO_SMALL;
    std::memmove(output, bytes + skip, needed);
    return 0;
}

int value64(const Key &key, const Domain &domain, const Moduli64 &m, Direction direction, const unsigned char *x,
            std::uint32_t xLength, unsigned char *output, std::uint32_t outputSize, std::uint32_t *outputLength) {
    std::uint32_t skip = 0;
    while (skip < xLength && x[skip] == 0)
        ++skip;
    // Leading zeros are not counted, so a long but zero-padded input passes; 16 significant bytes
    // are what the 128-bit integer holds.
    if (xLength - skip > 16)
        return ZK_ERROR_INVALID_INPUT;
    U128 value = 0;
    for (std::uint32_t j = skip; j < xLength; ++j)
        value = (value << 8) | x[j];
    if (value >= static_cast<U128>(m.mu) * m.mv)
        return ZK_ERROR_INVALID_INPUT;
    // For radix 10 and n = 5, mu is 100 and mv is 1000, so 12345 splits into a = 12 and b = 345.
    // The range check above guarantees a < mu.
    std::uint64_t a = static_cast<std::uint64_t>(value / m.mv);
    std::uint64_t b = static_cast<std::uint64_t>(value % m.mv);
    int status = halves64(key, domain, m, direction, &a, &b);
    unsigned char bytes[16];
    if (status == 0) {
        // The input has been read completely into value by now, so output may overlap it.
        value = static_cast<U128>(a) * m.mv + b;
        for (int j = 15; j >= 0; --j) {
            bytes[j] = static_cast<unsigned char>(value);
            value >>= 8;
        }
        status = writeMinimal(bytes, sizeof bytes, output, outputSize, outputLength);
    }
    value = 0;
    a = b = 0;
    OPENSSL_cleanse(bytes, sizeof bytes);
    return status;
}

// ---------------------------------------------------------------------------
// The BIGNUM path.

class BigValue {
public:
    explicit BigValue(ZkMemoryCtx *memory) : scratch_(memory) {}
    ~BigValue() {
        // The numbers belong to the BN_CTX and are only cleared here, which has to happen before
        // the context is ended and freed. Those that start() did not reach are still null.
        for (BIGNUM *number : {x_, a_, b_, mu_, mv_, y_})
            if (number != nullptr)
                BN_clear(number);
        if (bn_ != nullptr) {
            BN_CTX_end(bn_);
            BN_CTX_free(bn_);
        }
    }
    BigValue(const BigValue &) = delete;
    BigValue &operator=(const BigValue &) = delete;

    // Serves one run per object: start() creates a new context without releasing an earlier one.
    int run(const Key &key, const Domain &domain, Direction direction, const unsigned char *x, std::uint32_t xLength,
            unsigned char *output, std::uint32_t outputSize, std::uint32_t *outputLength) {
        if (scratch_.memory() == nullptr)
            return ZK_ERROR_INVALID_INPUT;
        if (int status = start(); status != 0)
            return status;
        const std::uint32_t u = domain.n / 2;
        const std::uint32_t v = domain.n - u;
        BIGNUM *radix = BN_CTX_get(bn_);
        // y_ serves in turn as the exponents u and v, as r^n for the range check, as r^v - 1 for
        // the byte length, and as the round value.
        if (radix == nullptr || BN_set_word(radix, domain.radix) != 1 || BN_set_word(y_, u) != 1 ||
            BN_exp(mu_, radix, y_, bn_) != 1 || BN_set_word(y_, v) != 1 || BN_exp(mv_, radix, y_, bn_) != 1 ||
            BN_mul(y_, mu_, mv_, bn_) != 1 || BN_bin2bn(x, static_cast<int>(xLength), x_) == nullptr)
            return ZK_ERROR_GENERAL;
        if (BN_cmp(x_, y_) >= 0)
            return ZK_ERROR_INVALID_INPUT;
        if (BN_div(a_, b_, x_, mv_, bn_) != 1 || BN_copy(y_, mv_) == nullptr || BN_sub_word(y_, 1) != 1)
            return ZK_ERROR_GENERAL;
        Prf prf;
        if (int status = prfSetup(key, domain, u, static_cast<std::uint32_t>(BN_num_bytes(y_)), &prf);
            status != 0)
            return status;
        const std::uint64_t sLength = static_cast<std::uint64_t>(prf.extraBlocks + 1) * kBlock;
        const std::uint64_t size = static_cast<std::uint64_t>(prf.tailLength) + sLength;
        // OpenSSL takes these lengths as int, so the whole buffer is held to the largest positive
        // int.
        if (size > 0x7FFFFFFFu)
            return ZK_ERROR_INVALID_INPUT;
        if (!scratch_.allocate(static_cast<std::uint32_t>(size), "qbr::ff1::runValue", __LINE__))
            return ZK_ERROR_MEMORY;
        // One allocation holds the round tail followed by S.
        unsigned char *tail = scratch_.data();
        unsigned char *s = scratch_.data() + prf.tailLength;
        std::memcpy(tail, prf.tailHead, prf.tailHeadLength);
        // The bytes now live in the scratch tail; from here on only the other fields of prf may be
        // used.
        OPENSSL_cleanse(&prf.tailHead, sizeof prf.tailHead);

        auto step = [&](int i, BIGNUM *target, const BIGNUM *other, const BIGNUM *modulus, bool add) -> int {
            tail[prf.tailHeadLength] = static_cast<unsigned char>(i);
            // Pads B with leading zeros to exactly b bytes, since its position in the block must
            // not depend on its size; it fails if the number does not fit.
            if (BN_bn2binpad(other, tail + prf.tailHeadLength + 1, static_cast<int>(prf.b)) < 0)
                return ZK_ERROR_GENERAL;
            if (int status = prfRound(key, prf, tail, s); status != 0)
                return status;
            if (BN_bin2bn(s, static_cast<int>(prf.d), y_) == nullptr)
                return ZK_ERROR_GENERAL;
            // y_ need not be reduced beforehand: both calls return a remainder from 0 to modulus -
            // 1, also when the subtraction goes negative.
            int ok = add ? BN_mod_add(target, target, y_, modulus, bn_) : BN_mod_sub(target, target, y_, modulus, bn_);
            return ok == 1 ? 0 : ZK_ERROR_GENERAL;
        };
        int status = 0;
        if (direction == Direction::Encrypt) {
            for (int i = 0; i < 10 && status == 0; i += 2) {
                status = step(i, a_, b_, mu_, true);
                if (status == 0)
                    status = step(i + 1, b_, a_, mv_, true);
            }
        } else {
            for (int i = 8; i >= 0 && status == 0; i -= 2) {
                status = step(i + 1, b_, a_, mv_, false);
                if (status == 0)
                    status = step(i, a_, b_, mu_, false);
            }
        }
        OPENSSL_cleanse(&prf, sizeof prf);
        if (status != 0)
            return status;
        if (BN_mul(x_, a_, mv_, bn_) != 1 || BN_add(x_, x_, b_) != 1)
            return ZK_ERROR_GENERAL;
        // BN_num_bytes gives 0 for zero, but the result is at least one byte long, as in
        // writeMinimal.
        const std::uint32_t needed = BN_is_zero(x_) ? 1 : static_cast<std::uint32_t>(BN_num_bytes(x_));
        *outputLength = needed;
        if (output == nullptr || outputSize < needed)
            return ZK_ERROR_BUFFER_TOO_SMALL;
        if (BN_bn2binpad(x_, output, static_cast<int>(needed)) < 0)
            return ZK_ERROR_GENERAL;
        return 0;
    }

private:
    int start() {
        bn_ = BN_CTX_new();
        if (bn_ == nullptr)
            return ZK_ERROR_MEMORY;
        // Follows the allocation directly, so a non-null bn_ means a started frame and the
        // destructor can pair it with BN_CTX_end.
        BN_CTX_start(bn_);
        for (BIGNUM **number : {&x_, &a_, &b_, &mu_, &mv_, &y_})
            if ((*number = BN_CTX_get(bn_)) == nullptr)
                return ZK_ERROR_MEMORY;
        return 0;
    }

    BN_CTX *bn_ = nullptr;
    BIGNUM *x_ = nullptr;
    BIGNUM *a_ = nullptr;
    BIGNUM *b_ = nullptr;
    BIGNUM *mu_ = nullptr;
    BIGNUM *mv_ = nullptr;
    BIGNUM *y_ = nullptr;
    qbr::SecureBuffer scratch_; // the round tail and S, wiped on release
};

} // namespace

int setKey(Key *key, const unsigned char *bytes, std::uint32_t length) {
    const EcbCiphers &ciphers = ecbCiphers();
    const EVP_CIPHER *cipher = nullptr;
    switch (length) {
    case 16: cipher = ciphers.aes128; break;
    case 24: cipher = ciphers.aes192; break;
    case 32: cipher = ciphers.aes256; break;
    // This and the next two checks return before the context is touched, so an earlier key stays
    // loaded.
    default: return ZK_ERROR_INVALID_KEY_LENGTH;
    }
    if (key == nullptr || bytes == nullptr)
        return ZK_ERROR_INVALID_KEY_LENGTH;
    if (cipher == nullptr)
        return ZK_ERROR_GENERAL;
    if (key->evp == nullptr && (key->evp = EVP_CIPHER_CTX_new()) == nullptr)
        return ZK_ERROR_MEMORY;
    if (EVP_EncryptInit_ex2(key->evp, cipher, bytes, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(key->evp, 0) != 1) {
        // hasKey looks only at the pointer, so a context whose setup failed must be freed rather
        // than kept.
        clearKey(key);
        return ZK_ERROR_GENERAL;
    }
    return 0;
}

void clearKey(Key *key) {
    if (key == nullptr || key->evp == nullptr)
        return;
    EVP_CIPHER_CTX_free(key->evp);
    // Makes hasKey false and a second call harmless.
    key->evp = nullptr;
}

bool fits64(std::uint32_t radix, std::uint32_t n) {
    std::uint64_t ignored = 0;
    // n - n / 2 is v. For radix 10, n = 38 gives 10^19, which fits, and n = 39 gives 10^20, which
    // does not. A true result does not validate the domain: n of 0 and radices above kMaxRadix can
    // pass too.
    return radix >= 2 && power64(radix, n - n / 2, &ignored);
}

int runHalves64(const Key &key, const Domain &domain, Direction direction, std::uint64_t *a, std::uint64_t *b) {
    Moduli64 m;
    // The order matters: moduli64 fills m before the halves are compared with its moduli.
    if (a == nullptr || b == nullptr || !moduli64(domain, &m) || *a >= m.mu || *b >= m.mv)
        return ZK_ERROR_INVALID_INPUT;
    if (!hasKey(&key))
        return ZK_ERROR_NO_KEY;
    return halves64(key, domain, m, direction, a, b);
}

int runValue(const Key &key, const Domain &domain, Direction direction, ZkMemoryCtx *memory,
             const unsigned char *x, std::uint32_t xLength, unsigned char *output, std::uint32_t outputSize,
             std::uint32_t *outputLength) {
    // The length limit is there because BN_bin2bn takes an int.
    if (outputLength == nullptr || (x == nullptr && xLength != 0) || !validDomain(domain) || xLength > 0x7FFFFFFFu)
        return ZK_ERROR_INVALID_INPUT;
    if (!hasKey(&key))
        return ZK_ERROR_NO_KEY;
    Moduli64 m;
    // The domain has been validated, so false here means only that r^v needs more than 64 bits.
    if (moduli64(domain, &m))
        return value64(key, domain, m, direction, x, xLength, output, outputSize, outputLength);
    BigValue big(memory);
    return big.run(key, domain, direction, x, xLength, output, outputSize, outputLength);
}

} // namespace qbr::ff1
