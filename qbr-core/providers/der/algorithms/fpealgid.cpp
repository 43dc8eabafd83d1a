// fpealgid.cpp - the body shared by the format-preserving cipher coders.
#include "qbr-core/providers/der/algorithms/fpealgid.h"

#include <memory>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/algorithms/packers/fpectx.h"
#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/mpintctx.h"
#include "qbr-core/crypto/util/api_guard.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/providers/der/algorithms/cipher_algid.h"
#include "qbr-core/providers/der/algorithms/fpeparams.h"
#include "qbr-core/providers/der/source/algid.h"
#include "qbr-core/providers/der/source/asn1types.h"
#include "qbr-core/providers/opensslthread/openssl_binding.h"
#include "quiblumo/zk_algorithms.h"
#include "quiblumo/zk_brcw.h"
#include "quiblumo/zk_ffx.h"
#include "quiblumo/zk_fpe_packing.h"
#include "quiblumo/zk_libctx.h"
#include "quiblumo/zk_lrfc.h"
#include "quiblumo/zk_mpint.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace qbr::der {
namespace {

using qbr::ErrorSite;

constexpr const char kSource[] = "qbr-core/providers/der/algorithms/fpealgid";
constexpr ZkU32 kOidLength = 10;

// A cipher of the coder's kind: class, subtype and variant byte (the state
// byte says nothing about what the cipher is), with its class context.
bool isCoderCipher(const FpeCoderTraits &traits, void *object) {
    if (!qbr::isAlgorithmObject(static_cast<ZkObject *>(object)))
        return false;
    auto *cipher = qbr::asAlgorithm(static_cast<ZkObject *>(object));
    return cipher->algClass == ZK_ALG_CLASS_CIPHER && cipher->subtype == traits.subtype &&
           cipher->variant == traits.variantByte && qbr::fpeCipherCtxOf(cipher) != nullptr;
}

struct MpIntCtxRelease {
    void operator()(ZkMpIntCtx *mpCtx) const { ZkDestroyMpIntCtx(&mpCtx); }
};
using OwnedMpIntCtx = std::unique_ptr<ZkMpIntCtx, MpIntCtxRelease>;

int encode(const FpeCoderTraits &traits, ErrorSite &err, const ZkDerEncodeForm &form) {
    if (form.outLen == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (!isCoderCipher(traits, form.object))
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "not a cipher of this identifier");
    auto *cipher = qbr::asAlgorithm(static_cast<ZkObject *>(form.object));
    err.setObject(cipher);
    // A coder may be called directly without a context: the cipher's serves.
    ZkLibCtx *ctx = qbr::isLibCtx(form.libCtx) ? form.libCtx : qbr::header(cipher)->libCtx;
    err.setContext(ctx);

    TableBlock params(ctx->memory);
    ZkU32 paramsLength = 0;
    if (int status = CorxEncodeFPEParamsAlloc(ctx, cipher, traits.variantOf(cipher), params.slot(), &paramsLength);
        status != 0)
        return err.pass(status, __LINE__);
    const ZkU32 outSize = form.out == nullptr ? 0 : form.outSize;
    // Without parameters the identifier carries NULL ones.
    return err.pass(CorxEncodeAlgId(ctx, traits.oid->data(), kOidLength, params.get(), paramsLength, 1, form.out,
                                    outSize, form.outLen),
                    __LINE__);
}

int match(const FpeCoderTraits &traits, const ErrorSite &err, const ZkDerMatchForm &form, void *object) {
    if (object != nullptr)
        return err.raise(ZK_ERROR_NON_NULL_ARG, __LINE__);
    if (form.typeCode == nullptr || form.oid == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (!sameCipherOid(form.libCtx, form.oid, form.oidLen, *traits.oid))
        return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__);
    *form.typeCode = traits.typeCode;
    if (form.paramFn != nullptr)
        *form.paramFn = reinterpret_cast<ZkDerParamFunction>(traits.keyParam);
    if (form.implFn != nullptr)
        *form.implFn = nullptr;
    return 0;
}

// The library context's multiple-precision context, or one made for this
// decode when the context keeps none (*made then owns it).
int mpIntCtxFor(ZkLibCtx *ctx, const ErrorSite &err, ZkMpIntCtx **mpCtx, OwnedMpIntCtx *made) {
    void *kept = nullptr;
    const int status = ZkGetLibCtxParam(ctx, ZkLibCtxParamMpCtx, &kept);
    if (status == 0 && qbr::isMpIntCtx(static_cast<ZkObject *>(kept))) {
        *mpCtx = static_cast<ZkMpIntCtx *>(kept);
        return 0;
    }
    if (status != 0 && status != ZK_ERROR_GET_INFO_UNAVAILABLE)
        return err.pass(status, __LINE__);
    ZkMpIntCtx *fresh = nullptr;
    if (int created = ZkCreateMpIntCtx(ctx, ZkMpIntImplOpenSSL, nullptr, &fresh); created != 0)
        return err.pass(created, __LINE__);
    made->reset(fresh);
    *mpCtx = fresh;
    return 0;
}

// Creates the cipher of the coder's kind with the ranges packer.
int createCipher(const FpeCoderTraits &traits, ZkLibCtx *ctx, ZkMpIntCtx *mpCtx, ZkU32 variant,
                 const std::uint8_t *tweak, ZkU32 tweakLength, ZkAlgorithmObject **cipher) {
    switch (traits.infoKind) {
    case FpeInfoKind::LRFC: {
        ZkLRFCInfo info{traits.blockCipherImpl, nullptr, ZkAlgorithmImplSHA256, nullptr, ZkFPEPackingASCII, mpCtx,
                        mpCtx, tweak, tweakLength, variant};
        return ZkCreateAlgorithmObject(ctx, traits.cipherImpl, &info, cipher);
    }
    case FpeInfoKind::BRCW: {
        ZkBRCWInfo info{traits.blockCipherImpl, nullptr, ZkFPEPackingASCII, mpCtx, tweak, tweakLength, variant};
        return ZkCreateAlgorithmObject(ctx, traits.cipherImpl, &info, cipher);
    }
    case FpeInfoKind::FFX: {
        ZkFFXInfo info{traits.blockCipherImpl, nullptr, ZkFPEPackingASCII, mpCtx, mpCtx, tweak, tweakLength, variant};
        return ZkCreateAlgorithmObject(ctx, traits.cipherImpl, &info, cipher);
    }
    }
    return ZK_ERROR_INVALID_IMPL;
}

int decode(const FpeCoderTraits &traits, ErrorSite &err, const ZkDerDecodeForm &form, void *object) {
    CipherDecodeStart start;
    if (int status = startCipherDecode(err, form, object, *traits.oid, &start); status != 0)
        return status;
    ZkLibCtx *ctx = start.ctx;
    // The library always writes parameters, but the identifier alone names
    // the cipher unambiguously.
    ZkU32 variant = 0;
    TableBlock tweak(ctx->memory);
    ZkU32 tweakLength = 0;
    if (int status = CorxDecodeFPEParamsAlloc(ctx, start.params, start.paramsLength, &variant, tweak.slot(), &tweakLength);
        status != 0)
        return err.pass(status, __LINE__);

    ZkMpIntCtx *mpCtx = nullptr;
    // Declared before the cipher: a context made here is released after the
    // cipher (and its packer) took their own references.
    OwnedMpIntCtx made;
    if (int status = mpIntCtxFor(ctx, err, &mpCtx, &made); status != 0)
        return status;
    ZkAlgorithmObject *created = nullptr;
    if (int status = createCipher(traits, ctx, mpCtx, variant, tweak.get(), tweakLength, &created); status != 0)
        return err.pass(status, __LINE__);
    OwnedAlgorithm fresh(created);
    // Every cipher built here, FFX included, keeps the OpenSSL binding
    // referenced for its life.
    return installCipher(err, start.slot, fresh);
}

// The context a refusal of an unserved selector belongs to, when known.
void noteObject(ErrorSite &err, void *object) {
    if (qbr::isObject(static_cast<ZkObject *>(object)))
        err.setObject(object);
}

} // namespace

int fpeAlgIdCoder(const FpeCoderTraits &traits, ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    // Each selector checks its own arguments (the coder protocol).
    return qbr::Entry(kSource, traits.coderName).run([&](ErrorSite &err) {
        return routeCipherCoder(
            err, info, object, selector, [&](const ZkDerEncodeForm &form) { return encode(traits, err, form); },
            [&](const ZkDerDecodeForm &form) { return decode(traits, err, form, object); },
            [&](const ZkDerMatchForm &form) { return match(traits, err, form, object); },
            [&] {
                // Accepts (804) and unknown selectors: never these coders'.
                noteObject(err, object);
                return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__);
            });
    });
}

} // namespace qbr::der
