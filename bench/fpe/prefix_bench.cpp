// prefix_bench.cpp - the prefix cipher: the cold table build and a value on
// warm tables, next to the AES work they cannot avoid.
//
// Rows, all from one run:
//   PrefixColdTables/<bits>: the decrypt table (2^bits AES blocks and the
//     sort) and the encrypt table for M = 2^bits - 1;
//   AesBlocksBulk/<bits>: 2^bits counter blocks through AES-128-ECB EVP in
//     1024-block calls, the AES share of the cold build;
//   PrefixWarmValue/<bits>: one value through ZkEncryptInit and
//     ZkEncryptFinal on tables already built (own tables), with a 4-byte
//     binary packer: the tweak offset's SHA-256 and two table look-ups;
//   PrefixWarmValueCached/<bits>: the same with the tables in a prefix cache;
//   Aes128Block: one single-block EVP_EncryptUpdate, the reference for a
//     per-value cipher cost.
// items_per_second is values (or table entries) per second on one core.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "qbr-core/crypto/algorithms/packers/fpectx.h"
#include "qbr-core/crypto/algorithms/prefix/prefix.h"
#include "qbr-core/crypto/object/libctx.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/zk_block_cipher.h"
#include "quiblumo/zk_cache.h"
#include "quiblumo/zk_prefix.h"

namespace {

unsigned char gKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                          0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
unsigned char gTweak[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

struct Domain {
    std::uint32_t largest;
    std::uint32_t bits;
};

int binaryPack(ZkLibCtx *, CorxFPECtx *fpe, std::uint32_t, std::uint32_t, std::uint32_t *symbols,
               const unsigned char *text, std::uint32_t length, unsigned char *value, std::uint32_t size,
               std::uint32_t *valueLength, unsigned char *domain, std::uint32_t *domainLength, std::uint32_t *bits) {
    const auto *d = static_cast<const Domain *>(fpe->packerCtx);
    if (length != 4 || size < 4)
        return ZK_ERROR_INVALID_INPUT;
    std::memcpy(value, text, 4);
    for (int i = 0; i < 4; ++i)
        domain[i] = static_cast<unsigned char>(d->largest >> (24 - 8 * i));
    *valueLength = *domainLength = 4;
    *bits = d->bits;
    *symbols = 0;
    fpe->symbolCount = 4;
    return 0;
}

int binaryUnpack(ZkLibCtx *, CorxFPECtx *, std::uint32_t, std::uint32_t, const unsigned char *value,
                 std::uint32_t, std::uint32_t, unsigned char *output, std::uint32_t *outputLength) {
    std::memcpy(output, value, 4);
    *outputLength = 4;
    return 0;
}

int ZkFPEPackingBinary(ZkAlgorithmObject *, ZkFPEPackingInfo *info, ZkU32) {
    info->fpeCtx->packerCtx = info->packingInfo;
    info->fpeCtx->PackData = binaryPack;
    info->fpeCtx->UnpackData = binaryUnpack;
    return 0;
}

class Setup {
public:
    Setup(std::uint32_t bits, bool cache) : domain_{(1u << bits) - 1, bits} {
        ok_ = ZkCreateLibCtx(ZkMemoryImplDefault, nullptr, ZkThreadImplPThread, nullptr, &ctx_) == 0;
        if (ok_ && cache) {
            ZkPrefixCacheCtx *prefix = nullptr;
            ok_ = ZkCreatePrefixCacheCtx(ctx_, ZkPrefixCacheCtxImplBasic, nullptr, &prefix) == 0 &&
                  ZkSetLibCtxParam(ctx_, ZkLibCtxParamPrefixCacheCtx, prefix) == 0;
            ZkDestroyPrefixCacheCtx(&prefix);
        }
        ZkPrefixCipherInfo info{ZkAlgorithmImplAES, nullptr, ZkFPEPackingBinary, &domain_, gTweak, 16, 0};
        ZkItem item{gKey, 16};
        ok_ = ok_ && ZkCreateAlgorithmObject(ctx_, ZkAlgorithmImplPrefixCipher, &info, &object_) == 0 &&
              ZkCreateKeyObject(ctx_, ZkKeyImplDefault, nullptr, &key_) == 0 &&
              ZkSetKeyParam(key_, ZkKeyParamAES, &item) == 0;
    }
    ~Setup() {
        ZkDestroyAlgorithmObject(&object_);
        ZkDestroyKeyObject(&key_);
        ZkDestroyLibCtx(&ctx_);
    }
    Setup(const Setup &) = delete;
    Setup &operator=(const Setup &) = delete;

    bool ok() const { return ok_; }
    ZkLibCtx *ctx() const { return ctx_; }
    std::uint32_t largest() const { return domain_.largest; }

    bool encrypt(std::uint32_t x, std::uint32_t *y) {
        unsigned char in[4] = {static_cast<unsigned char>(x >> 24), static_cast<unsigned char>(x >> 16),
                               static_cast<unsigned char>(x >> 8), static_cast<unsigned char>(x)};
        unsigned char out[4];
        ZkU32 length = 0;
        if (ZkEncryptInit(object_, key_) != 0 || ZkEncryptFinal(object_, nullptr, in, 4, out, 4, &length) != 0)
            return false;
        *y = (std::uint32_t{out[0]} << 24) | (std::uint32_t{out[1]} << 16) | (out[2] << 8) | out[3];
        return true;
    }

private:
    Domain domain_;
    ZkLibCtx *ctx_ = nullptr;
    ZkAlgorithmObject *object_ = nullptr;
    ZkKeyObject *key_ = nullptr;
    bool ok_ = false;
};

void PrefixColdTables(benchmark::State &state) {
    const auto bits = static_cast<std::uint32_t>(state.range(0));
    Setup setup(bits, false);
    if (!setup.ok()) {
        state.SkipWithError("set-up failed");
        return;
    }
    ZkMemoryCtx *memory = setup.ctx()->memory;
    for (auto _ : state) {
        std::uint32_t *dec = nullptr;
        std::uint32_t *enc = nullptr;
        if (CorxBuildPrefixDecryptTable(memory, gKey, 16, setup.largest(), &dec) != 0 ||
            CorxBuildPrefixEncryptTableRealloc(setup.ctx(), setup.largest(), dec, &enc) != 0) {
            state.SkipWithError("table build failed");
            break;
        }
        benchmark::DoNotOptimize(enc[0]);
        qbr::tableFree(memory, dec);
        qbr::tableFree(memory, enc);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * (std::int64_t{1} << bits));
}
BENCHMARK(PrefixColdTables)->Arg(16)->Arg(20)->Unit(benchmark::kMillisecond);

void AesBlocksBulk(benchmark::State &state) {
    const auto count = std::size_t{1} << state.range(0);
    constexpr std::size_t kChunk = 1024;
    std::vector<unsigned char> in(kChunk * 16, 0), out(kChunk * 16 + 16);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, gKey, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    for (auto _ : state) {
        for (std::size_t base = 0; base < count; base += kChunk) {
            for (std::size_t j = 0; j < kChunk; ++j)
                std::memcpy(&in[j * 16 + 12], &base, 4);
            int length = 0;
            EVP_EncryptUpdate(ctx, out.data(), &length, in.data(), static_cast<int>(in.size()));
        }
        benchmark::DoNotOptimize(out[0]);
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}
BENCHMARK(AesBlocksBulk)->Arg(16)->Arg(20)->Unit(benchmark::kMillisecond);

void warmValue(benchmark::State &state, bool cache) {
    Setup setup(static_cast<std::uint32_t>(state.range(0)), cache);
    std::uint32_t y = 0;
    if (!setup.ok() || !setup.encrypt(0, &y)) { // builds the tables
        state.SkipWithError("set-up failed");
        return;
    }
    std::uint32_t x = 1;
    for (auto _ : state) {
        if (!setup.encrypt(x, &y)) {
            state.SkipWithError("encrypt failed");
            break;
        }
        x = y;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void PrefixWarmValue(benchmark::State &state) { warmValue(state, false); }
void PrefixWarmValueCached(benchmark::State &state) { warmValue(state, true); }
BENCHMARK(PrefixWarmValue)->Arg(16)->Arg(20);
BENCHMARK(PrefixWarmValueCached)->Arg(16)->Arg(20);

void Aes128Block(benchmark::State &state) {
    unsigned char block[16] = {}, out[32];
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, gKey, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    for (auto _ : state) {
        int length = 0;
        EVP_EncryptUpdate(ctx, out, &length, block, 16);
        block[0] = out[0];
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(Aes128Block);

} // namespace
