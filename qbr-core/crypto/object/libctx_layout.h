// libctx_layout.h - the library context's layout and the memory-table
// calls every layer above uses (the context's functions are in libctx.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>

#include "qbr-core/crypto/object/libctx_info_keys.h"
#include "qbr-core/crypto/object/object_header.h"
#include "qbr-core/crypto/util/ctx_allocator.h"
#include "quiblumo/zk_libctx.h"

// Runs on an entry's data when the entry is unloaded or torn down.
using CorxInfoDestroy = void (*)(ZkLibCtx *ctx, void *data);

// One info entry.  An entry with a held object owns one reference on it; an
// entry with a destroy function owns its data.  Key 0 marks a cleared entry.
struct CorxLibCtxInfo {
    int key;
    void *data;
    CorxInfoDestroy destroy;
    ZkObject *held;
};

namespace qbr {
using InfoList = std::list<CorxLibCtxInfo, CtxAllocator<CorxLibCtxInfo>>;
}

struct ZkLibCtx {
    CorxObjectHeader header;
    std::atomic<std::uint32_t> flags;
    ZkMemoryCtx *memory;
    ZkThreadCtx *threads;
    qbr::InfoList *info; // in order of loading; entries are freed only at teardown
    ZkLock *lock;        // the context lock, for users that serialise per-context work
};

// Every object is reached through a pointer to its header.
static_assert(qbr::hasObjectLayout<ZkLibCtx>());

namespace qbr {

// Allocation through a memory table; NULL on failure.
inline void *tableAlloc(ZkMemoryCtx *memory, std::uint32_t size, std::uint32_t flags, const char *function,
                        std::uint32_t line) {
    return memory->Malloc(size, memory, flags, function, line);
}

inline void tableFree(ZkMemoryCtx *memory, void *block) {
    if (block != nullptr)
        memory->Free(block, memory);
}

// A copy of length bytes with a NUL after them, through a memory table;
// NULL on failure.
inline char *tableCopyText(ZkMemoryCtx *memory, const void *bytes, std::uint32_t length, const char *function,
                           std::uint32_t line) {
    auto *copy = static_cast<char *>(tableAlloc(memory, length + 1, 0, function, line));
    if (copy == nullptr)
        return nullptr;
    for (std::uint32_t i = 0; i < length; ++i)
        copy[i] = static_cast<const char *>(bytes)[i];
    copy[length] = '\0';
    return copy;
}

// The memory table of the library context an object lives in.
inline ZkMemoryCtx *memoryOf(const ZkObject *object) { return header(object)->libCtx->memory; }

inline std::uint32_t libCtxFlags(const ZkLibCtx *ctx) { return ctx->flags.load(std::memory_order_relaxed); }

} // namespace qbr
