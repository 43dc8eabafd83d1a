// fpelongtype.cpp - building and destroying FPE long cipher objects; the
// destroy function also serves AES-EMES, whose block has the same layout.
#include <openssl/crypto.h>

#include "qbr-core/crypto/algorithms/ffx/ffxshared.h"
#include "qbr-core/crypto/algorithms/fpelong/fpelong.h"
#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/mpintctx.h"
#include "qbr-core/crypto/util/api_guard.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_block_cipher.h"
#include "quiblumo/zk_fpelong.h"
#include "quiblumo/zk_object.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char *kSource = "qbr-core/crypto/algorithms/fpelong/fpelongtype";
constexpr std::uint8_t kFPELongVariantByte = 146;

ZkMpIntCtx *mpIntCtxFor(ZkLibCtx *ctx, ZkMpIntCtx *given) {
    ZkMpIntCtx *mpCtx = given;
    if (mpCtx == nullptr)
        mpCtx = static_cast<ZkMpIntCtx *>(CorxGetLibCtxInfo(ctx, qbr::infoKey(qbr::InfoKey::MpIntCtx)));
    if (mpCtx == nullptr || !qbr::isMpIntCtx(mpCtx))
        return nullptr;
    return mpCtx;
}

void undoCreation(ZkAlgorithmObject *object, CorxCipherClassCtx *classCtx) {
    if (classCtx != nullptr) {
        qbr::ffx::uninstallClassCtx(object, classCtx);
        FPELongClassCtxDestroy(object, classCtx);
    }
    CorxMarkAlgorithmUnusable(object);
}

// The block-cipher implementation must build AES with 16-byte blocks.  The
// object only proves that: the rounds run on OpenSSL's AES directly.
int checkBlockCipher(const qbr::ErrorSite &err, ZkLibCtx *ctx, const ZkLRFCInfo *info) {
    ZkAlgorithmObject *aes = nullptr;
    ZkBlockCipherInfo blockInfo{info->blockCipherInfo, nullptr, nullptr, nullptr, nullptr};
    if (int status = ZkCreateAlgorithmObject(ctx, info->blockCipherImpl, &blockInfo, &aes); status != 0)
        return err.pass(status, __LINE__);
    const bool isAES = aes->subtype == ZK_CIPHER_SUBTYPE_AES && qbr::isCipherClass(aes->algClass) &&
                       CorxGetSymBlockSize(aes) == qbr::eme::kBlock;
    ZkDestroyAlgorithmObject(&aes);
    return isAES ? 0 : err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "not AES with 16-byte blocks");
}

int createFPELong(const qbr::ErrorSite &err, ZkAlgorithmObject *object, const ZkLRFCInfo *info) {
    ZkLibCtx *ctx = qbr::header(object)->libCtx;
    if (object->algClass != 0 || object->classCtx != nullptr)
        return err.raise(ZK_ERROR_INVALID_SET, __LINE__);
    if (info == nullptr || info->blockCipherImpl == nullptr || info->digestImpl == nullptr ||
        info->packing == nullptr)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    ZkMpIntCtx *mpCtx = mpIntCtxFor(ctx, info->mpCtx);
    if (mpCtx == nullptr || info->variant > 1)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    const std::uint32_t tweakLength = info->tweak != nullptr ? info->tweakLength : 0;
    if (int status = checkBlockCipher(err, ctx, info); status != 0) {
        CorxMarkAlgorithmUnusable(object);
        return err.pass(status, __LINE__);
    }
    if (tweakLength != 0 && tweakLength != qbr::eme::kBlock) {
        CorxMarkAlgorithmUnusable(object);
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "tweak neither empty nor 16 bytes");
    }
    std::uint32_t digestId = 0;
    if (int status = CorxCheckDigestImpl(ctx, info->digestImpl, info->digestInfo, &digestId); status != 0) {
        CorxMarkAlgorithmUnusable(object);
        return err.pass(status, __LINE__);
    }
    if (digestId != 256) {
        CorxMarkAlgorithmUnusable(object);
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "not SHA-256");
    }

    CorxCipherClassCtx *classCtx = nullptr;
    if (int status = CorxAllocFPECipherClassCtx(object, sizeof(CorxEMEOwn), 1, 1, qbr::eme::kBlock, &classCtx);
        status != 0) {
        CorxMarkAlgorithmUnusable(object);
        return err.pass(status, __LINE__);
    }
    qbr::ffx::storeTweak(object, classCtx, info->tweak, tweakLength);
    classCtx->GetOutputSize = FPELongEncDecGetOutputSize;
    classCtx->EncryptInit = FPELongEncryptInit;
    classCtx->DecryptInit = FPELongDecryptInit;
    classCtx->EncryptUpdate = FPELongUpdate;
    classCtx->DecryptUpdate = FPELongUpdate;
    classCtx->setupStage = ZK_CIPHER_SETUP_COMPLETE;
    CorxEMEOwn *own = emeOwnOf(classCtx);
    own->blockLength = qbr::eme::kBlock;
    own->digestLength = qbr::eme::kDigestLength;
    own->variant = info->variant;
    own->tweakLength = tweakLength;

    if (int status = ZkAcquireObjectReference(mpCtx); status != 0) {
        undoCreation(object, classCtx);
        return err.pass(status, __LINE__);
    }
    own->mpCtx = mpCtx;
    // An FPE cipher before the packer runs: packers set their range lists
    // through the algorithm parameters, which check that.
    if (int status = CorxInstallClassCtx(object, ZK_ALG_CLASS_CIPHER, classCtx, FPELongClassCtxDestroy);
        status != 0) {
        undoCreation(object, classCtx);
        return err.pass(status, __LINE__);
    }
    object->subtype = ZK_CIPHER_SUBTYPE_FPE_LONG;
    object->variant = kFPELongVariantByte;
    object->keyParam = ZkKeyParamAES;
    ZkFPEPackingInfo packing{info->packingInfo, qbr::fpeCtxOf(classCtx)};
    if (int status = info->packing(object, &packing, ZK_SEL_PACKING_SCHEME); status != 0) {
        undoCreation(object, classCtx);
        return err.pass(status, __LINE__);
    }
    return 0;
}

} // namespace

int FPELongClassCtxDestroy(ZkObject *object, void *classCtx) {
    if (object == nullptr || classCtx == nullptr)
        return 0;
    CorxEMEOwn *own = emeOwnOf(classCtx);
    qbr::wipeAndFree(object, own->keyCopy);
    own->keyCopy = nullptr;
    qbr::wipeAndFree(object, own->value);
    qbr::wipeAndFree(object, own->domain);
    own->value = nullptr;
    own->domain = nullptr;
    EVP_CIPHER_CTX_free(own->keys.encrypt);
    EVP_CIPHER_CTX_free(own->keys.decrypt);
    own->keys.encrypt = nullptr;
    own->keys.decrypt = nullptr;
    OPENSSL_cleanse(own->keys.l, sizeof own->keys.l);
    OPENSSL_cleanse(own->keys.r, sizeof own->keys.r);
    // The reference goes after the packer released its own.
    qbr::ffx::destroyHeadThenMpCtx(object, classCtx, &own->mpCtx);
    return 0;
}

extern "C" ZK_EXPORT int ZkAlgorithmImplFPELongEMES(ZkAlgorithmObject **object, void *info, ZkU32 selector) {
    ZkAlgorithmObject *target = object == nullptr ? nullptr : *object;
    qbr::ErrorSite err(nullptr, target, kSource, "ZkAlgorithmImplFPELongEMES");
    if (selector != ZK_SEL_ALGORITHM_PARAM_SET)
        return err.raise(ZK_ERROR_INVALID_TYPE, __LINE__);
    if (target == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (!qbr::isAlgorithmObject(target))
        return err.raise(ZK_ERROR_INVALID_ALG_OBJ, __LINE__);
    return qbr::guarded(err, [&] { return createFPELong(err, target, static_cast<const ZkLRFCInfo *>(info)); });
}
