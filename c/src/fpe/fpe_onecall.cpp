// fpe_onecall.cpp - protect and access of one value in one call: the
// binding of a toolkit object for the call (shared with the lists) and the
// two calls with their credential-string forms.
#include <cstring>

#include "c/src/fpe/fpe_internal.h"
#include "qbr-core/crypto/util/api_guard.h"
#include "quiblumo/qj_error_codes.h"
#include "quiblumo/qj_errors.h"

namespace qx::fpe {

ValueShape CallBinding::shape() const {
    return ValueShape{setup.format, setup.extras.sign, setup.extras.bytes, setup.extras.digits, true};
}

int bindForCall(QjLibCtx *libCtx, const char *identity, const char *formatName, const char *options,
                const QxAuthParams *auth, bool protect, const void *firstValue, CallBinding &binding,
                const char *function) {
    ZkLibCtx *ctx = toolkitOf(libCtx);
    const void *descriptor = nullptr;
    if (!charsetDescriptorOf(libCtx->charset, &descriptor))
        return logNew(ctx, QJ_ERROR_UNSUPPORTED, function, __LINE__, nullptr);
    Setup &setup = binding.setup;
    if (int s = setup.build(descriptor, formatName, options, function); s != 0)
        return s;
    const char *initText = protect ? "Failed to initialize for FPE encryption." : "Failed to initialize for FPE decryption.";
    if (setup.fpe == nullptr) // an unknown format name
        return logNew(ctx, QJ_ERROR_INVALID_INPUT, function, __LINE__, initText);
    bool customWithoutTable = false;
    ZkIdentityObject *first = nullptr;
    ZkIdentityObject *second = nullptr;
    if (setup.rawFormat == QX_FPE_FORMAT_CUSTOM) {
        ToolkitText table(ctx);
        const int status = tableNameOf(setup.fpe, &table.p);
        if (status == 0) {
            binding.efpe = true;
            // Protection under the table's default key number; access
            // under the number embedded in the (first) value.
            ZkU32 keyNumber = 0;
            if (!protect) {
                ZkU32 length = 0;
                if (int s = valueInputLength(libCtx, binding.shape(), firstValue, &length, function); s != 0)
                    return s;
                if (int s = embeddedKeyNumber(libCtx, setup.fpe, static_cast<const unsigned char *>(firstValue),
                                              length, &keyNumber, function);
                    s != 0)
                    return s;
            }
            if (int s = keyNumberIdentity(libCtx, identity, table.p, keyNumber, &binding.identity.p, function); s != 0)
                return s;
            first = binding.identity.p;
            // An HTTPS transport takes its district from the identity's
            // encoding, which completes a key-number identity from the
            // table.  The decryption init must still see the identity as
            // the key-number identity it was made as: only then does the
            // toolkit object keep what it needs to rebuild the identity for
            // an item of another key number (a list spanning a key change).
            // So the transport is made for a twin.
            if (!protect)
                if (int s = keyNumberIdentity(libCtx, identity, table.p, keyNumber, &binding.transportIdentity.p,
                                              function);
                    s != 0)
                    return s;
            if (setup.format == QX_FPE_FORMAT_SSN && setup.extras.ssnFirstFiveOnly == 0 &&
                setup.maskIdentity() != nullptr) {
                if (int s = QxConstructFPEIdentityFromString(libCtx, setup.maskIdentity(), &binding.maskIdentity.p);
                    s != 0)
                    return logPass(ctx, s, function, __LINE__, nullptr);
                second = binding.maskIdentity.p;
            }
        } else if (status == QJ_ERROR_GET_INFO_UNAVAILABLE) {
            customWithoutTable = true;
        } else {
            return logPass(ctx, status, function, __LINE__, "Failed to get an FPE parameter.");
        }
    }
    if (first == nullptr) {
        if (protect) {
            if (identity == nullptr)
                return logNew(ctx, customWithoutTable ? QJ_ERROR_CENTRALIZED_FORMAT_NO_IDENTITY : QJ_ERROR_INVALID_INPUT,
                              function, __LINE__, customWithoutTable ? kNoIdentityCustom : kNoIdentity);
            if (int s = QxConstructFPEIdentityFromString(libCtx, identity, &binding.identity.p); s != 0)
                return logPass(ctx, s, function, __LINE__, nullptr);
            first = binding.identity.p;
            if (setup.format == QX_FPE_FORMAT_SSN && setup.extras.ssnFirstFiveOnly == 0 &&
                setup.maskIdentity() != nullptr) {
                if (int s = QxConstructFPEIdentityFromString(libCtx, setup.maskIdentity(), &binding.maskIdentity.p);
                    s != 0)
                    return logPass(ctx, s, function, __LINE__, nullptr);
                second = binding.maskIdentity.p;
            }
        } else if (int s = accessIdentities(libCtx, identity, setup, customWithoutTable, binding.identity,
                                            binding.maskIdentity, &first, &second, function);
                   s != 0) {
            return s;
        }
    }
    ZkIdentityObject *transportFor = binding.transportIdentity.p != nullptr ? binding.transportIdentity.p : first;
    if (int s = QxintCreateTransportCtxWithAuth(libCtx, transportFor, auth, &binding.transport.p); s != 0)
        return logPass(ctx, s, function, __LINE__, nullptr);
    const int status =
        protect ? ZkFPEncryptInit(setup.fpe, first, second, nullptr, nullptr, nullptr, binding.transport.p, nullptr, 0)
                : ZkFPDecryptInit(setup.fpe, first, second, nullptr, nullptr, nullptr, binding.transport.p, nullptr, 0);
    return logPass(ctx, status, function, __LINE__, status != 0 ? initText : nullptr);
}

} // namespace qx::fpe

namespace {

constexpr char kSource[] = "c/src/fpe/fpe_onecall";

int oneCall(QjLibCtx *libCtx, bool protect, const char *identity, const char *formatName, const char *options,
            const QxAuthParams *auth, const void *input, void *output, ZkU32 outputSize, ZkU32 *outputLen,
            const char *function) {
    ZkLibCtx *ctx = qx::toolkitOf(libCtx);
    const qbr::ErrorSite site(ctx, nullptr, kSource, function);
    return qbr::guarded(site, [&] {
        qx::fpe::CallBinding binding(libCtx);
        if (int s = qx::fpe::bindForCall(libCtx, identity, formatName, options, auth, protect, input, binding,
                                         function);
            s != 0)
            return s;
        const qx::fpe::ValueShape shape = binding.shape();
        ZkU32 inputLen = 0;
        if (int s = qx::fpe::valueInputLength(libCtx, shape, input, &inputLen, function); s != 0)
            return s;
        const bool text = shape.format != QX_FPE_FORMAT_PACKED && shape.format != QX_FPE_FORMAT_INTEGER;
        if (text && inputLen >= outputSize)
            return site.raise(QJ_ERROR_INVALID_INPUT, __LINE__, qx::fpe::kInvalidLength);
        // Text results keep one byte for their terminator.
        const ZkU32 room = text ? outputSize - 1 : outputSize;
        auto *in = static_cast<const unsigned char *>(input);
        auto *out = static_cast<unsigned char *>(output);
        const int status = protect
                               ? qx::fpe::protectValue(libCtx, binding.setup.fpe, shape, in, inputLen, out, room,
                                                       outputLen, function)
                               : qx::fpe::accessValue(libCtx, binding.setup.fpe, shape, in, inputLen, out, room,
                                                      outputLen, 0, function);
        if (status != 0)
            return status;
        if (text)
            out[*outputLen] = '\0';
        qj_clearErrorStack(libCtx);
        return 0;
    });
}

} // namespace

extern "C" ZK_EXPORT int qxAuth_FPEProtect(QjLibCtx *libCtx, const char *identity, const char *formatName,
                                           const char *options, const QxAuthParams *auth, const void *plaintext,
                                           void *ciphertext, ZkU32 ciphertextSize, ZkU32 *ciphertextLen) {
    constexpr char kName[] = "qxAuth_FPEProtect";
    if (libCtx == nullptr)
        return QJ_ERROR_NULL_ARG;
    ZkLibCtx *ctx = qx::toolkitOf(libCtx);
    const char *missing = plaintext == nullptr     ? "Encountered unexpected NULL \"plaintext\" parameter."
                          : ciphertext == nullptr  ? "Encountered unexpected NULL \"ciphertext\" parameter."
                          : ciphertextLen == nullptr ? "Encountered unexpected \"ciphertextLen\" parameter value of zero."
                          : formatName == nullptr  ? "Encountered unexpected NULL \"format\" parameter."
                                                   : nullptr;
    if (missing != nullptr)
        return qx::logNew(ctx, QJ_ERROR_NULL_ARG, kName, __LINE__, missing);
    *ciphertextLen = 0;
    return oneCall(libCtx, true, identity, formatName, options, auth, plaintext, ciphertext, ciphertextSize,
                   ciphertextLen, kName);
}

extern "C" ZK_EXPORT int qxAuth_FPEAccess(QjLibCtx *libCtx, const char *identity, const char *formatName,
                                          const char *options, const QxAuthParams *auth, const void *ciphertext,
                                          void *plaintext, ZkU32 plaintextSize, ZkU32 *plaintextLen) {
    constexpr char kName[] = "qxAuth_FPEAccess";
    if (libCtx == nullptr)
        return QJ_ERROR_NULL_ARG;
    if (ciphertext == nullptr || plaintext == nullptr || plaintextLen == nullptr || formatName == nullptr)
        return qx::logNew(qx::toolkitOf(libCtx), QJ_ERROR_NULL_ARG, kName, __LINE__, qx::fpe::kNullParams);
    *plaintextLen = 0;
    return oneCall(libCtx, false, identity, formatName, options, auth, ciphertext, plaintext, plaintextSize,
                   plaintextLen, kName);
}

extern "C" ZK_EXPORT int QxFPEProtect(QjLibCtx *libCtx, const char *identity, const char *formatName,
                                      const char *options, const char *authMethod, const char *authInfo,
                                      const void *plaintext, void *ciphertext, ZkU32 ciphertextSize,
                                      ZkU32 *ciphertextLen) {
    return qx::fpe::withConvertedAuth(libCtx, authMethod, authInfo, [&](const QxAuthParams *auth) {
        return qxAuth_FPEProtect(libCtx, identity, formatName, options, auth, plaintext, ciphertext, ciphertextSize,
                                 ciphertextLen);
    });
}

extern "C" ZK_EXPORT int QxFPEAccess(QjLibCtx *libCtx, const char *identity, const char *formatName,
                                     const char *options, const char *authMethod, const char *authInfo,
                                     const void *ciphertext, void *plaintext, ZkU32 plaintextSize,
                                     ZkU32 *plaintextLen) {
    return qx::fpe::withConvertedAuth(libCtx, authMethod, authInfo, [&](const QxAuthParams *auth) {
        return qxAuth_FPEAccess(libCtx, identity, formatName, options, auth, ciphertext, plaintext, plaintextSize,
                                plaintextLen);
    });
}
