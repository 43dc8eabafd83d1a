// Data-node trees and their XML form: the edge cases, the character
// classes over every byte, the statuses, the cases of the independent model
// (tests/tools/datanode_model.py: XML bytes for each flag word, what reading
// them back gives, path resolution with and without creation), deep trees,
// and allocation failures while parsing.
#include <gtest/gtest.h>

#include <pthread.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "streams_test_support.h"
#include "support/data_file.h"
#include "support/fixture_sample.h"

namespace datanode_test { // file-local names, distinct in a unity build
namespace {

using streamtest::bytesOf;
using streamtest::memoryStream;
using streamtest::Node;
using streamtest::Stream;

std::string hexBytes(const std::string &field) {
    if (field == "-" || field == "=")
        return std::string();
    const auto bytes = qbr::test::fromHex(field);
    return std::string(bytes.begin(), bytes.end());
}

std::string hexOf(const std::string &bytes, const char *empty) {
    if (bytes.empty())
        return empty;
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// The tree lines of the model's dump: depth, type, name, text, number.
void dumpTree(ZkDataNodeObject *node, int depth, std::vector<std::string> *out) {
    ZkU32 type = 0;
    const char *name = nullptr;
    const char *text = nullptr;
    std::int32_t number = 0;
    ZkDataNodeGetType(node, &type);
    ZkDataNodeGetName(node, &name);
    ZkDataNodeGetStringValue(node, &text);
    if (type == ZK_DATA_NODE_INTEGER || type == ZK_DATA_NODE_BOOLEAN)
        ZkDataNodeGetIntegerValue(node, &number);
    // A node of type none whose string form was never set shows as "-"; the
    // getter answers "" for both, so none is shown as the model shows it.
    std::string textField = type == ZK_DATA_NODE_CHILDREN || type == ZK_DATA_NODE_NONE ? "-" : hexOf(text, "=");
    out->push_back("tree " + std::to_string(depth) + " " + std::to_string(type) + " " +
                   (name == nullptr ? std::string("-") : hexOf(name, "=")) + " " + textField + " " +
                   std::to_string(number));
    ZkU32 count = 0;
    ZkDataNodeGetChildCount(node, &count);
    for (ZkU32 i = 0; i < count; ++i) {
        ZkDataNodeObject *child = nullptr;
        ZkDataNodeGetChild(node, i, &child);
        dumpTree(child, depth + 1, out);
    }
}

std::vector<std::string> dump(ZkDataNodeObject *root) {
    std::vector<std::string> out;
    dumpTree(root, 0, &out);
    return out;
}

// Builds the tree of the "node" lines.
ZkDataNodeObject *build(ZkLibCtx *ctx, const std::vector<std::vector<std::string>> &ops) {
    std::vector<ZkDataNodeObject *> stack;
    ZkDataNodeObject *root = nullptr;
    for (const auto &op : ops) {
        const std::size_t depth = std::stoul(op[1]);
        const std::string name = hexBytes(op[2]);
        ZkDataNodeObject *node = nullptr;
        EXPECT_EQ(ZkCreateDataNodeObject(ctx, name.c_str(), &node), 0);
        if (op[3] == "s") {
            EXPECT_EQ(ZkDataNodeSetStringValue(node, hexBytes(op[4]).c_str()), 0);
        } else if (op[3] == "i") {
            EXPECT_EQ(ZkDataNodeSetIntegerValue(node, static_cast<std::int32_t>(std::stol(op[4]))), 0);
        } else if (op[3] == "b") {
            EXPECT_EQ(ZkDataNodeSetBooleanValue(node, static_cast<std::int32_t>(std::stol(op[4]))), 0);
        }
        stack.resize(depth);
        if (stack.empty())
            root = node;
        else
            EXPECT_EQ(ZkDataNodeInsertChild(stack.back(), node, -1), 0);
        stack.push_back(node);
    }
    return root;
}

std::string whereOf(ZkDataNodeObject *root, ZkDataNodeObject *target) {
    std::vector<std::pair<ZkDataNodeObject *, std::string>> work{{root, ""}};
    while (!work.empty()) {
        auto [node, trail] = work.back();
        work.pop_back();
        if (node == target)
            return trail.empty() ? "." : trail;
        ZkU32 count = 0;
        ZkDataNodeGetChildCount(node, &count);
        for (ZkU32 i = 0; i < count; ++i) {
            ZkDataNodeObject *child = nullptr;
            ZkDataNodeGetChild(node, i, &child);
            work.push_back({child, trail.empty() ? std::to_string(i) : trail + "," + std::to_string(i)});
        }
    }
    return "?";
}

std::string writeXml(ZkDataNodeObject *root, ZkU32 flags, int *status) {
    qbr::test::TestContext context;
    Stream s;
    EXPECT_EQ(memoryStream(context.ctx(), s), 0);
    *status = ZkDataNodeWriteXML(root, flags, s.s);
    ZkStreamClose(s.s);
    return bytesOf(s.s);
}

TEST(DataNode, CasesOfTheModel) {
    qbr::test::TestContext context;
    ZkLibCtx *ctx = context.ctx();
    const auto lines = qbr::test::readDataFile("streams/datanode_cases.txt");
    ASSERT_FALSE(lines.empty());
    std::string label;
    std::vector<std::vector<std::string>> ops;
    Node tree;
    int xmlChecked = 0, readsChecked = 0, pathsChecked = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto &f = lines[i].fields;
        // The tree lines that follow line i.
        auto followingTree = [&] {
            std::vector<std::string> want;
            while (i + 1 < lines.size() && lines[i + 1].fields[0] == "tree") {
                std::string joined;
                for (const auto &x : lines[i + 1].fields)
                    joined += (joined.empty() ? "" : " ") + x;
                want.push_back(joined);
                ++i;
            }
            return want;
        };
        if (f[0] == "case") {
            label = f[1];
            ops.clear();
            if (tree.n != nullptr)
                ZkDestroyDataNodeObject(&tree.n);
        } else if (f[0] == "node") {
            ops.push_back(f);
        } else if (f[0] == "xml") {
            if (tree.n == nullptr)
                tree.n = build(ctx, ops);
            const ZkU32 flags = static_cast<ZkU32>(std::stoul(f[1], nullptr, 16));
            int status = -1;
            const std::string xml = writeXml(tree.n, flags, &status);
            EXPECT_EQ(status, std::stoi(f[2])) << label << " flags " << f[1];
            EXPECT_EQ(hexOf(xml, "-"), f[3]) << label << " flags " << f[1];
            ++xmlChecked;
            const auto want = followingTree();
            if (status == 0) {
                Node back;
                EXPECT_EQ(ZkCreateDataNodeObjectFromXMLBuffer(ctx, xml.data(), static_cast<ZkU32>(xml.size()), &back.n),
                          0)
                    << label << " flags " << f[1];
                if (back.n != nullptr) {
                    EXPECT_EQ(dump(back.n), want) << label << " flags " << f[1];
                }
                ++readsChecked;
            }
        } else if (f[0] == "read") {
            const std::string xml = hexBytes(f[1]);
            Node back;
            EXPECT_EQ(ZkCreateDataNodeObjectFromXMLBuffer(ctx, xml.data(), static_cast<ZkU32>(xml.size()), &back.n),
                      std::stoi(f[2]))
                << label;
            const auto want = followingTree();
            if (back.n != nullptr) {
                EXPECT_EQ(dump(back.n), want) << label;
            }
            EXPECT_EQ(back.n == nullptr, want.empty()) << label;
            ++readsChecked;
        } else if (f[0] == "path") {
            if (tree.n == nullptr)
                tree.n = build(ctx, ops);
            const std::string path = hexBytes(f[1]);
            const bool create = f[2] == "1";
            Node fresh;
            ZkDataNodeObject *root = tree.n;
            if (create) {
                fresh.n = build(ctx, ops);
                root = fresh.n;
            }
            ZkDataNodeObject *found = nullptr;
            EXPECT_EQ(ZkDataNodeResolveChild(root, path.c_str(), create ? 1 : 0, &found), std::stoi(f[3]))
                << label << " path '" << path << "' create " << create;
            EXPECT_EQ(found != nullptr ? whereOf(root, found) : "-", f[4]) << label << " path '" << path << "'";
            if (create) {
                EXPECT_EQ(dump(root), followingTree()) << label << " path '" << path << "'";
            }
            ++pathsChecked;
        }
    }
    EXPECT_GT(xmlChecked, 1000);
    EXPECT_GT(readsChecked, 500);
    EXPECT_GT(pathsChecked, 500);
}

// Documents whose trees once wrote back in a form the reader refused or read
// differently: each is refused, or its tree written flat reads back to the
// same tree.
TEST(DataNode, ReadTreesWriteBackToThemselves) {
    qbr::test::TestContext context;
    ZkLibCtx *ctx = context.ctx();
    const struct {
        const char *what;
        std::string document;
        int status;
    } cases[] = {
        // NUL bytes at the start of a name left an element with the empty
        // name, written "</>".
        {"NUL in a name", hexBytes("3cbfc1c3c53e78313c000000f82f443e3c452f3e3c3c413e"), ZK_ERROR_DATA_NODE_XML_PARSE},
        {"NUL in character data", std::string("<A>x\0y</A>", 10), ZK_ERROR_DATA_NODE_XML_PARSE},
        {"NUL after the document", std::string("<A/>\0", 5), ZK_ERROR_DATA_NODE_XML_PARSE},
        // A document element named "?xml..." was taken for a declaration
        // when its written form was read again.
        {"element ?xml? after a declaration", "<?xml?><?xmlB?><C/></?xmlB?>", 0},
        {"element ?xml? after a form feed", "\f<?xml?><C/></?xml?>", 0},
        {"declaration then ?xml element", "<?xml version=\"1.0\"?><?xml><C>1</C></?xml>", 0},
    };
    for (const auto &c : cases) {
        Node tree;
        EXPECT_EQ(ZkCreateDataNodeObjectFromXMLBuffer(ctx, c.document.data(), static_cast<ZkU32>(c.document.size()),
                                                      &tree.n),
                  c.status)
            << c.what;
        EXPECT_EQ(tree.n != nullptr, c.status == 0) << c.what;
        if (tree.n == nullptr)
            continue;
        int status = -1;
        const std::string xml = writeXml(tree.n, 0, &status);
        ASSERT_EQ(status, 0) << c.what;
        Node back;
        EXPECT_EQ(ZkCreateDataNodeObjectFromXMLBuffer(ctx, xml.data(), static_cast<ZkU32>(xml.size()), &back.n), 0)
            << c.what << ": " << xml;
        if (back.n != nullptr) {
            EXPECT_EQ(dump(back.n), dump(tree.n)) << c.what;
        }
    }
}

TEST(DataNode, CharacterClassesOverEveryByte) {
    // The classes as ranges of bytes.
    const struct {
        const char *name;
        int (*classify)(int);
        std::vector<std::pair<int, int>> ranges;
    } classes[] = {
        {"valid name", CorxDataNodeValidNameChar, {{'0', '9'}, {'A', 'Z'}, {'a', 'z'}, {'_', '_'}, {'-', '-'}}},
        {"space", CorxDataNodeIsSpace, {{' ', ' '}, {'\t', '\t'}, {'\r', '\r'}, {'\n', '\n'}}},
        {"digit", CorxDataNodeIsDigit, {{'0', '9'}}},
    };
    for (const auto &k : classes) {
        for (int c = -1; c <= 256; ++c) {
            int want = 0;
            for (const auto &[from, to] : k.ranges)
                if (c >= from && c <= to)
                    want = 1;
            EXPECT_EQ(k.classify(c), want) << k.name << " " << c;
        }
    }
    EXPECT_STREQ(kDataNodeXMLFormatXMLDeclaration, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
}

TEST(DataNode, EdgeCases) {
    qbr::test::TestContext context;
    ZkLibCtx *ctx = context.ctx();
    const char doc[] = "<A><B>12</B><C>on</C><D>x1</D><E/></A>";
    Node a;
    ASSERT_EQ(ZkCreateDataNodeObjectFromXMLString(ctx, doc, &a.n), 0);
    const struct {
        const char *name;
        ZkU32 type;
        std::int32_t number;
        const char *text;
    } leaves[] = {{"B", ZK_DATA_NODE_INTEGER, 12, "12"},
                  {"C", ZK_DATA_NODE_BOOLEAN, 1, "on"},
                  {"D", ZK_DATA_NODE_STRING, 0, "x1"},
                  {"E", ZK_DATA_NODE_NONE, 0, ""}};
    for (const auto &leaf : leaves) {
        ZkDataNodeObject *n = nullptr;
        ASSERT_EQ(ZkDataNodeLookupChild(a.n, leaf.name, &n), 0);
        ZkU32 type = 99;
        EXPECT_EQ(ZkDataNodeGetType(n, &type), 0);
        EXPECT_EQ(type, leaf.type) << leaf.name;
        const char *text = nullptr;
        EXPECT_EQ(ZkDataNodeGetStringValue(n, &text), 0);
        EXPECT_STREQ(text, leaf.text);
        std::int32_t number = -7;
        if (type == ZK_DATA_NODE_INTEGER || type == ZK_DATA_NODE_BOOLEAN) {
            EXPECT_EQ(ZkDataNodeGetBooleanValue(n, &number), 0);
            EXPECT_EQ(number, leaf.number) << leaf.name;
        } else {
            EXPECT_EQ(ZkDataNodeGetIntegerValue(n, &number), ZK_ERROR_DATA_NODE_WRONG_TYPE);
        }
    }
    // Flags 0x3A10, line by line.
    int status = -1;
    EXPECT_EQ(writeXml(a.n, 0x3A10, &status), "<A>\n <B>12</B>\n <C>on</C>\n <D>x1</D>\n <E/>\n</A>\n");
    EXPECT_EQ(status, 0);

    // Less-than, ampersand and apostrophes go out as references and come back.
    Node t;
    ASSERT_EQ(ZkCreateDataNodeObject(ctx, "t", &t.n), 0);
    ASSERT_EQ(ZkDataNodeSetStringValue(t.n, "a<b & 'c' \"d\" >"), 0);
    EXPECT_EQ(writeXml(t.n, 0, &status), "<t>a&lt;b &amp; &apos;c&apos; &quot;d&quot; &gt;</t>");
    Node back;
    ASSERT_EQ(ZkCreateDataNodeObjectFromXMLString(ctx, "<t>a&lt;b &amp; &apos;c&apos; &quot;d&quot; &gt;</t>", &back.n), 0);
    const char *text = nullptr;
    ZkDataNodeGetStringValue(back.n, &text);
    EXPECT_STREQ(text, "a<b & 'c' \"d\" >");

    // -1 is "4294967295", which reads back as -1.
    ASSERT_EQ(ZkDataNodeSetIntegerValue(t.n, -1), 0);
    EXPECT_EQ(writeXml(t.n, 0, &status), "<t>4294967295</t>");
    ZkDestroyDataNodeObject(&back.n);
    ASSERT_EQ(ZkCreateDataNodeObjectFromXMLString(ctx, "<t>4294967295</t>", &back.n), 0);
    std::int32_t number = 0;
    EXPECT_EQ(ZkDataNodeGetIntegerValue(back.n, &number), 0);
    EXPECT_EQ(number, -1);

    // x[5] with create on a node with two children makes a third, unnamed.
    Node x;
    ASSERT_EQ(ZkCreateDataNodeObjectFromXMLString(ctx, "<r><x><p/><q/></x></r>", &x.n), 0);
    ZkDataNodeObject *made = nullptr;
    EXPECT_EQ(ZkDataNodeResolveChild(x.n, "x[5]", 1, &made), 0);
    ZkDataNodeObject *xNode = nullptr, *third = nullptr;
    ASSERT_EQ(ZkDataNodeLookupChild(x.n, "x", &xNode), 0);
    ASSERT_EQ(ZkDataNodeGetChild(xNode, 2, &third), 0);
    EXPECT_EQ(made, third);
    const char *name = nullptr;
    ZkDataNodeGetName(made, &name);
    EXPECT_STREQ(name, "");
    ZkU32 count = 0;
    ZkDataNodeGetChildCount(xNode, &count);
    EXPECT_EQ(count, 3u);

    // "a. b" is "a.b"; "a b" is 660; the empty path is the node.
    Node ab;
    ASSERT_EQ(ZkCreateDataNodeObjectFromXMLString(ctx, "<r><a><b>1</b></a></r>", &ab.n), 0);
    ZkDataNodeObject *one = nullptr, *two = nullptr;
    EXPECT_EQ(ZkDataNodeResolveChild(ab.n, "a.b", 0, &one), 0);
    EXPECT_EQ(ZkDataNodeResolveChild(ab.n, "a. b", 0, &two), 0);
    EXPECT_EQ(one, two);
    EXPECT_EQ(ZkDataNodeResolveChild(ab.n, "a b", 0, &two), ZK_ERROR_DATA_NODE_INVALID_EXPRESSION);
    EXPECT_EQ(ZkDataNodeResolveChild(ab.n, "", 0, &two), 0);
    EXPECT_EQ(two, ab.n);

    // Insert into an integer node: it has children, its number is gone and
    // its string form is not written.
    Node n;
    ASSERT_EQ(ZkCreateDataNodeObject(ctx, "n", &n.n), 0);
    ASSERT_EQ(ZkDataNodeSetIntegerValue(n.n, 42), 0);
    ZkDataNodeObject *c = nullptr;
    ASSERT_EQ(ZkCreateDataNodeObject(ctx, "c", &c), 0);
    ASSERT_EQ(ZkDataNodeInsertChild(n.n, c, 0), 0);
    ZkU32 type = 0;
    ZkDataNodeGetType(n.n, &type);
    EXPECT_EQ(type, ZK_DATA_NODE_CHILDREN);
    EXPECT_EQ(ZkDataNodeGetIntegerValue(n.n, &number), ZK_ERROR_DATA_NODE_WRONG_TYPE);
    EXPECT_EQ(writeXml(n.n, 0, &status), "<n><c/></n>");

    // Level 1 without an indentation flag: 662; flags 0 on a single leaf.
    ZkDataNodeSetStringValue(t.n, "v");
    EXPECT_EQ(writeXml(t.n, 0x0001, &status), "");
    EXPECT_EQ(status, ZK_ERROR_DATA_NODE_INVALID_FORMAT_FLAGS);
    EXPECT_EQ(writeXml(t.n, 0, &status), "<t>v</t>");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(writeXml(t.n, 0x1000, &status), "");
    EXPECT_EQ(status, ZK_ERROR_DATA_NODE_INVALID_FORMAT_FLAGS);
    // The declaration opens the document even with a level.
    EXPECT_EQ(writeXml(t.n, 0x5A22, &status), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n    <t>v</t>\n");
}

TEST(DataNode, StatusesOfEveryCall) {
    qbr::test::TestContext context;
    ZkLibCtx *ctx = context.ctx();
    Node root, leaf, other;
    ASSERT_EQ(ZkCreateDataNodeObject(ctx, "root", &root.n), 0);
    ASSERT_EQ(ZkCreateDataNodeObject(ctx, "leaf", &leaf.n), 0);
    ASSERT_EQ(ZkCreateDataNodeObject(ctx, "other", &other.n), 0);
    ZkDataNodeObject *child = nullptr;
    ASSERT_EQ(ZkDataNodeResolveChild(root.n, "a.b", 1, &child), 0);
    ZkDataNodeObject *a = nullptr;
    ASSERT_EQ(ZkDataNodeLookupChild(root.n, "a", &a), 0);
    Stream s, readOnly;
    ASSERT_EQ(memoryStream(ctx, s), 0);
    char data[] = "x";
    ZkMemoryStreamInfo info{data, 1, 1, 2};
    ASSERT_EQ(memoryStream(ctx, readOnly, &info), 0);
    ZkTemplateObject *tmpl = nullptr;
    ASSERT_EQ(ZkCreateTemplateObject(ctx, ZkTemplateImplFreeMarker, nullptr, &tmpl), 0);
    const std::string longName(253, 'n');
    Node longNode;
    ASSERT_EQ(ZkCreateDataNodeObject(ctx, longName.c_str(), &longNode.n), 0);
    Node exact;
    ASSERT_EQ(ZkCreateDataNodeObject(ctx, std::string(252, 'n').c_str(), &exact.n), 0);

    const char *text = nullptr;
    ZkU32 u = 0;
    std::int32_t i = 0;
    ZkStreamObject *stream = nullptr;
    ZkDataNodeObject *out = nullptr;
    const struct {
        const char *call;
        int status;
        int expected;
    } cases[] = {
        {"create NULL ctx", ZkCreateDataNodeObject(nullptr, "x", &out), ZK_ERROR_NULL_ARG},
        {"create NULL out", ZkCreateDataNodeObject(ctx, "x", nullptr), ZK_ERROR_NULL_ARG},
        {"create not a ctx", ZkCreateDataNodeObject(reinterpret_cast<ZkLibCtx *>(tmpl), "x", &out),
         ZK_ERROR_INVALID_LIB_CTX},
        {"destroy NULL", ZkDestroyDataNodeObject(nullptr), ZK_ERROR_NULL_ARG},
        {"destroy NULL node", ZkDestroyDataNodeObject(&out), ZK_ERROR_NULL_ARG},
        {"name NULL", ZkDataNodeGetName(nullptr, &text), ZK_ERROR_NULL_ARG},
        {"name NULL out", ZkDataNodeGetName(root.n, nullptr), ZK_ERROR_NULL_ARG},
        {"set name NULL", ZkDataNodeSetName(nullptr, "x"), ZK_ERROR_NULL_ARG},
        {"type NULL out", ZkDataNodeGetType(root.n, nullptr), ZK_ERROR_NULL_ARG},
        {"set type 6", ZkDataNodeSetType(leaf.n, 6), ZK_ERROR_INVALID_INPUT},
        {"string NULL out", ZkDataNodeGetStringValue(root.n, nullptr), ZK_ERROR_NULL_ARG},
        {"set string NULL node", ZkDataNodeSetStringValue(nullptr, "x"), ZK_ERROR_NULL_ARG},
        {"integer of none", ZkDataNodeGetIntegerValue(leaf.n, &i), ZK_ERROR_DATA_NODE_WRONG_TYPE},
        {"boolean of children", ZkDataNodeGetBooleanValue(root.n, &i), ZK_ERROR_DATA_NODE_WRONG_TYPE},
        {"integer NULL out", ZkDataNodeGetIntegerValue(leaf.n, nullptr), ZK_ERROR_NULL_ARG},
        {"stream of none", ZkDataNodeGetStreamValue(leaf.n, &stream), ZK_ERROR_DATA_NODE_WRONG_TYPE},
        {"set stream NULL", ZkDataNodeSetStreamValue(leaf.n, nullptr, 0), ZK_ERROR_NULL_ARG},
        {"set stream other object", ZkDataNodeSetStreamValue(leaf.n, reinterpret_cast<ZkStreamObject *>(tmpl), 0),
         ZK_ERROR_INVALID_STREAM},
        {"count NULL out", ZkDataNodeGetChildCount(root.n, nullptr), ZK_ERROR_NULL_ARG},
        {"child of a leaf", ZkDataNodeGetChild(leaf.n, 0, &out), ZK_ERROR_DATA_NODE_WRONG_TYPE},
        {"child past the end", ZkDataNodeGetChild(root.n, 1, &out), ZK_ERROR_DATA_NODE_INDEX_OUT_OF_BOUNDS},
        {"lookup in a leaf", ZkDataNodeLookupChild(leaf.n, "a", &out), ZK_ERROR_DATA_NODE_WRONG_TYPE},
        {"lookup missing", ZkDataNodeLookupChild(root.n, "zz", &out), ZK_ERROR_DATA_NODE_NOT_FOUND},
        {"lookup NULL name", ZkDataNodeLookupChild(root.n, nullptr, &out), ZK_ERROR_NULL_ARG},
        {"insert NULL child", ZkDataNodeInsertChild(root.n, nullptr, 0), ZK_ERROR_NULL_ARG},
        {"insert a child twice", ZkDataNodeInsertChild(other.n, a, 0), ZK_ERROR_INVALID_INPUT},
        {"insert into itself", ZkDataNodeInsertChild(leaf.n, leaf.n, 0), ZK_ERROR_INVALID_INPUT},
        {"insert an ancestor", ZkDataNodeInsertChild(child, root.n, 0), ZK_ERROR_INVALID_INPUT},
        {"remove from a leaf", ZkDataNodeRemoveChild(leaf.n, a), ZK_ERROR_DATA_NODE_WRONG_TYPE},
        {"remove a stranger", ZkDataNodeRemoveChild(root.n, other.n), ZK_ERROR_DATA_NODE_NOT_FOUND},
        {"remove a grandchild", ZkDataNodeRemoveChild(root.n, child), ZK_ERROR_DATA_NODE_NOT_FOUND},
        {"remove NULL", ZkDataNodeRemoveChild(root.n, nullptr), ZK_ERROR_NULL_ARG},
        {"resolve NULL path", ZkDataNodeResolveChild(root.n, nullptr, 0, &out), ZK_ERROR_NULL_ARG},
        {"resolve NULL out", ZkDataNodeResolveChild(root.n, "a", 0, nullptr), ZK_ERROR_NULL_ARG},
        {"resolve missing", ZkDataNodeResolveChild(root.n, "a.c", 0, &out), ZK_ERROR_DATA_NODE_NOT_FOUND},
        {"resolve through a leaf", ZkDataNodeResolveChild(root.n, "a.b.c", 0, &out), ZK_ERROR_DATA_NODE_WRONG_TYPE},
        {"resolve index", ZkDataNodeResolveChild(root.n, "[1]", 0, &out), ZK_ERROR_DATA_NODE_INDEX_OUT_OF_BOUNDS},
        {"resolve 2^31", ZkDataNodeResolveChild(root.n, "[2147483648]", 1, &out), ZK_ERROR_DATA_NODE_INVALID_EXPRESSION},
        {"resolve 2^32 + 1", ZkDataNodeResolveChild(root.n, "[4294967297]", 1, &out),
         ZK_ERROR_DATA_NODE_INVALID_EXPRESSION},
        {"resolve 256 letters", ZkDataNodeResolveChild(root.n, std::string(256, 'q').c_str(), 1, &out),
         ZK_ERROR_DATA_NODE_INVALID_EXPRESSION},
        {"resolve no digits", ZkDataNodeResolveChild(root.n, "[ ]", 1, &out), ZK_ERROR_DATA_NODE_INVALID_EXPRESSION},
        {"resolve no bracket", ZkDataNodeResolveChild(root.n, "[0", 1, &out), ZK_ERROR_DATA_NODE_INVALID_EXPRESSION},
        {"resolve other byte", ZkDataNodeResolveChild(root.n, "a/b", 1, &out), ZK_ERROR_DATA_NODE_INVALID_EXPRESSION},
        {"write NULL root", ZkDataNodeWriteXML(nullptr, 0, s.s), ZK_ERROR_NULL_ARG},
        {"write NULL stream", ZkDataNodeWriteXML(root.n, 0, nullptr), ZK_ERROR_NULL_ARG},
        {"write other object", ZkDataNodeWriteXML(root.n, 0, reinterpret_cast<ZkStreamObject *>(tmpl)),
         ZK_ERROR_INVALID_STREAM},
        {"write nesting without indent", ZkDataNodeWriteXML(root.n, 0x2000, s.s), ZK_ERROR_DATA_NODE_INVALID_FORMAT_FLAGS},
        {"write 253-byte name", ZkDataNodeWriteXML(longNode.n, 0, s.s), ZK_ERROR_BUFFER_TOO_SMALL},
        {"write 252-byte name", ZkDataNodeWriteXML(exact.n, 0, s.s), 0},
        {"write read-only stream", ZkDataNodeWriteXML(root.n, 0, readOnly.s), ZK_ERROR_STREAM_NOT_WRITABLE},
        {"read NULL ctx", ZkCreateDataNodeObjectFromXMLString(nullptr, "<a/>", &out), ZK_ERROR_NULL_ARG},
        {"read NULL text", ZkCreateDataNodeObjectFromXMLString(ctx, nullptr, &out), ZK_ERROR_NULL_ARG},
        {"read NULL out", ZkCreateDataNodeObjectFromXMLString(ctx, "<a/>", nullptr), ZK_ERROR_NULL_ARG},
        {"read NULL buffer", ZkCreateDataNodeObjectFromXMLBuffer(ctx, nullptr, 3, &out), ZK_ERROR_NULL_ARG},
        {"read empty", ZkCreateDataNodeObjectFromXMLBuffer(ctx, nullptr, 0, &out), ZK_ERROR_DATA_NODE_XML_PARSE},
        {"read no element", ZkCreateDataNodeObjectFromXMLString(ctx, "just text", &out), ZK_ERROR_DATA_NODE_XML_PARSE},
        {"read bad reference", ZkCreateDataNodeObjectFromXMLString(ctx, "<a>&bogus;</a>", &out),
         ZK_ERROR_DATA_NODE_XML_PARSE},
        {"read unclosed declaration", ZkCreateDataNodeObjectFromXMLString(ctx, "<?xml version", &out),
         ZK_ERROR_DATA_NODE_XML_PARSE},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.status, c.expected) << c.call;
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(ZkDataNodeGetChildCount(leaf.n, &u), 0);
    EXPECT_EQ(u, 0u);
    // Every node kept its place.
    ZkDataNodeObject *again = nullptr;
    EXPECT_EQ(ZkDataNodeResolveChild(root.n, "a.b", 0, &again), 0);
    EXPECT_EQ(again, child);
    ZkDestroyTemplateObject(&tmpl);
}

TEST(DataNode, ChildrenAndStreamsChangeHands) {
    qbr::test::TestContext context;
    ZkLibCtx *ctx = context.ctx();
    Node root;
    ASSERT_EQ(ZkCreateDataNodeObjectFromXMLString(ctx, "<r><a>1</a><b>2</b><c>3</c></r>", &root.n), 0);
    // Insert at 0, after the k-th, past the end and -1.
    const struct {
        const char *name;
        std::int32_t index;
        const char *order;
    } inserts[] = {{"x", 0, "xabc"}, {"y", 2, "xaybc"}, {"z", 99, "xaybcz"}, {"w", -1, "xaybczw"}, {"v", 6, "xaybczvw"}};
    for (const auto &k : inserts) {
        ZkDataNodeObject *n = nullptr;
        ASSERT_EQ(ZkCreateDataNodeObject(ctx, k.name, &n), 0);
        ASSERT_EQ(ZkDataNodeInsertChild(root.n, n, k.index), 0);
        std::string order;
        ZkU32 count = 0;
        ZkDataNodeGetChildCount(root.n, &count);
        for (ZkU32 i = 0; i < count; ++i) {
            ZkDataNodeObject *c = nullptr;
            ZkDataNodeGetChild(root.n, i, &c);
            const char *name = nullptr;
            ZkDataNodeGetName(c, &name);
            order += name;
        }
        EXPECT_EQ(order, k.order);
    }
    // A removed child is the caller's, can go elsewhere, and is destroyed
    // by its new owner; the list stays whole (the last one, the first one).
    for (const char *name : {"w", "x", "b"}) {
        ZkDataNodeObject *c = nullptr;
        ASSERT_EQ(ZkDataNodeLookupChild(root.n, name, &c), 0);
        ASSERT_EQ(ZkDataNodeRemoveChild(root.n, c), 0);
        EXPECT_EQ(ZkDataNodeLookupChild(root.n, name, &c), ZK_ERROR_DATA_NODE_NOT_FOUND);
        Node holder;
        holder.n = c;
        ZkDataNodeObject *grand = nullptr;
        ASSERT_EQ(ZkDataNodeResolveChild(holder.n, "inner", 1, &grand), 0);
    }
    int status = -1;
    EXPECT_EQ(writeXml(root.n, 0, &status), "<r><a>1</a><y/><c>3</c><z/><v/></r>");
    ZkDataNodeObject *z = nullptr;
    ASSERT_EQ(ZkDataNodeLookupChild(root.n, "z", &z), 0);
    ZkDataNodeObject *v = nullptr;
    ASSERT_EQ(ZkCreateDataNodeObject(ctx, "late", &v), 0);
    ASSERT_EQ(ZkDataNodeInsertChild(root.n, v, -1), 0) << "appending after removing the last";
    // Destroying a child takes it out of its parent.
    ASSERT_EQ(ZkDestroyDataNodeObject(&z), 0);
    EXPECT_EQ(z, nullptr);
    EXPECT_EQ(writeXml(root.n, 0, &status), "<r><a>1</a><y/><c>3</c><v/><late/></r>");

    // Streams: owned ones are destroyed when replaced or with the node (no
    // leak under the sanitizers); setting the same stream again keeps it.
    ZkDataNodeObject *a = nullptr;
    ASSERT_EQ(ZkDataNodeLookupChild(root.n, "a", &a), 0);
    for (int round = 0; round < 3; ++round) {
        ZkStreamObject *owned = nullptr;
        ASSERT_EQ(ZkCreateStreamObject(ctx, ZkStreamImplMemory, nullptr, &owned), 0);
        ASSERT_EQ(ZkDataNodeSetStreamValue(a, owned, 1), 0);
        ASSERT_EQ(ZkDataNodeSetStreamValue(a, owned, 1), 0);
        ZkStreamObject *got = nullptr;
        EXPECT_EQ(ZkDataNodeGetStreamValue(a, &got), 0);
        EXPECT_EQ(got, owned);
    }
    EXPECT_EQ(writeXml(root.n, 0, &status), "<r><a/><y/><c>3</c><v/><late/></r>");
    Stream borrowed;
    ASSERT_EQ(memoryStream(ctx, borrowed), 0);
    ASSERT_EQ(ZkDataNodeSetStreamValue(a, borrowed.s, 0), 0);
    ASSERT_EQ(ZkDataNodeSetType(a, ZK_DATA_NODE_STRING), 0);
    EXPECT_EQ(ZkStreamWrite(borrowed.s, "still here", 10), 0) << "a stream the node does not own outlives it";
    ASSERT_EQ(ZkDataNodeSetType(root.n, ZK_DATA_NODE_CHILDREN), 0);
    ZkU32 count = 9;
    ZkDataNodeGetChildCount(root.n, &count);
    EXPECT_EQ(count, 0u) << "setting the type releases the children";
}

// A document nested n deep.
std::string nested(int n) {
    std::string doc;
    for (int i = 0; i < n; ++i)
        doc += "<e>";
    doc += "x";
    for (int i = 0; i < n; ++i)
        doc += "</e>";
    return doc;
}

TEST(DataNode, DeepTrees) {
    qbr::test::TestContext context;
    ZkLibCtx *ctx = context.ctx();
    Node ok;
    EXPECT_EQ(ZkCreateDataNodeObjectFromXMLString(ctx, nested(256).c_str(), &ok.n), 0);
    int status = -1;
    EXPECT_EQ(writeXml(ok.n, 0, &status), nested(256));
    Node tooDeep;
    EXPECT_EQ(ZkCreateDataNodeObjectFromXMLString(ctx, nested(257).c_str(), &tooDeep.n), ZK_ERROR_DATA_NODE_XML_PARSE);
    EXPECT_EQ(tooDeep.n, nullptr);

    // A million levels built through the API, written and destroyed on a
    // thread with a 256 KiB stack.
    struct Work {
        ZkLibCtx *ctx = nullptr;
        int built = -1, written = -1, destroyed = -1;
        std::uint64_t size = 0;
        std::string head, tail;
    } work;
    work.ctx = ctx;
    constexpr int kLevels = 1000000;
    auto body = [](void *arg) -> void * {
        auto *w = static_cast<Work *>(arg);
        ZkDataNodeObject *root = nullptr;
        w->built = ZkCreateDataNodeObject(w->ctx, "n", &root);
        ZkDataNodeObject *deepest = root;
        for (int i = 1; i < kLevels && w->built == 0; ++i) {
            ZkDataNodeObject *n = nullptr;
            w->built = ZkCreateDataNodeObject(w->ctx, "n", &n);
            if (w->built == 0)
                w->built = ZkDataNodeInsertChild(deepest, n, -1);
            deepest = n;
        }
        ZkStreamObject *s = nullptr;
        ZkCreateStreamObject(w->ctx, ZkStreamImplMemory, nullptr, &s);
        w->written = ZkDataNodeWriteXML(root, 0, s);
        ZkStreamClose(s);
        void *buffer = nullptr;
        ZkStreamGetBuffer(s, &buffer, &w->size);
        const char *bytes = static_cast<const char *>(buffer);
        w->head.assign(bytes, 12);
        w->tail.assign(bytes + w->size - 12, 12);
        ZkDestroyStreamObject(&s);
        w->destroyed = ZkDestroyDataNodeObject(&root);
        return nullptr;
    };
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, body, &work), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(work.built, 0);
    EXPECT_EQ(work.written, 0);
    EXPECT_EQ(work.destroyed, 0);
    // <n> ... <n/> ... </n>: 3 bytes down, 4 for the leaf, 4 up.
    EXPECT_EQ(work.size, 3u * (kLevels - 1) + 4 + 4u * (kLevels - 1));
    EXPECT_EQ(work.head, "<n><n><n><n>");
    EXPECT_EQ(work.tail, "</n></n></n>");
}

TEST(DataNode, EachAllocationOfAParseFailsCleanly) {
    streamtest::CountingContext counting;
    ZkLibCtx *ctx = counting.ctx();
    const std::string doc =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root a=\"1\"><user><name>Ann &amp; Bob</name><id>42</id>"
        "<ok>on</ok></user><list><i>1</i><i>2</i><i/></list></root>";
    ZkDataNodeObject *tree = nullptr;
    const long made = streamtest::eachAllocationFails(
        counting, [&] {},
        [&] { return ZkCreateDataNodeObjectFromXMLBuffer(ctx, doc.data(), static_cast<ZkU32>(doc.size()), &tree); },
        [&](int status, bool failed) {
            EXPECT_EQ(status, failed ? ZK_ERROR_MEMORY : 0);
            EXPECT_EQ(tree == nullptr, failed);
        },
        [&] {
            if (tree != nullptr)
                ZkDestroyDataNodeObject(&tree);
        });
    EXPECT_GT(made, 20);

    // Building and writing through the API: every failure is ZK_ERROR_MEMORY
    // (or the stream's growth failure) and leaks nothing.
    ZkDataNodeObject *root = nullptr;
    ZkStreamObject *s = nullptr;
    streamtest::eachAllocationFails(
        counting, [&] {},
        [&] {
            int status = ZkCreateDataNodeObject(ctx, "root", &root);
            ZkDataNodeObject *c = nullptr;
            if (status == 0)
                status = ZkDataNodeResolveChild(root, "a.b[0].c", 1, &c);
            if (status == 0)
                status = ZkDataNodeSetStringValue(c, "text");
            if (status == 0)
                status = ZkDataNodeSetName(c, "renamed");
            if (status == 0)
                status = ZkDataNodeSetIntegerValue(c, 5);
            if (status == 0)
                status = ZkCreateStreamObject(ctx, ZkStreamImplMemory, nullptr, &s);
            if (status == 0)
                status = ZkDataNodeWriteXML(root, 0x3A20, s);
            return status;
        },
        [&](int status, bool failed) {
            if (failed) {
                EXPECT_TRUE(status == ZK_ERROR_MEMORY || status == ZK_ERROR_STREAM_WRITE) << status;
            } else {
                EXPECT_EQ(status, 0);
            }
        },
        [&] {
            if (root != nullptr)
                ZkDestroyDataNodeObject(&root);
            ZkDestroyStreamObject(&s);
        });
}

} // namespace
} // namespace datanode_test
