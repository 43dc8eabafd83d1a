// lrfc_bench.cpp - LRFC per value in each of its three round bands, next to
// the raw cost of the AES block calls the value needs.
//
// Rows, all from one run:
//   LrfcEncrypt/<digits>/<tweak>/<variant>: one decimal value through the
//     algorithm object with the ASCII packer (CorxCipherReInit and
//     ZkEncryptFinal per value, as the FPE object runs it).  9 digits are
//     30 bits (128 rounds), 11 digits 37 bits (32 rounds), 16 digits 54 bits
//     and 38 digits 127 bits (8 rounds).  The counter aes_blocks is the
//     expected number of AES blocks per value: rounds x 2^(2Q) / N (the
//     cycle walk's expected passes), twice that with a tweak; variant 1
//     adds one SHA-256 and one AES key schedule per value;
//   AesBlocks/<n>: n single-block AES-128 EVP_EncryptUpdate calls, the
//     reference: LrfcEncrypt's time over AesBlocks/1's time x aes_blocks
//     is the overhead of everything around the rounds.
// items_per_second is values (or, for AesBlocks, groups of n blocks) per
// second on one core.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "qbr-core/crypto/object/algobj.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/zk_algorithms.h"
#include "quiblumo/zk_block_cipher.h"
#include "quiblumo/zk_fpe_packing.h"
#include "quiblumo/zk_lrfc.h"

namespace {

unsigned char gKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                          0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
unsigned char gTweak[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

std::vector<std::string> digitValues(std::size_t length) {
    std::mt19937_64 rng(42);
    std::vector<std::string> values(256);
    for (auto &value : values)
        for (std::size_t i = 0; i < length; ++i)
            value += static_cast<char>('0' + rng() % 10);
    return values;
}

// A library context, a multiple-precision context, an AES key and one LRFC
// object with the ASCII packer over the decimal digits.
class Setup {
public:
    Setup(bool tweak, ZkU32 variant) {
        ok_ = ZkCreateLibCtx(ZkMemoryImplDefault, nullptr, ZkThreadImplPThread, nullptr, &ctx_) == 0 &&
              ZkCreateMpIntCtx(ctx_, ZkMpIntImplOpenSSL, nullptr, &mp_) == 0;
        ZkLRFCInfo info{ZkAlgorithmImplAES, nullptr, ZkAlgorithmImplSHA256, nullptr, ZkFPEPackingASCII, mp_, mp_,
                        tweak ? gTweak : nullptr, tweak ? 16u : 0u, variant};
        ZkItem item{gKey, 16};
        ZkFPERange digits{48, 57, 0, 9, 48, 48, 10};
        ZkFPERangeList list{1, ZK_FPE_RANGE_KIND_ALPHABET, 0, 0, 0, &digits};
        ok_ = ok_ && ZkCreateAlgorithmObject(ctx_, ZkAlgorithmImplLRFC, &info, &object_) == 0 &&
              ZkSetAlgorithmParam(object_, ZkAlgorithmParamFPERangeList, &list) == 0 &&
              ZkCreateKeyObject(ctx_, ZkKeyImplDefault, nullptr, &key_) == 0 &&
              ZkSetKeyParam(key_, ZkKeyParamAES, &item) == 0 && ZkEncryptInit(object_, key_) == 0;
    }
    ~Setup() {
        ZkDestroyAlgorithmObject(&object_);
        ZkDestroyKeyObject(&key_);
        ZkDestroyMpIntCtx(&mp_);
        ZkDestroyLibCtx(&ctx_);
    }
    Setup(const Setup &) = delete;
    Setup &operator=(const Setup &) = delete;

    bool ok() const { return ok_; }

    bool encrypt(const std::string &in, unsigned char *out) {
        ZkU32 written = 0;
        return CorxCipherReInit(object_) == 0 &&
               ZkEncryptFinal(object_, nullptr, reinterpret_cast<const unsigned char *>(in.data()),
                              static_cast<ZkU32>(in.size()), out, static_cast<ZkU32>(in.size()), &written) == 0;
    }

private:
    bool ok_ = false;
    ZkLibCtx *ctx_ = nullptr;
    ZkMpIntCtx *mp_ = nullptr;
    ZkKeyObject *key_ = nullptr;
    ZkAlgorithmObject *object_ = nullptr;
};

// Expected AES blocks per value for N = 10^digits.
double aesBlocksPerValue(int digits, bool tweak) {
    const double n = std::pow(10.0, digits);
    const int bits = static_cast<int>(std::floor(std::log2(n - 1))) + 1;
    const int q = (bits + 1) / 2;
    const int rounds = bits <= 35 ? 128 : bits <= 39 ? 32 : 8;
    const double passes = std::pow(2.0, 2 * q) / n;
    return rounds * passes * (tweak ? 2 : 1);
}

void LrfcEncrypt(benchmark::State &state) {
    const auto digits = static_cast<int>(state.range(0));
    const bool tweak = state.range(1) != 0;
    Setup setup(tweak, static_cast<ZkU32>(state.range(2)));
    if (!setup.ok()) {
        state.SkipWithError("set-up failed");
        return;
    }
    const auto values = digitValues(static_cast<std::size_t>(digits));
    unsigned char out[64];
    std::size_t i = 0;
    for (auto _ : state) {
        if (!setup.encrypt(values[i++ & 255], out)) {
            state.SkipWithError("encryption failed");
            break;
        }
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.counters["aes_blocks"] = aesBlocksPerValue(digits, tweak);
}
BENCHMARK(LrfcEncrypt)
    ->ArgNames({"digits", "tweak", "variant"})
    ->ArgsProduct({{9, 11, 16, 38}, {0, 1}, {0}})
    ->Args({9, 0, 1})
    ->Args({16, 0, 1});

void AesBlocks(benchmark::State &state) {
    const auto count = static_cast<int>(state.range(0));
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr || EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, gKey, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx, 0) != 1) {
        EVP_CIPHER_CTX_free(ctx);
        state.SkipWithError("AES set-up failed");
        return;
    }
    unsigned char block[16] = {1};
    unsigned char out[16];
    int length = 0;
    for (auto _ : state) {
        for (int i = 0; i < count; ++i) {
            EVP_EncryptUpdate(ctx, out, &length, block, 16);
            block[15] ^= out[15];
        }
        benchmark::DoNotOptimize(out);
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(AesBlocks)->Arg(1)->Arg(8)->Arg(32)->Arg(128);

} // namespace
