// memstore.h - the memory store's state, for its own code and for the tests
// that look at its lists.
//
// One list per kept entry type; each element is one block of the link's
// library context: the fixed fields, the record bytes and a NUL, the name
// bytes and a NUL.  Every change of a list and of the byte total happens
// under the store's recursive lock.
#pragma once

#include <cstdint>

#include "qbr-core/providers/storage/storage_layout.h"
#include "quiblumo/zk_thread.h"

struct CorxMemElement {
    ZkTime time;                // when the entry was stored
    std::uint32_t size;         // name length + record length + 66
    unsigned char *name;        // inside the element, NUL-terminated
    std::uint32_t nameLength;
    unsigned char *record;      // inside the element, NUL-terminated
    std::uint32_t recordLength;
};

struct CorxMemList {
    std::uint32_t count;
    std::uint32_t capacity;
    CorxMemElement **items; // oldest first
};

inline constexpr std::uint32_t kMemListCount = 10;

struct CorxMemoryStore {
    std::uint32_t lastPurge;  // seconds since 1970; 0 before the first purge
    std::uint64_t byteTotal;  // never below 0
    CorxMemList *lists[kMemListCount]; // per type, made on the first store
    ZkLock *lock;
};

// The list slot of a kept type (7, 1, 2, 4, 10, 5, 6, 9, 3, 11 in this
// order), or -1.
int CorxMemListSlot(std::uint32_t type);

// The local-ctx destroy of a memory-store link.
void CorxMemoryStorageCtxDestroy(ZkStorageCtx *link, void *state);

// The slots of the memory store.
int CorxMemStoreEntry(ZkStorageCtx *link, ZkTransportCtx *transport, std::uint32_t type, void *reference, void *entry,
                      std::uint32_t mode, const ZkTime *time);
int CorxMemGetEntryCount(ZkStorageCtx *link, ZkTransportCtx *transport, std::uint32_t type, void *reference,
                         std::uint32_t mode, std::uint32_t *count);
int CorxMemRetrieveEntry(ZkStorageCtx *link, ZkTransportCtx *transport, std::uint32_t type, std::uint32_t index,
                         void *reference, void *entry, std::uint32_t mode, ZkTime *time);
int CorxMemDeleteEntry(ZkStorageCtx *link, ZkTransportCtx *transport, std::uint32_t type, void *reference,
                       std::uint32_t mode, std::uint32_t index);
int CorxMemPerformKeyPurge(ZkStorageCtx *link);
int CorxMemRetrieveNewAuthTokens(ZkStorageCtx *link, ZkDistrictObject *district, CorxAuthTokenList *list,
                                 std::uint32_t *added);
int CorxMemGetEnvelopeKey(ZkStorageCtx *link, void *info);

// For tests: under the store's lock, calls visit(type, element, data) for
// every element in list order and gives the byte total.  0, or
// ZK_ERROR_INVALID_STORAGE_HANDLE for a link that is no memory store.
int CorxMemInspect(ZkStorageCtx *link, void (*visit)(std::uint32_t type, const CorxMemElement *element, void *data),
                   void *data, std::uint64_t *byteTotal);
