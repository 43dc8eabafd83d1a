// The transport every one-call Lumo operation builds for the caller's
// credentials (QxCreateTransportCtxWithAuth: conversion, transport,
// client identifier, credentials, the identity's DER), per method, next to
// the bare ZkCreateTransportCtx of the same implementation.  Target: at most
// 25 microseconds per call.
#include <benchmark/benchmark.h>

#include "quiblumo/qj_libctx.h"
#include "quiblumo/qx_auth.h"
#include "quiblumo/zk_transport_curl.h"
#include "symkey_bench_support.h"

namespace {

struct Setup {
    QjLibCtx *lumo = nullptr;
    ZkIdentityObject *identity = nullptr;
    bool ok = false;
    Setup() {
        if (QxCreateLibCtx(LIB_CTX_NO_POLICY | LIB_CTX_MEMORY_STORAGE, 0, nullptr, nullptr, nullptr, nullptr,
                           &lumo) != 0)
            return;
        ok = qbr::bench::makeSymKeyBenchIdentity(QxGetZkLibCtx(lumo), "d1.localhost#5", 65, ZK_ID_ALG_AES_CBC,
                                                 "bench@d1.localhost", "keys.d1.localhost", &identity);
    }
    ~Setup() {
        ZkDestroyIdentityObject(&identity);
        QxDestroyLibCtx(&lumo);
    }
};

Setup &setup() {
    static Setup s;
    return s;
}

void perCall(benchmark::State &state, const char *method, const char *info) {
    Setup &s = setup();
    if (!s.ok) {
        state.SkipWithError("no context");
        return;
    }
    for (auto _ : state) {
        ZkTransportCtx *transport = nullptr;
        if (QxCreateTransportCtxWithAuth(s.lumo, s.identity, method, info, &transport) != 0) {
            state.SkipWithError("transport");
            break;
        }
        ZkDestroyTransportCtx(&transport);
    }
}

void BM_LumoTransportUserPassword(benchmark::State &state) { perCall(state, AUTH_METHOD_USER_PASSWORD, "alice:secret"); }
void BM_LumoTransportSharedSecret(benchmark::State &state) { perCall(state, AUTH_METHOD_SHARED_SECRET, "s3cret"); }

void BM_ReferenceHttpsTransport(benchmark::State &state) {
    Setup &s = setup();
    ZkHttpsCurlInfo info{nullptr, 5, nullptr, nullptr};
    for (auto _ : state) {
        ZkTransportCtx *transport = nullptr;
        if (ZkCreateTransportCtx(QxGetZkLibCtx(s.lumo), ZkTransportImplHttpsCurl, &info, &transport) != 0) {
            state.SkipWithError("transport");
            break;
        }
        ZkDestroyTransportCtx(&transport);
    }
}

void BM_ReferenceDelegatedTransport(benchmark::State &state) {
    Setup &s = setup();
    for (auto _ : state) {
        ZkTransportCtx *transport = nullptr;
        if (ZkCreateTransportCtx(QxGetZkLibCtx(s.lumo), ZkTransportImplDelegatedCurl, nullptr, &transport) != 0) {
            state.SkipWithError("transport");
            break;
        }
        ZkDestroyTransportCtx(&transport);
    }
}

BENCHMARK(BM_LumoTransportUserPassword);
BENCHMARK(BM_ReferenceHttpsTransport);
BENCHMARK(BM_LumoTransportSharedSecret);
BENCHMARK(BM_ReferenceDelegatedTransport);

} // namespace
