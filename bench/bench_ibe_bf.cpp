// bench_ibe_bf.cpp - BF type-1 identity-based encryption through the
// toolkit objects (parameters cached, Init and Final of 16 bytes), the IBE
// cache (a hit, a miss, an element import), next to one Tate pairing of the
// same parameters and the raw encryption and decryption of the pairing
// library, on freshly generated 512/160 and 1024/160 sets.
#include <benchmark/benchmark.h>

#include <openssl/rand.h>

#include <vector>

#include "qbr-core/crypto/algorithms/ibe/ibe_bf.h"
#include "qbr-core/crypto/object/randomobj.h"
#include "qbr-core/crypto/qytk/xec/xec_tate1.h"
#include "qbr-core/crypto/qytk/xid/xid_paramgen.h"
#include "qbr-core/crypto/qytk/xpi/xpi_bf.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/zk_ibe.h"
#include "ibe_bench_support.h"

namespace {

using Bytes = std::vector<unsigned char>;

struct Setup {
    ZkLibCtx *ctx = nullptr; // with an IBE cache
    ZkMpIntCtx *mp = nullptr;
    ZkLibCtx *bare = nullptr; // without one
    ZkMpIntCtx *bareMp = nullptr;
    ZkRandomObject *random = nullptr;
    bfContext server = nullptr; // generated, with its master secret
    ZkBFType1IBEParamsInfo *info = nullptr;
    ZkParameterObject *params = nullptr;
    ZkKeyObject *pub = nullptr;
    ZkKeyObject *pri = nullptr;
    ZkAlgorithmObject *cipher = nullptr;
    Bytes element;
    Bytes id = {'a', 'l', 'i', 'c', 'e', '@', 'x', '.', 'o', 'r', 'g'};
    Bytes message = Bytes(16, 0x5a);
    Bytes ciphertext;
    Bytes rawKey;
    Bytes keyPoint; // the private key of id as a compressed point
};

ZkParameterObject *newParams(ZkLibCtx *ctx, ZkMpIntCtx *mp, ZkBFType1IBEParamsInfo *info) {
    ZkParameterObject *params = nullptr;
    QBR_BENCH_CHECK(ZkCreateParameterObject(ctx, ZkParameterImplMpCtx, mp, &params) == 0);
    QBR_BENCH_CHECK(ZkSetParameterParam(params, ZkParameterParamBFParamsNoCheck, info) == 0);
    return params;
}

Setup &setup(int bits) {
    static Setup *sets[2] = {nullptr, nullptr};
    Setup *&slot = sets[bits == 512 ? 0 : 1];
    if (slot != nullptr)
        return *slot;
    auto *s = new Setup;
    qbr::bench::openIbeContext(&s->ctx, &s->mp);
    qbr::bench::openBareContext(&s->bare, &s->bareMp);
    QBR_BENCH_CHECK(ZkCreateRandomObject(s->ctx, qbr::bench::randBytesRandomImpl, nullptr, &s->random) == 0);
    QBR_BENCH_CHECK(bfNew(s->ctx, s->mp, &s->server) == 0);
    QBR_BENCH_CHECK(bfRandomSetup(s->server, s->random, nullptr, 0, nullptr, bits, 160) == 0);
    QBR_BENCH_CHECK(CorxBuildIBEParamsFromBfCtx(s->ctx, s->server, &s->info) == 0);
    s->params = newParams(s->ctx, s->mp, s->info);
    QBR_BENCH_CHECK(ZkCreateKeyObject(s->ctx, ZkKeyImplMpCtx, s->mp, &s->pub) == 0);
    ZkIBEPublicKeyInfo pubInfo{s->params, ZkItem{s->id.data(), static_cast<ZkU32>(s->id.size())}};
    QBR_BENCH_CHECK(ZkSetKeyParam(s->pub, ZkKeyParamBFType1IBEPublic, &pubInfo) == 0);
    const std::uint32_t L = s->server->pBytes;
    Bytes point(L + 1);
    std::uint32_t length = 0;
    s->rawKey.resize(L);
    QBR_BENCH_CHECK(bfRawExtract(s->rawKey.data(), L, &length, s->id.data(), static_cast<std::uint32_t>(s->id.size()),
                                 nullptr, nullptr, s->server) == 0);
    QBR_BENCH_CHECK(bfPrivateKeyExportToPoint(point.data(), L + 1, &length, s->rawKey.data(), L, s->server) == 0);
    s->keyPoint = point;
    QBR_BENCH_CHECK(ZkCreateKeyObject(s->ctx, ZkKeyImplMpCtx, s->mp, &s->pri) == 0);
    ZkIBEPrivateKeyInfo priInfo{s->params, ZkItem{s->id.data(), static_cast<ZkU32>(s->id.size())},
                                ZkECPointInfo{0, ZkItem{point.data(), L + 1}, ZkItem{nullptr, 0}}, ZkECPointInfo{}};
    QBR_BENCH_CHECK(ZkSetKeyParam(s->pri, ZkKeyParamBFType1IBEPrivate, &priInfo) == 0);
    QBR_BENCH_CHECK(ZkCreateAlgorithmObject(s->ctx, ZkAlgorithmImplBFType1IBE, nullptr, &s->cipher) == 0);
    QBR_BENCH_CHECK(ZkEncryptInit(s->cipher, s->pub) == 0);
    s->ciphertext.resize(L + 20 + 16);
    ZkU32 written = 0;
    QBR_BENCH_CHECK(ZkEncryptFinal(s->cipher, s->random, s->message.data(), 16, s->ciphertext.data(),
                                   static_cast<ZkU32>(s->ciphertext.size()), &written) == 0);
    ZkU32 size = 0;
    QBR_BENCH_CHECK(ZkGetIBECacheElement(s->ctx, 0, nullptr, 0, &size) == ZK_ERROR_BUFFER_TOO_SMALL);
    s->element.resize(size);
    QBR_BENCH_CHECK(ZkGetIBECacheElement(s->ctx, 0, s->element.data(), size, &size) == 0);
    slot = s;
    return *s;
}

// The reference: one Tate pairing e(P, phi(Ppub)) of the same parameters.
void BM_Tate_Pairing(benchmark::State &state) {
    qbr::bench::tatePairingLoop(state, setup(static_cast<int>(state.range(0))).server);
}
BENCHMARK(BM_Tate_Pairing)->Arg(512)->Arg(1024)->Unit(benchmark::kMicrosecond);

// The raw face of the pairing library on the same message.
void BM_BF_Raw_Encrypt16(benchmark::State &state) {
    Setup &s = setup(static_cast<int>(state.range(0)));
    Bytes out(s.ciphertext.size());
    std::uint32_t length = 0;
    for (auto _ : state)
        QBR_BENCH_CHECK(bfRawEncrypt(out.data(), static_cast<std::uint32_t>(out.size()), &length, s.id.data(),
                                     static_cast<std::uint32_t>(s.id.size()), s.message.data(), 16, nullptr, 1, nullptr,
                                     s.random, s.server) == 0);
}
BENCHMARK(BM_BF_Raw_Encrypt16)->Arg(512)->Arg(1024)->Unit(benchmark::kMicrosecond);

// Encryption through the objects: Init (parameters cached) and Final of 16
// bytes.
void BM_IBE_BF_Encrypt16(benchmark::State &state) {
    Setup &s = setup(static_cast<int>(state.range(0)));
    Bytes out(s.ciphertext.size());
    ZkU32 written = 0;
    for (auto _ : state) {
        QBR_BENCH_CHECK(ZkEncryptInit(s.cipher, s.pub) == 0);
        QBR_BENCH_CHECK(ZkEncryptFinal(s.cipher, s.random, s.message.data(), 16, out.data(),
                                       static_cast<ZkU32>(out.size()), &written) == 0);
    }
}
BENCHMARK(BM_IBE_BF_Encrypt16)->Arg(512)->Arg(1024)->Unit(benchmark::kMicrosecond);

void BM_BF_Raw_Decrypt16(benchmark::State &state) {
    Setup &s = setup(static_cast<int>(state.range(0)));
    Bytes out(16);
    std::uint32_t length = 0;
    for (auto _ : state)
        QBR_BENCH_CHECK(bfRawDecrypt(out.data(), 16, &length, s.rawKey.data(),
                                     static_cast<std::uint32_t>(s.rawKey.size()), s.ciphertext.data(),
                                     static_cast<std::uint32_t>(s.ciphertext.size()), nullptr, 2, nullptr,
                                     s.server) == 0);
}
BENCHMARK(BM_BF_Raw_Decrypt16)->Arg(512)->Arg(1024)->Unit(benchmark::kMicrosecond);

// Decryption through the objects: Init with the private key (its point's
// root and order check) and Final.
void BM_IBE_BF_Decrypt16(benchmark::State &state) {
    Setup &s = setup(static_cast<int>(state.range(0)));
    Bytes out(16);
    ZkU32 written = 0;
    for (auto _ : state) {
        QBR_BENCH_CHECK(ZkDecryptInit(s.cipher, s.pri) == 0);
        QBR_BENCH_CHECK(ZkDecryptFinal(s.cipher, nullptr, s.ciphertext.data(), static_cast<ZkU32>(s.ciphertext.size()),
                                       out.data(), 16, &written) == 0);
    }
}
BENCHMARK(BM_IBE_BF_Decrypt16)->Arg(512)->Arg(1024)->Unit(benchmark::kMicrosecond);

// Loading parameters: a cache hit (the context is shared) and a miss
// (a library context without a cache builds the context every time).
void BM_IBE_Params_CacheHit(benchmark::State &state) {
    Setup &s = setup(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        ZkParameterObject *params = newParams(s.ctx, s.mp, s.info);
        ZkDestroyParameterObject(&params);
    }
}
BENCHMARK(BM_IBE_Params_CacheHit)->Arg(512)->Arg(1024)->Unit(benchmark::kMicrosecond);

void BM_IBE_Params_CacheMiss(benchmark::State &state) {
    Setup &s = setup(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        ZkParameterObject *params = newParams(s.bare, s.bareMp, s.info);
        ZkDestroyParameterObject(&params);
    }
}
BENCHMARK(BM_IBE_Params_CacheMiss)->Arg(512)->Arg(1024)->Unit(benchmark::kMicrosecond);

// Reading a stored private key: its parameters loaded into a library
// context without a cache (checked like a stored key's), the key set, one
// decryption of 16 bytes, everything destroyed again.  Decryption never
// multiplies P, so nothing here needs the doubling table of P.
void BM_IBE_BF_LoadDecrypt16(benchmark::State &state) {
    Setup &s = setup(static_cast<int>(state.range(0)));
    const ZkU32 L = static_cast<ZkU32>(s.keyPoint.size());
    Bytes out(16);
    for (auto _ : state) {
        ZkParameterObject *params = nullptr;
        QBR_BENCH_CHECK(ZkCreateParameterObject(s.bare, ZkParameterImplMpCtx, s.bareMp, &params) == 0);
        QBR_BENCH_CHECK(ZkSetParameterParam(params, ZkParameterParamBFType1IBEParams, s.info) == 0);
        ZkKeyObject *pri = nullptr;
        QBR_BENCH_CHECK(ZkCreateKeyObject(s.bare, ZkKeyImplMpCtx, s.bareMp, &pri) == 0);
        ZkIBEPrivateKeyInfo info{params, ZkItem{s.id.data(), static_cast<ZkU32>(s.id.size())},
                                 ZkECPointInfo{0, ZkItem{s.keyPoint.data(), L}, ZkItem{nullptr, 0}}, ZkECPointInfo{}};
        QBR_BENCH_CHECK(ZkSetKeyParam(pri, ZkKeyParamBFType1IBEPrivate, &info) == 0);
        ZkAlgorithmObject *cipher = nullptr;
        QBR_BENCH_CHECK(ZkCreateAlgorithmObject(s.bare, ZkAlgorithmImplBFType1IBE, nullptr, &cipher) == 0);
        ZkU32 written = 0;
        QBR_BENCH_CHECK(ZkDecryptInit(cipher, pri) == 0);
        QBR_BENCH_CHECK(ZkDecryptFinal(cipher, nullptr, s.ciphertext.data(), static_cast<ZkU32>(s.ciphertext.size()),
                                       out.data(), 16, &written) == 0 &&
                        written == 16 && out == s.message);
        ZkDestroyAlgorithmObject(&cipher);
        ZkDestroyKeyObject(&pri);
        ZkDestroyParameterObject(&params);
    }
}
BENCHMARK(BM_IBE_BF_LoadDecrypt16)->Arg(512)->Arg(1024)->Unit(benchmark::kMicrosecond);

// Importing a portable element into an empty cache (the table travels with
// it, the points and table are checked), then deleting it again.
void BM_IBE_Cache_Import(benchmark::State &state) {
    Setup &s = setup(static_cast<int>(state.range(0)));
    ZkMpIntCtx *mp = nullptr;
    ZkLibCtx *ctx = nullptr;
    qbr::bench::openIbeContext(&ctx, &mp);
    for (auto _ : state) {
        int index = -1;
        QBR_BENCH_CHECK(
            ZkSetIBECacheElement(ctx, nullptr, s.element.data(), static_cast<ZkU32>(s.element.size()), &index) == 0);
        QBR_BENCH_CHECK(ZkDeleteIBECacheElement(ctx, 0) == 0);
    }
    ZkDestroyMpIntCtx(&mp);
    ZkDestroyLibCtx(&ctx);
}
BENCHMARK(BM_IBE_Cache_Import)->Arg(512)->Arg(1024)->Unit(benchmark::kMicrosecond);

} // namespace
