// fpe_list.cpp - protect and access of an array of values with one
// binding.  Every item is processed; items that do not fit their buffer
// are reported together with 22 and the largest length needed.
#include <algorithm>

#include "c/src/fpe/fpe_internal.h"
#include "quiblumo/qj_errors.h"

namespace {

// Runs one protect or access operation over an array of values, making the toolkit binding once
// and reusing it for each item. The exported calls differ only in direction and in how credentials
// arrive: the credential-string forms convert theirs and call the qxAuth_ forms, which hand
// everything to listCall. There the arguments are checked, the binding is made with the first
// value, and the items run in order through the shared value helpers. An output buffer that is too
// small for a result does not end the loop; other failures do, and leave the outputs of earlier
// items written.
constexpr char kSource[] = "c/src/fpe/fpe_list";

int listCall(QjLibCtx *libCtx, bool protect, const char *identity, const char *formatName, const char *options,
             const QxAuthParams *auth, const void *const *inputs, ZkU32 count, void *const *outputs,
             ZkU32 outputSize, ZkU32 *maxLen, const char *function) {
    ZkLibCtx *ctx = qx::toolkitOf(libCtx);
    if (inputs == nullptr || outputs == nullptr || maxLen == nullptr || formatName == nullptr)
        return qx::logNew(ctx, QJ_ERROR_NULL_ARG, function, __LINE__, qx::fpe::kNullParams);
    *maxLen = 0;
    const qbr::ErrorSite site(ctx, nullptr, kSource, function);
    return qbr::guarded(site, [&] {
        // Every pointer is checked before the binding is made, so a NULL in the last item fails
        // the call before any key work and with no output touched.
        for (ZkU32 i = 0; i < count; ++i)
            if (inputs[i] == nullptr || outputs[i] == nullptr)
                return site.raise(QJ_ERROR_NULL_ARG, __LINE__, qx::fpe::kNullParams);
        // An empty list succeeds with *maxLen at 0. It has to leave here because the binding below
        // reads inputs[0].
        if (count == 0) {
            qj_clearErrorStack(libCtx);
            return 0;
        }
        qx::fpe::CallBinding binding(libCtx);
        if (int s = qx::fpe::bindForCall(libCtx, identity, formatName, options, auth, protect, inputs[0], binding,
                                         function);
            s != 0)
            return s;
        const qx::fpe::ValueShape shape = binding.shape();
        const bool text = shape.format != QX_FPE_FORMAT_PACKED && shape.format != QX_FPE_FORMAT_INTEGER;
        bool overflow = false;
        for (ZkU32 i = 0; i < count; ++i) {
            ZkU32 inputLen = 0;
            if (int s = qx::fpe::valueInputLength(libCtx, shape, inputs[i], &inputLen, function); s != 0)
                return s;
            // A text value must be shorter than its buffer, to leave a byte for the terminator:
            // with outputSize 10, nine characters pass and ten do not. If an earlier item has
            // already overflowed, its status 22 is returned instead of a new error.
            if (text && inputLen >= outputSize)
                return overflow ? static_cast<int>(QJ_ERROR_BUFFER_TOO_SMALL)
                                : site.raise(QJ_ERROR_INVALID_INPUT_LENGTH, __LINE__);
            auto *in = static_cast<const unsigned char *>(inputs[i]);
            auto *out = static_cast<unsigned char *>(outputs[i]);
            // The check above turns away text when outputSize is 0, as no length is below 0, so
            // the subtraction cannot wrap. Packed and integer values get no terminator and may
            // fill the whole buffer.
            const ZkU32 room = text ? outputSize - 1 : outputSize;
            ZkU32 length = 0;
            int status = 0;
            if (protect) {
                status = qx::fpe::protectValue(libCtx, binding.setup.fpe, shape, in, inputLen, out, room, &length,
                                               function);
            } else {
                // Each eFPE item under the key number it carries: a list
                // may span a change of the current key.
                ZkU32 keyNumber = 0;
                if (binding.efpe && text)
                    if (int s = qx::fpe::embeddedKeyNumber(libCtx, binding.setup.fpe, in, inputLen, &keyNumber,
                                                           function);
                        s != 0)
                        return s;
                status = qx::fpe::accessValue(libCtx, binding.setup.fpe, shape, in, inputLen, out, room, &length,
                                              keyNumber, function);
            }
            // On 22, length holds the size that was needed, and the loop goes on so that *maxLen
            // can cover later items. With outputSize 8 and two text items needing 9 and 12, the
            // call returns 22 with *maxLen 12; the terminator is not counted, so the next try
            // needs 13 bytes. Text items after an overflow get no NUL, so the outputs can be
            // relied on as strings only when the call returns 0.
            if (status == QJ_ERROR_BUFFER_TOO_SMALL)
                overflow = true;
            else if (status != 0)
                return status;
            else if (text && !overflow)
                out[length] = '\0';
            *maxLen = std::max(*maxLen, length);
        }
        if (overflow)
            return static_cast<int>(QJ_ERROR_BUFFER_TOO_SMALL);
        qj_clearErrorStack(libCtx);
        return 0;
    });
}

} // namespace

extern "C" ZK_EXPORT int qxAuth_FPEProtectList(QjLibCtx *libCtx, const char *identity, const char *formatName,
                                               const char *options, const QxAuthParams *auth,
                                               const void *const *plaintexts, ZkU32 count, void *const *ciphertexts,
                                               ZkU32 ciphertextSize, ZkU32 *maxCiphertextLen) {
    // Without a context there is nowhere to record an error, so the status alone reports it.
    if (libCtx == nullptr)
        return QJ_ERROR_NULL_ARG;
    return listCall(libCtx, true, identity, formatName, options, auth, plaintexts, count, ciphertexts,
                    ciphertextSize, maxCiphertextLen, "qxAuth_FPEProtectList");
}

extern "C" ZK_EXPORT int qxAuth_FPEAccessList(QjLibCtx *libCtx, const char *identity, const char *formatName,
                                              const char *options, const QxAuthParams *auth,
                                              const void *const *ciphertexts, ZkU32 count, void *const *plaintexts,
                                              ZkU32 plaintextSize, ZkU32 *maxPlaintextLen) {
    if (libCtx == nullptr)
        return QJ_ERROR_NULL_ARG;
    return listCall(libCtx, false, identity, formatName, options, auth, ciphertexts, count, plaintexts,
                    plaintextSize, maxPlaintextLen, "qxAuth_FPEAccessList");
}

extern "C" ZK_EXPORT int QxFPEProtectList(QjLibCtx *libCtx, const char *identity, const char *formatName,
                                          const char *options, const char *authMethod, const char *authInfo,
                                          const void *const *plaintexts, ZkU32 count, void *const *ciphertexts,
                                          ZkU32 ciphertextSize, ZkU32 *maxCiphertextLen) {
    return qx::fpe::withConvertedAuth(libCtx, authMethod, authInfo, [&](const QxAuthParams *auth) {
        return qxAuth_FPEProtectList(libCtx, identity, formatName, options, auth, plaintexts, count, ciphertexts,
                                     ciphertextSize, maxCiphertextLen);
    });
}

extern "C" ZK_EXPORT int QxFPEAccessList(QjLibCtx *libCtx, const char *identity, const char *formatName,
                                         const char *options, const char *authMethod, const char *authInfo,
                                         const void *const *ciphertexts, ZkU32 count, void *const *plaintexts,
                                         ZkU32 plaintextSize, ZkU32 *maxPlaintextLen) {
    return qx::fpe::withConvertedAuth(libCtx, authMethod, authInfo, [&](const QxAuthParams *auth) {
        return qxAuth_FPEAccessList(libCtx, identity, formatName, options, auth, ciphertexts, count, plaintexts,
                                    plaintextSize, maxPlaintextLen);
    });
}
