// thread_win32.cpp - the thread provider of the Windows DLL: critical
// sections, interlocked counters and Win32 thread-local storage.
//
// Win32 TLS runs no destructor when a thread ends, so the provider keeps its
// own list of keys and, per key, the values each thread set; the DLL's entry
// point (dllmain_win32.cpp) runs a thread's destructors on DLL_THREAD_DETACH
// through ZkWin32ManualThreadCleanup.  The key list and the value records
// change only under the process-wide toolkit lock; TLS reads and writes need
// no lock.

#include <windows.h>

#include <openssl/crypto.h>

#include <cstring>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"
#include "quiblumo/zk_thread.h"
#include "quiblumo/zk_win32.h"

struct ZkLock {
    CRITICAL_SECTION section;
};

namespace {
struct ValueRecord {
    ValueRecord *next;
    DWORD thread; // GetCurrentThreadId of the holder
    void *value;
};
} // namespace

struct ZkThreadLocalKey {
    ZkThreadLocalKey *next;             // the process-wide key list, newest first
    DWORD index;                        // the TLS index
    ZkThreadCtx *owner;                 // the table that made the key; its memory holds the records
    ZkThreadLocalDestructor destructor; // the toolkit destructor of a thread's value
    ValueRecord *values;                // every thread's non-empty value, newest first
};

namespace {

constexpr const char kSource[] = "qbr-core/providers/win32/thread_win32";

constexpr ZkU32 kThreadIdLength = 4;

// The toolkit lock: made once by the first table, never deleted (a thread may
// end after every library context is gone).  It also guards the key list.
ZkLock g_toolkitLock;
volatile LONG g_toolkitLockStarted = 0;
volatile LONG g_toolkitLockReady = 0;
ZkThreadLocalKey *g_keys = nullptr;

bool toolkitLockReady() { return InterlockedCompareExchange(&g_toolkitLockReady, 0, 0) != 0; }

void makeToolkitLock() {
    if (toolkitLockReady())
        return;
    if (InterlockedIncrement(&g_toolkitLockStarted) == 1) {
        InitializeCriticalSection(&g_toolkitLock.section);
        InterlockedExchange(&g_toolkitLockReady, 1);
        return;
    }
    while (!toolkitLockReady())
        Sleep(0);
}

class ToolkitLock {
public:
    ToolkitLock() { EnterCriticalSection(&g_toolkitLock.section); }
    ~ToolkitLock() { LeaveCriticalSection(&g_toolkitLock.section); }
    ToolkitLock(const ToolkitLock &) = delete;
    ToolkitLock &operator=(const ToolkitLock &) = delete;
};

void *allocate(ZkMemoryCtx *memory, ZkU32 size, const char *function, ZkU32 line) {
    return memory->Malloc(size, memory, ZK_MEM_FLAG_NONE, function, line);
}

void release(ZkMemoryCtx *memory, void *block) { memory->Free(block, memory); }

// Under the toolkit lock: unlinks and answers the record of `thread` under
// key, or NULL.
ValueRecord *takeRecord(ZkThreadLocalKey *key, DWORD thread) {
    for (ValueRecord **link = &key->values; *link != nullptr; link = &(*link)->next) {
        if ((*link)->thread == thread) {
            ValueRecord *found = *link;
            *link = found->next;
            found->next = nullptr;
            return found;
        }
    }
    return nullptr;
}

ValueRecord *findRecord(ZkThreadLocalKey *key, DWORD thread) {
    for (ValueRecord *record = key->values; record != nullptr; record = record->next) {
        if (record->thread == thread)
            return record;
    }
    return nullptr;
}

// Under the toolkit lock: unlinks key from the key list.
void unlinkKey(ZkThreadLocalKey *key) {
    for (ZkThreadLocalKey **link = &g_keys; *link != nullptr; link = &(*link)->next) {
        if (*link == key) {
            *link = key->next;
            return;
        }
    }
}

int Win32GetToolkitLock(ZkThreadCtx *, ZkLock **lock) {
    if (!toolkitLockReady())
        return ZK_ERROR_TOOLKIT_LOCK;
    if (lock == nullptr)
        return ZK_ERROR_NULL_ARG;
    *lock = &g_toolkitLock;
    return ZK_SUCCESS;
}

int Win32GetThreadDescriptor(ZkThreadCtx *table, ZkThreadDescriptor **descriptor) {
    if (table == nullptr || descriptor == nullptr)
        return ZK_ERROR_NULL_ARG;
    const DWORD self = GetCurrentThreadId();
    unsigned char id[kThreadIdLength];
    std::memcpy(id, &self, sizeof id);
    return CorxBuildThreadDescriptor(table, id, kThreadIdLength, descriptor);
}

int Win32AreThreadDescriptorsEqual(ZkThreadCtx *table, ZkThreadDescriptor *first, ZkThreadDescriptor *second,
                                   int *equal) {
    if (equal == nullptr)
        return ZK_ERROR_NULL_ARG;
    *equal = 0;
    if (first == nullptr || second == nullptr || first->owner != table || second->owner != table)
        return ZK_SUCCESS;
    if (std::memcmp(first->id, second->id, kThreadIdLength) == 0)
        *equal = 1;
    return ZK_SUCCESS;
}

int Win32CreateLock(ZkThreadCtx *table, ZkLock **lock) {
    if (table == nullptr || lock == nullptr)
        return ZK_ERROR_NULL_ARG;
    *lock = nullptr;
    auto *made = static_cast<ZkLock *>(allocate(table->memory, sizeof(ZkLock), "Win32MThreadCreateLock", __LINE__));
    if (made == nullptr)
        return ZK_ERROR_MEMORY;
    InitializeCriticalSection(&made->section);
    *lock = made;
    return ZK_SUCCESS;
}

int Win32DestroyLock(ZkThreadCtx *table, ZkLock **lock) {
    if (table == nullptr || lock == nullptr || *lock == nullptr)
        return ZK_SUCCESS;
    if (*lock != &g_toolkitLock) {
        DeleteCriticalSection(&(*lock)->section);
        release(table->memory, *lock);
    }
    *lock = nullptr;
    return ZK_SUCCESS;
}

int Win32AcquireLock(ZkThreadCtx *, ZkLock *lock) {
    if (lock == nullptr)
        return ZK_ERROR_NULL_ARG;
    EnterCriticalSection(&lock->section);
    return ZK_SUCCESS;
}

int Win32TryLock(ZkThreadCtx *, ZkLock *lock) {
    if (lock == nullptr)
        return ZK_ERROR_NULL_ARG;
    return TryEnterCriticalSection(&lock->section) ? 0 : -1;
}

int Win32ReleaseLock(ZkThreadCtx *, ZkLock *lock) {
    if (lock == nullptr)
        return ZK_ERROR_NULL_ARG;
    LeaveCriticalSection(&lock->section);
    return ZK_SUCCESS;
}

ZkU32 Win32AtomicIncrement(ZkThreadCtx *, ZkU32 *counter) {
    return static_cast<ZkU32>(InterlockedIncrement(reinterpret_cast<volatile LONG *>(counter)));
}

ZkU32 Win32AtomicDecrement(ZkThreadCtx *, ZkU32 *counter) {
    return static_cast<ZkU32>(InterlockedDecrement(reinterpret_cast<volatile LONG *>(counter)));
}

int Win32CreateThreadLocalKey(ZkThreadCtx *table, void *, ZkThreadLocalDestructor destructor,
                              ZkThreadLocalKey **key) {
    if (table == nullptr || destructor == nullptr || key == nullptr)
        return ZK_ERROR_NULL_ARG;
    *key = nullptr;
    auto *made = static_cast<ZkThreadLocalKey *>(
        allocate(table->memory, sizeof(ZkThreadLocalKey), "Win32MThreadCreateThreadLocalKey", __LINE__));
    if (made == nullptr)
        return ZK_ERROR_MEMORY;
    made->index = TlsAlloc();
    if (made->index == TLS_OUT_OF_INDEXES) {
        release(table->memory, made);
        return ZK_ERROR_THREAD_LOCAL_DATA;
    }
    made->owner = table;
    made->destructor = destructor;
    made->values = nullptr;
    {
        ToolkitLock hold;
        made->next = g_keys;
        g_keys = made;
    }
    *key = made;
    return ZK_SUCCESS;
}

// Frees a key whose TLS index is released: every value a thread still holds
// under it is destroyed (on this thread), then the records and the key.
void destroyKeyRecord(ZkThreadLocalKey *key) {
    ValueRecord *values = nullptr;
    {
        ToolkitLock hold;
        unlinkKey(key);
        values = key->values;
        key->values = nullptr;
    }
    ZkThreadCtx *owner = key->owner;
    ZkMemoryCtx *memory = owner->memory;
    while (values != nullptr) {
        ValueRecord *next = values->next;
        void *value = values->value;
        release(memory, values);
        key->destructor(owner, value);
        values = next;
    }
    release(memory, key);
}

int Win32DestroyThreadLocalKey(ZkThreadCtx *, void *, ZkThreadLocalKey **key) {
    if (key == nullptr || *key == nullptr)
        return ZK_SUCCESS;
    ZkThreadLocalKey *record = *key;
    if (!TlsFree(record->index))
        return ZK_ERROR_THREAD_LOCAL_DATA;
    destroyKeyRecord(record);
    *key = nullptr;
    return ZK_SUCCESS;
}

int Win32GetThreadLocalData(ZkThreadCtx *, ZkThreadLocalKey *key, void **data) {
    if (data == nullptr)
        return ZK_ERROR_NULL_ARG;
    *data = nullptr;
    if (key == nullptr)
        return ZK_ERROR_NULL_ARG;
    void *value = TlsGetValue(key->index);
    if (value == nullptr && GetLastError() != ERROR_SUCCESS)
        return ZK_ERROR_THREAD_LOCAL_DATA;
    *data = value;
    return ZK_SUCCESS;
}

// The TLS slot and the value record change together under the toolkit lock,
// so a cleanup running at the same time sees either both or neither.
int Win32SetThreadLocalData(ZkThreadCtx *, void *, ZkThreadLocalKey *key, void *data) {
    if (key == nullptr)
        return ZK_ERROR_NULL_ARG;
    const DWORD self = GetCurrentThreadId();
    ZkMemoryCtx *memory = key->owner->memory;
    ValueRecord *made = nullptr;
    if (data != nullptr) {
        made = static_cast<ValueRecord *>(
            allocate(memory, sizeof(ValueRecord), "Win32MThreadSetThreadLocalData", __LINE__));
        if (made == nullptr)
            return ZK_ERROR_MEMORY;
    }
    ValueRecord *dropped = nullptr;
    int status = ZK_SUCCESS;
    {
        ToolkitLock hold;
        if (!TlsSetValue(key->index, data)) {
            status = ZK_ERROR_THREAD_LOCAL_DATA;
            dropped = made;
        } else if (data == nullptr) {
            dropped = takeRecord(key, self);
        } else if (ValueRecord *record = findRecord(key, self)) {
            record->value = data;
            dropped = made;
        } else {
            made->thread = self;
            made->value = data;
            made->next = key->values;
            key->values = made;
        }
    }
    if (dropped != nullptr)
        release(memory, dropped);
    return status;
}

int Win32DestroyThreadCtx(ZkThreadCtx **table) {
    if (table == nullptr || *table == nullptr)
        return ZK_SUCCESS;
    ZkThreadCtx *doomed = *table;
    // Keys this table made and nobody destroyed go first: their records point
    // at the table, and a later thread exit must not reach a freed one.
    for (;;) {
        ZkThreadLocalKey *left = nullptr;
        {
            ToolkitLock hold;
            for (ZkThreadLocalKey *key = g_keys; key != nullptr; key = key->next) {
                if (key->owner == doomed) {
                    left = key;
                    break;
                }
            }
        }
        if (left == nullptr)
            break;
        TlsFree(left->index);
        destroyKeyRecord(left);
    }
    release(doomed->memory, doomed);
    *table = nullptr;
    return ZK_SUCCESS;
}

struct PendingDestructor {
    ZkThreadCtx *owner;
    ZkThreadLocalDestructor destructor;
    void *value;
};

} // namespace

extern "C" ZK_EXPORT void ZkWin32ManualThreadCleanup(void) {
    if (toolkitLockReady()) {
        const DWORD self = GetCurrentThreadId();
        // A destructor may set values again or take locks of its own, so each
        // runs outside the toolkit lock, one taken record at a time.
        for (;;) {
            PendingDestructor pending{nullptr, nullptr, nullptr};
            {
                ToolkitLock hold;
                for (ZkThreadLocalKey *key = g_keys; key != nullptr; key = key->next) {
                    if (ValueRecord *record = takeRecord(key, self)) {
                        TlsSetValue(key->index, nullptr);
                        pending = PendingDestructor{key->owner, key->destructor, record->value};
                        release(key->owner->memory, record);
                        break;
                    }
                }
            }
            if (pending.owner == nullptr)
                break;
            pending.destructor(pending.owner, pending.value);
        }
    }
    // Static libcrypto hears of no thread's end: its per-thread state goes here.
    OPENSSL_thread_stop();
}

// No library context exists yet while a thread table is built, so failures
// are answered, not recorded.
extern "C" ZK_EXPORT int ZkThreadImplWin32Multi(void *, ZkThreadImplRequest *request, void *) {
    return qbr::Entry(kSource, "ZkThreadImplWin32Multi")
        .notNull(request)
        .rule([&] { return request->selector == ZK_SEL_THREAD_IMPL; }, ZK_ERROR_INVALID_TYPE)
        .rule([&] { return request->info == nullptr; }, ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .rule([&] { return request->memory != nullptr; }, ZK_ERROR_NULL_ARG)
        .run([&](qbr::ErrorSite &err) -> int {
            ZkMemoryCtx *memory = request->memory;
            auto *table =
                static_cast<ZkThreadCtx *>(allocate(memory, sizeof(ZkThreadCtx), "ZkThreadImplWin32Multi", __LINE__));
            if (table == nullptr)
                return err.raise(ZK_ERROR_MEMORY, __LINE__);
            memory->Memset(table, 0, sizeof(ZkThreadCtx), memory);
            table->GetToolkitLock = Win32GetToolkitLock;
            table->GetThreadDescriptor = Win32GetThreadDescriptor;
            table->AreThreadDescriptorsEqual = Win32AreThreadDescriptorsEqual;
            table->CreateLock = Win32CreateLock;
            table->DestroyLock = Win32DestroyLock;
            table->AcquireLock = Win32AcquireLock;
            table->TryLock = Win32TryLock;
            table->ReleaseLock = Win32ReleaseLock;
            table->AtomicIncrement = Win32AtomicIncrement;
            table->AtomicDecrement = Win32AtomicDecrement;
            table->CreateThreadLocalKey = Win32CreateThreadLocalKey;
            table->DestroyThreadLocalKey = Win32DestroyThreadLocalKey;
            table->GetThreadLocalData = Win32GetThreadLocalData;
            table->SetThreadLocalData = Win32SetThreadLocalData;
            table->DestroyThreadCtx = Win32DestroyThreadCtx;
            table->memory = memory;
            makeToolkitLock();
            request->out = table;
            return ZK_SUCCESS;
        });
}
