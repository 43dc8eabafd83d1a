// fpe_allkeys.cpp - one value protected under every key number of an eFPE
// format, in the policy's order of the numbers.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "c/src/fpe/fpe_internal.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "quiblumo/qj_errors.h"
#include "quiblumo/qj_utils.h"
#include "quiblumo/zk_appid.h"

namespace {

// Encrypts one plaintext once per key number of a format and hands back the ciphertexts with their
// numbers. Both exported functions end in allKeys, the text variant by way of the length variant,
// after the authentication strings have been converted. allKeys checks its arguments, resolves the
// format, fetches the key numbers and encrypts under each into private buffers. The caller's
// arrays are written only once the whole set has succeeded and is known to fit, so a failed call
// leaves them unchanged.
constexpr char kSource[] = "c/src/fpe/fpe_allkeys";
// Both exported functions record their failures under this name, so an error text does not tell
// which of them was called.
constexpr char kName[] = "qxAuth_FPEProtectWithAllKeysWithLength";

int allKeys(QjLibCtx *libCtx, const char *commonName, const char *formatName, const QxAuthParams *auth,
            const unsigned char *plaintext, ZkU32 plaintextLen, ZkU32 *keyNumbers, char **ciphertexts,
            ZkU32 capacity, ZkU32 ciphertextSize, ZkU32 *count, ZkU32 *maxCiphertextLen) {
    ZkLibCtx *ctx = qx::toolkitOf(libCtx);
    // Failures that arise here are raised through this site, whereas a callee's status is handed
    // on with qx::logPass and a message of its own.
    const qbr::ErrorSite site(ctx, nullptr, kSource, kName);
    if (plaintext == nullptr)
        return site.raise(QJ_ERROR_NULL_ARG, __LINE__, qx::fpe::kNullParams);
    if (plaintextLen == 0)
        return site.raise(QJ_ERROR_INVALID_INPUT_LENGTH, __LINE__, qx::fpe::kInvalidLength);
    if (formatName == nullptr)
        return site.raise(QJ_ERROR_NULL_ARG, __LINE__, qx::fpe::kNullParams);
    if (formatName[0] == '\0')
        return site.raise(QJ_ERROR_INVALID_INPUT_LENGTH, __LINE__,
                          "Unexpected zero-length format name when attempting to protect plaintext using all keys.");
    // The colon is asked of the context instead of being written as a literal. The name must be
    // known to be neither NULL nor empty by this point.
    if (std::strchr(formatName, QxintGetCharNumber(libCtx, 3)) != nullptr)
        return site.raise(QJ_ERROR_INVALID_INPUT, __LINE__,
                          "Unexpected colon in format name when attempting to protect plaintext using all keys.");
    // Both outputs are required even when the caller has no use for them. They are zeroed only
    // after this check, so a failure in an earlier one leaves them as they were.
    if (count == nullptr || maxCiphertextLen == nullptr)
        return site.raise(QJ_ERROR_NULL_ARG, __LINE__, qx::fpe::kNullParams);
    *count = 0;
    *maxCiphertextLen = 0;

    ZkFPECustomFormatInfo info{0xFFFFFFFFu, formatName, nullptr};
    ZkFPEObject *fpe = nullptr;
    int status = ZkCreateFPEObject(ctx, ZkFPEImplCustomFormat, &info, &fpe);
    if (status != 0)
        return qx::logPass(ctx, status, kName, __LINE__, "Failed to create an FPE object.");
    // The holders in this function release their objects on each return path, in reverse order of
    // declaration; a new one belongs directly after the step that creates its object.
    struct FPEHolder {
        ZkFPEObject *&p;
        ~FPEHolder() { ZkDestroyFPEObject(&p); }
    } fpeHolder{fpe};
    // The name read back from the format object, not the caller's formatName, selects the key
    // numbers and goes into each identity below.
    qx::fpe::ToolkitText table(ctx);
    status = qx::fpe::tableNameOf(fpe, &table.p);
    if (status != 0)
        return qx::logPass(ctx, status, kName, __LINE__, "Failed to get an FPE parameter.");
    std::uint32_t *numbers = nullptr;
    ZkU32 total = 0;
    ZkU32 current = 0;
    status = qx::fpe::keyNumbersOf(libCtx, table.p, &numbers, &total, &current, true, kName);
    // Returned without another record here; the callee was given kName for its own.
    if (status != 0)
        return status;
    struct NumbersHolder {
        ZkLibCtx *ctx;
        std::uint32_t *p;
        ~NumbersHolder() { qbr::tableFree(ctx->memory, p); }
    } numbersHolder{ctx, numbers};

    // Each result wiped when it goes: they are all protections of one value.
    std::vector<qbr::SecureBuffer> results;
    // Room for the whole set up front, so the buffers are not moved while the loop adds them. Each
    // round adds exactly one, which keeps results, lengths and numbers aligned by index.
    results.reserve(total);
    std::vector<ZkU32> lengths(total, 0);
    for (ZkU32 i = 0; i < total; ++i) {
        // Identity and transport are made afresh for each key number and dropped at the end of the
        // round, the transport first; the format object is shared by the rounds and initialized
        // again in each.
        qx::fpe::IdentityHolder identity;
        status = ZkCreateIdentityObject(ctx, ZkIdentityImplMpCtx, nullptr, &identity.p);
        if (status != 0)
            return qx::logPass(ctx, status, kName, __LINE__, "Failed to create an identity object.");
        ZkFPEKeyNumInfo keyInfo{};
        // An empty common name counts as none given and is passed as NULL.
        keyInfo.fields.commonName = commonName != nullptr && commonName[0] != '\0' ? commonName : nullptr;
        keyInfo.formatName = table.p;
        keyInfo.keyNumber = numbers[i];
        status = ZkSetIdentityParam(identity.p, ZkIdentityParamFPEKeyNum, &keyInfo);
        if (status != 0)
            return qx::logPass(ctx, status, kName, __LINE__, "Failed to set an identity parameter.");
        qx::fpe::TransportHolder transport;
        status = QxintCreateTransportCtxWithAuth(libCtx, identity.p, auth, &transport.p);
        if (status != 0)
            return qx::logPass(ctx, status, kName, __LINE__, nullptr);
        status = ZkFPEncryptInit(fpe, identity.p, nullptr, nullptr, nullptr, nullptr, transport.p, nullptr, 0);
        if (status != 0)
            return qx::logPass(ctx, status, kName, __LINE__, "Failed to initialize for FPE encryption.");
        ZkU32 length = 0;
        // Asks for the size: with no output buffer the expected answer is "buffer too small", with
        // the needed length filled in. Success would mean that a non-empty plaintext produced no
        // output, which is treated as an internal error.
        status = ZkFPEncrypt(fpe, nullptr, nullptr, 0, plaintext, plaintextLen, nullptr, 0, &length);
        if (status != QJ_ERROR_BUFFER_TOO_SMALL)
            return status == 0 ? site.raise(QJ_ERROR_LOGIC, __LINE__, qx::fpe::kInternalError)
                               : qx::logPass(ctx, status, kName, __LINE__,
                                             "Failed to encrypt while performing an FPE protect operation.");
        results.emplace_back(ctx->memory);
        if (!results.back().allocate(length + 1, kName, __LINE__))
            return site.raise(QJ_ERROR_MEMORY, __LINE__);
        // The real encryption, into a buffer of the length just learned; the length actually
        // written goes into lengths[i], which the copying below relies on.
        status = ZkFPEncrypt(fpe, nullptr, nullptr, 0, plaintext, plaintextLen, results.back().data(), length,
                             &lengths[i]);
        if (status != 0)
            return qx::logPass(ctx, status, kName, __LINE__,
                               "Failed to encrypt while performing an FPE protect operation.");
        *maxCiphertextLen = std::max(*maxCiphertextLen, lengths[i]);
    }
    *count = total;
    // Also serves as a size query: with ciphertexts NULL or too small a capacity, the count and
    // the longest length are already set and nothing is copied. With 3 key numbers and a capacity
    // of 2, the caller gets this status and a count of 3. The status is returned without a record.
    // The encryption has been done in full by then, so a second call repeats it.
    if (total > capacity || *maxCiphertextLen > ciphertextSize || ciphertexts == nullptr)
        return static_cast<int>(QJ_ERROR_BUFFER_TOO_SMALL);
    // A pass of its own ahead of the copying, so that a NULL pointer late in the array does not
    // leave the earlier buffers filled.
    for (ZkU32 i = 0; i < total; ++i)
        if (ciphertexts[i] == nullptr)
            return site.raise(QJ_ERROR_NULL_ARG, __LINE__, qx::fpe::kNullParams);
    for (ZkU32 i = 0; i < total; ++i) {
        std::memcpy(ciphertexts[i], results[i].data(), lengths[i]);
        ciphertexts[i][lengths[i]] = '\0';
        // The key numbers are optional; when given, the array needs room for as many entries as
        // ciphertexts.
        if (keyNumbers != nullptr)
            keyNumbers[i] = numbers[i];
    }
    // Records pile up until a success clears them, so any that the size requests left must not
    // show up in the text of a later failure.
    qj_clearErrorStack(libCtx);
    return 0;
}

} // namespace

extern "C" ZK_EXPORT int QxFPEProtectWithAllKeysWithLength(QjLibCtx *libCtx, const char *commonName,
                                                           const char *formatName, const char *authMethod,
                                                           const char *authInfo, const unsigned char *plaintext,
                                                           ZkU32 plaintextLen, ZkU32 *keyNumbers, char **ciphertexts,
                                                           ZkU32 capacity, ZkU32 ciphertextSize, ZkU32 *count,
                                                           ZkU32 *maxCiphertextLen) {
    // Without a context there is nowhere to record the failure, so only the status is returned.
    if (libCtx == nullptr)
        return QJ_ERROR_NULL_ARG;
    // The converted parameters are used only inside this call; allKeys does not keep the pointer.
    return qx::fpe::withConvertedAuth(libCtx, authMethod, authInfo, [&](const QxAuthParams *auth) {
        return allKeys(libCtx, commonName, formatName, auth, plaintext, plaintextLen, keyNumbers, ciphertexts,
                       capacity, ciphertextSize, count, maxCiphertextLen);
    });
}

extern "C" ZK_EXPORT int QxFPEProtectWithAllKeys(QjLibCtx *libCtx, const char *commonName, const char *formatName,
                                                 const char *authMethod, const char *authInfo, const char *plaintext,
                                                 ZkU32 *keyNumbers, char **ciphertexts, ZkU32 capacity,
                                                 ZkU32 ciphertextSize, ZkU32 *count, ZkU32 *maxCiphertextLen) {
    if (libCtx == nullptr)
        return QJ_ERROR_NULL_ARG;
    if (QxGetZkLibCtx(libCtx) == nullptr)
        return qx::logNew(nullptr, QJ_ERROR_GENERAL, kName, __LINE__, "Failed to get the ZkLibCtx from the QjLibCtx.");
    // A NULL plaintext is passed on with length 0. allKeys tests the pointer before the length, so
    // the caller is told of a NULL argument, not of an invalid length.
    const std::size_t length = plaintext == nullptr ? 0 : std::strlen(plaintext);
    // Keeps the narrowing to 32 bits below from cutting the length and protecting only part of the
    // text.
    if (length > 0xFFFFFFF0u)
        return qx::logNew(QxGetZkLibCtx(libCtx), QJ_ERROR_INVALID_INPUT_LENGTH, kName, __LINE__,
                          qx::fpe::kInvalidLength);
    return QxFPEProtectWithAllKeysWithLength(libCtx, commonName, formatName, authMethod, authInfo,
                                             reinterpret_cast<const unsigned char *>(plaintext),
                                             static_cast<ZkU32>(length), keyNumbers, ciphertexts, capacity,
                                             ciphertextSize, count, maxCiphertextLen);
}
