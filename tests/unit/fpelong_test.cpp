// Tests of the long-string FPE cipher (EME* over the packed value).
//
// Known answers from an independent model (tests/data/fpe/fpelong_vectors.txt:
// bit lengths from 128 to 131072, with and without a tweak, both variants,
// values that walk the cycle), each encrypted and decrypted through the
// algorithm object with the ranges packer; the one-block transform against
// the `openssl` command line; round trips; the bit-length limits; the rule
// that each value runs under the tweak the object holds at that moment; and
// the creation errors.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "qbr-core/crypto/algorithms/fpelong/fpelong.h"
#include "qbr-core/crypto/object/algobj.h"
#include "quiblumo/zk_algorithms.h"
#include "quiblumo/zk_block_cipher.h"
#include "quiblumo/zk_fpe_packing.h"
#include "quiblumo/zk_fpelong.h"
#include "quiblumo/zk_key.h"
#include "quiblumo/zk_mpint.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"
#include "support/counting_memory.h"
#include "support/data_file.h"
#include "support/openssl_cli.h"
#include "support/test_context.h"
#include "support/vector_levels.h"

namespace fpelong_test { // file-local names, distinct in a unity build
namespace {

using Bytes = std::vector<unsigned char>;
using qbr::test::fromHex;
using qbr::test::readDataFile;
using qbr::test::TestContext;

std::string hexOf(const Bytes &bytes) {
    static const char *digits = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// A library context with a multiple-precision context, a key and an FPE long
// object over the alphabet '0' .. '0' + radix - 1.
class FpeLong {
public:
    explicit FpeLong(ZkMemoryImpl memory = ZkMemoryImplDefault) : tc_(true, memory) {
        EXPECT_EQ(ZkCreateMpIntCtx(tc_.ctx(), ZkMpIntImplOpenSSL, nullptr, &mp_), 0);
    }
    const TestContext &context() const { return tc_; }
    ~FpeLong() {
        ZkDestroyAlgorithmObject(&object_);
        ZkDestroyKeyObject(&key_);
        ZkDestroyMpIntCtx(&mp_);
    }
    FpeLong(const FpeLong &) = delete;
    FpeLong &operator=(const FpeLong &) = delete;

    ZkLibCtx *ctx() const { return tc_.ctx(); }
    ZkAlgorithmObject *object() const { return object_; }

    ZkLRFCInfo info(const Bytes &tweak, ZkU32 variant) {
        tweak_ = tweak;
        return ZkLRFCInfo{ZkAlgorithmImplAES, nullptr, ZkAlgorithmImplSHA256, nullptr, ZkFPEPackingASCII, mp_, mp_,
                          tweak_.empty() ? nullptr : tweak_.data(), static_cast<ZkU32>(tweak_.size()), variant};
    }

    int create(ZkLRFCInfo info) {
        ZkDestroyAlgorithmObject(&object_);
        return ZkCreateAlgorithmObject(tc_.ctx(), ZkAlgorithmImplFPELongEMES, &info, &object_);
    }

    int create(const Bytes &tweak, ZkU32 variant, ZkU32 radix) {
        if (int status = create(info(tweak, variant)); status != 0)
            return status;
        ZkFPERange range{48, 47 + radix, 0, radix - 1, 48, 48, radix};
        ZkFPERangeList list{1, ZK_FPE_RANGE_KIND_ALPHABET, 0, 0, 0, &range};
        return ZkSetAlgorithmParam(object_, ZkAlgorithmParamFPERangeList, &list);
    }

    int setKey(const Bytes &bytes) {
        if (key_ == nullptr)
            if (int status = ZkCreateKeyObject(tc_.ctx(), ZkKeyImplDefault, nullptr, &key_); status != 0)
                return status;
        Bytes copy = bytes;
        ZkItem item{copy.data(), static_cast<ZkU32>(copy.size())};
        return ZkSetKeyParam(key_, ZkKeyParamAES, &item);
    }

    int setTweak(const Bytes &tweak) {
        Bytes copy = tweak;
        ZkItem item{copy.empty() ? nullptr : copy.data(), static_cast<ZkU32>(copy.size())};
        return ZkSetAlgorithmParam(object_, CorxAlgorithmParamNewTweakVector, &item);
    }

    // Init and one Final.
    int run(bool encrypting, const std::string &in, std::string *out) {
        if (int status = encrypting ? ZkEncryptInit(object_, key_) : ZkDecryptInit(object_, key_); status != 0)
            return status;
        return final(encrypting, in, out);
    }

    int final(bool encrypting, const std::string &in, std::string *out) {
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
    TestContext tc_;
    ZkMpIntCtx *mp_ = nullptr;
    ZkKeyObject *key_ = nullptr;
    ZkAlgorithmObject *object_ = nullptr;
    Bytes tweak_;
};

const Bytes kKey = fromHex("2b7e151628aed2a6abf7158809cf4f3c");
const Bytes kTweak = fromHex("000102030405060708090a0b0c0d0e0f");

// A random text of count symbols in radix 2.
std::string randomBits(std::mt19937 &rng, std::size_t count) {
    std::string text(count, '0');
    for (char &c : text)
        c = static_cast<char>('0' + (rng() & 1));
    return text;
}

// ---------------------------------------------------------------------------
// Known answers of the independent model.

TEST(FpeLongVectors, AgreeWithTheModelBothWays) {
    const auto lines = readDataFile("fpe/fpelong_vectors.txt");
    ASSERT_GE(lines.size(), 100u);
    int walked = 0;
    // Under every level of the vector paths (mask sequences, binary packer).
    for (const qbr::vector::Level level : qbr::test::kVectorLevels) {
        qbr::test::ScopedVectorLevel cap(level);
        SCOPED_TRACE("level " + qbr::test::vectorLevelName(level));
        for (const auto &line : lines) {
            ASSERT_EQ(line.fields.size(), 11u) << "line " << line.lineNumber;
            const Bytes key = fromHex(line.fields[0]);
            const ZkU32 variant = static_cast<ZkU32>(std::stoul(line.fields[1]));
            const Bytes tweak = line.fields[2] == "-" ? Bytes{} : fromHex(line.fields[2]);
            const ZkU32 radix = static_cast<ZkU32>(std::stoul(line.fields[3]));
            const std::string &plain = line.fields[6];
            const std::string &cipher = line.fields[7];
            if (std::stoul(line.fields[10]) > 1)
                ++walked;
            FpeLong f;
            ASSERT_EQ(f.create(tweak, variant, radix), 0) << "line " << line.lineNumber;
            ASSERT_EQ(f.setKey(key), 0);
            std::string out;
            ASSERT_EQ(f.run(true, plain, &out), 0) << "line " << line.lineNumber;
            EXPECT_EQ(out, cipher) << "encrypting, line " << line.lineNumber << " bits " << line.fields[4];
            ASSERT_EQ(f.run(false, cipher, &out), 0) << "line " << line.lineNumber;
            EXPECT_EQ(out, plain) << "decrypting, line " << line.lineNumber;
        }
    }
    EXPECT_GT(walked, 0) << "no case walks the cycle";
}

// ---------------------------------------------------------------------------
// One block against the openssl command line: with a 128-bit domain
// C = E(E(T* ^ E(P ^ L)) ^ T*) ^ L, T* = E(R), where the AES key, L and R
// are the leading bytes of SHA-256 of the key and "AESKey", "ParameterL",
// "ParameterR".

// `openssl dgst` reads its file as an argument: its -r form prints the hex.
Bytes opensslSha256(const Bytes &data) {
    qbr::test::TempFile file;
    EXPECT_TRUE(qbr::test::writeFile(file.path(), data));
    const std::string line = qbr::test::runCommand("openssl dgst -sha256 -r " + file.path());
    return fromHex(line.substr(0, 64));
}

Bytes opensslAes(const Bytes &key, const Bytes &block) {
    auto out = qbr::test::opensslFilter("enc -aes-128-ecb -nopad -K " + hexOf(key), block);
    EXPECT_TRUE(out.has_value());
    return out.value_or(Bytes(16));
}

Bytes xored(const Bytes &a, const Bytes &b) {
    Bytes out(a.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        out[i] = a[i] ^ b[i];
    return out;
}

Bytes labelled(const Bytes &key, const std::string &label) {
    Bytes data = key;
    data.insert(data.end(), label.begin(), label.end());
    Bytes hash = opensslSha256(data);
    hash.resize(16);
    return hash;
}

TEST(FpeLongTransform, OneBlockMatchesOpensslCommandLine) {
    if (!qbr::test::opensslAvailable())
        GTEST_SKIP() << "no openssl command line";
    const Bytes aesKey = labelled(kKey, "AESKey");
    const Bytes l = labelled(kKey, "ParameterL");
    const Bytes r = labelled(kKey, "ParameterR");
    const Bytes p = fromHex("00112233445566778899aabbccddeeff");
    const Bytes tstar = opensslAes(aesKey, r);
    const Bytes expected =
        xored(opensslAes(aesKey, xored(opensslAes(aesKey, xored(tstar, opensslAes(aesKey, xored(p, l)))), tstar)), l);

    qbr::eme::Keys keys;
    ASSERT_EQ(qbr::eme::deriveKeys(keys, kKey.data(), 16, nullptr, 0, true), 0);
    EXPECT_EQ(Bytes(keys.l, keys.l + 16), l);
    EXPECT_EQ(Bytes(keys.r, keys.r + 16), r);
    Bytes w = p;
    ASSERT_EQ(qbr::eme::transform(keys, true, nullptr, w.data(), 128), 0);
    EXPECT_EQ(w, expected);
    ASSERT_EQ(qbr::eme::transform(keys, false, nullptr, w.data(), 128), 0);
    EXPECT_EQ(w, p);
    EVP_CIPHER_CTX_free(keys.encrypt);
    EVP_CIPHER_CTX_free(keys.decrypt);
}

// Doubling in GF(2^128): a shift without carry, and a carry folding in 0x87.
TEST(FpeLongTransform, Doubling) {
    const Bytes x = fromHex("40000000000000000000000000000001");
    unsigned char y[16];
    qbr::eme::doubleBlock(x.data(), y);
    EXPECT_EQ(Bytes(y, y + 16), fromHex("80000000000000000000000000000002"));
    qbr::eme::doubleBlock(y, y);
    EXPECT_EQ(Bytes(y, y + 16), fromHex("00000000000000000000000000000083"));
}

// ---------------------------------------------------------------------------
// The object.

TEST(FpeLongObject, RoundTripsAtTheEdgeLengths) {
    std::mt19937 rng(1234);
    for (std::size_t bits : {128u, 130u, 254u, 256u, 2049u, 4100u}) {
        for (ZkU32 variant : {0u, 1u}) {
            for (const Bytes &tweak : {Bytes{}, kTweak}) {
                FpeLong f;
                ASSERT_EQ(f.create(tweak, variant, 2), 0);
                ASSERT_EQ(f.setKey(kKey), 0);
                for (int i = 0; i < 4; ++i) {
                    const std::string plain = randomBits(rng, bits);
                    std::string cipher;
                    std::string back;
                    ASSERT_EQ(f.run(true, plain, &cipher), 0) << bits;
                    ASSERT_EQ(cipher.size(), plain.size());
                    EXPECT_NE(cipher, plain);
                    ASSERT_EQ(f.run(false, cipher, &back), 0) << bits;
                    EXPECT_EQ(back, plain) << bits << " bits, variant " << variant;
                }
            }
        }
    }
}

// Every value of a 128-bit domain of radix 3 (r^n - 1 well below 2^k - 1 for
// some n) stays in the domain, walking the cycle where it must.
TEST(FpeLongObject, ResultsStayInTheDomain) {
    FpeLong f;
    ASSERT_EQ(f.create({}, 0, 3), 0);
    ASSERT_EQ(f.setKey(kKey), 0);
    std::mt19937 rng(99);
    // 3^81 - 1 has 129 bits: about half of the k-bit strings lie above it.
    for (int i = 0; i < 40; ++i) {
        std::string plain(81, '0');
        for (char &c : plain)
            c = static_cast<char>('0' + rng() % 3);
        std::string cipher;
        std::string back;
        ASSERT_EQ(f.run(true, plain, &cipher), 0);
        for (char c : cipher)
            ASSERT_TRUE(c >= '0' && c <= '2') << cipher;
        ASSERT_EQ(f.run(false, cipher, &back), 0);
        EXPECT_EQ(back, plain);
    }
}

TEST(FpeLongObject, RefusesDomainsOutsideTheLimits) {
    struct Row {
        std::size_t symbols;
        int status;
    };
    for (const Row &row : {Row{127, ZK_ERROR_INVALID_INPUT_LENGTH}, Row{128, 0}, Row{131072, 0},
                           Row{131073, ZK_ERROR_INVALID_INPUT_LENGTH}}) {
        FpeLong f;
        ASSERT_EQ(f.create({}, 0, 2), 0);
        ASSERT_EQ(f.setKey(kKey), 0);
        std::string out;
        EXPECT_EQ(f.run(true, std::string(row.symbols, '1'), &out), row.status) << row.symbols;
    }
}

// A value runs under the tweak the object holds when it runs: clearing the
// tweak after a tweaked value gives the result of an object made without one.
TEST(FpeLongObject, TweakIsTakenAfreshForEveryValue) {
    std::mt19937 rng(7);
    const std::string plain = randomBits(rng, 300);
    FpeLong plainObject;
    ASSERT_EQ(plainObject.create({}, 0, 2), 0);
    ASSERT_EQ(plainObject.setKey(kKey), 0);
    std::string untweaked;
    ASSERT_EQ(plainObject.run(true, plain, &untweaked), 0);

    FpeLong f;
    ASSERT_EQ(f.create(kTweak, 0, 2), 0);
    ASSERT_EQ(f.setKey(kKey), 0);
    std::string tweaked;
    ASSERT_EQ(f.run(true, plain, &tweaked), 0);
    EXPECT_NE(tweaked, untweaked);
    ASSERT_EQ(f.setTweak({}), 0);
    std::string again;
    ASSERT_EQ(f.run(true, plain, &again), 0);
    EXPECT_EQ(again, untweaked);
    ASSERT_EQ(f.setTweak(kTweak), 0);
    ASSERT_EQ(f.run(true, plain, &again), 0);
    EXPECT_EQ(again, tweaked);
}

// Variant 1 binds the keys to the domain: the same 128 leading bits give
// different results under domains of 128 and 129 bits only then.
TEST(FpeLongObject, VariantOneKeysDependOnTheDomain) {
    qbr::eme::Keys a;
    qbr::eme::Keys b;
    const Bytes d1 = fromHex("000000001003");
    const Bytes d2 = fromHex("000000001007");
    ASSERT_EQ(qbr::eme::deriveKeys(a, kKey.data(), 16, d1.data(), 6, false), 0);
    ASSERT_EQ(qbr::eme::deriveKeys(b, kKey.data(), 16, d2.data(), 6, false), 0);
    EXPECT_NE(Bytes(a.l, a.l + 16), Bytes(b.l, b.l + 16));
    EXPECT_NE(Bytes(a.r, a.r + 16), Bytes(b.r, b.r + 16));
    EVP_CIPHER_CTX_free(a.encrypt);
    EVP_CIPHER_CTX_free(b.encrypt);
}

// One value per Final: the Update drivers are refused, and so is an
// output-size call against the direction of the last Init.
TEST(FpeLongObject, UpdateDriversAndWrongDirectionAreRefused) {
    FpeLong f;
    ASSERT_EQ(f.create({}, 0, 2), 0);
    ASSERT_EQ(f.setKey(kKey), 0);
    const std::string text(128, '1');
    std::string cipher;
    ASSERT_EQ(f.run(true, text, &cipher), 0);
    unsigned char buffer[256];
    ZkU32 written = 0;
    std::string again;
    ASSERT_EQ(f.run(true, text, &again), 0);
    EXPECT_EQ(again, cipher);
    ASSERT_EQ(f.run(true, text, &again), 0);
    EXPECT_EQ(ZkEncryptUpdate(f.object(), nullptr, reinterpret_cast<const unsigned char *>(text.data()), 128, buffer,
                              sizeof buffer, &written),
              ZK_ERROR_INVALID_CALL_ORDER);
    CorxCipherClassCtx *ctx = qbr::cipherCtxOf(f.object());
    ZkU32 out = 0;
    ZkU32 left = 0;
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    EXPECT_EQ(ctx->GetOutputSize(f.object(), 10, bytes, 128, &out, &left, nullptr), ZK_ERROR_INVALID_CALL_ORDER);
    EXPECT_EQ(ctx->GetOutputSize(f.object(), 5, bytes, 128, &out, &left, nullptr), ZK_ERROR_INVALID_CALL_ORDER);
    EXPECT_EQ(ctx->GetOutputSize(f.object(), 6, bytes, 128, &out, &left, nullptr), 0);
}

TEST(FpeLongObject, CreationErrors) {
    FpeLong f;
    const Bytes eight(8, 1);
    struct Row {
        const char *what;
        ZkLRFCInfo info;
        int status;
    };
    ZkLRFCInfo good = f.info({}, 0);
    ZkLRFCInfo shortTweak = good;
    shortTweak.tweak = eight.data();
    shortTweak.tweakLength = 8;
    ZkLRFCInfo badVariant = good;
    badVariant.variant = 2;
    ZkLRFCInfo noPacking = good;
    noPacking.packing = nullptr;
    ZkLRFCInfo noDigest = good;
    noDigest.digestImpl = nullptr;
    ZkLRFCInfo sha1 = good;
    sha1.digestImpl = ZkAlgorithmImplSHA1;
    ZkLRFCInfo des = good;
    des.blockCipherImpl = ZkAlgorithmImplDES;
    for (const Row &row : {Row{"good", good, 0}, Row{"8-byte tweak", shortTweak, ZK_ERROR_INVALID_ASSOCIATED_INFO},
                           Row{"variant 2", badVariant, ZK_ERROR_INVALID_ASSOCIATED_INFO},
                           Row{"no packer", noPacking, ZK_ERROR_INVALID_ASSOCIATED_INFO},
                           Row{"no digest", noDigest, ZK_ERROR_INVALID_ASSOCIATED_INFO},
                           Row{"SHA-1", sha1, ZK_ERROR_INVALID_ASSOCIATED_INFO},
                           Row{"DES", des, ZK_ERROR_INVALID_ASSOCIATED_INFO}}) {
        ZkAlgorithmObject *object = nullptr;
        ZkLRFCInfo info = row.info;
        EXPECT_EQ(ZkCreateAlgorithmObject(f.ctx(), ZkAlgorithmImplFPELongEMES, &info, &object), row.status)
            << row.what;
        if (row.status == 0) {
            EXPECT_EQ(object->subtype, ZK_CIPHER_SUBTYPE_FPE_LONG);
            EXPECT_EQ(object->variant, 146);
        }
        ZkDestroyAlgorithmObject(&object);
    }
    ZkAlgorithmObject *object = nullptr;
    EXPECT_EQ(ZkCreateAlgorithmObject(f.ctx(), ZkAlgorithmImplFPELongEMES, nullptr, &object),
              ZK_ERROR_INVALID_ASSOCIATED_INFO);
    ZkDestroyAlgorithmObject(&object);
}

TEST(FpeLongObject, KeyLengths) {
    for (std::size_t length : {16u, 24u, 32u}) {
        FpeLong f;
        ASSERT_EQ(f.create({}, 0, 2), 0);
        ASSERT_EQ(f.setKey(Bytes(length, 0x5a)), 0);
        std::string cipher;
        std::string back;
        ASSERT_EQ(f.run(true, std::string(200, '1'), &cipher), 0) << length;
        ASSERT_EQ(f.run(false, cipher, &back), 0);
        EXPECT_EQ(back, std::string(200, '1'));
    }
}

// The failure is recorded where it arises.
TEST(FpeLongObject, LengthRefusalIsRecorded) {
    FpeLong f;
    ASSERT_EQ(f.create({}, 0, 2), 0);
    ASSERT_EQ(f.setKey(kKey), 0);
    std::string out;
    ASSERT_EQ(f.run(true, std::string(100, '1'), &out), ZK_ERROR_INVALID_INPUT_LENGTH);
    const auto statuses = f.context().lastStatuses();
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.front(), static_cast<ZkU32>(ZK_ERROR_INVALID_INPUT_LENGTH));
}

// Every allocation of creation, Init and one value failed in turn: the
// failure is reported and destroying what exists leaves no block behind.
TEST(FpeLongObject, AllocationFailuresLeakNothing) {
    auto &memory = qbr::test::countingMemory();
    bool exhausted = false;
    for (long failAt = 1; failAt < 400 && !exhausted; ++failAt) {
        memory.reset();
        int status = 0;
        long calls = 0;
        {
            FpeLong f(qbr::test::countingMemoryImpl);
            ASSERT_EQ(f.setKey(kKey), 0);
            const long base = memory.mallocCalls.load();
            memory.failAt = base + failAt;
            status = f.create({}, 1, 2);
            std::string out;
            std::string back;
            if (status == 0)
                status = f.run(true, std::string(300, '1'), &out);
            if (status == 0)
                status = f.run(false, out, &back);
            memory.failAt = -1;
            calls = memory.mallocCalls.load() - base;
            if (status != 0)
                EXPECT_EQ(status, ZK_ERROR_MEMORY) << "allocation " << failAt;
            else
                EXPECT_EQ(back, std::string(300, '1'));
        }
        EXPECT_EQ(memory.live.load(), 0) << "allocation " << failAt;
        exhausted = status == 0 && calls < failAt;
    }
    EXPECT_TRUE(exhausted);
}

} // namespace
} // namespace fpelong_test
