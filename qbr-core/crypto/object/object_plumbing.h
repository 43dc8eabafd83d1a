#pragma once

// object_plumbing.h - the plumbing that key objects and parameter objects
// share: the checks their generic calls start with, the run of a caller's
// set or get function, the default implementations, taking a
// multiple-precision context, and the release of the caller's reference.
//
// Every failure is recorded through the caller's ErrorSite, so that the
// record names the exported function and its source file; `line` is the
// caller's line, so the location stays a line of that file.

#include <cstdint>

#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/libctx_info_keys.h"
#include "qbr-core/crypto/object/mpintctx.h"
#include "qbr-core/crypto/object/object.h"
#include "qbr-core/crypto/util/api_guard.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_mpint.h"
#include "quiblumo/zk_status.h"

namespace qbr {

using KindCheck = bool (*)(const ZkObject *object);

// NULL, then an object of another kind (wrongKind).
inline int checkObject(const ErrorSite &err, const ZkObject *object, KindCheck isKind, int wrongKind,
                       std::uint32_t line) {
    if (object == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, line);
    if (!isKind(object))
        return err.raise(wrongKind, line);
    return 0;
}

// Runs a caller's set function on an object already checked.
template <typename T, typename Param>
int runSetParam(const ErrorSite &err, T *object, Param param, void *info, std::uint32_t selector,
                std::uint32_t line) {
    if (param == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, line);
    return guarded(err, [&] { return err.pass(param(object, info, selector), line); });
}

// Runs a caller's get function on an object already checked.  *out is NULL
// unless the function fills it.
template <typename T, typename Param>
int runGetParam(const ErrorSite &err, T *object, Param param, void **out, std::uint32_t selector,
                std::uint32_t line) {
    if (param == nullptr || out == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, line);
    *out = nullptr;
    return guarded(err, [&] { return err.pass(param(object, out, selector), line); });
}

// The default implementation: accepts only the set selector and no info.
inline int checkDefaultImpl(const ErrorSite &err, const void *info, std::uint32_t selector,
                            std::uint32_t setSelector, std::uint32_t line) {
    if (selector != setSelector)
        return err.raise(ZK_ERROR_INVALID_TYPE, line);
    if (info != nullptr)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, line);
    return 0;
}

// The multiple-precision implementation: the object takes a reference on
// the context in info, or with NULL on the library context's default.  The
// set selector is also every parameter function's set: run on an object that
// already holds a context it would drop that reference, so it is refused.
template <typename T>
int takeMpCtx(const ErrorSite &err, T **object, void *info, std::uint32_t selector, std::uint32_t setSelector,
              KindCheck isKind, int wrongKind, std::uint32_t line) {
    if (selector != setSelector)
        return err.raise(ZK_ERROR_INVALID_TYPE, line);
    if (object == nullptr || *object == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, line);
    if (!isKind(*object))
        return err.raise(wrongKind, line);
    T *self = *object;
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

// The exported destroy: releases the caller's reference and sets *object to
// NULL; NULL or a NULL *object is accepted.  The last release may take the
// library context down with the object; a reference of our own keeps the
// context for recording a failure.
template <typename T>
int releaseCallerReference(ErrorSite &err, T **object, KindCheck isKind, int wrongKind, std::uint32_t line) {
    if (object == nullptr || *object == nullptr)
        return 0;
    if (!isKind(*object))
        return err.raise(wrongKind, line);
    ZkLibCtx *ctx = header(*object)->libCtx;
    err.setContext(ctx);
    return guarded(err, [&] {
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
