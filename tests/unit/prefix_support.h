// prefix_support.h - shared pieces of the prefix cipher tests: a packer that
// hands the cipher a 4-byte big-endian value and a chosen largest value M,
// an independent model of the cipher over OpenSSL EVP, and an object fixture.
#pragma once

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <vector>

#include "qbr-core/crypto/algorithms/packers/fpectx.h"
#include "qbr-core/crypto/algorithms/prefix/prefix.h"
#include "qbr-core/crypto/object/libctx.h"
#include "quiblumo/zk_block_cipher.h"
#include "quiblumo/zk_cache.h"
#include "quiblumo/zk_key.h"
#include "quiblumo/zk_libctx.h"
#include "quiblumo/zk_prefix.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"
#include "support/test_context.h"

namespace prefixtest {

using Bytes = std::vector<unsigned char>;
using Table = std::vector<std::uint32_t>;

// ---------------------------------------------------------------------------
// The packer: text = the value as 4 big-endian bytes; the domain's largest
// value comes from the packing info (a Domain), its bit length likewise
// (the true bit length unless the test overrides it).

struct Domain {
    std::uint32_t largest;
};

inline std::uint32_t bitLength(std::uint32_t m) {
    std::uint32_t bits = 0;
    while (m != 0) {
        ++bits;
        m >>= 1;
    }
    return bits;
}

inline int binaryPack(ZkLibCtx *, CorxFPECtx *fpe, std::uint32_t, std::uint32_t, std::uint32_t *outputSymbols,
                      const unsigned char *text, std::uint32_t length, unsigned char *value, std::uint32_t size,
                      std::uint32_t *valueLength, unsigned char *domain, std::uint32_t *domainLength,
                      std::uint32_t *bits) {
    const auto *d = static_cast<const Domain *>(fpe->packerCtx);
    if (length != 4)
        return ZK_ERROR_INVALID_INPUT_LENGTH;
    if (size < 4) {
        *valueLength = *domainLength = 4;
        return ZK_ERROR_BUFFER_TOO_SMALL;
    }
    std::memcpy(value, text, 4);
    for (int i = 0; i < 4; ++i)
        domain[i] = static_cast<unsigned char>(d->largest >> (24 - 8 * i));
    *valueLength = *domainLength = 4;
    *bits = bitLength(d->largest);
    *outputSymbols = 0;
    fpe->symbolCount = 4;
    return 0;
}

inline int binaryUnpack(ZkLibCtx *, CorxFPECtx *, std::uint32_t, std::uint32_t, const unsigned char *value,
                        std::uint32_t valueLength, std::uint32_t symbols, unsigned char *output,
                        std::uint32_t *outputLength) {
    if (valueLength != 4 || symbols != 4)
        return ZK_ERROR_INVALID_INPUT_LENGTH;
    std::memcpy(output, value, 4);
    *outputLength = 4;
    return 0;
}

inline int ZkFPEPackingBinary(ZkAlgorithmObject *, ZkFPEPackingInfo *info, ZkU32 selector) {
    if (selector != ZK_SEL_PACKING_SCHEME)
        return ZK_ERROR_INVALID_TYPE;
    info->fpeCtx->packerCtx = info->packingInfo;
    info->fpeCtx->PackData = binaryPack;
    info->fpeCtx->UnpackData = binaryUnpack;
    info->fpeCtx->packedUnit = 1;
    return 0;
}

// ---------------------------------------------------------------------------
// The model, straight from the construction: AES over EVP, a plain sort of
// the 16-byte outputs, SHA-256 over EVP.

inline Bytes sha256(const Bytes &data) {
    Bytes out(32);
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), out.data(), &length, EVP_sha256(), nullptr), 1);
    return out;
}

inline const EVP_CIPHER *ecbFor(std::size_t keyLength) {
    return keyLength == 16 ? EVP_aes_128_ecb() : keyLength == 24 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
}

// The decrypt table: entry k = the value whose AES output has rank k.
inline Table modelDecryptTable(const Bytes &key, std::uint32_t largest) {
    const std::size_t count = std::size_t{largest} + 1;
    Bytes in(count * 16, 0), out(count * 16 + 16);
    for (std::size_t i = 0; i < count; ++i)
        for (int b = 0; b < 4; ++b)
            in[i * 16 + 12 + b] = static_cast<unsigned char>(i >> (24 - 8 * b));
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int length = 0;
    EXPECT_EQ(EVP_EncryptInit_ex(ctx, ecbFor(key.size()), nullptr, key.data(), nullptr), 1);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EXPECT_EQ(EVP_EncryptUpdate(ctx, out.data(), &length, in.data(), static_cast<int>(in.size())), 1);
    EVP_CIPHER_CTX_free(ctx);
    Table dec(count);
    std::iota(dec.begin(), dec.end(), 0u);
    std::sort(dec.begin(), dec.end(), [&](std::uint32_t a, std::uint32_t b) {
        return std::memcmp(&out[a * 16], &out[b * 16], 16) < 0;
    });
    return dec;
}

inline Table invert(const Table &dec) {
    Table enc(dec.size());
    for (std::uint32_t k = 0; k < dec.size(); ++k)
        enc[dec[k]] = k;
    return enc;
}

// Variant 1's table key: SHA-256(00 || c || M in c bytes || key), cut to the
// key's length.
inline Bytes modelTableKey(const Bytes &key, std::uint32_t largest, std::uint32_t variant) {
    if (variant == 0)
        return key;
    Bytes m;
    for (int shift = 24; shift >= 0; shift -= 8)
        if (!m.empty() || (largest >> shift) != 0 || shift == 0)
            m.push_back(static_cast<unsigned char>(largest >> shift));
    Bytes data{0x00, static_cast<unsigned char>(m.size())};
    data.insert(data.end(), m.begin(), m.end());
    data.insert(data.end(), key.begin(), key.end());
    Bytes digest = sha256(data);
    digest.resize(key.size());
    return digest;
}

inline std::uint32_t modelOffset(const Bytes &key, const Bytes &tweak, std::uint32_t largest) {
    Bytes data = key;
    data.insert(data.end(), tweak.begin(), tweak.end());
    const Bytes h = sha256(data);
    const std::uint32_t first = (std::uint32_t{h[0]} << 24) | (std::uint32_t{h[1]} << 16) | (h[2] << 8) | h[3];
    return static_cast<std::uint32_t>(first % (std::uint64_t{largest} + 1));
}

// ---------------------------------------------------------------------------
// One prefix cipher object over the binary packer.

class PrefixObject {
public:
    PrefixObject(ZkLibCtx *ctx, Domain *domain, const Bytes &tweak = {}, std::uint32_t variant = 0) : ctx_(ctx) {
        tweak_ = tweak;
        ZkPrefixCipherInfo info{ZkAlgorithmImplAES, nullptr, ZkFPEPackingBinary, domain,
                                tweak_.empty() ? nullptr : tweak_.data(), static_cast<ZkU32>(tweak_.size()),
                                variant};
        status_ = ZkCreateAlgorithmObject(ctx, ZkAlgorithmImplPrefixCipher, &info, &object_);
    }
    ~PrefixObject() {
        ZkDestroyAlgorithmObject(&object_);
        ZkDestroyKeyObject(&key_);
    }
    PrefixObject(const PrefixObject &) = delete;
    PrefixObject &operator=(const PrefixObject &) = delete;

    int status() const { return status_; }
    ZkAlgorithmObject *object() const { return object_; }
    CorxPrefixOwn *own() const {
        return qbr::fpeCipherOwnOf<CorxPrefixOwn>(static_cast<CorxCipherClassCtx *>(object_->classCtx));
    }

    int setKey(const Bytes &key) {
        ZkDestroyKeyObject(&key_);
        if (int status = ZkCreateKeyObject(ctx_, ZkKeyImplDefault, nullptr, &key_); status != 0)
            return status;
        Bytes copy = key;
        ZkItem item{copy.data(), static_cast<ZkU32>(copy.size())};
        return ZkSetKeyParam(key_, ZkKeyParamAES, &item);
    }

    // Init then one value; *out receives the result.
    int run(bool encrypting, std::uint32_t x, std::uint32_t *out) {
        if (int status = encrypting ? ZkEncryptInit(object_, key_) : ZkDecryptInit(object_, key_); status != 0)
            return status;
        return again(encrypting, x, out);
    }
    // One more value without a new Init.
    int again(bool encrypting, std::uint32_t x, std::uint32_t *out) {
        unsigned char in[4] = {static_cast<unsigned char>(x >> 24), static_cast<unsigned char>(x >> 16),
                               static_cast<unsigned char>(x >> 8), static_cast<unsigned char>(x)};
        unsigned char result[8] = {};
        ZkU32 length = 0;
        int status = encrypting ? ZkEncryptFinal(object_, nullptr, in, 4, result, sizeof result, &length)
                                : ZkDecryptFinal(object_, nullptr, in, 4, result, sizeof result, &length);
        if (status == 0 && length != 4)
            return -1;
        *out = (std::uint32_t{result[0]} << 24) | (std::uint32_t{result[1]} << 16) | (result[2] << 8) | result[3];
        return status;
    }

private:
    ZkLibCtx *ctx_;
    Bytes tweak_;
    ZkAlgorithmObject *object_ = nullptr;
    ZkKeyObject *key_ = nullptr;
    int status_ = -1;
};

// Loads a fresh basic prefix cache into ctx (the context keeps the only
// reference).  The cache comes with its slots; no cipher has used it yet.
inline int loadCache(ZkLibCtx *ctx) {
    ZkPrefixCacheCtx *cache = nullptr;
    if (int status = ZkCreatePrefixCacheCtx(ctx, ZkPrefixCacheCtxImplBasic, nullptr, &cache); status != 0)
        return status;
    const int status = ZkSetLibCtxParam(ctx, ZkLibCtxParamPrefixCacheCtx, cache);
    ZkDestroyPrefixCacheCtx(&cache);
    return status;
}

inline std::uint32_t listedCount(ZkLibCtx *ctx) {
    ZkU32 count = 0;
    EXPECT_EQ(ZkGetPrefixCacheElementCount(ctx, &count), 0);
    return count;
}

} // namespace prefixtest
