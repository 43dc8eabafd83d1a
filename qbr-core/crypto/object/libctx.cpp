// libctx.cpp - creation, info entries and two-stage teardown of the library
// context, and the toolkit lock.
#include "qbr-core/crypto/object/libctx.h"

#include <memory>
#include <new>

#include "qbr-core/crypto/object/api_entry.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/crypto/object/libctx";

// Undoes a half-made library context in reverse order of making.
class CreationUnwind {
public:
    CreationUnwind() = default;
    CreationUnwind(const CreationUnwind &) = delete;
    CreationUnwind &operator=(const CreationUnwind &) = delete;
    ~CreationUnwind() {
        if (done_)
            return;
        if (info != nullptr) {
            std::destroy_at(info);
            qbr::tableFree(memory, info);
        }
        if (lock != nullptr)
            threads->DestroyLock(threads, &lock);
        if (threads != nullptr && memory->DetachThreadCtx != nullptr)
            memory->DetachThreadCtx(memory, threads);
        if (threads != nullptr && threads->descriptorKey != nullptr)
            threads->DestroyThreadLocalKey(threads, nullptr, &threads->descriptorKey);
        if (threads != nullptr)
            threads->DestroyThreadCtx(&threads);
        if (memory != nullptr)
            memory->DestroyMemoryCtx(&memory);
    }
    void commit() { done_ = true; }

    ZkMemoryCtx *memory = nullptr;
    ZkThreadCtx *threads = nullptr;
    ZkLock *lock = nullptr;
    qbr::InfoList *info = nullptr;

private:
    bool done_ = false;
};

// The body of ZkCreateLibCtx: statuses are handed back unrecorded.
int createLibCtx(ZkMemoryImpl memoryImpl, void *memoryInfo, ZkThreadImpl threadImpl, void *threadInfo,
                 ZkLibCtx **ctx) {
    CreationUnwind made;

    ZkMemoryImplRequest memoryRequest{ZK_SEL_MEMORY_IMPL, 0, memoryInfo, nullptr};
    if (int status = memoryImpl(nullptr, &memoryRequest, nullptr); status != 0)
        return status;
    if (memoryRequest.out == nullptr)
        return ZK_ERROR_UNSUPPORTED_MEMORY_TYPE;
    made.memory = memoryRequest.out;

    ZkThreadImplRequest threadRequest{ZK_SEL_THREAD_IMPL, threadInfo, made.memory, nullptr};
    if (int status = threadImpl(nullptr, &threadRequest, nullptr); status != 0)
        return status;
    if (threadRequest.out == nullptr)
        return ZK_ERROR_UNSUPPORTED_THREAD_TYPE;
    made.threads = threadRequest.out;
    ZkThreadCtx *threads = made.threads;
    ZkMemoryCtx *memory = made.memory;

    if (int status = threads->CreateLock(threads, &made.lock); status != 0)
        return status;
    if (memory->AttachThreadCtx != nullptr)
        if (int status = memory->AttachThreadCtx(memory, threads); status != 0)
            return status;
    if (int status = threads->CreateThreadLocalKey(threads, nullptr, CorxThreadDescDelete, &threads->descriptorKey);
        status != 0)
        return status;

    void *listBlock = qbr::tableAlloc(memory, sizeof(qbr::InfoList), ZK_MEM_FLAG_NONE, "ZkCreateLibCtx", __LINE__);
    if (listBlock == nullptr)
        return ZK_ERROR_MEMORY;
    made.info = new (listBlock) qbr::InfoList(qbr::CtxAllocator<CorxLibCtxInfo>(memory));
    for (qbr::InfoKey key : qbr::kInternalCacheKeys)
        made.info->push_back(CorxLibCtxInfo{qbr::infoKey(key), nullptr, nullptr, nullptr});

    void *block = qbr::tableAlloc(memory, sizeof(ZkLibCtx), ZK_MEM_FLAG_NONE, "ZkCreateLibCtx", __LINE__);
    if (block == nullptr)
        return ZK_ERROR_MEMORY;
    memory->Memset(block, 0, sizeof(ZkLibCtx), memory);
    auto *fresh = static_cast<ZkLibCtx *>(block);
    fresh->memory = memory;
    fresh->threads = threads;
    fresh->info = made.info;
    fresh->lock = made.lock;
    fresh->header.typeWord = qbr::kindWord(qbr::ObjectKind::LibCtx) | qbr::kFlagShared;
    fresh->header.libCtx = fresh;
    fresh->header.refCount = 1;
    fresh->header.destroy = CorxRefDestroyLibCtx;
    made.commit();
    *ctx = fresh;
    return 0;
}

} // namespace

extern "C" ZK_EXPORT int ZkCreateLibCtx(ZkMemoryImpl memoryImpl, void *memoryInfo, ZkThreadImpl threadImpl,
                                        void *threadInfo, ZkLibCtx **ctx) {
    // Nothing is recorded here: no error context can exist yet.
    return qbr::Entry(kSource, "ZkCreateLibCtx")
        .notNull(ctx, memoryImpl, threadImpl)
        .emptyPlace(ctx)
        .run([&](qbr::ErrorSite &) { return createLibCtx(memoryImpl, memoryInfo, threadImpl, threadInfo, ctx); });
}

// NULL and a NULL *ctx are accepted.  Nothing is recorded: the context is
// what failures would be recorded in.
extern "C" ZK_EXPORT int ZkDestroyLibCtx(ZkLibCtx **ctx) {
    if (ctx == nullptr || *ctx == nullptr)
        return 0;
    return qbr::Entry(kSource, "ZkDestroyLibCtx").context(*ctx).run([&](qbr::ErrorSite &) {
        // Support objects go at once, while the providers still work; the
        // context itself lives on while objects created in it do.
        CorxUnloadObjects(*ctx, 0);
        int status = ZkReleaseObjectReferencePtr(*ctx);
        if (status == 0)
            *ctx = nullptr;
        return status;
    });
}

extern "C" ZK_EXPORT int ZkUnloadAllSupportObjects(ZkLibCtx *ctx) {
    return qbr::Entry(kSource, "ZkUnloadAllSupportObjects").context(ctx).run([&](qbr::ErrorSite &) {
        CorxUnloadObjects(ctx, 0);
        return 0;
    });
}

void CorxUnloadObjects(ZkLibCtx *ctx, int key) {
    const int parked = qbr::infoKey(qbr::InfoKey::ParkedIBECache);
    for (CorxLibCtxInfo &entry : *ctx->info) {
        if (entry.key == qbr::infoKey(qbr::InfoKey::Cleared) || entry.key == parked)
            continue;
        if (key != 0 && entry.key != key)
            continue;
        if (key == 0 && qbr::isInternalCacheKey(entry.key))
            continue; // the toolkit's own caches stay until teardown
        // The entry is cleared before its object goes, so that nothing run
        // by the release (error recording, for one) finds it half-destroyed.
        const CorxLibCtxInfo loaded = entry;
        entry = CorxLibCtxInfo{};

        std::uint32_t remaining = 0;
        if (loaded.held != nullptr) {
            ZkObject *held = loaded.held;
            CorxReleaseObjectReference(&held, &remaining);
        }
        if (loaded.destroy != nullptr)
            loaded.destroy(ctx, loaded.data);
        // An IBE cache that algorithm objects still hold is parked: no longer
        // found as the default, never released again, freed at teardown.
        if (loaded.key == qbr::infoKey(qbr::InfoKey::IBECacheCtx) && loaded.held != nullptr && remaining > 0) {
            entry.key = parked;
            entry.data = loaded.data;
        }
    }
}

int CorxAddLibCtxInfo(ZkLibCtx *ctx, int key, int limit, void *data, CorxInfoDestroy destroy, ZkObject *object) {
    // An internal cache fills the entry made for it with the context: the
    // list itself does not change (its key stays as it is).
    if (qbr::isInternalCacheKey(key) && object == nullptr)
        for (CorxLibCtxInfo &entry : *ctx->info)
            if (entry.key == key && entry.data == nullptr && entry.held == nullptr) {
                entry.data = data;
                entry.destroy = destroy;
                return 0;
            }
    int count = 0;
    for (const CorxLibCtxInfo &entry : *ctx->info) {
        if (entry.key != key)
            continue;
        ++count;
        if (object != nullptr && entry.held == object)
            return ZK_ERROR_INVALID_ASSOCIATED_INFO;
    }
    if (limit >= 0 && count >= limit)
        return ZK_ERROR_INVALID_LIB_CTX_PARAM;
    try {
        ctx->info->push_back(CorxLibCtxInfo{0, data, destroy, nullptr});
    } catch (const std::bad_alloc &) {
        return ZK_ERROR_MEMORY;
    }
    CorxLibCtxInfo &entry = ctx->info->back();
    if (object != nullptr) {
        if (int status = ZkAcquireObjectReference(object); status != 0) {
            entry = CorxLibCtxInfo{}; // stays in the list, cleared
            return status;
        }
        entry.held = object;
    }
    entry.key = key;
    return 0;
}

CorxLibCtxInfo *CorxGetLibCtxInfoStruct(ZkLibCtx *ctx, int key) {
    if (!qbr::isLibCtx(ctx))
        return nullptr;
    for (CorxLibCtxInfo &entry : *ctx->info)
        if (entry.key == key)
            return &entry;
    return nullptr;
}

void *CorxGetLibCtxInfo(ZkLibCtx *ctx, int key) {
    CorxLibCtxInfo *entry = CorxGetLibCtxInfoStruct(ctx, key);
    return entry != nullptr ? entry->data : nullptr;
}

void CorxDestroyLibCtxContents(ZkMemoryCtx *memory, ZkThreadCtx *threads, ZkLibCtx **ctx) {
    if (memory == nullptr || threads == nullptr || ctx == nullptr || *ctx == nullptr)
        return;
    ZkLibCtx *self = *ctx;
    for (CorxLibCtxInfo &entry : *self->info) {
        // Cleared first, as in unloading: nothing run below finds it.
        const CorxLibCtxInfo loaded = entry;
        entry = CorxLibCtxInfo{};
        if (loaded.held != nullptr && loaded.key != qbr::infoKey(qbr::InfoKey::ParkedIBECache))
            ZkReleaseObjectReferencePtr(loaded.held);
        if (loaded.destroy != nullptr)
            loaded.destroy(self, loaded.data);
    }
    threads->DestroyLock(threads, &self->lock);
    CorxDestroyObjectElements(self, self);
    self->header.typeWord = 0;
    std::destroy_at(self->info); // frees the entries through the memory table
    qbr::tableFree(memory, self->info);
    qbr::tableFree(memory, self);
    *ctx = nullptr;
}

int CorxRefDestroyLibCtx(ZkObject **object) {
    auto **ctx = reinterpret_cast<ZkLibCtx **>(object);
    ZkMemoryCtx *memory = (*ctx)->memory;
    ZkThreadCtx *threads = (*ctx)->threads;
    CorxDestroyLibCtxContents(memory, threads, ctx);
    // The thread table allocates from the memory table: it goes first.
    if (memory->DetachThreadCtx != nullptr)
        memory->DetachThreadCtx(memory, threads);
    if (threads->descriptorKey != nullptr)
        threads->DestroyThreadLocalKey(threads, nullptr, &threads->descriptorKey);
    threads->DestroyThreadCtx(&threads);
    memory->DestroyMemoryCtx(&memory);
    *ctx = nullptr;
    return 0;
}
