// auth.cpp - turning a method name and information string into
// QxAuthParams, copying and releasing them.
#include <cstdint>
#include <cstring>

#include <openssl/crypto.h>

#include "c/src/libctx_record.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/api_guard.h"
#include "quiblumo/qj_errors.h"
#include "quiblumo/qj_utils.h"
#include "quiblumo/qx_auth.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr char kConvert[] = "QxintConvertAuth";

// ':' in the context's character set.
char separatorOf(QjLibCtx *libCtx) { return static_cast<char>(QxintGetCharNumber(libCtx, 3)); }

// The method names in the context's character set: only ASCII contexts can
// be made in this build, where the names are taken as they are.
bool sameName(const char *given, const char *name) { return std::strcmp(given, name) == 0; }

// Wipes and frees the parts of a split and its array.
void freeParts(QjLibCtx *libCtx, char **parts, ZkU32 count) {
    ZkLibCtx *ctx = qx::toolkitOf(libCtx);
    for (ZkU32 i = 0; parts != nullptr && i < count; ++i)
        qx::freeText(ctx, &parts[i], true);
    qj_Free(libCtx, parts);
}

// user ':' password, split at the first separator with no escape before
// it (QxintSplitString with two parts); the user name is NULL when empty,
// the password always a text.  Anything that does not split in two is 17.
int splitUserPassword(QjLibCtx *libCtx, const char *info, QxAuthParams *auth) {
    ZkLibCtx *ctx = qx::toolkitOf(libCtx);
    if (info == nullptr)
        return qx::logNew(ctx, ZK_ERROR_INVALID_INPUT, kConvert, __LINE__, nullptr);
    ZkU32 count = 0;
    char **parts = nullptr;
    const int status = QxintSplitString(libCtx, info, separatorOf(libCtx), 2, &count, &parts);
    if (status != 0 || count != 2) {
        freeParts(libCtx, parts, count);
        return qx::logPass(ctx, status != 0 ? status : ZK_ERROR_INVALID_INPUT, kConvert, __LINE__,
                           status != 0 ? nullptr : "Expected a user name and a password separated by a colon.");
    }
    auth->userName = parts[0];
    auth->password = parts[1];
    qj_Free(libCtx, parts);
    return 0;
}

} // namespace

extern "C" ZK_EXPORT ZkU32 QxintGetAuthMethod(QjLibCtx *libCtx, const char *methodName) {
    if (libCtx == nullptr || methodName == nullptr)
        return QX_AUTH_METHOD_NONE;
    if (sameName(methodName, AUTH_METHOD_SHARED_SECRET))
        return QX_AUTH_METHOD_SHARED_SECRET;
    if (sameName(methodName, AUTH_METHOD_USER_PASSWORD))
        return QX_AUTH_METHOD_USER_PASSWORD;
    return QX_AUTH_METHOD_NONE;
}

extern "C" ZK_EXPORT int QxintConvertAuth(QjLibCtx *libCtx, const char *methodName, const char *info,
                                          QxAuthParams *auth) {
    if (libCtx == nullptr)
        return ZK_ERROR_NULL_ARG;
    ZkLibCtx *ctx = qx::toolkitOf(libCtx);
    if (methodName == nullptr || auth == nullptr)
        return qx::logNew(ctx, ZK_ERROR_NULL_ARG, kConvert, __LINE__,
                          "Encountered NULL when a parameters structure pointer was expected.");
    const qbr::ErrorSite site(ctx, nullptr, "c/src/auth", kConvert);
    return qbr::guarded(site, [&] {
        auth->sharedSecret = auth->userName = auth->password = nullptr;
        auth->method = QxintGetAuthMethod(libCtx, methodName);
        if ((libCtx->flags & LIB_CTX_LOCAL_TEST_TRANSPORT) != 0)
            return 0;
        switch (auth->method) {
        case QX_AUTH_METHOD_SHARED_SECRET:
            return qx::logNew(ctx, qx::copyText(ctx, info, &auth->sharedSecret), kConvert, __LINE__, nullptr);
        case QX_AUTH_METHOD_USER_PASSWORD:
            return splitUserPassword(libCtx, info, auth);
        default:
            return qx::logNew(ctx, ZK_ERROR_INVALID_INPUT, kConvert, __LINE__, nullptr);
        }
    });
}

extern "C" ZK_EXPORT int qx_AuthParamsdup(QjLibCtx *libCtx, QxAuthParams *destination, const QxAuthParams *source) {
    if (libCtx == nullptr || destination == nullptr || source == nullptr)
        return ZK_ERROR_NULL_ARG;
    ZkLibCtx *ctx = qx::toolkitOf(libCtx);
    int status = 0;
    if ((status = qx::copyText(ctx, source->sharedSecret, &destination->sharedSecret)) != 0 ||
        (status = qx::copyText(ctx, source->password, &destination->password)) != 0 ||
        (status = qx::copyText(ctx, source->userName, &destination->userName)) != 0)
        return qx::logNew(ctx, status, "qx_AuthParamsdup", __LINE__, nullptr);
    destination->method = source->method;
    return 0;
}

extern "C" ZK_EXPORT int QxintFreeAuth(QjLibCtx *libCtx, QxAuthParams *auth) {
    if (libCtx == nullptr)
        return ZK_ERROR_NULL_ARG;
    if (auth == nullptr)
        return 0;
    ZkLibCtx *ctx = qx::toolkitOf(libCtx);
    qx::freeText(ctx, &auth->sharedSecret, true);
    qx::freeText(ctx, &auth->userName, true);
    qx::freeText(ctx, &auth->password, true);
    return 0;
}
