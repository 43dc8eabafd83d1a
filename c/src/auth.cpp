// auth.cpp - turning a method name and information string into
// QxAuthParams, copying and releasing them.
#include <cstdint>
#include <cstring>

#include <openssl/crypto.h>

#include "c/src/libctx_record.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/api_guard.h"
#include "quiblumo/qx_auth.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr char kConvert[] = "QxintConvertAuth";

bool ebcdic(const QjLibCtx *libCtx) {
    return libCtx->charset == CHARACTER_SET_EBCDIC_500 || libCtx->charset == CHARACTER_SET_EBCDIC_1047;
}

// ':' and '\' in the context's character set.
char separatorOf(const QjLibCtx *libCtx) { return static_cast<char>(ebcdic(libCtx) ? 122 : 58); }
char escapeOf(const QjLibCtx *libCtx) { return static_cast<char>(ebcdic(libCtx) ? 224 : 92); }

// The method names in the context's character set: only ASCII contexts can
// be made in this build, where the names are taken as they are.
bool sameName(const char *given, const char *name) { return std::strcmp(given, name) == 0; }

// A copy of text[0, length) with every escape dropped and the character
// after it taken literally; 17 for a lone escape at the end (a credential
// is never shortened silently).
int unescaped(ZkLibCtx *ctx, const char *text, std::size_t length, char escape, char **out) {
    auto *copy = static_cast<char *>(
        qbr::tableAlloc(ctx->memory, static_cast<std::uint32_t>(length + 1), 0, "unescaped", __LINE__));
    if (copy == nullptr)
        return ZK_ERROR_MEMORY;
    std::size_t n = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] == escape) {
            if (i + 1 == length) {
                OPENSSL_cleanse(copy, length + 1);
                qbr::tableFree(ctx->memory, copy);
                return ZK_ERROR_INVALID_INPUT;
            }
            ++i;
        }
        copy[n++] = text[i];
    }
    copy[n] = '\0';
    *out = copy;
    return 0;
}

// user ':' password, split at the first separator with no escape before
// it; the user name is NULL when empty, the password always a text.
int splitUserPassword(QjLibCtx *libCtx, const char *info, QxAuthParams *auth) {
    ZkLibCtx *ctx = qx::toolkitOf(libCtx);
    if (info == nullptr)
        return qx::logNew(ctx, ZK_ERROR_INVALID_INPUT, kConvert, __LINE__, nullptr);
    const char separator = separatorOf(libCtx), escape = escapeOf(libCtx);
    const std::size_t length = std::strlen(info);
    std::size_t at = 0;
    while (at < length && !(info[at] == separator && (at == 0 || info[at - 1] != escape)))
        ++at;
    if (at == length)
        return qx::logNew(ctx, ZK_ERROR_INVALID_INPUT, kConvert, __LINE__,
                          "Expected a user name and a password separated by a colon.");
    char *user = nullptr, *password = nullptr;
    int status = 0;
    if (at != 0 && (status = unescaped(ctx, info, at, escape, &user)) != 0)
        return qx::logNew(ctx, status, kConvert, __LINE__, nullptr);
    if ((status = unescaped(ctx, info + at + 1, length - at - 1, escape, &password)) != 0) {
        qx::freeText(ctx, &user, true);
        return qx::logNew(ctx, status, kConvert, __LINE__, nullptr);
    }
    auth->userName = user;
    auth->password = password;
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
