// ibe_paramber_fuzz.cpp - identity-based parameter sets from outside:
// ZkParameterParamBer with the five parameter coders over the input.
//
// Only known statuses; a refused input leaves the object empty (it takes a
// set afterwards); a loaded set is written by the coder that claims it and
// by every coder of its scheme, and what each writes loads again and is
// written the same.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "qbr-core/crypto/object/paramobj.h"
#include "quiblumo/quiblumo.h"

namespace ibe_paramber_fuzz {

namespace {

using Bytes = std::vector<std::uint8_t>;

ZkMpIntCtx *mpCtx() {
    static ZkMpIntCtx *shared = [] {
        ZkMpIntCtx *mp = nullptr;
        FUZZ_CHECK(ZkCreateMpIntCtx(qbr::fuzz::context(), ZkMpIntImplOpenSSL, nullptr, &mp) == 0);
        return mp;
    }();
    return shared;
}

ZkDerCoder kCoders[5] = {ZkDerCoderBFType1IBEParams, ZkDerCoderBBType1IBEParams, ZkDerCoderBFType1IBEParamsIETF,
                         ZkDerCoderBBType1IBEParamsIETF, ZkDerCoderBBXParamsIETF};

const std::initializer_list<int> kStatuses = {0,
                                              ZK_ERROR_MEMORY,
                                              ZK_ERROR_INVALID_ASSOCIATED_INFO,
                                              ZK_ERROR_INVALID_INPUT,
                                              ZK_ERROR_INVALID_INPUT_LENGTH,
                                              ZK_ERROR_INVALID_ENCODING,
                                              ZK_ERROR_UNKNOWN_BER};

ZkParameterObject *fresh() {
    ZkParameterObject *params = nullptr;
    FUZZ_CHECK(ZkCreateParameterObject(qbr::fuzz::context(), ZkParameterImplMpCtx, mpCtx(), &params) == 0);
    return params;
}

int load(ZkParameterObject *params, const Bytes &ber) {
    ZkBerInfo info{kCoders, 5, ber.data(), static_cast<ZkU32>(ber.size())};
    return ZkSetParameterParam(params, ZkParameterParamBer, &info);
}

// 0 with the DER, or the encoder's refusal (a set whose prime length or
// size has no IETF identifier, a coordinate wider than its field).
int encode(ZkDerCoder coder, ZkParameterObject *params, Bytes &out) {
    ZkU32 length = 0;
    const int status = ZkDerEncodeParams(qbr::fuzz::context(), coder, params, nullptr, 0, &length);
    if (status != ZK_ERROR_BUFFER_TOO_SMALL) {
        FUZZ_CHECK(status != 0);
        return status;
    }
    out.assign(length, 0);
    FUZZ_CHECK(ZkDerEncodeParams(qbr::fuzz::context(), coder, params, out.data(), length, &length) == 0);
    FUZZ_CHECK(length == out.size());
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0 || size > 8192)
        return 0;
    void *errors = nullptr;
    if (ZkGetLibCtxParam(qbr::fuzz::context(), ZkLibCtxParamErrorCtx, &errors) == 0 && errors != nullptr)
        ZkClearErrorCtx(static_cast<ZkErrorCtx *>(errors));
    const Bytes ber(data, data + size);
    ZkParameterObject *params = fresh();
    const int status = load(params, ber);
    FUZZ_CHECK_STATUS(status, kStatuses);
    if (status != 0) {
        FUZZ_CHECK(params->flags == 0 && params->data == nullptr);
        ZkDestroyParameterObject(&params);
        return 0;
    }
    const std::uint32_t kind = params->flags & 0xFFu;
    FUZZ_CHECK(kind == ZK_KEY_KIND_BF || kind == ZK_KEY_KIND_BB || kind == ZK_KEY_KIND_BBX);
    ZkU32 index = 0;
    FUZZ_CHECK(ZkFindDerCoder(params, kCoders, 5, &index) == 0);
    for (ZkDerCoder coder : kCoders) {
        if (coder(nullptr, params, ZK_SEL_DER_ACCEPTS) != 0)
            continue;
        Bytes first;
        const int written = encode(coder, params, first);
        FUZZ_CHECK_STATUS(written, {0, ZK_ERROR_INVALID_INPUT, ZK_ERROR_UNKNOWN_BER});
        if (written != 0)
            continue;
        ZkParameterObject *again = fresh();
        FUZZ_CHECK(load(again, first) == 0);
        Bytes second;
        FUZZ_CHECK(encode(coder, again, second) == 0);
        FUZZ_CHECK(second == first);
        ZkDestroyParameterObject(&again);
    }
    ZkDestroyParameterObject(&params);
    return 0;
}

} // namespace ibe_paramber_fuzz
