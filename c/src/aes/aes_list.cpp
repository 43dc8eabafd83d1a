// aes_list.cpp - protect and access of a list of values of one length:
// one set-up, then each item in order until the first failure.
#include <algorithm>

#include "c/src/aes/aes_internal.h"
#include "c/src/aes/aes_onecall.h"
#include "quiblumo/qj_errors.h"
#include "quiblumo/zk_status.h"

namespace {

// Encrypts or decrypts an array of equally long values under one identity and one set of
// credentials. Identity, transport and PKCS #7 object are bound once and then reused for each
// item, so the set-up is paid for once per call. Items run in array order and the first failure
// ends the call, with the outputs of earlier items already written. The length output holds the
// longest result so far, or the failing item's length after an error. The forms with credential
// strings convert them and then run the qxAuth forms.
constexpr char kSource[] = "c/src/aes/aes_list";
// Also passed to bindProtect and protectOne, so that errors logged in that shared code carry the
// name of this entry point.
constexpr char kProtect[] = "qxAuth_AESProtectList";
constexpr char kAccess[] = "qxAuth_AESAccessList";

// Looks at all pointers before any work, so a null in the last slot fails the call before the
// first output is written. The two arrays must themselves be non-null, which the callers test
// earlier in the same condition. With count 0 neither array is read.
bool anyNull(const unsigned char *const *inputs, unsigned char *const *outputs, ZkU32 count) {
    for (ZkU32 i = 0; i < count; ++i)
        if (inputs[i] == nullptr || outputs[i] == nullptr)
            return true;
    return false;
}

} // namespace

extern "C" ZK_EXPORT int qxAuth_AESProtectList(QjLibCtx *libCtx, const char *identity, const QxAuthParams *auth,
                                               ZkU32 algorithm, const unsigned char *iv,
                                               const unsigned char *const *plaintexts, ZkU32 count,
                                               ZkU32 plaintextLen, unsigned char *const *ciphertexts,
                                               ZkU32 ciphertextSize, ZkU32 *ciphertextLen) {
    if (libCtx == nullptr)
        return QJ_ERROR_NULL_ARG;
    ZkLibCtx *ctx = qx::toolkitOf(libCtx);
    const qbr::ErrorSite site(ctx, nullptr, kSource, kProtect);
    return qbr::guarded(site, [&] {
        if (identity == nullptr || auth == nullptr || plaintexts == nullptr || ciphertexts == nullptr ||
            ciphertextLen == nullptr || anyNull(plaintexts, ciphertexts, count))
            return site.raise(QJ_ERROR_NULL_ARG, __LINE__);
        *ciphertextLen = 0;
        // An empty list succeeds with length 0 and builds no binding. It is tested before
        // plaintextLen, so count 0 with plaintextLen 0 succeeds too.
        if (count == 0) {
            qj_clearErrorStack(libCtx);
            return 0;
        }
        if (plaintextLen == 0)
            return site.raise(QJ_ERROR_INVALID_INPUT_LENGTH, __LINE__, qx::aes::kEmptyInput);
        qx::aes::CallBinding binding;
        if (int s = qx::aes::bindProtect(libCtx, identity, auth, algorithm, iv, plaintextLen, binding, kProtect);
            s != 0)
            return s;
        ZkU32 longest = 0;
        for (ZkU32 i = 0; i < count; ++i) {
            // Starts at 0 for each item, so a failure before any output does not report the
            // previous item's length.
            ZkU32 length = 0;
            const int status = qx::aes::protectOne(libCtx, binding.pkcs7.p, binding.transport.p, plaintexts[i],
                                                   plaintextLen, ciphertexts[i], ciphertextSize, &length, kProtect);
            // If a message needs 700 bytes and ciphertextSize is 500, the first item stops the
            // list and the caller gets 700 with the too-small status, enough to retry with larger
            // buffers.
            if (status != 0) {
                *ciphertextLen = length;
                return status;
            }
            longest = std::max(longest, length);
            *ciphertextLen = longest;
        }
        qj_clearErrorStack(libCtx);
        return 0;
    });
}

extern "C" ZK_EXPORT int qxAuth_AESAccessList(QjLibCtx *libCtx, const char *identity, const QxAuthParams *auth,
                                              ZkU32 algorithm, const unsigned char *const *ciphertexts, ZkU32 count,
                                              ZkU32 ciphertextLen, unsigned char *const *plaintexts,
                                              ZkU32 plaintextSize, ZkU32 *plaintextLen) {
    if (libCtx == nullptr)
        return QJ_ERROR_NULL_ARG;
    ZkLibCtx *ctx = qx::toolkitOf(libCtx);
    const qbr::ErrorSite site(ctx, nullptr, kSource, kAccess);
    return qbr::guarded(site, [&] {
        if (identity == nullptr || auth == nullptr || ciphertexts == nullptr || plaintexts == nullptr ||
            plaintextLen == nullptr || anyNull(ciphertexts, plaintexts, count))
            return site.raise(QJ_ERROR_NULL_ARG, __LINE__);
        *plaintextLen = 0;
        if (count == 0) {
            qj_clearErrorStack(libCtx);
            return 0;
        }
        if (ciphertextLen == 0)
            return site.raise(QJ_ERROR_INVALID_INPUT_LENGTH, __LINE__, qx::aes::kEmptyInput);
        qx::aes::CallBinding binding;
        if (int s = qx::aes::bindAccess(libCtx, identity, auth, algorithm, binding, kAccess); s != 0)
            return s;
        ZkU32 longest = 0;
        for (ZkU32 i = 0; i < count; ++i) {
            ZkU32 length = 0;
            // The items share one reader, so each message needs its own ZkPkcs7ReadInit before
            // accessOne. When that fails, accessOne is skipped and length stays 0.
            int status = qx::aes::startRead(libCtx, binding.pkcs7.p, kAccess);
            if (status == 0)
                status = qx::aes::accessOne(libCtx, binding.pkcs7.p, binding.identity.p, binding.transport.p,
                                            ciphertexts[i], ciphertextLen, plaintexts[i], plaintextSize, &length,
                                            kAccess);
            if (status != 0) {
                *plaintextLen = length;
                return status;
            }
            // Plaintext lengths of 9, 16 and 12 report 16. Only this maximum comes back, not the
            // length of each item.
            longest = std::max(longest, length);
            *plaintextLen = longest;
        }
        qj_clearErrorStack(libCtx);
        return 0;
    });
}

extern "C" ZK_EXPORT int QxAESProtectList(QjLibCtx *libCtx, const char *identity, const char *authMethod,
                                          const char *authInfo, ZkU32 algorithm, const unsigned char *iv,
                                          const unsigned char *const *plaintexts, ZkU32 count, ZkU32 plaintextLen,
                                          unsigned char *const *ciphertexts, ZkU32 ciphertextSize,
                                          ZkU32 *ciphertextLen) {
    // The null and length checks of the list arguments happen in qxAuth_AESProtectList, which gets
    // the converted credentials in place of the two strings.
    return qx::aes::withConvertedAuth(libCtx, authMethod, authInfo, [&](const QxAuthParams *auth) {
        return qxAuth_AESProtectList(libCtx, identity, auth, algorithm, iv, plaintexts, count, plaintextLen,
                                     ciphertexts, ciphertextSize, ciphertextLen);
    });
}

extern "C" ZK_EXPORT int QxAESAccessList(QjLibCtx *libCtx, const char *identity, const char *authMethod,
                                         const char *authInfo, ZkU32 algorithm,
                                         const unsigned char *const *ciphertexts, ZkU32 count, ZkU32 ciphertextLen,
                                         unsigned char *const *plaintexts, ZkU32 plaintextSize,
                                         ZkU32 *plaintextLen) {
    return qx::aes::withConvertedAuth(libCtx, authMethod, authInfo, [&](const QxAuthParams *auth) {
        return qxAuth_AESAccessList(libCtx, identity, auth, algorithm, ciphertexts, count, ciphertextLen, plaintexts,
                                    plaintextSize, plaintextLen);
    });
}
