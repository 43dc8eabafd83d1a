// randomobj.cpp - random objects: creation, destruction, seeding, generation
// and parameters, each generator call under the object's own lock.
#include "qbr-core/crypto/object/randomobj.h"

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/util/api_guard.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_libctx.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/crypto/object/randomobj";

using qbr::ErrorSite;
using qbr::ObjectKind;

// Holds the object's lock for one generator call.  The lock is given back
// exactly once, by release() or, should the generator throw, by the
// destructor.
class ObjectLock {
public:
    explicit ObjectLock(ZkRandomObject *object)
        : threads_(qbr::header(object)->libCtx->threads), lock_(object->lock) {
        status_ = threads_->AcquireLock(threads_, lock_);
        held_ = status_ == 0;
    }
    ~ObjectLock() {
        if (held_)
            threads_->ReleaseLock(threads_, lock_);
    }
    ObjectLock(const ObjectLock &) = delete;
    ObjectLock &operator=(const ObjectLock &) = delete;

    int status() const { return status_; }
    int release() {
        held_ = false;
        return threads_->ReleaseLock(threads_, lock_);
    }

private:
    ZkThreadCtx *threads_;
    ZkLock *lock_;
    int status_ = 0;
    bool held_ = false;
};

// Runs work under the object's lock.  The result is the first failure among
// taking the lock, the work and giving the lock back.
template <typename Work>
int underObjectLock(ZkRandomObject *object, Work &&work) {
    ObjectLock lock(object);
    if (lock.status() != 0)
        return lock.status();
    const int status = work();
    const int released = lock.release();
    return status != 0 ? status : released;
}

// True when the object is usable and has the operation; otherwise the object
// is disabled for good (the call then answers ZK_ERROR_INVALID_RANDOM_OBJ).
bool usableFor(ZkRandomObject *object, bool hasOperation) {
    if (qbr::isUsable(object) && hasOperation)
        return true;
    CorxDisableRandomObject(object);
    return false;
}

// Only a generator that needs more seed leaves the object usable after a
// failure (and, for generation, a missing argument it reported itself).
bool disablesObject(int status, bool generating) {
    if (status == 0 || status == ZK_ERROR_INSUFFICIENT_SEED)
        return false;
    return !(generating && status == ZK_ERROR_NULL_ARG);
}

} // namespace

void CorxDisableRandomObject(ZkRandomObject *object) {
    if (object != nullptr)
        object->usable.store(0, std::memory_order_relaxed);
}

bool CorxRandomObjectIsFixedSeed(const ZkRandomObject *object) {
    // The generator is installed once, at creation, and marks the object
    // then: read without the object's lock.
    return qbr::isRandomObject(object) && object->fixedSeed;
}

int CorxDestroyRandomObject(ZkObject **object) {
    auto *random = static_cast<ZkRandomObject *>(*object);
    if (random->generatorCtxDestroy != nullptr && random->generatorCtx != nullptr)
        random->generatorCtxDestroy(random, random->generatorCtx);
    random->generatorCtx = nullptr;
    random->generatorCtxDestroy = nullptr;
    if (random->lock != nullptr) {
        ZkThreadCtx *threads = qbr::header(random)->libCtx->threads;
        threads->DestroyLock(threads, &random->lock);
    }
    return CorxDestroyObject(object);
}

extern "C" ZK_EXPORT int ZkCreateRandomObject(ZkLibCtx *ctx, ZkRandomImpl impl, void *info,
                                              ZkRandomObject **object) {
    return qbr::Entry(kSource, "ZkCreateRandomObject").recordInto(ctx).run([&](ErrorSite &err) {
        // CorxCreateObject checks the out pointer (ZK_ERROR_NULL_ARG,
        // ZK_ERROR_NON_NULL_ARG) and the context (ZK_ERROR_INVALID_LIB_CTX).
        ZkObject *made = object != nullptr ? *object : nullptr;
        if (int status = CorxCreateObject(ctx, object != nullptr ? &made : nullptr, sizeof(ZkRandomObject),
                                          qbr::kindWord(qbr::ObjectKind::Random), CorxDestroyRandomObject);
            status != 0)
            return err.pass(status, __LINE__);
        auto *random = static_cast<ZkRandomObject *>(made);
        ZkThreadCtx *threads = ctx->threads;
        if (int status = threads->CreateLock(threads, &random->lock); status != 0) {
            random->lock = nullptr;
            CorxDestroyRandomObject(&made);
            return err.pass(status, __LINE__);
        }
        qbr::header(random)->typeWord |= qbr::kFlagShared;

        if (impl != nullptr) {
            if (int status = impl(&random, info, ZK_SEL_RANDOM_IMPL); status != 0) {
                CorxDestroyRandomObject(&made);
                return err.pass(status, __LINE__);
            }
        }
        random->usable.store(1, std::memory_order_relaxed);
        *object = random;
        return 0;
    });
}

extern "C" ZK_EXPORT int ZkDestroyRandomObject(ZkRandomObject **object) {
    if (object == nullptr || *object == nullptr)
        return 0;
    return qbr::Entry(kSource, "ZkDestroyRandomObject")
        .object(*object, ObjectKind::Random, ZK_ERROR_INVALID_RANDOM_OBJ)
        .run([&](ErrorSite &err) {
            // Failures go to the context: the object may be gone.
            ZkLibCtx *ctx = qbr::header(*object)->libCtx;
            err.setObject(nullptr);
            err.setContext(ctx);
            // The last release may take the library context down with the
            // object; a reference of our own keeps it for recording a failure.
            if (int status = ZkAcquireObjectReference(ctx); status != 0)
                return err.raise(status, __LINE__);
            const int status = ZkReleaseObjectReferencePtr(*object);
            if (status != 0)
                err.pass(status, __LINE__);
            else
                *object = nullptr;
            ZkReleaseObjectReferencePtr(ctx);
            return status;
        });
}

extern "C" ZK_EXPORT int ZkSeedRandom(ZkRandomObject *object, const unsigned char *seed, ZkU32 length) {
    // A missing seed is the caller's mistake, not the generator's: refused
    // before the generator sees it, and the object stays usable.
    return qbr::Entry(kSource, "ZkSeedRandom")
        .object(object, ObjectKind::Random, ZK_ERROR_INVALID_RANDOM_OBJ)
        .check(seed != nullptr || length == 0, ZK_ERROR_NULL_ARG)
        .rule([&] { return usableFor(object, object->seed != nullptr); }, ZK_ERROR_INVALID_RANDOM_OBJ)
        .run([&](ErrorSite &err) {
            int status = ZK_ERROR_GENERAL;
            try {
                status = underObjectLock(object, [&] { return object->seed(object, seed, length); });
            } catch (...) {
                CorxDisableRandomObject(object); // a generator that throws has failed
                throw;
            }
            if (disablesObject(status, false))
                CorxDisableRandomObject(object);
            return err.pass(status, __LINE__);
        });
}

extern "C" ZK_EXPORT int ZkGenerateRandomBytes(ZkRandomObject *object, unsigned char *output, ZkU32 length) {
    if (length == 0)
        return 0;
    return qbr::Entry(kSource, "ZkGenerateRandomBytes")
        .object(object, ObjectKind::Random, ZK_ERROR_INVALID_RANDOM_OBJ)
        .notNull(output)
        .rule([&] { return usableFor(object, object->generate != nullptr); }, ZK_ERROR_INVALID_RANDOM_OBJ)
        .run([&](ErrorSite &err) {
            int status = ZK_ERROR_GENERAL;
            try {
                status = underObjectLock(object, [&] { return object->generate(object, output, length); });
            } catch (...) {
                CorxDisableRandomObject(object);
                throw;
            }
            if (disablesObject(status, true))
                CorxDisableRandomObject(object);
            return err.pass(status, __LINE__);
        });
}

extern "C" ZK_EXPORT int ZkGenerateRandomBytesLibCtx(ZkLibCtx *ctx, ZkRandomObject *object, unsigned char *output,
                                                     ZkU32 length) {
    // The checks are those of the two calls it makes.
    return qbr::Entry(kSource, "ZkGenerateRandomBytesLibCtx").recordInto(ctx).run([&](ErrorSite &err) {
        if (object == nullptr) {
            void *loaded = nullptr;
            if (int status = ZkGetLibCtxParam(ctx, ZkLibCtxParamRandomObj, &loaded); status != 0)
                return err.pass(status, __LINE__);
            object = static_cast<ZkRandomObject *>(loaded);
        }
        const int status = ZkGenerateRandomBytes(object, output, length);
        if (status != 0 && qbr::isRandomObject(object))
            err.setObject(object);
        return err.pass(status, __LINE__);
    });
}

extern "C" ZK_EXPORT int ZkSetRandomParam(ZkRandomObject *object, ZkRandomParam param, void *info) {
    // Whatever happens here, whether the object is usable stays as it was:
    // a parameter call neither revives a disabled generator nor judges one.
    return qbr::Entry(kSource, "ZkSetRandomParam")
        .object(object, ObjectKind::Random, ZK_ERROR_INVALID_RANDOM_OBJ)
        .rule([&] { return qbr::isUsable(object); }, ZK_ERROR_INVALID_RANDOM_OBJ)
        .notNull(param)
        .run([&](ErrorSite &err) {
            const int status = underObjectLock(object, [&] { return param(object, info, ZK_SEL_RANDOM_IMPL, 0); });
            return err.pass(status, __LINE__);
        });
}
