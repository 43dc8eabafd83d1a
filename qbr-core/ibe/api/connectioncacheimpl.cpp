// connectioncacheimpl.cpp - the basic connection cache: a singly linked
// list of entries, newest first, under a recursive lock of the library
// context's thread table.
//
// Add, acquire and release hold the lock, so a connection is handed to one
// user at a time.  Count, get and delete do not: callers that walk or prune
// the list while others use the cache bracket their calls with Lock and
// Unlock.
#include <cstring>

#include "qbr-core/crypto/algorithms/openssl_access.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/object/object.h"
#include "qbr-core/providers/transport/connection_cache_layout.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"
#include "quiblumo/zk_time.h"

namespace {

constexpr const char kSource[] = "qbr-core/ibe/api/connectioncacheimpl";

using qbr::ErrorSite;

struct ZkConnectionCacheEntry {
    ZkConnectionCacheEntry *next;
    void *connection;
    ZkConnectionDestroy destroy;
    std::uint32_t kind;
    std::uint32_t inUse;
    ZkTime time;
};

struct BasicRecord {
    ZkLock *lock;
    ZkConnectionCacheEntry *head;
};

BasicRecord *recordOf(ZkConnectionCacheCtx *cache) { return static_cast<BasicRecord *>(cache->implCtx); }
ZkLibCtx *libOf(ZkConnectionCacheCtx *cache) { return cache->header.libCtx; }

ErrorSite site(ZkConnectionCacheCtx *cache, const char *function) {
    return ErrorSite(nullptr, cache, kSource, function);
}

int invalidCache(const char *function) {
    return ErrorSite(nullptr, nullptr, kSource, function).raise(ZK_ERROR_INVALID_CONNECTION_CACHE_CTX, __LINE__);
}

bool usable(ZkConnectionCacheCtx *cache) { return cache != nullptr && cache->implCtx != nullptr; }

bool ofKind(const ZkConnectionCacheEntry *entry, std::uint32_t kind) { return kind == 0 || entry->kind == kind; }

int BasicLockConnectionCache(ZkConnectionCacheCtx *cache) {
    if (!usable(cache))
        return invalidCache("BasicLockConnectionCache");
    ZkThreadCtx *threads = libOf(cache)->threads;
    return site(cache, "BasicLockConnectionCache").pass(threads->AcquireLock(threads, recordOf(cache)->lock), __LINE__);
}

int BasicUnlockConnectionCache(ZkConnectionCacheCtx *cache) {
    if (!usable(cache))
        return invalidCache("BasicUnlockConnectionCache");
    ZkThreadCtx *threads = libOf(cache)->threads;
    return site(cache, "BasicUnlockConnectionCache")
        .pass(threads->ReleaseLock(threads, recordOf(cache)->lock), __LINE__);
}

// Runs body under the cache's lock; the first failure (lock, body, unlock)
// is answered.
template <typename Body>
int locked(ZkConnectionCacheCtx *cache, Body &&body) {
    if (int status = BasicLockConnectionCache(cache); status != 0)
        return status;
    const int status = body();
    const int unlocked = BasicUnlockConnectionCache(cache);
    return status != 0 ? status : unlocked;
}

int BasicAddConnection(ZkConnectionCacheCtx *cache, std::uint32_t kind, void *connection, ZkConnectionDestroy destroy,
                       std::uint32_t inUse) {
    if (!usable(cache))
        return invalidCache("BasicAddConnection");
    const ErrorSite err = site(cache, "BasicAddConnection");
    if (connection == nullptr)
        return err.raise(ZK_ERROR_INVALID_CONNECTION, __LINE__);
    ZkMemoryCtx *memory = libOf(cache)->memory;
    return locked(cache, [&] {
        auto *entry = static_cast<ZkConnectionCacheEntry *>(
            qbr::tableAlloc(memory, sizeof(ZkConnectionCacheEntry), ZK_MEM_FLAG_NONE, err.function(), __LINE__));
        if (entry == nullptr)
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        std::memset(entry, 0, sizeof *entry);
        if (int status = ZkGetTime(libOf(cache), &entry->time); status != 0) {
            qbr::tableFree(memory, entry);
            return err.pass(status, __LINE__);
        }
        entry->kind = kind;
        entry->connection = connection;
        entry->destroy = destroy;
        entry->inUse = inUse != 0 ? 1 : 0;
        BasicRecord *record = recordOf(cache);
        entry->next = record->head;
        record->head = entry;
        return 0;
    });
}

int BasicAcquireConnection(ZkConnectionCacheCtx *cache, std::uint32_t kind, void **connection) {
    if (!usable(cache))
        return invalidCache("BasicAcquireConnection");
    const ErrorSite err = site(cache, "BasicAcquireConnection");
    if (connection == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    *connection = nullptr;
    return locked(cache, [&] {
        for (ZkConnectionCacheEntry *entry = recordOf(cache)->head; entry != nullptr; entry = entry->next) {
            if (entry->kind != kind || entry->inUse != 0)
                continue;
            ZkTime now{};
            if (int status = ZkGetTime(libOf(cache), &now); status != 0)
                return err.pass(status, __LINE__);
            entry->time = now;
            entry->inUse = 1;
            *connection = entry->connection;
            return 0;
        }
        // Not a fault: the caller makes a new connection.
        return static_cast<int>(ZK_ERROR_ALL_CONNECTIONS_IN_USE);
    });
}

int BasicReleaseConnection(ZkConnectionCacheCtx *cache, std::uint32_t kind, void **connection) {
    if (!usable(cache))
        return invalidCache("BasicReleaseConnection");
    const ErrorSite err = site(cache, "BasicReleaseConnection");
    if (connection == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    return locked(cache, [&] {
        for (ZkConnectionCacheEntry *entry = recordOf(cache)->head; entry != nullptr; entry = entry->next)
            if (entry->kind == kind && entry->connection == *connection && entry->inUse != 0) {
                entry->inUse = 0;
                *connection = nullptr;
                return 0;
            }
        return err.raise(ZK_ERROR_INVALID_CONNECTION, __LINE__);
    });
}

int BasicGetCacheEntryCount(ZkConnectionCacheCtx *cache, std::uint32_t kind, std::uint32_t *count) {
    if (!usable(cache))
        return invalidCache("BasicGetCacheEntryCount");
    if (count == nullptr)
        return site(cache, "BasicGetCacheEntryCount").raise(ZK_ERROR_NULL_ARG, __LINE__);
    std::uint32_t n = 0;
    for (const ZkConnectionCacheEntry *entry = recordOf(cache)->head; entry != nullptr; entry = entry->next)
        if (ofKind(entry, kind))
            ++n;
    *count = n;
    return 0;
}

// The index-th entry of the kind from the head (and the link pointing at
// it), or NULL.
ZkConnectionCacheEntry *entryAt(BasicRecord *record, std::uint32_t kind, std::uint32_t index,
                                ZkConnectionCacheEntry ***link) {
    ZkConnectionCacheEntry **at = &record->head;
    for (ZkConnectionCacheEntry *entry = record->head; entry != nullptr; at = &entry->next, entry = entry->next) {
        if (!ofKind(entry, kind))
            continue;
        if (index-- == 0) {
            if (link != nullptr)
                *link = at;
            return entry;
        }
    }
    return nullptr;
}

int BasicGetCacheEntry(ZkConnectionCacheCtx *cache, std::uint32_t kind, std::uint32_t index, std::uint32_t *entryKind,
                       void **connection, std::uint32_t *inUse, ZkTime *time) {
    if (!usable(cache))
        return invalidCache("BasicGetCacheEntry");
    const ErrorSite err = site(cache, "BasicGetCacheEntry");
    if (connection == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    const ZkConnectionCacheEntry *entry = entryAt(recordOf(cache), kind, index, nullptr);
    if (entry == nullptr)
        return err.raise(ZK_ERROR_NO_ELEMENT_AT_INDEX, __LINE__);
    if (entryKind != nullptr)
        *entryKind = entry->kind;
    *connection = entry->connection;
    if (inUse != nullptr)
        *inUse = entry->inUse;
    if (time != nullptr)
        *time = entry->time;
    return 0;
}

int BasicDeleteCacheEntry(ZkConnectionCacheCtx *cache, std::uint32_t kind, std::uint32_t index) {
    if (!usable(cache))
        return invalidCache("BasicDeleteCacheEntry");
    ZkConnectionCacheEntry **link = nullptr;
    ZkConnectionCacheEntry *entry = entryAt(recordOf(cache), kind, index, &link);
    if (entry == nullptr)
        return site(cache, "BasicDeleteCacheEntry").raise(ZK_ERROR_NO_ELEMENT_AT_INDEX, __LINE__);
    *link = entry->next;
    if (entry->connection != nullptr && entry->inUse == 0 && entry->destroy != nullptr)
        entry->destroy(entry->connection, libOf(cache));
    qbr::tableFree(libOf(cache)->memory, entry);
    return 0;
}

void BasicDestroyConnectionCache(ZkConnectionCacheCtx *cache, void *implCtx) {
    auto *record = static_cast<BasicRecord *>(implCtx);
    if (record == nullptr)
        return;
    ZkLibCtx *lib = libOf(cache);
    for (ZkConnectionCacheEntry *entry = record->head; entry != nullptr;) {
        ZkConnectionCacheEntry *next = entry->next;
        if (entry->connection != nullptr && entry->destroy != nullptr)
            entry->destroy(entry->connection, lib);
        qbr::tableFree(lib->memory, entry);
        entry = next;
    }
    lib->threads->DestroyLock(lib->threads, &record->lock);
    qbr::tableFree(lib->memory, record);
}

} // namespace

extern "C" ZK_EXPORT int ZkConnectionCacheCtxImplBasic(ZkConnectionCacheCtx **cache, void *info, ZkU32 selector) {
    ZkConnectionCacheCtx *target = cache != nullptr ? *cache : nullptr;
    return qbr::Entry(kSource, "ZkConnectionCacheCtxImplBasic")
        .notNull(cache)
        .object(target, qbr::ObjectKind::ConnectionCacheCtx, ZK_ERROR_INVALID_CONNECTION_CACHE_CTX)
        .check(selector == ZK_SEL_CONNECTION_CACHE_IMPL, ZK_ERROR_INVALID_TYPE)
        .check(info == nullptr, ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .run([&](ErrorSite &err) {
            if (int status = CorxLoadSpecial(target, CorxSpecialOpenSSLSetup, CorxSpecialOpenSSLCleanup, nullptr);
                status != 0)
                return err.pass(status, __LINE__);
            ZkLibCtx *lib = libOf(target);
            auto *record = static_cast<BasicRecord *>(
                qbr::tableAlloc(lib->memory, sizeof(BasicRecord), ZK_MEM_FLAG_NONE, err.function(), __LINE__));
            if (record == nullptr)
                return err.raise(ZK_ERROR_MEMORY, __LINE__);
            std::memset(record, 0, sizeof *record);
            if (int status = lib->threads->CreateLock(lib->threads, &record->lock); status != 0) {
                qbr::tableFree(lib->memory, record);
                return err.pass(status, __LINE__);
            }
            target->Lock = BasicLockConnectionCache;
            target->Unlock = BasicUnlockConnectionCache;
            target->AddConnection = BasicAddConnection;
            target->AcquireConnection = BasicAcquireConnection;
            target->ReleaseConnection = BasicReleaseConnection;
            target->GetCacheEntryCount = BasicGetCacheEntryCount;
            target->GetCacheEntry = BasicGetCacheEntry;
            target->DeleteCacheEntry = BasicDeleteCacheEntry;
            target->implCtx = record;
            target->implDestroy = BasicDestroyConnectionCache;
            return 0;
        });
}
