// object_create.h - the common body of a kind's create and destroy calls.
//
// ZkCreateXxx (ctx, implementation, info, &object): checks its arguments,
// creates the object, marks it shared when the kind is, and runs the
// implementation with (&object, info, selector); a failed implementation
// destroys the half-made object.  ZkDestroyXxx (&object): checks the kind and
// releases the caller's reference.
#pragma once

#include <cstdint>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/object.h"
#include "quiblumo/zk_status.h"

namespace qbr {

template <typename T, typename Impl>
int createObjectWithImpl(const char *source, const char *function, ZkLibCtx *ctx, Impl impl, void *info, T **out,
                         ObjectKind kind, std::uint32_t flags, CorxDestroyFunction destroy, std::uint32_t selector) {
    static_assert(hasObjectLayout<T>());
    return Entry(source, function)
        .recordInto(ctx)
        .check(impl != nullptr, ZK_ERROR_NO_IMPL)
        .emptyPlace(out)
        .context(ctx)
        .run([&](ErrorSite &err) {
            ZkObject *object = nullptr;
            if (int status = CorxCreateObject(ctx, &object, sizeof(T), kindWord(kind), destroy); status != 0)
                return err.raise(status, __LINE__);
            header(object)->typeWord |= flags;
            // The implementation gets a pointer of its own: whatever it does
            // with it, object stays the one to hand out or destroy.
            T *filling = static_cast<T *>(object);
            if (int status = impl(&filling, info, selector); status != 0) {
                ZkReleaseObjectReference(&object); // nobody else can hold it yet
                return err.pass(status, __LINE__);
            }
            *out = static_cast<T *>(object);
            return 0;
        });
}

// Releases the caller's reference on an object of kind and clears *object.
// NULL answers 0; another kind answers wrongKind.  The release records its
// own failure: the object (and its context) may be gone afterwards.
template <typename T>
int destroyObjectOfKind(const char *source, const char *function, T **object, ObjectKind kind, int wrongKind) {
    if (object == nullptr || *object == nullptr)
        return 0;
    // Failures are recorded against the object whatever its kind.
    return Entry(source, function).recordAgainst(*object).object(*object, kind, wrongKind).run([&](ErrorSite &) {
        if (int status = ZkReleaseObjectReferencePtr(*object); status != 0)
            return status;
        *object = nullptr;
        return 0;
    });
}

} // namespace qbr
