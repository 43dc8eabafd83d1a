// dsa_keys_fuzz.cpp - DSA keys and parameters from outside: the whole input
// is BER for the key coders (PrivateKeyInfo, then SubjectPublicKeyInfo) and
// for the parameter coder.
//
// Loading answers 0 or a refusal; a loaded key or parameter set writes DER
// that loads again and writes the same DER.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "qbr-core/crypto/object/keyobj.h"
#include "quiblumo/quiblumo.h"

namespace dsa_keys_fuzz {

namespace {

using Bytes = std::vector<std::uint8_t>;

// The lambda initialises a function-local static, so the context is created on the first call only
// and then serves the key and parameter objects of every later input. It is not destroyed here.
ZkMpIntCtx *mpCtx() {
    static ZkMpIntCtx *shared = [] {
        ZkMpIntCtx *mp = nullptr;
        FUZZ_CHECK(ZkCreateMpIntCtx(qbr::fuzz::context(), ZkMpIntImplOpenSSL, nullptr, &mp) == 0);
        return mp;
    }();
    return shared;
}

ZkDerCoder kKeyCoders[2] = {ZkDerCoderDSAPrivateKey, ZkDerCoderDSAPublicKey};
ZkDerCoder kParamCoders[1] = {ZkDerCoderDSAParams};

// Holds 0 besides the refusals, so a status check against it passes for a successful load too.
// Callers test for 0 separately before using the object.
const std::initializer_list<int> kRefusals = {0,
                                              ZK_ERROR_MEMORY,
                                              ZK_ERROR_NULL_ARG,
                                              ZK_ERROR_INVALID_ASSOCIATED_INFO,
                                              ZK_ERROR_INVALID_INPUT_LENGTH,
                                              ZK_ERROR_INVALID_ENCODING,
                                              ZK_ERROR_UNKNOWN_BER};

// Creation has to succeed, and only the status of the BER load is returned. The key object exists
// even after a refusal, so the caller destroys it either way.
int loadKey(const Bytes &ber, ZkKeyObject **key) {
    FUZZ_CHECK(ZkCreateKeyObject(qbr::fuzz::context(), ZkKeyImplMpCtx, mpCtx(), key) == 0);
    ZkKeyBerInfo info{{kKeyCoders, 2, ber.data(), static_cast<ZkU32>(ber.size())}, nullptr, nullptr, nullptr};
    return ZkSetKeyParam(*key, ZkKeyParamBer, &info);
}

// Encodes in two calls: with no buffer the encoder must answer ZK_ERROR_BUFFER_TOO_SMALL and
// report the length, then a buffer of exactly that length must suffice and come back completely
// filled.
Bytes encode(int (*encoder)(ZkLibCtx *, ZkDerCoder, void *, unsigned char *, ZkU32, ZkU32 *), ZkDerCoder coder,
             void *object) {
    ZkU32 length = 0;
    FUZZ_CHECK(encoder(qbr::fuzz::context(), coder, object, nullptr, 0, &length) == ZK_ERROR_BUFFER_TOO_SMALL);
    Bytes out(length);
    FUZZ_CHECK(encoder(qbr::fuzz::context(), coder, object, out.data(), length, &length) == 0);
    FUZZ_CHECK(length == out.size());
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0 || size > 4096)
        return 0;
    // Every refused input records its error: start each one afresh.
    void *errors = nullptr;
    if (ZkGetLibCtxParam(qbr::fuzz::context(), ZkLibCtxParamErrorCtx, &errors) == 0 && errors != nullptr)
        ZkClearErrorCtx(static_cast<ZkErrorCtx *>(errors));
    const Bytes ber(data, data + size);

    ZkKeyObject *key = nullptr;
    const int status = loadKey(ber, &key);
    FUZZ_CHECK_STATUS(status, kRefusals);
    if (status == 0) {
        // The input may have held either key form, so the loaded key's type word picks the
        // matching coder. The same coder writes the second key, which keeps the two encodings
        // comparable.
        const ZkDerCoder coder = (key->typeWord & ZK_KEY_PRIVATE_PART) != 0 ? ZkDerCoderDSAPrivateKey
                                                                              : ZkDerCoderDSAPublicKey;
        const Bytes first = encode(ZkDerEncodeKey, coder, key);
        ZkKeyObject *again = nullptr;
        // Here a refusal is a failure, since these octets came from the library's own encoder. The
        // comparison is with the first encoding, not the input: BER may spell a length of 5 as 81
        // 05, where DER has just 05.
        FUZZ_CHECK(loadKey(first, &again) == 0);
        FUZZ_CHECK(encode(ZkDerEncodeKey, coder, again) == first);
        ZkDestroyKeyObject(&again);
    }
    ZkDestroyKeyObject(&key);

    // The same octets go to the parameter coder whatever the key load answered.
    ZkParameterObject *params = nullptr;
    FUZZ_CHECK(ZkCreateParameterObject(qbr::fuzz::context(), ZkParameterImplMpCtx, mpCtx(), &params) == 0);
    ZkBerInfo info{kParamCoders, 1, ber.data(), static_cast<ZkU32>(ber.size())};
    const int loaded = ZkSetParameterParam(params, ZkParameterParamBer, &info);
    FUZZ_CHECK_STATUS(loaded, kRefusals);
    if (loaded == 0) {
        const Bytes first = encode(ZkDerEncodeParams, ZkDerCoderDSAParams, params);
        ZkParameterObject *again = nullptr;
        FUZZ_CHECK(ZkCreateParameterObject(qbr::fuzz::context(), ZkParameterImplMpCtx, mpCtx(), &again) == 0);
        ZkBerInfo second{kParamCoders, 1, first.data(), static_cast<ZkU32>(first.size())};
        FUZZ_CHECK(ZkSetParameterParam(again, ZkParameterParamBer, &second) == 0);
        FUZZ_CHECK(encode(ZkDerEncodeParams, ZkDerCoderDSAParams, again) == first);
        ZkDestroyParameterObject(&again);
    }
    ZkDestroyParameterObject(&params);
    return 0;
}

} // namespace dsa_keys_fuzz
