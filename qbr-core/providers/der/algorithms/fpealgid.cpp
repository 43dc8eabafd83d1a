// fpealgid.cpp - the body shared by the format-preserving cipher coders.
#include "qbr-core/providers/der/algorithms/fpealgid.h"

#include <cstring>
#include <memory>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/algorithms/packers/fpectx.h"
#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/mpintctx.h"
#include "qbr-core/crypto/util/api_guard.h"
#include "qbr-core/crypto/util/error_site.h"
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

// Equal identifiers: the same length, then the same octets by the library
// context's compare function (plain memcmp when no context is known).
bool sameOid(ZkLibCtx *ctx, const std::uint8_t *oid, ZkU32 oidLen, const FpeCoderTraits &traits) {
    if (oid == nullptr || oidLen != kOidLength)
        return false;
    if (qbr::isLibCtx(ctx))
        return ctx->memory->Memcmp(oid, traits.oid->data(), kOidLength, ctx->memory) == 0;
    return std::memcmp(oid, traits.oid->data(), kOidLength) == 0;
}

// A cipher of the coder's kind: class, subtype and variant byte (the state
// byte says nothing about what the cipher is), with its class context.
bool isCoderCipher(const FpeCoderTraits &traits, void *object) {
    if (!qbr::isAlgorithmObject(static_cast<ZkObject *>(object)))
        return false;
    auto *cipher = qbr::asAlgorithm(static_cast<ZkObject *>(object));
    return cipher->algClass == ZK_ALG_CLASS_CIPHER && cipher->subtype == traits.subtype &&
           cipher->variant == traits.variantByte && qbr::fpeCipherCtxOf(cipher) != nullptr;
}

// A block of a memory table, freed on every path.
class TableBlock {
public:
    explicit TableBlock(ZkMemoryCtx *memory) : memory_(memory) {}
    ~TableBlock() { qbr::tableFree(memory_, data_); }
    TableBlock(const TableBlock &) = delete;
    TableBlock &operator=(const TableBlock &) = delete;
    std::uint8_t **slot() { return &data_; }
    std::uint8_t *get() const { return data_; }

private:
    ZkMemoryCtx *memory_;
    std::uint8_t *data_ = nullptr;
};

struct MpIntCtxRelease {
    void operator()(ZkMpIntCtx *mpCtx) const { ZkDestroyMpIntCtx(&mpCtx); }
};
using OwnedMpIntCtx = std::unique_ptr<ZkMpIntCtx, MpIntCtxRelease>;

struct AlgorithmRelease {
    void operator()(ZkAlgorithmObject *object) const { ZkDestroyAlgorithmObject(&object); }
};
using OwnedAlgorithm = std::unique_ptr<ZkAlgorithmObject, AlgorithmRelease>;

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
    if (!sameOid(form.libCtx, form.oid, form.oidLen, traits))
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
    if (object == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    // The kind decides what the object argument is: for any kind but an
    // AlgorithmIdentifier it is a key or parameter object, not a slot.
    if (form.kind != ZK_DER_DECODE_ALGORITHM_ID) {
        if (qbr::isObject(static_cast<ZkObject *>(object)))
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
    if (decoded == nullptr || decoded->oid == nullptr ||
        !sameOid(ctx, decoded->oid->data, decoded->oid->length, traits))
        return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__);

    // Absent parameters read as none: the library always writes some, but
    // the identifier alone names the cipher unambiguously.
    const std::uint8_t *params = decoded->params != nullptr ? decoded->params->data : nullptr;
    const ZkU32 paramsLength = params != nullptr ? decoded->params->length : 0;
    ZkU32 variant = 0;
    TableBlock tweak(ctx->memory);
    ZkU32 tweakLength = 0;
    if (int status = CorxDecodeFPEParamsAlloc(ctx, params, paramsLength, &variant, tweak.slot(), &tweakLength);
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
    // referenced for its life: all of them run AES through OpenSSL.
    const int special = CorxLoadSpecial(fresh.get(), CorxSpecialOpenSSLSetup, CorxSpecialOpenSSLCleanup, nullptr);
    if (special != 0 && special != ZK_ERROR_SPECIAL_SETUP_NOT_NEEDED)
        return err.pass(special, __LINE__);
    // The caller's object gives way to the new one; only the slot is valid
    // from here on.
    ZkDestroyAlgorithmObject(slot);
    *slot = fresh.release();
    return 0;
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
        switch (selector) {
        case ZK_SEL_DER_ENCODE:
            if (object != nullptr)
                return err.raise(ZK_ERROR_NON_NULL_ARG, __LINE__);
            if (info == nullptr)
                return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
            err.setContext(qbr::isLibCtx(info->encode.libCtx) ? info->encode.libCtx : nullptr);
            return encode(traits, err, info->encode);
        case ZK_SEL_DER_DECODE:
            if (info == nullptr)
                return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
            return decode(traits, err, info->decode, object);
        case ZK_SEL_DER_MATCH:
            if (info == nullptr)
                return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
            err.setContext(qbr::isLibCtx(info->match.libCtx) ? info->match.libCtx : nullptr);
            return match(traits, err, info->match, object);
        default:
            // Accepts (804) and unknown selectors: never these coders'.
            noteObject(err, object);
            return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__);
        }
    });
}

} // namespace qbr::der
