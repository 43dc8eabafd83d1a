// fpe_object_bench.cpp - protect and access through the FPE object (key
// path, AES-128, FFX id 30), next to the bare FF1 cipher the object runs.
//
// Rows, all from one run:
//   FpeObjectProtect/<kind>, FpeObjectAccess/<kind>: one value through
//     ZkFPEncrypt / ZkFPDecrypt of an initialised object;
//       kind 0: a 16-digit number, letters and numbers (FFX over numbers);
//       kind 1: a 20-character alphanumeric value, letters and numbers;
//       kind 2: a decimal number of -9,999,999.99 .. 9,999,999.99, numbers;
//   BareFf1/16: the same 16 digits through an FFX cipher object with the
//     ASCII packer (CorxCipherReInit + ZkEncryptFinal, no object around it),
//     the reference for the cipher work of one value;
//   BareFfxNumbersTweaked/16: the same through FFX over numbers, the cipher
//     id 30 builds for letters and numbers, with a new tweak per value as
//     the object sets it: the object's own cost is the difference;
//   BareFfxNumbers/16: FFX over numbers keeping its creation tweak, the
//     share of the per-value tweak in the cipher's cost.
// items_per_second is values per second on one core; the counter
// allocs_per_value is the number of memory-table allocations per value,
// counted by an instrumented memory provider.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/counting_memory.h"
#include "qbr-core/crypto/algorithms/ffx/ffx.h"
#include "qbr-core/crypto/object/algobj.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/zk_ffx.h"
#include "quiblumo/zk_fpe.h"
#include "quiblumo/zk_fpe_packing.h"

namespace {

unsigned char gKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                          0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
const unsigned char gTweak[] = "accounts.card_number";
constexpr ZkU32 kTweakLength = sizeof gTweak - 1;

std::vector<std::string> values(int kind) {
    std::mt19937_64 rng(7);
    std::vector<std::string> out(256);
    static const char kAlnum[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    for (auto &value : out) {
        switch (kind) {
        case 0:
            for (int i = 0; i < 16; ++i)
                value += static_cast<char>('0' + rng() % 10);
            break;
        case 1:
            for (int i = 0; i < 20; ++i)
                value += kAlnum[rng() % 62];
            break;
        default: {
            // -9,999,999.99 .. 9,999,999.99 with grouping
            const long cents = static_cast<long>(rng() % 1999999999ull) - 999999999l;
            const long whole = (cents < 0 ? -cents : cents) / 100;
            std::string digits = std::to_string(whole);
            std::string grouped;
            for (std::size_t i = 0; i < digits.size(); ++i) {
                if (i != 0 && (digits.size() - i) % 3 == 0)
                    grouped += ',';
                grouped += digits[i];
            }
            const long fraction = (cents < 0 ? -cents : cents) % 100;
            value = (cents < 0 ? "-" : "") + grouped + "." + (fraction < 10 ? "0" : "") + std::to_string(fraction);
        }
        }
    }
    return out;
}

class ObjectSetup {
public:
    explicit ObjectSetup(int kind) {
        qbr::test::countingMemory().reset();
        ok_ = ZkCreateLibCtx(qbr::test::countingMemoryImpl, nullptr, ZkThreadImplPThread, nullptr, &ctx_) == 0 &&
              ZkCreateMpIntCtx(ctx_, ZkMpIntImplOpenSSL, nullptr, &mp_) == 0 &&
              ZkSetLibCtxParam(ctx_, ZkLibCtxParamMpCtx, mp_) == 0 &&
              ZkCreateKeyObject(ctx_, ZkKeyImplDefault, nullptr, &key_) == 0;
        ZkItem item{gKey, 16};
        ok_ = ok_ && ZkSetKeyParam(key_, ZkKeyParamAES, &item) == 0;
        ZkFPENumbersInfo numbers{"-9,999,999.99", "9,999,999.99", mp_};
        for (ZkFPEObject **object : {&enc_, &dec_}) {
            ok_ = ok_ && (kind == 2 ? ZkCreateFPEObject(ctx_, ZkFPEImplNumbers, &numbers, object)
                                    : ZkCreateFPEObject(ctx_, ZkFPEImplLettersNumbers, nullptr, object)) == 0;
        }
        ok_ = ok_ && ZkFPEncryptInitKey(enc_, ZK_FPE_ALG_FFX, key_, 0, nullptr, nullptr, nullptr, 0) == 0 &&
              ZkFPDecryptInitKey(dec_, ZK_FPE_ALG_FFX, key_, 0, nullptr, nullptr, nullptr, 0) == 0;
    }
    ~ObjectSetup() {
        ZkDestroyFPEObject(&enc_);
        ZkDestroyFPEObject(&dec_);
        ZkDestroyKeyObject(&key_);
        ZkDestroyMpIntCtx(&mp_);
        ZkDestroyLibCtx(&ctx_);
    }
    ObjectSetup(const ObjectSetup &) = delete;
    ObjectSetup &operator=(const ObjectSetup &) = delete;

    bool ok() const { return ok_; }
    ZkFPEObject *enc() const { return enc_; }
    ZkFPEObject *dec() const { return dec_; }

private:
    bool ok_ = false;
    ZkLibCtx *ctx_ = nullptr;
    ZkMpIntCtx *mp_ = nullptr;
    ZkKeyObject *key_ = nullptr;
    ZkFPEObject *enc_ = nullptr;
    ZkFPEObject *dec_ = nullptr;
};

void runObject(benchmark::State &state, bool protect) {
    const int kind = static_cast<int>(state.range(0));
    ObjectSetup setup(kind);
    if (!setup.ok()) {
        state.SkipWithError("set-up failed");
        return;
    }
    std::vector<std::string> inputs = values(kind);
    unsigned char out[64];
    ZkU32 length = 0;
    if (!protect) {
        // Access runs on protected values.
        for (auto &value : inputs) {
            if (ZkFPEncrypt(setup.enc(), nullptr, gTweak, kTweakLength,
                            reinterpret_cast<const unsigned char *>(value.data()),
                            static_cast<ZkU32>(value.size()), out, sizeof out, &length) != 0) {
                state.SkipWithError("protect failed");
                return;
            }
            value.assign(reinterpret_cast<char *>(out), length);
        }
    }
    ZkFPEObject *object = protect ? setup.enc() : setup.dec();
    auto call = protect ? ZkFPEncrypt : ZkFPDecrypt;
    auto &memory = qbr::test::countingMemory();
    const long before = memory.allocations.load();
    std::size_t i = 0;
    for (auto _ : state) {
        const std::string &value = inputs[i++ & 255];
        if (call(object, nullptr, gTweak, kTweakLength, reinterpret_cast<const unsigned char *>(value.data()),
                 static_cast<ZkU32>(value.size()), out, sizeof out, &length) != 0) {
            state.SkipWithError("value failed");
            break;
        }
        benchmark::DoNotOptimize(out);
    }
    const long allocations = memory.allocations.load() - before;
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.counters["allocs_per_value"] =
        state.iterations() != 0 ? static_cast<double>(allocations) / static_cast<double>(state.iterations()) : 0.0;
}

void FpeObjectProtect(benchmark::State &state) { runObject(state, true); }
BENCHMARK(FpeObjectProtect)->ArgName("kind")->DenseRange(0, 2);

void FpeObjectAccess(benchmark::State &state) { runObject(state, false); }
BENCHMARK(FpeObjectAccess)->ArgName("kind")->DenseRange(0, 2);

// The same 16-digit values through a bare cipher object keyed once: FFX
// (FF1) with its tweak set at creation, or FFX over numbers (what id 30
// builds for letters and numbers) given a new 16-byte tweak per value as
// the object does.
void runBare(benchmark::State &state, ZkAlgorithmImpl impl, bool tweakPerValue) {
    qbr::test::countingMemory().reset();
    ZkLibCtx *ctx = nullptr;
    ZkMpIntCtx *mp = nullptr;
    ZkKeyObject *key = nullptr;
    ZkAlgorithmObject *cipher = nullptr;
    ZkItem item{gKey, 16};
    ZkFPERange digits{48, 57, 0, 9, 48, 48, 10};
    ZkFPERangeList list{1, ZK_FPE_RANGE_KIND_ALPHABET, 0, 0, 0, &digits};
    bool ok = ZkCreateLibCtx(qbr::test::countingMemoryImpl, nullptr, ZkThreadImplPThread, nullptr, &ctx) == 0 &&
              ZkCreateMpIntCtx(ctx, ZkMpIntImplOpenSSL, nullptr, &mp) == 0;
    ZkFFXInfo info{ZkAlgorithmImplAES, nullptr, ZkFPEPackingASCII, mp, mp, gKey, 16, 0};
    ok = ok && ZkCreateAlgorithmObject(ctx, impl, &info, &cipher) == 0 &&
         ZkSetAlgorithmParam(cipher, ZkAlgorithmParamFPERangeList, &list) == 0 &&
         ZkCreateKeyObject(ctx, ZkKeyImplDefault, nullptr, &key) == 0 &&
         ZkSetKeyParam(key, ZkKeyParamAES, &item) == 0 && ZkEncryptInit(cipher, key) == 0;
    if (!ok) {
        state.SkipWithError("set-up failed");
    } else {
        const auto inputs = values(0);
        unsigned char out[16];
        unsigned char tweak[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
        ZkItem tweakItem{tweak, 16};
        ZkU32 written = 0;
        auto &memory = qbr::test::countingMemory();
        const long before = memory.allocations.load();
        std::size_t i = 0;
        for (auto _ : state) {
            const std::string &value = inputs[i++ & 255];
            tweak[0] = static_cast<unsigned char>(i);
            if (CorxCipherReInit(cipher) != 0 ||
                (tweakPerValue &&
                 CorxAlgorithmParamNewTweakVector(cipher, &tweakItem, ZK_SEL_ALGORITHM_PARAM_SET) != 0) ||
                ZkEncryptFinal(cipher, nullptr, reinterpret_cast<const unsigned char *>(value.data()), 16, out, 16,
                               &written) != 0) {
                state.SkipWithError("encryption failed");
                break;
            }
            benchmark::DoNotOptimize(out);
        }
        const long allocations = memory.allocations.load() - before;
        state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
        state.counters["allocs_per_value"] =
            state.iterations() != 0 ? static_cast<double>(allocations) / static_cast<double>(state.iterations()) : 0.0;
    }
    ZkDestroyAlgorithmObject(&cipher);
    ZkDestroyKeyObject(&key);
    ZkDestroyMpIntCtx(&mp);
    ZkDestroyLibCtx(&ctx);
}

void BareFf1(benchmark::State &state) { runBare(state, ZkAlgorithmImplFFX, false); }
BENCHMARK(BareFf1)->ArgName("digits")->Arg(16);

void BareFfxNumbersTweaked(benchmark::State &state) { runBare(state, CorxAlgorithmImplFFXNumbers, true); }
BENCHMARK(BareFfxNumbersTweaked)->ArgName("digits")->Arg(16);

void BareFfxNumbers(benchmark::State &state) { runBare(state, CorxAlgorithmImplFFXNumbers, false); }
BENCHMARK(BareFfxNumbers)->ArgName("digits")->Arg(16);


} // namespace
