// bench_drivers.cpp - what the cipher drivers add to a block cipher: one
// 16-byte ZkEncryptUpdate against the same 16 bytes handed straight to the
// class context's EncryptUpdate, on the toy block cipher (AES-128 blocks
// through libcrypto, CBC chaining) in the same run.  A third line shows the
// path that completes a buffered partial block on every call.
//
// Then the same for AES-128-CBC as a stream: ZkEncryptUpdate and
// ZkDecryptUpdate of 16 bytes and 1 KiB on an object initialised once, each
// next to EVP_CipherUpdate of the same bytes on an EVP context initialised
// once.  The drivers hand AES's whole-block runs to one EVP CBC call, so the
// difference is the drivers' own cost per Update.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <cstdlib>
#include <vector>

#include "qbr-core/crypto/object/algobj.h"
#include "quiblumo/quiblumo.h"
#include "toys/toy_cipher.h"

namespace {

using qbr::toy::toyCipherImpl;
using qbr::toy::toyKeyParamAES;

// A library context, an AES key and an initialised encryption, made once.
struct Setup {
    ZkLibCtx *ctx = nullptr;
    ZkKeyObject *key = nullptr;

    Setup() {
        unsigned char bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        ZkItem item{bytes, 16};
        if (ZkCreateLibCtx(ZkMemoryImplDefault, nullptr, ZkThreadImplPThread, nullptr, &ctx) != 0 ||
            ZkCreateKeyObject(ctx, ZkKeyImplDefault, nullptr, &key) != 0 ||
            ZkSetKeyParam(key, toyKeyParamAES, &item) != 0)
            std::abort();
    }

    ZkAlgorithmObject *encryption() const {
        ZkAlgorithmObject *object = nullptr;
        unsigned char iv[16] = {};
        ZkItem item{iv, 16};
        if (ZkCreateAlgorithmObject(ctx, toyCipherImpl, nullptr, &object) != 0 || ZkEncryptInit(object, key) != 0 ||
            ZkSetAlgorithmParam(object, ZkAlgorithmParamVector, &item) != 0)
            std::abort();
        return object;
    }
};

const Setup &setup() {
    static const Setup made;
    return made;
}

void BM_ClassContextUpdate16(benchmark::State &state) {
    ZkAlgorithmObject *object = setup().encryption();
    auto *ctx = static_cast<CorxCipherClassCtx *>(object->classCtx);
    std::vector<unsigned char> in(16, 0x5A);
    std::vector<unsigned char> out(16);
    for (auto _ : state) {
        ZkU32 written = 0;
        if (ctx->EncryptUpdate(object, nullptr, in.data(), 16, out.data(), &written) != 0)
            state.SkipWithError("EncryptUpdate failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * 16);
    ZkDestroyAlgorithmObject(&object);
}
BENCHMARK(BM_ClassContextUpdate16);

void BM_DriverUpdate16(benchmark::State &state) {
    ZkAlgorithmObject *object = setup().encryption();
    std::vector<unsigned char> in(16, 0x5A);
    std::vector<unsigned char> out(16);
    for (auto _ : state) {
        ZkU32 written = 0;
        if (ZkEncryptUpdate(object, nullptr, in.data(), 16, out.data(), 16, &written) != 0)
            state.SkipWithError("ZkEncryptUpdate failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * 16);
    ZkDestroyAlgorithmObject(&object);
}
BENCHMARK(BM_DriverUpdate16);

// One byte stays buffered: every call completes that block from the input
// and keeps the input's last byte.
void BM_DriverUpdate16Buffered(benchmark::State &state) {
    ZkAlgorithmObject *object = setup().encryption();
    std::vector<unsigned char> in(16, 0x5A);
    std::vector<unsigned char> out(16);
    ZkU32 written = 0;
    if (ZkEncryptUpdate(object, nullptr, in.data(), 1, out.data(), 16, &written) != 0)
        std::abort();
    for (auto _ : state) {
        if (ZkEncryptUpdate(object, nullptr, in.data(), 16, out.data(), 16, &written) != 0)
            state.SkipWithError("ZkEncryptUpdate failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * 16);
    ZkDestroyAlgorithmObject(&object);
}
BENCHMARK(BM_DriverUpdate16Buffered);

// ---------------------------------------------------------------------------
// AES-128-CBC streams.

unsigned char gAesKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
unsigned char gAesIv[16] = {};

void aesCbcStream(benchmark::State &state, bool encrypting) {
    const auto length = static_cast<ZkU32>(state.range(0));
    ZkFeedbackInfo feedback{{gAesIv, 16}, 0};
    ZkBlockCipherInfo info{nullptr, ZkFeedbackCBC, &feedback, nullptr, nullptr};
    ZkAlgorithmObject *object = nullptr;
    ZkKeyObject *key = nullptr;
    ZkItem item{gAesKey, 16};
    if (ZkCreateAlgorithmObject(setup().ctx, ZkAlgorithmImplAES, &info, &object) != 0 ||
        ZkCreateKeyObject(setup().ctx, ZkKeyImplDefault, nullptr, &key) != 0 ||
        ZkSetKeyParam(key, ZkKeyParamAES, &item) != 0 ||
        (encrypting ? ZkEncryptInit(object, key) : ZkDecryptInit(object, key)) != 0)
        std::abort();
    auto update = encrypting ? ZkEncryptUpdate : ZkDecryptUpdate;
    std::vector<unsigned char> in(length, 0x5A);
    std::vector<unsigned char> out(length);
    for (auto _ : state) {
        ZkU32 written = 0;
        if (update(object, nullptr, in.data(), length, out.data(), length, &written) != 0)
            state.SkipWithError("update failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
    ZkDestroyAlgorithmObject(&object);
    ZkDestroyKeyObject(&key);
}

void evpCbcStream(benchmark::State &state, bool encrypting) {
    const auto length = static_cast<int>(state.range(0));
    EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
    EVP_CIPHER_CTX *evp = EVP_CIPHER_CTX_new();
    if (cipher == nullptr || evp == nullptr ||
        EVP_CipherInit_ex2(evp, cipher, gAesKey, gAesIv, encrypting ? 1 : 0, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(evp, 0) != 1)
        std::abort();
    std::vector<unsigned char> in(length, 0x5A);
    std::vector<unsigned char> out(length);
    for (auto _ : state) {
        int written = 0;
        if (EVP_CipherUpdate(evp, out.data(), &written, in.data(), length) != 1)
            state.SkipWithError("EVP_CipherUpdate failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
    EVP_CIPHER_CTX_free(evp);
    EVP_CIPHER_free(cipher);
}

void BM_AesCbcEncryptDriverUpdate(benchmark::State &state) { aesCbcStream(state, true); }
void BM_AesCbcEncryptEvpUpdate(benchmark::State &state) { evpCbcStream(state, true); }
void BM_AesCbcDecryptDriverUpdate(benchmark::State &state) { aesCbcStream(state, false); }
void BM_AesCbcDecryptEvpUpdate(benchmark::State &state) { evpCbcStream(state, false); }
BENCHMARK(BM_AesCbcEncryptDriverUpdate)->Arg(16)->Arg(1024);
BENCHMARK(BM_AesCbcEncryptEvpUpdate)->Arg(16)->Arg(1024);
BENCHMARK(BM_AesCbcDecryptDriverUpdate)->Arg(16)->Arg(1024);
BENCHMARK(BM_AesCbcDecryptEvpUpdate)->Arg(16)->Arg(1024);

} // namespace
