// bench_qytk_schemes.cpp - Boneh-Franklin and BB1 over the Tate pairing on a
// freshly generated 512/160 set, next to one Tate pairing on the same curve
// and OpenSSL's BN_mod_mul_montgomery on the same 512-bit p, in the same
// run: raw encryption and decryption of 1 KiB, both extractions, and the
// generation of a 512/160 set.
#include <benchmark/benchmark.h>

#include <openssl/bn.h>

#include <vector>

#include "qbr-core/crypto/object/randomobj.h"
#include "qbr-core/crypto/qytk/xid/xid_paramgen.h"
#include "qbr-core/crypto/qytk/xpi/xpi_bb1.h"
#include "quiblumo/quiblumo.h"
#include "ibe_bench_support.h"

namespace {

using Bytes = std::vector<unsigned char>;

struct Setup {
    ZkLibCtx *ctx = nullptr;
    ZkMpIntCtx *mp = nullptr;
    ZkRandomObject *random = nullptr;
    ZkAlgorithmObject *sha1 = nullptr;
    bfContext bf = nullptr;
    bb1Context bb1 = nullptr;
    Bytes message = Bytes(1024, 0x5a);
    Bytes id = {'a', 'l', 'i', 'c', 'e', '@', 'x', '.', 'o', 'r', 'g'};
    Bytes bfKey, bfCt, bb1Key, bb1Ct;
};

Setup &setup() {
    static Setup *s = [] {
        auto *m = new Setup;
        qbr::bench::openBareContext(&m->ctx, &m->mp);
        QBR_BENCH_CHECK(ZkCreateRandomObject(m->ctx, qbr::bench::randBytesRandomImpl, nullptr, &m->random) == 0);
        QBR_BENCH_CHECK(ZkCreateAlgorithmObject(m->ctx, ZkAlgorithmImplSHA1, nullptr, &m->sha1) == 0);
        QBR_BENCH_CHECK(bfNew(m->ctx, m->mp, &m->bf) == 0);
        QBR_BENCH_CHECK(bfRandomSetup(m->bf, m->random, nullptr, 0, nullptr, 512, 160) == 0);
        // BB1 on a set of its own, moved through a flat record so that the
        // raw face has its lengths.
        bb1Context gen = nullptr;
        QBR_BENCH_CHECK(bb1New(m->ctx, m->mp, &gen) == 0);
        QBR_BENCH_CHECK(xidBB1corePickEC(gen->common, 512, 160, nullptr, 0, nullptr, m->random) == 0);
        QBR_BENCH_CHECK(xidBB1corePickParams(gen->common, gen->master, m->random, nullptr, 0, nullptr) == 0);
        bb1Pars pars = nullptr;
        unsigned char *v = nullptr;
        std::uint32_t vLength = 0;
        QBR_BENCH_CHECK(bb1ParsNew(gen, &pars) == 0);
        QBR_BENCH_CHECK(bb1ContextExportToQyPars(pars, &v, &vLength, gen, m->ctx) == 0);
        QBR_BENCH_CHECK(bb1New(m->ctx, m->mp, &m->bb1) == 0);
        QBR_BENCH_CHECK(bb1ContextImportFromQyPars(m->bb1, pars, 1, v, vLength, 0, nullptr, nullptr, nullptr, 0,
                                                   nullptr, 0, nullptr) == 0);
        const std::uint32_t lq = m->bb1->qBytesPlusOne;
        Bytes secret(3 * lq);
        QBR_BENCH_CHECK(qxm_zRawEncode(secret.data(), lq, gen->master->alpha) == 0);
        QBR_BENCH_CHECK(qxm_zRawEncode(secret.data() + lq, lq, gen->master->beta) == 0);
        QBR_BENCH_CHECK(qxm_zRawEncode(secret.data() + 2 * lq, lq, gen->master->gamma) == 0);
        QBR_BENCH_CHECK(bb1RawLoadSecret(m->bb1, secret.data(), 3 * lq, 1, nullptr, 0, nullptr) == 0);
        m->ctx->memory->Free(v, m->ctx->memory);
        bb1ParsDel(pars);
        bb1Del(gen);
        std::uint32_t length = 0;
        const std::uint32_t L = m->bf->pBytes;
        m->bfKey.resize(L);
        QBR_BENCH_CHECK(bfRawExtract(m->bfKey.data(), L, &length, m->id.data(), 11, nullptr, nullptr, m->bf) == 0);
        m->bfCt.resize(bfGetRawEncryptedSize(1024, m->bf));
        QBR_BENCH_CHECK(bfRawEncrypt(m->bfCt.data(), static_cast<std::uint32_t>(m->bfCt.size()), &length, m->id.data(),
                                     11, m->message.data(), 1024, nullptr, 1, nullptr, m->random, m->bf) == 0);
        const std::uint32_t L1 = m->bb1->pBytes;
        Bytes raw(2 * L1);
        QBR_BENCH_CHECK(
            bb1RawExtract(raw.data(), 2 * L1, &length, m->id.data(), 11, m->random, nullptr, 25, nullptr, m->bb1) == 0);
        m->bb1Key.resize(4 * L1 + 2);
        std::copy(raw.begin(), raw.end(), m->bb1Key.begin());
        QBR_BENCH_CHECK(bb1PrivateKeyExportToPoints(m->bb1Key.data() + 2 * L1, m->bb1Key.data() + 3 * L1 + 1, &length,
                                                    L1 + 1, raw.data(), 2 * L1, m->bb1) == 0);
        m->bb1Ct.resize(bb1GetRawEncryptedSize(1024, m->bb1));
        QBR_BENCH_CHECK(bb1RawEncrypt(m->bb1Ct.data(), static_cast<std::uint32_t>(m->bb1Ct.size()), &length,
                                      m->id.data(), 11, m->message.data(), 1024, nullptr, 8, nullptr, m->random,
                                      m->sha1, m->bb1) == 0);
        return m;
    }();
    return *s;
}

// The reference: one Tate pairing e(P, phi(Ppub)) on the BF curve.
void BM_Tate_Pairing_512(benchmark::State &state) { qbr::bench::tatePairingLoop(state, setup().bf); }
BENCHMARK(BM_Tate_Pairing_512)->Unit(benchmark::kMicrosecond);

void BM_OpenSSL_BN_mod_mul_montgomery_512(benchmark::State &state) {
    Setup &s = setup();
    const qxm_zRec *p = s.bf->common->p;
    std::vector<unsigned char> bytes(qxm_zSizeInBase(p, 256));
    QBR_BENCH_CHECK(qxm_zRawEncode(bytes.data(), static_cast<std::uint32_t>(bytes.size()), p) == 0);
    BN_CTX *bn = BN_CTX_new();
    BIGNUM *mod = BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr);
    BIGNUM *a = BN_new(), *b = BN_new(), *r = BN_new();
    BN_rand_range(a, mod);
    BN_rand_range(b, mod);
    BN_MONT_CTX *mont = BN_MONT_CTX_new();
    BN_MONT_CTX_set(mont, mod, bn);
    for (auto _ : state)
        QBR_BENCH_CHECK(BN_mod_mul_montgomery(r, a, b, mont, bn) == 1);
    BN_MONT_CTX_free(mont);
    BN_free(a);
    BN_free(b);
    BN_free(r);
    BN_free(mod);
    BN_CTX_free(bn);
}
BENCHMARK(BM_OpenSSL_BN_mod_mul_montgomery_512);

void BM_BF_RawEncrypt_1KiB(benchmark::State &state) {
    Setup &s = setup();
    Bytes out(s.bfCt.size());
    std::uint32_t length = 0;
    for (auto _ : state)
        QBR_BENCH_CHECK(bfRawEncrypt(out.data(), static_cast<std::uint32_t>(out.size()), &length, s.id.data(), 11,
                                     s.message.data(), 1024, nullptr, 1, nullptr, s.random, s.bf) == 0);
}
BENCHMARK(BM_BF_RawEncrypt_1KiB)->Unit(benchmark::kMicrosecond);

void BM_BF_RawDecrypt_1KiB(benchmark::State &state) {
    Setup &s = setup();
    Bytes out(1024);
    std::uint32_t length = 0;
    for (auto _ : state)
        QBR_BENCH_CHECK(bfRawDecrypt(out.data(), 1024, &length, s.bfKey.data(),
                                     static_cast<std::uint32_t>(s.bfKey.size()), s.bfCt.data(),
                                     static_cast<std::uint32_t>(s.bfCt.size()), nullptr, 2, nullptr, s.bf) == 0);
}
BENCHMARK(BM_BF_RawDecrypt_1KiB)->Unit(benchmark::kMicrosecond);

void BM_BF_RawExtract(benchmark::State &state) {
    Setup &s = setup();
    Bytes out(s.bf->pBytes);
    std::uint32_t length = 0;
    for (auto _ : state)
        QBR_BENCH_CHECK(bfRawExtract(out.data(), static_cast<std::uint32_t>(out.size()), &length, s.id.data(), 11,
                                     nullptr, nullptr, s.bf) == 0);
}
BENCHMARK(BM_BF_RawExtract)->Unit(benchmark::kMicrosecond);

void BM_BB1_RawEncrypt_1KiB(benchmark::State &state) {
    Setup &s = setup();
    Bytes out(s.bb1Ct.size());
    std::uint32_t length = 0;
    for (auto _ : state)
        QBR_BENCH_CHECK(bb1RawEncrypt(out.data(), static_cast<std::uint32_t>(out.size()), &length, s.id.data(), 11,
                                      s.message.data(), 1024, nullptr, 8, nullptr, s.random, s.sha1, s.bb1) == 0);
}
BENCHMARK(BM_BB1_RawEncrypt_1KiB)->Unit(benchmark::kMicrosecond);

void BM_BB1_RawDecrypt_1KiB(benchmark::State &state) {
    Setup &s = setup();
    Bytes out(1024);
    std::uint32_t length = 0;
    for (auto _ : state)
        QBR_BENCH_CHECK(bb1RawDecrypt(out.data(), 1024, &length, s.bb1Key.data(),
                                      static_cast<std::uint32_t>(s.bb1Key.size()), s.bb1Ct.data(),
                                      static_cast<std::uint32_t>(s.bb1Ct.size()), nullptr, 9, nullptr, s.bb1) == 0);
}
BENCHMARK(BM_BB1_RawDecrypt_1KiB)->Unit(benchmark::kMicrosecond);

void BM_BB1_RawExtract(benchmark::State &state) {
    Setup &s = setup();
    Bytes out(2 * s.bb1->pBytes);
    std::uint32_t length = 0;
    for (auto _ : state)
        QBR_BENCH_CHECK(bb1RawExtract(out.data(), static_cast<std::uint32_t>(out.size()), &length, s.id.data(), 11,
                                      s.random, nullptr, 25, nullptr, s.bb1) == 0);
}
BENCHMARK(BM_BB1_RawExtract)->Unit(benchmark::kMicrosecond);

void BM_BF_Generate_512_160(benchmark::State &state) {
    Setup &s = setup();
    bfContext bf = nullptr;
    QBR_BENCH_CHECK(bfNew(s.ctx, s.mp, &bf) == 0);
    for (auto _ : state)
        QBR_BENCH_CHECK(bfRandomSetup(bf, s.random, nullptr, 0, nullptr, 512, 160) == 0);
    bfDel(bf);
}
BENCHMARK(BM_BF_Generate_512_160)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
