// enveloped_write_fromid.cpp - the EnvelopedData writer that follows each
// recipient identity's own algorithm: a BB identity gets a BB recipient
// info, a BBX identity a BBX one, a BF identity what the district and the
// policy allow (as the plain writer).  The writer holds one digest object
// of each SHA size (FIPS 180-4), the caller's or the library's.
#include <cstring>

#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/ibe/pkcs7/enveloped.h"
#include "quiblumo/zk_algorithms.h"
#include "quiblumo/zk_pkcs7.h"
#include "quiblumo/zk_status.h"

namespace {

using qbr::ErrorSite;

struct DigestSlot {
    ZkAlgorithmImpl fallback;
    ZkU32 digestId;
};

constexpr DigestSlot kSlots[5] = {
    {ZkAlgorithmImplSHA1, ZK_DIGEST_ID_SHA1},     {ZkAlgorithmImplSHA224, ZK_DIGEST_ID_SHA224},
    {ZkAlgorithmImplSHA256, ZK_DIGEST_ID_SHA256}, {ZkAlgorithmImplSHA384, ZK_DIGEST_ID_SHA384},
    {ZkAlgorithmImplSHA512, ZK_DIGEST_ID_SHA512}};

// Makes the five digest objects; what was made stays in the context for
// its destroy function.
int makeDigests(ZkPkcs7Object *object, qbr::p7::CorxP7EnvWriteCtx *context, void *info, const ErrorSite &err) {
    const auto *given = static_cast<const ZkPkcs7EnvelopeFromIdInfo *>(info);
    for (int i = 0; i < 5; ++i) {
        ZkAlgorithmImpl impl = kSlots[i].fallback;
        void *implInfo = nullptr;
        if (given != nullptr && given->digests[i].impl != nullptr) {
            impl = given->digests[i].impl;
            implInfo = given->digests[i].info;
        }
        if (int status = ZkCreateAlgorithmObject(qbr::p7::ctxOf(object), impl, implInfo, &context->digests[i]);
            status != 0)
            return err.pass(status, __LINE__);
        const CorxDigestClassCtx *digest = qbr::digestCtxOf(context->digests[i]);
        if (digest == nullptr || digest->digestId != kSlots[i].digestId)
            return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "digest of another size or no digest");
    }
    context->chooseById = true;
    return 0;
}

} // namespace

extern "C" ZK_EXPORT int ZkPkcs7ImplWriteEnvelopeFromId(ZkPkcs7Object **object, void *info, ZkU32 selector) {
    return qbr::p7::envMakeWriter("ZkPkcs7ImplWriteEnvelopeFromId", object, info, selector, makeDigests);
}
