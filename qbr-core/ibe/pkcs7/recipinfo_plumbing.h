// recipinfo_plumbing.h - what recipient-info objects and lists do alike:
// their creation with a multiple-precision context, the exported create,
// implementation, set and get calls and the entry of a parameter function.
// The layouts (recipinfo_object.h) are needed where these are used.
//
// Each kind is described once by RecipKind<T> (its object kind, the status
// for another kind, its set and get selectors); the calls below take the
// exported function's name so that every record names it.
#pragma once

#include <cstdint>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/mpintctx.h"
#include "qbr-core/crypto/object/object.h"
#include "qbr-core/crypto/object/object_plumbing.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_recipinfo.h"
#include "quiblumo/zk_status.h"

namespace qbr::recipinfo {

template <typename T>
struct RecipKind;

template <>
struct RecipKind<ZkRecipientInfoObject> {
    using Impl = ZkRecipientInfoImpl;
    using Param = ZkRecipientInfoParam;
    static constexpr ObjectKind kind = ObjectKind::RecipientInfo;
    static constexpr int wrongKind = ZK_ERROR_INVALID_RECIP_INFO_OBJ;
    static constexpr ZkU32 set = ZK_SEL_RECIP_INFO_PARAM_SET;
    static constexpr ZkU32 get = ZK_SEL_RECIP_INFO_PARAM_GET;
};

template <>
struct RecipKind<ZkRecipientInfoList> {
    using Impl = ZkRecipientInfoListImpl;
    using Param = ZkRecipientInfoListParam;
    static constexpr ObjectKind kind = ObjectKind::RecipientInfoList;
    static constexpr int wrongKind = ZK_ERROR_INVALID_RECIP_INFO_LIST;
    static constexpr ZkU32 set = ZK_SEL_RECIP_INFO_LIST_PARAM_SET;
    static constexpr ZkU32 get = ZK_SEL_RECIP_INFO_LIST_PARAM_GET;
};

// Makes an object of T's kind in ctx (with destroy and clone) and runs impl
// with the set selector; without a multiple-precision context afterwards it
// takes a reference on fallback's, else a clone of the library context's
// (none there: ZK_ERROR_INVALID_SET).  On failure the half-made object is
// released and *out untouched.
template <typename T>
int makeWithMpCtx(const ErrorSite &err, ZkLibCtx *ctx, CorxDestroyFunction destroy, CorxCloneFunction clone,
                  typename RecipKind<T>::Impl impl, void *info, ZkMpIntCtx *fallback, T **out) {
    ZkObject *made = nullptr;
    if (int status = CorxCreateObject(ctx, &made, sizeof(T), kindWord(RecipKind<T>::kind), destroy); status != 0)
        return err.pass(status, __LINE__);
    auto *fresh = static_cast<T *>(made);
    header(fresh)->clone = clone;
    int status = 0;
    if (impl != nullptr) {
        T *filling = fresh;
        status = err.pass(impl(&filling, info, RecipKind<T>::set), __LINE__);
    }
    if (status == 0)
        status = CorxSettleObjectMpCtx(err, ctx, fallback, &fresh->mpCtx);
    if (status != 0) {
        ZkReleaseObjectReference(&made);
        return status;
    }
    *out = fresh;
    return 0;
}

// The entry of the exported create: ctx and out not NULL, *out cleared,
// then ctx a library context.
template <typename T>
Entry createEntry(const char *source, const char *function, ZkLibCtx *ctx, T **out) {
    Entry entry(source, function);
    entry.recordInto(ctx).notNull(ctx, out).clear(out).context(ctx);
    return entry;
}

// The multiple-precision implementation: takes the context in info (or the
// library context's) and makes `self` the object's implementation, with
// the context as its info, for clones.
template <typename T>
int implMpCtx(const char *source, const char *function, T **object, void *info, ZkU32 selector,
              typename RecipKind<T>::Impl self) {
    using K = RecipKind<T>;
    return mpCtxImplEntry(source, function, object, K::kind, K::wrongKind, selector, K::set)
        .run([&](ErrorSite &err) {
            T *filling = *object;
            if (int status = takeMpCtx(err, filling, info, __LINE__); status != 0)
                return status;
            filling->impl = self;
            filling->implInfo = filling->mpCtx;
            return 0;
        });
}

// ZkSet...Param and ZkGet...Param: the object and the parameter function
// checked (get: out too, and cleared first), then the parameter function
// run with the set or get selector.
template <typename T>
int setParamCall(const char *source, const char *function, T *object, typename RecipKind<T>::Param param,
                 void *info) {
    using K = RecipKind<T>;
    return Entry(source, function)
        .notNull(object, param)
        .object(object, K::kind, K::wrongKind)
        .run([&](ErrorSite &err) { return err.pass(param(object, info, K::set), __LINE__); });
}

template <typename T>
int getParamCall(const char *source, const char *function, T *object, typename RecipKind<T>::Param param,
                 void **out) {
    using K = RecipKind<T>;
    return Entry(source, function)
        .notNull(object, param, out)
        .clear(out)
        .object(object, K::kind, K::wrongKind)
        .run([&](ErrorSite &err) { return err.pass(param(object, out, K::get), __LINE__); });
}

// The entry of a parameter function: the object of T's kind, then the set
// or get selector (ZK_ERROR_INVALID_TYPE).
template <typename T>
Entry paramEntry(const char *source, const char *function, T *object, ZkU32 selector) {
    using K = RecipKind<T>;
    Entry entry(source, function);
    entry.recordAgainst(object, K::kind)
        .object(object, K::kind, K::wrongKind)
        .check(selector == K::set || selector == K::get, ZK_ERROR_INVALID_TYPE);
    return entry;
}

} // namespace qbr::recipinfo
