// fpelongtype.cpp - building and destroying FPE long cipher objects; the
// destroy function also serves AES-EMES, whose block has the same layout.
#include <openssl/crypto.h>

#include "qbr-core/crypto/algorithms/fpe_cipher_type.h"
#include "qbr-core/crypto/algorithms/fpelong/fpelong.h"
#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/mpintctx.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_block_cipher.h"
#include "quiblumo/zk_fpelong.h"
#include "quiblumo/zk_object.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char *kSource = "qbr-core/crypto/algorithms/fpelong/fpelongtype";
constexpr std::uint8_t kFPELongVariantByte = 146;

// The block-cipher implementation must build AES with 16-byte blocks.  The
// object only proves that: the rounds run on OpenSSL's AES directly.
int checkBlockCipher(const qbr::ErrorSite &err, ZkLibCtx *ctx, const ZkLRFCInfo *info) {
    qbr::fpecipher::InnerObject aes;
    ZkBlockCipherInfo blockInfo{info->blockCipherInfo, nullptr, nullptr, nullptr, nullptr};
    if (int status = ZkCreateAlgorithmObject(ctx, info->blockCipherImpl, &blockInfo, aes.slot()); status != 0)
        return err.pass(status, __LINE__);
    const bool isAES = aes->subtype == ZK_CIPHER_SUBTYPE_AES && qbr::isCipherClass(aes->algClass) &&
                       CorxGetSymBlockSize(aes.get()) == qbr::eme::kBlock;
    return isAES ? 0 : err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "not AES with 16-byte blocks");
}

int createFPELong(const qbr::ErrorSite &err, ZkAlgorithmObject *object, const ZkLRFCInfo *info) {
    ZkLibCtx *ctx = qbr::header(object)->libCtx;
    if (object->algClass != 0 || object->classCtx != nullptr)
        return err.raise(ZK_ERROR_INVALID_SET, __LINE__);
    if (info == nullptr || info->blockCipherImpl == nullptr || info->digestImpl == nullptr ||
        info->packing == nullptr)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    ZkMpIntCtx *mpCtx = qbr::fpecipher::mpIntCtxFor(ctx, info->mpCtx);
    if (mpCtx == nullptr || info->variant > 1)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    const std::uint32_t tweakLength = info->tweak != nullptr ? info->tweakLength : 0;

    qbr::fpecipher::Creation build(err, object, FPELongClassCtxDestroy);
    if (int status = checkBlockCipher(err, ctx, info); status != 0)
        return err.pass(status, __LINE__);
    if (tweakLength != 0 && tweakLength != qbr::eme::kBlock)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "tweak neither empty nor 16 bytes");
    std::uint32_t digestId = 0;
    if (int status = CorxCheckDigestImpl(ctx, info->digestImpl, info->digestInfo, &digestId); status != 0)
        return err.pass(status, __LINE__);
    if (digestId != 256)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "not SHA-256");

    if (int status = build.allocate(sizeof(CorxEMEOwn), qbr::eme::kBlock); status != 0)
        return status;
    CorxCipherClassCtx *classCtx = build.classCtx();
    build.storeTweak(info->tweak, tweakLength);
    classCtx->GetOutputSize = FPELongEncDecGetOutputSize;
    classCtx->EncryptInit = FPELongEncryptInit;
    classCtx->DecryptInit = FPELongDecryptInit;
    classCtx->EncryptUpdate = FPELongUpdate;
    classCtx->DecryptUpdate = FPELongUpdate;
    CorxEMEOwn *own = emeOwnOf(classCtx);
    own->blockLength = qbr::eme::kBlock;
    own->digestLength = qbr::eme::kDigestLength;
    own->variant = info->variant;
    own->tweakLength = tweakLength;

    if (int status = build.holdMpCtx(mpCtx, &own->mpCtx); status != 0)
        return status;
    if (int status = build.install(ZK_CIPHER_SUBTYPE_FPE_LONG, kFPELongVariantByte); status != 0)
        return status;
    // The key parameter is in place before the packer runs.
    object->keyParam = ZkKeyParamAES;
    if (int status = build.pack(info->packing, info->packingInfo); status != 0)
        return status;
    return build.finish(ZkKeyParamAES);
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
    qbr::fpecipher::destroyHeadThenMpCtx(object, classCtx, &own->mpCtx);
    return 0;
}

extern "C" ZK_EXPORT int ZkAlgorithmImplFPELongEMES(ZkAlgorithmObject **object, void *info, ZkU32 selector) {
    ZkAlgorithmObject *target = object == nullptr ? nullptr : *object;
    return qbr::Entry(kSource, "ZkAlgorithmImplFPELongEMES")
        .recordAgainst(target, qbr::ObjectKind::Algorithm)
        .check(selector == ZK_SEL_ALGORITHM_PARAM_SET, ZK_ERROR_INVALID_TYPE)
        .object(target, qbr::ObjectKind::Algorithm, ZK_ERROR_INVALID_ALG_OBJ)
        .run([&](qbr::ErrorSite &err) { return createFPELong(err, target, static_cast<const ZkLRFCInfo *>(info)); });
}
