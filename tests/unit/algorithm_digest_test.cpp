// Tests of the digest and MAC drivers and the digest parameters, run with a
// toy SHA-256 and HMAC-SHA-256 whose results are checked against FIPS 180-2,
// RFC 4231 and the openssl command line (tests/data).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "qbr-core/crypto/object/algobj.h"
#include "quiblumo/quiblumo.h"
#include "support/data_file.h"
#include "support/test_context.h"
#include "toys/toy_cipher.h"
#include "toys/toy_digest.h"
#include "toys/toy_support.h"

namespace algorithm_digest_test { // file-local names, distinct in a unity build
namespace {

using Bytes = std::vector<unsigned char>;
using qbr::test::fromHex;
using qbr::test::readDataFile;
using qbr::test::TestContext;
using namespace qbr::toy;

Bytes hexOrNone(const std::string &field) { return field == "-" ? Bytes{} : fromHex(field); }

struct Message {
    int line;
    Bytes key; // MACs only
    Bytes data;
    Bytes expected;
};

std::vector<Message> digestVectors() {
    std::vector<Message> out;
    for (const auto &line : readDataFile("algorithm_digest_vectors.txt"))
        out.push_back({line.lineNumber, {}, hexOrNone(line.fields.at(0)), fromHex(line.fields.at(1))});
    return out;
}

std::vector<Message> macVectors() {
    std::vector<Message> out;
    for (const auto &line : readDataFile("algorithm_hmac_vectors.txt"))
        out.push_back({line.lineNumber, fromHex(line.fields.at(0)), fromHex(line.fields.at(1)),
                       fromHex(line.fields.at(2))});
    return out;
}

// Splits data into Updates of sizes drawn from 0..70, then a Final.
std::vector<std::size_t> randomSplit(std::size_t total, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::size_t> sizes;
    for (std::size_t done = 0; done < total;) {
        std::size_t size = random() % 71;
        if (size > total - done)
            size = total - done;
        sizes.push_back(size);
        done += size;
    }
    return sizes;
}

class DigestTest : public ::testing::Test {
protected:
    TestContext context;
    ZkLibCtx *ctx() const { return context.ctx(); }
    AlgorithmPtr digest(ToyDigestInfo info = {}) { return makeAlgorithm(ctx(), toyDigestImpl, &info); }

    static Bytes finish(ZkAlgorithmObject *object, const Bytes &data = {}) {
        Bytes out(32);
        ZkU32 length = 0;
        EXPECT_EQ(ZkDigestFinal(object, data.data(), static_cast<ZkU32>(data.size()), out.data(), 32, &length), 0);
        EXPECT_EQ(length, 32u);
        return out;
    }
};

// ---------------------------------------------------------------------------
// Digests.

TEST_F(DigestTest, KnownAnswers) {
    const auto vectors = digestVectors();
    ASSERT_GE(vectors.size(), 3u);
    unsigned seed = 3;
    for (const Message &m : vectors) {
        SCOPED_TRACE("vector line " + std::to_string(m.line));
        AlgorithmPtr object = digest();
        // Init + Update + Final.
        ASSERT_EQ(ZkDigestInit(object.get()), 0);
        ASSERT_EQ(ZkDigestUpdate(object.get(), m.data.data(), static_cast<ZkU32>(m.data.size())), 0);
        EXPECT_EQ(finish(object.get()), m.expected);
        // Init + Final(data): the same, from the same object restarted.
        ASSERT_EQ(ZkDigestInit(object.get()), 0);
        EXPECT_EQ(finish(object.get(), m.data), m.expected);
        // Updates of any sizes.
        ASSERT_EQ(ZkDigestInit(object.get()), 0);
        std::size_t at = 0;
        for (std::size_t size : randomSplit(m.data.size(), ++seed)) {
            ASSERT_EQ(ZkDigestUpdate(object.get(), m.data.data() + at, static_cast<ZkU32>(size)), 0);
            at += size;
        }
        EXPECT_EQ(finish(object.get()), m.expected);
    }
}

// A Final without room reports the length and changes nothing, its data
// included: the repeated call digests the data once.
TEST_F(DigestTest, FinalSizeQuery) {
    const Bytes abc = bytesOf("abc");
    const Bytes expected = fromHex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    AlgorithmPtr object = digest();
    ASSERT_EQ(ZkDigestInit(object.get()), 0);
    Bytes out(40, 0xEE);
    ZkU32 length = 0;
    EXPECT_EQ(ZkDigestFinal(object.get(), abc.data(), 3, nullptr, 0, &length), ZK_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 32u);
    EXPECT_EQ(object->state, ZK_ALG_STATE_DIGEST_INIT);
    EXPECT_EQ(ZkDigestFinal(object.get(), abc.data(), 3, out.data(), 31, &length), ZK_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(out[0], 0xEE);
    ASSERT_EQ(ZkDigestFinal(object.get(), abc.data(), 3, out.data(), 40, &length), 0);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 32), expected);
    EXPECT_EQ(out[32], 0xEE) << "nothing behind the digest";
    EXPECT_EQ(object->state, ZK_ALG_STATE_DIGEST_FINISHED);
}

TEST_F(DigestTest, States) {
    AlgorithmPtr object = digest();
    const Bytes data = bytesOf("abc");
    Bytes out(32);
    ZkU32 length = 0;
    EXPECT_EQ(ZkDigestUpdate(object.get(), data.data(), 3), ZK_ERROR_INVALID_CALL_ORDER);
    EXPECT_EQ(ZkDigestFinal(object.get(), nullptr, 0, out.data(), 32, &length), ZK_ERROR_INVALID_CALL_ORDER);
    ASSERT_EQ(ZkDigestInit(object.get()), 0);
    EXPECT_EQ(object->state, ZK_ALG_STATE_DIGEST_INIT);
    ASSERT_EQ(ZkDigestUpdate(object.get(), data.data(), 3), 0);
    EXPECT_EQ(object->state, ZK_ALG_STATE_DIGEST_UPDATED);
    ASSERT_EQ(ZkDigestFinal(object.get(), nullptr, 0, out.data(), 32, &length), 0);
    EXPECT_EQ(ZkDigestUpdate(object.get(), data.data(), 3), ZK_ERROR_INVALID_CALL_ORDER);
    EXPECT_EQ(ZkDigestFinal(object.get(), nullptr, 0, out.data(), 32, &length), ZK_ERROR_INVALID_CALL_ORDER);
    ASSERT_EQ(ZkDigestInit(object.get()), 0); // restarts after Final
    EXPECT_EQ(finish(object.get(), data), out);
    CorxMarkAlgorithmUnusable(object.get());
    EXPECT_EQ(ZkDigestInit(object.get()), ZK_ERROR_INVALID_CALL_ORDER);
}

TEST_F(DigestTest, ArgumentChecks) {
    AlgorithmPtr object = digest();
    AlgorithmPtr cipher = makeAlgorithm(ctx(), toyCipherImpl);
    AlgorithmPtr empty = makeAlgorithm(ctx(), nullptr);
    Bytes out(32);
    ZkU32 length = 0;
    EXPECT_EQ(ZkDigestInit(nullptr), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkDigestInit(cipher.get()), ZK_ERROR_INVALID_DIGEST_OBJ);
    EXPECT_EQ(ZkDigestInit(empty.get()), ZK_ERROR_INVALID_DIGEST_OBJ);
    ASSERT_EQ(ZkDigestInit(object.get()), 0);
    EXPECT_EQ(ZkDigestUpdate(object.get(), nullptr, 5), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkDigestUpdate(object.get(), nullptr, 0), 0);
    EXPECT_EQ(ZkDigestFinal(object.get(), nullptr, 0, out.data(), 32, nullptr), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkDigestFinal(object.get(), nullptr, 3, out.data(), 32, &length), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkDigestUpdate(cipher.get(), out.data(), 3), ZK_ERROR_INVALID_DIGEST_OBJ);
    EXPECT_EQ(context.lastStatuses().front(), ZK_ERROR_INVALID_DIGEST_OBJ);
}

TEST_F(DigestTest, UpdateFailureIsPassedOn) {
    ToyDigestInfo info;
    info.failUpdateAt = 2;
    AlgorithmPtr object = digest(info);
    const Bytes data = bytesOf("abc");
    ASSERT_EQ(ZkDigestInit(object.get()), 0);
    ASSERT_EQ(ZkDigestUpdate(object.get(), data.data(), 3), 0);
    EXPECT_EQ(ZkDigestUpdate(object.get(), data.data(), 3), ZK_ERROR_HARDWARE);
    const auto statuses = context.lastStatuses();
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back(), ZK_ERROR_HARDWARE);
}

TEST_F(DigestTest, DigestLengthParameter) {
    AlgorithmPtr object = digest();
    ZkU32 *length = nullptr;
    ASSERT_EQ(ZkGetAlgorithmParam(object.get(), ZkAlgorithmParamDigestLength, reinterpret_cast<void **>(&length)), 0);
    ASSERT_NE(length, nullptr);
    EXPECT_EQ(*length, 32u);
    ZkU32 value = 20;
    EXPECT_EQ(ZkSetAlgorithmParam(object.get(), ZkAlgorithmParamDigestLength, &value), ZK_ERROR_INVALID_SET);
    EXPECT_EQ(ZkAlgorithmParamDigestLength(object.get(), &length, 999), ZK_ERROR_INVALID_TYPE);
    EXPECT_EQ(ZkAlgorithmParamDigestLength(object.get(), nullptr, ZK_SEL_ALGORITHM_PARAM_GET),
              ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(ZkGetAlgorithmParam(object.get(), ZkAlgorithmParamDigestLength, nullptr), ZK_ERROR_NULL_ARG);
    AlgorithmPtr cipher = makeAlgorithm(ctx(), toyCipherImpl);
    EXPECT_EQ(ZkGetAlgorithmParam(cipher.get(), ZkAlgorithmParamDigestLength, reinterpret_cast<void **>(&length)),
              ZK_ERROR_INVALID_ALG_OBJ);
}

// A loaded initial state is taken up by the next Init, which must come
// before Update or Final.
TEST_F(DigestTest, InitialState) {
    AlgorithmPtr object = digest();
    Bytes prefix = bytesOf("abcdbcdecdefdefgefghfghighijhijk");
    const Bytes rest = bytesOf("ijkljklmklmnlmnomnopnopq");
    ZkItem state{prefix.data(), static_cast<ZkU32>(prefix.size())};
    ASSERT_EQ(ZkSetAlgorithmParam(object.get(), ZkAlgorithmParamDigestInitialState, &state), 0);
    EXPECT_EQ(object->state, ZK_ALG_STATE_DIGEST_LOADED);
    Bytes out(32);
    ZkU32 length = 0;
    EXPECT_EQ(ZkDigestUpdate(object.get(), rest.data(), 3), ZK_ERROR_INVALID_CALL_ORDER);
    EXPECT_EQ(ZkDigestFinal(object.get(), nullptr, 0, out.data(), 32, &length), ZK_ERROR_INVALID_CALL_ORDER);
    ASSERT_EQ(ZkDigestInit(object.get()), 0);
    EXPECT_EQ(finish(object.get(), rest),
              fromHex("248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"));

    // Statuses.
    void *out2 = nullptr;
    EXPECT_EQ(ZkGetAlgorithmParam(object.get(), ZkAlgorithmParamDigestInitialState, &out2), ZK_ERROR_INVALID_GET);
    EXPECT_EQ(ZkAlgorithmParamDigestInitialState(object.get(), &state, 1), ZK_ERROR_INVALID_TYPE);
    EXPECT_EQ(ZkSetAlgorithmParam(object.get(), ZkAlgorithmParamDigestInitialState, nullptr),
              ZK_ERROR_INVALID_ASSOCIATED_INFO);
    ASSERT_EQ(ZkDigestInit(object.get()), 0);
    EXPECT_EQ(ZkSetAlgorithmParam(object.get(), ZkAlgorithmParamDigestInitialState, &state), ZK_ERROR_INVALID_SET)
        << "while digesting";
    ToyDigestInfo without;
    without.withInitialState = false;
    AlgorithmPtr plain = digest(without);
    EXPECT_EQ(ZkSetAlgorithmParam(plain.get(), ZkAlgorithmParamDigestInitialState, &state), ZK_ERROR_INVALID_SET);
    AlgorithmPtr cipher = makeAlgorithm(ctx(), toyCipherImpl);
    EXPECT_EQ(ZkSetAlgorithmParam(cipher.get(), ZkAlgorithmParamDigestInitialState, &state), ZK_ERROR_INVALID_SET);
    // The operation's own refusal is passed on and the state stays.
    AlgorithmPtr fresh = digest();
    Bytes tooLong(300, 'x');
    ZkItem big{tooLong.data(), 300};
    EXPECT_EQ(ZkSetAlgorithmParam(fresh.get(), ZkAlgorithmParamDigestInitialState, &big),
              ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(fresh->state, ZK_ALG_STATE_CREATED);
}

int failingImpl(ZkAlgorithmObject **, void *, ZkU32) { return ZK_ERROR_INVALID_IMPL; }

TEST_F(DigestTest, CheckDigestImpl) {
    std::uint32_t id = 99;
    EXPECT_EQ(CorxCheckDigestImpl(ctx(), toyDigestImpl, nullptr, &id), 0);
    EXPECT_EQ(id, 256u);
    EXPECT_EQ(CorxCheckDigestImpl(ctx(), toyCipherImpl, nullptr, &id), 0);
    EXPECT_EQ(id, 0u);
    id = 99;
    EXPECT_EQ(CorxCheckDigestImpl(ctx(), failingImpl, nullptr, &id), ZK_ERROR_INVALID_IMPL);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(context.lastStatuses().front(), ZK_ERROR_INVALID_IMPL);
    EXPECT_EQ(CorxCheckDigestImpl(ctx(), toyDigestImpl, nullptr, nullptr), ZK_ERROR_NULL_ARG);
}

// ---------------------------------------------------------------------------
// MACs.

class MacTest : public DigestTest {
protected:
    AlgorithmPtr mac() { return makeAlgorithm(ctx(), toyMacImpl); }
};

TEST_F(MacTest, KnownAnswers) {
    const auto vectors = macVectors();
    ASSERT_GE(vectors.size(), 6u);
    for (const Message &m : vectors) {
        SCOPED_TRACE("vector line " + std::to_string(m.line));
        AlgorithmPtr object = mac();
        KeyPtr key = makeKey(ctx(), toyKeyParamHMAC, m.key);
        Bytes out(32);
        ZkU32 length = 0;
        ASSERT_EQ(ZkMACInit(object.get(), key.get()), 0);
        ASSERT_EQ(ZkMACUpdate(object.get(), m.data.data(), static_cast<ZkU32>(m.data.size())), 0);
        ASSERT_EQ(ZkMACFinal(object.get(), nullptr, 0, out.data(), 32, &length), 0);
        EXPECT_EQ(length, 32u);
        EXPECT_EQ(out, m.expected);
        ASSERT_EQ(ZkMACInit(object.get(), key.get()), 0);
        ASSERT_EQ(ZkMACFinal(object.get(), m.data.data(), static_cast<ZkU32>(m.data.size()), out.data(), 32, &length),
                  0);
        EXPECT_EQ(out, m.expected);
    }
}

TEST_F(MacTest, FinalSizeQueryAndStates) {
    const Message m = macVectors().front();
    AlgorithmPtr object = mac();
    KeyPtr key = makeKey(ctx(), toyKeyParamHMAC, m.key);
    Bytes out(32, 0xEE);
    ZkU32 length = 0;
    EXPECT_EQ(ZkMACUpdate(object.get(), m.data.data(), 1), ZK_ERROR_INVALID_CALL_ORDER);
    EXPECT_EQ(ZkMACFinal(object.get(), nullptr, 0, out.data(), 32, &length), ZK_ERROR_INVALID_CALL_ORDER);
    ASSERT_EQ(ZkMACInit(object.get(), key.get()), 0);
    EXPECT_EQ(object->state, ZK_ALG_STATE_MAC_INIT);
    ASSERT_EQ(ZkMACUpdate(object.get(), m.data.data(), 3), 0);
    EXPECT_EQ(object->state, ZK_ALG_STATE_MAC_UPDATED);
    const ZkU32 rest = static_cast<ZkU32>(m.data.size() - 3);
    EXPECT_EQ(ZkMACFinal(object.get(), m.data.data() + 3, rest, nullptr, 0, &length), ZK_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 32u);
    EXPECT_EQ(ZkMACFinal(object.get(), m.data.data() + 3, rest, out.data(), 31, &length), ZK_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(object->state, ZK_ALG_STATE_MAC_UPDATED);
    ASSERT_EQ(ZkMACFinal(object.get(), m.data.data() + 3, rest, out.data(), 32, &length), 0);
    EXPECT_EQ(out, m.expected);
    EXPECT_EQ(object->state, ZK_ALG_STATE_MAC_FINISHED);
    EXPECT_EQ(ZkMACUpdate(object.get(), m.data.data(), 1), ZK_ERROR_INVALID_CALL_ORDER);
}

TEST_F(MacTest, ArgumentChecks) {
    AlgorithmPtr object = mac();
    AlgorithmPtr digestObject = digest();
    KeyPtr key = makeKey(ctx(), toyKeyParamHMAC, bytesOf("key"));
    KeyPtr aes = makeKey(ctx(), toyKeyParamAES, Bytes(16, 1));
    auto *notKey = reinterpret_cast<ZkKeyObject *>(digestObject.get());
    EXPECT_EQ(ZkMACInit(nullptr, key.get()), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkMACInit(object.get(), nullptr), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkMACInit(object.get(), notKey), ZK_ERROR_INVALID_KEY_OBJ);
    EXPECT_EQ(ZkMACInit(digestObject.get(), key.get()), ZK_ERROR_INVALID_MAC_OBJ);
    EXPECT_EQ(ZkMACUpdate(digestObject.get(), nullptr, 0), ZK_ERROR_INVALID_MAC_OBJ);
    // A key of another algorithm is refused by the MAC; the object then needs
    // a good Init.
    EXPECT_EQ(ZkMACInit(object.get(), aes.get()), ZK_ERROR_INVALID_GET);
    EXPECT_EQ(object->state, ZK_ALG_STATE_CREATED);
    ASSERT_EQ(ZkMACInit(object.get(), key.get()), 0);
    Bytes out(32);
    EXPECT_EQ(ZkMACUpdate(object.get(), nullptr, 4), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkMACFinal(object.get(), nullptr, 0, out.data(), 32, nullptr), ZK_ERROR_NULL_ARG);
}

} // namespace
} // namespace algorithm_digest_test
