// toy_signer.cpp - the toy signature scheme of toy_signer.h.
#include "toys/toy_signer.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>
#include <new>

#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/crypto/object/libctx.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"
#include "toys/toy_digest.h"

namespace qbr::toy {
namespace {

constexpr ZkU32 kSignatureLength = 32;

// The scheme's own context: C++ members, so it lives in a block of its own
// (constructed in place) behind a pointer in the class context.
struct Scheme {
    ZkAlgorithmObject *digest = nullptr;
    ToySignerStats stats;
};

Scheme *schemeOf(ZkAlgorithmObject *object) {
    return static_cast<Scheme *>(static_cast<CorxSignClassCtx *>(object->classCtx)->scheme);
}

int keyed(ZkKeyObject *key, const unsigned char *message, ZkU32 length, unsigned char *out) {
    ZkItem *bytes = nullptr;
    if (int status = CorxGetSymmetricKey(key, &bytes, ZK_SYM_KEY_HMAC); status != 0)
        return status;
    EVP_MD_CTX *md = EVP_MD_CTX_new();
    unsigned int written = 0;
    const bool ok = md != nullptr && EVP_DigestInit_ex2(md, EVP_sha256(), nullptr) == 1 &&
                    EVP_DigestUpdate(md, bytes->data, bytes->len) == 1 &&
                    EVP_DigestUpdate(md, message, length) == 1 && EVP_DigestFinal_ex(md, out, &written) == 1;
    EVP_MD_CTX_free(md);
    return ok && written == kSignatureLength ? 0 : int(ZK_ERROR_GENERAL);
}

int getDigest(ZkAlgorithmObject *object, ZkAlgorithmObject **digest, ZkU32) {
    *digest = schemeOf(object)->digest;
    return 0;
}

int check(ZkAlgorithmObject *, ZkKeyObject *, ZkRandomObject **, const unsigned char *, ZkU32, ZkU32 *length) {
    *length = kSignatureLength;
    return 0;
}

int sign(ZkAlgorithmObject *object, ZkKeyObject *key, ZkRandomObject *, const unsigned char *digest, ZkU32 length,
         unsigned char *signature, ZkU32 *signatureLength) {
    if (*signatureLength < kSignatureLength)
        return ZK_ERROR_BUFFER_TOO_SMALL;
    schemeOf(object)->stats.lastSigned.assign(digest, digest + length);
    if (int status = keyed(key, digest, length, signature); status != 0)
        return status;
    *signatureLength = kSignatureLength;
    return 0;
}

// Verification lays the digest out exactly as signing does (zero-filled to
// the signed length, or formatted) before it compares.
int verify(ZkAlgorithmObject *object, ZkKeyObject *key, ZkRandomObject *, const unsigned char *digest,
           ZkU32 digestLength, const unsigned char *signature, ZkU32 signatureLength, int *verified) {
    auto *ctx = static_cast<CorxSignClassCtx *>(object->classCtx);
    const ZkU32 signedLength = ctx->signedDigestLength;
    std::vector<unsigned char> message(digestLength > signedLength ? digestLength : signedLength, 0);
    if (digestLength > 0)
        std::memcpy(message.data(), digest, digestLength);
    if (ctx->FormatDigest != nullptr)
        if (int status = ctx->FormatDigest(object, nullptr, ctx->formatInfo, message.data(), digestLength,
                                           signedLength);
            status != 0)
            return status;
    unsigned char expected[kSignatureLength];
    if (int status = keyed(key, message.data(), signedLength, expected); status != 0)
        return status;
    *verified = signatureLength == kSignatureLength && CRYPTO_memcmp(expected, signature, kSignatureLength) == 0;
    return 0;
}

int format(ZkAlgorithmObject *, ZkRandomObject *, void *, unsigned char *buffer, ZkU32 digestLength,
           ZkU32 signedLength) {
    if (signedLength < digestLength + 3)
        return ZK_ERROR_INVALID_INPUT_LENGTH;
    std::memmove(buffer + signedLength - digestLength, buffer, digestLength);
    buffer[0] = 0x00;
    buffer[1] = 0x01;
    std::memset(buffer + 2, 0xFF, signedLength - digestLength - 3);
    buffer[signedLength - digestLength - 1] = 0x00;
    return 0;
}

int schemeDestroy(ZkObject *object, void *scheme) {
    auto *own = static_cast<Scheme *>(scheme);
    ZkDestroyAlgorithmObject(&own->digest);
    own->~Scheme();
    qbr::tableFree(qbr::memoryOf(object), own);
    return 0;
}

int destroySigner(ZkObject *object, void *ctx) {
    auto *sign = static_cast<CorxSignClassCtx *>(ctx);
    if (sign->SchemeDestroy != nullptr && sign->scheme != nullptr)
        sign->SchemeDestroy(object, sign->scheme);
    return CorxPlainClassCtxDestroy(object, ctx);
}

} // namespace

int toySignerImpl(ZkAlgorithmObject **object, void *info, ZkU32 selector) {
    if (selector != ZK_SEL_ALGORITHM_PARAM_SET)
        return ZK_ERROR_INVALID_TYPE;
    const ToySignerInfo settings = info != nullptr ? *static_cast<ToySignerInfo *>(info) : ToySignerInfo{};
    ZkMemoryCtx *memory = qbr::memoryOf(*object);
    auto *ctx = static_cast<CorxSignClassCtx *>(
        qbr::tableAlloc(memory, sizeof(CorxSignClassCtx), ZK_MEM_FLAG_OWNED_COPY, "toySignerImpl", __LINE__));
    if (ctx == nullptr)
        return ZK_ERROR_MEMORY;
    memory->Memset(ctx, 0, sizeof(CorxSignClassCtx), memory);
    ctx->GetDigestObject = getDigest;
    ctx->CheckSignatureInput = check;
    ctx->SignData = sign;
    ctx->VerifyData = verify;
    ctx->digestCheck = settings.digestCheck;
    ctx->signedDigestLength = settings.signedLength;
    ctx->FormatDigest = settings.withFormat ? format : nullptr;
    if (int status = CorxInstallClassCtx(*object, settings.algClass, ctx, destroySigner); status != 0) {
        destroySigner(*object, ctx);
        return status;
    }
    void *block = qbr::tableAlloc(memory, sizeof(Scheme), ZK_MEM_FLAG_OWNED_COPY, "toySignerImpl", __LINE__);
    if (block == nullptr)
        return ZK_ERROR_MEMORY;
    auto *scheme = new (block) Scheme();
    ctx->scheme = scheme;
    ctx->SchemeDestroy = schemeDestroy;
    return ZkCreateAlgorithmObject(qbr::header(*object)->libCtx, toyDigestImpl, nullptr, &scheme->digest);
}

ToySignerStats *toySignerStats(ZkAlgorithmObject *object) { return &schemeOf(object)->stats; }

ZkU32 toySignerDigestAlgorithm(ZkAlgorithmObject *object) {
    return static_cast<CorxSignClassCtx *>(object->classCtx)->digestAlgorithm;
}

} // namespace qbr::toy
