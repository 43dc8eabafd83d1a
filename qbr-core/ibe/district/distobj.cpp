// distobj.cpp - the district object: creation and its implementations,
// destruction, the parameter calls, clearing and cloning.
#include "qbr-core/ibe/district/distobj.h"

#include <cstring>
#include <utility>

#include "qbr-core/crypto/algorithms/openssl_access.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/mpintctx.h"
#include "qbr-core/crypto/object/object_plumbing.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/ibe/district/distlists.h"
#include "quiblumo/zk_object.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/ibe/api/distobj";

using qbr::ErrorSite;
using qbr::ObjectKind;
using namespace qbr::district;

// Makes a district in ctx.  A district whose implementation installs no
// multiple-precision context takes a reference on mpCtx, or with NULL on the
// library context's default.  Failures are passed on (the creation records
// its own).
int makeDistrict(const ErrorSite &err, ZkLibCtx *ctx, ZkDistrictImpl impl, void *info, ZkMpIntCtx *mpCtx,
                 ZkDistrictObject **out) {
    ZkObject *made = nullptr;
    if (int status = CorxCreateObject(ctx, &made, sizeof(ZkDistrictObject), qbr::kindWord(ObjectKind::District),
                                      CorxDestroyDistrictObject);
        status != 0)
        return err.pass(status, __LINE__);
    auto *fresh = static_cast<ZkDistrictObject *>(made);
    qbr::header(fresh)->clone = CorxCloneDistrictObject;
    fresh->jkwVersion = kJkwVersionUnread;

    int status = err.pass(CorxLoadSpecial(made, CorxSpecialOpenSSLSetup, CorxSpecialOpenSSLCleanup, nullptr), __LINE__);
    if (status == 0 && impl != nullptr) {
        fresh->impl = impl;
        fresh->implInfo = info;
        // The implementation gets a pointer of its own: made stays the
        // object to hand out or destroy whatever it does with it.
        ZkDistrictObject *filling = fresh;
        status = err.pass(impl(&filling, info, ZK_SEL_DISTRICT_PARAM_SET), __LINE__);
    }
    if (status == 0)
        status = CorxSettleObjectMpCtx(err, ctx, mpCtx, &fresh->mpCtx);
    if (status != 0) {
        ZkReleaseObjectReference(&made); // nobody else can hold it yet
        return status;
    }
    *out = fresh;
    return 0;
}

// The copies of a clone, field by field; the first failure is answered and
// the caller destroys the half-made clone.
int copyInto(const ErrorSite &err, const ZkDistrictObject *source, ZkDistrictObject *clone) {
    ZkLibCtx *ctx = ctxOf(clone);
    ZkMemoryCtx *memory = ctx->memory;
    for (auto [from, to] : {std::pair{&source->domainName, &clone->domainName},
                            std::pair{&source->qualifiedName, &clone->qualifiedName},
                            std::pair{&source->paramsText, &clone->paramsText}})
        if (from->data != nullptr && copyBytes(memory, from->data, from->len, true, *to) != 0)
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
    clone->symmetric = source->symmetric;
    clone->serial = source->serial;
    clone->domainDerived = source->domainDerived;
    clone->fromEmailDomain = source->fromEmailDomain;
    clone->validityStart = source->validityStart;
    clone->validityEnd = source->validityEnd;
    if (int status = CorxCopyExtensionListAlloc(ctx, &source->extensions, &clone->extensions); status != 0)
        return err.pass(status, __LINE__);
    if (int status = CorxCopyOidListAlloc(ctx, &source->keySchemas, &clone->keySchemas); status != 0)
        return err.pass(status, __LINE__);
    if (int status = CorxCopyCertListAlloc(ctx, &source->trustedCerts, &clone->trustedCerts); status != 0)
        return err.pass(status, __LINE__);
    for (std::uint32_t i = 0; i < source->paramCount; ++i) {
        ZkObject *copy = nullptr;
        if (int status = ZkCloneObject(source->paramObjects[i], &copy); status != 0)
            return err.pass(status, __LINE__);
        auto *params = static_cast<ZkParameterObject *>(copy);
        if (int status = adoptParamObject(clone, &params); status != 0) {
            ZkDestroyParameterObject(&params);
            return err.raise(status, __LINE__);
        }
    }
    for (std::uint32_t i = 0; i < source->namedCount; ++i) {
        const CorxDistrictNamedSet &set = source->namedSets[i];
        ZkObject *copy = nullptr;
        if (int status = ZkCloneObject(set.params, &copy); status != 0)
            return err.pass(status, __LINE__);
        auto *params = static_cast<ZkParameterObject *>(copy);
        if (int status = adoptNamedSet(clone, set.identifier.data, set.identifier.len, &params); status != 0) {
            ZkDestroyParameterObject(&params);
            return err.raise(status, __LINE__);
        }
    }
    return 0;
}

} // namespace

// ---------------------------------------------------------------------------
// Life.

void CorxClearDistrictObject(ZkDistrictObject *district, std::uint32_t keepNames) {
    ZkMemoryCtx *memory = qbr::memoryOf(district);
    if (keepNames != 1) {
        freeItem(memory, district->domainName);
        freeItem(memory, district->qualifiedName);
        district->domainDerived = 0;
        district->fromEmailDomain = 0;
        // The serials are read from the qualified name: a later name reads
        // its own.
        district->serialFull = ZkDistrictSerialNumber{};
        district->serial = 0;
    }
    freeText(memory, district->keyServer);
    freeText(memory, district->jktServer);
    freeText(memory, district->url);
    freeItem(memory, district->paramsText);
    qbr::tableFree(memory, district->dsaParams);
    district->dsaParams = nullptr;
    releaseParamObjects(district);
    releaseNamedSets(district);
    freeCertList(memory, district->trustedCerts);
    freeExtensionList(memory, district->extensions);
    freeOidList(memory, district->keySchemas);
    // Both are read from the extensions just freed: parameters filled in
    // again are read afresh.
    district->jkwVersion = kJkwVersionUnread;
    district->ibeSchemes = 0;
    district->validityStart = ZkTime{};
    district->validityEnd = ZkTime{};
    district->symmetric = 0;
}

int CorxDestroyDistrictObject(ZkObject **object) {
    auto *district = static_cast<ZkDistrictObject *>(*object);
    CorxClearDistrictObject(district, 2);
    const int released = ZkDestroyMpIntCtx(&district->mpCtx);
    const int destroyed = CorxDestroyObject(object);
    return released != 0 ? released : destroyed;
}

int CorxCloneDistrictObject(ZkObject *object, ZkObject **clone) {
    ErrorSite err(nullptr, isDistrict(object) ? object : nullptr, kSource, "CorxCloneDistrictObject");
    if (!isDistrict(object))
        return err.raise(ZK_ERROR_INVALID_DIST_OBJ, __LINE__);
    auto *source = static_cast<ZkDistrictObject *>(object);
    ZkDistrictObject *made = nullptr;
    if (int status = makeDistrict(err, ctxOf(source), source->impl, source->implInfo, source->mpCtx, &made);
        status != 0)
        return status;
    if (int status = copyInto(err, source, made); status != 0) {
        ZkObject *half = made;
        ZkReleaseObjectReference(&half);
        return status;
    }
    *clone = made;
    return 0;
}

int CorxUnqualFromQual(ZkDistrictObject *district) {
    ErrorSite err(nullptr, district, kSource, "CorxUnqualFromQual");
    if (district->domainName.data != nullptr)
        return 0;
    if (district->qualifiedName.data == nullptr)
        return err.raise(ZK_ERROR_DISTRICT_INFO_UNKNOWN, __LINE__);
    const auto *name = district->qualifiedName.data;
    const void *hash = std::memchr(name, '#', district->qualifiedName.len);
    if (hash == nullptr)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    const auto length = static_cast<std::uint32_t>(static_cast<const unsigned char *>(hash) - name);
    if (copyBytes(qbr::memoryOf(district), name, length, true, district->domainName) != 0)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    return 0;
}

extern "C" ZK_EXPORT int ZkCreateDistrictObject(ZkLibCtx *ctx, ZkDistrictImpl impl, void *info,
                                                ZkDistrictObject **district) {
    return qbr::Entry(kSource, "ZkCreateDistrictObject")
        .recordInto(ctx)
        .emptyPlace(district)
        .context(ctx)
        .run([&](ErrorSite &err) { return makeDistrict(err, ctx, impl, info, nullptr, district); });
}

extern "C" ZK_EXPORT int ZkDistrictImplBasic(ZkDistrictObject **district, void *info, ZkU32 selector) {
    return qbr::defaultImplEntry(kSource, "ZkDistrictImplBasic", district, ObjectKind::District, info, selector,
                                 ZK_SEL_DISTRICT_PARAM_SET)
        .run([](ErrorSite &) { return 0; });
}

extern "C" ZK_EXPORT int ZkDistrictImplMpCtx(ZkDistrictObject **district, void *info, ZkU32 selector) {
    return qbr::mpCtxImplEntry(kSource, "ZkDistrictImplMpCtx", district, ObjectKind::District,
                               ZK_ERROR_INVALID_DIST_OBJ, selector, ZK_SEL_DISTRICT_PARAM_SET)
        .run([&](ErrorSite &err) {
            if (int status = qbr::takeMpCtx(err, *district, info, __LINE__); status != 0)
                return status;
            (*district)->implInfo = (*district)->mpCtx; // a clone takes its own reference on the same context
            return 0;
        });
}

extern "C" ZK_EXPORT int ZkDestroyDistrictObject(ZkDistrictObject **district) {
    return qbr::releaseCallerReference(kSource, "ZkDestroyDistrictObject", district, ObjectKind::District,
                                       ZK_ERROR_INVALID_DIST_OBJ, __LINE__);
}

extern "C" ZK_EXPORT int ZkSetDistrictParam(ZkDistrictObject *district, ZkDistrictParam param, void *info) {
    return qbr::Entry(kSource, "ZkSetDistrictParam")
        .recordAgainst(district, ObjectKind::District)
        .notNull(district, param)
        .object(district, ObjectKind::District, ZK_ERROR_INVALID_DIST_OBJ)
        .run([&](ErrorSite &err) { return err.pass(param(district, info, ZK_SEL_DISTRICT_PARAM_SET), __LINE__); });
}

extern "C" ZK_EXPORT int ZkGetDistrictParam(ZkDistrictObject *district, ZkDistrictParam param, void **out) {
    if (out != nullptr)
        *out = nullptr;
    return qbr::Entry(kSource, "ZkGetDistrictParam")
        .recordAgainst(district, ObjectKind::District)
        .notNull(district, param, out)
        .object(district, ObjectKind::District, ZK_ERROR_INVALID_DIST_OBJ)
        .run([&](ErrorSite &err) { return err.pass(param(district, out, ZK_SEL_DISTRICT_PARAM_GET), __LINE__); });
}
