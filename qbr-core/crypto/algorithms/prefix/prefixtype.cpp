// prefixtype.cpp - building prefix cipher objects.  Destruction is
// PrefixCipherClassCtxDestroy (prefiximpl.cpp).
#include "qbr-core/crypto/algorithms/prefix/prefix.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/util/api_guard.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_algorithms.h"
#include "quiblumo/zk_block_cipher.h"
#include "quiblumo/zk_object.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char *kSource = "qbr-core/crypto/algorithms/prefix/prefixtype";
constexpr std::uint8_t kPrefixVariantByte = 0x92;

using qbr::prefix::kBlockLength;
using qbr::prefix::kDigestLength;
using qbr::prefix::kTweakLength;

CorxPrefixOwn *ownOf(CorxCipherClassCtx *classCtx) { return qbr::fpeCipherOwnOf<CorxPrefixOwn>(classCtx); }

// Everything creation may have built, torn down in the reverse order.
void undoCreation(ZkAlgorithmObject *object, ZkAlgorithmObject **sha, ZkAlgorithmObject **aes,
                  CorxCipherClassCtx *classCtx) {
    ZkDestroyAlgorithmObject(aes);
    ZkDestroyAlgorithmObject(sha);
    if (classCtx != nullptr) {
        if (object->classCtx == classCtx) {
            object->classCtx = nullptr;
            object->classCtxDestroy = nullptr;
            object->algClass = 0;
            object->subtype = 0;
            object->variant = 0;
            object->keyParam = nullptr;
        }
        PrefixCipherClassCtxDestroy(object, classCtx);
    }
    CorxMarkAlgorithmUnusable(object);
}

int createPrefix(const qbr::ErrorSite &err, ZkAlgorithmObject *object, const ZkPrefixCipherInfo *info) {
    ZkLibCtx *ctx = qbr::header(object)->libCtx;
    if (object->algClass != 0 || object->classCtx != nullptr)
        return err.raise(ZK_ERROR_INVALID_SET, __LINE__);
    if (info == nullptr || info->blockCipherImpl == nullptr || info->packing == nullptr || info->variant > 1)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);

    ZkAlgorithmObject *sha = nullptr;
    if (int status = ZkCreateAlgorithmObject(ctx, ZkAlgorithmImplSHA256, nullptr, &sha); status != 0) {
        CorxMarkAlgorithmUnusable(object);
        return err.pass(status, __LINE__);
    }
    CorxDigestClassCtx *digest = sha->algClass == ZK_ALG_CLASS_DIGEST ? qbr::digestCtxOf(sha) : nullptr;
    if (digest == nullptr || digest->digestId != ZK_DIGEST_ID_SHA256 || digest->digestLength != kDigestLength) {
        undoCreation(object, &sha, nullptr, nullptr);
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    }

    ZkAlgorithmObject *aes = nullptr;
    ZkBlockCipherInfo blockInfo{info->blockCipherInfo, nullptr, nullptr, nullptr, nullptr};
    if (int status = ZkCreateAlgorithmObject(ctx, info->blockCipherImpl, &blockInfo, &aes); status != 0) {
        undoCreation(object, &sha, nullptr, nullptr);
        return err.pass(status, __LINE__);
    }
    CorxCipherClassCtx *aesCtx = qbr::isCipherClass(aes->algClass) ? qbr::cipherCtxOf(aes) : nullptr;
    if (aes->subtype != ZK_CIPHER_SUBTYPE_AES || aesCtx == nullptr || aesCtx->plaintextBlockSize != kBlockLength) {
        undoCreation(object, &sha, &aes, nullptr);
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    }

    const std::uint32_t tweakLength = info->tweak != nullptr ? info->tweakLength : 0;
    if (tweakLength != 0 && tweakLength != kTweakLength) {
        undoCreation(object, &sha, &aes, nullptr);
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    }

    CorxCipherClassCtx *classCtx = nullptr;
    if (int status = CorxAllocFPECipherClassCtx(object, sizeof(CorxPrefixOwn), 1, 1, kTweakLength, &classCtx);
        status != 0) {
        undoCreation(object, &sha, &aes, nullptr);
        return err.pass(status, __LINE__);
    }
    if (tweakLength != 0) {
        ZkMemoryCtx *memory = ctx->memory;
        memory->Memcpy(classCtx->vector, info->tweak, tweakLength, memory);
    }
    classCtx->vectorLength = tweakLength;
    classCtx->requiredVectorLength = kTweakLength;
    classCtx->GetOutputSize = PrefixCipherEncDecGetOutputSize;
    classCtx->EncryptInit = PrefixCipherInit;
    classCtx->DecryptInit = PrefixCipherInit;
    classCtx->EncryptUpdate = PrefixCipherUpdate;
    classCtx->DecryptUpdate = PrefixCipherUpdate;
    classCtx->setupStage = ZK_CIPHER_SETUP_COMPLETE;
    CorxPrefixOwn *own = ownOf(classCtx);
    own->blockLength = kBlockLength;
    own->digestLength = kDigestLength;
    own->variant = info->variant;
    own->aes = aes;
    own->sha256 = sha;
    aes = nullptr;
    sha = nullptr;

    // The object must be an FPE cipher before the packer runs.
    if (int status = CorxInstallClassCtx(object, ZK_ALG_CLASS_CIPHER, classCtx, PrefixCipherClassCtxDestroy);
        status != 0) {
        undoCreation(object, &sha, &aes, classCtx);
        return err.pass(status, __LINE__);
    }
    object->subtype = ZK_CIPHER_SUBTYPE_PREFIX;
    object->variant = kPrefixVariantByte;
    ZkFPEPackingInfo packing{info->packingInfo, qbr::fpeCtxOf(classCtx)};
    if (int status = info->packing(object, &packing, ZK_SEL_PACKING_SCHEME); status != 0) {
        undoCreation(object, &sha, &aes, classCtx);
        return err.pass(status, __LINE__);
    }
    object->keyParam = own->aes->keyParam;
    return 0;
}

} // namespace

extern "C" ZK_EXPORT int ZkAlgorithmImplPrefixCipher(ZkAlgorithmObject **object, void *info, ZkU32 selector) {
    ZkAlgorithmObject *target = object == nullptr ? nullptr : *object;
    qbr::ErrorSite err(nullptr, target, kSource, "ZkAlgorithmImplPrefixCipher");
    if (selector != ZK_SEL_ALGORITHM_PARAM_SET)
        return err.raise(ZK_ERROR_INVALID_TYPE, __LINE__);
    if (target == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (!qbr::isAlgorithmObject(target))
        return err.raise(ZK_ERROR_INVALID_ALG_OBJ, __LINE__);
    return qbr::guarded(err, [&] {
        return createPrefix(err, target, static_cast<const ZkPrefixCipherInfo *>(info));
    });
}
