// p10_request_fuzz.cpp - a PKCS#10 request from outside taken into a
// request object, then its signature checked.
//
// Input: the request DER.  Taking it either succeeds or leaves the object
// empty; a taken request hands its DER back; the check answers a key type
// of 21 or 24 and a flag of 0 or 1, or one of its statuses with the flag 0.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/pkcs7_fuzz.h"
#include "qbr-core/ibe/cert/p10request.h"

namespace p10_request_fuzz {

using namespace qbr::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    ZkLibCtx *ctx = pkcs7Context();
    Exact exact(data, size);
    ZkCertRequestObject *request = nullptr;
    FUZZ_CHECK(ZkCreateCertRequestObject(ctx, ZkCertRequestImplBasic, nullptr, &request) == 0);
    ZkCertDerInfo info{nullptr, 0, exact.data(), static_cast<ZkU32>(size)};
    const int status = ZkSetCertRequestParam(request, ZkCertRequestParamP10Der, &info);
    FUZZ_CHECK_STATUS(status, {0, ZK_ERROR_UNKNOWN_BER, ZK_ERROR_INVALID_ASSOCIATED_INFO, ZK_ERROR_INVALID_ENCODING,
                               ZK_ERROR_INVALID_INPUT, ZK_ERROR_INVALID_INPUT_LENGTH, ZK_ERROR_UNSUPPORTED,
                               ZK_ERROR_INVALID_KEY_OBJ});
    void *out = nullptr;
    if (status != 0) {
        FUZZ_CHECK(request->der.data == nullptr && request->publicKey == nullptr);
        FUZZ_CHECK(ZkGetCertRequestParam(request, ZkCertRequestParamP10DerData, &out) == ZK_ERROR_GET_INFO_UNAVAILABLE);
        FUZZ_CHECK(ZkDestroyCertRequestObject(&request) == 0);
        return 0;
    }
    FUZZ_CHECK(ZkGetCertRequestParam(request, ZkCertRequestParamP10DerData, &out) == 0);
    const auto *der = static_cast<const ZkItem *>(out);
    FUZZ_CHECK(der->len == size && std::memcmp(der->data, data, size) == 0);
    ZkU32 keyType = 99;
    int verified = -1;
    const int checked = CorxVerifyCertRequest(request, &keyType, &verified);
    FUZZ_CHECK_STATUS(checked, {0, ZK_ERROR_CERT_REQUEST, ZK_ERROR_INVALID_KEY_OBJ, ZK_ERROR_INVALID_PUB_KEY_OBJ,
                                ZK_ERROR_INVALID_INPUT, ZK_ERROR_INVALID_INPUT_LENGTH, ZK_ERROR_INVALID_ENCODING,
                                ZK_ERROR_INVALID_DIGEST_ALG});
    FUZZ_CHECK(verified == 0 || (checked == 0 && verified == 1));
    FUZZ_CHECK(keyType == 0 || keyType == ZK_KEY_ALG_DSA || keyType == ZK_KEY_ALG_ECDSA);
    FUZZ_CHECK(ZkDestroyCertRequestObject(&request) == 0);
    return 0;
}

} // namespace p10_request_fuzz
