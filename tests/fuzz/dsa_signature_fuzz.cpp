// dsa_signature_fuzz.cpp - DSA signatures from outside.
//
// Input: one control octet (its low two bits pick |q| = 20, 28 or 32; the
// next bit the raw form), then the signature.  The lenient reader answers 0
// or ZK_ERROR_INVALID_INPUT; what it reads, written back in minimal DER, reads
// back to the same integers.  The verifier over a fixed key answers 0 (with
// any flag), ZK_ERROR_INVALID_INPUT or ZK_ERROR_INVALID_INPUT_LENGTH and
// never accepts what the fuzzer makes up.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "qbr-core/crypto/algorithms/dsa/dsasign.h"
#include "qbr-core/crypto/object/mpintctx.h"
#include "quiblumo/quiblumo.h"

namespace dsa_signature_fuzz {

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes hex(const char *text) {
    Bytes out;
    for (const char *p = text; p[0] != 0 && p[1] != 0; p += 2) {
        auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
        out.push_back(static_cast<std::uint8_t>(nibble(p[0]) << 4 | nibble(p[1])));
    }
    return out;
}

struct Fixture {
    ZkMpIntCtx *mp = nullptr;
    ZkKeyObject *pub = nullptr;
    ZkAlgorithmObject *der = nullptr;
    ZkAlgorithmObject *raw = nullptr;
    Fixture() {
        ZkLibCtx *ctx = qbr::fuzz::context();
        FUZZ_CHECK(ZkCreateMpIntCtx(ctx, ZkMpIntImplOpenSSL, nullptr, &mp) == 0);
        // RFC 6979 A.2.1's parameters with y = g^5 mod p.
        const Bytes p = hex("86F5CA03DCFEB225063FF830A0C769B9DD9D6153AD91D7CE27F787C43278B447E6533B86B18BED6E8A48B7"
                            "84A14C252C5BE0DBF60B86D6385BD2F12FB763ED8873ABFD3F5BA2E0A8C0A59082EAC056935E529DAF7C61"
                            "0467899C77ADEDFC846C881870B7B19B2B58F9BE0521A17002E3BDD6B86685EE90B3D9A1B02B782B1779");
        const Bytes q = hex("996F967F6C8E388D9E28D01E205FBA957A5698B1");
        const Bytes g = hex("07B0F92546150B62514BB771E2A0C0CE387F03BDA6C56B505209FF25FD3C133D89BBCD97E904E09114D9A7"
                            "DEFDEADFC9078EA544D2E401AEECC40BB9FBBF78FD87995A10A1C27CB7789B594BA7EFB5C4326A9FE59A07"
                            "0E136DB77175464ADCA417BE5DCE2F40D10A46A3A3943F26AB7FD9C0398FF8C76EE0A56826A8A88F1DBD");
        const Bytes x{5};
        FUZZ_CHECK(ZkCreateKeyObject(ctx, ZkKeyImplMpCtx, mp, &pub) == 0);
        ZkDSAPrivateKeyInfo info{{const_cast<std::uint8_t *>(p.data()), static_cast<ZkU32>(p.size())},
                                 {const_cast<std::uint8_t *>(q.data()), static_cast<ZkU32>(q.size())},
                                 {const_cast<std::uint8_t *>(g.data()), static_cast<ZkU32>(g.size())},
                                 {nullptr, 0},
                                 {const_cast<std::uint8_t *>(x.data()), 1}};
        FUZZ_CHECK(ZkSetKeyParam(pub, ZkKeyParamDSAPrivate, &info) == 0);
        ZkSignatureForm form = ZK_SIGNATURE_FORM_DER;
        FUZZ_CHECK(ZkCreateAlgorithmObject(ctx, ZkAlgorithmImplDSAVerify, &form, &der) == 0);
        form = ZK_SIGNATURE_FORM_RAW;
        FUZZ_CHECK(ZkCreateAlgorithmObject(ctx, ZkAlgorithmImplDSAVerify, &form, &raw) == 0);
    }
};

Fixture &fixture() {
    static Fixture *shared = new Fixture(); // lives until the process ends
    return *shared;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1 || size > 512)
        return 0;
    Fixture &f = fixture();
    // Every refused input records its error: start each one afresh.
    void *errors = nullptr;
    if (ZkGetLibCtxParam(qbr::fuzz::context(), ZkLibCtxParamErrorCtx, &errors) == 0 && errors != nullptr)
        ZkClearErrorCtx(static_cast<ZkErrorCtx *>(errors));
    const std::uint32_t qLength = (data[0] & 3) == 1 ? 28 : (data[0] & 3) == 2 ? 32 : 20;
    const bool rawForm = (data[0] & 4) != 0;
    const Bytes signature(data + 1, data + size);

    ZkMpInt *r = nullptr;
    ZkMpInt *s = nullptr;
    FUZZ_CHECK(f.mp->ops.CreateMpInt(f.mp, &r) == 0 && f.mp->ops.CreateMpInt(f.mp, &s) == 0);
    const int status = qbr::dsa::readDerSignature(signature.data(), static_cast<ZkU32>(signature.size()), qLength, r, s);
    FUZZ_CHECK_STATUS(status, {0, ZK_ERROR_INVALID_INPUT});
    if (status == 0) {
        std::uint8_t der[80];
        ZkU32 length = 0;
        FUZZ_CHECK(qbr::dsa::writeDerSignature(r, s, der, sizeof der, &length) == 0);
        FUZZ_CHECK(length <= signature.size() + 2); // a sign octet or an empty integer's 0 each
        ZkMpInt *r2 = nullptr;
        ZkMpInt *s2 = nullptr;
        FUZZ_CHECK(f.mp->ops.CreateMpInt(f.mp, &r2) == 0 && f.mp->ops.CreateMpInt(f.mp, &s2) == 0);
        // The reader takes an INTEGER's octets as a magnitude (a value at or
        // above q then fails verification's range check), so a 33-octet
        // value with its top bit set is written back with a sign octet: 34
        // octets, which a width of 33 admits.
        FUZZ_CHECK(qbr::dsa::readDerSignature(der, length, 33, r2, s2) == 0);
        int cr = 1;
        int cs = 1;
        f.mp->ops.Compare(r, r2, &cr);
        f.mp->ops.Compare(s, s2, &cs);
        FUZZ_CHECK(cr == 0 && cs == 0);
        f.mp->ops.DestroyMpInt(&r2);
        f.mp->ops.DestroyMpInt(&s2);
    }
    f.mp->ops.DestroyMpInt(&r);
    f.mp->ops.DestroyMpInt(&s);

    const std::uint8_t digest[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    int verified = -1;
    const int checked = ZkVerifySignature(rawForm ? f.raw : f.der, f.pub, nullptr, ZK_DIGEST_ID_SHA1, digest, 20,
                                          signature.data(), static_cast<ZkU32>(signature.size()), &verified);
    FUZZ_CHECK_STATUS(checked, {0, ZK_ERROR_INVALID_INPUT, ZK_ERROR_INVALID_INPUT_LENGTH});
    FUZZ_CHECK(verified == 0);
    return 0;
}

} // namespace dsa_signature_fuzz
