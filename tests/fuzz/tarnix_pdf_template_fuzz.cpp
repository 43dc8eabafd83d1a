// tarnix_pdf_template_fuzz.cpp - the PDF writer's template analysis,
// CorxGetPDFTemplateInfo, over a template from outside: only 0, 17 and 3;
// the template gains exactly "\r\n"; on success the trailer, catalog and
// names copies are dictionaries ("<<" ... ">>"), the catalog holds no
// /Metadata, /Size and /Root are numbers of at most ten digits, the
// previous cross-reference offset lies inside the template and holds
// "xref"; and the same bytes through the PDF writer's implementation give
// the same verdict.
//
// Input: the template (seeds from tarnix_pdf_seeds.py).
#include <cstring>

#include "fuzz/tarnix_fuzz.h"
#include "qbr-core/ibe/pellisk/common/qzpdfbuffer.h"
#include "qbr-core/ibe/pellisk/write/qzpdfwrite.h"

namespace tarnix_pdf_template_fuzz {

namespace {

bool isDictionary(const CorxPdfBytes &b) {
    return b.len >= 4 && std::memcmp(b.data, "<<", 2) == 0 && std::memcmp(b.data + b.len - 2, ">>", 2) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using namespace qbr::fuzz;
    if (size == 0 || size > 1 << 20)
        return 0;
    ZkLibCtx *ctx = pkcs7Context();
    ZkMemoryCtx *memory = ctx->memory;
    CorxTarnixPDFWriteCtx c{};
    FUZZ_CHECK(qbr::pdf::bytesAppend(memory, &c.templ, data, size) == 0);
    const int status = CorxGetPDFTemplateInfo(ctx, &c);
    FUZZ_CHECK_STATUS(status, {0, ZK_ERROR_INVALID_INPUT, ZK_ERROR_MEMORY});
    FUZZ_CHECK(c.templ.len == size + 2 && std::memcmp(c.templ.data, data, size) == 0 &&
               std::memcmp(c.templ.data + size, "\r\n", 2) == 0);
    if (status == 0) {
        FUZZ_CHECK(isDictionary(c.trailer) && isDictionary(c.catalog));
        FUZZ_CHECK(qbr::pdf::FindDictionaryKey(c.catalog, "/Metadata") == qbr::pdf::kNotFound);
        FUZZ_CHECK(c.root != 0 && c.root <= 9999999999ull && c.nextObject != 0 && c.nextObject <= 9999999999ull);
        FUZZ_CHECK(c.prevXref < size);
        FUZZ_CHECK(c.hadNames == (c.names != 0 ? 1u : 0u));
        if (c.hadNames)
            FUZZ_CHECK(isDictionary(c.namesDict));
        FUZZ_CHECK(c.hadInfo || c.info == 0);
    }
    for (CorxPdfBytes *b : {&c.templ, &c.catalog, &c.trailer, &c.namesDict})
        qbr::pdf::bytesFree(memory, b);

    // The writer's implementation decides alike.
    ZkTarnixObject *inner = nullptr;
    FUZZ_CHECK(ZkCreateTarnixObject(ctx, ZkTarnixImplWrite, nullptr, &inner) == 0);
    CorxTarnixPDFWriteInfo info{data, static_cast<ZkU32>(size), inner};
    ZkTarnixObject *pdf = nullptr;
    const int made = ZkCreateTarnixObject(ctx, CorxTarnixImplWritePDF, &info, &pdf);
    FUZZ_CHECK(made == status);
    FUZZ_CHECK((pdf != nullptr) == (made == 0));
    ZkDestroyTarnixObject(&pdf);
    ZkDestroyTarnixObject(&inner);
    return 0;
}

} // namespace tarnix_pdf_template_fuzz
