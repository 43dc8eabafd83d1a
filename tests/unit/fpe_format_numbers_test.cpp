// fpe_format_numbers_test.cpp - the letters-and-numbers, numbers and
// simple-numbers formats: their slots against the tables under
// tests/data/fpe/format_*.txt (distilled characters, positions, separators,
// the bound parser, the written styles, the length limits and the
// buffer-size protocol), their install failures, and round trips of random
// values through the FPE object with FFX under an AES key, the outputs
// checked against an independent model of each format.
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/crypto.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "qbr-core/crypto/algorithms/packers/numberspack.h"
#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/ibe/api/fpeobj.h"
#include "qbr-core/ibe/fpe/fpeascii.h"
#include "qbr-core/ibe/fpe/fpenums.h"
#include "quiblumo/zk_algorithm.h"
#include "quiblumo/zk_block_cipher.h"
#include "quiblumo/zk_brcw.h"
#include "quiblumo/zk_fpe.h"
#include "quiblumo/zk_fpe_packing.h"
#include "quiblumo/zk_key.h"
#include "quiblumo/zk_libctx.h"
#include "quiblumo/zk_mpint.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"
#include "support/counting_memory.h"
#include "support/data_file.h"
#include "support/fpe_owners.h"
#include "support/fpe_cases.h"
#include "support/fpe_format_checker.h"
#include "support/test_context.h"

namespace fpe_format_numbers_test { // file-local names, distinct in a unity build
namespace {

using qbr::test::bytesOf;
using qbr::test::caseWhere;
using qbr::test::casesOf;
using qbr::test::TestContext;
using qbr::test::textOf;
using Bytes = std::vector<unsigned char>;

constexpr std::uint32_t kEncrypt = kFPEDistillEncrypt;

int statusOf(const std::string &field) { return std::stoi(field); }
std::uint32_t u32Of(const std::string &field) { return static_cast<std::uint32_t>(std::stoul(field)); }
unsigned char byteOf(const std::string &hex) { return static_cast<unsigned char>(std::stoul(hex, nullptr, 16)); }
std::uint32_t separatorOf(const std::string &field) {
    return field == "none" ? 0u : static_cast<unsigned char>(field[0]);
}

// ---------------------------------------------------------------------------
// Objects.

using qbr::test::FPEObject;
struct MpCtxFree {
    void operator()(ZkMpIntCtx *mp) const { ZkDestroyMpIntCtx(&mp); }
};
using MpCtx = std::unique_ptr<ZkMpIntCtx, MpCtxFree>;

// A distilled block of the library context, freed at scope end.
class Distilled {
public:
    explicit Distilled(ZkLibCtx *ctx) : ctx_(ctx) {}
    ~Distilled() { reset(); }
    Distilled(const Distilled &) = delete;
    Distilled &operator=(const Distilled &) = delete;
    void reset() {
        void *block = data;
        ZkFree(ctx_, &block);
        data = nullptr;
    }
    unsigned char *data = nullptr;
    std::uint32_t count = 0;
    std::uint32_t capacity = 0;

private:
    ZkLibCtx *ctx_;
};

class FormatTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZkMpIntCtx *mp = nullptr;
        ASSERT_EQ(ZkCreateMpIntCtx(tc_.ctx(), ZkMpIntImplOpenSSL, nullptr, &mp), 0);
        mp_.reset(mp);
    }

    FPEObject make(ZkFPEImpl impl, void *info, int *status = nullptr) {
        ZkFPEObject *object = nullptr;
        const int result = ZkCreateFPEObject(tc_.ctx(), impl, info, &object);
        if (status != nullptr)
            *status = result;
        else
            EXPECT_EQ(result, 0);
        return FPEObject(object);
    }

    FPEObject lettersNumbers() { return make(ZkFPEImplLettersNumbers, nullptr); }

    FPEObject numbers(const std::string &kind, const std::string &minimum, const std::string &maximum,
                      int *status = nullptr) {
        ZkFPENumbersInfo info{minimum.c_str(), maximum.c_str(), mp_.get()};
        return make(kind == "simple" ? ZkFPEImplSimpleNumbers : ZkFPEImplNumbers, &info, status);
    }

    CorxFPENumbersCtx *numbersCtx(ZkFPEObject *object) {
        return static_cast<CorxFPENumbersCtx *>(object->formatCtx);
    }

    int distill(ZkFPEObject *object, const std::string &text, Distilled *out, std::uint32_t mode = kEncrypt,
                std::uint32_t keyNumberFlag = 0) {
        return object->Distill(tc_.ctx(), object, mode, keyNumberFlag, bytesOf(text),
                               static_cast<std::uint32_t>(text.size()), &out->data, &out->count, &out->capacity);
    }

    TestContext tc_;
    MpCtx mp_;
};

std::string keptOf(const Distilled &d) { return std::string(reinterpret_cast<const char *>(d.data), d.count); }

// ---------------------------------------------------------------------------
// Letters and numbers.

TEST_F(FormatTest, LettersNumbersSlotsFollowTheTable) {
    const std::string file = "fpe/format_ascii_slots.txt";
    for (const auto &row : casesOf(file)) {
        SCOPED_TRACE(caseWhere(file, row));
        const auto &f = row.fields;
        FPEObject object = lettersNumbers();
        ASSERT_TRUE(object);
        Distilled d(tc_.ctx());
        const std::string text = textOf(f[1]);
        if (f[0] == "distill") {
            ASSERT_EQ(distill(object.get(), text, &d), statusOf(f[2]));
            EXPECT_EQ(keptOf(d), textOf(f[3]));
            EXPECT_EQ(d.capacity, text.size());
            continue;
        }
        ASSERT_EQ(f[0], "reformat");
        ASSERT_EQ(distill(object.get(), text, &d), 0);
        const std::string characters = textOf(f[2]);
        const std::uint32_t size = u32Of(f[4]);
        Bytes output(size + 8, 0xEE); // room behind the output shows any write past it
        std::uint32_t length = 0xFFFF;
        const int status =
            object->Reformat(tc_.ctx(), object.get(), kFPEDistillEncrypt | kFPEReformatCipher1, byteOf(f[3]),
                             bytesOf(characters), static_cast<std::uint32_t>(characters.size()),
                             size == 0 ? nullptr : output.data(), size, &length);
        EXPECT_EQ(status, statusOf(f[5]));
        EXPECT_EQ(length, u32Of(f[6]));
        const std::string expected = textOf(f[7]);
        EXPECT_EQ(std::string(output.begin(), output.begin() + expected.size()), expected);
        for (std::size_t i = expected.size(); i < output.size(); ++i)
            ASSERT_EQ(output[i], 0xEE) << "byte " << i << " written";
    }
}

// Every kept character goes back to its own place, also at positions near
// the top of the 16-bit range.
TEST_F(FormatTest, LettersNumbersLimits) {
    const std::string file = "fpe/format_ascii_limits.txt";
    for (const auto &row : casesOf(file)) {
        SCOPED_TRACE(caseWhere(file, row));
        const std::uint32_t kept = u32Of(row.fields[0]);
        const std::uint32_t other = u32Of(row.fields[1]);
        // The other bytes first, so that the kept characters sit at the
        // highest positions.
        std::string text(other, '-');
        const std::string cycle = "aZ5";
        for (std::uint32_t i = 0; i < kept; ++i)
            text.push_back(cycle[i % cycle.size()]);

        FPEObject object = lettersNumbers();
        Distilled d(tc_.ctx());
        const int status = distill(object.get(), text, &d);
        ASSERT_EQ(status, statusOf(row.fields[2]));
        if (status != 0) {
            EXPECT_EQ(d.data, nullptr);
            continue;
        }
        ASSERT_EQ(d.count, kept);
        std::string changed = keptOf(d);
        for (char &c : changed)
            c = c == 'a' ? 'b' : (c == 'Z' ? 'Y' : '6');
        std::string expected = text;
        for (std::uint32_t i = 0; i < kept; ++i)
            expected[other + i] = changed[i];
        std::string output(text.size(), '\0');
        std::uint32_t length = 0;
        ASSERT_EQ(object->Reformat(tc_.ctx(), object.get(), 1, 0, bytesOf(changed), d.count,
                                   reinterpret_cast<unsigned char *>(output.data()),
                                   static_cast<std::uint32_t>(output.size()), &length),
                  0);
        EXPECT_EQ(length, text.size());
        EXPECT_TRUE(output == expected);
    }
}

TEST_F(FormatTest, LettersNumbersDistillRefusals) {
    FPEObject object = lettersNumbers();
    Distilled d(tc_.ctx());
    EXPECT_EQ(distill(object.get(), "ab12", &d, 0), ZK_ERROR_GENERAL);
    EXPECT_EQ(distill(object.get(), "ab12", &d, 16), ZK_ERROR_GENERAL);
    EXPECT_EQ(distill(object.get(), "ab12", &d, kEncrypt, 1), ZK_ERROR_UNIMPLEMENTED);
    EXPECT_EQ(d.data, nullptr);
    // The mask mode carries the decrypt bit.
    EXPECT_EQ(distill(object.get(), "ab12", &d, kFPEDistillMask), 0);
    EXPECT_EQ(keptOf(d), "ab12");
    d.reset();
    // A refused Distill leaves nothing for a Reformat to rebuild.
    EXPECT_EQ(distill(object.get(), "ab12", &d, 0), ZK_ERROR_GENERAL);
    unsigned char output[8];
    std::uint32_t length = 0;
    EXPECT_EQ(object->Reformat(tc_.ctx(), object.get(), 1, 0, bytesOf(std::string("ab12")), 4, output,
                               sizeof output, &length),
              ZK_ERROR_INVALID_INPUT_LENGTH);
}

TEST_F(FormatTest, LettersNumbersInstallRefusals) {
    int status = 0;
    int info = 0;
    EXPECT_FALSE(make(ZkFPEImplLettersNumbers, &info, &status));
    EXPECT_EQ(status, ZK_ERROR_INVALID_ASSOCIATED_INFO);

    FPEObject object = lettersNumbers();
    ZkFPEObject *self = object.get();
    EXPECT_EQ(ZkFPEImplLettersNumbers(&self, nullptr, ZK_SEL_FPE_PARAM_GET), ZK_ERROR_INVALID_TYPE);
    EXPECT_EQ(ZkFPEImplLettersNumbers(&self, nullptr, ZK_SEL_FPE_PARAM_SET), ZK_ERROR_INVALID_SET);
    EXPECT_EQ(ZkFPEImplLettersNumbers(nullptr, nullptr, ZK_SEL_FPE_PARAM_SET), ZK_ERROR_NULL_ARG);
    ZkFPEObject *notFPE = reinterpret_cast<ZkFPEObject *>(mp_.get());
    EXPECT_EQ(ZkFPEImplLettersNumbers(&notFPE, nullptr, ZK_SEL_FPE_PARAM_SET), ZK_ERROR_INVALID_FPE_OBJ);
    // The format installs its slots and nothing for the ciphers.
    EXPECT_EQ(self->Distill, CorxFPEASCIIDistillAlloc);
    EXPECT_EQ(self->Reformat, CorxFPEASCIIReformat);
    EXPECT_EQ(self->DeriveTweak, CorxSimpleDeriveTweakAlloc);
    EXPECT_EQ(self->packingScheme, nullptr);
    EXPECT_EQ(self->formatWord, 0u);
    EXPECT_EQ(self->maximumLength, 0u);
}

// Every allocation of the install, Distill and Reformat can fail without a
// leak.
TEST(FormatMemoryTest, FailedAllocationsLeaveNothingBehind) {
    auto &memory = qbr::test::countingMemory();
    memory.reset();
    {
        TestContext tc(true, qbr::test::countingMemoryImpl);
        ZkMpIntCtx *mp = nullptr;
        ASSERT_EQ(ZkCreateMpIntCtx(tc.ctx(), ZkMpIntImplOpenSSL, nullptr, &mp), 0);

        // One value through a fresh object of the kind: 0 letters and
        // numbers, 1 numbers, 2 simple numbers.
        auto run = [&](int kind) {
            ZkFPENumbersInfo info{"-10,000.00", "10,000.00", mp};
            if (kind == 2)
                info = ZkFPENumbersInfo{"0", "99999", mp};
            const ZkFPEImpl impl = kind == 0   ? ZkFPEImplLettersNumbers
                                   : kind == 1 ? ZkFPEImplNumbers
                                               : ZkFPEImplSimpleNumbers;
            ZkFPEObject *object = nullptr;
            int status = ZkCreateFPEObject(tc.ctx(), impl, kind == 0 ? nullptr : &info, &object);
            if (status == 0) {
                const std::string value = kind == 2 ? "1234" : "-1,234.50";
                unsigned char *d = nullptr;
                std::uint32_t count = 0;
                std::uint32_t capacity = 0;
                status = object->Distill(tc.ctx(), object, kEncrypt, 0, bytesOf(value),
                                         static_cast<std::uint32_t>(value.size()), &d, &count, &capacity);
                if (status == 0) {
                    Bytes output(32);
                    std::uint32_t length = 0;
                    status = object->Reformat(tc.ctx(), object, 1, 0, d, count, output.data(),
                                              static_cast<std::uint32_t>(output.size()), &length);
                    void *block = d;
                    ZkFree(tc.ctx(), &block);
                }
            }
            ZkDestroyFPEObject(&object);
            return status;
        };

        // Integer pools and the thread's error record stay with the
        // contexts: fill them before counting.
        for (int kind = 0; kind < 3; ++kind)
            ASSERT_EQ(run(kind), 0);
        memory.failAt = memory.mallocCalls.load() + 1;
        EXPECT_NE(run(1), 0);
        memory.failAt = -1;

        for (int kind = 0; kind < 3; ++kind) {
            int status = -1;
            for (long n = 1; n < 200 && status != 0; ++n) {
                ZkClearErrorCtx(tc.errors());
                const long live = memory.live.load();
                memory.failAt = memory.mallocCalls.load() + n;
                status = run(kind);
                memory.failAt = -1;
                if (status != 0) {
                    EXPECT_EQ(status, ZK_ERROR_MEMORY) << "kind " << kind << " failing allocation " << n;
                }
                ZkClearErrorCtx(tc.errors());
                EXPECT_EQ(memory.live.load(), live) << "kind " << kind << " failing allocation " << n;
            }
            EXPECT_EQ(status, 0) << "kind " << kind;
        }
        ZkDestroyMpIntCtx(&mp);
    }
    EXPECT_EQ(memory.live.load(), 0);
}

// ---------------------------------------------------------------------------
// The tweak derivation.

TEST_F(FormatTest, SimpleDeriveTweakTakesTheDigestPrefix) {
    FPEObject object = lettersNumbers();
    Bytes digest(32);
    for (std::size_t i = 0; i < digest.size(); ++i)
        digest[i] = static_cast<unsigned char>(i * 7 + 1);

    auto derive = [&](std::uint32_t which, const unsigned char *bytes, std::uint32_t length, Bytes *tweak) {
        unsigned char *t = reinterpret_cast<unsigned char *>(1);
        std::uint32_t tLength = 99;
        const int status = CorxSimpleDeriveTweakAlloc(tc_.ctx(), object.get(), which, bytes, length, nullptr, 0,
                                                      &t, &tLength);
        tweak->assign(t == nullptr ? nullptr : t, t == nullptr ? nullptr : t + tLength);
        if (status == 0 && t == nullptr) {
            EXPECT_EQ(tLength, 0u);
        }
        void *block = t == reinterpret_cast<unsigned char *>(1) ? nullptr : t;
        ZkFree(tc_.ctx(), &block);
        return status;
    };

    Bytes tweak;
    // No digest: no tweak.
    EXPECT_EQ(derive(1, nullptr, 0, &tweak), 0);
    EXPECT_TRUE(tweak.empty());
    EXPECT_EQ(derive(1, digest.data(), 0, &tweak), 0);
    EXPECT_TRUE(tweak.empty());
    // No cipher or another cipher: 16 bytes.
    EXPECT_EQ(derive(1, digest.data(), 32, &tweak), 0);
    EXPECT_EQ(tweak, Bytes(digest.begin(), digest.begin() + 16));
    EXPECT_EQ(derive(1, digest.data(), 15, &tweak), ZK_ERROR_INVALID_INPUT_LENGTH);

    // A BRCW cipher in the named slot: 8 bytes; the other slot keeps 16.
    FPEObject source = numbers("numbers", "0", "1,000,000,000,000,000");
    ZkBRCWInfo info{ZkAlgorithmImpl3DESEDE, nullptr, ZkFPEPackingNumbers, numbersCtx(source.get()), nullptr, 0, 0};
    ZkAlgorithmObject *brcw = nullptr;
    ASSERT_EQ(ZkCreateAlgorithmObject(tc_.ctx(), ZkAlgorithmImplBRCW, &info, &brcw), 0);
    ASSERT_EQ(brcw->subtype, ZK_CIPHER_SUBTYPE_BRCW);
    object->cipher2 = brcw; // owned by the object from here on
    EXPECT_EQ(derive(2, digest.data(), 32, &tweak), 0);
    EXPECT_EQ(tweak, Bytes(digest.begin(), digest.begin() + 8));
    EXPECT_EQ(derive(2, digest.data(), 8, &tweak), 0);
    EXPECT_EQ(derive(2, digest.data(), 7, &tweak), ZK_ERROR_INVALID_INPUT_LENGTH);
    EXPECT_EQ(derive(1, digest.data(), 32, &tweak), 0);
    EXPECT_EQ(tweak.size(), 16u);
    EXPECT_EQ(derive(3, digest.data(), 32, &tweak), ZK_ERROR_INVALID_INPUT);
}

// ---------------------------------------------------------------------------
// Numbers: the bound parser.

TEST_F(FormatTest, BoundParserFollowsTheTable) {
    const std::string file = "fpe/format_numbers_bounds.txt";
    const ZkMpIntOps *ops = nullptr;
    ASSERT_EQ(ZkGetMpIntOps(mp_.get(), &ops), 0);
    for (const auto &row : casesOf(file)) {
        SCOPED_TRACE(caseWhere(file, row));
        const auto &f = row.fields;
        const std::string text = textOf(f[1]);
        ZkMpInt *value = nullptr;
        ASSERT_EQ(ops->CreateMpInt(mp_.get(), &value), 0);
        std::uint32_t length = 77;
        std::uint32_t fraction = 77;
        const int status = CorxConvertStringToMpInt(tc_.ctx(), text.c_str(), mp_.get(), f[0] == "fraction" ? 1 : 0,
                                                    value, &length, &fraction);
        EXPECT_EQ(status, statusOf(f[2]));
        if (status == 0) {
            EXPECT_EQ(length, u32Of(f[3]));
            EXPECT_EQ(fraction, u32Of(f[4]));
            int negative = 0;
            std::uint32_t size = 0;
            Bytes bytes(64);
            ASSERT_EQ(ops->MpIntToOctetString(value, &negative, bytes.data(), 64, &size), 0);
            EXPECT_EQ((negative ? "-" : "") + qbr::test::decimal(bytes.data(), size), f[5]);
        } else {
            EXPECT_EQ(length, 77u);
        }
        ops->DestroyMpInt(&value);
    }
}

TEST_F(FormatTest, BoundParserRefusesNullArguments) {
    const ZkMpIntOps *ops = nullptr;
    ASSERT_EQ(ZkGetMpIntOps(mp_.get(), &ops), 0);
    ZkMpInt *value = nullptr;
    ASSERT_EQ(ops->CreateMpInt(mp_.get(), &value), 0);
    std::uint32_t length = 0;
    std::uint32_t fraction = 0;
    EXPECT_EQ(CorxConvertStringToMpInt(tc_.ctx(), nullptr, mp_.get(), 1, value, &length, &fraction),
              ZK_ERROR_NULL_ARG);
    EXPECT_EQ(CorxConvertStringToMpInt(tc_.ctx(), "1", mp_.get(), 1, value, nullptr, &fraction), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(CorxConvertStringToMpInt(tc_.ctx(), "1", reinterpret_cast<ZkMpIntCtx *>(tc_.ctx()), 1, value, &length,
                                       &fraction),
              ZK_ERROR_INVALID_MP_INT_CTX);
    ops->DestroyMpInt(&value);
}

// ---------------------------------------------------------------------------
// Numbers: installs, Distill and Reformat.

TEST_F(FormatTest, NumbersInstallsFollowTheTable) {
    const std::string file = "fpe/format_numbers_installs.txt";
    for (const auto &row : casesOf(file)) {
        SCOPED_TRACE(caseWhere(file, row));
        const auto &f = row.fields;
        int status = 0;
        FPEObject object = numbers(f[0], textOf(f[1]), textOf(f[2]), &status);
        ASSERT_EQ(status, statusOf(f[3]));
        if (status != 0) {
            EXPECT_FALSE(object);
            continue;
        }
        ZkFPEObject *self = object.get();
        EXPECT_EQ(self->maximumLength, u32Of(f[4]));
        CorxFPENumbersCtx *ctx = numbersCtx(self);
        EXPECT_EQ(ctx->width, u32Of(f[4]));
        EXPECT_EQ(ctx->fractionDigits, u32Of(f[5]));
        EXPECT_EQ(ctx->mpCtx, mp_.get());
        EXPECT_EQ(self->formatWord & qbr::fpe::kNumbersFormat, qbr::fpe::kNumbersFormat);
        EXPECT_EQ(self->packingScheme, ZkFPEPackingNumbers);
        EXPECT_EQ(self->packingInfo, ctx);
        EXPECT_EQ(self->Distill, CorxFPENumbersDistillAlloc);
        EXPECT_EQ(self->Reformat, CorxFPENumbersReformat);
        EXPECT_EQ(self->DeriveTweak, CorxSimpleDeriveTweakAlloc);
    }
}

TEST_F(FormatTest, NumbersInstallRefusals) {
    int status = 0;
    for (ZkFPEImpl impl : {ZkFPEImplNumbers, ZkFPEImplSimpleNumbers}) {
        EXPECT_FALSE(make(impl, nullptr, &status));
        EXPECT_EQ(status, ZK_ERROR_INVALID_ASSOCIATED_INFO);
        ZkFPENumbersInfo noMinimum{nullptr, "10", mp_.get()};
        EXPECT_FALSE(make(impl, &noMinimum, &status));
        EXPECT_EQ(status, ZK_ERROR_INVALID_ASSOCIATED_INFO);
        ZkFPENumbersInfo noMaximum{"0", nullptr, mp_.get()};
        EXPECT_FALSE(make(impl, &noMaximum, &status));
        EXPECT_EQ(status, ZK_ERROR_INVALID_ASSOCIATED_INFO);
        // No multiple-precision context given and none in the library
        // context; something else in its place.
        ZkFPENumbersInfo noContext{"0", "10", nullptr};
        EXPECT_FALSE(make(impl, &noContext, &status));
        EXPECT_EQ(status, ZK_ERROR_INVALID_ASSOCIATED_INFO);
        ZkFPENumbersInfo badContext{"0", "10", reinterpret_cast<ZkMpIntCtx *>(tc_.ctx())};
        EXPECT_FALSE(make(impl, &badContext, &status));
        EXPECT_EQ(status, ZK_ERROR_INVALID_ASSOCIATED_INFO);

        ZkFPENumbersInfo info{"0", "10", mp_.get()};
        FPEObject object = make(impl, &info);
        ZkFPEObject *self = object.get();
        EXPECT_EQ(impl(&self, &info, ZK_SEL_FPE_PARAM_GET), ZK_ERROR_INVALID_TYPE);
        EXPECT_EQ(impl(&self, &info, ZK_SEL_FPE_PARAM_SET), ZK_ERROR_INVALID_SET);
        EXPECT_EQ(impl(nullptr, &info, ZK_SEL_FPE_PARAM_SET), ZK_ERROR_NULL_ARG);
    }
}

TEST_F(FormatTest, NumbersDistillFollowsTheTable) {
    const std::string file = "fpe/format_numbers_distill.txt";
    for (const auto &row : casesOf(file)) {
        SCOPED_TRACE(caseWhere(file, row));
        const auto &f = row.fields;
        FPEObject object = numbers(f[0], f[1], f[2]);
        ASSERT_TRUE(object);
        Distilled d(tc_.ctx());
        const int status = distill(object.get(), textOf(f[3]), &d);
        ASSERT_EQ(status, statusOf(f[4]));
        const CorxFPENumbersCtx *ctx = numbersCtx(object.get());
        if (status != 0) {
            EXPECT_EQ(d.data, nullptr);
            continue;
        }
        EXPECT_EQ(keptOf(d), f[5]);
        EXPECT_EQ(d.data[d.count], '\0');
        EXPECT_EQ(d.capacity, object->maximumLength + 1);
        EXPECT_EQ(ctx->negative != 0, f[6] == "-");
        EXPECT_EQ(ctx->decimalSeparator, separatorOf(f[7]));
        EXPECT_EQ(ctx->groupingSeparator, separatorOf(f[8]));
    }
}

TEST_F(FormatTest, NumbersRestyleFollowsTheTable) {
    const std::string file = "fpe/format_numbers_restyle.txt";
    for (const auto &row : casesOf(file)) {
        SCOPED_TRACE(caseWhere(file, row));
        const auto &f = row.fields;
        FPEObject object = numbers(f[0], f[1], f[2]);
        ASSERT_TRUE(object);
        Distilled d(tc_.ctx());
        ASSERT_EQ(distill(object.get(), textOf(f[3]), &d), 0);
        const std::uint32_t size = u32Of(f[4]);
        Bytes output(size + 8, 0xEE);
        std::uint32_t length = 0;
        EXPECT_EQ(object->Reformat(tc_.ctx(), object.get(), 1 | kFPEReformatCipher1, 0, d.data, d.count,
                                   output.data(), size, &length),
                  statusOf(f[5]));
        EXPECT_EQ(length, u32Of(f[6]));
        const std::string expected = textOf(f[7]);
        EXPECT_EQ(std::string(output.begin(), output.begin() + expected.size()), expected);
        for (std::size_t i = expected.size(); i < size; ++i)
            EXPECT_EQ(output[i], statusOf(f[5]) == 0 ? 0 : 0xEE) << "byte " << i;
        for (std::size_t i = size; i < output.size(); ++i)
            ASSERT_EQ(output[i], 0xEE) << "byte " << i << " written";
    }
}

TEST_F(FormatTest, NumbersReformatFollowsTheTable) {
    const std::string file = "fpe/format_numbers_reformat.txt";
    for (const auto &row : casesOf(file)) {
        SCOPED_TRACE(caseWhere(file, row));
        const auto &f = row.fields;
        FPEObject object = numbers("numbers", "-1,000,000,000.000", "1,000,000,000.000");
        ASSERT_TRUE(object);
        CorxFPENumbersCtx *ctx = numbersCtx(object.get());
        ctx->fractionDigits = u32Of(f[0]);
        ctx->decimalSeparator = separatorOf(f[1]);
        ctx->groupingSeparator = separatorOf(f[2]);
        ctx->negative = u32Of(f[3]);
        const std::string digits = textOf(f[5]);
        const std::uint32_t size = u32Of(f[6]);
        Bytes output(size + 8, 0xEE);
        std::uint32_t length = 4242;
        const int status = object->Reformat(tc_.ctx(), object.get(), 1, byteOf(f[4]), bytesOf(digits),
                                            static_cast<std::uint32_t>(digits.size()),
                                            size == 0 ? nullptr : output.data(), size, &length);
        ASSERT_EQ(status, statusOf(f[7]));
        if (status != 0 && status != ZK_ERROR_BUFFER_TOO_SMALL) {
            EXPECT_EQ(length, 4242u);
            continue;
        }
        EXPECT_EQ(length, u32Of(f[8]));
        const std::string expected = textOf(f[9]);
        EXPECT_EQ(std::string(output.begin(), output.begin() + expected.size()), expected);
        for (std::size_t i = expected.size(); i < output.size(); ++i)
            EXPECT_EQ(output[i], status == 0 && i < size ? 0 : 0xEE) << "byte " << i;
    }
}

// Digits and output may share their start, as when a value is rebuilt in its
// own block.
TEST_F(FormatTest, NumbersReformatInPlace) {
    FPEObject object = numbers("numbers", "-1,000,000.00", "1,000,000.00");
    CorxFPENumbersCtx *ctx = numbersCtx(object.get());
    ctx->decimalSeparator = '.';
    ctx->groupingSeparator = ',';
    ctx->negative = 2;
    unsigned char block[16] = "123456789";
    std::uint32_t length = 0;
    ASSERT_EQ(object->Reformat(tc_.ctx(), object.get(), 1, 0, block, 9, block, sizeof block, &length), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(block), length), "-1,234,567.89");
}

TEST_F(FormatTest, NumbersDistillRefusals) {
    FPEObject object = numbers("numbers", "-100.00", "100.00");
    Distilled d(tc_.ctx());
    EXPECT_EQ(distill(object.get(), "5.00", &d, 0), ZK_ERROR_GENERAL);
    EXPECT_EQ(distill(object.get(), "5.00", &d, kEncrypt, 1), ZK_ERROR_UNIMPLEMENTED);
    const std::uint32_t width = object->maximumLength;
    object->maximumLength = 0;
    EXPECT_EQ(distill(object.get(), "5.00", &d), ZK_ERROR_INVALID_FPE_OBJ);
    object->maximumLength = width;
    EXPECT_EQ(d.data, nullptr);

    // Reformat of no digits is refused without a record.
    unsigned char output[16];
    std::uint32_t length = 0;
    ASSERT_EQ(ZkClearErrorCtx(tc_.errors()), 0);
    EXPECT_EQ(object->Reformat(tc_.ctx(), object.get(), 1, 0, output, 0, output, sizeof output, &length),
              ZK_ERROR_INVALID_INPUT);
    EXPECT_TRUE(tc_.lastStatuses().empty());

    // A letters-and-numbers object is not a numbers object.
    FPEObject ascii = lettersNumbers();
    EXPECT_EQ(CorxFPENumbersDistillAlloc(tc_.ctx(), ascii.get(), kEncrypt, 0, bytesOf(std::string("5")), 1,
                                         &d.data, &d.count, &d.capacity),
              ZK_ERROR_INVALID_FPE_OBJ);
}

// The sign belongs to one value: a value without '-' after one with it, or
// after a negative cipher result, is positive.
TEST_F(FormatTest, NumbersSignDoesNotCarryOver) {
    FPEObject object = numbers("numbers", "-100.00", "100.00");
    CorxFPENumbersCtx *ctx = numbersCtx(object.get());
    Distilled d(tc_.ctx());
    ASSERT_EQ(distill(object.get(), "-5.00", &d), 0);
    EXPECT_NE(ctx->negative, 0u);
    d.reset();
    ASSERT_EQ(distill(object.get(), "5.00", &d), 0);
    EXPECT_EQ(ctx->negative, 0u);
    ctx->negative = 1; // as the packer leaves it after a negative result
    d.reset();
    ASSERT_EQ(distill(object.get(), "7.00", &d), 0);
    EXPECT_EQ(ctx->negative, 0u);
}

} // namespace
} // namespace fpe_format_numbers_test

// ---------------------------------------------------------------------------
// Round trips through the FPE object: FFX (30) under an AES key, random
// values of each format, every protected text checked by the independent
// format checker and decrypted back.

namespace fpe_format_numbers_test { // file-local names, distinct in a unity build
namespace {

using qbr::test::checkFpeFormat;
using qbr::test::FpeFormatDesc;

using Key = qbr::test::KeyObject;

class RoundTripTest : public FormatTest {
protected:
    void SetUp() override {
        FormatTest::SetUp();
        ZkKeyObject *key = nullptr;
        ASSERT_EQ(ZkCreateKeyObject(tc_.ctx(), ZkKeyImplDefault, nullptr, &key), 0);
        key_.reset(key);
        Bytes bytes(16);
        for (auto &b : bytes)
            b = static_cast<unsigned char>(rng_());
        ZkItem item{bytes.data(), static_cast<ZkU32>(bytes.size())};
        ASSERT_EQ(ZkSetKeyParam(key_.get(), ZkKeyParamAES, &item), 0);
    }

    // An encrypting and a decrypting object of one format.
    void pair(ZkFPEImpl impl, void *info, FPEObject *encrypt, FPEObject *decrypt) {
        *encrypt = make(impl, info);
        *decrypt = make(impl, info);
        ASSERT_TRUE(*encrypt && *decrypt);
        ASSERT_EQ(ZkFPEncryptInitKey(encrypt->get(), ZK_FPE_ALG_FFX, key_.get(), 0, nullptr, nullptr, nullptr, 0), 0);
        ASSERT_EQ(ZkFPDecryptInitKey(decrypt->get(), ZK_FPE_ALG_FFX, key_.get(), 0, nullptr, nullptr, nullptr, 0), 0);
    }

    // Runs one value; "" and a failure for a refused one.
    using Call = int (*)(ZkFPEObject *, ZkRandomObject *, const unsigned char *, ZkU32, const unsigned char *, ZkU32,
                         unsigned char *, ZkU32, ZkU32 *);
    std::string run(Call call, ZkFPEObject *object, const std::string &tweak, const std::string &text) {
        std::string output(text.size() + 32, '\0');
        std::uint32_t length = 0;
        const int status = call(object, nullptr, tweak.empty() ? nullptr : bytesOf(tweak),
                                static_cast<ZkU32>(tweak.size()), bytesOf(text), static_cast<ZkU32>(text.size()),
                                reinterpret_cast<unsigned char *>(output.data()),
                                static_cast<ZkU32>(output.size()), &length);
        EXPECT_EQ(status, 0) << "\"" << text << "\"";
        if (status != 0)
            return std::string();
        output.resize(length);
        return output;
    }

    void roundTrip(const FpeFormatDesc &format, FPEObject &encrypt, FPEObject &decrypt, const std::string &clear,
                   const std::string &decrypted) {
        SCOPED_TRACE("\"" + clear + "\"");
        std::string tweak;
        for (std::size_t i = rng_() % 3 == 0 ? 0 : rng_() % 20 + 1; i > 0; --i)
            tweak.push_back(static_cast<char>(rng_()));
        const std::string prot = run(ZkFPEncrypt, encrypt.get(), tweak, clear);
        EXPECT_EQ(checkFpeFormat(format, clear, prot), "") << "\"" << prot << "\"";
        EXPECT_EQ(run(ZkFPDecrypt, decrypt.get(), tweak, prot), decrypted) << "\"" << prot << "\"";
    }

    std::mt19937 rng_{20261214};
    Key key_;
};

// A value of [-10^8, 10^8] hundredths as the numbers format writes it.
std::string writeCents(long long cents, char decimal, char grouping) {
    std::string digits = std::to_string(cents < 0 ? -cents : cents);
    if (digits.size() < 2)
        digits.insert(0, 2 - digits.size(), '0');
    const std::string integer = digits.substr(0, digits.size() - 2);
    std::string out = cents < 0 ? "-" : "";
    for (std::size_t k = 0; k < integer.size(); ++k) {
        if (grouping != 0 && k > 0 && (integer.size() - k) % 3 == 0)
            out.push_back(grouping);
        out.push_back(integer[k]);
    }
    out.push_back(decimal);
    return out + digits.substr(digits.size() - 2);
}

TEST_F(RoundTripTest, LettersNumbers) {
    FPEObject encrypt, decrypt;
    pair(ZkFPEImplLettersNumbers, nullptr, &encrypt, &decrypt);
    const FpeFormatDesc format = FpeFormatDesc::lettersNumbers();
    const std::string kept = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    const std::string other = " -/.:@[`{~\xc3\xa9";
    for (int i = 0; i < 60; ++i) {
        std::string clear;
        const std::size_t length = 8 + rng_() % 40;
        std::size_t count = 0;
        while (clear.size() < length || count < 8) {
            if (rng_() % 4 == 0) {
                clear.push_back(other[rng_() % other.size()]);
            } else {
                clear.push_back(kept[rng_() % kept.size()]);
                ++count;
            }
        }
        roundTrip(format, encrypt, decrypt, clear, clear);
    }
}

TEST_F(RoundTripTest, Numbers) {
    ZkFPENumbersInfo info{"-1,000,000.00", "1,000,000.00", mp_.get()};
    FPEObject encrypt, decrypt;
    pair(ZkFPEImplNumbers, &info, &encrypt, &decrypt);
    const FpeFormatDesc format = FpeFormatDesc::numbers(info.minimum, info.maximum);
    const char styles[][2] = {{'.', 0}, {'.', ','}, {',', 0}, {',', '.'}};
    for (int i = 0; i < 60; ++i) {
        // Small magnitudes too, so that values below 1 and without grouping
        // come up.
        const long long span = i % 3 == 0 ? 1000 : 100000000;
        const long long cents = static_cast<long long>(rng_() % (2 * span + 1)) - span;
        const auto &style = styles[rng_() % 4];
        const std::string clear = writeCents(cents, style[0], style[1]);
        roundTrip(format, encrypt, decrypt, clear, clear);
    }
    // The bounds themselves, and a text in a looser style: the value comes
    // back in the style the format writes.
    roundTrip(format, encrypt, decrypt, "-1,000,000.00", "-1,000,000.00");
    roundTrip(format, encrypt, decrypt, "1,000,000.00", "1,000,000.00");
    roundTrip(format, encrypt, decrypt, "  0012.5 ", "12.50");
    roundTrip(format, encrypt, decrypt, "0,5", ",50");
}

TEST_F(RoundTripTest, SimpleNumbers) {
    ZkFPENumbersInfo info{"0", "99999999", mp_.get()};
    FPEObject encrypt, decrypt;
    pair(ZkFPEImplSimpleNumbers, &info, &encrypt, &decrypt);
    const FpeFormatDesc format = FpeFormatDesc::simpleNumbers(info.minimum, info.maximum);
    for (int i = 0; i < 60; ++i) {
        const unsigned long value = rng_() % 100000000;
        std::string clear = std::to_string(value);
        if (i % 4 == 0) {
            // Grouped: the protected value is grouped the same way.
            std::string grouped;
            for (std::size_t k = 0; k < clear.size(); ++k) {
                if (k > 0 && (clear.size() - k) % 3 == 0)
                    grouped.push_back(',');
                grouped.push_back(clear[k]);
            }
            clear = grouped;
        }
        roundTrip(format, encrypt, decrypt, clear, clear);
    }
}

// A simple-numbers result written with grouping separators can need more
// room than the format's width: the 22 protocol tells the length, and
// nothing is written outside the output.
TEST_F(RoundTripTest, SimpleNumbersGroupedResultNeedsMoreRoom) {
    ZkFPENumbersInfo info{"0", "99999999", mp_.get()};
    FPEObject encrypt, decrypt;
    pair(ZkFPEImplSimpleNumbers, &info, &encrypt, &decrypt);
    int checked = 0;
    for (int i = 0; i < 40; ++i) {
        const std::string clear = "12,345," + std::to_string(100 + i);
        const std::string prot = run(ZkFPEncrypt, encrypt.get(), std::string(), clear);
        if (prot.size() <= 8)
            continue; // the result fits the width: nothing to show
        ++checked;
        Bytes output(8);
        std::uint32_t length = 0;
        EXPECT_EQ(ZkFPEncrypt(encrypt.get(), nullptr, nullptr, 0, bytesOf(clear), static_cast<ZkU32>(clear.size()),
                              output.data(), static_cast<ZkU32>(output.size()), &length),
                  ZK_ERROR_BUFFER_TOO_SMALL);
        EXPECT_EQ(length, prot.size());
        EXPECT_EQ(run(ZkFPDecrypt, decrypt.get(), std::string(), prot), clear);
    }
    EXPECT_GT(checked, 0);
}

// Numbers objects of separate threads share one multiple-precision context
// (each holds a reference): every thread's values still come back.
TEST_F(RoundTripTest, NumbersObjectsInParallelShareOneIntegerContext) {
    constexpr int kThreads = 4;
    std::vector<std::thread> threads;
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t, &failures] {
            ZkKeyObject *key = nullptr;
            Bytes bytes(16, static_cast<unsigned char>(t + 1));
            ZkItem item{bytes.data(), static_cast<ZkU32>(bytes.size())};
            ZkFPENumbersInfo info{"-1,000,000.00", "1,000,000.00", mp_.get()};
            ZkFPEObject *encrypt = nullptr;
            ZkFPEObject *decrypt = nullptr;
            if (ZkCreateKeyObject(tc_.ctx(), ZkKeyImplDefault, nullptr, &key) != 0 ||
                ZkSetKeyParam(key, ZkKeyParamAES, &item) != 0 ||
                ZkCreateFPEObject(tc_.ctx(), ZkFPEImplNumbers, &info, &encrypt) != 0 ||
                ZkCreateFPEObject(tc_.ctx(), ZkFPEImplNumbers, &info, &decrypt) != 0 ||
                ZkFPEncryptInitKey(encrypt, ZK_FPE_ALG_FFX, key, 0, nullptr, nullptr, nullptr, 0) != 0 ||
                ZkFPDecryptInitKey(decrypt, ZK_FPE_ALG_FFX, key, 0, nullptr, nullptr, nullptr, 0) != 0) {
                ++failures[t];
            } else {
                for (int i = 0; i < 40; ++i) {
                    const std::string clear = writeCents((t * 7919LL + i * 104729LL) % 200000001LL - 100000000LL,
                                                         '.', ',');
                    char prot[32];
                    char back[32];
                    ZkU32 protLength = 0;
                    ZkU32 backLength = 0;
                    if (ZkFPEncrypt(encrypt, nullptr, nullptr, 0, bytesOf(clear), static_cast<ZkU32>(clear.size()),
                                    reinterpret_cast<unsigned char *>(prot), sizeof prot, &protLength) != 0 ||
                        ZkFPDecrypt(decrypt, nullptr, nullptr, 0, reinterpret_cast<unsigned char *>(prot),
                                    protLength, reinterpret_cast<unsigned char *>(back), sizeof back,
                                    &backLength) != 0 ||
                        std::string(back, backLength) != clear)
                        ++failures[t];
                }
            }
            ZkDestroyFPEObject(&encrypt);
            ZkDestroyFPEObject(&decrypt);
            ZkDestroyKeyObject(&key);
        });
    }
    for (auto &thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(failures[t], 0) << "thread " << t;
}

} // namespace
} // namespace fpe_format_numbers_test
