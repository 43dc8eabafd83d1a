// brcwtype.cpp - building and destroying BRCW cipher objects.
#include <openssl/crypto.h>

#include "qbr-core/crypto/algorithms/brcw/brcw.h"
#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/util/api_guard.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_block_cipher.h"
#include "quiblumo/zk_object.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char *kSource = "qbr-core/crypto/algorithms/brcw/brcwtype";
constexpr std::uint8_t kBRCWVariantByte = 0x13;

CorxBRCWOwn *ownOf(void *classCtx) {
    return qbr::fpeCipherOwnOf<CorxBRCWOwn>(static_cast<CorxCipherClassCtx *>(classCtx));
}

// Takes classCtx off object again if it was installed there, leaving the
// object's class fields as before creation; the caller then frees classCtx.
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

// Everything creation may have built, torn down in the reverse order.
void undoCreation(ZkAlgorithmObject *object, ZkAlgorithmObject **tripleDES, CorxCipherClassCtx *classCtx) {
    ZkDestroyAlgorithmObject(tripleDES);
    if (classCtx != nullptr) {
        uninstallClassCtx(object, classCtx);
        BRCWClassCtxDestroy(object, classCtx);
    }
    CorxMarkAlgorithmUnusable(object);
}

int createBRCW(const qbr::ErrorSite &err, ZkAlgorithmObject *object, const ZkBRCWInfo *info) {
    ZkLibCtx *ctx = qbr::header(object)->libCtx;
    if (object->algClass != 0 || object->classCtx != nullptr)
        return err.raise(ZK_ERROR_INVALID_SET, __LINE__);
    if (info == nullptr || info->blockCipherImpl == nullptr || info->packing == nullptr)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    if (info->variant > 1)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "variant other than 0 or 1");

    // The inner triple-DES object, ECB without padding.
    ZkAlgorithmObject *tripleDES = nullptr;
    ZkBlockCipherInfo blockInfo{info->blockCipherInfo, nullptr, nullptr, nullptr, nullptr};
    if (int status = ZkCreateAlgorithmObject(ctx, info->blockCipherImpl, &blockInfo, &tripleDES); status != 0) {
        CorxMarkAlgorithmUnusable(object);
        return err.pass(status, __LINE__);
    }
    const CorxCipherClassCtx *inner = qbr::cipherCtxOf(tripleDES);
    if (tripleDES->subtype != ZK_CIPHER_SUBTYPE_TRIPLE_DES || inner == nullptr) {
        undoCreation(object, &tripleDES, nullptr);
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "inner cipher is not triple DES");
    }
    if (inner->plaintextBlockSize != kBRCWBlockLength || inner->ciphertextBlockSize != kBRCWBlockLength) {
        undoCreation(object, &tripleDES, nullptr);
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "inner block is not 8 bytes");
    }
    // A tweak is exactly one triple-DES block; a length of 8 needs its bytes.
    const std::uint32_t tweakLength = info->tweakLength;
    if ((tweakLength != 0 && tweakLength != kBRCWBlockLength) || (tweakLength != 0 && info->tweak == nullptr)) {
        undoCreation(object, &tripleDES, nullptr);
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "tweak length other than 0 or 8");
    }

    CorxCipherClassCtx *classCtx = nullptr;
    if (int status =
            CorxAllocFPECipherClassCtx(object, sizeof(CorxBRCWOwn), 1, 1, kBRCWBlockLength, &classCtx);
        status != 0) {
        undoCreation(object, &tripleDES, nullptr);
        return err.pass(status, __LINE__);
    }
    if (tweakLength > 0) {
        ZkMemoryCtx *memory = qbr::memoryOf(object);
        memory->Memcpy(classCtx->vector, info->tweak, tweakLength, memory);
    }
    classCtx->vectorLength = tweakLength;
    classCtx->requiredVectorLength = kBRCWBlockLength;
    classCtx->GetOutputSize = BRCWEncDecGetOutputSize;
    classCtx->EncryptInit = BRCWEncryptInit;
    classCtx->DecryptInit = BRCWDecryptInit;
    classCtx->EncryptUpdate = BRCWUpdate;
    classCtx->DecryptUpdate = BRCWUpdate;
    classCtx->setupStage = ZK_CIPHER_SETUP_COMPLETE;
    CorxBRCWOwn *own = ownOf(classCtx);
    own->blockLength = kBRCWBlockLength;
    own->tweak = classCtx->vector;
    own->tweakLength = tweakLength;
    own->variant = info->variant;

    // The object must be an FPE cipher before the packer runs: packers set
    // their range lists through the algorithm parameters, which check that.
    if (int status = CorxInstallClassCtx(object, ZK_ALG_CLASS_CIPHER, classCtx, BRCWClassCtxDestroy);
        status != 0) {
        undoCreation(object, &tripleDES, classCtx);
        return err.pass(status, __LINE__);
    }
    object->subtype = ZK_CIPHER_SUBTYPE_BRCW;
    object->variant = kBRCWVariantByte;
    ZkFPEPackingInfo packing{info->packingInfo, qbr::fpeCtxOf(classCtx)};
    if (int status = info->packing(object, &packing, ZK_SEL_PACKING_SCHEME); status != 0) {
        undoCreation(object, &tripleDES, classCtx);
        return err.pass(status, __LINE__);
    }
    own->tripleDES = tripleDES;
    object->keyParam = tripleDES->keyParam;
    return 0;
}

} // namespace

int BRCWClassCtxDestroy(ZkObject *object, void *classCtx) {
    if (object == nullptr || classCtx == nullptr)
        return 0;
    CorxBRCWOwn *own = ownOf(classCtx);
    ZkDestroyAlgorithmObject(&own->tripleDES);
    if (own->keyCopy != nullptr) {
        OPENSSL_cleanse(own->keyCopy, own->keyLength);
        qbr::tableFree(qbr::memoryOf(object), own->keyCopy);
        own->keyCopy = nullptr;
        own->keyLength = 0;
    }
    own->value = 0;
    own->largest = 0;
    return CorxFPECipherClassCtxDestroy(object, classCtx);
}

extern "C" ZK_EXPORT int ZkAlgorithmImplBRCW(ZkAlgorithmObject **object, void *info, ZkU32 selector) {
    ZkAlgorithmObject *target = object == nullptr ? nullptr : *object;
    qbr::ErrorSite err(nullptr, target, kSource, "ZkAlgorithmImplBRCW");
    if (selector != ZK_SEL_ALGORITHM_PARAM_SET)
        return err.raise(ZK_ERROR_INVALID_TYPE, __LINE__);
    if (target == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (!qbr::isAlgorithmObject(target))
        return err.raise(ZK_ERROR_INVALID_ALG_OBJ, __LINE__);
    return qbr::guarded(err, [&] { return createBRCW(err, target, static_cast<const ZkBRCWInfo *>(info)); });
}
