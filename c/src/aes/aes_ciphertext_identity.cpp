// aes_ciphertext_identity.cpp - the common name of the identity a message
// names, read without any key or transport.
#include <cstring>

#include "c/src/aes/aes_internal.h"
#include "quiblumo/qj_errors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr char kSource[] = "c/src/aes/aes_ciphertext_identity";
constexpr char kName[] = "QxAESGetCiphertextIdentity";

} // namespace

// Reads only as far as the recipient: a fresh reader is started, readToRecipient feeds it the
// message, and the common name is then taken from the identity the reader found. No key is
// requested, so nothing is decrypted.
extern "C" ZK_EXPORT int QxAESGetCiphertextIdentity(QjLibCtx *libCtx, const unsigned char *ciphertext,
                                                    ZkU32 ciphertextLen, char *output, ZkU32 outputSize,
                                                    ZkU32 *outputLen) {
    if (libCtx == nullptr)
        return QJ_ERROR_NULL_ARG;
    ZkLibCtx *ctx = qx::toolkitOf(libCtx);
    const qbr::ErrorSite site(ctx, nullptr, kSource, kName);
    return qbr::guarded(site, [&] {
        if (ciphertext == nullptr || outputLen == nullptr)
            return site.raise(QJ_ERROR_NULL_ARG, __LINE__);
        *outputLen = 0;
        // The reader goes on every path, the holder sees to it.
        qx::aes::Pkcs7Holder reader;
        if (int s = qx::aes::createReader(libCtx, &reader.p, kName); s != 0)
            return s;
        if (int s = ZkPkcs7ReadInit(reader.p); s != 0)
            return qx::logPass(ctx, s, kName, __LINE__, qx::aes::kReadInit);
        // Required by readToRecipient but not used here, since the read is not resumed.
        ZkU32 consumed = 0;
        if (int s = qx::aes::readToRecipient(libCtx, reader.p, ciphertext, ciphertextLen, &consumed, kName); s != 0)
            return s;
        void *identity = nullptr;
        int status = ZkGetPkcs7Param(reader.p, ZkPkcs7ParamRecipientIdentity, &identity);
        // A failed query and a missing identity are reported alike, as a message that is not
        // identity-bound.
        if (status != 0 || identity == nullptr)
            return qx::logNew(ctx, QJ_ERROR_GENERAL, kName, __LINE__, qx::aes::kNotOurs);
        void *name = nullptr;
        status = ZkGetIdentityParam(static_cast<ZkIdentityObject *>(identity), ZkIdentityParamCommonName, &name);
        if (status != 0 || name == nullptr)
            return qx::logPass(ctx, status != 0 ? status : QJ_ERROR_GENERAL, kName, __LINE__,
                               "Failed to get identity parameter.");
        const auto *item = static_cast<const ZkItem *>(name);
        // The terminating NUL needs a byte too, hence <= here. A name of 18 bytes with outputSize
        // 18 fails and reports 19; with 19 it succeeds and reports 18, the NUL not counted. A null
        // output serves as a size query, so this return records no error.
        if (output == nullptr || outputSize <= item->len) {
            *outputLen = item->len + 1;
            return static_cast<int>(QJ_ERROR_BUFFER_TOO_SMALL);
        }
        // An empty name may come with a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (item->len != 0)
            std::memcpy(output, item->data, item->len);
        output[item->len] = '\0';
        *outputLen = item->len;
        qj_clearErrorStack(libCtx);
        return 0;
    });
}
