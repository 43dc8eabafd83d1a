// inner_content.cpp - the inner content of a SignedData or DigestedData
// being read.
#include "qbr-core/ibe/pkcs7/inner_content.h"

#include "qbr-core/crypto/object/algobj.h"
#include "quiblumo/zk_der.h"
#include "quiblumo/zk_pkcs7.h"
#include "quiblumo/zk_status.h"

namespace qbr::p7 {

// Prepares what a reader needs before content flows: makeContentDigest turns the message's
// AlgorithmIdentifier into a digest object, and beginInnerContent readies the nested reader and
// then initialises that digest.
int makeContentDigest(const ErrorSite &err, ZkLibCtx *ctx, ZkDerCoder *coders, ZkU32 coderCount,
                      const CorxDerElement &element, const char *noDigestText, ZkAlgorithmObject **digest) {
    ZkBerInfo ber{coders, coderCount, element.buffer, element.have};
    ZkDestroyAlgorithmObject(digest);
    if (int status = ZkCreateAlgorithmObject(ctx, ZkAlgorithmImplAlgId, &ber, digest); status != 0)
        return err.pass(status, __LINE__);
    // Creation succeeds for whatever algorithm the coders recognise, so the class is checked
    // afterwards.
    if ((*digest)->algClass != ZK_ALG_CLASS_DIGEST) {
        ZkDestroyAlgorithmObject(digest);
        return err.raise(ZK_ERROR_UNSUPPORTED, __LINE__, noDigestText);
    }
    return 0;
}

int beginInnerContent(const ErrorSite &err, ZkPkcs7Object *object, ZkU32 type, ZkU32 innerTag, std::uint64_t inner,
                      ZkAlgorithmObject *digest) {
    // The nested reader goes first because it can refuse, for instance when contents nest too
    // deep; the digest is then left as it was.
    if (int status = CorxSetNestedObjectToRead(object->nested.object, object, type, innerTag, inner); status != 0)
        return err.pass(status, __LINE__);
    return err.pass(ZkDigestInit(digest), __LINE__);
}

} // namespace qbr::p7
