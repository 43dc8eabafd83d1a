// fpe_threads_bench.cpp - FPE protect on 1, 2, 4 and 8 threads, each thread
// with its own FPE object (and key object) on one library context shared by
// all of them, next to the same run of the bare FFX cipher (FF1 over the
// same digits, one cipher object per thread) as the reference of what the
// cipher alone scales to.
//
// Rows (wall-clock time, all threads of a row running at once):
//   FpeProtectThreads/threads:N  ZkFPEncrypt of a 16-digit value, letters
//                                and numbers (FFX over numbers, id 30);
//   BareFf1Threads/threads:N     the same digits through CorxCipherReInit +
//                                ZkEncryptFinal of an FFX object.
// items_per_second is values per second over all threads; the counter
// cpu_ns_per_value is each thread's own CPU time (CLOCK_THREAD_CPUTIME_ID)
// per value, averaged over the threads, so that a loaded machine shows up
// as lower throughput but not as higher CPU cost, while contention (a lock
// or the allocator shared by the threads) raises the CPU cost per value.
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "qbr-core/crypto/object/algobj.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/zk_ffx.h"
#include "quiblumo/zk_fpe.h"
#include "quiblumo/zk_fpe_packing.h"

namespace {

const unsigned char gKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                                0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
const unsigned char gTweak[] = "accounts.card_number";
constexpr ZkU32 kTweakLength = sizeof gTweak - 1;

// The library context every thread shares, made once.
struct Shared {
    ZkLibCtx *ctx = nullptr;
    ZkMpIntCtx *mp = nullptr;
};

const Shared &shared() {
    static const Shared made = [] {
        Shared s;
        if (ZkCreateLibCtx(ZkMemoryImplDefault, nullptr, ZkThreadImplPThread, nullptr, &s.ctx) != 0 ||
            ZkCreateMpIntCtx(s.ctx, ZkMpIntImplOpenSSL, nullptr, &s.mp) != 0 ||
            ZkSetLibCtxParam(s.ctx, ZkLibCtxParamMpCtx, s.mp) != 0)
            std::abort();
        return s;
    }();
    return made;
}

std::vector<std::string> digitValues(std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<std::string> out(256);
    for (auto &value : out)
        for (int i = 0; i < 16; ++i)
            value += static_cast<char>('0' + rng() % 10);
    return out;
}

std::int64_t threadCpuNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

ZkKeyObject *newKey(ZkLibCtx *ctx) {
    ZkKeyObject *key = nullptr;
    ZkItem item{const_cast<unsigned char *>(gKey), 16};
    if (ZkCreateKeyObject(ctx, ZkKeyImplDefault, nullptr, &key) != 0 || ZkSetKeyParam(key, ZkKeyParamAES, &item) != 0)
        ZkDestroyKeyObject(&key);
    return key;
}

// Runs `value(i)` per iteration and reports the rows' counters.
template <typename Value>
void timed(benchmark::State &state, Value &&value) {
    const std::int64_t cpuBefore = threadCpuNanoseconds();
    std::size_t i = 0;
    for (auto _ : state) {
        if (!value(i++ & 255)) {
            state.SkipWithError("value failed");
            break;
        }
    }
    const std::int64_t cpu = threadCpuNanoseconds() - cpuBefore;
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.counters["cpu_ns_per_value"] = benchmark::Counter(
        state.iterations() != 0 ? static_cast<double>(cpu) / static_cast<double>(state.iterations()) : 0.0,
        benchmark::Counter::kAvgThreads);
}

void FpeProtectThreads(benchmark::State &state) {
    const Shared &s = shared();
    ZkKeyObject *key = newKey(s.ctx);
    ZkFPEObject *object = nullptr;
    const bool ok = key != nullptr && ZkCreateFPEObject(s.ctx, ZkFPEImplLettersNumbers, nullptr, &object) == 0 &&
                    ZkFPEncryptInitKey(object, ZK_FPE_ALG_FFX, key, 0, nullptr, nullptr, nullptr, 0) == 0;
    const auto inputs = digitValues(static_cast<std::uint64_t>(state.thread_index()) + 1);
    unsigned char out[64];
    ZkU32 length = 0;
    if (!ok) {
        state.SkipWithError("set-up failed");
    } else {
        timed(state, [&](std::size_t i) {
            const std::string &value = inputs[i];
            const bool done = ZkFPEncrypt(object, nullptr, gTweak, kTweakLength,
                                          reinterpret_cast<const unsigned char *>(value.data()),
                                          static_cast<ZkU32>(value.size()), out, sizeof out, &length) == 0;
            benchmark::DoNotOptimize(out);
            return done;
        });
    }
    ZkDestroyFPEObject(&object);
    ZkDestroyKeyObject(&key);
}
BENCHMARK(FpeProtectThreads)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

void BareFf1Threads(benchmark::State &state) {
    const Shared &s = shared();
    ZkKeyObject *key = newKey(s.ctx);
    ZkAlgorithmObject *cipher = nullptr;
    ZkFPERange digits{48, 57, 0, 9, 48, 48, 10};
    ZkFPERangeList list{1, ZK_FPE_RANGE_KIND_ALPHABET, 0, 0, 0, &digits};
    ZkFFXInfo info{ZkAlgorithmImplAES, nullptr, ZkFPEPackingASCII, s.mp, s.mp,
                   const_cast<unsigned char *>(gKey), 16, 0};
    const bool ok = key != nullptr && ZkCreateAlgorithmObject(s.ctx, ZkAlgorithmImplFFX, &info, &cipher) == 0 &&
                    ZkSetAlgorithmParam(cipher, ZkAlgorithmParamFPERangeList, &list) == 0 &&
                    ZkEncryptInit(cipher, key) == 0;
    const auto inputs = digitValues(static_cast<std::uint64_t>(state.thread_index()) + 1);
    unsigned char out[16];
    ZkU32 written = 0;
    if (!ok) {
        state.SkipWithError("set-up failed");
    } else {
        timed(state, [&](std::size_t i) {
            const std::string &value = inputs[i];
            const bool done = CorxCipherReInit(cipher) == 0 &&
                              ZkEncryptFinal(cipher, nullptr, reinterpret_cast<const unsigned char *>(value.data()),
                                             16, out, sizeof out, &written) == 0;
            benchmark::DoNotOptimize(out);
            return done;
        });
    }
    ZkDestroyAlgorithmObject(&cipher);
    ZkDestroyKeyObject(&key);
}
BENCHMARK(BareFf1Threads)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

} // namespace
