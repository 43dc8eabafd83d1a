// content_coders.cpp - what the DER coders of the PKCS #7 content types
// share, and the coders of Data and DigestedData: asked by a reader that
// meets inner content (selector 801, decode kind 812), each makes the
// reader of its own type.
#include "qbr-core/ibe/pkcs7/p7object.h"

#include <cstring>

#include "qbr-core/crypto/object/api_entry.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/ibe/pkcs7/content_coders";

using namespace qbr::p7;

// The request, when it is a content request for type n from a PKCS #7
// reader; NULL otherwise.
ZkPkcs7ContentRequest *requestFor(ZkDerCoderInfo *info, void *object, ZkU32 selector, ZkU32 n) {
    if (selector != ZK_SEL_DER_DECODE || info == nullptr || info->decode.kind != ZK_DER_DECODE_PKCS7_CONTENT)
        return nullptr;
    auto *request = static_cast<ZkPkcs7ContentRequest *>(info->decode.decoded);
    if (request == nullptr || request->contentType == nullptr || request->contentType->data == nullptr ||
        request->contentType->len != kOidContentLength || !isPkcs7(object))
        return nullptr;
    const std::uint8_t *oid = request->contentType->data;
    if (std::memcmp(oid, kPkcs7Arc, sizeof kPkcs7Arc) != 0 || oid[8] != n)
        return nullptr;
    return request;
}

} // namespace

int qbr::p7::makeContentReader(const char *function, ZkDerCoderInfo *info, void *object, ZkU32 selector, ZkU32 n,
                               ZkPkcs7Impl impl) {
    ZkPkcs7ContentRequest *request = requestFor(info, object, selector, n);
    if (request == nullptr)
        return ZK_ERROR_UNKNOWN_BER;
    auto *asking = static_cast<ZkPkcs7Object *>(object);
    return qbr::Entry(kSource, function).recordAgainst(asking).run([&](qbr::ErrorSite &err) {
        // A Data reader takes no info, a DigestedData reader the coder list,
        // the others the whole ZkPkcs7ReadInfo.
        const CorxP7ReadInfoStruct *record = asking->readInfo;
        ZkDerCoderArray coders{0, nullptr};
        ZkPkcs7ReadInfo readInfo{};
        void *implInfo = nullptr;
        if (n == ZK_PKCS7_DIGESTED_DATA) {
            if (record != nullptr) {
                coders = ZkDerCoderArray{record->coderCount, record->coders};
                implInfo = &coders;
            }
        } else if (n != ZK_PKCS7_DATA) {
            if (record != nullptr)
                readInfo = ZkPkcs7ReadInfo{record->coders, record->coderCount, record->decoders, record->decoderCount,
                                           record->mpCtx};
            implInfo = &readInfo;
        }
        request->reader = nullptr;
        return err.pass(ZkCreatePkcs7Object(ctxOf(asking), impl, implInfo, &request->reader), __LINE__);
    });
}

extern "C" ZK_EXPORT int ZkDerCoderPkcs7Data(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    return makeContentReader("ZkDerCoderPkcs7Data", info, object, selector, ZK_PKCS7_DATA, ZkPkcs7ImplReadData);
}

extern "C" ZK_EXPORT int ZkDerCoderPkcs7DigestedData(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    return makeContentReader("ZkDerCoderPkcs7DigestedData", info, object, selector, ZK_PKCS7_DIGESTED_DATA,
                             ZkPkcs7ImplReadDigestedData);
}
