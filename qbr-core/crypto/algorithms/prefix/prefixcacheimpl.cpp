// prefixcacheimpl.cpp - the prefix cipher's table cache: table sets shared
// by every prefix cipher object of a library context.  This is the basic
// implementation of the prefix cache context: ZkPrefixCacheCtxImplBasic,
// the slots it installs and the store's destroy function.
//
// The store's lock guards the list, every element's reference count, the
// store's closed flag and the lazy build of an element's encrypt table.  An
// element is found by the SHA-256 fingerprint of (key length, M, key),
// compared in constant time; the cache keeps no key.  Elements are freed when they are both unlisted and
// unreferenced, and the store itself goes with its last element once the
// cache object is closed.  The store's lock is destroyed only after it was
// released, by the one thread that saw the store closed and empty under it.
#include <openssl/crypto.h>

#include <cstring>

#include "qbr-core/crypto/algorithms/prefix/prefixcache.h"
#include "qbr-core/crypto/algorithms/prefix/prefixtables.h"
#include "qbr-core/crypto/algorithms/sha/digest_core.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char *kSource = "qbr-core/crypto/algorithms/prefix/prefixcacheimpl";

using qbr::ErrorSite;
using qbr::prefix::freeTable;
using qbr::prefix::kDigestLength;

// The fingerprint domain: distinct from every other use of SHA-256 over
// key bytes in the cipher (the tweak offset hashes the key first, the
// subkey starts with a zero byte).
constexpr unsigned char kFingerprintLabel[] = "quiblumo prefix table key v1";

void fingerprint(const unsigned char *key, std::uint32_t keyLength, std::uint32_t largest,
                 unsigned char out[kDigestLength]) {
    const qbr::digest::DigestCore &core = qbr::digest::sha256Core();
    qbr::digest::DigestState state;
    core.setup(state);
    core.init(state);
    unsigned char lengths[8];
    for (int i = 0; i < 4; ++i) {
        lengths[i] = static_cast<unsigned char>(keyLength >> (24 - 8 * i));
        lengths[4 + i] = static_cast<unsigned char>(largest >> (24 - 8 * i));
    }
    core.update(state, kFingerprintLabel, sizeof kFingerprintLabel);
    core.update(state, lengths, sizeof lengths);
    core.update(state, key, keyLength);
    core.final(state, out);
    OPENSSL_cleanse(&state, sizeof state);
}

ZkMemoryCtx *memoryOf(CorxLocalPrefixCacheCtx *local) { return local->ctx->memory; }

// Frees an unlisted, unreferenced element; under the lock.  Returns true
// when that closed the store's last element: the caller then destroys the
// store after releasing the lock.
bool freeElementLocked(CorxLocalPrefixCacheCtx *local, CorxPrefixCacheElement *element) {
    ZkMemoryCtx *memory = memoryOf(local);
    freeTable(memory, &element->decryptTable, element->largest + 1);
    freeTable(memory, &element->encryptTable, element->largest + 1);
    OPENSSL_cleanse(element, sizeof *element);
    qbr::tableFree(memory, element);
    if (local->elementCount > 0)
        --local->elementCount;
    return local->closed != 0 && local->elementCount == 0;
}

// Destroys a closed, empty store: its lock (not held by anyone: the store
// is closed and has no element through which a thread could reach it), the
// block, and last the library-context reference, which may be the one that
// tears the context down.  Also frees a store that was only partly made
// (no lock, or no reference yet): ctx is the cache object's context.
void destroyStore(ZkLibCtx *ctx, CorxLocalPrefixCacheCtx *local) {
    ZkLibCtx *held = local->ctx;
    ZkThreadCtx *threads = ctx->threads;
    if (local->lock != nullptr)
        threads->DestroyLock(threads, &local->lock);
    qbr::tableFree(ctx->memory, local);
    if (held != nullptr)
        ZkReleaseObjectReferencePtr(held);
}

void destroyStore(CorxLocalPrefixCacheCtx *local) { destroyStore(local->ctx, local); }

void unlinkLocked(ZkPrefixCacheCtx *cache, CorxLocalPrefixCacheCtx *local, CorxPrefixCacheElement *element) {
    if (element->previous != nullptr)
        element->previous->next = element->next;
    else
        local->first = element->next;
    if (element->next != nullptr)
        element->next->previous = element->previous;
    element->previous = element->next = nullptr;
    element->removed = 1;
    if (cache != nullptr)
        cache->listed.fetch_sub(1, std::memory_order_acq_rel);
}

// Unlists element (when still listed) and frees it when unreferenced.
// Under the lock; returns true when the store must go (see above).
bool deleteLocked(ZkPrefixCacheCtx *cache, CorxLocalPrefixCacheCtx *local, CorxPrefixCacheElement *element) {
    if (element->removed == 0)
        unlinkLocked(cache, local, element);
    if (element->referenceCount == 0)
        return freeElementLocked(local, element);
    return false;
}

} // namespace

int CorxAcquirePrefixCacheEntry(ZkPrefixCacheCtx *cache, ZkAlgorithmObject *object, const unsigned char *key,
                                std::uint32_t keyLength, std::uint32_t largest, CorxPrefixCacheElement **out) {
    ErrorSite err(nullptr, object, kSource, "CorxAcquirePrefixCacheEntry");
    if (out != nullptr)
        *out = nullptr;
    if (cache == nullptr || cache->local == nullptr || out == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (key == nullptr || keyLength == 0 || largest == 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    CorxLocalPrefixCacheCtx *local = cache->local;
    err.setContext(local->ctx);
    unsigned char wanted[kDigestLength];
    fingerprint(key, keyLength, largest, wanted);

    if (int status = CorxLockPrefixCache(local); status != 0) {
        OPENSSL_cleanse(wanted, sizeof wanted);
        return err.pass(status, __LINE__);
    }
    if (local->closed != 0) {
        // Only a stale pointer to a destroyed cache object gets here: a
        // closed store lists nothing new, or it could never go.
        CorxUnlockPrefixCache(local);
        OPENSSL_cleanse(wanted, sizeof wanted);
        return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__);
    }
    CorxPrefixCacheElement *found = nullptr;
    CorxPrefixCacheElement *last = nullptr;
    for (CorxPrefixCacheElement *e = local->first; e != nullptr; e = e->next) {
        last = e;
        if (found == nullptr && e->largest == largest && e->keyLength == keyLength &&
            CRYPTO_memcmp(e->fingerprint, wanted, kDigestLength) == 0)
            found = e;
    }
    if (found == nullptr) {
        ZkMemoryCtx *memory = memoryOf(local);
        auto *element = static_cast<CorxPrefixCacheElement *>(qbr::tableAlloc(
            memory, sizeof(CorxPrefixCacheElement), ZK_MEM_FLAG_NONE, "CorxCreatePrefixCacheElement", __LINE__));
        if (element == nullptr) {
            CorxUnlockPrefixCache(local);
            OPENSSL_cleanse(wanted, sizeof wanted);
            return ErrorSite(local->ctx, object, kSource, "CorxCreatePrefixCacheElement")
                .raise(ZK_ERROR_MEMORY, __LINE__);
        }
        memory->Memset(element, 0, sizeof *element, memory);
        std::memcpy(element->fingerprint, wanted, kDigestLength);
        element->keyLength = keyLength;
        element->largest = largest;
        element->owner = local;
        ++local->elementCount;
        cache->listed.fetch_add(1, std::memory_order_acq_rel);
        element->previous = last;
        if (last != nullptr)
            last->next = element;
        else
            local->first = element;
        // The build runs under the lock, so that two objects wanting the
        // same new table do not both build it.
        const int status = CorxBuildPrefixDecryptTable(memory, key, keyLength, largest, &element->decryptTable);
        if (status != 0) {
            // Unreferenced: deleting frees it at once.
            const bool storeGoes = deleteLocked(cache, local, element);
            CorxUnlockPrefixCache(local);
            if (storeGoes)
                destroyStore(local);
            OPENSSL_cleanse(wanted, sizeof wanted);
            return err.raise(status, __LINE__);
        }
        found = element;
    }
    ++found->referenceCount;
    *out = found;
    CorxUnlockPrefixCache(local);
    OPENSSL_cleanse(wanted, sizeof wanted);
    return 0;
}

int CorxReleasePrefixCacheEntry(CorxPrefixCacheElement *element, ZkAlgorithmObject *object, CorxFPECtx *) {
    if (element == nullptr)
        return 0;
    CorxLocalPrefixCacheCtx *local = element->owner;
    ErrorSite err(local->ctx, object, kSource, "CorxReleasePrefixCacheEntry");
    if (int status = CorxLockPrefixCache(local); status != 0)
        return err.pass(status, __LINE__);
    if (element->referenceCount != 0)
        --element->referenceCount;
    bool storeGoes = false;
    if (element->removed != 0 && element->referenceCount == 0)
        storeGoes = freeElementLocked(local, element);
    CorxUnlockPrefixCache(local);
    if (storeGoes)
        destroyStore(local);
    return 0;
}

int CorxDeletePrefixCacheEntry(ZkPrefixCacheCtx *cache, CorxPrefixCacheElement *element, std::uint32_t index) {
    ErrorSite err(nullptr, cache, kSource, "CorxDeletePrefixCacheEntry");
    // The cache object is needed with an element too: it keeps the listed
    // count.
    if (cache == nullptr || cache->local == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    CorxLocalPrefixCacheCtx *local = cache->local;
    err.setContext(local->ctx);
    // An element of another cache would leave both listed counts wrong.
    if (element != nullptr && element->owner != local)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    if (int status = CorxLockPrefixCache(local); status != 0)
        return err.pass(status, __LINE__);
    if (element == nullptr) {
        element = local->first;
        for (std::uint32_t i = 0; element != nullptr && i < index; ++i)
            element = element->next;
        if (element == nullptr) {
            CorxUnlockPrefixCache(local);
            return err.raise(ZK_ERROR_NO_ELEMENT_AT_INDEX, __LINE__);
        }
    }
    const bool storeGoes = deleteLocked(cache, local, element);
    CorxUnlockPrefixCache(local);
    if (storeGoes)
        destroyStore(local);
    return 0;
}

void CorxLocalPrefixCacheCtxDestroy(ZkPrefixCacheCtx *cache, CorxLocalPrefixCacheCtx *local) {
    if (cache == nullptr || local == nullptr)
        return;
    // A store made only in part has no lock or no reference, and no sets.
    if (local->lock == nullptr || local->ctx == nullptr) {
        destroyStore(qbr::header(cache)->libCtx, local);
        return;
    }
    // Delisting, closing and testing the count are one step under the lock,
    // so that this and a last release on another thread cannot both destroy
    // the store; the store goes only after the lock is released, since
    // destroying it destroys that lock.  Should the lock fail, the store
    // stays (a leak, never a double free).
    if (CorxLockPrefixCache(local) != 0)
        return;
    while (local->first != nullptr)
        deleteLocked(cache, local, local->first);
    local->closed = 1;
    const bool empty = local->elementCount == 0;
    CorxUnlockPrefixCache(local);
    if (empty)
        destroyStore(local);
}

int CorxBuildPrefixCacheEncryptTable(ZkLibCtx *ctx, CorxPrefixCacheElement *element) {
    ErrorSite err(ctx, nullptr, kSource, "CorxBuildPrefixCacheEncryptTable");
    CorxLocalPrefixCacheCtx *local = element->owner;
    if (int status = CorxLockPrefixCache(local); status != 0)
        return err.pass(status, __LINE__);
    int status = 0;
    if (element->encryptTable == nullptr)
        status = CorxBuildPrefixEncryptTableRealloc(local->ctx, element->largest, element->decryptTable,
                                                    &element->encryptTable);
    CorxUnlockPrefixCache(local);
    return status == 0 ? 0 : err.pass(status, __LINE__);
}

// ---------------------------------------------------------------------------
// The basic implementation.

extern "C" ZK_EXPORT int ZkPrefixCacheCtxImplBasic(ZkPrefixCacheCtx **cache, void *info, ZkU32 selector) {
    ZkPrefixCacheCtx *target = cache == nullptr ? nullptr : *cache;
    return qbr::Entry(kSource, "ZkPrefixCacheCtxImplBasic")
        .recordAgainst(target, qbr::ObjectKind::PrefixCacheCtx)
        .check(selector == ZK_SEL_PREFIX_CACHE_IMPL, ZK_ERROR_INVALID_TYPE)
        .check(info == nullptr, ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .object(target, qbr::ObjectKind::PrefixCacheCtx, ZK_ERROR_INVALID_IBE_CACHE_CTX)
        .rule(
            [&] {
                return target->local == nullptr && target->localDestroy == nullptr && target->acquire == nullptr &&
                       target->release == nullptr && target->deleteEntry == nullptr;
            },
            ZK_ERROR_INVALID_SET)
        .run([&](ErrorSite &err) {
            ZkLibCtx *ctx = qbr::header(target)->libCtx;
            ZkMemoryCtx *memory = ctx->memory;
            auto *local = static_cast<CorxLocalPrefixCacheCtx *>(
                qbr::tableAlloc(memory, sizeof(CorxLocalPrefixCacheCtx), ZK_MEM_FLAG_NONE,
                                "ZkPrefixCacheCtxImplBasic", __LINE__));
            if (local == nullptr)
                return err.raise(ZK_ERROR_MEMORY, __LINE__);
            memory->Memset(local, 0, sizeof(CorxLocalPrefixCacheCtx), memory);

            ZkThreadCtx *threads = ctx->threads;
            int status = threads->CreateLock(threads, &local->lock);
            if (status == 0) {
                status = CorxAddObjectReference(ctx);
                if (status == 0)
                    local->ctx = ctx;
            }
            if (status != 0) {
                CorxLocalPrefixCacheCtxDestroy(target, local);
                return err.pass(status, __LINE__);
            }

            // Everything is in place before the object is handed out, so the
            // slots never change while another thread may read them.
            target->local = local;
            target->localDestroy = CorxLocalPrefixCacheCtxDestroy;
            target->acquire = CorxAcquirePrefixCacheEntry;
            target->release = CorxReleasePrefixCacheEntry;
            target->deleteEntry = CorxDeletePrefixCacheEntry;
            return 0;
        });
}

int CorxLockPrefixCache(CorxLocalPrefixCacheCtx *local) {
    if (local == nullptr)
        return 0;
    ZkThreadCtx *threads = local->ctx->threads;
    return ErrorSite(local->ctx, nullptr, kSource, "CorxLockPrefixCache")
        .pass(threads->AcquireLock(threads, local->lock), __LINE__);
}

int CorxUnlockPrefixCache(CorxLocalPrefixCacheCtx *local) {
    if (local == nullptr)
        return 0;
    ZkThreadCtx *threads = local->ctx->threads;
    return ErrorSite(local->ctx, nullptr, kSource, "CorxUnlockPrefixCache")
        .pass(threads->ReleaseLock(threads, local->lock), __LINE__);
}
