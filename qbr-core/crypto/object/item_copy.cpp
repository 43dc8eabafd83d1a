// item_copy.cpp - owned copies of byte strings and C strings.
#include "qbr-core/crypto/object/object.h"

#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_status.h"

namespace {
constexpr const char kSource[] = "qbr-core/crypto/object/item_copy";
}

// The destination must arrive with null data. It is filled in only once the copy is complete, so a
// failure after the length reset leaves it with null data and length 0.
int CorxCopyItemDataAlloc(ZkLibCtx *ctx, std::uint32_t flags, int addTerminator, const ZkItem *source,
                          ZkItem *destination) {
    qbr::ErrorSite err(ctx, nullptr, kSource, "CorxCopyItemDataAlloc");
    if (destination == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (destination->data != nullptr)
        return err.raise(ZK_ERROR_NON_NULL_ARG, __LINE__);
    destination->len = 0;
    // An empty source succeeds without allocating, even when a terminator is asked for, and the
    // context is not checked on this path.
    if (source == nullptr || source->data == nullptr || source->len == 0)
        return 0;
    if (!qbr::isLibCtx(ctx))
        return err.raise(ZK_ERROR_INVALID_LIB_CTX, __LINE__);
    const std::uint32_t extra = addTerminator ? 1 : 0;
    // With a terminator, a length of 4294967295 would wrap the allocation size to 0.
    if (source->len > UINT32_MAX - extra)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);

    ZkMemoryCtx *memory = ctx->memory;
    auto *copy = static_cast<unsigned char *>(
        qbr::tableAlloc(memory, source->len + extra, flags, "CorxCopyItemDataAlloc", __LINE__));
    if (copy == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    memory->Memcpy(copy, source->data, source->len, memory);
    if (addTerminator)
        copy[source->len] = 0;
    // The length leaves the terminator out: 5 source bytes with addTerminator occupy 6 bytes but
    // report 5.
    destination->data = copy;
    destination->len = source->len;
    return 0;
}

int StrdupConvert(const char *string, char **copy, ZkLibCtx *ctx) {
    qbr::ErrorSite err(ctx, nullptr, kSource, "StrdupConvert");
    if (copy == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    *copy = nullptr;
    // Unlike a null source item above, a null string is an error; *copy is already null for this
    // and later failures.
    if (string == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (!qbr::isLibCtx(ctx))
        return err.raise(ZK_ERROR_INVALID_LIB_CTX, __LINE__);
    ZkMemoryCtx *memory = ctx->memory;
    const std::uint32_t length = memory->Strlen(string, memory);
    auto *text = static_cast<char *>(
        qbr::tableAlloc(memory, length + 1, ZK_MEM_FLAG_OWNED_COPY, "StrdupConvert", __LINE__));
    if (text == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    // The extra byte brings the terminator along: "abc" has length 3 and 4 bytes are copied.
    memory->Memcpy(text, string, length + 1, memory);
    *copy = text;
    return 0;
}
