// ffxtype.cpp - building and destroying FFX cipher objects.
#include "qbr-core/crypto/algorithms/ffx/ffx.h"
#include "qbr-core/crypto/algorithms/fpe_cipher_type.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/mpintctx.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_block_cipher.h"
#include "quiblumo/zk_object.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

// Builds and tears down an FFX cipher object on top of a block cipher that the caller supplies as
// an implementation function. The builder creates that block cipher first and holds it in a local
// owner while it sets up the class context, the integer context and the packer. Ownership moves
// into the context only once those steps have succeeded. The destroy routine clears the key, then
// releases the block cipher, then the rest.
constexpr const char *kSource = "qbr-core/crypto/algorithms/ffx/ffxtype";
constexpr std::uint32_t kAESBlock = 16;
constexpr std::uint8_t kFFXVariantByte = 0x11;

CorxFFXOwn *ownOf(void *classCtx) {
    return qbr::fpeCipherOwnOf<CorxFFXOwn>(static_cast<CorxCipherClassCtx *>(classCtx));
}

// Expects a non-null object that the entry point has already checked, because its header is read
// before anything else. Errors found here are raised, while a status from block cipher creation is
// passed on.
int createFFX(const qbr::ErrorSite &err, ZkAlgorithmObject *object, const ZkFFXInfo *info) {
    ZkLibCtx *ctx = qbr::header(object)->libCtx;
    if (object->algClass != 0 || object->classCtx != nullptr)
        return err.raise(ZK_ERROR_INVALID_SET, __LINE__);
    if (info == nullptr || info->blockCipherImpl == nullptr || info->packing == nullptr)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    ZkMpIntCtx *mpCtx = qbr::fpecipher::mpIntCtxFor(ctx, info->mpCtx);
    if (mpCtx == nullptr)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    if (info->variant > 1)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    // A null tweak forces the length to 0, whatever length the caller gave.
    const std::uint32_t tweakLength = info->tweak != nullptr ? info->tweakLength : 0;

    qbr::fpecipher::Creation build(err, object, FFXClassCtxDestroy);
    // The block-cipher implementation must build AES.  FF1 runs its rounds
    // on OpenSSL's AES directly (ff1.h): the object only proves that and
    // lends the object its key parameter.
    qbr::fpecipher::InnerObject aes;
    ZkBlockCipherInfo blockInfo{info->blockCipherInfo, nullptr, nullptr, nullptr, nullptr};
    if (int status = ZkCreateAlgorithmObject(ctx, info->blockCipherImpl, &blockInfo, aes.slot()); status != 0)
        return err.pass(status, __LINE__);
    // The implementation is a caller's function pointer, so what it builds is known only by
    // inspecting the result: both the subtype and the class have to match.
    if (aes->subtype != ZK_CIPHER_SUBTYPE_AES || !qbr::isCipherClass(aes->algClass))
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);

    // The vector holds at least one block: no tweak or a 7-byte tweak gives 16 bytes, a 20-byte
    // tweak gives 20.
    const std::uint32_t vectorLength = tweakLength > kAESBlock ? tweakLength : kAESBlock;
    if (int status = build.allocate(sizeof(CorxFFXOwn), vectorLength); status != 0)
        return status;
    CorxCipherClassCtx *classCtx = build.classCtx();
    build.storeTweak(info->tweak, tweakLength);
    // Encryption and decryption share one init and one update routine, so neither callback pointer
    // by itself tells the direction.
    classCtx->GetOutputSize = FFXEncDecGetOutputSize;
    classCtx->EncryptInit = FFXInit;
    classCtx->DecryptInit = FFXInit;
    classCtx->EncryptUpdate = FFXUpdate;
    classCtx->DecryptUpdate = FFXUpdate;
    CorxFFXOwn *own = build.own<CorxFFXOwn>();
    own->blockLength = kAESBlock;
    own->variant = info->variant;

    if (int status = build.holdMpCtx(mpCtx, &own->mpCtx); status != 0)
        return status;
    if (int status = build.install(ZK_CIPHER_SUBTYPE_FFX, kFFXVariantByte); status != 0)
        return status;
    if (int status = build.pack(info->packing, info->packingInfo); status != 0)
        return status;
    // Handed over after the last early return, so until here the local owner alone holds the block
    // cipher. The next line must read it through own, as the local has given it up.
    own->blockCipher = aes.handOver();
    return build.finish(own->blockCipher->keyParam);
}

} // namespace

int FFXClassCtxDestroy(ZkObject *object, void *classCtx) {
    if (object == nullptr || classCtx == nullptr)
        return 0;
    CorxFFXOwn *own = ownOf(classCtx);
    // The key sits inside the class context, so it has to be cleared while that memory still
    // exists, before the head is destroyed below.
    qbr::ff1::clearKey(&own->key);
    ZkDestroyAlgorithmObject(&own->blockCipher);
    // The reference goes after the packer released its own.
    qbr::fpecipher::destroyHeadThenMpCtx(object, classCtx, &own->mpCtx);
    return 0;
}

// Also serves as the implementation for the inner object of FFX over numbers, so creating one of
// those runs this function too. The info pointer is cast without a type check: the caller must
// pass a ZkFFXInfo, and null is refused by the builder.
extern "C" ZK_EXPORT int ZkAlgorithmImplFFX(ZkAlgorithmObject **object, void *info, ZkU32 selector) {
    ZkAlgorithmObject *target = object == nullptr ? nullptr : *object;
    return qbr::Entry(kSource, "ZkAlgorithmImplFFX")
        .recordAgainst(target, qbr::ObjectKind::Algorithm)
        .check(selector == ZK_SEL_ALGORITHM_PARAM_SET, ZK_ERROR_INVALID_TYPE)
        .object(target, qbr::ObjectKind::Algorithm, ZK_ERROR_INVALID_ALG_OBJ)
        .run([&](qbr::ErrorSite &err) { return createFFX(err, target, static_cast<const ZkFFXInfo *>(info)); });
}
