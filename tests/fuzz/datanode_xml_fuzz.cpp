// datanode_xml_fuzz.cpp - data-node trees from outside XML
// (ZkCreateDataNodeObjectFromXMLBuffer).
//
// Input: the document itself.
//
//  - The status is 0, ZK_ERROR_DATA_NODE_XML_PARSE or ZK_ERROR_MEMORY, and a
//    tree is handed out exactly when it is 0.
//  - A tree read is written (flags 0 and the indented form with the
//    declaration) and read again: the same names, types, numbers and leaf
//    texts.  Names longer than 252 bytes refuse to be written with
//    ZK_ERROR_BUFFER_TOO_SMALL.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "quiblumo/quiblumo.h"

namespace datanode_xml_fuzz {

namespace {

using namespace qbr::fuzz;

void describe(ZkDataNodeObject *node, int depth, std::string *out, bool *longName) {
    // Iterative: the reader nests at most 256 deep, but the walk need not rely on it.
    std::vector<std::pair<ZkDataNodeObject *, int>> work{{node, depth}};
    while (!work.empty()) {
        auto [n, d] = work.back();
        work.pop_back();
        ZkU32 type = 0, count = 0;
        const char *name = nullptr;
        const char *text = nullptr;
        std::int32_t number = 0;
        FUZZ_CHECK(ZkDataNodeGetType(n, &type) == 0);
        FUZZ_CHECK(ZkDataNodeGetName(n, &name) == 0 && name != nullptr);
        FUZZ_CHECK(ZkDataNodeGetStringValue(n, &text) == 0 && text != nullptr);
        FUZZ_CHECK(type <= ZK_DATA_NODE_CHILDREN && type != ZK_DATA_NODE_STREAM);
        if (type == ZK_DATA_NODE_INTEGER || type == ZK_DATA_NODE_BOOLEAN)
            FUZZ_CHECK(ZkDataNodeGetIntegerValue(n, &number) == 0);
        if (std::strlen(name) > 252)
            *longName = true;
        *out += std::to_string(d) + " " + std::to_string(type) + " " + name + " " +
                (type == ZK_DATA_NODE_CHILDREN ? std::string() : std::string(text)) + " " + std::to_string(number) +
                "\n";
        FUZZ_CHECK(ZkDataNodeGetChildCount(n, &count) == 0);
        for (ZkU32 i = count; i > 0; --i) {
            ZkDataNodeObject *c = nullptr;
            FUZZ_CHECK(ZkDataNodeGetChild(n, i - 1, &c) == 0 && c != nullptr);
            work.push_back({c, d + 1});
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size > 65536)
        return 0;
    ZkLibCtx *ctx = context();
    void *errors = nullptr;
    if (ZkGetLibCtxParam(ctx, ZkLibCtxParamErrorCtx, &errors) == 0 && errors != nullptr)
        ZkClearErrorCtx(static_cast<ZkErrorCtx *>(errors));
    const Exact input(data, size);
    ZkDataNodeObject *tree = nullptr;
    const int status = ZkCreateDataNodeObjectFromXMLBuffer(ctx, input.data(), input.size(), &tree);
    FUZZ_CHECK_STATUS(status, {0, ZK_ERROR_DATA_NODE_XML_PARSE, ZK_ERROR_MEMORY});
    FUZZ_CHECK((status == 0) == (tree != nullptr));
    if (tree == nullptr)
        return 0;
    std::string first;
    bool longName = false;
    describe(tree, 0, &first, &longName);
    for (ZkU32 flags : {0x0000u, 0x7A20u}) {
        ZkStreamObject *stream = nullptr;
        FUZZ_CHECK(ZkCreateStreamObject(ctx, ZkStreamImplMemory, nullptr, &stream) == 0);
        const int written = ZkDataNodeWriteXML(tree, flags, stream);
        if (longName) {
            FUZZ_CHECK(written == ZK_ERROR_BUFFER_TOO_SMALL);
        } else {
            FUZZ_CHECK(written == 0);
            void *bytes = nullptr;
            std::uint64_t length = 0;
            FUZZ_CHECK(ZkStreamClose(stream) == 0);
            FUZZ_CHECK(ZkStreamGetBuffer(stream, &bytes, &length) == 0);
            ZkDataNodeObject *again = nullptr;
            FUZZ_CHECK(ZkCreateDataNodeObjectFromXMLBuffer(ctx, bytes, static_cast<ZkU32>(length), &again) == 0);
            std::string second;
            bool unused = false;
            describe(again, 0, &second, &unused);
            FUZZ_CHECK(second == first);
            FUZZ_CHECK(ZkDestroyDataNodeObject(&again) == 0);
        }
        FUZZ_CHECK(ZkDestroyStreamObject(&stream) == 0);
    }
    FUZZ_CHECK(ZkDestroyDataNodeObject(&tree) == 0 && tree == nullptr);
    return 0;
}

} // namespace datanode_xml_fuzz
