// libctx_params.cpp - library-context parameters: the set/get entry points,
// the object-valued parameters that hold the default support objects, and
// the alternate character set.
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/randomobj.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/crypto/object/libctx";

// Calls a parameter function the caller gave as a ZkLibCtxParam.  The
// interface's parameter functions share one calling convention (context,
// one pointer-sized argument, selector) but not one C type:
// ZkLibCtxParamAlternateCharSet takes its Impl as a function pointer, as its
// header declares it, and callers pass it here cast to ZkLibCtxParam.
// clang's function-type check (UBSan "function") would stop at that call,
// so this one call is exempt from it; every other call keeps the check.
#if defined(__clang__)
__attribute__((no_sanitize("function")))
#endif
int callParam(ZkLibCtxParam param, ZkLibCtx *ctx, void *info, ZkU32 selector) {
    return param(ctx, info, selector);
}

using qbr::ErrorSite;
using qbr::InfoKey;
using qbr::ObjectKind;

int loadAltCharSet(const ErrorSite &err, ZkLibCtx *ctx, ZkAltCharSetImpl *impl);

// Runs on the alternate character-set entry: the record destroys itself.
void destroyAltCharSet(ZkLibCtx *ctx, void *data) {
    auto *record = static_cast<ZkAltCharSetRecord *>(data);
    if (record != nullptr && record->destroy != nullptr)
        record->destroy(ctx, record);
}

// The entry of an object-valued parameter: any context that is not one
// (NULL among them) answers ZK_ERROR_INVALID_LIB_CTX.
qbr::Entry objectParamEntry(ZkLibCtx *ctx, const char *name) {
    qbr::Entry entry(kSource, name);
    entry.recordInto(ctx).check(qbr::isLibCtx(ctx), ZK_ERROR_INVALID_LIB_CTX);
    return entry;
}

// The body of an object-valued parameter, recorded again under its own name
// (the error context's own parameter answers without recording: it is the
// recorder).
template <ObjectKind Kind, InfoKey Key>
int objectParamBody(const ErrorSite &err, ZkLibCtx *ctx, void *info, ZkU32 selector, bool recordAgain) {
    int status = LoadOrGetObjectInLibCtx(ctx, info, selector, qbr::kindWord(Kind), qbr::infoKey(Key));
    if (status != 0 && recordAgain)
        err.pass(status, __LINE__);
    return status;
}

} // namespace

int LoadOrGetObjectInLibCtx(ZkLibCtx *ctx, void *info, std::uint32_t selector, std::uint32_t expectedWord, int key) {
    ErrorSite err(ctx, nullptr, kSource, "LoadOrGetObjectInLibCtx");
    switch (selector) {
    case ZK_SEL_LIBCTX_PARAM_SET: {
        if (info == nullptr) {
            CorxUnloadObjects(ctx, key);
            return 0;
        }
        ZkObject *object = info;
        if (!qbr::isObject(object) || (qbr::header(object)->typeWord & ~qbr::kObjectFlagMask) != expectedWord)
            return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
        if (qbr::header(object)->libCtx != ctx)
            return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
        return err.pass(CorxAddLibCtxInfo(ctx, key, qbr::kInfoKeyLimit, object, nullptr, object), __LINE__);
    }
    case ZK_SEL_LIBCTX_PARAM_GET: {
        auto **out = static_cast<void **>(info);
        if (out == nullptr)
            return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
        void *data = CorxGetLibCtxInfo(ctx, key);
        if (data == nullptr)
            return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__);
        *out = data;
        return 0;
    }
    default:
        return err.raise(ZK_ERROR_INVALID_TYPE, __LINE__);
    }
}

extern "C" ZK_EXPORT int ZkSetLibCtxParam(ZkLibCtx *ctx, ZkLibCtxParam param, void *info) {
    return qbr::Entry(kSource, "ZkSetLibCtxParam")
        .recordInto(ctx)
        .notNull(ctx, param)
        .context(ctx)
        .run([&](ErrorSite &err) { return err.pass(callParam(param, ctx, info, ZK_SEL_LIBCTX_PARAM_SET), __LINE__); });
}

extern "C" ZK_EXPORT int ZkGetLibCtxParam(ZkLibCtx *ctx, ZkLibCtxParam param, void **out) {
    return qbr::Entry(kSource, "ZkGetLibCtxParam")
        .recordInto(ctx)
        .notNull(ctx, param, out)
        .clear(out)
        .context(ctx)
        .run([&](ErrorSite &err) { return err.pass(callParam(param, ctx, out, ZK_SEL_LIBCTX_PARAM_GET), __LINE__); });
}

#define QBR_OBJECT_PARAM(function, kind, key, recordAgain)                                        \
    extern "C" ZK_EXPORT int function(ZkLibCtx *ctx, void *info, ZkU32 selector) {                \
        return objectParamEntry(ctx, #function).run([&](ErrorSite &err) {                         \
            return objectParamBody<ObjectKind::kind, InfoKey::key>(err, ctx, info, selector, recordAgain); \
        });                                                                                       \
    }

QBR_OBJECT_PARAM(ZkLibCtxParamErrorCtx, ErrorCtx, ErrorCtx, false)
QBR_OBJECT_PARAM(ZkLibCtxParamIBECacheCtx, IBECacheCtx, IBECacheCtx, true)
QBR_OBJECT_PARAM(ZkLibCtxParamPrefixCacheCtx, PrefixCacheCtx, PrefixCacheCtx, true)
QBR_OBJECT_PARAM(ZkLibCtxParamPolicyCtx, PolicyCtx, PolicyCtx, true)
QBR_OBJECT_PARAM(ZkLibCtxParamTransportCtx, TransportCtx, TransportCtx, true)
QBR_OBJECT_PARAM(ZkLibCtxParamStorageCtx, StorageCtx, StorageCtx, true)
QBR_OBJECT_PARAM(ZkLibCtxParamMpCtx, MpIntCtx, MpIntCtx, true)
QBR_OBJECT_PARAM(ZkLibCtxParamFileCtx, FileCtx, FileCtx, true)
QBR_OBJECT_PARAM(ZkLibCtxParamCertVerifyCtx, CertVerifyCtx, CertVerifyCtx, true)
QBR_OBJECT_PARAM(ZkLibCtxParamVerifyFailureList, VerifyFailureList, VerifyFailureList, true)
QBR_OBJECT_PARAM(ZkLibCtxParamConnectionCacheCtx, ConnectionCacheCtx, ConnectionCacheCtx, true)

#undef QBR_OBJECT_PARAM

// The default random object serves every operation that is given none, key
// generation among them: a fixed-seed generator (deterministic by design) can
// never be it.
extern "C" ZK_EXPORT int ZkLibCtxParamRandomObj(ZkLibCtx *ctx, void *info, ZkU32 selector) {
    const bool fixedSeed = selector == ZK_SEL_LIBCTX_PARAM_SET && info != nullptr &&
                           qbr::isKind(info, ObjectKind::Random) &&
                           CorxRandomObjectIsFixedSeed(static_cast<const ZkRandomObject *>(info));
    return qbr::Entry(kSource, "ZkLibCtxParamRandomObj")
        .recordInto(ctx)
        .check(!fixedSeed, ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .check(qbr::isLibCtx(ctx), ZK_ERROR_INVALID_LIB_CTX)
        .run([&](ErrorSite &err) {
            return objectParamBody<ObjectKind::Random, InfoKey::RandomObject>(err, ctx, info, selector, true);
        });
}

extern "C" ZK_EXPORT int ZkLibCtxParamAlternateCharSetNew(ZkLibCtx *ctx, ZkAltCharSetImpl *impl, ZkU32 selector) {
    return qbr::Entry(kSource, "ZkLibCtxParamAlternateCharSetNew")
        .recordInto(ctx)
        .check(selector != ZK_SEL_LIBCTX_PARAM_GET, ZK_ERROR_INVALID_GET)
        .check(selector == ZK_SEL_LIBCTX_PARAM_SET, ZK_ERROR_INVALID_TYPE)
        .check(qbr::isLibCtx(ctx), ZK_ERROR_INVALID_LIB_CTX)
        .run([&](ErrorSite &err) { return loadAltCharSet(err, ctx, impl); });
}

namespace {

// The body of the alternate character-set parameter, on a checked context.
int loadAltCharSet(const ErrorSite &err, ZkLibCtx *ctx, ZkAltCharSetImpl *impl) {
    ZkAltCharSetRecord *record = nullptr;
    if (impl != nullptr && *impl != nullptr) {
        if (int status = (*impl)(ctx, &record, ZK_SEL_ALT_CHARSET_IMPL); status != 0) {
            destroyAltCharSet(ctx, record);
            return err.pass(status, __LINE__);
        }
    }

    ctx->flags.fetch_and(~ZK_LIBCTX_FLAG_ALT_CHARSET, std::memory_order_relaxed);
    const int key = qbr::infoKey(InfoKey::AltCharSet);
    if (CorxLibCtxInfo *entry = CorxGetLibCtxInfoStruct(ctx, key)) {
        if (entry->destroy != nullptr)
            entry->destroy(ctx, entry->data);
        if (record != nullptr) {
            entry->data = record;
            entry->destroy = destroyAltCharSet;
            ctx->flags.fetch_or(ZK_LIBCTX_FLAG_ALT_CHARSET, std::memory_order_relaxed);
        } else {
            *entry = CorxLibCtxInfo{};
        }
        return 0;
    }
    if (record == nullptr)
        return err.raise(ZK_ERROR_INVALID_TYPE, __LINE__); // nothing loaded to unload
    if (int status = CorxAddLibCtxInfo(ctx, key, qbr::kInfoKeyLimit, record, destroyAltCharSet, nullptr);
        status != 0) {
        destroyAltCharSet(ctx, record);
        return err.pass(status, __LINE__);
    }
    ctx->flags.fetch_or(ZK_LIBCTX_FLAG_ALT_CHARSET, std::memory_order_relaxed);
    return 0;
}

} // namespace

extern "C" ZK_EXPORT int ZkLibCtxParamAlternateCharSet(ZkLibCtx *ctx, ZkAltCharSetImpl impl, ZkU32 selector) {
    return qbr::Entry(kSource, "ZkLibCtxParamAlternateCharSet").recordInto(ctx).run([&](ErrorSite &err) {
        return err.pass(ZkLibCtxParamAlternateCharSetNew(ctx, &impl, selector), __LINE__);
    });
}
