// ffx_fastpath_test.cpp - the machine-word paths of FFX over numbers and of
// the 32-bit string packer held against the general paths and a BIGNUM model,
// over random values and the values around 2^64, where the word paths hand
// over to the general ones.
#include <gtest/gtest.h>

#include <openssl/bn.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "qbr-core/crypto/algorithms/ffx/ffx.h"
#include "qbr-core/crypto/algorithms/packers/fpectx.h"
#include "qbr-core/crypto/algorithms/packers/numberspack.h"
#include "quiblumo/zk_fpe_packing.h"
#include "quiblumo/zk_libctx.h"
#include "quiblumo/zk_mpint.h"
#include "quiblumo/zk_status.h"
#include "support/test_context.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Deleter for the Bn handle, so a BIGNUM made in a helper is released on every way out, including
// the early return of a failed ASSERT.
struct BnFree {
    void operator()(BIGNUM *n) const { BN_free(n); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// Checks with EXPECT rather than ASSERT because a fatal assertion can only be used in a function
// returning void; the same holds for the other helpers here that return a value.
Bn bnOfWord(std::uint64_t word) {
    Bn n(BN_new());
    EXPECT_EQ(BN_set_word(n.get(), word), 1);
    return n;
}

// 2^64 + delta (delta may be negative).
Bn aroundTwo64(long delta) {
    // BN_new gives zero, so setting bit 64 alone makes 2^64, one more than a 64-bit word can hold.
    // The word routines take an unsigned operand, which is why a negative delta is negated and
    // subtracted instead of added.
    Bn n(BN_new());
    EXPECT_EQ(BN_set_bit(n.get(), 64), 1);
    if (delta >= 0)
        EXPECT_EQ(BN_add_word(n.get(), static_cast<BN_ULONG>(delta)), 1);
    else
        EXPECT_EQ(BN_sub_word(n.get(), static_cast<BN_ULONG>(-delta)), 1);
    return n;
}

// Writes n big-endian with zero bytes in front up to exactly length bytes. BN_bn2binpad returns -1
// when n needs more room, which the check reports.
Bytes padded(const BIGNUM *n, std::size_t length) {
    Bytes out(length);
    EXPECT_GE(BN_bn2binpad(n, out.data(), static_cast<int>(length)), 0);
    return out;
}

// The shortest big-endian form. Zero needs its own case: BN_num_bytes gives 0 for it, while the
// packer is expected to write zero as one zero byte.
Bytes minimal(const BIGNUM *n) {
    if (BN_is_zero(n))
        return Bytes{0};
    return padded(n, static_cast<std::size_t>(BN_num_bytes(n)));
}

// n big-endian 32-bit units of x in radix r (x < r^n).
Bytes unitsOf(const BIGNUM *x, std::uint32_t radix, std::uint32_t n) {
    // BN_div_word divides in place and returns the remainder, so the work is done on a copy.
    // Digits come out lowest first and are stored from the last unit backwards: 123 in radix 10
    // with n = 4 yields 3, 2, 1, 0 and is stored as 0, 1, 2, 3.
    Bn left(BN_dup(x));
    Bytes units(4 * n);
    for (std::uint32_t i = n; i > 0; --i) {
        const auto digit = static_cast<std::uint32_t>(BN_div_word(left.get(), radix));
        for (int b = 0; b < 4; ++b)
            units[4 * (i - 1) + static_cast<std::size_t>(b)] = static_cast<unsigned char>(digit >> (24 - 8 * b));
    }
    // A nonzero rest means x was r^n or more, so the units would not represent it; callers have to
    // pick n large enough.
    EXPECT_TRUE(BN_is_zero(left.get()));
    return units;
}

// The least n with r^n > x.
std::uint32_t unitsNeeded(const BIGNUM *x, std::uint32_t radix) {
    // Starts at one numeral, so zero also gets 1. Equality goes on multiplying because r^n must
    // exceed x: for x = 100 in radix 10 the power runs 10, 100, 1000 and the answer is 3. For x =
    // 2^64 in radix 2 it is 65.
    Bn power = bnOfWord(radix);
    std::uint32_t n = 1;
    while (BN_cmp(power.get(), x) <= 0) {
        EXPECT_EQ(BN_mul_word(power.get(), radix), 1);
        ++n;
    }
    return n;
}

// Fixed radices, among them powers of two and their neighbours, plus eight random ones from 2 to
// 65535. Both this and words() advance the caller's generator, so reordering the calls changes the
// cases a seed produces.
std::vector<std::uint32_t> radices(std::mt19937_64 &rng) {
    std::vector<std::uint32_t> out{2, 3, 7, 10, 11, 16, 36, 62, 100, 255, 256, 257, 4096, 56235, 65535};
    for (int i = 0; i < 8; ++i)
        out.push_back(2 + static_cast<std::uint32_t>(rng() % 65534));
    return out;
}

// Values of at most 8 bytes: the 64-bit edges, the 32-bit edge, zero, and
// random values of every byte length.
std::vector<std::uint64_t> words(std::mt19937_64 &rng) {
    std::vector<std::uint64_t> out{0, 1, UINT32_MAX, 1ull << 32, 1ull << 63, (1ull << 63) - 1};
    for (std::uint64_t k = 0; k < 4; ++k)
        out.push_back(UINT64_MAX - k);
    // The mask keeps the low bytes of a random word, 0xFFFF for two bytes. Eight bytes take the
    // word unmasked, since shifting a 64-bit one by 64 is undefined.
    for (int bytes = 1; bytes <= 8; ++bytes)
        for (int i = 0; i < 6; ++i)
            out.push_back(bytes == 8 ? rng() : rng() & ((1ull << (8 * bytes)) - 1));
    return out;
}

// Runs each value through both conversions and compares them even where the numerals are too few
// to hold it; the BIGNUM model joins in only where the value fits.
TEST(FfxNumbersWordPath, ToNumeralsAgreesWithTheGeneralPath) {
    std::mt19937_64 rng(0xF00D64);
    for (std::uint32_t radix : radices(rng)) {
        for (std::uint64_t word : words(rng)) {
            Bytes value(8);
            for (int b = 0; b < 8; ++b)
                value[static_cast<std::size_t>(b)] = static_cast<unsigned char>(word >> (56 - 8 * b));
            // Trimmed, and with the leading zero bytes the general path
            // also accepts.
            std::uint32_t start = 0;
            // Stops at 7 so that at least one byte remains: the value zero is passed as a single
            // zero byte, not as an empty input.
            while (start < 7 && value[start] == 0)
                ++start;
            Bn x = bnOfWord(word);
            const std::uint32_t needed = unitsNeeded(x.get(), radix);
            for (std::uint32_t from : {start, 0u}) {
                const std::uint32_t length = 8 - from;
                // Enough numerals, one too few (the first takes the
                // quotient, cut to 32 bits), and many.
                for (std::uint32_t n : {needed, needed > 1 ? needed - 1 : 1u, needed + 3, 1u, 70u}) {
                    SCOPED_TRACE("radix " + std::to_string(radix) + " value " + std::to_string(word) + " length " +
                                 std::to_string(length) + " n " + std::to_string(n));
                    // The two buffers start with different fill bytes, so a byte that both paths
                    // leave unwritten shows up as a difference instead of passing as equal.
                    Bytes fast(4 * n, 0xEE);
                    Bytes general(4 * n, 0x11);
                    CorxFFXNumToNumeralsFast(value.data() + from, length, radix, n, fast.data());
                    CorxFFXNumToNumeralsGeneral(value.data() + from, length, radix, n, general.data());
                    ASSERT_EQ(fast, general);
                    // With fewer numerals than needed, unitsOf would fail its own check for a
                    // nonzero rest, so there the general path is the only yardstick.
                    if (n >= needed) {
                        ASSERT_EQ(fast, unitsOf(x.get(), radix, n));
                    }
                }
            }
        }
    }
}

// The fast conversion returns true when it produced the value and false when the general path has
// to take over. The BIGNUM sum decides which answer is due, and the general path must match that
// sum in every case.
TEST(FfxNumbersWordPath, FromNumeralsAgreesWithTheGeneralPathAndHandsOverAtTwo64) {
    std::mt19937_64 rng(0xBEEF64);
    Bn two64 = aroundTwo64(0);
    for (std::uint32_t radix : radices(rng)) {
        const std::uint32_t edge = unitsNeeded(two64.get(), radix); // r^edge > 2^64
        std::vector<std::pair<Bytes, std::uint32_t>> cases;
        // Around 2^64, written in as many numerals as 2^64 needs.
        for (long delta : {-3L, -2L, -1L, 0L, 1L, 2L})
            cases.emplace_back(unitsOf(aroundTwo64(delta).get(), radix, edge), edge);
        // All numerals r - 1 (r^n - 1) and random numerals, on both sides.
        for (std::uint32_t n : {1u, edge > 2 ? edge - 2 : 1u, edge - 1, edge, edge + 1, 2 * edge}) {
            // Numerals all equal to r - 1 give the largest value of their length. In radix 10 edge
            // is 20: 19 nines stay below 2^64, about 1.84 * 10^19, while 20 nines pass it.
            Bytes top(4 * n);
            Bytes random(4 * n);
            for (std::uint32_t i = 0; i < n; ++i) {
                const std::uint32_t digit = static_cast<std::uint32_t>(rng() % radix);
                for (int b = 0; b < 4; ++b) {
                    top[4 * i + static_cast<std::uint32_t>(b)] = static_cast<unsigned char>((radix - 1) >> (24 - 8 * b));
                    random[4 * i + static_cast<std::uint32_t>(b)] = static_cast<unsigned char>(digit >> (24 - 8 * b));
                }
            }
            cases.emplace_back(top, n);
            cases.emplace_back(random, n);
        }
        for (const auto &[numerals, n] : cases) {
            SCOPED_TRACE("radix " + std::to_string(radix) + " n " + std::to_string(n));
            // The model: Y = sum of numeral_i r^(n-1-i).
            Bn y = bnOfWord(0);
            // Horner's scheme, from the most significant numeral on: 1, 2, 3 in radix 10 gives 1,
            // then 12, then 123.
            for (std::uint32_t i = 0; i < n; ++i) {
                const std::uint32_t digit = (static_cast<std::uint32_t>(numerals[4 * i]) << 24) |
                                            (static_cast<std::uint32_t>(numerals[4 * i + 1]) << 16) |
                                            (static_cast<std::uint32_t>(numerals[4 * i + 2]) << 8) |
                                            numerals[4 * i + 3];
                ASSERT_EQ(BN_mul_word(y.get(), radix), 1);
                ASSERT_EQ(BN_add_word(y.get(), digit), 1);
            }
            // Both conversions write a fixed kFFXNumValueRoom bytes, zero-padded in front. A
            // longer case added to the list must still fit that room, or the padded model value
            // could not be formed.
            ASSERT_LE(BN_num_bytes(y.get()), static_cast<int>(kFFXNumValueRoom));
            const Bytes want = padded(y.get(), kFFXNumValueRoom);
            Bytes general(kFFXNumValueRoom, 0x11);
            CorxFFXNumFromNumeralsGeneral(numerals.data(), radix, n, general.data());
            ASSERT_EQ(general, want);
            Bytes fast(kFFXNumValueRoom, 0xEE);
            const bool word = CorxFFXNumFromNumeralsFast(numerals.data(), radix, n, fast.data());
            // The hand-over depends on the value, not on the count of numerals: 2^64 - 1 written
            // in edge numerals must still be taken by the word path, and 2^64 in the same count
            // must be refused.
            ASSERT_EQ(word, BN_cmp(y.get(), two64.get()) < 0);
            // After a refusal the content of the buffer is not compared, so nothing here fixes
            // what the fast path leaves in it.
            if (word) {
                ASSERT_EQ(fast, want);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// The 32-bit string packer, whose values of up to 64 bits run in machine
// words: pack and unpack on both sides of 2^64 against the model.

class String32Edge : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(tc.ctx(), nullptr);
        ASSERT_EQ(ZkCreateMpIntCtx(tc.ctx(), ZkMpIntImplOpenSSL, nullptr, &mp), 0);
        fpe.mpCtx = mp;
        fpe.packedUnit = 4;
        // The list points at the fixture's own range member, so useRadix changes the radix by
        // rewriting that member and the list needs no rebuilding. Until useRadix is called the
        // range is all zero, so a test has to call it before packing or unpacking.
        fpe.rangeList = ZkFPERangeList{1, ZK_FPE_RANGE_KIND_ALPHABET, 0, 0, 0, &range};
    }
    // Runs before the members are destroyed, so the big-number context goes while the library
    // context it was created from still exists.
    void TearDown() override { ZkDestroyMpIntCtx(&mp); }

    // One range over the values 0 to radix - 1, so each 32-bit unit is its own digit. Radix
    // 0xFFFFFFFF still fits, with 0xFFFFFFFE as its last value.
    void useRadix(std::uint32_t radix) { range = ZkFPERange{0, radix - 1, 0, radix - 1, 0, 0, radix}; }

    qbr::test::TestContext tc;
    ZkMpIntCtx *mp = nullptr;
    ZkFPERange range{};
    CorxFPECtx fpe{};
};

// Packs the model's units, checks value, domain and bit count, then unpacks again. The two radices
// added to the list lie above 65535, the largest that radices() gives.
TEST_F(String32Edge, PackAndUnpackAroundTwo64) {
    std::mt19937_64 rng(0x32B17);
    std::vector<std::uint32_t> all = radices(rng);
    all.push_back(0xFFFFFFFFu);
    all.push_back(0x10000u);
    for (std::uint32_t radix : all) {
        useRadix(radix);
        Bn two64 = aroundTwo64(0);
        const std::uint32_t edge = unitsNeeded(two64.get(), radix);
        // Lengths whose domain r^k falls on both sides of 2^64. Radix 0x10000 has edge 5 and runs
        // k from 2 to 6; at k = 4 the largest value is exactly 2^64 - 1. Radix 0xFFFFFFFF has edge
        // 3, so the lower bound is held at 1.
        for (std::uint32_t k = edge > 3 ? edge - 3 : 1; k <= edge + 1; ++k) {
            Bn size = bnOfWord(1); // r^k
            for (std::uint32_t i = 0; i < k; ++i)
                ASSERT_EQ(BN_mul_word(size.get(), radix), 1);
            Bn largest(BN_dup(size.get()));
            ASSERT_EQ(BN_sub_word(largest.get(), 1), 1);
            std::vector<Bn> values;
            values.push_back(bnOfWord(0));
            values.push_back(Bn(BN_dup(largest.get())));
            for (long delta : {-1L, 0L, 1L}) {
                Bn v = aroundTwo64(delta);
                // A value above r^k - 1 has no k-unit form, so the values around 2^64 join only
                // where the domain reaches them.
                if (BN_cmp(v.get(), largest.get()) <= 0)
                    values.push_back(std::move(v));
            }
            for (int i = 0; i < 4; ++i) {
                Bn v(BN_new());
                // Draws from OpenSSL's own generator, not from the seeded rng, so these four
                // values differ from run to run.
                ASSERT_EQ(BN_rand_range(v.get(), size.get()), 1);
                values.push_back(std::move(v));
            }
            for (const Bn &x : values) {
                SCOPED_TRACE("radix " + std::to_string(radix) + " k " + std::to_string(k) + " x " +
                             std::to_string(BN_num_bits(x.get())) + " bits");
                const Bytes units = unitsOf(x.get(), radix, k);
                Bytes value(64, 0xEE);
                Bytes domain(64, 0xEE);
                std::uint32_t valueLength = 0;
                std::uint32_t domainLength = 0;
                std::uint32_t bits = 0;
                std::uint32_t symbols = 0;
                ASSERT_EQ(Corx32BitStringPackData(tc.ctx(), &fpe, 0, 0, &symbols, units.data(),
                                                  static_cast<std::uint32_t>(units.size()), value.data(), 64,
                                                  &valueLength, domain.data(), &domainLength, &bits),
                          0);
                EXPECT_EQ(Bytes(value.begin(), value.begin() + valueLength), minimal(x.get()));
                // The domain is reported as the largest value, r^k - 1, not as the count r^k, and
                // the bit count belongs to it rather than to x. For radix 0x10000 and k = 4 that
                // is eight 0xFF bytes and 64 bits, whatever the text.
                EXPECT_EQ(Bytes(domain.begin(), domain.begin() + domainLength), minimal(largest.get()));
                EXPECT_EQ(bits, static_cast<std::uint32_t>(BN_num_bits(largest.get())));
                // A buffer one byte short is reported with the length needed.
                std::uint32_t shortValue = 0;
                std::uint32_t shortDomain = 0;
                // Room is measured against the domain, not the value: x = 0 would fit in one byte
                // but is refused all the same, and both lengths come back as the domain's.
                EXPECT_EQ(Corx32BitStringPackData(tc.ctx(), &fpe, 0, 0, &symbols, units.data(),
                                                  static_cast<std::uint32_t>(units.size()), value.data(),
                                                  domainLength - 1, &shortValue, domain.data(), &shortDomain, &bits),
                          ZK_ERROR_BUFFER_TOO_SMALL);
                EXPECT_EQ(shortDomain, domainLength);
                EXPECT_EQ(shortValue, domainLength);

                // Unpacking the minimal bytes, and the padded ones, gives
                // the units back.
                for (const Bytes &bytes :
                     {minimal(x.get()), padded(x.get(), static_cast<std::size_t>(BN_num_bytes(x.get())) + 3)}) {
                    // The unit count k goes in as characters, while written comes back in bytes,
                    // four for each.
                    Bytes out(4 * k, 0xEE);
                    std::uint32_t written = 0;
                    ASSERT_EQ(Corx32BitStringUnpackData(tc.ctx(), &fpe, 0, 0, bytes.data(),
                                                        static_cast<std::uint32_t>(bytes.size()), k, out.data(),
                                                        &written),
                              0);
                    EXPECT_EQ(written, 4 * k);
                    EXPECT_EQ(out, units);
                }
            }
        }
    }
}

TEST_F(String32Edge, UnpackPutsTheExcessIntoTheFirstUnit) {
    // A value of r^k or more leaves a quotient in the first unit while it
    // fits 32 bits, and is refused with 51 once it does not, on both sides
    // of 2^64.
    for (std::uint32_t radix : {2u, 10u, 256u, 65535u}) {
        useRadix(radix);
        for (long delta : {-1L, 0L, 1L}) {
            Bn x = aroundTwo64(delta);
            for (std::uint32_t k = 1; k <= 70; ++k) {
                SCOPED_TRACE("radix " + std::to_string(radix) + " delta " + std::to_string(delta) + " k " +
                             std::to_string(k));
                // Takes k - 1 digits off the low end; what is left belongs to the first unit,
                // whose place in tail stays zero until the quotient is known to fit.
                Bn quotient(BN_dup(x.get()));
                Bytes tail(4 * k);
                for (std::uint32_t i = k; i > 1; --i) {
                    const auto digit = static_cast<std::uint32_t>(BN_div_word(quotient.get(), radix));
                    for (int b = 0; b < 4; ++b)
                        tail[4 * (i - 1) + static_cast<std::uint32_t>(b)] =
                            static_cast<unsigned char>(digit >> (24 - 8 * b));
                }
                const Bytes bytes = minimal(x.get());
                Bytes out(4 * k, 0xEE);
                std::uint32_t written = 0;
                const int status = Corx32BitStringUnpackData(tc.ctx(), &fpe, 0, 0, bytes.data(),
                                                             static_cast<std::uint32_t>(bytes.size()), k,
                                                             out.data(), &written);
                // Radix 256 with k = 5 shows the limit: 2^64 - 1 leaves 2^32 - 1, which has 32
                // bits and is accepted, while 2^64 leaves 2^32, which has 33 and is refused.
                if (BN_num_bits(quotient.get()) > 32) {
                    EXPECT_EQ(status, ZK_ERROR_MP_INT_RANGE);
                    continue;
                }
                ASSERT_EQ(status, 0);
                // This unit may be the radix or more, unlike the others, which are remainders. It
                // is expected whole, not reduced.
                const auto first = static_cast<std::uint32_t>(BN_get_word(quotient.get()));
                for (int b = 0; b < 4; ++b)
                    tail[static_cast<std::size_t>(b)] = static_cast<unsigned char>(first >> (24 - 8 * b));
                EXPECT_EQ(out, tail);
            }
        }
    }
}

} // namespace
