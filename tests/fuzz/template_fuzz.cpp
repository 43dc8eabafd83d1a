// template_fuzz.cpp - templates from outside text: ZkTemplateCompile and
// ZkTemplateWrite over a fixed tree in both output contexts.
//
// Input: the template source.
//
//  - Compiling answers 0, ZK_ERROR_DATA_NODE_INVALID_EXPRESSION or
//    ZK_ERROR_MEMORY, the same in both contexts; writing answers 0, one of
//    the path statuses (658 to 661) or ZK_ERROR_MEMORY, the same in both.
//  - A failed compile leaves no compiled form: writing answers
//    ZK_TEMPLATE_NOT_COMPILED.
//  - A source with no "$" and no "<" is written unchanged.
//  - The HTML output holds no more "<" than the text output less the "<"
//    of string values (which the HTML context escapes).
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "quiblumo/quiblumo.h"

namespace template_fuzz {

namespace {

using namespace qbr::fuzz;

const char kTree[] = "<r><user><name>Ann &lt;a&gt;</name><id>7</id></user><list><i>1</i><i>&amp;</i></list>"
                     "<e/><q>&quot;&apos;</q></r>";

struct Run {
    int compiled = -1;
    int written = -1;
    std::string output;
};

Run run(ZkLibCtx *ctx, ZkDataNodeObject *tree, const std::string &source, ZkU32 outputContext) {
    Run r;
    ZkTemplateObject *t = nullptr;
    FUZZ_CHECK(ZkCreateTemplateObject(ctx, ZkTemplateImplFreeMarker, &outputContext, &t) == 0);
    std::string copy = source;
    ZkMemoryStreamInfo info{copy.empty() ? nullptr : copy.data(), copy.size(), 1, 6};
    ZkStreamObject *src = nullptr, *out = nullptr;
    FUZZ_CHECK(ZkCreateStreamObject(ctx, ZkStreamImplMemory, &info, &src) == 0);
    FUZZ_CHECK(ZkCreateStreamObject(ctx, ZkStreamImplMemory, nullptr, &out) == 0);
    r.compiled = ZkTemplateCompile(t, src);
    r.written = ZkTemplateWrite(t, tree, out);
    FUZZ_CHECK(ZkStreamClose(out) == 0);
    void *bytes = nullptr;
    std::uint64_t length = 0;
    FUZZ_CHECK(ZkStreamGetBuffer(out, &bytes, &length) == 0);
    r.output.assign(static_cast<const char *>(bytes), length);
    ZkDestroyStreamObject(&src);
    ZkDestroyStreamObject(&out);
    FUZZ_CHECK(ZkDestroyTemplateObject(&t) == 0);
    return r;
}

std::size_t count(const std::string &s, char c) {
    std::size_t n = 0;
    for (char x : s)
        n += x == c;
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size > 65536)
        return 0;
    ZkLibCtx *ctx = context();
    void *errors = nullptr;
    if (ZkGetLibCtxParam(ctx, ZkLibCtxParamErrorCtx, &errors) == 0 && errors != nullptr)
        ZkClearErrorCtx(static_cast<ZkErrorCtx *>(errors));
    static ZkDataNodeObject *tree = [] {
        ZkDataNodeObject *t = nullptr;
        FUZZ_CHECK(ZkCreateDataNodeObjectFromXMLString(context(), kTree, &t) == 0);
        return t;
    }();
    const std::string source(reinterpret_cast<const char *>(data), size);
    const Run html = run(ctx, tree, source, ZK_TEMPLATE_CONTEXT_HTML);
    const Run text = run(ctx, tree, source, ZK_TEMPLATE_CONTEXT_TEXT);
    FUZZ_CHECK_STATUS(html.compiled, {0, ZK_ERROR_DATA_NODE_INVALID_EXPRESSION, ZK_ERROR_MEMORY});
    FUZZ_CHECK(html.compiled == text.compiled);
    if (html.compiled != 0) {
        FUZZ_CHECK(html.written == ZK_TEMPLATE_NOT_COMPILED && text.written == ZK_TEMPLATE_NOT_COMPILED);
        FUZZ_CHECK(html.output.empty() && text.output.empty());
        return 0;
    }
    FUZZ_CHECK_STATUS(html.written, {0, ZK_ERROR_DATA_NODE_NOT_FOUND, ZK_ERROR_DATA_NODE_WRONG_TYPE,
                                     ZK_ERROR_DATA_NODE_INVALID_EXPRESSION, ZK_ERROR_DATA_NODE_INDEX_OUT_OF_BOUNDS,
                                     ZK_ERROR_MEMORY});
    FUZZ_CHECK(html.written == text.written);
    if (source.find('$') == std::string::npos && source.find('<') == std::string::npos) {
        FUZZ_CHECK(html.written == 0 && html.output == source && text.output == source);
    }
    FUZZ_CHECK(count(html.output, '<') <= count(text.output, '<'));
    FUZZ_CHECK(count(html.output, '"') <= count(text.output, '"'));
    return 0;
}

} // namespace template_fuzz
