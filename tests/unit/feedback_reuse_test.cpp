// feedback_reuse_test.cpp - one AES object through many Init .. Final runs
// of its feedback mode, and what its EVP context holds after a Final.
//
// The EVP context of a feedback driver stays set up between runs: after a
// Final it holds the schedule of a zero key, and the next Init keys it
// again (with the same cipher as it is, with another key length anew).  A
// table of runs on one object - directions, key lengths and message lengths
// taking turns, short runs on the cipher's own path between long ones on
// EVP - each against a single EVP pass over the message.  Then the runner
// itself: after forget() its context encrypts as a zero key does and no
// longer as the key does, the key copy is gone, and it keys again.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "qbr-core/crypto/algorithms/cbc/evp_feedback.h"
#include "quiblumo/zk_algorithm.h"
#include "quiblumo/zk_block_cipher.h"
#include "quiblumo/zk_key.h"
#include "quiblumo/zk_status.h"
#include "support/bytes.h"
#include "support/test_context.h"

namespace feedback_reuse_test { // file-local names, distinct in a unity build
namespace {

using Bytes = std::vector<unsigned char>;
using qbr::test::randomBytes;
using qbr::test::TestContext;
using qbr::test::toHex;

// One EVP pass over the whole message, no padding.
Bytes evpPass(const std::string &name, bool encrypting, const Bytes &key, const Bytes &iv, const Bytes &input) {
    EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, name.c_str(), nullptr);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    Bytes out(input.size() + 32);
    int a = 0, b = 0;
    const bool ok = cipher != nullptr && ctx != nullptr &&
                    EVP_CipherInit_ex2(ctx, cipher, key.data(), iv.data(), encrypting ? 1 : 0, nullptr) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                    EVP_CipherUpdate(ctx, out.data(), &a, input.data(), static_cast<int>(input.size())) == 1 &&
                    EVP_CipherFinal_ex(ctx, out.data() + a, &b) == 1;
    EXPECT_TRUE(ok) << name;
    out.resize(ok ? static_cast<std::size_t>(a + b) : 0);
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    return out;
}

struct Mode {
    const char *name; // EVP's mode suffix
    ZkAlgorithmParam feedback;
    ZkU32 bits;
};

const Mode kModes[] = {{"CBC", ZkFeedbackCBC, 0}, {"CFB", ZkFeedbackCFB, 128}, {"OFB", ZkFeedbackOFB, 0}};

// A run: direction, key length, message length (whole blocks).
struct RunCase {
    bool encrypting;
    std::size_t keyLength;
    std::size_t length;
};

// Long runs go to EVP, 16-byte ones to the cipher's own path; the key length
// changes between EVP runs, and so does the direction.
const RunCase kRuns[] = {
    {false, 16, 1024}, {false, 16, 1024}, {true, 16, 1024},  {false, 16, 4096}, {false, 32, 1024},
    {false, 32, 16},   {true, 32, 2048},  {false, 24, 1024}, {false, 16, 160},  {true, 16, 16},
    {false, 16, 1024}, {true, 24, 512},   {false, 24, 512},  {false, 16, 65536},
};

TEST(FeedbackReuse, RunsAfterRunsOnOneObjectMatchEvp) {
    TestContext tc;
    std::mt19937 rng(48);
    for (const Mode &m : kModes) {
        SCOPED_TRACE(m.name);
        const Bytes iv = randomBytes(rng, 16);
        ZkFeedbackInfo feedback{{const_cast<unsigned char *>(iv.data()), 16}, m.bits};
        ZkBlockCipherInfo info{nullptr, m.feedback, &feedback, nullptr, nullptr};
        ZkAlgorithmObject *object = nullptr;
        ASSERT_EQ(ZkCreateAlgorithmObject(tc.ctx(), ZkAlgorithmImplAES, &info, &object), 0);
        int index = 0;
        for (const RunCase &run : kRuns) {
            SCOPED_TRACE("run " + std::to_string(index++));
            Bytes key = randomBytes(rng, run.keyLength);
            ZkKeyObject *keyObject = nullptr;
            ASSERT_EQ(ZkCreateKeyObject(tc.ctx(), ZkKeyImplDefault, nullptr, &keyObject), 0);
            ZkItem item{key.data(), static_cast<ZkU32>(key.size())};
            ASSERT_EQ(ZkSetKeyParam(keyObject, ZkKeyParamAES, &item), 0);
            const Bytes input = randomBytes(rng, run.length);
            const std::string name = "AES-" + std::to_string(8 * run.keyLength) + "-" + m.name;
            const Bytes expected = evpPass(name, run.encrypting, key, iv, input);
            Bytes out(input.size() + 16);
            ZkU32 a = 0, b = 0;
            auto init = run.encrypting ? ZkEncryptInit : ZkDecryptInit;
            auto update = run.encrypting ? ZkEncryptUpdate : ZkDecryptUpdate;
            auto final = run.encrypting ? ZkEncryptFinal : ZkDecryptFinal;
            ASSERT_EQ(init(object, keyObject), 0);
            ASSERT_EQ(update(object, nullptr, input.data(), static_cast<ZkU32>(input.size()), out.data(),
                             static_cast<ZkU32>(out.size()), &a),
                      0);
            ASSERT_EQ(final(object, nullptr, nullptr, 0, out.data() + a, static_cast<ZkU32>(out.size() - a), &b), 0);
            out.resize(a + b);
            EXPECT_EQ(toHex(out), toHex(expected));
            ZkDestroyKeyObject(&keyObject);
        }
        ZkDestroyAlgorithmObject(&object);
    }
}

// The first block of input through the runner's context as it stands.
Bytes throughContext(EVP_CIPHER_CTX *evp, const Bytes &input) {
    Bytes out(input.size() + 16);
    int n = 0;
    EXPECT_EQ(EVP_CipherUpdate(evp, out.data(), &n, input.data(), static_cast<int>(input.size())), 1);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

TEST(FeedbackReuse, AfterForgetTheContextHoldsAZeroKey) {
    TestContext tc;
    std::mt19937 rng(49);
    struct Case {
        qbr::feedback::EvpMode mode;
        const char *name;
        bool encrypting;
        std::size_t keyLength;
    };
    const Case cases[] = {
        {qbr::feedback::EvpMode::Cbc, "CBC", false, 16}, {qbr::feedback::EvpMode::Cbc, "CBC", true, 32},
        {qbr::feedback::EvpMode::Cfb128, "CFB", true, 24}, {qbr::feedback::EvpMode::Ofb, "OFB", true, 16},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.keyLength));
        Bytes key = randomBytes(rng, c.keyLength);
        ZkKeyObject *keyObject = nullptr;
        ASSERT_EQ(ZkCreateKeyObject(tc.ctx(), ZkKeyImplDefault, nullptr, &keyObject), 0);
        ZkItem item{key.data(), static_cast<ZkU32>(key.size())};
        ASSERT_EQ(ZkSetKeyParam(keyObject, ZkKeyParamAES, &item), 0);
        const std::string name = "AES-" + std::to_string(8 * c.keyLength) + "-" + c.name;
        const Bytes iv = randomBytes(rng, 16);
        const Bytes input = randomBytes(rng, 64);

        qbr::feedback::EvpRunner runner{};
        qbr::feedback::remember(runner, c.mode, c.encrypting, keyObject);
        ASSERT_TRUE(runner.haveKey);
        ASSERT_TRUE(qbr::feedback::start(runner, iv.data()));
        Bytes out(input.size());
        ASSERT_TRUE(qbr::feedback::run(runner, input.data(), static_cast<std::uint32_t>(input.size()), out.data()));
        EXPECT_EQ(toHex(out), toHex(evpPass(name, c.encrypting, key, iv, input)));

        qbr::feedback::forget(runner);
        EXPECT_FALSE(runner.keyed);
        EXPECT_FALSE(runner.haveKey);
        EXPECT_EQ(toHex(Bytes(runner.key, runner.key + sizeof runner.key)), std::string(64, '0'));
        ASSERT_NE(runner.evp, nullptr);
        // What the context does now is what a zero key does, from the
        // vector its run started from in CBC, from a zero vector otherwise.
        const Bytes zeroKey(c.keyLength, 0);
        const Bytes from = c.mode == qbr::feedback::EvpMode::Cbc ? iv : Bytes(16, 0);
        const Bytes now = throughContext(runner.evp, input);
        EXPECT_EQ(toHex(now), toHex(evpPass(name, c.encrypting, zeroKey, from, input)));
        EXPECT_NE(toHex(now), toHex(evpPass(name, c.encrypting, key, from, input)));

        // And it keys again.
        qbr::feedback::remember(runner, c.mode, !c.encrypting, keyObject);
        ASSERT_TRUE(qbr::feedback::start(runner, iv.data()));
        const Bytes expected = evpPass(name, !c.encrypting, key, iv, input);
        ASSERT_TRUE(qbr::feedback::run(runner, input.data(), static_cast<std::uint32_t>(input.size()), out.data()));
        EXPECT_EQ(toHex(out), toHex(expected));
        qbr::feedback::release(runner);
        EXPECT_EQ(runner.evp, nullptr);
        ZkDestroyKeyObject(&keyObject);
    }
}

} // namespace
} // namespace feedback_reuse_test
