// ffxtype.cpp - building and destroying FFX cipher objects.
#include "qbr-core/crypto/algorithms/ffx/ffx.h"
#include "qbr-core/crypto/algorithms/ffx/ffxshared.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/mpintctx.h"
#include "qbr-core/crypto/util/api_guard.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_block_cipher.h"
#include "quiblumo/zk_object.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char *kSource = "qbr-core/crypto/algorithms/ffx/ffxtype";
constexpr std::uint32_t kAESBlock = 16;
constexpr std::uint8_t kFFXVariantByte = 0x11;

CorxFFXOwn *ownOf(void *classCtx) {
    return qbr::fpeCipherOwnOf<CorxFFXOwn>(static_cast<CorxCipherClassCtx *>(classCtx));
}

// Everything creation may have built, torn down in the reverse order.
void undoCreation(ZkAlgorithmObject *object, ZkAlgorithmObject **aes, CorxCipherClassCtx *classCtx) {
    ZkDestroyAlgorithmObject(aes);
    if (classCtx != nullptr) {
        qbr::ffx::uninstallClassCtx(object, classCtx);
        FFXClassCtxDestroy(object, classCtx);
    }
    CorxMarkAlgorithmUnusable(object);
}

int createFFX(const qbr::ErrorSite &err, ZkAlgorithmObject *object, const ZkFFXInfo *info) {
    ZkLibCtx *ctx = qbr::header(object)->libCtx;
    if (object->algClass != 0 || object->classCtx != nullptr)
        return err.raise(ZK_ERROR_INVALID_SET, __LINE__);
    if (info == nullptr || info->blockCipherImpl == nullptr || info->packing == nullptr)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    ZkMpIntCtx *mpCtx = qbr::ffx::mpIntCtxFor(ctx, info);
    if (mpCtx == nullptr)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    if (info->variant > 1)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    const std::uint32_t tweakLength = info->tweak != nullptr ? info->tweakLength : 0;

    // The inner AES object, ECB without padding.
    ZkAlgorithmObject *aes = nullptr;
    ZkBlockCipherInfo blockInfo{info->blockCipherInfo, nullptr, nullptr, nullptr, nullptr};
    if (int status = ZkCreateAlgorithmObject(ctx, info->blockCipherImpl, &blockInfo, &aes); status != 0) {
        CorxMarkAlgorithmUnusable(object);
        return err.pass(status, __LINE__);
    }
    if (aes->subtype != ZK_CIPHER_SUBTYPE_AES || !qbr::isCipherClass(aes->algClass)) {
        undoCreation(object, &aes, nullptr);
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    }

    CorxCipherClassCtx *classCtx = nullptr;
    const std::uint32_t vectorLength = tweakLength > kAESBlock ? tweakLength : kAESBlock;
    if (int status = CorxAllocFPECipherClassCtx(object, sizeof(CorxFFXOwn), 1, 1, vectorLength, &classCtx);
        status != 0) {
        undoCreation(object, &aes, nullptr);
        return err.pass(status, __LINE__);
    }
    qbr::ffx::storeTweak(object, classCtx, info->tweak, tweakLength);
    classCtx->GetOutputSize = FFXEncDecGetOutputSize;
    classCtx->EncryptInit = FFXInit;
    classCtx->DecryptInit = FFXInit;
    classCtx->EncryptUpdate = FFXUpdate;
    classCtx->DecryptUpdate = FFXUpdate;
    classCtx->setupStage = ZK_CIPHER_SETUP_COMPLETE;
    CorxFFXOwn *own = ownOf(classCtx);
    own->blockLength = kAESBlock;
    own->variant = info->variant;

    if (int status = ZkAcquireObjectReference(mpCtx); status != 0) {
        undoCreation(object, &aes, classCtx);
        return err.pass(status, __LINE__);
    }
    own->mpCtx = mpCtx;
    // The object must be an FPE cipher before the packer runs: packers set
    // their range lists through the algorithm parameters, which check that.
    if (int status = CorxInstallClassCtx(object, ZK_ALG_CLASS_CIPHER, classCtx, FFXClassCtxDestroy); status != 0) {
        undoCreation(object, &aes, classCtx);
        return err.pass(status, __LINE__);
    }
    object->subtype = ZK_CIPHER_SUBTYPE_FFX;
    object->variant = kFFXVariantByte;
    ZkFPEPackingInfo packing{info->packingInfo, qbr::fpeCtxOf(classCtx)};
    if (int status = info->packing(object, &packing, ZK_SEL_PACKING_SCHEME); status != 0) {
        undoCreation(object, &aes, classCtx);
        return err.pass(status, __LINE__);
    }
    own->blockCipher = aes;
    object->keyParam = aes->keyParam;
    return 0;
}

} // namespace

int FFXClassCtxDestroy(ZkObject *object, void *classCtx) {
    if (object == nullptr || classCtx == nullptr)
        return 0;
    CorxFFXOwn *own = ownOf(classCtx);
    qbr::ff1::clearKey(&own->key);
    ZkDestroyAlgorithmObject(&own->blockCipher);
    // The reference goes after the packer released its own.
    qbr::ffx::destroyHeadThenMpCtx(object, classCtx, &own->mpCtx);
    return 0;
}

extern "C" ZK_EXPORT int ZkAlgorithmImplFFX(ZkAlgorithmObject **object, void *info, ZkU32 selector) {
    ZkAlgorithmObject *target = object == nullptr ? nullptr : *object;
    qbr::ErrorSite err(nullptr, target, kSource, "ZkAlgorithmImplFFX");
    if (selector != ZK_SEL_ALGORITHM_PARAM_SET)
        return err.raise(ZK_ERROR_INVALID_TYPE, __LINE__);
    if (target == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (!qbr::isAlgorithmObject(target))
        return err.raise(ZK_ERROR_INVALID_ALG_OBJ, __LINE__);
    return qbr::guarded(err, [&] { return createFFX(err, target, static_cast<const ZkFFXInfo *>(info)); });
}
