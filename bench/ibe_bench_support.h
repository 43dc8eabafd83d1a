// ibe_bench_support.h - what the identity-based benchmarks share: a set-up
// step that ends the run when it fails, a random object over OpenSSL's
// generator, a library context with an OpenSSL multiple-precision context
// and an IBE cache (as a client or key server keeps one), and the reference
// they are measured against, one Tate pairing of the same set.
#pragma once

#include <benchmark/benchmark.h>

#include <openssl/rand.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "qbr-core/crypto/object/randomobj.h"
#include "qbr-core/crypto/qytk/xec/xec_tate1.h"
#include "qbr-core/crypto/qytk/xid/xid_bf.h"
#include "qbr-core/crypto/qytk/xpi/xpi_bf.h"
#include "quiblumo/quiblumo.h"

namespace qbr::bench {

// Ends the run: a benchmark whose set-up failed measures nothing.
[[noreturn]] inline void setupFailed(const char *file, int line) {
    std::fprintf(stderr, "%s:%d: set-up failed\n", file, line);
    std::abort();
}

inline int randBytesGenerate(ZkRandomObject *, unsigned char *out, std::uint32_t length) {
    return RAND_bytes(out, static_cast<int>(length)) == 1 ? 0 : ZK_ERROR_GENERAL;
}

// ZkCreateRandomObject's implementation for a generator over RAND_bytes.
inline int randBytesRandomImpl(ZkRandomObject **object, void *, ZkU32) {
    (*object)->generate = randBytesGenerate;
    return 0;
}

} // namespace qbr::bench

// A set-up step: the run ends, naming the line, when ok is false.
#define QBR_BENCH_CHECK(ok) ((ok) ? (void)0 : ::qbr::bench::setupFailed(__FILE__, __LINE__))

namespace qbr::bench {

// A new library context with an OpenSSL multiple-precision context (*mp,
// also the context's own) and no IBE cache: every parameter set is built.
inline void openBareContext(ZkLibCtx **ctx, ZkMpIntCtx **mp) {
    QBR_BENCH_CHECK(ZkCreateLibCtx(ZkMemoryImplDefault, nullptr, ZkThreadImplPThread, nullptr, ctx) == 0);
    QBR_BENCH_CHECK(ZkCreateMpIntCtx(*ctx, ZkMpIntImplOpenSSL, nullptr, mp) == 0);
    QBR_BENCH_CHECK(ZkSetLibCtxParam(*ctx, ZkLibCtxParamMpCtx, *mp) == 0);
}

// The same with an IBE cache of the basic kind.
inline void openIbeContext(ZkLibCtx **ctx, ZkMpIntCtx **mp) {
    openBareContext(ctx, mp);
    ZkIBECacheCtx *cache = nullptr;
    QBR_BENCH_CHECK(ZkCreateIBECacheCtx(*ctx, ZkIBECacheCtxImplBasic, nullptr, &cache) == 0);
    QBR_BENCH_CHECK(ZkSetLibCtxParam(*ctx, ZkLibCtxParamIBECacheCtx, cache) == 0);
    ZkDestroyIBECacheCtx(&cache);
}

// One Tate pairing e(P, phi(Ppub)) of server's set an iteration.
inline void tatePairingLoop(benchmark::State &state, bfContext server) {
    const bfCommonPars *c = server->common;
    fp2 out = nullptr;
    QBR_BENCH_CHECK(fp2New(server, &out) == 0);
    for (auto _ : state)
        QBR_BENCH_CHECK(ec1TatePairing(out, c->P, c->phiPpub, c->curve, nullptr, 0, nullptr) == 0);
    fp2Del(out);
}

} // namespace qbr::bench
