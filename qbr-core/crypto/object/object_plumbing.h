#pragma once

// object_plumbing.h - the plumbing that key objects and parameter objects
// share: the entry of their default implementations, taking a multiple-precision context, and the release of
// the caller's reference.
//
// The entries are qbr::Entry chains that the exported function finishes with
// run(); the bodies trust what the entry checked and record through its
// ErrorSite, so that the record names the exported function.

#include <cstdint>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/libctx_info_keys.h"
#include "qbr-core/crypto/object/mpintctx.h"
#include "qbr-core/crypto/object/object.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_mpint.h"
#include "quiblumo/zk_status.h"

namespace qbr {

// The entry of a default implementation: only the set selector
// (ZK_ERROR_INVALID_TYPE) and no info (ZK_ERROR_INVALID_ASSOCIATED_INFO).
// Failures are recorded against the object when it is of `kind`.
template <typename T>
Entry defaultImplEntry(const char *source, const char *function, T *const *object, ObjectKind kind, const void *info,
                       std::uint32_t selector, std::uint32_t setSelector) {
    Entry entry(source, function);
    entry.recordAgainst(object != nullptr ? *object : nullptr, kind)
        .check(selector == setSelector, ZK_ERROR_INVALID_TYPE)
        .check(info == nullptr, ZK_ERROR_INVALID_ASSOCIATED_INFO);
    return entry;
}

// The entry of the multiple-precision implementation: the set selector
// (ZK_ERROR_INVALID_TYPE), then the object (ZK_ERROR_NULL_ARG, wrongKind).
template <typename T>
Entry mpCtxImplEntry(const char *source, const char *function, T *const *object, ObjectKind kind, int wrongKind,
                     std::uint32_t selector, std::uint32_t setSelector) {
    Entry entry(source, function);
    entry.recordAgainst(object != nullptr ? *object : nullptr, kind)
        .check(selector == setSelector, ZK_ERROR_INVALID_TYPE)
        .rule([&] { return object != nullptr && *object != nullptr; }, ZK_ERROR_NULL_ARG)
        .rule([&] { return isKind(*object, kind); }, wrongKind);
    return entry;
}

// The body of the multiple-precision implementation on a checked object: it
// takes a reference on the context in info, or with NULL on the library
// context's default.  The set selector is also every parameter function's
// set: run on an object that already holds a context it would drop that
// reference, so it is refused (ZK_ERROR_INVALID_SET).
template <typename T>
int takeMpCtx(const ErrorSite &err, T *self, void *info, std::uint32_t line) {
    if (self->mpCtx != nullptr)
        return err.raise(ZK_ERROR_INVALID_SET, line);
    ZkObject *mpCtx = info;
    if (mpCtx == nullptr)
        mpCtx = CorxGetLibCtxInfo(header(self)->libCtx, infoKey(InfoKey::MpIntCtx));
    if (mpCtx == nullptr || !isMpIntCtx(mpCtx))
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, line);
    if (int status = ZkAcquireObjectReference(mpCtx); status != 0)
        return err.pass(status, line);
    self->mpCtx = static_cast<ZkMpIntCtx *>(mpCtx);
    return 0;
}

// The exported destroy: NULL or a NULL *object is accepted (0); another kind
// answers wrongKind.  Releases the caller's reference and sets *object to
// NULL.  The last release may take the library context down with the
// object; a reference of our own keeps the context for recording a failure,
// which goes to the context (the object may be gone).
template <typename T>
int releaseCallerReference(const char *source, const char *function, T **object, ObjectKind kind, int wrongKind,
                           std::uint32_t line) {
    if (object == nullptr || *object == nullptr)
        return 0;
    return Entry(source, function).object(*object, kind, wrongKind).run([&](ErrorSite &err) {
        ZkLibCtx *ctx = header(*object)->libCtx;
        err.setObject(nullptr);
        err.setContext(ctx);
        if (int status = ZkAcquireObjectReference(ctx); status != 0)
            return err.raise(status, line);
        const int status = ZkReleaseObjectReferencePtr(*object);
        if (status != 0)
            err.pass(status, line);
        else
            *object = nullptr;
        ZkReleaseObjectReferencePtr(ctx);
        return status;
    });
}

} // namespace qbr
