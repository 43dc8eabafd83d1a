// algidtype.cpp - ZkAlgorithmImplAlgId: an algorithm object built from a DER
// AlgorithmIdentifier by whichever coder of the list knows it.
#include <memory>

#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/providers/der/source/algid.h"
#include "qbr-core/providers/der/source/algorithmid.h"
#include "quiblumo/zk_der.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/providers/der/source/algidtype";

using qbr::ErrorSite;

struct AlgIdFree {
    void operator()(Asn1AlgorithmId *value) const { Asn1AlgorithmId_free(value); }
};

int decodeInto(const ErrorSite &err, ZkAlgorithmObject **slot, ZkBerInfo *berInfo) {
    ZkLibCtx *ctx = qbr::header(*slot)->libCtx;
    if (int status = qbr::attachOpenSSLOnce(*slot); status != 0)
        return err.pass(status, __LINE__);
    qbr::DerCoderList list;
    if (int status = qbr::resolveDerCoders(ctx, berInfo->coders, berInfo->count, &list); status != 0)
        return err.raise(status, __LINE__);

    Asn1AlgorithmId *raw = nullptr;
    if (int status = CorxDecodeAlgIdCreate(ctx, berInfo->ber, berInfo->berLen, &raw); status != 0)
        return err.pass(status, __LINE__);
    const std::unique_ptr<Asn1AlgorithmId, AlgIdFree> decoded(raw);

    // The coder that knows the identifier puts its own object into the slot
    // and destroys the one there.
    ZkU32 index = 0;
    const int status = qbr::walkDerCoders(
        list,
        [&](ZkDerCoder coder) {
            ZkDerCoderInfo info{};
            info.decode = ZkDerDecodeForm{ZK_DER_DECODE_ALGORITHM_ID, decoded.get(), berInfo};
            return coder(&info, slot, ZK_SEL_DER_DECODE);
        },
        &index);
    if (status == ZK_ERROR_UNKNOWN_BER)
        return err.raise(status, __LINE__, "no coder knows the identifier");
    return err.pass(status, __LINE__);
}

} // namespace

extern "C" ZK_EXPORT int ZkAlgorithmImplAlgId(ZkAlgorithmObject **object, void *info, ZkU32 selector) {
    auto *berInfo = static_cast<ZkBerInfo *>(info);
    ZkAlgorithmObject *target = object != nullptr ? *object : nullptr;
    return qbr::Entry(kSource, "ZkAlgorithmImplAlgId")
        .check(selector == ZK_SEL_ALGORITHM_PARAM_SET, ZK_ERROR_INVALID_TYPE)
        .notNull(object)
        .object(target, qbr::ObjectKind::Algorithm, ZK_ERROR_INVALID_ALG_OBJ)
        .rule([&] { return berInfo != nullptr && berInfo->ber != nullptr && berInfo->berLen != 0; },
              ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .rule([&] { return (*object)->algClass == 0; }, ZK_ERROR_INVALID_TYPE)  // the object already has a class
        .run([&](ErrorSite &err) {
            const int status = decodeInto(err, object, berInfo);
            // A coder that fails leaves the slot as it was; a cleared class byte
            // tells ZkCreateAlgorithmObject that the object is not usable.
            if (status != 0 && *object != nullptr)
                (*object)->algClass = 0;
            return status;
        });
}
