// fpechoosetype.cpp - building and destroying FPE-choose cipher objects.
//
// Creation builds the three members from the one info (LRFC with it as it
// is, EME* with a copy, the prefix cipher with the BRCW-shaped info it
// takes) and a SHA-256 object, then the class-context block.  Until the
// block holds them the members belong to a local holder that destroys them
// on any failure; afterwards the block's destroy function does.
#include "qbr-core/crypto/algorithms/fpe_cipher_type.h"
#include "qbr-core/crypto/algorithms/fpechoose/fpechoose.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_algorithms.h"
#include "quiblumo/zk_fpelong.h"
#include "quiblumo/zk_object.h"
#include "quiblumo/zk_prefix.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char *kSource = "qbr-core/crypto/algorithms/fpechoose/fpechoosetype";
constexpr std::uint8_t kFPEChooseVariantByte = 0x92;

using qbr::ErrorSite;
namespace fc = qbr::fpechoose;

static_assert(alignof(CorxFPEChooseOwn) <= alignof(CorxFPECipherHead));
static_assert(offsetof(CorxFPEChooseOwn, head) == 0, "the members must be reachable as CorxFPEChooseOwnHead");

CorxFPEChooseOwn *ownOf(void *classCtx) {
    return qbr::fpeCipherOwnOf<CorxFPEChooseOwn>(static_cast<CorxCipherClassCtx *>(classCtx));
}

// The objects creation makes before the class context exists.
struct Members {
    ZkAlgorithmObject *lrfc = nullptr;
    ZkAlgorithmObject *emes = nullptr;
    ZkAlgorithmObject *prefix = nullptr;
    ZkAlgorithmObject *sha256 = nullptr;

    Members() = default;
    Members(const Members &) = delete;
    Members &operator=(const Members &) = delete;
    ~Members() { destroy(); }

    // Hands the objects over: the holder forgets them.
    void release() { lrfc = emes = prefix = sha256 = nullptr; }

    void destroy() {
        ZkDestroyAlgorithmObject(&lrfc);
        ZkDestroyAlgorithmObject(&emes);
        ZkDestroyAlgorithmObject(&prefix);
        ZkDestroyAlgorithmObject(&sha256);
    }
};

int makeMembers(const ErrorSite &err, ZkLibCtx *ctx, const ZkLRFCInfo *info, Members *made) {
    if (int status = ZkCreateAlgorithmObject(ctx, ZkAlgorithmImplLRFC, const_cast<ZkLRFCInfo *>(info), &made->lrfc);
        status != 0)
        return err.pass(status, __LINE__);
    ZkLRFCInfo emesInfo = *info;
    if (int status = ZkCreateAlgorithmObject(ctx, ZkAlgorithmImplFPELongEMES, &emesInfo, &made->emes); status != 0)
        return err.pass(status, __LINE__);
    ZkPrefixCipherInfo prefixInfo{info->blockCipherImpl, info->blockCipherInfo, info->packing, info->packingInfo,
                                  info->tweak,           info->tweakLength,     info->variant};
    if (int status = ZkCreateAlgorithmObject(ctx, ZkAlgorithmImplPrefixCipher, &prefixInfo, &made->prefix);
        status != 0)
        return err.pass(status, __LINE__);
    if (int status = ZkCreateAlgorithmObject(ctx, ZkAlgorithmImplSHA256, nullptr, &made->sha256); status != 0)
        return err.pass(status, __LINE__);
    return 0;
}

int createFPEChoose(const ErrorSite &err, ZkAlgorithmObject *object, const ZkLRFCInfo *info) {
    ZkLibCtx *ctx = qbr::header(object)->libCtx;
    if (object->algClass != 0 || object->classCtx != nullptr)
        return err.raise(ZK_ERROR_INVALID_SET, __LINE__);

    qbr::fpecipher::Creation build(err, object, FPEChooseClassCtxDestroy);
    if (info == nullptr || info->blockCipherImpl == nullptr)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    // LRFC's own checks cover the rest of the info; a tweak that passed them
    // has 0 or 16 bytes.
    Members members;
    if (int status = makeMembers(err, ctx, info, &members); status != 0)
        return status;
    const std::uint32_t tweakLength = info->tweak != nullptr ? info->tweakLength : 0;
    if (tweakLength != 0 && tweakLength != fc::kBlockLength)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "tweak is not one AES block");

    if (int status = build.allocate(sizeof(CorxFPEChooseOwn), fc::kBlockLength); status != 0)
        return status;
    CorxCipherClassCtx *classCtx = build.classCtx();
    build.storeTweak(info->tweak, tweakLength);
    classCtx->GetOutputSize = FPEChooseEncDecGetOutputSize;
    classCtx->EncryptInit = FPEChooseEncryptInit;
    classCtx->DecryptInit = FPEChooseDecryptInit;
    classCtx->EncryptUpdate = FPEChooseUpdate;
    classCtx->DecryptUpdate = FPEChooseUpdate;
    classCtx->RetrieveKeyNum = FPEChooseRetrieveKeyNum;
    classCtx->GenerateRandomData = FPEChooseGenerateRandomData;

    // From here the class context owns the members.
    CorxFPEChooseOwn *own = build.own<CorxFPEChooseOwn>();
    own->head.blockLength = fc::kBlockLength;
    own->head.stateBits = 0;
    own->head.members[fc::kLRFC] = members.lrfc;
    own->head.members[fc::kEMES] = members.emes;
    own->head.members[fc::kPrefix] = members.prefix;
    own->sha256 = members.sha256;
    own->tweak = tweakLength > 0 ? classCtx->vector : nullptr;
    own->tweakLength = tweakLength;
    own->variant = info->variant;
    const ZkKeyParam keyParam = members.lrfc->keyParam;
    members.release();

    // No packer of its own: the members have theirs.
    if (int status = build.install(ZK_CIPHER_SUBTYPE_FPE_CHOOSE, kFPEChooseVariantByte); status != 0)
        return status;
    return build.finish(keyParam);
}

} // namespace

int FPEChooseClassCtxDestroy(ZkObject *object, void *classCtx) {
    if (object == nullptr || classCtx == nullptr)
        return 0;
    CorxFPEChooseOwn *own = ownOf(classCtx);
    for (ZkAlgorithmObject *&member : own->head.members)
        ZkDestroyAlgorithmObject(&member);
    ZkDestroyAlgorithmObject(&own->sha256);
    own->tweak = nullptr;
    own->tweakLength = 0;
    return CorxFPECipherClassCtxDestroy(object, classCtx);
}

extern "C" ZK_EXPORT int ZkAlgorithmImplFPEChoose(ZkAlgorithmObject **object, void *info, ZkU32 selector) {
    ZkAlgorithmObject *target = object == nullptr ? nullptr : *object;
    return qbr::Entry(kSource, "ZkAlgorithmImplFPEChoose")
        .recordAgainst(target, qbr::ObjectKind::Algorithm)
        .check(selector == ZK_SEL_ALGORITHM_PARAM_SET, ZK_ERROR_INVALID_TYPE)
        .object(target, qbr::ObjectKind::Algorithm, ZK_ERROR_INVALID_ALG_OBJ)
        .run([&](ErrorSite &err) { return createFPEChoose(err, target, static_cast<const ZkLRFCInfo *>(info)); });
}
