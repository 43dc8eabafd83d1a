// ibe_keyber_fuzz.cpp - identity-based private keys from outside:
// ZkKeyParamBer with the key-coder list over the input (a PrivateKeyInfo or
// a bare key structure), with no store and no transport, and
// CorxDecodeIBEPriKeyDataCreate over the same bytes.
//
// Only known statuses; a refused key stays empty; a loaded key is written by
// its coder, and what it writes loads again to a key written the same.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/providers/der/algorithms/ibecoders.h"
#include "qbr-core/providers/der/source/coderlists.h"
#include "quiblumo/quiblumo.h"

namespace ibe_keyber_fuzz {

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

// What a key from outside may answer: refusals of the forms, of the
// parameter sets and points, of the identity and its district (no store or
// transport is given, so a key without parameters ends at its district).
const std::initializer_list<int> kStatuses = {0,
                                              ZK_ERROR_MEMORY,
                                              ZK_ERROR_INVALID_ASSOCIATED_INFO,
                                              ZK_ERROR_INVALID_INPUT,
                                              ZK_ERROR_INVALID_INPUT_LENGTH,
                                              ZK_ERROR_INVALID_ENCODING,
                                              ZK_ERROR_INVALID_ID_OBJ,
                                              ZK_ERROR_UNKNOWN_BER,
                                              ZK_ERROR_UNKNOWN_SCHEMA,
                                              ZK_ERROR_UNKNOWN_DISTRICT};

int load(const Bytes &ber, ZkKeyObject **key) {
    FUZZ_CHECK(ZkCreateKeyObject(qbr::fuzz::context(), ZkKeyImplMpCtx, mpCtx(), key) == 0);
    const ZkDerCoderArray list = CorxKeyDerCoders();
    ZkKeyBerInfo info{{list.coders, list.count, ber.data(), static_cast<ZkU32>(ber.size())}, nullptr, nullptr,
                      nullptr};
    return ZkSetKeyParam(*key, ZkKeyParamBer, &info);
}

int encode(ZkDerCoder coder, ZkKeyObject *key, Bytes &out) {
    ZkU32 length = 0;
    const int status = ZkDerEncodeKey(qbr::fuzz::context(), coder, key, nullptr, 0, &length);
    if (status != ZK_ERROR_BUFFER_TOO_SMALL) {
        FUZZ_CHECK(status != 0);
        return status;
    }
    out.assign(length, 0);
    FUZZ_CHECK(ZkDerEncodeKey(qbr::fuzz::context(), coder, key, out.data(), length, &length) == 0);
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

    Asn1IBEPrivateKey *structure = nullptr;
    const int read = CorxDecodeIBEPriKeyDataCreate(qbr::fuzz::context(), ber.data(), static_cast<ZkU32>(ber.size()),
                                                   &structure);
    FUZZ_CHECK_STATUS(read, {0, ZK_ERROR_MEMORY, ZK_ERROR_UNKNOWN_BER});
    FUZZ_CHECK((read == 0) == (structure != nullptr));
    if (structure != nullptr)
        FUZZ_CHECK(structure->privateData != nullptr && structure->privateData->format != nullptr);
    Asn1IBEPrivateKey_free(structure);

    ZkKeyObject *key = nullptr;
    const int status = load(ber, &key);
    FUZZ_CHECK_STATUS(status, kStatuses);
    if (status != 0) {
        FUZZ_CHECK(key->typeWord == 0 && key->data == nullptr && key->encoding.data == nullptr);
        ZkDestroyKeyObject(&key);
        return 0;
    }
    FUZZ_CHECK((key->typeWord & ZK_KEY_PRIVATE_PART) != 0);
    const auto coder = reinterpret_cast<ZkDerCoder>(key->coder);
    FUZZ_CHECK(coder != nullptr && coder(nullptr, key, ZK_SEL_DER_ACCEPTS) == 0);
    Bytes first;
    const int written = encode(coder, key, first);
    // A decoded point may be wider than its field's octets (a y given alone
    // with leading zeros is written right-aligned, never cut).
    FUZZ_CHECK_STATUS(written, {0, ZK_ERROR_INVALID_INPUT, ZK_ERROR_UNKNOWN_BER});
    if (written == 0) {
        ZkKeyObject *again = nullptr;
        FUZZ_CHECK(load(first, &again) == 0);
        Bytes second;
        FUZZ_CHECK(encode(coder, again, second) == 0);
        FUZZ_CHECK(second == first);
        ZkDestroyKeyObject(&again);
    }
    ZkDestroyKeyObject(&key);
    return 0;
}

} // namespace ibe_keyber_fuzz
