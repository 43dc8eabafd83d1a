// The key portion a key server returns for derived IBE key data
// (ZkBuildIBEKeyPortionResponse): byte-exact against goldens that
// `openssl asn1parse -genconf` made from a configuration of the structure
// (tests/data/ibe_server, tests/tools/make_key_portion_goldens.py), the
// output-buffer rule, and the key data and identities it must refuse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quiblumo/quiblumo.h"
#include "quiblumo/zk_ibe_server.h"
#include "support/bytes.h"
#include "support/data_file.h"
#include "support/openssl_cli.h"
#include "support/test_context.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes dataFile(const std::string &name) { return qbr::test::readFile(std::string(QBR_TEST_DATA_DIR) + "/" + name); }

// A repeatable byte pattern: seed 1 gives 1, 8, 15 and so on, wrapping at 256, so index 37 holds
// 260 - 256 = 4. The goldens contain these bytes, so changing the formula breaks the comparison
// with them.
Bytes keyData(std::size_t length, unsigned seed) {
    Bytes data(length);
    for (std::size_t i = 0; i < length; ++i)
        data[i] = static_cast<unsigned char>((7 * i + seed) & 0xFF);
    return data;
}

// The portion the library writes, through the size query and a buffer of
// the size it answered.
int build(ZkLibCtx *ctx, const Bytes &key, const Bytes &identity, Bytes &out) {
    ZkU32 length = 0;
    // data() of an empty vector may be null, and a null key pointer is refused as a missing
    // argument. Pointing at "" lets a key of length zero reach the library as a length of zero.
    const unsigned char *keyBytes = key.empty() ? reinterpret_cast<const unsigned char *>("") : key.data();
    int status = ZkBuildIBEKeyPortionResponse(ctx, keyBytes, ZkU32(key.size()), identity.data(), ZkU32(identity.size()),
                                              nullptr, 0, &length);
    // Any other answer to the size query is final and is returned with out unchanged. This is how
    // refusals reach the tests.
    if (status != ZK_ERROR_BUFFER_TOO_SMALL)
        return status;
    out.assign(length, 0);
    return ZkBuildIBEKeyPortionResponse(ctx, keyBytes, ZkU32(key.size()), identity.data(), ZkU32(identity.size()),
                                        out.data(), length, &length);
}

TEST(IbeKeyPortion, MatchesTheGoldens) {
    qbr::test::TestContext tc;
    const auto cases = qbr::test::readDataFile("ibe_server/portion_goldens.txt");
    ASSERT_FALSE(cases.empty());
    // The fields are the golden's name without its extension, the identity file, the key length
    // and the seed for keyData.
    for (const auto &line : cases) {
        SCOPED_TRACE("line " + std::to_string(line.lineNumber) + " " + line.fields[0]);
        const Bytes golden = dataFile("ibe_server/" + line.fields[0] + ".der");
        const Bytes identity = dataFile("ibe_server/" + line.fields[1]);
        // An unreadable file should stop the test here and not show up as a mismatch.
        ASSERT_FALSE(golden.empty());
        ASSERT_FALSE(identity.empty());
        Bytes out;
        ASSERT_EQ(build(tc.ctx(), keyData(std::stoul(line.fields[2]), std::stoul(line.fields[3])), identity, out), 0);
        EXPECT_EQ(qbr::test::toHex(out), qbr::test::toHex(golden));
    }
}

// The size query answers the exact length; one byte less writes nothing;
// the exact size writes the whole portion.
TEST(IbeKeyPortion, AnswersTheLengthAndWritesNothingIntoAShortBuffer) {
    qbr::test::TestContext tc;
    const Bytes golden = dataFile("ibe_server/portion_bf.der");
    const Bytes identity = dataFile("ibe_server/id_email.der");
    const Bytes key = keyData(128, 1);
    ZkU32 length = 0;
    // A null buffer makes this a size query even though a capacity of 4096 is claimed.
    EXPECT_EQ(ZkBuildIBEKeyPortionResponse(tc.ctx(), key.data(), 128, identity.data(), ZkU32(identity.size()),
                                           nullptr, 4096, &length),
              ZK_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, golden.size());
    // One byte short and filled with 0xA5, so that even a partial write would show.
    Bytes out(golden.size() - 1, 0xA5);
    // Cleared so that the check below proves this call stored the length itself.
    length = 0;
    EXPECT_EQ(ZkBuildIBEKeyPortionResponse(tc.ctx(), key.data(), 128, identity.data(), ZkU32(identity.size()),
                                           out.data(), ZkU32(out.size()), &length),
              ZK_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, golden.size());
    EXPECT_EQ(out, Bytes(golden.size() - 1, 0xA5)) << "a short buffer is left untouched";
    // Three spare bytes show that the reported length is that of the portion, not the capacity,
    // and that the byte after the portion keeps its filler.
    out.assign(golden.size() + 3, 0xA5);
    EXPECT_EQ(ZkBuildIBEKeyPortionResponse(tc.ctx(), key.data(), 128, identity.data(), ZkU32(identity.size()),
                                           out.data(), ZkU32(out.size()), &length),
              0);
    // Fatal, because the next two lines use length to index into out.
    ASSERT_EQ(length, golden.size());
    EXPECT_EQ(Bytes(out.begin(), out.begin() + length), golden);
    EXPECT_EQ(out[length], 0xA5);
}

TEST(IbeKeyPortion, RefusesWhatItCannotWrite) {
    qbr::test::TestContext tc;
    const auto cases = qbr::test::readDataFile("ibe_server/portion_edges.txt");
    ASSERT_FALSE(cases.empty());
    for (const auto &line : cases) {
        SCOPED_TRACE("line " + std::to_string(line.lineNumber) + " " + line.fields[0]);
        // Unlike in the goldens test, the path in this table already includes its directory.
        Bytes identity = dataFile(line.fields[1]);
        ASSERT_FALSE(identity.empty());
        const std::string &edit = line.fields[2];
        // Any other word leaves the identity as read. The "junk" bytes 04 01 00 are a well-formed
        // OCTET STRING, so that case tests the kind of element and not broken lengths.
        if (edit == "trail")
            identity.push_back(0x00);
        else if (edit == "cut")
            identity.pop_back();
        else if (edit == "junk")
            identity = {0x04, 0x01, 0x00};
        const Bytes key = keyData(std::stoul(line.fields[3]), 9);
        const int expected = std::stoi(line.fields[4]);
        Bytes out;
        EXPECT_EQ(build(tc.ctx(), key, identity, out), expected);
        // The table may also list inputs at the edge that are accepted; those are checked further.
        if (expected == 0) {
            // Well-formed DER whose last element is the identity as given.
            ASSERT_GE(out.size(), identity.size());
            EXPECT_EQ(Bytes(out.end() - identity.size(), out.end()), identity);
            // An independent parse of the result, done only where the openssl tool is present;
            // without it the test still passes on the checks above.
            if (qbr::test::opensslAvailable()) {
                const auto parsed = qbr::test::opensslFilter("asn1parse -inform DER -noout", out);
                EXPECT_TRUE(parsed.has_value()) << "openssl asn1parse refuses the portion";
            }
        }
    }
}

TEST(IbeKeyPortion, ChecksItsArguments) {
    qbr::test::TestContext tc;
    const Bytes identity = dataFile("ibe_server/id_email.der");
    const Bytes key = keyData(8, 1);
    ZkU32 length = 77;
    // Too small for a portion with this identity, so the argument checks have to answer before the
    // size rule does. Each call below has one bad argument and is otherwise valid.
    unsigned char out[16];
    const ZkU32 idLength = ZkU32(identity.size());
    EXPECT_EQ(ZkBuildIBEKeyPortionResponse(nullptr, key.data(), 8, identity.data(), idLength, out, 16, &length),
              ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkBuildIBEKeyPortionResponse(tc.ctx(), nullptr, 8, identity.data(), idLength, out, 16, &length),
              ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkBuildIBEKeyPortionResponse(tc.ctx(), key.data(), 8, nullptr, idLength, out, 16, &length),
              ZK_ERROR_NULL_ARG);
    // An identity length of zero counts as a missing argument even with a valid pointer.
    EXPECT_EQ(ZkBuildIBEKeyPortionResponse(tc.ctx(), key.data(), 8, identity.data(), 0, out, 16, &length),
              ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkBuildIBEKeyPortionResponse(tc.ctx(), key.data(), 8, identity.data(), idLength, out, 16, nullptr),
              ZK_ERROR_NULL_ARG);
    // Non-null memory of zeros that was never set up as a context: it passes the null check and
    // must be refused with a status of its own.
    Bytes notAContext(256, 0);
    EXPECT_EQ(ZkBuildIBEKeyPortionResponse(reinterpret_cast<ZkLibCtx *>(notAContext.data()), key.data(), 8,
                                           identity.data(), idLength, out, 16, &length),
              ZK_ERROR_INVALID_LIB_CTX);
}

} // namespace
