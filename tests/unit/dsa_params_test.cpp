// dsa_params_test.cpp - DSA domain parameters: loading and reading, the
// FIPS 186-2 generation against the openssl command line, the g search,
// clones, progress stops.
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dsa_support.h"
#include "qbr-core/crypto/algorithms/dsa/dsaparams.h"
#include "support/bytes.h"
#include "support/data_file.h"
#include "support/openssl_cli.h"
#include "support/test_context.h"

namespace {

using namespace dsatest;
using qbr::test::readDataFile;
using qbr::test::TestContext;
using qbr::test::toHex;

// Checks how DSA parameters are loaded, generated, read back and cloned through the object
// interface, with the generator search also called directly. Expected values come from the openssl
// command fed the same seed, from small primes whose arithmetic can be followed by hand, or from
// the defining relations when the randomness is real. Scripted random objects hand out chosen
// bytes, which makes a generation repeatable. Tests in the fixture share one context, one
// arithmetic provider and one initially empty parameter object; a test that needs several
// generations creates further objects, because a loaded object refuses a second load.
std::string hexOf(const ZkItem &item) { return toHex(item.data, item.len); }

class DsaParamsTest : public ::testing::Test {
protected:
    // Declaration order matters: mp is built from tc's context, so tc must come first and is
    // destroyed last.
    TestContext tc;
    MpCtx mp{tc.ctx()};
    ZkParameterObject *params = nullptr;
    // A fatal failure here keeps the test body from running, so the tests can use params without
    // checking it.
    void SetUp() override { ASSERT_EQ(ZkCreateParameterObject(tc.ctx(), ZkParameterImplMpCtx, mp.get(), &params), 0); }
    // TearDown runs before the fixture's members are destroyed, so params is released while mp and
    // tc still exist.
    void TearDown() override { ZkDestroyParameterObject(&params); }
};

TEST_F(DsaParamsTest, OpenSSLFips186_2FromTheSameSeed) {
    if (!qbr::test::opensslAvailable())
        GTEST_SKIP() << "no openssl command";
    for (const auto &line : readDataFile("dsa/fips186_2_seeds.txt")) {
        SCOPED_TRACE("line " + std::to_string(line.lineNumber));
        const std::string &seed = line.fields[0];
        // The seed is passed as hexseed and the p, q and g openssl prints are parsed from its
        // text; stderr is dropped to keep progress output away from the parser.
        const auto fields = parseOpensslText(qbr::test::runCommand(
            "openssl genpkey -genparam -algorithm DSA -pkeyopt type:fips186_2 -pkeyopt pbits:1024 "
            "-pkeyopt qbits:160 -pkeyopt hexseed:" +
            seed + " -text 2>/dev/null"));
        // Stops here if the command printed no parameters; the at() lookups further down would
        // otherwise throw.
        ASSERT_EQ(fields.count("P"), 1u);

        Script script;
        // The script holds the seed and nothing else, so a second seed attempt or a random draw
        // for g would run dry and fail the generation.
        script.push(hexBytes(seed));
        ScriptedRandom random(tc.ctx(), script);
        ZkParameterObject *made = nullptr;
        ASSERT_EQ(ZkCreateParameterObject(tc.ctx(), ZkParameterImplMpCtx, mp.get(), &made), 0);
        // This generator takes only the size of p in bits; the q it makes is compared with
        // openssl's 160-bit one.
        ZkU32 L = 1024;
        ASSERT_EQ(ZkGenerateParameters(ZkParamGenImplDSAParams, &L, random.get(), made), 0);
        EXPECT_TRUE(script.bytes.empty());
        ZkDSAParamsFipsInfo *fips = nullptr;
        ASSERT_EQ(ZkGetParameterParam(made, ZkParameterParamDSAParamsFips, reinterpret_cast<void **>(&fips)), 0);
        // openssl prints a leading 00 byte when a number's top bit is set, so its zeros are
        // stripped before the comparison with the library's bytes.
        EXPECT_EQ(hexOf(fips->p), stripZeros(fields.at("P")));
        EXPECT_EQ(hexOf(fips->q), stripZeros(fields.at("Q")));
        EXPECT_EQ(hexOf(fips->g), stripZeros(fields.at("G")));
        EXPECT_EQ(hexOf(fips->seed), seed);
        EXPECT_EQ(std::to_string(fips->counter), fields.at("pcounter"));
        // The same h appears in two notations: one byte in hex from the library, a plain number in
        // openssl's text.
        EXPECT_EQ(hexOf(fips->h), "02");
        EXPECT_EQ(fields.at("h"), "2");
        // The data file's second field is the expected counter, or "-" where it gives none.
        if (line.fields[1] != "-") {
            EXPECT_EQ(std::to_string(fips->counter), line.fields[1]);
        }
        // One generated object answers both the plain and the FIPS request, and both must show the
        // same p.
        ZkDSAParamsInfo *plain = nullptr;
        ASSERT_EQ(ZkGetParameterParam(made, ZkParameterParamDSAParams, reinterpret_cast<void **>(&plain)), 0);
        EXPECT_EQ(hexOf(plain->p), hexOf(fips->p));
        ZkDestroyParameterObject(&made);
    }
}

// p = 2^61 - 1, q = 1321 (a factor of p - 1): 2 has order 61, so h = 2
// gives g = 1 and h = 3 is taken.
TEST_F(DsaParamsTest, GeneratorSearchRefusesOneAndMovesOn) {
    // 61 divides p - 1 = 2(2^60 - 1) by Fermat's little theorem, and it is a prime other than
    // 1321, so it also divides (p - 1) / q. With 2^61 = 1 mod p, raising 2 to that exponent gives
    // 1.
    Int p(mp.get(), hexBytes("1FFFFFFFFFFFFFFF"));
    Int q(mp.get(), hexBytes("0529"));
    Int g(mp.get()), h(mp.get());
    ASSERT_EQ(CorxDsaFindGenerator(p.get(), q.get(), g.get(), h.get()), 0);
    EXPECT_EQ(toHex(h.bytes()), "03");
    Int two(mp.get(), Bytes{2}), e(mp.get(), hexBytes("0185C4B2DF4B08")), check(mp.get());
    // (p - 1) / q
    Int pm1(mp.get()), r(mp.get());
    mp.ops().SubtractUInt32(p.get(), 1, pm1.get());
    // The quotient goes into e, replacing its starting value, and the remainder into r; a zero
    // remainder confirms that q divides p - 1.
    mp.ops().Divide(pm1.get(), q.get(), e.get(), r.get());
    EXPECT_EQ(toHex(r.bytes()), "00");
    mp.ops().ModExp(two.get(), e.get(), p.get(), check.get());
    EXPECT_EQ(toHex(check.bytes()), "01");
    Int three(mp.get(), Bytes{3});
    // Recomputes 3^((p - 1) / q) mod p independently of the search, which must have returned
    // exactly this g.
    mp.ops().ModExp(three.get(), e.get(), p.get(), check.get());
    EXPECT_EQ(toHex(check.bytes()), toHex(g.bytes()));
    // g^q = 1
    mp.ops().ModExp(g.get(), q.get(), p.get(), check.get());
    EXPECT_EQ(toHex(check.bytes()), "01");
}

// The search is bounded: with p = 2^31 - 1 every g fits 32 bits, so all 41
// values of h are refused and the search gives up.
TEST_F(DsaParamsTest, GeneratorSearchIsBounded) {
    Int p(mp.get(), hexBytes("7FFFFFFF"));
    Int q(mp.get(), hexBytes("014B")); // 331 divides p - 1
    Int g(mp.get()), h(mp.get());
    EXPECT_EQ(CorxDsaFindGenerator(p.get(), q.get(), g.get(), h.get()), ZK_ERROR_NO_PRIME_FOUND);
    // h is written even when the search fails. Starting from 2, 41 candidates end at 42, which is
    // 2a in hex.
    EXPECT_EQ(toHex(h.bytes()), "2a"); // h = 42 was the last one tried
}

TEST_F(DsaParamsTest, LoadAndReadStatuses) {
    // The fill bytes 0xC5 and 0xA1 have their top bit set, so 128 bytes count as a full 1024 bits
    // and 20 bytes as 160. They need not be real parameters: q20 is 0xA1 times 0x0101...01, hence
    // composite, and the load below still accepts it.
    Bytes p128(128, 0xC5), p256(256, 0xC5), q20(20, 0xA1), q28(28, 0xA1), q32(32, 0xA1), g(64, 0x22);
    p128.back() = 0x01;
    // A non-null start value shows that a failed read sets the caller's pointer to null and
    // doesn't merely leave it alone.
    ZkDSAParamsInfo *out = reinterpret_cast<ZkDSAParamsInfo *>(1);
    EXPECT_EQ(ZkGetParameterParam(params, ZkParameterParamDSAParams, reinterpret_cast<void **>(&out)),
              ZK_ERROR_GET_INFO_UNAVAILABLE);
    EXPECT_EQ(out, nullptr);
    auto item = [](Bytes &b) { return ZkItem{b.data(), static_cast<ZkU32>(b.size())}; };
    struct Case {
        Bytes *p, *q;
        int status;
    } cases[] = {{&p128, &q28, ZK_ERROR_INVALID_ASSOCIATED_INFO},
                 {&p256, &q20, ZK_ERROR_INVALID_ASSOCIATED_INFO},
                 {&p128, &q32, ZK_ERROR_INVALID_ASSOCIATED_INFO}};
    for (const auto &c : cases) {
        ZkDSAParamsInfo info{item(*c.p), item(*c.q), item(g)};
        // The refused loads all go to the same object, which must stay empty for the good load
        // further down to succeed.
        EXPECT_EQ(ZkSetParameterParam(params, ZkParameterParamDSAParams, &info), c.status);
    }
    Bytes low = p128;
    // Still 128 bytes but only 1023 bits, so the size is judged by the top bit and not by the byte
    // count.
    low[0] = 0x7F;
    ZkDSAParamsInfo lowInfo{item(low), item(q20), item(g)};
    EXPECT_EQ(ZkSetParameterParam(params, ZkParameterParamDSAParams, &lowInfo), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(ZkSetParameterParam(params, ZkParameterParamDSAParams, nullptr), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    // The parameter type is itself a function, called here directly to pass it an unknown third
    // argument.
    EXPECT_EQ(ZkParameterParamDSAParams(params, nullptr, 999), ZK_ERROR_INVALID_TYPE);

    ZkDSAParamsInfo good{item(p128), item(q20), item(g)};
    ASSERT_EQ(ZkSetParameterParam(params, ZkParameterParamDSAParams, &good), 0);
    // Parameters can be loaded once per object; even identical values are refused the second time.
    EXPECT_EQ(ZkSetParameterParam(params, ZkParameterParamDSAParams, &good), ZK_ERROR_INVALID_SET);
    ASSERT_EQ(ZkGetParameterParam(params, ZkParameterParamDSAParams, reinterpret_cast<void **>(&out)), 0);
    EXPECT_EQ(hexOf(out->p), toHex(p128));
    EXPECT_EQ(hexOf(out->g), toHex(g));
    ZkDSAParamsFipsInfo *fips = nullptr;
    // A plain load brings no seed, counter or h, so the FIPS form is unavailable although the
    // object holds parameters.
    EXPECT_EQ(ZkGetParameterParam(params, ZkParameterParamDSAParamsFips, reinterpret_cast<void **>(&fips)),
              ZK_ERROR_GET_INFO_UNAVAILABLE);
    EXPECT_EQ(ZkSetParameterParam(params, ZkParameterParamDSAParamsFips, &good), ZK_ERROR_INVALID_SET);

    ZkParameterObject *clone = nullptr;
    ASSERT_EQ(ZkCloneObject(params, reinterpret_cast<ZkObject **>(&clone)), 0);
    ZkDSAParamsInfo *cloned = nullptr;
    ASSERT_EQ(ZkGetParameterParam(clone, ZkParameterParamDSAParams, reinterpret_cast<void **>(&cloned)), 0);
    // The clone has its own info structure with equal contents, so destroying it leaves the
    // original's alone.
    EXPECT_NE(cloned, out);
    EXPECT_EQ(hexOf(cloned->q), toHex(q20));
    ZkDestroyParameterObject(&clone);

    ZkParameterObject *empty = nullptr;
    ASSERT_EQ(ZkCreateParameterObject(tc.ctx(), ZkParameterImplMpCtx, mp.get(), &empty), 0);
    // A FIPS read on an object with nothing loaded gives a different status from the one after a
    // plain load above.
    EXPECT_EQ(ZkGetParameterParam(empty, ZkParameterParamDSAParamsFips, reinterpret_cast<void **>(&fips)),
              ZK_ERROR_INVALID_GET);
    ZkDestroyParameterObject(&empty);
}

TEST_F(DsaParamsTest, GeneratorStatuses) {
    ZkU32 L = 4096;
    // The random object is null here too, yet the status names the size: the size is checked
    // before a random object is looked for.
    EXPECT_EQ(ZkGenerateParameters(ZkParamGenImplDSAParams, &L, nullptr, params), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(ZkGenerateParameters(ZkParamGenImplDSAParams, nullptr, nullptr, params),
              ZK_ERROR_INVALID_ASSOCIATED_INFO);
    ZkDSAParamGenInfo odd{2048, 160};
    EXPECT_EQ(ZkGenerateParameters(ZkParamGenImplDSAPrimeSubprime, &odd, nullptr, params),
              ZK_ERROR_INVALID_ASSOCIATED_INFO);
    // odd holds a refused size pair as well, so this status shows that the third argument is
    // checked first.
    EXPECT_EQ(ZkParamGenImplDSAPrimeSubprime(params, &odd, 616, nullptr), ZK_ERROR_INVALID_TYPE);
    // No random object given and none in the context.
    L = 1024;
    EXPECT_EQ(ZkGenerateParameters(ZkParamGenImplDSAParams, &L, nullptr, params), ZK_ERROR_NO_RANDOM_OBJECT);
    ZkDSAParamsInfo *out = nullptr;
    // None of the failed generations above may leave parameters behind.
    EXPECT_EQ(ZkGetParameterParam(params, ZkParameterParamDSAParams, reinterpret_cast<void **>(&out)),
              ZK_ERROR_GET_INFO_UNAVAILABLE);
    // A scripted random object that runs dry passes its status on.
    Script script;
    // Five bytes are too few for the 20-byte seed, so the first request already fails.
    script.push(Bytes(5, 1));
    ScriptedRandom random(tc.ctx(), script);
    EXPECT_EQ(ZkGenerateParameters(ZkParamGenImplDSAParams, &L, random.get(), params),
              ZK_ERROR_INVALID_RANDOM_REQUEST);
}

// The progress callback sees code 256 at every stage; stopping at any call
// returns its answer and leaves no parameters.
TEST_F(DsaParamsTest, ProgressStopsAtEachStage) {
    struct Seen {
        int calls = 0;
        int stopAt = 0;
        std::vector<int> stages;
    };
    auto fn = [](ZkLibCtx *, void *data, ZkSurrenderProgress *progress) {
        auto *s = static_cast<Seen *>(data);
        EXPECT_EQ(progress->operation, 256);
        s->stages.push_back(progress->stage);
        // calls is incremented before the comparison, so stopAt = 1 stops at the first call and
        // stopAt = 0 lets the generation run through. 4321 is just a recognisable non-zero answer.
        return ++s->calls == s->stopAt ? 4321 : 0;
    };
    const std::string seed = "b54db9f39c8642529b04e7c1ea37d31ced6ecf0b"; // p at counter 0
    // This unstopped run counts the callback calls; the loop below replays the same seed, so the
    // same sequence of calls can be stopped at every position.
    Seen all;
    {
        Script script;
        script.push(hexBytes(seed));
        ScriptedRandom random(tc.ctx(), script);
        ZkSurrenderCallback cb{fn, &all, nullptr, nullptr};
        // Setting a callback doesn't count as loading parameters, so the object can still be
        // generated into.
        ASSERT_EQ(ZkSetParameterParam(params, ZkParameterParamSurrenderCallback, &cb), 0);
        ZkU32 L = 1024;
        ASSERT_EQ(ZkGenerateParameters(ZkParamGenImplDSAParams, &L, random.get(), params), 0);
        ZkDSAParamsFipsInfo *fips = nullptr;
        ASSERT_EQ(ZkGetParameterParam(params, ZkParameterParamDSAParamsFips, reinterpret_cast<void **>(&fips)), 0);
        EXPECT_EQ(fips->counter, 0u); // counter-0 parameters keep seed, h and counter
        EXPECT_EQ(hexOf(fips->seed), seed);
        EXPECT_EQ(hexOf(fips->h), "02");
    }
    ASSERT_GE(all.calls, 4);
    EXPECT_EQ(all.stages.front(), 1);
    EXPECT_EQ(all.stages.back(), 0);
    for (int stop = 1; stop <= all.calls; ++stop) {
        SCOPED_TRACE(stop);
        Seen seen;
        seen.stopAt = stop;
        Script script;
        script.push(hexBytes(seed));
        ScriptedRandom random(tc.ctx(), script);
        ZkParameterObject *made = nullptr;
        ASSERT_EQ(ZkCreateParameterObject(tc.ctx(), ZkParameterImplMpCtx, mp.get(), &made), 0);
        ZkSurrenderCallback cb{fn, &seen, nullptr, nullptr};
        ASSERT_EQ(ZkSetParameterParam(made, ZkParameterParamSurrenderCallback, &cb), 0);
        ZkU32 L = 1024;
        // The last round stops at the final stage 0 call, so parameters may become readable only
        // after that call has returned zero.
        EXPECT_EQ(ZkGenerateParameters(ZkParamGenImplDSAParams, &L, random.get(), made), 4321);
        ZkDSAParamsInfo *out = nullptr;
        EXPECT_EQ(ZkGetParameterParam(made, ZkParameterParamDSAParams, reinterpret_cast<void **>(&out)),
                  ZK_ERROR_GET_INFO_UNAVAILABLE);
        ZkDestroyParameterObject(&made);
    }
}

// The larger sizes: q and p prime with OpenSSL, q | p - 1, g of order q.
TEST_F(DsaParamsTest, LargerSizesAreSound) {
    // Real randomness gives different parameters on each run, so the checks below test
    // mathematical properties and not fixed values.
    ZkRandomObject *random = nullptr;
    ASSERT_EQ(ZkCreateRandomObject(tc.ctx(), ZkRandomImplAutoSeed, nullptr, &random), 0);
    ZkDSAParamGenInfo info{2048, 224};
    ASSERT_EQ(ZkGenerateParameters(ZkParamGenImplDSAPrimeSubprime, &info, random, params), 0);
    ZkDSAParamsFipsInfo *fips = nullptr;
    ASSERT_EQ(ZkGetParameterParam(params, ZkParameterParamDSAParamsFips, reinterpret_cast<void **>(&fips)), 0);
    EXPECT_EQ(fips->p.len, 256u);
    EXPECT_EQ(fips->q.len, 28u);
    // The seed is as long as q: 224 bits are 28 bytes.
    EXPECT_EQ(fips->seed.len, 28u);
    const Bytes pb(fips->p.data, fips->p.data + fips->p.len), qb(fips->q.data, fips->q.data + fips->q.len);
    EXPECT_TRUE(opensslIsPrime(pb));
    EXPECT_TRUE(opensslIsPrime(qb));
    Int p(mp.get(), pb), q(mp.get(), qb), g(mp.get(), Bytes(fips->g.data, fips->g.data + fips->g.len));
    Int t(mp.get()), r(mp.get());
    mp.ops().SubtractUInt32(p.get(), 1, t.get());
    // t is both dividend and quotient here; only the remainder matters, and t is reused for the
    // power below.
    mp.ops().Divide(t.get(), q.get(), t.get(), r.get());
    EXPECT_EQ(toHex(r.bytes()), "00");
    mp.ops().ModExp(g.get(), q.get(), p.get(), t.get());
    EXPECT_EQ(toHex(t.bytes()), "01");
    // The random object was made in tc's context, so it is released before the fixture goes away.
    ZkDestroyRandomObject(&random);
}

} // namespace
