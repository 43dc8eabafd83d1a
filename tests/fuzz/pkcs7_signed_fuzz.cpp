// pkcs7_signed_fuzz.cpp - the SignedData reader (digest algorithm, inner
// content type and certificate keys from the default coder list) over a
// message from outside, then the verification of its signers.
//
// Input: two octets that choose where the message is split, then the
// message.  The message is read whole and in two pieces, every call first
// without output; both reads answer the same status and, when they
// succeed, the same content.  A finished reader then answers the signer
// count, the signing time and the signer list, and ZkPkcs7VerifyAll never
// reports a message with a signer verified.
#include <cstddef>
#include <cstdint>

#include "fuzz/pkcs7_fuzz.h"
#include "qbr-core/ibe/cert/vfylist.h"
#include "qbr-core/ibe/pkcs7/signed.h"

namespace pkcs7_signed_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using namespace qbr::fuzz;
    wholeAgainstSplit(ZkPkcs7ImplReadSignedData, data, size);

    Input in(data, size);
    in.byte();
    in.byte();
    Exact exact(in.rest(), in.restSize());
    ZkLibCtx *ctx = pkcs7Context();
    ZkPkcs7Object *reader = nullptr;
    FUZZ_CHECK(ZkCreatePkcs7Object(ctx, ZkPkcs7ImplReadSignedData, nullptr, &reader) == 0);
    FUZZ_CHECK(ZkPkcs7ReadInit(reader) == 0);
    std::size_t at = 0;
    std::vector<std::uint8_t> output;
    const int status = protocolCall(reader, true, exact.data(), in.restSize(), &at, output);
    if (status == 0) {
        ZkU32 count = 0;
        FUZZ_CHECK(CorxGetSignerInfoCount(reader, &count) == 0);
        void *out = nullptr;
        FUZZ_CHECK(ZkGetPkcs7Param(reader, ZkPkcs7ParamSigningTime, &out) == (count == 0 ? ZK_ERROR_GET_INFO_UNAVAILABLE : 0));
        FUZZ_CHECK(ZkGetPkcs7Param(reader, ZkPkcs7ParamSignerList, &out) == 0);
        ZkVerifyFailureList *list = nullptr;
        FUZZ_CHECK(ZkCreateVerifyFailureList(ctx, ZkVerifyFailureListImplBasic, nullptr, &list) == 0);
        ZkU32 all = 9;
        const int verified = ZkPkcs7VerifyAll(reader, nullptr, nullptr, nullptr, nullptr, nullptr, list, &all);
        FUZZ_CHECK_STATUS(verified, {0, ZK_ERROR_UNKNOWN_BER, ZK_ERROR_INVALID_ASSOCIATED_INFO, ZK_ERROR_INVALID_INPUT,
                                     ZK_ERROR_INVALID_INPUT_LENGTH, ZK_ERROR_INVALID_ENCODING, ZK_ERROR_UNSUPPORTED,
                                     ZK_ERROR_INVALID_KEY_OBJ, ZK_ERROR_INVALID_DIGEST_ALG, ZK_ERROR_INVALID_PUB_KEY_OBJ,
                                     ZK_ERROR_INVALID_VERIFY_OBJ});
        if (verified == 0)
            FUZZ_CHECK(all == (count == 0 ? 1u : 0u));
        FUZZ_CHECK(ZkDestroyVerifyFailureList(&list) == 0);
    }
    FUZZ_CHECK(ZkDestroyPkcs7Object(&reader) == 0);
    return 0;
}

} // namespace pkcs7_signed_fuzz
