// The qy XML parser and node tree: a table of documents and what they give
// (status and tree), the nesting and attribute limits, the failure records,
// deep trees, and an allocation failure at each point of parsing a policy.
#include <gtest/gtest.h>

#include <pthread.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qbr-core/providers/qylib/source/qyInputStream.h"
#include "qbr-core/providers/qylib/source/qyXmlNode.h"
#include "qbr-core/providers/qylib/source/qyXmlParser.h"
#include "qy_test_support.h"
#include "qy_xml_dump.h"
#include "support/data_file.h"
#include "quiblumo/zk_status.h"

namespace {

using qbr::test::readDataFile;
using qytest::dumpTree;
using qytest::unescape;

// The initial values mark a parse that never ran: status -1 with an empty tree. A parse that ran
// and left no document gives "-" instead, so the two can be told apart.
struct Parsed {
    int status = -1;
    std::string tree;
};

// Parses document as the callers do: a string source over the caller's
// characters (copy flag 0), one parser, one parse.
Parsed parse(ZkLibCtx *ctx, const std::string &document) {
    // The stream reads document's own characters, so the string must stay alive until the stream
    // is freed below. The caller's reference, or its temporary within the full call expression,
    // covers that.
    Parsed out;
    qyInputStream *stream = nullptr;
    qyXmlParser *parser = nullptr;
    // EXPECT and not ASSERT here: ASSERT returns without a value, which doesn't compile in a
    // function that returns Parsed. The null check below takes the place of the early return.
    EXPECT_EQ(qyInputStreamCreate(QYInputStreamImplString, document.data(), document.size(), 0, &stream, ctx), 0);
    EXPECT_EQ(qyXmlParserCreate(&parser, ctx), 0);
    if (stream != nullptr && parser != nullptr) {
        out.status = qyXmlParserParse(parser, stream, ctx);
        // Dumped after failures too, so a table line also fixes what a refused document leaves
        // behind. The dump has to come before the parser is freed, as it walks the nodes held in
        // parser->document.
        out.tree = dumpTree(parser->document);
    }
    qyXmlParserFree(&parser, ctx);
    EXPECT_EQ(parser, nullptr);
    qyInputStreamFree(&stream, ctx);
    return out;
}

// Binary mode keeps line ends as they are in the file. A file that can't be opened records a
// failure and gives an empty string, so the caller needs its own check on the size.
std::string readText(const std::string &name) {
    std::ifstream in(std::string(QBR_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Compares the text of the names, not their pointers. Entries with a null name are passed over,
// since comparing a std::string with a null pointer is undefined.
bool hasEntryOf(const std::vector<ZkErrorStackEntry> &entries, const std::string &function) {
    for (const auto &e : entries)
        if (e.functionName != nullptr && function == e.functionName)
            return true;
    return false;
}

// Lines come in pairs: "doc" with the escaped document, then "want" with the status and the dumped
// tree. Line numbers in the messages lead back to the data file.
TEST(QyXmlDocuments, TableOfDocuments) {
    qbr::test::TestContext context;
    const auto lines = readDataFile("qy/xml_documents.txt");
    // With an odd count the last pass would read lines[i + 1] past the end.
    ASSERT_EQ(lines.size() % 2, 0u);
    for (std::size_t i = 0; i < lines.size(); i += 2) {
        const auto &doc = lines[i];
        const auto &want = lines[i + 1];
        ASSERT_EQ(doc.fields.size(), 2u) << "line " << doc.lineNumber;
        ASSERT_EQ(doc.fields[0], "doc") << "line " << doc.lineNumber;
        ASSERT_EQ(want.fields.size(), 3u) << "line " << want.lineNumber;
        ASSERT_EQ(want.fields[0], "want") << "line " << want.lineNumber;
        // Entries left by an earlier document could satisfy the name checks below, so each
        // document starts with an empty record.
        ZkClearErrorCtx(context.errors());
        const Parsed got = parse(context.ctx(), *unescape(doc.fields[1]));
        const int status = std::stoi(want.fields[1]);
        EXPECT_EQ(got.status, status) << "line " << doc.lineNumber << ": " << doc.fields[1];
        EXPECT_EQ(got.tree, want.fields[2]) << "line " << doc.lineNumber << ": " << doc.fields[1];
        if (status != 0) {
            // Recorded under the character loop and again under the parse.
            const auto entries = context.lastEntries();
            EXPECT_TRUE(hasEntryOf(entries, "qyXmlParserParseChar")) << "line " << doc.lineNumber;
            EXPECT_TRUE(hasEntryOf(entries, "qyXmlParserParse")) << "line " << doc.lineNumber;
            // back() on an empty vector is undefined, so this check must stop the test first.
            ASSERT_FALSE(entries.empty());
            EXPECT_EQ(entries.back().status, static_cast<ZkU32>(status));
        }
    }
}

// nested(2) gives <e><e></e></e>. Each opening tag is three characters long, which the insertion
// offset in the limits test counts on.
std::string nested(std::uint32_t depth) {
    std::string doc;
    for (std::uint32_t i = 0; i < depth; ++i)
        doc += "<e>";
    for (std::uint32_t i = 0; i < depth; ++i)
        doc += "</e>";
    return doc;
}

// withAttributes(2) gives <a n0="0" n1="1"/>. The names differ, so a refusal can't come from a
// repeated name, and they show the order in which the attributes were kept.
std::string withAttributes(std::uint32_t count) {
    std::string doc = "<a";
    for (std::uint32_t i = 0; i < count; ++i)
        doc += " n" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    return doc + "/>";
}

TEST(QyXmlLimits, NestingAndAttributeLimits) {
    qbr::test::TestContext context;
    // (document, status)
    const struct {
        // The self-closing case inserts at offset 256 * 3 = 768, right behind the 256th <e>. There
        // <s/> becomes a child of the innermost element and so stands at level 257 without an end
        // tag of its own.
        std::string document;
        int status;
        const char *what;
    } cases[] = {
        {nested(1), 0, "1 level"},
        {nested(256), 0, "256 levels"},
        {nested(257), ZK_ERROR_INVALID_INPUT, "257 levels"},
        {nested(256).insert(256 * 3, "<s/>"), ZK_ERROR_INVALID_INPUT, "a self-closing element at level 257"},
        {nested(10000), ZK_ERROR_INVALID_INPUT, "10 000 levels"},
        {withAttributes(1024), 0, "1 024 attributes"},
        {withAttributes(1025), ZK_ERROR_INVALID_INPUT, "1 025 attributes"},
    };
    for (const auto &c : cases) {
        ZkClearErrorCtx(context.errors());
        const Parsed got = parse(context.ctx(), c.document);
        EXPECT_EQ(got.status, c.status) << c.what;
        if (c.status != 0) {
            const auto entries = context.lastEntries();
            ASSERT_FALSE(entries.empty()) << c.what;
            // A std::string can't be built from a null pointer, so the description is checked
            // before it is copied.
            ASSERT_NE(entries.front().description, nullptr) << c.what;
            const std::string text = entries.front().description;
            // Either number is accepted because the cases mix both limits: 256 for nesting and
            // 1024 for attributes.
            EXPECT_TRUE(text.find("256") != std::string::npos || text.find("1024") != std::string::npos)
                << c.what << ": " << text;
        }
    }
    // The 1 024 attributes are all there, in order.
    qyInputStream *stream = nullptr;
    qyXmlParser *parser = nullptr;
    // Kept in a named variable because the stream reads these characters in place; a temporary
    // would be gone before the parse.
    const std::string doc = withAttributes(1024);
    ASSERT_EQ(qyInputStreamCreate(QYInputStreamImplString, doc.data(), doc.size(), 0, &stream, context.ctx()), 0);
    ASSERT_EQ(qyXmlParserCreate(&parser, context.ctx()), 0);
    ASSERT_EQ(qyXmlParserParse(parser, stream, context.ctx()), 0);
    std::uint32_t n = 0;
    // The list starts with a head entry that holds no attribute, so the walk begins at its
    // successor. The counter serves as the expected name suffix and, after the loop, as the number
    // of entries found.
    for (const qyTable *e = parser->document->attributes->next; e != nullptr; e = e->next, ++n)
        ASSERT_EQ(std::string(e->name), "n" + std::to_string(n));
    EXPECT_EQ(n, 1024u);
    // Walkers over a parsed tree stay bounded: 256 is the deepest.
    qyXmlParserFree(&parser, context.ctx());
    qyInputStreamFree(&stream, context.ctx());
}

TEST(QyXmlLimits, ManySiblingsGrowTheChildrenArrayGeometrically) {
    qbr::test::TestContext context;
    std::string doc = "<r>";
    for (int i = 0; i < 5000; ++i)
        doc += "<c/>";
    doc += "</r>";
    qyInputStream *stream = nullptr;
    qyXmlParser *parser = nullptr;
    ASSERT_EQ(qyInputStreamCreate(QYInputStreamImplString, doc.data(), doc.size(), 1, &stream, context.ctx()), 0);
    ASSERT_EQ(qyXmlParserCreate(&parser, context.ctx()), 0);
    ASSERT_EQ(qyXmlParserParse(parser, stream, context.ctx()), 0);
    const qyXmlNode *root = parser->document;
    // The parser puts a text node, empty here, before, between and after the elements: 5000
    // elements and 5001 texts make 10 001 children, with texts at the even indices.
    ASSERT_EQ(root->childCount, 10001); // "" c "" c ... c ""
    for (std::int32_t i = 0; i < root->childCount; ++i)
        EXPECT_EQ(root->children[i]->kind, i % 2 == 0 ? kQyXmlText : kQyXmlElement);
    EXPECT_GE(root->childCapacity, root->childCount);
    // Growth by doubling never leaves the capacity at twice the count or more. Doubling from 4,
    // for example, would stop at 16 384, between 10 001 and 20 002.
    EXPECT_LT(root->childCapacity, 2 * root->childCount);
    qyXmlParserFree(&parser, context.ctx());
    qyInputStreamFree(&stream, context.ctx());
}

TEST(QyXmlParser, BadArgumentsAndNodeKinds) {
    qbr::test::TestContext context;
    ZkLibCtx *ctx = context.ctx();
    qyXmlNode *node = nullptr;
    // 2 and -1 lie just outside the node kinds, and a refused create must leave the handle null.
    EXPECT_EQ(qyXmlNodeCreate(&node, 2, ctx), ZK_ERROR_INVALID_INPUT);
    EXPECT_EQ(node, nullptr);
    EXPECT_EQ(qyXmlNodeCreate(&node, -1, ctx), ZK_ERROR_INVALID_INPUT);
    ASSERT_EQ(qyXmlNodeCreate(&node, kQyXmlElement, ctx), 0);
    EXPECT_EQ(qyXmlNodeAddChild(node, nullptr, ctx), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(qyXmlNodeAddChild(nullptr, node, ctx), ZK_ERROR_NULL_ARG);
    // The two refused adds took no ownership, so the node is still freed here. The free clears the
    // handle, which makes the second call below harmless; a null handle address is accepted as
    // well.
    qyXmlNodeFree(&node, ctx);
    EXPECT_EQ(node, nullptr);
    qyXmlNodeFree(&node, ctx);
    qyXmlNodeFree(nullptr, ctx);
    qyXmlParser *parser = nullptr;
    qyXmlParserFree(&parser, ctx);
    qyXmlParserFree(nullptr, ctx);
    ASSERT_EQ(qyXmlParserCreate(&parser, ctx), 0);
    // A null stream is refused without putting the parser into its failed state: the next
    // character is still answered with 0.
    EXPECT_EQ(qyXmlParserParse(parser, nullptr, ctx), ZK_ERROR_NULL_ARG);
    // After a failure the parser answers the same status to more input.
    EXPECT_EQ(qyXmlParserParseChar(parser, 'x', ctx), 0);
    EXPECT_EQ(qyXmlParserParseChar(parser, 'y', ctx), ZK_ERROR_INVALID_INPUT);
    // '<' could begin a document, so the same status here shows that the failure sticks to the
    // parser and isn't a judgement on the character.
    EXPECT_EQ(qyXmlParserParseChar(parser, '<', ctx), ZK_ERROR_INVALID_INPUT);
    qyXmlParserFree(&parser, ctx);
}

// A stream whose read fails: the parse records it under its own name.
int failingRead(qyInputStream *, char *, std::uint32_t, std::uint32_t *) { return ZK_ERROR_GENERAL; }

TEST(QyXmlParser, StreamFailuresAreRecordedUnderTheParse) {
    qbr::test::TestContext context;
    ZkLibCtx *ctx = context.ctx();
    qyInputStream *stream = nullptr;
    ASSERT_EQ(qyInputStreamCreate(QYInputStreamImplString, " <a/>", 5, 0, &stream, ctx), 0);
    qyXmlParser *parser = nullptr;
    ASSERT_EQ(qyXmlParserCreate(&parser, ctx), 0);
    // The original function is kept and put back below, so that the second parse can fail only
    // through peek.
    auto *read = stream->read;
    stream->read = failingRead;
    EXPECT_EQ(qyXmlParserParse(parser, stream, ctx), ZK_ERROR_GENERAL);
    const auto entries = context.lastEntries();
    EXPECT_TRUE(hasEntryOf(entries, "qyXmlParserParse"));
    // The failing read delivers no character, so nothing may be recorded under the character
    // function.
    EXPECT_FALSE(hasEntryOf(entries, "qyXmlParserParseChar"));
    stream->read = read;
    // int{...} fixes the lambda's return type as int whatever the type of the constant; the
    // conversion to the stream's function pointer needs an exact match.
    stream->peek = [](qyInputStream *, char *, std::uint32_t, std::uint32_t *) { return int{ZK_ERROR_GENERAL}; };
    EXPECT_EQ(qyXmlParserParse(parser, stream, ctx), ZK_ERROR_GENERAL);
    qyXmlParserFree(&parser, ctx);
    qyInputStreamFree(&stream, ctx);
}

// ---------------------------------------------------------------------------
// Deep trees built by hand free without recursion.

struct DeepFree {
    // Lives on the test's stack and is handed to the thread by address, so the test must join the
    // thread before this goes out of scope.
    ZkLibCtx *ctx;
    qyXmlNode *root;
};

void *freeOnThread(void *arg) {
    auto *job = static_cast<DeepFree *>(arg);
    // Frees through the job's own pointer, so the cleared root can be seen by the test after the
    // join.
    qyXmlNodeFree(&job->root, job->ctx);
    return nullptr;
}

TEST(QyXmlTree, AMillionDeepTreeFreesOnASmallStack) {
    qbr::test::TestContext context;
    ZkLibCtx *ctx = context.ctx();
    qyXmlNode *root = nullptr;
    ASSERT_EQ(qyXmlNodeCreate(&root, kQyXmlElement, ctx), 0);
    qyXmlNode *parent = root;
    // Built by hand because the parser stops at 256 levels. Every third node is a text leaf and
    // the chain goes on through the elements: 333 333 texts, and 666 667 elements nested one
    // inside the other below the root.
    for (int i = 0; i < 1000000; ++i) {
        qyXmlNode *child = nullptr;
        ASSERT_EQ(qyXmlNodeCreate(&child, i % 3 == 2 ? kQyXmlText : kQyXmlElement, ctx), 0);
        ASSERT_EQ(qyXmlNodeAddChild(parent, child, ctx), 0);
        if (child->kind == kQyXmlElement)
            parent = child;
    }
    DeepFree job{ctx, root};
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    // 64 KiB can't hold a recursive free: even at 16 bytes a frame, 666 667 levels would need more
    // than 10 MB.
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 64 * 1024), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attributes, freeOnThread, &job), 0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    pthread_attr_destroy(&attributes);
    EXPECT_EQ(job.root, nullptr);
}

// ---------------------------------------------------------------------------
// Allocation failures while parsing a real policy.

TEST(QyXmlAllocation, EachAllocationOfAPolicyParseFailsCleanly) {
    qytest::CountingContext counting;
    ZkLibCtx *ctx = counting.ctx();
    const std::string policy = readText("qy/policy.xml");
    // An empty or cut-off file would leave hardly any allocations to fail, so the size is checked
    // first.
    ASSERT_GT(policy.size(), 1000u);
    // The reference tree comes from a parse with no failure injected; "-" would mean that no
    // document was built.
    const std::string expected = parse(ctx, policy).tree;
    ASSERT_NE(expected, "-");
    qyInputStream *stream = nullptr;
    qyXmlParser *parser = nullptr;
    // The lambdas are setup, the call under test, the check of its status, and cleanup. Setup
    // makes a new parser because one that has failed keeps answering with its old status.
    const long made = qytest::eachAllocationFails(
        counting.context(),
        [&] {
            ASSERT_EQ(qyInputStreamCreate(QYInputStreamImplString, policy.data(), policy.size(), 0, &stream, ctx),
                      0);
            ASSERT_EQ(qyXmlParserCreate(&parser, ctx), 0);
        },
        [&] { return qyXmlParserParse(parser, stream, ctx); },
        [&](int status) {
            // A failure's record is checked by eachAllocationFails: the
            // error context keeps an out-of-memory failure as the one entry
            // of the function where it arose.
            if (status == 0) {
                EXPECT_EQ(dumpTree(parser->document), expected);
            }
        },
        [&] {
            qyXmlParserFree(&parser, ctx);
            qyInputStreamFree(&stream, ctx);
        });
    EXPECT_GT(made, 100);
    // Creating the parser and the stream, too.
    qytest::eachAllocationFails(
        counting.context(), [] {}, [&] { return qyXmlParserCreate(&parser, ctx); },
        [&](int status) {
            // Cleanup frees through this same handle, so a failed create must leave it null and
            // not pointing at released memory.
            if (status != 0) {
                EXPECT_EQ(parser, nullptr);
            }
        },
        [&] { qyXmlParserFree(&parser, ctx); });
}

TEST(QyXmlAllocation, AddChildFailureLeavesTheParentAsItWas) {
    qytest::CountingContext counting;
    ZkLibCtx *ctx = counting.ctx();
    qyXmlNode *parent = nullptr;
    qyXmlNode *child = nullptr;
    qytest::eachAllocationFails(
        counting.context(),
        [&] {
            ASSERT_EQ(qyXmlNodeCreate(&parent, kQyXmlElement, ctx), 0);
            // Four children are in place first, so the call under test is the fifth add.
            for (int i = 0; i < 4; ++i) {
                qyXmlNode *c = nullptr;
                ASSERT_EQ(qyXmlNodeCreate(&c, kQyXmlText, ctx), 0);
                ASSERT_EQ(qyXmlNodeAddChild(parent, c, ctx), 0);
            }
            ASSERT_EQ(qyXmlNodeCreate(&child, kQyXmlText, ctx), 0);
        },
        [&] { return qyXmlNodeAddChild(parent, child, ctx); },
        [&](int status) {
            EXPECT_EQ(parent->childCount, status == 0 ? 5 : 4);
            // A failed add leaves the child with the caller, who must free it. After a success it
            // belongs to the parent and goes with it in cleanup; freeing it here as well would be
            // a double free.
            if (status != 0)
                qyXmlNodeFree(&child, ctx);
        },
        [&] { qyXmlNodeFree(&parent, ctx); });
}

} // namespace
