// Tests of identities built from request texts: the table of texts made by
// tests/tools/make_request_texts.py from the golden encodings, the
// parameter's statuses, the escape reader and Base64 decoding on their own,
// and the depth-first element search over the qy XML tree.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "identity_fixture.h"
#include "qbr-core/ibe/identity/identity.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/ibe/identity/request_info.h"
#include "qbr-core/providers/qylib/source/qyXmlNode.h"
#include "quiblumo/zk_algorithms.h"
#include "quiblumo/zk_status_table.h"
#include "support/bytes.h"
#include "support/openssl_cli.h"
#include "support/counting_memory.h"
#include "support/data_file.h"

namespace identity_request_test { // file-local names, distinct in a unity build
namespace {

using qbr::test::countingMemory;
using qbr::test::countingMemoryImpl;
using qbr::test::encodeIdentity;
using qbr::test::IdentityContext;
using qbr::test::IdentityHandle;
using qbr::test::readDataFile;
using qbr::test::readFile;
using qbr::test::toHex;
using Bytes = std::vector<unsigned char>;

// Turns a status name from the text table into its number. The macro expands each entry of
// ZK_STATUS_TABLE to a pair of name and value, so the map follows the status table by itself;
// being static, it is built on the first call only.
int statusNamed(const std::string &name) {
    static const std::map<std::string, int> names = {
#define QBR_STATUS_ENTRY(value, symbol) {#symbol, value},
        ZK_STATUS_TABLE(QBR_STATUS_ENTRY)
#undef QBR_STATUS_ENTRY
    };
    if (name == "0")
        return 0;
    const auto found = names.find(name);
    // EXPECT_NE records the failure but lets the function go on, so the end iterator is tested
    // again before it is read. The -1 returned for an unknown name is not 0 and sends the caller
    // down its refusal branch.
    EXPECT_NE(found, names.end()) << name;
    return found == names.end() ? -1 : found->second;
}

Bytes golden(const std::string &name) {
    return readFile(std::string(QBR_TEST_DATA_DIR) + "/identity/goldens/" + name + ".der");
}

// The item only points at the characters of text, which must live until the call returns. The
// length is passed apart from them, so NULs inside or after the text reach the parameter too.
int setRequest(ZkIdentityObject *id, const std::string &text) {
    ZkItem item{reinterpret_cast<unsigned char *>(const_cast<char *>(text.data())), static_cast<ZkU32>(text.size())};
    return ZkSetIdentityParam(id, ZkIdentityParamRequestInfo, &item);
}

// Takes two reads: the district object from the identity, then the qualified name from the
// district. The name is copied into a string, so the caller holds no pointer into the identity.
std::string qualifiedName(ZkIdentityObject *id) {
    void *district = nullptr;
    if (ZkGetIdentityParam(id, ZkIdentityParamDistrict, &district) != 0)
        return "?";
    void *name = nullptr;
    if (ZkGetDistrictParam(static_cast<ZkDistrictObject *>(district), ZkDistrictParamQualifiedName, &name) != 0)
        return "?";
    return static_cast<const char *>(name);
}

class IdentityRequestTest : public ::testing::Test {
protected:
    // The counting memory is shared by the tests, so it is reset before each one of this fixture.
    void SetUp() override { countingMemory().reset(); }
};

// A row holds a name, the golden's name, the expected status and the text. An accepted text is
// checked three ways: the octets kept, the octets encoded again, and the fields against an
// identity decoded straight from the golden DER.
TEST_F(IdentityRequestTest, RequestTextsGiveTheirGoldenIdentityOrStatus) {
    IdentityContext ic;
    int rows = 0;
    for (const auto &line : readDataFile("identity/request_texts.txt")) {
        ASSERT_EQ(line.fields.size(), 4u) << "line " << line.lineNumber;
        const std::string &name = line.fields[0];
        // A field of two quote characters stands for the empty text.
        const std::string text = line.fields[3] == "\"\"" ? std::string() : line.fields[3];
        const int expected = statusNamed(line.fields[2]);
        SCOPED_TRACE(name);
        {
            // Each row needs a fresh identity, because one that already holds a description
            // refuses a second text.
            IdentityHandle h;
            ASSERT_EQ(ic.create(h), 0);
            EXPECT_EQ(setRequest(h.id, text), expected);
            // In the refusal branch, the 0 from CorxIsIdentityObjectEmpty is a status that means
            // empty, not a false.
            if (expected == 0) {
                const Bytes der = golden(line.fields[1]);
                ASSERT_FALSE(der.empty());
                // The identity keeps the octets it read and encodes to them.
                ASSERT_NE(h.id->encoding.data, nullptr);
                EXPECT_EQ(Bytes(h.id->encoding.data, h.id->encoding.data + h.id->encoding.len), der);
                Bytes again;
                // The version asked for is the one read from the text, so that the result can
                // equal the golden byte for byte.
                EXPECT_EQ(encodeIdentity(h.id, h.id->encodedVersion | ZK_ID_FLAG_NO_PARAMS, again), 0);
                EXPECT_EQ(toHex(again), toHex(der));
                // The same identity as decoding the DER directly.
                IdentityHandle direct;
                ASSERT_EQ(ic.create(direct), 0);
                // The number of decoders is passed as a separate 2 below; a change to this array
                // must change it as well.
                ZkIdentitySchemaDecode decoders[] = {ZkIdentitySchemaDecodeAppId, ZkIdentitySchemaDecode822Email};
                ASSERT_EQ(ZkDecodeIdentity(der.data(), static_cast<ZkU32>(der.size()), decoders, 2, nullptr,
                                           direct.id),
                          0);
                EXPECT_EQ(qualifiedName(h.id), qualifiedName(direct.id));
                EXPECT_EQ(h.id->algorithm, direct.id->algorithm);
                EXPECT_EQ(h.id->encodedVersion, direct.id->encodedVersion);
            } else {
                // A refused text leaves the identity empty: it still takes one.
                EXPECT_EQ(CorxIsIdentityObjectEmpty(h.id), 0);
            }
        }
        ++rows;
    }
    // Guards against a table that has lost its rows, which would otherwise pass without testing
    // much.
    EXPECT_GT(rows, 40);
}

// Every block the texts above took is given back by the time the library
// context is gone.
TEST_F(IdentityRequestTest, NothingIsLeftBehind) {
    {
        // The inner block destroys the context before the live count is read; a context still
        // alive would hold blocks of its own.
        IdentityContext ic(countingMemoryImpl);
        for (const auto &line : readDataFile("identity/request_texts.txt")) {
            IdentityHandle h;
            ASSERT_EQ(ic.create(h), 0);
            // The status is ignored on purpose. Refused texts run through here as well, so the
            // failure paths must give back their blocks too.
            setRequest(h.id, line.fields[3] == "\"\"" ? std::string() : line.fields[3]);
        }
    }
    EXPECT_EQ(countingMemory().live.load(), 0);
}

TEST_F(IdentityRequestTest, ParameterStatuses) {
    IdentityContext ic;
    const auto rows = readDataFile("identity/request_texts.txt");
    ASSERT_FALSE(rows.empty());
    // The test leans on the table's first row being an accepted text of more than twelve
    // characters.
    const std::string good = rows.front().fields[3];

    IdentityHandle h;
    ASSERT_EQ(ic.create(h), 0);
    EXPECT_EQ(ZkSetIdentityParam(h.id, ZkIdentityParamRequestInfo, nullptr), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    void *out = nullptr;
    EXPECT_EQ(ZkGetIdentityParam(h.id, ZkIdentityParamRequestInfo, &out), ZK_ERROR_INVALID_GET);
    ZkItem item{reinterpret_cast<unsigned char *>(const_cast<char *>(good.data())), static_cast<ZkU32>(good.size())};
    // Calling the parameter function directly lets the test choose the selector, which the setter
    // does not offer. None of the refused calls up to here may fill the identity, since the padded
    // text must still be accepted.
    EXPECT_EQ(ZkIdentityParamRequestInfo(h.id, &item, 0x1234), ZK_ERROR_INVALID_TYPE);
    EXPECT_EQ(ZkIdentityParamRequestInfo(nullptr, &item, ZK_SEL_IDENTITY_PARAM_SET), ZK_ERROR_NULL_ARG);

    // NULs after the text are not part of it.
    std::string padded = good;
    padded.append(3, '\0');
    EXPECT_EQ(setRequest(h.id, padded), 0);
    // The identity now holds a description: a second one is refused.
    EXPECT_EQ(setRequest(h.id, good), ZK_ERROR_INVALID_ID_OBJ);

    // A NUL inside the Base64 text is no Base64.
    IdentityHandle other;
    ASSERT_EQ(ic.create(other), 0);
    std::string inner = good;
    // The size stays the same and text follows the NUL, so it cannot pass for trailing padding.
    inner[12] = '\0';
    EXPECT_EQ(setRequest(other.id, inner), ZK_ERROR_INVALID_ENCODING);
}

// The escape reader and decoder alone, through a strict and a lenient
// Base64 object.
TEST_F(IdentityRequestTest, EscapedBase64) {
    IdentityContext ic;
    // The strict flag goes into the Base64 object; hex holds the expected bytes when status is 0.
    struct Case {
        std::string text;
        bool strict;
        int status;
        std::string hex;
    };
    // Escapes are resolved before decoding: "TWE%3D" becomes "TWE=" and gives 4d 61. The two
    // failure statuses tell the stages apart: a broken or unsupported escape such as "%2G" or
    // "%3B" is ZK_ERROR_INVALID_INPUT, while a well-read text that is no Base64, such as "TWF", is
    // ZK_ERROR_INVALID_ENCODING. Texts with NULs need the constructor with a length, or they would
    // end at the first one.
    const std::vector<Case> cases = {
        {"TWFu", true, 0, "4d616e"},
        {"TWE%3D", true, 0, "4d61"},
        {"TWE%3d", true, 0, "4d61"},
        {"TQ%3D%3d", true, 0, "4d"},
        {"%2B%2b%2F%2f", true, 0, "fbefff"},
        {"++//", true, 0, "fbefff"},
        {std::string("TWFu\0\0", 6), true, 0, "4d616e"},
        {"", true, 0, ""},
        {std::string("\0", 1), true, 0, ""},
        {"TWFu\nTWFu", true, 0, "4d616e4d616e"},
        // "%41" stands for a lone '%', which a lenient decoder skips.
        {"TW%41Fu", false, 0, "4d616e"},
        {"TW%41Fu", true, ZK_ERROR_INVALID_ENCODING, ""},
        {"TWFu%", true, ZK_ERROR_INVALID_INPUT, ""},
        {"TWFu%2", true, ZK_ERROR_INVALID_INPUT, ""},
        {"TWFu%2G", true, ZK_ERROR_INVALID_INPUT, ""},
        {"TWFu%2=", true, ZK_ERROR_INVALID_INPUT, ""},
        {"TWFu%3B", true, ZK_ERROR_INVALID_INPUT, ""},
        {"TWFu%3f", true, ZK_ERROR_INVALID_INPUT, ""},
        {"TWF", true, ZK_ERROR_INVALID_ENCODING, ""},
    };
    for (const Case &c : cases) {
        // The trace shows the text in hex because some cases contain NULs and newlines.
        SCOPED_TRACE(toHex(Bytes(c.text.begin(), c.text.end())));
        ZkAlgorithmObject *decoder = nullptr;
        ZkBase64Info info{64, 10, c.strict ? 1u : 0u};
        ASSERT_EQ(ZkCreateAlgorithmObject(ic.ctx(), ZkAlgorithmImplBase64, &info, &decoder), 0);
        // Both outputs start with values no call should leave, so the null and 0 expected on
        // failure prove that the function wrote them.
        std::uint8_t *bytes = reinterpret_cast<std::uint8_t *>(1);
        ZkU32 length = 99;
        const int status = Base64DecodeWithEscapedCharsAlloc(ic.ctx(), decoder, c.text.data(),
                                                             static_cast<ZkU32>(c.text.size()), &bytes, &length);
        EXPECT_EQ(status, c.status);
        if (status == 0) {
            // This holds for the empty text too: success always comes with a block, if only for
            // its terminator.
            ASSERT_NE(bytes, nullptr);
            EXPECT_EQ(toHex(Bytes(bytes, bytes + length)), c.hex);
            // The block is one byte longer than the length reported, which does not count the NUL.
            EXPECT_EQ(bytes[length], 0) << "not NUL-terminated";
            ic.ctx()->memory->Free(bytes, ic.ctx()->memory);
        } else {
            EXPECT_EQ(bytes, nullptr);
            EXPECT_EQ(length, 0u);
        }
        ZkDestroyAlgorithmObject(&decoder);
    }
}

// A tree built by hand: an element named "qx:id" at depth 20 000 (deeper
// than any parse makes it) under a chain, with look-alike names on the way.
TEST_F(IdentityRequestTest, FindNodeWithNameWalksAnyDepthInDocumentOrder) {
    IdentityContext ic;
    ZkLibCtx *ctx = ic.ctx();
    // The name is allocated from the context that is later handed to qyXmlNodeFree, with one byte
    // more for the terminator.
    auto element = [&](const char *name) {
        qyXmlNode *node = nullptr;
        EXPECT_EQ(qyXmlNodeCreate(&node, kQyXmlElement, ctx), 0);
        const std::size_t n = std::strlen(name);
        node->name = static_cast<char *>(ctx->memory->Malloc(static_cast<ZkU32>(n + 1), ctx->memory, 0, "t", 0));
        std::memcpy(node->name, name, n + 1);
        return node;
    };
    auto textNode = [&](const char *text) {
        qyXmlNode *node = nullptr;
        EXPECT_EQ(qyXmlNodeCreate(&node, kQyXmlText, ctx), 0);
        const std::size_t n = std::strlen(text);
        node->text = static_cast<char *>(ctx->memory->Malloc(static_cast<ZkU32>(n + 1), ctx->memory, 0, "t", 0));
        std::memcpy(node->text, text, n + 1);
        return node;
    };
    qyXmlNode *root = element("root");
    qyXmlNode *at = root;
    // Each level gets a text node, a look-alike element and then the next level. The look-alike is
    // one character too long at even depths and one too short at odd ones, so a comparison by
    // prefix in either direction would stop early.
    for (int depth = 0; depth < 20000; ++depth) {
        ASSERT_EQ(qyXmlNodeAddChild(at, textNode("qx:id"), ctx), 0); // text nodes never match
        ASSERT_EQ(qyXmlNodeAddChild(at, element(depth % 2 ? "qx:i" : "qx:idx"), ctx), 0);
        qyXmlNode *next = element("level");
        ASSERT_EQ(qyXmlNodeAddChild(at, next, ctx), 0);
        at = next;
    }
    qyXmlNode *deep = element("qx:id");
    ASSERT_EQ(qyXmlNodeAddChild(at, deep, ctx), 0);
    // This match is far nearer the root but comes after the whole chain in document order, so a
    // breadth-first search would return it instead.
    qyXmlNode *later = element("qx:id");
    ASSERT_EQ(qyXmlNodeAddChild(root, later, ctx), 0);

    qyXmlNode *found = nullptr;
    EXPECT_EQ(FindNodeWithName(ctx, root, "qx:id", 5, &found), 0);
    EXPECT_EQ(found, deep); // depth first: the first child's subtree before the root's later child
    EXPECT_EQ(FindNodeWithName(ctx, root, "qx:idxyz", 6, &found), 0);
    EXPECT_STREQ(found->name, "qx:idx"); // the length given, not the text's
    // The starting node is itself a candidate, not just its descendants.
    EXPECT_EQ(FindNodeWithName(ctx, root, "root", 4, &found), 0);
    EXPECT_EQ(found, root);
    // A name must match in full, so "qx" finds nothing. The pointer still held root from the call
    // before and must be cleared.
    EXPECT_EQ(FindNodeWithName(ctx, root, "qx", 2, &found), ZK_ERROR_ENTRY_NOT_FOUND);
    EXPECT_EQ(found, nullptr);
    // A null tree counts as an empty one and gives not found, while a null name or output is an
    // argument error.
    EXPECT_EQ(FindNodeWithName(ctx, nullptr, "qx:id", 5, &found), ZK_ERROR_ENTRY_NOT_FOUND);
    EXPECT_EQ(FindNodeWithName(ctx, root, nullptr, 5, &found), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(FindNodeWithName(ctx, root, "qx:id", 5, nullptr), ZK_ERROR_NULL_ARG);
    // Only the root is freed here, since every other node was attached beneath it.
    qyXmlNodeFree(&root, ctx);
}

} // namespace
} // namespace identity_request_test
