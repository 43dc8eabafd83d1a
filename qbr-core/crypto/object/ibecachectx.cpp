// ibecachectx.cpp - the IBE cache context: creation and destruction, the
// basic implementation's lock, row count and cache data, and the
// library-context calls that reach the loaded cache.
#include "qbr-core/crypto/object/ibecachectx.h"

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/object_create.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

// Links callers that hold only a library context to the IBE cache loaded in it. The exported calls
// on a ZkLibCtx check their arguments, find the cache and the slot they need through
// cacheWithSlot, and leave the work to that slot; they take no lock of their own. The Corx
// functions work on the cache itself, and the row-count pair reaches the lock through CacheLock,
// which calls the cache's own lock and unlock slots. That lock lives in the CorxIBECacheData block
// behind cache->data, so the block must be in place before the first locked call and must outlive
// the last one.
constexpr const char kSource[] = "qbr-core/crypto/object/ibecachectx";

using qbr::ErrorSite;

// An unchecked cast: it holds only while cache->data points to a CorxIBECacheData block. The
// result is NULL once the data has been cleared, which is why the lock functions test it.
CorxIBECacheData *cacheData(ZkIBECacheCtx *cache) { return static_cast<CorxIBECacheData *>(cache->data); }
ZkThreadCtx *threadsOf(ZkIBECacheCtx *cache) { return qbr::header(cache)->libCtx->threads; }

// Holds the cache's lock through its lock and unlock slots for one scope.
class CacheLock {
public:
    // Both slots must be present before the lock is taken, because a lock taken without an unlock
    // slot could not be given back. The outcome stays in status(), which the user of the class has
    // to test before touching the guarded fields.
    explicit CacheLock(ZkIBECacheCtx *cache) : cache_(cache) {
        status_ = cache_->lock != nullptr && cache_->unlock != nullptr ? cache_->lock(cache_)
                                                                        : ZK_ERROR_GET_INFO_UNAVAILABLE;
    }
    // Unlocks only after a successful lock, so an early return on a failed status() releases
    // nothing that was not held.
    ~CacheLock() {
        if (status_ == 0)
            cache_->unlock(cache_);
    }
    // Two copies with status 0 would each unlock, releasing one acquisition twice.
    CacheLock(const CacheLock &) = delete;
    CacheLock &operator=(const CacheLock &) = delete;
    int status() const { return status_; }

private:
    ZkIBECacheCtx *cache_;
    int status_;
};

// The IBE cache loaded under key 2, or NULL.
ZkIBECacheCtx *loadedCache(ZkLibCtx *ctx) {
    // The lookup yields an untyped pointer, so the kind is tested before the cache is handed on.
    // Nothing loaded and an object of another kind both end as NULL.
    auto *cache = static_cast<ZkIBECacheCtx *>(CorxGetLibCtxInfo(ctx, qbr::infoKey(qbr::InfoKey::IBECacheCtx)));
    return qbr::isIBECacheCtx(cache) ? cache : nullptr;
}

// The loaded cache when it has the slot that member names; ZK_ERROR_GET_INFO_UNAVAILABLE otherwise.
template <typename Slot>
int cacheWithSlot(const ErrorSite &err, ZkLibCtx *ctx, Slot ZkIBECacheCtx::*member, ZkIBECacheCtx **cache) {
    // Slot is deduced from the member pointer, so one template serves slots of different
    // signatures: with &ZkIBECacheCtx::entryCount the test reads loaded->entryCount. A missing
    // cache and an empty slot give the same status, and *cache is written only on success, so the
    // caller can call the slot without another test.
    ZkIBECacheCtx *loaded = loadedCache(ctx);
    if (loaded == nullptr || loaded->*member == nullptr)
        return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__);
    *cache = loaded;
    return 0;
}

} // namespace

// ---------------------------------------------------------------------------
// The object.

int CorxDestroyIBECacheCtx(ZkObject **object) {
    if (object == nullptr || *object == nullptr)
        return 0;
    auto *cache = static_cast<ZkIBECacheCtx *>(*object);
    // Runs while the object is still whole: CorxIBECacheCtxDestroy, for one, reads the library
    // context from the cache's header to find the thread and memory contexts. After
    // CorxDestroyObject that header could no longer be used.
    if (cache->dataDestroy != nullptr && cache->data != nullptr)
        cache->dataDestroy(cache, cache->data);
    // Neither the freed data nor its destroy function stays reachable from the object while it is
    // being torn down.
    cache->data = nullptr;
    cache->dataDestroy = nullptr;
    return CorxDestroyObject(object);
}

extern "C" ZK_EXPORT int ZkCreateIBECacheCtx(ZkLibCtx *ctx, ZkIBECacheCtxImpl impl, void *info,
                                             ZkIBECacheCtx **cache) {
    // CorxDestroyIBECacheCtx is registered as the object's destroy function here, so that the
    // implementation's data is released before the object itself.
    return qbr::createObjectWithImpl(kSource, "ZkCreateIBECacheCtx", ctx, impl, info, cache,
                                     qbr::ObjectKind::IBECacheCtx, qbr::kFlagShared, CorxDestroyIBECacheCtx,
                                     ZK_SEL_IBE_CACHE_IMPL);
}

extern "C" ZK_EXPORT int ZkDestroyIBECacheCtx(ZkIBECacheCtx **cache) {
    return qbr::destroyObjectOfKind(kSource, "ZkDestroyIBECacheCtx", cache, qbr::ObjectKind::IBECacheCtx,
                                    ZK_ERROR_INVALID_IBE_CACHE_CTX);
}

// ---------------------------------------------------------------------------
// The slots every implementation of the cache shares.  The basic
// implementation itself (ZkIBECacheCtxImplBasic) comes with the public-key
// schemes, whose contexts its entries keep.

int CorxLockIBECache(ZkIBECacheCtx *cache) {
    // On success the lock stays held after the return; the caller must pair it with
    // CorxUnlockIBECache, as CacheLock does when these two fill the slots.
    ErrorSite err(nullptr, cache, kSource, "CorxLockIBECache");
    if (!qbr::isIBECacheCtx(cache))
        return err.raise(ZK_ERROR_INVALID_IBE_CACHE_CTX, __LINE__);
    CorxIBECacheData *data = cacheData(cache);
    if (data == nullptr || data->lock == nullptr)
        return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__);
    ZkThreadCtx *threads = threadsOf(cache);
    return err.pass(threads->AcquireLock(threads, data->lock), __LINE__);
}

int CorxUnlockIBECache(ZkIBECacheCtx *cache) {
    ErrorSite err(nullptr, cache, kSource, "CorxUnlockIBECache");
    if (!qbr::isIBECacheCtx(cache))
        return err.raise(ZK_ERROR_INVALID_IBE_CACHE_CTX, __LINE__);
    CorxIBECacheData *data = cacheData(cache);
    if (data == nullptr || data->lock == nullptr)
        return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__);
    ZkThreadCtx *threads = threadsOf(cache);
    return err.pass(threads->ReleaseLock(threads, data->lock), __LINE__);
}

int CorxSetIBECacheBBXNrow(ZkIBECacheCtx *cache, std::uint32_t count) {
    ErrorSite err(nullptr, cache, kSource, "CorxSetIBECacheBBXNrow");
    if (!qbr::isIBECacheCtx(cache))
        return err.raise(ZK_ERROR_INVALID_IBE_CACHE_CTX, __LINE__);
    // Checked here too: the slot may be called without the library-context
    // call in front of it, and BBX sizes its tables by this count.
    if (!qbr::isValidBBXRowCount(count))
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    // Taken only after the count has passed, so a refused count neither locks nor changes bbxRows.
    // The destructor releases the lock on the way out.
    CacheLock lock(cache);
    if (lock.status() != 0)
        return err.pass(lock.status(), __LINE__);
    cache->bbxRows = count;
    return 0;
}

int CorxGetIBECacheBBXNrow(ZkIBECacheCtx *cache, std::uint32_t *count) {
    ErrorSite err(nullptr, cache, kSource, "CorxGetIBECacheBBXNrow");
    // Tested before the cache, so a NULL count answers ZK_ERROR_NULL_ARG even when the cache is
    // invalid too. *count is left untouched on every failure here.
    if (count == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (!qbr::isIBECacheCtx(cache))
        return err.raise(ZK_ERROR_INVALID_IBE_CACHE_CTX, __LINE__);
    CacheLock lock(cache);
    if (lock.status() != 0)
        return err.pass(lock.status(), __LINE__);
    *count = cache->bbxRows;
    return 0;
}

// Frees the lock and the block; an implementation that keeps entries
// destroys them first.
void CorxIBECacheCtxDestroy(ZkIBECacheCtx *cache, void *data) {
    if (cache == nullptr || data == nullptr)
        return;
    auto *block = static_cast<CorxIBECacheData *>(data);
    ZkThreadCtx *threads = threadsOf(cache);
    // The lock goes first because its pointer is stored inside the block that the next step frees.
    threads->DestroyLock(threads, &block->lock);
    qbr::tableFree(qbr::memoryOf(cache), block);
}

// ---------------------------------------------------------------------------
// Library-context calls.

extern "C" ZK_EXPORT int ZkGetIBECacheElementCount(ZkLibCtx *ctx, ZkU32 *count) {
    return qbr::Entry(kSource, "ZkGetIBECacheElementCount")
        .context(ctx)
        .notNull(count)
        .run([&](ErrorSite &err) {
            ZkIBECacheCtx *cache = nullptr;
            if (int status = cacheWithSlot(err, ctx, &ZkIBECacheCtx::entryCount, &cache); status != 0)
                return status;
            return err.pass(cache->entryCount(cache, count), __LINE__);
        });
}

extern "C" ZK_EXPORT int ZkGetIBECacheElement(ZkLibCtx *ctx, ZkU32 index, unsigned char *buffer, ZkU32 bufferSize,
                                              ZkU32 *length) {
    return qbr::Entry(kSource, "ZkGetIBECacheElement")
        .context(ctx)
        .notNull(length)
        .run([&](ErrorSite &err) {
            ZkIBECacheCtx *cache = nullptr;
            if (int status = cacheWithSlot(err, ctx, &ZkIBECacheCtx::getEntry, &cache); status != 0)
                return status;
            // A buffer of no room asks for the length only.
            const ZkU32 room = buffer != nullptr ? bufferSize : 0;
            // A NULL buffer with bufferSize 64 reaches the slot with room 0, so the stated size
            // can never be taken for writable space.
            return err.pass(cache->getEntry(cache, index, buffer, room, length), __LINE__);
        });
}

extern "C" ZK_EXPORT int ZkSetIBECacheElement(ZkLibCtx *ctx, ZkMpIntCtx *mpCtx, const unsigned char *element,
                                              ZkU32 length, int *index) {
    return qbr::Entry(kSource, "ZkSetIBECacheElement")
        .context(ctx)
        .notNull(element, index)
        .run([&](ErrorSite &err) {
            ZkIBECacheCtx *cache = nullptr;
            if (int status = cacheWithSlot(err, ctx, &ZkIBECacheCtx::setEntry, &cache); status != 0)
                return status;
            ZkMpIntCtx *used = mpCtx;
            // A NULL mpCtx falls back to the one loaded in the library context. The kind test that
            // follows covers both sources: a foreign object from the caller and a missing loaded
            // context end in ZK_ERROR_INVALID_MP_INT_CTX before the slot is called.
            if (used == nullptr)
                used = static_cast<ZkMpIntCtx *>(CorxGetLibCtxInfo(ctx, qbr::infoKey(qbr::InfoKey::MpIntCtx)));
            if (!qbr::isKind(used, qbr::ObjectKind::MpIntCtx))
                return err.raise(ZK_ERROR_INVALID_MP_INT_CTX, __LINE__);
            return err.pass(cache->setEntry(cache, used, element, length, index), __LINE__);
        });
}

extern "C" ZK_EXPORT int ZkGetIBECacheElementReference(ZkLibCtx *ctx, const unsigned char *element, ZkU32 length,
                                                       int *kind, const unsigned char **reference,
                                                       ZkU32 *referenceLength) {
    return qbr::Entry(kSource, "ZkGetIBECacheElementReference")
        .context(ctx)
        .notNull(element, kind, reference, referenceLength)
        .run([&](ErrorSite &err) {
            ZkIBECacheCtx *cache = nullptr;
            if (int status = cacheWithSlot(err, ctx, &ZkIBECacheCtx::parseEntry, &cache); status != 0)
                return status;
            // Unlike the other slots called here, parseEntry takes the library context ahead of
            // the cache.
            return err.pass(cache->parseEntry(ctx, cache, element, length, kind, reference, referenceLength), __LINE__);
        });
}

extern "C" ZK_EXPORT int ZkDeleteIBECacheElement(ZkLibCtx *ctx, ZkU32 index) {
    return qbr::Entry(kSource, "ZkDeleteIBECacheElement")
        .context(ctx)
        .run([&](ErrorSite &err) {
            ZkIBECacheCtx *cache = nullptr;
            if (int status = cacheWithSlot(err, ctx, &ZkIBECacheCtx::deleteEntry, &cache); status != 0)
                return status;
            // The index is passed on as given, so the answer for one beyond the last entry is the
            // slot's.
            return err.pass(cache->deleteEntry(cache, index), __LINE__);
        });
}

extern "C" ZK_EXPORT int ZkSetIBECacheBBXNrow(ZkLibCtx *ctx, ZkU32 count) {
    // The count is judged before the cache is looked up, so a bad count answers
    // ZK_ERROR_INVALID_INPUT even when no cache is loaded.
    return qbr::Entry(kSource, "ZkSetIBECacheBBXNrow")
        .context(ctx)
        .check(qbr::isValidBBXRowCount(count), ZK_ERROR_INVALID_INPUT)
        .run([&](ErrorSite &err) {
            ZkIBECacheCtx *cache = nullptr;
            if (int status = cacheWithSlot(err, ctx, &ZkIBECacheCtx::setBBXRows, &cache); status != 0)
                return status;
            return err.pass(cache->setBBXRows(cache, count), __LINE__);
        });
}

extern "C" ZK_EXPORT int ZkGetIBECacheBBXNrow(ZkLibCtx *ctx, ZkU32 *count) {
    return qbr::Entry(kSource, "ZkGetIBECacheBBXNrow")
        .context(ctx)
        .notNull(count)
        .run([&](ErrorSite &err) {
            ZkIBECacheCtx *cache = nullptr;
            if (int status = cacheWithSlot(err, ctx, &ZkIBECacheCtx::getBBXRows, &cache); status != 0)
                return status;
            // No lock is taken around this call; a slot such as CorxGetIBECacheBBXNrow takes it
            // itself.
            return err.pass(cache->getBBXRows(cache, count), __LINE__);
        });
}
