// ecdsa_signature_fuzz.cpp - ECDSA signatures from outside.
//
// Input: one control octet (low two bits: the curve, P-192, P-224 or P-256;
// bit 2: the raw form instead of DER), then the signature.  It is verified
// against the RFC 6979 key of that curve over a fixed SHA-256 digest.  The
// answer is 0 (with a flag of 0 or 1), ZK_ERROR_INVALID_INPUT for DER the
// reader refuses or ZK_ERROR_INVALID_INPUT_LENGTH for a raw signature of
// another length; a signature that verifies has r and s in 1..n-1, each of
// at most v + 1 octets with a DER sign octet where needed.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "quiblumo/quiblumo.h"

namespace ecdsa_signature_fuzz {

namespace {

using namespace qbr::fuzz;

struct Keys {
    ZkMpIntCtx *mp = nullptr;
    ZkKeyObject *keys[3] = {};
    ZkAlgorithmObject *der = nullptr;
    ZkAlgorithmObject *raw = nullptr;
};

std::vector<unsigned char> unhex(const char *hex) {
    std::vector<unsigned char> out;
    for (; hex[0] != 0 && hex[1] != 0; hex += 2) {
        auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
        out.push_back(static_cast<unsigned char>(nibble(hex[0]) << 4 | nibble(hex[1])));
    }
    return out;
}

Keys &keys() {
    static Keys *made = [] {
        auto *k = new Keys;
        ZkLibCtx *ctx = context();
        FUZZ_CHECK(ZkCreateMpIntCtx(ctx, ZkMpIntImplOpenSSL, nullptr, &k->mp) == 0);
        const struct {
            int size;
            const char *x, *y;
        } points[] = {
            {ZK_ECDSA_P192, "AC2C77F529F91689FEA0EA5EFEC7F210D8EEA0B9E047ED56",
             "3BC723E57670BD4887EBC732C523063D0A7C957BC97C1C43"},
            {ZK_ECDSA_P224, "00CF08DA5AD719E42707FA431292DEA11244D64FC51610D94B130D6C",
             "EEAB6F3DEBE455E3DBF85416F7030CBD94F34F2D6F232C69F3C1385A"},
            {ZK_ECDSA_P256, "60FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB6",
             "7903FE1008B8BC99A41AE9E95628BC64F2F1B20C2D7E9F5177A3C294D4462299"},
        };
        for (int i = 0; i < 3; ++i) {
            std::vector<unsigned char> x = unhex(points[i].x), y = unhex(points[i].y);
            ZkECDSAPublicKeyInfo info{points[i].size,
                                      {0, {x.data(), ZkU32(x.size())}, {y.data(), ZkU32(y.size())}}};
            FUZZ_CHECK(ZkCreateKeyObject(ctx, ZkKeyImplMpCtx, k->mp, &k->keys[i]) == 0);
            FUZZ_CHECK(ZkSetKeyParam(k->keys[i], ZkKeyParamECDSAPublic, &info) == 0);
        }
        ZkU32 der = ZK_SIGNATURE_FORM_DER, raw = ZK_SIGNATURE_FORM_RAW;
        FUZZ_CHECK(ZkCreateAlgorithmObject(ctx, ZkAlgorithmImplECDSASignVerify, &der, &k->der) == 0);
        FUZZ_CHECK(ZkCreateAlgorithmObject(ctx, ZkAlgorithmImplECDSASignVerify, &raw, &k->raw) == 0);
        return k;
    }();
    return *made;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size > 4096)
        return 0;
    Input in(data, size);
    const std::uint8_t control = in.byte();
    const int curve = (control & 3) == 3 ? 2 : control & 3;
    const bool raw = (control & 4) != 0;
    const ZkU32 v = curve == 0 ? 24 : curve == 1 ? 28 : 32;
    const Exact signature(in.rest(), in.restSize());
    // SHA-256 of "sample".
    static const std::vector<unsigned char> digest =
        unhex("AF2BDBE1AA9B6EC1E2ADE1D694F41FC71A831D0268E9891562113D8A62ADD1BF");
    Keys &k = keys();
    int verified = -1;
    const int status = ZkVerifySignature(raw ? k.raw : k.der, k.keys[curve], nullptr, ZK_DIGEST_ID_SHA256,
                                         digest.data(), 32, signature.size() > 0 ? signature.data() : nullptr,
                                         signature.size(), &verified);
    if (raw)
        FUZZ_CHECK_STATUS(status, {0, ZK_ERROR_INVALID_INPUT_LENGTH});
    else
        FUZZ_CHECK_STATUS(status, {0, ZK_ERROR_INVALID_INPUT});
    FUZZ_CHECK(verified == 0 || (status == 0 && verified == 1));
    if (status != 0) {
        FUZZ_CHECK(raw ? signature.size() != 2 * v : true);
        return 0;
    }
    if (raw) {
        FUZZ_CHECK(signature.size() == 2 * v);
    } else {
        // What the reader took: 30 L 02 Lr r 02 Ls s, short lengths, nothing behind.
        const std::uint8_t *s = signature.data();
        FUZZ_CHECK(signature.size() >= 6 && s[0] == 0x30 && s[1] == signature.size() - 2 && s[2] == 0x02);
        const ZkU32 lr = s[3];
        FUZZ_CHECK(lr <= v + 1 && 4 + lr + 2 <= signature.size() && s[4 + lr] == 0x02);
        const ZkU32 ls = s[5 + lr];
        FUZZ_CHECK(ls <= v + 1 && 6 + lr + ls == signature.size());
    }
    return 0;
}

} // namespace ecdsa_signature_fuzz
