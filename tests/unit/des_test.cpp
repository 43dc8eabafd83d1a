// Tests of the DES and triple-DES block transforms.
//
// Known answers from FIPS 81, NIST SP 800-20 and SP 800-67 live in
// tests/data/des_known_answers.txt and the parity table in des_parity.txt.
// Beyond them the transforms are checked against OpenSSL, in-process (many
// random keys and blocks) and through the openssl command line (random keys
// and messages), in both directions.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "qbr-core/crypto/algorithms/des/des.h"
#include "quiblumo/zk_status.h"
#include "support/bytes.h"
#include "support/data_file.h"
#include "support/openssl_cli.h"

namespace {

using Bytes = std::vector<unsigned char>;
using qbr::test::fromHex;
using qbr::test::opensslFilter;
using qbr::test::randomBytes;
using qbr::test::readDataFile;
using qbr::test::toHex;

// Encrypts or decrypts a whole message with a DES or triple-DES key.
struct Transform {
    bool triple;
    bool forward;
};

Bytes run(const Transform &t, const Bytes &key, const Bytes &in) {
    Bytes out(in.size());
    std::size_t written = 0;
    if (t.triple) {
        qbr::des::TripleCipher cipher;
        EXPECT_EQ(cipher.setKey(key.data(), key.size()), 0);
        written = t.forward ? cipher.encrypt(in.data(), in.size(), out.data())
                            : cipher.decrypt(in.data(), in.size(), out.data());
    } else {
        qbr::des::Cipher cipher;
        EXPECT_EQ(cipher.setKey(key.data(), key.size()), 0);
        written = t.forward ? cipher.encrypt(in.data(), in.size(), out.data())
                            : cipher.decrypt(in.data(), in.size(), out.data());
    }
    EXPECT_EQ(written, in.size());
    return out;
}

Bytes encryptDes(const Bytes &key, const Bytes &in) { return run({false, true}, key, in); }
Bytes encryptTriple(const Bytes &key, const Bytes &in) { return run({true, true}, key, in); }

// ---------------------------------------------------------------------------
// Known answers.

TEST(DesTest, KnownAnswers) {
    int count = 0;
    for (const auto &line : readDataFile("des_known_answers.txt")) {
        const auto &f = line.fields;
        ASSERT_EQ(f.size(), 4u) << "line " << line.lineNumber;
        SCOPED_TRACE("line " + std::to_string(line.lineNumber));
        ASSERT_TRUE(f[0] == "des" || f[0] == "tdes");
        const bool triple = f[0] == "tdes";
        const Bytes key = fromHex(f[1]), plain = fromHex(f[2]), cipher = fromHex(f[3]);
        EXPECT_EQ(toHex(run({triple, true}, key, plain)), f[3]);
        EXPECT_EQ(toHex(run({triple, false}, key, cipher)), f[2]);
        ++count;
    }
    EXPECT_GT(count, 0);
}

TEST(DesTest, InPlaceMatchesSeparateBuffers) {
    std::mt19937 rng(81);
    for (const bool triple : {false, true}) {
        const Bytes key = randomBytes(rng, triple ? 24 : 8);
        const Bytes plain = randomBytes(rng, 64);
        const Bytes expected = run({triple, true}, key, plain);
        Bytes buffer = plain;
        if (triple) {
            qbr::des::TripleCipher cipher;
            ASSERT_EQ(cipher.setKey(key.data(), key.size()), 0);
            cipher.encrypt(buffer.data(), buffer.size(), buffer.data());
            EXPECT_EQ(buffer, expected);
            cipher.decrypt(buffer.data(), buffer.size(), buffer.data());
        } else {
            qbr::des::Cipher cipher;
            ASSERT_EQ(cipher.setKey(key.data(), key.size()), 0);
            cipher.encrypt(buffer.data(), buffer.size(), buffer.data());
            EXPECT_EQ(buffer, expected);
            cipher.decrypt(buffer.data(), buffer.size(), buffer.data());
        }
        EXPECT_EQ(buffer, plain);
    }
}

// Bytes after the last whole block are neither read into nor written over.
TEST(DesTest, OnlyWholeBlocksAreTransformed) {
    const Bytes key = fromHex("0123456789abcdef0123456789abcdef0123456789abcdef");
    const Bytes plain = fromHex("4e6f772069732074686520");
    for (const std::size_t length : {std::size_t{0}, std::size_t{7}, std::size_t{8}, std::size_t{11}}) {
        SCOPED_TRACE("length " + std::to_string(length));
        Bytes out(plain.size(), 0xA5);
        qbr::des::TripleCipher triple;
        ASSERT_EQ(triple.setKey(key.data(), key.size()), 0);
        const std::size_t written = triple.encrypt(plain.data(), length, out.data());
        EXPECT_EQ(written, length / 8 * 8);
        if (written == 8) {
            EXPECT_EQ(toHex(Bytes(out.begin(), out.begin() + 8)), "3fa40e8a984d4815");
        }
        for (std::size_t i = written; i < out.size(); ++i)
            EXPECT_EQ(out[i], 0xA5) << "byte " << i;
    }
}

// ---------------------------------------------------------------------------
// Keys.

TEST(DesTest, KeyLengths) {
    struct Case {
        bool triple;
        std::size_t length;
        int status;
    };
    const Case cases[] = {
        {false, 8, 0},  {false, 0, ZK_ERROR_INVALID_KEY_LENGTH},  {false, 7, ZK_ERROR_INVALID_KEY_LENGTH},
        {false, 9, ZK_ERROR_INVALID_KEY_LENGTH},  {false, 24, ZK_ERROR_INVALID_KEY_LENGTH},
        {true, 24, 0},  {true, 16, ZK_ERROR_INVALID_KEY_LENGTH},  {true, 8, ZK_ERROR_INVALID_KEY_LENGTH},
        {true, 23, ZK_ERROR_INVALID_KEY_LENGTH}, {true, 25, ZK_ERROR_INVALID_KEY_LENGTH},
        {true, 32, ZK_ERROR_INVALID_KEY_LENGTH},
    };
    const Bytes material(32, 0x5B);
    for (const Case &c : cases) {
        SCOPED_TRACE((c.triple ? "triple, " : "single, ") + std::to_string(c.length));
        if (c.triple) {
            EXPECT_EQ(qbr::des::checkTripleKeyLength(c.length), c.status);
            qbr::des::TripleCipher cipher;
            EXPECT_EQ(cipher.setKey(material.data(), c.length), c.status);
        } else {
            EXPECT_EQ(qbr::des::checkKeyLength(c.length), c.status);
            qbr::des::Cipher cipher;
            EXPECT_EQ(cipher.setKey(material.data(), c.length), c.status);
        }
    }
    qbr::des::Cipher single;
    qbr::des::TripleCipher triple;
    EXPECT_EQ(single.setKey(nullptr, 8), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(triple.setKey(nullptr, 24), ZK_ERROR_NULL_ARG);
}

// A refused key leaves the schedule that was there.
TEST(DesTest, RefusedKeyKeepsTheSchedule) {
    const Bytes key = fromHex("0123456789abcdef23456789abcdef01456789abcdef0123");
    const Bytes plain = fromHex("54686520717566636b2062726f776e20666f78206a756d70");
    const Bytes other(24, 0x77);
    Bytes out(plain.size());

    qbr::des::TripleCipher triple;
    ASSERT_EQ(triple.setKey(key.data(), 24), 0);
    EXPECT_EQ(triple.setKey(other.data(), 16), ZK_ERROR_INVALID_KEY_LENGTH);
    triple.encrypt(plain.data(), plain.size(), out.data());
    EXPECT_EQ(toHex(out), "a826fd8ce53b855fcce21c8112256fe668d5c05dd9b6b900");

    qbr::des::Cipher single;
    ASSERT_EQ(single.setKey(key.data(), 8), 0);
    EXPECT_EQ(single.setKey(other.data(), 7), ZK_ERROR_INVALID_KEY_LENGTH);
    EXPECT_EQ(single.setKey(nullptr, 8), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(single.encrypt(plain.data(), plain.size(), out.data()), plain.size());
    EXPECT_EQ(out, encryptDes(Bytes(key.begin(), key.begin() + 8), plain));
}

TEST(DesTest, ParityTable) {
    for (const auto &line : readDataFile("des_parity.txt")) {
        const auto &f = line.fields;
        ASSERT_EQ(f.size(), 2u) << "line " << line.lineNumber;
        SCOPED_TRACE("line " + std::to_string(line.lineNumber));
        const Bytes key = fromHex(f[0]);
        Bytes corrected = key;
        qbr::des::setOddParity(corrected.data(), corrected.size());
        EXPECT_EQ(toHex(corrected), f[1]);
        EXPECT_TRUE(qbr::des::hasOddParity(corrected.data(), corrected.size()));
        EXPECT_EQ(qbr::des::hasOddParity(key.data(), key.size()), f[0] == f[1]);
    }
}

// Every byte value against a count of its bits.
TEST(DesTest, ParityOfEveryByte) {
    for (unsigned value = 0; value < 256; ++value) {
        unsigned char byte = static_cast<unsigned char>(value);
        unsigned ones = 0;
        for (unsigned v = value; v != 0; v >>= 1)
            ones += v & 1;
        EXPECT_EQ(qbr::des::hasOddParity(&byte, 1), ones % 2 == 1) << value;
        qbr::des::setOddParity(&byte, 1);
        unsigned fixedOnes = 0;
        for (unsigned v = byte; v != 0; v >>= 1)
            fixedOnes += v & 1;
        EXPECT_EQ(fixedOnes % 2, 1u) << value;
        EXPECT_EQ(byte & 0xFE, value & 0xFE) << value;
        if (ones % 2 == 1) {
            EXPECT_EQ(byte, value);
        }
    }
}

// Flipping parity bits never changes a ciphertext.
TEST(DesTest, ParityBitsDoNotChangeTheCiphertext) {
    std::mt19937 rng(46);
    for (int trial = 0; trial < 50; ++trial) {
        for (const bool triple : {false, true}) {
            Bytes key = randomBytes(rng, triple ? 24 : 8);
            const Bytes plain = randomBytes(rng, 32);
            Bytes flipped = key;
            for (auto &b : flipped)
                b ^= static_cast<unsigned char>(rng() & 1);
            Bytes corrected = key;
            qbr::des::setOddParity(corrected.data(), corrected.size());
            const Bytes expected = run({triple, true}, key, plain);
            EXPECT_EQ(run({triple, true}, flipped, plain), expected);
            EXPECT_EQ(run({triple, true}, corrected, plain), expected);
        }
    }
}

// K1 = K2 = K3 is single DES in both directions.
TEST(DesTest, TripleWithOneKeyIsSingleDes) {
    std::mt19937 rng(67);
    for (int trial = 0; trial < 100; ++trial) {
        const Bytes key = randomBytes(rng, 8);
        Bytes tripled;
        for (int i = 0; i < 3; ++i)
            tripled.insert(tripled.end(), key.begin(), key.end());
        const Bytes block = randomBytes(rng, 16);
        EXPECT_EQ(encryptTriple(tripled, block), encryptDes(key, block));
        EXPECT_EQ(run({true, false}, tripled, block), run({false, false}, key, block));
    }
}

// Separate ciphers run in parallel: threads that each key their own give
// what one thread gives.
TEST(DesTest, ParallelCiphersAgree) {
    std::mt19937 rng(3);
    const Bytes key = randomBytes(rng, 24);
    const Bytes message = randomBytes(rng, 8 * 256);
    const Bytes expected = encryptTriple(key, message);
    std::vector<Bytes> results(4);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < results.size(); ++t) {
        threads.emplace_back([&, t] {
            qbr::des::TripleCipher cipher;
            Bytes out(message.size());
            if (cipher.setKey(key.data(), key.size()) == 0)
                cipher.encrypt(message.data(), message.size(), out.data());
            results[t] = out;
        });
    }
    for (auto &thread : threads)
        thread.join();
    for (const Bytes &result : results)
        EXPECT_EQ(result, expected);
}

// ---------------------------------------------------------------------------
// OpenSSL in-process: its DES lives in the legacy provider, loaded here into
// a library context of the test's own so that nothing global changes.

class OpenSslCiphers {
public:
    OpenSslCiphers() {
        libctx_ = OSSL_LIB_CTX_new();
        if (libctx_ == nullptr)
            return;
        legacy_ = OSSL_PROVIDER_load(libctx_, "legacy");
        default_ = OSSL_PROVIDER_load(libctx_, "default");
        tripleEcb_ = EVP_CIPHER_fetch(libctx_, "DES-EDE3-ECB", nullptr);
        if (legacy_ != nullptr)
            desEcb_ = EVP_CIPHER_fetch(libctx_, "DES-ECB", nullptr);
    }
    ~OpenSslCiphers() {
        EVP_CIPHER_free(desEcb_);
        EVP_CIPHER_free(tripleEcb_);
        if (default_ != nullptr)
            OSSL_PROVIDER_unload(default_);
        if (legacy_ != nullptr)
            OSSL_PROVIDER_unload(legacy_);
        OSSL_LIB_CTX_free(libctx_);
    }
    OpenSslCiphers(const OpenSslCiphers &) = delete;
    OpenSslCiphers &operator=(const OpenSslCiphers &) = delete;

    const EVP_CIPHER *des() const { return desEcb_; }
    const EVP_CIPHER *triple() const { return tripleEcb_; }

private:
    OSSL_LIB_CTX *libctx_ = nullptr;
    OSSL_PROVIDER *legacy_ = nullptr;
    OSSL_PROVIDER *default_ = nullptr;
    EVP_CIPHER *desEcb_ = nullptr;
    EVP_CIPHER *tripleEcb_ = nullptr;
};

std::optional<Bytes> evpTransform(const EVP_CIPHER *cipher, const Bytes &key, const Bytes &in, bool forward) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx || EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), nullptr, forward ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1)
        return std::nullopt;
    Bytes out(in.size() + 8);
    int length = 0, tail = 0;
    if (EVP_CipherUpdate(ctx.get(), out.data(), &length, in.data(), static_cast<int>(in.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out.data() + length, &tail) != 1)
        return std::nullopt;
    out.resize(static_cast<std::size_t>(length + tail));
    return out;
}

TEST(DesTest, MatchesOpenSslInProcess) {
    const OpenSslCiphers openssl;
    ASSERT_NE(openssl.triple(), nullptr);
    std::mt19937 rng(20);
    for (int trial = 0; trial < 400; ++trial) {
        const std::size_t blocks = 1 + rng() % 8;
        const Bytes message = randomBytes(rng, 8 * blocks);
        const Bytes tripleKey = randomBytes(rng, 24);
        for (const bool forward : {true, false}) {
            const auto expected = evpTransform(openssl.triple(), tripleKey, message, forward);
            ASSERT_TRUE(expected.has_value());
            EXPECT_EQ(run({true, forward}, tripleKey, message), *expected) << "key " << toHex(tripleKey);
        }
        if (openssl.des() == nullptr)
            continue;
        const Bytes key = randomBytes(rng, 8);
        for (const bool forward : {true, false}) {
            const auto expected = evpTransform(openssl.des(), key, message, forward);
            ASSERT_TRUE(expected.has_value());
            EXPECT_EQ(run({false, forward}, key, message), *expected) << "key " << toHex(key);
        }
    }
    if (openssl.des() == nullptr)
        GTEST_SKIP() << "OpenSSL's legacy provider is missing: single DES checked by the known answers and the "
                        "K1 = K2 = K3 identity only";
}

// ---------------------------------------------------------------------------
// The openssl command line.

// `openssl enc -<cipher> -nopad -K <key> [-d] <extra>` over in; nullopt when
// the command fails.
std::optional<Bytes> openSslEnc(const std::string &cipher, const std::string &extra, const Bytes &key,
                                const Bytes &in, bool forward) {
    return opensslFilter("enc -" + cipher + " -nopad " + extra + " -K " + toHex(key) + (forward ? "" : " -d"), in);
}

TEST(DesTest, TripleMatchesOpenSslCommandLine) {
    std::mt19937 rng(52);
    for (int trial = 0; trial < 12; ++trial) {
        const Bytes key = randomBytes(rng, 24);
        const Bytes message = randomBytes(rng, 8 * (1 + rng() % 64));
        const auto encrypted = openSslEnc("des-ede3", "", key, message, true);
        ASSERT_TRUE(encrypted.has_value()) << "openssl enc -des-ede3 failed";
        EXPECT_EQ(encryptTriple(key, message), *encrypted) << "key " << toHex(key);
        const auto decrypted = openSslEnc("des-ede3", "", key, message, false);
        ASSERT_TRUE(decrypted.has_value());
        EXPECT_EQ(run({true, false}, key, message), *decrypted) << "key " << toHex(key);
    }
}

// OpenSSL 3 keeps single DES in its legacy provider; where the command line
// cannot load it, single DES rests on the known answers and the triple-DES
// identity.
TEST(DesTest, SingleMatchesOpenSslCommandLine) {
    const std::string providers = "-provider legacy -provider default";
    const Bytes probeKey = fromHex("0123456789abcdef");
    const Bytes probe = fromHex("4e6f772069732074");
    const auto answer = openSslEnc("des-ecb", providers, probeKey, probe, true);
    if (!answer.has_value())
        GTEST_SKIP() << "openssl enc cannot load single DES from the legacy provider here";
    ASSERT_EQ(toHex(*answer), "3fa40e8a984d4815");

    std::mt19937 rng(46);
    for (int trial = 0; trial < 12; ++trial) {
        const Bytes key = randomBytes(rng, 8);
        const Bytes message = randomBytes(rng, 8 * (1 + rng() % 64));
        const auto encrypted = openSslEnc("des-ecb", providers, key, message, true);
        ASSERT_TRUE(encrypted.has_value());
        EXPECT_EQ(encryptDes(key, message), *encrypted) << "key " << toHex(key);
        const auto decrypted = openSslEnc("des-ecb", providers, key, message, false);
        ASSERT_TRUE(decrypted.has_value());
        EXPECT_EQ(run({false, false}, key, message), *decrypted) << "key " << toHex(key);
    }
}

} // namespace
