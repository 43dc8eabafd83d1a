// lrfctype.cpp - building and destroying LRFC cipher objects, and the
// minimum-bits parameter.
#include <openssl/evp.h>

#include <utility>

#include "qbr-core/crypto/algorithms/fpe_cipher_type.h"
#include "qbr-core/crypto/algorithms/lrfc/lrfc.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/mpintctx.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_block_cipher.h"
#include "quiblumo/zk_object.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char *kSource = "qbr-core/crypto/algorithms/lrfc/lrfctype";
constexpr std::uint8_t kLRFCVariantByte = 0x92;

static_assert(alignof(CorxLRFCOwn) <= alignof(CorxFPECipherHead));

CorxLRFCOwn *ownOf(void *classCtx) {
    return qbr::fpeCipherOwnOf<CorxLRFCOwn>(static_cast<CorxCipherClassCtx *>(classCtx));
}

// The inner objects made before the class context exists; destroyed on
// scope exit until the class context holds them.
struct Inner {
    qbr::fpecipher::InnerObject aes;
    qbr::fpecipher::InnerObject sha256;
    EVP_CIPHER_CTX *evp = nullptr;
    Inner() = default;
    Inner(const Inner &) = delete;
    Inner &operator=(const Inner &) = delete;
    ~Inner() { EVP_CIPHER_CTX_free(evp); }
};

int makeInner(const qbr::ErrorSite &err, ZkAlgorithmObject *object, const ZkLRFCInfo *info, Inner *inner) {
    ZkLibCtx *ctx = qbr::header(object)->libCtx;
    ZkBlockCipherInfo blockInfo{info->blockCipherInfo, nullptr, nullptr, nullptr, nullptr};
    if (int status = ZkCreateAlgorithmObject(ctx, info->blockCipherImpl, &blockInfo, inner->aes.slot()); status != 0)
        return err.pass(status, __LINE__);
    if (inner->aes->subtype != ZK_CIPHER_SUBTYPE_AES || !qbr::isCipherClass(inner->aes->algClass))
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "block cipher is not AES");
    if (info->tweak != nullptr && info->tweakLength != 0 && info->tweakLength != qbr::lrfc::kBlockLength)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "tweak is not one AES block");
    if (int status = ZkCreateAlgorithmObject(ctx, info->digestImpl, info->digestInfo, inner->sha256.slot());
        status != 0)
        return err.pass(status, __LINE__);
    const CorxDigestClassCtx *digest = qbr::digestCtxOf(inner->sha256.get());
    if (inner->sha256->algClass != ZK_ALG_CLASS_DIGEST || digest == nullptr)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "digest object expected");
    if (digest->digestId != ZK_DIGEST_ID_SHA256 || digest->digestLength != qbr::lrfc::kDigestLength)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "digest is not SHA-256");
    inner->evp = EVP_CIPHER_CTX_new();
    if (inner->evp == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    return 0;
}

int createLRFC(const qbr::ErrorSite &err, ZkAlgorithmObject *object, const ZkLRFCInfo *info) {
    ZkLibCtx *ctx = qbr::header(object)->libCtx;
    if (object->algClass != 0 || object->classCtx != nullptr)
        return err.raise(ZK_ERROR_INVALID_SET, __LINE__);
    if (info == nullptr || info->blockCipherImpl == nullptr || info->digestImpl == nullptr ||
        info->packing == nullptr)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    ZkMpIntCtx *mpCtx = qbr::fpecipher::mpIntCtxFor(ctx, info->mpCtx);
    if (mpCtx == nullptr || info->variant > 1)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);

    qbr::fpecipher::Creation build(err, object, LRFCClassCtxDestroy);
    Inner inner;
    if (int status = makeInner(err, object, info, &inner); status != 0)
        return status;
    const std::uint32_t tweakLength = info->tweak != nullptr ? info->tweakLength : 0;

    if (int status = build.allocate(sizeof(CorxLRFCOwn), qbr::lrfc::kBlockLength); status != 0)
        return status;
    CorxCipherClassCtx *classCtx = build.classCtx();
    build.storeTweak(info->tweak, tweakLength);
    classCtx->GetOutputSize = LRFCEncDecGetOutputSize;
    classCtx->EncryptInit = LRFCInit;
    classCtx->DecryptInit = LRFCInit;
    classCtx->EncryptUpdate = LRFCUpdate;
    classCtx->DecryptUpdate = LRFCUpdate;
    CorxLRFCOwn *own = build.own<CorxLRFCOwn>();
    own->blockLength = qbr::lrfc::kBlockLength;
    own->rounds = qbr::lrfc::kDefaultRounds;
    own->digestLength = qbr::lrfc::kDigestLength;
    own->minBits = ZK_LRFC_DEFAULT_MIN_BITS;
    own->variant = info->variant;
    // From here the class context owns the inner objects.
    own->aes = inner.aes.handOver();
    own->sha256 = inner.sha256.handOver();
    own->rounds128 = std::exchange(inner.evp, nullptr);

    if (int status = build.holdMpCtx(mpCtx, &own->mpCtx); status != 0)
        return status;
    if (int status = build.install(ZK_CIPHER_SUBTYPE_LRFC, kLRFCVariantByte); status != 0)
        return status;
    if (int status = build.pack(info->packing, info->packingInfo); status != 0)
        return status;
    return build.finish(own->aes->keyParam);
}

// The LRFC fields of object, or of the LRFC member of an FPE-choose object;
// nullptr for anything else.
CorxLRFCOwn *lrfcOwnOf(ZkAlgorithmObject *object) {
    for (int depth = 0; depth < 2; ++depth) {
        CorxCipherClassCtx *classCtx = qbr::fpeCipherCtxOf(object);
        if (classCtx == nullptr)
            return nullptr;
        if (object->subtype == ZK_CIPHER_SUBTYPE_LRFC)
            return ownOf(classCtx);
        if (object->subtype != ZK_CIPHER_SUBTYPE_FPE_CHOOSE)
            return nullptr;
        object = qbr::fpeCipherOwnOf<CorxFPEChooseOwnHead>(classCtx)->members[0];
    }
    return nullptr;
}

} // namespace

int LRFCClassCtxDestroy(ZkObject *object, void *classCtx) {
    if (object == nullptr || classCtx == nullptr)
        return 0;
    CorxLRFCOwn *own = ownOf(classCtx);
    qbr::wipeAndFree(object, own->key);
    own->key = nullptr;
    own->keyLength = 0;
    qbr::wipeAndFree(object, own->largest);
    own->largest = nullptr;
    EVP_CIPHER_CTX_free(own->rounds128); // cleanses the schedule
    own->rounds128 = nullptr;
    ZkDestroyAlgorithmObject(&own->aes);
    ZkDestroyAlgorithmObject(&own->sha256);
    // The reference goes after the packer released its own.
    qbr::fpecipher::destroyHeadThenMpCtx(object, classCtx, &own->mpCtx);
    return 0;
}

extern "C" ZK_EXPORT int ZkAlgorithmImplLRFC(ZkAlgorithmObject **object, void *info, ZkU32 selector) {
    ZkAlgorithmObject *target = object == nullptr ? nullptr : *object;
    return qbr::Entry(kSource, "ZkAlgorithmImplLRFC")
        .recordAgainst(target, qbr::ObjectKind::Algorithm)
        .check(selector == ZK_SEL_ALGORITHM_PARAM_SET, ZK_ERROR_INVALID_TYPE)
        .object(target, qbr::ObjectKind::Algorithm, ZK_ERROR_INVALID_ALG_OBJ)
        .run([&](qbr::ErrorSite &err) { return createLRFC(err, target, static_cast<const ZkLRFCInfo *>(info)); });
}

// Any object is taken; one that is neither LRFC nor FPE choose over LRFC
// answers ZK_ERROR_INVALID_OBJ.
extern "C" ZK_EXPORT int ZkAlgorithmParamAlternateLRFCMin(ZkAlgorithmObject *object, void *info, ZkU32 selector) {
    return qbr::Entry(kSource, "ZkAlgorithmParamAlternateLRFCMin")
        .recordAgainst(object, qbr::ObjectKind::Algorithm)
        .notNull(object)
        .run([&](qbr::ErrorSite &err) {
            CorxLRFCOwn *own = lrfcOwnOf(object);
            if (own == nullptr)
                return err.raise(ZK_ERROR_INVALID_OBJ, __LINE__);
            if (selector == ZK_SEL_ALGORITHM_PARAM_SET) {
                const auto *value = static_cast<const ZkU32 *>(info);
                if (value == nullptr || *value < ZK_LRFC_LOWEST_MIN_BITS || *value >= ZK_LRFC_DEFAULT_MIN_BITS)
                    return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
                own->minBits = *value;
                return 0;
            }
            if (selector == ZK_SEL_ALGORITHM_PARAM_GET) {
                if (info == nullptr)
                    return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
                *static_cast<ZkU32 **>(info) = &own->minBits;
                return 0;
            }
            return err.raise(ZK_ERROR_INVALID_TYPE, __LINE__);
        });
}
