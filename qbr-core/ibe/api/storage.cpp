// storage.cpp - the entry calls: the check of what a caller names, the walks
// over the links of a chain, and the special-purge handle.
//
// Stores go to the head alone; counts add up over every link; retrieve and
// delete walk the links with the index, each link taking the entries it
// counts.  Nothing here locks: each provider locks its own state.
#include <cstring>
#include <new>

#include "qbr-core/crypto/algorithms/fips186/fips186type.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/libctx_info_keys.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/object/object.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/util/time_values.h"
#include "qbr-core/ibe/cert/x509der.h"
#include "qbr-core/ibe/district/district_layout.h"
#include "qbr-core/providers/policy/policyctx_layout.h"
#include "qbr-core/providers/storage/storage_layout.h"
#include "quiblumo/zk_key.h"
#include "quiblumo/zk_object.h"
#include "quiblumo/zk_random.h"
#include "quiblumo/zk_status.h"
#include "quiblumo/zk_storage.h"

namespace {

constexpr const char kSource[] = "qbr-core/ibe/api/storage";

using qbr::ErrorSite;
using qbr::ObjectKind;
namespace st = qbr::storage;

// ---------------------------------------------------------------------------
// The reference and entry check.

bool isDistrict(const void *object) { return qbr::isKind(object, ObjectKind::District); }

std::uint32_t districtMode(const void *district) {
    const auto *d = static_cast<const ZkDistrictObject *>(district);
    return d != nullptr && d->qualifiedName.data != nullptr && d->qualifiedName.len != 0 ? st::kModeQualified
                                                                                          : st::kModeUnqualified;
}

bool nonEmptyItem(const void *item) {
    const auto *i = static_cast<const ZkItem *>(item);
    return i != nullptr && i->data != nullptr && i->len != 0;
}

const ZkKeyObject *asKey(const void *entry) { return static_cast<const ZkKeyObject *>(entry); }

// Key entries (types 4, 5, 9, 10) and certificates (6).
int checkKeyLike(std::uint32_t operation, std::uint32_t type, void *reference, void *entry) {
    if (operation == st::kOpStore && reference == nullptr)
        return ZK_ERROR_INVALID_STORAGE_REF;
    if (reference != nullptr && !qbr::isKind(reference, ObjectKind::Identity))
        return ZK_ERROR_INVALID_STORAGE_REF;
    if (operation != st::kOpStore && operation != st::kOpRetrieve)
        return 0;
    if (type == 6) {
        if (!qbr::isKind(entry, ObjectKind::Certificate))
            return ZK_ERROR_INVALID_STORAGE_ENTRY;
        const auto *cert = static_cast<const ZkCertObject *>(entry);
        const bool decoded = cert->decoded != nullptr && cert->der.data != nullptr;
        const bool empty = cert->decoded == nullptr && cert->der.data == nullptr;
        return (operation == st::kOpStore ? decoded : empty) ? 0 : ZK_ERROR_INVALID_STORAGE_ENTRY;
    }
    if (!qbr::isKind(entry, ObjectKind::Key))
        return ZK_ERROR_INVALID_STORAGE_ENTRY;
    const std::uint32_t word = asKey(entry)->typeWord;
    const std::uint32_t kind = word & ZK_KEY_KIND_MASK;
    if (operation == st::kOpRetrieve) {
        const bool emptyEnough = type == 9 ? (word & ZK_KEY_SYMMETRIC_MASK) == 0 : kind == 0;
        return emptyEnough ? 0 : ZK_ERROR_INVALID_STORAGE_ENTRY;
    }
    switch (type) {
    case 4:
        if ((kind == ZK_KEY_KIND_BF || kind == ZK_KEY_KIND_BB || kind == ZK_KEY_KIND_BBX) &&
            (word & ZK_KEY_PRIVATE_PART) != 0)
            return 0;
        return ZK_ERROR_INVALID_STORAGE_ENTRY;
    case 5:
        return (word & ZK_KEY_PRIVATE_PART) != 0 ? 0 : ZK_ERROR_INVALID_STORAGE_ENTRY;
    case 10: {
        const void *further = asKey(entry)->further;
        return (word & ZK_KEY_PRIVATE_PART) != 0 && qbr::isKind(further, ObjectKind::Certificate)
                   ? 0
                   : ZK_ERROR_INVALID_STORAGE_ENTRY;
    }
    default: // 9
        return (word & ZK_KEY_SYMMETRIC_MASK) != 0 ? 0 : ZK_ERROR_INVALID_STORAGE_ENTRY;
    }
}

int checkPolicy(std::uint32_t operation, void *reference, void *entry) {
    if (operation != st::kOpStore && reference == nullptr)
        return ZK_ERROR_INVALID_STORAGE_REF;
    const bool needed = operation == st::kOpStore || operation == st::kOpRetrieve;
    if (entry == nullptr)
        return needed ? ZK_ERROR_INVALID_STORAGE_ENTRY : 0;
    if (!qbr::isKind(entry, ObjectKind::PolicyCtx))
        return ZK_ERROR_INVALID_STORAGE_REF;
    const auto *policy = static_cast<const ZkPolicyCtx *>(entry);
    const bool hasText = policy->xmlText != nullptr;
    const bool hasProvider = policy->providerCtx != nullptr || policy->GetInfoAlloc != nullptr;
    if (operation == st::kOpStore)
        return hasText ? 0 : ZK_ERROR_INVALID_STORAGE_ENTRY;
    return !hasText && !hasProvider ? 0 : ZK_ERROR_INVALID_STORAGE_ENTRY;
}

// Types 8, 12 and 13 when the link keeps them.
int checkCache(std::uint32_t operation, std::uint32_t type, void *reference, void *entry) {
    if (type == 8) {
        if (operation == st::kOpStore) {
            if (!nonEmptyItem(reference))
                return ZK_ERROR_INVALID_STORAGE_REF;
        } else if (operation == st::kOpRetrieve && reference != nullptr) {
            const auto *ref = static_cast<const ZkStorageIBECacheRef *>(reference);
            if (ref->mpCtx != nullptr && !qbr::isKind(ref->mpCtx, ObjectKind::MpIntCtx))
                return ZK_ERROR_INVALID_STORAGE_REF;
        }
        if ((operation == st::kOpStore || operation == st::kOpRetrieve) &&
            !qbr::isKind(entry, ObjectKind::IBECacheCtx))
            return ZK_ERROR_INVALID_STORAGE_ENTRY;
        return 0;
    }
    if (operation == st::kOpStore && reference == nullptr)
        return ZK_ERROR_INVALID_STORAGE_REF;
    if (reference != nullptr && !nonEmptyItem(reference))
        return ZK_ERROR_INVALID_STORAGE_REF;
    switch (operation) {
    case st::kOpStore:
        return nonEmptyItem(entry) ? 0 : ZK_ERROR_INVALID_STORAGE_ENTRY;
    case st::kOpRetrieve:
        return entry != nullptr ? 0 : ZK_ERROR_INVALID_STORAGE_ENTRY;
    default:
        return entry == nullptr ? 0 : ZK_ERROR_INVALID_STORAGE_ENTRY;
    }
}

// The verdict without recording: 0, kSkip, or a status.
int referenceEntryVerdict(ZkStorageCtx *link, std::uint32_t operation, std::uint32_t type, void *reference,
                          void *entry, std::uint32_t *mode) {
    *mode = st::kModeNone;
    switch (type) {
    case 1:
        if (reference == nullptr)
            return ZK_ERROR_INVALID_STORAGE_REF;
        if (operation == st::kOpRetrieve && entry == nullptr)
            return ZK_ERROR_INVALID_STORAGE_ENTRY;
        if (entry != nullptr && !isDistrict(entry))
            return ZK_ERROR_INVALID_STORAGE_ENTRY;
        *mode = districtMode(entry);
        if (operation == st::kOpStore && entry != nullptr &&
            static_cast<const ZkDistrictObject *>(entry)->domainDerived != 0)
            return st::kSkip;
        return 0;
    case 2:
    case 11:
        if (operation == st::kOpStore || operation == st::kOpRetrieve) {
            if (reference != nullptr)
                return ZK_ERROR_INVALID_STORAGE_REF;
            if (!isDistrict(entry))
                return ZK_ERROR_INVALID_STORAGE_ENTRY;
            *mode = districtMode(entry);
            return 0;
        }
        if (reference != nullptr && !isDistrict(reference))
            return ZK_ERROR_INVALID_STORAGE_REF;
        *mode = districtMode(reference);
        return 0;
    case 3:
        if (!isDistrict(reference))
            return ZK_ERROR_INVALID_STORAGE_REF;
        if ((operation == st::kOpStore || operation == st::kOpRetrieve) && entry == nullptr)
            return ZK_ERROR_INVALID_STORAGE_ENTRY;
        *mode = districtMode(reference);
        return 0;
    case 4:
    case 5:
    case 6:
    case 9:
    case 10:
        return checkKeyLike(operation, type, reference, entry);
    case 7:
        return checkPolicy(operation, reference, entry);
    case 8:
    case 12:
    case 13: {
        const std::atomic<std::uint32_t> &access =
            type == 8 ? link->ibeCacheAccess : type == 12 ? link->ktbAccess : link->merchantKeyAccess;
        if (access.load(std::memory_order_relaxed) != 1)
            return operation == st::kOpRetrieve ? ZK_ERROR_ENTRY_NOT_FOUND : st::kSkip;
        return checkCache(operation, type, reference, entry);
    }
    case 88:
        return ZK_ERROR_INVALID_ENTRY_TYPE;
    default:
        return ZK_ERROR_UNSUPPORTED;
    }
}

// ---------------------------------------------------------------------------
// Resolving the storage context.

int resolveStorage(const ErrorSite &err, ZkLibCtx *ctx, ZkStorageCtx **storage) {
    if (*storage == nullptr && qbr::isLibCtx(ctx))
        *storage = static_cast<ZkStorageCtx *>(CorxGetLibCtxInfo(ctx, qbr::infoKey(qbr::InfoKey::StorageCtx)));
    if (*storage == nullptr)
        return err.raise(ZK_ERROR_NO_STORAGE_CTX, __LINE__);
    if (!qbr::isKind(*storage, ObjectKind::StorageCtx))
        return err.raise(ZK_ERROR_INVALID_STORAGE_CTX, __LINE__);
    return 0;
}

int emptySlot(const ErrorSite &err) { return err.raise(ZK_ERROR_NO_STORAGE_PROVIDER_LOADED, __LINE__); }

} // namespace

int CorxCheckReferenceEntry(ZkStorageCtx *link, std::uint32_t operation, std::uint32_t type, void *reference,
                            void *entry, std::uint32_t *mode) {
    const int verdict = referenceEntryVerdict(link, operation, type, reference, entry, mode);
    if (verdict > 0)
        return ErrorSite(nullptr, link, kSource, "CorxCheckReferenceEntry").raise(verdict, __LINE__);
    return verdict;
}

int CorxCtxStoreEntry(ZkStorageCtx *link, ZkTransportCtx *transport, std::uint32_t type, void *reference,
                      void *entry) {
    ErrorSite err(nullptr, link, kSource, "CorxCtxStoreEntry");
    std::uint32_t mode = 0;
    const int verdict = CorxCheckReferenceEntry(link, st::kOpStore, type, reference, entry, &mode);
    if (verdict == st::kSkip)
        return 0;
    if (verdict != 0)
        return err.pass(verdict, __LINE__);
    if (link->slots.StoreEntry == nullptr)
        return emptySlot(err);
    return err.pass(link->slots.StoreEntry(link, transport, type, reference, entry, mode, nullptr), __LINE__);
}

int CorxCtxGetEntryCount(ZkStorageCtx *link, ZkTransportCtx *transport, std::uint32_t type, void *reference,
                         std::uint32_t *count) {
    ErrorSite err(nullptr, link, kSource, "CorxCtxGetEntryCount");
    *count = 0;
    std::uint32_t mode = 0;
    const int verdict = CorxCheckReferenceEntry(link, st::kOpCount, type, reference, nullptr, &mode);
    if (verdict == st::kSkip)
        return 0;
    if (verdict != 0)
        return err.pass(verdict, __LINE__);
    if (link->slots.GetEntryCount == nullptr)
        return emptySlot(err);
    return err.pass(link->slots.GetEntryCount(link, transport, type, reference, mode, count), __LINE__);
}

int CorxCtxRetrieveEntry(ZkStorageCtx *link, ZkTransportCtx *transport, std::uint32_t type, std::uint32_t index,
                         void *reference, void *entry, ZkTime *time) {
    ErrorSite err(nullptr, link, kSource, "CorxCtxRetrieveEntry");
    std::uint32_t mode = 0;
    const int verdict = CorxCheckReferenceEntry(link, st::kOpRetrieve, type, reference, entry, &mode);
    if (verdict == st::kSkip)
        return 0;
    if (verdict != 0)
        return err.pass(verdict, __LINE__);
    if (link->slots.RetrieveEntry == nullptr)
        return emptySlot(err);
    return err.pass(link->slots.RetrieveEntry(link, transport, type, index, reference, entry, mode, time), __LINE__);
}

int CorxCtxDeleteEntry(ZkStorageCtx *link, ZkTransportCtx *transport, std::uint32_t type, void *reference,
                       std::uint32_t index) {
    ErrorSite err(nullptr, link, kSource, "CorxCtxDeleteEntry");
    std::uint32_t mode = 0;
    const int verdict = CorxCheckReferenceEntry(link, st::kOpDelete, type, reference, nullptr, &mode);
    if (verdict == st::kSkip)
        return 0;
    if (verdict != 0)
        return err.pass(verdict, __LINE__);
    if (link->slots.DeleteEntry == nullptr)
        return emptySlot(err);
    return err.pass(link->slots.DeleteEntry(link, transport, type, reference, mode, index), __LINE__);
}

int CorxStoreEntry(ZkLibCtx *ctx, ZkTransportCtx *transport, std::uint32_t type, void *reference, void *entry,
                   ZkStorageCtx *storage) {
    ErrorSite err(ctx, nullptr, kSource, "CorxStoreEntry");
    if (int status = resolveStorage(err, ctx, &storage); status != 0)
        return status;
    ZkStorageCtx *head = nullptr;
    CorxChooseStorageProvider(storage, -1, &head);
    if (head->slots.PerformKeyPurge != nullptr && head->purgeMethod.load(std::memory_order_relaxed) != st::kPurgeOff)
        if (int status = head->slots.PerformKeyPurge(head); status != 0)
            return err.pass(status, __LINE__);
    return err.pass(CorxCtxStoreEntry(head, transport, type, reference, entry), __LINE__);
}

int CorxGetEntryCount(ZkLibCtx *ctx, ZkStorageCtx *storage, ZkTransportCtx *transport, std::uint32_t type,
                      void *reference, std::uint32_t *count) {
    ErrorSite err(ctx, nullptr, kSource, "CorxGetEntryCount");
    if (count == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    *count = 0;
    if (int status = resolveStorage(err, ctx, &storage); status != 0)
        return status;
    std::uint32_t total = 0;
    for (ZkStorageCtx *link = storage; link != nullptr; link = link->next) {
        std::uint32_t here = 0;
        if (int status = CorxCtxGetEntryCount(link, transport, type, reference, &here); status != 0)
            return err.pass(status, __LINE__);
        total += here;
    }
    *count = total;
    return 0;
}

int CorxRetrieveEntry(ZkLibCtx *ctx, ZkStorageCtx *storage, ZkTransportCtx *transport, std::uint32_t type,
                      std::uint32_t index, void *reference, void *entry, ZkTime *time) {
    ErrorSite err(ctx, nullptr, kSource, "CorxRetrieveEntry");
    if (int status = resolveStorage(err, ctx, &storage); status != 0)
        return status;
    if (time != nullptr)
        *time = ZkTime{};
    if (index == 0)
        return err.pass(CorxCtxRetrieveEntry(storage, transport, type, 0, reference, entry, time), __LINE__);
    std::uint32_t remaining = index;
    for (ZkStorageCtx *link = storage; link != nullptr; link = link->next) {
        std::uint32_t count = 0;
        if (int status = CorxCtxGetEntryCount(link, transport, type, reference, &count); status != 0)
            return err.pass(status, __LINE__);
        if (remaining < count)
            return err.pass(CorxCtxRetrieveEntry(link, transport, type, remaining, reference, entry, time), __LINE__);
        remaining -= count;
        if (remaining == 0 && link->next != nullptr)
            return err.pass(CorxCtxRetrieveEntry(link->next, transport, type, 0, reference, entry, time), __LINE__);
    }
    return err.raise(ZK_ERROR_ENTRY_NOT_FOUND, __LINE__);
}

int CorxDeleteEntry(ZkLibCtx *ctx, ZkStorageCtx *storage, ZkTransportCtx *transport, std::uint32_t type,
                    void *reference, std::uint32_t index) {
    ErrorSite err(ctx, nullptr, kSource, "CorxDeleteEntry");
    if (int status = resolveStorage(err, ctx, &storage); status != 0)
        return status;
    std::uint32_t remaining = index;
    for (ZkStorageCtx *link = storage; link != nullptr; link = link->next) {
        std::uint32_t count = 0;
        if (int status = CorxCtxGetEntryCount(link, transport, type, reference, &count); status != 0)
            return err.pass(status, __LINE__);
        if (count > remaining)
            return err.pass(CorxCtxDeleteEntry(link, transport, type, reference, remaining), __LINE__);
        remaining -= count;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// The exported entry calls.

namespace {

// The all-IBE-cache forms of type 88: the library context must be one; the
// elements go through the providers as type-8 entries.
int allIBECache(const ErrorSite &err, ZkLibCtx *ctx) {
    if (ctx == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (!qbr::isLibCtx(ctx))
        return err.raise(ZK_ERROR_INVALID_LIB_CTX, __LINE__);
    return err.raise(ZK_ERROR_UNSUPPORTED, __LINE__);
}

} // namespace

extern "C" ZK_EXPORT int ZkStoreEntryAuthenticated(ZkLibCtx *ctx, ZkTransportCtx *transport, ZkU32 type,
                                                   void *reference, void *entry, ZkStorageCtx *storage) {
    ErrorSite err(qbr::isLibCtx(ctx) ? ctx : nullptr, nullptr, kSource, "ZkStoreEntry");
    return qbr::guarded(err, [&]() -> int {
        if (type == 88)
            return allIBECache(err, ctx);
        return err.pass(CorxStoreEntry(ctx, transport, type, reference, entry, storage), __LINE__);
    });
}

extern "C" ZK_EXPORT int ZkStoreEntry(ZkLibCtx *ctx, ZkU32 type, void *reference, void *entry, ZkStorageCtx *storage) {
    return ZkStoreEntryAuthenticated(ctx, nullptr, type, reference, entry, storage);
}

extern "C" ZK_EXPORT int ZkRetrieveEntryAuthenticated(ZkLibCtx *ctx, ZkStorageCtx *storage, ZkTransportCtx *transport,
                                                      ZkU32 type, ZkU32 index, void *reference, void *entry,
                                                      ZkTime *time) {
    ErrorSite err(qbr::isLibCtx(ctx) ? ctx : nullptr, nullptr, kSource, "ZkRetrieveEntry");
    return qbr::guarded(err, [&]() -> int {
        if (type == 88)
            return allIBECache(err, ctx);
        return err.pass(CorxRetrieveEntry(ctx, storage, transport, type, index, reference, entry, time), __LINE__);
    });
}

extern "C" ZK_EXPORT int ZkRetrieveEntry(ZkLibCtx *ctx, ZkStorageCtx *storage, ZkU32 type, ZkU32 index,
                                         void *reference, void *entry, ZkTime *time) {
    return ZkRetrieveEntryAuthenticated(ctx, storage, nullptr, type, index, reference, entry, time);
}

extern "C" ZK_EXPORT int ZkGetEntryCountAuthenticated(ZkLibCtx *ctx, ZkStorageCtx *storage, ZkTransportCtx *transport,
                                                      ZkU32 type, void *reference, ZkU32 *count) {
    ErrorSite err(qbr::isLibCtx(ctx) ? ctx : nullptr, nullptr, kSource, "ZkGetEntryCount");
    return qbr::guarded(err, [&]() -> int {
        if (type == 88)
            return err.raise(ZK_ERROR_INVALID_ENTRY_TYPE, __LINE__);
        return err.pass(CorxGetEntryCount(ctx, storage, transport, type, reference, count), __LINE__);
    });
}

extern "C" ZK_EXPORT int ZkGetEntryCount(ZkLibCtx *ctx, ZkStorageCtx *storage, ZkU32 type, void *reference,
                                         ZkU32 *count) {
    return ZkGetEntryCountAuthenticated(ctx, storage, nullptr, type, reference, count);
}

extern "C" ZK_EXPORT int ZkDeleteEntryAuthenticated(ZkLibCtx *ctx, ZkStorageCtx *storage, ZkTransportCtx *transport,
                                                    ZkU32 type, void *reference, ZkU32 index) {
    ErrorSite err(qbr::isLibCtx(ctx) ? ctx : nullptr, nullptr, kSource, "ZkDeleteEntry");
    return qbr::guarded(err, [&]() -> int {
        if (type == 88)
            return err.raise(ZK_ERROR_INVALID_ENTRY_TYPE, __LINE__);
        return err.pass(CorxDeleteEntry(ctx, storage, transport, type, reference, index), __LINE__);
    });
}

extern "C" ZK_EXPORT int ZkDeleteEntry(ZkLibCtx *ctx, ZkStorageCtx *storage, ZkU32 type, void *reference,
                                       ZkU32 index) {
    return ZkDeleteEntryAuthenticated(ctx, storage, nullptr, type, reference, index);
}

// ---------------------------------------------------------------------------
// Special purge.

namespace {

constexpr std::uint32_t kDefaultSampleSize = 1000;

void freeHandle(ZkSpecialPurgeCtx *handle) {
    ZkLibCtx *ctx = handle->libCtx;
    ZkDestroyRandomObject(&handle->random);
    if (handle->storage != nullptr) {
        ZkObject *storage = handle->storage;
        handle->storage = nullptr;
        ZkReleaseObjectReference(&storage);
    }
    ZkMemoryCtx *memory = ctx->memory;
    handle->~ZkSpecialPurgeCtx();
    qbr::tableFree(memory, handle);
    ZkObject *lib = ctx;
    ZkReleaseObjectReference(&lib);
}

} // namespace

extern "C" ZK_EXPORT int ZkStartSpecialPurge(ZkLibCtx *ctx, ZkStorageCtx *storage, const ZkSpecialPurgeInfo *info,
                                             ZkSpecialPurgeCtx **handle) {
    return qbr::Entry(kSource, "ZkStartSpecialPurge")
        .context(ctx)
        .notNull(info, handle)
        .rule([&] { return *handle == nullptr; }, ZK_ERROR_NON_NULL_ARG)
        .run([&](ErrorSite &err) {
            if (int status = resolveStorage(err, ctx, &storage); status != 0)
                return status;
            if (info->kinds < 1 || info->kinds > 3)
                return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
            ZkSpecialPurgeInfo copy = *info;
            if (copy.firstPurgeTime.month == 0) {
                ZkTime now{};
                if (int status = ZkGetTime(ctx, &now); status != 0)
                    return err.pass(status, __LINE__);
                if (int status = CorxAddTime(ctx, &now, qbr::kTimeUnitSeconds, static_cast<int>(copy.interval)); status != 0)
                    return err.pass(status, __LINE__);
                copy.firstPurgeTime = now;
            } else if (copy.firstPurgeTime.year == 0 || CorxIsValidTime(ctx, &copy.firstPurgeTime) != 0) {
                return err.raise(ZK_ERROR_INVALID_TIME, __LINE__);
            }
            if (copy.sampleSize == 0)
                copy.sampleSize = kDefaultSampleSize;
            void *block = qbr::tableAlloc(ctx->memory, sizeof(ZkSpecialPurgeCtx), ZK_MEM_FLAG_NONE, __func__, __LINE__);
            if (block == nullptr)
                return err.raise(ZK_ERROR_MEMORY, __LINE__);
            std::memset(block, 0, sizeof(ZkSpecialPurgeCtx));
            auto *made = new (block) ZkSpecialPurgeCtx{};
            made->info = copy;
            if (int status = ZkAcquireObjectReference(ctx); status != 0) {
                made->~ZkSpecialPurgeCtx();
                qbr::tableFree(ctx->memory, block);
                return err.pass(status, __LINE__);
            }
            made->libCtx = ctx;
            if (int status = CorxBuildWeakSeedRandom(ctx, &made->random); status != 0) {
                freeHandle(made);
                return err.pass(status, __LINE__);
            }
            if (int status = ZkAcquireObjectReference(storage); status != 0) {
                freeHandle(made);
                return err.pass(status, __LINE__);
            }
            made->storage = storage;
            if (copy.interval != 0) {
                ZkStorageCtx *head = nullptr;
                CorxChooseStorageProvider(storage, -1, &head);
                const int status = head->slots.StartSpecialPurge == nullptr
                                       ? ZK_ERROR_NO_STORAGE_PROVIDER_LOADED
                                       : head->slots.StartSpecialPurge(ctx, made);
                if (status != 0) {
                    freeHandle(made);
                    return err.raise(status, __LINE__);
                }
            }
            *handle = made;
            return 0;
        });
}

extern "C" ZK_EXPORT int ZkEndSpecialPurge(ZkSpecialPurgeCtx **handle) {
    if (handle == nullptr || *handle == nullptr)
        return 0;
    ZkSpecialPurgeCtx *h = *handle;
    ErrorSite err(qbr::isLibCtx(h->libCtx) ? h->libCtx : nullptr, nullptr, kSource, "ZkEndSpecialPurge");
    return qbr::guarded(err, [&]() -> int {
        // A handle started with interval 0 has no thread: the provider is
        // not asked.
        if (h->info.interval != 0) {
            ZkStorageCtx *head = nullptr;
            CorxChooseStorageProvider(h->storage, -1, &head);
            const int status = head->slots.EndSpecialPurge == nullptr ? ZK_ERROR_NO_STORAGE_PROVIDER_LOADED
                                                                      : head->slots.EndSpecialPurge(h);
            if (status != 0)
                return err.raise(status, __LINE__);
        }
        freeHandle(h);
        *handle = nullptr;
        return 0;
    });
}

extern "C" ZK_EXPORT int ZkGetSpecialPurgeError(ZkSpecialPurgeCtx *handle, int *latest, int *latestFailure,
                                                ZkU32 *streak) {
    if (handle == nullptr)
        return ZK_ERROR_NULL_ARG;
    if (!qbr::isLibCtx(handle->libCtx))
        return ZK_ERROR_INVALID_ASSOCIATED_INFO;
    ErrorSite err(handle->libCtx, nullptr, kSource, "ZkGetSpecialPurgeError");
    if (latest == nullptr || latestFailure == nullptr || streak == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    *latest = handle->latestStatus.load(std::memory_order_relaxed);
    *latestFailure = handle->latestFailure.load(std::memory_order_relaxed);
    *streak = handle->successStreak.load(std::memory_order_relaxed);
    return 0;
}
