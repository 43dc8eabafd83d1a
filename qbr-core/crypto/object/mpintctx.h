// mpintctx.h - the multiple-precision context's layout, its integer pools and
// the per-thread record sets that the pools and the providers' scratch state
// live in.
//
// Per-thread state of one library context lives in a record set: one
// thread-local key of the context's thread table whose per-thread value is
// that thread's record, plus the list of every thread's record under the
// toolkit lock.  A record goes when its thread ends (the key's destructor);
// the set, with the records of threads still running, goes when the library
// context is torn down.  A set outlives the multiple-precision contexts that
// use it on purpose: a thread-local key deleted while other threads still
// hold values strands those threads' values (their destructors never run),
// so keys are not made and deleted per multiple-precision context.  Instead a
// context that goes frees its pools in every thread's record, found through
// the set's list.
#pragma once

#include <atomic>
#include <cstdint>

#include "qbr-core/crypto/object/object.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_mpint.h"
#include "quiblumo/zk_thread.h"

struct CorxThreadRecordSet;

// The head of every per-thread record.  The list links change only under the
// toolkit lock.
struct CorxThreadRecord {
    CorxThreadRecord *next;
    CorxThreadRecord *prev;
    CorxThreadRecordSet *set;
};

// Frees what a record holds (not the record itself); runs under the toolkit
// lock, on the record's own thread at its end or on the thread tearing the
// set down.
using CorxThreadRecordRelease = void (*)(CorxThreadRecordSet *set, CorxThreadRecord *record);
// Readies a freshly allocated, zeroed record (set and links already filled).
using CorxThreadRecordInit = void (*)(CorxThreadRecord *record);

struct CorxThreadRecordSet {
    CorxThreadRecordSet *next; // every set of the process; toolkit lock
    ZkLibCtx *ctx;
    const void *tag;           // which user the set belongs to
    ZkThreadLocalKey *key;     // each thread's record
    CorxThreadRecord *records; // every thread's record; toolkit lock
    std::uint32_t recordSize;
    CorxThreadRecordInit init;
    CorxThreadRecordRelease release;
    void *owner;               // the user's own data; toolkit lock
};

// The set of ctx with this tag, made on first use (its key, and its
// tear-down attached to ctx).  The caller holds the toolkit lock.  ZK_ERROR_MEMORY, the
// thread table's status, or CorxLoadSpecial's.  Not recorded.
int CorxFindThreadRecordSet(ZkLibCtx *ctx, const void *tag, std::uint32_t recordSize, CorxThreadRecordInit init,
                            CorxThreadRecordRelease release, CorxThreadRecordSet **set);

// The calling thread's record of set, made (zeroed, then init) on its first
// call.  The lookup takes no lock.  ZK_ERROR_MEMORY or the thread table's status.  Not
// recorded.
int CorxGetThreadRecord(CorxThreadRecordSet *set, CorxThreadRecord **record);

// The calling thread's record when it has one, else NULL.  Never allocates.
CorxThreadRecord *CorxPeekThreadRecord(CorxThreadRecordSet *set);

// One integer.  In use, link is the pool of the thread that made it; waiting
// in that pool, link is the next waiting integer.
struct ZkMpInt {
    ZkMpIntCtx *ctx;
    void *link;
    void *value; // the provider's value (an OpenSSL BIGNUM)
};

// One thread's waiting integers of one context.  Touched only by its own
// thread, and by the thread destroying the context under the toolkit lock.
struct CorxMpIntPool {
    ZkMpInt *head;
    ZkMpIntCtx *ctx;
};

// Wipes a provider value that goes back to a pool (its storage is kept).
using CorxMpIntWipe = void (*)(ZkMpInt *integer);
// Writes |a| big-endian into exactly length bytes, leading zeros first, in
// steps that length and the value's storage fix, not its value (secret
// scalars go through it); ZK_ERROR_INVALID_INPUT when |a| needs more bytes.
// When negative is not NULL it receives 1 for a negative a, else 0 (the sign
// is a flag of the value, read without looking at its digits).  Not recorded.
using CorxMpIntFixedOctets = int (*)(const ZkMpInt *a, unsigned char *buffer, ZkU32 length, int *negative);
// Destroys the provider-local context when its context goes.
using CorxMpIntLocalDestroy = void (*)(ZkMpIntCtx *ctx, void *local);

struct ZkMpIntCtx {
    CorxObjectHeader header;
    ZkMpIntImpl impl;
    void *implInfo;                     // kept for cloning
    void *local;                        // the provider's
    CorxMpIntLocalDestroy localDestroy; // the provider's; may be NULL
    CorxMpIntWipe wipe;                 // the provider's; may be NULL
    CorxMpIntFixedOctets fixedOctets;   // the provider's; may be NULL
    // The pools: the library context's pool set and this context's index
    // into each thread's array of pools.
    CorxThreadRecordSet *poolSet;
    std::uint32_t poolIndex;
    ZkMpIntCtx *nextInSet; // the set's live contexts; toolkit lock
    ZkMpIntOps ops;        // read-only once made
};

static_assert(qbr::hasObjectLayout<ZkMpIntCtx>());
static_assert(sizeof(ZkMpIntOps) == ZK_MP_INT_OP_COUNT * sizeof(void (*)()));

namespace qbr {

inline bool isMpIntCtx(const ZkObject *object) { return isKind(object, ObjectKind::MpIntCtx); }

// The library context of an integer (NULL for a NULL integer).
inline ZkLibCtx *libCtxOf(const ZkMpInt *integer) {
    return integer != nullptr && integer->ctx != nullptr ? header(integer->ctx)->libCtx : nullptr;
}

} // namespace qbr

// The header's destroy function: frees every thread's pool of the context,
// runs the provider-local destroy, then CorxDestroyObject.
int CorxDestroyMpIntCtx(ZkObject **object);

// The clone function: a new context in the same library context over the same
// provider and info, with pools of its own.  ZK_ERROR_INVALID_MP_INT_CTX for another kind.
int CorxCloneMpIntCtx(ZkObject *object, ZkObject **clone);

// Stores a reference on the library context's default context (info key 7)
// in *slot when *slot is empty and there is one; 0 otherwise.
int CorxGetMpCtxCloneFromLibCtx(ZkLibCtx *ctx, ZkMpIntCtx **slot);

// The end of an object's creation, once its implementation has run: an
// object whose *slot is still empty takes a reference on given, or with NULL
// on the library context's default (none there: ZK_ERROR_INVALID_SET).
// Failures are recorded at err; the caller destroys the object on one.
int CorxSettleObjectMpCtx(const qbr::ErrorSite &err, ZkLibCtx *ctx, ZkMpIntCtx *given, ZkMpIntCtx **slot);

// The calling thread's pool of the context, made on first use.
int CorxGetPoolFromMpCtx(ZkMpIntCtx *ctx, CorxMpIntPool **pool);

// Slots CreateMpInt and DestroyMpInt.
int CorxCreateMpIntWithPool(ZkMpIntCtx *ctx, ZkMpInt **integer);
int CorxDestroyMpIntWithPool(ZkMpInt **integer);

// Slot ModExpCRT: r = base^d mod p*q from d's CRT form, by the context's
// own operations.
int CorxModExpCRT(const ZkMpInt *base, const ZkMpInt *p, const ZkMpInt *q, const ZkMpInt *dP, const ZkMpInt *dQ,
                  const ZkMpInt *qInv, ZkMpInt *r);
