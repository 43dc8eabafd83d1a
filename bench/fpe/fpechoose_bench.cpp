// fpechoose_bench.cpp - FPE choose per value next to the member cipher that
// takes the value, run on its own.
//
// Rows, all from one run, over binary texts (one symbol a bit, so a text of
// b symbols has a b-bit domain) with the ASCII packer:
//   ChooseEncrypt/<bits>/<tweak>: one value through the FPE-choose object
//     (CorxCipherReInit and ZkEncryptFinal per value, as the FPE object runs
//     it).  16 bits go to the prefix cipher, 40 to LRFC, 200 to EME*;
//   MemberEncrypt/<bits>/<tweak>: the same values through that member alone,
//     built as the choose object builds it, keyed with the derived key and
//     holding the derived tweak from its creation.
// The difference is what choosing costs per value: LRFC's refusal of the
// domain (for 16 and 200 bits, a packing of the text by LRFC first), and
// with a tweak one SHA-256 and the member's tweak reset.  The prefix
// tables are built before timing starts.  items_per_second is values per
// second on one core.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "qbr-core/crypto/object/algobj.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/zk_algorithms.h"
#include "quiblumo/zk_block_cipher.h"
#include "quiblumo/zk_fpe_packing.h"
#include "quiblumo/zk_fpechoose.h"
#include "quiblumo/zk_fpelong.h"
#include "quiblumo/zk_lrfc.h"
#include "quiblumo/zk_prefix.h"

namespace {

const unsigned char gKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                                0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
const unsigned char gTweak[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

std::vector<std::string> binaryValues(std::size_t bits) {
    std::mt19937_64 rng(42);
    std::vector<std::string> values(256);
    for (auto &value : values)
        for (std::size_t i = 0; i < bits; ++i)
            value += static_cast<char>('0' + rng() % 2);
    return values;
}

// The first length bytes of SHA-256(data || label).
std::vector<unsigned char> derived(const unsigned char *data, std::size_t dataLength, const std::string &label,
                                   std::size_t length) {
    std::vector<unsigned char> in(data, data + dataLength);
    in.insert(in.end(), label.begin(), label.end());
    std::vector<unsigned char> out(32);
    unsigned int written = 0;
    EVP_Digest(in.data(), in.size(), out.data(), &written, EVP_sha256(), nullptr);
    out.resize(length);
    return out;
}

enum class Kind { Choose, Prefix, LRFC, EMES };

const char *labelOf(Kind kind) { return kind == Kind::Prefix ? "PrefixCipher" : kind == Kind::LRFC ? "LRFC" : "EMES"; }

Kind memberFor(std::int64_t bits) { return bits <= 20 ? Kind::Prefix : bits <= 127 ? Kind::LRFC : Kind::EMES; }

// A library context, a multiple-precision context, an AES key and one
// cipher object over binary texts, initialised for encryption.
class Setup {
public:
    Setup(Kind kind, bool tweak) {
        std::vector<unsigned char> key(gKey, gKey + 16);
        std::vector<unsigned char> tweakBytes;
        if (tweak)
            tweakBytes.assign(gTweak, gTweak + 16);
        if (kind != Kind::Choose) {
            key = derived(gKey, 16, std::string(labelOf(kind)) + "Subkey", 16);
            if (tweak)
                tweakBytes = derived(gTweak, 16, std::string(labelOf(kind)) + "Subtweak", 16);
        }
        ok_ = ZkCreateLibCtx(ZkMemoryImplDefault, nullptr, ZkThreadImplPThread, nullptr, &ctx_) == 0 &&
              ZkCreateMpIntCtx(ctx_, ZkMpIntImplOpenSSL, nullptr, &mp_) == 0;
        ZkLRFCInfo info{ZkAlgorithmImplAES, nullptr, ZkAlgorithmImplSHA256, nullptr, ZkFPEPackingASCII, mp_, mp_,
                        tweak ? tweakBytes.data() : nullptr, tweak ? 16u : 0u, 0};
        ZkPrefixCipherInfo prefix{info.blockCipherImpl, info.blockCipherInfo, info.packing, info.packingInfo,
                                  info.tweak,           info.tweakLength,     info.variant};
        if (ok_) {
            switch (kind) {
            case Kind::Choose:
                ok_ = ZkCreateAlgorithmObject(ctx_, ZkAlgorithmImplFPEChoose, &info, &object_) == 0;
                break;
            case Kind::LRFC:
                ok_ = ZkCreateAlgorithmObject(ctx_, ZkAlgorithmImplLRFC, &info, &object_) == 0;
                break;
            case Kind::EMES:
                ok_ = ZkCreateAlgorithmObject(ctx_, ZkAlgorithmImplFPELongEMES, &info, &object_) == 0;
                break;
            case Kind::Prefix:
                ok_ = ZkCreateAlgorithmObject(ctx_, ZkAlgorithmImplPrefixCipher, &prefix, &object_) == 0;
                break;
            }
        }
        ZkItem item{key.data(), 16};
        ZkFPERange binary{48, 49, 0, 1, 48, 48, 2};
        ZkFPERangeList list{1, ZK_FPE_RANGE_KIND_ALPHABET, 0, 0, 0, &binary};
        ok_ = ok_ && ZkSetAlgorithmParam(object_, ZkAlgorithmParamFPERangeList, &list) == 0 &&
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

    bool encrypt(const std::string &in, unsigned char *out, std::size_t size) {
        ZkU32 written = 0;
        return CorxCipherReInit(object_) == 0 &&
               ZkEncryptFinal(object_, nullptr, reinterpret_cast<const unsigned char *>(in.data()),
                              static_cast<ZkU32>(in.size()), out, static_cast<ZkU32>(size), &written) == 0;
    }

private:
    bool ok_ = false;
    ZkLibCtx *ctx_ = nullptr;
    ZkMpIntCtx *mp_ = nullptr;
    ZkKeyObject *key_ = nullptr;
    ZkAlgorithmObject *object_ = nullptr;
};

void run(benchmark::State &state, Kind kind) {
    const auto bits = static_cast<std::size_t>(state.range(0));
    Setup setup(kind, state.range(1) != 0);
    const auto values = binaryValues(bits);
    std::vector<unsigned char> out(bits + 16);
    // The first value builds the prefix tables.
    if (!setup.ok() || !setup.encrypt(values[0], out.data(), out.size())) {
        state.SkipWithError("set-up failed");
        return;
    }
    std::size_t i = 0;
    for (auto _ : state) {
        if (!setup.encrypt(values[i++ & 255], out.data(), out.size())) {
            state.SkipWithError("encryption failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void ChooseEncrypt(benchmark::State &state) { run(state, Kind::Choose); }

void MemberEncrypt(benchmark::State &state) { run(state, memberFor(state.range(0))); }

void Arguments(benchmark::internal::Benchmark *b) {
    for (std::int64_t bits : {16, 40, 200})
        for (std::int64_t tweak : {0, 1})
            b->Args({bits, tweak});
    b->ArgNames({"bits", "tweak"});
}

BENCHMARK(ChooseEncrypt)->Apply(Arguments);
BENCHMARK(MemberEncrypt)->Apply(Arguments);

} // namespace
