// ffx_bench.cpp - FFX (FF1 over AES-128) per value, next to the AES work
// FF1 cannot avoid.
//
// Rows, all from one run:
//   FfxEncrypt/<digits>/<tweak bytes>: one decimal value through the
//     algorithm object with the ASCII packer (CorxCipherReInit and
//     ZkEncryptFinal per value, as the FPE object runs it);
//   FfxEncryptBarePacker/16/0: the same through the object with a bare
//     64-bit decimal packer, the object's cost without the ASCII packer's;
//   FfxEncryptMpPacker/<digits>/0: the same with the ASCII packer held to
//     its multiple-precision arithmetic (CorxASCIIPackDataMp), the cost of
//     the packer before it worked on 64-bit words;
//   FfxRawEncrypt: a 16-digit value through ZkFFXRawEncDec (no packer);
//   Ff1CoreHalves: the same value's halves through the FF1 core;
//   Aes128Blocks/21: 21 single-block AES-128 EVP_EncryptUpdate calls, the
//     reference for the cipher work of one value;
//   FfxNumbersEncrypt/16: FFX over numbers at Mx = 10^16 - 1.
// items_per_second is values per second on one core.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "qbr-core/crypto/algorithms/ffx/ffx.h"
#include "qbr-core/crypto/algorithms/packers/asciipack.h"
#include "qbr-core/crypto/algorithms/packers/fpectx.h"
#include "qbr-core/crypto/object/algobj.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/zk_block_cipher.h"
#include "quiblumo/zk_ffx.h"
#include "quiblumo/zk_fpe_packing.h"

namespace {

unsigned char gKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                          0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
unsigned char gTweak[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                            17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

std::vector<std::string> digitValues(std::size_t length) {
    std::mt19937_64 rng(42);
    std::vector<std::string> values(256);
    for (auto &value : values)
        for (std::size_t i = 0; i < length; ++i)
            value += static_cast<char>('0' + rng() % 10);
    return values;
}

// A bare decimal packer (up to 19 digits, 64-bit arithmetic), to show the
// object's own cost apart from the ASCII packer's.
int decimalPack(ZkLibCtx *, CorxFPECtx *fpe, std::uint32_t, std::uint32_t, std::uint32_t *symbols,
                const unsigned char *text, std::uint32_t length, unsigned char *value, std::uint32_t size,
                std::uint32_t *valueLength, unsigned char *domain, std::uint32_t *domainLength, std::uint32_t *bits) {
    if (length > 19 || size < 8)
        return ZK_ERROR_INVALID_INPUT;
    std::uint64_t x = 0;
    std::uint64_t mx = 0;
    for (std::uint32_t i = 0; i < length; ++i) {
        x = x * 10 + (text[i] - '0');
        mx = mx * 10 + 9;
    }
    for (int i = 0; i < 8; ++i) {
        value[i] = static_cast<unsigned char>(x >> (56 - 8 * i));
        domain[i] = static_cast<unsigned char>(mx >> (56 - 8 * i));
    }
    *valueLength = *domainLength = 8;
    *bits = 64;
    *symbols = 0;
    fpe->symbolCount = length;
    return 0;
}

int decimalUnpack(ZkLibCtx *, CorxFPECtx *, std::uint32_t, std::uint32_t, const unsigned char *value,
                  std::uint32_t valueLength, std::uint32_t symbols, unsigned char *output, std::uint32_t *outputLength) {
    std::uint64_t y = 0;
    for (std::uint32_t i = 0; i < valueLength; ++i)
        y = (y << 8) | value[i];
    for (std::uint32_t i = symbols; i > 0; --i) {
        output[i - 1] = static_cast<unsigned char>('0' + y % 10);
        y /= 10;
    }
    *outputLength = symbols;
    return 0;
}

int decimalPacking(ZkAlgorithmObject *, ZkFPEPackingInfo *info, ZkU32 selector) {
    if (selector != ZK_SEL_PACKING_SCHEME)
        return ZK_ERROR_INVALID_TYPE;
    info->fpeCtx->PackData = decimalPack;
    info->fpeCtx->UnpackData = decimalUnpack;
    info->fpeCtx->packedUnit = 1;
    return 0;
}

// The ASCII packer with its multiple-precision arithmetic only.
int asciiMpPacking(ZkAlgorithmObject *object, ZkFPEPackingInfo *info, ZkU32 selector) {
    if (int status = ZkFPEPackingASCII(object, info, selector); status != 0)
        return status;
    info->fpeCtx->PackData = CorxASCIIPackDataMp;
    info->fpeCtx->UnpackData = CorxASCIIUnpackDataMp;
    return 0;
}

// A library context, a multiple-precision context, an AES key and one
// cipher object with the ASCII packer over the decimal digits.
class Setup {
public:
    Setup(ZkAlgorithmImpl impl, const unsigned char *tweak, ZkU32 tweakLength, ZkFPEPacking packing = ZkFPEPackingASCII) {
        ok_ = ZkCreateLibCtx(ZkMemoryImplDefault, nullptr, ZkThreadImplPThread, nullptr, &ctx_) == 0 &&
              ZkCreateMpIntCtx(ctx_, ZkMpIntImplOpenSSL, nullptr, &mp_) == 0;
        ZkFFXInfo info{ZkAlgorithmImplAES, nullptr, packing, mp_, mp_, tweak, tweakLength, 0};
        ZkItem item{gKey, 16};
        ZkFPERange digits{48, 57, 0, 9, 48, 48, 10};
        ZkFPERangeList list{1, ZK_FPE_RANGE_KIND_ALPHABET, 0, 0, 0, &digits};
        ok_ = ok_ && ZkCreateAlgorithmObject(ctx_, impl, &info, &object_) == 0 &&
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
    ZkAlgorithmObject *object() const { return object_; }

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

void runValues(benchmark::State &state, ZkAlgorithmImpl impl, ZkFPEPacking packing = ZkFPEPackingASCII) {
    const auto digits = static_cast<std::size_t>(state.range(0));
    const auto tweakLength = static_cast<ZkU32>(state.range(1));
    Setup setup(impl, tweakLength != 0 ? gTweak : nullptr, tweakLength, packing);
    if (!setup.ok()) {
        state.SkipWithError("set-up failed");
        return;
    }
    const auto values = digitValues(digits);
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
}

void FfxEncrypt(benchmark::State &state) { runValues(state, ZkAlgorithmImplFFX); }
BENCHMARK(FfxEncrypt)->ArgNames({"digits", "tweak"})->ArgsProduct({{9, 16, 19}, {0, 32}});

void FfxEncryptBarePacker(benchmark::State &state) { runValues(state, ZkAlgorithmImplFFX, decimalPacking); }
BENCHMARK(FfxEncryptBarePacker)->ArgNames({"digits", "tweak"})->Args({16, 0});

void FfxEncryptMpPacker(benchmark::State &state) { runValues(state, ZkAlgorithmImplFFX, asciiMpPacking); }
BENCHMARK(FfxEncryptMpPacker)->ArgNames({"digits", "tweak"})->ArgsProduct({{9, 16, 19}, {0}});

void FfxNumbersEncrypt(benchmark::State &state) { runValues(state, CorxAlgorithmImplFFXNumbers); }
BENCHMARK(FfxNumbersEncrypt)->ArgNames({"digits", "tweak"})->Args({16, 0});

void FfxRawEncrypt(benchmark::State &state) {
    Setup setup(ZkAlgorithmImplFFX, nullptr, 0);
    if (!setup.ok()) {
        state.SkipWithError("set-up failed");
        return;
    }
    std::uint64_t value = 1234567890123456ull;
    for (auto _ : state) {
        if (ZkFFXRawEncDec(setup.object(), &value, 10000000000000000ull, 16, 100000000u, 8, 10) != 0) {
            state.SkipWithError("encryption failed");
            break;
        }
        benchmark::DoNotOptimize(value);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(FfxRawEncrypt);

// The FF1 core alone on a 16-digit value's halves: no object, no packer.
void Ff1CoreHalves(benchmark::State &state) {
    qbr::ff1::Key key{};
    if (qbr::ff1::setKey(&key, gKey, 16) != 0) {
        state.SkipWithError("no key");
        return;
    }
    const qbr::ff1::Domain domain{10, 16, nullptr, 0};
    std::uint64_t a = 12345678, b = 90123456;
    for (auto _ : state) {
        if (qbr::ff1::runHalves64(key, domain, qbr::ff1::Direction::Encrypt, &a, &b) != 0) {
            state.SkipWithError("encryption failed");
            break;
        }
        benchmark::DoNotOptimize(a);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    qbr::ff1::clearKey(&key);
}
BENCHMARK(Ff1CoreHalves);

// The reference: single-block AES-128 calls through EVP, as many as one
// value's worth (state.range(0)).
void Aes128Blocks(benchmark::State &state) {
    EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr);
    EVP_CIPHER_CTX *evp = EVP_CIPHER_CTX_new();
    if (cipher == nullptr || evp == nullptr || EVP_EncryptInit_ex2(evp, cipher, gKey, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(evp, 0) != 1) {
        state.SkipWithError("EVP set-up failed");
    } else {
        unsigned char block[16] = {0};
        const auto calls = state.range(0);
        for (auto _ : state) {
            for (std::int64_t i = 0; i < calls; ++i) {
                int written = 0;
                if (EVP_EncryptUpdate(evp, block, &written, block, 16) != 1 || written != 16) {
                    state.SkipWithError("EVP failed");
                    break;
                }
            }
            benchmark::DoNotOptimize(block);
        }
        state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    }
    EVP_CIPHER_CTX_free(evp);
    EVP_CIPHER_free(cipher);
}
BENCHMARK(Aes128Blocks)->Arg(21)->Arg(11);

} // namespace
