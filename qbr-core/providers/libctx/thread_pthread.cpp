// thread_pthread.cpp - the POSIX thread provider.
//
// Recursive pthread mutexes, pthread keys, GCC atomics, and one process-wide
// recursive toolkit lock.  Everything the provider allocates (the table, the
// locks, the key records and the per-thread cells) comes from the request's
// memory table.  The table is read-only once built, so every slot may run on
// any thread.

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"
#include "quiblumo/zk_thread.h"

struct ZkLock {
    pthread_mutex_t mutex;
};

namespace {
struct ThreadLocalCell;
} // namespace

struct ZkThreadLocalKey {
    ZkThreadCtx *owner;                 // the table that made the key; its memory table holds the cells
    ZkThreadLocalDestructor destructor; // the toolkit destructor of a thread's value
    pthread_key_t key;                  // holds the calling thread's ThreadLocalCell
    ThreadLocalCell *cells;             // every thread's cell; under g_cellsMutex
    ZkU32 ending;                       // cells taken by ending threads and not yet freed; under g_cellsMutex
};

namespace {

constexpr const char kSource[] = "qbr-core/providers/libctx/thread_pthread";

// One place in an intrusive list: the next cell and the pointer that points
// at this one (the list head or the previous cell's next).
struct CellLinks {
    ThreadLocalCell *next;
    ThreadLocalCell **link;
};

// One thread's value under one key.  The POSIX key holds the cell rather than
// the value so that, at thread end, the POSIX destructor can find the toolkit
// destructor and the table to free the cell through.
//
// Each cell is also listed, under g_cellsMutex, in its key's list (so that
// deleting the key frees the cells of threads still running) and in the
// address table (so that a thread's end can tell whether the cell it is
// handed still exists without reading it).
struct ThreadLocalCell {
    ZkThreadLocalKey *key;
    void *data;
    std::uint64_t thread; // serial of the thread whose value this is
    CellLinks inKey;
    CellLinks byAddress;
};

// The process-wide toolkit lock: set up once, shared by every thread table of
// every library context, and never destroyed (a library context may be torn
// down on one thread while another context still uses the lock).
ZkLock g_toolkitLock;
pthread_once_t g_toolkitLockOnce = PTHREAD_ONCE_INIT;
std::atomic<bool> g_toolkitLockReady{false};

constexpr ZkU32 kThreadIdLength = 8;
static_assert(sizeof(pthread_t) == kThreadIdLength, "a thread descriptor stores the 8 bytes of pthread_self()");

void *allocate(ZkMemoryCtx *memory, ZkU32 size, const char *function, ZkU32 line) {
    return memory->Malloc(size, memory, ZK_MEM_FLAG_NONE, function, line);
}

void release(ZkMemoryCtx *memory, void *block) { memory->Free(block, memory); }

// ---------------------------------------------------------------------------
// Cell bookkeeping.
//
// A key can be deleted on one thread while other threads still hold cells
// under it, and one of those threads may be ending at that very moment: the
// platform can hand its cell to the thread-end destructor just before the
// deletion frees it.  So both sides take a cell out of the lists under one
// mutex, and only the side that took it out frees it.  The thread-end side
// finds its cell by address among the listed cells, never by reading the
// cell it was handed.  The mutex and the tables are never destroyed: a thread
// may end after every library context is gone.

pthread_mutex_t g_cellsMutex = PTHREAD_MUTEX_INITIALIZER;
// Broadcast whenever an ending thread has freed a cell it took.
pthread_cond_t g_cellFreed = PTHREAD_COND_INITIALIZER;

// Every listed cell, chained by a hash of its address.
constexpr unsigned kAddressBits = 8;
ThreadLocalCell *g_cellsByAddress[std::size_t{1} << kAddressBits];

// A freed cell's block may be reused for another thread's cell before the
// first thread's end looks it up, so a cell records whose it is.  Thread ids
// are reused once a thread is joined; these serials never are.
std::atomic<std::uint64_t> g_nextThreadSerial{1};
thread_local std::uint64_t t_threadSerial = 0;

std::uint64_t threadSerial() {
    if (t_threadSerial == 0)
        t_threadSerial = g_nextThreadSerial.fetch_add(1, std::memory_order_relaxed);
    return t_threadSerial;
}

class CellsLock {
public:
    CellsLock() { pthread_mutex_lock(&g_cellsMutex); }
    ~CellsLock() { pthread_mutex_unlock(&g_cellsMutex); }
    CellsLock(const CellsLock &) = delete;
    CellsLock &operator=(const CellsLock &) = delete;

    // Waits until no thread end is still freeing a cell of key.
    void waitForEndingThreads(const ZkThreadLocalKey *key) {
        while (key->ending != 0)
            pthread_cond_wait(&g_cellFreed, &g_cellsMutex);
    }
};

ThreadLocalCell **addressChain(const void *cell) {
    const auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(cell));
    return &g_cellsByAddress[(bits >> 4) * 0x9E3779B97F4A7C15u >> (64 - kAddressBits)];
}

void pushLink(ThreadLocalCell **head, ThreadLocalCell *cell, CellLinks ThreadLocalCell::*links) {
    CellLinks &mine = cell->*links;
    mine.next = *head;
    mine.link = head;
    if (*head != nullptr)
        ((*head)->*links).link = &mine.next;
    *head = cell;
}

void dropLink(ThreadLocalCell *cell, CellLinks ThreadLocalCell::*links) {
    CellLinks &mine = cell->*links;
    *mine.link = mine.next;
    if (mine.next != nullptr)
        (mine.next->*links).link = mine.link;
    mine = CellLinks{nullptr, nullptr};
}

// Under the lock.
void listCell(ThreadLocalCell *cell) {
    pushLink(&cell->key->cells, cell, &ThreadLocalCell::inKey);
    pushLink(addressChain(cell), cell, &ThreadLocalCell::byAddress);
}

// Under the lock.
void delistCell(ThreadLocalCell *cell) {
    dropLink(cell, &ThreadLocalCell::inKey);
    dropLink(cell, &ThreadLocalCell::byAddress);
}

// Under the lock: the calling thread's listed cell at `value`, or NULL when
// none is listed there (the cell was freed; `value` is not read).
ThreadLocalCell *findOwnCell(const void *value) {
    const std::uint64_t self = threadSerial();
    for (ThreadLocalCell *cell = *addressChain(value); cell != nullptr; cell = cell->byAddress.next) {
        if (cell == value && cell->thread == self)
            return cell;
    }
    return nullptr;
}

// Initialises a mutex as recursive; false when the platform refuses.
bool initRecursiveMutex(pthread_mutex_t *mutex) {
    pthread_mutexattr_t attributes;
    if (pthread_mutexattr_init(&attributes) != 0)
        return false;
    bool ok = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) == 0 &&
              pthread_mutex_init(mutex, &attributes) == 0;
    pthread_mutexattr_destroy(&attributes);
    return ok;
}

void initToolkitLock() {
    if (initRecursiveMutex(&g_toolkitLock.mutex))
        g_toolkitLockReady.store(true, std::memory_order_release);
}

int PThreadThreadGetToolkitLock(ZkThreadCtx *, ZkLock **lock) {
    if (lock == nullptr)
        return ZK_ERROR_NULL_ARG;
    if (!g_toolkitLockReady.load(std::memory_order_acquire))
        return ZK_ERROR_TOOLKIT_LOCK;
    *lock = &g_toolkitLock;
    return ZK_SUCCESS;
}

int PThreadGetThreadDescriptor(ZkThreadCtx *table, ZkThreadDescriptor **descriptor) {
    if (table == nullptr || descriptor == nullptr)
        return ZK_ERROR_NULL_ARG;
    const pthread_t self = pthread_self();
    unsigned char id[kThreadIdLength];
    std::memcpy(id, &self, sizeof id);
    return CorxBuildThreadDescriptor(table, id, kThreadIdLength, descriptor);
}

int PThreadAreThreadDescriptorsEqual(ZkThreadCtx *table, ZkThreadDescriptor *first, ZkThreadDescriptor *second,
                                     int *equal) {
    if (equal == nullptr)
        return ZK_ERROR_NULL_ARG;
    *equal = 0;
    // A descriptor of another table names a thread in another library
    // context: never the same, even for the same thread.
    if (first == nullptr || second == nullptr || first->owner != table || second->owner != table)
        return ZK_SUCCESS;
    ZkMemoryCtx *memory = table->memory;
    if (memory->Memcmp(first->id, second->id, kThreadIdLength, memory) == 0)
        *equal = 1;
    return ZK_SUCCESS;
}

int PThreadThreadCreateLock(ZkThreadCtx *table, ZkLock **lock) {
    if (table == nullptr || lock == nullptr)
        return ZK_ERROR_NULL_ARG;
    *lock = nullptr;
    auto *made = static_cast<ZkLock *>(allocate(table->memory, sizeof(ZkLock), "PThreadThreadCreateLock", __LINE__));
    if (made == nullptr)
        return ZK_ERROR_MEMORY;
    if (!initRecursiveMutex(&made->mutex)) {
        release(table->memory, made);
        return ZK_ERROR_PLATFORM_SPECIFIC;
    }
    *lock = made;
    return ZK_SUCCESS;
}

int PThreadThreadDestroyLock(ZkThreadCtx *table, ZkLock **lock) {
    if (table == nullptr || lock == nullptr || *lock == nullptr)
        return ZK_SUCCESS;
    // The toolkit lock lives as long as the process; handing it here by
    // mistake only drops the caller's pointer.
    if (*lock != &g_toolkitLock) {
        pthread_mutex_destroy(&(*lock)->mutex);
        release(table->memory, *lock);
    }
    *lock = nullptr;
    return ZK_SUCCESS;
}

int PThreadThreadAcquireLock(ZkThreadCtx *, ZkLock *lock) {
    if (lock == nullptr)
        return ZK_ERROR_NULL_ARG;
    // A recursive mutex fails only on misuse (or the recursion count
    // overflowing); callers have no way to recover, so the answer is 0.
    pthread_mutex_lock(&lock->mutex);
    return ZK_SUCCESS;
}

int PThreadThreadTryLock(ZkThreadCtx *, ZkLock *lock) {
    if (lock == nullptr)
        return ZK_ERROR_NULL_ARG;
    switch (pthread_mutex_trylock(&lock->mutex)) {
    case 0:
        return 0;
    case EBUSY:
        return -1;
    default:
        return ZK_ERROR_PLATFORM_SPECIFIC;
    }
}

int PThreadThreadReleaseLock(ZkThreadCtx *, ZkLock *lock) {
    if (lock == nullptr)
        return ZK_ERROR_NULL_ARG;
    pthread_mutex_unlock(&lock->mutex);
    return ZK_SUCCESS;
}

// Reference counts: acquire-release so that whoever takes a count to zero
// sees every write made by the holders that dropped theirs before.
ZkU32 PThreadAtomicIncrement(ZkThreadCtx *, ZkU32 *counter) {
    return __atomic_add_fetch(counter, 1u, __ATOMIC_ACQ_REL);
}

ZkU32 PThreadAtomicDecrement(ZkThreadCtx *, ZkU32 *counter) {
    return __atomic_sub_fetch(counter, 1u, __ATOMIC_ACQ_REL);
}

// Runs at thread end for a thread's non-NULL cell; POSIX has already cleared
// the thread's value.  The key may be being deleted at this moment: the cell
// is looked up, and when the deletion took it first there is nothing left to
// do (the deleted key's destructors no longer run).  Otherwise this thread
// owns it and frees it before the toolkit destructor runs: the deletion waits
// for that free, never for a toolkit destructor, which may need a lock the
// deleting thread holds.
void PThreadThreadLocalCellDestructor(void *value) {
    ThreadLocalCell *cell = nullptr;
    ZkThreadLocalKey *key = nullptr;
    {
        CellsLock lock;
        cell = findOwnCell(value);
        if (cell == nullptr)
            return;
        delistCell(cell);
        key = cell->key;
        ++key->ending;
    }
    // The key record stays until `ending` is back to 0.
    ZkThreadCtx *owner = key->owner;
    const ZkThreadLocalDestructor destructor = key->destructor;
    void *data = cell->data;
    release(owner->memory, cell);
    {
        CellsLock lock;
        if (--key->ending == 0)
            pthread_cond_broadcast(&g_cellFreed);
    }
    destructor(owner, data);
}

int PThreadCreateThreadLocalKey(ZkThreadCtx *table, void *, ZkThreadLocalDestructor destructor,
                                ZkThreadLocalKey **key) {
    if (table == nullptr || destructor == nullptr || key == nullptr)
        return ZK_ERROR_NULL_ARG;
    *key = nullptr;
    auto *made = static_cast<ZkThreadLocalKey *>(
        allocate(table->memory, sizeof(ZkThreadLocalKey), "PThreadCreateThreadLocalKey", __LINE__));
    if (made == nullptr)
        return ZK_ERROR_MEMORY;
    made->owner = table;
    made->destructor = destructor;
    made->cells = nullptr;
    made->ending = 0;
    if (pthread_key_create(&made->key, PThreadThreadLocalCellDestructor) != 0) {
        release(table->memory, made);
        return ZK_ERROR_THREAD_LOCAL_DATA;
    }
    *key = made;
    return ZK_SUCCESS;
}

int PThreadDestroyThreadLocalKey(ZkThreadCtx *table, void *, ZkThreadLocalKey **key) {
    if (key == nullptr || *key == nullptr)
        return ZK_SUCCESS;
    ZkThreadLocalKey *record = *key;
    ZkMemoryCtx *memory = record->owner->memory;
    if (auto *cell = static_cast<ThreadLocalCell *>(pthread_getspecific(record->key))) {
        // Unhook the cell before destroying it, so that a refusal leaves the
        // thread's value intact rather than dangling.
        if (pthread_setspecific(record->key, nullptr) != 0)
            return ZK_ERROR_THREAD_LOCAL_DATA;
        {
            CellsLock lock;
            delistCell(cell);
        }
        record->destructor(table, cell->data);
        release(memory, cell);
    }
    // Should the platform refuse, the record and the other threads' cells
    // are kept, since a live key still points at them.
    if (pthread_key_delete(record->key) != 0)
        return ZK_ERROR_THREAD_LOCAL_DATA;
    // Values that other threads still hold are left to them: once the key is
    // deleted their destructors no longer run.  Their cells are the
    // provider's and go now, except those that ending threads took first;
    // those are freed by their threads, and the record stays until they are.
    ThreadLocalCell *left = nullptr;
    {
        CellsLock lock;
        left = record->cells;
        for (ThreadLocalCell *cell = left; cell != nullptr; cell = cell->inKey.next)
            dropLink(cell, &ThreadLocalCell::byAddress);
        record->cells = nullptr;
        lock.waitForEndingThreads(record);
    }
    while (left != nullptr) {
        ThreadLocalCell *next = left->inKey.next;
        release(memory, left);
        left = next;
    }
    release(memory, record);
    return ZK_SUCCESS;
}

int PThreadGetThreadLocalData(ZkThreadCtx *, ZkThreadLocalKey *key, void **data) {
    if (data == nullptr)
        return ZK_ERROR_NULL_ARG;
    *data = nullptr;
    if (key == nullptr)
        return ZK_ERROR_NULL_ARG;
    if (auto *cell = static_cast<ThreadLocalCell *>(pthread_getspecific(key->key)))
        *data = cell->data;
    return ZK_SUCCESS;
}

int PThreadSetThreadLocalData(ZkThreadCtx *, void *, ZkThreadLocalKey *key, void *data) {
    if (key == nullptr)
        return ZK_ERROR_NULL_ARG;
    // Cells come from the key owner's memory table, the one the thread-end
    // destructor frees them through.
    ZkMemoryCtx *memory = key->owner->memory;
    auto *cell = static_cast<ThreadLocalCell *>(pthread_getspecific(key->key));
    if (cell != nullptr) {
        if (data != nullptr) {
            // Replacing hands the old value back to the caller untouched.
            cell->data = data;
            return ZK_SUCCESS;
        }
        // Clearing does not run the destructor either: the value is the
        // caller's again.
        if (pthread_setspecific(key->key, nullptr) != 0)
            return ZK_ERROR_THREAD_LOCAL_DATA;
        {
            CellsLock lock;
            delistCell(cell);
        }
        release(memory, cell);
        return ZK_SUCCESS;
    }
    if (data == nullptr)
        return ZK_SUCCESS;
    cell = static_cast<ThreadLocalCell *>(
        allocate(memory, sizeof(ThreadLocalCell), "PThreadSetThreadLocalData", __LINE__));
    if (cell == nullptr)
        return ZK_ERROR_MEMORY;
    cell->key = key;
    cell->data = data;
    cell->thread = threadSerial();
    // Listed before it is installed: a cell in a thread's slot is always one
    // that the deletion can find.
    {
        CellsLock lock;
        listCell(cell);
    }
    if (pthread_setspecific(key->key, cell) != 0) {
        {
            CellsLock lock;
            delistCell(cell);
        }
        release(memory, cell);
        return ZK_ERROR_THREAD_LOCAL_DATA;
    }
    return ZK_SUCCESS;
}

int PThreadDestroyThreadCtx(ZkThreadCtx **table) {
    if (table == nullptr || *table == nullptr)
        return ZK_SUCCESS;
    // Freed through its memory table, which wipes it when its flags say so.
    release((*table)->memory, *table);
    *table = nullptr;
    return ZK_SUCCESS;
}

// Builds the table of a checked request.
int buildTable(ZkThreadImplRequest *request, const qbr::ErrorSite &err) {
    ZkMemoryCtx *memory = request->memory;

    // Set up the shared toolkit lock before allocating anything, so that a
    // failure leaves nothing behind.  pthread_once makes concurrent first
    // calls wait for the one that runs the set-up.
    pthread_once(&g_toolkitLockOnce, initToolkitLock);
    if (!g_toolkitLockReady.load(std::memory_order_acquire))
        return err.raise(ZK_ERROR_TOOLKIT_LOCK, __LINE__);

    auto *table = static_cast<ZkThreadCtx *>(allocate(memory, sizeof(ZkThreadCtx), "ZkThreadImplPThread", __LINE__));
    if (table == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    memory->Memset(table, 0, sizeof(ZkThreadCtx), memory);

    table->GetToolkitLock = PThreadThreadGetToolkitLock;
    table->GetThreadDescriptor = PThreadGetThreadDescriptor;
    table->AreThreadDescriptorsEqual = PThreadAreThreadDescriptorsEqual;
    table->CreateLock = PThreadThreadCreateLock;
    table->DestroyLock = PThreadThreadDestroyLock;
    table->AcquireLock = PThreadThreadAcquireLock;
    table->TryLock = PThreadThreadTryLock;
    table->ReleaseLock = PThreadThreadReleaseLock;
    table->AtomicIncrement = PThreadAtomicIncrement;
    table->AtomicDecrement = PThreadAtomicDecrement;
    table->CreateThreadLocalKey = PThreadCreateThreadLocalKey;
    table->DestroyThreadLocalKey = PThreadDestroyThreadLocalKey;
    table->GetThreadLocalData = PThreadGetThreadLocalData;
    table->SetThreadLocalData = PThreadSetThreadLocalData;
    table->DestroyThreadCtx = PThreadDestroyThreadCtx;
    table->memory = memory;

    request->out = table;
    return ZK_SUCCESS;
}

} // namespace

// No library context exists yet while a thread table is built, so failures
// are answered, not recorded.
extern "C" ZK_EXPORT int ZkThreadImplPThread(void *, ZkThreadImplRequest *request, void *) {
    return qbr::Entry(kSource, "ZkThreadImplPThread")
        .notNull(request)
        .rule([&] { return request->selector == ZK_SEL_THREAD_IMPL; }, ZK_ERROR_INVALID_TYPE)
        .rule([&] { return request->info == nullptr; }, ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .rule([&] { return request->memory != nullptr; }, ZK_ERROR_NULL_ARG)
        .run([&](qbr::ErrorSite &err) { return buildTable(request, err); });
}
