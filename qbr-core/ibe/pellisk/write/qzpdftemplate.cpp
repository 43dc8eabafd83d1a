// qzpdftemplate.cpp - analysis of the template PDF the PDF writer appends
// its update to: the last cross-reference section and its trailer, the
// catalog and the names dictionary (ISO 32000-1 sections 7.5.4, 7.5.5,
// 7.7.2 and 7.7.4).  Everything read is bounded by the template.
#include <cstring>

#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/ibe/pellisk/common/qzpdfbuffer.h"
#include "qbr-core/ibe/pellisk/write/qzpdfwrite.h"
#include "quiblumo/zk_status.h"

namespace {

using namespace qbr::pdf;

bool isHex(std::uint8_t c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The hexadecimal string "<" digits ">" at `at`: its digits' offset and
// count, and the offset after it.
bool hexString(const CorxPdfBytes &d, std::size_t at, std::size_t *digits, std::size_t *count, std::size_t *after) {
    if (at >= d.len || d.data[at] != '<')
        return false;
    std::size_t i = at + 1;
    while (i < d.len && isHex(d.data[i]))
        ++i;
    if (i >= d.len || d.data[i] != '>')
        return false;
    *digits = at + 1;
    *count = i - at - 1;
    *after = i + 1;
    return true;
}

std::size_t skipWhite(const CorxPdfBytes &d, std::size_t at) {
    while (at < d.len && isWhite(d.data[at]))
        ++at;
    return at;
}

// The object's dictionary: "n g obj" at the offset the cross-reference
// sections give, then white-space, then the dictionary.
int copyObjectDictionary(ZkMemoryCtx *memory, const CorxPdfBytes &file, std::uint64_t xref, std::uint64_t number,
                         CorxPdfBytes *copy) {
    std::uint64_t offset = 0;
    if (int status = FindObjectByNumber(file.data, file.len, xref, number, &offset); status != 0)
        return status;
    std::uint64_t found = 0, generation = 0;
    std::size_t at = 0;
    if (CorxGetIntFromBuffer(file.data, file.len, static_cast<std::size_t>(offset), &found, &at) != 0 ||
        found != number || CorxGetIntFromBuffer(file.data, file.len, at, &generation, &at, 5) != 0)
        return ZK_ERROR_INVALID_INPUT;
    at = skipWhite(file, at);
    if (file.len - at < 3 || std::memcmp(file.data + at, "obj", 3) != 0)
        return ZK_ERROR_INVALID_INPUT;
    at = skipWhite(file, at + 3);
    if (file.len - at < 2 || std::memcmp(file.data + at, "<<", 2) != 0)
        return ZK_ERROR_INVALID_INPUT;
    return CopyDictionaryAlloc(memory, file.data, file.len, at, copy);
}

} // namespace

namespace qbr::pdf {

int findSecondId(const CorxPdfBytes &trailer, std::size_t *digits, std::size_t *count) {
    const std::size_t key = FindDictionaryKey(trailer, "/ID");
    if (key == kNotFound)
        return ZK_ERROR_INVALID_INPUT;
    std::size_t at = skipWhite(trailer, key + 3);
    if (at >= trailer.len || trailer.data[at] != '[')
        return ZK_ERROR_INVALID_INPUT;
    std::size_t firstDigits = 0, firstCount = 0;
    if (!hexString(trailer, skipWhite(trailer, at + 1), &firstDigits, &firstCount, &at))
        return ZK_ERROR_INVALID_INPUT;
    if (!hexString(trailer, skipWhite(trailer, at), digits, count, &at))
        return ZK_ERROR_INVALID_INPUT;
    if (*count != 32 && *count != 40 && *count != 64)
        return ZK_ERROR_INVALID_INPUT;
    return 0;
}

} // namespace qbr::pdf

int CorxGetPDFTemplateInfo(ZkLibCtx *ctx, CorxTarnixPDFWriteCtx *context) {
    if (ctx == nullptr || context == nullptr || context->templ.data == nullptr)
        return ZK_ERROR_NULL_ARG;
    ZkMemoryCtx *memory = ctx->memory;
    CorxPdfBytes &file = context->templ;
    const std::size_t oldEnd = file.len;
    if (int status = bytesAppendText(memory, &file, "\r\n"); status != 0)
        return status;
    if (oldEnd < 7)
        return ZK_ERROR_INVALID_INPUT;
    const std::size_t startxref = FindStringInBufferReverse(file.data, oldEnd, oldEnd - 7, "startxref");
    if (startxref == kNotFound)
        return ZK_ERROR_INVALID_INPUT;
    std::uint64_t xref = 0;
    if (CorxGetIntFromBuffer(file.data, oldEnd, startxref + 9, &xref, nullptr) != 0 || xref >= oldEnd)
        return ZK_ERROR_INVALID_INPUT;
    context->prevXref = xref;
    // A cross-reference table: a stream (PDF 1.5) has no "trailer".
    std::size_t at = static_cast<std::size_t>(xref);
    // The white-space walk may run into the line end appended above: an
    // offset past the template's own bytes is refused before it is read.
    at = skipWhite(file, at);
    if (at > oldEnd || oldEnd - at < 4 || std::memcmp(file.data + at, "xref", 4) != 0)
        return ZK_ERROR_INVALID_INPUT;
    const std::size_t trailer = FindStringInBufferForeward(file.data, oldEnd, at, "trailer");
    if (trailer == kNotFound)
        return ZK_ERROR_INVALID_INPUT;
    if (int status = CopyDictionaryAlloc(memory, file.data, oldEnd, trailer + 7, &context->trailer); status != 0)
        return status;
    std::uint64_t size = 0, root = 0, info = 0;
    if (GetDictionaryValue(context->trailer, "/Size", &size) != 0 || size == 0 ||
        GetDictionaryValue(context->trailer, "/Root", &root) != 0 || root == 0)
        return ZK_ERROR_INVALID_INPUT;
    switch (GetDictionaryValue(context->trailer, "/Info", &info)) {
    case 0:
        context->hadInfo = 1;
        break;
    case ZK_ERROR_GET_INFO_UNAVAILABLE:
        info = 0;
        break;
    default:
        return ZK_ERROR_INVALID_INPUT;
    }
    // An existing /Prev must be a number; an absent one is added by the build.
    std::uint64_t prev = 0;
    if (int status = GetDictionaryValue(context->trailer, "/Prev", &prev);
        status != 0 && status != ZK_ERROR_GET_INFO_UNAVAILABLE)
        return ZK_ERROR_INVALID_INPUT;
    std::size_t idDigits = 0, idCount = 0;
    if (int status = qbr::pdf::findSecondId(context->trailer, &idDigits, &idCount); status != 0)
        return status;
    context->nextObject = size;
    context->root = root;
    context->info = info;

    // The catalog as it stands, /Metadata and its reference taken out.
    const CorxPdfBytes old{file.data, static_cast<ZkU32>(oldEnd), static_cast<ZkU32>(oldEnd)};
    if (int status = copyObjectDictionary(memory, old, xref, root, &context->catalog); status != 0)
        return status;
    const std::size_t metadata = FindDictionaryKey(context->catalog, "/Metadata");
    if (metadata != kNotFound) {
        const std::size_t r = FindStringInBufferForeward(context->catalog.data, context->catalog.len, metadata, "R");
        if (r == kNotFound)
            return ZK_ERROR_INVALID_INPUT;
        bytesErase(&context->catalog, metadata, r + 1 - metadata);
        // A second /Metadata (a duplicate key, ISO 32000-1, 7.3.7, or a
        // catalog that runs on into other objects) would stay beside the
        // metadata the file gets: refused.
        if (FindDictionaryKey(context->catalog, "/Metadata") != kNotFound)
            return ZK_ERROR_INVALID_INPUT;
    }
    std::uint64_t names = 0;
    switch (GetDictionaryValue(context->catalog, "/Names", &names)) {
    case 0:
        if (names == 0)
            return ZK_ERROR_INVALID_INPUT;
        context->hadNames = 1;
        context->names = names;
        if (int status = copyObjectDictionary(memory, old, xref, names, &context->namesDict); status != 0)
            return status;
        // A second /EmbeddedFiles beside the template's own would leave the
        // dictionary with a duplicate key (ISO 32000-1, 7.3.7) and hide the
        // template's attachments or ours; merging name trees is not done.
        if (FindDictionaryKey(context->namesDict, "/EmbeddedFiles") != kNotFound)
            return ZK_ERROR_INVALID_INPUT;
        return 0;
    case ZK_ERROR_GET_INFO_UNAVAILABLE:
        context->names = 0;
        return 0;
    default:
        return ZK_ERROR_INVALID_INPUT;
    }
}
