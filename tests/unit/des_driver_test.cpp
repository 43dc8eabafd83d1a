// Tests of DES and triple DES as algorithm objects, run through the generic
// cipher drivers (ZkCreateAlgorithmObject, ZkEncryptInit/Update/Final and the
// decrypt twins) in every mode of the block-cipher class.
//
// Known answers: FIPS 81, NIST SP 800-20 and SP 800-67 (tests/data/
// des_known_answers.txt, ECB) and the FIPS 81 mode examples
// (tests/data/des_modes.txt), each under several Update chunkings.  Random
// messages of random lengths against the `openssl enc` command line in both
// directions (single DES needs OpenSSL's legacy provider and is skipped with
// the reason where it cannot be loaded).  Then the key parameters (lengths,
// parity, read-back), the padding, the set-up and Init errors, keys held
// outside the key object, allocation failures and parallel objects.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "qbr-core/crypto/algorithms/block/blocktype.h"
#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/crypto/object/object_kinds.h"
#include "quiblumo/zk_algorithm.h"
#include "quiblumo/zk_block_cipher.h"
#include "quiblumo/zk_key.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"
#include "support/bytes.h"
#include "support/cipher_run.h"
#include "support/counting_memory.h"
#include "support/data_file.h"
#include "support/openssl_cli.h"
#include "support/test_context.h"

namespace {

using Bytes = std::vector<unsigned char>;
using qbr::test::fromHex;
using qbr::test::opensslFilter;
using qbr::test::randomBytes;
using qbr::test::readDataFile;
using qbr::test::TestContext;
using qbr::test::toHex;

// The two ciphers.
struct Kind {
    const char *name; // as in the data files
    ZkAlgorithmImpl impl;
    ZkKeyParam keyParam;
    std::size_t keyLength;
    std::uint8_t subtype;
    std::uint32_t keyType;
};

const Kind kDes{"des", ZkAlgorithmImplDES, ZkKeyParamDES, 8, ZK_CIPHER_SUBTYPE_DES, ZK_SYM_KEY_DES};
const Kind kTripleDes{"tdes", ZkAlgorithmImpl3DESEDE, ZkKeyParamTripleDES, 24, ZK_CIPHER_SUBTYPE_TRIPLE_DES,
                      ZK_SYM_KEY_TRIPLE_DES};

const Kind &kindNamed(const std::string &name) { return name == "des" ? kDes : kTripleDes; }

// A mode as the data files name it, with the name `openssl enc` gives it
// after "des-" or "des-ede3-" (ECB is "des-ecb" and plain "des-ede3").
struct Mode {
    std::string name; // ecb, cbc, cfb1, cfb8, cfb64, ofb
    ZkAlgorithmParam feedback;
    ZkU32 bits;
    const char *openssl;
    bool stream;
};

const Mode kModes[] = {
    {"ecb", nullptr, 0, "ecb", false},          {"cbc", ZkFeedbackCBC, 0, "cbc", false},
    {"cfb1", ZkFeedbackCFB, 1, "cfb1", true},   {"cfb8", ZkFeedbackCFB, 8, "cfb8", true},
    {"cfb64", ZkFeedbackCFB, 64, "cfb", true},  {"ofb", ZkFeedbackOFB, 0, "ofb", true},
};

const Mode &modeNamed(const std::string &name) {
    for (const Mode &mode : kModes)
        if (mode.name == name)
            return mode;
    ADD_FAILURE() << "unknown mode " << name;
    return kModes[0];
}

// An algorithm object of one cipher and mode with its key, released on scope
// exit.  status is the first failure of creating either.
struct Des {
    ZkAlgorithmObject *object = nullptr;
    ZkKeyObject *key = nullptr;
    int status = 0;

    Des(ZkLibCtx *ctx, const Kind &kind, const Mode &mode, Bytes iv, bool pad, const Bytes &keyBytes) {
        ZkFeedbackInfo feedback{{iv.data(), static_cast<ZkU32>(iv.size())}, mode.bits};
        ZkBlockCipherInfo info{nullptr, mode.feedback, mode.feedback ? &feedback : nullptr,
                               pad ? ZkPaddingPkcs5 : nullptr, nullptr};
        status = ZkCreateAlgorithmObject(ctx, kind.impl, &info, &object);
        if (status == 0)
            status = setKey(ctx, kind.keyParam, keyBytes);
    }
    int setKey(ZkLibCtx *ctx, ZkKeyParam param, const Bytes &keyBytes) {
        ZkDestroyKeyObject(&key);
        if (int s = ZkCreateKeyObject(ctx, ZkKeyImplDefault, nullptr, &key); s != 0)
            return s;
        Bytes copy = keyBytes;
        ZkItem item{copy.data(), static_cast<ZkU32>(copy.size())};
        return ZkSetKeyParam(key, param, &item);
    }
    ~Des() {
        ZkDestroyAlgorithmObject(&object);
        ZkDestroyKeyObject(&key);
    }
    Des(const Des &) = delete;
    Des &operator=(const Des &) = delete;

    // Init, Updates of chunk bytes each, an empty Final; output trimmed to
    // what the drivers reported.
    int run(bool encrypting, const Bytes &input, std::size_t chunk, Bytes &output) {
        return qbr::test::runCipherChunked(object, key, encrypting, input, chunk, 16, output);
    }
};

const std::size_t kChunks[] = {1, 3, 7, 8, 9, 16, 100, 4096};

// ---------------------------------------------------------------------------
// Known answers.

// Every line of a known-answer file through the drivers, both directions,
// in every chunking.
void checkKnownAnswer(TestContext &tc, const Kind &kind, const Mode &mode, const Bytes &key, const Bytes &iv,
                      const Bytes &plain, const Bytes &cipher) {
    Des des(tc.ctx(), kind, mode, iv, false, key);
    ASSERT_EQ(des.status, 0);
    for (std::size_t chunk : kChunks) {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        Bytes out;
        ASSERT_EQ(des.run(true, plain, chunk, out), 0);
        EXPECT_EQ(toHex(out), toHex(cipher));
        ASSERT_EQ(des.run(false, cipher, chunk, out), 0);
        EXPECT_EQ(toHex(out), toHex(plain));
    }
}

TEST(DesDriver, EcbKnownAnswersOfFips81Sp80020AndSp80067) {
    TestContext tc;
    auto lines = readDataFile("des_known_answers.txt");
    ASSERT_FALSE(lines.empty());
    for (const auto &line : lines) {
        SCOPED_TRACE("des_known_answers.txt line " + std::to_string(line.lineNumber));
        ASSERT_EQ(line.fields.size(), 4u);
        checkKnownAnswer(tc, kindNamed(line.fields[0]), modeNamed("ecb"), fromHex(line.fields[1]), {},
                         fromHex(line.fields[2]), fromHex(line.fields[3]));
    }
}

TEST(DesDriver, Fips81ModeExamples) {
    TestContext tc;
    auto lines = readDataFile("des_modes.txt");
    ASSERT_FALSE(lines.empty());
    for (const auto &line : lines) {
        SCOPED_TRACE("des_modes.txt line " + std::to_string(line.lineNumber));
        ASSERT_EQ(line.fields.size(), 6u);
        Bytes iv = line.fields[3] == "-" ? Bytes{} : fromHex(line.fields[3]);
        checkKnownAnswer(tc, kindNamed(line.fields[0]), modeNamed(line.fields[1]), fromHex(line.fields[2]), iv,
                         fromHex(line.fields[4]), fromHex(line.fields[5]));
    }
}

// Triple DES under K || K || K agrees with DES under K on random messages in
// every mode, with and without padding.
TEST(DesDriver, TripleWithThreeEqualKeysIsSingleDesInEveryMode) {
    TestContext tc;
    std::mt19937 rng(8167);
    for (const Mode &mode : kModes) {
        for (bool pad : {false, true}) {
            if (pad && mode.stream)
                continue;
            SCOPED_TRACE(mode.name + (pad ? " pad" : ""));
            Bytes key = randomBytes(rng, 8);
            Bytes triple = key;
            triple.insert(triple.end(), key.begin(), key.end());
            triple.insert(triple.end(), key.begin(), key.end());
            Bytes iv = mode.feedback ? randomBytes(rng, 8) : Bytes{};
            std::size_t length = rng() % 200;
            if (!mode.stream && !pad)
                length -= length % 8;
            Bytes plain = randomBytes(rng, length);
            Des single(tc.ctx(), kDes, mode, iv, pad, key);
            Des three(tc.ctx(), kTripleDes, mode, iv, pad, triple);
            ASSERT_EQ(single.status, 0);
            ASSERT_EQ(three.status, 0);
            Bytes a, b;
            ASSERT_EQ(single.run(true, plain, 13, a), 0);
            ASSERT_EQ(three.run(true, plain, 13, b), 0);
            EXPECT_EQ(toHex(a), toHex(b));
        }
    }
}

// ---------------------------------------------------------------------------
// The openssl command line.

// `openssl enc` over in; nullopt when the command fails.  Every argument is
// hex or a fixed name: nothing from outside reaches the shell.
std::optional<Bytes> opensslEnc(const std::string &cipher, const std::string &extra, bool encrypting,
                                const Bytes &key, const Bytes &iv, bool pad, const Bytes &in) {
    return opensslFilter("enc -" + cipher + " " + extra + (encrypting ? " -e" : " -d") + " -K " + toHex(key) +
                             (iv.empty() ? "" : " -iv " + toHex(iv)) + (pad ? "" : " -nopad"),
                         in);
}

std::string opensslName(const Kind &kind, const Mode &mode) {
    if (&kind == &kDes)
        return std::string("des-") + mode.openssl;
    return mode.name == "ecb" ? std::string("des-ede3") : std::string("des-ede3-") + mode.openssl;
}

// Random keys, vectors and messages of random lengths in every mode, with
// and without padding, in every chunking: our encryption equals openssl's,
// our decryption of openssl's output gives the message back, and openssl
// decrypts ours.
void matchOpenssl(const Kind &kind, const std::string &extra, std::uint32_t seed) {
    TestContext tc;
    std::mt19937 rng(seed);
    for (const Mode &mode : kModes) {
        for (bool pad : {false, true}) {
            if (pad && mode.stream)
                continue;
            for (int trial = 0; trial < 3; ++trial) {
                SCOPED_TRACE(opensslName(kind, mode) + (pad ? " pad" : " nopad") + " trial " +
                             std::to_string(trial));
                Bytes key = randomBytes(rng, kind.keyLength);
                Bytes iv = mode.feedback ? randomBytes(rng, 8) : Bytes{};
                std::size_t length = trial == 0 ? 0 : rng() % 300;
                if (!mode.stream && !pad)
                    length -= length % 8;
                Bytes plain = randomBytes(rng, length);
                const std::string name = opensslName(kind, mode);
                auto expect = opensslEnc(name, extra, true, key, iv, pad, plain);
                ASSERT_TRUE(expect.has_value()) << "openssl enc -" << name << " failed";
                Des des(tc.ctx(), kind, mode, iv, pad, key);
                ASSERT_EQ(des.status, 0);
                Bytes ours;
                for (std::size_t chunk : kChunks) {
                    SCOPED_TRACE("chunk " + std::to_string(chunk));
                    ASSERT_EQ(des.run(true, plain, chunk, ours), 0);
                    EXPECT_EQ(toHex(ours), toHex(*expect));
                    Bytes back;
                    ASSERT_EQ(des.run(false, *expect, chunk, back), 0);
                    EXPECT_EQ(toHex(back), toHex(plain));
                }
                auto theirs = opensslEnc(name, extra, false, key, iv, pad, ours);
                ASSERT_TRUE(theirs.has_value()) << "openssl enc -d -" << name << " failed";
                EXPECT_EQ(toHex(*theirs), toHex(plain));
            }
        }
    }
}

TEST(DesDriver, TripleDesMatchesOpensslEncInEveryMode) { matchOpenssl(kTripleDes, "", 52061); }

// OpenSSL 3 keeps single DES in its legacy provider.
TEST(DesDriver, SingleDesMatchesOpensslEncInEveryMode) {
    const std::string providers = "-provider legacy -provider default";
    auto probe = opensslEnc("des-ecb", providers, true, fromHex("0123456789abcdef"), {}, false,
                            fromHex("4e6f772069732074"));
    if (!probe.has_value())
        GTEST_SKIP() << "openssl enc cannot load single DES from the legacy provider on this machine";
    ASSERT_EQ(toHex(*probe), "3fa40e8a984d4815");
    matchOpenssl(kDes, providers, 46013);
}

// ---------------------------------------------------------------------------
// Keys.

TEST(DesDriver, KeyParametersTakeOnlyTheirOwnLength) {
    TestContext tc;
    struct Case {
        const Kind *kind;
        std::size_t length;
        int status;
    } cases[] = {
        {&kDes, 8, 0},
        {&kDes, 0, ZK_ERROR_INVALID_KEY_LENGTH},
        {&kDes, 7, ZK_ERROR_INVALID_KEY_LENGTH},
        {&kDes, 9, ZK_ERROR_INVALID_KEY_LENGTH},
        {&kDes, 16, ZK_ERROR_INVALID_KEY_LENGTH},
        {&kDes, 24, ZK_ERROR_INVALID_KEY_LENGTH},
        {&kTripleDes, 24, 0},
        {&kTripleDes, 8, ZK_ERROR_INVALID_KEY_LENGTH},
        {&kTripleDes, 16, ZK_ERROR_INVALID_KEY_LENGTH}, // two-key triple DES is not offered
        {&kTripleDes, 23, ZK_ERROR_INVALID_KEY_LENGTH},
        {&kTripleDes, 25, ZK_ERROR_INVALID_KEY_LENGTH},
        {&kTripleDes, 32, ZK_ERROR_INVALID_KEY_LENGTH},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.kind->name) + " length " + std::to_string(c.length));
        ZkKeyObject *key = nullptr;
        ASSERT_EQ(ZkCreateKeyObject(tc.ctx(), ZkKeyImplDefault, nullptr, &key), 0);
        Bytes bytes(c.length + 1, 0x5B);
        ZkItem item{bytes.data(), static_cast<ZkU32>(c.length)};
        EXPECT_EQ(ZkSetKeyParam(key, c.kind->keyParam, &item), c.status);
        ZkItem *back = nullptr;
        int get = ZkGetKeyParam(key, c.kind->keyParam, reinterpret_cast<void **>(&back));
        if (c.status == 0) {
            ASSERT_EQ(get, 0);
            ASSERT_NE(back, nullptr);
            EXPECT_EQ(back->len, c.length);
            EXPECT_EQ(key->typeWord, c.kind->keyType | ZK_KEY_HELD_IN_OBJECT);
            EXPECT_TRUE(qbr::hasFlag(key, qbr::kFlagSetUp));
        } else {
            EXPECT_NE(get, 0); // nothing was loaded
            EXPECT_EQ(key->typeWord, 0u);
        }
        ZkDestroyKeyObject(&key);
    }
}

// The stored copy has odd parity in every byte; the caller's bytes are left
// as they were; and a key with wrong parity encrypts as its corrected form
// (the mode examples of des_modes.txt check the ciphertext itself).
TEST(DesDriver, KeysAreStoredWithOddParity) {
    TestContext tc;
    struct Case {
        const Kind *kind;
        const char *given;
        const char *stored;
    } cases[] = {
        {&kDes, "0022446688aaccee", "0123456789abcdef"},
        {&kDes, "0123456789abcdef", "0123456789abcdef"},
        {&kDes, "fffefdfcfbfaf9f8", "fefefdfdfbfbf8f8"},
        {&kTripleDes, "0022446688aaccee22446688aaccee00446688aaccee0022",
         "0123456789abcdef23456789abcdef01456789abcdef0123"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.given);
        ZkKeyObject *key = nullptr;
        ASSERT_EQ(ZkCreateKeyObject(tc.ctx(), ZkKeyImplDefault, nullptr, &key), 0);
        Bytes given = fromHex(c.given);
        const Bytes original = given;
        ZkItem item{given.data(), static_cast<ZkU32>(given.size())};
        ASSERT_EQ(ZkSetKeyParam(key, c.kind->keyParam, &item), 0);
        EXPECT_EQ(given, original);
        ZkItem *back = nullptr;
        ASSERT_EQ(ZkGetKeyParam(key, c.kind->keyParam, reinterpret_cast<void **>(&back)), 0);
        EXPECT_EQ(toHex(Bytes(back->data, back->data + back->len)), c.stored);
        ZkDestroyKeyObject(&key);
    }
    // Random keys with random parity encrypt as their corrected forms.
    std::mt19937 rng(7);
    for (const Kind *kind : {&kDes, &kTripleDes}) {
        Bytes key = randomBytes(rng, kind->keyLength);
        Bytes flipped = key;
        for (auto &b : flipped)
            b ^= static_cast<unsigned char>(rng() & 1);
        Bytes plain = randomBytes(rng, 64);
        Des a(tc.ctx(), *kind, modeNamed("cbc"), Bytes(8, 1), false, key);
        Des b(tc.ctx(), *kind, modeNamed("cbc"), Bytes(8, 1), false, flipped);
        Bytes x, y;
        ASSERT_EQ(a.run(true, plain, 64, x), 0);
        ASSERT_EQ(b.run(true, plain, 64, y), 0);
        EXPECT_EQ(x, y);
    }
}

TEST(DesDriver, KeyParametersRefuseOtherSelectorsAndLoadedKeys) {
    TestContext tc;
    for (const Kind *kind : {&kDes, &kTripleDes}) {
        SCOPED_TRACE(kind->name);
        ZkKeyObject *key = nullptr;
        ASSERT_EQ(ZkCreateKeyObject(tc.ctx(), ZkKeyImplDefault, nullptr, &key), 0);
        Bytes bytes(kind->keyLength, 0x31);
        ZkItem item{bytes.data(), static_cast<ZkU32>(bytes.size())};
        EXPECT_EQ(kind->keyParam(nullptr, &item, ZK_SEL_KEY_PARAM_SET), ZK_ERROR_NULL_ARG);
        EXPECT_EQ(kind->keyParam(key, &item, ZK_SEL_PARAM_SET), ZK_ERROR_INVALID_TYPE);
        EXPECT_EQ(kind->keyParam(key, nullptr, ZK_SEL_KEY_PARAM_SET), ZK_ERROR_INVALID_ASSOCIATED_INFO);
        ZkItem *back = nullptr;
        EXPECT_EQ(kind->keyParam(key, &back, ZK_SEL_KEY_PARAM_GET), ZK_ERROR_GET_INFO_UNAVAILABLE);
        ASSERT_EQ(ZkSetKeyParam(key, kind->keyParam, &item), 0);
        EXPECT_EQ(ZkSetKeyParam(key, kind->keyParam, &item), ZK_ERROR_INVALID_SET);
        EXPECT_EQ(kind->keyParam(key, nullptr, ZK_SEL_KEY_PARAM_GET), ZK_ERROR_INVALID_ASSOCIATED_INFO);
        // The other cipher's key parameter does not read this key.
        const Kind *other = kind == &kDes ? &kTripleDes : &kDes;
        EXPECT_EQ(ZkGetKeyParam(key, other->keyParam, reinterpret_cast<void **>(&back)), ZK_ERROR_INVALID_GET);
        ZkDestroyKeyObject(&key);
    }
}

TEST(DesDriver, InitRefusesKeysOfAnotherKind) {
    TestContext tc;
    struct Case {
        const char *what;
        const Kind *cipher;
        ZkKeyParam param;
        std::size_t length;
    } cases[] = {
        {"AES key on DES", &kDes, ZkKeyParamAES, 16},
        {"triple-DES key on DES", &kDes, ZkKeyParamTripleDES, 24},
        {"AES key on triple DES", &kTripleDes, ZkKeyParamAES, 24},
        {"DES key on triple DES", &kTripleDes, ZkKeyParamDES, 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Des des(tc.ctx(), *c.cipher, modeNamed("cbc"), Bytes(8, 0), true, Bytes(c.cipher->keyLength, 1));
        ASSERT_EQ(des.status, 0);
        ASSERT_EQ(des.setKey(tc.ctx(), c.param, Bytes(c.length, 0x42)), 0);
        EXPECT_EQ(ZkEncryptInit(des.object, des.key), ZK_ERROR_INVALID_KEY_OBJ);
        EXPECT_EQ(ZkDecryptInit(des.object, des.key), ZK_ERROR_INVALID_KEY_OBJ);
        // Nothing runs after a refused Init.
        Bytes out(16);
        ZkU32 n = 0;
        EXPECT_NE(ZkEncryptUpdate(des.object, nullptr, out.data(), 8, out.data(), 16, &n), 0);
    }
    // An empty key object.
    Des des(tc.ctx(), kDes, modeNamed("ecb"), {}, false, Bytes(8, 1));
    ASSERT_EQ(des.status, 0);
    ZkKeyObject *empty = nullptr;
    ASSERT_EQ(ZkCreateKeyObject(tc.ctx(), ZkKeyImplDefault, nullptr, &empty), 0);
    EXPECT_EQ(ZkEncryptInit(des.object, empty), ZK_ERROR_INVALID_KEY_OBJ);
    ZkDestroyKeyObject(&empty);
}

// A key whose bytes live outside the key object: Init fetches them through
// the key's get function, hands on its failure, and refuses a key that has
// neither bytes nor a get function.
ZkItem gHeldElsewhere{};
int gFetchStatus = 0;
int fetchHeldElsewhere(ZkKeyObject *, ZkItem **item, std::uint32_t) {
    if (gFetchStatus != 0)
        return gFetchStatus;
    *item = &gHeldElsewhere;
    return 0;
}

TEST(DesDriver, KeysHeldElsewhereAreFetchedAtInit) {
    TestContext tc;
    Bytes keyBytes = fromHex("0123456789abcdef");
    gHeldElsewhere = ZkItem{keyBytes.data(), 8};
    gFetchStatus = 0;
    const Bytes plain = fromHex("4e6f772069732074");
    Des des(tc.ctx(), kDes, modeNamed("ecb"), {}, false, Bytes(8, 0x77));
    ASSERT_EQ(des.status, 0);
    ZkKeyObject *key = nullptr;
    ASSERT_EQ(ZkCreateKeyObject(tc.ctx(), ZkKeyImplDefault, nullptr, &key), 0);
    key->typeWord = ZK_SYM_KEY_DES; // held elsewhere: bit 31 clear
    key->getData = fetchHeldElsewhere;
    ASSERT_EQ(ZkEncryptInit(des.object, key), 0);
    Bytes out(8);
    ZkU32 n = 0;
    ASSERT_EQ(ZkEncryptFinal(des.object, nullptr, plain.data(), 8, out.data(), 8, &n), 0);
    EXPECT_EQ(toHex(out), "3fa40e8a984d4815");
    gFetchStatus = ZK_ERROR_KEY_FETCH_CALL;
    EXPECT_EQ(ZkEncryptInit(des.object, key), ZK_ERROR_KEY_FETCH_CALL);
    key->getData = nullptr;
    EXPECT_EQ(ZkEncryptInit(des.object, key), ZK_ERROR_INVALID_KEY_OBJ);
    // The fetched bytes have the wrong length.
    gFetchStatus = 0;
    key->getData = fetchHeldElsewhere;
    gHeldElsewhere.len = 7;
    EXPECT_EQ(ZkEncryptInit(des.object, key), ZK_ERROR_INVALID_KEY_LENGTH);
    key->typeWord = 0;
    key->getData = nullptr;
    ZkDestroyKeyObject(&key);
}

// ---------------------------------------------------------------------------
// The object.

TEST(DesDriver, ObjectsCarryTheirClassSubtypeAndVariant) {
    TestContext tc;
    for (const Kind *kind : {&kDes, &kTripleDes}) {
        for (const Mode &mode : kModes) {
            for (bool pad : {false, true}) {
                if (pad && mode.stream)
                    continue;
                SCOPED_TRACE(std::string(kind->name) + " " + mode.name + (pad ? " pad" : ""));
                Des des(tc.ctx(), *kind, mode, Bytes(8, 3), pad, Bytes(kind->keyLength, 9));
                ASSERT_EQ(des.status, 0);
                EXPECT_EQ(des.object->algClass, ZK_ALG_CLASS_BLOCK_CIPHER);
                EXPECT_EQ(des.object->subtype, kind->subtype);
                EXPECT_EQ(des.object->keyParam, kind->keyParam);
                EXPECT_TRUE(qbr::hasFlag(des.object, qbr::kFlagSetUp));
                std::uint8_t feedback = mode.feedback == nullptr           ? ZK_FEEDBACK_NONE
                                        : mode.feedback == ZkFeedbackCBC ? ZK_FEEDBACK_CBC
                                        : mode.feedback == ZkFeedbackCFB ? ZK_FEEDBACK_CFB
                                                                         : ZK_FEEDBACK_OFB;
                EXPECT_EQ(des.object->variant,
                          feedback | (pad ? ZK_VARIANT_PKCS5_PADDING : ZK_VARIANT_NO_PADDING));
                auto *cls = static_cast<CorxCipherClassCtx *>(des.object->classCtx);
                std::uint32_t block = mode.stream ? 1 : 8;
                EXPECT_EQ(cls->plaintextBlockSize, block);
                EXPECT_EQ(cls->ciphertextBlockSize, block);
                EXPECT_EQ(cls->Finalize, nullptr);
            }
        }
    }
}

TEST(DesDriver, ImplementationChecksSelectorInfoAndObject) {
    TestContext tc;
    for (const Kind *kind : {&kDes, &kTripleDes}) {
        SCOPED_TRACE(kind->name);
        // Unlike AES, the DES ciphers do not answer the block-length query.
        ZkU32 length = 0;
        EXPECT_EQ(kind->impl(nullptr, &length, ZK_SEL_BLOCK_LENGTH_QUERY), ZK_ERROR_INVALID_TYPE);
        EXPECT_EQ(length, 0u);
        EXPECT_EQ(kind->impl(nullptr, nullptr, ZK_SEL_BLOCK_LENGTH_QUERY), ZK_ERROR_INVALID_TYPE);
        ZkBlockCipherInfo ecb{nullptr, nullptr, nullptr, nullptr, nullptr};
        ZkAlgorithmObject *object = nullptr;
        EXPECT_EQ(ZkCreateAlgorithmObject(tc.ctx(), kind->impl, nullptr, &object), ZK_ERROR_INVALID_ASSOCIATED_INFO);
        EXPECT_EQ(object, nullptr);
        // The cipher info is not read.
        int marker = 0;
        ZkBlockCipherInfo withCipherInfo{&marker, nullptr, nullptr, nullptr, nullptr};
        ASSERT_EQ(ZkCreateAlgorithmObject(tc.ctx(), kind->impl, &withCipherInfo, &object), 0);
        // Other selectors, and a second set-up of a built object.
        EXPECT_EQ(kind->impl(&object, &ecb, ZK_SEL_ALGORITHM_PARAM_GET), ZK_ERROR_INVALID_TYPE);
        EXPECT_EQ(kind->impl(&object, &ecb, ZK_SEL_BLOCK_CIPHER_SETUP), ZK_ERROR_INVALID_TYPE);
        EXPECT_EQ(kind->impl(&object, &ecb, ZK_SEL_ALGORITHM_PARAM_SET), ZK_ERROR_INVALID_SET);
        EXPECT_EQ(kind->impl(nullptr, &ecb, ZK_SEL_ALGORITHM_PARAM_SET), ZK_ERROR_NULL_ARG);
        ZkKeyObject *notAnAlgorithm = nullptr;
        ASSERT_EQ(ZkCreateKeyObject(tc.ctx(), ZkKeyImplDefault, nullptr, &notAnAlgorithm), 0);
        auto *wrongKind = reinterpret_cast<ZkAlgorithmObject *>(notAnAlgorithm);
        EXPECT_EQ(kind->impl(&wrongKind, &ecb, ZK_SEL_ALGORITHM_PARAM_SET), ZK_ERROR_NULL_ARG);
        ZkDestroyKeyObject(&notAnAlgorithm);
        ZkDestroyAlgorithmObject(&object);
        // A built AES object is not rebuilt as DES.
        ASSERT_EQ(ZkCreateAlgorithmObject(tc.ctx(), ZkAlgorithmImplAES, &ecb, &object), 0);
        EXPECT_EQ(kind->impl(&object, &ecb, ZK_SEL_ALGORITHM_PARAM_SET), ZK_ERROR_INVALID_SET);
        EXPECT_EQ(object->subtype, ZK_CIPHER_SUBTYPE_AES);
        ZkDestroyAlgorithmObject(&object);
    }
}

TEST(DesDriver, FeedbackAndPaddingSetUpErrors) {
    TestContext tc;
    struct Case {
        const char *what;
        const char *mode;
        std::size_t ivLength;
        ZkU32 bits;
        bool pad;
        int status;
    } cases[] = {
        {"CBC vector of 7 bytes", "cbc", 7, 0, false, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"CBC vector of 16 bytes", "cbc", 16, 0, true, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"CBC without a vector", "cbc", 0, 0, true, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"OFB vector of 9 bytes", "ofb", 9, 0, false, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"CFB vector of 16 bytes", "cfb8", 16, 8, false, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"CFB of 16 bits", "cfb64", 8, 16, false, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"CFB of 128 bits", "cfb64", 8, 128, false, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"CFB of 64 bits", "cfb64", 8, 64, false, 0},
        {"CFB with PKCS#5", "cfb8", 8, 8, true, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"OFB with PKCS#5", "ofb", 8, 0, true, ZK_ERROR_INVALID_ASSOCIATED_INFO},
    };
    for (const Kind *kind : {&kDes, &kTripleDes}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(kind->name) + ": " + c.what);
            Mode mode = modeNamed(c.mode);
            mode.bits = c.bits;
            Des des(tc.ctx(), *kind, mode, Bytes(c.ivLength, 7), c.pad, Bytes(kind->keyLength, 1));
            EXPECT_EQ(des.status, c.status);
            if (c.status != 0) {
                EXPECT_EQ(des.object, nullptr);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Padding.

TEST(DesDriver, PaddingAddsOneToEightBytes) {
    TestContext tc;
    for (const Kind *kind : {&kDes, &kTripleDes}) {
        for (const char *modeName : {"ecb", "cbc"}) {
            SCOPED_TRACE(std::string(kind->name) + " " + modeName);
            const Mode &mode = modeNamed(modeName);
            Bytes key(kind->keyLength, 0x2C), iv(8, 0x19);
            Des padded(tc.ctx(), *kind, mode, iv, true, key);
            Des raw(tc.ctx(), *kind, mode, iv, false, key);
            ASSERT_EQ(padded.status, 0);
            ASSERT_EQ(raw.status, 0);
            for (std::size_t length = 0; length <= 17; ++length) {
                SCOPED_TRACE("length " + std::to_string(length));
                Bytes plain(length, 0xA5);
                Bytes cipher;
                ASSERT_EQ(padded.run(true, plain, 5, cipher), 0);
                std::size_t padLength = 8 - length % 8;
                ASSERT_EQ(cipher.size(), length + padLength);
                // Without padding the decryption shows the padded message.
                Bytes shown;
                ASSERT_EQ(raw.run(false, cipher, 8, shown), 0);
                Bytes expect = plain;
                expect.insert(expect.end(), padLength, static_cast<unsigned char>(padLength));
                EXPECT_EQ(toHex(shown), toHex(expect));
                Bytes back;
                ASSERT_EQ(padded.run(false, cipher, 3, back), 0);
                EXPECT_EQ(back, plain);
            }
        }
    }
}

TEST(DesDriver, BadPaddingIsRefusedWith21) {
    TestContext tc;
    const char *lastBlocks[] = {
        "0102030405060700", // pad byte 0
        "0102030405060709", // above the block length
        "01020304050a0203", // 03 02 03
        "0707070707070708", // 8 claimed, the first byte differs
        "ffffffffffffff80", // far above
    };
    for (const Kind *kind : {&kDes, &kTripleDes}) {
        Bytes key(kind->keyLength, 0x6E);
        Des raw(tc.ctx(), *kind, modeNamed("ecb"), {}, false, key);
        Des padded(tc.ctx(), *kind, modeNamed("ecb"), {}, true, key);
        ASSERT_EQ(raw.status, 0);
        ASSERT_EQ(padded.status, 0);
        for (const char *block : lastBlocks) {
            SCOPED_TRACE(std::string(kind->name) + " " + block);
            Bytes cipher, out;
            ASSERT_EQ(raw.run(true, fromHex(block), 8, cipher), 0);
            EXPECT_EQ(padded.run(false, cipher, 8, out), ZK_ERROR_INVALID_PAD);
        }
        // A ciphertext that is not a whole number of blocks.
        Bytes out;
        EXPECT_EQ(padded.run(false, Bytes(12, 1), 12, out), ZK_ERROR_INVALID_INPUT_LENGTH);
    }
}

TEST(DesDriver, ModesWithoutPaddingRefuseAnIncompleteLastBlock) {
    TestContext tc;
    for (const char *modeName : {"ecb", "cbc"}) {
        SCOPED_TRACE(modeName);
        Des des(tc.ctx(), kTripleDes, modeNamed(modeName), Bytes(8, 0), false, Bytes(24, 3));
        ASSERT_EQ(des.status, 0);
        Bytes out;
        EXPECT_EQ(des.run(true, Bytes(13, 1), 4, out), ZK_ERROR_INVALID_INPUT_LENGTH);
    }
}

// ---------------------------------------------------------------------------
// Restarts, re-keying, in-place use.

TEST(DesDriver, EachInitRestartsFromTheVectorAndTakesItsOwnKey) {
    TestContext tc;
    std::mt19937 rng(99);
    Bytes plain = randomBytes(rng, 41);
    for (const Kind *kind : {&kDes, &kTripleDes}) {
        for (const Mode &mode : kModes) {
            if (mode.name == "ecb")
                continue;
            SCOPED_TRACE(std::string(kind->name) + " " + mode.name);
            bool pad = !mode.stream;
            Bytes iv = randomBytes(rng, 8);
            Des des(tc.ctx(), *kind, mode, iv, pad, randomBytes(rng, kind->keyLength));
            ASSERT_EQ(des.status, 0);
            Bytes first, second;
            ASSERT_EQ(des.run(true, plain, 5, first), 0);
            // An Init in the middle of a message drops it and restarts.
            ASSERT_EQ(ZkEncryptInit(des.object, des.key), 0);
            Bytes scratch(64);
            ZkU32 n = 0;
            ASSERT_EQ(ZkEncryptUpdate(des.object, nullptr, plain.data(), 11, scratch.data(), 64, &n), 0);
            ASSERT_EQ(des.run(true, plain, 41, second), 0);
            EXPECT_EQ(first, second);
            Bytes otherKey = randomBytes(rng, kind->keyLength);
            ASSERT_EQ(des.setKey(tc.ctx(), kind->keyParam, otherKey), 0);
            Bytes third, expect;
            ASSERT_EQ(des.run(true, plain, 41, third), 0);
            Des fresh(tc.ctx(), *kind, mode, iv, pad, otherKey);
            ASSERT_EQ(fresh.run(true, plain, 41, expect), 0);
            EXPECT_EQ(third, expect);
            EXPECT_NE(third, first);
        }
    }
}

// The drivers allow output equal to input; every mode gives the same result
// in place as into a separate buffer.
TEST(DesDriver, InPlaceEqualsSeparateBuffers) {
    TestContext tc;
    std::mt19937 rng(3);
    const Bytes plain = randomBytes(rng, 48);
    for (const Kind *kind : {&kDes, &kTripleDes}) {
        for (const Mode &mode : kModes) {
            SCOPED_TRACE(std::string(kind->name) + " " + mode.name);
            Des des(tc.ctx(), *kind, mode, randomBytes(rng, 8), false, randomBytes(rng, kind->keyLength));
            ASSERT_EQ(des.status, 0);
            Bytes separate;
            ASSERT_EQ(des.run(true, plain, 48, separate), 0);
            for (bool encrypting : {true, false}) {
                Bytes buffer = encrypting ? plain : separate;
                ZkU32 n = 0, m = 0;
                ASSERT_EQ(encrypting ? ZkEncryptInit(des.object, des.key) : ZkDecryptInit(des.object, des.key), 0);
                auto update = encrypting ? ZkEncryptUpdate : ZkDecryptUpdate;
                auto final = encrypting ? ZkEncryptFinal : ZkDecryptFinal;
                ASSERT_EQ(update(des.object, nullptr, buffer.data(), 24, buffer.data(), 48, &n), 0);
                ASSERT_EQ(final(des.object, nullptr, buffer.data() + n, 48 - n, buffer.data() + n, 48 - n, &m), 0);
                EXPECT_EQ(n + m, 48u);
                EXPECT_EQ(toHex(buffer), toHex(encrypting ? separate : plain));
            }
        }
    }
}

TEST(DesDriver, OneBitCfbByBitsEqualsOneByte) {
    TestContext tc;
    const unsigned char byte = 0x5D;
    for (const Kind *kind : {&kDes, &kTripleDes}) {
        SCOPED_TRACE(kind->name);
        Des des(tc.ctx(), *kind, modeNamed("cfb1"), fromHex("1234567890abcdef"), false,
                Bytes(kind->keyLength, 0x3D));
        ASSERT_EQ(des.status, 0);
        Bytes whole;
        ASSERT_EQ(des.run(true, Bytes{byte}, 1, whole), 0);
        ASSERT_EQ(ZkEncryptInit(des.object, des.key), 0);
        unsigned char built = 0;
        for (int b = 7; b >= 0; --b) {
            ZkU32 out = 9;
            ASSERT_EQ(ZkProcessCFBOneBit(des.object, nullptr, (byte >> b) & 1u, &out), 0);
            ASSERT_LE(out, 1u);
            built = static_cast<unsigned char>(built | (out << b));
        }
        EXPECT_EQ(built, whole[0]);
    }
}

// ---------------------------------------------------------------------------
// Resources and threads.

TEST(DesDriver, AllocationFailuresDuringCreationLeakNothing) {
    auto &memory = qbr::test::countingMemory();
    for (const Kind *kind : {&kDes, &kTripleDes}) {
        for (const char *name : {"ecb", "cbc", "cfb8", "ofb"}) {
            SCOPED_TRACE(std::string(kind->name) + " " + name);
            bool succeeded = false;
            for (int n = 1; n < 60 && !succeeded; ++n) {
                memory.reset();
                {
                    TestContext tc(false, qbr::test::countingMemoryImpl);
                    memory.failAt = memory.mallocCalls + n;
                    Des des(tc.ctx(), *kind, modeNamed(name), Bytes(8, 4), std::string(name) == "cbc",
                            Bytes(kind->keyLength, 5));
                    memory.failAt = -1;
                    succeeded = des.status == 0;
                    if (!succeeded) {
                        EXPECT_EQ(des.status, ZK_ERROR_MEMORY) << "failing allocation " << n;
                    } else {
                        Bytes out;
                        EXPECT_EQ(des.run(true, Bytes(24, 1), 24, out), 0);
                    }
                }
                EXPECT_EQ(memory.live, 0) << "failing allocation " << n;
                EXPECT_EQ(memory.frees, memory.wipedFrees) << "failing allocation " << n;
            }
            EXPECT_TRUE(succeeded);
        }
    }
}

TEST(DesDriver, SeparateObjectsRunInParallelThreads) {
    TestContext tc;
    const Bytes plain = fromHex("4e6f77206973207468652074696d6520666f7220616c6c20");
    const std::string expect = "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6";
    const Bytes key = fromHex("0123456789abcdef0123456789abcdef0123456789abcdef");
    const Bytes iv = fromHex("1234567890abcdef");
    std::vector<std::thread> threads;
    std::vector<int> good(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            const Kind &kind = t % 2 ? kTripleDes : kDes;
            Des des(tc.ctx(), kind, modeNamed("cbc"), iv, false,
                    t % 2 ? key : Bytes(key.begin(), key.begin() + 8));
            int ok = des.status == 0;
            for (int round = 0; round < 20 && ok; ++round) {
                Bytes out;
                ok = des.run(true, plain, 8 + t, out) == 0 && toHex(out) == expect;
            }
            good[t] = ok;
        });
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(good, std::vector<int>(8, 1));
}

} // namespace
