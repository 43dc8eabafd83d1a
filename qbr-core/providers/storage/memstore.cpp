// memstore.cpp - the memory store: entries kept in process memory, one list
// per entry type, under one recursive lock per link.
//
// Names and records come from the link's entry codec (the same records the
// file stores write), so an entry reads back through the same construction.
// Lookups are linear scans testing the length before the bytes.  A store
// that replaces an element builds the new one (and room for it in the list)
// before it removes the old one: a failing store leaves the old entry.
#include "qbr-core/providers/storage/memstore.h"

#include <cstring>
#include <new>

#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/crypto/util/time_values.h"
#include "qbr-core/providers/transport/transport_layout.h"
#include "quiblumo/zk_memory.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/providers/storage/memstore";
constexpr const char kTypeSource[] = "qbr-core/providers/storage/memstoretype";

constexpr std::uint32_t kElementOverhead = 66;
constexpr std::uint64_t kMegabyte = 1048576;

using qbr::ErrorSite;
namespace st = qbr::storage;

ZkLibCtx *ctxOf(const ZkStorageCtx *link) { return link->header.libCtx; }
ZkMemoryCtx *memoryOf(const ZkStorageCtx *link) { return ctxOf(link)->memory; }
ZkThreadCtx *threadsOf(const ZkStorageCtx *link) { return ctxOf(link)->threads; }
CorxMemoryStore *storeOf(const ZkStorageCtx *link) { return static_cast<CorxMemoryStore *>(link->localCtx); }

bool notKept(std::uint32_t type) { return type == 8 || type == 12 || type == 13; }
bool keyType(std::uint32_t type) { return type == 4 || type == 5 || type == 9 || type == 10; }

class Locked {
public:
    explicit Locked(const ZkStorageCtx *link) : threads_(threadsOf(link)), lock_(storeOf(link)->lock) {
        threads_->AcquireLock(threads_, lock_);
    }
    ~Locked() { threads_->ReleaseLock(threads_, lock_); }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;

private:
    ZkThreadCtx *threads_;
    ZkLock *lock_;
};

// The arrays of one call: name, record and credential, freed (record and
// credential wiped) when the call ends.
struct CallArrays {
    explicit CallArrays(ZkMemoryCtx *m) : memory(m) {}
    ~CallArrays() {
        qbr::tableFree(memory, name);
        qbr::wipeFree(memory, record);
        qbr::wipeFree(memory, auth);
    }
    CallArrays(const CallArrays &) = delete;
    CallArrays &operator=(const CallArrays &) = delete;
    ZkMemoryCtx *memory;
    unsigned char *name = nullptr;
    std::uint32_t nameLength = 0;
    unsigned char *record = nullptr;
    std::uint32_t recordLength = 0;
    unsigned char *auth = nullptr;
    std::uint32_t authLength = 0;
};

// The common rules before a list is touched: 1 = answer without the list
// (*status), 0 = go on.
bool commonRules(const ErrorSite &err, std::uint32_t type, void *reference, int *status) {
    if (type == 0 || type > st::kLastProviderType) {
        *status = err.raise(ZK_ERROR_UNSUPPORTED, __LINE__);
        return true;
    }
    if (keyType(type) && reference == nullptr) {
        *status = err.raise(ZK_ERROR_NULL_ARG, __LINE__);
        return true;
    }
    return false;
}

// The credential of an authenticated call, then the name (and the record
// when entry is given).  Types 2 and 11 name the district the entry carries.
int buildArrays(const ErrorSite &err, ZkStorageCtx *link, ZkTransportCtx *transport, std::uint32_t type,
                void *reference, void *entry, std::uint32_t mode, CallArrays &arrays) {
    const CorxStorageEntryCodec *codec = link->entryCodec;
    if (codec == nullptr)
        return err.raise(ZK_ERROR_UNSUPPORTED, __LINE__);
    // The store lives in process memory only: a call through a local test
    // transport without credentials (a Lumo context made for local testing,
    // whose transport never receives the caller's credentials) is kept as an
    // unauthenticated call, under the plain name and record.
    const bool bare = transport != nullptr && keyType(type) && CorxTransportIsBareLocalTest(transport);
    if (transport != nullptr && !bare) {
        if (int status = codec->authData(link, transport, type, reference, &arrays.auth, &arrays.authLength);
            status != 0)
            return err.pass(status, __LINE__);
    }
    void *named = reference;
    if ((type == 2 || type == 11) && reference == nullptr)
        named = entry;
    if (int status = codec->byteArrays(link, type, named, entry, arrays.auth, arrays.authLength, mode,
                                       &arrays.name, &arrays.nameLength,
                                       entry != nullptr ? &arrays.record : nullptr, &arrays.recordLength);
        status != 0)
        return err.pass(status, __LINE__);
    return 0;
}

bool nameMatches(const CorxMemElement *element, const unsigned char *name, std::uint32_t length) {
    return element->nameLength == length && (length == 0 || std::memcmp(element->name, name, length) == 0);
}

bool recordMatches(const CorxMemElement *element, const unsigned char *record, std::uint32_t length) {
    return element->recordLength == length && (length == 0 || std::memcmp(element->record, record, length) == 0);
}

void subtractSize(CorxMemoryStore *store, std::uint32_t size) {
    store->byteTotal = store->byteTotal >= size ? store->byteTotal - size : 0;
}

// Removes the element at position i of list (under the lock).
void removeAt(ZkMemoryCtx *memory, CorxMemoryStore *store, CorxMemList *list, std::uint32_t i) {
    CorxMemElement *gone = list->items[i];
    std::memmove(list->items + i, list->items + i + 1, (list->count - i - 1) * sizeof(CorxMemElement *));
    --list->count;
    subtractSize(store, gone->size);
    qbr::wipeFree(memory, gone);
}

// The position the retrieve and delete index rule picks, or -1: without a
// name the element at index, with one the index-th element of that name.
long pick(const CorxMemList *list, const CallArrays &arrays, std::uint32_t index) {
    if (list == nullptr)
        return -1;
    if (arrays.name == nullptr)
        return index < list->count ? static_cast<long>(index) : -1;
    std::uint32_t seen = 0;
    for (std::uint32_t i = 0; i < list->count; ++i)
        if (nameMatches(list->items[i], arrays.name, arrays.nameLength)) {
            if (seen == index)
                return static_cast<long>(i);
            ++seen;
        }
    return -1;
}

CorxMemElement *makeElement(ZkMemoryCtx *memory, const CallArrays &arrays, const ZkTime &time) {
    const std::uint64_t bytes =
        sizeof(CorxMemElement) + static_cast<std::uint64_t>(arrays.recordLength) + arrays.nameLength + 2;
    if (bytes > 0xFFFFFFFFu)
        return nullptr;
    auto *element = static_cast<CorxMemElement *>(
        qbr::tableAlloc(memory, static_cast<std::uint32_t>(bytes), ZK_MEM_FLAG_NONE, __func__, __LINE__));
    if (element == nullptr)
        return nullptr;
    element->time = time;
    element->size = arrays.nameLength + arrays.recordLength + kElementOverhead;
    element->record = reinterpret_cast<unsigned char *>(element + 1);
    element->recordLength = arrays.recordLength;
    if (arrays.recordLength != 0)
        std::memcpy(element->record, arrays.record, arrays.recordLength);
    element->record[arrays.recordLength] = 0;
    element->name = element->record + arrays.recordLength + 1;
    element->nameLength = arrays.nameLength;
    if (arrays.nameLength != 0)
        std::memcpy(element->name, arrays.name, arrays.nameLength);
    element->name[arrays.nameLength] = 0;
    return element;
}

// Room for one more element in *slot (made when absent).  False on an
// allocation failure; nothing changed then.
bool roomForOne(ZkMemoryCtx *memory, CorxMemList **slot) {
    if (*slot == nullptr) {
        auto *list = static_cast<CorxMemList *>(
            qbr::tableAlloc(memory, sizeof(CorxMemList), ZK_MEM_FLAG_NONE, __func__, __LINE__));
        if (list == nullptr)
            return false;
        *list = CorxMemList{};
        *slot = list;
    }
    CorxMemList *list = *slot;
    if (list->count < list->capacity)
        return true;
    const std::uint32_t capacity = list->capacity == 0 ? 8 : list->capacity * 2;
    auto **items = static_cast<CorxMemElement **>(
        qbr::tableAlloc(memory, capacity * static_cast<std::uint32_t>(sizeof(CorxMemElement *)), ZK_MEM_FLAG_NONE,
                        __func__, __LINE__));
    if (items == nullptr)
        return false;
    if (list->count != 0)
        std::memcpy(items, list->items, list->count * sizeof(CorxMemElement *));
    qbr::tableFree(memory, list->items);
    list->items = items;
    list->capacity = capacity;
    return true;
}

void freeList(ZkMemoryCtx *memory, CorxMemList *list) {
    if (list == nullptr)
        return;
    for (std::uint32_t i = 0; i < list->count; ++i)
        qbr::wipeFree(memory, list->items[i]);
    qbr::tableFree(memory, list->items);
    qbr::tableFree(memory, list);
}

bool anyElement(const CorxMemoryStore *store, std::uint32_t type) {
    const CorxMemList *list = store->lists[CorxMemListSlot(type)];
    return list != nullptr && list->count != 0;
}

void removeFront(ZkMemoryCtx *memory, CorxMemoryStore *store, std::uint32_t type) {
    CorxMemList *list = store->lists[CorxMemListSlot(type)];
    if (list != nullptr && list->count != 0)
        removeAt(memory, store, list, 0);
}

void purgeBySize(ZkMemoryCtx *memory, CorxMemoryStore *store, std::uint32_t limit) {
    // floor(0.7 x limit) in integers: 0.7 has no exact binary form (0.7 x 90
    // would give 62.99...).
    const std::uint64_t threshold = static_cast<std::uint64_t>(limit) * 7 / 10 * kMegabyte;
    while (store->byteTotal >= threshold) {
        if (anyElement(store, 4) || anyElement(store, 5) || anyElement(store, 9) || anyElement(store, 6)) {
            for (std::uint32_t type : {4u, 5u, 6u, 10u, 9u})
                removeFront(memory, store, type);
        } else if (anyElement(store, 2)) {
            removeFront(memory, store, 2);
        } else {
            for (std::uint32_t type : {7u, 3u, 1u}) {
                CorxMemList *list = store->lists[CorxMemListSlot(type)];
                while (list != nullptr && list->count != 0)
                    removeAt(memory, store, list, list->count - 1);
            }
            return;
        }
    }
}

void purgeByAge(ZkLibCtx *ctx, ZkMemoryCtx *memory, CorxMemoryStore *store, std::uint32_t now, std::uint32_t limit) {
    const long long cutoff = static_cast<long long>(now) - limit;
    for (std::uint32_t type : {4u, 5u, 9u, 6u, 10u}) {
        CorxMemList *list = store->lists[CorxMemListSlot(type)];
        if (list == nullptr)
            continue;
        for (std::uint32_t i = list->count; i-- > 0;) {
            std::uint32_t stamped = 0;
            if (CorxConvertTimeToSeconds(ctx, &list->items[i]->time, &stamped) != 0)
                break;
            if (static_cast<long long>(stamped) <= cutoff)
                removeAt(memory, store, list, i);
        }
    }
}

int currentSeconds(ZkLibCtx *ctx, std::uint32_t *seconds) {
    ZkTime now{};
    if (int status = ZkGetTime(ctx, &now); status != 0)
        return status;
    return CorxConvertTimeToSeconds(ctx, &now, seconds);
}

} // namespace

int CorxMemListSlot(std::uint32_t type) {
    switch (type) {
    case 7: return 0;
    case 1: return 1;
    case 2: return 2;
    case 4: return 3;
    case 10: return 4;
    case 5: return 5;
    case 6: return 6;
    case 9: return 7;
    case 3: return 8;
    case 11: return 9;
    default: return -1;
    }
}

void CorxMemoryStorageCtxDestroy(ZkStorageCtx *link, void *state) {
    if (link == nullptr || state == nullptr)
        return;
    auto *store = static_cast<CorxMemoryStore *>(state);
    ZkMemoryCtx *memory = memoryOf(link);
    threadsOf(link)->DestroyLock(threadsOf(link), &store->lock);
    for (CorxMemList *&list : store->lists) {
        freeList(memory, list);
        list = nullptr;
    }
    qbr::tableFree(memory, store);
}

int CorxMemStoreEntry(ZkStorageCtx *link, ZkTransportCtx *transport, std::uint32_t type, void *reference, void *entry,
                      std::uint32_t mode, const ZkTime *time) {
    ErrorSite err(ctxOf(link), nullptr, kSource, "CorxMemStoreEntry");
    if (notKept(type))
        return 0;
    if (int status = 0; commonRules(err, type, reference, &status))
        return status;
    ZkLibCtx *ctx = ctxOf(link);
    ZkMemoryCtx *memory = memoryOf(link);
    ZkTime stamp{};
    if (time != nullptr && time->month != 0)
        stamp = *time;
    else if (int status = ZkGetTime(ctx, &stamp); status != 0)
        return err.pass(status, __LINE__);
    CallArrays arrays(memory);
    if (int status = buildArrays(err, link, transport, type, reference, entry, mode, arrays); status != 0)
        return status;
    if (arrays.record == nullptr || arrays.recordLength == 0)
        return 0;
    if (arrays.auth != nullptr) {
        unsigned char *wrapped = nullptr;
        std::uint32_t wrappedLength = 0;
        if (int status = link->entryCodec->processAuth(link, st::kAuthWrap, arrays.record, arrays.recordLength, &stamp,
                                                       arrays.auth, arrays.authLength, &wrapped, &wrappedLength);
            status != 0)
            return err.pass(status, __LINE__);
        qbr::wipeFree(memory, arrays.record);
        arrays.record = wrapped;
        arrays.recordLength = wrappedLength;
    }
    CorxMemElement *element = makeElement(memory, arrays, stamp);
    if (element == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    CorxMemoryStore *store = storeOf(link);
    Locked locked(link);
    CorxMemList *&slot = store->lists[CorxMemListSlot(type)];
    if (!roomForOne(memory, &slot)) {
        qbr::wipeFree(memory, element);
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    }
    CorxMemList *list = slot;
    for (std::uint32_t i = 0; i < list->count; ++i) {
        const CorxMemElement *held = list->items[i];
        if (nameMatches(held, arrays.name, arrays.nameLength) &&
            (type != 3 || recordMatches(held, arrays.record, arrays.recordLength))) {
            removeAt(memory, store, list, i);
            break;
        }
    }
    list->items[list->count++] = element;
    store->byteTotal += element->size;
    return 0;
}

int CorxMemGetEntryCount(ZkStorageCtx *link, ZkTransportCtx *transport, std::uint32_t type, void *reference,
                         std::uint32_t mode, std::uint32_t *count) {
    ErrorSite err(ctxOf(link), nullptr, kSource, "CorxMemGetEntryCount");
    *count = 0;
    if (notKept(type))
        return 0;
    if (int status = 0; commonRules(err, type, reference, &status))
        return status;
    CallArrays arrays(memoryOf(link));
    if (int status = buildArrays(err, link, transport, type, reference, nullptr, mode, arrays); status != 0)
        return status;
    Locked locked(link);
    const CorxMemList *list = storeOf(link)->lists[CorxMemListSlot(type)];
    if (list == nullptr)
        return 0;
    if (arrays.name == nullptr) {
        *count = list->count;
        return 0;
    }
    std::uint32_t matching = 0;
    for (std::uint32_t i = 0; i < list->count; ++i)
        if (nameMatches(list->items[i], arrays.name, arrays.nameLength)) {
            ++matching;
            if (type != 3)
                break;
        }
    *count = matching;
    return 0;
}

int CorxMemRetrieveEntry(ZkStorageCtx *link, ZkTransportCtx *transport, std::uint32_t type, std::uint32_t index,
                         void *reference, void *entry, std::uint32_t mode, ZkTime *time) {
    ErrorSite err(ctxOf(link), nullptr, kSource, "CorxMemRetrieveEntry");
    if (notKept(type))
        return err.raise(ZK_ERROR_ENTRY_NOT_FOUND, __LINE__);
    if (int status = 0; commonRules(err, type, reference, &status))
        return status;
    ZkMemoryCtx *memory = memoryOf(link);
    CallArrays arrays(memory);
    // The entry is the object to fill: the name comes from the reference
    // alone (for types 2 and 11 from the district the entry carries).
    void *named = reference;
    if ((type == 2 || type == 11) && reference == nullptr)
        named = entry;
    if (int status = buildArrays(err, link, transport, type, named, nullptr, mode, arrays); status != 0)
        return status;
    Locked locked(link);
    const CorxMemList *list = storeOf(link)->lists[CorxMemListSlot(type)];
    const long at = pick(list, arrays, index);
    if (at < 0)
        return err.raise(ZK_ERROR_ENTRY_NOT_FOUND, __LINE__);
    const CorxMemElement *element = list->items[at];
    if (time != nullptr)
        *time = element->time;
    const unsigned char *record = element->record;
    std::uint32_t recordLength = element->recordLength;
    qbr::SecureBuffer unwrapped(memory);
    if (arrays.auth != nullptr) {
        unsigned char *opened = nullptr;
        std::uint32_t openedLength = 0;
        ZkTime stored{};
        if (int status = link->entryCodec->processAuth(link, st::kAuthUnwrap, record, recordLength, &stored,
                                                       arrays.auth, arrays.authLength, &opened, &openedLength);
            status != 0)
            return err.pass(status, __LINE__);
        unwrapped.adopt(opened, openedLength);
        record = opened;
        recordLength = openedLength;
    }
    if (int status = link->entryCodec->construct(link, type, 0, reference, entry, mode, time, record, recordLength);
        status != 0)
        return err.pass(status, __LINE__);
    return 0;
}

int CorxMemDeleteEntry(ZkStorageCtx *link, ZkTransportCtx *transport, std::uint32_t type, void *reference,
                       std::uint32_t mode, std::uint32_t index) {
    ErrorSite err(ctxOf(link), nullptr, kSource, "CorxMemDeleteEntry");
    if (notKept(type))
        return 0;
    if (int status = 0; commonRules(err, type, reference, &status))
        return status;
    ZkMemoryCtx *memory = memoryOf(link);
    CallArrays arrays(memory);
    if (int status = buildArrays(err, link, transport, type, reference, nullptr, mode, arrays); status != 0)
        return status;
    CorxMemoryStore *store = storeOf(link);
    Locked locked(link);
    CorxMemList *list = store->lists[CorxMemListSlot(type)];
    const long at = pick(list, arrays, index);
    if (at >= 0)
        removeAt(memory, store, list, static_cast<std::uint32_t>(at));
    return 0;
}

int CorxMemPerformKeyPurge(ZkStorageCtx *link) {
    ErrorSite err(ctxOf(link), nullptr, kSource, "CorxMemPerformKeyPurge");
    const std::uint32_t method = link->purgeMethod.load(std::memory_order_relaxed);
    if (method == st::kPurgeOff)
        return 0;
    ZkLibCtx *ctx = ctxOf(link);
    std::uint32_t now = 0;
    if (int status = currentSeconds(ctx, &now); status != 0)
        return err.pass(status, __LINE__);
    CorxMemoryStore *store = storeOf(link);
    Locked locked(link);
    const std::uint32_t interval = link->purgeInterval.load(std::memory_order_relaxed);
    const std::uint32_t elapsed = store->lastPurge == 0 ? interval : now - store->lastPurge;
    if (link->purgeStartMode.load(std::memory_order_relaxed) != st::kPurgeStartNow && elapsed < interval)
        return 0;
    link->purgeStartMode.store(st::kPurgeStartAfterInterval, std::memory_order_relaxed);
    store->lastPurge = now;
    const std::uint32_t limit = link->purgeLimit.load(std::memory_order_relaxed);
    if (method == st::kPurgeBySize)
        purgeBySize(memoryOf(link), store, limit);
    else if (method == st::kPurgeByAge)
        purgeByAge(ctx, memoryOf(link), store, now, limit);
    return 0;
}

int CorxMemRetrieveNewAuthTokens(ZkStorageCtx *link, ZkDistrictObject *, CorxAuthTokenList *, std::uint32_t *) {
    return ErrorSite(ctxOf(link), nullptr, kSource, "CorxMemRetrieveNewAuthTokens").raise(ZK_ERROR_UNSUPPORTED, __LINE__);
}

int CorxMemGetEnvelopeKey(ZkStorageCtx *link, void *) {
    return ErrorSite(ctxOf(link), nullptr, kSource, "CorxMemGetEnvelopeKey").raise(ZK_ERROR_UNSUPPORTED, __LINE__);
}

int CorxMemInspect(ZkStorageCtx *link, void (*visit)(std::uint32_t type, const CorxMemElement *element, void *data),
                   void *data, std::uint64_t *byteTotal) {
    if (link == nullptr || link->localCtxDestroy != CorxMemoryStorageCtxDestroy || link->localCtx == nullptr)
        return ZK_ERROR_INVALID_STORAGE_HANDLE;
    CorxMemoryStore *store = storeOf(link);
    Locked locked(link);
    for (std::uint32_t type : {7u, 1u, 2u, 4u, 10u, 5u, 6u, 9u, 3u, 11u}) {
        const CorxMemList *list = store->lists[CorxMemListSlot(type)];
        for (std::uint32_t i = 0; list != nullptr && i < list->count; ++i)
            if (visit != nullptr)
                visit(type, list->items[i], data);
    }
    if (byteTotal != nullptr)
        *byteTotal = store->byteTotal;
    return 0;
}

extern "C" ZK_EXPORT int ZkStorageMemory(ZkStorageCtx *link, void *info, ZkU32 selector, int id) {
    ErrorSite err(link != nullptr ? ctxOf(link) : nullptr, nullptr, kTypeSource, "ZkStorageMemory");
    if (selector != ZK_SEL_STORAGE_PARAM_SET)
        return err.raise(ZK_ERROR_INVALID_TYPE, __LINE__);
    if (info != nullptr)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    if (link == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    ZkMemoryCtx *memory = memoryOf(link);
    auto *store = static_cast<CorxMemoryStore *>(
        qbr::tableAlloc(memory, sizeof(CorxMemoryStore), ZK_MEM_FLAG_NONE, __func__, __LINE__));
    if (store == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    *store = CorxMemoryStore{};
    if (int status = threadsOf(link)->CreateLock(threadsOf(link), &store->lock); status != 0) {
        qbr::tableFree(memory, store);
        return err.pass(status, __LINE__);
    }
    link->providerId = id;
    link->providerFlags = st::kFlagsMemory;
    link->ibeCacheAccess.store(1, std::memory_order_relaxed);
    link->ktbAccess.store(0, std::memory_order_relaxed);
    link->merchantKeyAccess.store(0, std::memory_order_relaxed);
    link->localCtx = store;
    link->localCtxDestroy = CorxMemoryStorageCtxDestroy;
    link->slots = ZkStorageProvider{CorxNoProcessPassword,
                                    CorxMemRetrieveNewAuthTokens,
                                    CorxMemGetEnvelopeKey,
                                    CorxMemStoreEntry,
                                    CorxMemGetEntryCount,
                                    CorxMemRetrieveEntry,
                                    CorxMemDeleteEntry,
                                    CorxMemPerformKeyPurge,
                                    CorxStartSpecialPurgeError,
                                    CorxEndSpecialPurgeError};
    return 0;
}
