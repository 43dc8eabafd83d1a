// ecdsa_key_fuzz.cpp - ECDSA keys from outside through their DER coders.
//
// The whole input is the BER of a PrivateKeyInfo or SubjectPublicKeyInfo,
// loaded with ZkKeyParamBer through the two ECDSA key coders.  A key that
// loads holds a checked point (re-encoded, it loads again to the same
// point) and, for a private key, d in 1..n-1; a refusal leaves the key
// empty and is one of the coders' and key parameters' statuses.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "quiblumo/quiblumo.h"

namespace ecdsa_key_fuzz {

namespace {

using namespace qbr::fuzz;

ZkMpIntCtx *mp() {
    static ZkMpIntCtx *made = [] {
        ZkMpIntCtx *m = nullptr;
        FUZZ_CHECK(ZkCreateMpIntCtx(context(), ZkMpIntImplOpenSSL, nullptr, &m) == 0);
        return m;
    }();
    return made;
}

ZkDerCoder gCoders[] = {ZkDerCoderECDSAPrivateKey, ZkDerCoderECDSAPublicKey};

int load(const std::uint8_t *ber, ZkU32 length, ZkKeyObject **key) {
    FUZZ_CHECK(ZkCreateKeyObject(context(), ZkKeyImplMpCtx, mp(), key) == 0);
    ZkKeyBerInfo info{{gCoders, 2, ber, length}, nullptr, nullptr, nullptr};
    return ZkSetKeyParam(*key, ZkKeyParamBer, &info);
}

std::vector<std::uint8_t> point(ZkKeyObject *key) {
    void *out = nullptr;
    FUZZ_CHECK(ZkGetKeyParam(key, ZkKeyParamECDSAPublic, &out) == 0);
    const auto *info = static_cast<const ZkECDSAPublicKeyInfo *>(out);
    FUZZ_CHECK(info->Q.flag == 0 && info->Q.x.len == info->Q.y.len);
    std::vector<std::uint8_t> bytes(info->Q.x.data, info->Q.x.data + info->Q.x.len);
    bytes.insert(bytes.end(), info->Q.y.data, info->Q.y.data + info->Q.y.len);
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0 || size > 4096)
        return 0;
    const Exact ber(data, size);
    ZkKeyObject *key = nullptr;
    const int status = load(ber.data(), ber.size(), &key);
    FUZZ_CHECK_STATUS(status, {0, ZK_ERROR_MEMORY, ZK_ERROR_UNKNOWN_BER, ZK_ERROR_INVALID_ASSOCIATED_INFO,
                               ZK_ERROR_INVALID_INPUT_LENGTH, ZK_ERROR_INVALID_ENCODING, ZK_ERROR_INVALID_INPUT});
    void *out = nullptr;
    if (status != 0) {
        FUZZ_CHECK(ZkGetKeyParam(key, ZkKeyParamECDSASecuritySize, &out) == ZK_ERROR_GET_INFO_UNAVAILABLE);
        ZkDestroyKeyObject(&key);
        return 0;
    }
    FUZZ_CHECK(ZkGetKeyParam(key, ZkKeyParamECDSASecuritySize, &out) == 0);
    const bool isPrivate = ZkGetKeyParam(key, ZkKeyParamECDSAPrivate, &out) == 0;
    if (isPrivate) {
        const auto *info = static_cast<const ZkECDSAPrivateKeyInfo *>(out);
        FUZZ_CHECK(info->d.len > 0 && info->d.data[0] != 0);
    }
    const std::vector<std::uint8_t> q = point(key);
    // Written out and read back: the same point.
    std::vector<std::uint8_t> written;
    const ZkDerCoder coder = isPrivate ? ZkDerCoderECDSAPrivateKey : ZkDerCoderECDSAPublicKey;
    FUZZ_CHECK(writeByRule(
                   [&](unsigned char *o, ZkU32 n, ZkU32 *len) { return ZkDerEncodeKey(context(), coder, key, o, n, len); },
                   &written) == 0);
    ZkKeyObject *again = nullptr;
    FUZZ_CHECK(load(written.data(), ZkU32(written.size()), &again) == 0);
    FUZZ_CHECK(point(again) == q);
    ZkDestroyKeyObject(&again);
    ZkDestroyKeyObject(&key);
    return 0;
}

} // namespace ecdsa_key_fuzz
