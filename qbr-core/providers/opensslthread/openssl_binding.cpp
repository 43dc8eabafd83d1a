// openssl_binding.cpp - the process-wide OpenSSL binding: reference count,
// owner context, ZkOpenSSLInit / ZkDoNotInitOpenSSL and the allocator
// callbacks over the owner's memory table.
//
// OpenSSL 3 is thread-safe by itself and manages its own global state, so
// the binding installs nothing into it:
// - no locking or thread-id callbacks, hence no lock array, no thread key and
//   no list of thread descriptors: OpenSSL 3 has its own locks and thread
//   ids, and its setters for those callbacks are no-ops;
// - no memory functions: CRYPTO_set_mem_functions only works before OpenSSL's
//   first allocation and would then serve the whole host process (the JVM,
//   libcurl, anything else linked to libcrypto), not just this library;
// - no global clean-up at the last release: OpenSSL 3 cleans up at process
//   exit, and an early OPENSSL_cleanup cannot be undone, which would break
//   every other user of libcrypto in the process.  Per-thread error state is
//   freed by OpenSSL itself when a thread ends.
// What remains is the bookkeeping: who owns the binding, how many references
// are out, whether the application set OpenSSL up itself, and the allocator
// callbacks that other libraries (libcurl) are given.
#include "qbr-core/providers/opensslthread/openssl_binding.h"

#include <openssl/crypto.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/util/api_guard.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_object.h"
#include "quiblumo/zk_openssl.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/providers/opensslthread/openssl_binding";

using qbr::ErrorSite;
using qbr::OpenSSLBindingState;

// The binding.  count, state and initFlag are read and written only under
// the toolkit lock.  owner changes only under the lock as well, but the
// allocator callbacks read it from any thread without it, so it is atomic.
struct Binding {
    std::atomic<ZkLibCtx *> owner{nullptr};
    std::uint32_t count = 0;
    OpenSSLBindingState state = OpenSSLBindingState::NotSetUp;
    bool initFlag = false;
};

Binding g_binding;
std::atomic<qbr::OpenSSLVersionSource> g_versionSource{nullptr};

// Every reference is handed out as the address of this tag: opaque,
// non-NULL, and the same for all of them.  Never written; not const so that
// it cannot share its address with an equal constant.
unsigned char g_tokenTag = 0;
void *bindingToken() { return &g_tokenTag; }

// Holds the toolkit lock for the length of one call: taken here through ctx
// unless the caller passed the handle of the lock it already holds.  The
// thread table is kept at lock time, so the unlock does not depend on ctx
// still passing the library-context test.
class ToolkitHold {
public:
    ToolkitHold(ZkLibCtx *ctx, ZkLock *held) : ctx_(ctx), ownsLock_(held == nullptr) {
        if (held != nullptr) {
            handle_ = held;
            if (ctx == nullptr)
                status_ = ZK_ERROR_NULL_ARG;
            else if (!qbr::isLibCtx(ctx))
                status_ = ZK_ERROR_INVALID_LIB_CTX;
            return;
        }
        status_ = relock();
    }
    ~ToolkitHold() { unlock(); }
    ToolkitHold(const ToolkitHold &) = delete;
    ToolkitHold &operator=(const ToolkitHold &) = delete;

    int status() const { return status_; }
    ZkLock *handle() const { return handle_; }
    // Whether the lock was taken here (and so may be let go for a while).
    bool ownsLock() const { return ownsLock_; }

    // Takes the lock again after unlock(); only for a hold that owns it.
    int relock() {
        int status = CorxLockToolkit(ctx_, &taken_);
        if (status == 0) {
            threads_ = ctx_->threads;
            handle_ = taken_;
        }
        return status;
    }

    // Gives the lock back if it was taken here; a handle the caller passed
    // stays held.
    void unlock() {
        if (taken_ != nullptr)
            threads_->ReleaseLock(threads_, taken_);
        taken_ = nullptr;
        handle_ = nullptr;
    }

private:
    ZkLibCtx *ctx_;
    bool ownsLock_;
    ZkThreadCtx *threads_ = nullptr;
    ZkLock *taken_ = nullptr;
    ZkLock *handle_ = nullptr;
    int status_ = 0;
};

// Failures of the lock are recorded against the context only when it is one.
int raiseLockFailure(ErrorSite &err, int status, std::uint32_t location) {
    if (status == ZK_ERROR_INVALID_LIB_CTX)
        err.setContext(nullptr);
    return err.raise(status, location);
}

unsigned long runTimeVersion() {
    qbr::OpenSSLVersionSource source = g_versionSource.load(std::memory_order_acquire);
    return source != nullptr ? source() : OpenSSL_version_num();
}

bool isAcceptedVersion(unsigned long version) {
    return version >= qbr::kOpenSSLFirstAccepted && version < qbr::kOpenSSLFirstRefused;
}

ZkLibCtx *currentOwner() { return g_binding.owner.load(std::memory_order_relaxed); }

// An owner whose own count reached 0 is being torn down: its objects and its
// application's reference are gone, and what it still holds on the binding
// is its ZkOpenSSLInit reference, which that teardown gives back (under the
// toolkit lock, so its memory stays while the lock is held here).  It can no
// longer take references; a newcomer waits for it to go and then becomes the
// owner itself.
bool ownerIsDying(const ZkLibCtx *owner) {
    return __atomic_load_n(&owner->header.refCount, __ATOMIC_ACQUIRE) == 0;
}

// Takes a reference on the owner unless its count already reached 0: an
// owner whose last other reference went without the toolkit lock (an
// application reference, an object without a binding reference) is being
// torn down and must not be revived.
bool acquireLiveOwner(ZkLibCtx *owner) { return CorxAddObjectReference(owner) == 0; }

// The internal answer of acquireLocked for a dying owner; never returned.
constexpr int kOwnerDying = -1;

// How long a newcomer waits for a dying owner.  A teardown takes far less;
// the limit only keeps a caller that (against the rules) still holds the
// toolkit lock one level up from waiting forever on itself.
constexpr int kYieldsBeforeSleeping = 64;
constexpr int kWaitRounds = kYieldsBeforeSleeping + 20000;
constexpr std::chrono::microseconds kSleep{100};

// Lets the lock go for a moment so that a dying owner's teardown can give
// its reference back.  Only for a hold that owns the lock.
int letDyingOwnerGo(ToolkitHold &hold, int round) {
    hold.unlock();
    if (round < kYieldsBeforeSleeping)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(kSleep);
    return hold.relock();
}

// With a hold that owns the toolkit lock: waits until the owner, if any, is
// not dying.  Returns with the lock held (0) or the status of taking it
// again.  After the limit it returns 0 and leaves the answer to acquiring.
int waitForLiveOwner(ToolkitHold &hold, const ZkLibCtx *ctx) {
    for (int round = 0; round < kWaitRounds; ++round) {
        ZkLibCtx *owner = currentOwner();
        if (owner == nullptr || owner == ctx || !ownerIsDying(owner))
            return 0;
        if (int status = letDyingOwnerGo(hold, round); status != 0)
            return status;
    }
    return 0;
}

// The body of acquiring; the caller holds the toolkit lock.  Nothing changes
// before the last check has passed, so a failure leaves the binding as it
// was.  kOwnerDying is not recorded: the caller waits or answers ZK_ERROR_ACQUIRE_REFERENCE.
int acquireLocked(ZkLibCtx *ctx, void **token, const ErrorSite &err) {
    if (g_binding.state == OpenSSLBindingState::ByApplication)
        return 0;
    if (g_binding.count == UINT32_MAX)
        return err.raise(ZK_ERROR_ACQUIRE_REFERENCE, __LINE__);

    ZkLibCtx *owner = currentOwner();
    if (owner == nullptr) {
        if (!isAcceptedVersion(runTimeVersion()))
            return err.raise(ZK_ERROR_OPENSSL_VERSION_MISMATCH, __LINE__);
        g_binding.state = OpenSSLBindingState::ByToolkit;
        // Published with release order: an allocator callback that sees the
        // owner sees the whole context.
        g_binding.owner.store(ctx, std::memory_order_release);
    } else if (owner != ctx) {
        // Every reference of another context keeps the owner alive, so the
        // owner's memory table outlives every holder of a reference.
        if (!acquireLiveOwner(owner))
            return kOwnerDying;
    }
    ++g_binding.count;
    *token = bindingToken();
    return 0;
}

// The body of releasing; the caller holds the toolkit lock.  *ownerToRelease
// receives the owner when ctx is not the owner: the caller drops that
// reference once the binding is consistent and, where possible, the lock is
// given back, because dropping it may tear the owner down, and that teardown
// runs destroy functions that can call back into the binding.
int releaseLocked(ZkLibCtx *ctx, ZkLibCtx **ownerToRelease, const ErrorSite &err) {
    *ownerToRelease = nullptr;
    ZkLibCtx *owner = currentOwner();
    // A release with no reference out is one release too many.
    if (owner == nullptr || g_binding.count == 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    if (--g_binding.count == 0) {
        g_binding.owner.store(nullptr, std::memory_order_release);
        g_binding.state = OpenSSLBindingState::NotSetUp;
    }
    if (owner != ctx)
        *ownerToRelease = owner;
    return 0;
}

// Drops the reference on the owner that a release handed back.
int releaseOwner(ZkLibCtx *owner, const ErrorSite &err) {
    if (owner == nullptr)
        return 0;
    return err.pass(ZkReleaseObjectReferencePtr(owner), __LINE__);
}

// Releases a special record's token under the toolkit lock the caller
// holds; on success its data word is cleared.  The caller drops
// *ownerToRelease itself, as with releaseLocked.
int releaseSpecialLocked(ZkLibCtx *ctx, CorxSpecialNode *node, ZkLibCtx **ownerToRelease, const ErrorSite &err) {
    *ownerToRelease = nullptr;
    if (node->data == nullptr)
        return 0;
    if (node->data != bindingToken())
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    if (int status = releaseLocked(ctx, ownerToRelease, err); status != 0)
        return status;
    node->data = nullptr;
    return 0;
}

// The clean-up of the reference ZkOpenSSLInit attached to a library context:
// the init flag changes together with the count, under one hold of the lock.
void initCleanup(ZkLibCtx *ctx, CorxSpecialNode *node) {
    ErrorSite err(ctx, nullptr, kSource, "CorxOpenSSLInitCleanup");
    if (node == nullptr)
        return;
    ZkLibCtx *ownerToRelease = nullptr;
    {
        ToolkitHold hold(ctx, nullptr);
        if (hold.status() != 0) {
            raiseLockFailure(err, hold.status(), __LINE__);
            return;
        }
        if (releaseSpecialLocked(ctx, node, &ownerToRelease, err) != 0)
            return;
        g_binding.initFlag = false;
    }
    releaseOwner(ownerToRelease, err);
}

} // namespace

int CorxAcquireOpenSSLReference(ZkLibCtx *ctx, void **token, ZkLock *lock) {
    ErrorSite err(ctx, nullptr, kSource, "CorxAcquireOpenSSLReference");
    if (token == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    *token = nullptr;
    ToolkitHold hold(ctx, lock);
    if (hold.status() != 0)
        return raiseLockFailure(err, hold.status(), __LINE__);
    for (int round = 0;; ++round) {
        int status = acquireLocked(ctx, token, err);
        if (status != kOwnerDying)
            return status;
        // A caller that passed its handle cannot let the lock go: it gets 84
        // from a dying owner instead of waiting.
        if (!hold.ownsLock() || round == kWaitRounds)
            return err.raise(ZK_ERROR_ACQUIRE_REFERENCE, __LINE__);
        if (int relock = letDyingOwnerGo(hold, round); relock != 0)
            return err.raise(relock, __LINE__);
    }
}

int CorxReleaseOpenSSLReference(ZkLibCtx *ctx, void *token, ZkLock *lock) {
    if (token == nullptr)
        return 0;
    ErrorSite err(ctx, nullptr, kSource, "CorxReleaseOpenSSLReference");
    if (token != bindingToken())
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    ZkLibCtx *ownerToRelease = nullptr;
    {
        ToolkitHold hold(ctx, lock);
        if (hold.status() != 0)
            return raiseLockFailure(err, hold.status(), __LINE__);
        if (int status = releaseLocked(ctx, &ownerToRelease, err); status != 0)
            return status;
    }
    // Outside the lock when it was taken here; a caller that passed its
    // handle still holds it, which the recursive lock allows.
    return releaseOwner(ownerToRelease, err);
}

int CorxSpecialOpenSSLSetup(ZkLibCtx *ctx, CorxSpecialNode *node, void *lockHandle) {
    ErrorSite err(ctx, nullptr, kSource, "CorxSpecialOpenSSLSetup");
    if (ctx == nullptr || node == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (!qbr::isLibCtx(ctx)) {
        err.setContext(nullptr);
        return err.raise(ZK_ERROR_INVALID_LIB_CTX, __LINE__);
    }
    // The context's ZkOpenSSLInit reference covers its objects; 83 is an
    // answer to CorxLoadSpecial, not a failure, and is not recorded.
    if ((qbr::libCtxFlags(ctx) & ZK_LIBCTX_FLAG_OPENSSL_BOUND) != 0)
        return ZK_ERROR_SPECIAL_SETUP_NOT_NEEDED;
    void *token = nullptr;
    if (int status = CorxAcquireOpenSSLReference(ctx, &token, static_cast<ZkLock *>(lockHandle)); status != 0)
        return err.pass(status, __LINE__);
    node->data = token;
    return 0;
}

void CorxSpecialOpenSSLCleanup(ZkLibCtx *ctx, CorxSpecialNode *node) {
    if (node == nullptr)
        return;
    ErrorSite err(ctx, nullptr, kSource, "CorxSpecialOpenSSLCleanup");
    if (int status = CorxReleaseOpenSSLReference(ctx, node->data, nullptr); status != 0) {
        err.pass(status, __LINE__);
        return;
    }
    node->data = nullptr;
}

extern "C" ZK_EXPORT int ZkOpenSSLInit(ZkLibCtx *ctx) {
    return qbr::Entry(kSource, "ZkOpenSSLInit").context(ctx).run([&](ErrorSite &err) {
        ToolkitHold hold(ctx, nullptr);
        if (hold.status() != 0)
            return raiseLockFailure(err, hold.status(), __LINE__);
        // The set-up below runs under this hold; a dying owner (which may
        // hold the init flag too) is waited for here, where the lock can go.
        if (int status = waitForLiveOwner(hold, ctx); status != 0)
            return err.raise(status, __LINE__);
        if (g_binding.initFlag)
            return 0;
        // The reference hangs on the context itself and goes with its
        // teardown; the set-up runs under the lock held here.
        if (int status = CorxLoadSpecial(ctx, CorxSpecialOpenSSLSetup, initCleanup, hold.handle()); status != 0)
            return err.pass(status, __LINE__);
        g_binding.initFlag = true;
        ctx->flags.fetch_or(ZK_LIBCTX_FLAG_OPENSSL_BOUND, std::memory_order_relaxed);
        return 0;
    });
}

extern "C" ZK_EXPORT int ZkDoNotInitOpenSSL(ZkLibCtx *ctx) {
    return qbr::Entry(kSource, "ZkDoNotInitOpenSSL").context(ctx).run([&](ErrorSite &err) {
        {
            ToolkitHold hold(ctx, nullptr);
            if (hold.status() != 0)
                return raiseLockFailure(err, hold.status(), __LINE__);
            // Once the toolkit holds references the application is too late:
            // the binding stays as it is.
            if (g_binding.state != OpenSSLBindingState::ByToolkit)
                g_binding.state = OpenSSLBindingState::ByApplication;
        }
        return err.raise(ZK_ERROR_OPENSSL_ALREADY_INITIALIZED, __LINE__);
    });
}

// ---------------------------------------------------------------------------
// Allocator callbacks.  They read the owner without the toolkit lock (they
// run on any thread, inside other libraries); the caller's reference on the
// binding keeps the owner, and with it its memory table, alive meanwhile.

namespace {

ZkMemoryCtx *ownerMemory() {
    ZkLibCtx *owner = g_binding.owner.load(std::memory_order_acquire);
    return owner != nullptr ? owner->memory : nullptr;
}

// The memory table counts in 32 bits: anything larger must fail, never wrap.
bool fitsTable(std::size_t size) { return size <= UINT32_MAX; }

void *allocate(ZkMemoryCtx *memory, std::size_t size, const char *function, std::uint32_t line) {
    if (memory == nullptr || !fitsTable(size))
        return nullptr;
    return memory->Malloc(static_cast<ZkU32>(size), memory, ZK_MEM_FLAG_OWNED_COPY, function, line);
}

} // namespace

void *CorxAltMalloc(std::size_t size) { return allocate(ownerMemory(), size, "CorxAltMalloc", __LINE__); }

void *CorxAltRealloc(void *block, std::size_t size) {
    ZkMemoryCtx *memory = ownerMemory();
    // A new block goes through Malloc so that it carries this callback's
    // flags whatever the table's Realloc does with NULL.
    if (block == nullptr)
        return allocate(memory, size, "CorxAltRealloc", __LINE__);
    if (memory == nullptr || !fitsTable(size))
        return nullptr; // the old block stays valid, as with realloc
    return memory->Realloc(block, static_cast<ZkU32>(size), memory, "CorxAltRealloc", __LINE__);
}

void CorxAltFree(void *block) {
    if (block == nullptr)
        return;
    // Without an owner there is no table to give the block back to: it is
    // left alone rather than handed to a heap that did not make it.
    if (ZkMemoryCtx *memory = ownerMemory())
        memory->Free(block, memory);
}

void *CorxAltCalloc(std::size_t count, std::size_t size) {
    std::size_t total = 0;
    if (__builtin_mul_overflow(count, size, &total))
        return nullptr;
    ZkMemoryCtx *memory = ownerMemory();
    void *block = allocate(memory, total, "CorxAltCalloc", __LINE__);
    if (block != nullptr)
        memory->Memset(block, 0, static_cast<ZkU32>(total), memory);
    return block;
}

char *CorxAltStrdup(const char *string) {
    if (string == nullptr)
        return nullptr;
    ZkMemoryCtx *memory = ownerMemory();
    if (memory == nullptr)
        return nullptr;
    // Measured with the C library: the table's Strlen answers 32 bits and
    // would shorten a longer string without notice.
    const std::size_t length = std::strlen(string);
    if (length >= UINT32_MAX)
        return nullptr;
    const auto bytes = static_cast<ZkU32>(length + 1);
    auto *copy = static_cast<char *>(allocate(memory, bytes, "CorxAltStrdup", __LINE__));
    if (copy != nullptr)
        memory->Memcpy(copy, string, bytes, memory);
    return copy;
}

// ---------------------------------------------------------------------------

namespace qbr {

void setOpenSSLVersionSource(OpenSSLVersionSource source) {
    g_versionSource.store(source, std::memory_order_release);
}

int viewOpenSSLBinding(ZkLibCtx *ctx, OpenSSLBindingView *view) {
    if (view == nullptr)
        return ZK_ERROR_NULL_ARG;
    ToolkitHold hold(ctx, nullptr);
    if (hold.status() != 0)
        return hold.status();
    *view = OpenSSLBindingView{g_binding.count, currentOwner(), g_binding.state, g_binding.initFlag};
    return 0;
}

int resetOpenSSLBindingForTest(ZkLibCtx *ctx) {
    ToolkitHold hold(ctx, nullptr);
    if (hold.status() != 0)
        return hold.status();
    if (g_binding.count != 0)
        return ZK_ERROR_INVALID_INPUT;
    g_binding.state = OpenSSLBindingState::NotSetUp;
    g_binding.initFlag = false;
    return 0;
}

} // namespace qbr
