// paramobj.cpp - parameter objects: creation with their multiple-precision
// context, the generic parameter calls, generation, cloning and destruction.
#include "qbr-core/crypto/object/paramobj.h"

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/mpintctx.h"
#include "qbr-core/crypto/object/object_plumbing.h"
#include "qbr-core/crypto/util/api_guard.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/crypto/object/paramobj";

using qbr::ErrorSite;
using qbr::ObjectKind;

// The error site of a parameter function or driver: failures are recorded
// against the object only when it is one.
ErrorSite parameterSite(const ZkObject *object, const char *function) {
    return ErrorSite(nullptr, qbr::isParameterObject(object) ? object : nullptr, kSource, function);
}

// Drops what a generator installed and what it made, so that the object
// holds no parameters again.
void dropGeneratedParameters(ZkParameterObject *object) {
    if (object->generatorCtxDestroy != nullptr)
        object->generatorCtxDestroy(object, object->generatorCtx);
    if (object->dataDestroy != nullptr)
        object->dataDestroy(object, object->data);
    object->generatorCtx = nullptr;
    object->generatorCtxDestroy = nullptr;
    object->data = nullptr;
    object->dataDestroy = nullptr;
    object->generate = nullptr;
    object->flags = 0;
}

// Makes a parameter object in ctx.  An object whose implementation installs
// no multiple-precision context takes a reference on mpCtx, or with NULL on
// the library context's default.
int makeParameterObject(const ErrorSite &err, ZkLibCtx *ctx, ZkParameterImpl impl, void *info, ZkMpIntCtx *mpCtx,
                        ZkParameterObject **object) {
    ZkObject *made = object != nullptr ? *object : nullptr;
    if (int status = CorxCreateObject(ctx, object != nullptr ? &made : nullptr, sizeof(ZkParameterObject),
                                      qbr::kindWord(qbr::ObjectKind::Parameter), CorxDestroyParameterObject);
        status != 0)
        return err.pass(status, __LINE__);
    auto *fresh = static_cast<ZkParameterObject *>(made);
    qbr::header(fresh)->clone = CorxCloneParameterObject;

    int status = 0;
    if (impl != nullptr) {
        fresh->impl = impl;
        status = err.pass(impl(&fresh, info, ZK_SEL_PARAMETER_PARAM_SET), __LINE__);
    }
    if (status == 0)
        status = CorxSettleObjectMpCtx(err, ctx, mpCtx, &fresh->mpCtx);
    if (status != 0) {
        CorxDestroyParameterObject(&made);
        return status;
    }
    *object = fresh;
    return 0;
}

} // namespace

int CorxDestroyParameterObject(ZkObject **object) {
    auto *params = static_cast<ZkParameterObject *>(*object);
    dropGeneratedParameters(params);
    const int released = ZkDestroyMpIntCtx(&params->mpCtx);
    ZkMemoryCtx *memory = qbr::memoryOf(params);
    qbr::tableFree(memory, params->encoding.data);
    qbr::tableFree(memory, params->second.data);
    params->encoding = ZkItem{};
    params->second = ZkItem{};
    const int destroyed = CorxDestroyObject(object);
    return released != 0 ? released : destroyed;
}

int CorxCloneParameterObject(ZkObject *object, ZkObject **clone) {
    ErrorSite err = parameterSite(object, "CorxCloneParameterObject");
    if (!qbr::isParameterObject(object))
        return err.raise(ZK_ERROR_INVALID_PARAM_OBJ, __LINE__);
    auto *source = static_cast<ZkParameterObject *>(object);
    ZkLibCtx *ctx = qbr::header(source)->libCtx;

    ZkParameterObject *made = nullptr;
    if (int status = makeParameterObject(err, ctx, source->impl, source->implInfo, source->mpCtx, &made);
        status != 0)
        return status;
    ZkObject *half = made;
    int status = 0;
    if (source->cloneData != nullptr)
        status = err.pass(source->cloneData(source, made), __LINE__);
    if (status == 0)
        status = err.pass(CorxCopyItemDataAlloc(ctx, ZK_MEM_FLAG_OWNED_COPY, 0, &source->encoding, &made->encoding),
                          __LINE__);
    if (status == 0)
        status = err.pass(CorxCopyItemDataAlloc(ctx, ZK_MEM_FLAG_OWNED_COPY, 0, &source->second, &made->second),
                          __LINE__);
    if (status != 0) {
        CorxDestroyParameterObject(&half);
        return status;
    }
    made->cloneWord = source->cloneWord;
    *clone = made;
    return 0;
}

extern "C" ZK_EXPORT int ZkCreateParameterObject(ZkLibCtx *ctx, ZkParameterImpl impl, void *info,
                                                 ZkParameterObject **object) {
    // The object creation checks the context and the place.
    return qbr::Entry(kSource, "ZkCreateParameterObject").recordInto(ctx).run([&](ErrorSite &err) {
        return makeParameterObject(err, ctx, impl, info, nullptr, object);
    });
}

extern "C" ZK_EXPORT int ZkParameterImplDefault(ZkParameterObject **object, void *info, ZkU32 selector) {
    return qbr::defaultImplEntry(kSource, "ZkParameterImplDefault", object, ObjectKind::Parameter, info, selector,
                                 ZK_SEL_PARAMETER_PARAM_SET)
        .run([](ErrorSite &) { return 0; });
}

extern "C" ZK_EXPORT int ZkParameterImplMpCtx(ZkParameterObject **object, void *info, ZkU32 selector) {
    return qbr::mpCtxImplEntry(kSource, "ZkParameterImplMpCtx", object, ObjectKind::Parameter,
                               ZK_ERROR_INVALID_PARAM_OBJ, selector, ZK_SEL_PARAMETER_PARAM_SET)
        .run([&](ErrorSite &err) {
            if (int status = qbr::takeMpCtx(err, *object, info, __LINE__); status != 0)
                return status;
            (*object)->implInfo = (*object)->mpCtx; // a clone takes its own reference on the same context
            return 0;
        });
}

extern "C" ZK_EXPORT int ZkDestroyParameterObject(ZkParameterObject **object) {
    return qbr::releaseCallerReference(kSource, "ZkDestroyParameterObject", object, ObjectKind::Parameter,
                                       ZK_ERROR_INVALID_PARAM_OBJ, __LINE__);
}

extern "C" ZK_EXPORT int ZkSetParameterParam(ZkParameterObject *object, ZkParameterParam param, void *info) {
    return qbr::Entry(kSource, "ZkSetParameterParam")
        .object(object, ObjectKind::Parameter, ZK_ERROR_INVALID_PARAM_OBJ)
        .notNull(param)
        .run([&](ErrorSite &err) { return err.pass(param(object, info, ZK_SEL_PARAMETER_PARAM_SET), __LINE__); });
}

extern "C" ZK_EXPORT int ZkGetParameterParam(ZkParameterObject *object, ZkParameterParam param, void **out) {
    return qbr::Entry(kSource, "ZkGetParameterParam")
        .object(object, ObjectKind::Parameter, ZK_ERROR_INVALID_PARAM_OBJ)
        .notNull(param, out)
        .clear(out)
        .run([&](ErrorSite &err) { return err.pass(param(object, out, ZK_SEL_PARAMETER_PARAM_GET), __LINE__); });
}

extern "C" ZK_EXPORT int ZkGenerateParameters(ZkParameterGenerator generator, void *info, ZkRandomObject *random,
                                              ZkParameterObject *object) {
    return qbr::Entry(kSource, "ZkGenerateParameters")
        .object(object, ObjectKind::Parameter, ZK_ERROR_INVALID_PARAM_OBJ)
        .notNull(generator)
        .rule([&] { return object->flags == 0 && object->data == nullptr; }, ZK_ERROR_INVALID_PARAM_OBJ)
        .run([&](ErrorSite &err) {
            int status = generator(object, info, ZK_SEL_PARAMETER_PARAM_SET, random);
            if (status != 0) {
                dropGeneratedParameters(object);
                return err.pass(status, __LINE__);
            }
            if (object->generate == nullptr || object->flags == 0) {
                dropGeneratedParameters(object);
                return err.raise(ZK_ERROR_INVALID_PARAM_OBJ, __LINE__);
            }
            status = object->generate(object, random, object->flags);
            if (status != 0) {
                dropGeneratedParameters(object);
                return err.pass(status, __LINE__);
            }
            return 0;
        });
}
