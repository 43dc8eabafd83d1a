// parambertype.cpp - ZkParameterParamBer: a parameter object loaded from BER
// by whichever coder of the list takes it (the coder reads the BER itself).
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/paramobj.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/providers/der/source/algorithmid.h"
#include "quiblumo/zk_der.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/providers/der/source/parambertype";

using qbr::ErrorSite;

int loadParameters(const ErrorSite &err, ZkParameterObject *params, ZkBerInfo *berInfo) {
    ZkLibCtx *ctx = qbr::header(params)->libCtx;
    if (int status = qbr::attachOpenSSLOnce(params); status != 0)
        return err.pass(status, __LINE__);
    qbr::DerCoderList list;
    if (int status = qbr::resolveDerCoders(ctx, berInfo->coders, berInfo->count, &list); status != 0)
        return err.raise(status, __LINE__);
    ZkU32 index = 0;
    const int status = qbr::walkDerCoders(
        list,
        [&](ZkDerCoder coder) {
            ZkDerCoderInfo info{};
            info.decode = ZkDerDecodeForm{ZK_DER_DECODE_PARAMETERS, nullptr, berInfo};
            return coder(&info, params, ZK_SEL_DER_DECODE);
        },
        &index);
    if (status == ZK_ERROR_UNKNOWN_BER)
        return err.raise(status, __LINE__, "no coder takes the parameters");
    return err.pass(status, __LINE__);
}

} // namespace

extern "C" ZK_EXPORT int ZkParameterParamBer(ZkParameterObject *params, void *info, ZkU32 selector) {
    auto *berInfo = static_cast<ZkBerInfo *>(info);
    return qbr::Entry(kSource, "ZkParameterParamBer")
        .recordAgainst(params, qbr::ObjectKind::Parameter)
        .check(selector == ZK_SEL_PARAMETER_PARAM_SET, ZK_ERROR_INVALID_TYPE)
        .object(params, qbr::ObjectKind::Parameter, ZK_ERROR_INVALID_PARAM_OBJ)
        .rule([&] { return berInfo != nullptr && berInfo->ber != nullptr && berInfo->berLen != 0; },
              ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .rule([&] { return params->flags == 0; }, ZK_ERROR_INVALID_TYPE)  // the object holds parameters
        .run([&](ErrorSite &err) { return loadParameters(err, params, berInfo); });
}
