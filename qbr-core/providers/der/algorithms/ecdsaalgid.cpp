// ecdsaalgid.cpp - the ECDSA signature AlgorithmIdentifiers
// ecdsa-with-SHA1, -SHA224 and -SHA256 (RFC 5758 section 3.2, parameters
// absent): written by copying, decoded into a sign-and-verify object (DER
// signatures) bound to the identifier's digest.
#include <cstring>

#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/providers/der/algorithms/ecdsacoders.h"
#include "qbr-core/providers/der/source/asn1types.h"
#include "qbr-core/providers/opensslthread/openssl_binding.h"
#include "quiblumo/zk_algorithms.h"
#include "quiblumo/zk_der_type_codes.h"
#include "quiblumo/zk_ecdsa.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/providers/der/algorithms/ecdsaalgid";

using qbr::ErrorSite;
using qbr::ecdsader::SignatureId;

// The identifier has no parameters, so its whole DER is a constant in the table and no object is
// involved. As in the DSA coders, the length is reported even when the buffer is missing or too
// small.
int encode(const SignatureId &id, const ErrorSite &err, const ZkDerEncodeForm &form, void *object) {
    if (object != nullptr || form.object != nullptr || form.outLen == nullptr)
        return err.raise(ZK_ERROR_NON_NULL_ARG, __LINE__);
    *form.outLen = id.derLen;
    if (form.out == nullptr || form.outSize < id.derLen)
        return err.raise(ZK_ERROR_BUFFER_TOO_SMALL, __LINE__);
    std::memcpy(form.out, id.der, id.derLen);
    return 0;
}

// Compares the OID with the table entry and writes the outputs only when it fits.
int match(const SignatureId &id, const ErrorSite &err, const ZkDerMatchForm &form, void *object) {
    if (object != nullptr)
        return err.raise(ZK_ERROR_NON_NULL_ARG, __LINE__);
    if (form.typeCode == nullptr || form.oid == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (!qbr::ecdsader::sameBytes(form.libCtx, form.oid, form.oidLen, id.oid, id.oidLen))
        return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__);
    *form.typeCode = id.typeCode;
    if (form.paramFn != nullptr)
        *form.paramFn = nullptr;
    // Hands back the digest implementation that belongs to the signature algorithm, where the DSA
    // coders return null.
    if (form.implFn != nullptr)
        *form.implFn = id.digestImpl;
    return 0;
}

// `object` is the address of the caller's algorithm object pointer. On success the object behind
// it is replaced by a new one; on failure the caller keeps the old object unchanged.
int decode(const SignatureId &id, ErrorSite &err, const ZkDerDecodeForm &form, void *object) {
    auto **slot = static_cast<ZkAlgorithmObject **>(object);
    if (form.kind != ZK_DER_DECODE_ALGORITHM_ID || slot == nullptr || *slot == nullptr ||
        !qbr::isAlgorithmObject(*slot))
        return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__);
    // Taken from the old object now, because the new one is created in the same context and the
    // old one is destroyed further down.
    ZkLibCtx *ctx = qbr::header(*slot)->libCtx;
    err.setContext(ctx);
    const auto *decoded = static_cast<const Asn1AlgorithmId *>(form.decoded);
    if (decoded == nullptr || decoded->oid == nullptr || decoded->oid->data == nullptr ||
        !qbr::ecdsader::sameBytes(ctx, decoded->oid->data, decoded->oid->length, id.oid, id.oidLen))
        return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__);
    // Makes the new object take DER signatures.
    ZkU32 signatureForm = ZK_SIGNATURE_FORM_DER;
    ZkAlgorithmObject *fresh = nullptr;
    if (int status = ZkCreateAlgorithmObject(ctx, ZkAlgorithmImplECDSASignVerify, &signatureForm, &fresh);
        status != 0)
        return err.pass(status, __LINE__);
    if (int status = CorxLoadSpecial(fresh, CorxSpecialOpenSSLSetup, CorxSpecialOpenSSLCleanup, nullptr);
        status != 0) {
        // The half-built object is not yet in the caller's slot, so it has to be destroyed here or
        // it would leak.
        ZkDestroyAlgorithmObject(&fresh);
        return err.pass(status, __LINE__);
    }
    // The old object goes only after both steps that can fail have succeeded. Destroying it sooner
    // would leave the caller with nothing on an error.
    ZkDestroyAlgorithmObject(slot);
    *slot = fresh;
    // The identifier names the digest: the caller's digest algorithm is no
    // longer taken.
    CorxSignClassCtx *sign = qbr::signCtxOf(fresh);
    sign->digestCheck = -1;
    sign->digestAlgorithm = id.digestKind;
    return 0;
}

// Shared body of the three coders, which differ only in their table entry. Encode and match take
// the error context from their forms, while decode takes it from the object it replaces.
int signatureCoder(const SignatureId &id, ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    return qbr::Entry(kSource, id.coderName).run([&](ErrorSite &err) {
        switch (selector) {
        case ZK_SEL_DER_ENCODE:
            if (info == nullptr)
                return err.raise(ZK_ERROR_NON_NULL_ARG, __LINE__);
            err.setContext(qbr::isLibCtx(info->encode.libCtx) ? info->encode.libCtx : nullptr);
            return encode(id, err, info->encode, object);
        case ZK_SEL_DER_DECODE:
            if (info == nullptr)
                return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__);
            return decode(id, err, info->decode, object);
        case ZK_SEL_DER_MATCH:
            if (info == nullptr)
                return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
            err.setContext(qbr::isLibCtx(info->match.libCtx) ? info->match.libCtx : nullptr);
            return match(id, err, info->match, object);
        // ZK_SEL_DER_ACCEPTS has no case of its own and ends here, so these coders never claim an
        // object for encoding.
        default:
            if (qbr::isObject(static_cast<ZkObject *>(object)))
                err.setObject(object);
            return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__);
        }
    });
}

} // namespace

// The index ties each coder to its entry: 0 for SHA1, 1 for SHA224, 2 for SHA256. Reordering
// kSignatureIds means changing these indices too.
extern "C" ZK_EXPORT int ZkDerCoderECDSAwSHA1(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    return signatureCoder(qbr::ecdsader::kSignatureIds[0], info, object, selector);
}

extern "C" ZK_EXPORT int ZkDerCoderECDSAwSHA224(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    return signatureCoder(qbr::ecdsader::kSignatureIds[1], info, object, selector);
}

extern "C" ZK_EXPORT int ZkDerCoderECDSAwSHA256(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    return signatureCoder(qbr::ecdsader::kSignatureIds[2], info, object, selector);
}
