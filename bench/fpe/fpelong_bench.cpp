// fpelong_bench.cpp - EME* per value (FPE long) and AES-EMES throughput,
// next to plain AES-ECB over the same bytes in the same run.
//
// Rows:
//   FpeLongEncrypt/<bits>: one binary-alphabet value of that many bits
//     through the algorithm object (CorxCipherReInit and ZkEncryptFinal per
//     value; the three key hashes run per value): 1024 bits is a text of
//     1 KiB, 131072 bits a value of 16 KiB;
//   FpeLongEncryptDecimal/<digits>: the same with decimal digits, whose
//     conversion is not a matter of bit fields (for information);
//   EmeStarTransform/<bits>: the EME* pass alone on a value of that many
//     bits (no packer, no key derivation): the packer's share of
//     FpeLongEncrypt is the difference;
//   AesEmesEncrypt/<bytes>: one message through ZkEncryptInit and
//     ZkEncryptFinal (the Init derives the keys: three SHA-256 per message);
//   AesEcbEvp/<bytes>: the same bytes through one EVP_EncryptUpdate of
//     AES-128-ECB, the floor: EME* needs about two AES calls per block.
// bytes_per_second is over the value's (message's) bytes.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "qbr-core/crypto/algorithms/fpelong/fpelong.h"
#include "qbr-core/crypto/object/algobj.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/zk_aesemes.h"
#include "quiblumo/zk_algorithms.h"
#include "quiblumo/zk_block_cipher.h"
#include "quiblumo/zk_fpe_packing.h"
#include "quiblumo/zk_fpelong.h"

namespace {

unsigned char gKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                          0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};

class Context {
public:
    Context() {
        ok_ = ZkCreateLibCtx(ZkMemoryImplDefault, nullptr, ZkThreadImplPThread, nullptr, &ctx_) == 0 &&
              ZkCreateMpIntCtx(ctx_, ZkMpIntImplOpenSSL, nullptr, &mp_) == 0 &&
              ZkCreateKeyObject(ctx_, ZkKeyImplDefault, nullptr, &key_) == 0;
        ZkItem item{gKey, 16};
        ok_ = ok_ && ZkSetKeyParam(key_, ZkKeyParamAES, &item) == 0;
    }
    ~Context() {
        ZkDestroyAlgorithmObject(&object_);
        ZkDestroyKeyObject(&key_);
        ZkDestroyMpIntCtx(&mp_);
        ZkDestroyLibCtx(&ctx_);
    }
    Context(const Context &) = delete;
    Context &operator=(const Context &) = delete;

    bool fpeLong(ZkU32 radix = 2) {
        ZkLRFCInfo info{ZkAlgorithmImplAES, nullptr, ZkAlgorithmImplSHA256, nullptr, ZkFPEPackingASCII, mp_, mp_,
                        nullptr, 0, 0};
        ZkFPERange bits{48, 47 + radix, 0, radix - 1, 48, 48, radix};
        ZkFPERangeList list{1, ZK_FPE_RANGE_KIND_ALPHABET, 0, 0, 0, &bits};
        return ok_ && ZkCreateAlgorithmObject(ctx_, ZkAlgorithmImplFPELongEMES, &info, &object_) == 0 &&
               ZkSetAlgorithmParam(object_, ZkAlgorithmParamFPERangeList, &list) == 0 &&
               ZkEncryptInit(object_, key_) == 0;
    }

    bool aesEmes() {
        ZkAESEMESInfo info{nullptr, 0, 0, mp_};
        return ok_ && ZkCreateAlgorithmObject(ctx_, ZkAlgorithmImplAESEMES, &info, &object_) == 0;
    }

    ZkAlgorithmObject *object() const { return object_; }
    ZkKeyObject *key() const { return key_; }

private:
    bool ok_ = false;
    ZkLibCtx *ctx_ = nullptr;
    ZkMpIntCtx *mp_ = nullptr;
    ZkKeyObject *key_ = nullptr;
    ZkAlgorithmObject *object_ = nullptr;
};

void runFpeLong(benchmark::State &state, ZkU32 radix) {
    const auto symbols = static_cast<std::size_t>(state.range(0));
    Context context;
    if (!context.fpeLong(radix)) {
        state.SkipWithError("set-up failed");
        return;
    }
    std::mt19937 rng(42);
    std::string value(symbols, '0');
    for (char &c : value)
        c = static_cast<char>('0' + rng() % radix);
    std::vector<unsigned char> out(symbols + 64);
    for (auto _ : state) {
        ZkU32 written = 0;
        if (CorxCipherReInit(context.object()) != 0 ||
            ZkEncryptFinal(context.object(), nullptr, reinterpret_cast<const unsigned char *>(value.data()),
                           static_cast<ZkU32>(value.size()), out.data(), static_cast<ZkU32>(out.size()),
                           &written) != 0) {
            state.SkipWithError("encryption failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    // Over the value's bytes, as the transform rows count them.
    const auto valueBytes = static_cast<std::int64_t>(static_cast<double>(symbols) * std::log2(radix) / 8);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * valueBytes);
}

void FpeLongEncrypt(benchmark::State &state) { runFpeLong(state, 2); }
BENCHMARK(FpeLongEncrypt)->ArgName("bits")->Arg(128)->Arg(1024)->Arg(8192)->Arg(16384)->Arg(131072);

void FpeLongEncryptDecimal(benchmark::State &state) { runFpeLong(state, 10); }
BENCHMARK(FpeLongEncryptDecimal)->ArgName("digits")->Arg(1024)->Arg(4096);

void EmeStarTransform(benchmark::State &state) {
    const auto bits = static_cast<std::uint32_t>(state.range(0));
    qbr::eme::Keys keys;
    if (qbr::eme::deriveKeys(keys, gKey, 16, nullptr, 0, false) != 0) {
        state.SkipWithError("set-up failed");
        return;
    }
    std::vector<unsigned char> w((bits + 7) / 8, 0x5a);
    for (auto _ : state) {
        if (qbr::eme::transform(keys, true, nullptr, w.data(), bits) != 0) {
            state.SkipWithError("transform failed");
            break;
        }
        benchmark::DoNotOptimize(w.data());
    }
    EVP_CIPHER_CTX_free(keys.encrypt);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (bits / 8)));
}
BENCHMARK(EmeStarTransform)->ArgName("bits")->Arg(128)->Arg(1024)->Arg(8192)->Arg(16384)->Arg(131072);

void AesEmesEncrypt(benchmark::State &state) {
    const auto bytes = static_cast<std::size_t>(state.range(0));
    Context context;
    if (!context.aesEmes()) {
        state.SkipWithError("set-up failed");
        return;
    }
    std::vector<unsigned char> message(bytes, 0x5a);
    std::vector<unsigned char> out(bytes + 32);
    for (auto _ : state) {
        ZkU32 written = 0;
        if (ZkEncryptInit(context.object(), context.key()) != 0 ||
            ZkEncryptFinal(context.object(), nullptr, message.data(), static_cast<ZkU32>(bytes), out.data(),
                           static_cast<ZkU32>(out.size()), &written) != 0) {
            state.SkipWithError("encryption failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(AesEmesEncrypt)->ArgName("bytes")->Arg(1024)->Arg(1 << 20);

void AesEcbEvp(benchmark::State &state) {
    const auto bytes = static_cast<std::size_t>(state.range(0));
    EVP_CIPHER_CTX *evp = EVP_CIPHER_CTX_new();
    EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr);
    if (evp == nullptr || cipher == nullptr || EVP_EncryptInit_ex2(evp, cipher, gKey, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(evp, 0) != 1) {
        state.SkipWithError("set-up failed");
    } else {
        std::vector<unsigned char> message(bytes, 0x5a);
        std::vector<unsigned char> out(bytes + 16);
        for (auto _ : state) {
            int written = 0;
            if (EVP_EncryptUpdate(evp, out.data(), &written, message.data(), static_cast<int>(bytes)) != 1) {
                state.SkipWithError("encryption failed");
                break;
            }
            benchmark::DoNotOptimize(out.data());
        }
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    }
    EVP_CIPHER_free(cipher);
    EVP_CIPHER_CTX_free(evp);
}
BENCHMARK(AesEcbEvp)->ArgName("bytes")->Arg(1024)->Arg(1 << 20);

} // namespace
