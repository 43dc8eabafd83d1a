// object.cpp - creation, reference counting, destruction, attachments and
// cloning of toolkit objects.
#include "qbr-core/crypto/object/object.h"

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/object/toolkit_lock.h"
#include "qbr-core/crypto/surrender/surrender.h"
#include "qbr-core/crypto/util/api_guard.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/crypto/object/object";

using qbr::ErrorSite;

std::uint32_t loadCount(const CorxObjectHeader *h) { return __atomic_load_n(&h->refCount, __ATOMIC_ACQUIRE); }


// Holds the toolkit lock for the reference count of an object whose thread
// table has no atomic slots.  Empty when the atomic slots serve.
class CountLock {
public:
    CountLock(ZkThreadCtx *threads, bool needed) : threads_(threads) {
        if (!needed)
            return;
        status_ = threads_->GetToolkitLock(threads_, &lock_);
        if (status_ == 0)
            status_ = threads_->AcquireLock(threads_, lock_);
        if (status_ != 0)
            lock_ = nullptr;
    }
    ~CountLock() { release(); }
    CountLock(const CountLock &) = delete;
    CountLock &operator=(const CountLock &) = delete;

    int status() const { return status_; }
    void release() {
        if (lock_ != nullptr)
            threads_->ReleaseLock(threads_, lock_);
        lock_ = nullptr;
    }

private:
    ZkThreadCtx *threads_;
    ZkLock *lock_ = nullptr;
    int status_ = 0;
};

// The lock the element list of a shared object is changed under.
class SharedObjectLock {
public:
    explicit SharedObjectLock(ZkObject *object) {
        if (qbr::hasFlag(object, qbr::kFlagShared))
            status_ = CorxLockToolkit(qbr::header(object)->libCtx, &lock_);
        ctx_ = qbr::header(object)->libCtx;
    }
    ~SharedObjectLock() { CorxUnlockToolkit(ctx_, &lock_); }
    SharedObjectLock(const SharedObjectLock &) = delete;
    SharedObjectLock &operator=(const SharedObjectLock &) = delete;
    int status() const { return status_; }

private:
    ZkLibCtx *ctx_ = nullptr;
    ZkLock *lock_ = nullptr;
    int status_ = 0;
};

} // namespace

int CorxCreateObject(ZkLibCtx *ctx, ZkObject **object, std::uint32_t size, std::uint32_t typeWord,
                     CorxDestroyFunction destroy) {
    ErrorSite err(ctx, nullptr, kSource, "ZkCreateObject");
    // Every failure of this helper is handed to the kind's create function,
    // which owns the failure: recorded with the new-error flag clear.
    if (ctx == nullptr || object == nullptr || destroy == nullptr)
        return err.pass(ZK_ERROR_NULL_ARG, __LINE__);
    if (*object != nullptr)
        return err.pass(ZK_ERROR_NON_NULL_ARG, __LINE__);
    if (!qbr::isLibCtx(ctx))
        return err.pass(ZK_ERROR_INVALID_LIB_CTX, __LINE__);
    if (size < sizeof(CorxObjectHeader))
        return err.pass(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);

    ZkMemoryCtx *memory = ctx->memory;
    void *block = qbr::tableAlloc(memory, size, ZK_MEM_FLAG_NONE, "ZkCreateObject", __LINE__);
    if (block == nullptr)
        return err.pass(ZK_ERROR_MEMORY, __LINE__);
    memory->Memset(block, 0, size, memory);

    auto *h = static_cast<CorxObjectHeader *>(block);
    h->typeWord = typeWord | qbr::kFlagCreated;
    h->refCount = 1;
    h->destroy = destroy;
    if (int status = ZkAcquireObjectReference(ctx); status != 0) {
        qbr::tableFree(memory, block);
        return err.pass(status, __LINE__);
    }
    h->libCtx = ctx;
    *object = block;
    return 0;
}

// Adds one reference unless the count already reached 0 (84: an object being
// destroyed is never revived).  Records nothing: the callers decide.
//
// Where the thread table offers atomic counting the check and the increment
// are one compare-and-swap: a separate load and increment would let a thread
// raise a count that another thread has just dropped to 0, and both would
// then go on using an object whose destroy function is already running.
int CorxAddObjectReference(ZkObject *object) {
    CorxObjectHeader *h = qbr::header(object);
    ZkThreadCtx *threads = h->libCtx->threads;
    if (threads->AtomicIncrement != nullptr) {
        std::uint32_t count = loadCount(h);
        do {
            if (count == 0)
                return ZK_ERROR_ACQUIRE_REFERENCE;
        } while (!__atomic_compare_exchange_n(&h->refCount, &count, count + 1, true, __ATOMIC_ACQ_REL,
                                              __ATOMIC_ACQUIRE));
        return 0;
    }
    CountLock lock(threads, true);
    if (lock.status() != 0)
        return lock.status();
    if (loadCount(h) == 0)
        return ZK_ERROR_ACQUIRE_REFERENCE;
    __atomic_add_fetch(&h->refCount, 1, __ATOMIC_RELAXED); // under the toolkit lock
    return 0;
}

namespace {

// Releases one reference; the last one runs the destroy function.  A failure
// of the destroy function is recorded under CorxReleaseObjectReference and,
// when given, under the exported caller's name.  The object's context may be
// torn down by that destroy function, so a temporary reference keeps it alive
// until the failure is recorded; a context already being torn down (its count
// is 0) is not recorded into at all.
int releaseReference(ZkObject **object, std::uint32_t *remaining, const char *exportedName) {
    if (object == nullptr || *object == nullptr)
        return 0;
    if (!qbr::isObject(*object)) {
        if (remaining != nullptr)
            *remaining = 0;
        return ErrorSite(nullptr, nullptr, kSource, "CorxReleaseObjectReference").raise(ZK_ERROR_INVALID_OBJ, __LINE__);
    }
    CorxObjectHeader *h = qbr::header(*object);
    ZkLibCtx *ctx = h->libCtx;
    ZkThreadCtx *threads = ctx->threads;
    std::uint32_t left = 0;
    {
        CountLock lock(threads, threads->AtomicDecrement == nullptr);
        if (lock.status() != 0) {
            ErrorSite(ctx, nullptr, kSource, "CorxReleaseObjectReference").pass(lock.status(), __LINE__);
            return exportedName != nullptr ? ErrorSite(ctx, nullptr, kSource, exportedName).pass(lock.status(), __LINE__)
                                           : lock.status();
        }
        if (loadCount(h) == 0) {
            *object = nullptr;
            if (remaining != nullptr)
                *remaining = 0;
            return 0;
        }
        if (threads->AtomicDecrement != nullptr)
            left = threads->AtomicDecrement(threads, &h->refCount);
        else
            left = __atomic_sub_fetch(&h->refCount, 1, __ATOMIC_ACQ_REL); // under the toolkit lock
    }
    if (remaining != nullptr)
        *remaining = left;
    if (left > 0) {
        *object = nullptr;
        return 0;
    }

    // The last reference: the destroy function runs outside the lock, once.
    const bool pinned = *object != ctx && CorxAddObjectReference(ctx) == 0;
    const int status = h->destroy(object);
    if (status == 0)
        *object = nullptr;
    if (status != 0 && pinned) {
        ErrorSite(ctx, nullptr, kSource, "CorxReleaseObjectReference").pass(status, __LINE__);
        if (exportedName != nullptr)
            ErrorSite(ctx, nullptr, kSource, exportedName).pass(status, __LINE__);
    }
    if (pinned) {
        ZkObject *pin = ctx;
        releaseReference(&pin, nullptr, nullptr);
    }
    return status;
}

} // namespace

extern "C" ZK_EXPORT int ZkAcquireObjectReference(ZkObject *object) {
    return qbr::Entry(kSource, "ZkAcquireObjectReference")
        .object(object, ZK_ERROR_INVALID_OBJ)
        .run([&](ErrorSite &err) {
            const int status = CorxAddObjectReference(object);
            if (status == ZK_ERROR_ACQUIRE_REFERENCE)
                return err.raise(status, __LINE__);
            return err.pass(status, __LINE__); // the toolkit lock's failure
        });
}

int CorxReleaseObjectReference(ZkObject **object, std::uint32_t *remaining) {
    return releaseReference(object, remaining, nullptr);
}

// NULL and a NULL *object are accepted; releaseReference records its own
// failures (the object may be gone by then).  A destroy function must not
// throw: the catch-all keeps it from crossing the C boundary.
extern "C" ZK_EXPORT int ZkReleaseObjectReference(ZkObject **object) {
    return qbr::Entry(kSource, "ZkReleaseObjectReference").run([&](ErrorSite &) {
        return releaseReference(object, nullptr, "ZkReleaseObjectReference");
    });
}

extern "C" ZK_EXPORT int ZkReleaseObjectReferencePtr(ZkObject *object) {
    return qbr::Entry(kSource, "ZkReleaseObjectReferencePtr").run([&](ErrorSite &) {
        ZkObject *local = object;
        return releaseReference(&local, nullptr, "ZkReleaseObjectReferencePtr");
    });
}

void CorxDestroyObjectElements(ZkLibCtx *ctx, ZkObject *object) {
    CorxObjectHeader *h = qbr::header(object);
    ZkMemoryCtx *memory = ctx->memory;

    if (ZkSurrenderCtx *record = h->surrender) {
        if (record->free != nullptr)
            record->free(ctx, &record->appData);
        qbr::tableFree(memory, record);
        h->surrender = nullptr;
    }
    for (CorxElementNode *node = h->elements; node != nullptr;) {
        CorxElementNode *next = node->next;
        qbr::tableFree(memory, node->data);
        qbr::tableFree(memory, node);
        node = next;
    }
    h->elements = nullptr;
    for (CorxSpecialNode *node = h->specials; node != nullptr;) {
        CorxSpecialNode *next = node->next;
        if (node->cleanup != nullptr)
            node->cleanup(ctx, node);
        qbr::tableFree(memory, node);
        node = next;
    }
    h->specials = nullptr;
}

int CorxDestroyObject(ZkObject **object) {
    if (object == nullptr || *object == nullptr)
        return 0;
    ZkObject *self = *object;
    ZkLibCtx *ctx = qbr::header(self)->libCtx;
    CorxDestroyObjectElements(ctx, self);
    qbr::header(self)->typeWord = 0; // a stale pointer no longer passes the object test
    qbr::tableFree(ctx->memory, self);
    *object = nullptr;
    // The object's reference on its context goes last: it may tear it down.
    ErrorSite err(nullptr, nullptr, kSource, "CorxDestroyObject");
    return err.pass(ZkReleaseObjectReferencePtr(ctx), __LINE__);
}

int CorxLoadConvertedString(ZkObject *object, int key, void *block) {
    ErrorSite err(nullptr, object, kSource, "CorxLoadConvertedString");
    SharedObjectLock lock(object);
    if (lock.status() != 0)
        return err.pass(lock.status(), __LINE__);

    CorxObjectHeader *h = qbr::header(object);
    ZkMemoryCtx *memory = h->libCtx->memory;
    CorxElementNode **tail = &h->elements;
    for (CorxElementNode *node = h->elements; node != nullptr; node = node->next) {
        if (node->key == key) {
            if (node->data != block)
                qbr::tableFree(memory, node->data);
            node->data = block;
            return 0;
        }
        tail = &node->next;
    }
    auto *node = static_cast<CorxElementNode *>(
        qbr::tableAlloc(memory, sizeof(CorxElementNode), ZK_MEM_FLAG_OWNED_COPY, "CorxLoadConvertedString", __LINE__));
    if (node == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    *node = CorxElementNode{key, block, nullptr};
    *tail = node;
    return 0;
}

int CorxAllocAndLoadStruct(ZkObject *object, std::uint32_t size, int key, void **block) {
    ErrorSite err(nullptr, object, kSource, "CorxAllocAndLoadStruct");
    ZkMemoryCtx *memory = qbr::memoryOf(object);
    void *fresh = qbr::tableAlloc(memory, size, ZK_MEM_FLAG_OWNED_COPY, "CorxAllocAndLoadStruct", __LINE__);
    if (fresh == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    memory->Memset(fresh, 0, size, memory);
    if (int status = CorxLoadConvertedString(object, key, fresh); status != 0) {
        qbr::tableFree(memory, fresh);
        return err.pass(status, __LINE__);
    }
    *block = fresh;
    return 0;
}

int CorxLoadSpecial(ZkObject *object, CorxSpecialSetup setup, CorxSpecialCleanup cleanup, void *info) {
    ErrorSite err(nullptr, object, kSource, "CorxLoadSpecial");
    // A shared object's lists change under the toolkit lock (recursive: a
    // set-up that takes it again is fine).
    SharedObjectLock lock(object);
    if (lock.status() != 0)
        return err.pass(lock.status(), __LINE__);
    CorxObjectHeader *h = qbr::header(object);
    ZkMemoryCtx *memory = h->libCtx->memory;
    auto *node = static_cast<CorxSpecialNode *>(
        qbr::tableAlloc(memory, sizeof(CorxSpecialNode), ZK_MEM_FLAG_OWNED_COPY, "CorxLoadSpecial", __LINE__));
    if (node == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    *node = CorxSpecialNode{};

    int status = setup(h->libCtx, node, info);
    if (status == ZK_ERROR_SPECIAL_SETUP_NOT_NEEDED) {
        qbr::tableFree(memory, node);
        return 0;
    }
    if (status != 0) {
        qbr::tableFree(memory, node);
        return err.pass(status, __LINE__);
    }
    node->cleanup = cleanup;
    node->next = h->specials;
    h->specials = node;
    return 0;
}

extern "C" ZK_EXPORT int ZkCloneObject(ZkObject *object, ZkObject **clone) {
    return qbr::Entry(kSource, "ZkCloneObject")
        .object(object, ZK_ERROR_INVALID_OBJ)
        .rule([&] { return qbr::header(object)->clone != nullptr; }, ZK_ERROR_NOT_CLONABLE)
        .emptyPlace(clone)
        .run([&](ErrorSite &err) {
            CorxObjectHeader *h = qbr::header(object);
            if (int status = h->clone(object, clone); status != 0)
                return err.pass(status, __LINE__);
            // The clone reports progress through the same callback; a copy
            // function makes it a fresh copy of the application's data.
            const ZkSurrenderCtx *record = h->surrender;
            if (record != nullptr && qbr::hasFlag(object, qbr::kFlagCreated) && qbr::isObject(*clone) &&
                qbr::hasFlag(*clone, qbr::kFlagCreated)) {
                ZkSurrenderCallback callback{record->surrender, record->appData, record->copy, record->free};
                if (int status = CorxSetObjectSurrender(*clone, &callback, 0, 0, 0); status != 0) {
                    // A failed clone leaves nothing behind for the caller to leak.
                    CorxReleaseObjectReference(clone, nullptr);
                    *clone = nullptr;
                    return err.pass(status, __LINE__);
                }
            }
            return 0;
        });
}

extern "C" ZK_EXPORT int ZkGetLibCtxFromObject(ZkObject *object, ZkLibCtx **ctx) {
    return qbr::Entry(kSource, "ZkGetLibCtxFromObject")
        .recordAgainst(object)
        .notNull(object, ctx)
        .object(object, ZK_ERROR_INVALID_OBJ)
        .rule([&] { return qbr::isLibCtx(qbr::header(object)->libCtx); }, ZK_ERROR_INVALID_LIB_CTX)
        .run([&](ErrorSite &) {
            *ctx = qbr::header(object)->libCtx;
            return 0;
        });
}

extern "C" ZK_EXPORT int ZkSetObjectState(ZkObject *object, void *) {
    return qbr::Entry(kSource, "ZkSetObjectState").recordAgainst(object).run([&](ErrorSite &err) {
        return err.raise(ZK_ERROR_UNIMPLEMENTED, __LINE__);
    });
}

extern "C" ZK_EXPORT int ZkGetObjectState(ZkObject *object, void **) {
    return qbr::Entry(kSource, "ZkGetObjectState").recordAgainst(object).run([&](ErrorSite &err) {
        return err.raise(ZK_ERROR_UNIMPLEMENTED, __LINE__);
    });
}
