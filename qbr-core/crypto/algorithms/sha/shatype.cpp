// shatype.cpp - SHA-1 and SHA-2 digest algorithm objects.
//
// The class context is a thin shell over the digest core: it holds one
// qbr::digest::Digest, set up at creation with the digest's initial value
// (or the caller's, for the general SHA-1), and every operation forwards to
// the core.  All padding and compression lives in digest_core.
#include "qbr-core/crypto/algorithms/sha/shatype.h"

#include <cstring>
#include <new>
#include <type_traits>

#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx.h"
#include "quiblumo/zk_algorithms.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/crypto/algorithms/sha/shatype";

using qbr::ErrorSite;
using qbr::digest::Digest;

struct DigestObjectCtx {
    CorxDigestClassCtx base;
    Digest digest;
};
// digestOfObject reaches the state from the class context's address.
static_assert(std::is_standard_layout_v<DigestObjectCtx>);

DigestObjectCtx *ownCtx(ZkAlgorithmObject *object) { return static_cast<DigestObjectCtx *>(object->classCtx); }

ErrorSite siteOf(ZkAlgorithmObject *object, const char *function) {
    return ErrorSite(nullptr, object, kSource, function);
}

int digestInit(ZkAlgorithmObject *object) {
    qbr::digest::init(ownCtx(object)->digest);
    return 0;
}

int digestUpdate(ZkAlgorithmObject *object, const unsigned char *data, ZkU32 length) {
    if (data == nullptr || length == 0)
        return 0; // no data: nothing to add
    if (int status = qbr::digest::update(ownCtx(object)->digest, data, length); status != 0)
        return siteOf(object, "CorxDigestUpdate").raise(status, __LINE__);
    return 0;
}

int digestFinal(ZkAlgorithmObject *object, unsigned char *output) {
    qbr::digest::final(ownCtx(object)->digest, output);
    return 0;
}

// SHA-256 and SHA-512: the caller's initial chaining value, for every later
// Init.
int digestSetInitialState(ZkAlgorithmObject *object, void *info) {
    ErrorSite err = siteOf(object, "CorxDigestSetInitialState");
    const auto *item = static_cast<const ZkItem *>(info);
    if (item == nullptr || item->data == nullptr)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    Digest &digest = ownCtx(object)->digest;
    if (int status = digest.core->setInitialState(digest.state, item->data, item->len); status != 0)
        return err.raise(status, __LINE__);
    return 0;
}

int digestDestroy(ZkObject *object, void *classCtx) {
    if (classCtx != nullptr)
        qbr::digest::wipe(static_cast<DigestObjectCtx *>(classCtx)->digest);
    return CorxPlainClassCtxDestroy(object, classCtx);
}

bool isOwnImplementation(ZkAlgorithmImpl impl) {
    return impl == ZkAlgorithmImplSHA1 || impl == ZkAlgorithmImplGeneralSHA1 || impl == ZkAlgorithmImplSHA224 ||
           impl == ZkAlgorithmImplSHA256 || impl == ZkAlgorithmImplSHA384 || impl == ZkAlgorithmImplSHA512 ||
           impl == ZkAlgorithmImplMD5;
}

// A plain digest implementation: the object, the selector and no info are
// checked before the class is installed.
int makeStandard(const char *function, ZkAlgorithmObject **object, void *info, ZkU32 selector,
                 ZkAlgorithmImpl impl, const qbr::digest::DigestCore &core) {
    ZkAlgorithmObject *target = object != nullptr ? *object : nullptr;
    return qbr::Entry(kSource, function)
        .notNull(target)
        .recordAgainst(target)
        .check(selector == ZK_SEL_ALGORITHM_PARAM_SET, ZK_ERROR_INVALID_TYPE)
        .check(info == nullptr, ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .run([&](ErrorSite &err) {
            Digest prototype{};
            qbr::digest::setup(prototype, core);
            int status = qbr::digest::installDigestObject(err, *object, impl, prototype);
            qbr::digest::wipe(prototype);
            return status;
        });
}

} // namespace

namespace qbr::digest {

int installDigestObject(const ErrorSite &err, ZkAlgorithmObject *object, ZkAlgorithmImpl impl,
                        const Digest &prototype) {
    if (object->algClass == ZK_ALG_CLASS_MAC)
        return err.raise(ZK_ERROR_UNIMPLEMENTED, __LINE__);
    if (object->algClass != 0)
        return err.raise(ZK_ERROR_INVALID_ALG_OBJ, __LINE__);
    ZkMemoryCtx *memory = qbr::memoryOf(object);
    void *block = qbr::tableAlloc(memory, sizeof(DigestObjectCtx), ZK_MEM_FLAG_OWNED_COPY, err.function(),
                                  __LINE__);
    if (block == nullptr) {
        CorxMarkAlgorithmUnusable(object);
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    }
    auto *ctx = new (block) DigestObjectCtx{};
    ctx->digest = prototype;
    const DigestCore &core = *prototype.core;
    ctx->base.implementation = impl;
    ctx->base.SetInitialState = core.setInitialState != nullptr ? digestSetInitialState : nullptr;
    ctx->base.Init = digestInit;
    ctx->base.Update = digestUpdate;
    ctx->base.Final = digestFinal;
    ctx->base.digestId = static_cast<ZkU32>(core.id);
    ctx->base.digestLength = core.length;
    ctx->base.blockLength = core.blockLength;
    if (int status = CorxInstallClassCtx(object, ZK_ALG_CLASS_DIGEST, ctx, digestDestroy); status != 0) {
        digestDestroy(object, ctx);
        CorxMarkAlgorithmUnusable(object);
        return err.pass(status, __LINE__);
    }
    return 0;
}

const Digest *digestOfObject(ZkAlgorithmObject *object) {
    CorxDigestClassCtx *ctx = qbr::digestCtxOf(object);
    if (ctx == nullptr || !isOwnImplementation(ctx->implementation))
        return nullptr;
    return &reinterpret_cast<DigestObjectCtx *>(ctx)->digest;
}

} // namespace qbr::digest

extern "C" ZK_EXPORT int ZkAlgorithmImplSHA1(ZkAlgorithmObject **object, void *info, ZkU32 selector) {
    return makeStandard("ZkAlgorithmImplSHA1", object, info, selector, ZkAlgorithmImplSHA1,
                        qbr::digest::sha1Core());
}

extern "C" ZK_EXPORT int ZkAlgorithmImplSHA224(ZkAlgorithmObject **object, void *info, ZkU32 selector) {
    return makeStandard("ZkAlgorithmImplSHA224", object, info, selector, ZkAlgorithmImplSHA224,
                        qbr::digest::sha224Core());
}

extern "C" ZK_EXPORT int ZkAlgorithmImplSHA256(ZkAlgorithmObject **object, void *info, ZkU32 selector) {
    return makeStandard("ZkAlgorithmImplSHA256", object, info, selector, ZkAlgorithmImplSHA256,
                        qbr::digest::sha256Core());
}

extern "C" ZK_EXPORT int ZkAlgorithmImplSHA384(ZkAlgorithmObject **object, void *info, ZkU32 selector) {
    return makeStandard("ZkAlgorithmImplSHA384", object, info, selector, ZkAlgorithmImplSHA384,
                        qbr::digest::sha384Core());
}

extern "C" ZK_EXPORT int ZkAlgorithmImplSHA512(ZkAlgorithmObject **object, void *info, ZkU32 selector) {
    return makeStandard("ZkAlgorithmImplSHA512", object, info, selector, ZkAlgorithmImplSHA512,
                        qbr::digest::sha512Core());
}

extern "C" ZK_EXPORT int ZkAlgorithmImplGeneralSHA1(ZkAlgorithmObject **object, void *info, ZkU32 selector) {
    ZkAlgorithmObject *target = object != nullptr ? *object : nullptr;
    const auto *general = static_cast<const ZkGeneralSHA1Info *>(info);
    return qbr::Entry(kSource, "ZkAlgorithmImplGeneralSHA1")
        .notNull(target)
        .recordAgainst(target)
        .check(selector == ZK_SEL_ALGORITHM_PARAM_SET, ZK_ERROR_INVALID_TYPE)
        .check(general != nullptr && general->initialValue.data != nullptr, ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .run([&](ErrorSite &err) {            Digest prototype{};
            // The core checks the variant and the length of the initial value.
            if (int status = qbr::digest::setupGeneralSha1(prototype, general->variant, general->initialValue.data,
                                                           general->initialValue.len);
                status != 0)
                return err.raise(status, __LINE__);
            int status = qbr::digest::installDigestObject(err, *object, ZkAlgorithmImplGeneralSHA1, prototype);
            qbr::digest::wipe(prototype);
            return status;
        });
}

// Shared with md5type.cpp, which has no state of its own to add.
namespace qbr::digest {
int makeStandardDigest(const char *function, ZkAlgorithmObject **object, void *info, ZkU32 selector,
                       ZkAlgorithmImpl impl, const DigestCore &core) {
    return makeStandard(function, object, info, selector, impl, core);
}
} // namespace qbr::digest
