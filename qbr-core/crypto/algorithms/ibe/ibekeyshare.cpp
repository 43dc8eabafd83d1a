// ibekeyshare.cpp - the shared, reference-counted slot of what a scheme
// prepares from an IBE private key: published once by a compare-and-swap
// (release), read with acquire, destroyed with the last reference.
#include "qbr-core/crypto/algorithms/ibe/ibe_keyshare.h"

#include <atomic>
#include <cstdint>
#include <new>

#include "qbr-core/crypto/object/libctx_layout.h"
#include "quiblumo/zk_status.h"

// Starts with one reference, and each bound cipher adds its own. prepared goes from null to a
// single value and keeps it until the last release.
struct CorxIBEKeyShare {
    ZkMemoryCtx *memory;
    std::atomic<std::uint32_t> refs;
    std::atomic<void *> prepared;
    std::atomic<CorxIBEPreparedDestroy> destroy;
};

int CorxCreateIBEKeyShare(ZkMemoryCtx *memory, CorxIBEKeyShare **out) {
    void *block = qbr::tableAlloc(memory, sizeof(CorxIBEKeyShare), ZK_MEM_FLAG_NONE, "CorxCreateIBEKeyShare",
                                  __LINE__);
    if (block == nullptr)
        return ZK_ERROR_MEMORY;
    auto *share = new (block) CorxIBEKeyShare;
    share->memory = memory;
    share->refs.store(1, std::memory_order_relaxed);
    share->prepared.store(nullptr, std::memory_order_relaxed);
    share->destroy.store(nullptr, std::memory_order_relaxed);
    *out = share;
    return 0;
}

CorxIBEKeyShare *CorxAcquireIBEKeyShare(CorxIBEKeyShare *share) {
    // Relaxed is enough, since the caller already relies on a reference that keeps the share
    // alive.
    if (share != nullptr)
        share->refs.fetch_add(1, std::memory_order_relaxed);
    return share;
}

void CorxReleaseIBEKeyShare(CorxIBEKeyShare **share) {
    if (share == nullptr || *share == nullptr)
        return;
    CorxIBEKeyShare *s = *share;
    *share = nullptr;
    // Only the call that takes the count from 1 to 0 goes on; acq_rel makes the other holders'
    // work visible to it.
    if (s->refs.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    void *prepared = s->prepared.exchange(nullptr, std::memory_order_acquire);
    CorxIBEPreparedDestroy destroy = s->destroy.load(std::memory_order_acquire);
    if (prepared != nullptr && destroy != nullptr)
        destroy(s->memory, prepared);
    // Copied out first, because the share is destroyed before its block is freed.
    ZkMemoryCtx *memory = s->memory;
    s->~CorxIBEKeyShare();
    qbr::tableFree(memory, s);
}

ZkMemoryCtx *CorxIBEKeyShareMemory(const CorxIBEKeyShare *share) { return share->memory; }

void *CorxIBEKeySharePrepared(const CorxIBEKeyShare *share) {
    return share->prepared.load(std::memory_order_acquire);
}

// The first publisher wins. A later one has its value destroyed and gets the winner's back, so
// callers must go on with the returned pointer. destroy is stored before prepared, so whoever sees
// a prepared value also finds its destroy.
void *CorxIBEKeySharePublish(CorxIBEKeyShare *share, void *prepared, CorxIBEPreparedDestroy destroy) {
    // every publisher of a share stores the same destroy
    share->destroy.store(destroy, std::memory_order_release);
    void *expected = nullptr;
    if (share->prepared.compare_exchange_strong(expected, prepared, std::memory_order_acq_rel,
                                                std::memory_order_acquire))
        return prepared;
    destroy(share->memory, prepared);
    return expected;
}
