// Tests of AES and the block-cipher class: ECB, CBC, CFB (1, 8 and 128-bit
// segments), OFB and PKCS#5 padding through the generic cipher drivers.
//
// Known answers from NIST SP 800-38A Appendix F and FIPS 197 Appendix C
// (tests/data/aes_sp800_38a.txt), random messages against `openssl enc`
// over several Update chunk sizes, the padding checks, and the set-up,
// stage and argument errors.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "qbr-core/crypto/algorithms/block/blocktype.h"
#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/crypto/object/keyobj.h"
#include "quiblumo/zk_algorithm.h"
#include "quiblumo/zk_key.h"
#include "quiblumo/zk_status.h"
#include "support/bytes.h"
#include "support/cipher_run.h"
#include "support/counting_memory.h"
#include "support/data_file.h"
#include "support/openssl_cli.h"
#include "support/test_context.h"

namespace aes_modes_test { // file-local names, distinct in a unity build
namespace {

using Bytes = std::vector<unsigned char>;
using qbr::test::fromHex;
using qbr::test::opensslFilter;
using qbr::test::randomBytes;
using qbr::test::readDataFile;
using qbr::test::TestContext;
using qbr::test::toHex;

// A mode as the data files and `openssl enc` name it.
struct Mode {
    std::string name;     // ecb, cbc, cfb1, cfb8, cfb128, ofb
    ZkAlgorithmParam feedback;
    ZkU32 bits;           // CFB segment bits
};

Mode modeNamed(const std::string &name) {
    if (name == "ecb")
        return {name, nullptr, 0};
    if (name == "cbc")
        return {name, ZkFeedbackCBC, 0};
    if (name == "cfb1")
        return {name, ZkFeedbackCFB, 1};
    if (name == "cfb8")
        return {name, ZkFeedbackCFB, 8};
    if (name == "cfb128")
        return {name, ZkFeedbackCFB, 128};
    if (name == "ofb")
        return {name, ZkFeedbackOFB, 0};
    ADD_FAILURE() << "unknown mode " << name;
    return {name, nullptr, 0};
}

// An AES algorithm object and key, released on scope exit.
struct Aes {
    ZkAlgorithmObject *object = nullptr;
    ZkKeyObject *key = nullptr;
    int status = 0;

    Aes(ZkLibCtx *ctx, const Mode &mode, Bytes iv, bool pad, const Bytes &keyBytes) {
        ZkFeedbackInfo feedback{{iv.data(), static_cast<ZkU32>(iv.size())}, mode.bits};
        ZkBlockCipherInfo info{nullptr, mode.feedback, mode.feedback ? &feedback : nullptr,
                               pad ? ZkPaddingPkcs5 : nullptr, nullptr};
        status = ZkCreateAlgorithmObject(ctx, ZkAlgorithmImplAES, &info, &object);
        if (status == 0)
            status = setKey(ctx, keyBytes);
    }
    int setKey(ZkLibCtx *ctx, const Bytes &keyBytes) {
        if (key == nullptr)
            if (int s = ZkCreateKeyObject(ctx, ZkKeyImplDefault, nullptr, &key); s != 0)
                return s;
        Bytes copy = keyBytes;
        ZkItem item{copy.data(), static_cast<ZkU32>(copy.size())};
        return ZkSetKeyParam(key, ZkKeyParamAES, &item);
    }
    ~Aes() {
        ZkDestroyAlgorithmObject(&object);
        ZkDestroyKeyObject(&key);
    }
    Aes(const Aes &) = delete;
    Aes &operator=(const Aes &) = delete;

    // Runs input through Init, Updates of chunk bytes and an empty Final.
    int run(bool encrypting, const Bytes &input, std::size_t chunk, Bytes &output) {
        return qbr::test::runCipherChunked(object, key, encrypting, input, chunk, 64, output);
    }
};

const Bytes kIv = fromHex("000102030405060708090a0b0c0d0e0f");
const Bytes kKey128 = fromHex("2b7e151628aed2a6abf7158809cf4f3c");

// ---------------------------------------------------------------------------
// Known answers.

TEST(AesModes, Sp80038aAndFips197KnownAnswersInEveryChunking) {
    TestContext tc;
    auto lines = readDataFile("aes_sp800_38a.txt");
    ASSERT_FALSE(lines.empty());
    for (const auto &line : lines) {
        SCOPED_TRACE("line " + std::to_string(line.lineNumber));
        ASSERT_EQ(line.fields.size(), 6u);
        Mode mode = modeNamed(line.fields[0]);
        Bytes key = fromHex(line.fields[2]);
        ASSERT_EQ(key.size() * 8, std::stoul(line.fields[1]));
        Bytes iv = line.fields[3] == "-" ? Bytes{} : fromHex(line.fields[3]);
        Bytes plain = fromHex(line.fields[4]);
        Bytes cipher = fromHex(line.fields[5]);
        Aes aes(tc.ctx(), mode, iv, false, key);
        ASSERT_EQ(aes.status, 0);
        bool stream = mode.feedback == ZkFeedbackCFB || mode.feedback == ZkFeedbackOFB;
        for (std::size_t chunk : {plain.size(), std::size_t{16}, std::size_t{1}, std::size_t{7}}) {
            SCOPED_TRACE("chunk " + std::to_string(chunk));
            Bytes out;
            ASSERT_EQ(aes.run(true, plain, chunk, out), 0);
            EXPECT_EQ(toHex(out), toHex(cipher));
            ASSERT_EQ(aes.run(false, cipher, chunk, out), 0);
            EXPECT_EQ(toHex(out), toHex(plain));
            if (!stream && chunk == 1)
                break;
        }
    }
}

// With CBC and PKCS#5 the SP 800-38A ciphertext is followed by the
// encryption of a whole padding block.
TEST(AesModes, CbcWithPaddingAppendsOnePaddingBlockToTheKnownAnswer) {
    TestContext tc;
    Bytes plain = fromHex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
    Aes padded(tc.ctx(), modeNamed("cbc"), kIv, true, kKey128);
    ASSERT_EQ(padded.status, 0);
    EXPECT_EQ(padded.object->variant, ZK_FEEDBACK_CBC | ZK_VARIANT_PKCS5_PADDING);
    Bytes out;
    ASSERT_EQ(padded.run(true, plain, plain.size(), out), 0);
    ASSERT_EQ(out.size(), 48u);
    EXPECT_EQ(toHex(Bytes(out.begin(), out.begin() + 32)),
              "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2");
    // The last block is E(K, C2 XOR 16 x 0x10): check through ECB.
    Bytes block(16, 0x10);
    for (int i = 0; i < 16; ++i)
        block[i] ^= out[16 + i];
    Aes ecb(tc.ctx(), modeNamed("ecb"), {}, false, kKey128);
    Bytes expect;
    ASSERT_EQ(ecb.run(true, block, 16, expect), 0);
    EXPECT_EQ(toHex(Bytes(out.begin() + 32, out.end())), toHex(expect));
    Bytes back;
    ASSERT_EQ(padded.run(false, out, 5, back), 0);
    EXPECT_EQ(back, plain);
}

// ---------------------------------------------------------------------------
// Interop with the openssl command line.

// `openssl enc` over in; false when the tool fails.  Every argument is hex
// or a fixed name, so the command line carries nothing from outside.
bool opensslEnc(const std::string &cipher, bool encrypting, const Bytes &key, const Bytes &iv, bool pad,
                const Bytes &in, Bytes &out) {
    auto result = opensslFilter("enc -" + cipher + (encrypting ? " -e" : " -d") + " -K " + toHex(key) +
                                    (iv.empty() ? "" : " -iv " + toHex(iv)) + (pad ? "" : " -nopad"),
                                in);
    out = result.value_or(Bytes{});
    return result.has_value();
}

TEST(AesModes, RandomMessagesMatchOpensslEncInEveryModeAndChunking) {
    TestContext tc;
    std::mt19937 rng(20261214);
    const char *modes[] = {"ecb", "cbc", "cfb1", "cfb8", "cfb128", "ofb"};
    for (int keyBytes : {16, 24, 32}) {
        for (const char *name : modes) {
            Mode mode = modeNamed(name);
            bool blockMode = mode.name == "ecb" || mode.name == "cbc";
            for (bool pad : {false, true}) {
                if (pad && !blockMode)
                    continue;
                SCOPED_TRACE(std::string(name) + " key " + std::to_string(keyBytes) + (pad ? " pad" : " nopad"));
                Bytes key = randomBytes(rng, keyBytes);
                Bytes iv = mode.name == "ecb" ? Bytes{} : randomBytes(rng, 16);
                std::size_t length = rng() % 300;
                if (blockMode && !pad)
                    length -= length % 16;
                Bytes plain = randomBytes(rng, length);
                std::string cipherName = "aes-" + std::to_string(keyBytes * 8) + "-" +
                                         (mode.name == "cfb128" ? std::string("cfb") : mode.name);
                Bytes expect;
                ASSERT_TRUE(opensslEnc(cipherName, true, key, iv, pad, plain, expect));
                Aes aes(tc.ctx(), mode, iv, pad, key);
                ASSERT_EQ(aes.status, 0);
                for (std::size_t chunk : {std::size_t{1}, std::size_t{5}, std::size_t{16}, std::size_t{17},
                                          std::size_t{100}, std::size_t{1000}}) {
                    SCOPED_TRACE("chunk " + std::to_string(chunk));
                    Bytes out;
                    ASSERT_EQ(aes.run(true, plain, chunk, out), 0);
                    EXPECT_EQ(toHex(out), toHex(expect));
                    ASSERT_EQ(aes.run(false, expect, chunk, out), 0);
                    EXPECT_EQ(toHex(out), toHex(plain));
                }
                Bytes back;
                ASSERT_TRUE(opensslEnc(cipherName, false, key, iv, pad, expect, back));
                EXPECT_EQ(back, plain);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Padding.

TEST(AesModes, EmptyAndWholeBlockMessagesGainAFullPaddingBlock) {
    TestContext tc;
    Aes aes(tc.ctx(), modeNamed("cbc"), kIv, true, kKey128);
    ASSERT_EQ(aes.status, 0);
    Bytes out;
    ASSERT_EQ(aes.run(true, {}, 16, out), 0);
    ASSERT_EQ(out.size(), 16u);
    // Decrypting without padding shows the padding block itself.
    Aes raw(tc.ctx(), modeNamed("cbc"), kIv, false, kKey128);
    Bytes block;
    ASSERT_EQ(raw.run(false, out, 16, block), 0);
    EXPECT_EQ(block, Bytes(16, 0x10));
    ASSERT_EQ(aes.run(true, Bytes(16, 0xAB), 16, out), 0);
    EXPECT_EQ(out.size(), 32u);
    Bytes back;
    ASSERT_EQ(aes.run(false, out, 16, back), 0);
    EXPECT_EQ(back, Bytes(16, 0xAB));
}

TEST(AesModes, BadPaddingIsRefusedWith21) {
    TestContext tc;
    struct Case {
        const char *lastBlock;
    } cases[] = {
        {"000102030405060708090a0b0c0d0e00"}, // pad byte 0
        {"000102030405060708090a0b0c0d0e11"}, // above the block length
        {"000102030405060708090a0b0c030203"}, // 03 02 03
        {"ffffffffffffffffffffffffffffff20"}, // far above
        {"0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f10"}, // 16 claimed, first byte differs
    };
    Aes raw(tc.ctx(), modeNamed("ecb"), {}, false, kKey128);
    Aes padded(tc.ctx(), modeNamed("ecb"), {}, true, kKey128);
    ASSERT_EQ(raw.status, 0);
    ASSERT_EQ(padded.status, 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lastBlock);
        Bytes cipher;
        ASSERT_EQ(raw.run(true, fromHex(c.lastBlock), 16, cipher), 0);
        Bytes out;
        EXPECT_EQ(padded.run(false, cipher, 16, out), ZK_ERROR_INVALID_PAD);
    }
    // Every good pad value passes.
    for (int p = 1; p <= 16; ++p) {
        Bytes block(16, 0x5A);
        std::fill(block.end() - p, block.end(), static_cast<unsigned char>(p));
        Bytes cipher, out;
        ASSERT_EQ(raw.run(true, block, 16, cipher), 0);
        ASSERT_EQ(padded.run(false, cipher, 16, out), 0);
        EXPECT_EQ(out.size(), 16u - p);
    }
}

TEST(AesModes, EcbWithoutPaddingRefusesAnIncompleteLastBlock) {
    TestContext tc;
    Aes aes(tc.ctx(), modeNamed("ecb"), {}, false, kKey128);
    ASSERT_EQ(aes.status, 0);
    EXPECT_EQ(aes.object->variant, ZK_FEEDBACK_NONE | ZK_VARIANT_NO_PADDING);
    Bytes out;
    EXPECT_EQ(aes.run(true, Bytes(17, 1), 17, out), ZK_ERROR_INVALID_INPUT_LENGTH);
}

// ---------------------------------------------------------------------------
// Set-up errors.

TEST(AesModes, SetUpErrorsAnswerTheirStatus) {
    TestContext tc;
    struct Case {
        const char *what;
        const char *mode;
        std::size_t ivLength;
        ZkU32 bits;
        bool pad;
        int status;
    } cases[] = {
        {"CBC vector of 8 bytes", "cbc", 8, 0, false, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"CFB of 16 bits", "cfb16", 16, 16, false, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"CFB of 128 bits", "cfb128", 16, 128, false, 0},
        {"CFB with PKCS#5", "cfb8", 16, 8, true, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"OFB with PKCS#5", "ofb", 16, 0, true, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"OFB vector of 17 bytes", "ofb", 17, 0, false, ZK_ERROR_INVALID_ASSOCIATED_INFO},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Mode mode = std::string(c.mode) == "cfb16" ? Mode{"cfb16", ZkFeedbackCFB, 16} : modeNamed(c.mode);
        mode.bits = c.bits;
        Aes aes(tc.ctx(), mode, Bytes(c.ivLength, 7), c.pad, kKey128);
        EXPECT_EQ(aes.status, c.status);
        if (c.status != 0) {
            EXPECT_EQ(aes.object, nullptr);
        }
    }
    // A feedback mode straight on an object that is not a block cipher.
    ZkAlgorithmObject *empty = nullptr;
    ASSERT_EQ(ZkCreateAlgorithmObject(tc.ctx(), nullptr, nullptr, &empty), 0);
    ZkFeedbackInfo feedback{{const_cast<unsigned char *>(kIv.data()), 16}, 0};
    void *infoPtr = &feedback;
    EXPECT_EQ(ZkFeedbackCBC(empty, &infoPtr, ZK_SEL_FEEDBACK_SETUP), ZK_ERROR_INVALID_TYPE);
    EXPECT_EQ(ZkFeedbackCBC(empty, &infoPtr, ZK_SEL_PADDING_SETUP), ZK_ERROR_INVALID_TYPE);
    void *none = nullptr;
    EXPECT_EQ(ZkPaddingPkcs5(empty, &none, ZK_SEL_PADDING_SETUP), ZK_ERROR_INVALID_TYPE);
    ZkDestroyAlgorithmObject(&empty);
}

// A refused feedback or padding set-up leaves the object unusable, whether
// an argument check or the set-up itself refused it, so that a half-built
// cipher never runs.
TEST(AesModes, RefusedSetUpLeavesTheObjectUnusable) {
    TestContext tc;
    ZkFeedbackInfo feedback{{const_cast<unsigned char *>(kIv.data()), 16}, 0};
    ZkFeedbackInfo cfb16{{const_cast<unsigned char *>(kIv.data()), 16}, 16};
    ZkFeedbackInfo shortVector{{const_cast<unsigned char *>(kIv.data()), 8}, 0};
    void *feedbackPtr = &feedback;
    void *cfb16Ptr = &cfb16;
    void *shortPtr = &shortVector;
    void *none = nullptr;
    using SetUp = int (*)(ZkAlgorithmObject *, void *, ZkU32);
    struct Case {
        const char *what;
        bool blockCipher; // an AES object, or an object of no class
        SetUp setUp;
        void *info;
        ZkU32 selector;
        int status;
    } cases[] = {
        {"CBC, padding selector", true, ZkFeedbackCBC, &feedbackPtr, ZK_SEL_PADDING_SETUP, ZK_ERROR_INVALID_TYPE},
        {"CBC, no info", true, ZkFeedbackCBC, nullptr, ZK_SEL_FEEDBACK_SETUP, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        // A complete AES object has its mode already: any later one is refused.
        {"CBC on a complete object", true, ZkFeedbackCBC, &shortPtr, ZK_SEL_FEEDBACK_SETUP, ZK_ERROR_INVALID_SET},
        {"CBC on no block cipher", false, ZkFeedbackCBC, &feedbackPtr, ZK_SEL_FEEDBACK_SETUP, ZK_ERROR_INVALID_TYPE},
        {"CFB on a complete object", true, ZkFeedbackCFB, &cfb16Ptr, ZK_SEL_FEEDBACK_SETUP, ZK_ERROR_INVALID_SET},
        {"OFB, no info", true, ZkFeedbackOFB, &none, ZK_SEL_FEEDBACK_SETUP, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"PKCS#5 before a mode", true, ZkPaddingPkcs5, &none, ZK_SEL_PADDING_SETUP, ZK_ERROR_INVALID_SET},
        {"PKCS#5, feedback selector", true, ZkPaddingPkcs5, &none, ZK_SEL_FEEDBACK_SETUP, ZK_ERROR_INVALID_TYPE},
        {"PKCS#5 on no block cipher", false, ZkPaddingPkcs5, &none, ZK_SEL_PADDING_SETUP, ZK_ERROR_INVALID_TYPE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ZkAlgorithmObject *object = nullptr;
        ZkBlockCipherInfo info{nullptr, nullptr, nullptr, nullptr, nullptr};
        ASSERT_EQ(ZkCreateAlgorithmObject(tc.ctx(), c.blockCipher ? ZkAlgorithmImplAES : nullptr,
                                          c.blockCipher ? &info : nullptr, &object),
                  0);
        EXPECT_NE(object->state, ZK_ALG_STATE_UNUSABLE);
        EXPECT_EQ(c.setUp(object, c.info, c.selector), c.status);
        EXPECT_EQ(object->state, ZK_ALG_STATE_UNUSABLE);
        ZkDestroyAlgorithmObject(&object);
    }
}

TEST(AesModes, ImplementationChecksItsInfoAndAnswersTheBlockLengthQuery) {
    TestContext tc;
    ZkU32 length = 0;
    EXPECT_EQ(ZkAlgorithmImplAES(nullptr, &length, ZK_SEL_BLOCK_LENGTH_QUERY), 0);
    EXPECT_EQ(length, 16u);
    EXPECT_EQ(ZkAlgorithmImplAES(nullptr, nullptr, ZK_SEL_BLOCK_LENGTH_QUERY), ZK_ERROR_INVALID_TYPE);
    int marker = 0;
    ZkBlockCipherInfo withCipherInfo{&marker, nullptr, nullptr, nullptr, nullptr};
    ZkAlgorithmObject *object = nullptr;
    EXPECT_EQ(ZkCreateAlgorithmObject(tc.ctx(), ZkAlgorithmImplAES, &withCipherInfo, &object),
              ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(ZkCreateAlgorithmObject(tc.ctx(), ZkAlgorithmImplAES, nullptr, &object),
              ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(object, nullptr);
}

TEST(AesModes, KeyLengthAndKeyTypeAreChecked) {
    TestContext tc;
    ZkKeyObject *key = nullptr;
    ASSERT_EQ(ZkCreateKeyObject(tc.ctx(), ZkKeyImplDefault, nullptr, &key), 0);
    Bytes twenty(20, 1);
    ZkItem item{twenty.data(), 20};
    EXPECT_EQ(ZkSetKeyParam(key, ZkKeyParamAES, &item), ZK_ERROR_INVALID_KEY_LENGTH);
    void *out = nullptr;
    EXPECT_NE(ZkGetKeyParam(key, ZkKeyParamAES, &out), 0); // still empty
    // A key of another type is refused at Init.
    Bytes hmacKey(16, 2);
    ZkItem hmacItem{hmacKey.data(), 16};
    ASSERT_EQ(CorxSetSymmetricKey(key, &hmacItem, ZK_SEL_KEY_PARAM_SET, nullptr, ZK_SYM_KEY_DES), 0);
    Aes aes(tc.ctx(), modeNamed("cbc"), kIv, true, kKey128);
    ASSERT_EQ(aes.status, 0);
    EXPECT_EQ(ZkEncryptInit(aes.object, key), ZK_ERROR_INVALID_KEY_OBJ);
    ZkDestroyKeyObject(&key);
}

// ---------------------------------------------------------------------------
// Streams, restarts and re-keying.

TEST(AesModes, StreamModesCarryTheKeystreamAcrossUpdates) {
    TestContext tc;
    Bytes plain(25);
    for (std::size_t i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<unsigned char>(i * 13 + 1);
    for (const char *name : {"cfb1", "cfb8", "cfb128", "ofb"}) {
        SCOPED_TRACE(name);
        Aes aes(tc.ctx(), modeNamed(name), kIv, false, kKey128);
        ASSERT_EQ(aes.status, 0);
        Bytes whole, split(25);
        ASSERT_EQ(aes.run(true, plain, 25, whole), 0);
        ASSERT_EQ(ZkEncryptInit(aes.object, aes.key), 0);
        ZkU32 a = 0, b = 0, c = 0;
        ASSERT_EQ(ZkEncryptUpdate(aes.object, nullptr, plain.data(), 5, split.data(), 25, &a), 0);
        ASSERT_EQ(ZkEncryptUpdate(aes.object, nullptr, plain.data() + 5, 20, split.data() + a, 25 - a, &b), 0);
        ASSERT_EQ(ZkEncryptFinal(aes.object, nullptr, nullptr, 0, split.data() + a + b, 25 - a - b, &c), 0);
        EXPECT_EQ(a + b + c, 25u);
        EXPECT_EQ(split, whole);
    }
}

TEST(AesModes, EachInitRestartsFromTheVectorAndTakesItsOwnKey) {
    TestContext tc;
    Bytes plain(40, 0x33);
    for (const char *name : {"cbc", "cfb8", "cfb128", "ofb"}) {
        SCOPED_TRACE(name);
        bool cbc = std::string(name) == "cbc";
        Aes aes(tc.ctx(), modeNamed(name), kIv, cbc, kKey128);
        ASSERT_EQ(aes.status, 0);
        Bytes first, second;
        ASSERT_EQ(aes.run(true, plain, 7, first), 0);
        ASSERT_EQ(aes.run(true, plain, 40, second), 0);
        EXPECT_EQ(first, second);
        Bytes otherKey(32, 0x44);
        ASSERT_EQ(ZkDestroyKeyObject(&aes.key), 0);
        ASSERT_EQ(aes.setKey(tc.ctx(), otherKey), 0);
        Bytes third;
        ASSERT_EQ(aes.run(true, plain, 40, third), 0);
        Aes fresh(tc.ctx(), modeNamed(name), kIv, cbc, otherKey);
        Bytes expect;
        ASSERT_EQ(fresh.run(true, plain, 40, expect), 0);
        EXPECT_EQ(third, expect);
        EXPECT_NE(third, first);
    }
}

// Init takes what it needs of the key: the key object may be destroyed
// before the first Update, whether the blocks then go through the cipher's
// own rounds (short runs) or through EVP's mode (long runs), in both
// directions.
TEST(AesModes, InitKeepsTheKeyWhenItsObjectGoesBeforeTheFirstUpdate) {
    TestContext tc;
    Bytes plain(1024);
    for (std::size_t i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<unsigned char>(i * 7 + 1);
    for (const char *name : {"ecb", "cbc", "cfb128", "ofb"}) {
        for (std::size_t length : {16u, 1024u}) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(length));
            const Bytes input(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(length));
            Aes reference(tc.ctx(), modeNamed(name), kIv, false, kKey128);
            ASSERT_EQ(reference.status, 0);
            Bytes cipher;
            ASSERT_EQ(reference.run(true, input, length, cipher), 0);
            for (bool encrypting : {true, false}) {
                Aes aes(tc.ctx(), modeNamed(name), kIv, false, kKey128);
                ASSERT_EQ(aes.status, 0);
                const Bytes &in = encrypting ? input : cipher;
                ASSERT_EQ((encrypting ? ZkEncryptInit : ZkDecryptInit)(aes.object, aes.key), 0);
                ASSERT_EQ(ZkDestroyKeyObject(&aes.key), 0);
                Bytes out(length + 16);
                ZkU32 a = 0, b = 0;
                ASSERT_EQ((encrypting ? ZkEncryptUpdate : ZkDecryptUpdate)(aes.object, nullptr, in.data(),
                                                                           static_cast<ZkU32>(length), out.data(),
                                                                           static_cast<ZkU32>(out.size()), &a),
                          0);
                ASSERT_EQ((encrypting ? ZkEncryptFinal : ZkDecryptFinal)(aes.object, nullptr, nullptr, 0,
                                                                         out.data() + a,
                                                                         static_cast<ZkU32>(out.size() - a), &b),
                          0);
                out.resize(a + b);
                EXPECT_EQ(out, encrypting ? cipher : input);
            }
        }
    }
}

// The class context's CBC decryption in place (block by block) and into a
// separate buffer (one run for the cipher) agree with the known answer.
TEST(AesModes, CbcDecryptionInPlaceMatchesSeparateBuffers) {
    TestContext tc;
    const Bytes cipher = fromHex("7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
                                 "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7");
    const std::string plain = "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                              "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
    Aes aes(tc.ctx(), modeNamed("cbc"), kIv, false, kKey128);
    ASSERT_EQ(aes.status, 0);
    auto *cls = static_cast<CorxCipherClassCtx *>(aes.object->classCtx);
    for (std::size_t split : {std::size_t{16}, std::size_t{48}}) {
        SCOPED_TRACE("first call " + std::to_string(split));
        Bytes inPlace = cipher, separate(cipher.size());
        ZkU32 a = 0, b = 0;
        ASSERT_EQ(ZkDecryptInit(aes.object, aes.key), 0);
        ASSERT_EQ(cls->DecryptUpdate(aes.object, nullptr, inPlace.data(), static_cast<ZkU32>(split), inPlace.data(), &a), 0);
        ASSERT_EQ(cls->DecryptUpdate(aes.object, nullptr, inPlace.data() + split, static_cast<ZkU32>(64 - split),
                                     inPlace.data() + split, &b), 0);
        EXPECT_EQ(a + b, 64u);
        EXPECT_EQ(toHex(inPlace), plain);
        ASSERT_EQ(ZkDecryptInit(aes.object, aes.key), 0);
        ASSERT_EQ(cls->DecryptUpdate(aes.object, nullptr, cipher.data(), static_cast<ZkU32>(split), separate.data(), &a), 0);
        ASSERT_EQ(cls->DecryptUpdate(aes.object, nullptr, cipher.data() + split, static_cast<ZkU32>(64 - split),
                                     separate.data() + split, &b), 0);
        EXPECT_EQ(toHex(separate), plain);
    }
}

// A vector set after Init replaces the one given at creation from the next
// first Update on.
TEST(AesModes, VectorSetAfterInitIsUsed) {
    TestContext tc;
    const Bytes plain = fromHex("6bc1bee22e409f96e93d7e117393172a");
    for (const char *name : {"cbc", "cfb128", "ofb"}) {
        SCOPED_TRACE(name);
        Aes aes(tc.ctx(), modeNamed(name), Bytes(16, 0xEE), false, kKey128);
        ASSERT_EQ(aes.status, 0);
        ASSERT_EQ(ZkEncryptInit(aes.object, aes.key), 0);
        ZkItem iv{const_cast<unsigned char *>(kIv.data()), 16};
        ASSERT_EQ(ZkSetAlgorithmParam(aes.object, ZkAlgorithmParamVector, &iv), 0);
        Bytes out(16);
        ZkU32 n = 0;
        ASSERT_EQ(ZkEncryptFinal(aes.object, nullptr, plain.data(), 16, out.data(), 16, &n), 0);
        EXPECT_EQ(toHex(out), std::string(name) == "cbc" ? "7649abac8119b246cee98e9b12e9197d"
                                                         : "3b3fd92eb72dad20333449f8e83cfb4a");
    }
}

TEST(AesModes, OneBitCfbByBitsEqualsOneByte) {
    TestContext tc;
    const unsigned char byte = 0xA7;
    Aes aes(tc.ctx(), modeNamed("cfb1"), kIv, false, kKey128);
    ASSERT_EQ(aes.status, 0);
    Bytes whole;
    ASSERT_EQ(aes.run(true, Bytes{byte}, 1, whole), 0);
    ASSERT_EQ(ZkEncryptInit(aes.object, aes.key), 0);
    unsigned char built = 0;
    for (int b = 7; b >= 0; --b) {
        ZkU32 out = 9;
        ASSERT_EQ(ZkProcessCFBOneBit(aes.object, nullptr, (byte >> b) | 0x10u, &out), 0);
        ASSERT_LE(out, 1u);
        built = static_cast<unsigned char>(built | (out << b));
    }
    EXPECT_EQ(built, whole[0]);
    // And back through decryption.
    ASSERT_EQ(ZkDecryptInit(aes.object, aes.key), 0);
    unsigned char plain = 0;
    for (int b = 7; b >= 0; --b) {
        ZkU32 out = 0;
        ASSERT_EQ(ZkProcessCFBOneBit(aes.object, nullptr, (built >> b) & 1u, &out), 0);
        plain = static_cast<unsigned char>(plain | (out << b));
    }
    EXPECT_EQ(plain, byte);
}

TEST(AesModes, OneBitCfbRefusesOtherObjectsAndStates) {
    TestContext tc;
    ZkU32 out = 0;
    EXPECT_EQ(ZkProcessCFBOneBit(nullptr, nullptr, 1, &out), ZK_ERROR_NULL_ARG);
    Aes cfb1(tc.ctx(), modeNamed("cfb1"), kIv, false, kKey128);
    Aes cfb8(tc.ctx(), modeNamed("cfb8"), kIv, false, kKey128);
    ASSERT_EQ(cfb1.status, 0);
    ASSERT_EQ(cfb8.status, 0);
    EXPECT_EQ(ZkProcessCFBOneBit(cfb1.object, nullptr, 1, nullptr), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkProcessCFBOneBit(cfb1.object, nullptr, 1, &out), ZK_ERROR_INVALID_CALL_ORDER); // no Init
    ASSERT_EQ(ZkEncryptInit(cfb8.object, cfb8.key), 0);
    EXPECT_EQ(ZkProcessCFBOneBit(cfb8.object, nullptr, 1, &out), ZK_ERROR_INVALID_CALL_ORDER);
    EXPECT_EQ(ZkProcessCFBOneBit(reinterpret_cast<ZkAlgorithmObject *>(cfb1.key), nullptr, 1, &out),
              ZK_ERROR_INVALID_CIPHER_OBJ);
}

// Separate objects of one context run in parallel; the first Init of the
// process fetches the ECB ciphers, whichever thread comes first.
TEST(AesModes, SeparateObjectsRunInParallelThreads) {
    TestContext tc;
    const Bytes plain = fromHex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
    const std::string expect = "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2";
    std::vector<std::thread> threads;
    std::vector<int> good(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            Aes aes(tc.ctx(), modeNamed("cbc"), kIv, false, kKey128);
            int ok = aes.status == 0;
            for (int round = 0; round < 20 && ok; ++round) {
                Bytes out;
                ok = aes.run(true, plain, 16, out) == 0 && toHex(out) == expect;
            }
            good[t] = ok;
        });
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(good, std::vector<int>(8, 1));
}

// Every allocation of the creation failing in turn answers 3 or is
// survived, and leaves no block behind.
TEST(AesModes, AllocationFailuresDuringCreationLeakNothing) {
    auto &memory = qbr::test::countingMemory();
    for (const char *name : {"cbc", "cfb8", "ofb"}) {
        SCOPED_TRACE(name);
        bool succeeded = false;
        for (int n = 1; n < 60 && !succeeded; ++n) {
            memory.reset();
            {
                TestContext tc(false, qbr::test::countingMemoryImpl);
                memory.failAt = memory.mallocCalls + n;
                Aes aes(tc.ctx(), modeNamed(name), kIv, std::string(name) == "cbc", kKey128);
                memory.failAt = -1;
                succeeded = aes.status == 0;
                if (!succeeded)
                    EXPECT_EQ(aes.status, ZK_ERROR_MEMORY) << "failing allocation " << n;
                else {
                    Bytes out;
                    EXPECT_EQ(aes.run(true, Bytes(20, 1), 20, out), 0);
                }
            }
            EXPECT_EQ(memory.live, 0) << "failing allocation " << n;
        }
        EXPECT_TRUE(succeeded);
    }
}

} // namespace
} // namespace aes_modes_test
