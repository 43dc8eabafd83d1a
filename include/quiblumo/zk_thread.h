/*
 * zk_thread.h - the thread table and thread providers.
 *
 * All locking, atomic counting, thread identity and thread-local storage of
 * the toolkit go through the thread table (ZkThreadCtx) of a library context.
 * A thread provider (ZkThreadImpl) builds it right after the memory table.
 */
#ifndef QUIBLUMO_ZK_THREAD_H
#define QUIBLUMO_ZK_THREAD_H

#include "zk_memory.h"
#include "zk_types.h"

ZK_EXTERN_C_BEGIN

typedef struct ZkThreadCtx ZkThreadCtx;
typedef struct ZkLock ZkLock;                     /* a recursive mutex */
typedef struct ZkThreadLocalKey ZkThreadLocalKey; /* a thread-local key */

/* The identity of one thread within one thread table.  The raw id bytes
 * follow the record in the same allocation. */
typedef struct ZkThreadDescriptor {
    ZkThreadCtx *owner;
    unsigned char *id;
} ZkThreadDescriptor;

/* Destructor of a thread-local value: runs with the owning table and the
 * value when a thread that holds a non-NULL value ends. */
typedef int (*ZkThreadLocalDestructor)(ZkThreadCtx *table, void *data);

/* The thread table.  Every slot receives the table first and may be called
 * from any thread; the table is read-only once built. */
struct ZkThreadCtx {
    /* The one process-wide recursive lock shared by every library context.
     * ZK_ERROR_NULL_ARG (8) for a NULL out pointer, ZK_ERROR_TOOLKIT_LOCK (591) when it was never
     * initialised. */
    int (*GetToolkitLock)(ZkThreadCtx *table, ZkLock **lock);
    /* The calling thread's descriptor, made on its first call. */
    int (*GetThreadDescriptor)(ZkThreadCtx *table, ZkThreadDescriptor **descriptor);
    /* equal = 1 when both descriptors belong to this table and name the same
     * thread, else 0.  Always 0. */
    int (*AreThreadDescriptorsEqual)(ZkThreadCtx *table, ZkThreadDescriptor *first,
                                     ZkThreadDescriptor *second, int *equal);
    /* A new recursive mutex; ZK_ERROR_MEMORY (3) when it cannot be allocated. */
    int (*CreateLock)(ZkThreadCtx *table, ZkLock **lock);
    /* Destroys a mutex and clears the pointer; NULL accepted.  Always 0. */
    int (*DestroyLock)(ZkThreadCtx *table, ZkLock **lock);
    /* Blocks until the calling thread holds the lock (recursively). */
    int (*AcquireLock)(ZkThreadCtx *table, ZkLock *lock);
    /* 0 acquired, -1 held by another thread, ZK_ERROR_PLATFORM_SPECIFIC (700) any other failure; never
     * blocks. */
    int (*TryLock)(ZkThreadCtx *table, ZkLock *lock);
    /* Releases one level of the lock. */
    int (*ReleaseLock)(ZkThreadCtx *table, ZkLock *lock);
    /* Optional.  Indivisible +1 / -1; the result is the new value.  Without
     * them reference counts change under the toolkit lock. */
    ZkU32 (*AtomicIncrement)(ZkThreadCtx *table, ZkU32 *counter);
    ZkU32 (*AtomicDecrement)(ZkThreadCtx *table, ZkU32 *counter);
    /* A new key; the destructor is mandatory.  ZK_ERROR_MEMORY (3) out of memory,
     * ZK_ERROR_THREAD_LOCAL_DATA (72) when the platform refuses. */
    int (*CreateThreadLocalKey)(ZkThreadCtx *table, void *reserved,
                                ZkThreadLocalDestructor destructor, ZkThreadLocalKey **key);
    /* Runs the destructor on the calling thread's value, deletes the key and
     * frees it (the caller's pointer is not cleared).  Values that other
     * threads still hold are not destroyed.  ZK_ERROR_THREAD_LOCAL_DATA (72) when the platform refuses. */
    int (*DestroyThreadLocalKey)(ZkThreadCtx *table, void *reserved, ZkThreadLocalKey **key);
    /* The calling thread's value, NULL when it has none.  0, or ZK_ERROR_NULL_ARG (8) for a NULL
     * key or out pointer. */
    int (*GetThreadLocalData)(ZkThreadCtx *table, ZkThreadLocalKey *key, void **data);
    /* Sets (or with NULL clears, without running the destructor) the calling
     * thread's value.  ZK_ERROR_MEMORY (3) out of memory, ZK_ERROR_THREAD_LOCAL_DATA (72) when the
     * platform refuses. */
    int (*SetThreadLocalData)(ZkThreadCtx *table, void *reserved, ZkThreadLocalKey *key, void *data);
    /* Frees the table through its memory table and clears the pointer. */
    int (*DestroyThreadCtx)(ZkThreadCtx **table);

    /* The memory table the provider allocates through. */
    ZkMemoryCtx *memory;
    /* Made by library-context creation: each thread's ZkThreadDescriptor. */
    ZkThreadLocalKey *descriptorKey;
};

/* What ZkCreateLibCtx asks of a thread provider. */
typedef struct ZkThreadImplRequest {
    ZkU32 selector;      /* always ZK_SEL_THREAD_IMPL (304) */
    void *info;          /* the application's info for the provider */
    ZkMemoryCtx *memory; /* the memory table already built */
    ZkThreadCtx *out;    /* the table the provider builds; NULL on entry */
} ZkThreadImplRequest;

/* A thread provider: (unused, request, unused) -> status. */
typedef int (*ZkThreadImpl)(void *unused, ZkThreadImplRequest *request, void *unused2);

/*
 * The POSIX provider: recursive pthread mutexes, pthread keys and atomic
 * counters.  info must be NULL.  Returns 0, ZK_ERROR_INVALID_TYPE (34) for a selector other than 304,
 * ZK_ERROR_INVALID_ASSOCIATED_INFO (13) for non-NULL info, ZK_ERROR_MEMORY (3) when the table cannot be
 * allocated, or ZK_ERROR_TOOLKIT_LOCK (591) when the process-wide toolkit lock could not be set up.
 * Nothing is left allocated after a failure.
 */
ZK_EXPORT int ZkThreadImplPThread(void *unused, ZkThreadImplRequest *request, void *unused2);

ZK_EXTERN_C_END

#endif /* QUIBLUMO_ZK_THREAD_H */
