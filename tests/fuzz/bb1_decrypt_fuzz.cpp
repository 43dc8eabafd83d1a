// bb1_decrypt_fuzz.cpp - BB1 ciphertexts and encapsulated keys from outside
// octets, decrypted and decapsulated under fixed keys of the sets AES112Opt
// and AES128Opt.
//
// Input: one control octet (bit 0: set; bit 1: IBE decryption or KEM
// decapsulation; bit 2: y taken modulo nothing or reduced below r by the
// caller), then C0's X and Y, C1's X and Y (each of the field's width, zeros
// past the end of the input), y (the width of r) and the body (the rest).
//
// Invariants: the coordinates load exactly when they are below p; the
// statuses are 0 or ZK_ERROR_INVALID_INPUT; decapsulation answers 0 exactly
// when both points satisfy y^2 = x^3 + b (checked here with OpenSSL's BIGNUM
// arithmetic; the Barreto-Naehrig G1 has cofactor 1), and the session key is
// written exactly then; a refused ciphertext leaves the message record as it
// was; a decrypted one has the body's length.
#include <openssl/bn.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "qbr-core/crypto/object/randomobj.h"
#include "qbr-core/crypto/zqtk/ecc/zq_pairing.h"
#include "quiblumo/zk_algorithms.h"
#include "quiblumo/zq_bb1.h"

namespace bb1_decrypt_fuzz {

namespace {

using namespace qbr::fuzz;

// A fixed stream of bytes (xorshift), so that the keys are the same in
// every run.
int fixedGenerate(ZkRandomObject *object, unsigned char *output, std::uint32_t length) {
    auto *state = static_cast<std::uint64_t *>(object->generatorCtx);
    for (std::uint32_t i = 0; i < length; ++i) {
        *state ^= *state << 13;
        *state ^= *state >> 7;
        *state ^= *state << 17;
        output[i] = static_cast<unsigned char>(*state >> 32);
    }
    return 0;
}
int fixedSeed(ZkRandomObject *, const unsigned char *, std::uint32_t) { return 0; }
int fixedImpl(ZkRandomObject **object, void *info, ZkU32) {
    (*object)->generatorCtx = info;
    (*object)->generate = fixedGenerate;
    (*object)->seed = fixedSeed;
    return 0;
}

BIGNUM *toBn(const ZQFieldElement *e) {
    ZQZ *z = nullptr;
    FUZZ_CHECK(ZQZCreate(e->field->characteristic->ctx, &z) == 0);
    FUZZ_CHECK(e->field->ctx->ops.toZQZ(e, z) == 0);
    ZkU32 sign = 0, len = 0;
    ZQZQZToOctetString(z, &sign, nullptr, 0, &len);
    std::vector<unsigned char> b(len);
    FUZZ_CHECK(ZQZQZToOctetString(z, &sign, b.data(), len, &len) == 0);
    ZQZDestroy(&z);
    return BN_bin2bn(b.data(), static_cast<int>(len), nullptr);
}

struct Level {
    ZQPairing *pairing = nullptr;
    ZQBB1Ctx *ctx = nullptr;
    ZQBB1PrivateKeyID *key = nullptr;
    ZkAlgorithmObject *digest = nullptr;
    ZkU32 width = 0;  // of a coordinate
    ZkU32 rWidth = 0; // of r
    BIGNUM *p = nullptr;
    BIGNUM *b = nullptr;
};

struct Setup {
    Level levels[2];
};

const Setup &setup() {
    static Setup s = [] {
        Setup made;
        ZkLibCtx *ctx = context();
        ZkMpIntCtx *mp = nullptr;
        FUZZ_CHECK(ZkCreateMpIntCtx(ctx, ZkMpIntImplOpenSSL, nullptr, &mp) == 0);
        static std::uint64_t state = 0x9E3779B97F4A7C15ull;
        ZkRandomObject *random = nullptr;
        FUZZ_CHECK(ZkCreateRandomObject(ctx, fixedImpl, &state, &random) == 0);
        const unsigned char id[] = "fuzz@example.com";
        for (int i = 0; i < 2; ++i) {
            Level &l = made.levels[i];
            FUZZ_CHECK((i == 0 ? ZQCreateInitPairingAES112Opt(mp, &l.pairing)
                               : ZQCreateInitPairingAES128Opt(mp, &l.pairing)) == 0);
            FUZZ_CHECK(ZkCreateAlgorithmObject(ctx, i == 0 ? ZkAlgorithmImplSHA224 : ZkAlgorithmImplSHA256, nullptr,
                                               &l.digest) == 0);
            FUZZ_CHECK(ZQCreateBB1Ctx(i == 0 ? 112 : 128, l.pairing, &l.ctx) == 0);
            ZQBB1MasterSecretKey *msk = nullptr;
            ZQBB1Identity *identity = nullptr;
            FUZZ_CHECK(ZQCreateBB1MasterSecretKey(l.ctx, &msk) == 0);
            FUZZ_CHECK(ZQBB1Setup(random, msk, l.ctx, nullptr, 10, nullptr) == 0);
            FUZZ_CHECK(ZQInitCachePCombMethod(4, l.ctx) == 0);
            FUZZ_CHECK(ZQInitCachevCombMethod(4, l.ctx) == 0);
            FUZZ_CHECK(ZQCreateBB1Identity(id, sizeof id - 1, l.ctx, &identity) == 0);
            FUZZ_CHECK(ZQCreateBB1PrivateKeyID(l.ctx, &l.key) == 0);
            FUZZ_CHECK(ZQBB1Extract(random, l.digest, identity, msk, l.key, nullptr, 26, nullptr) == 0);
            ZQDestroyBB1Identity(&identity);
            ZQDestroyBB1MasterSecretKey(&msk);
            FUZZ_CHECK(ZQFieldElementOctetLength(l.pairing->G1->generator->X, &l.width) == 0);
            ZkU32 bits = 0;
            FUZZ_CHECK(ZQZGetBitLength(l.pairing->r, &bits) == 0);
            l.rWidth = (bits + 7) / 8;
            l.b = toBn(l.pairing->G1->curve->b);
            ZkU32 sign = 0, len = 0;
            const ZQZ *p = l.pairing->G1->field->characteristic;
            ZQZQZToOctetString(p, &sign, nullptr, 0, &len);
            std::vector<unsigned char> pb(len);
            FUZZ_CHECK(ZQZQZToOctetString(p, &sign, pb.data(), len, &len) == 0);
            l.p = BN_bin2bn(pb.data(), static_cast<int>(len), nullptr);
        }
        ZkDestroyRandomObject(&random);
        ZkDestroyMpIntCtx(&mp);
        return made;
    }();
    return s;
}

// The octets at (data, size) from offset at, n of them, zeros past the end.
std::vector<unsigned char> take(const std::uint8_t *data, std::size_t size, std::size_t &at, std::size_t n) {
    std::vector<unsigned char> out(n, 0);
    for (std::size_t i = 0; i < n && at + i < size; ++i)
        out[i] = data[at + i];
    at += n;
    return out;
}

bool below(const std::vector<unsigned char> &v, const BIGNUM *p) {
    BIGNUM *x = BN_bin2bn(v.data(), static_cast<int>(v.size()), nullptr);
    const bool ok = BN_cmp(x, p) < 0;
    BN_free(x);
    return ok;
}

// y^2 = x^3 + b mod p for x, y below p.
bool onCurve(const std::vector<unsigned char> &xb, const std::vector<unsigned char> &yb, const Level &l) {
    BN_CTX *bc = BN_CTX_new();
    BIGNUM *x = BN_bin2bn(xb.data(), static_cast<int>(xb.size()), nullptr);
    BIGNUM *y = BN_bin2bn(yb.data(), static_cast<int>(yb.size()), nullptr);
    BIGNUM *lhs = BN_new(), *rhs = BN_new();
    BN_mod_sqr(lhs, y, l.p, bc);
    BN_mod_sqr(rhs, x, l.p, bc);
    BN_mod_mul(rhs, rhs, x, l.p, bc);
    BN_mod_add(rhs, rhs, l.b, l.p, bc);
    const bool ok = BN_cmp(lhs, rhs) == 0;
    BN_free(x);
    BN_free(y);
    BN_free(lhs);
    BN_free(rhs);
    BN_CTX_free(bc);
    return ok;
}

// Loads (x, y) as an affine point: 0, or the decoder's status for a
// coordinate outside the field.
int load(ZQEllipticCurvePoint *p, const std::vector<unsigned char> &x, const std::vector<unsigned char> &y) {
    int status = ZQOctetStringToFieldElement(x.data(), static_cast<ZkU32>(x.size()), p->X);
    if (status == 0)
        status = ZQOctetStringToFieldElement(y.data(), static_cast<ZkU32>(y.size()), p->Y);
    if (status == 0)
        status = p->Z->field->ctx->ops.setOne(p->Z);
    return status;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Input in(data, size);
    const std::uint8_t control = in.byte();
    const Level &l = setup().levels[control & 1];
    const bool kem = (control & 2) != 0;
    const std::uint8_t *rest = in.rest();
    const std::size_t restSize = in.restSize();
    std::size_t at = 0;
    const auto x0 = take(rest, restSize, at, l.width), y0 = take(rest, restSize, at, l.width);
    const auto x1 = take(rest, restSize, at, l.width), y1 = take(rest, restSize, at, l.width);
    const auto yBytes = take(rest, restSize, at, l.rWidth);
    const std::size_t bodyLength = at < restSize ? restSize - at : 0;
    const Exact body(at < restSize ? rest + at : rest, bodyLength);

    const bool inField = below(x0, l.p) && below(y0, l.p) && below(x1, l.p) && below(y1, l.p);
    const bool valid = inField && onCurve(x0, y0, l) && onCurve(x1, y1, l);

    if (kem) {
        ZQBB1EncapsulatedKey *ek = nullptr;
        ZQBB1SessionKey *sk = nullptr;
        FUZZ_CHECK(ZQCreateBB1EncapsulatedKey(l.ctx, &ek) == 0);
        FUZZ_CHECK(ZQCreateBB1SessionKey(l.ctx, 40, &sk) == 0);
        std::memset(sk->data, 0xA5, 40);
        const int loaded = load(ek->C0, x0, y0) == 0 && load(ek->C1, x1, y1) == 0 ? 0 : 1;
        FUZZ_CHECK((loaded == 0) == inField);
        if (loaded == 0) {
            const int status = ZQBB1KEMDecapsulate(ek, l.key, sk, l.digest, nullptr, 11, nullptr);
            FUZZ_CHECK_STATUS(status, {0, ZK_ERROR_INVALID_INPUT});
            FUZZ_CHECK((status == 0) == valid);
            const ZkU32 keyLength = static_cast<ZkU32>(l.ctx->level) / 8;
            for (ZkU32 i = keyLength; i < 40; ++i)
                FUZZ_CHECK(sk->data[i] == 0xA5);
            if (status != 0)
                for (ZkU32 i = 0; i < keyLength; ++i)
                    FUZZ_CHECK(sk->data[i] == 0xA5);
        }
        ZQDestroyBB1SessionKey(&sk);
        ZQDestroyBB1EncapsulatedKey(&ek);
        return 0;
    }

    ZQBB1CipherText *ct = nullptr;
    ZQBB1Message *message = nullptr;
    FUZZ_CHECK(ZQCreateBB1CipherText(l.ctx, static_cast<ZkU32>(bodyLength), &ct) == 0);
    std::vector<unsigned char> fill(bodyLength + 4, 0x5A);
    FUZZ_CHECK(ZQCreateBB1Message(fill.data(), static_cast<ZkU32>(fill.size()), l.ctx, &message) == 0);
    if (bodyLength != 0)
        std::memcpy(ct->body, body.data(), bodyLength);
    FUZZ_CHECK(ZQOctetStringToZQZ(0, yBytes.data(), static_cast<ZkU32>(yBytes.size()), ct->y) == 0);
    if ((control & 4) != 0)
        FUZZ_CHECK(ZQZModReduce(ct->y, l.ctx->r, ct->y) == 0);
    const int loaded = load(ct->C0, x0, y0) == 0 && load(ct->C1, x1, y1) == 0 ? 0 : 1;
    FUZZ_CHECK((loaded == 0) == inField);
    if (loaded == 0) {
        const int status = ZQBB1IBEDecrypt(ct, l.key, message, l.digest, nullptr, 11, nullptr);
        FUZZ_CHECK_STATUS(status, {0, ZK_ERROR_INVALID_INPUT});
        if (!valid)
            FUZZ_CHECK(status == ZK_ERROR_INVALID_INPUT);
        if (status == 0) {
            FUZZ_CHECK(message->length == bodyLength);
        } else {
            FUZZ_CHECK(message->length == fill.size());
            FUZZ_CHECK(std::memcmp(message->data, fill.data(), fill.size()) == 0);
        }
    }
    ZQDestroyBB1Message(&message);
    ZQDestroyBB1CipherText(&ct);
    return 0;
}

} // namespace bb1_decrypt_fuzz
