// prefixtype.cpp - building prefix cipher objects.  Destruction is
// PrefixCipherClassCtxDestroy (prefiximpl.cpp).
#include "qbr-core/crypto/algorithms/fpe_cipher_type.h"
#include "qbr-core/crypto/algorithms/prefix/prefix.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_algorithms.h"
#include "quiblumo/zk_block_cipher.h"
#include "quiblumo/zk_object.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

// Turns a blank algorithm object into a prefix cipher object. The exported entry point checks the
// selector and the object, then createPrefix builds two inner objects, a SHA-256 digest and an AES
// block cipher, and verifies both. Only then is the class context allocated, filled with the
// cipher's function pointers and given ownership of the inner objects. The last steps install the
// cipher identity, apply the caller's packing and finish with the AES object's key parameter.
constexpr const char *kSource = "qbr-core/crypto/algorithms/prefix/prefixtype";
constexpr std::uint8_t kPrefixVariantByte = 0x92;

using qbr::prefix::kBlockLength;
using qbr::prefix::kDigestLength;
using qbr::prefix::kTweakLength;

// Until the hand-over the inner objects belong to local holders, so an early return before that
// point leaves them out of the class context.
int createPrefix(const qbr::ErrorSite &err, ZkAlgorithmObject *object, const ZkPrefixCipherInfo *info) {
    ZkLibCtx *ctx = qbr::header(object)->libCtx;
    // The object must be unused: one that already has a class or a class context is refused rather
    // than overwritten.
    if (object->algClass != 0 || object->classCtx != nullptr)
        return err.raise(ZK_ERROR_INVALID_SET, __LINE__);
    // Packing and a block cipher implementation are mandatory, and variant can only be 0 or 1.
    if (info == nullptr || info->blockCipherImpl == nullptr || info->packing == nullptr || info->variant > 1)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);

    qbr::fpecipher::Creation build(err, object, PrefixCipherClassCtxDestroy);
    qbr::fpecipher::InnerObject sha;
    if (int status = ZkCreateAlgorithmObject(ctx, ZkAlgorithmImplSHA256, nullptr, sha.slot()); status != 0)
        return err.pass(status, __LINE__);
    // The class is tested before the context is read, so an object of another class yields null
    // and is rejected below.
    CorxDigestClassCtx *digest = sha->algClass == ZK_ALG_CLASS_DIGEST ? qbr::digestCtxOf(sha.get()) : nullptr;
    if (digest == nullptr || digest->digestId != ZK_DIGEST_ID_SHA256 || digest->digestLength != kDigestLength)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);

    qbr::fpecipher::InnerObject aes;
    ZkBlockCipherInfo blockInfo{info->blockCipherInfo, nullptr, nullptr, nullptr, nullptr};
    if (int status = ZkCreateAlgorithmObject(ctx, info->blockCipherImpl, &blockInfo, aes.slot()); status != 0)
        return err.pass(status, __LINE__);
    CorxCipherClassCtx *aesCtx = qbr::isCipherClass(aes->algClass) ? qbr::cipherCtxOf(aes.get()) : nullptr;
    // The caller chooses the block cipher implementation, so what it produced is checked: it must
    // be AES with a 16-byte block, the size used for the counter blocks of the tables.
    if (aes->subtype != ZK_CIPHER_SUBTYPE_AES || aesCtx == nullptr || aesCtx->plaintextBlockSize != kBlockLength)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);

    // A null tweak counts as length 0 whatever tweakLength says. Otherwise the length must be 0 or
    // exactly 16.
    const std::uint32_t tweakLength = info->tweak != nullptr ? info->tweakLength : 0;
    if (tweakLength != 0 && tweakLength != kTweakLength)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);

    // Room for a full 16-byte tweak is reserved even when none is supplied here.
    if (int status = build.allocate(sizeof(CorxPrefixOwn), kTweakLength); status != 0)
        return status;
    CorxCipherClassCtx *classCtx = build.classCtx();
    build.storeTweak(info->tweak, tweakLength);
    classCtx->requiredVectorLength = kTweakLength;
    classCtx->GetOutputSize = PrefixCipherEncDecGetOutputSize;
    // Both directions share one init and one update function.
    classCtx->EncryptInit = PrefixCipherInit;
    classCtx->DecryptInit = PrefixCipherInit;
    classCtx->EncryptUpdate = PrefixCipherUpdate;
    classCtx->DecryptUpdate = PrefixCipherUpdate;
    CorxPrefixOwn *own = build.own<CorxPrefixOwn>();
    own->blockLength = kBlockLength;
    own->digestLength = kDigestLength;
    own->variant = info->variant;
    // From here the class context owns the inner objects.
    own->aes = aes.handOver();
    own->sha256 = sha.handOver();

    if (int status = build.install(ZK_CIPHER_SUBTYPE_PREFIX, kPrefixVariantByte); status != 0)
        return status;
    if (int status = build.pack(info->packing, info->packingInfo); status != 0)
        return status;
    // Reads the key parameter through own, because the local holder has already given up the AES
    // object.
    return build.finish(own->aes->keyParam);
}

} // namespace

// A null object pointer is treated like a null object. info must point to a ZkPrefixCipherInfo; a
// null one is rejected by createPrefix.
extern "C" ZK_EXPORT int ZkAlgorithmImplPrefixCipher(ZkAlgorithmObject **object, void *info, ZkU32 selector) {
    ZkAlgorithmObject *target = object == nullptr ? nullptr : *object;
    return qbr::Entry(kSource, "ZkAlgorithmImplPrefixCipher")
        .recordAgainst(target, qbr::ObjectKind::Algorithm)
        .check(selector == ZK_SEL_ALGORITHM_PARAM_SET, ZK_ERROR_INVALID_TYPE)
        .object(target, qbr::ObjectKind::Algorithm, ZK_ERROR_INVALID_ALG_OBJ)
        .run([&](qbr::ErrorSite &err) {
            return createPrefix(err, target, static_cast<const ZkPrefixCipherInfo *>(info));
        });
}
