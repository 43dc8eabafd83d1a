// pbkdf2type.cpp - PBKDF2 (RFC 8018 section 5.2) as a password derivation
// implementation for ZkDeriveKeyDataFromPassword.
//
// The digest implementation named in the info is run once on a temporary
// object to learn which digest (and initial value) it makes; the PBKDF2
// core then does the whole derivation, HMAC included.
#include "qbr-core/crypto/algorithms/pbkdf2/pbkdf2.h"
#include "qbr-core/crypto/algorithms/sha/shatype.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_algorithms.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/crypto/algorithms/pbkdf2/pbkdf2type";

// The digest the implementation makes; ZK_ERROR_INVALID_ASSOCIATED_INFO when it is none of the toolkit's.
int digestPrototype(const qbr::ErrorSite &err, ZkLibCtx *ctx, const ZkPkcs5v2Info &info,
                    qbr::digest::Digest &prototype) {
    ZkAlgorithmObject *digest = nullptr;
    if (int status = ZkCreateAlgorithmObject(ctx, info.digestImpl, info.digestInfo, &digest); status != 0)
        return err.pass(status, __LINE__);
    const qbr::digest::Digest *core = qbr::digest::digestOfObject(digest);
    int status = 0;
    if (core == nullptr)
        status = err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    else
        prototype = *core;
    ZkDestroyAlgorithmObject(&digest);
    return status;
}

} // namespace

extern "C" ZK_EXPORT int ZkPbeImplPkcs5v2(ZkLibCtx *ctx, ZkPBERequest *request, ZkU32 selector) {
    const ZkPkcs5v2Info *info = nullptr;
    return qbr::Entry(kSource, "ZkPbeImplPkcs5v2")
        .recordInto(ctx)
        .check(selector == ZK_SEL_PASSWORD_DERIVATION, ZK_ERROR_INVALID_SET)
        .notNull(ctx, request)
        .check(qbr::isLibCtx(ctx), ZK_ERROR_INVALID_LIB_CTX)
        // The cheap checks come before any object is built; the core repeats
        // them together with the digest check.
        .rule(
            [&] {
                info = static_cast<const ZkPkcs5v2Info *>(request->info);
                return info != nullptr && info->salt != nullptr && info->saltLength != 0 &&
                       info->iterations >= qbr::pbkdf2::kMinIterations && info->digestImpl != nullptr;
            },
            ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .run([&](qbr::ErrorSite &err) {            qbr::digest::Digest prototype{};
            if (int status = digestPrototype(err, ctx, *info, prototype); status != 0)
                return status;
            int status = qbr::pbkdf2::derive(&prototype, request->password, request->passwordLength,
                                             info->salt, info->saltLength, info->iterations, request->output,
                                             request->outputLength);
            qbr::digest::wipe(prototype);
            if (status != 0)
                return err.raise(status, __LINE__);
            return 0;
        });
}
