// brcw_bench.cpp - BRCW per value, next to the triple-DES block it walks
// with.
//
// Rows, all from one run:
//   BrcwEncrypt/<bits>/<tweak>: one value of a <bits>-bit domain (the ASCII
//     packer over the alphabet "01", so M = 2^bits - 1) through the
//     algorithm object (CorxCipherReInit and ZkEncryptFinal per value, as
//     the FPE object runs it), without and with an 8-byte tweak;
//   BrcwEncryptVariantOne/<bits>: the same with the per-value key
//     derivation (SHA-256, key object, triple-DES Init);
//   TripleDesBlockLibrary: one 8-byte block through the library's triple-DES
//     object (ZkEncryptUpdate), the cost of one walking step;
//   TripleDesBlockEvp: one block of EVP des-ede3-ecb (EVP_EncryptUpdate),
//     the reference.
// A walk costs on average 2^64 / (M + 1) blocks: about 2^17 at 47 bits, 2^8
// at 56, 1 at 64; a tweak doubles the walks.  Time per iteration is time per
// value (or per block).
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "qbr-core/crypto/object/algobj.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/zk_block_cipher.h"
#include "quiblumo/zk_brcw.h"
#include "quiblumo/zk_fpe_packing.h"

namespace {

unsigned char gKey[24] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x23, 0x45, 0x67, 0x89,
                          0xab, 0xcd, 0xef, 0x01, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01, 0x23};
unsigned char gTweak[8] = {0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};

std::vector<std::string> binaryValues(std::size_t length) {
    std::mt19937_64 rng(42);
    std::vector<std::string> values(64);
    for (auto &value : values)
        for (std::size_t i = 0; i < length; ++i)
            value += static_cast<char>('0' + (rng() & 1));
    return values;
}

// A library context, a triple-DES key and one BRCW object over the binary
// alphabet.
class Setup {
public:
    Setup(bool tweak, ZkU32 variant) {
        ok_ = ZkCreateLibCtx(ZkMemoryImplDefault, nullptr, ZkThreadImplPThread, nullptr, &ctx_) == 0 &&
              ZkCreateMpIntCtx(ctx_, ZkMpIntImplOpenSSL, nullptr, &mp_) == 0 &&
              ZkCreateKeyObject(ctx_, ZkKeyImplDefault, nullptr, &key_) == 0;
        ZkItem item{gKey, sizeof gKey};
        ok_ = ok_ && ZkSetKeyParam(key_, ZkKeyParamTripleDES, &item) == 0;
        ZkBRCWInfo info{ZkAlgorithmImpl3DESEDE, nullptr, ZkFPEPackingASCII, mp_,
                        tweak ? gTweak : nullptr, tweak ? 8u : 0u, variant};
        ok_ = ok_ && ZkCreateAlgorithmObject(ctx_, ZkAlgorithmImplBRCW, &info, &object_) == 0;
        ZkFPERange binary{48, 49, 0, 1, 48, 48, 2};
        ZkFPERangeList list{1, ZK_FPE_RANGE_KIND_ALPHABET, 0, 0, 0, &binary};
        ok_ = ok_ && ZkSetAlgorithmParam(object_, ZkAlgorithmParamFPERangeList, &list) == 0 &&
              ZkEncryptInit(object_, key_) == 0;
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

    bool encrypt(const std::string &in, unsigned char *out, ZkU32 size) {
        ZkU32 written = 0;
        return CorxCipherReInit(object_) == 0 &&
               ZkEncryptFinal(object_, nullptr, reinterpret_cast<const unsigned char *>(in.data()),
                              static_cast<ZkU32>(in.size()), out, size, &written) == 0;
    }

private:
    ZkLibCtx *ctx_ = nullptr;
    ZkMpIntCtx *mp_ = nullptr;
    ZkKeyObject *key_ = nullptr;
    ZkAlgorithmObject *object_ = nullptr;
    bool ok_ = false;
};

void runValues(benchmark::State &state, ZkU32 variant) {
    const auto bits = static_cast<std::size_t>(state.range(0));
    const bool tweak = state.range(1) != 0;
    Setup setup(tweak, variant);
    if (!setup.ok()) {
        state.SkipWithError("set-up failed");
        return;
    }
    const auto values = binaryValues(bits);
    unsigned char out[80];
    std::size_t i = 0;
    for (auto _ : state) {
        if (!setup.encrypt(values[i++ % values.size()], out, sizeof out)) {
            state.SkipWithError("encryption failed");
            break;
        }
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BrcwEncrypt(benchmark::State &state) { runValues(state, 0); }
BENCHMARK(BrcwEncrypt)->ArgNames({"bits", "tweak"})->ArgsProduct({{47, 56, 64}, {0, 1}});

void BrcwEncryptVariantOne(benchmark::State &state) { runValues(state, 1); }
BENCHMARK(BrcwEncryptVariantOne)->ArgNames({"bits", "tweak"})->ArgsProduct({{56, 64}, {0}});

void TripleDesBlockLibrary(benchmark::State &state) {
    ZkLibCtx *ctx = nullptr;
    ZkKeyObject *key = nullptr;
    ZkAlgorithmObject *object = nullptr;
    ZkBlockCipherInfo info{nullptr, nullptr, nullptr, nullptr, nullptr};
    ZkItem item{gKey, sizeof gKey};
    bool ok = ZkCreateLibCtx(ZkMemoryImplDefault, nullptr, ZkThreadImplPThread, nullptr, &ctx) == 0 &&
              ZkCreateKeyObject(ctx, ZkKeyImplDefault, nullptr, &key) == 0 &&
              ZkSetKeyParam(key, ZkKeyParamTripleDES, &item) == 0 &&
              ZkCreateAlgorithmObject(ctx, ZkAlgorithmImpl3DESEDE, &info, &object) == 0 &&
              ZkEncryptInit(object, key) == 0;
    unsigned char in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    unsigned char out[8];
    for (auto _ : state) {
        ZkU32 written = 0;
        if (!ok || ZkEncryptUpdate(object, nullptr, in, 8, out, 8, &written) != 0) {
            state.SkipWithError("triple DES failed");
            break;
        }
        in[0] = out[0];
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    ZkDestroyAlgorithmObject(&object);
    ZkDestroyKeyObject(&key);
    ZkDestroyLibCtx(&ctx);
}
BENCHMARK(TripleDesBlockLibrary);

void TripleDesBlockEvp(benchmark::State &state) {
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    bool ok = c != nullptr && EVP_EncryptInit_ex(c, EVP_des_ede3_ecb(), nullptr, gKey, nullptr) == 1 &&
              EVP_CIPHER_CTX_set_padding(c, 0) == 1;
    unsigned char in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    unsigned char out[16];
    for (auto _ : state) {
        int length = 0;
        if (!ok || EVP_EncryptUpdate(c, out, &length, in, 8) != 1) {
            state.SkipWithError("EVP failed");
            break;
        }
        in[0] = out[0];
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    EVP_CIPHER_CTX_free(c);
}
BENCHMARK(TripleDesBlockEvp);

} // namespace
