// qy_memory.h - the memory-table calls shared by the qy sources.  Nothing
// here records a failure: the qy function that asked does, once.
#pragma once

#include <cstdint>

#include "qbr-core/crypto/object/libctx_layout.h"
#include "quiblumo/zk_memory.h"

namespace qy {

// A block of size bytes from ctx's memory table (not zeroed), or NULL.
inline void *allocate(ZkLibCtx *ctx, std::uint32_t size, const char *function, std::uint32_t line) {
    return qbr::tableAlloc(ctx->memory, size == 0 ? 1 : size, ZK_MEM_FLAG_OWNED_COPY, function, line);
}

// As allocate, zeroed.
inline void *allocateZeroed(ZkLibCtx *ctx, std::uint32_t size, const char *function, std::uint32_t line) {
    void *block = allocate(ctx, size, function, line);
    if (block != nullptr)
        ctx->memory->Memset(block, 0, size == 0 ? 1 : size, ctx->memory);
    return block;
}

// A zeroed array of count elements, or NULL (also when its size would not
// fit 32 bits).
template <typename T>
T *allocateArray(ZkLibCtx *ctx, std::uint64_t count, const char *function, std::uint32_t line) {
    const std::uint64_t size = count * sizeof(T);
    if (count > UINT32_MAX / sizeof(T) || size > UINT32_MAX)
        return nullptr;
    return static_cast<T *>(allocateZeroed(ctx, static_cast<std::uint32_t>(size), function, line));
}

inline void release(ZkLibCtx *ctx, void *block) { qbr::tableFree(ctx->memory, block); }

template <typename T>
void releaseAndClear(ZkLibCtx *ctx, T *&block) {
    qbr::tableFree(ctx->memory, block);
    block = nullptr;
}

inline std::uint32_t length(ZkLibCtx *ctx, const char *text) { return ctx->memory->Strlen(text, ctx->memory); }

inline void copy(ZkLibCtx *ctx, void *destination, const void *source, std::uint32_t count) {
    ctx->memory->Memcpy(destination, source, count, ctx->memory);
}

inline void move(ZkLibCtx *ctx, void *destination, const void *source, std::uint32_t count) {
    ctx->memory->Memmove(destination, source, count, ctx->memory);
}

// A fresh NUL-terminated copy of text (NULL copies as ""), or NULL.
inline char *duplicate(ZkLibCtx *ctx, const char *text, const char *function, std::uint32_t line) {
    const std::uint32_t n = length(ctx, text);
    if (n == UINT32_MAX)
        return nullptr;
    auto *copyOf = static_cast<char *>(allocate(ctx, n + 1, function, line));
    if (copyOf == nullptr)
        return nullptr;
    copy(ctx, copyOf, text, n);
    copyOf[n] = '\0';
    return copyOf;
}

} // namespace qy
