// packing_scheme_param.cpp - the packing-scheme parameter of the FPE
// ciphers: a set runs the scheme's packing function on the cipher's FPE
// context; on FPE choose it reaches the three member ciphers.
#include <cstdint>

#include "qbr-core/crypto/algorithms/packers/fpectx.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "quiblumo/zk_fpe_packing.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/crypto/algorithms/packers/packing_scheme_param";

// Sets the scheme on an FPE cipher whose class context is installed (checked
// by the caller).
int setScheme(const qbr::ErrorSite &err, ZkAlgorithmObject *object, CorxCipherClassCtx *classCtx, void *info) {
    if (object->subtype == ZK_CIPHER_SUBTYPE_FPE_CHOOSE) {
        const auto *own = qbr::fpeCipherOwnOf<CorxFPEChooseOwnHead>(classCtx);
        for (ZkAlgorithmObject *member : own->members) {
            CorxCipherClassCtx *memberCtx = qbr::fpeCipherCtxOf(member);
            if (memberCtx == nullptr)
                return err.raise(ZK_ERROR_INVALID_SET, __LINE__);
            if (int status = setScheme(err, member, memberCtx, info); status != 0)
                return err.pass(status, __LINE__);
        }
        return 0;
    }
    const auto *scheme = static_cast<const ZkFPEPackingSchemeInfo *>(info);
    if (scheme == nullptr || scheme->packing == nullptr)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    ZkFPEPackingInfo packing{scheme->packingInfo, qbr::fpeCtxOf(classCtx)};
    return err.pass(scheme->packing(object, &packing, ZK_SEL_PACKING_SCHEME), __LINE__);
}

} // namespace

extern "C" ZK_EXPORT int ZkAlgorithmParamFPEPackingScheme(ZkAlgorithmObject *object, void *info, ZkU32 selector) {
    return qbr::Entry(kSource, "ZkAlgorithmParamFPEPackingScheme")
        .check(selector != ZK_SEL_ALGORITHM_PARAM_GET, ZK_ERROR_INVALID_GET)
        .check(selector == ZK_SEL_ALGORITHM_PARAM_SET, ZK_ERROR_INVALID_TYPE)
        .object(object, qbr::ObjectKind::Algorithm, ZK_ERROR_INVALID_ALG_OBJ)
        .rule([&] { return qbr::fpeCipherCtxOf(object) != nullptr; }, ZK_ERROR_INVALID_SET)
        .run([&](qbr::ErrorSite &err) { return setScheme(err, object, qbr::fpeCipherCtxOf(object), info); });
}
