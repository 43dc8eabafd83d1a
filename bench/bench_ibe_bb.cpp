// bench_ibe_bb.cpp - BB type-1 and BBX identity-based encryption through
// the toolkit objects (parameters cached, Init and Final of 16 bytes) and
// the IBE cache (a context build on a miss, a hit), each next to one
// pairing of the same set: the Tate pairing of a freshly generated BB
// 512/160 or 1024/160 set, the optimal ate pairing of each BBX size.
#include <benchmark/benchmark.h>

#include <openssl/rand.h>

#include <map>
#include <vector>

#include "qbr-core/crypto/algorithms/ibe/ibe_bbx.h"
#include "qbr-core/crypto/object/randomobj.h"
#include "qbr-core/crypto/qytk/xec/xec_map.h"
#include "qbr-core/crypto/qytk/xid/xid_paramgen.h"
#include "qbr-core/crypto/qytk/xpi/xpi_bb1.h"
#include "qbr-core/crypto/zqtk/ecc/zq_ecc.h"
#include "qbr-core/crypto/zqtk/ecc/zq_pairing.h"
#include "qbr-core/crypto/zqtk/fields/zq_field.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/zk_algorithms.h"
#include "quiblumo/zk_ibe.h"
#include "ibe_bench_support.h"

namespace {

// The BBX cipher's four digests, SHA-224 to SHA-512, as every benchmark
// here builds its cipher objects.
ZkBBXAlgorithmInfo bbxDigests() {
    return ZkBBXAlgorithmInfo{{{ZkAlgorithmImplSHA224, nullptr},
                               {ZkAlgorithmImplSHA256, nullptr},
                               {ZkAlgorithmImplSHA384, nullptr},
                               {ZkAlgorithmImplSHA512, nullptr}}};
}

using Bytes = std::vector<unsigned char>;

ZkItem item(Bytes &b) { return ZkItem{b.data(), static_cast<ZkU32>(b.size())}; }

// What both schemes keep: contexts, keys, the cipher and one ciphertext.
struct Common {
    ZkLibCtx *ctx = nullptr;
    ZkMpIntCtx *mp = nullptr;
    ZkLibCtx *bare = nullptr;
    ZkMpIntCtx *bareMp = nullptr;
    ZkRandomObject *random = nullptr;
    ZkParameterObject *params = nullptr;
    ZkKeyObject *pub = nullptr;
    ZkKeyObject *pri = nullptr;
    ZkAlgorithmObject *cipher = nullptr;
    Bytes id = {'a', 'l', 'i', 'c', 'e', '@', 'x', '.', 'o', 'r', 'g'};
    Bytes message = Bytes(16, 0x5a);
    Bytes ciphertext;
};

void encryptOnce(Common &s) {
    QBR_BENCH_CHECK(ZkEncryptInit(s.cipher, s.pub) == 0);
    ZkU32 needed = 0;
    QBR_BENCH_CHECK(ZkEncryptFinal(s.cipher, s.random, s.message.data(), 16, nullptr, 0, &needed) ==
                    ZK_ERROR_BUFFER_TOO_SMALL);
    s.ciphertext.resize(needed);
    ZkU32 written = 0;
    QBR_BENCH_CHECK(ZkEncryptFinal(s.cipher, s.random, s.message.data(), 16, s.ciphertext.data(), needed, &written) ==
                    0);
}

// ---------------------------------------------------------------------------
// BB type 1.

struct BbSetup : Common {
    bb1Context server = nullptr;
    ZkBBType1IBEParamsInfo *info = nullptr;
};

ZkParameterObject *bbParams(ZkLibCtx *ctx, ZkMpIntCtx *mp, ZkBBType1IBEParamsInfo *info) {
    ZkParameterObject *params = nullptr;
    QBR_BENCH_CHECK(ZkCreateParameterObject(ctx, ZkParameterImplMpCtx, mp, &params) == 0);
    QBR_BENCH_CHECK(ZkSetParameterParam(params, ZkParameterParamBBParamsNoCheck, info) == 0);
    return params;
}

BbSetup &bb(int bits) {
    static BbSetup *sets[2] = {nullptr, nullptr};
    BbSetup *&slot = sets[bits == 512 ? 0 : 1];
    if (slot != nullptr)
        return *slot;
    auto *s = new BbSetup;
    qbr::bench::openIbeContext(&s->ctx, &s->mp);
    qbr::bench::openBareContext(&s->bare, &s->bareMp);
    QBR_BENCH_CHECK(ZkCreateRandomObject(s->ctx, qbr::bench::randBytesRandomImpl, nullptr, &s->random) == 0);
    // Picked, then loaded with its master secret through the flat record.
    bb1Context picked = nullptr;
    QBR_BENCH_CHECK(bb1New(s->ctx, s->mp, &picked) == 0);
    QBR_BENCH_CHECK(xidBB1corePickEC(picked->common, bits, 160, nullptr, 0, nullptr, s->random) == 0);
    QBR_BENCH_CHECK(xidBB1corePickParams(picked->common, picked->master, s->random, nullptr, 0, nullptr) == 0);
    bb1Pars pars = nullptr;
    QBR_BENCH_CHECK(bb1ParsNew(picked, &pars) == 0);
    unsigned char *v = nullptr;
    std::uint32_t vLength = 0;
    QBR_BENCH_CHECK(bb1ContextExportToQyPars(pars, &v, &vLength, picked, s->ctx) == 0);
    s->ctx->memory->Free(v, s->ctx->memory);
    QBR_BENCH_CHECK(bb1New(s->ctx, s->mp, &s->server) == 0);
    QBR_BENCH_CHECK(bb1ContextImportFromQyPars(s->server, pars, 1, nullptr, 0, 0, nullptr, nullptr, nullptr, 0, nullptr,
                                               0, nullptr) == 0);
    const std::uint32_t lq = s->server->qBytesPlusOne;
    Bytes secret(3 * lq);
    QBR_BENCH_CHECK(qxm_zRawEncode(secret.data(), lq, picked->master->alpha) == 0);
    QBR_BENCH_CHECK(qxm_zRawEncode(secret.data() + lq, lq, picked->master->beta) == 0);
    QBR_BENCH_CHECK(qxm_zRawEncode(secret.data() + 2 * lq, lq, picked->master->gamma) == 0);
    QBR_BENCH_CHECK(bb1RawLoadSecret(s->server, secret.data(), static_cast<std::uint32_t>(secret.size()), 1, nullptr, 0,
                                     nullptr) == 0);
    bb1ParsDel(pars);
    bb1Del(picked);
    QBR_BENCH_CHECK(CorxBuildIBEParamsFromBbCtx(s->ctx, s->server, &s->info) == 0);
    s->params = bbParams(s->ctx, s->mp, s->info);
    QBR_BENCH_CHECK(ZkCreateKeyObject(s->ctx, ZkKeyImplMpCtx, s->mp, &s->pub) == 0);
    ZkIBEPublicKeyInfo pubInfo{s->params, item(s->id)};
    QBR_BENCH_CHECK(ZkSetKeyParam(s->pub, ZkKeyParamBBType1IBEPublic, &pubInfo) == 0);
    const std::uint32_t L = s->server->pBytes;
    Bytes raw(2 * L), d0(L + 1), d1(L + 1);
    std::uint32_t length = 0;
    QBR_BENCH_CHECK(bb1RawExtract(raw.data(), 2 * L, &length, s->id.data(), static_cast<std::uint32_t>(s->id.size()),
                                  s->random, nullptr, 25, nullptr, s->server) == 0);
    QBR_BENCH_CHECK(bb1PrivateKeyExportToPoints(d0.data(), d1.data(), &length, L + 1, raw.data(), 2 * L, s->server) ==
                    0);
    QBR_BENCH_CHECK(ZkCreateKeyObject(s->ctx, ZkKeyImplMpCtx, s->mp, &s->pri) == 0);
    ZkIBEPrivateKeyInfo priInfo{s->params, item(s->id), ZkECPointInfo{0, item(d0), ZkItem{}},
                                ZkECPointInfo{0, item(d1), ZkItem{}}};
    QBR_BENCH_CHECK(ZkSetKeyParam(s->pri, ZkKeyParamBBType1IBEPrivate, &priInfo) == 0);
    QBR_BENCH_CHECK(ZkCreateAlgorithmObject(s->ctx, ZkAlgorithmImplBBType1IBE, nullptr, &s->cipher) == 0);
    encryptOnce(*s);
    slot = s;
    return *s;
}

// The reference: one Tate pairing e(P, phi(P1)) of the same set.
void BM_BB_Tate_Pairing(benchmark::State &state) {
    qbr::bench::tatePairingLoop(state, bb(static_cast<int>(state.range(0))).server->inner);
}
BENCHMARK(BM_BB_Tate_Pairing)->Arg(512)->Arg(1024)->Unit(benchmark::kMicrosecond);

void BM_IBE_BB_Encrypt16(benchmark::State &state) {
    BbSetup &s = bb(static_cast<int>(state.range(0)));
    Bytes out(s.ciphertext.size());
    ZkU32 written = 0;
    for (auto _ : state) {
        QBR_BENCH_CHECK(ZkEncryptInit(s.cipher, s.pub) == 0);
        QBR_BENCH_CHECK(ZkEncryptFinal(s.cipher, s.random, s.message.data(), 16, out.data(),
                                       static_cast<ZkU32>(out.size()), &written) == 0);
    }
}
BENCHMARK(BM_IBE_BB_Encrypt16)->Arg(512)->Arg(1024)->Unit(benchmark::kMicrosecond);

// Decryption with the key's pairing precomputations warm (the same key
// object and context every time).
void BM_IBE_BB_Decrypt16(benchmark::State &state) {
    BbSetup &s = bb(static_cast<int>(state.range(0)));
    Bytes out(16);
    ZkU32 written = 0;
    for (auto _ : state) {
        QBR_BENCH_CHECK(ZkDecryptInit(s.cipher, s.pri) == 0);
        QBR_BENCH_CHECK(ZkDecryptFinal(s.cipher, nullptr, s.ciphertext.data(), static_cast<ZkU32>(s.ciphertext.size()),
                                       out.data(), 16, &written) == 0);
    }
}
BENCHMARK(BM_IBE_BB_Decrypt16)->Arg(512)->Arg(1024)->Unit(benchmark::kMicrosecond);

// A private key set from outside (its two points decoded and checked to
// lie in the subgroup of order q), and the subgroup check of one point by
// itself, next to BM_BB_Tate_Pairing of the same set.
void BM_IBE_BB_PrivateKeySet(benchmark::State &state) {
    BbSetup &s = bb(static_cast<int>(state.range(0)));
    const std::uint32_t L = s.server->pBytes;
    Bytes raw(2 * L), d0(L + 1), d1(L + 1);
    std::uint32_t length = 0;
    QBR_BENCH_CHECK(bb1RawExtract(raw.data(), 2 * L, &length, s.id.data(), static_cast<std::uint32_t>(s.id.size()),
                                  s.random, nullptr, 25, nullptr, s.server) == 0);
    QBR_BENCH_CHECK(bb1PrivateKeyExportToPoints(d0.data(), d1.data(), &length, L + 1, raw.data(), 2 * L, s.server) ==
                    0);
    ZkIBEPrivateKeyInfo info{s.params, item(s.id), ZkECPointInfo{0, item(d0), ZkItem{}},
                             ZkECPointInfo{0, item(d1), ZkItem{}}};
    for (auto _ : state) {
        ZkKeyObject *key = nullptr;
        QBR_BENCH_CHECK(ZkCreateKeyObject(s.ctx, ZkKeyImplMpCtx, s.mp, &key) == 0);
        QBR_BENCH_CHECK(ZkSetKeyParam(key, ZkKeyParamBBType1IBEPrivate, &info) == 0);
        ZkDestroyKeyObject(&key);
    }
}
BENCHMARK(BM_IBE_BB_PrivateKeySet)->Arg(512)->Arg(1024)->Unit(benchmark::kMicrosecond);

void BM_BB_SubgroupCheck(benchmark::State &state) {
    BbSetup &s = bb(static_cast<int>(state.range(0)));
    const bb1CommonPars *c = s.server->common;
    for (auto _ : state) {
        int in = 0;
        QBR_BENCH_CHECK(ec1IsInSubgroup(&in, c->P1, c->curve) == 0 && in == 1);
    }
}
BENCHMARK(BM_BB_SubgroupCheck)->Arg(512)->Arg(1024)->Unit(benchmark::kMicrosecond);

void BM_IBE_BB_Params_CacheHit(benchmark::State &state) {
    BbSetup &s = bb(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        ZkParameterObject *params = bbParams(s.ctx, s.mp, s.info);
        ZkDestroyParameterObject(&params);
    }
}
BENCHMARK(BM_IBE_BB_Params_CacheHit)->Arg(512)->Arg(1024)->Unit(benchmark::kMicrosecond);

void BM_IBE_BB_Params_CacheMiss(benchmark::State &state) {
    BbSetup &s = bb(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        ZkParameterObject *params = bbParams(s.bare, s.bareMp, s.info);
        ZkDestroyParameterObject(&params);
    }
}
BENCHMARK(BM_IBE_BB_Params_CacheMiss)->Arg(512)->Arg(1024)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------
// BBX.

struct BbxSetup : Common {
    ZQPairing *pairing = nullptr; // the server's
    ZQBB1Ctx *server = nullptr;
    Bytes p1x, p1y, p3x, p3y, v;
    ZkBBXParamsInfo info{};
};

Bytes octets(const ZQFieldElement *e) {
    ZkU32 n = 0;
    QBR_BENCH_CHECK(ZQFieldElementOctetLength(e, &n) == 0);
    Bytes out(n);
    QBR_BENCH_CHECK(ZQFieldElementToOctetString(e, out.data(), n, &n) == 0);
    return out;
}

ZkParameterObject *bbxParams(ZkLibCtx *ctx, ZkMpIntCtx *mp, ZkBBXParamsInfo *info) {
    ZkParameterObject *params = nullptr;
    QBR_BENCH_CHECK(ZkCreateParameterObject(ctx, ZkParameterImplMpCtx, mp, &params) == 0);
    QBR_BENCH_CHECK(ZkSetParameterParam(params, ZkParameterParamBBXParams, info) == 0);
    return params;
}

struct Size {
    int size;
    int level;
    int (*create)(ZkMpIntCtx *, ZQPairing **);
    ZkAlgorithmImpl digest;
};

const Size kSizes[] = {
    {2048, 112, ZQCreateInitPairingAES112Opt, ZkAlgorithmImplSHA224},
    {3072, 128, ZQCreateInitPairingAES128Opt, ZkAlgorithmImplSHA256},
    {7680, 192, ZQCreateInitPairingAES192Opt, ZkAlgorithmImplSHA384},
    {15360, 256, ZQCreateInitPairingAES256Opt, ZkAlgorithmImplSHA512},
};

BbxSetup &bbx(int size) {
    static BbxSetup *sets[4] = {};
    int i = 0;
    while (kSizes[i].size != size)
        ++i;
    if (sets[i] != nullptr)
        return *sets[i];
    const Size &z = kSizes[i];
    auto *s = new BbxSetup;
    qbr::bench::openIbeContext(&s->ctx, &s->mp);
    qbr::bench::openBareContext(&s->bare, &s->bareMp);
    QBR_BENCH_CHECK(ZkCreateRandomObject(s->ctx, qbr::bench::randBytesRandomImpl, nullptr, &s->random) == 0);
    QBR_BENCH_CHECK(z.create(s->mp, &s->pairing) == 0);
    QBR_BENCH_CHECK(ZQCreateBB1Ctx(z.level, s->pairing, &s->server) == 0);
    ZQBB1MasterSecretKey *msk = nullptr;
    QBR_BENCH_CHECK(ZQCreateBB1MasterSecretKey(s->server, &msk) == 0);
    QBR_BENCH_CHECK(ZQBB1Setup(s->random, msk, s->server, nullptr, 0, nullptr) == 0);
    s->p1x = octets(s->server->P1->X);
    s->p1y = octets(s->server->P1->Y);
    s->p3x = octets(s->server->P3->X);
    s->p3y = octets(s->server->P3->Y);
    s->v = octets(s->server->v);
    s->info = ZkBBXParamsInfo{size, ZkECPointInfo{0, item(s->p1x), item(s->p1y)},
                              ZkECPointInfo{0, item(s->p3x), item(s->p3y)}, item(s->v)};
    s->params = bbxParams(s->ctx, s->mp, &s->info);
    QBR_BENCH_CHECK(ZkCreateKeyObject(s->ctx, ZkKeyImplMpCtx, s->mp, &s->pub) == 0);
    ZkIBEPublicKeyInfo pubInfo{s->params, item(s->id)};
    QBR_BENCH_CHECK(ZkSetKeyParam(s->pub, ZkKeyParamBBXPublic, &pubInfo) == 0);
    ZkAlgorithmObject *digest = nullptr;
    QBR_BENCH_CHECK(ZkCreateAlgorithmObject(s->ctx, z.digest, nullptr, &digest) == 0);
    ZQBB1Identity *id = nullptr;
    ZQBB1PrivateKeyID *key = nullptr;
    QBR_BENCH_CHECK(ZQCreateBB1Identity(s->id.data(), static_cast<ZkU32>(s->id.size()), s->server, &id) == 0);
    QBR_BENCH_CHECK(ZQCreateBB1PrivateKeyID(s->server, &key) == 0);
    QBR_BENCH_CHECK(ZQBB1Extract(s->random, digest, id, msk, key, nullptr, 0, nullptr) == 0);
    Bytes k0x = octets(key->K0->X), k0y = octets(key->K0->Y), k1x = octets(key->K1->X), k1y = octets(key->K1->Y);
    QBR_BENCH_CHECK(ZkCreateKeyObject(s->ctx, ZkKeyImplMpCtx, s->mp, &s->pri) == 0);
    ZkIBEPrivateKeyInfo priInfo{s->params, item(s->id), ZkECPointInfo{0, item(k0x), item(k0y)},
                                ZkECPointInfo{0, item(k1x), item(k1y)}};
    QBR_BENCH_CHECK(ZkSetKeyParam(s->pri, ZkKeyParamBBXPrivate, &priInfo) == 0);
    ZQDestroyBB1PrivateKeyID(&key);
    ZQDestroyBB1Identity(&id);
    ZQDestroyBB1MasterSecretKey(&msk);
    ZkDestroyAlgorithmObject(&digest);
    ZkBBXAlgorithmInfo digests = bbxDigests();
    QBR_BENCH_CHECK(ZkCreateAlgorithmObject(s->ctx, ZkAlgorithmImplBBX, &digests, &s->cipher) == 0);
    encryptOnce(*s);
    sets[i] = s;
    return *s;
}

// The reference: one optimal ate pairing e(P1, Q) of the size's set.
void BM_BBX_Ate_Pairing(benchmark::State &state) {
    BbxSetup &s = bbx(static_cast<int>(state.range(0)));
    ZQFieldElement *out = nullptr;
    ZQField *gt = ZQPairingGT(s.pairing);
    QBR_BENCH_CHECK(gt->ctx->ops.create(gt, &out) == 0);
    ZQPairingFunction e = ZQPairingGetFunction(s.pairing);
    for (auto _ : state)
        QBR_BENCH_CHECK(e(s.server->P1, s.server->Q, s.pairing, out, nullptr, 0, nullptr) == 0);
    CorxZQDestroyFieldElement(&out);
}
BENCHMARK(BM_BBX_Ate_Pairing)->Arg(2048)->Arg(3072)->Arg(7680)->Arg(15360)->Unit(benchmark::kMicrosecond);

void BM_IBE_BBX_Encrypt16(benchmark::State &state) {
    BbxSetup &s = bbx(static_cast<int>(state.range(0)));
    Bytes out(s.ciphertext.size());
    ZkU32 written = 0;
    for (auto _ : state) {
        QBR_BENCH_CHECK(ZkEncryptInit(s.cipher, s.pub) == 0);
        QBR_BENCH_CHECK(ZkEncryptFinal(s.cipher, s.random, s.message.data(), 16, out.data(),
                                       static_cast<ZkU32>(out.size()), &written) == 0);
    }
}
BENCHMARK(BM_IBE_BBX_Encrypt16)->Arg(2048)->Arg(3072)->Arg(7680)->Arg(15360)->Unit(benchmark::kMicrosecond);

void BM_IBE_BBX_Decrypt16(benchmark::State &state) {
    BbxSetup &s = bbx(static_cast<int>(state.range(0)));
    Bytes out(16);
    ZkU32 written = 0;
    for (auto _ : state) {
        QBR_BENCH_CHECK(ZkDecryptInit(s.cipher, s.pri) == 0);
        QBR_BENCH_CHECK(ZkDecryptFinal(s.cipher, nullptr, s.ciphertext.data(), static_cast<ZkU32>(s.ciphertext.size()),
                                       out.data(), 16, &written) == 0);
    }
}
BENCHMARK(BM_IBE_BBX_Decrypt16)->Arg(2048)->Arg(3072)->Arg(7680)->Arg(15360)->Unit(benchmark::kMicrosecond);

// A new cipher object per decryption with a key object that has decrypted
// before: the key keeps its prepared points and Miller lines, so this
// should come close to the warm figure above.
void BM_IBE_BBX_Decrypt16_Cold(benchmark::State &state) {
    BbxSetup &s = bbx(static_cast<int>(state.range(0)));
    Bytes out(16);
    ZkU32 written = 0;
    ZkBBXAlgorithmInfo digests = bbxDigests();
    for (auto _ : state) {
        ZkAlgorithmObject *cipher = nullptr;
        QBR_BENCH_CHECK(ZkCreateAlgorithmObject(s.ctx, ZkAlgorithmImplBBX, &digests, &cipher) == 0);
        QBR_BENCH_CHECK(ZkDecryptInit(cipher, s.pri) == 0);
        QBR_BENCH_CHECK(ZkDecryptFinal(cipher, nullptr, s.ciphertext.data(), static_cast<ZkU32>(s.ciphertext.size()),
                                       out.data(), 16, &written) == 0);
        ZkDestroyAlgorithmObject(&cipher);
    }
}
BENCHMARK(BM_IBE_BBX_Decrypt16_Cold)->Arg(2048)->Arg(3072)->Arg(7680)->Arg(15360)->Unit(benchmark::kMicrosecond);

// Coldest: a new key object and a new cipher object per decryption, so
// the key's points are read and their Miller lines computed every time.
void BM_IBE_BBX_Decrypt16_NewKey(benchmark::State &state) {
    BbxSetup &s = bbx(static_cast<int>(state.range(0)));
    Bytes out(16);
    ZkU32 written = 0;
    ZkBBXAlgorithmInfo digests = bbxDigests();
    void *got = nullptr;
    QBR_BENCH_CHECK(ZkGetKeyParam(s.pri, ZkKeyParamBBXPrivate, &got) == 0);
    auto *view = static_cast<ZkIBEPrivateKeyInfo *>(got);
    for (auto _ : state) {
        ZkKeyObject *key = nullptr;
        QBR_BENCH_CHECK(ZkCreateKeyObject(s.ctx, ZkKeyImplMpCtx, s.mp, &key) == 0);
        QBR_BENCH_CHECK(ZkSetKeyParam(key, ZkKeyParamBBXPrivate, view) == 0);
        ZkAlgorithmObject *cipher = nullptr;
        QBR_BENCH_CHECK(ZkCreateAlgorithmObject(s.ctx, ZkAlgorithmImplBBX, &digests, &cipher) == 0);
        QBR_BENCH_CHECK(ZkDecryptInit(cipher, key) == 0);
        QBR_BENCH_CHECK(ZkDecryptFinal(cipher, nullptr, s.ciphertext.data(), static_cast<ZkU32>(s.ciphertext.size()),
                                       out.data(), 16, &written) == 0);
        ZkDestroyAlgorithmObject(&cipher);
        ZkDestroyKeyObject(&key);
    }
}
BENCHMARK(BM_IBE_BBX_Decrypt16_NewKey)->Arg(2048)->Arg(3072)->Arg(7680)->Arg(15360)->Unit(benchmark::kMicrosecond);

// The pairing product of decryption, e(C0, K0) e(-C1, K1), by the set's
// product function from the points and from the Miller lines of K0 and K1
// (made once), next to the one pairing above.
struct ProductCase {
    ZQEllipticCurvePoint *P1 = nullptr, *P2 = nullptr, *K0 = nullptr, *K1 = nullptr;
    qbr::zq::MillerLines *l1 = nullptr, *l2 = nullptr;
};

// K0, K1: random multiples of G2's generator; P1 and -P3 of the set.
ProductCase &productCase(BbxSetup &s) {
    static std::map<const BbxSetup *, ProductCase> cases;
    auto found = cases.find(&s);
    if (found != cases.end())
        return found->second;
    ProductCase &c = cases[&s];
    ZQEllipticCurvePoint **points[] = {&c.K0, &c.K1};
    for (ZQEllipticCurvePoint **k : points) {
        unsigned char bytes[32];
        QBR_BENCH_CHECK(RAND_bytes(bytes, sizeof bytes) == 1);
        ZQZ *scalar = nullptr;
        QBR_BENCH_CHECK(ZQZCreate(s.mp, &scalar) == 0);
        QBR_BENCH_CHECK(ZQOctetStringToZQZ(0, bytes, sizeof bytes, scalar) == 0);
        QBR_BENCH_CHECK(ZQCreateEllipticCurvePointInGroup(s.pairing->G2, k) == 0);
        QBR_BENCH_CHECK(ZQEllipticCurvePointScalarMul(scalar, s.pairing->G2->generator, *k) == 0);
        QBR_BENCH_CHECK(ZQEllipticCurvePointJacobianToAffine(*k, *k) == 0);
        ZQZDestroy(&scalar);
    }
    QBR_BENCH_CHECK(qbr::zq::precomputeMillerLines(s.pairing, c.K0, &c.l1) == 0);
    QBR_BENCH_CHECK(qbr::zq::precomputeMillerLines(s.pairing, c.K1, &c.l2) == 0);
    QBR_BENCH_CHECK(ZQCreateEllipticCurvePointInGroup(s.pairing->G1, &c.P1) == 0);
    QBR_BENCH_CHECK(ZQCreateEllipticCurvePointInGroup(s.pairing->G1, &c.P2) == 0);
    QBR_BENCH_CHECK(ZQEllipticCurvePointSet(s.server->P1, c.P1) == 0);
    QBR_BENCH_CHECK(ZQEllipticCurvePointNeg(s.server->P3, c.P2) == 0);
    return c;
}

void BM_BBX_Product_Points(benchmark::State &state) {
    BbxSetup &s = bbx(static_cast<int>(state.range(0)));
    ProductCase &c = productCase(s);
    ZQFieldElement *out = nullptr;
    ZQField *gt = ZQPairingGT(s.pairing);
    QBR_BENCH_CHECK(gt->ctx->ops.create(gt, &out) == 0);
    for (auto _ : state)
        QBR_BENCH_CHECK(s.pairing->product(c.P1, c.K0, c.P2, c.K1, s.pairing, out, nullptr, 0, nullptr) == 0);
    CorxZQDestroyFieldElement(&out);
}
BENCHMARK(BM_BBX_Product_Points)->Arg(2048)->Arg(3072)->Arg(7680)->Arg(15360)->Unit(benchmark::kMicrosecond);

void BM_BBX_Product_Lines(benchmark::State &state) {
    BbxSetup &s = bbx(static_cast<int>(state.range(0)));
    ProductCase &c = productCase(s);
    ZQFieldElement *out = nullptr;
    ZQField *gt = ZQPairingGT(s.pairing);
    QBR_BENCH_CHECK(gt->ctx->ops.create(gt, &out) == 0);
    for (auto _ : state) {
        qbr::zq::Stage quiet(nullptr, 0, nullptr);
        QBR_BENCH_CHECK(qbr::zq::productWithLines(c.P1, c.l1, c.P2, c.l2, s.pairing, out, quiet) == 0);
    }
    CorxZQDestroyFieldElement(&out);
}
BENCHMARK(BM_BBX_Product_Lines)->Arg(2048)->Arg(3072)->Arg(7680)->Arg(15360)->Unit(benchmark::kMicrosecond);

// Making the lines of one fixed point of G2.
void BM_BBX_Lines_Precompute(benchmark::State &state) {
    BbxSetup &s = bbx(static_cast<int>(state.range(0)));
    ProductCase &c = productCase(s);
    for (auto _ : state) {
        qbr::zq::MillerLines *lines = nullptr;
        QBR_BENCH_CHECK(qbr::zq::precomputeMillerLines(s.pairing, c.K0, &lines) == 0);
        qbr::zq::destroyMillerLines(&lines);
    }
}
BENCHMARK(BM_BBX_Lines_Precompute)->Arg(2048)->Arg(3072)->Arg(7680)->Arg(15360)->Unit(benchmark::kMicrosecond);

// A set: a cache hit, and a miss (the pairing, the membership checks of P1,
// P3 and v, and the comb tables of window 4).
void BM_IBE_BBX_Params_CacheHit(benchmark::State &state) {
    BbxSetup &s = bbx(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        ZkParameterObject *params = bbxParams(s.ctx, s.mp, &s.info);
        ZkDestroyParameterObject(&params);
    }
}
BENCHMARK(BM_IBE_BBX_Params_CacheHit)->Arg(2048)->Arg(3072)->Arg(7680)->Arg(15360)->Unit(benchmark::kMicrosecond);

void BM_IBE_BBX_Params_CacheMiss(benchmark::State &state) {
    BbxSetup &s = bbx(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        ZkParameterObject *params = bbxParams(s.bare, s.bareMp, &s.info);
        ZkDestroyParameterObject(&params);
    }
}
BENCHMARK(BM_IBE_BBX_Params_CacheMiss)->Arg(2048)->Arg(3072)->Arg(7680)->Arg(15360)->Unit(benchmark::kMillisecond);

} // namespace
