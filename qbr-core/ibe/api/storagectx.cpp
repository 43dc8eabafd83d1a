// storagectx.cpp - the storage context: creation with its null provider,
// the chain of provider links, destruction and the access parameters.
//
// A failing provider Impl leaves the chain exactly as it was: a head keeps
// its null provider (its fields are put back), and a new link joins the
// chain only once its Impl succeeded.  A slot a provider leaves empty is
// never called; the entry calls answer ZK_ERROR_NO_STORAGE_PROVIDER_LOADED
// for it.
#include <cstring>

#include "qbr-core/crypto/algorithms/openssl_access.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/object/object.h"
#include "qbr-core/crypto/object/object_create.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/providers/storage/storage_layout.h"
#include "quiblumo/zk_object.h"
#include "quiblumo/zk_status.h"
#include "quiblumo/zk_storage.h"

namespace {

// Source string for the error sites of the storage context calls.
constexpr const char kSource[] = "qbr-core/ibe/api/storagectx";

using qbr::ErrorSite;
using qbr::ObjectKind;
namespace st = qbr::storage;

// Common answer of the null slots: records the slot's name as the failing function and returns the
// "no provider" status.
int nullSlot(ZkLibCtx *ctx, const void *object, const char *function) {
    return ErrorSite(ctx, object, kSource, function).raise(ZK_ERROR_NO_STORAGE_PROVIDER_LOADED, __LINE__);
}

// The null slots ignore every argument but the link and write to no output, so a caller must not
// read results such as counts or times after this status.
int CorxNullProcessPassword(ZkStorageCtx *link, std::uint32_t, void *, void *, int *) {
    return nullSlot(nullptr, link, "CorxNullProcessPassword");
}
int CorxNullRetrieveNewAuthTokens(ZkStorageCtx *link, ZkDistrictObject *, CorxAuthTokenList *, std::uint32_t *) {
    return nullSlot(nullptr, link, "CorxNullRetrieveNewAuthTokens");
}
int CorxNullGetEnvelopeKey(ZkStorageCtx *link, void *) { return nullSlot(nullptr, link, "CorxNullGetEnvelopeKey"); }
int CorxNullStoreEntry(ZkStorageCtx *link, ZkTransportCtx *, std::uint32_t, void *, void *, std::uint32_t,
                       const ZkTime *) {
    return nullSlot(nullptr, link, "CorxNullStoreEntry");
}
int CorxNullGetEntryCount(ZkStorageCtx *link, ZkTransportCtx *, std::uint32_t, void *, std::uint32_t,
                          std::uint32_t *) {
    return nullSlot(nullptr, link, "CorxNullGetEntryCount");
}
int CorxNullRetrieveEntry(ZkStorageCtx *link, ZkTransportCtx *, std::uint32_t, std::uint32_t, void *, void *,
                          std::uint32_t, ZkTime *) {
    return nullSlot(nullptr, link, "CorxNullRetrieveEntry");
}
int CorxNullDeleteEntry(ZkStorageCtx *link, ZkTransportCtx *, std::uint32_t, void *, std::uint32_t, std::uint32_t) {
    return nullSlot(nullptr, link, "CorxNullDeleteEntry");
}
int CorxNullPerformKeyPurge(ZkStorageCtx *link) { return nullSlot(nullptr, link, "CorxNullPerformKeyPurge"); }

// The null provider: slots 1 to 8 answer ZK_ERROR_NO_STORAGE_PROVIDER_LOADED,
// the special-purge pair stays empty.
int CorxStorageImplNull(ZkStorageCtx *link, void *, ZkU32, int) {
    // This id is what addProvider looks for: a head that carries it is overwritten in place by the
    // next provider instead of getting a link behind it.
    link->providerId = st::kProviderNull;
    link->providerFlags = st::kFlagNullProvider;
    // Defaults while no provider is loaded: IBE cache access on (1), the other two off (0). A
    // provider Impl that does not set these words inherits them when it takes over the head.
    link->ibeCacheAccess.store(1, std::memory_order_relaxed);
    link->ktbAccess.store(0, std::memory_order_relaxed);
    link->merchantKeyAccess.store(0, std::memory_order_relaxed);
    // The local context is overwritten without being released, so this must run on a link that
    // holds no provider. addProvider keeps to that by using an empty or null head or a freshly
    // made link.
    link->localCtx = nullptr;
    link->localCtxDestroy = nullptr;
    // The order must match the members of ZkStorageProvider, since the slots are filled by
    // position. The last two are null, so whoever calls the special purge has to test them first.
    link->slots = ZkStorageProvider{CorxNullProcessPassword,
                                    CorxNullRetrieveNewAuthTokens,
                                    CorxNullGetEnvelopeKey,
                                    CorxNullStoreEntry,
                                    CorxNullGetEntryCount,
                                    CorxNullRetrieveEntry,
                                    CorxNullDeleteEntry,
                                    CorxNullPerformKeyPurge,
                                    nullptr,
                                    nullptr};
    return 0;
}

int CorxDestroyStorageCtx(ZkObject **object);

// Makes a bare link with the default entry codec and no provider chosen yet. It serves both for
// the head and for links added later; CorxDestroyStorageCtx is registered as its destructor, so
// releasing the object is enough to undo it.
int createLink(ZkLibCtx *ctx, ZkStorageCtx **link) {
    ZkObject *object = nullptr;
    if (int status = CorxCreateObject(ctx, &object, sizeof(ZkStorageCtx), qbr::kindWord(ObjectKind::StorageCtx),
                                      CorxDestroyStorageCtx);
        status != 0)
        return status;
    auto *made = static_cast<ZkStorageCtx *>(object);
    made->entryCodec = CorxDefaultStorageEntryCodec();
    *link = made;
    return 0;
}

// What a provider Impl writes into a link, kept to put back after a failure.
struct ProviderFields {
    // These fields must cover what an Impl may change in a link. A provider field added to
    // ZkStorageCtx has to be added here, in the constructor and in restore, or a failed Impl would
    // leave its value in the head.
    std::int32_t id;
    std::uint32_t flags;
    std::uint32_t ibe, ktb, merchant;
    std::uint32_t fileMode;
    void *localCtx;
    CorxStorageLocalDestroy localCtxDestroy;
    ZkStorageProvider slots;

    // Takes a snapshot. The local context is copied as a pointer, so the snapshot does not own it.
    explicit ProviderFields(const ZkStorageCtx *l)
        : id(l->providerId), flags(l->providerFlags), ibe(l->ibeCacheAccess.load(std::memory_order_relaxed)),
          ktb(l->ktbAccess.load(std::memory_order_relaxed)),
          merchant(l->merchantKeyAccess.load(std::memory_order_relaxed)), fileMode(l->fileMode),
          localCtx(l->localCtx), localCtxDestroy(l->localCtxDestroy), slots(l->slots) {}

    // Puts values back and releases nothing. A local context that a failing Impl had already set
    // is lost from view here, so an Impl must free its own before it reports failure.
    void restore(ZkStorageCtx *l) const {
        l->providerId = id;
        l->providerFlags = flags;
        l->ibeCacheAccess.store(ibe, std::memory_order_relaxed);
        l->ktbAccess.store(ktb, std::memory_order_relaxed);
        l->merchantKeyAccess.store(merchant, std::memory_order_relaxed);
        l->fileMode = fileMode;
        l->localCtx = localCtx;
        l->localCtxDestroy = localCtxDestroy;
        l->slots = slots;
    }
};

int addProvider(const ErrorSite &err, ZkStorageCtx *storage, ZkStorageProviderImpl impl, void *info) {
    // Only the head is tested. A null provider further down the chain is not replaced; the new
    // link is then appended behind it.
    if (storage->providerId == st::kProviderEmpty || storage->providerId == st::kProviderNull) {
        const ProviderFields before(storage);
        // The Impl writes straight into the live head, which is why the snapshot is needed. The
        // caller's pointer to the head stays valid and now names a context with a real provider.
        if (int status = impl(storage, info, ZK_SEL_STORAGE_PARAM_SET, -1); status != 0) {
            before.restore(storage);
            return err.pass(status, __LINE__);
        }
        return 0;
    }
    ZkStorageCtx *link = nullptr;
    if (int status = createLink(storage->header.libCtx, &link); status != 0)
        return err.pass(status, __LINE__);
    // The new link is filled while nothing points to it, so a failure needs no restoring: dropping
    // its reference runs the destructor, which also handles a local context the Impl had set.
    if (int status = impl(link, info, ZK_SEL_STORAGE_PARAM_SET, -1); status != 0) {
        ZkObject *object = link;
        ZkReleaseObjectReference(&object);
        return err.pass(status, __LINE__);
    }
    // Appending at the tail keeps providers in the order they were added. With a loaded head A,
    // adding B and then C gives A, B, C.
    ZkStorageCtx *tail = storage;
    while (tail->next != nullptr)
        tail = tail->next;
    tail->next = link;
    return 0;
}

int CorxDestroyStorageCtx(ZkObject **object) {
    auto *link = static_cast<ZkStorageCtx *>(*object);
    ZkLibCtx *ctx = link->header.libCtx;
    // The password manager goes first, while the link and its library context are still whole, and
    // the struct is then cleared so that its data cannot be released twice.
    if (link->passwordManager.destroy != nullptr)
        link->passwordManager.destroy(ctx, &link->passwordManager.data);
    link->passwordManager = ZkPasswordManagerInfo{};
    // The rest of the chain is unhooked before it is destroyed. Each following link runs this same
    // function, so the chain goes down recursively and a link's successors are gone before its own
    // local context.
    if (link->next != nullptr) {
        ZkStorageCtx *next = link->next;
        link->next = nullptr;
        ZkDestroyStorageCtx(&next);
    }
    // The provider's cleanup receives the link itself, so it must run before CorxDestroyObject
    // ends the object.
    if (link->localCtxDestroy != nullptr)
        link->localCtxDestroy(link, link->localCtx);
    link->localCtx = nullptr;
    return CorxDestroyObject(object);
}

using AccessWord = std::atomic<std::uint32_t> ZkStorageCtx::*;

// Shared by the three access parameters; word selects which of the atomic fields is meant. Getting
// and setting differ in reach: a get concerns the link passed in, a set runs down the chain from
// it.
int accessParam(const char *function, ZkStorageCtx *storage, void *info, ZkU32 selector, AccessWord word) {
    ErrorSite err(nullptr, storage, kSource, function);
    if (info == nullptr)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    // A get hands out a pointer to the word inside the context, not a copy. Later sets show
    // through it, and it is good only as long as the storage context lives.
    if (selector == ZK_SEL_STORAGE_PARAM_GET) {
        *static_cast<ZkU32 **>(info) = reinterpret_cast<ZkU32 *>(&(storage->*word));
        return 0;
    }
    if (selector != ZK_SEL_STORAGE_PARAM_SET)
        return err.raise(ZK_ERROR_INVALID_TYPE, __LINE__);
    const ZkU32 value = *static_cast<const ZkU32 *>(info);
    // The words are switches, so 0 and 1 are accepted and 2 is refused. The check comes before the
    // loop, so a bad value changes no link.
    if (value > 1)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    // Every link from here to the tail gets the value. A provider added later is not covered and
    // starts with what its own Impl sets.
    for (ZkStorageCtx *link = storage; link != nullptr; link = link->next)
        (link->*word).store(value, std::memory_order_relaxed);
    return 0;
}

} // namespace

// Loads nothing: it checks that it was called to set and without info, then succeeds.
// ZkCreateStorageCtx afterwards puts the null provider into the still empty head.
extern "C" ZK_EXPORT int ZkStorageImplBasic(ZkStorageCtx **storage, void *info, ZkU32 selector) {
    ErrorSite err(nullptr, storage != nullptr ? *storage : nullptr, kSource, "ZkStorageImplBasic");
    if (selector != ZK_SEL_STORAGE_PARAM_SET)
        return err.raise(ZK_ERROR_INVALID_TYPE, __LINE__);
    if (info != nullptr)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    return 0;
}

extern "C" ZK_EXPORT int ZkCreateStorageCtx(ZkLibCtx *ctx, ZkStorageImpl impl, void *info, ZkStorageCtx **storage) {
    return qbr::Entry(kSource, "ZkCreateStorageCtx")
        .recordInto(ctx)
        .check(impl != nullptr, ZK_ERROR_NO_IMPL)
        .emptyPlace(storage)
        .context(ctx)
        .run([&](ErrorSite &err) {
            ZkStorageCtx *made = nullptr;
            if (int status = createLink(ctx, &made); status != 0)
                return err.pass(status, __LINE__);
            // The shared flag is set on the head here and not in createLink, so links added behind
            // it do not carry it.
            made->header.typeWord |= qbr::kFlagShared;
            made->providerFlags = st::kFlagFreshHead;
            ZkObject *object = made;
            // From here on every failure goes through this one release. It runs the destructor
            // over whatever has been loaded so far, and the caller's storage is not written before
            // the last step has succeeded.
            auto fail = [&](int status) {
                ZkReleaseObjectReference(&object);
                return err.pass(status, __LINE__);
            };
            if (int status = CorxLoadSpecial(object, CorxSpecialOpenSSLSetup, CorxSpecialOpenSSLCleanup, nullptr);
                status != 0)
                return fail(status);
            // The Impl gets the address of a second pointer, so even if it changes that pointer,
            // made still names the object to be finished or released.
            ZkStorageCtx *filling = made;
            if (int status = impl(&filling, info, ZK_SEL_STORAGE_PARAM_SET); status != 0)
                return fail(status);
            // Runs after the caller's Impl on purpose. If that Impl loaded no provider, the head
            // is filled with the null slots; if it loaded one, the head is occupied and the null
            // provider becomes a link behind it. Either way the chain has callable slots before
            // the context is handed out.
            if (int status = ZkAddStorageProvider(made, CorxStorageImplNull, nullptr); status != 0)
                return fail(status);
            *storage = made;
            return 0;
        });
}

// The lambda uses storage and impl without testing them, relying on the checks listed before run.
// The rollback on failure is done in addProvider.
extern "C" ZK_EXPORT int ZkAddStorageProvider(ZkStorageCtx *storage, ZkStorageProviderImpl impl, void *info) {
    return qbr::Entry(kSource, "ZkAddStorageProvider")
        .notNull(storage, impl)
        .object(storage, ObjectKind::StorageCtx, ZK_ERROR_INVALID_STORAGE_CTX)
        .run([&](ErrorSite &err) { return addProvider(err, storage, impl, info); });
}

extern "C" ZK_EXPORT int ZkDestroyStorageCtx(ZkStorageCtx **storage) {
    return qbr::destroyObjectOfKind(kSource, "ZkDestroyStorageCtx", storage, ObjectKind::StorageCtx,
                                    ZK_ERROR_INVALID_STORAGE_CTX);
}

// The parameter function does the work and its status is returned unchanged. The same function
// serves ZkGetStorageParam, with the selector telling it the direction, so info is a value here
// and a place for the result there.
extern "C" ZK_EXPORT int ZkSetStorageParam(ZkStorageCtx *storage, ZkStorageParam param, void *info) {
    return qbr::Entry(kSource, "ZkSetStorageParam")
        .notNull(storage, param)
        .object(storage, ObjectKind::StorageCtx, ZK_ERROR_INVALID_STORAGE_CTX)
        .run([&](ErrorSite &) { return param(storage, info, ZK_SEL_STORAGE_PARAM_SET); });
}

extern "C" ZK_EXPORT int ZkGetStorageParam(ZkStorageCtx *storage, ZkStorageParam param, void *info) {
    return qbr::Entry(kSource, "ZkGetStorageParam")
        .notNull(storage, param)
        .object(storage, ObjectKind::StorageCtx, ZK_ERROR_INVALID_STORAGE_CTX)
        .run([&](ErrorSite &) { return param(storage, info, ZK_SEL_STORAGE_PARAM_GET); });
}

// For a set, info points to a ZkU32 of 0 or 1; for a get it points to a ZkU32 pointer that
// receives the address of the word. The same holds for the two access parameters below.
extern "C" ZK_EXPORT int ZkStorageParamIBECacheAccess(ZkStorageCtx *storage, void *info, ZkU32 selector) {
    return accessParam("ZkStorageParamIBECacheAccess", storage, info, selector, &ZkStorageCtx::ibeCacheAccess);
}

extern "C" ZK_EXPORT int ZkStorageParamKTBAccess(ZkStorageCtx *storage, void *info, ZkU32 selector) {
    return accessParam("ZkStorageParamKTBAccess", storage, info, selector, &ZkStorageCtx::ktbAccess);
}

extern "C" ZK_EXPORT int ZkStorageParamMerchantKeyCacheAccess(ZkStorageCtx *storage, void *info, ZkU32 selector) {
    return accessParam("ZkStorageParamMerchantKeyCacheAccess", storage, info, selector,
                       &ZkStorageCtx::merchantKeyAccess);
}
