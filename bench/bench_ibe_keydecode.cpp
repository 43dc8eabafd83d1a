// bench_ibe_keydecode.cpp - decoding a stored BF private key (the
// PrivateKeyInfo the key store keeps: the parameter DER and the key's
// 04 || x || y) through ZkKeyParamBer and the key-coder list, with the
// district's parameters in the library context's IBE cache, next to one Tate
// pairing e(P, phi(Ppub)) of the same 512/160 set in the same run.  The
// decode includes checking the private point (on the curve, order q).
#include <benchmark/benchmark.h>

#include <vector>

#include "qbr-core/crypto/algorithms/ibe/ibe_bf.h"
#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/crypto/object/randomobj.h"
#include "qbr-core/crypto/qytk/xec/xec_tate1.h"
#include "qbr-core/crypto/qytk/xid/xid_paramgen.h"
#include "qbr-core/providers/der/source/coderlists.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/zk_ibe.h"
#include "quiblumo/zk_ibe_derive.h"
#include "ibe_bench_support.h"

namespace {

using Bytes = std::vector<unsigned char>;

#define check(ok) QBR_BENCH_CHECK(ok)

struct Setup {
    ZkLibCtx *ctx = nullptr;
    ZkMpIntCtx *mp = nullptr;
    bfContext server = nullptr;
    Bytes stored;  // the PrivateKeyInfo of alice's key
};

Setup &setup() {
    static Setup *s = [] {
        auto *m = new Setup;
        qbr::bench::openIbeContext(&m->ctx, &m->mp);
        ZkRandomObject *random = nullptr;
        check(ZkCreateRandomObject(m->ctx, qbr::bench::randBytesRandomImpl, nullptr, &random) == 0);
        check(bfNew(m->ctx, m->mp, &m->server) == 0);
        check(bfRandomSetup(m->server, random, nullptr, 0, nullptr, 512, 160) == 0);

        // The district's parameters, its master secret and alice's key,
        // derived as a key server derives it, then written as stored.
        ZkBFType1IBEParamsInfo *info = nullptr;
        check(CorxBuildIBEParamsFromBfCtx(m->ctx, m->server, &info) == 0);
        ZkParameterObject *master = nullptr;
        check(ZkCreateParameterObject(m->ctx, ZkParameterImplMpCtx, m->mp, &master) == 0);
        check(ZkSetParameterParam(master, ZkParameterParamBFParamsNoCheck, info) == 0);
        CorxDemolishIBEParams(m->ctx, info);
        Bytes secret(m->server->pBytes);
        std::uint32_t length = 0;
        check(bfRawDumpSecret(secret.data(), static_cast<std::uint32_t>(secret.size()), &length, m->server) == 0);
        ZkItem secretItem{secret.data(), static_cast<ZkU32>(secret.size())};
        check(ZkSetParameterParam(master, ZkParameterParamBFType1IBEMasterSecret, &secretItem) == 0);
        static const unsigned char identity[] = {0x0c, 0x11, 'a', 'l', 'i', 'c', 'e', '@', 'e', 'x',
                                                 'a', 'm', 'p', 'l', 'e', '.', 'c', 'o', 'm'};
        ZkKeyObject *key = nullptr;
        check(ZkCreateKeyObject(m->ctx, ZkKeyImplMpCtx, m->mp, &key) == 0);
        check(ZkDeriveIBEKey(ZkIBEKeyDeriveImplBfType1, nullptr, master, random, identity, sizeof identity, key) == 0);
        ZkU32 needed = 0;
        check(ZkDerEncodeKey(m->ctx, ZkDerCoderBFType1IBEPrivateKey, key, nullptr, 0, &needed) ==
              ZK_ERROR_BUFFER_TOO_SMALL);
        m->stored.resize(needed);
        check(ZkDerEncodeKey(m->ctx, ZkDerCoderBFType1IBEPrivateKey, key, m->stored.data(), needed, &needed) == 0);
        ZkDestroyKeyObject(&key);
        ZkDestroyParameterObject(&master);
        ZkDestroyRandomObject(&random);
        return m;
    }();
    return *s;
}

void BM_BF512_Tate_Pairing(benchmark::State &state) { qbr::bench::tatePairingLoop(state, setup().server); }
BENCHMARK(BM_BF512_Tate_Pairing)->Unit(benchmark::kMicrosecond);

void BM_BF512_DecodeStoredKey(benchmark::State &state) {
    Setup &s = setup();
    const ZkDerCoderArray list = CorxKeyDerCoders();
    ZkKeyBerInfo ber{{list.coders, list.count, s.stored.data(), static_cast<ZkU32>(s.stored.size())}, nullptr,
                     nullptr, nullptr};
    for (auto _ : state) {
        ZkKeyObject *key = nullptr;
        check(ZkCreateKeyObject(s.ctx, ZkKeyImplMpCtx, s.mp, &key) == 0);
        check(ZkSetKeyParam(key, ZkKeyParamBer, &ber) == 0);
        ZkDestroyKeyObject(&key);
    }
}
BENCHMARK(BM_BF512_DecodeStoredKey)->Unit(benchmark::kMicrosecond);

} // namespace
