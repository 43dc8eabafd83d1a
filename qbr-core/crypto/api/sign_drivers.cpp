// sign_drivers.cpp - signing and verifying digests, and the signature
// scheme's digest object.
#include <openssl/crypto.h>

#include <cstdint>

#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_algorithm.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/crypto/api/sign_drivers";

using qbr::ErrorSite;

// The bytes a scheme signs when they cannot be the caller's digest as it
// is: wiped and freed when the call ends.
class SigningBuffer {
public:
    explicit SigningBuffer(ZkObject *object) : memory_(qbr::memoryOf(object)) {}
    ~SigningBuffer() {
        if (block_ != nullptr) {
            OPENSSL_cleanse(block_, size_);
            qbr::tableFree(memory_, block_);
        }
    }
    SigningBuffer(const SigningBuffer &) = delete;
    SigningBuffer &operator=(const SigningBuffer &) = delete;

    // A zero-filled buffer of size bytes (at least 1) holding the digest at
    // its start.  false when it cannot be allocated.
    bool fill(const unsigned char *digest, std::uint32_t digestLength, std::uint32_t size) {
        size_ = size > 0 ? size : 1;
        block_ = static_cast<unsigned char *>(
            qbr::tableAlloc(memory_, size_, ZK_MEM_FLAG_OWNED_COPY, "ZkSign", __LINE__));
        if (block_ == nullptr)
            return false;
        memory_->Memset(block_, 0, size_, memory_);
        memory_->Memcpy(block_, digest, digestLength, memory_);
        return true;
    }
    unsigned char *data() const { return block_; }

private:
    ZkMemoryCtx *memory_;
    unsigned char *block_ = nullptr;
    std::uint32_t size_ = 0;
};

} // namespace

extern "C" ZK_EXPORT int ZkSign(ZkAlgorithmObject *object, ZkKeyObject *privateKey, ZkRandomObject *random,
                                ZkU32 digestAlgorithm, const unsigned char *digest, ZkU32 digestLength,
                                unsigned char *signature, ZkU32 bufferSize, ZkU32 *signatureLength) {
    CorxSignClassCtx *ctx = nullptr;
    return qbr::Entry(kSource, "ZkSign")
        .notNull(object)
        .recordAgainst(object, qbr::ObjectKind::Algorithm) // another class is recorded; another kind names no context
        .rule(
            [&] {
                ctx = qbr::signCtxOf(object);
                return ctx != nullptr && (object->algClass & ZK_ALG_CLASS_SIGN) != 0;
            },
            ZK_ERROR_INVALID_SIGN_OBJ)
        .check(privateKey != nullptr && signatureLength != nullptr && (digest != nullptr || digestLength == 0),
               ZK_ERROR_NULL_ARG)
        .check(qbr::isKind(privateKey, qbr::ObjectKind::Key), ZK_ERROR_INVALID_PRI_KEY_OBJ)
        .rule([&] { return ctx->CheckSignatureInput != nullptr && ctx->SignData != nullptr; }, ZK_ERROR_UNSUPPORTED)
        .run([&](ErrorSite &err) {
            if (ctx->digestCheck >= 0)
                ctx->digestAlgorithm = digestAlgorithm;
            ZkRandomObject *rng = random;
            std::uint32_t needed = 0;
            if (int status = ctx->CheckSignatureInput(object, privateKey, &rng, digest, digestLength, &needed);
                status != 0)
                return err.pass(status, __LINE__);
            const std::uint32_t usable = signature != nullptr ? bufferSize : 0;
            if (usable < needed) {
                *signatureLength = needed;
                return err.raise(ZK_ERROR_BUFFER_TOO_SMALL, __LINE__);
            }

            // A digest shorter than what the scheme signs is never signed with
            // unset bytes behind it: it goes to the start of a zero-filled
            // buffer of the signed length (or of its own length, when longer),
            // which the scheme's digest format, when it has one, then lays out.
            // The caller's digest itself is never written to.
            const std::uint32_t signedLength = ctx->signedDigestLength;
            const unsigned char *toSign = digest;
            SigningBuffer buffer(object);
            if (digestLength < signedLength || ctx->FormatDigest != nullptr) {
                if (!buffer.fill(digest, digestLength, digestLength > signedLength ? digestLength : signedLength))
                    return err.raise(ZK_ERROR_MEMORY, __LINE__);
                if (ctx->FormatDigest != nullptr)
                    if (int status = ctx->FormatDigest(object, rng, ctx->formatInfo, buffer.data(), digestLength,
                                                       signedLength);
                        status != 0)
                        return err.raise(status, __LINE__);
                toSign = buffer.data();
            }
            std::uint32_t written = needed;
            if (int status = ctx->SignData(object, privateKey, rng, toSign, signedLength, signature, &written);
                status != 0)
                return err.pass(status, __LINE__);
            *signatureLength = written;
            return 0;
        });
}

extern "C" ZK_EXPORT int ZkVerifySignature(ZkAlgorithmObject *object, ZkKeyObject *publicKey, ZkRandomObject *random,
                                           ZkU32 digestAlgorithm, const unsigned char *digest, ZkU32 digestLength,
                                           const unsigned char *signature, ZkU32 signatureLength, int *verified) {
    CorxSignClassCtx *ctx = nullptr;
    return qbr::Entry(kSource, "ZkVerifySignature")
        .notNull(object)
        .recordAgainst(object, qbr::ObjectKind::Algorithm) // another class is recorded; another kind names no context
        .rule(
            [&] {
                ctx = qbr::signCtxOf(object);
                return ctx != nullptr && (object->algClass & ZK_ALG_CLASS_VERIFY) != 0;
            },
            ZK_ERROR_INVALID_VERIFY_OBJ)
        .check(publicKey != nullptr && verified != nullptr && (digest != nullptr || digestLength == 0) &&
                   (signature != nullptr || signatureLength == 0),
               ZK_ERROR_NULL_ARG)
        .clear(verified)
        .check(qbr::isKind(publicKey, qbr::ObjectKind::Key), ZK_ERROR_INVALID_PUB_KEY_OBJ)
        .rule([&] { return ctx->VerifyData != nullptr; }, ZK_ERROR_UNSUPPORTED)
        .run([&](ErrorSite &err) {
            if (ctx->digestCheck >= 0)
                ctx->digestAlgorithm = digestAlgorithm;
            int result = 0;
            if (int status = ctx->VerifyData(object, publicKey, random, digest, digestLength, signature,
                                             signatureLength, &result);
                status != 0)
                return err.pass(status, __LINE__);
            *verified = result != 0 ? 1 : 0;
            return 0;
        });
}

extern "C" ZK_EXPORT int ZkAlgorithmParamSigDigestAlgObj(ZkAlgorithmObject *object, void *info, ZkU32 selector) {
    CorxSignClassCtx *ctx = nullptr;
    return qbr::Entry(kSource, "ZkAlgorithmParamSigDigestAlgObj")
        .recordAgainst(object, qbr::ObjectKind::Algorithm)
        .check(selector != ZK_SEL_ALGORITHM_PARAM_SET, ZK_ERROR_INVALID_SET)
        .check(selector == ZK_SEL_ALGORITHM_PARAM_GET, ZK_ERROR_INVALID_TYPE)
        .check(info != nullptr, ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .rule(
            [&] {
                ctx = qbr::signCtxOf(object);
                return ctx != nullptr && ctx->GetDigestObject != nullptr;
            },
            ZK_ERROR_INVALID_GET)
        .run([&](ErrorSite &err) {
            return err.pass(ctx->GetDigestObject(object, static_cast<ZkAlgorithmObject **>(info), selector), __LINE__);
        });
}
