// datanode_path_fuzz.cpp - paths from outside (ZkDataNodeResolveChild) over
// a fixed tree, with and without creating what is missing.
//
// Input: a control octet (bit 0: create), then the path (up to its first
// NUL).
//
//  - The status is 0 or one of ZK_ERROR_DATA_NODE_NOT_FOUND, _WRONG_TYPE,
//    _INVALID_EXPRESSION, _INDEX_OUT_OF_BOUNDS, ZK_ERROR_MEMORY; a node is
//    handed out exactly when it is 0.
//  - Without creating, the tree is unchanged, and a path that resolves
//    resolves again to the same node.
//  - With creating, ZK_ERROR_DATA_NODE_NOT_FOUND never comes back; a path
//    without "[" that resolved resolves again, without creating, to the
//    same node.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "quiblumo/quiblumo.h"

namespace datanode_path_fuzz {

namespace {

using namespace qbr::fuzz;

const char kTree[] = "<r><a><b>1</b><b>two</b><c><d>on</d></c></a><list><i>1</i><i>2</i><i/></list><e/><f>x</f></r>";

std::string xmlOf(ZkLibCtx *ctx, ZkDataNodeObject *tree) {
    ZkStreamObject *stream = nullptr;
    FUZZ_CHECK(ZkCreateStreamObject(ctx, ZkStreamImplMemory, nullptr, &stream) == 0);
    FUZZ_CHECK(ZkDataNodeWriteXML(tree, 0, stream) == 0);
    FUZZ_CHECK(ZkStreamClose(stream) == 0);
    void *bytes = nullptr;
    std::uint64_t length = 0;
    FUZZ_CHECK(ZkStreamGetBuffer(stream, &bytes, &length) == 0);
    std::string out(static_cast<const char *>(bytes), length);
    FUZZ_CHECK(ZkDestroyStreamObject(&stream) == 0);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size > 8192)
        return 0;
    ZkLibCtx *ctx = context();
    void *errors = nullptr;
    if (ZkGetLibCtxParam(ctx, ZkLibCtxParamErrorCtx, &errors) == 0 && errors != nullptr)
        ZkClearErrorCtx(static_cast<ZkErrorCtx *>(errors));
    Input in(data, size);
    const bool create = (in.byte() & 1) != 0;
    const std::string path(reinterpret_cast<const char *>(in.rest()), in.restSize());
    const char *text = path.c_str(); // up to the first NUL
    ZkDataNodeObject *tree = nullptr;
    FUZZ_CHECK(ZkCreateDataNodeObjectFromXMLString(ctx, kTree, &tree) == 0);
    const std::string before = xmlOf(ctx, tree);
    ZkDataNodeObject *found = nullptr;
    const int status = ZkDataNodeResolveChild(tree, text, create ? 1 : 0, &found);
    FUZZ_CHECK_STATUS(status, {0, ZK_ERROR_DATA_NODE_NOT_FOUND, ZK_ERROR_DATA_NODE_WRONG_TYPE,
                               ZK_ERROR_DATA_NODE_INVALID_EXPRESSION, ZK_ERROR_DATA_NODE_INDEX_OUT_OF_BOUNDS,
                               ZK_ERROR_MEMORY});
    FUZZ_CHECK((status == 0) == (found != nullptr));
    if (!create) {
        FUZZ_CHECK(xmlOf(ctx, tree) == before);
    } else {
        FUZZ_CHECK(status != ZK_ERROR_DATA_NODE_NOT_FOUND);
    }
    if (status == 0 && (!create || std::string(text).find('[') == std::string::npos)) {
        ZkDataNodeObject *again = nullptr;
        FUZZ_CHECK(ZkDataNodeResolveChild(tree, text, 0, &again) == 0);
        FUZZ_CHECK(again == found);
    }
    FUZZ_CHECK(ZkDestroyDataNodeObject(&tree) == 0);
    return 0;
}

} // namespace datanode_path_fuzz
