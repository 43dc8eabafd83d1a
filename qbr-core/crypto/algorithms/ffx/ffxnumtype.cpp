// ffxnumtype.cpp - building and destroying FFX-over-numbers objects.
//
// The object wraps an inner FFX object whose packer reads strings of 32-bit
// numerals (radix 100 at creation; each value sets the radix its domain
// needs).  The outer packer turns the caller's text into X and Mx.
#include "qbr-core/crypto/algorithms/ffx/ffx.h"
#include "qbr-core/crypto/algorithms/fpe_cipher_type.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/mpintctx.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_object.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

// Builds and tears down a cipher object that does its work through a second, inner FFX object. The
// entry point passes the blank object and its creation info to one builder, which checks the info,
// allocates the class context, creates the inner object, holds the integer context, sets the
// callbacks and runs the outer packer last before finishing. The destroy routine is given to that
// builder before the first allocation and releases the same parts. A separate routine frees a
// linked list of cache entries.
constexpr const char *kSource = "qbr-core/crypto/algorithms/ffx/ffxnumtype";
constexpr std::uint32_t kAESBlock = 16;
// A tweak is either absent or exactly this long; the context's vector is also allocated at this
// size, even without a tweak.
constexpr std::uint32_t kTweakLength = 16;
constexpr std::uint8_t kVariantByte = 0x11;

CorxFFXNumOwn *ownOf(void *classCtx) {
    return qbr::fpeCipherOwnOf<CorxFFXNumOwn>(static_cast<CorxCipherClassCtx *>(classCtx));
}

int createInner(const qbr::ErrorSite &err, ZkAlgorithmObject *object, const ZkFFXInfo *info, ZkMpIntCtx *mpCtx,
                const unsigned char *tweak, std::uint32_t tweakLength, ZkAlgorithmObject **inner) {
    // The range, packing info and FFX info are locals that point at one another, so these pointers
    // are good only until this function returns.
    ZkFPERange hundred{0, 99, 0, 99, 0, 0, 100};
    ZkFPE32BitStringPackingInfo packing{{1, ZK_FPE_RANGE_KIND_ALPHABET, 0, 0, 0, &hundred}, mpCtx};
    ZkFFXInfo innerInfo{info->blockCipherImpl, info->blockCipherInfo, ZkFPEPacking32BitString, &packing, mpCtx,
                        tweakLength > 0 ? tweak : nullptr, tweakLength, info->variant};
    return err.pass(ZkCreateAlgorithmObject(qbr::header(object)->libCtx, ZkAlgorithmImplFFX, &innerInfo, inner),
                    __LINE__);
}

int createFFXNumbers(const qbr::ErrorSite &err, ZkAlgorithmObject *object, const ZkFFXInfo *info) {
    ZkLibCtx *ctx = qbr::header(object)->libCtx;
    // The object must still be blank: building over an existing class context would lose the only
    // pointer to it here.
    if (object->algClass != 0 || object->classCtx != nullptr)
        return err.raise(ZK_ERROR_INVALID_SET, __LINE__);
    if (info == nullptr)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    ZkMpIntCtx *mpCtx = qbr::fpecipher::mpIntCtxFor(ctx, info->mpCtx);
    if (mpCtx == nullptr)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    // A length given with a null tweak counts as 0. With a tweak present, lengths 0 and 16 pass
    // the next check and 8 is refused.
    const std::uint32_t tweakLength = info->tweak != nullptr ? info->tweakLength : 0;
    if (info->variant > 1 || (tweakLength != 0 && tweakLength != kTweakLength) || info->packing == nullptr ||
        info->blockCipherImpl == nullptr)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);

    qbr::fpecipher::Creation build(err, object, FFXNumClassCtxDestroy);
    if (int status = build.allocate(sizeof(CorxFFXNumOwn), kTweakLength); status != 0)
        return status;
    CorxCipherClassCtx *classCtx = build.classCtx();
    build.storeTweak(info->tweak, tweakLength);
    // The tweak pointer refers to the context's own vector, not the caller's memory, and is set
    // even when there is no tweak, so tweakLength is what tells the two cases apart.
    CorxFFXNumOwn *own = build.own<CorxFFXNumOwn>();
    own->blockLength = kAESBlock;
    own->variant = info->variant;
    own->tweak = classCtx->vector;
    own->tweakLength = tweakLength;
    // The result goes straight into own->inner, the field the destroy routine releases.
    if (int status = createInner(err, object, info, mpCtx, info->tweak, tweakLength, &own->inner); status != 0)
        return status;
    if (int status = build.holdMpCtx(mpCtx, &own->mpCtx); status != 0)
        return status;
    classCtx->GetOutputSize = FFXNumEncDecGetOutputSize;
    classCtx->EncryptInit = FFXNumEncryptInit;
    classCtx->DecryptInit = FFXNumDecryptInit;
    classCtx->EncryptUpdate = FFXNumUpdate;
    classCtx->DecryptUpdate = FFXNumUpdate;
    if (int status = build.install(ZK_CIPHER_SUBTYPE_FFX_NUMBERS, kVariantByte); status != 0)
        return status;
    if (int status = build.pack(info->packing, info->packingInfo); status != 0)
        return status;
    // The key parameter is borrowed from the inner object, which in turn finished with that of its
    // block cipher, so own->inner must exist by now.
    return build.finish(own->inner->keyParam);
}

} // namespace

// The inner object was created on the same integer context, so it goes before this object gives up
// its own hold on that context. A null argument is accepted and does nothing.
int FFXNumClassCtxDestroy(ZkObject *object, void *classCtx) {
    if (object == nullptr || classCtx == nullptr)
        return 0;
    CorxFFXNumOwn *own = ownOf(classCtx);
    ZkDestroyAlgorithmObject(&own->inner);
    qbr::wipeAndFree(object, own->buffer);
    own->buffer = nullptr;
    qbr::fpecipher::destroyHeadThenMpCtx(object, classCtx, &own->mpCtx);
    return 0;
}

void CorxFFXRadixCacheCtxDestroy(ZkLibCtx *ctx, void *cache) {
    auto *list = static_cast<CorxFFXRadixCache *>(cache);
    if (ctx == nullptr || list == nullptr)
        return;
    ZkMemoryCtx *memory = ctx->memory;
    for (CorxFFXRadixEntry *entry = list->head; entry != nullptr;) {
        // The link is read before the entry is freed, since it lies inside that entry. An empty
        // list skips the loop and frees only the list itself.
        CorxFFXRadixEntry *next = entry->next;
        qbr::tableFree(memory, entry);
        entry = next;
    }
    qbr::tableFree(memory, list);
}

int CorxAlgorithmImplFFXNumbers(ZkAlgorithmObject **object, void *info, ZkU32 selector) {
    // A null handle becomes a null target instead of being dereferenced, which leaves the object
    // check below to deal with it.
    ZkAlgorithmObject *target = object == nullptr ? nullptr : *object;
    return qbr::Entry(kSource, "CorxAlgorithmImplFFXNumbers")
        .recordAgainst(target, qbr::ObjectKind::Algorithm)
        .check(selector == ZK_SEL_ALGORITHM_PARAM_SET, ZK_ERROR_INVALID_TYPE)
        .object(target, qbr::ObjectKind::Algorithm, ZK_ERROR_INVALID_ALG_OBJ)
        .run([&](qbr::ErrorSite &err) {
            return createFFXNumbers(err, target, static_cast<const ZkFFXInfo *>(info));
        });
}
