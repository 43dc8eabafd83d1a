// Tests of AES-EMES (EME* over a whole message).
//
// Known answers from an independent model (tests/data/fpe/aesemes_vectors.txt)
// in both directions, with its refusals; the output lengths of the padding
// (tests/data/fpe/aesemes_padding.txt); padding that does not check out;
// several Updates against one Final; diffusion over the whole message; and
// one block against the `openssl` command line.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "qbr-core/crypto/object/algobj.h"
#include "quiblumo/zk_aesemes.h"
#include "quiblumo/zk_block_cipher.h"
#include "quiblumo/zk_key.h"
#include "quiblumo/zk_mpint.h"
#include "quiblumo/zk_status.h"
#include "support/cipher_run.h"
#include "support/counting_memory.h"
#include "support/data_file.h"
#include "qbr-core/crypto/object/algobj.h"
#include "support/openssl_cli.h"
#include "support/test_context.h"
#include "support/vector_levels.h"

namespace aesemes_test { // file-local names, distinct in a unity build
namespace {

using Bytes = std::vector<unsigned char>;
using qbr::test::fromHex;
using qbr::test::readDataFile;
using qbr::test::TestContext;

// Turns each byte into two lowercase digits, high nibble first, so 0x4A gives "4a" and an empty
// input gives an empty string. Comparing two of these strings makes a failed EXPECT_EQ print hex.
std::string hexOf(const Bytes &bytes) {
    static const char *digits = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Owns one key object, one algorithm object and the contexts behind them. A test calls create and
// setKey, in either order, before run, encrypt or decrypt. Because run begins with an Init, one
// Emes can serve many messages in both directions, even after a call that failed.
class Emes {
public:
    explicit Emes(ZkMemoryImpl memory = ZkMemoryImplDefault) : tc_(true, memory) {
        EXPECT_EQ(ZkCreateMpIntCtx(tc_.ctx(), ZkMpIntImplOpenSSL, nullptr, &mp_), 0);
    }
    // The algorithm object goes before mp_, which create handed to it. tc_ is a member, so it is
    // destroyed after this body and the library context outlives the three handles released here.
    ~Emes() {
        ZkDestroyAlgorithmObject(&object_);
        ZkDestroyKeyObject(&key_);
        ZkDestroyMpIntCtx(&mp_);
    }
    // A copy would hold the same raw handles and both destructors would release them.
    Emes(const Emes &) = delete;
    Emes &operator=(const Emes &) = delete;

    ZkLibCtx *ctx() const { return tc_.ctx(); }
    ZkAlgorithmObject *object() const { return object_; }
    ZkKeyObject *key() const { return key_; }

    // May be called again on the same Emes: the old object is released first, and only then is
    // tweak_ overwritten, so the bytes the old object was created with stay put for its whole
    // life.
    int create(ZkU32 variant, const Bytes &tweak = {}) {
        ZkDestroyAlgorithmObject(&object_);
        tweak_ = tweak;
        // The info points into tweak_, not into the caller's argument, which is often a temporary.
        // An empty tweak is passed as a null pointer with length 0, which means no tweak.
        ZkAESEMESInfo info{tweak_.empty() ? nullptr : tweak_.data(), static_cast<ZkU32>(tweak_.size()), variant, mp_};
        return ZkCreateAlgorithmObject(tc_.ctx(), ZkAlgorithmImplAESEMES, &info, &object_);
    }

    int setKey(const Bytes &bytes) {
        // The key object is made on the first call and kept. A failure to create it is returned as
        // a status, not asserted, so the caller decides what it means.
        if (key_ == nullptr)
            if (int status = ZkCreateKeyObject(tc_.ctx(), ZkKeyImplDefault, nullptr, &key_); status != 0)
                return status;
        // ZkItem takes a pointer to mutable bytes, so the const argument is copied before its
        // address is handed over.
        Bytes copy = bytes;
        ZkItem item{copy.data(), static_cast<ZkU32>(copy.size())};
        return ZkSetKeyParam(key_, ZkKeyParamAES, &item);
    }

    // Init and one Final with the whole input.
    int run(bool encrypting, const Bytes &in, Bytes *out) {
        // A fresh Init for each message. If it fails, its status is returned and *out is left as
        // it was.
        if (int status = encrypting ? ZkEncryptInit(object_, key_) : ZkDecryptInit(object_, key_); status != 0)
            return status;
        // The 32 extra bytes leave room for padding when encrypting with variant 1, and keep the
        // output pointer usable when the input is empty.
        Bytes buffer(in.size() + 32);
        ZkU32 written = 0;
        auto call = encrypting ? ZkEncryptFinal : ZkDecryptFinal;
        const int status = call(object_, nullptr, in.empty() ? nullptr : in.data(), static_cast<ZkU32>(in.size()),
                                buffer.data(), static_cast<ZkU32>(buffer.size()), &written);
        // *out changes only on success, so a caller must look at the status before it reads the
        // bytes.
        if (status == 0) {
            buffer.resize(written);
            *out = buffer;
        }
        return status;
    }

    // A failure is recorded without stopping the test, and the result is then an empty vector,
    // which shows up again in the caller's comparison.
    Bytes encrypt(const Bytes &in) {
        Bytes out;
        EXPECT_EQ(run(true, in, &out), 0);
        return out;
    }

    Bytes decrypt(const Bytes &in) {
        Bytes out;
        EXPECT_EQ(run(false, in, &out), 0);
        return out;
    }

private:
    // Declared first, so destroyed last of the members. tweak_ is freed earlier, but the
    // destructor body has released the algorithm object by then.
    TestContext tc_;
    ZkMpIntCtx *mp_ = nullptr;
    ZkKeyObject *key_ = nullptr;
    ZkAlgorithmObject *object_ = nullptr;
    Bytes tweak_;
};

const Bytes kKey = fromHex("000102030405060708090a0b0c0d0e0f");

// Takes the low eight bits of one generator draw per byte. The callers seed std::mt19937 with
// constants and its sequence is set by the C++ standard, so a failing case comes back with the
// same bytes.
Bytes randomBytes(std::mt19937 &rng, std::size_t count) {
    Bytes out(count);
    for (auto &b : out)
        b = static_cast<unsigned char>(rng());
    return out;
}

TEST(AesEmesVectors, AgreeWithTheModel) {
    const auto lines = readDataFile("fpe/aesemes_vectors.txt");
    // Without this bound a data file cut short would let the loops below run few or no cases and
    // still pass.
    ASSERT_GE(lines.size(), 50u);
    // Under every level of the vector paths (mask sequences).
    for (const qbr::vector::Level level : qbr::test::kVectorLevels) {
        qbr::test::ScopedVectorLevel cap(level);
        SCOPED_TRACE("level " + qbr::test::vectorLevelName(level));
        for (const auto &line : lines) {
            // The columns are kind, key, variant, tweak, plaintext and ciphertext. A lone "-"
            // stands for an empty tweak, plaintext or ciphertext, since an empty field could not
            // be told apart.
            ASSERT_EQ(line.fields.size(), 6u) << "line " << line.lineNumber;
            const std::string &kind = line.fields[0];
            // A new Emes per row, built while the level cap is in place, so key set-up runs under
            // that level too and nothing carries over from the row before.
            Emes e;
            const Bytes tweak = line.fields[3] == "-" ? Bytes{} : fromHex(line.fields[3]);
            ASSERT_EQ(e.create(static_cast<ZkU32>(std::stoul(line.fields[2])), tweak), 0) << "line " << line.lineNumber;
            ASSERT_EQ(e.setKey(fromHex(line.fields[1])), 0);
            const Bytes plain = line.fields[4] == "-" ? Bytes{} : fromHex(line.fields[4]);
            const Bytes cipher = line.fields[5] == "-" ? Bytes{} : fromHex(line.fields[5]);
            Bytes out;
            if (kind == "ok") {
                ASSERT_EQ(e.run(true, plain, &out), 0) << "line " << line.lineNumber;
                EXPECT_EQ(hexOf(out), hexOf(cipher)) << "encrypting, line " << line.lineNumber;
                // Decrypts the ciphertext from the file, not the one just computed, so the two
                // directions are checked independently of each other.
                ASSERT_EQ(e.run(false, cipher, &out), 0) << "line " << line.lineNumber;
                EXPECT_EQ(hexOf(out), hexOf(plain)) << "decrypting, line " << line.lineNumber;
            } else if (kind == "badpad") {
                EXPECT_EQ(e.run(false, cipher, &out), ZK_ERROR_INVALID_PAD) << "line " << line.lineNumber;
            } else if (kind == "badlen") {
                EXPECT_EQ(e.run(true, plain, &out), ZK_ERROR_INVALID_INPUT_LENGTH) << "line " << line.lineNumber;
            } else if (kind == "badclen") {
                EXPECT_EQ(e.run(false, cipher, &out), ZK_ERROR_INVALID_INPUT_LENGTH) << "line " << line.lineNumber;
            } else {
                // A misspelt kind fails the test instead of being skipped without notice.
                ADD_FAILURE() << "unknown kind " << kind << " on line " << line.lineNumber;
            }
        }
    }
}

TEST(AesEmes, PaddingLengthsAndRoundTrips) {
    std::mt19937 rng(5);
    for (const auto &line : readDataFile("fpe/aesemes_padding.txt")) {
        // The columns are message length, variant, expected status and ciphertext length. The last
        // one is read only when the status is 0.
        ASSERT_EQ(line.fields.size(), 4u);
        const std::size_t length = std::stoul(line.fields[0]);
        const ZkU32 variant = static_cast<ZkU32>(std::stoul(line.fields[1]));
        const int status = std::stoi(line.fields[2]);
        Emes e;
        ASSERT_EQ(e.create(variant), 0);
        ASSERT_EQ(e.setKey(kKey), 0);
        // One generator runs through the whole file, so a row added in the middle changes the
        // bytes of the rows after it.
        const Bytes plain = randomBytes(rng, length);
        Bytes cipher;
        ASSERT_EQ(e.run(true, plain, &cipher), status) << "line " << line.lineNumber;
        if (status != 0)
            continue;
        EXPECT_EQ(cipher.size(), std::stoul(line.fields[3])) << "line " << line.lineNumber;
        EXPECT_EQ(e.decrypt(cipher), plain) << "line " << line.lineNumber;
    }
}

// Ciphertexts made without padding whose decryption ends in padding that
// does not check out.  Both variants derive the same keys.
TEST(AesEmes, BadPaddingIsRefused) {
    Emes plain;
    ASSERT_EQ(plain.create(0), 0);
    ASSERT_EQ(plain.setKey(kKey), 0);
    Emes padded;
    ASSERT_EQ(padded.create(1), 0);
    ASSERT_EQ(padded.setKey(kKey), 0);
    Bytes seventeen(17, 0x41);
    seventeen[16] = 0x02; // a message longer than 16 bytes must end in 01
    Bytes mixed(16, 0x41);
    mixed[14] = 0x07;
    mixed[15] = 0x03; // 03 wants bytes 13 to 15 all 03
    Bytes zero(16, 0x41);
    zero[15] = 0x00; // 0 pads nothing
    Bytes big(16, 0x41);
    big[15] = 0x10; // 16 is more than a short message is padded with
    // The unpadded object encrypts each message as it stands and the padded one must refuse the
    // result. The same padded object is used after each refusal, which works because run starts
    // with Init.
    for (const Bytes *message : {&seventeen, &mixed, &zero, &big}) {
        Bytes out;
        EXPECT_EQ(padded.run(false, plain.encrypt(*message), &out), ZK_ERROR_INVALID_PAD) << hexOf(*message);
    }
    // The same ciphertexts with good padding go through.
    Bytes good(16, 0x41);
    // The last byte 3 says that three bytes are padding and bytes 13 to 15 all hold 3, so 16 - 3 =
    // 13 message bytes remain.
    good[13] = good[14] = good[15] = 0x03;
    EXPECT_EQ(padded.decrypt(plain.encrypt(good)), Bytes(13, 0x41));
}

// Updates of any size followed by an empty Final give one Final's result.
TEST(AesEmes, SplitUpdatesEqualOneFinal) {
    std::mt19937 rng(11);
    for (ZkU32 variant : {0u, 1u}) {
        Emes e;
        ASSERT_EQ(e.create(variant), 0);
        ASSERT_EQ(e.setKey(kKey), 0);
        for (std::size_t length : {16u, 17u, 100u, 1000u}) {
            const Bytes plain = randomBytes(rng, length);
            const Bytes whole = e.encrypt(plain);
            // The sizes lie below, at and above 16 bytes. A message of 100 bytes in chunks of 33
            // arrives as 33, 33, 33 and 1, while one of 16 bytes arrives whole in a single Update.
            for (std::size_t chunk : {1u, 7u, 16u, 33u}) {
                Bytes out;
                ASSERT_EQ(qbr::test::runCipherChunked(e.object(), e.key(), true, plain, chunk, 32, out), 0)
                    << length << "/" << chunk;
                EXPECT_EQ(out, whole) << length << "/" << chunk;
                ASSERT_EQ(qbr::test::runCipherChunked(e.object(), e.key(), false, whole, chunk, 32, out), 0);
                EXPECT_EQ(out, plain) << length << "/" << chunk;
            }
        }
    }
}

// A Final with the whole message goes from the caller's input to the
// caller's output: the same bytes when the output is the input itself or
// overlaps it at either side, for both variants and both directions.
TEST(AesEmes, FinalOverItsOwnOrOverlappingBytes) {
    std::mt19937 rng(23);
    for (ZkU32 variant : {0u, 1u}) {
        Emes e;
        ASSERT_EQ(e.create(variant), 0);
        ASSERT_EQ(e.setKey(kKey), 0);
        for (std::size_t length : {16u, 31u, 48u, 1000u, 9000u}) {
            const Bytes plain = randomBytes(rng, length);
            const Bytes cipher = e.encrypt(plain);
            for (bool encrypting : {true, false}) {
                const Bytes &in = encrypting ? plain : cipher;
                const Bytes &expected = encrypting ? cipher : plain;
                // A positive shift puts the input behind the output and a negative one puts it in
                // front. With -33 a plain front-to-back pass would overwrite input it has not read
                // yet; with 17 a back-to-front pass would.
                for (std::ptrdiff_t shift : {0, 1, 17, -1, -16, -33}) {
                    // The input at 64 + shift, the output at 64.
                    Bytes room(in.size() + 160, 0xEE);
                    // The input starts no lower than 64 - 33 = 31 and ends no higher than size +
                    // 64 + 17 = size + 81, so it stays inside the size + 160 bytes of room for
                    // each shift.
                    std::copy(in.begin(), in.end(), room.begin() + 64 + shift);
                    ASSERT_EQ(encrypting ? ZkEncryptInit(e.object(), e.key()) : ZkDecryptInit(e.object(), e.key()),
                              0);
                    ZkU32 written = 0;
                    auto call = encrypting ? ZkEncryptFinal : ZkDecryptFinal;
                    ASSERT_EQ(call(e.object(), nullptr, room.data() + 64 + shift, static_cast<ZkU32>(in.size()),
                                   room.data() + 64, static_cast<ZkU32>(room.size() - 64), &written),
                              0)
                        << length << " shift " << shift;
                    // Only the written bytes are compared. The hex strings differ in length if the
                    // count is wrong, so this checks the length as well.
                    EXPECT_EQ(hexOf(Bytes(room.begin() + 64, room.begin() + 64 + written)), hexOf(expected))
                        << variant << "/" << length << " shift " << shift << (encrypting ? " encrypting" : "");
                }
            }
        }
    }
}

// A Final that fails in the transform's step (padding that does not check
// out) leaves the object wanting a new Init, and its output wiped.
TEST(AesEmes, FailedFinalWantsANewInit) {
    Emes plain;
    ASSERT_EQ(plain.create(0), 0);
    ASSERT_EQ(plain.setKey(kKey), 0);
    Emes padded;
    ASSERT_EQ(padded.create(1), 0);
    ASSERT_EQ(padded.setKey(kKey), 0);
    // At 40 bytes the message is longer than 16, so its padding would have to end in 01; the 02
    // set below is refused.
    Bytes message(40, 0x41);
    message[39] = 0x02;
    const Bytes cipher = plain.encrypt(message);
    ASSERT_EQ(ZkDecryptInit(padded.object(), padded.key()), 0);
    Bytes out(64, 0xEE);
    // The count starts at 7 and the buffer at 0xEE, so the zeros expected after the call prove
    // that both were written.
    ZkU32 written = 7;
    EXPECT_EQ(ZkDecryptFinal(padded.object(), nullptr, cipher.data(), static_cast<ZkU32>(cipher.size()), out.data(),
                             static_cast<ZkU32>(out.size()), &written),
              ZK_ERROR_INVALID_PAD);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(hexOf(Bytes(out.begin(), out.begin() + 40)), hexOf(Bytes(40, 0)));
    EXPECT_EQ(ZkDecryptFinal(padded.object(), nullptr, cipher.data(), static_cast<ZkU32>(cipher.size()), out.data(),
                             static_cast<ZkU32>(out.size()), &written),
              ZK_ERROR_INVALID_CALL_ORDER);
    // The decrypt helper calls Init, after which the object works again. Sixteen bytes of 01 are
    // valid padding of one byte, which leaves fifteen.
    EXPECT_EQ(padded.decrypt(plain.encrypt(Bytes(16, 0x01))), Bytes(15, 0x01));
}

// One flipped bit anywhere changes every 16-byte block on the other side,
// both ways.
TEST(AesEmes, OneBitChangesEveryBlock) {
    std::mt19937 rng(3);
    Emes e;
    ASSERT_EQ(e.create(0), 0);
    ASSERT_EQ(e.setKey(kKey), 0);
    // 1000 bytes make 62 whole blocks and a tail of 8. Variant 0 adds no padding, so the sizes on
    // both sides agree.
    const Bytes plain = randomBytes(rng, 1000);
    const Bytes cipher = e.encrypt(plain);
    // Bit 8 * 500 + 3 is bit 3 of byte 500 and bit 8 * 999 + 7 is the top bit of the last byte, so
    // the flips cover the start, the middle and the short tail.
    for (std::size_t bit : {0u, 7u, 8u * 500 + 3, 8u * 999 + 7}) {
        for (bool encrypting : {true, false}) {
            Bytes input = encrypting ? plain : cipher;
            const Bytes before = encrypting ? cipher : plain;
            input[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
            Bytes after;
            ASSERT_EQ(e.run(encrypting, input, &after), 0);
            ASSERT_EQ(after.size(), before.size());
            for (std::size_t block = 0; block < after.size(); block += 16) {
                // The last block runs from 992 to 1000, not to 1008, which would be past the end.
                const std::size_t end = std::min(after.size(), block + 16);
                EXPECT_NE(Bytes(after.begin() + block, after.begin() + end),
                          Bytes(before.begin() + block, before.begin() + end))
                    << "bit " << bit << " block " << block / 16 << (encrypting ? " encrypting" : " decrypting");
            }
        }
    }
}

// Tweaks 00..00 and 00..01 and none give unrelated ciphertexts.
TEST(AesEmes, TweaksSeparate) {
    const Bytes plain(48, 0x11);
    Bytes t0(16, 0);
    Bytes t1(16, 0);
    t1[15] = 1;
    std::vector<Bytes> results;
    // The results keep this order: no tweak, zero tweak, tweak ending in 1. The first pair shows
    // that a missing tweak is not treated as sixteen zero bytes.
    for (const Bytes &tweak : {Bytes{}, t0, t1}) {
        Emes e;
        ASSERT_EQ(e.create(0, tweak), 0);
        ASSERT_EQ(e.setKey(kKey), 0);
        results.push_back(e.encrypt(plain));
    }
    EXPECT_NE(results[0], results[1]);
    EXPECT_NE(results[1], results[2]);
    EXPECT_NE(results[0], results[2]);
}

// A 16-byte message without a tweak:
// C = E(E(T* ^ E(P ^ L)) ^ T*) ^ L with T* = E(R), the AES key, L and R the
// leading bytes of SHA-256 of the key and "AESKey", "ParameterL", "ParameterR".
TEST(AesEmes, OneBlockMatchesOpensslCommandLine) {
    if (!qbr::test::opensslAvailable())
        GTEST_SKIP() << "no openssl command line";
    auto sha = [](const Bytes &key, const std::string &label) {
        Bytes data = key;
        data.insert(data.end(), label.begin(), label.end());
        // `openssl dgst` reads its file as an argument: its -r form prints the hex.
        qbr::test::TempFile file;
        EXPECT_TRUE(qbr::test::writeFile(file.path(), data));
        // The -r output starts with 64 hex digits, that is 32 bytes, and the file name follows
        // them. The first 16 bytes are kept as an AES-128 key or as one block.
        Bytes hash = fromHex(qbr::test::runCommand("openssl dgst -sha256 -r " + file.path()).substr(0, 64));
        hash.resize(16);
        return hash;
    };
    const Bytes aesKey = sha(kKey, "AESKey");
    auto aes = [&](const Bytes &block) {
        auto out = qbr::test::opensslFilter("enc -aes-128-ecb -nopad -K " + hexOf(aesKey), block);
        EXPECT_TRUE(out.has_value());
        // If the command gave no output the expectation above has failed already; the zero block
        // lets the test run on without reading an empty optional.
        return out.value_or(Bytes(16));
    };
    // Takes the first operand by value and returns it changed. The second must be at least as
    // long; here both are 16 bytes.
    auto x = [](Bytes a, const Bytes &b) {
        for (std::size_t i = 0; i < a.size(); ++i)
            a[i] ^= b[i];
        return a;
    };
    const Bytes l = sha(kKey, "ParameterL");
    const Bytes r = sha(kKey, "ParameterR");
    const Bytes p = fromHex("6bc1bee22e409f96e93d7e117393172a");
    const Bytes tstar = aes(r);
    // Read from the inside out: whiten with L, encrypt, mix in T*, encrypt, mix in T*, encrypt,
    // whiten with L.
    const Bytes expected = x(aes(x(aes(x(tstar, aes(x(p, l)))), tstar)), l);
    Emes e;
    ASSERT_EQ(e.create(0), 0);
    ASSERT_EQ(e.setKey(kKey), 0);
    EXPECT_EQ(hexOf(e.encrypt(p)), hexOf(expected));
}

TEST(AesEmes, CreationErrors) {
    Emes e;
    const Bytes eight(8, 1);
    ZkAlgorithmObject *object = nullptr;
    EXPECT_EQ(ZkCreateAlgorithmObject(e.ctx(), ZkAlgorithmImplAESEMES, nullptr, &object),
              ZK_ERROR_INVALID_ASSOCIATED_INFO);
    // Releases whatever the refused create left in the handle before the next one reuses it.
    ZkDestroyAlgorithmObject(&object);
    ZkAESEMESInfo variant2{nullptr, 0, 2, nullptr};
    EXPECT_EQ(ZkCreateAlgorithmObject(e.ctx(), ZkAlgorithmImplAESEMES, &variant2, &object),
              ZK_ERROR_INVALID_ASSOCIATED_INFO);
    ZkDestroyAlgorithmObject(&object);
    ZkAESEMESInfo shortTweak{eight.data(), 8, 0, nullptr};
    EXPECT_EQ(ZkCreateAlgorithmObject(e.ctx(), ZkAlgorithmImplAESEMES, &shortTweak, &object),
              ZK_ERROR_INVALID_ASSOCIATED_INFO);
    ZkDestroyAlgorithmObject(&object);
    ASSERT_EQ(e.create(1), 0);
    EXPECT_EQ(e.object()->subtype, ZK_CIPHER_SUBTYPE_AES);
    // The object's variant field is not the number from the info: 1 shows up as 0x98 and 0 as
    // 0x38.
    EXPECT_EQ(e.object()->variant, 0x98);
    ASSERT_EQ(e.create(0), 0);
    EXPECT_EQ(e.object()->variant, 0x38);
}

// A new tweak between messages is used by the next Final; clearing it
// gives the tweakless result again.
TEST(AesEmes, TweakIsTakenAtEachFinal) {
    const Bytes plain(40, 0x22);
    const Bytes tweak(16, 0x33);
    Emes none;
    ASSERT_EQ(none.create(0), 0);
    ASSERT_EQ(none.setKey(kKey), 0);
    Emes tweaked;
    ASSERT_EQ(tweaked.create(0, tweak), 0);
    ASSERT_EQ(tweaked.setKey(kKey), 0);
    const Bytes withTweak = tweaked.encrypt(plain);
    const Bytes without = none.encrypt(plain);
    Bytes copy = tweak;
    ZkItem item{copy.data(), 16};
    // The parameter is set before the Init inside encrypt, so the tweak must survive that Init for
    // the results to agree.
    ASSERT_EQ(ZkSetAlgorithmParam(none.object(), CorxAlgorithmParamNewTweakVector, &item), 0);
    EXPECT_EQ(none.encrypt(plain), withTweak);
    ZkItem empty{nullptr, 0};
    ASSERT_EQ(ZkSetAlgorithmParam(none.object(), CorxAlgorithmParamNewTweakVector, &empty), 0);
    EXPECT_EQ(none.encrypt(plain), without);
}

// Calls against the initialised direction are refused.
TEST(AesEmes, WrongDirectionIsRefused) {
    Emes e;
    ASSERT_EQ(e.create(0), 0);
    ASSERT_EQ(e.setKey(kKey), 0);
    ASSERT_EQ(ZkEncryptInit(e.object(), e.key()), 0);
    // The size function is called through the class context, not by way of ZkDecryptUpdate or
    // ZkDecryptFinal, so the refusal seen here is its own.
    CorxCipherClassCtx *ctx = qbr::cipherCtxOf(e.object());
    ZkU32 out = 0;
    ZkU32 left = 0;
    EXPECT_EQ(ctx->GetOutputSize(e.object(), 10, nullptr, 32, &out, &left, nullptr), ZK_ERROR_INVALID_CALL_ORDER);
    EXPECT_EQ(ctx->GetOutputSize(e.object(), 9, nullptr, 32, &out, &left, nullptr), ZK_ERROR_INVALID_CALL_ORDER);
    EXPECT_EQ(ctx->GetOutputSize(e.object(), 7, nullptr, 32, &out, &left, nullptr), ZK_ERROR_INVALID_CALL_ORDER);
}

TEST(AesEmes, AllocationFailuresLeakNothing) {
    auto &memory = qbr::test::countingMemory();
    std::mt19937 rng(8);
    const Bytes plain = randomBytes(rng, 300);
    bool exhausted = false;
    // Each pass lets one later allocation fail, until a pass succeeds without reaching the chosen
    // one. The limit of 400 ends the loop if that does not happen.
    for (long failAt = 1; failAt < 400 && !exhausted; ++failAt) {
        memory.reset();
        int status = 0;
        long calls = 0;
        {
            Emes e(qbr::test::countingMemoryImpl);
            ASSERT_EQ(e.setKey(kKey), 0);
            // Counting starts after the library context and the key exist, so the failures fall on
            // create and on the two messages.
            const long base = memory.mallocCalls.load();
            memory.failAt = base + failAt;
            status = e.create(1);
            Bytes out;
            Bytes back;
            if (status == 0)
                status = qbr::test::runCipherChunked(e.object(), e.key(), true, plain, 50, 32, out);
            if (status == 0)
                status = qbr::test::runCipherChunked(e.object(), e.key(), false, out, 50, 32, back);
            // Failing is switched off before the expectations and the destructor run.
            memory.failAt = -1;
            calls = memory.mallocCalls.load() - base;
            if (status != 0)
                EXPECT_EQ(status, ZK_ERROR_MEMORY) << "allocation " << failAt;
            else
                EXPECT_EQ(back, plain);
        }
        EXPECT_EQ(memory.live.load(), 0) << "allocation " << failAt;
        // If the work needs 12 allocations, pass 13 counts 12 calls, 12 < 13 holds and the loop
        // ends. The live count above is read after the inner scope, when the Emes is gone.
        exhausted = status == 0 && calls < failAt;
    }
    EXPECT_TRUE(exhausted);
}

} // namespace
} // namespace aesemes_test
