// tarnix2_common.cpp - what the version-2 writer, reader and parameters
// share: the checks of header values and attribute names, the contexts'
// destroy functions and their lookup.
#include <cstring>

#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/ibe/pellisk/common/tarnix2_contexts.h"
#include "quiblumo/zk_pkcs7.h"

namespace qbr::tarnix2 {

// Checks text meant for a header, and releases and finds the version-2 contexts an object carries.
// Each destroy function takes the memory table from the object, frees what the context owns and
// then the context block, so the object must still be alive at that point. The lookups compare the
// object's destroy function with these same functions, using it as a type tag before they cast the
// untyped context pointer.
bool isHeaderValue(const char *text) {
    for (const char *at = text; *at != '\0'; ++at) {
        // Where char is signed, bytes from 0x80 up would be negative and fail the control test
        // below; as unsigned they pass, so UTF-8 text is accepted.
        const auto c = static_cast<unsigned char>(*at);
        if (c < 0x20 && c != '\t')
            return false;
        if (c == 0x7F)
            return false;
    }
    return true;
}

namespace {

bool isNameStart(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }

bool isNameChar(unsigned char c) { return isNameStart(c) || (c >= '0' && c <= '9') || c == '-'; }

bool isReserved(const char *name, std::size_t length) {
    static const char *const kReserved[] = {kFileName, kVersion,      kCompatibleVersion, kDataID,
                                            kContentType, kCharacterSet, kTimestamp};
    // A step may end at a dot instead of a NUL, so the length is compared first and memcmp stays
    // inside the step. The match is exact: Version2 and version are not reserved.
    for (const char *word : kReserved)
        if (std::strlen(word) == length && std::memcmp(word, name, length) == 0)
            return true;
    return false;
}

} // namespace

bool isAttributeName(const char *name, bool secure) {
    // Names separated by single dots, nothing else: no white space, no
    // index, no empty step.
    const char *at = name;
    bool first = true;
    for (;;) {
        const char *start = at;
        // This one test rejects the empty string, "A..B" and "A.", since neither a dot nor the NUL
        // can start a name.
        if (!isNameStart(static_cast<unsigned char>(*at)))
            return false;
        while (isNameChar(static_cast<unsigned char>(*at)))
            ++at;
        const std::size_t length = static_cast<std::size_t>(at - start);
        if (length > 255)
            return false;
        // Only the first step is checked: with secure set, "Version.A" is refused while
        // "A.Version" passes.
        if (first && secure && isReserved(start, length))
            return false;
        first = false;
        if (*at == '\0')
            return true;
        if (*at != '.')
            return false;
        ++at;
    }
}

} // namespace qbr::tarnix2

namespace {

void freeHeader(ZkMemoryCtx *memory, CorxTarnix2HeaderInfo &header) {
    ZkDestroyDataNodeObject(&header.tree);
    qbr::tableFree(memory, header.contentType);
    qbr::tableFree(memory, header.characterSet);
    qbr::tableFree(memory, header.fileName);
    qbr::tableFree(memory, header.dataId);
    // Clears the freed pointers and the parsed numbers, returning the header to its unparsed
    // state.
    header = CorxTarnix2HeaderInfo{};
}

} // namespace

void CorxTarnix2WriteCtxDestroy(ZkTarnixObject *object, void *block) {
    if (object == nullptr || block == nullptr)
        return;
    ZkMemoryCtx *memory = qbr::tarnix::memoryOf(object);
    auto *context = static_cast<CorxTarnix2WriteCtx *>(block);
    ZkDestroyDataNodeObject(&context->secureTree);
    ZkDestroyDataNodeObject(&context->insecureTree);
    // The secure header travels encrypted: its bytes are wiped.
    qbr::wipeFree(memory, context->secureHeader);
    qbr::tableFree(memory, context->insecureHeader);
    qbr::wipeFree(memory, context->contentType);
    qbr::wipeFree(memory, context->characterSet);
    qbr::wipeFree(memory, context->fileName);
    qbr::tableFree(memory, context->dataId);
    // The block goes last because the pointers freed above are read from it.
    qbr::tableFree(memory, context);
}

void CorxTarnix2ReadCtxDestroy(ZkTarnixObject *object, void *block) {
    if (object == nullptr || block == nullptr)
        return;
    ZkMemoryCtx *memory = qbr::tarnix::memoryOf(object);
    auto *context = static_cast<CorxTarnix2ReadCtx *>(block);
    qbr::wipeFree(memory, context->collection);
    // This buffer receives decrypted bytes, so it is wiped before its memory is returned.
    qbr::wipeFree(memory, context->clear);
    freeHeader(memory, context->outer);
    freeHeader(memory, context->inner);
    qbr::tableFree(memory, context);
}

CorxTarnix2WriteCtx *CorxTarnix2WriterCtx(ZkTarnixObject *object) {
    using namespace qbr::tarnix;
    // A matching object whose context is not yet attached also yields NULL, so callers need to
    // test only the result.
    if (object == nullptr || !isWriter(object) || object->messageKind != kKindV2Writer ||
        object->implCtxDestroy != CorxTarnix2WriteCtxDestroy)
        return nullptr;
    return static_cast<CorxTarnix2WriteCtx *>(object->implCtx);
}

CorxTarnix2ReadCtx *CorxTarnix2ReaderCtx(ZkTarnixObject *object) {
    using namespace qbr::tarnix;
    // The reader's kind is 0, the value of a zeroed field, so the kind alone proves little; the
    // reader state and the destroy function settle it.
    if (object == nullptr || !isReader(object) || object->messageKind != kKindV2Reader ||
        object->implCtxDestroy != CorxTarnix2ReadCtxDestroy)
        return nullptr;
    return static_cast<CorxTarnix2ReadCtx *>(object->implCtx);
}
