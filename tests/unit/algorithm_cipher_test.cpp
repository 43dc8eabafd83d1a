// Tests of the cipher drivers: output sizes, partial-block buffering under
// every chunking of the input, the output-buffer rule, the state machine,
// the vector and tweak parameters, key wrapping, wrappers and the calls of
// format-preserving ciphers.
//
// The toy block cipher computes AES-128 blocks through libcrypto with its
// own chaining and padding; its results are checked against NIST SP 800-38A
// and against the openssl command line (tests/data/algorithm_cipher_vectors.txt)
// and against libcrypto's own CBC.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "qbr-core/crypto/object/algobj.h"
#include "quiblumo/quiblumo.h"
#include "support/counting_memory.h"
#include "support/data_file.h"
#include "support/test_context.h"
#include "toys/toy_cipher.h"
#include "toys/toy_digest.h"
#include "toys/toy_support.h"

namespace algorithm_cipher_test { // file-local names, distinct in a unity build
namespace {

using Bytes = std::vector<unsigned char>;
using qbr::test::fromHex;
using qbr::test::readDataFile;
using qbr::test::TestContext;
using namespace qbr::toy;

using Driver = int (*)(ZkAlgorithmObject *, ZkRandomObject *, const unsigned char *, ZkU32, unsigned char *, ZkU32,
                       ZkU32 *);

const Bytes kKey = fromHex("000102030405060708090a0b0c0d0e0f");
const Bytes kIv = fromHex("f0e1d2c3b4a5968778695a4b3c2d1e0f");

// Byte i is i * 7 + seed * 13 + 3 modulo 256, so the default seed starts 16, 23, 30. As 7 is odd
// the values repeat only after 256 bytes, which keeps neighbouring blocks different.
Bytes pattern(std::size_t n, unsigned seed = 1) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<unsigned char>(i * 7 + seed * 13 + 3);
    return out;
}

// libcrypto's own AES-128-CBC: the independent model of the toy's chaining
// and padding.
Bytes opensslCbc(const Bytes &key, const Bytes &iv, const Bytes &input, bool encrypt, bool pad) {
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    // A padded encryption can be up to one block longer than its input; 32 extra bytes cover that.
    Bytes out(input.size() + 32);
    int n1 = 0;
    int n2 = 0;
    // The chain stops at the first call that fails, so a null context is not passed on to the
    // later ones. The second output goes behind the n1 bytes of the first.
    bool ok = ctx != nullptr &&
              EVP_CipherInit_ex2(ctx, EVP_aes_128_cbc(), key.data(), iv.data(), encrypt ? 1 : 0, nullptr) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, pad ? 1 : 0) == 1 &&
              EVP_CipherUpdate(ctx, out.data(), &n1, input.data(), static_cast<int>(input.size())) == 1 &&
              EVP_CipherFinal_ex(ctx, out.data() + n1, &n2) == 1;
    // Reached on failure as well; libcrypto accepts a null pointer here.
    EVP_CIPHER_CTX_free(ctx);
    EXPECT_TRUE(ok);
    // Twenty padded bytes come out as 16 from the update and 16 from the final call, 32 in all.
    out.resize(static_cast<std::size_t>(n1 + n2));
    return out;
}

// One driver call as a careful caller makes it: the length is asked for
// with no buffer (22), then the call is made with exactly that much room,
// behind which a guard must stay untouched.  A first answer of 0 means
// there was nothing to write and the call has run.
int sizedCall(Driver driver, ZkAlgorithmObject *object, const unsigned char *input, std::size_t length, Bytes &out) {
    // Starts at a value no real length has, so a driver that leaves it alone is caught by the
    // expectation or shows up as an absurd size.
    ZkU32 needed = 0xFFFFFFFFu;
    int status = driver(object, nullptr, input, static_cast<ZkU32>(length), nullptr, 0, &needed);
    if (status == 0) {
        EXPECT_EQ(needed, 0u);
        return 0;
    }
    // Any other status is a real refusal and goes back to the caller, with out unchanged.
    if (status != ZK_ERROR_BUFFER_TOO_SMALL)
        return status;
    constexpr unsigned char kGuard = 0xEE;
    Bytes buffer(needed + 8, kGuard);
    ZkU32 written = 0xFFFFFFFFu;
    // The same input is passed a second time. That gives the right output only because the size
    // query consumed nothing, so each use of this helper tests that rule too.
    status = driver(object, nullptr, input, static_cast<ZkU32>(length), buffer.data(), needed, &written);
    if (status != 0)
        return status;
    // Fewer bytes than stated are allowed: a padded decryption learns how much padding to drop
    // only once the last block is decrypted.
    EXPECT_LE(written, needed);
    // The guard starts at the stated length, not at the written one, so the driver may use the
    // whole room it asked for.
    for (std::size_t i = needed; i < buffer.size(); ++i)
        EXPECT_EQ(buffer[i], kGuard) << "written beyond the stated length";
    // Appends, so that a caller can gather a whole message over several calls in one vector.
    out.insert(out.end(), buffer.begin(), buffer.begin() + written);
    return 0;
}

// The chunk-size patterns of the chunking tests.
struct Chunking {
    const char *name;
    std::vector<std::size_t> sizes; // cycled; empty = random sizes 0..37
};

std::ostream &operator<<(std::ostream &os, const Chunking &c) { return os << c.name; }

// Returns sizes that add up to total exactly. A total of 0 gives an empty list, and the message is
// then Init and Final alone. A given list needs at least one size above 0, or the loop would not
// end.
std::vector<std::size_t> chunkSizes(const Chunking &chunking, std::size_t total, unsigned seed) {
    std::vector<std::size_t> sizes;
    std::mt19937 random(seed);
    std::size_t done = 0;
    for (std::size_t i = 0; done < total; ++i) {
        std::size_t size = chunking.sizes.empty() ? random() % 38 : chunking.sizes[i % chunking.sizes.size()];
        // Cuts the last chunk to what is left: 40 bytes under the sizes 0, 3, 16, 29, 1 become 0,
        // 3, 16 and 21.
        if (size > total - done)
            size = total - done;
        sizes.push_back(size);
        done += size;
    }
    return sizes;
}

// Runs a whole message through Init, Updates of the given sizes and Final.
Bytes runChunked(ZkAlgorithmObject *object, ZkKeyObject *key, const Bytes *iv, bool encrypt, const Bytes &input,
                 const std::vector<std::size_t> &sizes) {
    // Init comes before the vector because the vector parameter is refused on an object that has
    // not been initialised. A null iv leaves it out, as the code book mode needs.
    EXPECT_EQ(encrypt ? ZkEncryptInit(object, key) : ZkDecryptInit(object, key), 0);
    if (iv != nullptr) {
        ZkItem item{const_cast<unsigned char *>(iv->data()), static_cast<ZkU32>(iv->size())};
        EXPECT_EQ(ZkSetAlgorithmParam(object, ZkAlgorithmParamVector, &item), 0);
    }
    Bytes out;
    std::size_t at = 0;
    for (std::size_t size : sizes) {
        EXPECT_EQ(sizedCall(encrypt ? ZkEncryptUpdate : ZkDecryptUpdate, object, input.data() + at, size, out), 0)
            << "update at " << at;
        at += size;
    }
    // The Final brings no input, so it writes what is still buffered, with padding added or
    // removed if the cipher has it.
    EXPECT_EQ(sizedCall(encrypt ? ZkEncryptFinal : ZkDecryptFinal, object, nullptr, 0, out), 0);
    return out;
}

struct Vector {
    // Line number in the data file, used in failure traces.
    int line;
    std::string mode;
    bool padding;
    Bytes key;
    Bytes iv;
    Bytes plain;
    Bytes cipher;
};

// A "-" marks an empty field, for example the missing IV of a code book row.
Bytes hexOrNone(const std::string &field) { return field == "-" ? Bytes{} : fromHex(field); }

std::vector<Vector> cipherVectors() {
    std::vector<Vector> vectors;
    for (const auto &line : readDataFile("algorithm_cipher_vectors.txt")) {
        const auto &f = line.fields;
        // The columns are mode, padding flag, key, IV, plaintext and ciphertext. Using at() makes
        // a row that is too short throw instead of reading past its end.
        vectors.push_back({line.lineNumber, f.at(0), f.at(1) == "1", fromHex(f.at(2)), hexOrNone(f.at(3)),
                           hexOrNone(f.at(4)), hexOrNone(f.at(5))});
    }
    return vectors;
}

ToyCipherInfo infoFor(const Vector &v, bool streamClass = false) {
    ToyCipherInfo info;
    info.padding = v.padding;
    // A mode other than "ecb" and "cbc" gets output feedback here, yet stream sizes are set below
    // for exactly "ofb", so a new mode in the data file needs its own branch.
    info.feedback = v.mode == "ecb" ? ZK_FEEDBACK_NONE : v.mode == "cbc" ? ZK_FEEDBACK_CBC : ZK_FEEDBACK_OFB;
    if (v.mode == "ofb") {
        info.streamSizes = true;
        // The same output feedback can also be presented as a stream cipher with a block size of
        // 1. The flag has no effect on the other modes.
        if (streamClass) {
            info.algClass = ZK_ALG_CLASS_STREAM_CIPHER;
            info.blockSize = 1;
        }
    }
    return info;
}

// Holds the library context for the tests and builds toy ciphers on it. Objects a test keeps in
// local variables go before the fixture does, so the context outlives them.
class CipherTest : public ::testing::Test {
protected:
    TestContext context;
    ZkLibCtx *ctx() const { return context.ctx(); }

    AlgorithmPtr cipher(ToyCipherInfo info = {}) { return makeAlgorithm(ctx(), toyCipherImpl, &info); }
    // The setter passed to makeKey decides what kind of key the bytes become; other tests pass the
    // HMAC one to get a key this cipher refuses.
    KeyPtr aesKey(const Bytes &bytes = kKey) { return makeKey(ctx(), toyKeyParamAES, bytes); }

    // Encryption under kKey and kIv initialised.
    AlgorithmPtr encrypting(ToyCipherInfo info = {}) {
        AlgorithmPtr object = cipher(info);
        // This key handle is released when the function returns, while the cipher goes on being
        // used, so the tests also rely on an initialised cipher not needing the caller's handle.
        KeyPtr key = aesKey();
        EXPECT_EQ(ZkEncryptInit(object.get(), key.get()), 0);
        setIv(object.get());
        return object;
    }
    // The counterpart of encrypting, with the same key and vector, so output of the one can be fed
    // to the other.
    AlgorithmPtr decrypting(ToyCipherInfo info = {}) {
        AlgorithmPtr object = cipher(info);
        KeyPtr key = aesKey();
        EXPECT_EQ(ZkDecryptInit(object.get(), key.get()), 0);
        setIv(object.get());
        return object;
    }
    static void setIv(ZkAlgorithmObject *object, const Bytes &iv = kIv) {
        // A cipher without feedback refuses a vector, so it is left out and the helpers serve code
        // book ciphers too.
        if ((object->variant & ZK_VARIANT_FEEDBACK_MASK) == ZK_FEEDBACK_NONE)
            return;
        ZkItem item{const_cast<unsigned char *>(iv.data()), static_cast<ZkU32>(iv.size())};
        EXPECT_EQ(ZkSetAlgorithmParam(object, ZkAlgorithmParamVector, &item), 0);
    }
};

// ---------------------------------------------------------------------------
// Known answers and chunking.

TEST_F(CipherTest, KnownAnswersInOneCall) {
    const auto vectors = cipherVectors();
    // An empty list would let the loop pass without testing anything.
    ASSERT_FALSE(vectors.empty());
    for (const Vector &v : vectors) {
        SCOPED_TRACE("vector line " + std::to_string(v.line));
        ToyCipherInfo info = infoFor(v);
        KeyPtr key = aesKey(v.key);
        const Bytes *iv = v.iv.empty() ? nullptr : &v.iv;
        AlgorithmPtr enc = cipher(info);
        // One Update with the full length, then an empty Final. Each direction has its own object
        // here, whereas the chunking test below reuses one.
        EXPECT_EQ(runChunked(enc.get(), key.get(), iv, true, v.plain, {v.plain.size()}), v.cipher);
        AlgorithmPtr dec = cipher(info);
        EXPECT_EQ(runChunked(dec.get(), key.get(), iv, false, v.cipher, {v.cipher.size()}), v.plain);
    }
}

class CipherChunkingTest : public CipherTest, public ::testing::WithParamInterface<Chunking> {};

// Any split of the input into Updates gives the output of one call, in both
// directions, with every length asked for first and met exactly.
TEST_P(CipherChunkingTest, SameOutputAsOneCall) {
    // Raised before each use, so the random pattern differs between vectors and directions but is
    // the same on each run. The listed patterns ignore it.
    unsigned seed = 7;
    for (const Vector &v : cipherVectors()) {
        // Output feedback rows run twice, once as a block cipher with stream sizes and once as a
        // stream cipher; other rows run once.
        for (bool streamClass : {false, true}) {
            if (streamClass && v.mode != "ofb")
                continue;
            SCOPED_TRACE("vector line " + std::to_string(v.line) + (streamClass ? " stream class" : ""));
            ToyCipherInfo info = infoFor(v, streamClass);
            KeyPtr key = aesKey(v.key);
            const Bytes *iv = v.iv.empty() ? nullptr : &v.iv;
            // One object does both directions: the Init of the second run has to switch a finished
            // encryption over to decryption.
            AlgorithmPtr object = cipher(info);
            EXPECT_EQ(runChunked(object.get(), key.get(), iv, true, v.plain,
                                 chunkSizes(GetParam(), v.plain.size(), ++seed)),
                      v.cipher);
            EXPECT_EQ(runChunked(object.get(), key.get(), iv, false, v.cipher,
                                 chunkSizes(GetParam(), v.cipher.size(), ++seed)),
                      v.plain);
        }
    }
}

// The sizes sit around the 16-byte block: 1, 15, 16 and 17. "mixed" includes an empty Update, and
// "random" has an empty list, which chunkSizes takes as a request for random sizes.
INSTANTIATE_TEST_SUITE_P(Patterns, CipherChunkingTest,
                         ::testing::Values(Chunking{"one", {1}}, Chunking{"blockLess1", {15}},
                                           Chunking{"block", {16}}, Chunking{"blockPlus1", {17}},
                                           Chunking{"mixed", {0, 3, 16, 29, 1}}, Chunking{"random", {}}),
                         [](const auto &info) { return std::string(info.param.name); });

// Whole blocks go to the class context straight from the caller's input in
// one call: a 160-byte Update reaches it as one call of 160 bytes.
TEST_F(CipherTest, WholeBlocksGoThroughInOneCall) {
    AlgorithmPtr object = encrypting();
    const Bytes input = pattern(160);
    Bytes out(160);
    ZkU32 written = 0;
    ASSERT_EQ(ZkEncryptUpdate(object.get(), nullptr, input.data(), 160, out.data(), 160, &written), 0);
    // Padding does not hold back a block when encrypting: the Final can still add a block of its
    // own, so all 160 bytes come out now.
    EXPECT_EQ(written, 160u);
    // One call of 160 bytes, not ten of 16, shows that the data was not taken through the
    // one-block buffer.
    EXPECT_EQ(toyCipherStats(object.get())->transformCalls, 1);
    EXPECT_EQ(toyCipherStats(object.get())->largestCall, 160u);
}

// ---------------------------------------------------------------------------
// Output sizes.

int fakePad(ZkAlgorithmObject *, ZkRandomObject *, void *, unsigned char *, ZkU32, ZkU32) { return 0; }
// Like fakePad, this does nothing. The size calculation is the only thing run on the object, and
// the two pointers serve to make it a cipher with padding.
int fakeUnpad(ZkAlgorithmObject *, void *, unsigned char *, ZkU32, ZkU32 *) { return 0; }

TEST_F(CipherTest, DefaultOutputSizes) {
    for (const auto &line : readDataFile("algorithm_output_sizes.txt")) {
        const auto &f = line.fields;
        SCOPED_TRACE("line " + std::to_string(line.lineNumber));
        // The columns are mode, plaintext block, ciphertext block, padding flag, bytes already
        // buffered and input length. Then comes "ok" with the output and leftover lengths, or
        // another word with the expected status.
        const ZkU32 mode = std::stoul(f.at(0));
        const ZkU32 plain = std::stoul(f.at(1));
        const ZkU32 cipherBlock = std::stoul(f.at(2));
        const bool padding = f.at(3) == "1";
        const ZkU32 buffered = std::stoul(f.at(4));
        const ZkU32 length = std::stoul(f.at(5));

        // Starts from an object without a class context and installs a bare one, so block sizes
        // can be tried that the toy cipher does not offer.
        AlgorithmPtr object = makeAlgorithm(ctx(), nullptr);
        CorxCipherClassCtx *classCtx = nullptr;
        ASSERT_EQ(
            CorxAllocCipherClassCtx(object.get(), sizeof(CorxCipherClassCtx), plain, cipherBlock, 0, &classCtx), 0);
        // The destroy function is installed along with the context, so the object can release it
        // when it is destroyed itself.
        ASSERT_EQ(CorxInstallClassCtx(object.get(), ZK_ALG_CLASS_BLOCK_CIPHER, classCtx, CorxCipherClassCtxDestroy), 0);
        if (padding) {
            classCtx->Pad = fakePad;
            classCtx->Unpad = fakeUnpad;
        }
        // Only the count is set and no bytes are stored, so a state in the middle of a stream is
        // set up without running a message.
        classCtx->bufferedLength = buffered;

        const Bytes input(length, 0x5A);
        // Both results start with values that stand out, so a length that was not written is
        // noticed.
        ZkU32 out = 0xDEAD;
        ZkU32 left = 0xBEEF;
        const int status =
            CorxDefaultEncDecGetOutputSize(object.get(), mode, input.data(), length, &out, &left, nullptr);
        if (f.at(6) == "ok") {
            ASSERT_EQ(status, 0);
            EXPECT_EQ(out, std::stoul(f.at(7)));
            EXPECT_EQ(left, std::stoul(f.at(8)));
        } else {
            // In a row that is refused, column 7 holds the status and column 8 is not read.
            EXPECT_EQ(status, std::stoi(f.at(7)));
        }
    }
}

TEST_F(CipherTest, StreamOutputSizes) {
    AlgorithmPtr object = cipher();
    // For these four modes a stream cipher gives as many bytes as it gets and keeps none back. The
    // object has 16-byte blocks, which must not matter to this function.
    for (ZkU32 mode : {5u, 6u, 9u, 10u}) {
        ZkU32 out = 0;
        // Starts at 99, so the 0 expected below has to come from the call.
        ZkU32 left = 99;
        ASSERT_EQ(CorxStreamEncDecGetOutputSize(object.get(), mode, nullptr, 21, &out, &left, nullptr), 0);
        EXPECT_EQ(out, 21u);
        EXPECT_EQ(left, 0u);
    }
}

// ---------------------------------------------------------------------------
// The output-buffer rule.

TEST_F(CipherTest, UpdateTwentyBytesThenFinal) {
    AlgorithmPtr object = encrypting();
    const Bytes input = pattern(20);
    Bytes out(48);
    ZkU32 written = 0;
    ASSERT_EQ(ZkEncryptUpdate(object.get(), nullptr, input.data(), 20, out.data(), 48, &written), 0);
    // Of 20 bytes one whole block is written and 4 bytes wait in the buffer.
    EXPECT_EQ(written, 16u);
    EXPECT_EQ(CorxGetSymUnprocessedDataLen(object.get()), 4u);
    ZkU32 tail = 0;
    ASSERT_EQ(ZkEncryptFinal(object.get(), nullptr, nullptr, 0, out.data() + 16, 32, &tail), 0);
    // The 4 waiting bytes are filled up with 12 of padding to one last block.
    EXPECT_EQ(tail, 16u);
    out.resize(written + tail);
    EXPECT_EQ(out, opensslCbc(kKey, kIv, input, true, true));
}

// A too-small buffer answers 22 with the length, consumes nothing and
// changes nothing; the same call with that length then succeeds.
TEST_F(CipherTest, TooSmallBufferConsumesNothing) {
    AlgorithmPtr object = encrypting();
    const Bytes input = pattern(20);
    Bytes out(64, 0xEE);
    ZkU32 needed = 0;
    // No buffer at all, one byte, and one byte less than the block that is due. Each must give the
    // same answer as the first.
    for (ZkU32 size : {0u, 1u, 15u}) {
        unsigned char *target = size == 0 ? nullptr : out.data();
        EXPECT_EQ(ZkEncryptUpdate(object.get(), nullptr, input.data(), 20, target, size, &needed),
                  ZK_ERROR_BUFFER_TOO_SMALL);
        EXPECT_EQ(needed, 16u);
        EXPECT_EQ(CorxGetSymUnprocessedDataLen(object.get()), 0u);
        EXPECT_EQ(object->state, ZK_ALG_STATE_ENCRYPT_INIT);
        EXPECT_EQ(out[0], 0xEE) << "no partial output";
    }
    ZkU32 written = 0;
    // Exactly the stated length is enough. Had a refused call taken in some of the input, this
    // output would not match libcrypto below.
    ASSERT_EQ(ZkEncryptUpdate(object.get(), nullptr, input.data(), 20, out.data(), needed, &written), 0);
    EXPECT_EQ(written, 16u);

    // Final: the same rule, and the object stays in the updated state.
    EXPECT_EQ(ZkEncryptFinal(object.get(), nullptr, nullptr, 0, nullptr, 0, &needed), ZK_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(needed, 16u);
    EXPECT_EQ(object->state, ZK_ALG_STATE_ENCRYPT_UPDATED);
    EXPECT_EQ(CorxGetSymUnprocessedDataLen(object.get()), 4u);
    ZkU32 tail = 0;
    // The refused Final above left the 4 bytes buffered, so this one can still pad and write them.
    ASSERT_EQ(ZkEncryptFinal(object.get(), nullptr, nullptr, 0, out.data() + 16, needed, &tail), 0);
    out.resize(written + tail);
    EXPECT_EQ(out, opensslCbc(kKey, kIv, input, true, true));
}

// A size query needs somewhere to put the length: without it, 8.
TEST_F(CipherTest, NullLengthPointer) {
    AlgorithmPtr object = encrypting();
    const Bytes input = pattern(16);
    EXPECT_EQ(ZkEncryptUpdate(object.get(), nullptr, input.data(), 16, nullptr, 0, nullptr), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkEncryptFinal(object.get(), nullptr, input.data(), 16, nullptr, 0, nullptr), ZK_ERROR_NULL_ARG);
}

// ---------------------------------------------------------------------------
// Padding, held-back blocks, and Final without padding.

TEST_F(CipherTest, DecryptHoldsBackLastBlockUntilFinal) {
    const Bytes plain = pattern(20);
    const Bytes cipherText = opensslCbc(kKey, kIv, plain, true, true); // 32 bytes
    AlgorithmPtr object = decrypting();
    Bytes out(64);
    ZkU32 written = 0;
    ASSERT_EQ(ZkDecryptUpdate(object.get(), nullptr, cipherText.data(), 32, out.data(), 64, &written), 0);
    // The second block might be the last one and hold padding, which only the Final can know, so
    // it stays in the buffer.
    EXPECT_EQ(written, 16u);
    EXPECT_EQ(CorxGetSymUnprocessedDataLen(object.get()), 16u);
    ZkU32 tail = 0;
    ASSERT_EQ(ZkDecryptFinal(object.get(), nullptr, nullptr, 0, out.data() + written, 48, &tail), 0);
    // The last block has 16 bytes, 12 of them padding, so 4 remain.
    EXPECT_EQ(tail, 4u);
    out.resize(written + tail);
    EXPECT_EQ(out, plain);
}

// A held-back block followed by a few more bytes is decrypted then, and the
// few bytes are buffered: the one-block buffer never holds more.
TEST_F(CipherTest, HeldBackBlockIsFlushedByFollowingInput) {
    const Bytes plain = pattern(40);
    const Bytes cipherText = opensslCbc(kKey, kIv, plain, true, true); // 48 bytes
    AlgorithmPtr object = decrypting();
    Bytes out;
    // Two blocks go in and one comes out; the other is held back as a possible last block.
    ASSERT_EQ(sizedCall(ZkDecryptUpdate, object.get(), cipherText.data(), 32, out), 0);
    EXPECT_EQ(out.size(), 16u);
    ZkU32 needed = 0;
    EXPECT_EQ(ZkDecryptUpdate(object.get(), nullptr, cipherText.data() + 32, 5, nullptr, 0, &needed),
              ZK_ERROR_BUFFER_TOO_SMALL);
    // Five more bytes prove that the held-back block was not the last, so its 16 bytes fall due
    // although the new input completes no block.
    EXPECT_EQ(needed, 16u);
    ASSERT_EQ(sizedCall(ZkDecryptUpdate, object.get(), cipherText.data() + 32, 5, out), 0);
    EXPECT_EQ(out.size(), 32u);
    EXPECT_EQ(CorxGetSymUnprocessedDataLen(object.get()), 5u);
    // 5 buffered bytes and these 11 make the last block. It holds 8 message bytes and 8 of
    // padding, which brings the output from 32 to 40.
    ASSERT_EQ(sizedCall(ZkDecryptFinal, object.get(), cipherText.data() + 37, 11, out), 0);
    EXPECT_EQ(out, plain);
}

TEST_F(CipherTest, HeldBackBlockAndOneMoreBlockInFinal) {
    const Bytes plain = pattern(40);
    const Bytes cipherText = opensslCbc(kKey, kIv, plain, true, true); // 48 bytes
    AlgorithmPtr object = decrypting();
    Bytes out;
    ASSERT_EQ(sizedCall(ZkDecryptUpdate, object.get(), cipherText.data(), 32, out), 0);
    // The Final has two blocks to decrypt, the one held back and the one it is given, and removes
    // padding from the second: 16 + 8 bytes join the 16 already written.
    ASSERT_EQ(sizedCall(ZkDecryptFinal, object.get(), cipherText.data() + 32, 16, out), 0);
    EXPECT_EQ(out, plain);
}

TEST_F(CipherTest, DecryptFinalWithoutDataAnswers18) {
    AlgorithmPtr object = decrypting();
    Bytes out(32);
    ZkU32 written = 0;
    // Padding adds at least one byte even to an empty message, so a padded ciphertext of no bytes
    // cannot exist and is refused.
    EXPECT_EQ(ZkDecryptFinal(object.get(), nullptr, nullptr, 0, out.data(), 32, &written),
              ZK_ERROR_INVALID_INPUT_LENGTH);
    // The status is also recorded at the front of the context's list, not just returned.
    EXPECT_EQ(context.lastStatuses().front(), ZK_ERROR_INVALID_INPUT_LENGTH);
}

TEST_F(CipherTest, BadPaddingWritesNothingAndNeedsInit) {
    const Bytes plain = pattern(20);
    Bytes cipherText = opensslCbc(kKey, kIv, plain, true, true);
    cipherText.back() ^= 0x01; // the last block decrypts to other padding bytes
    AlgorithmPtr object = decrypting();
    Bytes out(64, 0xEE);
    // Starts at 99 so that the 0 below shows the count was reset on failure.
    ZkU32 written = 99;
    EXPECT_EQ(ZkDecryptFinal(object.get(), nullptr, cipherText.data(), 32, out.data(), 64, &written),
              ZK_ERROR_INVALID_PAD);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 16), Bytes(16, 0)) << "the block decrypted before is wiped";
    // Nothing is left buffered either, so the failed message cannot run on into another one.
    EXPECT_EQ(CorxGetSymUnprocessedDataLen(object.get()), 0u);
    EXPECT_EQ(ZkDecryptUpdate(object.get(), nullptr, cipherText.data(), 16, out.data(), 64, &written),
              ZK_ERROR_INVALID_CALL_ORDER);
}

// Without padding, a Final that would leave buffered bytes behind refuses
// with 18 and consumes nothing: the bytes are never dropped silently, and
// the caller can still complete the block.
TEST_F(CipherTest, FinalWithoutPaddingOnPartialBlock) {
    ToyCipherInfo info;
    info.padding = false;
    const Bytes input = pattern(32);
    struct Case {
        const char *name;
        std::size_t inUpdate; // bytes given to Update before the Final
        std::size_t inFinal;  // bytes given to the refused Final
    };
    // The bytes beyond a whole block are 4, 4, 4 + 3 = 7 and 5. They come from the buffer, from
    // the Final's own input or from both.
    const Case cases[] = {{"buffered only", 20, 0}, {"final input only", 0, 20}, {"both", 4, 3}, {"block plus", 16, 5}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AlgorithmPtr object = encrypting(info);
        Bytes out;
        ASSERT_EQ(sizedCall(ZkEncryptUpdate, object.get(), input.data(), c.inUpdate, out), 0);
        // Taken before the refused call, to show afterwards that the buffer has the same fill.
        const ZkU32 buffered = CorxGetSymUnprocessedDataLen(object.get());
        Bytes room(64, 0xEE);
        ZkU32 written = 99;
        EXPECT_EQ(ZkEncryptFinal(object.get(), nullptr, input.data() + c.inUpdate, static_cast<ZkU32>(c.inFinal),
                                 room.data(), 64, &written),
                  ZK_ERROR_INVALID_INPUT_LENGTH);
        EXPECT_EQ(room[0], 0xEE);
        EXPECT_EQ(CorxGetSymUnprocessedDataLen(object.get()), buffered);
        // The clean-up that follows a successful Final must not have run, because the stream is
        // still open.
        EXPECT_EQ(toyCipherStats(object.get())->afterFinal, 0);
        // The rest of the message completes the stream as if nothing happened.
        ASSERT_EQ(sizedCall(ZkEncryptFinal, object.get(), input.data() + c.inUpdate, 32 - c.inUpdate, out), 0);
        EXPECT_EQ(out, opensslCbc(kKey, kIv, input, true, false));
    }
}

// ---------------------------------------------------------------------------
// The state machine.

enum class Op { EncInit, DecInit, SetIv, EncUpdate, DecUpdate, EncFinal, DecFinal, Unusable };

struct StateCase {
    const char *name;
    std::vector<Op> before;
    Op call;
    int expected;
};

std::ostream &operator<<(std::ostream &os, const StateCase &c) { return os << c.name; }

// Performs one step and returns its status. An Update carries exactly one block and a Final no
// input, so without padding no partial block is left to cause a refusal.
int runOp(ZkAlgorithmObject *object, ZkKeyObject *key, Op op) {
    static const Bytes block = pattern(16);
    Bytes out(64);
    ZkU32 written = 0;
    switch (op) {
    case Op::EncInit: return ZkEncryptInit(object, key);
    case Op::DecInit: return ZkDecryptInit(object, key);
    case Op::SetIv: {
        // Calls the parameter function itself with the set selector, the same way VectorTest does.
        ZkItem item{const_cast<unsigned char *>(kIv.data()), 16};
        return ZkAlgorithmParamVector(object, &item, ZK_SEL_ALGORITHM_PARAM_SET);
    }
    case Op::EncUpdate: return ZkEncryptUpdate(object, nullptr, block.data(), 16, out.data(), 64, &written);
    case Op::DecUpdate: return ZkDecryptUpdate(object, nullptr, block.data(), 16, out.data(), 64, &written);
    case Op::EncFinal: return ZkEncryptFinal(object, nullptr, nullptr, 0, out.data(), 64, &written);
    case Op::DecFinal: return ZkDecryptFinal(object, nullptr, nullptr, 0, out.data(), 64, &written);
    case Op::Unusable: CorxMarkAlgorithmUnusable(object); return 0;
    }
    // Reached only by a value that is not one of the enumerators.
    return -1;
}

class CipherStateTest : public CipherTest, public ::testing::WithParamInterface<StateCase> {};

// Electronic code book without padding: every Final of whole blocks succeeds,
// so that only the state decides.
TEST_P(CipherStateTest, Transition) {
    ToyCipherInfo info;
    info.feedback = ZK_FEEDBACK_NONE;
    info.padding = false;
    AlgorithmPtr object = cipher(info);
    KeyPtr key = aesKey();
    for (Op op : GetParam().before)
        ASSERT_EQ(runOp(object.get(), key.get(), op), 0);
    EXPECT_EQ(runOp(object.get(), key.get(), GetParam().call), GetParam().expected);
}

constexpr int kOrder = ZK_ERROR_INVALID_CALL_ORDER;

// The rules in the table: Update and Final need an Init in the same direction, a Final closes the
// message, and an Init is accepted at each stage, also in mid-message and in the other direction.
// An object marked unusable refuses even Init.
INSTANTIATE_TEST_SUITE_P(
    States, CipherStateTest,
    ::testing::Values(StateCase{"UpdateBeforeInit", {}, Op::EncUpdate, kOrder},
                      StateCase{"FinalBeforeInit", {}, Op::EncFinal, kOrder},
                      StateCase{"DecryptUpdateBeforeInit", {}, Op::DecUpdate, kOrder},
                      StateCase{"DecryptFinalBeforeInit", {}, Op::DecFinal, kOrder},
                      StateCase{"UpdateAfterInit", {Op::EncInit}, Op::EncUpdate, 0},
                      StateCase{"FinalAfterInit", {Op::EncInit}, Op::EncFinal, 0},
                      StateCase{"UpdateAfterUpdate", {Op::EncInit, Op::EncUpdate}, Op::EncUpdate, 0},
                      StateCase{"DecryptOnEncryption", {Op::EncInit}, Op::DecUpdate, kOrder},
                      StateCase{"DecryptFinalOnEncryption", {Op::EncInit, Op::EncUpdate}, Op::DecFinal, kOrder},
                      StateCase{"EncryptOnDecryption", {Op::DecInit}, Op::EncUpdate, kOrder},
                      StateCase{"UpdateAfterFinal", {Op::EncInit, Op::EncFinal}, Op::EncUpdate, kOrder},
                      StateCase{"FinalAfterFinal", {Op::EncInit, Op::EncFinal}, Op::EncFinal, kOrder},
                      StateCase{"DecryptUpdateAfterFinal", {Op::DecInit, Op::DecFinal}, Op::DecUpdate, kOrder},
                      StateCase{"InitAfterFinalRestarts", {Op::EncInit, Op::EncFinal, Op::EncInit}, Op::EncUpdate, 0},
                      StateCase{"DecryptInitAfterFinal", {Op::DecInit, Op::DecFinal, Op::DecInit}, Op::DecFinal, 0},
                      StateCase{"InitSwitchesDirection", {Op::EncInit, Op::EncUpdate, Op::DecInit}, Op::DecUpdate, 0},
                      StateCase{"OldDirectionAfterSwitch", {Op::EncInit, Op::EncUpdate, Op::DecInit}, Op::EncUpdate,
                                kOrder},
                      StateCase{"UnusableRefusesInit", {Op::Unusable}, Op::EncInit, kOrder},
                      StateCase{"UnusableRefusesDecryptInit", {Op::Unusable}, Op::DecInit, kOrder},
                      StateCase{"UnusableRefusesUpdate", {Op::EncInit, Op::Unusable}, Op::EncUpdate, kOrder}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(CipherTest, StatesAlongOneMessage) {
    AlgorithmPtr object = cipher();
    KeyPtr key = aesKey();
    EXPECT_EQ(object->state, ZK_ALG_STATE_CREATED);
    ASSERT_EQ(ZkEncryptInit(object.get(), key.get()), 0);
    // States are printable characters: '1', '2' and '3' for an encryption that is initialised,
    // updated and finished, and '9', ':' and ';' for a decryption.
    EXPECT_EQ(object->state, '1');
    setIv(object.get());
    Bytes out;
    const Bytes input = pattern(5);
    // Five bytes complete no block and nothing is written, yet the call counts and the state moves
    // on.
    ASSERT_EQ(sizedCall(ZkEncryptUpdate, object.get(), input.data(), 5, out), 0);
    EXPECT_EQ(object->state, '2');
    ASSERT_EQ(sizedCall(ZkEncryptFinal, object.get(), nullptr, 0, out), 0);
    EXPECT_EQ(object->state, '3');
    ASSERT_EQ(ZkDecryptInit(object.get(), key.get()), 0);
    EXPECT_EQ(object->state, '9');
    setIv(object.get());
    Bytes back;
    // The one ciphertext block is held back here, so the five message bytes arrive with the Final.
    ASSERT_EQ(sizedCall(ZkDecryptUpdate, object.get(), out.data(), out.size(), back), 0);
    EXPECT_EQ(object->state, ':');
    ASSERT_EQ(sizedCall(ZkDecryptFinal, object.get(), nullptr, 0, back), 0);
    EXPECT_EQ(object->state, ';');
    EXPECT_EQ(back, input);
    // Finalize ran before each Init and after each successful Final.
    EXPECT_EQ(toyCipherStats(object.get())->beforeInit, 2);
    // The Finals went through sizedCall, which asks for the length first; those refused queries
    // must not add to this count.
    EXPECT_EQ(toyCipherStats(object.get())->afterFinal, 2);
}

// Init in the middle of a message drops what the message left buffered: the
// next message comes out as from a fresh object.
TEST_F(CipherTest, InitDropsBufferedBytes) {
    AlgorithmPtr object = encrypting();
    Bytes ignored;
    // Seed 9 gives bytes unlike those of the message below, so any left in the buffer would change
    // its ciphertext.
    const Bytes junk = pattern(5, 9);
    ASSERT_EQ(sizedCall(ZkEncryptUpdate, object.get(), junk.data(), 5, ignored), 0);
    ASSERT_EQ(CorxGetSymUnprocessedDataLen(object.get()), 5u);
    KeyPtr key = aesKey();
    const Bytes input = pattern(37);
    // The Init inside runChunked meets an object in the updated state with 5 bytes waiting.
    // Comparing with libcrypto shows that they do not reach the new message.
    EXPECT_EQ(runChunked(object.get(), key.get(), &kIv, true, input, {37}), opensslCbc(kKey, kIv, input, true, true));
}

// A class context that fails after the call consumed input: what the call
// wrote is wiped, and the object needs a new Init before it works again.
TEST_F(CipherTest, FailureAfterConsumingNeedsInit) {
    ToyCipherInfo info;
    // The toy cipher's third transform call fails; the calls are counted over the whole test, not
    // per Update.
    info.failTransformAt = 3;
    AlgorithmPtr object = encrypting(info);
    const Bytes input = pattern(60);
    Bytes out(64, 0xEE);
    ZkU32 written = 0;
    ASSERT_EQ(ZkEncryptUpdate(object.get(), nullptr, input.data(), 20, out.data(), 64, &written), 0); // call 1
    // 4 buffered + 40: the completed block (call 2) is written, then the
    // whole block behind it (call 3) fails.
    std::fill(out.begin(), out.end(), 0xEE);
    // 12 of the 40 bytes complete the buffered block, and 28 are left with one whole block among
    // them. One block has therefore been written when the failure comes.
    EXPECT_EQ(ZkEncryptUpdate(object.get(), nullptr, input.data() + 20, 40, out.data(), 64, &written),
              ZK_ERROR_HARDWARE);
    EXPECT_EQ(written, 0u);
    // The buffer was refilled with 0xEE, so these zeros are the wiping of the block that had been
    // written.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 16), Bytes(16, 0));
    EXPECT_EQ(CorxGetSymUnprocessedDataLen(object.get()), 0u);
    // The object is back where it was before its first Init, which is why Update and Final are
    // refused until the next one.
    EXPECT_EQ(object->state, ZK_ALG_STATE_CREATED);
    EXPECT_EQ(ZkEncryptUpdate(object.get(), nullptr, input.data(), 16, out.data(), 64, &written),
              ZK_ERROR_INVALID_CALL_ORDER);
    EXPECT_EQ(ZkEncryptFinal(object.get(), nullptr, nullptr, 0, out.data(), 64, &written),
              ZK_ERROR_INVALID_CALL_ORDER);
    KeyPtr key = aesKey();
    EXPECT_EQ(runChunked(object.get(), key.get(), &kIv, true, input, {60}), opensslCbc(kKey, kIv, input, true, true));
}

// ---------------------------------------------------------------------------
// Argument checks.

TEST_F(CipherTest, ArgumentChecks) {
    AlgorithmPtr object = cipher();
    AlgorithmPtr digest = makeAlgorithm(ctx(), toyDigestImpl);
    AlgorithmPtr empty = makeAlgorithm(ctx(), nullptr);
    KeyPtr key = aesKey();
    // A key passed as an algorithm object and the reverse. The calls must find out what kind of
    // object they got before they use it as a cipher or key.
    auto *keyAsAlgorithm = reinterpret_cast<ZkAlgorithmObject *>(key.get());
    auto *algorithmAsKey = reinterpret_cast<ZkKeyObject *>(digest.get());
    Bytes out(32);
    ZkU32 written = 0;

    EXPECT_EQ(ZkEncryptInit(nullptr, key.get()), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkEncryptInit(digest.get(), key.get()), ZK_ERROR_INVALID_CIPHER_OBJ);
    // An algorithm object without a class context is not a cipher either, and gets the same answer
    // as a digest.
    EXPECT_EQ(ZkEncryptInit(empty.get(), key.get()), ZK_ERROR_INVALID_CIPHER_OBJ);
    EXPECT_EQ(ZkEncryptInit(keyAsAlgorithm, key.get()), ZK_ERROR_INVALID_CIPHER_OBJ);
    EXPECT_EQ(ZkEncryptInit(object.get(), nullptr), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkDecryptInit(object.get(), algorithmAsKey), ZK_ERROR_INVALID_KEY_OBJ);
    EXPECT_EQ(context.lastStatuses().front(), ZK_ERROR_INVALID_KEY_OBJ);
    EXPECT_EQ(ZkEncryptUpdate(nullptr, nullptr, out.data(), 1, out.data(), 32, &written), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkDecryptFinal(digest.get(), nullptr, out.data(), 1, out.data(), 32, &written),
              ZK_ERROR_INVALID_CIPHER_OBJ);
    // None of the refused calls moved the cipher on from its first state.
    EXPECT_EQ(object->state, ZK_ALG_STATE_CREATED);

    // A key of the wrong algorithm is the class context's to refuse.
    KeyPtr hmacKey = makeKey(ctx(), toyKeyParamHMAC, kKey);
    // The refusal is the status the class context got when it asked the HMAC key for AES data. It
    // passes through Init unchanged, and the object does not become initialised.
    EXPECT_EQ(ZkEncryptInit(object.get(), hmacKey.get()), ZK_ERROR_INVALID_GET);
    EXPECT_EQ(object->state, ZK_ALG_STATE_CREATED);
}

TEST_F(CipherTest, NullInputCountsAsEmpty) {
    AlgorithmPtr object = encrypting();
    ZkU32 written = 99;
    Bytes out(16);
    // The length 50 is ignored because the pointer is null: the call succeeds, writes nothing and
    // buffers nothing.
    EXPECT_EQ(ZkEncryptUpdate(object.get(), nullptr, nullptr, 50, out.data(), 16, &written), 0);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(CorxGetSymUnprocessedDataLen(object.get()), 0u);
}

// ---------------------------------------------------------------------------
// Vector and tweak.

struct VectorCase {
    const char *name;
    // An empty initialiser gives the toy cipher's defaults, which are block chaining with padding.
    ToyCipherInfo info;
    std::vector<Op> before;
    ZkU32 selector;
    int length;  // -1: NULL info; -2: NULL data with 16 bytes
    int expected;
};

std::ostream &operator<<(std::ostream &os, const VectorCase &c) { return os << c.name; }

class VectorTest : public CipherTest, public ::testing::WithParamInterface<VectorCase> {};

ToyCipherInfo ecbInfo() {
    ToyCipherInfo info;
    info.feedback = ZK_FEEDBACK_NONE;
    return info;
}

TEST_P(VectorTest, Status) {
    const VectorCase &c = GetParam();
    AlgorithmPtr object = cipher(c.info);
    KeyPtr key = aesKey();
    for (Op op : c.before)
        ASSERT_EQ(runOp(object.get(), key.get(), op), 0);
    // The two negative codes still get 16 valid bytes and a length of 16, so the null pointer is
    // the one thing out of order in those cases.
    const Bytes bytes = pattern(c.length > 0 ? c.length : 16);
    ZkItem item{c.length == -2 ? nullptr : const_cast<unsigned char *>(bytes.data()),
                static_cast<ZkU32>(c.length > 0 ? c.length : 16)};
    EXPECT_EQ(ZkAlgorithmParamVector(object.get(), c.length == -1 ? nullptr : &item, c.selector), c.expected);
}

constexpr ZkU32 kSet = ZK_SEL_ALGORITHM_PARAM_SET;

// A vector is taken where a message can start, after Init and after Final, and refused before Init
// and in mid-message, where it would break the chaining. Those refusals name the object; a missing
// vector or one of 8 or 17 bytes is blamed on the info.
INSTANTIATE_TEST_SUITE_P(
    Vectors, VectorTest,
    ::testing::Values(VectorCase{"AfterEncryptInit", {}, {Op::EncInit}, kSet, 16, 0},
                      VectorCase{"AfterDecryptInit", {}, {Op::DecInit}, kSet, 16, 0},
                      VectorCase{"AfterEncryptFinal", {}, {Op::EncInit, Op::SetIv, Op::EncUpdate, Op::EncFinal}, kSet,
                                 16, 0},
                      VectorCase{"Get", {}, {Op::EncInit}, ZK_SEL_ALGORITHM_PARAM_GET, 16, ZK_ERROR_INVALID_GET},
                      VectorCase{"OtherSelector", {}, {Op::EncInit}, 561, 16, ZK_ERROR_INVALID_TYPE},
                      VectorCase{"BeforeInit", {}, {}, kSet, 16, ZK_ERROR_INVALID_ALG_OBJ},
                      VectorCase{"MidStream", {}, {Op::EncInit, Op::SetIv, Op::EncUpdate}, kSet, 16,
                                 ZK_ERROR_INVALID_ALG_OBJ},
                      VectorCase{"CodeBook", ecbInfo(), {Op::EncInit}, kSet, 16, ZK_ERROR_INVALID_ALG_OBJ},
                      VectorCase{"MissingForCbc", {}, {Op::EncInit}, kSet, -1, ZK_ERROR_INVALID_ASSOCIATED_INFO},
                      VectorCase{"NullData", {}, {Op::EncInit}, kSet, -2, ZK_ERROR_INVALID_ASSOCIATED_INFO},
                      VectorCase{"Short", {}, {Op::EncInit}, kSet, 8, ZK_ERROR_INVALID_ASSOCIATED_INFO},
                      VectorCase{"Long", {}, {Op::EncInit}, kSet, 17, ZK_ERROR_INVALID_ASSOCIATED_INFO}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(CipherTest, VectorOnOtherObjects) {
    AlgorithmPtr digest = makeAlgorithm(ctx(), toyDigestImpl);
    Bytes iv = kIv;
    ZkItem item{iv.data(), 16};
    EXPECT_EQ(ZkAlgorithmParamVector(digest.get(), &item, kSet), ZK_ERROR_INVALID_ALG_OBJ);
    EXPECT_EQ(ZkSetAlgorithmParam(digest.get(), ZkAlgorithmParamVector, &item), ZK_ERROR_INVALID_ALG_OBJ);
    // A null object is answered as a wrong object here, while the cipher calls answer it with
    // ZK_ERROR_NULL_ARG.
    EXPECT_EQ(ZkAlgorithmParamVector(nullptr, &item, kSet), ZK_ERROR_INVALID_ALG_OBJ);
    void *out = nullptr;
    AlgorithmPtr object = encrypting();
    // The cipher is initialised and could take a vector, so it is the reading that is refused.
    EXPECT_EQ(ZkGetAlgorithmParam(object.get(), ZkAlgorithmParamVector, &out), ZK_ERROR_INVALID_GET);
}

// The vector set is the IV the next message uses.
TEST_F(CipherTest, VectorIsTheIv) {
    // Two messages run on one object with different vectors. Each must match libcrypto under its
    // own, so neither the first vector nor its chaining may carry over.
    const Bytes otherIv = pattern(16, 5);
    const Bytes input = pattern(33);
    AlgorithmPtr object = cipher();
    KeyPtr key = aesKey();
    EXPECT_EQ(runChunked(object.get(), key.get(), &otherIv, true, input, {33}),
              opensslCbc(kKey, otherIv, input, true, true));
    EXPECT_EQ(runChunked(object.get(), key.get(), &kIv, true, input, {33}), opensslCbc(kKey, kIv, input, true, true));
}

TEST_F(CipherTest, TweakOfFormatPreservingCipher) {
    AlgorithmPtr fpe = makeAlgorithm(ctx(), toyFpeImpl);
    KeyPtr key = aesKey();
    ASSERT_EQ(ZkEncryptInit(fpe.get(), key.get()), 0);
    const Bytes value = pattern(20);
    // Encrypts the value once and makes the object ready for the next time. It relies on the Init
    // above for the first call and on its own CorxCipherReInit after that, so no key is passed
    // again.
    auto encryptValue = [&] {
        Bytes out;
        EXPECT_EQ(sizedCall(ZkEncryptUpdate, fpe.get(), value.data(), value.size(), out), 0);
        EXPECT_EQ(CorxCipherReInit(fpe.get()), ZK_ERROR_INVALID_CALL_ORDER) << "in the updated state";
        EXPECT_EQ(sizedCall(ZkEncryptFinal, fpe.get(), nullptr, 0, out), 0);
        EXPECT_EQ(CorxCipherReInit(fpe.get()), 0);
        return out;
    };
    // The result without a tweak, against which each way of clearing the tweak is measured.
    const Bytes plainTweak = encryptValue();
    Bytes tweak = pattern(8, 3);
    ZkItem item{tweak.data(), 8};
    ASSERT_EQ(ZkSetAlgorithmParam(fpe.get(), CorxAlgorithmParamNewTweakVector, &item), 0);
    const Bytes tweaked = encryptValue();
    EXPECT_NE(tweaked, plainTweak);
    // The tweak stays in force for the following messages; it is not used up by the first.
    EXPECT_EQ(encryptValue(), tweaked);
    // Length 0 clears the tweak even though the data pointer is not null.
    ZkItem cleared{tweak.data(), 0};
    ASSERT_EQ(ZkSetAlgorithmParam(fpe.get(), CorxAlgorithmParamNewTweakVector, &cleared), 0);
    EXPECT_EQ(encryptValue(), plainTweak);
    ASSERT_EQ(ZkSetAlgorithmParam(fpe.get(), CorxAlgorithmParamNewTweakVector, &item), 0);
    // Set again and then cleared by a null info. The set in between matters, since the tweak had
    // already been cleared above.
    ASSERT_EQ(ZkSetAlgorithmParam(fpe.get(), CorxAlgorithmParamNewTweakVector, nullptr), 0);
    EXPECT_EQ(encryptValue(), plainTweak);
    // A NULL vector clears the tweak of a cipher whose variant has no feedback.
    ASSERT_EQ(ZkSetAlgorithmParam(fpe.get(), CorxAlgorithmParamNewTweakVector, &item), 0);
    EXPECT_EQ(ZkSetAlgorithmParam(fpe.get(), ZkAlgorithmParamVector, nullptr), 0);
    EXPECT_EQ(encryptValue(), plainTweak);
}

TEST_F(CipherTest, TweakStatuses) {
    AlgorithmPtr fpe = makeAlgorithm(ctx(), toyFpeImpl);
    Bytes tweak = pattern(8);
    ZkItem item{tweak.data(), 8};
    ZkItem wrong{tweak.data(), 5};
    ZkItem noData{nullptr, 8};
    EXPECT_EQ(CorxAlgorithmParamNewTweakVector(fpe.get(), &item, ZK_SEL_ALGORITHM_PARAM_GET), ZK_ERROR_INVALID_GET);
    EXPECT_EQ(CorxAlgorithmParamNewTweakVector(fpe.get(), &item, 1), ZK_ERROR_INVALID_TYPE);
    // This cipher takes 8 bytes. Five are refused, and so is a null pointer that claims 8.
    EXPECT_EQ(CorxAlgorithmParamNewTweakVector(fpe.get(), &wrong, kSet), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(CorxAlgorithmParamNewTweakVector(fpe.get(), &noData, kSet), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    // Accepted although no Init has been made, unlike the vector parameter, which is refused
    // before one.
    EXPECT_EQ(CorxAlgorithmParamNewTweakVector(fpe.get(), &item, kSet), 0);

    static_cast<CorxCipherClassCtx *>(fpe->classCtx)->setupStage = 4; // set-up not complete
    // The same item was accepted just above, so the changed stage alone causes the refusal.
    EXPECT_EQ(CorxAlgorithmParamNewTweakVector(fpe.get(), &item, kSet), ZK_ERROR_INVALID_SET);
    AlgorithmPtr ecb = cipher(ecbInfo()); // no vector buffer
    EXPECT_EQ(CorxAlgorithmParamNewTweakVector(ecb.get(), &item, kSet), ZK_ERROR_INVALID_SET);
    AlgorithmPtr digest = makeAlgorithm(ctx(), toyDigestImpl);
    EXPECT_EQ(CorxAlgorithmParamNewTweakVector(digest.get(), &item, kSet), ZK_ERROR_INVALID_ALG_OBJ);
}

// ---------------------------------------------------------------------------
// Format-preserving calls and block-size queries.

TEST_F(CipherTest, ReInit) {
    AlgorithmPtr fpe = makeAlgorithm(ctx(), toyFpeImpl);
    KeyPtr key = aesKey();
    EXPECT_EQ(CorxCipherReInit(nullptr), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(CorxCipherReInit(reinterpret_cast<ZkAlgorithmObject *>(key.get())), ZK_ERROR_INVALID_ALG_OBJ);
    // A new object has no Init to go back to, so it is refused.
    EXPECT_EQ(CorxCipherReInit(fpe.get()), ZK_ERROR_INVALID_CALL_ORDER) << "created";
    ASSERT_EQ(ZkDecryptInit(fpe.get(), key.get()), 0);
    // Directly after an Init the call is accepted and leaves the state at '9'.
    EXPECT_EQ(CorxCipherReInit(fpe.get()), 0);
    EXPECT_EQ(fpe->state, '9');
    Bytes out;
    const Bytes value = pattern(9);
    ASSERT_EQ(sizedCall(ZkDecryptFinal, fpe.get(), value.data(), 9, out), 0);
    EXPECT_EQ(fpe->state, ';');
    // From a finished decryption it goes back to the initialised state of the same direction,
    // without being given the key.
    EXPECT_EQ(CorxCipherReInit(fpe.get()), 0);
    EXPECT_EQ(fpe->state, '9');

    AlgorithmPtr block = encrypting();
    // This cipher has just been initialised, so its state would do; its kind is what is refused.
    EXPECT_EQ(CorxCipherReInit(block.get()), ZK_ERROR_INVALID_CALL_ORDER) << "not format-preserving";
}

TEST_F(CipherTest, RetrieveKeyNum) {
    AlgorithmPtr fpe = makeAlgorithm(ctx(), toyFpeImpl);
    const Bytes text = fromHex("07aabbcc");
    const Bytes noNumber = fromHex("00aabbcc");
    ZkU32 number = 0;
    // The toy cipher reads its key number from the text, and a text starting with 07 gives 7. The
    // one starting with 00 is answered as a mismatch.
    EXPECT_EQ(ZkRetrieveKeyNum(fpe.get(), text.data(), 4, &number), 0);
    EXPECT_EQ(number, 7u);
    EXPECT_EQ(ZkRetrieveKeyNum(fpe.get(), noNumber.data(), 4, &number), ZK_ERROR_MISMATCHED_KEYNUM);
    EXPECT_EQ(ZkRetrieveKeyNum(fpe.get(), nullptr, 4, &number), ZK_ERROR_NULL_ARG);
    // A length of 0 is treated like a missing text and gives the same status as a null pointer.
    EXPECT_EQ(ZkRetrieveKeyNum(fpe.get(), text.data(), 0, &number), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkRetrieveKeyNum(fpe.get(), text.data(), 4, nullptr), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkRetrieveKeyNum(nullptr, text.data(), 4, &number), ZK_ERROR_NULL_ARG);
    AlgorithmPtr block = cipher();
    // An ordinary block cipher is a cipher but does not offer this query, and is refused like the
    // digest.
    EXPECT_EQ(ZkRetrieveKeyNum(block.get(), text.data(), 4, &number), ZK_ERROR_INVALID_CIPHER_OBJ);
    AlgorithmPtr digest = makeAlgorithm(ctx(), toyDigestImpl);
    EXPECT_EQ(ZkRetrieveKeyNum(digest.get(), text.data(), 4, &number), ZK_ERROR_INVALID_CIPHER_OBJ);
}

TEST_F(CipherTest, BlockSizeQueries) {
    ToyCipherInfo stream;
    stream.feedback = ZK_FEEDBACK_OFB;
    stream.padding = false;
    stream.streamSizes = true;
    stream.algClass = ZK_ALG_CLASS_STREAM_CIPHER;
    stream.blockSize = 1;
    AlgorithmPtr block = encrypting();
    AlgorithmPtr streamCipher = encrypting(stream);
    AlgorithmPtr fpe = makeAlgorithm(ctx(), toyFpeImpl);
    AlgorithmPtr digest = makeAlgorithm(ctx(), toyDigestImpl);
    EXPECT_EQ(CorxGetSymBlockSize(block.get()), 16u);
    EXPECT_EQ(CorxGetSymBlockSize(streamCipher.get()), 1u);
    // 0 is the answer when there is no block size to give: for the format-preserving cipher, for a
    // digest and for a null object. These queries have no status to return.
    EXPECT_EQ(CorxGetSymBlockSize(fpe.get()), 0u);
    EXPECT_EQ(CorxGetSymBlockSize(digest.get()), 0u);
    EXPECT_EQ(CorxGetSymBlockSize(nullptr), 0u);

    Bytes out;
    const Bytes input = pattern(21);
    // Both ciphers write into one vector that is not looked at; only what stays buffered matters.
    // Of 21 bytes the block cipher keeps 21 - 16 = 5 and the stream cipher none.
    ASSERT_EQ(sizedCall(ZkEncryptUpdate, block.get(), input.data(), 21, out), 0);
    ASSERT_EQ(sizedCall(ZkEncryptUpdate, streamCipher.get(), input.data(), 21, out), 0);
    EXPECT_EQ(CorxGetSymUnprocessedDataLen(block.get()), 5u);
    EXPECT_EQ(CorxGetSymUnprocessedDataLen(streamCipher.get()), 0u);
    EXPECT_EQ(CorxGetSymUnprocessedDataLen(digest.get()), 0u);
}

// ---------------------------------------------------------------------------
// Wrappers.

TEST_F(CipherTest, WrapperForwardsToInner) {
    // The inner cipher has to be initialised before it is wrapped, because the wrapper refuses
    // both Inits below.
    AlgorithmPtr inner = encrypting();
    AlgorithmPtr wrapper = makeAlgorithm(ctx(), toyWrapperImpl, inner.get());
    // A plain pointer kept for looking at the inner state. It stays valid after the reset because
    // of the wrapper's reference, so it must not be used once the wrapper is gone.
    ZkAlgorithmObject *innerObject = inner.get();
    inner.reset(); // the wrapper holds its own reference

    KeyPtr key = aesKey();
    EXPECT_EQ(ZkEncryptInit(wrapper.get(), key.get()), ZK_ERROR_INVALID_ALG_OBJ);
    EXPECT_EQ(ZkDecryptInit(wrapper.get(), key.get()), ZK_ERROR_INVALID_ALG_OBJ);

    const Bytes otherIv = pattern(16, 8);
    ZkItem item{const_cast<unsigned char *>(otherIv.data()), 16};
    // Replaces the vector that encrypting had set on the inner cipher; the comparison at the end,
    // made with otherIv, shows that it got there.
    ASSERT_EQ(ZkSetAlgorithmParam(wrapper.get(), ZkAlgorithmParamVector, &item), 0);

    const Bytes input = pattern(45);
    Bytes out;
    ASSERT_EQ(sizedCall(ZkEncryptUpdate, wrapper.get(), input.data(), 20, out), 0);
    // Wrapper and inner object move through the states together.
    EXPECT_EQ(wrapper->state, '2');
    EXPECT_EQ(innerObject->state, '2');
    ASSERT_EQ(sizedCall(ZkEncryptFinal, wrapper.get(), input.data() + 20, 25, out), 0);
    EXPECT_EQ(wrapper->state, '3');
    // The step after a Final runs once on each of the two objects, despite the size query that
    // sizedCall makes first.
    EXPECT_EQ(toyWrapperStats(wrapper.get())->afterFinal, 1);
    EXPECT_EQ(toyCipherStats(innerObject)->afterFinal, 1);
    EXPECT_EQ(out, opensslCbc(kKey, otherIv, input, true, true));

    // The inner object's refusal comes back through the wrapper.
    EXPECT_EQ(ZkEncryptFinal(wrapper.get(), nullptr, nullptr, 0, out.data(), 64, nullptr), ZK_ERROR_NULL_ARG);
    ZkU32 written = 0;
    EXPECT_EQ(ZkEncryptUpdate(wrapper.get(), nullptr, input.data(), 16, out.data(), 64, &written),
              ZK_ERROR_INVALID_CALL_ORDER);
    // The refused calls since then have not run the wrapper's step again.
    EXPECT_EQ(toyWrapperStats(wrapper.get())->afterFinal, 1);
}

// ---------------------------------------------------------------------------
// Key wrapping.

class KeyWrapTest : public CipherTest {
protected:
    // Twenty bytes are not a whole number of blocks, so wrapping needs padding: 20 + 12 = 32
    // bytes.
    const Bytes secret = pattern(20, 11);
};

TEST_F(KeyWrapTest, WrapAndUnwrap) {
    AlgorithmPtr wrapping = encrypting();
    KeyPtr toWrap = makeKey(ctx(), toyKeyParamHMAC, secret);
    ZkU32 needed = 0;
    // With no buffer the call answers with the length, as the cipher calls do. The state checked
    // below shows that the same object can then do the wrapping.
    EXPECT_EQ(CorxWrapSymKey(wrapping.get(), nullptr, toWrap.get(), nullptr, 0, &needed), ZK_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(needed, 32u);
    EXPECT_EQ(wrapping->state, '1') << "the size query consumed nothing";
    Bytes wrapped(needed);
    ZkU32 length = 0;
    ASSERT_EQ(CorxWrapSymKey(wrapping.get(), nullptr, toWrap.get(), wrapped.data(), needed, &length), 0);
    EXPECT_EQ(length, 32u);
    // The wrapped form is the plain encryption of the key's bytes, with no header or length in
    // front.
    EXPECT_EQ(wrapped, opensslCbc(kKey, kIv, secret, true, true));

    AlgorithmPtr unwrapping = decrypting();
    ZkKeyObject *fresh = nullptr;
    ASSERT_EQ(ZkCreateKeyObject(ctx(), ZkKeyImplDefault, nullptr, &fresh), 0);
    // Takes over the raw handle, so the key is released however the test ends.
    KeyPtr unwrapped(fresh);
    // The setter passed in decides what kind of key the bytes become.
    ASSERT_EQ(CorxUnwrapSymKey(unwrapping.get(), nullptr, wrapped.data(), length, toyKeyParamHMAC, fresh), 0);
    void *out = nullptr;
    ASSERT_EQ(ZkGetKeyParam(fresh, ZkKeyParamSymmetricData, &out), 0);
    const auto *item = static_cast<ZkItem *>(out);
    // The key has 20 bytes again, not 32: the padding was taken off before the bytes were set.
    EXPECT_EQ(Bytes(item->data, item->data + item->len), secret);
}

TEST_F(KeyWrapTest, WrapRefusals) {
    // This object serves several refused calls below. It is initialised and has padding, so each
    // refusal comes from the one argument that is changed.
    AlgorithmPtr wrapping = encrypting();
    KeyPtr toWrap = makeKey(ctx(), toyKeyParamHMAC, secret);
    ZkKeyObject *emptyKey = nullptr;
    ASSERT_EQ(ZkCreateKeyObject(ctx(), ZkKeyImplDefault, nullptr, &emptyKey), 0);
    KeyPtr empty(emptyKey);
    Bytes out(64);
    ZkU32 length = 0;
    // A key object that holds no key has no bytes to wrap.
    EXPECT_EQ(CorxWrapSymKey(wrapping.get(), nullptr, empty.get(), out.data(), 64, &length), ZK_ERROR_INVALID_INPUT);
    EXPECT_EQ(CorxWrapSymKey(wrapping.get(), nullptr, nullptr, out.data(), 64, &length), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(CorxWrapSymKey(wrapping.get(), nullptr, reinterpret_cast<ZkKeyObject *>(wrapping.get()), out.data(), 64,
                             &length),
              ZK_ERROR_INVALID_KEY_OBJ);
    EXPECT_EQ(CorxWrapSymKey(wrapping.get(), nullptr, toWrap.get(), out.data(), 64, nullptr), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(CorxWrapSymKey(nullptr, nullptr, toWrap.get(), out.data(), 64, &length), ZK_ERROR_NULL_ARG);
    AlgorithmPtr digest = makeAlgorithm(ctx(), toyDigestImpl);
    EXPECT_EQ(CorxWrapSymKey(digest.get(), nullptr, toWrap.get(), out.data(), 64, &length),
              ZK_ERROR_INVALID_CIPHER_OBJ);

    AlgorithmPtr notInitialised = cipher();
    // Created with the right kind of cipher but without an Init, so it is the order of calls that
    // is refused.
    EXPECT_EQ(CorxWrapSymKey(notInitialised.get(), nullptr, toWrap.get(), out.data(), 64, &length),
              ZK_ERROR_INVALID_CALL_ORDER);
    AlgorithmPtr fpe = makeAlgorithm(ctx(), toyFpeImpl);
    // Format-preserving ciphers do not wrap or unwrap keys. The answer comes although this one has
    // not been initialised.
    EXPECT_EQ(CorxWrapSymKey(fpe.get(), nullptr, toWrap.get(), out.data(), 64, &length), ZK_ERROR_UNSUPPORTED);
    EXPECT_EQ(CorxUnwrapSymKey(fpe.get(), nullptr, out.data(), 32, toyKeyParamHMAC, toWrap.get()),
              ZK_ERROR_UNSUPPORTED);
    // Without padding a key that is not a whole number of blocks cannot be
    // wrapped.
    ToyCipherInfo noPad;
    noPad.padding = false;
    AlgorithmPtr plain = encrypting(noPad);
    // The secret has 20 bytes, which is 4 more than one block.
    EXPECT_EQ(CorxWrapSymKey(plain.get(), nullptr, toWrap.get(), out.data(), 64, &length),
              ZK_ERROR_INVALID_INPUT_LENGTH);
}

TEST_F(KeyWrapTest, UnwrapRefusals) {
    AlgorithmPtr wrapping = encrypting();
    KeyPtr toWrap = makeKey(ctx(), toyKeyParamHMAC, secret);
    Bytes wrapped(32);
    ZkU32 length = 0;
    ASSERT_EQ(CorxWrapSymKey(wrapping.get(), nullptr, toWrap.get(), wrapped.data(), 32, &length), 0);

    ZkKeyObject *fresh = nullptr;
    ASSERT_EQ(ZkCreateKeyObject(ctx(), ZkKeyImplDefault, nullptr, &fresh), 0);
    KeyPtr target(fresh);

    // A loaded key refuses the bytes (12); they were decrypted and are gone.
    AlgorithmPtr unwrapping = decrypting();
    EXPECT_EQ(CorxUnwrapSymKey(unwrapping.get(), nullptr, wrapped.data(), 32, toyKeyParamHMAC, toWrap.get()),
              ZK_ERROR_INVALID_SET);
    // Padding cipher and nothing to unwrap: 18 from the Final.
    unwrapping = decrypting();
    EXPECT_EQ(CorxUnwrapSymKey(unwrapping.get(), nullptr, wrapped.data(), 0, toyKeyParamHMAC, fresh),
              ZK_ERROR_INVALID_INPUT_LENGTH);
    // A cipher without padding given nothing: nothing to unwrap (17).
    ToyCipherInfo noPad;
    noPad.padding = false;
    unwrapping = decrypting(noPad);
    EXPECT_EQ(CorxUnwrapSymKey(unwrapping.get(), nullptr, nullptr, 0, toyKeyParamHMAC, fresh),
              ZK_ERROR_INVALID_INPUT);
    // Damaged wrapped bytes fail the padding check.
    Bytes damaged = wrapped;
    // Byte 20 lies in the second and last block. Changing one of its bits changes that whole block
    // after decryption, and with it the padding.
    damaged[20] ^= 0x40;
    unwrapping = decrypting();
    EXPECT_EQ(CorxUnwrapSymKey(unwrapping.get(), nullptr, damaged.data(), 32, toyKeyParamHMAC, fresh),
              ZK_ERROR_INVALID_PAD);
    EXPECT_EQ(CorxUnwrapSymKey(unwrapping.get(), nullptr, wrapped.data(), 32, nullptr, fresh), ZK_ERROR_NULL_ARG);
    // A null pointer with length 32 is refused as an argument, while null with length 0 above
    // counted as empty input and got as far as the cipher.
    EXPECT_EQ(CorxUnwrapSymKey(unwrapping.get(), nullptr, nullptr, 32, toyKeyParamHMAC, fresh), ZK_ERROR_NULL_ARG);
    void *out = nullptr;
    // None of the failed unwraps left key bytes behind in the target.
    EXPECT_EQ(ZkGetKeyParam(fresh, ZkKeyParamSymmetricData, &out), ZK_ERROR_GET_INFO_UNAVAILABLE) << "still empty";
}

// The temporary buffer of an unwrap: its allocation failure answers 3, and
// every block the unwrap frees is one the memory table wipes.  No error
// context, so that the only allocation of the unwrap is its buffer.
TEST(KeyWrapMemoryTest, UnwrapBufferFailureAndWipe) {
    // The counters are shared by the whole test program, so they are cleared before the context
    // makes its first allocation.
    qbr::test::countingMemory().reset();
    {
        // The context and the objects live in this inner scope, so they are gone when the live
        // count is checked after it.
        TestContext context(false, qbr::test::countingMemoryImpl);
        ZkLibCtx *ctx = context.ctx();
        const Bytes secret = pattern(24, 4);
        KeyPtr wrappingKey = makeKey(ctx, toyKeyParamAES, kKey);
        KeyPtr toWrap = makeKey(ctx, toyKeyParamHMAC, secret);
        AlgorithmPtr wrapping = makeAlgorithm(ctx, toyCipherImpl);
        ASSERT_EQ(ZkEncryptInit(wrapping.get(), wrappingKey.get()), 0);
        ZkItem iv{const_cast<unsigned char *>(kIv.data()), 16};
        ASSERT_EQ(ZkSetAlgorithmParam(wrapping.get(), ZkAlgorithmParamVector, &iv), 0);
        Bytes wrapped(32);
        ZkU32 length = 0;
        ASSERT_EQ(CorxWrapSymKey(wrapping.get(), nullptr, toWrap.get(), wrapped.data(), 32, &length), 0);

        ZkKeyObject *fresh = nullptr;
        ASSERT_EQ(ZkCreateKeyObject(ctx, ZkKeyImplDefault, nullptr, &fresh), 0);
        KeyPtr target(fresh);
        AlgorithmPtr unwrapping = makeAlgorithm(ctx, toyCipherImpl);
        ASSERT_EQ(ZkDecryptInit(unwrapping.get(), wrappingKey.get()), 0);
        ASSERT_EQ(ZkSetAlgorithmParam(unwrapping.get(), ZkAlgorithmParamVector, &iv), 0);

        auto &memory = qbr::test::countingMemory();
        // Makes the very next allocation fail. This is set after the set-up, so it falls on the
        // unwrap and not on creating the objects.
        memory.failAt = memory.mallocCalls + 1;
        EXPECT_EQ(CorxUnwrapSymKey(unwrapping.get(), nullptr, wrapped.data(), 32, toyKeyParamHMAC, fresh),
                  ZK_ERROR_MEMORY);
        memory.failAt = -1;
        // The state is still that of a fresh Init, so the same object can make the successful
        // unwrap below without a new vector.
        EXPECT_EQ(unwrapping->state, '9') << "the size query consumed nothing";

        const long freesBefore = memory.frees;
        const long wipedBefore = memory.wipedFrees;
        ASSERT_EQ(CorxUnwrapSymKey(unwrapping.get(), nullptr, wrapped.data(), 32, toyKeyParamHMAC, fresh), 0);
        // At least one block must have been freed, or the equality below would hold with 0 on both
        // sides and prove nothing.
        EXPECT_GT(memory.frees - freesBefore, 0);
        EXPECT_EQ(memory.frees - freesBefore, memory.wipedFrees - wipedBefore);
    }
    // Checked after the scope has closed, so it covers the context, the keys, the ciphers and the
    // temporary buffers.
    EXPECT_EQ(qbr::test::countingMemory().live, 0);
}

} // namespace
} // namespace algorithm_cipher_test
