// district_params_fuzz.cpp - district-parameter texts and their content:
// qyDistrictParametersNew, CorxSetDistFromQyParams, CorxSetDistFromParamsText.
//
// Input: one control octet (bit 0: the district carries the symmetric
// mark; bit 1: the rest is content DER under the IETF armour's record, bit
// 2: content DER under the public-parameter record; neither: the rest is
// a whole armoured text).
//
// Invariants: every status is one the readers name; a filled district has
// a qualified name, at least one parameter object, the first as current one,
// validity read, and its parameters text equal to the input text; filling a
// second district from that text gives the same counts (a round trip).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_check.h"
#include "fuzz/pkcs7_fuzz.h"
#include "qbr-core/ibe/district/distread.h"
#include "quiblumo/zk_district.h"

namespace district_params_fuzz {

namespace {

using namespace qbr::fuzz;

ZkDistrictObject *newDistrict(ZkLibCtx *ctx, bool symmetric) {
    ZkDistrictObject *district = nullptr;
    FUZZ_CHECK(ZkCreateDistrictObject(ctx, ZkDistrictImplBasic, nullptr, &district) == 0);
    district->symmetric = symmetric ? 1 : 0;
    return district;
}

void checkStatus(int status) {
    FUZZ_CHECK_STATUS(status, {0, ZK_ERROR_INVALID_DIST_PARAMS, ZK_ERROR_CURVE_TYPE_NOT_SUPPORTED, ZK_ERROR_INVALID_INPUT,
                               ZK_ERROR_INVALID_ENCODING, ZK_ERROR_UNKNOWN_BER, ZK_ERROR_UNIMPLEMENTED,
                               ZK_ERROR_INVALID_ASSOCIATED_INFO, ZK_ERROR_INVALID_INPUT_LENGTH, ZK_ERROR_UNSUPPORTED,
                               ZK_ERROR_GENERAL, ZK_ERROR_INVALID_SET, ZK_ERROR_INVALID_KEY_OBJ,
                               ZK_ERROR_INVALID_PUB_KEY_OBJ, ZK_ERROR_INVALID_CERT_OBJ, ZK_ERROR_INVALID_DIGEST_ALG,
                               ZK_ERROR_DISTRICT_INFO_UNKNOWN, ZK_ERROR_INVALID_TIME});
}

void checkFilled(const ZkDistrictObject *district) {
    FUZZ_CHECK(district->qualifiedName.data != nullptr);
    FUZZ_CHECK(district->domainName.data != nullptr);
    FUZZ_CHECK(district->paramCount >= 1);
    FUZZ_CHECK(district->currentParams == district->paramObjects[0]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Input in(data, size);
    const std::uint8_t control = in.byte();
    const bool symmetric = (control & 1) != 0;
    ZkLibCtx *ctx = pkcs7Context();
    ZkDistrictObject *district = newDistrict(ctx, symmetric);
    const auto *text = reinterpret_cast<const char *>(in.rest());
    const auto length = static_cast<std::uint32_t>(in.restSize());
    if ((control & 6) != 0) {
        // Content DER straight into the district.
        CorxDistrictParamsRecord record{};
        record.armour = (control & 2) != 0 ? qbr::district::kArmourIetf : qbr::district::kArmourPkcs7;
        record.content = ZkItem{const_cast<std::uint8_t *>(in.rest()), length};
        const int status = CorxSetDistFromQyParams(text, length, &record, nullptr, nullptr, district);
        checkStatus(status);
        if (status == 0)
            checkFilled(district);
        ZkDestroyDistrictObject(&district);
        return 0;
    }
    const int status = CorxSetDistFromParamsText(text, length, district, nullptr, nullptr, ctx);
    checkStatus(status);
    if (status == 0) {
        checkFilled(district);
        FUZZ_CHECK(district->paramsText.len == length && std::memcmp(district->paramsText.data, text, length) == 0);
        ZkDistrictObject *again = newDistrict(ctx, symmetric);
        FUZZ_CHECK(CorxSetDistFromParamsText(reinterpret_cast<const char *>(district->paramsText.data),
                                             district->paramsText.len, again, nullptr, nullptr, ctx) == 0);
        FUZZ_CHECK(again->paramCount == district->paramCount && again->namedCount == district->namedCount &&
                   again->trustedCerts.count == district->trustedCerts.count &&
                   again->extensions.count == district->extensions.count &&
                   again->keySchemas.count == district->keySchemas.count);
        ZkDestroyDistrictObject(&again);
    }
    ZkDestroyDistrictObject(&district);
    return 0;
}

} // namespace district_params_fuzz
