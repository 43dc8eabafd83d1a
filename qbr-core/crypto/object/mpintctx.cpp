// mpintctx.cpp - the multiple-precision context: creation, destruction and
// cloning, the per-thread integer pools, the CRT exponentiation, and the
// per-thread record sets of a library context.
#include "qbr-core/crypto/object/mpintctx.h"

#include <cstddef>
#include <new>
#include <type_traits>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/util/api_guard.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/crypto/object/mpintctx";

using qbr::ErrorSite;

// ---------------------------------------------------------------------------
// Per-thread record sets.

// Every set of the process, so that a thread-end destructor can tell whether
// its record still exists; changed and read under the toolkit lock.
CorxThreadRecordSet *g_sets = nullptr;

// Holds the toolkit lock for a scope.  Taken either through a library
// context or, where no context may be touched yet, through a thread table.
class ToolkitLock {
public:
    explicit ToolkitLock(ZkLibCtx *ctx) : threads_(ctx->threads) { status_ = CorxLockToolkit(ctx, &lock_); }
    explicit ToolkitLock(ZkThreadCtx *threads) : threads_(threads) {
        status_ = threads->GetToolkitLock(threads, &lock_);
        if (status_ == 0)
            status_ = threads->AcquireLock(threads, lock_);
        if (status_ != 0)
            lock_ = nullptr;
    }
    ~ToolkitLock() {
        if (lock_ != nullptr)
            threads_->ReleaseLock(threads_, lock_);
    }
    ToolkitLock(const ToolkitLock &) = delete;
    ToolkitLock &operator=(const ToolkitLock &) = delete;

    int status() const { return status_; }
    ZkLock *handle() const { return lock_; }

private:
    ZkThreadCtx *threads_;
    ZkLock *lock_ = nullptr;
    int status_ = 0;
};

bool isRegistered(const CorxThreadRecord *record) {
    for (const CorxThreadRecordSet *set = g_sets; set != nullptr; set = set->next)
        for (const CorxThreadRecord *r = set->records; r != nullptr; r = r->next)
            if (r == record)
                return true;
    return false;
}

void linkRecord(CorxThreadRecordSet *set, CorxThreadRecord *record) {
    record->prev = nullptr;
    record->next = set->records;
    if (set->records != nullptr)
        set->records->prev = record;
    set->records = record;
}

void unlinkRecord(CorxThreadRecordSet *set, CorxThreadRecord *record) {
    if (record->prev != nullptr)
        record->prev->next = record->next;
    else
        set->records = record->next;
    if (record->next != nullptr)
        record->next->prev = record->prev;
    record->next = record->prev = nullptr;
}

// Under the toolkit lock: frees one record and what it holds.
void dropRecord(CorxThreadRecordSet *set, CorxThreadRecord *record) {
    unlinkRecord(set, record);
    set->release(set, record);
    qbr::tableFree(set->ctx->memory, record);
}

// The destructor of every set's key, run when a thread holding a record
// ends.  The record may already be gone: the set's tear-down frees the
// records of threads still running, and one of them may be ending at that
// very moment.  So the record is looked up before it is touched.
int threadRecordDestructor(ZkThreadCtx *threads, void *data) {
    if (threads == nullptr || data == nullptr)
        return 0;
    ToolkitLock lock(threads);
    // Without the lock the record cannot be taken out safely; it is left.
    if (lock.status() != 0)
        return lock.status();
    auto *record = static_cast<CorxThreadRecord *>(data);
    if (isRegistered(record))
        dropRecord(record->set, record);
    return 0;
}

int attachSet(ZkLibCtx *, CorxSpecialNode *node, void *set) {
    node->data = set;
    return 0;
}

// Runs when the library context is torn down: every object made in it is
// gone, so the records left hold no integers, only per-thread scratch.
void tearDownSet(ZkLibCtx *ctx, CorxSpecialNode *node) {
    auto *set = static_cast<CorxThreadRecordSet *>(node->data);
    if (set == nullptr)
        return;
    node->data = nullptr;
    ToolkitLock lock(ctx);
    // Deleting the key runs the destructor for this thread's record, which
    // looks the record up, so the set stays listed until the key is gone.
    ZkThreadCtx *threads = ctx->threads;
    threads->DestroyThreadLocalKey(threads, nullptr, &set->key);
    set->key = nullptr;
    while (set->records != nullptr)
        dropRecord(set, set->records);
    for (CorxThreadRecordSet **link = &g_sets; *link != nullptr; link = &(*link)->next) {
        if (*link == set) {
            *link = set->next;
            break;
        }
    }
    qbr::tableFree(ctx->memory, set->owner);
    qbr::tableFree(ctx->memory, set);
}

// ---------------------------------------------------------------------------
// Integer pools.

// A thread's pools, one per context of the library context, by the
// contexts' pool index.  The slots are written by their own thread and, for
// a context being destroyed, by the destroying thread under the toolkit lock.
constexpr std::uint32_t kInlinePools = 4;

struct PoolRecord {
    CorxThreadRecord base;
    std::uint32_t capacity;
    std::atomic<CorxMpIntPool *> *pools; // inlinePools or a block of capacity slots
    std::atomic<CorxMpIntPool *> inlinePools[kInlinePools];
};
static_assert(std::is_standard_layout_v<PoolRecord>);
static_assert(offsetof(PoolRecord, base) == 0);

// The pool set's own data: one bit per pool index in use.
struct PoolIndexMap {
    std::uint32_t words;
    std::uint64_t *bits; // words entries; this block's tail
};

// A bound far beyond any real number of contexts, so that sizes stay small.
constexpr std::uint32_t kMaxIndexWords = 1u << 16;

const char kPoolSetTag = 0;

void initPoolRecord(CorxThreadRecord *base) {
    auto *record = reinterpret_cast<PoolRecord *>(base);
    for (auto &slot : record->inlinePools)
        new (&slot) std::atomic<CorxMpIntPool *>(nullptr);
    record->pools = record->inlinePools;
    record->capacity = kInlinePools;
}

// Frees the waiting integers of a pool and the pool itself.
void freePool(ZkMemoryCtx *memory, CorxMpIntPool *pool) {
    ZkMpIntCtx *ctx = pool->ctx;
    for (ZkMpInt *integer = pool->head; integer != nullptr;) {
        ZkMpInt *next = static_cast<ZkMpInt *>(integer->link);
        ctx->ops.DestroyMpIntSpecific(integer);
        qbr::tableFree(memory, integer);
        integer = next;
    }
    qbr::tableFree(memory, pool);
}

void releasePoolRecord(CorxThreadRecordSet *set, CorxThreadRecord *base) {
    auto *record = reinterpret_cast<PoolRecord *>(base);
    ZkMemoryCtx *memory = set->ctx->memory;
    for (std::uint32_t i = 0; i < record->capacity; ++i)
        if (CorxMpIntPool *pool = record->pools[i].exchange(nullptr, std::memory_order_relaxed))
            freePool(memory, pool);
    if (record->pools != record->inlinePools)
        qbr::tableFree(memory, record->pools);
    record->pools = record->inlinePools;
    record->capacity = kInlinePools;
}

// Under the toolkit lock: the smallest free pool index of the set, marked
// used.  ZK_ERROR_MEMORY when the map cannot grow.
int takePoolIndex(CorxThreadRecordSet *set, std::uint32_t *index) {
    auto *map = static_cast<PoolIndexMap *>(set->owner);
    const std::uint32_t words = map != nullptr ? map->words : 0;
    for (std::uint32_t w = 0; w < words; ++w) {
        if (map->bits[w] == ~std::uint64_t{0})
            continue;
        std::uint32_t bit = 0;
        while ((map->bits[w] >> bit) & 1u)
            ++bit;
        map->bits[w] |= std::uint64_t{1} << bit;
        *index = w * 64 + bit;
        return 0;
    }
    // Every index is taken: the map grows by one word.
    ZkMemoryCtx *memory = set->ctx->memory;
    const std::uint32_t grown = words + 1;
    if (grown > kMaxIndexWords)
        return ZK_ERROR_MEMORY;
    const auto size = static_cast<std::uint32_t>(sizeof(PoolIndexMap) + grown * sizeof(std::uint64_t));
    auto *fresh = static_cast<PoolIndexMap *>(qbr::tableAlloc(memory, size, ZK_MEM_FLAG_OWNED_COPY, "takePoolIndex",
                                                              __LINE__));
    if (fresh == nullptr)
        return ZK_ERROR_MEMORY;
    fresh->words = grown;
    fresh->bits = reinterpret_cast<std::uint64_t *>(fresh + 1);
    for (std::uint32_t w = 0; w < words; ++w)
        fresh->bits[w] = map->bits[w];
    fresh->bits[words] = 1;
    qbr::tableFree(memory, map);
    set->owner = fresh;
    *index = words * 64;
    return 0;
}

void givePoolIndexBack(CorxThreadRecordSet *set, std::uint32_t index) {
    auto *map = static_cast<PoolIndexMap *>(set->owner);
    if (map != nullptr && index / 64 < map->words)
        map->bits[index / 64] &= ~(std::uint64_t{1} << (index % 64));
}

// The calling thread's pool of ctx without making anything: NULL when the
// thread has none.
CorxMpIntPool *peekPool(const ZkMpIntCtx *ctx) {
    CorxThreadRecord *base = CorxPeekThreadRecord(ctx->poolSet);
    if (base == nullptr)
        return nullptr;
    auto *record = reinterpret_cast<PoolRecord *>(base);
    if (ctx->poolIndex >= record->capacity)
        return nullptr;
    return record->pools[ctx->poolIndex].load(std::memory_order_relaxed);
}

// Under the toolkit lock: makes room for slot index in the record.
int growPoolSlots(ZkMemoryCtx *memory, PoolRecord *record, std::uint32_t index) {
    if (index < record->capacity)
        return 0;
    std::uint32_t capacity = record->capacity * 2;
    if (capacity <= index)
        capacity = index + 1;
    if (capacity > UINT32_MAX / sizeof(std::atomic<CorxMpIntPool *>))
        return ZK_ERROR_MEMORY;
    auto *slots = static_cast<std::atomic<CorxMpIntPool *> *>(
        qbr::tableAlloc(memory, capacity * static_cast<std::uint32_t>(sizeof(std::atomic<CorxMpIntPool *>)),
                        ZK_MEM_FLAG_OWNED_COPY, "CorxGetPoolFromMpCtx", __LINE__));
    if (slots == nullptr)
        return ZK_ERROR_MEMORY;
    for (std::uint32_t i = 0; i < capacity; ++i) {
        CorxMpIntPool *pool = i < record->capacity ? record->pools[i].load(std::memory_order_relaxed) : nullptr;
        new (&slots[i]) std::atomic<CorxMpIntPool *>(pool);
    }
    if (record->pools != record->inlinePools)
        qbr::tableFree(memory, record->pools);
    record->pools = slots;
    record->capacity = capacity;
    return 0;
}

// Gives the new context its pool set and index.
int attachPools(ZkMpIntCtx *ctx) {
    ZkLibCtx *libCtx = qbr::header(ctx)->libCtx;
    ToolkitLock lock(libCtx);
    if (lock.status() != 0)
        return lock.status();
    CorxThreadRecordSet *set = nullptr;
    if (int status = CorxFindThreadRecordSet(libCtx, &kPoolSetTag, sizeof(PoolRecord), initPoolRecord,
                                             releasePoolRecord, &set);
        status != 0)
        return status;
    std::uint32_t index = 0;
    if (int status = takePoolIndex(set, &index); status != 0)
        return status;
    ctx->poolSet = set;
    ctx->poolIndex = index;
    return 0;
}

// Frees the context's pool in every thread's record.  The calling thread's
// is among them; other threads no longer use the context (its last
// reference is gone), so their pools are free to take.
int detachPools(ZkMpIntCtx *ctx) {
    CorxThreadRecordSet *set = ctx->poolSet;
    if (set == nullptr)
        return 0;
    // Should the lock fail, the pools are freed all the same: left behind,
    // they would outlive the context that their thread-end release needs.
    ToolkitLock lock(set->ctx);
    for (CorxThreadRecord *base = set->records; base != nullptr; base = base->next) {
        auto *record = reinterpret_cast<PoolRecord *>(base);
        if (ctx->poolIndex >= record->capacity)
            continue;
        if (CorxMpIntPool *pool = record->pools[ctx->poolIndex].exchange(nullptr, std::memory_order_relaxed))
            freePool(set->ctx->memory, pool);
    }
    givePoolIndexBack(set, ctx->poolIndex);
    ctx->poolSet = nullptr;
    return lock.status();
}

// The first failure of a sequence of steps that all have to run.
void keepFirstFailure(int &status, int stepStatus) {
    if (status == 0)
        status = stepStatus;
}

} // namespace

// ---------------------------------------------------------------------------
// Record sets.

int CorxFindThreadRecordSet(ZkLibCtx *ctx, const void *tag, std::uint32_t recordSize, CorxThreadRecordInit init,
                            CorxThreadRecordRelease release, CorxThreadRecordSet **set) {
    for (CorxThreadRecordSet *found = g_sets; found != nullptr; found = found->next) {
        if (found->ctx == ctx && found->tag == tag) {
            *set = found;
            return 0;
        }
    }
    ZkMemoryCtx *memory = ctx->memory;
    auto *made = static_cast<CorxThreadRecordSet *>(qbr::tableAlloc(memory, sizeof(CorxThreadRecordSet),
                                                                    ZK_MEM_FLAG_OWNED_COPY, "CorxFindThreadRecordSet",
                                                                    __LINE__));
    if (made == nullptr)
        return ZK_ERROR_MEMORY;
    memory->Memset(made, 0, sizeof(CorxThreadRecordSet), memory);
    made->ctx = ctx;
    made->tag = tag;
    made->recordSize = recordSize;
    made->init = init;
    made->release = release;
    ZkThreadCtx *threads = ctx->threads;
    if (int status = threads->CreateThreadLocalKey(threads, nullptr, threadRecordDestructor, &made->key);
        status != 0) {
        qbr::tableFree(memory, made);
        return status;
    }
    // The set goes with the library context: see the file comment of
    // mpintctx.h for why not with the last context that uses it.
    if (int status = CorxLoadSpecial(ctx, attachSet, tearDownSet, made); status != 0) {
        threads->DestroyThreadLocalKey(threads, nullptr, &made->key);
        qbr::tableFree(memory, made);
        return status;
    }
    made->next = g_sets;
    g_sets = made;
    *set = made;
    return 0;
}

CorxThreadRecord *CorxPeekThreadRecord(CorxThreadRecordSet *set) {
    ZkThreadCtx *threads = set->ctx->threads;
    void *value = nullptr;
    if (threads->GetThreadLocalData(threads, set->key, &value) != 0)
        return nullptr;
    return static_cast<CorxThreadRecord *>(value);
}

int CorxGetThreadRecord(CorxThreadRecordSet *set, CorxThreadRecord **record) {
    ZkThreadCtx *threads = set->ctx->threads;
    void *value = nullptr;
    if (int status = threads->GetThreadLocalData(threads, set->key, &value); status != 0)
        return status;
    if (value != nullptr) {
        *record = static_cast<CorxThreadRecord *>(value);
        return 0;
    }
    ZkMemoryCtx *memory = set->ctx->memory;
    auto *made = static_cast<CorxThreadRecord *>(
        qbr::tableAlloc(memory, set->recordSize, ZK_MEM_FLAG_OWNED_COPY, "CorxGetThreadRecord", __LINE__));
    if (made == nullptr)
        return ZK_ERROR_MEMORY;
    memory->Memset(made, 0, set->recordSize, memory);
    made->set = set;
    if (set->init != nullptr)
        set->init(made);

    ToolkitLock lock(set->ctx);
    if (lock.status() != 0) {
        qbr::tableFree(memory, made);
        return lock.status();
    }
    linkRecord(set, made);
    if (int status = threads->SetThreadLocalData(threads, nullptr, set->key, made); status != 0) {
        unlinkRecord(set, made);
        qbr::tableFree(memory, made);
        return status;
    }
    *record = made;
    return 0;
}

// ---------------------------------------------------------------------------
// Pools and integers.

int CorxGetPoolFromMpCtx(ZkMpIntCtx *ctx, CorxMpIntPool **pool) {
    ErrorSite err(nullptr, ctx, kSource, "CorxGetPoolFromMpCtx");
    CorxThreadRecord *base = nullptr;
    if (int status = CorxGetThreadRecord(ctx->poolSet, &base); status != 0)
        return err.pass(status, __LINE__);
    auto *record = reinterpret_cast<PoolRecord *>(base);
    const std::uint32_t index = ctx->poolIndex;
    if (index < record->capacity) {
        if (CorxMpIntPool *found = record->pools[index].load(std::memory_order_relaxed)) {
            *pool = found;
            return 0;
        }
    }

    ZkMemoryCtx *memory = qbr::memoryOf(ctx);
    auto *made = static_cast<CorxMpIntPool *>(
        qbr::tableAlloc(memory, sizeof(CorxMpIntPool), ZK_MEM_FLAG_OWNED_COPY, "CorxGetPoolFromMpCtx", __LINE__));
    if (made == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    made->head = nullptr;
    made->ctx = ctx;
    // The slots may move while another thread destroying a context reads
    // them, so they change under the lock.
    ToolkitLock lock(qbr::header(ctx)->libCtx);
    if (lock.status() != 0) {
        qbr::tableFree(memory, made);
        return err.pass(lock.status(), __LINE__);
    }
    if (int status = growPoolSlots(memory, record, index); status != 0) {
        qbr::tableFree(memory, made);
        return err.raise(status, __LINE__);
    }
    record->pools[index].store(made, std::memory_order_relaxed);
    *pool = made;
    return 0;
}

int CorxCreateMpIntWithPool(ZkMpIntCtx *ctx, ZkMpInt **integer) {
    ErrorSite err(nullptr, ctx, kSource, "CorxCreateMpIntWithPool");
    if (ctx == nullptr || integer == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (!qbr::isMpIntCtx(ctx))
        return err.raise(ZK_ERROR_INVALID_MP_INT_CTX, __LINE__);
    CorxMpIntPool *pool = nullptr;
    if (int status = CorxGetPoolFromMpCtx(ctx, &pool); status != 0)
        return err.pass(status, __LINE__);

    if (ZkMpInt *reused = pool->head) {
        pool->head = static_cast<ZkMpInt *>(reused->link);
        reused->link = pool;
        if (int status = ctx->ops.UInt32ToMpInt(0, reused); status != 0) {
            reused->link = pool->head;
            pool->head = reused;
            return err.pass(status, __LINE__);
        }
        *integer = reused;
        return 0;
    }

    ZkMemoryCtx *memory = qbr::memoryOf(ctx);
    auto *made = static_cast<ZkMpInt *>(
        qbr::tableAlloc(memory, sizeof(ZkMpInt), ZK_MEM_FLAG_OWNED_COPY, "CorxCreateMpIntWithPool", __LINE__));
    if (made == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    *made = ZkMpInt{ctx, pool, nullptr};
    if (int status = ctx->ops.CreateMpIntSpecific(ctx, made); status != 0) {
        qbr::tableFree(memory, made);
        return err.pass(status, __LINE__);
    }
    *integer = made;
    return 0;
}

int CorxDestroyMpIntWithPool(ZkMpInt **integer) {
    if (integer == nullptr || *integer == nullptr)
        return 0;
    ZkMpInt *self = *integer;
    ZkMpIntCtx *ctx = self->ctx;
    *integer = nullptr;
    // Only the thread that made an integer puts it back in its pool; looking
    // the pool up never makes one.
    CorxMpIntPool *pool = peekPool(ctx);
    if (pool != nullptr && self->link == pool) {
        if (ctx->wipe != nullptr)
            ctx->wipe(self);
        self->link = pool->head;
        pool->head = self;
        return 0;
    }
    int status = ctx->ops.DestroyMpIntSpecific(self);
    qbr::tableFree(qbr::memoryOf(ctx), self);
    return ErrorSite(nullptr, ctx, kSource, "CorxDestroyMpIntWithPool").pass(status, __LINE__);
}

// ---------------------------------------------------------------------------
// CRT exponentiation (Garner's form, RFC 8017 section 5.1.2).

int CorxModExpCRT(const ZkMpInt *base, const ZkMpInt *p, const ZkMpInt *q, const ZkMpInt *dP, const ZkMpInt *dQ,
                  const ZkMpInt *qInv, ZkMpInt *r) {
    ErrorSite err(qbr::libCtxOf(base), nullptr, kSource, "CorxModExpCRT");
    if (base == nullptr || p == nullptr || q == nullptr || dP == nullptr || dQ == nullptr || qInv == nullptr ||
        r == nullptr) {
        const ZkMpInt *any = base != nullptr ? base : r;
        err.setContext(qbr::libCtxOf(any));
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    }
    const ZkMpIntOps &ops = base->ctx->ops;
    ZkMpInt *t1 = nullptr;
    ZkMpInt *t2 = nullptr;
    int status = ops.CreateMpInt(base->ctx, &t1);
    if (status == 0)
        status = ops.CreateMpInt(base->ctx, &t2);
    // m1 = base^dP mod p, m2 = base^dQ mod q.
    if (status == 0)
        status = ops.ModExp(base, dP, p, t1);
    if (status == 0)
        status = ops.ModExp(base, dQ, q, t2);
    int less = 0;
    if (status == 0)
        status = ops.Compare(t1, t2, &less);
    if (status == 0 && less < 0)
        status = ops.Add(t1, p, t1);
    if (status == 0)
        status = ops.Subtract(t1, t2, t1);
    // h = qInv * (m1 - m2) mod p; result = m2 + h * q.  The result is
    // written last, so it may be any of the inputs.
    if (status == 0)
        status = ops.Multiply(qInv, t1, t1);
    if (status == 0)
        status = ops.ModReduce(t1, p, t1);
    if (status == 0)
        status = ops.Multiply(t1, q, t1);
    if (status == 0)
        status = ops.Add(t1, t2, r);
    keepFirstFailure(status, ops.DestroyMpInt(&t2));
    keepFirstFailure(status, ops.DestroyMpInt(&t1));
    return err.pass(status, __LINE__);
}

// ---------------------------------------------------------------------------
// The context object.

int CorxDestroyMpIntCtx(ZkObject **object) {
    if (object == nullptr || *object == nullptr)
        return 0;
    auto *ctx = static_cast<ZkMpIntCtx *>(*object);
    ErrorSite err(nullptr, ctx, kSource, "CorxDestroyMpIntCtx");
    int status = err.pass(detachPools(ctx), __LINE__);
    if (ctx->localDestroy != nullptr)
        ctx->localDestroy(ctx, ctx->local);
    ctx->local = nullptr;
    ctx->localDestroy = nullptr;
    keepFirstFailure(status, CorxDestroyObject(object));
    return status;
}

int CorxCloneMpIntCtx(ZkObject *object, ZkObject **clone) {
    ErrorSite err(nullptr, object, kSource, "CorxCloneMpIntCtx");
    if (!qbr::isMpIntCtx(object))
        return err.raise(ZK_ERROR_INVALID_MP_INT_CTX, __LINE__);
    auto *source = static_cast<ZkMpIntCtx *>(object);
    ZkMpIntCtx *made = nullptr;
    if (int status = ZkCreateMpIntCtx(qbr::header(source)->libCtx, source->impl, source->implInfo, &made);
        status != 0)
        return err.pass(status, __LINE__);
    *clone = made;
    return 0;
}

int CorxGetMpCtxCloneFromLibCtx(ZkLibCtx *ctx, ZkMpIntCtx **slot) {
    ErrorSite err(ctx, nullptr, kSource, "CorxGetMpCtxCloneFromLibCtx");
    if (ctx == nullptr || slot == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (*slot != nullptr)
        return 0;
    auto *loaded = static_cast<ZkMpIntCtx *>(CorxGetLibCtxInfo(ctx, qbr::infoKey(qbr::InfoKey::MpIntCtx)));
    if (loaded == nullptr)
        return 0;
    if (int status = ZkAcquireObjectReference(loaded); status != 0)
        return err.pass(status, __LINE__);
    *slot = loaded;
    return 0;
}

int CorxSettleObjectMpCtx(const ErrorSite &err, ZkLibCtx *ctx, ZkMpIntCtx *given, ZkMpIntCtx **slot) {
    if (*slot != nullptr)
        return 0;
    if (given != nullptr) {
        if (int status = ZkAcquireObjectReference(given); status != 0)
            return err.pass(status, __LINE__);
        *slot = given;
        return 0;
    }
    if (int status = CorxGetMpCtxCloneFromLibCtx(ctx, slot); status != 0)
        return err.pass(status, __LINE__);
    return *slot == nullptr ? err.raise(ZK_ERROR_INVALID_SET, __LINE__) : 0;
}

extern "C" ZK_EXPORT int ZkCreateMpIntCtx(ZkLibCtx *ctx, ZkMpIntImpl impl, void *info, ZkMpIntCtx **mpCtx) {
    return qbr::Entry(kSource, "ZkCreateMpIntCtx").recordInto(ctx).run([&](ErrorSite &err) {
        // Handed on, not raised: the missing implementation is the caller's
        // choice of provider.
        if (impl == nullptr)
            return err.pass(ZK_ERROR_NO_IMPL, __LINE__);
        // CorxCreateObject checks the out pointer (ZK_ERROR_NULL_ARG for
        // none, ZK_ERROR_NON_NULL_ARG when it is set) and the library context.
        ZkObject *object = mpCtx != nullptr ? *mpCtx : nullptr;
        if (int status = CorxCreateObject(ctx, mpCtx != nullptr ? &object : nullptr, sizeof(ZkMpIntCtx),
                                          qbr::kindWord(qbr::ObjectKind::MpIntCtx), CorxDestroyMpIntCtx);
            status != 0)
            return err.pass(status, __LINE__);
        auto *made = static_cast<ZkMpIntCtx *>(object);
        qbr::header(made)->typeWord |= qbr::kFlagShared;
        qbr::header(made)->clone = CorxCloneMpIntCtx;
        made->impl = impl;
        made->implInfo = info;

        int status = impl(&made, info, ZK_SEL_MP_INT_IMPL);
        if (status == 0)
            status = attachPools(made);
        if (status != 0) {
            CorxDestroyMpIntCtx(&object);
            return err.pass(status, __LINE__);
        }
        *mpCtx = made;
        return 0;
    });
}

extern "C" ZK_EXPORT int ZkDestroyMpIntCtx(ZkMpIntCtx **mpCtx) {
    if (mpCtx == nullptr || *mpCtx == nullptr)
        return 0;
    return qbr::Entry(kSource, "ZkDestroyMpIntCtx")
        .recordAgainst(*mpCtx)
        .object(*mpCtx, qbr::ObjectKind::MpIntCtx, ZK_ERROR_INVALID_MP_INT_CTX)
        .run([&](ErrorSite &err) {
            // Failures go to the context: the object may be gone.
            ZkLibCtx *libCtx = qbr::header(*mpCtx)->libCtx;
            err.setObject(nullptr);
            err.setContext(libCtx);
            // The last release may take the library context down with the
            // object; a reference of our own keeps it for recording a failure.
            if (int status = ZkAcquireObjectReference(libCtx); status != 0)
                return err.raise(status, __LINE__);
            int status = ZkReleaseObjectReferencePtr(*mpCtx);
            if (status != 0)
                err.raise(status, __LINE__);
            else
                *mpCtx = nullptr;
            ZkReleaseObjectReferencePtr(libCtx);
            return status;
        });
}

extern "C" ZK_EXPORT int ZkSetMpIntParam(ZkMpIntCtx *mpCtx, ZkMpIntParam param, void *info) {
    return qbr::Entry(kSource, "ZkSetMpIntParam")
        .recordAgainst(mpCtx)
        .object(mpCtx, qbr::ObjectKind::MpIntCtx, ZK_ERROR_INVALID_MP_INT_CTX)
        .notNull(param)
        .run([&](ErrorSite &err) { return err.pass(param(mpCtx, info, ZK_SEL_MP_INT_IMPL), __LINE__); });
}

extern "C" ZK_EXPORT int ZkGetMpIntOps(ZkMpIntCtx *mpCtx, const ZkMpIntOps **ops) {
    return qbr::Entry(kSource, "ZkGetMpIntOps")
        .recordAgainst(mpCtx)
        .notNull(mpCtx, ops)
        .object(mpCtx, qbr::ObjectKind::MpIntCtx, ZK_ERROR_INVALID_MP_INT_CTX)
        .run([&](ErrorSite &) {
            *ops = &mpCtx->ops;
            return 0;
        });
}
