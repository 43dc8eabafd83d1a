// Tests of EncryptedData under an identity's symmetric key, offline: the
// local test transport over the files tools/make-ksinfo writes hands out
// the first keySize / 8 octets of HMAC-SHA-256(master key, identity DER),
// computed here apart with `openssl dgst -mac HMAC`.  Shown: the write and
// the stop-and-continue read (538, the identity, the key), OpenSSL
// decrypting the content once the identifier is swapped for aes-*-cbc with
// its IV, fresh IVs at every restart without the caller's vector and the
// caller's vector used as given, the key fetched once by a reader reading
// two messages, and the missing random object (35).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "localtest_support.h"
#include "quiblumo/zk_aesemes.h"
#include "pkcs7_support.h"
#include "qbr-core/providers/der/source/coderlists.h"
#include "support/bytes.h"
#include "support/openssl_cli.h"

namespace pkcs7_encrypted_id_test {
namespace {

using namespace qbr::test::localtest;
using qbr::test::opensslFilter;
using qbr::test::toHex;
using qbr::test::p7::Pkcs7;
using qbr::test::p7::writeAll;

// The master key items of AES-CBC and of format-preserving (AES-EMES)
// symmetric keys.
constexpr int kAesCbcItem = 22;
constexpr int kFpeItem = 24;

// Owns one identity object from construction to destruction, so tests pass the id pointer along
// and leave the struct itself in place. A constructor cannot return an error, hence status: it
// holds the first failure of creating the object or setting its parameter, and tests check it
// before they use id.
struct AppIdentity {
    ZkIdentityObject *id = nullptr;
    int status = 0;
    AppIdentity(ZkLibCtx *ctx, ZkU32 keySize, const char *commonName = "payroll-files", ZkU32 algorithm = 21) {
        ZkAppIdInfo info{};
        info.commonName = commonName;
        // A fixed time, like the other literal fields, makes equal arguments describe the same
        // identity on every run; only the name, algorithm and key size vary between tests.
        info.time = ZkTime{2026, 1, 1, 0, 0, 0};
        info.district = "localtest.qro#1";
        info.application = "aes";
        info.algorithm = algorithm;
        info.keySize = keySize;
        status = ZkCreateIdentityObject(ctx, ZkIdentityImplBasic, nullptr, &id);
        if (status == 0)
            status = ZkSetIdentityParam(id, ZkIdentityParamAppId, &info);
    }
    ~AppIdentity() { ZkDestroyIdentityObject(&id); }
    // Gives the DER that the tests feed to HMAC to derive the expected key on their own. An empty
    // result stands for failure, so callers assert that it is not empty.
    Bytes encode(ZkTransportCtx *transport) {
        ZkU32 length = 0;
        // The first call offers no buffer and only learns the length. ZK_ERROR_BUFFER_TOO_SMALL is
        // therefore the expected answer here, and any other error skips the second call and ends
        // in the empty result.
        int s = ZkEncodeIdentity(id, ZK_ID_VERSION_DEFAULT, nullptr, nullptr, transport, nullptr, 0, &length);
        Bytes der(length);
        if (s == ZK_ERROR_BUFFER_TOO_SMALL)
            s = ZkEncodeIdentity(id, ZK_ID_VERSION_DEFAULT, nullptr, nullptr, transport, der.data(), length, &length);
        return s == 0 ? der : Bytes();
    }
};

// The IV and the identity text of an identity-bound identifier:
// 30 L 06 L oid 30 L { 04 10 iv, 0C L text }.
struct IdAlgId {
    // Stays empty when the identifier carries no octet string, which the AES-EMES tests rely on
    // when they compare it with an empty vector.
    Bytes iv;
    std::string text;
};
// One flat loop does the work of a nested parser: it starts after the outer tag and a single
// length octet, steps into a SEQUENCE and steps over everything else. Elements other than the
// octet string and the UTF-8 string, such as the OID, are passed by their length alone.
IdAlgId parseIdAlgId(const Bytes &algId) {
    IdAlgId out;
    for (std::size_t at = 2; at + 1 < algId.size();) {
        const unsigned char tag = algId[at];
        std::size_t length = algId[at + 1], header = 2;
        // Long form: the low seven bits count the length octets that follow, most significant
        // first. For 82 01 2C the loop gives 0x012C = 300, and the header is 2 + 2 = 4 octets.
        if (length & 0x80) {
            const std::size_t octets = length & 0x7F;
            length = 0;
            for (std::size_t i = 0; i < octets; ++i)
                length = (length << 8) | algId[at + 2 + i];
            header = 2 + octets;
        }
        // Only the header is skipped, so the next turn reads the first inner element. The end of
        // the inner SEQUENCE needs no tracking because the loop simply runs to the end of the
        // identifier.
        if (tag == 0x30) { // enter the parameters
            at += header;
            continue;
        }
        if (tag == 0x04)
            out.iv.assign(algId.begin() + at + header, algId.begin() + at + header + length);
        if (tag == 0x0C)
            out.text.assign(algId.begin() + at + header, algId.begin() + at + header + length);
        at += header + length;
    }
    return out;
}

// The identifier and encrypted content of one of our messages (the layout
// is fixed: every length field of a test message is at most 3 octets).
struct Parts {
    // Kept with its own 30 header, because parseIdAlgId skips that header itself.
    Bytes algId;
    // The content octets only, without tag and length, so that tests can compare its size and
    // bytes directly or wrap it again in plainMessage.
    Bytes encrypted;
};
// Returns the size of the tag and length octets at the given offset and stores the content length
// through the pointer. For 30 82 0B B8 it returns 4 and stores 3000. Reads go through at(), so a
// truncated message throws instead of reading past the end.
std::size_t headerAt(const Bytes &m, std::size_t at, std::size_t *length) {
    std::size_t n = m.at(at + 1);
    if (n < 0x80) {
        *length = n;
        return 2;
    }
    const std::size_t octets = n & 0x7F;
    *length = 0;
    for (std::size_t i = 0; i < octets; ++i)
        *length = (*length << 8) | m.at(at + 2 + i);
    return 2 + octets;
}
// Walks down the EncryptedData by position and checks no tags. Adding only a header's size enters
// an element; adding the header and the length, as for the identifier, passes over it. A message
// with another field order or an extra field would be cut in the wrong places.
Parts partsOf(const Bytes &m) {
    Parts p;
    std::size_t at = 0, length = 0;
    at += headerAt(m, at, &length);
    // The content type OID: tag, length and nine octets make 11. The next two headers are the
    // explicit [0] wrapper and the EncryptedData SEQUENCE.
    at += 11;
    at += headerAt(m, at, &length);
    at += headerAt(m, at, &length);
    // The version, a one-octet INTEGER: 02 01 and the value.
    at += 3;
    at += headerAt(m, at, &length);
    // The inner content type is again a nine-octet OID, so 11 octets lead to the algorithm
    // identifier.
    at += 11;
    const std::size_t algHeader = headerAt(m, at, &length);
    p.algId.assign(m.begin() + at, m.begin() + at + algHeader + length);
    at += algHeader + length;
    const std::size_t encHeader = headerAt(m, at, &length);
    p.encrypted.assign(m.begin() + at + encHeader, m.begin() + at + encHeader + length);
    return p;
}

// Builds one DER element with the shortest definite length. Contents below 128 octets take one
// length octet; 200 octets give 81 C8 and 3000 give 82 0B B8. The message is built from the inside
// out, since each outer length depends on the finished inner bytes.
Bytes wrap(unsigned char tag, const Bytes &content) {
    Bytes out{tag};
    if (content.size() < 0x80) {
        out.push_back(static_cast<unsigned char>(content.size()));
    } else {
        Bytes octets;
        // Each turn puts the next higher octet in front, which leaves the length in big-endian
        // order without leading zeros, as DER requires.
        for (std::size_t v = content.size(); v != 0; v >>= 8)
            octets.insert(octets.begin(), static_cast<unsigned char>(v));
        out.push_back(static_cast<unsigned char>(0x80 | octets.size()));
        out.insert(out.end(), octets.begin(), octets.end());
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// An EncryptedData of Data under AES-CBC (RFC 3565 identifier).
Bytes plainMessage(std::size_t keyBytes, const Bytes &iv, const Bytes &encrypted) {
    // The three AES-CBC OIDs differ only in the last octet: 0x02 for 16-byte keys, 0x16 for 24 and
    // 0x2A for all else, here 32. The IV follows as the parameter, an OCTET STRING.
    Bytes algId{0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01,
                static_cast<unsigned char>(keyBytes == 16 ? 0x02 : keyBytes == 24 ? 0x16 : 0x2A)};
    const Bytes ivDer = wrap(0x04, iv);
    algId.insert(algId.end(), ivDer.begin(), ivDer.end());
    Bytes eci{0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
    // Tag 0x80 is the implicit [0] of the encrypted content in primitive form, so the ciphertext
    // goes in as one piece.
    const Bytes alg = wrap(0x30, algId), enc = wrap(0x80, encrypted);
    eci.insert(eci.end(), alg.begin(), alg.end());
    eci.insert(eci.end(), enc.begin(), enc.end());
    Bytes body{0x02, 0x01, 0x00};
    const Bytes eciDer = wrap(0x30, eci);
    body.insert(body.end(), eciDer.begin(), eciDer.end());
    Bytes info{0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x06};
    // Tag 0xA0 is the explicit [0] of the outer content, which is why it wraps a complete SEQUENCE
    // here while 0x80 above replaced a tag.
    const Bytes inner = wrap(0xA0, wrap(0x30, body));
    info.insert(info.end(), inner.begin(), inner.end());
    return wrap(0x30, info);
}

// GoogleTest builds a new fixture for every test, so each one has its own library context. A test
// may change context parameters or count key fetches without touching the others.
class Pkcs7EncryptedIdTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the tests can count on the openssl
    // command, the generated files and both function lists being in place.
    void SetUp() override {
        ASSERT_TRUE(qbr::test::opensslAvailable());
        ASSERT_FALSE(generatedDir().empty()) << "tools/make-ksinfo failed";
        const ZkDerCoderArray list = CorxDefaultDerCoders();
        ZkLibCtxFunctionList coders{list.count, reinterpret_cast<ZkLibCtxListFunction *>(list.coders)};
        ASSERT_EQ(ZkSetLibCtxParam(ctx(), ZkLibCtxParamDERCoderArray, &coders), 0);
        // The count is written out by hand and must match the number of entries in
        // schemaDecoders_.
        ZkLibCtxFunctionList decoders{2, reinterpret_cast<ZkLibCtxListFunction *>(schemaDecoders_)};
        ASSERT_EQ(ZkSetLibCtxParam(ctx(), ZkLibCtxParamSchemaDecodeArray, &decoders), 0);
    }
    ZkLibCtx *ctx() const { return local.ctx(); }

    // The generator's seed is computed from seed and n, so the same arguments give the same bytes
    // on every run. payload(16, 77) starts from 77 * 31337 + 16 = 2412965 and payload(16, 78) from
    // 2444302, which is how a test gets two different vectors.
    Bytes payload(std::size_t n, unsigned seed = 1) {
        std::mt19937 rng(seed * 31337u + static_cast<unsigned>(n));
        return qbr::test::randomBytes(rng, n);
    }

    // A writer for identity, started through transport (vector as given).
    int startWriter(Pkcs7 &writer, ZkIdentityObject *identity, ZkTransportCtx *transport, const Bytes &vector = {}) {
        // An empty vector becomes a null pointer with length 0. AES-CBC writers then make their
        // own IV, while AES-EMES writers leave the vector out of the identifier.
        ZkPkcs7EncSymFromIdInfo info{identity, vector.empty() ? nullptr : vector.data(),
                                     static_cast<ZkU32>(vector.size()), nullptr, 0};
        if (int status = ZkSetPkcs7Param(writer, ZkPkcs7ParamEncSymFromId, &info); status != 0)
            return status;
        // The identity must be set before the writer is started. The result is the first error of
        // either step, so a caller cannot tell from the status alone which one failed.
        return ZkPkcs7WriteInit(writer, nullptr, nullptr, transport, nullptr);
    }

    // Uses EXPECT because the ASSERT macros need a function returning void. A failed write is
    // recorded and the test goes on with whatever was written, so several callers check for an
    // empty message next.
    Bytes writeOne(Pkcs7 &writer, const Bytes &data) {
        Bytes out;
        EXPECT_EQ(writeAll(writer, data, {}, out, false), 0);
        return out;
    }

    // Reads message with reader: the stop with 538, the identity's text,
    // the key through transport, then the rest; the plaintext.
    Bytes readWithKey(ZkPkcs7Object *reader, const Bytes &message, ZkTransportCtx *transport, std::string *text) {
        // Starting again on each call lets one reader take message after message; the tests that
        // count key fetches depend on this, as the key can then outlive a single message.
        EXPECT_EQ(ZkPkcs7ReadInit(reader), 0);
        ZkU32 consumed = 0, written = 0;
        // The whole message is offered, yet the reader must stop partway, because the key is
        // chosen by the identity found inside. consumed marks where reading has to resume; the
        // octets before it must not be passed in again.
        EXPECT_EQ(ZkPkcs7ReadFinal(reader, message.data(), static_cast<ZkU32>(message.size()), &consumed, nullptr, 0,
                                   &written),
                  ZK_ERROR_CHOOSE_RECIPIENT);
        EXPECT_GT(consumed, 0u);
        EXPECT_LT(consumed, message.size());
        // Must be fetched while the reader is stopped for a key: after the key is set, the same
        // request is refused, as the check on late shows.
        void *identity = nullptr;
        EXPECT_EQ(ZkGetPkcs7Param(reader, ZkPkcs7ParamRecipientIdentity, &identity), 0);
        if (identity != nullptr && text != nullptr) {
            void *appId = nullptr;
            EXPECT_EQ(ZkGetIdentityParam(static_cast<ZkIdentityObject *>(identity), ZkIdentityParamAppIdString, &appId),
                      0);
            if (appId != nullptr)
                *text = static_cast<ZkAppIdStringInfo *>(appId)->text;
        }
        // Without the key the stop repeats and nothing is taken.
        ZkU32 again = 0;
        EXPECT_EQ(ZkPkcs7ReadUpdate(reader, nullptr, 0, &again, nullptr, 0, &written), ZK_ERROR_CHOOSE_RECIPIENT);
        // Setting the recipient index with a transport is what obtains the key and releases the
        // stop.
        ZkPkcs7RecipientIndexInfo index{0, nullptr, nullptr, transport};
        EXPECT_EQ(ZkSetPkcs7Param(reader, ZkPkcs7ParamRecipientIndex, &index), 0);
        void *late = nullptr;
        EXPECT_EQ(ZkGetPkcs7Param(reader, ZkPkcs7ParamRecipientIdentity, &late), ZK_ERROR_INVALID_P7_OBJ);
        const unsigned char *rest = message.data() + consumed;
        const ZkU32 restLength = static_cast<ZkU32>(message.size() - consumed);
        ZkU32 used = 0;
        // Without an output buffer the call reports the needed size in written but may still take
        // input. That is why rest moves on by used before the second call; starting from the old
        // position would feed those octets twice.
        EXPECT_EQ(ZkPkcs7ReadFinal(reader, rest, restLength, &used, nullptr, 0, &written), ZK_ERROR_BUFFER_TOO_SMALL);
        rest += used;
        Bytes out(written);
        ZkU32 got = 0;
        // The remaining length is computed from the old value of used before the call stores a new
        // one in the same variable.
        EXPECT_EQ(ZkPkcs7ReadFinal(reader, rest, static_cast<ZkU32>(restLength - used), &used, out.data(),
                                   static_cast<ZkU32>(out.size()), &got),
                  0);
        // The size reported earlier is what the buffer had to hold; got is what was really
        // written, so the vector is cut to the true plaintext length.
        out.resize(got);
        return out;
    }

    LocalContext local;
    ZkIdentitySchemaDecode schemaDecoders_[2] = {ZkIdentitySchemaDecode822Email, ZkIdentitySchemaDecodeAppId};
};

// Checks each message in two independent ways: OpenSSL decrypts it with a key derived outside the
// library, and the library reads it both with the key from the transport and with that derived
// key. An error shared by our writer and reader would still show up in the OpenSSL step.
TEST_F(Pkcs7EncryptedIdTest, WrittenReadAndDecryptedByOpenssl) {
    Transport transport(ctx(), generatedDir());
    ASSERT_EQ(transport.status, 0);
    for (ZkU32 keySize : {128u, 192u, 256u}) {
        SCOPED_TRACE("key size " + std::to_string(keySize));
        AppIdentity identity(ctx(), keySize);
        ASSERT_EQ(identity.status, 0);
        const Bytes der = identity.encode(transport.t);
        ASSERT_FALSE(der.empty());
        const Bytes mac = opensslHmac(masterKeyHex(kAesCbcItem), der);
        ASSERT_EQ(mac.size(), 32u);
        // HMAC-SHA-256 gives 32 octets, of which the key takes the first 16, 24 or 32.
        const Bytes key(mac.begin(), mac.begin() + keySize / 8);

        Pkcs7 writer(ctx(), ZkPkcs7ImplWriteEncryptedData);
        ASSERT_EQ(startWriter(writer, identity.id, transport.t), 0);
        // Less than a block, exactly one block and many blocks. With CBC padding these become 16,
        // 32 and 3008 octets, so the full extra padding block and the multi-octet lengths are both
        // covered.
        for (std::size_t n : {std::size_t{1}, std::size_t{16}, std::size_t{3000}}) {
            // startWriter has already started the first message. Each later one needs its own
            // WriteInit, while the identity set on the writer stays.
            if (n != 1) {
                ASSERT_EQ(ZkPkcs7WriteInit(writer, nullptr, nullptr, transport.t, nullptr), 0);
            }
            const Bytes data = payload(n, keySize);
            const Bytes message = writeOne(writer, data);
            ASSERT_FALSE(message.empty());
            const Parts parts = partsOf(message);
            const IdAlgId id = parseIdAlgId(parts.algId);
            ASSERT_EQ(id.iv.size(), 16u);
            EXPECT_FALSE(id.text.empty());
            // Unchanged through OpenSSL's re-encoding.
            EXPECT_EQ(opensslFilter("cms -cmsout -inform DER -outform DER", message).value_or(Bytes{}), message);
            // The identifier swapped for aes-*-cbc with the same IV, the key
            // computed apart: OpenSSL finds the data.
            EXPECT_EQ(opensslFilter("cms -EncryptedData_decrypt -inform DER -binary -secretkey " + toHex(key),
                                    plainMessage(key.size(), id.iv, parts.encrypted))
                          .value_or(Bytes{}),
                      data);
            // Our reader: the stop, the identity, the key.
            Pkcs7 reader(ctx(), ZkPkcs7ImplReadEncryptedData);
            std::string text;
            EXPECT_EQ(readWithKey(reader, message, transport.t, &text), data);
            EXPECT_EQ(text, id.text);
            // And with the key given instead.
            Pkcs7 keyed(ctx(), ZkPkcs7ImplReadEncryptedData);
            ZkItem item{const_cast<unsigned char *>(key.data()), static_cast<ZkU32>(key.size())};
            ASSERT_EQ(ZkSetPkcs7Param(keyed, ZkPkcs7ParamSpecifiedSymKey, &item), 0);
            ASSERT_EQ(ZkPkcs7ReadInit(keyed), 0);
            EXPECT_EQ(qbr::test::p7::readPieces(keyed, message, {message.size() / 3}).output, data);
        }
    }
}

// Counts key fetches as the change in statistic 3 between two points, so fetches made before a
// baseline do not matter.
TEST_F(Pkcs7EncryptedIdTest, FreshIvsAndTheKeyFetchedOnce) {
    Transport transport(ctx(), generatedDir());
    ASSERT_EQ(transport.status, 0);
    AppIdentity identity(ctx(), 128);
    ASSERT_EQ(identity.status, 0);
    Pkcs7 writer(ctx(), ZkPkcs7ImplWriteEncryptedData);
    ZkU32 before = 0, after = 0;
    // Read before startWriter, so that a fetch made while the writer is being started is counted
    // too.
    ASSERT_EQ(ZkGetStatistic(ctx(), 3, &before), 0);
    ASSERT_EQ(startWriter(writer, identity.id, transport.t), 0);
    const Bytes data = payload(100);
    std::vector<Bytes> messages, ivs;
    for (int round = 0; round < 3; ++round) {
        if (round != 0) {
            ASSERT_EQ(ZkPkcs7WriteInit(writer, nullptr, nullptr, transport.t, nullptr), 0);
        }
        messages.push_back(writeOne(writer, data));
        ivs.push_back(parseIdAlgId(partsOf(messages.back()).algId).iv);
        // Compares with all earlier rounds, not just the last, so an IV returning after two
        // messages would be caught as well.
        for (int earlier = 0; earlier < round; ++earlier)
            EXPECT_NE(ivs[earlier], ivs[round]) << "IV of message " << earlier << " used again";
    }
    ASSERT_EQ(ZkGetStatistic(ctx(), 3, &after), 0);
    EXPECT_EQ(after - before, 1u) << "the writer fetched the key more than once";
    // One reader reads all three: it keeps the key for the same identity
    // and takes each message's IV.
    Pkcs7 reader(ctx(), ZkPkcs7ImplReadEncryptedData);
    for (const Bytes &message : messages)
        EXPECT_EQ(readWithKey(reader, message, transport.t, nullptr), data);
    // after was taken when the writer had finished, so it also serves as the baseline for the
    // reader's three messages.
    ZkU32 last = 0;
    ASSERT_EQ(ZkGetStatistic(ctx(), 3, &last), 0);
    EXPECT_EQ(last - after, 1u) << "the reader fetched the key more than once";

    // The caller's vector is used as given, message after message.
    const Bytes vector = payload(16, 77);
    Pkcs7 fixed(ctx(), ZkPkcs7ImplWriteEncryptedData);
    ASSERT_EQ(startWriter(fixed, identity.id, transport.t, vector), 0);
    EXPECT_EQ(parseIdAlgId(partsOf(writeOne(fixed, data)).algId).iv, vector);
    ASSERT_EQ(ZkPkcs7WriteInit(fixed, nullptr, nullptr, transport.t, nullptr), 0);
    const Bytes second = writeOne(fixed, data);
    EXPECT_EQ(parseIdAlgId(partsOf(second).algId).iv, vector);
    // A vector set for one message replaces it there, identifier included.
    const Bytes other = payload(16, 78);
    ASSERT_EQ(ZkPkcs7WriteInit(fixed, nullptr, nullptr, transport.t, nullptr), 0);
    ZkItem item{const_cast<unsigned char *>(other.data()), 16};
    // Set after WriteInit, so it overrides the vector given with the identity for the message just
    // started.
    ASSERT_EQ(ZkSetPkcs7Param(fixed, ZkPkcs7ParamVector, &item), 0);
    const Bytes third = writeOne(fixed, data);
    EXPECT_EQ(parseIdAlgId(partsOf(third).algId).iv, other);
    EXPECT_EQ(readWithKey(reader, third, transport.t, nullptr), data);
}

// The two identities differ only in their common name. The reader still holds the key of the first
// when the second message arrives, so the second read succeeds only if that key is replaced.
TEST_F(Pkcs7EncryptedIdTest, AnotherIdentityNeedsItsOwnKey) {
    Transport transport(ctx(), generatedDir());
    ASSERT_EQ(transport.status, 0);
    AppIdentity first(ctx(), 128, "first-files"), second(ctx(), 128, "second-files");
    const Bytes data = payload(50);
    Pkcs7 w1(ctx(), ZkPkcs7ImplWriteEncryptedData), w2(ctx(), ZkPkcs7ImplWriteEncryptedData);
    ASSERT_EQ(startWriter(w1, first.id, transport.t), 0);
    ASSERT_EQ(startWriter(w2, second.id, transport.t), 0);
    const Bytes m1 = writeOne(w1, data), m2 = writeOne(w2, data);
    Pkcs7 reader(ctx(), ZkPkcs7ImplReadEncryptedData);
    std::string t1, t2;
    EXPECT_EQ(readWithKey(reader, m1, transport.t, &t1), data);
    EXPECT_EQ(readWithKey(reader, m2, transport.t, &t2), data);
    EXPECT_NE(t1, t2);
    EXPECT_NE(t1.find("first-files"), std::string::npos);
    EXPECT_NE(t2.find("second-files"), std::string::npos);
}

TEST_F(Pkcs7EncryptedIdTest, NoRandomObjectIs35) {
    Transport transport(ctx(), generatedDir());
    ASSERT_EQ(transport.status, 0);
    AppIdentity identity(ctx(), 128);
    // Removes the random object from this test's context only. The first writer needs it to make
    // an IV; the second gets a vector and must start without it.
    ASSERT_EQ(ZkSetLibCtxParam(ctx(), ZkLibCtxParamRandomObj, nullptr), 0);
    Pkcs7 writer(ctx(), ZkPkcs7ImplWriteEncryptedData);
    EXPECT_EQ(startWriter(writer, identity.id, transport.t), ZK_ERROR_NO_RANDOM_OBJECT);
    // The caller's vector needs no random object.
    Pkcs7 fixed(ctx(), ZkPkcs7ImplWriteEncryptedData);
    EXPECT_EQ(startWriter(fixed, identity.id, transport.t, payload(16, 5)), 0);
}

// AES-EMES of data under key with the library's AES-EMES object (padding
// variant, the tweak as given): the known answer an EMES EncryptedData
// must carry as its encrypted content.
Bytes emesEncrypt(ZkLibCtx *ctx, const Bytes &key, const Bytes &tweak, const Bytes &data) {
    ZkAESEMESInfo info{tweak.empty() ? nullptr : tweak.data(), static_cast<ZkU32>(tweak.size()), 1, nullptr};
    ZkAlgorithmObject *emes = nullptr;
    ZkKeyObject *k = nullptr;
    // Sixteen spare octets cover the longest output: 1 byte of data gives 16 octets and 3000 give
    // 3001.
    Bytes out(data.size() + 16);
    ZkU32 written = 0;
    ZkItem item{const_cast<unsigned char *>(key.data()), static_cast<ZkU32>(key.size())};
    int status = ZkCreateAlgorithmObject(ctx, ZkAlgorithmImplAESEMES, &info, &emes);
    if (status == 0)
        status = ZkCreateKeyObject(ctx, ZkKeyImplDefault, nullptr, &k);
    if (status == 0)
        status = ZkSetKeyParam(k, ZkKeyParamAES, &item);
    if (status == 0)
        status = ZkEncryptInit(emes, k);
    if (status == 0)
        status = ZkEncryptFinal(emes, nullptr, data.data(), static_cast<ZkU32>(data.size()), out.data(),
                                static_cast<ZkU32>(out.size()), &written);
    ZkDestroyKeyObject(&k);
    ZkDestroyAlgorithmObject(&emes);
    EXPECT_EQ(status, 0);
    out.resize(status == 0 ? written : 0);
    return out;
}

// EncryptedData under an AES-EMES identity (algorithm 26): the encrypted
// content is 16 bytes up to 15 bytes of data and one byte more than the
// data beyond, equals the AES-EMES object's output under the key computed
// apart (the vector as tweak when one is given), survives OpenSSL's
// re-encoding, and reads back through the key server's key, a given key
// and in pieces.
TEST_F(Pkcs7EncryptedIdTest, AesEmesKnownAnswersAndRoundTrips) {
    Transport transport(ctx(), generatedDir());
    ASSERT_EQ(transport.status, 0);
    // The sizes lie around the 16-octet minimum: 15 bytes give 16 octets, 16 give 17 and 20 give
    // 21. Vectors appear with all three key sizes.
    const struct {
        ZkU32 keySize;
        std::size_t n;
        bool vector;
    } cases[] = {{128, 1, false},  {128, 5, false},  {128, 15, false},  {128, 16, false}, {128, 20, false},
                 {128, 3000, true}, {192, 5, true},   {192, 20, false},  {256, 16, true},  {256, 5000, false},
                 {0, 33, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE("key size " + std::to_string(c.keySize) + ", " + std::to_string(c.n) + " bytes" +
                     (c.vector ? ", vector" : ""));
        AppIdentity identity(ctx(), c.keySize, "emes-files", 26);
        ASSERT_EQ(identity.status, 0);
        const Bytes der = identity.encode(transport.t);
        ASSERT_FALSE(der.empty());
        const Bytes mac = opensslHmac(masterKeyHex(kFpeItem), der);
        ASSERT_EQ(mac.size(), 32u);
        // A key size of 0 in the identity stands for 128 bits, so the expected key is then 16
        // octets.
        const Bytes key(mac.begin(), mac.begin() + (c.keySize == 0 ? 128 : c.keySize) / 8);
        const Bytes vector = c.vector ? payload(16, 9) : Bytes{};

        Pkcs7 writer(ctx(), ZkPkcs7ImplWriteEncryptedData);
        ASSERT_EQ(startWriter(writer, identity.id, transport.t, vector), 0);
        const Bytes data = payload(c.n, c.keySize);
        const Bytes message = writeOne(writer, data);
        ASSERT_FALSE(message.empty());
        const Parts parts = partsOf(message);
        const IdAlgId id = parseIdAlgId(parts.algId);
        // Without a vector both sides are empty: an AES-EMES identifier then has no octet string
        // at all, unlike AES-CBC, where an IV is made.
        EXPECT_EQ(id.iv, vector);
        EXPECT_FALSE(id.text.empty());
        EXPECT_EQ(parts.encrypted.size(), std::max<std::size_t>(c.n + 1, 16));
        EXPECT_EQ(parts.encrypted, emesEncrypt(ctx(), key, vector, data));
        EXPECT_EQ(opensslFilter("cms -cmsout -inform DER -outform DER", message).value_or(Bytes{}), message);

        Pkcs7 reader(ctx(), ZkPkcs7ImplReadEncryptedData);
        std::string text;
        EXPECT_EQ(readWithKey(reader, message, transport.t, &text), data);
        EXPECT_EQ(text, id.text);
        Pkcs7 keyed(ctx(), ZkPkcs7ImplReadEncryptedData);
        ZkItem item{const_cast<unsigned char *>(key.data()), static_cast<ZkU32>(key.size())};
        ASSERT_EQ(ZkSetPkcs7Param(keyed, ZkPkcs7ParamSpecifiedSymKey, &item), 0);
        ASSERT_EQ(ZkPkcs7ReadInit(keyed), 0);
        std::vector<std::size_t> cuts;
        // The step grows with the message, which keeps the cuts below 65 at any size. A message of
        // 640 octets is cut at 7, 24, 41 and so on, so the cuts fall in headers as well as in the
        // content.
        for (std::size_t at = 7; at < message.size() && cuts.size() < 400; at += 7 + message.size() / 64)
            cuts.push_back(at);
        const qbr::test::p7::ReadResult r = qbr::test::p7::readPieces(keyed, message, cuts);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.output, data);
    }
}

// Streaming an AES-EMES EncryptedData (data length set, chunks, empty
// final) gives the one-shot message; a changed byte of the encrypted
// content spoils the padding or the data, never passes unnoticed.
TEST_F(Pkcs7EncryptedIdTest, AesEmesStreamedEqualsOneShot) {
    Transport transport(ctx(), generatedDir());
    ASSERT_EQ(transport.status, 0);
    AppIdentity identity(ctx(), 128, "emes-files", 26);
    ASSERT_EQ(identity.status, 0);
    // The writers must share the vector: it is the tweak and is also written into the identifier,
    // so the messages could not be equal byte for byte otherwise.
    const Bytes vector = payload(16, 3);
    const Bytes data = payload(1000, 4);
    Pkcs7 oneShot(ctx(), ZkPkcs7ImplWriteEncryptedData);
    ASSERT_EQ(startWriter(oneShot, identity.id, transport.t, vector), 0);
    const Bytes whole = writeOne(oneShot, data);
    // The chunk lists cover a tiny first chunk, sizes on both sides of a block, all but the last
    // byte, and all 1000 bytes with nothing left over.
    for (std::vector<std::size_t> sizes : {std::vector<std::size_t>{1}, {15, 16, 17}, {999}, {1000}}) {
        Pkcs7 streamed(ctx(), ZkPkcs7ImplWriteEncryptedData);
        ASSERT_EQ(startWriter(streamed, identity.id, transport.t, vector), 0);
        Bytes out;
        ASSERT_EQ(writeAll(streamed, data, sizes, out, true), 0);
        EXPECT_EQ(out, whole) << "first chunk " << sizes.front();
    }
    Bytes spoiled = whole;
    // The encrypted content is 1001 octets long and ends the message, so 500 from the end lies in
    // its middle and no header is touched.
    spoiled[spoiled.size() - 500] ^= 0x01;
    Pkcs7 reader(ctx(), ZkPkcs7ImplReadEncryptedData);
    ASSERT_EQ(ZkPkcs7ReadInit(reader), 0);
    ZkU32 consumed = 0, written = 0;
    ASSERT_EQ(ZkPkcs7ReadFinal(reader, spoiled.data(), static_cast<ZkU32>(spoiled.size()), &consumed, nullptr, 0,
                               &written),
              ZK_ERROR_CHOOSE_RECIPIENT);
    ZkPkcs7RecipientIndexInfo index{0, nullptr, nullptr, transport.t};
    ASSERT_EQ(ZkSetPkcs7Param(reader, ZkPkcs7ParamRecipientIndex, &index), 0);
    // Large enough for data and padding, so the result cannot be a mere buffer error and one call
    // is enough.
    Bytes out(data.size() + 32);
    ZkU32 used = 0, got = 0;
    const int status = ZkPkcs7ReadFinal(reader, spoiled.data() + consumed, static_cast<ZkU32>(spoiled.size() - consumed),
                                        &used, out.data(), static_cast<ZkU32>(out.size()), &got);
    // AES-EMES mixes the whole content, so one flipped bit scrambles all of the plaintext. The
    // padding then usually fails, but scrambled bytes can end in valid padding by chance; in that
    // case the data must differ.
    if (status == 0) {
        out.resize(got);
        EXPECT_NE(out, data);
    } else {
        EXPECT_EQ(status, ZK_ERROR_INVALID_PAD);
    }
}

// One reader reads AES-EMES messages of one identity with a vector, without
// one and with another: the key is fetched once and each message is
// decrypted under its own tweak (none when its identifier has none).
TEST_F(Pkcs7EncryptedIdTest, AesEmesReaderFollowsEachVector) {
    Transport transport(ctx(), generatedDir());
    ASSERT_EQ(transport.status, 0);
    AppIdentity identity(ctx(), 256, "emes-files", 26);
    ASSERT_EQ(identity.status, 0);
    const Bytes data = payload(40, 6);
    std::vector<Bytes> messages;
    // A message without a vector follows one with a vector twice, so a tweak left over from the
    // message before would spoil the read.
    for (const Bytes &vector : {payload(16, 7), Bytes{}, payload(16, 8), Bytes{}}) {
        Pkcs7 writer(ctx(), ZkPkcs7ImplWriteEncryptedData);
        ASSERT_EQ(startWriter(writer, identity.id, transport.t, vector), 0);
        messages.push_back(writeOne(writer, data));
        EXPECT_EQ(parseIdAlgId(partsOf(messages.back()).algId).iv, vector);
    }
    // Taken after the four writers are done, because each of them fetches the key for itself.
    ZkU32 before = 0, after = 0;
    ASSERT_EQ(ZkGetStatistic(ctx(), 3, &before), 0);
    Pkcs7 reader(ctx(), ZkPkcs7ImplReadEncryptedData);
    for (std::size_t i = 0; i < messages.size(); ++i)
        EXPECT_EQ(readWithKey(reader, messages[i], transport.t, nullptr), data) << "message " << i;
    ASSERT_EQ(ZkGetStatistic(ctx(), 3, &after), 0);
    EXPECT_EQ(after - before, 1u) << "the reader fetched the key more than once";
}

TEST_F(Pkcs7EncryptedIdTest, ParameterRefusals) {
    Transport transport(ctx(), generatedDir());
    AppIdentity identity(ctx(), 128);
    Pkcs7 writer(ctx(), ZkPkcs7ImplWriteEncryptedData);
    EXPECT_EQ(ZkSetPkcs7Param(writer, ZkPkcs7ParamEncSymFromId, nullptr), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    // A live library object of the wrong kind: the refusal has to come from checking what the
    // pointer refers to, not just from a null test.
    ZkPkcs7EncSymFromIdInfo notAnIdentity{reinterpret_cast<ZkIdentityObject *>(writer.get()), nullptr, 0, nullptr, 0};
    EXPECT_EQ(ZkSetPkcs7Param(writer, ZkPkcs7ParamEncSymFromId, &notAnIdentity), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    const Bytes shortVector = payload(8);
    // The vector must be one AES block of 16 octets, so 8 are refused.
    ZkPkcs7EncSymFromIdInfo badVector{identity.id, shortVector.data(), 8, nullptr, 0};
    EXPECT_EQ(ZkSetPkcs7Param(writer, ZkPkcs7ParamEncSymFromId, &badVector), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    ZkPkcs7EncSymFromIdInfo good{identity.id, nullptr, 0, nullptr, 0};
    // This succeeds because the three refusals above left no identity on the writer. Once one is
    // set, a second is refused, even the same one.
    ASSERT_EQ(ZkSetPkcs7Param(writer, ZkPkcs7ParamEncSymFromId, &good), 0);
    EXPECT_EQ(ZkSetPkcs7Param(writer, ZkPkcs7ParamEncSymFromId, &good), ZK_ERROR_INVALID_P7_OBJ);
    // A reader or another kind of object.
    Pkcs7 reader(ctx(), ZkPkcs7ImplReadEncryptedData);
    EXPECT_EQ(ZkSetPkcs7Param(reader, ZkPkcs7ParamEncSymFromId, &good), ZK_ERROR_INVALID_P7_OBJ);
    Pkcs7 data(ctx(), ZkPkcs7ImplWriteData);
    EXPECT_EQ(ZkSetPkcs7Param(data, ZkPkcs7ParamEncSymFromId, &good), ZK_ERROR_INVALID_P7_OBJ);
    ZkPkcs7RecipientIndexInfo index{0, nullptr, nullptr, transport.t};
    EXPECT_EQ(ZkSetPkcs7Param(reader, ZkPkcs7ParamRecipientIndex, &index), ZK_ERROR_INVALID_P7_OBJ)
        << "not stopped for a key";
    void *identityOut = nullptr;
    EXPECT_EQ(ZkGetPkcs7Param(reader, ZkPkcs7ParamRecipientIdentity, &identityOut), ZK_ERROR_INVALID_P7_OBJ);
    // The identity can only be read from an object; trying to set it gives an error of its own,
    // ZK_ERROR_INVALID_SET.
    EXPECT_EQ(ZkSetPkcs7Param(reader, ZkPkcs7ParamRecipientIdentity, &identityOut), ZK_ERROR_INVALID_SET);
    // The key server's failure at WriteInit leaves the writer to be started again.
    AppIdentity elsewhere(ctx(), 128);
    ZkAppIdInfo *unused = nullptr;
    (void)unused;
    // Any nonzero status will do here. What matters is the next call: the same writer starts once
    // a transport is given, without the identity being set again.
    EXPECT_EQ(ZkPkcs7WriteInit(writer, nullptr, nullptr, nullptr, nullptr) != 0, true) << "no transport";
    EXPECT_EQ(ZkPkcs7WriteInit(writer, nullptr, nullptr, transport.t, nullptr), 0);
}

} // namespace
} // namespace pkcs7_encrypted_id_test
