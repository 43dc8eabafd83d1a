// randomobj.h - the random object's layout, for the random implementations
// that install their generator into it.
#pragma once

#include <atomic>
#include <cstdint>

#include "qbr-core/crypto/object/object.h"
#include "quiblumo/zk_random.h"
#include "quiblumo/zk_thread.h"

// The generator's operations.  Both run under the object's lock, so the
// generator's state is never touched by two threads at once.  A seed
// operation answers ZK_ERROR_INSUFFICIENT_SEED while it needs more seed;
// any other failure disables the object.
using CorxRandomSeedOp = int (*)(ZkRandomObject *object, const unsigned char *seed, std::uint32_t length);
using CorxRandomGenerateOp = int (*)(ZkRandomObject *object, unsigned char *output, std::uint32_t length);
// Frees the generator's state when the object goes; it should wipe it first.
using CorxRandomCtxDestroy = void (*)(ZkRandomObject *object, void *context);

struct ZkRandomObject {
    CorxObjectHeader header;
    // 1 while the object may be used.  Read before the lock is taken and
    // cleared after it is released, by any thread: hence atomic.  Only
    // creation ever sets it.
    std::atomic<std::uint32_t> usable;
    ZkLock *lock; // the object's own recursive lock
    CorxRandomSeedOp seed;
    CorxRandomGenerateOp generate;
    void *generatorCtx;
    CorxRandomCtxDestroy generatorCtxDestroy;
    // Set by a generator that is deterministic by design (a fixed seed) when
    // it is installed, at creation; never changed afterwards.
    bool fixedSeed;
};

static_assert(qbr::hasObjectLayout<ZkRandomObject>());

namespace qbr {

inline bool isRandomObject(const ZkObject *object) { return isKind(object, ObjectKind::Random); }

inline bool isUsable(const ZkRandomObject *object) {
    return object->usable.load(std::memory_order_relaxed) != 0;
}

} // namespace qbr

// Disables the object for good; for a generator that finds its own state
// broken outside a seed or generate operation (a parameter function, say).
void CorxDisableRandomObject(ZkRandomObject *object);

// True for a random object that holds a fixed-seed generator.  Such an
// object must never be loaded as a library context's default random object:
// ZkLibCtxParamRandomObj refuses it with ZK_ERROR_INVALID_ASSOCIATED_INFO.
bool CorxRandomObjectIsFixedSeed(const ZkRandomObject *object);

// The header's destroy function: the generator's state, the lock, then
// CorxDestroyObject.
int CorxDestroyRandomObject(ZkObject **object);
