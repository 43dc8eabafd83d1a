// qzparams_common.cpp - the rules and helpers the secure-file parameters
// share, and the one child a generic reader answers through.
#include "qbr-core/ibe/pellisk/common/qzparams.h"

#include <cstring>

#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/ibe/pkcs7/signed.h"
#include "quiblumo/zk_object.h"
#include "quiblumo/zk_status.h"

namespace qbr::tarnix {

// Decides which selectors a parameter takes and finds the context or child object that a parameter
// call really concerns. Descriptor text of a file read flows from the reader's line nodes into
// descriptorList, which caches a pointer array in the context, and on to descriptorValue, which
// cuts one value out of it. The length and line-break checks serve the other direction, text a
// writer is about to store. The signer lookup at the end stands apart and works on a SignedData
// writer.
int checkSelector(ZkU32 selector, Direction direction) {
    if (selector != ZK_SEL_TARNIX_PARAM_SET && selector != ZK_SEL_TARNIX_PARAM_GET)
        return ZK_ERROR_INVALID_TYPE;
    if (direction == Direction::GetOnly && selector == ZK_SEL_TARNIX_PARAM_SET)
        return ZK_ERROR_INVALID_SET;
    if (direction == Direction::SetOnly && selector == ZK_SEL_TARNIX_PARAM_GET)
        return ZK_ERROR_INVALID_GET;
    return 0;
}

// The child is looked up anew on each call, so the answer follows the reader's present state. Its
// failure status goes back unchanged and info is not touched.
int askChild(ZkTarnixObject *object, ZkTarnixParam param, void *info, ZkU32 selector) {
    ZkTarnixObject *child = nullptr;
    if (int status = CorxGetTargetObjectForGenericTarnixReader(object, &child); status != 0)
        return status;
    // A mail child answers the mail's parameter calls.
    if (child->messageKind == kKindMail)
        return selector == ZK_SEL_TARNIX_PARAM_SET ? CorxSetPelliskParam(child, param, info)
                                                   : CorxGetPelliskParam(child, param, static_cast<void **>(info));
    if (selector == ZK_SEL_TARNIX_PARAM_SET)
        return ZkSetTarnixParam(child, param, info);
    return ZkGetTarnixParam(child, param, static_cast<void **>(info));
}

// The kind is checked before the cast because implCtx holds a different structure for other kinds,
// such as a generic reader or a version-2 writer. Mail passes too, so a caller that wants files
// alone must also ask isVersion1.
CorxWritePelliskCtx *writerCtx(ZkTarnixObject *object) {
    if (!isWriter(object) || !(isVersion1(object) || object->messageKind == kKindMail))
        return nullptr;
    return static_cast<CorxWritePelliskCtx *>(object->implCtx);
}

CorxReadPelliskCtx *readerCtx(ZkTarnixObject *object) {
    if (!isReader(object) || !(isVersion1(object) || object->messageKind == kKindMail))
        return nullptr;
    return static_cast<CorxReadPelliskCtx *>(object->implCtx);
}

int descriptorList(ZkTarnixObject *object, CorxReadPelliskCtx *ctx, ZkTarnixContentDescriptorList **list) {
    if (ctx == nullptr || ctx->descriptorState != kDescComplete)
        return ZK_ERROR_GET_INFO_UNAVAILABLE;
    const ZkU32 count = ctx->descriptorLineCount;
    // The array is rebuilt when the line count differs from the cached one. With no lines it stays
    // null, so this branch runs on each call and yields a list of count 0.
    if (ctx->descriptors.lines == nullptr || ctx->descriptors.count != count) {
        ZkMemoryCtx *memory = memoryOf(object);
        char **lines = nullptr;
        if (count != 0) {
            lines = static_cast<char **>(
                qbr::tableAlloc(memory, count * static_cast<ZkU32>(sizeof(char *)), 0, "descriptorList", __LINE__));
            if (lines == nullptr)
                return ZK_ERROR_MEMORY;
            // The first count nodes are the complete lines, each cut at its
            // terminator with a NUL.
            ZkU32 filled = 0;
            // The entries point into the nodes' own buffers, so the list is valid only as long as
            // the reader's lines are. The bound on filled leaves out a last line that is not
            // complete yet.
            for (CorxDescriptorLine *node = ctx->descriptorLines; node != nullptr && filled < count;
                 node = node->next)
                lines[filled++] = reinterpret_cast<char *>(node->line);
            for (; filled < count; ++filled)
                lines[filled] = const_cast<char *>("");
        }
        // The old array is released only now, after the allocation has succeeded, so a memory
        // failure leaves the cached list usable. A caller's copy of the old lines pointer ends
        // here.
        qbr::tableFree(memory, ctx->descriptors.lines);
        ctx->descriptors.lines = lines;
        ctx->descriptors.count = count;
    }
    *list = &ctx->descriptors;
    return 0;
}

int descriptorValue(ZkTarnixObject *object, CorxReadPelliskCtx *ctx, const char *key, char **copy,
                    ZkU32 *copyLength) {
    ZkTarnixContentDescriptorList *list = nullptr;
    if (int status = descriptorList(object, ctx, &list); status != 0)
        return status;
    for (ZkU32 i = 0; i < list->count; ++i) {
        const char *line = list->lines[i];
        if (line == nullptr)
            continue;
        // For the key "file-name=" and the line "content-type: text/plain; file-name=a.txt;" the
        // value starts after the '=' and stops before the last ';', giving "a.txt" with length 5.
        const char *found = std::strstr(line, key);
        if (found == nullptr)
            continue;
        const char *value = found + std::strlen(key);
        const char *end = std::strchr(value, ';');
        const std::size_t length = end != nullptr ? static_cast<std::size_t>(end - value) : std::strlen(value);
        // Lines are bounded by the reader, so the length fits.
        char *made = qbr::tableCopyText(memoryOf(object), value, static_cast<ZkU32>(length), "descriptorValue",
                                        __LINE__);
        if (made == nullptr)
            return ZK_ERROR_MEMORY;
        // The previous copy is given up only once the new one exists. On a failure *copy and
        // *copyLength keep their old values.
        qbr::wipeFree(memoryOf(object), *copy);
        *copy = made;
        if (copyLength != nullptr)
            *copyLength = static_cast<ZkU32>(length);
        return 0;
    }
    return ZK_ERROR_GET_INFO_UNAVAILABLE;
}

bool descriptorLineFits(std::uint64_t typeLength, std::uint64_t nameLength) {
    // The fixed part is 14 + 12 + 1 characters plus 2 for CR LF, 29 in all. With the 24-character
    // default type a name may take up to kMaxDescriptorLine - 53 bytes.
    constexpr std::uint64_t kFixed = sizeof("content-type: ") - 1 + sizeof("; file-name=") - 1 + sizeof(";") - 1 + 2;
    // Each length is bounded by itself first, since two huge values could wrap the 64-bit sum to a
    // small one and pass.
    return typeLength <= kMaxDescriptorLine && nameLength <= kMaxDescriptorLine &&
           kFixed + typeLength + nameLength <= kMaxDescriptorLine;
}

bool isSingleLine(const char *text, std::uint64_t *length) {
    std::uint64_t n = 0;
    // For "a\nb" this stops at index 1 and returns false with *length unwritten, so callers may
    // use the length only after a true result.
    for (; text[n] != '\0'; ++n)
        if (text[n] == '\r' || text[n] == '\n')
            return false;
    *length = n;
    return true;
}

} // namespace qbr::tarnix

int CorxGetTargetObjectForGenericTarnixReader(ZkTarnixObject *object, ZkTarnixObject **target) {
    using namespace qbr::tarnix;
    qbr::ErrorSite err(nullptr, object, kParamSource, "CorxGetTargetObjectForGenericTarnixReader");
    if (object == nullptr || target == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    *target = nullptr;
    if (!isTarnix(object) || object->messageKind != kKindGeneric || object->implCtx == nullptr)
        return err.raise(ZK_ERROR_INVALID_TARNIX_OBJ, __LINE__);
    const auto *ctx = static_cast<const CorxGenericReadCtx *>(object->implCtx);
    ZkTarnixObject *alive = nullptr;
    ZkU32 living = 0;
    // An entry with a null child no longer counts. With the children null, A, null the loop ends
    // with living 1 and alive A; a missing or empty table ends with 0. The target is returned
    // without a new reference.
    for (ZkU32 i = 0; i < ctx->count && ctx->entries != nullptr; ++i)
        if (ctx->entries[i].child != nullptr) {
            alive = ctx->entries[i].child;
            ++living;
        }
    if (living == 0)
        return err.raise(ZK_ERROR_INVALID_TARNIX_MSG, __LINE__, "no reader accepts the message");
    if (living > 1)
        return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__, "several readers are still reading");
    *target = alive;
    return 0;
}

int CorxGetSignerIdObjRef(ZkPkcs7Object *signedWriter, ZkIdentityObject **identity) {
    *identity = nullptr;
    // The masked comparison asks for the full kSignedWriter pattern in state. The content kind
    // must match as well before contentCtx may be read as a signing context.
    if (!qbr::p7::isPkcs7(signedWriter) || (signedWriter->state & qbr::p7::kSignedWriter) != qbr::p7::kSignedWriter ||
        signedWriter->contentKind != ZK_PKCS7_SIGNED_DATA || signedWriter->contentCtx == nullptr)
        return ZK_ERROR_INVALID_P7_OBJ;
    const auto *ctx = static_cast<const CorxP7SignWriteCtx *>(signedWriter->contentCtx);
    // The zero count is tested first because signerCount - 1 would otherwise index far outside the
    // table.
    if (ctx->signerCount == 0 || ctx->signers == nullptr || ctx->signers[ctx->signerCount - 1].identity == nullptr)
        return ZK_ERROR_GET_INFO_UNAVAILABLE;
    ZkIdentityObject *found = ctx->signers[ctx->signerCount - 1].identity;
    // The reference is taken before *identity is written, so on failure the caller holds a null
    // pointer and has nothing to release.
    if (int status = ZkAcquireObjectReference(found); status != 0)
        return status;
    *identity = found;
    return 0;
}
