// aesemestype.cpp - building AES-EMES cipher objects.  They share the block
// layout and the destroy function of FPE long.
#include "qbr-core/crypto/algorithms/aesemes/aesemes.h"
#include "qbr-core/crypto/algorithms/fpe_cipher_type.h"
#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/mpintctx.h"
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
    ZkMpIntCtx *mpCtx = qbr::fpecipher::mpIntCtxFor(ctx, info->mpCtx);
    if (mpCtx == nullptr)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    if (object->algClass != 0 || object->classCtx != nullptr)
        return err.raise(ZK_ERROR_INVALID_SET, __LINE__);

    qbr::fpecipher::Creation build(err, object, FPELongClassCtxDestroy);
    // The block is complete from the start, so that the tweak can be
    // replaced between messages.
    if (int status = build.allocate(sizeof(CorxEMEOwn), qbr::eme::kBlock); status != 0)
        return status;
    CorxCipherClassCtx *classCtx = build.classCtx();
    build.storeTweak(info->tweak, tweakLength);
    classCtx->GetOutputSize = AESEMESGetOutputSize;
    classCtx->EncryptInit = AESEMESEncryptInit;
    classCtx->DecryptInit = AESEMESDecryptInit;
    classCtx->EncryptUpdate = AESEMESUpdate;
    classCtx->DecryptUpdate = AESEMESUpdate;
    classCtx->Unpad = AESEMESUnpad;
    CorxEMEOwn *own = emeOwnOf(classCtx);
    own->blockLength = qbr::eme::kBlock;
    own->digestLength = qbr::eme::kDigestLength;
    own->variant = 0; // no domain enters the keys
    own->tweakLength = tweakLength;
    own->bufferCapacity = 1;

    if (int status = build.holdMpCtx(mpCtx, &own->mpCtx); status != 0)
        return status;
    // No packer: AES-EMES takes whole bytes.
    if (int status = build.install(ZK_CIPHER_SUBTYPE_AES, info->variant == 1 ? kVariantPadded : kVariantPlain);
        status != 0)
        return status;
    return build.finish(ZkKeyParamAES);
}

} // namespace

extern "C" ZK_EXPORT int ZkAlgorithmImplAESEMES(ZkAlgorithmObject **object, void *info, ZkU32 selector) {
    ZkAlgorithmObject *target = object == nullptr ? nullptr : *object;
    return qbr::Entry(kSource, "ZkAlgorithmImplAESEMES")
        .recordAgainst(target, qbr::ObjectKind::Algorithm)
        .check(selector == ZK_SEL_ALGORITHM_PARAM_SET, ZK_ERROR_INVALID_TYPE)
        .object(target, qbr::ObjectKind::Algorithm, ZK_ERROR_INVALID_ALG_OBJ)
        .run([&](qbr::ErrorSite &err) {
            return createAESEMES(err, target, static_cast<const ZkAESEMESInfo *>(info));
        });
}
