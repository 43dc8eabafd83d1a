// aesemestype.cpp - building AES-EMES cipher objects.  They share the block
// layout and the destroy function of FPE long.
#include "qbr-core/crypto/algorithms/aesemes/aesemes.h"
#include "qbr-core/crypto/algorithms/ffx/ffxshared.h"
#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/mpintctx.h"
#include "qbr-core/crypto/util/api_guard.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_aesemes.h"
#include "quiblumo/zk_block_cipher.h"
#include "quiblumo/zk_object.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char *kSource = "qbr-core/crypto/algorithms/aesemes/aesemestype";
constexpr std::uint8_t kVariantPlain = 0x38;
constexpr std::uint8_t kVariantPadded = 0x98;

int createAESEMES(const qbr::ErrorSite &err, ZkAlgorithmObject *object, const ZkAESEMESInfo *info) {
    ZkLibCtx *ctx = qbr::header(object)->libCtx;
    if (info == nullptr || info->variant > 1)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    const std::uint32_t tweakLength = info->tweak != nullptr ? info->tweakLength : 0;
    if (tweakLength != 0 && tweakLength != qbr::eme::kBlock)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "tweak neither empty nor 16 bytes");
    ZkMpIntCtx *mpCtx = info->mpCtx;
    if (mpCtx == nullptr)
        mpCtx = static_cast<ZkMpIntCtx *>(CorxGetLibCtxInfo(ctx, qbr::infoKey(qbr::InfoKey::MpIntCtx)));
    if (mpCtx == nullptr || !qbr::isMpIntCtx(mpCtx))
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    if (object->algClass != 0 || object->classCtx != nullptr)
        return err.raise(ZK_ERROR_INVALID_SET, __LINE__);

    CorxCipherClassCtx *classCtx = nullptr;
    if (int status = CorxAllocFPECipherClassCtx(object, sizeof(CorxEMEOwn), 1, 1, qbr::eme::kBlock, &classCtx);
        status != 0) {
        CorxMarkAlgorithmUnusable(object);
        return err.pass(status, __LINE__);
    }
    qbr::ffx::storeTweak(object, classCtx, info->tweak, tweakLength);
    classCtx->GetOutputSize = AESEMESGetOutputSize;
    classCtx->EncryptInit = AESEMESEncryptInit;
    classCtx->DecryptInit = AESEMESDecryptInit;
    classCtx->EncryptUpdate = AESEMESUpdate;
    classCtx->DecryptUpdate = AESEMESUpdate;
    classCtx->Unpad = AESEMESUnpad;
    // Complete, so that the tweak can be replaced between messages.
    classCtx->setupStage = ZK_CIPHER_SETUP_COMPLETE;
    CorxEMEOwn *own = emeOwnOf(classCtx);
    own->blockLength = qbr::eme::kBlock;
    own->digestLength = qbr::eme::kDigestLength;
    own->variant = 0; // no domain enters the keys
    own->tweakLength = tweakLength;
    own->bufferCapacity = 1;

    if (int status = ZkAcquireObjectReference(mpCtx); status != 0) {
        FPELongClassCtxDestroy(object, classCtx);
        CorxMarkAlgorithmUnusable(object);
        return err.pass(status, __LINE__);
    }
    own->mpCtx = mpCtx;
    if (int status = CorxInstallClassCtx(object, ZK_ALG_CLASS_CIPHER, classCtx, FPELongClassCtxDestroy);
        status != 0) {
        FPELongClassCtxDestroy(object, classCtx);
        CorxMarkAlgorithmUnusable(object);
        return err.pass(status, __LINE__);
    }
    object->subtype = ZK_CIPHER_SUBTYPE_AES;
    object->variant = info->variant == 1 ? kVariantPadded : kVariantPlain;
    object->keyParam = ZkKeyParamAES;
    return 0;
}

} // namespace

extern "C" ZK_EXPORT int ZkAlgorithmImplAESEMES(ZkAlgorithmObject **object, void *info, ZkU32 selector) {
    ZkAlgorithmObject *target = object == nullptr ? nullptr : *object;
    qbr::ErrorSite err(nullptr, target, kSource, "ZkAlgorithmImplAESEMES");
    if (selector != ZK_SEL_ALGORITHM_PARAM_SET)
        return err.raise(ZK_ERROR_INVALID_TYPE, __LINE__);
    if (target == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (!qbr::isAlgorithmObject(target))
        return err.raise(ZK_ERROR_INVALID_ALG_OBJ, __LINE__);
    return qbr::guarded(err, [&] { return createAESEMES(err, target, static_cast<const ZkAESEMESInfo *>(info)); });
}
