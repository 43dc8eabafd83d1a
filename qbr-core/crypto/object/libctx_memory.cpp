// libctx_memory.cpp - the exported memory and string calls over a library
// context's memory table.
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx.h"
#include "quiblumo/zk_status.h"

namespace {
// Gives callers allocation, copying, comparison and string length through the function table in
// ctx->memory, so that a block is made, resized and freed by the same table. Apart from ZkFree,
// each call passes through a qbr::Entry chain that checks the arguments before its body runs,
// which is why the bodies use ctx and the pointers unchecked. A block has to go back to the
// context it came from, while that context still lives.
constexpr const char kSource[] = "qbr-core/crypto/object/libctx";
}

// Each call checks its pointers first, then the context: a failure is
// recorded in the context whenever it is one.

extern "C" ZK_EXPORT int ZkMalloc(ZkLibCtx *ctx, ZkU32 size, ZkU32 flags, void **block) {
    return qbr::Entry(kSource, "ZkMalloc").recordInto(ctx).notNull(block).clear(block).context(ctx).run(
        [&](qbr::ErrorSite &err) {
            void *fresh = qbr::tableAlloc(ctx->memory, size, flags, "ZkMalloc", __LINE__);
            if (fresh == nullptr)
                return err.raise(ZK_ERROR_MEMORY, __LINE__);
            *block = fresh;
            return 0;
        });
}

// *block is input as well as output, so unlike ZkMalloc the chain has no clear step. A NULL *block
// makes this a plain allocation.
extern "C" ZK_EXPORT int ZkRealloc(ZkLibCtx *ctx, ZkU32 size, ZkU32 flags, void **block) {
    return qbr::Entry(kSource, "ZkRealloc").recordInto(ctx).notNull(block).context(ctx).run([&](qbr::ErrorSite &err) {
        ZkMemoryCtx *memory = ctx->memory;
        // A request for 0 bytes is treated as 1, so it never frees the block.
        if (size == 0)
            size = 1;
        ZkU32 usable = 0, oldFlags = 0;
        memory->GetBufferInfo(*block, &usable, &oldFlags);
        // Blocks never shrink: with 16 usable bytes, a request for 10 keeps the same block, while
        // one for 40 moves to a new one.
        if (*block != nullptr && usable >= size)
            return 0;
        // A moved block keeps the flags it was made with; the caller's flags count only when there
        // was no block.
        void *bigger = qbr::tableAlloc(memory, size, *block != nullptr ? oldFlags : flags, "ZkRealloc", __LINE__);
        if (bigger == nullptr)
            return err.raise(ZK_ERROR_MEMORY, __LINE__); // the old block stays valid
        if (*block != nullptr) {
            // Copying usable bytes fits, since usable < size here. The old block is freed only
            // after the copy, and other pointers to it are then stale.
            memory->Memcpy(bigger, *block, usable, memory);
            memory->Free(*block, memory);
        }
        *block = bigger;
        return 0;
    });
}

// Returns nothing: a call that cannot free does nothing.
extern "C" ZK_EXPORT void ZkFree(ZkLibCtx *ctx, void **block) {
    // Since *block is set to NULL after freeing, a second call through the same pointer variable
    // stops here.
    if (block == nullptr || *block == nullptr || !qbr::isLibCtx(ctx))
        return;
    ctx->memory->Free(*block, ctx->memory);
    *block = nullptr;
}

extern "C" ZK_EXPORT int ZkMemcpy(ZkLibCtx *ctx, void *destination, const void *source, ZkU32 length) {
    return qbr::Entry(kSource, "ZkMemcpy").recordInto(ctx).notNull(destination, source).context(ctx).run(
        [&](qbr::ErrorSite &) {
            // A zero length skips the table call, but NULL pointers have already been refused by
            // then.
            if (length != 0)
                ctx->memory->Memcpy(destination, source, length, ctx->memory);
            return 0;
        });
}

extern "C" ZK_EXPORT int ZkMemmove(ZkLibCtx *ctx, void *destination, const void *source, ZkU32 length) {
    return qbr::Entry(kSource, "ZkMemmove").recordInto(ctx).notNull(destination, source).context(ctx).run(
        [&](qbr::ErrorSite &) {
            if (length != 0)
                ctx->memory->Memmove(destination, source, length, ctx->memory);
            return 0;
        });
}

extern "C" ZK_EXPORT int ZkMemset(ZkLibCtx *ctx, void *buffer, int value, ZkU32 length) {
    return qbr::Entry(kSource, "ZkMemset").recordInto(ctx).notNull(buffer).context(ctx).run([&](qbr::ErrorSite &) {
        if (length != 0)
            ctx->memory->Memset(buffer, value, length, ctx->memory);
        return 0;
    });
}

extern "C" ZK_EXPORT int ZkMemcmp(ZkLibCtx *ctx, const void *first, const void *second, ZkU32 length, int *result) {
    return qbr::Entry(kSource, "ZkMemcmp")
        .recordInto(ctx)
        .notNull(first, second, result)
        .clear(result)
        .context(ctx)
        .run([&](qbr::ErrorSite &) {
            // With length 0 nothing is compared and *result keeps the value the clear step gave
            // it.
            if (length != 0)
                *result = ctx->memory->Memcmp(first, second, length, ctx->memory);
            return 0;
        });
}

// No bound is passed to the table's Strlen, so string must end in a NUL.
extern "C" ZK_EXPORT int ZkStrlen(ZkLibCtx *ctx, const char *string, ZkU32 *length) {
    return qbr::Entry(kSource, "ZkStrlen")
        .recordInto(ctx)
        .notNull(string, length)
        .clear(length)
        .context(ctx)
        .run([&](qbr::ErrorSite &) {
            *length = ctx->memory->Strlen(string, ctx->memory);
            return 0;
        });
}
