// Scalar multiplication that fails midway leaves the caller's result point
// as it was: an allocation failure injected at every allocation of every
// method (the instrumented memory table failing its n-th allocation), with
// the curve's scratch free and held elsewhere (then every point operation
// lays its temporaries out on its own stack, so a method makes no more
// allocations than with the scratch free).  Each run answers 0 with
// OpenSSL's point or ZK_ERROR_MEMORY with the result untouched, and nothing
// stays allocated.  The table builders hand out no
// table when they fail.
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qbr-core/crypto/zqtk/ecc/zq_ecc.h"
#include "support/counting_memory.h"
#include "unit/zqtk_test_support.h"

namespace zqtk_scalar_failure_test { // file-local names, distinct in a unity build
namespace {

using namespace zqt;

struct Method {
    std::string name;
    std::function<int(ZQEllipticCurvePoint *)> run;
};

// The coordinates of r set to a value no method would write.
void setSentinel(const Curve &c, ZQEllipticCurvePoint *r) {
    const ZQFieldOps &o = c.fp().ops();
    ASSERT_EQ(o.setUI(5, r->X), 0);
    ASSERT_EQ(o.setUI(7, r->Y), 0);
    ASSERT_EQ(o.setUI(11, r->Z), 0);
}

bool sameCoords(const std::vector<Bn> &x, const std::vector<Bn> &y) {
    if (x.size() != y.size())
        return false;
    for (size_t i = 0; i < x.size(); ++i)
        if (!bnEq(x[i].get(), y[i].get()))
            return false;
    return true;
}

// OpenSSL's affine k1 G + k2 Q as our (X, Y, 1), infinity as (0, 1, 0).
std::vector<Bn> expected(const CurveParams &cp, const BIGNUM *k1, const BIGNUM *q, const BIGNUM *k2) {
    Group g = explicitGroup(cp);
    BN_CTX *bc = BN_CTX_new();
    Point out(EC_POINT_new(g.get()));
    if (q == nullptr) {
        EC_POINT_mul(g.get(), out.get(), k1, nullptr, nullptr, bc);
    } else {
        // q holds the scalar of the generator's multiple used as the second base
        Point base(EC_POINT_new(g.get()));
        EC_POINT_mul(g.get(), base.get(), q, nullptr, nullptr, bc);
        EC_POINT_mul(g.get(), out.get(), k1, base.get(), k2, bc);
    }
    std::vector<Bn> v;
    if (EC_POINT_is_at_infinity(g.get(), out.get())) {
        v.push_back(bnWord(0));
        v.push_back(bnWord(1));
        v.push_back(bnWord(0));
    } else {
        Bn x(BN_new()), y(BN_new());
        EC_POINT_get_affine_coordinates(g.get(), out.get(), x.get(), y.get(), bc);
        v.push_back(std::move(x));
        v.push_back(std::move(y));
        v.push_back(bnWord(1));
    }
    BN_CTX_free(bc);
    return v;
}

class ZqScalarFailure : public ::testing::TestWithParam<bool> {};

TEST_P(ZqScalarFailure, ResultUnchangedAndNothingLeaked) {
    const bool busy = GetParam();
    auto &mem = qbr::test::countingMemory();
    mem.reset();
    Arith ar(qbr::test::countingMemoryImpl);
    const CurveParams cp = curveParams(NID_X9_62_prime256v1, "P-256");
    Curve c(ar, cp);
    const ZQEllipticCurvePoint *g = c.group()->generator;
    // Busy: the scratch elements are held, so every point operation takes
    // stack temporaries; small scalars keep the runs short.
    Bn k1 = busy ? bnHex("B5A3C1") : bnHex("C51E8D6F0A3B2C1D4E5F60718293A4B5C6D7E8F90A1B2C3D4E5F6071829304AB");
    Bn k2 = busy ? bnHex("93D2E7") : bnHex("7A2B3C4D5E6F708192A3B4C5D6E7F8091A2B3C4D5E6F708192A3B4C5D6E7F809");
    Bn negK1 = bnDup(k1.get());
    BN_set_negative(negK1.get(), 1);
    Bn two = bnWord(2);
    Z zk1(ar.mp(), k1.get()), zk2(ar.mp(), k2.get()), zneg(ar.mp(), negK1.get());
    // the second base Q = 2G
    PointOwner q(c.fresh());
    ASSERT_EQ(ZQEllipticCurvePointAffineDouble(g, q), 0);
    ZQPrecompTable *comb = nullptr, *combQ = nullptr, *naf = nullptr;
    ASSERT_EQ(ZQEllipticCurvePointBuildPrecompTableCombMethod(g, 4, 256, &comb), 0);
    ASSERT_EQ(ZQEllipticCurvePointBuildPrecompTableCombMethod(q, 4, 256, &combQ), 0);
    ASSERT_EQ(ZQEllipticCurvePointBuildPrecompTableNAFw(g, 5, &naf), 0);
    const std::vector<Bn> wantK1 = expected(cp, k1.get(), nullptr, nullptr);
    const std::vector<Bn> wantNeg = expected(cp, negK1.get(), nullptr, nullptr);
    const std::vector<Bn> wantTwo = expected(cp, k1.get(), two.get(), k2.get());
    const std::vector<Method> methods = {
        {"binary", [&](ZQEllipticCurvePoint *r) { return ZQEllipticCurvePointScalarMul(zk1, g, r); }},
        {"binary, negative", [&](ZQEllipticCurvePoint *r) { return ZQEllipticCurvePointScalarMul(zneg, g, r); }},
        {"comb", [&](ZQEllipticCurvePoint *r) {
             return ZQEllipticCurvePointScalarMulCombMethodTableInput(zk1, 4, 256, g, comb, r);
         }},
        {"comb, negative", [&](ZQEllipticCurvePoint *r) {
             return ZQEllipticCurvePointScalarMulCombMethodTableInput(zneg, 4, 256, g, comb, r);
         }},
        {"NAF with table", [&](ZQEllipticCurvePoint *r) {
             return ZQEllipticCurvePointScalarMulNAFwTableInput(zk1, 5, g, naf, r);
         }},
        {"NAF, negative", [&](ZQEllipticCurvePoint *r) {
             return ZQEllipticCurvePointScalarMulNAFwTableInput(zneg, 5, g, naf, r);
         }},
        {"NAF building its table", [&](ZQEllipticCurvePoint *r) { return ZQEllipticCurvePointScalarMulNAFw(zk1, 4, g, r); }},
        {"two-scalar comb", [&](ZQEllipticCurvePoint *r) {
             return ZQEllipticCurvePointScalarMulTwoCombMethodTableInput(4, 256, zk1, g, comb, zk2, q, combQ, r);
         }},
        {"joint sparse form", [&](ZQEllipticCurvePoint *r) { return ZQEllipticCurvePointScalarMulTwoJSF(zk1, g, zk2, q, r); }},
        {"constant time", [&](ZQEllipticCurvePoint *r) { return qbr::zq::scalarMulConstTime(zk1, c.group(), g, r); }},
    };
    const std::vector<const std::vector<Bn> *> wants = {&wantK1, &wantNeg, &wantK1, &wantNeg, &wantK1,
                                                        &wantNeg, &wantK1, &wantTwo, &wantTwo, &wantK1};
    ZkThreadCtx *threads = ar.ctx()->threads;
    if (busy) {
        ASSERT_TRUE(c.curve()->scratch.tryTake(threads));
    }
    PointOwner r(c.fresh());
    for (size_t m = 0; m < methods.size(); ++m) {
        SCOPED_TRACE(methods[m].name + (busy ? ", scratch held" : ", scratch free"));
        // a full run: the answer, and the allocations it makes
        ASSERT_EQ(methods[m].run(r), 0);
        EXPECT_TRUE(sameCoords(c.coords(r), *wants[m]));
        setSentinel(c, r);
        const std::vector<Bn> sentinel = c.coords(r);
        const long liveBefore = mem.live.load();
        const long callsBefore = mem.mallocCalls.load();
        ASSERT_EQ(methods[m].run(r), 0);
        const long calls = mem.mallocCalls.load() - callsBefore;
        EXPECT_EQ(mem.live.load(), liveBefore);
        if (busy) {
            // the same run with the scratch free: holding it costs nothing
            c.curve()->scratch.give(threads);
            const long freeBefore = mem.mallocCalls.load();
            const int freeStatus = methods[m].run(r);
            const long freeCalls = mem.mallocCalls.load() - freeBefore;
            ASSERT_TRUE(c.curve()->scratch.tryTake(threads));
            ASSERT_EQ(freeStatus, 0);
            EXPECT_EQ(calls, freeCalls) << "allocations with the scratch held and free";
        }
        long settled = -1;
        int failures = 0;
        for (long i = 1; i <= calls; ++i) {
            setSentinel(c, r);
            mem.failAt = mem.mallocCalls.load() + i;
            const int status = methods[m].run(r);
            mem.failAt = -1;
            if (status == 0) {
                EXPECT_TRUE(sameCoords(c.coords(r), *wants[m])) << "allocation " << i;
            } else {
                ++failures;
                EXPECT_EQ(status, ZK_ERROR_MEMORY) << "allocation " << i;
                EXPECT_TRUE(sameCoords(c.coords(r), sentinel)) << "allocation " << i << ": result changed";
            }
            // the first recorded failure leaves the thread's error storage
            // behind; beyond that the live count must not move
            if (settled < 0)
                settled = mem.live.load();
            EXPECT_EQ(mem.live.load(), settled) << "allocation " << i;
        }
        if (calls > 0) {
            EXPECT_GT(failures, 0);
        }
        ZkClearErrorCtx(ar.tc().errors());
    }
    if (busy)
        c.curve()->scratch.give(threads);
    ZQEllipticCurvePointDestroyPrecompTableNAFw(5, &naf);
    ZQEllipticCurvePointDestroyPrecompTableCombMethod(4, &combQ);
    ZQEllipticCurvePointDestroyPrecompTableCombMethod(4, &comb);
}

INSTANTIATE_TEST_SUITE_P(Scratch, ZqScalarFailure, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "Held" : "Free"; });

// The table builders: a failure at any allocation hands out no table and
// leaves nothing allocated; a table made in one block is one allocation.
TEST(ZqScalarFailureTables, BuildersHandOutNoTableOnFailure) {
    auto &mem = qbr::test::countingMemory();
    mem.reset();
    Arith ar(qbr::test::countingMemoryImpl);
    const CurveParams cp = curveParams(NID_X9_62_prime256v1, "P-256");
    Curve c(ar, cp);
    const ZQEllipticCurvePoint *g = c.group()->generator;
    struct Builder {
        const char *name;
        std::function<int(ZQPrecompTable **)> build;
        std::function<void(ZQPrecompTable **)> destroy;
    };
    const std::vector<Builder> builders = {
        {"comb", [&](ZQPrecompTable **t) { return ZQEllipticCurvePointBuildPrecompTableCombMethod(g, 4, 256, t); },
         [](ZQPrecompTable **t) { ZQEllipticCurvePointDestroyPrecompTableCombMethod(4, t); }},
        {"NAF", [&](ZQPrecompTable **t) { return ZQEllipticCurvePointBuildPrecompTableNAFw(g, 5, t); },
         [](ZQPrecompTable **t) { ZQEllipticCurvePointDestroyPrecompTableNAFw(5, t); }},
    };
    for (const Builder &b : builders) {
        SCOPED_TRACE(b.name);
        ZQPrecompTable *t = nullptr;
        const long liveBefore = mem.live.load();
        const long callsBefore = mem.mallocCalls.load();
        ASSERT_EQ(b.build(&t), 0);
        const long calls = mem.mallocCalls.load() - callsBefore;
        EXPECT_EQ(calls, 1); // the table and its points in one block
        b.destroy(&t);
        EXPECT_EQ(t, nullptr);
        EXPECT_EQ(mem.live.load(), liveBefore);
        for (long i = 1; i <= calls; ++i) {
            mem.failAt = mem.mallocCalls.load() + i;
            t = nullptr;
            const int status = b.build(&t);
            mem.failAt = -1;
            EXPECT_EQ(status, ZK_ERROR_MEMORY);
            EXPECT_EQ(t, nullptr);
            b.destroy(&t);
        }
        ZkClearErrorCtx(ar.tc().errors());
    }
}

} // namespace
} // namespace zqtk_scalar_failure_test
