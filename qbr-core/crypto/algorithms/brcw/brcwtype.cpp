// brcwtype.cpp - building and destroying BRCW cipher objects.
#include "qbr-core/crypto/algorithms/brcw/brcw.h"
#include "qbr-core/crypto/algorithms/fpe_cipher_type.h"
#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/util/secure_buffer.h"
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

// Builds in a fixed order: every check on the info and the inner cipher comes before the context
// block is allocated, and the inner object changes owner only after install and pack have
// succeeded.
int createBRCW(const qbr::ErrorSite &err, ZkAlgorithmObject *object, const ZkBRCWInfo *info) {
    ZkLibCtx *ctx = qbr::header(object)->libCtx;
    if (object->algClass != 0 || object->classCtx != nullptr)
        return err.raise(ZK_ERROR_INVALID_SET, __LINE__);
    if (info == nullptr || info->blockCipherImpl == nullptr || info->packing == nullptr)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    // init treats any non-zero variant as the key-copying one, while update derives a key only for
    // variant 1; a 2 let through here would leave the triple-DES object without a key.
    if (info->variant > 1)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "variant other than 0 or 1");

    qbr::fpecipher::Creation build(err, object, BRCWClassCtxDestroy);
    // The inner triple-DES object, ECB without padding.
    qbr::fpecipher::InnerObject tripleDES;
    // walk feeds each output block back in as the next input through repeated Update calls on one
    // object. Feedback would make a result depend on earlier blocks, and padding would break the 8
    // bytes in, 8 bytes out that walk insists on.
    ZkBlockCipherInfo blockInfo{info->blockCipherInfo, nullptr, nullptr, nullptr, nullptr};
    if (int status = ZkCreateAlgorithmObject(ctx, info->blockCipherImpl, &blockInfo, tripleDES.slot()); status != 0)
        return err.pass(status, __LINE__);
    const CorxCipherClassCtx *inner = qbr::cipherCtxOf(tripleDES.get());
    if (tripleDES->subtype != ZK_CIPHER_SUBTYPE_TRIPLE_DES || inner == nullptr)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "inner cipher is not triple DES");
    if (inner->plaintextBlockSize != kBRCWBlockLength || inner->ciphertextBlockSize != kBRCWBlockLength)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "inner block is not 8 bytes");
    // A tweak is exactly one triple-DES block; a length of 8 needs its bytes.
    const std::uint32_t tweakLength = info->tweakLength;
    // With a tweak, reduceTweak reads eight bytes whatever the length says, so a shorter one would
    // be read past its end. Length 0 is the form without a tweak.
    if ((tweakLength != 0 && tweakLength != kBRCWBlockLength) || (tweakLength != 0 && info->tweak == nullptr))
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "tweak length other than 0 or 8");

    if (int status = build.allocate(sizeof(CorxBRCWOwn), kBRCWBlockLength); status != 0)
        return status;
    CorxCipherClassCtx *classCtx = build.classCtx();
    build.storeTweak(info->tweak, tweakLength);
    classCtx->requiredVectorLength = kBRCWBlockLength;
    classCtx->GetOutputSize = BRCWEncDecGetOutputSize;
    classCtx->EncryptInit = BRCWEncryptInit;
    classCtx->DecryptInit = BRCWDecryptInit;
    // One function serves both slots because update takes the direction from the object's state.
    // It ignores the input passed to it and works on the value packed by GetOutputSize, so that
    // call must come first.
    classCtx->EncryptUpdate = BRCWUpdate;
    classCtx->DecryptUpdate = BRCWUpdate;
    CorxBRCWOwn *own = build.own<CorxBRCWOwn>();
    own->blockLength = kBRCWBlockLength;
    // Borrowed from the class context, so BRCWClassCtxDestroy does not free it through this field.
    own->tweak = classCtx->vector;
    own->tweakLength = tweakLength;
    own->variant = info->variant;

    if (int status = build.install(ZK_CIPHER_SUBTYPE_BRCW, kBRCWVariantByte); status != 0)
        return status;
    if (int status = build.pack(info->packing, info->packingInfo); status != 0)
        return status;
    // From here BRCWClassCtxDestroy is responsible for the inner object, so its key parameter is
    // read through own and no longer through the local holder.
    own->tripleDES = tripleDES.handOver();
    return build.finish(own->tripleDES->keyParam);
}

} // namespace

int BRCWClassCtxDestroy(ZkObject *object, void *classCtx) {
    if (object == nullptr || classCtx == nullptr)
        return 0;
    // own lies inside the block that the last call frees, so its members must be released and
    // cleared before that call.
    CorxBRCWOwn *own = ownOf(classCtx);
    ZkDestroyAlgorithmObject(&own->tripleDES);
    qbr::wipeFree(qbr::memoryOf(object), own->keyCopy);
    own->keyCopy = nullptr;
    own->keyLength = 0;
    own->value = 0;
    own->largest = 0;
    return CorxFPECipherClassCtxDestroy(object, classCtx);
}

extern "C" ZK_EXPORT int ZkAlgorithmImplBRCW(ZkAlgorithmObject **object, void *info, ZkU32 selector) {
    ZkAlgorithmObject *target = object == nullptr ? nullptr : *object;
    return qbr::Entry(kSource, "ZkAlgorithmImplBRCW")
        .recordAgainst(target, qbr::ObjectKind::Algorithm)
        .check(selector == ZK_SEL_ALGORITHM_PARAM_SET, ZK_ERROR_INVALID_TYPE)
        .object(target, qbr::ObjectKind::Algorithm, ZK_ERROR_INVALID_ALG_OBJ)
        .run([&](qbr::ErrorSite &err) { return createBRCW(err, target, static_cast<const ZkBRCWInfo *>(info)); });
}
