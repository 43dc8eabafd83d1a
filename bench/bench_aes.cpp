// bench_aes.cpp - AES-128 feedback modes through the library's drivers
// (Init, one Update, Final) next to a bare EVP_CipherInit_ex2 +
// EVP_CipherUpdate over the whole buffer, at 16 bytes, 1 KiB and 1 MiB:
// CBC encryption and decryption, CFB (128-bit segments) and OFB.  Compare
// bytes_per_second of the rows of one mode, direction and size from the same
// run.  For AES the drivers hand each Update's whole run to one EVP call of
// the same mode, and the block cipher's own schedule is made only when a
// block goes through it, so what is left is the drivers' own cost: the key
// read and copied at Init, and the schedule and copy wiped at Final.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <cstdint>
#include <random>
#include <vector>

#include "qbr-core/crypto/algorithms/block/blocktype.h"
#include "quiblumo/quiblumo.h"

namespace {

constexpr std::int64_t kLarge = 1 << 20;

const std::vector<unsigned char> &input() {
    static const std::vector<unsigned char> bytes = [] {
        std::vector<unsigned char> made(kLarge);
        std::mt19937 rng(1);
        for (auto &b : made)
            b = static_cast<unsigned char>(rng());
        return made;
    }();
    return bytes;
}

unsigned char gKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
unsigned char gIv[16] = {0};

struct Mode {
    ZkAlgorithmParam feedback;
    ZkU32 bits;
    const char *evpName;
};

const Mode kCbc{ZkFeedbackCBC, 0, "AES-128-CBC"};
const Mode kCfb{ZkFeedbackCFB, 128, "AES-128-CFB"};
const Mode kOfb{ZkFeedbackOFB, 0, "AES-128-OFB"};

void ours(benchmark::State &state, const Mode &mode, bool encrypting) {
    const auto length = static_cast<ZkU32>(state.range(0));
    ZkLibCtx *ctx = nullptr;
    if (ZkCreateLibCtx(ZkMemoryImplDefault, nullptr, ZkThreadImplPThread, nullptr, &ctx) != 0) {
        state.SkipWithError("no library context");
        return;
    }
    ZkFeedbackInfo feedback{{gIv, 16}, mode.bits};
    ZkBlockCipherInfo info{nullptr, mode.feedback, &feedback, nullptr, nullptr};
    ZkAlgorithmObject *object = nullptr;
    ZkKeyObject *key = nullptr;
    ZkItem item{gKey, 16};
    if (ZkCreateAlgorithmObject(ctx, ZkAlgorithmImplAES, &info, &object) != 0 ||
        ZkCreateKeyObject(ctx, ZkKeyImplDefault, nullptr, &key) != 0 || ZkSetKeyParam(key, ZkKeyParamAES, &item) != 0) {
        state.SkipWithError("set-up failed");
    } else {
        auto init = encrypting ? ZkEncryptInit : ZkDecryptInit;
        auto update = encrypting ? ZkEncryptUpdate : ZkDecryptUpdate;
        auto final = encrypting ? ZkEncryptFinal : ZkDecryptFinal;
        std::vector<unsigned char> out(length + 16);
        for (auto _ : state) {
            ZkU32 a = 0, b = 0;
            if (init(object, key) != 0 || update(object, nullptr, input().data(), length, out.data(), length, &a) != 0 ||
                final(object, nullptr, nullptr, 0, out.data() + a, 16, &b) != 0) {
                state.SkipWithError("cipher run failed");
                break;
            }
            benchmark::DoNotOptimize(out.data());
        }
        state.SetBytesProcessed(state.iterations() * state.range(0));
    }
    ZkDestroyAlgorithmObject(&object);
    ZkDestroyKeyObject(&key);
    ZkDestroyLibCtx(&ctx);
}

void openssl(benchmark::State &state, const Mode &mode, bool encrypting) {
    const auto length = static_cast<int>(state.range(0));
    EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, mode.evpName, nullptr);
    EVP_CIPHER_CTX *evp = EVP_CIPHER_CTX_new();
    std::vector<unsigned char> out(length + 16);
    for (auto _ : state) {
        int n = 0;
        if (EVP_CipherInit_ex2(evp, cipher, gKey, gIv, encrypting ? 1 : 0, nullptr) != 1 ||
            EVP_CIPHER_CTX_set_padding(evp, 0) != 1 ||
            EVP_CipherUpdate(evp, out.data(), &n, input().data(), length) != 1 || n != length) {
            state.SkipWithError("EVP failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
    EVP_CIPHER_CTX_free(evp);
    EVP_CIPHER_free(cipher);
}

void oursCbc(benchmark::State &state) { ours(state, kCbc, true); }
void opensslCbc(benchmark::State &state) { openssl(state, kCbc, true); }
void oursCbcDecrypt(benchmark::State &state) { ours(state, kCbc, false); }
void opensslCbcDecrypt(benchmark::State &state) { openssl(state, kCbc, false); }
void oursCfb128(benchmark::State &state) { ours(state, kCfb, true); }
void opensslCfb128(benchmark::State &state) { openssl(state, kCfb, true); }
void oursCfb128Decrypt(benchmark::State &state) { ours(state, kCfb, false); }
void opensslCfb128Decrypt(benchmark::State &state) { openssl(state, kCfb, false); }
void oursOfb(benchmark::State &state) { ours(state, kOfb, true); }
void opensslOfb(benchmark::State &state) { openssl(state, kOfb, true); }

} // namespace

BENCHMARK(oursCbc)->Arg(16)->Arg(1024)->Arg(kLarge);
BENCHMARK(opensslCbc)->Arg(16)->Arg(1024)->Arg(kLarge);
BENCHMARK(oursCbcDecrypt)->Arg(16)->Arg(1024)->Arg(kLarge);
BENCHMARK(opensslCbcDecrypt)->Arg(16)->Arg(1024)->Arg(kLarge);
BENCHMARK(oursCfb128)->Arg(1024)->Arg(kLarge);
BENCHMARK(opensslCfb128)->Arg(1024)->Arg(kLarge);
BENCHMARK(oursCfb128Decrypt)->Arg(1024)->Arg(kLarge);
BENCHMARK(opensslCfb128Decrypt)->Arg(1024)->Arg(kLarge);
BENCHMARK(oursOfb)->Arg(1024)->Arg(kLarge);
BENCHMARK(opensslOfb)->Arg(1024)->Arg(kLarge);
