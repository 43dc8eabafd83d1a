// embedded_fpe_bench.cpp - a 16-digit card number through the embedded API,
// next to the toolkit FPE object it drives, all in one run.
//
// Rows:
//   EmbeddedProtect: QjProtect of a card-format protection object (target
//     at most 3 microseconds per value on one core);
//   ToolkitProtect: ZkFPEncrypt of the toolkit FPE object inside that same
//     object (same key, format and tweak): the embedded layer's own cost is
//     the difference;
//   EmbeddedAccess: QjAccess of an access object;
//   OneCallProtect: the Lumo one-call QxFPEProtect (identity, transport,
//     object and key for every value); the counter ratio_to_object is its
//     time per value over EmbeddedProtect's;
//   EmbeddedProtectThreads/threads:N: N threads each with its own
//     protection object on one context (items_per_second is the total).
// Keys come from the local test transport (the files of tools/make-ksinfo)
// once and are then kept in the context's memory store, from which the
// one-call row takes them for every value.
// items_per_second is values per second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "quiblumo/qj_api.h"
#include "quiblumo/quiblumo.h"

namespace {

constexpr char kIdentity[] = "bench::localtest.qro#1";
constexpr char kSecret[] = "bench-secret";
constexpr char kFormat[] = "pre4FormatType=cc@";

std::vector<std::string> cards() {
    std::mt19937_64 rng(16);
    std::vector<std::string> out(256);
    for (std::string &card : out)
        for (int i = 0; i < 16; ++i)
            card += static_cast<char>('0' + rng() % 10);
    return out;
}

struct Setup {
    std::string dir;
    QjLibCtx *ctx = nullptr;
    std::vector<std::string> values = cards();
    double protectSeconds = 0; // per value, measured by EmbeddedProtect
    Setup() {
        char pattern[] = "/tmp/qbr-bench-embedded-XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            return;
        dir = std::string(pattern) + "/ks";
        if (std::system(("sh '" QBR_SOURCE_DIR "/tools/make-ksinfo' -o '" + dir + "' >/dev/null 2>&1").c_str()) != 0)
            return;
        QxInternalSetLocalTestParams(const_cast<char *>(dir.c_str()), nullptr);
        if (QxCreateLibCtx(LIB_CTX_LOCAL_TEST_TRANSPORT | LIB_CTX_MEMORY_STORAGE | LIB_CTX_NO_POLICY,
                           CHARACTER_SET_ASCII, nullptr, nullptr, nullptr, nullptr, &ctx) != 0) {
            QxDestroyLibCtx(&ctx);
            return;
        }
        // The local test transport is given a pair, as a key server's
        // client would present one, so the memory store binds the key to
        // it as it does for a real key server's client.
        void *transport = nullptr;
        ZkUserPassInfo pair{"bench", "local test"};
        if (ZkGetLibCtxParam(QxGetZkLibCtx(ctx), ZkLibCtxParamTransportCtx, &transport) != 0 ||
            ZkSetTransportParam(static_cast<ZkTransportCtx *>(transport), ZkTransportParamUserPass, &pair) != 0)
            QxDestroyLibCtx(&ctx);
    }
    ~Setup() {
        QxDestroyLibCtx(&ctx);
        if (!dir.empty())
            std::system(("rm -rf '" + dir.substr(0, dir.size() - 3) + "'").c_str());
    }
};

Setup &setup() {
    static Setup s;
    return s;
}

QxFPEObject *makeObject(bool protect) {
    QjFPEParams_v1 p = QjFPEParamsDefaults_v1;
    p.protect = protect ? 1 : 0;
    p.access = protect ? 0 : 1;
    p.format = kFormat;
    p.identity = kIdentity;
    p.sharedSecret = kSecret;
    QxFPEObject *fpe = nullptr;
    return QjCreateFPE(setup().ctx, &p, &fpe) == 0 ? fpe : nullptr;
}

// Protects every value of the set in turn with QjProtect.
bool protectLoop(benchmark::State &state, QxFPEObject *fpe) {
    const std::vector<std::string> &values = setup().values;
    unsigned char out[32];
    QjProtectParams_v1 p = QjProtectParamsDefaults_v1;
    p.ciphertext = out;
    p.ciphertextBufferSize = sizeof out;
    p.plaintextLen = 16;
    std::size_t i = 0;
    for (auto _ : state) {
        p.plaintext = reinterpret_cast<const unsigned char *>(values[i++ & 255].data());
        if (QjProtect(fpe, &p) != 0) {
            state.SkipWithError("QjProtect");
            return false;
        }
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
    return true;
}

void BM_EmbeddedProtect(benchmark::State &state) {
    QxFPEObject *fpe = makeObject(true);
    if (fpe == nullptr) {
        state.SkipWithError("QjCreateFPE");
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    if (protectLoop(state, fpe) && state.iterations() > 0)
        setup().protectSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                                 static_cast<double>(state.iterations());
    QjDestroyFPE(&fpe);
}

void BM_ToolkitProtect(benchmark::State &state) {
    QxFPEObject *fpe = makeObject(true);
    ZkFPEObject *zk = nullptr;
    if (fpe == nullptr || qjTest_GetLastZkFPEObjCreated(&fpe, &zk) != 0 || zk == nullptr) {
        state.SkipWithError("object");
        QjDestroyFPE(&fpe);
        return;
    }
    const std::vector<std::string> &values = setup().values;
    unsigned char out[32];
    std::size_t i = 0;
    for (auto _ : state) {
        ZkU32 length = 0;
        const std::string &value = values[i++ & 255];
        if (ZkFPEncrypt(zk, nullptr, nullptr, 0, reinterpret_cast<const unsigned char *>(value.data()), 16, out,
                        sizeof out, &length) != 0) {
            state.SkipWithError("ZkFPEncrypt");
            break;
        }
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
    QjDestroyFPE(&fpe);
}

void BM_EmbeddedAccess(benchmark::State &state) {
    QxFPEObject *protector = makeObject(true);
    QxFPEObject *accessor = makeObject(false);
    if (protector == nullptr || accessor == nullptr) {
        state.SkipWithError("QjCreateFPE");
        QjDestroyFPE(&protector);
        QjDestroyFPE(&accessor);
        return;
    }
    // The ciphertexts of the set, then access them in turn.
    std::vector<std::string> ciphers;
    for (const std::string &value : setup().values) {
        unsigned char out[32];
        QjProtectParams_v1 p = QjProtectParamsDefaults_v1;
        p.plaintext = reinterpret_cast<const unsigned char *>(value.data());
        p.plaintextLen = 16;
        p.ciphertext = out;
        p.ciphertextBufferSize = sizeof out;
        if (QjProtect(protector, &p) != 0) {
            state.SkipWithError("QjProtect");
            return;
        }
        ciphers.emplace_back(reinterpret_cast<char *>(out), p.ciphertextLen);
    }
    unsigned char back[32];
    QjAccessParams_v1 a = QjAccessParamsDefaults_v1;
    a.plaintext = back;
    a.plaintextBufferSize = sizeof back;
    a.ciphertextLen = 16;
    std::size_t i = 0;
    for (auto _ : state) {
        a.ciphertext = reinterpret_cast<const unsigned char *>(ciphers[i++ & 255].data());
        if (QjAccess(accessor, &a) != 0) {
            state.SkipWithError("QjAccess");
            break;
        }
        benchmark::DoNotOptimize(back);
    }
    state.SetItemsProcessed(state.iterations());
    QjDestroyFPE(&protector);
    QjDestroyFPE(&accessor);
}

void BM_OneCallProtect(benchmark::State &state) {
    Setup &s = setup();
    if (s.ctx == nullptr) {
        state.SkipWithError("context");
        return;
    }
    char out[32];
    std::size_t i = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        ZkU32 length = 0;
        if (QxFPEProtect(s.ctx, kIdentity, "cc", nullptr, AUTH_METHOD_SHARED_SECRET, kSecret,
                         s.values[i++ & 255].c_str(), out, sizeof out, &length) != 0) {
            state.SkipWithError("QxFPEProtect");
            return;
        }
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
    const double perValue = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                            static_cast<double>(state.iterations());
    if (s.protectSeconds > 0)
        state.counters["ratio_to_object"] = perValue / s.protectSeconds;
}

// Each thread its own object; the objects are made before the timing.
void BM_EmbeddedProtectThreads(benchmark::State &state) {
    QxFPEObject *fpe = makeObject(true);
    if (fpe == nullptr) {
        state.SkipWithError("QjCreateFPE");
        return;
    }
    protectLoop(state, fpe);
    QjDestroyFPE(&fpe);
}

} // namespace

BENCHMARK(BM_EmbeddedProtect);
BENCHMARK(BM_ToolkitProtect);
BENCHMARK(BM_EmbeddedAccess);
BENCHMARK(BM_OneCallProtect);
BENCHMARK(BM_EmbeddedProtectThreads)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();
