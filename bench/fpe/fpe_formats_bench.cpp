// fpe_formats_bench.cpp - protect through the FPE object with the structured
// formats (key path, AES-128, FFX id 30), next to the bare FF1 cipher on the
// same number of digits, all in one run.
//
// Rows:
//   FormatProtect/format:0  a social-security number, mode 9 (nine digits
//                           with separators, all protected);
//   FormatProtect/format:1  a 16-digit card, 6 leading and 4 trailing digits
//                           retained, Luhn kept (5 digits protected and the
//                           adjust digit rewritten), settings form;
//   FormatProtectDate/unit:0 a date record of day granularity, 1900 .. 2099;
//   BareFf1/digits:n        n digits through a bare FFX cipher object with
//                           the ASCII packer over the digits (CorxCipherReInit,
//                           a new tweak, ZkEncryptFinal): the cipher work the
//                           formats wrap; 9 for the social-security number, 5
//                           for the card's protected digits, 16 for a whole card.
// items_per_second is values per second on one core; allocs_per_value the
// memory-table allocations per value of the format rows, counted by the
// instrumented memory provider of the tests.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/counting_memory.h"
#include "qbr-core/crypto/object/algobj.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/zk_ffx.h"
#include "quiblumo/zk_fpe.h"
#include "quiblumo/zk_fpe_packing.h"
#include "quiblumo/zk_selectors.h"

namespace {

unsigned char gKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                          0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
const unsigned char gTweak[] = "customers.row";
constexpr ZkU32 kTweakLength = sizeof gTweak - 1;
constexpr std::size_t kValues = 256;

std::string digits(std::mt19937_64 &rng, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += static_cast<char>('0' + rng() % 10);
    return out;
}

// Text values: 0 social-security numbers, 1 card numbers (valid by Luhn).
// Sets the allocation counter of a row from the count before its loop.
void countAllocations(benchmark::State &state, long before) {
    const long allocations = qbr::test::countingMemory().allocations.load() - before;
    state.counters["allocs_per_value"] =
        state.iterations() != 0 ? static_cast<double>(allocations) / static_cast<double>(state.iterations()) : 0.0;
}

std::vector<std::string> values(int format) {
    std::mt19937_64 rng(11);
    std::vector<std::string> out(kValues);
    for (auto &value : out) {
        if (format == 0) {
            const std::string d = digits(rng, 9);
            value = d.substr(0, 3) + "-" + d.substr(3, 2) + "-" + d.substr(5);
            continue;
        }
        std::string d = digits(rng, 15);
        // The check digit that makes the number valid (ISO/IEC 7812-1).
        int sum = 0;
        for (int i = 0; i < 15; ++i) {
            int v = d[static_cast<std::size_t>(i)] - '0';
            if (i % 2 == 0)  // doubled: the check digit follows at position 15
                v = v * 2 > 9 ? v * 2 - 9 : v * 2;
            sum += v;
        }
        d += static_cast<char>('0' + (10 - sum % 10) % 10);
        value = d.substr(0, 4) + " " + d.substr(4, 4) + " " + d.substr(8, 4) + " " + d.substr(12);
    }
    return out;
}

// A library context, an AES key and one FPE object initialised to protect.
class ObjectSetup {
public:
    ObjectSetup(ZkFPEImpl impl, void *info) {
        ok_ = ZkCreateLibCtx(qbr::test::countingMemoryImpl, nullptr, ZkThreadImplPThread, nullptr, &ctx_) == 0 &&
              ZkCreateMpIntCtx(ctx_, ZkMpIntImplOpenSSL, nullptr, &mp_) == 0 &&
              ZkSetLibCtxParam(ctx_, ZkLibCtxParamMpCtx, mp_) == 0 &&
              ZkCreateKeyObject(ctx_, ZkKeyImplDefault, nullptr, &key_) == 0;
        ZkItem item{gKey, 16};
        ok_ = ok_ && ZkSetKeyParam(key_, ZkKeyParamAES, &item) == 0 &&
              ZkCreateFPEObject(ctx_, impl, info, &object_) == 0 &&
              ZkFPEncryptInitKey(object_, ZK_FPE_ALG_FFX, key_, 0, nullptr, nullptr, nullptr, 0) == 0;
    }
    ~ObjectSetup() {
        ZkDestroyFPEObject(&object_);
        ZkDestroyKeyObject(&key_);
        ZkDestroyMpIntCtx(&mp_);
        ZkDestroyLibCtx(&ctx_);
    }
    ObjectSetup(const ObjectSetup &) = delete;
    ObjectSetup &operator=(const ObjectSetup &) = delete;

    bool ok() const { return ok_; }
    ZkFPEObject *object() const { return object_; }

private:
    bool ok_ = false;
    ZkLibCtx *ctx_ = nullptr;
    ZkMpIntCtx *mp_ = nullptr;
    ZkKeyObject *key_ = nullptr;
    ZkFPEObject *object_ = nullptr;
};

void FormatProtect(benchmark::State &state) {
    const int format = static_cast<int>(state.range(0));
    ZkFPESocialSecurityNumbersInfo ssn{ZK_FPE_SSN_MODE_ALL};
    ZkFPECreditCardsInfo card{6, 4, ZK_FPE_CC_LUHN_KEEP};
    ObjectSetup setup(format == 0 ? ZkFPEImplSocialSecurityNumbers : ZkFPEImplCreditCardsEx,
                      format == 0 ? static_cast<void *>(&ssn) : static_cast<void *>(&card));
    if (!setup.ok()) {
        state.SkipWithError("set-up failed");
        return;
    }
    const std::vector<std::string> inputs = values(format);
    unsigned char out[64];
    ZkU32 length = 0;
    std::size_t i = 0;
    const long before = qbr::test::countingMemory().allocations.load();
    for (auto _ : state) {
        const std::string &value = inputs[i++ % kValues];
        if (ZkFPEncrypt(setup.object(), nullptr, gTweak, kTweakLength,
                        reinterpret_cast<const unsigned char *>(value.data()), static_cast<ZkU32>(value.size()), out,
                        sizeof out, &length) != 0) {
            state.SkipWithError("protect failed");
            break;
        }
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    countAllocations(state, before);
}
BENCHMARK(FormatProtect)->ArgName("format")->DenseRange(0, 1);

void FormatProtectDate(benchmark::State &state) {
    ZkFPEDateInfo info{1900, 2099};
    ObjectSetup setup(ZkFPEImplDate, &info);
    if (!setup.ok()) {
        state.SkipWithError("set-up failed");
        return;
    }
    std::mt19937_64 rng(13);
    std::vector<ZkFPEDateRecord> inputs(kValues);
    for (auto &date : inputs) {
        date = ZkFPEDateRecord{-1, -1, -1, -1, -1, -1, -1, -1, -1};
        date.year = 1900 + static_cast<int32_t>(rng() % 200);
        date.month = 1 + static_cast<int32_t>(rng() % 12);
        date.day = 1 + static_cast<int32_t>(rng() % 28);
    }
    ZkFPEDateRecord out{};
    std::size_t i = 0;
    const long before = qbr::test::countingMemory().allocations.load();
    for (auto _ : state) {
        if (ZkFPEncryptDate(setup.object(), nullptr, gTweak, kTweakLength, &inputs[i++ % kValues], &out) != 0) {
            state.SkipWithError("protect failed");
            break;
        }
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    countAllocations(state, before);
}
BENCHMARK(FormatProtectDate)->ArgName("unit")->Arg(0);

// n digits through a bare FFX (FF1) cipher keyed once, a new tweak per value
// as the object sets it.
void BareFf1(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    ZkLibCtx *ctx = nullptr;
    ZkMpIntCtx *mp = nullptr;
    ZkKeyObject *key = nullptr;
    ZkAlgorithmObject *cipher = nullptr;
    ZkItem item{gKey, 16};
    ZkFPERange range{48, 57, 0, 9, 48, 48, 10};
    ZkFPERangeList list{1, ZK_FPE_RANGE_KIND_ALPHABET, 0, 0, 0, &range};
    bool ok = ZkCreateLibCtx(ZkMemoryImplDefault, nullptr, ZkThreadImplPThread, nullptr, &ctx) == 0 &&
              ZkCreateMpIntCtx(ctx, ZkMpIntImplOpenSSL, nullptr, &mp) == 0;
    ZkFFXInfo info{ZkAlgorithmImplAES, nullptr, ZkFPEPackingASCII, mp, mp, gKey, 16, 0};
    ok = ok && ZkCreateAlgorithmObject(ctx, ZkAlgorithmImplFFX, &info, &cipher) == 0 &&
         ZkSetAlgorithmParam(cipher, ZkAlgorithmParamFPERangeList, &list) == 0 &&
         ZkCreateKeyObject(ctx, ZkKeyImplDefault, nullptr, &key) == 0 &&
         ZkSetKeyParam(key, ZkKeyParamAES, &item) == 0 &&
         ZkEncryptInit(cipher, key) == 0;
    if (!ok) {
        state.SkipWithError("set-up failed");
    } else {
        std::mt19937_64 rng(17);
        std::vector<std::string> inputs(kValues);
        for (auto &value : inputs)
            value = digits(rng, n);
        unsigned char out[64];
        unsigned char tweak[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
        ZkItem tweakItem{tweak, 16};
        ZkU32 written = 0;
        std::size_t i = 0;
        for (auto _ : state) {
            const std::string &value = inputs[i++ % kValues];
            tweak[0] = static_cast<unsigned char>(i);
            if (CorxCipherReInit(cipher) != 0 ||
                CorxAlgorithmParamNewTweakVector(cipher, &tweakItem, ZK_SEL_ALGORITHM_PARAM_SET) != 0 ||
                ZkEncryptFinal(cipher, nullptr, reinterpret_cast<const unsigned char *>(value.data()),
                               static_cast<ZkU32>(n), out, sizeof out, &written) != 0) {
                state.SkipWithError("encryption failed");
                break;
            }
            benchmark::DoNotOptimize(out);
        }
        state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    }
    ZkDestroyAlgorithmObject(&cipher);
    ZkDestroyKeyObject(&key);
    ZkDestroyMpIntCtx(&mp);
    ZkDestroyLibCtx(&ctx);
}
BENCHMARK(BareFf1)->ArgName("digits")->Arg(5)->Arg(9)->Arg(16);

}  // namespace
