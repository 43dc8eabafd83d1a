// emestar_large_test.cpp - EME*, FPE long and AES-EMES at large sizes.
//
// The transform works a chunk of blocks per AES call with its mask
// sequences on vectors; here it is held against the block-at-a-time form
// it replaced (kept below, unchanged, as the reference) at lengths around
// the chunk, renewal and block edges up to 1 MiB, both directions, with and
// without a tweak, in place and from a separate input.  FPE long objects at
// 1 KiB to 16 KiB symbols are held against an object whose packer runs the
// multiple-precision slots only, and AES-EMES messages of up to 1 MiB make
// the round trip and match the reference transform.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "qbr-core/crypto/algorithms/fpelong/fpelong.h"
#include "qbr-core/crypto/algorithms/packers/asciipack.h"
#include "qbr-core/crypto/object/algobj.h"
#include "quiblumo/zk_aesemes.h"
#include "quiblumo/zk_algorithms.h"
#include "quiblumo/zk_block_cipher.h"
#include "quiblumo/zk_fpe_packing.h"
#include "quiblumo/zk_fpelong.h"
#include "quiblumo/zk_key.h"
#include "quiblumo/zk_mpint.h"
#include "quiblumo/zk_status.h"
#include "support/test_context.h"
#include "support/vector_levels.h"

namespace emestar_large_test { // file-local names, distinct in a unity build
namespace {

using Bytes = std::vector<unsigned char>;
using qbr::eme::doubleBlock;
using qbr::eme::kBlock;
using qbr::eme::Keys;
using qbr::test::TestContext;

// ---------------------------------------------------------------------------
// The reference: the transform as it was, one block at a time.

void xorBlock(unsigned char *out, const unsigned char *a, const unsigned char *b) {
    for (std::uint32_t i = 0; i < kBlock; ++i)
        out[i] = static_cast<unsigned char>(a[i] ^ b[i]);
}

bool aesBlocks(EVP_CIPHER_CTX *evp, const unsigned char *in, unsigned char *out, std::uint32_t length) {
    int written = 0;
    return EVP_CipherUpdate(evp, out, &written, in, static_cast<int>(length)) == 1 &&
           written == static_cast<int>(length);
}

int referenceTransform(const Keys &keys, bool encrypting, const unsigned char *tweak, unsigned char *w,
                       std::uint32_t bits) {
    if (bits < qbr::eme::kMinBits)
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
    unsigned char *partial = w + full * kBlock;

    // First layer: PPP_i = E(P_i ^ L_i), all blocks in one EVP call.
    unsigned char mask[kBlock];
    std::memcpy(mask, keys.l, kBlock);
    for (std::uint32_t i = 0; i < full; ++i) {
        xorBlock(w + i * kBlock, w + i * kBlock, mask);
        doubleBlock(mask, mask);
    }
    if (!aesBlocks(e, w, w, full * kBlock))
        return ZK_ERROR_GENERAL;

    // PP_N: the partial block with one 1 bit and then 0 bits behind it.
    unsigned char padded[kBlock] = {};
    if (r != 0) {
        std::memcpy(padded, partial, r);
        if (s == 0)
            padded[r] = 0x80;
        else
            padded[r - 1] = static_cast<unsigned char>(padded[r - 1] | (1u << (s - 1)));
    }

    // Tweak hash, always with AES encryption.
    unsigned char tstar[kBlock];
    if (tweak == nullptr) {
        if (!aesBlocks(keys.encrypt, keys.r, tstar, kBlock))
            return ZK_ERROR_GENERAL;
    } else {
        unsigned char r2[kBlock];
        doubleBlock(keys.r, r2);
        xorBlock(tstar, tweak, r2);
        if (!aesBlocks(keys.encrypt, tstar, tstar, kBlock))
            return ZK_ERROR_GENERAL;
        xorBlock(tstar, tstar, r2);
    }

    unsigned char mp[kBlock];
    std::memcpy(mp, tstar, kBlock);
    for (std::uint32_t i = 0; i < full; ++i)
        xorBlock(mp, mp, w + i * kBlock);
    if (r != 0)
        xorBlock(mp, mp, padded);
    unsigned char mc[kBlock];
    if (!aesBlocks(e, mp, mc, kBlock))
        return ZK_ERROR_GENERAL;

    unsigned char lastCC[kBlock] = {};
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

    unsigned char m1[kBlock];
    xorBlock(m1, mp, mc);
    unsigned char m[kBlock];
    std::memcpy(m, m1, kBlock);
    unsigned char sum[kBlock];
    std::memcpy(sum, mc, kBlock);
    xorBlock(sum, sum, tstar);
    for (std::uint32_t i = 1; i < full; ++i) { // block i + 1 of the text
        unsigned char *block = w + i * kBlock;
        if (i % 128 == 0) {
            unsigned char mpi[kBlock];
            unsigned char mci[kBlock];
            xorBlock(mpi, block, m1);
            if (!aesBlocks(e, mpi, mci, kBlock))
                return ZK_ERROR_GENERAL;
            xorBlock(m, mpi, mci);
            xorBlock(block, mci, m1);
        } else {
            doubleBlock(m, m);
            xorBlock(block, block, m);
        }
        xorBlock(sum, sum, block);
    }
    if (r != 0)
        xorBlock(sum, sum, lastCC);
    if (full > 0)
        std::memcpy(w, sum, kBlock);

    // Last layer: C_i = E(CCC_i) ^ L_i.
    if (!aesBlocks(e, w, w, full * kBlock))
        return ZK_ERROR_GENERAL;
    std::memcpy(mask, keys.l, kBlock);
    for (std::uint32_t i = 0; i < full; ++i) {
        xorBlock(w + i * kBlock, w + i * kBlock, mask);
        doubleBlock(mask, mask);
    }
    OPENSSL_cleanse(mp, sizeof mp);
    OPENSSL_cleanse(mc, sizeof mc);
    OPENSSL_cleanse(m1, sizeof m1);
    OPENSSL_cleanse(m, sizeof m);
    OPENSSL_cleanse(padded, sizeof padded);
    OPENSSL_cleanse(lastCC, sizeof lastCC);
    return 0;
}

// ---------------------------------------------------------------------------

class DerivedKeys {
public:
    DerivedKeys(const Bytes &key, bool decrypt) {
        EXPECT_EQ(qbr::eme::deriveKeys(keys, key.data(), static_cast<std::uint32_t>(key.size()), nullptr, 0, decrypt),
                  0);
    }
    ~DerivedKeys() {
        EVP_CIPHER_CTX_free(keys.encrypt);
        EVP_CIPHER_CTX_free(keys.decrypt);
    }
    DerivedKeys(const DerivedKeys &) = delete;
    DerivedKeys &operator=(const DerivedKeys &) = delete;
    Keys keys;
};

Bytes randomBytes(std::mt19937 &rng, std::size_t n) {
    Bytes out(n);
    for (auto &b : out)
        b = static_cast<unsigned char>(rng());
    return out;
}

// A top-aligned string of bits: the low bits of the last byte cleared.
void clearTail(Bytes &w, std::uint32_t bits) {
    if (bits % 8 != 0)
        w.back() = static_cast<unsigned char>(w.back() & (0xFF << (8 - bits % 8)));
}

TEST(EmeStarLarge, TransformMatchesTheBlockAtATimeForm) {
    std::mt19937 rng(0xE3E5);
    const Bytes key = randomBytes(rng, 16);
    DerivedKeys derived(key, true);
    const Bytes tweak = randomBytes(rng, 16);
    // Bytes around the renewal (128 blocks) and chunk (512 blocks) edges.
    std::vector<std::uint32_t> bitLengths = {128, 129, 135, 136, 255, 256, 257, 16 * 8 * 8 + 3};
    for (std::uint32_t blocks : {127u, 128u, 129u, 255u, 256u, 257u, 511u, 512u, 513u, 1023u, 1024u, 1025u, 1536u})
        for (std::uint32_t extra : {0u, 1u, 7u, 8u * 15 + 5})
            bitLengths.push_back(blocks * 128 + extra);
    bitLengths.push_back(8u << 20);       // 1 MiB
    bitLengths.push_back((8u << 20) + 9); // and a partial block after it
    // Under every level of the vector paths: the mask sequences run on
    // 256-bit, 128-bit or no vectors.
    for (const qbr::vector::Level level : qbr::test::kVectorLevels) {
        qbr::test::ScopedVectorLevel cap(level);
        SCOPED_TRACE("level " + qbr::test::vectorLevelName(level));
        for (std::uint32_t bits : bitLengths) {
            for (int variant = 0; variant < 4; ++variant) {
                const bool encrypting = variant % 2 == 0;
                const unsigned char *t = variant / 2 == 0 ? nullptr : tweak.data();
                SCOPED_TRACE("bits " + std::to_string(bits) + " variant " + std::to_string(variant));
                Bytes w = randomBytes(rng, (bits + 7) / 8);
                clearTail(w, bits);
                Bytes expected = w;
                ASSERT_EQ(referenceTransform(derived.keys, encrypting, t, expected.data(), bits), 0);
                Bytes inPlace = w;
                ASSERT_EQ(qbr::eme::transform(derived.keys, encrypting, t, inPlace.data(), bits), 0);
                EXPECT_TRUE(inPlace == expected);
                Bytes apart(w.size(), 0xA5);
                ASSERT_EQ(qbr::eme::transform(derived.keys, encrypting, t, w.data(), apart.data(), bits), 0);
                EXPECT_TRUE(apart == expected);
                // And back.
                ASSERT_EQ(qbr::eme::transform(derived.keys, !encrypting, t, apart.data(), bits), 0);
                EXPECT_TRUE(apart == w);
            }
        }
    }
}

// FPE long on 1 KiB to 16 KiB symbols: the object with the packer's usual
// slots against one whose packer runs the multiple-precision slots only.
class LongObject {
public:
    LongObject(ZkLibCtx *ctx, ZkMpIntCtx *mp, ZkU32 radix, ZkU32 variant, bool reference) {
        ZkLRFCInfo info{ZkAlgorithmImplAES, nullptr, ZkAlgorithmImplSHA256, nullptr, ZkFPEPackingASCII, mp, mp,
                        nullptr, 0, variant};
        EXPECT_EQ(ZkCreateAlgorithmObject(ctx, ZkAlgorithmImplFPELongEMES, &info, &object_), 0);
        // Digits, then upper-case letters: '0' .. '9', 'A' ...
        if (radix <= 10) {
            ranges_.push_back(ZkFPERange{48, 47 + radix, 0, radix - 1, 48, 48, radix});
        } else {
            ranges_.push_back(ZkFPERange{48, 57, 0, 9, 48, 48, radix});
            ranges_.push_back(ZkFPERange{65, 65 + radix - 11, 10, radix - 1, 55, 48, radix});
        }
        ZkFPERangeList list{static_cast<ZkU32>(ranges_.size()), ZK_FPE_RANGE_KIND_ALPHABET, 0, 0, 0, ranges_.data()};
        EXPECT_EQ(ZkSetAlgorithmParam(object_, ZkAlgorithmParamFPERangeList, &list), 0);
        if (reference) {
            CorxFPECtx *fpe = qbr::fpeCtxOf(object_);
            fpe->PackData = CorxASCIIPackDataMp;
            fpe->UnpackData = CorxASCIIUnpackDataMp;
        }
    }
    ~LongObject() { ZkDestroyAlgorithmObject(&object_); }
    LongObject(const LongObject &) = delete;
    LongObject &operator=(const LongObject &) = delete;

    int run(ZkKeyObject *key, bool encrypting, const std::string &in, std::string *out) {
        if (int status = encrypting ? ZkEncryptInit(object_, key) : ZkDecryptInit(object_, key); status != 0)
            return status;
        std::string buffer(in.size() + 64, '\0');
        ZkU32 written = 0;
        auto call = encrypting ? ZkEncryptFinal : ZkDecryptFinal;
        const int status = call(object_, nullptr, reinterpret_cast<const unsigned char *>(in.data()),
                                static_cast<ZkU32>(in.size()), reinterpret_cast<unsigned char *>(&buffer[0]),
                                static_cast<ZkU32>(buffer.size()), &written);
        if (status == 0)
            *out = buffer.substr(0, written);
        return status;
    }

private:
    ZkAlgorithmObject *object_ = nullptr;
    std::vector<ZkFPERange> ranges_;
};

class Keyed {
public:
    Keyed() {
        EXPECT_EQ(ZkCreateMpIntCtx(tc.ctx(), ZkMpIntImplOpenSSL, nullptr, &mp), 0);
        EXPECT_EQ(ZkCreateKeyObject(tc.ctx(), ZkKeyImplDefault, nullptr, &key), 0);
        unsigned char bytes[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                                   0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
        ZkItem item{bytes, 16};
        EXPECT_EQ(ZkSetKeyParam(key, ZkKeyParamAES, &item), 0);
    }
    ~Keyed() {
        ZkDestroyKeyObject(&key);
        ZkDestroyMpIntCtx(&mp);
    }
    Keyed(const Keyed &) = delete;
    Keyed &operator=(const Keyed &) = delete;

    TestContext tc;
    ZkMpIntCtx *mp = nullptr;
    ZkKeyObject *key = nullptr;
};

TEST(EmeStarLarge, FpeLongAgreesWithTheMultiplePrecisionPacker) {
    Keyed k;
    std::mt19937 rng(1215);
    struct Shape {
        ZkU32 radix;
        std::uint32_t symbols;
    };
    // Powers of two (bit fields: 1, 2, 3, 4, 5 bits) and other radices.
    const Shape shapes[] = {{2, 1024},  {2, 8192},  {2, 16384}, {4, 4096},  {8, 3000},  {16, 4096}, {32, 2048},
                            {2, 1025},  {16, 1031}, {10, 1024}, {10, 2000}, {36, 1100}, {3, 1500},  {7, 1024}};
    // Under every level of the vector paths: binary texts go through the
    // packer's AVX-512, SSE2 or plain loops.
    for (const qbr::vector::Level level : qbr::test::kVectorLevels) {
        qbr::test::ScopedVectorLevel cap(level);
        SCOPED_TRACE("level " + qbr::test::vectorLevelName(level));
        for (const Shape &shape : shapes) {
            for (ZkU32 variant = 0; variant < 2; ++variant) {
                SCOPED_TRACE("radix " + std::to_string(shape.radix) + " symbols " + std::to_string(shape.symbols) +
                             " variant " + std::to_string(variant));
                LongObject fast(k.tc.ctx(), k.mp, shape.radix, variant, false);
                LongObject reference(k.tc.ctx(), k.mp, shape.radix, variant, true);
                std::string text(shape.symbols, '0');
                for (char &c : text) {
                    const ZkU32 d = rng() % shape.radix;
                    c = static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10);
                }
                std::string ours, theirs, back;
                ASSERT_EQ(fast.run(k.key, true, text, &ours), 0);
                ASSERT_EQ(reference.run(k.key, true, text, &theirs), 0);
                EXPECT_EQ(ours, theirs);
                ASSERT_EQ(fast.run(k.key, false, ours, &back), 0);
                EXPECT_EQ(back, text);
            }
        }
    }
}

TEST(EmeStarLarge, AesEmesMessagesUpToOneMebibyte) {
    Keyed k;
    std::mt19937 rng(2026);
    for (ZkU32 variant = 0; variant < 2; ++variant) {
        ZkAESEMESInfo info{nullptr, 0, variant, k.mp};
        ZkAlgorithmObject *object = nullptr;
        ASSERT_EQ(ZkCreateAlgorithmObject(k.tc.ctx(), ZkAlgorithmImplAESEMES, &info, &object), 0);
        for (std::uint32_t length : {2048u * 16 + 3, 8192u * 16, 65536u * 16 - 1, 1u << 20}) {
            SCOPED_TRACE("variant " + std::to_string(variant) + " length " + std::to_string(length));
            const Bytes message = randomBytes(rng, length);
            Bytes cipher(length + 32), plain(length + 32);
            ZkU32 written = 0, back = 0;
            ASSERT_EQ(ZkEncryptInit(object, k.key), 0);
            ASSERT_EQ(ZkEncryptFinal(object, nullptr, message.data(), length, cipher.data(),
                                     static_cast<ZkU32>(cipher.size()), &written),
                      0);
            ASSERT_EQ(written, length + variant);
            // The same message (padded with one byte 01) through the
            // reference transform under the object's keys.
            DerivedKeys derived(Bytes{0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6, 0xab, 0xf7, 0x15, 0x88, 0x09,
                                      0xcf, 0x4f, 0x3c},
                                false);
            Bytes expected = message;
            if (variant == 1)
                expected.push_back(1);
            ASSERT_EQ(referenceTransform(derived.keys, true, nullptr, expected.data(),
                                         static_cast<std::uint32_t>(expected.size()) * 8),
                      0);
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), cipher.begin()));
            ASSERT_EQ(ZkDecryptInit(object, k.key), 0);
            ASSERT_EQ(ZkDecryptFinal(object, nullptr, cipher.data(), written, plain.data(),
                                     static_cast<ZkU32>(plain.size()), &back),
                      0);
            ASSERT_EQ(back, length);
            EXPECT_TRUE(std::equal(message.begin(), message.end(), plain.begin()));
        }
        ZkDestroyAlgorithmObject(&object);
    }
}

} // namespace
} // namespace emestar_large_test
