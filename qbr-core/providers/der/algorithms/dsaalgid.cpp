// dsaalgid.cpp - the DSA signature identifiers: dsa-with-sha1 (RFC 3279
// section 2.2.2; id-dsa accepted on decode), dsa-with-sha224 and
// dsa-with-sha256 (RFC 5758 section 3.1), parameters absent.  A decode
// builds a DSA sign-and-verify object bound to the identifier's digest.
#include <cstring>

#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/providers/der/oids.h"
#include "qbr-core/providers/der/source/asn1types.h"
#include "qbr-core/providers/opensslthread/openssl_binding.h"
#include "quiblumo/zk_algorithms.h"
#include "quiblumo/zk_der_coders.h"
#include "quiblumo/zk_der_type_codes.h"
#include "quiblumo/zk_dsa.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/providers/der/algorithms/dsaalgid";

using qbr::ErrorSite;

struct DsaAlgId {
    const char *name;
    const std::uint8_t *oid;
    ZkU32 oidLen;
    const std::uint8_t *der;
    ZkU32 derLen;
    ZkU32 typeCode;
    ZkAlgorithmImpl digestImpl;
    ZkU32 digest;
    bool acceptsIdDsa;
};

constexpr std::uint8_t kDerSha1[] = {0x30, 0x09, 0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x38, 0x04, 0x03};
constexpr std::uint8_t kDerSha224[] = {0x30, 0x0B, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                       0x65, 0x03, 0x04, 0x03, 0x01};
constexpr std::uint8_t kDerSha256[] = {0x30, 0x0B, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                       0x65, 0x03, 0x04, 0x03, 0x02};

bool sameOid(ZkLibCtx *ctx, const std::uint8_t *a, ZkU32 aLen, const std::uint8_t *b, ZkU32 bLen) {
    if (a == nullptr || aLen != bLen)
        return false;
    if (qbr::isLibCtx(ctx))
        return ctx->memory->Memcmp(a, b, aLen, ctx->memory) == 0;
    return std::memcmp(a, b, aLen) == 0;
}

int decode(const DsaAlgId &coder, ErrorSite &err, const ZkDerDecodeForm &form, void *object) {
    if (form.kind != ZK_DER_DECODE_ALGORITHM_ID || object == nullptr)
        return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__);
    auto **slot = static_cast<ZkAlgorithmObject **>(object);
    if (*slot == nullptr || !qbr::isAlgorithmObject(*slot))
        return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__);
    ZkLibCtx *ctx = qbr::header(*slot)->libCtx;
    err.setContext(ctx);
    const auto *decoded = static_cast<const Asn1AlgorithmId *>(form.decoded);
    if (decoded == nullptr || decoded->oid == nullptr)
        return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__);
    const bool mine = sameOid(ctx, decoded->oid->data, decoded->oid->length, coder.oid, coder.oidLen) ||
                      (coder.acceptsIdDsa && sameOid(ctx, decoded->oid->data, decoded->oid->length,
                                                     qbr::oid::kIdDsa.data(), qbr::oid::kIdDsa.size()));
    if (!mine)
        return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__);
    ZkSignatureForm form2 = ZK_SIGNATURE_FORM_DER;
    ZkAlgorithmObject *fresh = nullptr;
    if (int status = ZkCreateAlgorithmObject(ctx, ZkAlgorithmImplDSASignVerify, &form2, &fresh); status != 0)
        return err.pass(status, __LINE__);
    if (int status = CorxLoadSpecial(fresh, CorxSpecialOpenSSLSetup, CorxSpecialOpenSSLCleanup, nullptr);
        status != 0) {
        ZkDestroyAlgorithmObject(&fresh);
        return err.pass(status, __LINE__);
    }
    ZkDestroyAlgorithmObject(slot);
    *slot = fresh;
    // The identifier's digest is locked in: the callers' digest word is no
    // longer taken.
    CorxSignClassCtx *ctxSign = qbr::signCtxOf(fresh);
    ctxSign->digestCheck = static_cast<std::int16_t>(-0x8000);
    ctxSign->digestAlgorithm = coder.digest;
    return 0;
}

int coderBody(const DsaAlgId &coder, ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    return qbr::Entry(kSource, coder.name).run([&](ErrorSite &err) {
        switch (selector) {
        case ZK_SEL_DER_ENCODE: {
            if (info == nullptr)
                return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
            const ZkDerEncodeForm &form = info->encode;
            err.setContext(qbr::isLibCtx(form.libCtx) ? form.libCtx : nullptr);
            if (object != nullptr || form.object != nullptr || form.outLen == nullptr)
                return err.raise(ZK_ERROR_NON_NULL_ARG, __LINE__);
            *form.outLen = coder.derLen;
            if (form.out == nullptr || form.outSize < coder.derLen)
                return err.raise(ZK_ERROR_BUFFER_TOO_SMALL, __LINE__);
            std::memcpy(form.out, coder.der, coder.derLen);
            return 0;
        }
        case ZK_SEL_DER_DECODE:
            if (info == nullptr)
                return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__);
            return decode(coder, err, info->decode, object);
        case ZK_SEL_DER_MATCH: {
            if (info == nullptr)
                return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
            const ZkDerMatchForm &form = info->match;
            err.setContext(qbr::isLibCtx(form.libCtx) ? form.libCtx : nullptr);
            if (object != nullptr)
                return err.raise(ZK_ERROR_NON_NULL_ARG, __LINE__);
            if (form.typeCode == nullptr || form.oid == nullptr)
                return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
            if (!sameOid(form.libCtx, form.oid, form.oidLen, coder.oid, coder.oidLen))
                return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__);
            *form.typeCode = coder.typeCode;
            if (form.paramFn != nullptr)
                *form.paramFn = nullptr;
            if (form.implFn != nullptr)
                *form.implFn = coder.digestImpl;
            return 0;
        }
        default:
            if (qbr::isObject(static_cast<ZkObject *>(object)))
                err.setObject(object);
            return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__);
        }
    });
}

const DsaAlgId kSha1{"ZkDerCoderDSAwSHA1", qbr::oid::kDsaWithSha1.data(), qbr::oid::kDsaWithSha1.size(), kDerSha1,
                     sizeof kDerSha1, ZK_DER_TYPE_DSA_SHA1, ZkAlgorithmImplSHA1, ZK_DIGEST_ID_SHA1, true};
const DsaAlgId kSha224{"ZkDerCoderDSAwSHA224", qbr::oid::kDsaWithSha224.data(), qbr::oid::kDsaWithSha224.size(),
                       kDerSha224, sizeof kDerSha224, ZK_DER_TYPE_DSA_SHA224, ZkAlgorithmImplSHA224,
                       ZK_DIGEST_ID_SHA224, false};
const DsaAlgId kSha256{"ZkDerCoderDSAwSHA256", qbr::oid::kDsaWithSha256.data(), qbr::oid::kDsaWithSha256.size(),
                       kDerSha256, sizeof kDerSha256, ZK_DER_TYPE_DSA_SHA256, ZkAlgorithmImplSHA256,
                       ZK_DIGEST_ID_SHA256, false};

} // namespace

extern "C" ZK_EXPORT int ZkDerCoderDSAwSHA1(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    return coderBody(kSha1, info, object, selector);
}
extern "C" ZK_EXPORT int ZkDerCoderDSAwSHA224(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    return coderBody(kSha224, info, object, selector);
}
extern "C" ZK_EXPORT int ZkDerCoderDSAwSHA256(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    return coderBody(kSha256, info, object, selector);
}
