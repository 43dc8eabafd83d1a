// digest_drivers.cpp - Init, Update and Final of digests, the digest
// parameters, and the digest-implementation probe.
#include <cstdint>

#include "qbr-core/crypto/api/driver_common.h"
#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_algorithm.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/crypto/api/digest_drivers";

using qbr::DigestStream;
using qbr::ErrorSite;

} // namespace

extern "C" ZK_EXPORT int ZkDigestInit(ZkAlgorithmObject *object) {
    qbr::Entry entry(kSource, "ZkDigestInit");
    return qbr::streamChecks<DigestStream>(entry, object)
        .rule([&] { return object->state != ZK_ALG_STATE_UNUSABLE; }, ZK_ERROR_INVALID_CALL_ORDER)
        .run([&](ErrorSite &err) {
            if (int status = DigestStream::ctxOf(object)->Init(object); status != 0)
                return err.pass(status, __LINE__);
            object->state = ZK_ALG_STATE_DIGEST_INIT;
            return 0;
        });
}

extern "C" ZK_EXPORT int ZkDigestUpdate(ZkAlgorithmObject *object, const unsigned char *data, ZkU32 length) {
    return qbr::streamUpdate<DigestStream>(kSource, "ZkDigestUpdate", object, data, length, __LINE__);
}

extern "C" ZK_EXPORT int ZkDigestFinal(ZkAlgorithmObject *object, const unsigned char *data, ZkU32 length,
                                       unsigned char *output, ZkU32 bufferSize, ZkU32 *digestLength) {
    return qbr::streamFinal<DigestStream>(kSource, "ZkDigestFinal", object, data, length, output, bufferSize,
                                          digestLength, __LINE__);
}

extern "C" ZK_EXPORT int ZkAlgorithmParamDigestLength(ZkAlgorithmObject *object, void *info, ZkU32 selector) {
    CorxDigestClassCtx *ctx = nullptr;
    return qbr::Entry(kSource, "ZkAlgorithmParamDigestLength")
        .recordAgainst(object, qbr::ObjectKind::Algorithm)
        .check(selector != ZK_SEL_ALGORITHM_PARAM_SET, ZK_ERROR_INVALID_SET)
        .check(selector == ZK_SEL_ALGORITHM_PARAM_GET, ZK_ERROR_INVALID_TYPE)
        .check(info != nullptr, ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .rule(
            [&] {
                ctx = qbr::digestCtxOf(object);
                return ctx != nullptr;
            },
            ZK_ERROR_INVALID_ALG_OBJ)
        .run([&](ErrorSite &) {
            *static_cast<ZkU32 **>(info) = &ctx->digestLength;
            return 0;
        });
}

extern "C" ZK_EXPORT int ZkAlgorithmParamDigestInitialState(ZkAlgorithmObject *object, void *info,
                                                            ZkU32 selector) {
    CorxDigestClassCtx *ctx = nullptr;
    return qbr::Entry(kSource, "ZkAlgorithmParamDigestInitialState")
        .recordAgainst(object, qbr::ObjectKind::Algorithm)
        .check(selector != ZK_SEL_ALGORITHM_PARAM_GET, ZK_ERROR_INVALID_GET)
        .check(selector == ZK_SEL_ALGORITHM_PARAM_SET, ZK_ERROR_INVALID_TYPE)
        .rule(
            [&] {
                ctx = qbr::digestCtxOf(object);
                return ctx != nullptr && !qbr::isStreaming<DigestStream>(object->state) &&
                       ctx->SetInitialState != nullptr;
            },
            ZK_ERROR_INVALID_SET)
        .check(info != nullptr, ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .run([&](ErrorSite &err) {
            if (int status = ctx->SetInitialState(object, info); status != 0)
                return err.pass(status, __LINE__);
            object->state = ZK_ALG_STATE_DIGEST_LOADED;
            return 0;
        });
}

int CorxCheckDigestImpl(ZkLibCtx *ctx, ZkAlgorithmImpl impl, void *info, std::uint32_t *digestId) {
    ErrorSite err(ctx, nullptr, kSource, "CorxCheckDigestImpl");
    if (digestId == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    *digestId = 0;
    ZkAlgorithmObject *probe = nullptr;
    if (int status = ZkCreateAlgorithmObject(ctx, impl, info, &probe); status != 0)
        return err.pass(status, __LINE__);
    if (const CorxDigestClassCtx *digest = qbr::digestCtxOf(probe))
        *digestId = digest->digestId;
    ZkDestroyAlgorithmObject(&probe);
    return 0;
}
