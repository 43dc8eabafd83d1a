// fpe_per_value_test.cpp - what one value costs the FPE object beyond its
// cipher: no allocation per value once an object has seen a value of its
// size, the tweak digest kept across values without changing any output,
// FFX over numbers' 64-bit path held against the inner-object path it
// replaces, and objects on many threads sharing one library context.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/counting_memory.h"
#include "qbr-core/crypto/algorithms/ffx/ffx.h"
#include "qbr-core/crypto/object/algobj.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/zk_ffx.h"
#include "quiblumo/zk_fpe.h"
#include "quiblumo/zk_fpe_packing.h"
#include "quiblumo/zk_selectors.h"

namespace fpe_per_value_test { // file-local names, distinct in a unity build
namespace {

const unsigned char kKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                                0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};

using Bytes = std::vector<unsigned char>;

Bytes bytesOf(const std::string &text) { return Bytes(text.begin(), text.end()); }

// A library context on the counting memory table, its mp-int context and an
// AES key.
class Context {
public:
    Context() {
        qbr::test::countingMemory().reset();
        ok_ = ZkCreateLibCtx(qbr::test::countingMemoryImpl, nullptr, ZkThreadImplPThread, nullptr, &ctx_) == 0 &&
              ZkCreateMpIntCtx(ctx_, ZkMpIntImplOpenSSL, nullptr, &mp_) == 0 &&
              ZkSetLibCtxParam(ctx_, ZkLibCtxParamMpCtx, mp_) == 0;
    }
    ~Context() {
        ZkDestroyMpIntCtx(&mp_);
        ZkDestroyLibCtx(&ctx_);
    }
    Context(const Context &) = delete;
    Context &operator=(const Context &) = delete;

    bool ok() const { return ok_; }
    ZkLibCtx *ctx() const { return ctx_; }
    ZkMpIntCtx *mp() const { return mp_; }

    ZkKeyObject *newKey() const {
        ZkKeyObject *key = nullptr;
        ZkItem item{const_cast<unsigned char *>(kKey), 16};
        if (ZkCreateKeyObject(ctx_, ZkKeyImplDefault, nullptr, &key) != 0 ||
            ZkSetKeyParam(key, ZkKeyParamAES, &item) != 0)
            ZkDestroyKeyObject(&key);
        return key;
    }

private:
    bool ok_ = false;
    ZkLibCtx *ctx_ = nullptr;
    ZkMpIntCtx *mp_ = nullptr;
};

// One FPE object of a format with its own key, initialised for a direction.
class Object {
public:
    Object(const Context &context, ZkFPEImpl impl, void *info, bool protect) : key_(context.newKey()) {
        ok_ = key_ != nullptr && ZkCreateFPEObject(context.ctx(), impl, info, &object_) == 0 &&
              (protect ? ZkFPEncryptInitKey(object_, ZK_FPE_ALG_FFX, key_, 0, nullptr, nullptr, nullptr, 0)
                       : ZkFPDecryptInitKey(object_, ZK_FPE_ALG_FFX, key_, 0, nullptr, nullptr, nullptr, 0)) == 0;
        protect_ = protect;
    }
    ~Object() {
        ZkDestroyFPEObject(&object_);
        ZkDestroyKeyObject(&key_);
    }
    Object(const Object &) = delete;
    Object &operator=(const Object &) = delete;

    bool ok() const { return ok_; }

    // The value's result, or an empty vector with the status in *status.
    Bytes run(const Bytes &value, const Bytes &tweak, int *status = nullptr) const {
        unsigned char out[128];
        ZkU32 length = 0;
        auto call = protect_ ? ZkFPEncrypt : ZkFPDecrypt;
        const int result = call(object_, nullptr, tweak.empty() ? nullptr : tweak.data(),
                                static_cast<ZkU32>(tweak.size()), value.data(), static_cast<ZkU32>(value.size()), out,
                                sizeof out, &length);
        if (status != nullptr)
            *status = result;
        return result == 0 ? Bytes(out, out + length) : Bytes();
    }

    ZkFPEObject *get() const { return object_; }

private:
    ZkKeyObject *key_ = nullptr;
    ZkFPEObject *object_ = nullptr;
    bool ok_ = false;
    bool protect_ = true;
};

std::string digitString(std::mt19937_64 &rng, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += static_cast<char>('0' + rng() % 10);
    return out;
}

// A card number of 16 digits, valid by Luhn, in groups of four.
std::string cardNumber(std::mt19937_64 &rng) {
    std::string d = digitString(rng, 15);
    int sum = 0;
    for (int i = 0; i < 15; ++i) {
        int v = d[static_cast<std::size_t>(i)] - '0';
        if (i % 2 == 0)
            v = v * 2 > 9 ? v * 2 - 9 : v * 2;
        sum += v;
    }
    d += static_cast<char>('0' + (10 - sum % 10) % 10);
    return d.substr(0, 4) + " " + d.substr(4, 4) + " " + d.substr(8, 4) + " " + d.substr(12);
}

struct FormatCase {
    const char *name;
    int format; // 0 letters and numbers, 1 social-security number, 2 card, 3 numbers
};

std::vector<std::string> valuesOf(int format, std::uint64_t seed, int count) {
    std::mt19937_64 rng(seed);
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
        switch (format) {
        case 0:
            out.push_back(digitString(rng, 16));
            break;
        case 1: {
            const std::string d = digitString(rng, 9);
            out.push_back(d.substr(0, 3) + "-" + d.substr(3, 2) + "-" + d.substr(5));
            break;
        }
        case 2:
            out.push_back(cardNumber(rng));
            break;
        default:
            out.push_back(std::to_string(static_cast<long>(rng() % 1999999) - 999999) + ".25");
            break;
        }
    }
    return out;
}

// Runs `make` with the format's info alive.
template <typename Make>
void withFormat(int format, Make &&make) {
    ZkFPESocialSecurityNumbersInfo ssn{ZK_FPE_SSN_MODE_ALL};
    ZkFPECreditCardsInfo card{6, 4, ZK_FPE_CC_LUHN_KEEP};
    switch (format) {
    case 0:
        make(ZkFPEImplLettersNumbers, nullptr);
        break;
    case 1:
        make(ZkFPEImplSocialSecurityNumbers, &ssn);
        break;
    case 2:
        make(ZkFPEImplCreditCardsEx, &card);
        break;
    default: {
        ZkMpIntCtx *mp = nullptr; // the format's own default
        ZkFPENumbersInfo numbers{"-999999.99", "999999.99", mp};
        make(ZkFPEImplNumbers, &numbers);
        break;
    }
    }
}

class PerValue : public ::testing::TestWithParam<FormatCase> {};

// After a first value of each direction, a run of values of the same size
// takes no block from the memory table, and every value still comes back.
TEST_P(PerValue, NoAllocationAfterTheFirstValue) {
    Context context;
    ASSERT_TRUE(context.ok());
    withFormat(GetParam().format, [&](ZkFPEImpl impl, void *info) {
        Object protect(context, impl, info, true);
        Object access(context, impl, info, false);
        ASSERT_TRUE(protect.ok());
        ASSERT_TRUE(access.ok());
        const Bytes tweak = bytesOf("accounts.row");
        const auto values = valuesOf(GetParam().format, 5, 40);
        // Warm-up: the scratch blocks and records grow to the values' size.
        const Bytes first = protect.run(bytesOf(values[0]), tweak);
        ASSERT_FALSE(first.empty());
        ASSERT_EQ(access.run(first, tweak), bytesOf(values[0]));

        auto &memory = qbr::test::countingMemory();
        const long before = memory.allocations.load();
        for (const auto &value : values) {
            const Bytes protectedValue = protect.run(bytesOf(value), tweak);
            ASSERT_FALSE(protectedValue.empty()) << value;
            EXPECT_EQ(access.run(protectedValue, tweak), bytesOf(value));
        }
        EXPECT_EQ(memory.allocations.load() - before, 0);
    });
    // Everything the objects kept was wiped and freed with them.
    EXPECT_EQ(qbr::test::countingMemory().frees.load(), qbr::test::countingMemory().wipedFrees.load());
}

// The kept tweak digest: values under changing tweaks (alternating, a
// prefix of another, empty, none, longer than what is kept) give what a fresh
// object gives for each.
TEST_P(PerValue, KeptTweakDigestChangesNoOutput) {
    Context context;
    ASSERT_TRUE(context.ok());
    const std::string longTweak(200, 't');
    const std::vector<Bytes> tweaks = {bytesOf("a"), bytesOf("ab"), bytesOf("a"), Bytes(), bytesOf(longTweak),
                                       bytesOf(longTweak.substr(0, 64)), bytesOf(longTweak.substr(0, 65)),
                                       bytesOf("ab"), bytesOf("ab")};
    withFormat(GetParam().format, [&](ZkFPEImpl impl, void *info) {
        Object reused(context, impl, info, true);
        ASSERT_TRUE(reused.ok());
        const auto values = valuesOf(GetParam().format, 9, static_cast<int>(tweaks.size()));
        for (std::size_t i = 0; i < tweaks.size(); ++i) {
            Object fresh(context, impl, info, true);
            ASSERT_TRUE(fresh.ok());
            const Bytes value = bytesOf(values[i]);
            const Bytes expected = fresh.run(value, tweaks[i]);
            ASSERT_FALSE(expected.empty());
            EXPECT_EQ(reused.run(value, tweaks[i]), expected) << "tweak " << i;
        }
    });
}

// Objects on eight threads, each its own, on one library context: every
// value as one thread alone computes it.
TEST_P(PerValue, ObjectsOnThreadsShareOneContext) {
    Context context;
    ASSERT_TRUE(context.ok());
    withFormat(GetParam().format, [&](ZkFPEImpl impl, void *info) {
        const Bytes tweak = bytesOf("threads");
        const auto values = valuesOf(GetParam().format, 21, 64);
        std::vector<Bytes> expected;
        {
            Object alone(context, impl, info, true);
            ASSERT_TRUE(alone.ok());
            for (const auto &value : values)
                expected.push_back(alone.run(bytesOf(value), tweak));
        }
        constexpr int kThreads = 8;
        std::vector<int> mismatches(kThreads, -1);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                Object own(context, impl, info, true);
                if (!own.ok())
                    return;
                int wrong = 0;
                for (int round = 0; round < 4; ++round)
                    for (std::size_t i = 0; i < values.size(); ++i)
                        wrong += own.run(bytesOf(values[(i + static_cast<std::size_t>(t)) % values.size()]),
                                         tweak) != expected[(i + static_cast<std::size_t>(t)) % values.size()];
                mismatches[static_cast<std::size_t>(t)] = wrong;
            });
        for (auto &thread : threads)
            thread.join();
        for (int t = 0; t < kThreads; ++t)
            EXPECT_EQ(mismatches[static_cast<std::size_t>(t)], 0) << "thread " << t;
    });
}

INSTANTIATE_TEST_SUITE_P(Formats, PerValue,
                         ::testing::Values(FormatCase{"LettersNumbers", 0}, FormatCase{"SocialSecurity", 1},
                                           FormatCase{"Card", 2}, FormatCase{"Numbers", 3}),
                         [](const ::testing::TestParamInfo<FormatCase> &info) { return info.param.name; });

// The date format: no allocation per value either.
TEST(PerValueDate, NoAllocationAfterTheFirstValue) {
    Context context;
    ASSERT_TRUE(context.ok());
    ZkFPEDateInfo info{1900, 2099};
    Object protect(context, ZkFPEImplDate, &info, true);
    Object access(context, ZkFPEImplDate, &info, false);
    ASSERT_TRUE(protect.ok());
    ASSERT_TRUE(access.ok());
    const unsigned char tweak[] = "dates";
    std::mt19937_64 rng(3);
    auto next = [&] {
        ZkFPEDateRecord date{-1, -1, -1, -1, -1, -1, -1, -1, -1};
        date.year = 1900 + static_cast<int32_t>(rng() % 200);
        date.month = 1 + static_cast<int32_t>(rng() % 12);
        date.day = 1 + static_cast<int32_t>(rng() % 28);
        return date;
    };
    ZkFPEDateRecord in = next(), out{}, back{};
    ASSERT_EQ(ZkFPEncryptDate(protect.get(), nullptr, tweak, 5, &in, &out), 0);
    ASSERT_EQ(ZkFPDecryptDate(access.get(), nullptr, tweak, 5, &out, &back), 0);
    auto &memory = qbr::test::countingMemory();
    const long before = memory.allocations.load();
    for (int i = 0; i < 40; ++i) {
        in = next();
        ASSERT_EQ(ZkFPEncryptDate(protect.get(), nullptr, tweak, 5, &in, &out), 0);
        ASSERT_EQ(ZkFPDecryptDate(access.get(), nullptr, tweak, 5, &out, &back), 0);
        EXPECT_EQ(back.year, in.year);
        EXPECT_EQ(back.month, in.month);
        EXPECT_EQ(back.day, in.day);
    }
    EXPECT_EQ(memory.allocations.load() - before, 0);
}

// FFX over numbers on a domain whose r^n fits 64 bits runs FF1 on the
// value's halves directly.  The path it replaces is modelled here with the
// pieces that path used: the radix search's (r, n) for N = Mx + 1, X written
// as n numerals of radix r, a bare FFX object over a 32-bit string packer
// with the same tweak, the numerals read back as Y, and cycle walking while
// Y > Mx.  Decimal texts of w digits have Mx = 10^w - 1; w = 19 leaves the
// 64-bit path (r^n above 2^64) and checks the inner-object path the same way.
std::uint64_t modelValue(ZkAlgorithmObject *model, bool encrypt, std::uint32_t radix, std::uint32_t n,
                         std::uint64_t mx, std::uint64_t x) {
    std::uint64_t y = x;
    do {
        unsigned char in[4 * 64] = {}, out[4 * 64] = {};
        std::uint64_t rest = y;
        for (std::uint32_t k = n; k > 0; --k) {
            const auto numeral = static_cast<std::uint32_t>(k > 1 ? rest % radix : rest);
            rest = k > 1 ? rest / radix : 0;
            for (int b = 0; b < 4; ++b)
                in[4 * (k - 1) + static_cast<std::uint32_t>(b)] = static_cast<unsigned char>(numeral >> (24 - 8 * b));
        }
        ZkU32 written = 0;
        if (CorxCipherReInit(model) != 0 ||
            (encrypt ? ZkEncryptFinal : ZkDecryptFinal)(model, nullptr, in, 4 * n, out, sizeof out, &written) != 0 ||
            written != 4 * n)
            return UINT64_MAX;
        y = 0;
        for (std::uint32_t k = 0; k < n; ++k)
            y = y * radix + ((static_cast<std::uint32_t>(out[4 * k]) << 24) |
                             (static_cast<std::uint32_t>(out[4 * k + 1]) << 16) |
                             (static_cast<std::uint32_t>(out[4 * k + 2]) << 8) | out[4 * k + 3]);
    } while (y > mx);
    return y;
}

TEST(FfxNumbersWordPath, MatchesTheNumeralPath) {
    Context context;
    ASSERT_TRUE(context.ok());
    ZkKeyObject *key = context.newKey();
    ASSERT_NE(key, nullptr);
    unsigned char tweak[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
    std::mt19937_64 rng(77);
    for (int width : {3, 5, 9, 12, 16, 18, 19}) {
        std::uint64_t mx = 0;
        for (int i = 0; i < width; ++i)
            mx = mx * 10 + 9;
        // N = Mx + 1 = 10^w, minimal big-endian, and the search's pair.
        unsigned char domain[8];
        std::uint64_t size = mx + 1;
        for (int b = 7; b >= 0; --b, size >>= 8)
            domain[b] = static_cast<unsigned char>(size);
        std::uint32_t start = 0;
        while (start < 7 && domain[start] == 0)
            ++start;
        std::uint32_t radix = 0, n = 0;
        ASSERT_TRUE(CorxSearchRadix(domain + start, 8 - start, &radix, &n)) << width;

        ZkFPERange numerals{0, radix - 1, 0, radix - 1, 0, 0, radix};
        ZkFPE32BitStringPackingInfo packing{{1, ZK_FPE_RANGE_KIND_ALPHABET, 0, 0, 0, &numerals}, context.mp()};
        ZkFFXInfo modelInfo{ZkAlgorithmImplAES, nullptr, ZkFPEPacking32BitString, &packing, context.mp(), tweak, 16, 0};
        ZkFFXInfo numbersInfo{ZkAlgorithmImplAES, nullptr, ZkFPEPackingASCII, context.mp(), context.mp(), tweak, 16, 0};
        ZkFPERange decimal{48, 57, 0, 9, 48, 48, 10};
        ZkFPERangeList decimalList{1, ZK_FPE_RANGE_KIND_ALPHABET, 0, 0, 0, &decimal};
        for (bool encrypt : {true, false}) {
            ZkAlgorithmObject *model = nullptr;
            ZkAlgorithmObject *numbers = nullptr;
            ASSERT_EQ(ZkCreateAlgorithmObject(context.ctx(), ZkAlgorithmImplFFX, &modelInfo, &model), 0);
            ASSERT_EQ(ZkCreateAlgorithmObject(context.ctx(), CorxAlgorithmImplFFXNumbers, &numbersInfo, &numbers), 0);
            ASSERT_EQ(ZkSetAlgorithmParam(numbers, ZkAlgorithmParamFPERangeList, &decimalList), 0);
            ASSERT_EQ(encrypt ? ZkEncryptInit(model, key) : ZkDecryptInit(model, key), 0);
            ASSERT_EQ(encrypt ? ZkEncryptInit(numbers, key) : ZkDecryptInit(numbers, key), 0);
            for (int i = 0; i < 24; ++i) {
                const std::uint64_t x = i == 0 ? 0 : (i == 1 ? mx : rng() % (mx + 1));
                const std::uint64_t expected = modelValue(model, encrypt, radix, n, mx, x);
                ASSERT_NE(expected, UINT64_MAX);
                std::string text = std::to_string(x);
                text.insert(0, static_cast<std::size_t>(width) - text.size(), '0');
                std::string want = std::to_string(expected);
                want.insert(0, static_cast<std::size_t>(width) - want.size(), '0');
                unsigned char out[32];
                ZkU32 written = 0;
                ASSERT_EQ(CorxCipherReInit(numbers), 0);
                ASSERT_EQ((encrypt ? ZkEncryptFinal : ZkDecryptFinal)(
                              numbers, nullptr, reinterpret_cast<const unsigned char *>(text.data()),
                              static_cast<ZkU32>(text.size()), out, sizeof out, &written),
                          0);
                EXPECT_EQ(std::string(reinterpret_cast<char *>(out), written), want)
                    << "width " << width << " x " << x << (encrypt ? " encrypt" : " decrypt");
            }
            ZkDestroyAlgorithmObject(&numbers);
            ZkDestroyAlgorithmObject(&model);
        }
    }
    ZkDestroyKeyObject(&key);
}

} // namespace
} // namespace fpe_per_value_test
