// qx_fpe_bench.cpp - QX::FPE::Protect of a 16-digit card number next to the
// Lumo C call it wraps, QxintFPEObjectProtectWithLength_withKeyNum, on an
// equal object (same context, identity, format and credentials), in one run.
//
// Rows:
//   ClassProtect: QX::FPE::Protect (std::string in and out, a heap output
//     buffer per value);
//   CProtect: the C call into a stack buffer; the class layer's own cost is
//     the difference;
//   ClassAccess: QX::FPE::Access of the protected values.
// Keys come from the local test transport (the files of tools/make-ksinfo)
// once and are then kept in the context's memory store.  items_per_second
// is values per second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "quiblumo/qj_libctx.h"
#include "quiblumo/qx_fpe.h"
#include "quiblumo/qx_fpe_class.hpp"
#include "quiblumo/qx_library_context.hpp"
#include "quiblumo/zk_libctx.h"
#include "quiblumo/zk_transport.h"

namespace {

constexpr char kIdentity[] = "bench::localtest.qro#1";
constexpr char kMethod[] = "SharedSecret";
constexpr char kSecret[] = "bench-secret";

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
    std::unique_ptr<QX::LibraryContext> ctx;
    std::vector<std::string> values = cards();
    Setup() {
        char pattern[] = "/tmp/qbr-bench-qx-XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            return;
        dir = std::string(pattern) + "/ks";
        if (std::system(("sh '" QBR_SOURCE_DIR "/tools/make-ksinfo' -o '" + dir + "' >/dev/null 2>&1").c_str()) != 0)
            return;
        QxInternalSetLocalTestParams(const_cast<char *>(dir.c_str()), nullptr);
        try {
            ctx = std::make_unique<QX::LibraryContext>(
                LIB_CTX_LOCAL_TEST_TRANSPORT | LIB_CTX_MEMORY_STORAGE | LIB_CTX_NO_POLICY, CHARACTER_SET_ASCII, "", "",
                "", "");
        } catch (const QX::Exception &) {
            return;
        }
        // The pair a key server's client would present, to which the
        // memory store binds the key.
        void *transport = nullptr;
        ZkUserPassInfo pair{"bench", "local test"};
        if (ZkGetLibCtxParam(QxGetZkLibCtx(ctx->GetLibCtx()), ZkLibCtxParamTransportCtx, &transport) != 0 ||
            ZkSetTransportParam(static_cast<ZkTransportCtx *>(transport), ZkTransportParamUserPass, &pair) != 0)
            ctx.reset();
    }
    ~Setup() {
        ctx.reset();
        if (!dir.empty())
            std::system(("rm -rf '" + dir.substr(0, dir.size() - 3) + "'").c_str());
    }
};

Setup &setup() {
    static Setup s;
    return s;
}

std::unique_ptr<QX::FPE> classObject(int mode) {
    try {
        return std::make_unique<QX::FPE>(*setup().ctx, 0u, kIdentity, "cc", "", kMethod, kSecret, mode);
    } catch (const QX::Exception &) {
        return nullptr;
    }
}

void BM_ClassProtect(benchmark::State &state) {
    if (!setup().ctx) {
        state.SkipWithError("context");
        return;
    }
    std::unique_ptr<QX::FPE> fpe = classObject(0);
    if (!fpe) {
        state.SkipWithError("QX::FPE");
        return;
    }
    const std::vector<std::string> &values = setup().values;
    std::size_t i = 0;
    for (auto _ : state) {
        std::string out = fpe->Protect(values[i++ & 255]);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_CProtect(benchmark::State &state) {
    if (!setup().ctx) {
        state.SkipWithError("context");
        return;
    }
    QxFPEObject *fpe = nullptr;
    if (QxCreateFPEObject(setup().ctx->GetLibCtx(), 0, kIdentity, "cc", nullptr, kMethod, kSecret,
                          QX_FPE_MODE_PROTECT, &fpe) != 0) {
        state.SkipWithError("QxCreateFPEObject");
        return;
    }
    const std::vector<std::string> &values = setup().values;
    unsigned char out[116];
    std::size_t i = 0;
    for (auto _ : state) {
        const std::string &value = values[i++ & 255];
        ZkU32 length = 0;
        if (QxintFPEObjectProtectWithLength_withKeyNum(fpe, 0, reinterpret_cast<const unsigned char *>(value.data()),
                                                       16, out, sizeof out, &length) != 0) {
            state.SkipWithError("QxintFPEObjectProtectWithLength_withKeyNum");
            break;
        }
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
    QxDestroyFPEObject(&fpe);
}

void BM_ClassAccess(benchmark::State &state) {
    if (!setup().ctx) {
        state.SkipWithError("context");
        return;
    }
    std::unique_ptr<QX::FPE> enc = classObject(0);
    std::unique_ptr<QX::FPE> dec = classObject(1);
    if (!enc || !dec) {
        state.SkipWithError("QX::FPE");
        return;
    }
    std::vector<std::string> ciphers;
    for (const std::string &value : setup().values)
        ciphers.push_back(enc->Protect(value));
    std::size_t i = 0;
    for (auto _ : state) {
        std::string back = dec->Access(ciphers[i++ & 255]);
        benchmark::DoNotOptimize(back);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_ClassProtect);
BENCHMARK(BM_CProtect);
BENCHMARK(BM_ClassAccess);

} // namespace
