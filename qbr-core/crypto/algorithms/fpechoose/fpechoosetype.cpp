// fpechoosetype.cpp - building and destroying FPE-choose cipher objects.
//
// Creation builds the three members from the one info (LRFC with it as it
// is, EME* with a copy, the prefix cipher with the BRCW-shaped info it
// takes) and a SHA-256 object, then the class-context block.  Until the
// block is installed the members belong to a local holder that destroys
// them on any failure; afterwards the block's destroy function does.
#include "qbr-core/crypto/algorithms/fpechoose/fpechoose.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/util/api_guard.h"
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
    if (info == nullptr || info->blockCipherImpl == nullptr) {
        CorxMarkAlgorithmUnusable(object);
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    }

    // LRFC's own checks cover the rest of the info; a tweak that passed them
    // has 0 or 16 bytes.
    Members members;
    if (int status = makeMembers(err, ctx, info, &members); status != 0) {
        members.destroy();
        CorxMarkAlgorithmUnusable(object);
        return status;
    }
    const std::uint32_t tweakLength = info->tweak != nullptr ? info->tweakLength : 0;
    if (tweakLength != 0 && tweakLength != fc::kBlockLength) {
        members.destroy();
        CorxMarkAlgorithmUnusable(object);
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "tweak is not one AES block");
    }

    CorxCipherClassCtx *classCtx = nullptr;
    if (int status = CorxAllocFPECipherClassCtx(object, sizeof(CorxFPEChooseOwn), 1, 1, fc::kBlockLength, &classCtx);
        status != 0) {
        members.destroy();
        CorxMarkAlgorithmUnusable(object);
        return err.pass(status, __LINE__);
    }
    if (tweakLength > 0) {
        ZkMemoryCtx *memory = qbr::memoryOf(object);
        memory->Memcpy(classCtx->vector, info->tweak, tweakLength, memory);
    }
    classCtx->vectorLength = tweakLength;
    classCtx->GetOutputSize = FPEChooseEncDecGetOutputSize;
    classCtx->EncryptInit = FPEChooseEncryptInit;
    classCtx->DecryptInit = FPEChooseDecryptInit;
    classCtx->EncryptUpdate = FPEChooseUpdate;
    classCtx->DecryptUpdate = FPEChooseUpdate;
    classCtx->RetrieveKeyNum = FPEChooseRetrieveKeyNum;
    classCtx->GenerateRandomData = FPEChooseGenerateRandomData;
    classCtx->setupStage = ZK_CIPHER_SETUP_COMPLETE;

    // From here the class context owns the members.
    CorxFPEChooseOwn *own = ownOf(classCtx);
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

    if (int status = CorxInstallClassCtx(object, ZK_ALG_CLASS_CIPHER, classCtx, FPEChooseClassCtxDestroy);
        status != 0) {
        FPEChooseClassCtxDestroy(object, classCtx);
        CorxMarkAlgorithmUnusable(object);
        return err.pass(status, __LINE__);
    }
    object->subtype = ZK_CIPHER_SUBTYPE_FPE_CHOOSE;
    object->variant = kFPEChooseVariantByte;
    object->keyParam = keyParam;
    return 0;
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
    ErrorSite err(nullptr, target, kSource, "ZkAlgorithmImplFPEChoose");
    if (selector != ZK_SEL_ALGORITHM_PARAM_SET)
        return err.raise(ZK_ERROR_INVALID_TYPE, __LINE__);
    if (target == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (!qbr::isAlgorithmObject(target))
        return err.raise(ZK_ERROR_INVALID_ALG_OBJ, __LINE__);
    return qbr::guarded(err, [&] { return createFPEChoose(err, target, static_cast<const ZkLRFCInfo *>(info)); });
}
