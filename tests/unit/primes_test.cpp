// primes_test.cpp - the Miller-Rabin test against OpenSSL's BN_check_prime,
// the FIPS 186-2 subprime search and the sieving random-prime search.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dsa_support.h"
#include "qbr-core/crypto/algorithms/primes/primes.h"
#include "qbr-core/crypto/algorithms/sha/sha1.h"
#include "support/bytes.h"
#include "support/data_file.h"
#include "support/test_context.h"

namespace {

using namespace dsatest;
using qbr::test::readDataFile;
using qbr::test::TestContext;

class PrimesTest : public ::testing::Test {
protected:
    TestContext tc;
    MpCtx mp{tc.ctx()};
    ZkRandomObject *autoRandom = nullptr;
    void SetUp() override { ASSERT_EQ(ZkCreateRandomObject(tc.ctx(), ZkRandomImplAutoSeed, nullptr, &autoRandom), 0); }
    void TearDown() override { ZkDestroyRandomObject(&autoRandom); }

    int test(const Bytes &value, ZkRandomObject *random, std::uint32_t rounds = 50) {
        Int n(mp.get(), value);
        int bits = 0;
        mp.ops().GetBitLength(n.get(), &bits);
        int isPrime = -1;
        EXPECT_EQ(CorxRabinMillerTest(n.get(), static_cast<std::uint32_t>(bits < 2 ? 2 : bits), rounds, random,
                                      &isPrime),
                  0);
        return isPrime;
    }
};

// Every case of the file agrees with its expected column and with OpenSSL,
// whichever random object is passed (the bases come from the candidate).
TEST_F(PrimesTest, MillerRabinAgreesWithOpenSSL) {
    Script empty;
    ScriptedRandom scripted(tc.ctx(), empty);
    int cases = 0;
    for (const auto &line : readDataFile("dsa/primes.txt")) {
        SCOPED_TRACE("line " + std::to_string(line.lineNumber));
        const Bytes value = line.fields[0] == "0" ? Bytes{0} : hexBytes(line.fields[0]);
        const bool expected = line.fields[1] == "1";
        EXPECT_EQ(opensslIsPrime(value), expected);
        EXPECT_EQ(test(value, autoRandom), expected ? 1 : 0);
        EXPECT_EQ(test(value, scripted.get()), expected ? 1 : 0);
        EXPECT_EQ(test(value, nullptr), expected ? 1 : 0);
        ++cases;
    }
    EXPECT_GT(cases, 60);
    EXPECT_EQ(empty.requests, 0u); // the random object is never asked
}

TEST_F(PrimesTest, ZeroRoundsAndBadLengths) {
    Int n(mp.get(), hexBytes("0F"));
    int isPrime = -1;
    EXPECT_EQ(CorxRabinMillerTest(n.get(), 4, 0, nullptr, &isPrime), 0);
    EXPECT_EQ(isPrime, 1); // no round run: any candidate passes
    EXPECT_EQ(CorxRabinMillerTest(n.get(), 1, 5, nullptr, &isPrime), ZK_ERROR_MP_INT_RANGE);
    EXPECT_EQ(isPrime, 0);
}

TEST_F(PrimesTest, AddValueToBuffer) {
    struct Case {
        const char *in, *out;
        std::uint32_t value;
    } cases[] = {{"000000FFFFFFFF", "00000100000000", 1}, {"FFFFFFFF", "00000000", 1},
                 {"00000000", "00000007", 7}, {"000000FF", "00010006", 0xFF07}};
    for (const auto &c : cases) {
        Bytes b = hexBytes(c.in);
        CorxAddValueToBuffer(b.data(), static_cast<std::uint32_t>(b.size()), c.value);
        EXPECT_EQ(qbr::test::toHex(b), std::string(c.out)) << c.in;
    }
}

TEST_F(PrimesTest, SubprimeSizesAndSeed) {
    Int q(mp.get());
    unsigned char seed[32];
    std::uint32_t seedLength = 0;
    Script script;
    ScriptedRandom scripted(tc.ctx(), script);
    EXPECT_EQ(CorxGeneratePrimeFips(192, scripted.get(), seed, &seedLength, q.get()), ZK_ERROR_INVALID_PARAM_LENGTH);
    EXPECT_EQ(script.requests, 0u);

    for (std::uint32_t N : {160u, 224u, 256u}) {
        SCOPED_TRACE(N);
        ASSERT_EQ(CorxGeneratePrimeFips(N, autoRandom, seed, &seedLength, q.get()), 0);
        EXPECT_EQ(seedLength, N / 8);
        const Bytes qb = q.bytes();
        ASSERT_EQ(qb.size(), N / 8);
        EXPECT_TRUE(opensslIsPrime(qb));
        // q = SHA-1(SEED) xor SHA-1(SEED + 1) in its first 20 bytes, the rest
        // SEED + 1, top and bottom bits set.
        Bytes s(seed, seed + seedLength), s1 = s;
        CorxAddValueToBuffer(s1.data(), seedLength, 1);
        unsigned char d1[20], d2[20];
        qbr::sha::sha1(s.data(), s.size(), d1);
        qbr::sha::sha1(s1.data(), s1.size(), d2);
        Bytes expect = s1;
        for (int j = 0; j < 20; ++j)
            expect[j] = d1[j] ^ d2[j];
        expect[0] |= 0x80;
        expect.back() |= 1;
        EXPECT_EQ(qbr::test::toHex(qb), qbr::test::toHex(expect));
    }
}

// FIPS 186-2 appendix 5: this SEED gives the published q.
TEST_F(PrimesTest, SubprimeOfFips186Appendix5) {
    Script script;
    script.push(hexBytes("d5014e4b60ef2ba8b6211b4062ba3224e0427dd3"));
    ScriptedRandom scripted(tc.ctx(), script);
    Int q(mp.get());
    unsigned char seed[20];
    std::uint32_t seedLength = 0;
    ASSERT_EQ(CorxGeneratePrimeFips(160, scripted.get(), seed, &seedLength, q.get()), 0);
    EXPECT_EQ(qbr::test::toHex(q.bytes()), "c773218c737ec8ee993b4f2ded30f48edace915f");
}

TEST_F(PrimesTest, RandomPrimeSizesAndTopBits) {
    Int p(mp.get());
    EXPECT_EQ(CorxGeneratePrimeRabinMiller(32, 1, 20, 0, autoRandom, nullptr, 0, nullptr, nullptr, p.get()),
              ZK_ERROR_INVALID_INPUT_LENGTH);
    struct Case {
        std::uint32_t bits, topBits;
        int incremental;
    } cases[] = {{33, 1, 0}, {64, 2, 1}, {161, 1, 1}, {512, 2, 0}, {1025, 2, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bits);
        ZkU32 count = 5;
        ASSERT_EQ(CorxGeneratePrimeRabinMiller(c.bits, c.topBits, 20, c.incremental, autoRandom, nullptr, 0, &count,
                                               nullptr, p.get()),
                  0);
        EXPECT_GT(count, 5u);
        int bits = 0;
        mp.ops().GetBitLength(p.get(), &bits);
        EXPECT_EQ(static_cast<std::uint32_t>(bits), c.bits);
        int second = 0;
        mp.ops().GetBit(p.get(), c.bits - 2, &second);
        if (c.topBits != 1) {
            EXPECT_EQ(second, 1);
        }
        EXPECT_TRUE(opensslIsPrime(p.bytes()));
    }
    const Bytes b = p.bytes(); // 1025 bits, two top bits
    EXPECT_EQ(b[0], 0x01);
    EXPECT_NE(b[1] & 0x80, 0);
}

TEST_F(PrimesTest, RandomPrimeSkipsPublicExponentFactor) {
    Int e(mp.get(), Bytes{3});
    Int p(mp.get());
    Int quo(mp.get()), rem(mp.get());
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(CorxGeneratePrimeRabinMiller(40, 1, 20, 0, autoRandom, nullptr, 0, nullptr, e.get(), p.get()), 0);
        int relative = -1;
        ASSERT_EQ(CorxCheckRelativePrime(mp.get(), e.get(), p.get(), quo.get(), rem.get(), &relative), 0);
        EXPECT_EQ(relative, 1);
        ZkU32 r = 0;
        mp.ops().DivideUInt32(p.get(), 3, quo.get(), &r);
        EXPECT_EQ(r, 2u);
    }
    Int seven(mp.get(), Bytes{7});
    int relative = -1;
    EXPECT_EQ(CorxCheckRelativePrime(mp.get(), e.get(), seven.get(), quo.get(), rem.get(), &relative), 0);
    EXPECT_EQ(relative, 0);
    EXPECT_EQ(CorxCheckRelativePrime(mp.get(), e.get(), nullptr, quo.get(), rem.get(), &relative), ZK_ERROR_NULL_ARG);
}

// The progress callback sees each window and candidate; its answer stops the
// search with that status.
// The search reports once per window and once per candidate that survives
// the sieve, before its Miller-Rabin test: stops at the first two reports
// come before any candidate could be found prime, whatever the draw (a stop
// at a later report could come too late, when an early candidate is prime).
TEST_F(PrimesTest, RandomPrimeProgressStops) {
    for (int stopAt : {1, 2}) {
        SCOPED_TRACE(stopAt);
        struct Seen {
            int calls = 0;
            int stopAt = 0;
        } seen;
        seen.stopAt = stopAt;
        ZkSurrenderCtx record{};
        record.ctx = tc.ctx();
        record.appData = &seen;
        record.surrender = [](ZkLibCtx *, void *data, ZkSurrenderProgress *progress) {
            auto *s = static_cast<Seen *>(data);
            EXPECT_EQ(progress->operation, 77);
            return ++s->calls == s->stopAt ? 1234 : 0;
        };
        Int p(mp.get());
        ZkU32 count = 10;
        EXPECT_EQ(CorxGeneratePrimeRabinMiller(512, 1, 20, 0, autoRandom, &record, 77, &count, nullptr, p.get()),
                  1234);
        EXPECT_EQ(seen.calls, stopAt);
        EXPECT_EQ(count, 10u + static_cast<ZkU32>(stopAt));
    }
}

} // namespace
