// Tests of the FFX cipher's Init: the key is scheduled once, into FF1's own
// AES context, and Init answers every key exactly as the AES object of its
// info answers it (the independent model here: a plain AES object keyed
// with the same key object).  Re-keying an object gives the results of a
// fresh object with that key.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "quiblumo/zk_block_cipher.h"
#include "quiblumo/zk_ffx.h"
#include "quiblumo/zk_fpe_packing.h"
#include "quiblumo/zk_kdf_keys.h"
#include "quiblumo/zk_key.h"
#include "quiblumo/zk_libctx.h"
#include "quiblumo/zk_mpint.h"
#include "quiblumo/zk_status.h"
#include "support/test_context.h"

namespace {

using qbr::test::TestContext;
using Bytes = std::vector<unsigned char>;

// Radix 10, six digits: the raw 64-bit path of ZkFFXRawEncDec.
constexpr std::uint64_t kDomain = 1000000;
constexpr ZkU32 kDigits = 6;
constexpr ZkU32 kFirstModulus = 1000;
constexpr unsigned char kU = 3;

Bytes counting(std::size_t length, unsigned char from) {
    Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<unsigned char>(from + i);
    return bytes;
}

class FfxInit : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(ZkCreateMpIntCtx(tc_.ctx(), ZkMpIntImplOpenSSL, nullptr, &mp_), 0);
        ffx_ = makeFfx();
        ASSERT_NE(ffx_, nullptr);
        ZkBlockCipherInfo aesInfo{nullptr, nullptr, nullptr, nullptr, nullptr};
        ASSERT_EQ(ZkCreateAlgorithmObject(tc_.ctx(), ZkAlgorithmImplAES, &aesInfo, &aes_), 0);
    }
    void TearDown() override {
        ZkDestroyAlgorithmObject(&ffx_);
        ZkDestroyAlgorithmObject(&aes_);
        for (ZkKeyObject *&key : keys_)
            ZkDestroyKeyObject(&key);
        ZkDestroyMpIntCtx(&mp_);
    }

    ZkAlgorithmObject *makeFfx() {
        ZkFFXInfo info{ZkAlgorithmImplAES, nullptr, ZkFPEPackingASCII, mp_, mp_, nullptr, 0, 0};
        ZkAlgorithmObject *object = nullptr;
        EXPECT_EQ(ZkCreateAlgorithmObject(tc_.ctx(), ZkAlgorithmImplFFX, &info, &object), 0);
        return object;
    }

    // A key object holding bytes under param (no parameter at all when
    // param is NULL); owned by the fixture.
    ZkKeyObject *key(ZkKeyParam param, const Bytes &bytes) {
        ZkKeyObject *made = nullptr;
        EXPECT_EQ(ZkCreateKeyObject(tc_.ctx(), ZkKeyImplDefault, nullptr, &made), 0);
        keys_.push_back(made);
        if (param != nullptr) {
            Bytes copy = bytes;
            ZkItem item{copy.data(), static_cast<ZkU32>(copy.size())};
            EXPECT_EQ(ZkSetKeyParam(made, param, &item), 0);
        }
        return made;
    }

    // The raw FF1 image of value under the object's current key.
    static std::uint64_t encrypt(ZkAlgorithmObject *object, std::uint64_t value) {
        EXPECT_EQ(ZkFFXRawEncDec(object, &value, kDomain, kDigits, kFirstModulus, kU, 10), 0);
        return value;
    }

    TestContext tc_;
    ZkMpIntCtx *mp_ = nullptr;
    ZkAlgorithmObject *ffx_ = nullptr;
    ZkAlgorithmObject *aes_ = nullptr;
    std::vector<ZkKeyObject *> keys_;
};

struct KeyCase {
    const char *name;
    ZkKeyParam param;
    std::size_t length;
};

// Every key, good or not, gets the AES object's answer, in both directions.
TEST_F(FfxInit, AnswersEveryKeyAsItsAESObjectDoes) {
    const KeyCase cases[] = {
        {"AES-128", ZkKeyParamAES, 16},
        {"AES-192", ZkKeyParamAES, 24},
        {"AES-256", ZkKeyParamAES, 32},
        {"a DES key", ZkKeyParamDES, 8},
        {"a RUX-KDF key of an AES-256 length", ZkKeyParamRUXKDF, 32},
        {"a DUKPT base key of an AES-128 length", ZkKeyParamDUKPTBDK, 16},
        {"a key object without a key", nullptr, 0},
    };
    for (const KeyCase &c : cases) {
        ZkKeyObject *k = key(c.param, counting(c.length, 0x10));
        for (bool encrypting : {true, false}) {
            auto init = encrypting ? ZkEncryptInit : ZkDecryptInit;
            const int expected = init(aes_, k);
            EXPECT_EQ(init(ffx_, k), expected) << c.name << (encrypting ? " encrypting" : " decrypting");
            if (c.param == ZkKeyParamAES)
                EXPECT_EQ(expected, 0) << c.name;
            else
                EXPECT_NE(expected, 0) << c.name;
        }
    }
}

// Re-keying one object (its AES context is reused) gives exactly what a
// fresh object gives under each key, and a refused key in between changes
// nothing of that.
TEST_F(FfxInit, RekeyingMatchesFreshObjects) {
    ZkKeyObject *first = key(ZkKeyParamAES, counting(16, 0x00));
    ZkKeyObject *second = key(ZkKeyParamAES, counting(32, 0x40));
    ZkKeyObject *wrong = key(ZkKeyParamDES, counting(8, 0x80));
    const std::uint64_t values[] = {0, 1, 123456, kDomain - 1};

    std::vector<std::uint64_t> underFirst;
    std::vector<std::uint64_t> underSecond;
    for (ZkKeyObject *k : {first, second}) {
        ZkAlgorithmObject *fresh = makeFfx();
        ASSERT_NE(fresh, nullptr);
        ASSERT_EQ(ZkEncryptInit(fresh, k), 0);
        for (std::uint64_t v : values)
            (k == first ? underFirst : underSecond).push_back(encrypt(fresh, v));
        ZkDestroyAlgorithmObject(&fresh);
    }
    ASSERT_NE(underFirst, underSecond);

    for (int round = 0; round < 2; ++round) {
        for (ZkKeyObject *k : {first, second}) {
            ASSERT_EQ(ZkEncryptInit(ffx_, k), 0);
            std::vector<std::uint64_t> got;
            for (std::uint64_t v : values)
                got.push_back(encrypt(ffx_, v));
            EXPECT_EQ(got, k == first ? underFirst : underSecond) << "round " << round;
            EXPECT_NE(ZkEncryptInit(ffx_, wrong), 0);
        }
    }
}

} // namespace
