// bench_tate_bf.cpp - the pieces of BF type-1 encryption and decryption on
// the Tate-pairing library, next to one Tate pairing of the same freshly
// generated 512/160 set: the identity's point (hash, cube root, cofactor
// multiple), the private point's root and check, and the whole operations
// through the raw face and the IBE objects (Init and Final of 16 bytes).
#include <benchmark/benchmark.h>

#include <vector>

#include "qbr-core/crypto/algorithms/ibe/ibe_bf.h"
#include "qbr-core/crypto/object/randomobj.h"
#include "qbr-core/crypto/qytk/xbn/xbn_fp.h"
#include "qbr-core/crypto/qytk/xec/xec_map.h"
#include "qbr-core/crypto/qytk/xec/xec_tate1.h"
#include "qbr-core/crypto/qytk/xid/xid_bf.h"
#include "qbr-core/crypto/qytk/xid/xid_paramgen.h"
#include "qbr-core/crypto/qytk/xpi/xpi_bf.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/zk_ibe.h"
#include "ibe_bench_support.h"

namespace {

using Bytes = std::vector<unsigned char>;

#define check(ok) QBR_BENCH_CHECK(ok)

struct Setup {
    ZkLibCtx *ctx = nullptr;
    ZkMpIntCtx *mp = nullptr;
    ZkRandomObject *random = nullptr;
    bfContext server = nullptr;
    ZkBFType1IBEParamsInfo *info = nullptr;
    ZkParameterObject *params = nullptr;
    ZkKeyObject *pub = nullptr;
    ZkKeyObject *pri = nullptr;
    ZkAlgorithmObject *cipher = nullptr;
    Bytes id = {'a', 'l', 'i', 'c', 'e', '@', 'x', '.', 'o', 'r', 'g'};
    Bytes message = Bytes(16, 0x5a);
    Bytes ciphertext;
    Bytes rawKey;
    Bytes point; // the private point, compressed
};

Setup &setup() {
    static Setup *made = nullptr;
    if (made != nullptr)
        return *made;
    auto *s = new Setup;
    qbr::bench::openIbeContext(&s->ctx, &s->mp);
    check(ZkCreateRandomObject(s->ctx, qbr::bench::randBytesRandomImpl, nullptr, &s->random) == 0);
    check(bfNew(s->ctx, s->mp, &s->server) == 0);
    check(bfRandomSetup(s->server, s->random, nullptr, 0, nullptr, 512, 160) == 0);
    check(CorxBuildIBEParamsFromBfCtx(s->ctx, s->server, &s->info) == 0);
    check(ZkCreateParameterObject(s->ctx, ZkParameterImplMpCtx, s->mp, &s->params) == 0);
    check(ZkSetParameterParam(s->params, ZkParameterParamBFParamsNoCheck, s->info) == 0);
    check(ZkCreateKeyObject(s->ctx, ZkKeyImplMpCtx, s->mp, &s->pub) == 0);
    ZkIBEPublicKeyInfo pubInfo{s->params, ZkItem{s->id.data(), static_cast<ZkU32>(s->id.size())}};
    check(ZkSetKeyParam(s->pub, ZkKeyParamBFType1IBEPublic, &pubInfo) == 0);
    const std::uint32_t L = s->server->pBytes;
    std::uint32_t length = 0;
    s->rawKey.resize(L);
    s->point.resize(L + 1);
    check(bfRawExtract(s->rawKey.data(), L, &length, s->id.data(), static_cast<std::uint32_t>(s->id.size()), nullptr,
                       nullptr, s->server) == 0);
    check(bfPrivateKeyExportToPoint(s->point.data(), L + 1, &length, s->rawKey.data(), L, s->server) == 0);
    check(ZkCreateKeyObject(s->ctx, ZkKeyImplMpCtx, s->mp, &s->pri) == 0);
    ZkIBEPrivateKeyInfo priInfo{s->params, ZkItem{s->id.data(), static_cast<ZkU32>(s->id.size())},
                                ZkECPointInfo{0, ZkItem{s->point.data(), L + 1}, ZkItem{nullptr, 0}},
                                ZkECPointInfo{}};
    check(ZkSetKeyParam(s->pri, ZkKeyParamBFType1IBEPrivate, &priInfo) == 0);
    check(ZkCreateAlgorithmObject(s->ctx, ZkAlgorithmImplBFType1IBE, nullptr, &s->cipher) == 0);
    check(ZkEncryptInit(s->cipher, s->pub) == 0);
    s->ciphertext.resize(L + 20 + 16);
    ZkU32 written = 0;
    check(ZkEncryptFinal(s->cipher, s->random, s->message.data(), 16, s->ciphertext.data(),
                         static_cast<ZkU32>(s->ciphertext.size()), &written) == 0);
    made = s;
    return *s;
}

// The reference: one Tate pairing e(P, phi(Ppub)).
void BM_Tate_Pairing(benchmark::State &state) { qbr::bench::tatePairingLoop(state, setup().server); }
BENCHMARK(BM_Tate_Pairing)->Unit(benchmark::kMicrosecond);

// The identity's point: hashing onto [0, q), the cube root, the cofactor
// multiple.
void BM_BF_IdentityPoint(benchmark::State &state) {
    Setup &s = setup();
    qbr::qy::PointTemps<1> Q(s.server);
    check(Q.status() == 0);
    for (auto _ : state)
        check(xidBFcoreGetPubl(Q[0], s.id.data(), static_cast<std::uint32_t>(s.id.size()), s.server->common) == 0);
}
BENCHMARK(BM_BF_IdentityPoint)->Unit(benchmark::kMicrosecond);

// Its two heavy steps alone: the cube root (ec1XfromY) and the map with the
// cofactor multiple (ec1MapToPoint, the cube root included).
void BM_BF_CubeRoot(benchmark::State &state) {
    Setup &s = setup();
    const ec1Rec *E = s.server->common->curve;
    qbr::qy::Temps<1> x(s.mp);
    check(x.status() == 0);
    for (auto _ : state)
        check(ec1XfromY(x[0], s.server->common->P->y->a, E) == 0);
}
BENCHMARK(BM_BF_CubeRoot)->Unit(benchmark::kMicrosecond);

void BM_BF_MapToPoint(benchmark::State &state) {
    Setup &s = setup();
    const ec1Rec *E = s.server->common->curve;
    qbr::qy::PointTemps<1> Q(s.server);
    check(Q.status() == 0);
    for (auto _ : state)
        check(ec1MapToPoint(Q[0], s.server->common->P->y->a, E) == 0);
}
BENCHMARK(BM_BF_MapToPoint)->Unit(benchmark::kMicrosecond);

// The private point from its compressed form: the square root and the
// curve check (DecryptInit's work on the key).
void BM_BF_PrivatePointImport(benchmark::State &state) {
    Setup &s = setup();
    const std::uint32_t L = s.server->pBytes;
    Bytes out(L);
    std::uint32_t length = 0;
    for (auto _ : state)
        check(bfPrivateKeyImportFromPoint(out.data(), L, &length, s.point.data(), L + 1, s.server) == 0);
}
BENCHMARK(BM_BF_PrivatePointImport)->Unit(benchmark::kMicrosecond);

void BM_BF_Raw_Encrypt16(benchmark::State &state) {
    Setup &s = setup();
    Bytes out(s.ciphertext.size());
    std::uint32_t length = 0;
    for (auto _ : state)
        check(bfRawEncrypt(out.data(), static_cast<std::uint32_t>(out.size()), &length, s.id.data(),
                           static_cast<std::uint32_t>(s.id.size()), s.message.data(), 16, nullptr, 1, nullptr,
                           s.random, s.server) == 0);
}
BENCHMARK(BM_BF_Raw_Encrypt16)->Unit(benchmark::kMicrosecond);

void BM_BF_Raw_Decrypt16(benchmark::State &state) {
    Setup &s = setup();
    Bytes out(16);
    std::uint32_t length = 0;
    for (auto _ : state)
        check(bfRawDecrypt(out.data(), 16, &length, s.rawKey.data(), static_cast<std::uint32_t>(s.rawKey.size()),
                           s.ciphertext.data(), static_cast<std::uint32_t>(s.ciphertext.size()), nullptr, 2, nullptr,
                           s.server) == 0);
}
BENCHMARK(BM_BF_Raw_Decrypt16)->Unit(benchmark::kMicrosecond);

// Through the objects: Init (parameters cached) and Final of 16 bytes.
void BM_IBE_BF_Encrypt16(benchmark::State &state) {
    Setup &s = setup();
    Bytes out(s.ciphertext.size());
    ZkU32 written = 0;
    for (auto _ : state) {
        check(ZkEncryptInit(s.cipher, s.pub) == 0);
        check(ZkEncryptFinal(s.cipher, s.random, s.message.data(), 16, out.data(), static_cast<ZkU32>(out.size()),
                             &written) == 0);
    }
}
BENCHMARK(BM_IBE_BF_Encrypt16)->Unit(benchmark::kMicrosecond);

void BM_IBE_BF_Decrypt16(benchmark::State &state) {
    Setup &s = setup();
    Bytes out(16);
    ZkU32 written = 0;
    for (auto _ : state) {
        check(ZkDecryptInit(s.cipher, s.pri) == 0);
        check(ZkDecryptFinal(s.cipher, nullptr, s.ciphertext.data(), static_cast<ZkU32>(s.ciphertext.size()),
                             out.data(), 16, &written) == 0);
    }
}
BENCHMARK(BM_IBE_BF_Decrypt16)->Unit(benchmark::kMicrosecond);

} // namespace
