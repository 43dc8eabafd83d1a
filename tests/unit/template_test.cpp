// Templates: the cases of the independent model (tests/tools/
// template_model.py) in both output contexts, compiled from sources that
// yield 1, 7, 4096 or a random number of bytes per read; the edge cases;
// the escaping of values in the HTML context; the statuses; allocation
// failures while compiling and writing.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "qbr-core/ibe/stream/streamobj.h"
#include "streams_test_support.h"
#include "support/data_file.h"

namespace template_test { // file-local names, distinct in a unity build
namespace {

using streamtest::bytesOf;
using streamtest::memoryStream;
using streamtest::Node;
using streamtest::Stream;

// A source stream that hands out at most `most` bytes per read (0: a
// random count from 1 to 64).
struct Trickle {
    // `data` is the whole source and `at` the number of bytes already handed out. `at` never
    // passes `data.size()`, which the subtraction in trickleRead relies on.
    std::string data;
    std::size_t at = 0;
    std::size_t most = 1;
    // The fixed seed gives each new record the same sequence of random read sizes, so a failure
    // with random chunks can be repeated.
    std::mt19937 rng{5};
};

// Hands out the smallest of the requested length, the chunk limit and what is left. With 10 bytes
// of data and `most` 7, successive large reads get 7 bytes, then 3, then the end-of-stream status.
int trickleRead(ZkStreamObject *s, void *buffer, std::uint64_t length, std::uint64_t *got) {
    auto *t = static_cast<Trickle *>(s->context);
    const std::size_t limit = t->most != 0 ? t->most : 1 + t->rng() % 64;
    const std::size_t n = std::min<std::size_t>({static_cast<std::size_t>(length), limit, t->data.size() - t->at});
    *got = n;
    // The end is reported by a read of its own: the read that delivers the last bytes still
    // returns 0. The count is set to 0 before this status is returned.
    if (n == 0)
        return ZK_ERROR_END_OF_STREAM;
    std::memcpy(buffer, t->data.data() + t->at, n);
    t->at += n;
    return 0;
}

// The callback that render passes to ZkCreateStreamObject, with a Trickle as `info`. It fills in
// the stream's function pointers, and any selector other than the stream one is refused before the
// object is touched.
int trickleImpl(ZkStreamObject **stream, void *info, ZkU32 selector) {
    if (selector != ZK_SEL_STREAM_IMPL)
        return ZK_ERROR_INVALID_TYPE;
    ZkStreamObject *s = *stream;
    // The stream works on the caller's record itself, not on a copy, so the record has to outlive
    // every read, position and size query.
    s->context = info;
    s->read = trickleRead;
    s->open = [](ZkStreamObject *, ZkU32) { return 0; };
    s->close = [](ZkStreamObject *) { return 0; };
    s->isOpen = [](ZkStreamObject *, int *open) {
        *open = 1;
        return 0;
    };
    s->write = [](ZkStreamObject *, const void *, std::uint64_t) -> int { return ZK_ERROR_STREAM_NOT_WRITABLE; };
    s->getPosition = [](ZkStreamObject *x, std::uint64_t *p) {
        *p = static_cast<Trickle *>(x->context)->at;
        return 0;
    };
    // Seeking is refused, so a compile that tried to move within its source would get this status.
    // The cases run through this stream therefore need a compiler that reads strictly forward.
    s->setPosition = [](ZkStreamObject *, std::int64_t, ZkU32) -> int { return ZK_ERROR_UNSUPPORTED; };
    s->getSize = [](ZkStreamObject *x, std::uint64_t *p) {
        *p = static_cast<Trickle *>(x->context)->data.size();
        return 0;
    };
    s->destroyContext = nullptr; // the test owns the record
    return 0;
}

// Owns one template object for a scope. Copying is deleted because two owners would destroy the
// same object. The destructor also runs when creation failed and `t` is still null, which
// ZkDestroyTemplateObject accepts.
struct Template {
    ZkTemplateObject *t = nullptr;
    Template() = default;
    Template(const Template &) = delete;
    Template &operator=(const Template &) = delete;
    ~Template() { ZkDestroyTemplateObject(&t); }
};

// Both marks, "-" and "=", give an empty string; every other field is decoded from hex. The result
// may contain zero bytes, and callers that pass it on with c_str() lose whatever follows the first
// one.
std::string hexBytes(const std::string &field) {
    if (field == "-" || field == "=")
        return std::string();
    const auto bytes = qbr::test::fromHex(field);
    return std::string(bytes.begin(), bytes.end());
}

// Builds the tree of the "node" lines; stream values are owned memory
// streams read up to the given position.
ZkDataNodeObject *build(ZkLibCtx *ctx, const std::vector<std::vector<std::string>> &ops) {
    // The path from the root to the node made last, indexed by depth. For depths 0, 1, 2, 1 the
    // fourth node cuts the path back to the root alone and so becomes a child of the root, a
    // sibling of the second.
    std::vector<ZkDataNodeObject *> stack;
    ZkDataNodeObject *root = nullptr;
    for (const auto &op : ops) {
        const std::size_t depth = std::stoul(op[1]);
        const std::string name = hexBytes(op[2]);
        ZkDataNodeObject *node = nullptr;
        // Failures are recorded with EXPECT because the ASSERT macros return without a value and
        // cannot be used in a function that returns one.
        EXPECT_EQ(ZkCreateDataNodeObject(ctx, name.c_str(), &node), 0);
        // The fourth field selects the kind of value and the fifth holds it. A kind other than s,
        // i, b or m leaves the node without a value.
        if (op[3] == "s") {
            EXPECT_EQ(ZkDataNodeSetStringValue(node, hexBytes(op[4]).c_str()), 0);
        } else if (op[3] == "i") {
            EXPECT_EQ(ZkDataNodeSetIntegerValue(node, static_cast<std::int32_t>(std::stol(op[4]))), 0);
        } else if (op[3] == "b") {
            EXPECT_EQ(ZkDataNodeSetBooleanValue(node, static_cast<std::int32_t>(std::stol(op[4]))), 0);
        } else if (op[3] == "m") {
            // The field is the hex data, a colon and a decimal position: "6162:1" is a stream of
            // the two bytes "ab" positioned at 1.
            const auto colon = op[4].find(':');
            const std::string data = hexBytes(op[4].substr(0, colon));
            const std::int64_t position = std::stoll(op[4].substr(colon + 1));
            ZkMemoryStreamInfo info{nullptr, 0, 3, 6};
            ZkStreamObject *s = nullptr;
            EXPECT_EQ(ZkCreateStreamObject(ctx, ZkStreamImplMemory, &info, &s), 0);
            EXPECT_EQ(ZkStreamWrite(s, data.data(), data.size()), 0);
            EXPECT_EQ(ZkStreamSetPosition(s, position, ZK_STREAM_SEEK_SET), 0);
            EXPECT_EQ(ZkDataNodeSetStreamValue(node, s, 1), 0);
        }
        // Drops the entries at this depth and below, which leaves the parent on top. A node may be
        // at most one level deeper than the one before it; a larger jump would pad the path with
        // null parents.
        stack.resize(depth);
        // Depth 0 sets the root, so a case needs exactly one such line, and it must come first.
        // Without any node lines the result is null.
        if (stack.empty())
            root = node;
        else
            EXPECT_EQ(ZkDataNodeInsertChild(stack.back(), node, -1), 0);
        stack.push_back(node);
    }
    return root;
}

// Compiles source (trickled `most` bytes at a time; -1: one memory stream)
// and writes it over tree in context; the status and the output.
std::pair<int, std::string> render(ZkLibCtx *ctx, const std::string &source, ZkDataNodeObject *tree, ZkU32 context,
                                   int most) {
    Template t;
    EXPECT_EQ(ZkCreateTemplateObject(ctx, ZkTemplateImplFreeMarker, &context, &t.t), 0);
    Stream src, out;
    Trickle trickle;
    if (most < 0) {
        // The info record takes a writable pointer and `source` is const, hence the copy. An empty
        // source is passed as a null pointer with length 0.
        std::string copy = source;
        ZkMemoryStreamInfo info{copy.empty() ? nullptr : copy.data(), copy.size(), 1, 6};
        EXPECT_EQ(memoryStream(ctx, src, &info), 0);
        const int compiled = ZkTemplateCompile(t.t, src.s);
        // A failed compile ends the run with empty output and no write attempted. Output next to
        // an error status therefore means that the error came from the write.
        if (compiled != 0)
            return {compiled, ""};
    } else {
        trickle.data = source;
        trickle.most = static_cast<std::size_t>(most);
        EXPECT_EQ(ZkCreateStreamObject(ctx, trickleImpl, &trickle, &src.s), 0);
        const int compiled = ZkTemplateCompile(t.t, src.s);
        if (compiled != 0)
            return {compiled, ""};
    }
    EXPECT_EQ(memoryStream(ctx, out), 0);
    const int status = ZkTemplateWrite(t.t, tree, out.s);
    // Closed whatever the write returned, so text produced before a failure is collected too, as
    // in the case that expects "before ".
    ZkStreamClose(out.s);
    return {status, bytesOf(out.s)};
}

// Replays the data file as a small state machine: "case" sets the label and clears the tree,
// "node" adds a tree line, "template" sets the source, and "out" runs what has been gathered. One
// case may have several "out" lines, each with its own context, status and output.
TEST(Template, CasesOfTheModelInBothContextsAndEveryChunking) {
    qbr::test::TestContext context;
    ZkLibCtx *ctx = context.ctx();
    const auto lines = qbr::test::readDataFile("streams/template_cases.txt");
    ASSERT_FALSE(lines.empty());
    std::string label, source;
    std::vector<std::vector<std::string>> ops;
    int checked = 0;
    for (const auto &line : lines) {
        const auto &f = line.fields;
        if (f[0] == "case") {
            label = f[1];
            // Only the tree lines are cleared. The source stays until the next "template" line,
            // which must therefore come before the case's first "out" line.
            ops.clear();
        } else if (f[0] == "node") {
            ops.push_back(f);
        } else if (f[0] == "template") {
            source = hexBytes(f[1]);
        } else if (f[0] == "out") {
            const ZkU32 outputContext = static_cast<ZkU32>(std::stoul(f[1]));
            const int status = std::stoi(f[2]);
            const std::string want = hexBytes(f[3]);
            // Reads of 1 byte split every marker, such as "${", across reads; 7, 4096 and random
            // sizes move the split points. The result must not depend on any of this.
            for (int most : {-1, 1, 7, 4096, 0}) {
                // Each run gets a fresh tree: a stream value is left at its end.
                Node tree;
                tree.n = build(ctx, ops);
                const auto [got, output] = render(ctx, source, tree.n, outputContext, most);
                EXPECT_EQ(got, status) << label << " context " << outputContext << " chunks " << most;
                EXPECT_TRUE(output == want) << label << " context " << outputContext << " chunks " << most
                                            << "\n got: " << output << "\nwant: " << want;
                ++checked;
            }
        }
    }
    // Guards against a data file that was cut short. Each "out" line adds 5 checks, so at least
    // 601 such lines are needed to pass.
    EXPECT_GT(checked, 3000);
}

// One tree serves all the cases. It holds strings only, so no stream position carries over from
// one run to the next.
TEST(Template, EdgeCasesInTheTextContext) {
    qbr::test::TestContext context;
    ZkLibCtx *ctx = context.ctx();
    Node tree;
    ASSERT_EQ(ZkCreateDataNodeObjectFromXMLString(ctx, "<r><user><name>Ann</name></user><x>[x]</x><b>&lt;b&gt;</b></r>",
                                                  &tree.n),
              0);
    // Only the last dollar of "$$${x}" opens an expression. "<#---->" is the shortest complete
    // comment, while in "<#-->" the comment is still open at the end. Directive tags are dropped
    // without being evaluated, so "shown" appears whatever `x` holds, and a plain "</b>" is kept
    // as text. An unknown name fails only when written, after the text in front of it has gone
    // out.
    const struct {
        const char *source;
        int status;
        const char *output;
    } cases[] = {
        {"Hello ${ user . name }!", 0, "Hello Ann!"},
        {"$$${x}", 0, "$$[x]"},
        {"$x", 0, "$x"},
        {"${", ZK_ERROR_DATA_NODE_INVALID_EXPRESSION, ""},
        {"a<#-- note -->b", 0, "ab"},
        {"<#---->", 0, ""},
        {"<#-->", ZK_ERROR_DATA_NODE_INVALID_EXPRESSION, ""},
        {"<${x}>", 0, "<[x]>"},
        {"before ${missing} after", ZK_ERROR_DATA_NODE_NOT_FOUND, "before "},
        {"", 0, ""},
        {"${b}", 0, "<b>"},
        {"<#if x>shown</#if>", 0, "shown"},
        {"a<#if", ZK_ERROR_DATA_NODE_INVALID_EXPRESSION, ""},
        {"a<#-- open", ZK_ERROR_DATA_NODE_INVALID_EXPRESSION, ""},
        {"${x-y}", ZK_ERROR_DATA_NODE_INVALID_EXPRESSION, ""},
        {"${user[1]}", ZK_ERROR_DATA_NODE_INDEX_OUT_OF_BOUNDS, ""},
        {"</b><#>", 0, "</b>"},
    };
    for (const auto &c : cases) {
        const auto [status, output] = render(ctx, c.source, tree.n, ZK_TEMPLATE_CONTEXT_TEXT, -1);
        EXPECT_EQ(status, c.status) << c.source;
        EXPECT_EQ(output, c.output) << c.source;
    }
}

TEST(Template, HtmlContextEscapesStringsAndCopiesStreams) {
    qbr::test::TestContext context;
    ZkLibCtx *ctx = context.ctx();
    Node tree;
    ASSERT_EQ(ZkCreateDataNodeObject(ctx, "r", &tree.n), 0);
    ZkDataNodeObject *s = nullptr, *m = nullptr;
    ASSERT_EQ(ZkDataNodeResolveChild(tree.n, "s", 1, &s), 0);
    ASSERT_EQ(ZkDataNodeSetStringValue(s, "<b> & 'q' \"d\""), 0);
    ASSERT_EQ(ZkDataNodeResolveChild(tree.n, "m", 1, &m), 0);
    // The comment straddles the 1 000-byte read of a stream value, and the
    // stream has been read part way.
    const std::string markup = std::string(995, 'x') + "<!-- tag -->" + std::string(1000, 'y') + "<i>";
    ZkMemoryStreamInfo info{nullptr, 0, 3, 6};
    ZkStreamObject *stream = nullptr;
    ASSERT_EQ(ZkCreateStreamObject(ctx, ZkStreamImplMemory, &info, &stream), 0);
    ASSERT_EQ(ZkStreamWrite(stream, markup.data(), markup.size()), 0);
    // The markup is 995 + 12 + 1000 + 3 = 2010 bytes long, so 1500 lies within the run of y's. A
    // write that began there would lose the comment and fail the comparison below.
    ASSERT_EQ(ZkStreamSetPosition(stream, 1500, ZK_STREAM_SEEK_SET), 0);
    // The node now holds the stream; the raw pointer is kept to query the position later and is
    // good only while the tree lives.
    ASSERT_EQ(ZkDataNodeSetStreamValue(m, stream, 1), 0);
    // Both passes write the same stream. The second finds it at its end, where the first left it,
    // and must still produce the whole markup.
    for (ZkU32 outputContext : {ZK_TEMPLATE_CONTEXT_HTML, ZK_TEMPLATE_CONTEXT_TEXT}) {
        const auto [status, output] = render(ctx, "<p title=\"${s}\">${s}</p>${m}", tree.n, outputContext, -1);
        EXPECT_EQ(status, 0);
        const std::string value = outputContext == ZK_TEMPLATE_CONTEXT_HTML
                                      ? "&lt;b&gt; &amp; &apos;q&apos; &quot;d&quot;"
                                      : "<b> & 'q' \"d\"";
        EXPECT_TRUE(output == "<p title=\"" + value + "\">" + value + "</p>" + markup) << outputContext;
        std::uint64_t at = 0;
        EXPECT_EQ(ZkStreamGetPosition(stream, &at), 0);
        EXPECT_EQ(at, markup.size()) << "a stream value is left at its end";
    }
    // The default (no info) is the HTML context.
    Template t;
    ASSERT_EQ(ZkCreateTemplateObject(ctx, ZkTemplateImplFreeMarker, nullptr, &t.t), 0);
    std::string src = "${s}";
    ZkMemoryStreamInfo srcInfo{src.data(), src.size(), 1, 6};
    Stream in, out;
    ASSERT_EQ(memoryStream(ctx, in, &srcInfo), 0);
    ASSERT_EQ(ZkTemplateCompile(t.t, in.s), 0);
    ASSERT_EQ(memoryStream(ctx, out), 0);
    ASSERT_EQ(ZkTemplateWrite(t.t, tree.n, out.s), 0);
    ZkStreamClose(out.s);
    EXPECT_EQ(bytesOf(out.s), "&lt;b&gt; &amp; &apos;q&apos; &quot;d&quot;");
}

TEST(Template, CompiledFormAndStatuses) {
    qbr::test::TestContext context;
    ZkLibCtx *ctx = context.ctx();
    Node tree;
    ASSERT_EQ(ZkCreateDataNodeObjectFromXMLString(ctx, "<r><a>1</a></r>", &tree.n), 0);
    Template t;
    ASSERT_EQ(ZkCreateTemplateObject(ctx, ZkTemplateImplFreeMarker, nullptr, &t.t), 0);
    Stream out;
    ASSERT_EQ(memoryStream(ctx, out), 0);
    // Never compiled.
    EXPECT_EQ(ZkTemplateWrite(t.t, tree.n, out.s), ZK_TEMPLATE_NOT_COMPILED);
    // Pins the number itself, so a changed definition of the constant fails here even though the
    // check above would still pass.
    EXPECT_EQ(ZK_TEMPLATE_NOT_COMPILED, 123456);
    // Compiles into the one shared template `t`. The source stream is local and gone when the call
    // returns, so a later write depends on the compiled form alone.
    auto compile = [&](const std::string &text) {
        std::string copy = text;
        ZkMemoryStreamInfo info{copy.empty() ? nullptr : copy.data(), copy.size(), 1, 6};
        Stream src;
        EXPECT_EQ(memoryStream(ctx, src, &info), 0);
        return ZkTemplateCompile(t.t, src.s);
    };
    // Compiling again replaces the form; a failed compile leaves none.
    ASSERT_EQ(compile("one ${a}"), 0);
    ASSERT_EQ(compile("two ${a}"), 0);
    ASSERT_EQ(ZkTemplateWrite(t.t, tree.n, out.s), 0);
    EXPECT_EQ(compile("three ${"), ZK_ERROR_DATA_NODE_INVALID_EXPRESSION);
    EXPECT_EQ(ZkTemplateWrite(t.t, tree.n, out.s), ZK_TEMPLATE_NOT_COMPILED);
    ZkStreamClose(out.s);
    // The one successful write accounts for the whole output: the refused writes, before the first
    // compile and after the failed one, added nothing.
    EXPECT_EQ(bytesOf(out.s), "two 1");
    // A source that cannot be read: its status.
    ZkMemoryStreamInfo closedInfo{nullptr, 0, 1, 0};
    Stream closed;
    ASSERT_EQ(memoryStream(ctx, closed, &closedInfo), 0);
    EXPECT_EQ(ZkTemplateCompile(t.t, closed.s), ZK_ERROR_STREAM_NOT_OPEN);
    // An output that refuses writes: its status.
    ASSERT_EQ(compile("x"), 0);
    ZkMemoryStreamInfo readOnlyInfo{nullptr, 0, 1, 2};
    Stream readOnly;
    ASSERT_EQ(memoryStream(ctx, readOnly, &readOnlyInfo), 0);
    EXPECT_EQ(ZkTemplateWrite(t.t, tree.n, readOnly.s), ZK_ERROR_STREAM_NOT_WRITABLE);

    // A live stream object under the template type, to show that the calls check what kind of
    // object they are given.
    auto *notTemplate = reinterpret_cast<ZkTemplateObject *>(out.s);
    ZkTemplateObject *made = nullptr;
    ZkU32 badContext = 2;
    // The calls run while this table is being initialised, in the order listed; the loop
    // afterwards only compares. Several entries share `made`, which must still be null at the end
    // because no failed creation may store an object.
    const struct {
        const char *call;
        int status;
        int expected;
    } cases[] = {
        {"create without impl", ZkCreateTemplateObject(ctx, nullptr, nullptr, &made), ZK_ERROR_NO_IMPL},
        {"create NULL out", ZkCreateTemplateObject(ctx, ZkTemplateImplFreeMarker, nullptr, nullptr), ZK_ERROR_NULL_ARG},
        {"create NULL ctx", ZkCreateTemplateObject(nullptr, ZkTemplateImplFreeMarker, nullptr, &made),
         ZK_ERROR_NULL_ARG},
        {"context word 2", ZkCreateTemplateObject(ctx, ZkTemplateImplFreeMarker, &badContext, &made),
         ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"impl NULL", ZkTemplateImplFreeMarker(nullptr, nullptr, ZK_SEL_TEMPLATE_IMPL), ZK_ERROR_NULL_ARG},
        {"impl NULL object", ZkTemplateImplFreeMarker(&made, nullptr, ZK_SEL_TEMPLATE_IMPL), ZK_ERROR_NULL_ARG},
        {"impl selector", ZkTemplateImplFreeMarker(&t.t, nullptr, 833), ZK_ERROR_INVALID_TYPE},
        {"compile NULL", ZkTemplateCompile(nullptr, out.s), ZK_ERROR_NULL_ARG},
        {"compile NULL source", ZkTemplateCompile(t.t, nullptr), ZK_ERROR_NULL_ARG},
        {"compile other object", ZkTemplateCompile(notTemplate, out.s), ZK_ERROR_INVALID_OBJ},
        {"compile from other object", ZkTemplateCompile(t.t, reinterpret_cast<ZkStreamObject *>(t.t)),
         ZK_ERROR_INVALID_STREAM},
        {"write NULL", ZkTemplateWrite(nullptr, tree.n, out.s), ZK_ERROR_NULL_ARG},
        {"write NULL tree", ZkTemplateWrite(t.t, nullptr, out.s), ZK_ERROR_NULL_ARG},
        {"write NULL output", ZkTemplateWrite(t.t, tree.n, nullptr), ZK_ERROR_NULL_ARG},
        {"write other object", ZkTemplateWrite(notTemplate, tree.n, out.s), ZK_ERROR_INVALID_OBJ},
        {"destroy other object", ZkDestroyTemplateObject(&notTemplate), ZK_ERROR_INVALID_TEMPLATE_OBJ},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.status, c.expected) << c.call;
    EXPECT_EQ(made, nullptr);
    ZkTemplateObject *none = nullptr;
    EXPECT_EQ(ZkDestroyTemplateObject(&none), 0);
    EXPECT_EQ(ZkDestroyTemplateObject(nullptr), 0);
}

TEST(Template, EachAllocationFailsCleanly) {
    streamtest::CountingContext counting;
    ZkLibCtx *ctx = counting.ctx();
    ZkDataNodeObject *tree = nullptr;
    ASSERT_EQ(ZkCreateDataNodeObjectFromXMLString(ctx, "<r><a>&lt;1&gt;</a><b>2</b></r>", &tree), 0);
    // Covers each kind of piece: text, an escaped value, a comment, a spaced expression, a dropped
    // directive and a lone dollar. The spaces on both sides of the comment survive, hence the two
    // spaces before "mid" in the expected output.
    const std::string source = "head ${a} <#-- c --> mid ${ b } <#if x>tail $ " + std::string(300, 'z');
    ZkTemplateObject *t = nullptr;
    ZkStreamObject *src = nullptr, *out = nullptr;
    std::string copy = source;
    const long made = streamtest::eachAllocationFails(
        counting, [&] {},
        [&] {
            ZkMemoryStreamInfo info{copy.data(), copy.size(), 1, 6};
            // Each step runs only if the ones before it succeeded, so the first failure's status
            // is returned. The pointers live outside the callable so that the cleanup can reach
            // whatever was made before that point.
            int status = ZkCreateTemplateObject(ctx, ZkTemplateImplFreeMarker, nullptr, &t);
            if (status == 0)
                status = ZkCreateStreamObject(ctx, ZkStreamImplMemory, &info, &src);
            if (status == 0)
                status = ZkTemplateCompile(t, src);
            if (status == 0)
                status = ZkCreateStreamObject(ctx, ZkStreamImplMemory, nullptr, &out);
            if (status == 0)
                status = ZkTemplateWrite(t, tree, out);
            return status;
        },
        [&](int status, bool failed) {
            if (failed) {
                // Either status is accepted, as an allocation that fails may surface directly or
                // as a failed write to the output stream.
                EXPECT_TRUE(status == ZK_ERROR_MEMORY || status == ZK_ERROR_STREAM_WRITE) << status;
            } else {
                EXPECT_EQ(status, 0);
                ZkStreamClose(out);
                EXPECT_EQ(bytesOf(out), "head &lt;1&gt;  mid 2 tail $ " + std::string(300, 'z'));
            }
        },
        [&] {
            ZkDestroyTemplateObject(&t);
            ZkDestroyStreamObject(&src);
            ZkDestroyStreamObject(&out);
        });
    // Keeps the test from passing with hardly any allocation having been put to the test.
    EXPECT_GT(made, 5);
    ZkDestroyDataNodeObject(&tree);
}

} // namespace
} // namespace template_test
