// qy_xml_fuzz.cpp - the qy XML parser (qyXmlParserParse) on outside bytes.
//
// Input: the document itself.
//
//  - The status is one the parser may answer: 0, ZK_ERROR_MEMORY,
//    ZK_ERROR_NULL_ARG (character data or an end tag outside the document
//    element), ZK_ERROR_INVALID_INPUT, ZK_ERROR_INVALID_ENCODING or
//    ZK_ERROR_NUMERIC_CONVERSION (numeric references).
//  - The tree is well formed whatever the status: elements have a name and an
//    attribute table whose head entry is nameless, at most 1 024 attributes
//    and children in an array of childCount; text nodes have text and no
//    children; no two text nodes are adjacent and an element's first child
//    is text; nothing is nested deeper than 256 elements.
//  - A document that closes every element and holds no NUL byte is written
//    back (names as they are, "&" "<" escaped in text, "&" '"' in values)
//    and parsed again: the same tree, every element closed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "qbr-core/providers/qylib/source/qyInputStream.h"
#include "qbr-core/providers/qylib/source/qyXmlParser.h"
#include "quiblumo/quiblumo.h"
#include "unit/qy_xml_dump.h"

namespace qy_xml_fuzz {

namespace {

using namespace qbr::fuzz;

struct Parse {
    int status = 0;
    std::string tree;
    bool closed = false; // every element closed
    std::string written; // the tree written back
};

void checkTree(const qyXmlNode *root) {
    if (root == nullptr)
        return;
    FUZZ_CHECK(root->kind == kQyXmlElement);
    std::vector<std::pair<const qyXmlNode *, std::uint32_t>> work{{root, 1}};
    while (!work.empty()) {
        const auto [node, depth] = work.back();
        work.pop_back();
        FUZZ_CHECK(node != nullptr);
        if (node->kind == kQyXmlText) {
            FUZZ_CHECK(node->text != nullptr && node->name == nullptr && node->attributes == nullptr);
            FUZZ_CHECK(node->childCount == 0);
            continue;
        }
        FUZZ_CHECK(node->kind == kQyXmlElement);
        FUZZ_CHECK(depth <= kQyXmlMaxDepth);
        FUZZ_CHECK(node->name != nullptr && node->text == nullptr);
        FUZZ_CHECK(node->attributes != nullptr && node->attributes->name == nullptr);
        std::uint32_t attributes = 0;
        for (const qyTable *e = node->attributes->next; e != nullptr; e = e->next, ++attributes)
            FUZZ_CHECK(e->name != nullptr && e->name[0] != '\0' && e->value != nullptr);
        FUZZ_CHECK(attributes <= kQyXmlMaxAttributes);
        FUZZ_CHECK(node->childCount >= 0 && node->childCount <= node->childCapacity);
        FUZZ_CHECK(node->childCount == 0 || node->children != nullptr);
        for (std::int32_t i = 0; i < node->childCount; ++i) {
            const qyXmlNode *child = node->children[i];
            FUZZ_CHECK(child != nullptr);
            if (i == 0)
                FUZZ_CHECK(child->kind == kQyXmlText);
            else
                FUZZ_CHECK(child->kind != kQyXmlText || node->children[i - 1]->kind != kQyXmlText);
            work.emplace_back(child, depth + 1);
        }
    }
}

void escapeInto(std::string &out, const char *text, bool value) {
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p == '&')
            out += "&amp;";
        else if (!value && *p == '<')
            out += "&lt;";
        else if (value && *p == '"')
            out += "&quot;";
        else
            out.push_back(*p);
    }
}

// Writes the tree back as a document (iteratively: any depth).
std::string writeBack(const qyXmlNode *root) {
    std::string out;
    struct Item {
        const qyXmlNode *node;
        bool close;
    };
    std::vector<Item> work{{root, false}};
    while (!work.empty()) {
        const Item item = work.back();
        work.pop_back();
        const qyXmlNode *node = item.node;
        if (item.close) {
            out += "</" + std::string(node->name) + ">";
            continue;
        }
        if (node->kind == kQyXmlText) {
            escapeInto(out, node->text, false);
            continue;
        }
        out += "<" + std::string(node->name);
        for (const qyTable *e = node->attributes->next; e != nullptr; e = e->next) {
            out += " " + std::string(e->name) + "=\"";
            escapeInto(out, e->value, true);
            out += "\"";
        }
        if (node->childCount == 0) {
            out += "/>";
            continue;
        }
        out += ">";
        work.push_back({node, true});
        for (std::int32_t i = node->childCount - 1; i >= 0; --i)
            work.push_back({node->children[i], false});
    }
    return out;
}

Parse parse(ZkLibCtx *ctx, const char *data, std::size_t size) {
    Parse out;
    qyInputStream *stream = nullptr;
    qyXmlParser *parser = nullptr;
    FUZZ_CHECK(qyInputStreamCreate(QYInputStreamImplString, data, size, 0, &stream, ctx) == 0);
    FUZZ_CHECK(qyXmlParserCreate(&parser, ctx) == 0);
    out.status = qyXmlParserParse(parser, stream, ctx);
    FUZZ_CHECK_STATUS(out.status, {0, ZK_ERROR_MEMORY, ZK_ERROR_NULL_ARG, ZK_ERROR_INVALID_INPUT,
                                   ZK_ERROR_INVALID_ENCODING, ZK_ERROR_NUMERIC_CONVERSION});
    checkTree(parser->document);
    FUZZ_CHECK(parser->openElements->count <= kQyXmlMaxDepth);
    out.tree = qytest::dumpTree(parser->document);
    out.closed = out.status == 0 && parser->document != nullptr && parser->openElements->count == 0;
    if (out.closed)
        out.written = writeBack(parser->document);
    qyXmlParserFree(&parser, ctx);
    FUZZ_CHECK(parser == nullptr);
    qyInputStreamFree(&stream, ctx);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size > 65536)
        return 0;
    ZkLibCtx *ctx = context();
    // Every failing parse records its error: start each input afresh so the
    // thread's record does not grow across the run.
    void *errors = nullptr;
    if (ZkGetLibCtxParam(ctx, ZkLibCtxParamErrorCtx, &errors) == 0 && errors != nullptr)
        ZkClearErrorCtx(static_cast<ZkErrorCtx *>(errors));
    const char *text = reinterpret_cast<const char *>(data);
    const Parse first = parse(ctx, text, size);
    if (!first.closed || std::string(text, size).find('\0') != std::string::npos)
        return 0;
    const Parse again = parse(ctx, first.written.data(), first.written.size());
    FUZZ_CHECK(again.status == 0);
    FUZZ_CHECK(again.closed);
    FUZZ_CHECK(again.tree == first.tree);
    return 0;
}

} // namespace qy_xml_fuzz
