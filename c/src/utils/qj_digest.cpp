// qj_digest.cpp - QxDigest: a whole digest in one call.
#include "c/src/errors/qj_error_text.h"
#include "c/src/errors/qj_record.h"
#include "quiblumo/qj_utils.h"
#include "quiblumo/zk_algorithm.h"
#include "quiblumo/zk_algorithms.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "c/src/utils/qj_digest";
constexpr const char kFunction[] = "QxDigest";

ZkAlgorithmImpl implOf(ZkU32 selector) {
    switch (selector) {
    case 0:
    case DIGEST_SHA256:
        return ZkAlgorithmImplSHA256;
    case DIGEST_MD5:
        return ZkAlgorithmImplMD5;
    case DIGEST_SHA1:
        return ZkAlgorithmImplSHA1;
    case DIGEST_SHA224:
        return ZkAlgorithmImplSHA224;
    case DIGEST_SHA384:
        return ZkAlgorithmImplSHA384;
    case DIGEST_SHA512:
        return ZkAlgorithmImplSHA512;
    case DIGEST_SHA1GEN:
        return ZkAlgorithmImplGeneralSHA1;
    default:
        return nullptr;
    }
}

} // namespace

extern "C" ZK_EXPORT int QxDigest(QjLibCtx *ctx, ZkU32 selector, const unsigned char *initial,
                                  const unsigned char *input, ZkU32 inputLength, unsigned char *output,
                                  ZkU32 outputSize, ZkU32 *outputLength) {
    ZkLibCtx *zk = qj::toolkitOf(ctx);
    if (zk == nullptr)
        return ZK_ERROR_NULL_ARG;
    if (outputLength == nullptr || (input == nullptr && inputLength != 0))
        return qj::record(zk, ZK_ERROR_NULL_ARG, true, kSource, kFunction, __LINE__,
                          "Encountered NULL when a parameters structure pointer was expected.");
    const ZkAlgorithmImpl impl = implOf(selector);
    if (impl == nullptr || (selector == DIGEST_SHA1GEN && initial == nullptr))
        return qj::record(zk, ZK_ERROR_GENERAL, true, kSource, kFunction, __LINE__,
                          "Failed to create digest algorithm object.");

    ZkGeneralSHA1Info gInfo{ZK_SHA1_VARIANT_G, ZkItem{const_cast<unsigned char *>(initial), 20}};
    ZkAlgorithmObject *digest = nullptr;
    int status = ZkCreateAlgorithmObject(zk, impl, selector == DIGEST_SHA1GEN ? &gInfo : nullptr, &digest);
    if (status != 0)
        return qj::record(zk, status, false, kSource, kFunction, __LINE__, "Failed to create digest algorithm object.");
    status = ZkDigestInit(digest);
    if (status != 0) {
        qj::record(zk, status, false, kSource, kFunction, __LINE__, "Failed to initialize digest computation.");
    } else {
        status = ZkDigestFinal(digest, input, inputLength, output, output != nullptr ? outputSize : 0, outputLength);
        if (status != 0 && status != ZK_ERROR_BUFFER_TOO_SMALL)
            qj::record(zk, status, false, kSource, kFunction, __LINE__, "Failed to finalize digest computation.");
    }
    ZkDestroyAlgorithmObject(&digest);
    if (status == 0)
        qj_ClearErrorStackOfToolkit(zk);
    return status;
}
