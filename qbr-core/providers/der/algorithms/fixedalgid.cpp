// fixedalgid.cpp - the body shared by the digest and HMAC coders.
#include "qbr-core/providers/der/algorithms/fixedalgid.h"

#include <cstring>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/util/api_guard.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/providers/der/source/asn1types.h"
#include "qbr-core/providers/opensslthread/openssl_binding.h"
#include "quiblumo/zk_algorithms.h"
#include "quiblumo/zk_der_type_codes.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/providers/der/algorithms/fixedalgid";

using qbr::ErrorSite;
using qbr::FixedAlgId;

// Equal identifiers: the same length, then the same octets by the library
// context's compare function (plain memcmp when no context is known).
bool sameOid(ZkLibCtx *ctx, const std::uint8_t *oid, ZkU32 oidLen, const FixedAlgId &coder) {
    if (oidLen != coder.oidLen)
        return false;
    if (qbr::isLibCtx(ctx))
        return ctx->memory->Memcmp(oid, coder.oid, oidLen, ctx->memory) == 0;
    return std::memcmp(oid, coder.oid, oidLen) == 0;
}

int encode(const FixedAlgId &coder, const ErrorSite &err, const ZkDerEncodeForm &form, void *object) {
    if (object != nullptr || form.object != nullptr)
        return err.raise(ZK_ERROR_NON_NULL_ARG, __LINE__, "these identifiers depend on no object");
    if (form.outLen == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    *form.outLen = coder.derLen;
    if (form.out == nullptr || form.outSize < coder.derLen)
        return err.raise(ZK_ERROR_BUFFER_TOO_SMALL, __LINE__);
    if (qbr::isLibCtx(form.libCtx))
        form.libCtx->memory->Memcpy(form.out, coder.der, coder.derLen, form.libCtx->memory);
    else
        std::memcpy(form.out, coder.der, coder.derLen);
    return 0;
}

int match(const FixedAlgId &coder, const ErrorSite &err, const ZkDerMatchForm &form, void *object) {
    if (object != nullptr)
        return err.raise(ZK_ERROR_NON_NULL_ARG, __LINE__);
    if (form.typeCode == nullptr || form.oid == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (!sameOid(form.libCtx, form.oid, form.oidLen, coder))
        return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__);
    *form.typeCode = coder.typeCode;
    if (form.paramFn != nullptr)
        *form.paramFn = nullptr;
    // The HMAC identifiers report the digest underneath: the type code is
    // what marks them as MACs.
    if (form.implFn != nullptr)
        *form.implFn = coder.digestImpl;
    return 0;
}

int decode(const FixedAlgId &coder, ErrorSite &err, const ZkDerDecodeForm &form, void *object) {
    if (object == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    // The kind decides what the object argument is: for any kind but an
    // AlgorithmIdentifier it is a key or parameter object, not a slot.
    if (form.kind != ZK_DER_DECODE_ALGORITHM_ID) {
        if (qbr::isObject(object))
            err.setObject(object);
        return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__);
    }
    auto **slot = static_cast<ZkAlgorithmObject **>(object);
    if (*slot == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (!qbr::isAlgorithmObject(*slot))
        return err.raise(ZK_ERROR_INVALID_ALG_OBJ, __LINE__);
    ZkLibCtx *ctx = qbr::header(*slot)->libCtx;
    err.setContext(ctx);
    const auto *decoded = static_cast<const Asn1AlgorithmId *>(form.decoded);
    if (decoded == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    // The parameters are not read: absent parameters decode like NULL ones.
    if (decoded->oid == nullptr || decoded->oid->data == nullptr ||
        !sameOid(ctx, decoded->oid->data, decoded->oid->length, coder))
        return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__);

    ZkHMACInfo hmacInfo{coder.digestImpl, nullptr};
    ZkAlgorithmObject *fresh = nullptr;
    if (int status = ZkCreateAlgorithmObject(ctx, coder.hmac ? ZkAlgorithmImplHMAC : coder.digestImpl,
                                             coder.hmac ? &hmacInfo : nullptr, &fresh);
        status != 0)
        return err.pass(status, __LINE__);
    if (int status = CorxLoadSpecial(fresh, CorxSpecialOpenSSLSetup, CorxSpecialOpenSSLCleanup, nullptr);
        status != 0) {
        ZkDestroyAlgorithmObject(&fresh);
        return err.pass(status, __LINE__);
    }
    // The caller's object gives way to the new one; only the slot is valid
    // from here on.
    ZkDestroyAlgorithmObject(slot);
    *slot = fresh;
    return 0;
}

} // namespace

namespace qbr {

int fixedAlgIdCoder(const FixedAlgId &coder, ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    // Each selector checks its own arguments (the coder protocol).
    return Entry(kSource, coder.coderName).run([&](ErrorSite &err) {
        switch (selector) {
        case ZK_SEL_DER_ENCODE:
            if (info == nullptr)
                return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
            err.setContext(isLibCtx(info->encode.libCtx) ? info->encode.libCtx : nullptr);
            return encode(coder, err, info->encode, object);
        case ZK_SEL_DER_DECODE:
            if (info == nullptr)
                return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
            return decode(coder, err, info->decode, object);
        case ZK_SEL_DER_MATCH:
            if (info == nullptr)
                return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
            err.setContext(isLibCtx(info->match.libCtx) ? info->match.libCtx : nullptr);
            return match(coder, err, info->match, object);
        default:
            // Accepts (804) and unknown selectors: never these coders'.  The
            // object, when there is one, names the context to record in.
            if (isObject(static_cast<ZkObject *>(object)))
                err.setObject(object);
            return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__);
        }
    });
}

} // namespace qbr
