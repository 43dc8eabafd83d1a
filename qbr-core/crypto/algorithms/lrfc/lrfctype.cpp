// lrfctype.cpp - building and destroying LRFC cipher objects, and the
// minimum-bits parameter.
#include <openssl/evp.h>

#include "qbr-core/crypto/algorithms/lrfc/lrfc.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/mpintctx.h"
#include "qbr-core/crypto/util/api_guard.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_block_cipher.h"
#include "quiblumo/zk_object.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char *kSource = "qbr-core/crypto/algorithms/lrfc/lrfctype";
constexpr std::uint8_t kLRFCVariantByte = 0x92;

static_assert(alignof(CorxLRFCOwn) <= alignof(CorxFPECipherHead));

CorxLRFCOwn *ownOf(void *classCtx) {
    return qbr::fpeCipherOwnOf<CorxLRFCOwn>(static_cast<CorxCipherClassCtx *>(classCtx));
}

ZkMpIntCtx *mpIntCtxFor(ZkLibCtx *ctx, const ZkLRFCInfo *info) {
    ZkMpIntCtx *mpCtx = info->mpCtx;
    if (mpCtx == nullptr)
        mpCtx = static_cast<ZkMpIntCtx *>(CorxGetLibCtxInfo(ctx, qbr::infoKey(qbr::InfoKey::MpIntCtx)));
    if (mpCtx == nullptr || !qbr::isMpIntCtx(mpCtx))
        return nullptr;
    return mpCtx;
}

// The inner objects made before the class context exists.
struct Inner {
    ZkAlgorithmObject *aes = nullptr;
    ZkAlgorithmObject *sha256 = nullptr;
    EVP_CIPHER_CTX *evp = nullptr;
    void destroy() {
        ZkDestroyAlgorithmObject(&aes);
        ZkDestroyAlgorithmObject(&sha256);
        EVP_CIPHER_CTX_free(evp);
        evp = nullptr;
    }
};

void uninstallClassCtx(ZkAlgorithmObject *object, CorxCipherClassCtx *classCtx) {
    if (object->classCtx != classCtx)
        return;
    object->classCtx = nullptr;
    object->classCtxDestroy = nullptr;
    object->algClass = 0;
    object->subtype = 0;
    object->variant = 0;
    object->keyParam = nullptr;
}

// Everything creation may have built, torn down in the reverse order.  Once
// the class context holds the inner objects its destroy function frees them.
void undoCreation(ZkAlgorithmObject *object, Inner *inner, CorxCipherClassCtx *classCtx) {
    inner->destroy();
    if (classCtx != nullptr) {
        uninstallClassCtx(object, classCtx);
        LRFCClassCtxDestroy(object, classCtx);
    }
    CorxMarkAlgorithmUnusable(object);
}

int makeInner(const qbr::ErrorSite &err, ZkAlgorithmObject *object, const ZkLRFCInfo *info, Inner *inner) {
    ZkLibCtx *ctx = qbr::header(object)->libCtx;
    ZkBlockCipherInfo blockInfo{info->blockCipherInfo, nullptr, nullptr, nullptr, nullptr};
    if (int status = ZkCreateAlgorithmObject(ctx, info->blockCipherImpl, &blockInfo, &inner->aes); status != 0)
        return err.pass(status, __LINE__);
    if (inner->aes->subtype != ZK_CIPHER_SUBTYPE_AES || !qbr::isCipherClass(inner->aes->algClass))
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "block cipher is not AES");
    if (info->tweak != nullptr && info->tweakLength != 0 && info->tweakLength != qbr::lrfc::kBlockLength)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "tweak is not one AES block");
    if (int status = ZkCreateAlgorithmObject(ctx, info->digestImpl, info->digestInfo, &inner->sha256); status != 0)
        return err.pass(status, __LINE__);
    const CorxDigestClassCtx *digest = qbr::digestCtxOf(inner->sha256);
    if (inner->sha256->algClass != ZK_ALG_CLASS_DIGEST || digest == nullptr)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "digest object expected");
    if (digest->digestId != ZK_DIGEST_ID_SHA256 || digest->digestLength != qbr::lrfc::kDigestLength)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "digest is not SHA-256");
    inner->evp = EVP_CIPHER_CTX_new();
    if (inner->evp == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    return 0;
}

int createLRFC(const qbr::ErrorSite &err, ZkAlgorithmObject *object, const ZkLRFCInfo *info) {
    ZkLibCtx *ctx = qbr::header(object)->libCtx;
    if (object->algClass != 0 || object->classCtx != nullptr)
        return err.raise(ZK_ERROR_INVALID_SET, __LINE__);
    if (info == nullptr || info->blockCipherImpl == nullptr || info->digestImpl == nullptr ||
        info->packing == nullptr)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    ZkMpIntCtx *mpCtx = mpIntCtxFor(ctx, info);
    if (mpCtx == nullptr || info->variant > 1)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);

    Inner inner;
    if (int status = makeInner(err, object, info, &inner); status != 0) {
        undoCreation(object, &inner, nullptr);
        return status;
    }
    const std::uint32_t tweakLength = info->tweak != nullptr ? info->tweakLength : 0;

    CorxCipherClassCtx *classCtx = nullptr;
    if (int status =
            CorxAllocFPECipherClassCtx(object, sizeof(CorxLRFCOwn), 1, 1, qbr::lrfc::kBlockLength, &classCtx);
        status != 0) {
        undoCreation(object, &inner, nullptr);
        return err.pass(status, __LINE__);
    }
    if (tweakLength > 0) {
        ZkMemoryCtx *memory = qbr::memoryOf(object);
        memory->Memcpy(classCtx->vector, info->tweak, tweakLength, memory);
    }
    classCtx->vectorLength = tweakLength;
    classCtx->GetOutputSize = LRFCEncDecGetOutputSize;
    classCtx->EncryptInit = LRFCInit;
    classCtx->DecryptInit = LRFCInit;
    classCtx->EncryptUpdate = LRFCUpdate;
    classCtx->DecryptUpdate = LRFCUpdate;
    classCtx->setupStage = ZK_CIPHER_SETUP_COMPLETE;
    CorxLRFCOwn *own = ownOf(classCtx);
    own->blockLength = qbr::lrfc::kBlockLength;
    own->rounds = qbr::lrfc::kDefaultRounds;
    own->digestLength = qbr::lrfc::kDigestLength;
    own->minBits = ZK_LRFC_DEFAULT_MIN_BITS;
    own->variant = info->variant;
    // From here the class context owns the inner objects.
    own->aes = inner.aes;
    own->sha256 = inner.sha256;
    own->rounds128 = inner.evp;
    inner = Inner{};

    if (int status = ZkAcquireObjectReference(mpCtx); status != 0) {
        undoCreation(object, &inner, classCtx);
        return err.pass(status, __LINE__);
    }
    own->mpCtx = mpCtx;
    // The object must be an FPE cipher before the packer runs: packers set
    // their range lists through the algorithm parameters, which check that.
    if (int status = CorxInstallClassCtx(object, ZK_ALG_CLASS_CIPHER, classCtx, LRFCClassCtxDestroy); status != 0) {
        undoCreation(object, &inner, classCtx);
        return err.pass(status, __LINE__);
    }
    object->subtype = ZK_CIPHER_SUBTYPE_LRFC;
    object->variant = kLRFCVariantByte;
    ZkFPEPackingInfo packing{info->packingInfo, qbr::fpeCtxOf(classCtx)};
    if (int status = info->packing(object, &packing, ZK_SEL_PACKING_SCHEME); status != 0) {
        undoCreation(object, &inner, classCtx);
        return err.pass(status, __LINE__);
    }
    object->keyParam = own->aes->keyParam;
    return 0;
}

// The LRFC fields of object, or of the LRFC member of an FPE-choose object;
// nullptr for anything else.
CorxLRFCOwn *lrfcOwnOf(ZkAlgorithmObject *object) {
    for (int depth = 0; depth < 2; ++depth) {
        CorxCipherClassCtx *classCtx = qbr::fpeCipherCtxOf(object);
        if (classCtx == nullptr)
            return nullptr;
        if (object->subtype == ZK_CIPHER_SUBTYPE_LRFC)
            return ownOf(classCtx);
        if (object->subtype != ZK_CIPHER_SUBTYPE_FPE_CHOOSE)
            return nullptr;
        object = qbr::fpeCipherOwnOf<CorxFPEChooseOwnHead>(classCtx)->members[0];
    }
    return nullptr;
}

} // namespace

int LRFCClassCtxDestroy(ZkObject *object, void *classCtx) {
    if (object == nullptr || classCtx == nullptr)
        return 0;
    CorxLRFCOwn *own = ownOf(classCtx);
    qbr::wipeAndFree(object, own->key);
    own->key = nullptr;
    own->keyLength = 0;
    qbr::wipeAndFree(object, own->largest);
    own->largest = nullptr;
    EVP_CIPHER_CTX_free(own->rounds128); // cleanses the schedule
    own->rounds128 = nullptr;
    ZkDestroyAlgorithmObject(&own->aes);
    ZkDestroyAlgorithmObject(&own->sha256);
    // The reference goes after the packer released its own.
    ZkMpIntCtx *mpCtx = own->mpCtx;
    own->mpCtx = nullptr;
    CorxFPECipherClassCtxDestroy(object, classCtx);
    ZkDestroyMpIntCtx(&mpCtx);
    return 0;
}

extern "C" ZK_EXPORT int ZkAlgorithmImplLRFC(ZkAlgorithmObject **object, void *info, ZkU32 selector) {
    ZkAlgorithmObject *target = object == nullptr ? nullptr : *object;
    qbr::ErrorSite err(nullptr, target, kSource, "ZkAlgorithmImplLRFC");
    if (selector != ZK_SEL_ALGORITHM_PARAM_SET)
        return err.raise(ZK_ERROR_INVALID_TYPE, __LINE__);
    if (target == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (!qbr::isAlgorithmObject(target))
        return err.raise(ZK_ERROR_INVALID_ALG_OBJ, __LINE__);
    return qbr::guarded(err, [&] { return createLRFC(err, target, static_cast<const ZkLRFCInfo *>(info)); });
}

extern "C" ZK_EXPORT int ZkAlgorithmParamAlternateLRFCMin(ZkAlgorithmObject *object, void *info, ZkU32 selector) {
    qbr::ErrorSite err(nullptr, object, kSource, "ZkAlgorithmParamAlternateLRFCMin");
    if (object == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    return qbr::guarded(err, [&] {
        CorxLRFCOwn *own = lrfcOwnOf(object);
        if (own == nullptr)
            return err.raise(ZK_ERROR_INVALID_OBJ, __LINE__);
        if (selector == ZK_SEL_ALGORITHM_PARAM_SET) {
            const auto *value = static_cast<const ZkU32 *>(info);
            if (value == nullptr || *value < ZK_LRFC_LOWEST_MIN_BITS || *value >= ZK_LRFC_DEFAULT_MIN_BITS)
                return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
            own->minBits = *value;
            return 0;
        }
        if (selector == ZK_SEL_ALGORITHM_PARAM_GET) {
            if (info == nullptr)
                return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
            *static_cast<ZkU32 **>(info) = &own->minBits;
            return 0;
        }
        return err.raise(ZK_ERROR_INVALID_TYPE, __LINE__);
    });
}
