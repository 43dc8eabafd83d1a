// aes_onecall.cpp - protect and access of one value in one call, with the
// credential-string forms.  The set-up shared with the lists lives here
// too.
#include "c/src/aes/aes_internal.h"
#include "c/src/aes/aes_onecall.h"
#include "quiblumo/qj_errors.h"
#include "quiblumo/zk_status.h"

namespace {

// Encrypts or decrypts a single value with parts built for that one call, and holds the steps that
// the list calls share. bindProtect or bindAccess fills a CallBinding, whose raw pointers then go
// to protectOne or, after startRead, to accessOne; the bind must therefore succeed first. The
// helpers log under the function name they are given, so an error names the public entry point.
// The public calls clear the error stack only after complete success.
constexpr char kSource[] = "c/src/aes/aes_onecall";
constexpr char kProtect[] = "qxAuth_AESProtect";
constexpr char kAccess[] = "qxAuth_AESAccess";

} // namespace

namespace qx::aes {

// The identity is built first, because both the transport and the writer are made from it. On an
// error the parts already built stay in binding, which belongs to the caller; nothing is released
// here.
int bindProtect(QjLibCtx *libCtx, const char *identity, const QxAuthParams *auth, ZkU32 algorithm,
                const unsigned char *iv, ZkU32 dataLength, CallBinding &binding, const char *function) {
    ZkLibCtx *ctx = toolkitOf(libCtx);
    if (!knownAlgorithm(algorithm))
        return logNew(ctx, QJ_ERROR_INVALID_ARG, function, __LINE__, kBadAlgorithm);
    if (int s = QxConstructIBSEIdentityFromString(libCtx, identity, algorithm, &binding.identity.p); s != 0)
        return logPass(ctx, s, function, __LINE__, nullptr);
    if (int s = QxintCreateTransportCtxWithAuth(libCtx, binding.identity.p, auth, &binding.transport.p); s != 0)
        return logPass(ctx, s, function, __LINE__, nullptr);
    // These two work only through an object: for QX_QJ_IBSE_AES_CBC, QxAESObjectProtect draws a
    // new vector per message, a step protectOne does not have. The test follows identity and
    // transport, so errors from those are reported first.
    if (algorithm == QX_QJ_IBSE_AES_EMES || algorithm == QX_QJ_IBSE_AES_CBC)
        return logNew(ctx, QJ_ERROR_INVALID_ARG, function, __LINE__, kObjectOnly);
    // QX_IBSE_AES_EMES may go on with a null iv, which createWriter then receives as it is.
    if (algorithm == QX_IBSE_AES_CBC && iv == nullptr)
        return logNew(ctx, QJ_ERROR_NULL_ARG, function, __LINE__, kNoVector);
    if (int s = createWriter(libCtx, binding.identity.p, iv, &binding.pkcs7.p, function); s != 0)
        return s;
    // The writer is told the length once, before its first ZkPkcs7WriteInit. One bind can serve a
    // whole list because its items share one plaintextLen.
    ZkU32 length = dataLength;
    const int status = ZkSetPkcs7Param(binding.pkcs7.p, ZkPkcs7ParamDataLen, &length);
    return logPass(ctx, status, function, __LINE__, status != 0 ? kSetParam : nullptr);
}

// Writes one whole message with an init and a final call and no update between them. The writer is
// not released, so a list can pass it in again for the next item. outputLen must not be null.
int protectOne(QjLibCtx *libCtx, ZkPkcs7Object *writer, ZkTransportCtx *transport, const unsigned char *input,
               ZkU32 inputLen, unsigned char *output, ZkU32 outputSize, ZkU32 *outputLen, const char *function) {
    ZkLibCtx *ctx = toolkitOf(libCtx);
    *outputLen = 0;
    int status = ZkPkcs7WriteInit(writer, nullptr, nullptr, transport, nullptr);
    if (status != 0)
        return logPass(ctx, status, function, __LINE__, kWriteInit);
    status = ZkPkcs7WriteFinal(writer, nullptr, input, inputLen, output, outputSize, outputLen);
    // A short buffer is an expected answer, so it is returned without a log entry. With 300 bytes
    // of room for a 640-byte message the caller finds 640 in outputLen and can try again.
    if (status == 0 || status == ZK_ERROR_BUFFER_TOO_SMALL)
        return status;
    return logPass(ctx, status, function, __LINE__, kWriteFinal);
}

// Accepts each known algorithm, including the two that bindProtect refuses, so the messages of an
// object can be opened without one. No vector is asked for.
int bindAccess(QjLibCtx *libCtx, const char *identity, const QxAuthParams *auth, ZkU32 algorithm,
               CallBinding &binding, const char *function) {
    ZkLibCtx *ctx = toolkitOf(libCtx);
    if (!knownAlgorithm(algorithm))
        return logNew(ctx, QJ_ERROR_INVALID_ARG, function, __LINE__, kBadAlgorithm);
    if (int s = QxConstructIBSEIdentityFromString(libCtx, identity, algorithm, &binding.identity.p); s != 0)
        return logPass(ctx, s, function, __LINE__, nullptr);
    if (int s = QxintCreateTransportCtxWithAuth(libCtx, binding.identity.p, auth, &binding.transport.p); s != 0)
        return logPass(ctx, s, function, __LINE__, nullptr);
    return createReader(libCtx, &binding.pkcs7.p, function);
}

// Must run before each accessOne, also when a list reuses its reader. A zero status goes through
// logPass too, then without a text.
int startRead(QjLibCtx *libCtx, ZkPkcs7Object *reader, const char *function) {
    const int status = ZkPkcs7ReadInit(reader);
    return logPass(toolkitOf(libCtx), status, function, __LINE__, status != 0 ? kReadInit : nullptr);
}

} // namespace qx::aes

extern "C" ZK_EXPORT int qxAuth_AESProtect(QjLibCtx *libCtx, const char *identity, const QxAuthParams *auth,
                                           ZkU32 algorithm, const unsigned char *iv, const unsigned char *plaintext,
                                           ZkU32 plaintextLen, unsigned char *ciphertext, ZkU32 ciphertextSize,
                                           ZkU32 *ciphertextLen) {
    // Without a library context there is no toolkit context to log to, so the bare code is
    // returned.
    if (libCtx == nullptr)
        return QJ_ERROR_NULL_ARG;
    ZkLibCtx *ctx = qx::toolkitOf(libCtx);
    const qbr::ErrorSite site(ctx, nullptr, kSource, kProtect);
    return qbr::guarded(site, [&] {
        // The ciphertext pointer is not part of this test, unlike the outputs of the lists, so a
        // null buffer is passed on to ZkPkcs7WriteFinal together with its size.
        if (identity == nullptr || auth == nullptr || plaintext == nullptr || ciphertextLen == nullptr)
            return site.raise(QJ_ERROR_NULL_ARG, __LINE__);
        *ciphertextLen = 0;
        if (plaintextLen == 0)
            return site.raise(QJ_ERROR_INVALID_INPUT_LENGTH, __LINE__, qx::aes::kEmptyInput);
        qx::aes::CallBinding binding;
        if (int s = qx::aes::bindProtect(libCtx, identity, auth, algorithm, iv, plaintextLen, binding, kProtect);
            s != 0)
            return s;
        const int status = qx::aes::protectOne(libCtx, binding.pkcs7.p, binding.transport.p, plaintext, plaintextLen,
                                               ciphertext, ciphertextSize, ciphertextLen, kProtect);
        if (status == 0)
            qj_clearErrorStack(libCtx);
        return status;
    });
}

extern "C" ZK_EXPORT int qxAuth_AESAccess(QjLibCtx *libCtx, const char *identity, const QxAuthParams *auth,
                                          ZkU32 algorithm, const unsigned char *ciphertext, ZkU32 ciphertextLen,
                                          unsigned char *plaintext, ZkU32 plaintextSize, ZkU32 *plaintextLen) {
    if (libCtx == nullptr)
        return QJ_ERROR_NULL_ARG;
    ZkLibCtx *ctx = qx::toolkitOf(libCtx);
    const qbr::ErrorSite site(ctx, nullptr, kSource, kAccess);
    return qbr::guarded(site, [&] {
        if (identity == nullptr || auth == nullptr || ciphertext == nullptr || plaintextLen == nullptr)
            return site.raise(QJ_ERROR_NULL_ARG, __LINE__);
        *plaintextLen = 0;
        if (ciphertextLen == 0)
            return site.raise(QJ_ERROR_INVALID_INPUT_LENGTH, __LINE__, qx::aes::kEmptyInput);
        qx::aes::CallBinding binding;
        int status = qx::aes::bindAccess(libCtx, identity, auth, algorithm, binding, kAccess);
        // Each step runs only if the one before succeeded, so the first error is returned and
        // accessOne does not meet a reader that was not started.
        if (status == 0)
            status = qx::aes::startRead(libCtx, binding.pkcs7.p, kAccess);
        if (status == 0)
            status = qx::aes::accessOne(libCtx, binding.pkcs7.p, binding.identity.p, binding.transport.p, ciphertext,
                                        ciphertextLen, plaintext, plaintextSize, plaintextLen, kAccess);
        if (status == 0)
            qj_clearErrorStack(libCtx);
        return status;
    });
}

extern "C" ZK_EXPORT int QxAESProtect(QjLibCtx *libCtx, const char *identity, const char *authMethod,
                                      const char *authInfo, ZkU32 algorithm, const unsigned char *iv,
                                      const unsigned char *plaintext, ZkU32 plaintextLen, unsigned char *ciphertext,
                                      ZkU32 ciphertextSize, ZkU32 *ciphertextLen) {
    return qx::aes::withConvertedAuth(libCtx, authMethod, authInfo, [&](const QxAuthParams *auth) {
        return qxAuth_AESProtect(libCtx, identity, auth, algorithm, iv, plaintext, plaintextLen, ciphertext,
                                 ciphertextSize, ciphertextLen);
    });
}

extern "C" ZK_EXPORT int QxAESAccess(QjLibCtx *libCtx, const char *identity, const char *authMethod,
                                     const char *authInfo, ZkU32 algorithm, const unsigned char *ciphertext,
                                     ZkU32 ciphertextLen, unsigned char *plaintext, ZkU32 plaintextSize,
                                     ZkU32 *plaintextLen) {
    // The other arguments are checked in qxAuth_AESAccess, not here.
    return qx::aes::withConvertedAuth(libCtx, authMethod, authInfo, [&](const QxAuthParams *auth) {
        return qxAuth_AESAccess(libCtx, identity, auth, algorithm, ciphertext, ciphertextLen, plaintext,
                                plaintextSize, plaintextLen);
    });
}
